# lptpanel.ico, rendered at build time from the shared artwork data/lptpanel.svg: every size
# Explorer, the taskbar, Alt+Tab and the title bar ask for at 100 % to 200 % scaling. The
# 256 px image is stored as PNG, as Windows Vista on reads it; the others as bitmaps, which
# Windows XP needs.
find_program(LPTPANEL_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(LPTPANEL_ICOTOOL icotool REQUIRED)

set(icon_svg ${PROJECT_SOURCE_DIR}/data/lptpanel.svg)
set(icon_dir ${CMAKE_CURRENT_BINARY_DIR}/icon)
set(LPTPANEL_ICO ${icon_dir}/lptpanel.ico)
set(icon_bitmaps)
foreach(size 16 20 24 32 40 48 64)
  list(APPEND icon_bitmaps ${icon_dir}/lptpanel-${size}.png)
endforeach()
set(icon_png ${icon_dir}/lptpanel-256.png)

set(icon_renders)
foreach(png ${icon_bitmaps} ${icon_png})
  string(REGEX MATCH "([0-9]+)\\.png$" _ ${png})
  list(APPEND icon_renders COMMAND ${LPTPANEL_RSVG_CONVERT} --width ${CMAKE_MATCH_1} --height ${CMAKE_MATCH_1}
       --output ${png} ${icon_svg})
endforeach()
add_custom_command(
  OUTPUT ${LPTPANEL_ICO}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${icon_dir}
  ${icon_renders}
  COMMAND ${LPTPANEL_ICOTOOL} --create --output ${LPTPANEL_ICO} ${icon_bitmaps} --raw=${icon_png}
  DEPENDS ${icon_svg}
  COMMENT "Rendering lptpanel.ico from data/lptpanel.svg"
  VERBATIM)
add_custom_target(lptpanel_icon DEPENDS ${LPTPANEL_ICO})
