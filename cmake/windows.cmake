# SPDX-License-Identifier: MIT
# The Windows build, 32-bit (cmake/toolchain-mingw32.cmake, preset `windows`) or 64-bit
# (cmake/toolchain-mingw64.cmake, preset `windows64`): kel_xml.dll with its export list, version
# resource and import libraries, and a GoogleTest cross-built from the Debian source package.
# Included by the top-level CMakeLists.txt after the library targets exist and before the tests,
# when the target is Windows.
#
# What a host gets in bin/ and lib/:
#   kel_xml.dll        the library; exports the ZEP_XML_* and KEL_XML_* functions, undecorated
#                      cdecl names, and imports only KERNEL32, msvcrt and SHLWAPI; carries a
#                      version resource; installed without debug information
#   kel_xml.dll.debug  its debug information (objcopy --only-keep-debug), which gdb finds through
#                      the DLL's .gnu_debuglink; likewise zepxml.exe and zepxml.exe.debug
#   kel_xml.def        the export list, written by the linker from what the DLL really exports,
#                      with its LIBRARY line
#   libkel_xml.dll.a   import library for mingw (-lkel_xml)
#   kel_xml.lib        import library for MSVC and lld-link, in the short import format that
#                      Microsoft's lib.exe writes (llvm-dlltool from kel_xml.def): linkers that
#                      enforce SafeSEH take it, and it holds no path of the build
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

# ---- Version resource and debug information of the binaries ----
enable_language(RC)

# Gives target a version resource: file and product version from project(), the description,
# the license, and the file's name.
function(kel_xml_version_resource target description filename)
  set(KEL_XML_RC_DESCRIPTION "${description}")
  set(KEL_XML_RC_FILENAME "${filename}")
  if(filename MATCHES "\\.dll$")
    set(KEL_XML_RC_FILETYPE VFT_DLL)
  else()
    set(KEL_XML_RC_FILETYPE VFT_APP)
  endif()
  set(rc ${PROJECT_BINARY_DIR}/version/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()

# Moves target's debug information into <file>.debug beside it and leaves the binary itself
# stripped (debug sections and symbol table), with a .gnu_debuglink that names the .debug file
# (gdb and wine's debugger follow it).
function(kel_xml_split_debug target)
  if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "the Windows build needs objcopy of the mingw binutils")
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug
            $<TARGET_FILE:${target}>
    COMMENT "Debug information of ${target} into $<TARGET_FILE_NAME:${target}>.debug"
    VERBATIM)
endfunction()

