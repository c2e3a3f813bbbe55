# cmake -DXGETTEXT=... -DMSGMERGE=... -DSOURCE=<checkout> -P po/update.cmake
# Merges the template into the file of each language of po/LINGUAS.
# With -DOUTPUT=<file>: only the template, into that file (the tests compare it with po/'s).
# The texts of every source file of the program, in a fixed order, and each text's files without
# line numbers, so that the template changes only where a text does.
file(GLOB_RECURSE sources RELATIVE ${SOURCE} ${SOURCE}/app/*.cpp ${SOURCE}/ctl/*.cpp ${SOURCE}/settings/*.cpp ${SOURCE}/panel/*.cpp ${SOURCE}/port/*.cpp
     ${SOURCE}/toolkit/*.cpp ${SOURCE}/win32/*.cpp ${SOURCE}/messages/*.cpp)
list(SORT sources)
if(DEFINED OUTPUT)
  set(template ${OUTPUT})
  set(languages)
else()
  set(template po/lptpanel.pot)
  include(${CMAKE_CURRENT_LIST_DIR}/languages.cmake)
  lptpanel_read_languages(${SOURCE}/po/LINGUAS languages)
endif()
execute_process(
  COMMAND ${XGETTEXT} --language=C++ --from-code=UTF-8 --keyword= --keyword=translated --keyword=marked
          --keyword=sentence --add-comments=Translators: --package-name=lptpanel
          --msgid-bugs-address= --add-location=file --sort-by-file --output=${template} ${sources}
  WORKING_DIRECTORY ${SOURCE} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "xgettext failed")
endif()
foreach(language ${languages})
  execute_process(COMMAND ${MSGMERGE} --quiet --update --backup=none --no-fuzzy-matching --add-location=file --sort-by-file
                          po/${language}.po po/lptpanel.pot
                  WORKING_DIRECTORY ${SOURCE} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "msgmerge of ${language}.po failed")
  endif()
  # A text the code no longer has leaves the file rather than waiting in it as #~.
  get_filename_component(tools ${MSGMERGE} DIRECTORY)
  execute_process(COMMAND ${tools}/msgattrib --no-obsolete --add-location=file --sort-by-file
                          --output-file=po/${language}.po po/${language}.po
                  WORKING_DIRECTORY ${SOURCE} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "msgattrib of ${language}.po failed")
  endif()
endforeach()
