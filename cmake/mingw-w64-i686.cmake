# Cross build for 32-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-i686).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(mingw_triplet i686-w64-mingw32)
# The C++ compiler whose runtime keeps the program on Windows XP (see that file).
if(NOT CMAKE_CXX_COMPILER)
  include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-i686-cxx.cmake)
  set(CMAKE_CXX_COMPILER ${LPTPANEL_MINGW_CXX})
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
