# SPDX-License-Identifier: MIT
#
# Runs an example program and checks its exit status, what it printed and the file it wrote.
# Usage: cmake -DEXAMPLE=prog [-DINPUT=file | -DOUTPUT=name] -DEXPECTED_OUTPUT=file
#              [-DEXPECTED_FILE=file] [-DEXPECTED_STATUS=n] [-DKEPT_LINE_ENDS=1] -DWORK=dir
#              [-DEMULATOR=runner] [-DTARGET_SYSTEM=Windows] -P run_example.cmake
# The program gets one argument: a copy of INPUT in WORK, or the path WORK/OUTPUT of a file it is
# to create; EXPECTED_FILE is what that file must hold afterwards. EXPECTED_STATUS is 0 unless
# given. On Windows (a cross build run under wine) the console has CR LF line ends, and so has a
# file written in text mode; -DKEPT_LINE_ENDS=1 says the program keeps the file's own line ends
# (a format-keeping save), whose bytes are then compared as they are.
cmake_minimum_required(VERSION 3.16)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
if(INPUT)
  get_filename_component(name ${INPUT} NAME)
  configure_file(${INPUT} ${WORK}/${name} COPYONLY)
else()
  set(name ${OUTPUT})
endif()
if(NOT DEFINED EXPECTED_STATUS)
  set(EXPECTED_STATUS 0)
endif()
execute_process(COMMAND ${EMULATOR} ${EXAMPLE} ${WORK}/${name} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
if(NOT rc STREQUAL "${EXPECTED_STATUS}")
  message(FATAL_ERROR "${EXAMPLE} exited with ${rc}, not ${EXPECTED_STATUS}:\n${out}${err}")
endif()
if(TARGET_SYSTEM STREQUAL "Windows")
  string(REPLACE "\r\n" "\n" out "${out}")
endif()
file(READ ${EXPECTED_OUTPUT} expected)
if(NOT out STREQUAL expected)
  message(FATAL_ERROR "${EXAMPLE} printed:\n${out}\nexpected:\n${expected}")
endif()
if(NOT EXPECTED_FILE)
  return()
endif()
file(READ ${WORK}/${name} written) # CR LF pairs read as LF
file(READ ${EXPECTED_FILE} expected)
if(TARGET_SYSTEM STREQUAL "Windows" AND NOT KEPT_LINE_ENDS) # text mode: a CR before every LF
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
