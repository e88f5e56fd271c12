# SPDX-License-Identifier: MIT
# Writes the installed kel_xml.def from the one the linker wrote (-Wl,--output-def): a LIBRARY
# line that names the DLL, then the linker's EXPORTS section as it is. Tools that make an import
# library from a .def (lib.exe, llvm-dlltool) take the DLL's name from that line.
#
# Usage: cmake -DIN=<linker .def> -DOUT=<kel_xml.def> -DDLL=kel_xml.dll -P windows_def.cmake
cmake_policy(VERSION 3.16)
file(READ ${IN} def)
string(REGEX REPLACE "(^|\n)LIBRARY[^\n]*\n" "\\1" def "${def}")
string(REGEX REPLACE "^[ \t\n]+" "" def "${def}")
if(NOT def MATCHES "^EXPORTS")
  message(FATAL_ERROR "${IN} has no EXPORTS section at its start")
endif()
file(WRITE ${OUT}.new "LIBRARY ${DLL}\n${def}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUT}.new ${OUT})
file(REMOVE ${OUT}.new)
