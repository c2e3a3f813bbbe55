# Sets LPTPANEL_MINGW_CXX to the 32-bit MinGW-w64 C++ compiler whose runtime keeps a program on
# Windows XP, for the Windows build and the benchmarks' Win32 floors alike.
# Up to GCC 12 that is the win32 thread model (nothing of winpthread gets in; winpthread of
# then imports GetTickCount64). From GCC 13 on, the win32 model builds its once and condition
# primitives (used by function-local statics and the exception globals) on Vista's condition
# variables and GetThreadId; there the posix model's winpthread, linked in statically, builds
# them from XP's events and semaphores.
find_program(lptpanel_mingw_win32 NAMES i686-w64-mingw32-g++-win32)
find_program(lptpanel_mingw_posix NAMES i686-w64-mingw32-g++-posix)
if(lptpanel_mingw_win32)
  execute_process(COMMAND ${lptpanel_mingw_win32} -dumpversion OUTPUT_VARIABLE lptpanel_mingw_version
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
if(lptpanel_mingw_win32 AND lptpanel_mingw_version VERSION_LESS 13)
  set(LPTPANEL_MINGW_CXX ${lptpanel_mingw_win32})
elseif(lptpanel_mingw_posix)
  set(LPTPANEL_MINGW_CXX ${lptpanel_mingw_posix})
else()
  find_program(LPTPANEL_MINGW_CXX NAMES i686-w64-mingw32-g++)
endif()
