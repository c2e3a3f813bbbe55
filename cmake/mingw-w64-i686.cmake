# Cross build for 32-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-i686).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(mingw_triplet i686-w64-mingw32)
# The thread model whose runtime keeps the program on Windows XP. Up to GCC 12 that is the
# win32 model (nothing of winpthread gets in; winpthread of then imports GetTickCount64). From
# GCC 13 on, the win32 model builds its once and condition primitives (used by function-local
# statics and the exception globals) on Vista's condition variables and GetThreadId; there
# the posix model's winpthread, linked in statically, builds them from XP's events and
# semaphores.
if(NOT CMAKE_CXX_COMPILER)
  find_program(lptpanel_mingw_win32 NAMES ${mingw_triplet}-g++-win32)
  find_program(lptpanel_mingw_posix NAMES ${mingw_triplet}-g++-posix)
  if(lptpanel_mingw_win32)
    execute_process(COMMAND ${lptpanel_mingw_win32} -dumpversion OUTPUT_VARIABLE lptpanel_mingw_version
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  if(lptpanel_mingw_win32 AND lptpanel_mingw_version VERSION_LESS 13)
    set(CMAKE_CXX_COMPILER ${lptpanel_mingw_win32})
  elseif(lptpanel_mingw_posix)
    set(CMAKE_CXX_COMPILER ${lptpanel_mingw_posix})
  else()
    find_program(CMAKE_CXX_COMPILER NAMES ${mingw_triplet}-g++ REQUIRED)
  endif()
endif()
find_program(CMAKE_RC_COMPILER NAMES ${mingw_triplet}-windres REQUIRED)
find_program(LPTPANEL_OBJDUMP NAMES ${mingw_triplet}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triplet})
# Programs (python3, wine, xdotool) are the host's; libraries and headers the target's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained file: libstdc++ and libgcc linked in, no runtime DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
