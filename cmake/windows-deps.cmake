# What the Windows cross build takes from the build machine: header-only libraries and the
# GoogleTest sources, all from Debian packages. Only the headers themselves are staged, so the
# cross compiler never sees the build machine's C library headers in /usr/include.
set(TALLOWBY_STAGED_INCLUDE ${CMAKE_BINARY_DIR}/staged-include)
file(COPY /usr/include/nlohmann DESTINATION ${TALLOWBY_STAGED_INCLUDE})
file(COPY /usr/include/asio /usr/include/asio.hpp DESTINATION ${TALLOWBY_STAGED_INCLUDE})

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${TALLOWBY_STAGED_INCLUDE}
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${TALLOWBY_STAGED_INCLUDE})

# asio sits on Winsock here.
add_library(asio::asio INTERFACE IMPORTED)
set_target_properties(asio::asio PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${TALLOWBY_STAGED_INCLUDE}
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${TALLOWBY_STAGED_INCLUDE}
  INTERFACE_LINK_LIBRARIES "ws2_32;mswsock")

if(TALLOWBY_TESTS)
  # Debian ships GoogleTest as sources too; build them with the cross compiler.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()
if(TALLOWBY_TESTS)
  foreach(lib gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
endif()
