# SPDX-License-Identifier: MIT
#
# Runs an example program on a copy of its input file and checks what it printed and the file
# it wrote. Usage: cmake -DEXAMPLE=prog -DINPUT=file -DEXPECTED_OUTPUT=file -DEXPECTED_FILE=file
#                        -DWORK=dir -P run_example.cmake
cmake_minimum_required(VERSION 3.16)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
get_filename_component(name ${INPUT} NAME)
configure_file(${INPUT} ${WORK}/${name} COPYONLY)
execute_process(COMMAND ${EXAMPLE} ${WORK}/${name} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${EXAMPLE} failed (${rc}):\n${out}${err}")
endif()
file(READ ${EXPECTED_OUTPUT} expected)
if(NOT out STREQUAL expected)
  message(FATAL_ERROR "${EXAMPLE} printed:\n${out}\nexpected:\n${expected}")
endif()
file(READ ${WORK}/${name} written)
file(READ ${EXPECTED_FILE} expected)
if(NOT written STREQUAL expected)
  message(FATAL_ERROR "${EXAMPLE} wrote:\n${written}\nexpected:\n${expected}")
endif()
