# The download for Windows users: build/dist/lptpanel-<version>-win32.zip with one folder
# holding lptpanel.exe, lptctl.exe (its console companion, from ctl/), README.txt, its German LIESMICH.txt (UTF-8 with a byte order mark, by
# which older Notepads know UTF-8) and LICENSE.txt (Windows line ends). No inpout32.dll: the
# user brings their own. The same bytes from the same source, from any folder at any time
# (win32_zip.py; the program itself: see the top CMakeLists.txt).
#   cmake --build --preset win32 --target lptpanel-zip
set(zip_folder_name lptpanel-${PROJECT_VERSION}-win32)
set(LPTPANEL_ZIP ${PROJECT_SOURCE_DIR}/build/dist/${zip_folder_name}.zip)

configure_file(README-win32.txt.in ${CMAKE_CURRENT_BINARY_DIR}/README.txt @ONLY NEWLINE_STYLE CRLF)
configure_file(README-win32.de.txt.in ${CMAKE_CURRENT_BINARY_DIR}/LIESMICH.txt @ONLY NEWLINE_STYLE CRLF)
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)

# Any python3 packs it (the tests choose theirs apart from this).
find_program(LPTPANEL_ZIP_PYTHON NAMES python3 REQUIRED)
set(changelog ${PROJECT_SOURCE_DIR}/debian/changelog)
add_custom_command(
  OUTPUT ${LPTPANEL_ZIP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_SOURCE_DIR}/build/dist
  COMMAND ${LPTPANEL_ZIP_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/win32_zip.py ${LPTPANEL_ZIP} ${zip_folder_name}
          ${changelog} $<TARGET_FILE:lptpanel> $<TARGET_FILE:lptctl> ${CMAKE_CURRENT_BINARY_DIR}/README.txt
          ${CMAKE_CURRENT_BINARY_DIR}/LIESMICH.txt ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt
  DEPENDS lptpanel lptctl ${CMAKE_CURRENT_SOURCE_DIR}/win32_zip.py ${changelog}
          ${CMAKE_CURRENT_BINARY_DIR}/README.txt ${CMAKE_CURRENT_BINARY_DIR}/LIESMICH.txt
          ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt
  COMMENT "Packing ${zip_folder_name}.zip"
  VERBATIM)
add_custom_target(lptpanel-zip DEPENDS ${LPTPANEL_ZIP})
