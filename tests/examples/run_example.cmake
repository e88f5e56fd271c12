# SPDX-License-Identifier: MIT
#
# Runs an example program on a copy of its input file and checks what it printed and the file
# it wrote. Usage: cmake -DEXAMPLE=prog -DINPUT=file -DEXPECTED_OUTPUT=file -DEXPECTED_FILE=file
#                        -DWORK=dir [-DEMULATOR=runner] [-DTARGET_SYSTEM=Windows] -P run_example.cmake
# On Windows (a cross build run under wine) the console has CR LF line ends.
cmake_minimum_required(VERSION 3.16)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
get_filename_component(name ${INPUT} NAME)
configure_file(${INPUT} ${WORK}/${name} COPYONLY)
execute_process(COMMAND ${EMULATOR} ${EXAMPLE} ${WORK}/${name} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${EXAMPLE} failed (${rc}):\n${out}${err}")
endif()
if(TARGET_SYSTEM STREQUAL "Windows")
  string(REPLACE "\r\n" "\n" out "${out}")
endif()
file(READ ${EXPECTED_OUTPUT} expected)
if(NOT out STREQUAL expected)
  message(FATAL_ERROR "${EXAMPLE} printed:\n${out}\nexpected:\n${expected}")
endif()
file(READ ${WORK}/${name} written)
file(READ ${EXPECTED_FILE} expected)
# The save keeps the file's own line ends on every platform: the bytes are compared as they are.
if(NOT written STREQUAL expected)
  message(FATAL_ERROR "${EXAMPLE} wrote:\n${written}\nexpected:\n${expected}")
endif()