if(BUILD_SHARED_LIBS) # the DLL
  # Only functions marked ZEP_XML_API are exported: with one dllexport in the objects, the mingw
  # linker stops exporting every global. The internal static library carries the same marks, which
  # is harmless in the test programs.
  target_compile_definitions(kel_xml_objects PRIVATE KEL_XML_BUILDING)

  set(KEL_XML_DEF ${PROJECT_BINARY_DIR}/kel_xml.def)
  set(linker_def ${PROJECT_BINARY_DIR}/kel_xml.exports.def)
  set_target_properties(kel_xml PROPERTIES
    PREFIX ""                # kel_xml.dll, as Windows hosts name it
    IMPORT_PREFIX "lib"      # libkel_xml.dll.a, found by -lkel_xml
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}
    ARCHIVE_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
  # No DllMain of ours: the C runtime's default entry point runs, so loading and unloading the DLL
  # does no work of the library's own. The linker writes the .def of what it exported.
  target_link_options(kel_xml PRIVATE -Wl,--output-def,${linker_def})

  # kel_xml.lib: the short import format, which only llvm-dlltool of Debian's llvm package writes
  # (binutils' dlltool writes one object per import, which SafeSEH linkers refuse, named after
  # the build folder). Its members carry the DLL's name and no time stamp.
  find_program(KEL_XML_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 llvm-dlltool-15 llvm-dlltool-16)
  if(NOT KEL_XML_LLVM_DLLTOOL)
    message(FATAL_ERROR "the Windows build needs llvm-dlltool for kel_xml.lib (apt-get install llvm)")
  endif()
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(KEL_XML_DLLTOOL_MACHINE i386:x86-64)
  else()
    set(KEL_XML_DLLTOOL_MACHINE i386)
  endif()
  set(KEL_XML_MSVC_LIB ${PROJECT_BINARY_DIR}/kel_xml.lib)
  add_custom_command(TARGET kel_xml POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DIN=${linker_def} -DOUT=${KEL_XML_DEF} -DDLL=kel_xml.dll
            -P ${PROJECT_SOURCE_DIR}/cmake/windows_def.cmake
    COMMAND ${KEL_XML_LLVM_DLLTOOL} -m ${KEL_XML_DLLTOOL_MACHINE} -d ${KEL_XML_DEF} -D kel_xml.dll
            -l ${KEL_XML_MSVC_LIB}
    BYPRODUCTS ${KEL_XML_DEF} ${KEL_XML_MSVC_LIB}
    COMMENT "Export list kel_xml.def and import library for MSVC: kel_xml.lib"
    VERBATIM)
  kel_xml_version_resource(kel_xml "kel_xml XML document library" kel_xml.dll)
  kel_xml_split_debug(kel_xml)

  # Both import libraries, for the export check of the tests.
  set(KEL_XML_IMPORT_LIBS $<TARGET_LINKER_FILE:kel_xml> ${KEL_XML_MSVC_LIB})

  if(NOT DEFINED KEL_XML_INSTALL OR KEL_XML_INSTALL) # the option comes with cmake/install.cmake
    include(GNUInstallDirs)
    install(FILES ${KEL_XML_DEF} ${KEL_XML_MSVC_LIB} DESTINATION ${CMAKE_INSTALL_LIBDIR})
    install(FILES $<TARGET_FILE:kel_xml>.debug DESTINATION ${CMAKE_INSTALL_BINDIR})
    if(KEL_XML_TOOLS)
      install(FILES $<TARGET_FILE:zepxml>.debug DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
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
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(KEL_XML_WINEARCH win64)
  # The 64-bit loader itself. Debian's `wine` starts the 32-bit loader whenever wine32 is
  # installed, which hands a 64-bit program on to a second process through start.exe; under a
  # parallel ctest that hand-over now and then fails ("ShellExecuteEx failed: Internal error")
  # before the program runs at all.
  find_program(KEL_XML_WINE NAMES wine64 PATHS /usr/lib/wine)
else()
  set(KEL_XML_WINEARCH win32)
endif()
find_program(KEL_XML_WINE wine)  # the 32-bit build's loader; for 64 bits only where wine64 is missing
if(KEL_XML_WINE)
  if(DEFINED ENV{WINEPREFIX})
    set(prefix_default "$ENV{WINEPREFIX}")
  else()
    set(prefix_default "${PROJECT_BINARY_DIR}/wine/prefix")
  endif()
  set(KEL_XML_WINEPREFIX "${prefix_default}" CACHE PATH "wine prefix of the tests (made when missing)")
  find_program(KEL_XML_WINESERVER wineserver)
  set(wine_dir ${PROJECT_BINARY_DIR}/wine)
  # wine turns the command line and file names from and into the locale's encoding: UTF-8 here,
  # whatever the caller's locale, so that the tests with names beyond ASCII see the same bytes.
  set(wine_env "LC_ALL=C.UTF-8 WINEPREFIX='${KEL_XML_WINEPREFIX}' WINEARCH=${KEL_XML_WINEARCH} WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='")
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
set(ENV{WINEARCH} @KEL_XML_WINEARCH@)
set(ENV{LC_ALL} C.UTF-8)
set(ENV{WINEDEBUG} -all)
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=")
execute_process(COMMAND "@KEL_XML_WINESERVER@" -p30 INPUT_FILE /dev/null
                OUTPUT_FILE "@wine_dir@/server.log" ERROR_FILE "@wine_dir@/server.log")
execute_process(COMMAND "@KEL_XML_WINE@" wineboot INPUT_FILE /dev/null TIMEOUT 300
                OUTPUT_FILE "@wine_dir@/boot.log" ERROR_FILE "@wine_dir@/boot.log")
]] @ONLY)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${wine_dir}/ready.cmake)
endif()
