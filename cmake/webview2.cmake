# The WebView2 SDK for the Windows shell: a pinned NuGet package restored into the build
# folder at configure time, never committed. Sets TALLOWBY_WEBVIEW2_FOUND, and when found
# TALLOWBY_WEBVIEW2_INCLUDE (WebView2.h) and TALLOWBY_WEBVIEW2_LOADER (x64 WebView2Loader.dll).
set(TALLOWBY_WEBVIEW2_VERSION 1.0.3719.77)
set(TALLOWBY_WEBVIEW2_FOUND OFF)

set(sdk_dir "${CMAKE_BINARY_DIR}/webview2-sdk")
set(package_dir "${sdk_dir}/packages/microsoft.web.webview2/${TALLOWBY_WEBVIEW2_VERSION}")
if(NOT EXISTS "${package_dir}/build/native/include/WebView2.h")
  find_program(TALLOWBY_DOTNET dotnet)
  find_program(TALLOWBY_NUGET nuget)
  if(TALLOWBY_DOTNET)
    execute_process(COMMAND "${TALLOWBY_DOTNET}" --version OUTPUT_VARIABLE dotnet_version
                    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
    string(REGEX MATCH "^[0-9]+" TALLOWBY_DOTNET_MAJOR "${dotnet_version}")
    if(rc EQUAL 0 AND TALLOWBY_DOTNET_MAJOR)
      configure_file("${CMAKE_CURRENT_LIST_DIR}/webview2/WebView2Sdk.csproj.in" "${sdk_dir}/WebView2Sdk.csproj" @ONLY)
      message(STATUS "Restoring Microsoft.Web.WebView2 ${TALLOWBY_WEBVIEW2_VERSION} from NuGet")
      execute_process(
        COMMAND ${CMAKE_COMMAND} -E env DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1
                "${TALLOWBY_DOTNET}" restore WebView2Sdk.csproj --packages packages
        WORKING_DIRECTORY "${sdk_dir}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
      if(NOT rc EQUAL 0)
        message(WARNING "dotnet restore of the WebView2 SDK failed:\n${out}")
      endif()
    endif()
  elseif(TALLOWBY_NUGET)
    # Debian's nuget lays packages out as <Id>.<version>; link it where dotnet would put it.
    message(STATUS "Fetching Microsoft.Web.WebView2 ${TALLOWBY_WEBVIEW2_VERSION} with nuget")
    execute_process(
      COMMAND "${TALLOWBY_NUGET}" install Microsoft.Web.WebView2 -Version ${TALLOWBY_WEBVIEW2_VERSION}
              -OutputDirectory nuget -NonInteractive
      WORKING_DIRECTORY "${sdk_dir}" RESULT_VARIABLE rc)
    if(rc EQUAL 0)
      file(MAKE_DIRECTORY "${sdk_dir}/packages/microsoft.web.webview2")
      file(CREATE_LINK "${sdk_dir}/nuget/Microsoft.Web.WebView2.${TALLOWBY_WEBVIEW2_VERSION}" "${package_dir}" SYMBOLIC)
    endif()
  endif()
endif()

if(EXISTS "${package_dir}/build/native/include/WebView2.h")
  set(TALLOWBY_WEBVIEW2_FOUND ON)
  # The header includes "EventToken.h"; MinGW spells it in lower case.
  file(MAKE_DIRECTORY "${sdk_dir}/compat")
  file(WRITE "${sdk_dir}/compat/EventToken.h" "#include <eventtoken.h>\n")
  if(NOT EXISTS "${sdk_dir}/compat/webview2_uuids.h")
    execute_process(COMMAND ${CMAKE_COMMAND} -DIN=${package_dir}/build/native/include/WebView2.h
                            -DOUT=${sdk_dir}/compat/webview2_uuids.h -P ${CMAKE_CURRENT_LIST_DIR}/webview2-uuids.cmake)
  endif()
  set(TALLOWBY_WEBVIEW2_INCLUDE "${package_dir}/build/native/include" "${sdk_dir}/compat")
  set(TALLOWBY_WEBVIEW2_LOADER "${package_dir}/build/native/x64/WebView2Loader.dll")
else()
  message(STATUS "No WebView2 SDK (needs dotnet or nuget to fetch it from NuGet): the Windows program is not built")
endif()
