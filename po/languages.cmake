# The languages of po/LINGUAS as gettext reads the file: codes separated by white space, and
# comments from a # to the end of the line.
function(lptpanel_read_languages file result)
  file(STRINGS ${file} lines)
  set(languages)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "#.*" "" line "${line}")
    separate_arguments(codes UNIX_COMMAND "${line}")
    list(APPEND languages ${codes})
  endforeach()
  set(${result} ${languages} PARENT_SCOPE)
endfunction()
