# SPDX-License-Identifier: MIT
# Cross build for 32-bit Windows with Debian's mingw-w64 compilers (package
# g++-mingw-w64-i686-posix). Programs built here run under wine when it is installed, so that
# ctest runs the unit and tool tests on this machine too.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(KEL_MINGW_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
