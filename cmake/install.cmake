# Installs the desktop program as a desktop expects it: the executable (installed where it is
# built), its menu entry and software-centre metadata, its icons in the hicolor theme, its manual page and, on Linux, the
# copyright and changelog files a Debian package carries.
include(GNUInstallDirs)

set(_tallowby_data "${PROJECT_SOURCE_DIR}/data")
set(_tallowby_icons "${PROJECT_SOURCE_DIR}/icons")

install(FILES "${_tallowby_data}/tallowby.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
# What software centres list.
install(FILES "${_tallowby_data}/com.tallowby.app.metainfo.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")

foreach(_size 16x16 32x32 48x48 64x64 128x128 256x256 128x128@2x)
  # hicolor names its double-density folders "128x128@2".
  string(REPLACE "@2x" "@2" _folder "${_size}")
  install(FILES "${_tallowby_icons}/${_size}.png"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_folder}/apps"
          RENAME tallowby.png)
endforeach()

install(FILES "${_tallowby_icons}/scalable.svg" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps"
        RENAME tallowby.svg)

# Manual pages and changelogs are installed compressed; -n keeps names and dates out, so the
# bytes are the same on every build.
find_program(TALLOWBY_GZIP gzip REQUIRED)
set(_tallowby_gz "${PROJECT_BINARY_DIR}/install")
add_custom_command(
  OUTPUT "${_tallowby_gz}/tallowby.1.gz" "${_tallowby_gz}/changelog.gz"
  COMMAND "${CMAKE_COMMAND}" -E copy "${_tallowby_data}/tallowby.1" "${_tallowby_data}/changelog" "${_tallowby_gz}/"
  COMMAND "${TALLOWBY_GZIP}" -9nf "${_tallowby_gz}/tallowby.1" "${_tallowby_gz}/changelog"
  DEPENDS "${_tallowby_data}/tallowby.1" "${_tallowby_data}/changelog"
  COMMENT "Compressing the manual page and the changelog"
  VERBATIM)
add_custom_target(tallowby_docs ALL DEPENDS "${_tallowby_gz}/tallowby.1.gz" "${_tallowby_gz}/changelog.gz")

install(FILES "${_tallowby_gz}/tallowby.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${_tallowby_data}/copyright" "${_tallowby_gz}/changelog.gz"
        DESTINATION "${CMAKE_INSTALL_DOCDIR}")
