# SPDX-License-Identifier: MIT
#
# Runs an example program on a copy of its input file and checks what it printed and the file
# it wrote. Usage: cmake -DEXAMPLE=prog -DINPUT=file -DEXPECTED_OUTPUT=file -DEXPECTED_FILE=file
#                        -DWORK=dir [-DEMULATOR=runner] [-DTARGET_SYSTEM=Windows] -P run_example.cmake
# On Windows (a cross build run under wine) the console and the written file have CR LF line ends.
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
file(READ ${WORK}/${name} written) # CR LF pairs read as LF
file(READ ${EXPECTED_FILE} expected)
if(TARGET_SYSTEM STREQUAL "Windows") # the file was written in text mode: a CR before every LF
  file(READ ${WORK}/${name} hex HEX)
  string(REGEX REPLACE "(..)" "\\1 " hex "${hex}")
  string(REGEX MATCHALL "0a " lf "${hex}")
  string(REGEX MATCHALL "0d 0a " crlf "${hex}")
  list(LENGTH lf n_lf)
  list(LENGTH crlf n_crlf)
  if(n_lf EQUAL 0 OR NOT n_lf EQUAL n_crlf)
    message(FATAL_ERROR "${EXAMPLE} wrote ${n_lf} line feeds, ${n_crlf} of them after a CR")
  endif()
endif()
if(NOT written STREQUAL expected)
  message(FATAL_ERROR "${EXAMPLE} wrote:\n${written}\nexpected:\n${expected}")
endif()
