# SPDX-License-Identifier: MIT
# The 32-bit Windows build (cmake/toolchain-mingw32.cmake, preset `windows`): kel_xml.dll with
# its export list, the import libraries for mingw and MSVC, and a GoogleTest cross-built from the
# Debian source package. Included by the top-level CMakeLists.txt after the library targets exist
# and before the tests, when the target is Windows.
#
# What a host gets in bin/ and lib/:
#   kel_xml.dll        the library; exports the ZEP_XML_* and KEL_XML_* functions, undecorated
#                      cdecl names, and imports only KERNEL32, msvcrt and SHLWAPI
#   kel_xml.def        the export list, written by the linker from what the DLL really exports
#   libkel_xml.dll.a   import library for mingw (-lkel_xml)
#   kel_xml.lib        import library for MSVC, made from kel_xml.def with dlltool

if(CMAKE_VERSION VERSION_LESS 3.19)
  message(FATAL_ERROR "the Windows build needs CMake 3.19 or later")
endif()

# The test programs link the internal library, which needs the system libraries too.
target_link_libraries(kel_xml_internal PUBLIC ${KEL_XML_SYSTEM_LIBS})

# Windows finds a DLL beside the program that loads it: unless the host chose a folder for its
# programs, the DLL and the programs of this build go to the top of the build tree.
if(NOT CMAKE_RUNTIME_OUTPUT_DIRECTORY)
  set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()

if(BUILD_SHARED_LIBS) # the DLL
  # Only functions marked ZEP_XML_API are exported: with one dllexport in the objects, the mingw
  # linker stops exporting every global. The internal static library carries the same marks, which
  # is harmless in the test programs.
  target_compile_definitions(kel_xml_objects PRIVATE KEL_XML_BUILDING)

  set(KEL_XML_DEF ${PROJECT_BINARY_DIR}/kel_xml.def)
  set_target_properties(kel_xml PROPERTIES
    PREFIX ""                # kel_xml.dll, as Windows hosts name it
    IMPORT_PREFIX "lib"      # libkel_xml.dll.a, found by -lkel_xml
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}
    ARCHIVE_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
  # No DllMain of ours: the C runtime's default entry point runs, so loading and unloading the DLL
  # does no work of the library's own. The linker writes the .def of what it exported.
  target_link_options(kel_xml PRIVATE -Wl,--output-def,${KEL_XML_DEF})

  if(NOT CMAKE_DLLTOOL)
    find_program(CMAKE_DLLTOOL NAMES i686-w64-mingw32-dlltool dlltool REQUIRED)
  endif()
  set(KEL_XML_MSVC_LIB ${PROJECT_BINARY_DIR}/kel_xml.lib)
  add_custom_command(TARGET kel_xml POST_BUILD
    COMMAND ${CMAKE_DLLTOOL} --machine i386 --input-def ${KEL_XML_DEF} --dllname kel_xml.dll
            --output-lib ${KEL_XML_MSVC_LIB}
    BYPRODUCTS ${KEL_XML_MSVC_LIB}
    COMMENT "Import library for MSVC: kel_xml.lib"
    VERBATIM)

  # Both import libraries, for the export check of the tests.
  set(KEL_XML_IMPORT_LIBS $<TARGET_LINKER_FILE:kel_xml> ${KEL_XML_MSVC_LIB})

  if(NOT DEFINED KEL_XML_INSTALL OR KEL_XML_INSTALL) # the option comes with cmake/install.cmake
    include(GNUInstallDirs)
    install(FILES ${KEL_XML_DEF} ${KEL_XML_MSVC_LIB} DESTINATION ${CMAKE_INSTALL_LIBDIR})
  endif()
endif()

# ---- GoogleTest for the target ----
# The build machine's libgtest is for Linux; the same sources are built for Windows instead.
if(KEL_XML_TESTS AND NOT TARGET GTest::gtest)
  set(KEL_XML_GTEST_SOURCE /usr/src/googletest/googletest CACHE PATH
      "GoogleTest sources to cross-build for Windows (Debian package googletest)")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(shared ${BUILD_SHARED_LIBS})
  set(BUILD_SHARED_LIBS OFF) # a static GoogleTest in the test program, whatever kel_xml is
  add_subdirectory(${KEL_XML_GTEST_SOURCE} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  set(BUILD_SHARED_LIBS ${shared})
  if(NOT TARGET GTest::gtest) # the sources name them so from GoogleTest 1.11 on
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
endif()

# Listing the tests runs each test program under wine, which is slow: list them when ctest runs,
# not at every build.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# ---- Running the programs under wine ----
# ctest starts every test program through build/wine/run, which runs it under wine in a prefix of
# this build's own (or the one named by KEL_XML_WINEPREFIX / $WINEPREFIX). Shell wrappers named
# after the tool and the examples let the tool tests start them like Linux programs.
find_program(KEL_XML_WINE wine)
if(KEL_XML_WINE)
  if(DEFINED ENV{WINEPREFIX})
    set(prefix_default "$ENV{WINEPREFIX}")
  else()
    set(prefix_default "${PROJECT_BINARY_DIR}/wine/prefix")
  endif()
  set(KEL_XML_WINEPREFIX "${prefix_default}" CACHE PATH "wine prefix of the tests (made when missing)")
  find_program(KEL_XML_WINESERVER wineserver)
  set(wine_dir ${PROJECT_BINARY_DIR}/wine)
  set(wine_env "WINEPREFIX='${KEL_XML_WINEPREFIX}' WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='")
  file(CONFIGURE OUTPUT ${wine_dir}/run CONTENT
       "#!/bin/sh\n# Runs a Windows program of this build under wine.\n${wine_env} exec '${KEL_XML_WINE}' \"$@\"\n")
  file(CHMOD ${wine_dir}/run PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
       WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${wine_dir}/run)

  set(KEL_XML_WINE_WRAPPERS ${wine_dir}/bin)
  if(KEL_XML_TOOLS AND KEL_XML_TESTS)
    foreach(prog zepxml kel_xml_quickstart_c kel_xml_quickstart_cpp)
      file(GENERATE OUTPUT ${KEL_XML_WINE_WRAPPERS}/${prog}
           CONTENT "#!/bin/sh\nexec '${PROJECT_SOURCE_DIR}/tests/tool/run_under_wine.sh' '${wine_dir}/run' '$<TARGET_FILE:${prog}>' \"$@\"\n"
           FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                            WORLD_READ WORLD_EXECUTE)
    endforeach()
  endif()

  # Before ctest lists the tests: a running wine server with its services started, so that no
  # service started by the first test program holds that program's output pipe open.
  file(CONFIGURE OUTPUT ${wine_dir}/ready.cmake CONTENT [[
set(ENV{WINEPREFIX} "@KEL_XML_WINEPREFIX@")
set(ENV{WINEARCH} win32)
set(ENV{WINEDEBUG} -all)
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=")
execute_process(COMMAND "@KEL_XML_WINESERVER@" -p30 INPUT_FILE /dev/null
                OUTPUT_FILE "@wine_dir@/server.log" ERROR_FILE "@wine_dir@/server.log")
execute_process(COMMAND "@KEL_XML_WINE@" wineboot INPUT_FILE /dev/null TIMEOUT 300
                OUTPUT_FILE "@wine_dir@/boot.log" ERROR_FILE "@wine_dir@/boot.log")
]] @ONLY)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${wine_dir}/ready.cmake)
endif()
