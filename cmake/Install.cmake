# What `make install` puts where on Linux, and the Debian package CPack makes of it.
include(GNUInstallDirs)

# The program in bin/, its window's module in a private folder of its own that it finds from
# there (toolkit/WindowModule.h): no other program links it, so it needs no soname nor ldconfig.
install(TARGETS zlibcompress RUNTIME DESTINATION bin)
install(TARGETS zlibcompress_window LIBRARY DESTINATION ${ZLIBCOMPRESS_MODULE_FOLDER})
install(FILES ${PROJECT_SOURCE_DIR}/resources/zlibcompress.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# "Compress with zlibcompress" and "Uncompress with zlibcompress" in the file managers' menus:
# Dolphin reads service menus and Nemo its actions each from a folder of its own, and both
# hand every chosen file to one run of the program.
set(file_managers ${PROJECT_SOURCE_DIR}/resources/filemanagers)
install(FILES ${file_managers}/zlibcompress-compress.desktop
              ${file_managers}/zlibcompress-uncompress.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/kio/servicemenus)
install(FILES ${file_managers}/zlibcompress-compress.nemo_action
              ${file_managers}/zlibcompress-uncompress.nemo_action
        DESTINATION ${CMAKE_INSTALL_DATADIR}/nemo/actions)

# The version reaches the AppStream file and the manual page from the project's one number.
configure_file(${PROJECT_SOURCE_DIR}/resources/zlibcompress.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/io.github.zlibcompress.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/io.github.zlibcompress.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
configure_file(${PROJECT_SOURCE_DIR}/resources/zlibcompress.1.in ${CMAKE_BINARY_DIR}/zlibcompress.1
               @ONLY)
# Manual pages are installed compressed, as Debian's policy asks.
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/zlibcompress.1.gz
  COMMAND gzip -9nc ${CMAKE_BINARY_DIR}/zlibcompress.1 > ${CMAKE_BINARY_DIR}/zlibcompress.1.gz
  DEPENDS ${CMAKE_BINARY_DIR}/zlibcompress.1)
add_custom_target(manual_page ALL DEPENDS ${CMAKE_BINARY_DIR}/zlibcompress.1.gz)
install(FILES ${CMAKE_BINARY_DIR}/zlibcompress.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

foreach(size ${ZLIBCOMPRESS_ICON_SIZES})
  install(FILES ${ZLIBCOMPRESS_PICTURE_DIR}/zlibcompress-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME zlibcompress.png)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/resources/zlibcompress.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# Debian wants the licence as the package's copyright file, and a changelog (of a native
# package: the version has no Debian revision).
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
file(WRITE ${CMAKE_BINARY_DIR}/changelog
  "zlibcompress (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
  "  * Release ${PROJECT_VERSION}.\n\n"
  " -- The zlibcompress developers <zlibcompress@users.noreply.github.com>  "
  "Tue, 15 Dec 2026 12:00:00 +0000\n")
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/changelog.gz
  COMMAND gzip -9nc ${CMAKE_BINARY_DIR}/changelog > ${CMAKE_BINARY_DIR}/changelog.gz
  DEPENDS ${CMAKE_BINARY_DIR}/changelog)
add_custom_target(debian_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zlibcompress)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "The zlibcompress developers <zlibcompress@users.noreply.github.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "compress one file into a zlib stream, or restore it")
# The extended description; CPack puts the summary above it.
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "A small desktop program with one window that compresses one file at a time\n"
  "into a bare zlib stream (RFC 1950), written under the file's name with .zip\n"
  "appended, and restores such files. The compressed file is not a ZIP\n"
  "archive: any zlib tool reads it.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies are read from the binary's libraries, never written by hand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The font the window's description is drawn closest to; the program runs without it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-liberation)
set(CPACK_STRIP_FILES ON)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
