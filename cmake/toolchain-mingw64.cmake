# SPDX-License-Identifier: MIT
# Cross build for 64-bit Windows (x64) with Debian's mingw-w64 compilers (package
# g++-mingw-w64-x86-64-posix). Programs built here run under wine64 when it is installed, so that
# ctest runs the unit and tool tests on this machine too.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(KEL_MINGW_PREFIX x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
