# SPDX-License-Identifier: MIT
# Cross build for 32-bit Windows with Debian's mingw-w64 compilers (package
# g++-mingw-w64-i686-posix). Programs built here run under wine when it is installed, so that
# ctest runs the unit and tool tests on this machine too.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(KEL_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${KEL_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KEL_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KEL_MINGW_PREFIX}-windres)
find_program(CMAKE_AR ${KEL_MINGW_PREFIX}-ar)
find_program(CMAKE_RANLIB ${KEL_MINGW_PREFIX}-ranlib)
find_program(CMAKE_OBJDUMP ${KEL_MINGW_PREFIX}-objdump)
find_program(CMAKE_DLLTOOL ${KEL_MINGW_PREFIX}-dlltool)

# Libraries and headers come from the mingw sysroot only; programs from the build machine.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${KEL_MINGW_PREFIX})  # after any the caller gives
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(KEL_WINE wine)
if(KEL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KEL_WINE})
endif()

# The GCC runtime (libgcc, libstdc++, winpthread) is linked into each program and into the DLL,
# so that nothing but system DLLs has to travel with them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
