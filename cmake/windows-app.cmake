# tallowby.exe: the WebView2 shell over the host core, the page packed into the executable.
# Included from src/ in the Windows cross build.
enable_language(RC)
include(${PROJECT_SOURCE_DIR}/cmake/webview2.cmake)
if(NOT TALLOWBY_WEBVIEW2_FOUND)
  return()
endif()
set(TALLOWBY_PAGE_DIST "${PROJECT_SOURCE_DIR}/page/dist" CACHE PATH "The page's build output")
if(NOT EXISTS "${TALLOWBY_PAGE_DIST}/index.html")
  message(FATAL_ERROR "${TALLOWBY_PAGE_DIST}/index.html is missing: build the page first (cd page && npm run build)")
endif()

# Packed by the build machine's packer (cmake/windows-deps.cmake), decoded by the Brotli
# decoder built from Debian's source.
file(GLOB_RECURSE page_files CONFIGURE_DEPENDS "${TALLOWBY_PAGE_DIST}/*")
set(page_table "${CMAKE_CURRENT_BINARY_DIR}/page_assets.cpp")
add_custom_command(
  OUTPUT "${page_table}"
  COMMAND tallowby_pack_assets "${TALLOWBY_PAGE_DIST}" "${page_table}"
  DEPENDS tallowby_pack_assets ${page_files}
  COMMENT "Packing the page's files"
  VERBATIM)

add_library(tallowby_shell_core STATIC
  lib/version.cpp
  platform/shell/asset_request.cpp
  platform/shell/bridge_message.cpp
  platform/shell/bridge_script.cpp
  platform/shell/drop_event.cpp
  platform/shell/event_batcher.cpp
  platform/shell/link_opener.cpp
  platform/shell/navigation_policy.cpp
)
target_link_libraries(tallowby_shell_core PUBLIC tallowby_core tallowby_asset_table)
tallowby_warnings(tallowby_shell_core)

add_library(tallowby_webview2_shell STATIC
  platform/desktop/desktop_actions_windows.cpp
  platform/shell/webview2_app.cpp
  platform/shell/webview2_asset_host.cpp
  platform/shell/webview2_bridge.cpp
  platform/shell/webview2_dialogs.cpp
  platform/shell/webview2_drops.cpp
  platform/shell/webview2_host_events.cpp
  platform/shell/webview2_navigation.cpp
  platform/shell/webview2_startup.cpp
  platform/shell/webview2_window.cpp
)
target_include_directories(tallowby_webview2_shell SYSTEM PUBLIC ${TALLOWBY_WEBVIEW2_INCLUDE})
target_link_libraries(tallowby_webview2_shell PUBLIC tallowby_shell_core ole32 oleaut32 shell32 shlwapi user32 uuid bcrypt)
tallowby_warnings(tallowby_webview2_shell)
# The SDK's interfaces have no virtual destructors, and Win32's macros expand to old-style casts.
target_compile_options(tallowby_webview2_shell PRIVATE -Wno-non-virtual-dtor -Wno-old-style-cast)

add_library(tallowby_app_context STATIC lib/context.cpp "${page_table}")
target_link_libraries(tallowby_app_context PUBLIC tallowby_shell_core)

add_executable(tallowby WIN32 main.cpp lib/start_host_windows.cpp lib/change_feed.cpp "${PROJECT_SOURCE_DIR}/resources/windows/tallowby.rc")
target_link_libraries(tallowby PRIVATE tallowby_webview2_shell tallowby_app_context tallowby_watcher tallowby_sound)
tallowby_warnings(tallowby)
target_compile_options(tallowby PRIVATE -Wno-old-style-cast)
set_target_properties(tallowby PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}")
# The loader the program looks for beside itself.
add_custom_command(TARGET tallowby POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different "${TALLOWBY_WEBVIEW2_LOADER}" "${PROJECT_BINARY_DIR}/WebView2Loader.dll")

# The installer (NSIS): the program stripped, the loader beside it.
find_program(TALLOWBY_MAKENSIS makensis)
if(TALLOWBY_MAKENSIS)
  set(installer "${PROJECT_BINARY_DIR}/tallowby-${PROJECT_VERSION}-setup.exe")
  add_custom_command(
    OUTPUT "${installer}"
    COMMAND ${CMAKE_STRIP} -o "${PROJECT_BINARY_DIR}/installer-tallowby.exe" "$<TARGET_FILE:tallowby>"
    COMMAND "${TALLOWBY_MAKENSIS}" -V2 "-DEXE=${PROJECT_BINARY_DIR}/installer-tallowby.exe"
            "-DLOADER=${TALLOWBY_WEBVIEW2_LOADER}" "-DICON=${PROJECT_SOURCE_DIR}/icons/icon.ico"
            "-DVERSION=${PROJECT_VERSION}" "-DOUTFILE=${installer}"
            "${PROJECT_SOURCE_DIR}/installer/windows/tallowby.nsi"
    DEPENDS tallowby "${PROJECT_SOURCE_DIR}/installer/windows/tallowby.nsi"
    COMMENT "Making the Windows installer"
    VERBATIM)
  add_custom_target(windows_installer ALL DEPENDS "${installer}")
endif()
