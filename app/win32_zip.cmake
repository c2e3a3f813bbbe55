# The download for Windows users: build/dist/lptpanel-<version>-win32.zip with one folder
# holding lptpanel.exe, README.txt, its German LIESMICH.txt (UTF-8 with a byte order mark, by
# which older Notepads know UTF-8) and LICENSE.txt (Windows line ends). No inpout32.dll: the
# user brings their own.
#   cmake --build --preset win32 --target lptpanel-zip
set(zip_folder_name lptpanel-${PROJECT_VERSION}-win32)
set(zip_stage ${CMAKE_CURRENT_BINARY_DIR}/zip)
set(LPTPANEL_ZIP ${PROJECT_SOURCE_DIR}/build/dist/${zip_folder_name}.zip)

configure_file(README-win32.txt.in ${CMAKE_CURRENT_BINARY_DIR}/README.txt @ONLY NEWLINE_STYLE CRLF)
configure_file(README-win32.de.txt.in ${CMAKE_CURRENT_BINARY_DIR}/LIESMICH.txt @ONLY NEWLINE_STYLE CRLF)
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)

file(MAKE_DIRECTORY ${zip_stage})
add_custom_command(
  OUTPUT ${LPTPANEL_ZIP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${zip_stage}/${zip_folder_name}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${zip_stage}/${zip_folder_name} ${PROJECT_SOURCE_DIR}/build/dist
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:lptpanel> ${CMAKE_CURRENT_BINARY_DIR}/README.txt
          ${CMAKE_CURRENT_BINARY_DIR}/LIESMICH.txt ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt ${zip_stage}/${zip_folder_name}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${LPTPANEL_ZIP}
  COMMAND ${CMAKE_COMMAND} -E tar cf ${LPTPANEL_ZIP} --format=zip ${zip_folder_name}
  WORKING_DIRECTORY ${zip_stage}
  DEPENDS lptpanel ${CMAKE_CURRENT_BINARY_DIR}/README.txt ${CMAKE_CURRENT_BINARY_DIR}/LIESMICH.txt
          ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt
  COMMENT "Packing ${zip_folder_name}.zip"
  VERBATIM)
add_custom_target(lptpanel-zip DEPENDS ${LPTPANEL_ZIP})
