# SPDX-License-Identifier: MIT
#
# The seed corpora of the fuzz targets replay through their targets in the ordinary test run:
# each target is built once more against the internal library with the plain driver
# fuzz/replay_main.cpp, and a test Fuzz.replay_<target> runs it on every file of its corpus
# (fuzz/corpus_<target>/; the parser's targets share fuzz/corpus/). Native builds only (the
# driver relies on a weak symbol, and the Windows suite runs under wine).
if(CMAKE_CROSSCOMPILING OR MSVC OR WIN32)
  return()
endif()
set(KEL_XML_FUZZ_DIR ${PROJECT_SOURCE_DIR}/fuzz)
# Some targets read their input through clang's header-only FuzzedDataProvider; gcc builds take it
# from an installed clang, and without one those targets are not replayed.
file(GLOB KEL_XML_CLANG_INCLUDES /usr/lib/llvm-*/lib/clang/*/include)
find_path(KEL_XML_FUZZED_DATA_PROVIDER fuzzer/FuzzedDataProvider.h HINTS ${KEL_XML_CLANG_INCLUDES})
if(KEL_XML_FUZZED_DATA_PROVIDER)  # the one header, not clang's whole include folder
  configure_file(${KEL_XML_FUZZED_DATA_PROVIDER}/fuzzer/FuzzedDataProvider.h
                 ${CMAKE_BINARY_DIR}/fuzz_include/fuzzer/FuzzedDataProvider.h COPYONLY)
endif()

# kel_xml_add_replay(NAME CORPUS SOURCES...)
function(kel_xml_add_replay name corpus)
  file(STRINGS ${ARGV2} uses REGEX "FuzzedDataProvider")
  if(uses AND NOT KEL_XML_FUZZED_DATA_PROVIDER)
    message(STATUS "fuzz/${name} needs fuzzer/FuzzedDataProvider.h (clang): its seeds are not replayed")
    return()
  endif()
  add_executable(replay_${name} ${ARGN} ${KEL_XML_FUZZ_DIR}/replay_main.cpp)
  target_link_libraries(replay_${name} PRIVATE kel_xml_internal kel_xml_warnings)
  target_include_directories(replay_${name} PRIVATE ${KEL_XML_FUZZ_DIR})
  if(uses)
    target_include_directories(replay_${name} SYSTEM PRIVATE ${CMAKE_BINARY_DIR}/fuzz_include)
  endif()
  file(GLOB seeds CONFIGURE_DEPENDS ${KEL_XML_FUZZ_DIR}/${corpus}/*)
  add_test(NAME Fuzz.replay_${name} COMMAND replay_${name} ${seeds})
endfunction()

kel_xml_add_replay(parse_fuzz corpus ${KEL_XML_FUZZ_DIR}/parse_fuzz.cpp ${KEL_XML_FUZZ_DIR}/parse_model.cpp)
kel_xml_add_replay(parse_diff_fuzz corpus ${KEL_XML_FUZZ_DIR}/parse_diff_fuzz.cpp ${KEL_XML_FUZZ_DIR}/reference_parse.cpp
                   ${KEL_XML_FUZZ_DIR}/reference_decode.cpp ${KEL_XML_FUZZ_DIR}/reference_ext.cpp)
kel_xml_add_replay(path_fuzz corpus_path_fuzz ${KEL_XML_FUZZ_DIR}/path_fuzz.cpp)
kel_xml_add_replay(value_fuzz corpus_value_fuzz ${KEL_XML_FUZZ_DIR}/value_fuzz.cpp)
kel_xml_add_replay(tree_fuzz corpus_tree_fuzz ${KEL_XML_FUZZ_DIR}/tree_fuzz.cpp)
kel_xml_add_replay(roundtrip_fuzz corpus_roundtrip_fuzz ${KEL_XML_FUZZ_DIR}/roundtrip_fuzz.cpp)
if(TARGET replay_roundtrip_fuzz)
  target_include_directories(replay_roundtrip_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  kel_xml_use_libxml2_oracle(replay_roundtrip_fuzz)
endif()
kel_xml_add_replay(decode_diff_fuzz corpus_decode_diff_fuzz ${KEL_XML_FUZZ_DIR}/decode_diff_fuzz.cpp)
kel_xml_add_replay(writer_diff_fuzz corpus_writer_diff_fuzz ${KEL_XML_FUZZ_DIR}/writer_diff_fuzz.cpp
                   ${KEL_XML_FUZZ_DIR}/reference_writer.cpp)
