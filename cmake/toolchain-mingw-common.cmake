# SPDX-License-Identifier: MIT
# The part of the mingw-w64 cross builds that does not depend on the target's width: included by
# toolchain-mingw32.cmake (i686) and toolchain-mingw64.cmake (x86_64) after they set
# KEL_MINGW_PREFIX.
set(CMAKE_C_COMPILER ${KEL_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KEL_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KEL_MINGW_PREFIX}-windres)
find_program(CMAKE_AR ${KEL_MINGW_PREFIX}-ar)
find_program(CMAKE_RANLIB ${KEL_MINGW_PREFIX}-ranlib)
find_program(CMAKE_OBJDUMP ${KEL_MINGW_PREFIX}-objdump)
find_program(CMAKE_OBJCOPY ${KEL_MINGW_PREFIX}-objcopy)
find_program(CMAKE_STRIP ${KEL_MINGW_PREFIX}-strip)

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
