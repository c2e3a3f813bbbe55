# cmake -DXGETTEXT=... -DMSGMERGE=... -DSOURCE=<checkout> -DLANGUAGES=de -P po/update.cmake
# With -DOUTPUT=<file>: only the template, into that file (the tests compare it with po/'s).
# The texts of every source file of the program, in a fixed order, so that the template
# changes only where a text does.
file(GLOB_RECURSE sources RELATIVE ${SOURCE} ${SOURCE}/app/*.cpp ${SOURCE}/ctl/*.cpp ${SOURCE}/settings/*.cpp ${SOURCE}/panel/*.cpp ${SOURCE}/port/*.cpp
     ${SOURCE}/toolkit/*.cpp ${SOURCE}/win32/*.cpp ${SOURCE}/messages/*.cpp)
list(SORT sources)
if(DEFINED OUTPUT)
  set(template ${OUTPUT})
  set(LANGUAGES)
else()
  set(template po/lptpanel.pot)
endif()
execute_process(
  COMMAND ${XGETTEXT} --language=C++ --from-code=UTF-8 --keyword= --keyword=translated --keyword=marked
          --keyword=sentence --add-comments=Translators: --package-name=lptpanel
          --msgid-bugs-address= --sort-by-file --output=${template} ${sources}
  WORKING_DIRECTORY ${SOURCE} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "xgettext failed")
endif()
foreach(language ${LANGUAGES})
  execute_process(COMMAND ${MSGMERGE} --quiet --update --backup=none --no-fuzzy-matching --sort-by-file
                          po/${language}.po po/lptpanel.pot
                  WORKING_DIRECTORY ${SOURCE} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "msgmerge of ${language}.po failed")
  endif()
endforeach()
