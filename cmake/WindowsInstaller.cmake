# The Windows installer, zlibcompress-VERSION-x64.msi beside the portable zip: wixl (Debian's
# msitools) builds it on Linux from resources/zlibcompress.wxs.in. wixl 0.101 finds files by
# relative names only, so the package's files are staged under the names the source gives them
# in build-windows/msi/, and wixl runs there. Included from window/, where the program and its
# icon are made.
find_program(WIXL wixl REQUIRED)
set(msi_stage ${CMAKE_BINARY_DIR}/msi)
set(msi ${CMAKE_BINARY_DIR}/zlibcompress-${PROJECT_VERSION}-x64.msi)
configure_file(${PROJECT_SOURCE_DIR}/resources/zlibcompress.wxs.in ${msi_stage}/zlibcompress.wxs
               @ONLY)
# wixl prints "unimplemented" for each shortcut that is not advertised; it writes them all the
# same, pointing straight at the program (an advertised one would point at the feature).
add_custom_command(OUTPUT ${msi}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:zlibcompress> zlibcompress.exe
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:zlibcompress-cli> zlibcompress-cli.exe
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_BINARY_DIR}/zlibcompress.ico zlibcompress.ico
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/LICENSE LICENSE.txt
  COMMAND ${WIXL} --arch x64 --output ${msi} zlibcompress.wxs
  DEPENDS zlibcompress zlibcompress-cli ${msi_stage}/zlibcompress.wxs ${CMAKE_CURRENT_BINARY_DIR}/zlibcompress.ico
          ${PROJECT_SOURCE_DIR}/LICENSE
  WORKING_DIRECTORY ${msi_stage})
add_custom_target(msi ALL DEPENDS ${msi})
set(ZLIBCOMPRESS_MSI ${msi} PARENT_SCOPE)
