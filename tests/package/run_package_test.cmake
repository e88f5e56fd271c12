# SPDX-License-Identifier: MIT
#
# One step of the package tests, run by ctest as `cmake -DSTEP=... -P run_package_test.cmake`:
#   install           cmake --install into WORK/prefix; checks the installed files, the SONAME,
#                     that nothing internal is installed, that no installed binary carries a
#                     RUNPATH, and that the installed zepxml runs
#   find_package      builds and runs consumer/ against the prefix with find_package
#   pkg_config        compiles consumer/consumer.c with the flags of kel_xml.pc and runs it
#   static            builds a static kel_xml from SOURCE_DIR, installs it into WORK/static, checks
#                     that the archive defines exactly the exported names, and builds and runs the
#                     consumer against it through find_package and through pkg-config --static
#   add_subdirectory  builds and runs consumer/ with the source tree as a subdirectory
# Parameters: BUILD_DIR SOURCE_DIR WORK LIBDIR GENERATOR C_COMPILER CXX_COMPILER C_FLAGS CXX_FLAGS
#             LINK_FLAGS PKG_CONFIG VERSION SHARED WITH_TOOL, and in the Windows cross build
#             TOOLCHAIN (its toolchain file) and EMULATOR (runs the programs under wine). A step
#             that cannot run says "skipped" (see SKIP_REGULAR_EXPRESSION).
cmake_minimum_required(VERSION 3.16)

set(consumer_src ${SOURCE_DIR}/tests/package/consumer)
set(exe_suffix "")
if(TOOLCHAIN)
  set(exe_suffix .exe)
endif()
string(REGEX MATCH "^[0-9]+" major ${VERSION})

# run(NAME cmd...): runs the command, fails the test with its output when it fails.
function(run name)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${name} failed (${rc}):\n${ARGN}\n${out}\n${err}")
  endif()
  set(run_out "${out}" PARENT_SCOPE)
endfunction()

# expect_consumer_ok(EXE [env...]): runs the consumer and checks what it prints. On Windows the
# installed DLL is copied beside a consumer that has none, where the loader looks for it.
function(expect_consumer_ok exe)
  if(TOOLCHAIN)
    get_filename_component(dir ${exe} DIRECTORY)
    if(EXISTS ${WORK}/prefix/bin/kel_xml.dll AND NOT EXISTS ${dir}/kel_xml.dll)
      file(COPY ${WORK}/prefix/bin/kel_xml.dll DESTINATION ${dir})
    endif()
    set(exe ${exe}.exe)
  endif()
  run("consumer" ${CMAKE_COMMAND} -E env ${ARGN} ${EMULATOR} ${exe})
  string(REPLACE "\r\n" "\n" run_out "${run_out}") # a Windows console writes CR LF
  if(NOT run_out STREQUAL "consumer ok\n")
    message(FATAL_ERROR "the consumer printed: ${run_out}")
  endif()
endfunction()

# configure_and_build(SRC DIR [cache settings...]): configures SRC in DIR with our compilers and
# flags, and builds it.
function(configure_and_build src dir)
  file(REMOVE_RECURSE ${dir})
  set(cross "")
  if(TOOLCHAIN)
    set(cross -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
  endif()
  run("configure" ${CMAKE_COMMAND} -S ${src} -B ${dir} -G ${GENERATOR}
      -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
      "-DCMAKE_C_FLAGS=${C_FLAGS}" "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
      "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}"
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_FIND_PACKAGE_NO_PACKAGE_REGISTRY=ON
      -DEXPECTED_VERSION=${VERSION} ${cross} ${ARGN})
  run("build" ${CMAKE_COMMAND} --build ${dir})
endfunction()

# Builds consumer/ in DIR against the prefix and runs both its programs.
function(check_find_package prefix dir)
  set(root "")
  if(TOOLCHAIN) # the toolchain finds packages only inside the mingw sysroot and the roots given
    set(root -DCMAKE_FIND_ROOT_PATH=${prefix})
  endif()
  configure_and_build(${consumer_src} ${dir} -DCMAKE_PREFIX_PATH=${prefix} ${root})
  expect_consumer_ok(${dir}/consumer)
  expect_consumer_ok(${dir}/consumer_hpp)
endfunction()

# Compiles consumer.c with the flags that kel_xml.pc gives (EXTRA: more pkg-config options) and
# runs it with the prefix's library folder on the loader's path.
function(check_pkg_config prefix dir)
  set(env PKG_CONFIG_PATH=${prefix}/${LIBDIR}/pkgconfig)
  run("pkg-config" ${CMAKE_COMMAND} -E env ${env} ${PKG_CONFIG} --modversion kel_xml)
  if(NOT run_out STREQUAL "${VERSION}\n")
    message(FATAL_ERROR "pkg-config --modversion kel_xml gave ${run_out}")
  endif()
  run("pkg-config" ${CMAKE_COMMAND} -E env ${env} ${PKG_CONFIG} ${ARGN} --cflags --libs kel_xml)
  string(STRIP "${run_out}" pc_flags)
  separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
  separate_arguments(extra UNIX_COMMAND "${C_FLAGS} ${LINK_FLAGS}")
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
  run("cc" ${C_COMPILER} ${extra} "-DKEL_XML_EXPECTED_VERSION=\"${VERSION}\"" -o ${dir}/consumer
      ${consumer_src}/consumer.c ${pc_flags})
  expect_consumer_ok(${dir}/consumer LD_LIBRARY_PATH=${prefix}/${LIBDIR})
endfunction()

# Fails when the ELF file carries a RUNPATH or RPATH.
function(expect_no_runpath file)
  find_program(OBJDUMP objdump)
  if(OBJDUMP)
    run("objdump" ${OBJDUMP} -p ${file})
    if(run_out MATCHES "(RUNPATH|RPATH) +([^\n]*)")
      message(FATAL_ERROR "installed with ${CMAKE_MATCH_1} ${CMAKE_MATCH_2}: ${file}")
    endif()
  endif()
endfunction()

# Checks the installed files of a prefix, for a shared (SHARED_KIND ON) or static library.
function(check_installed prefix shared_kind)
  set(lib ${prefix}/${LIBDIR})
  set(files include/zep_xml.h include/kel_xml_ext.h include/kel_xml.hpp
      ${LIBDIR}/pkgconfig/kel_xml.pc ${LIBDIR}/cmake/kel_xml/kel_xmlConfig.cmake
      ${LIBDIR}/cmake/kel_xml/kel_xmlConfigVersion.cmake ${LIBDIR}/cmake/kel_xml/kel_xmlTargets.cmake)
  if(shared_kind AND TOOLCHAIN) # the DLL; its import libraries and export list
    list(APPEND files bin/kel_xml.dll ${LIBDIR}/libkel_xml.dll.a ${LIBDIR}/kel_xml.lib
         ${LIBDIR}/kel_xml.def)
  elseif(shared_kind)
    list(APPEND files ${LIBDIR}/libkel_xml.so.${VERSION})
  else()
    list(APPEND files ${LIBDIR}/libkel_xml.a)
  endif()
  if(WITH_TOOL)
    list(APPEND files bin/zepxml${exe_suffix} share/man/man1/zepxml.1 share/bash-completion/completions/zepxml)
  endif()
  foreach(f IN LISTS files)
    if(NOT EXISTS ${prefix}/${f})
      message(FATAL_ERROR "not installed: ${f}")
    endif()
  endforeach()
  file(GLOB_RECURSE all RELATIVE ${prefix} ${prefix}/*)
  foreach(f IN LISTS all)
    if(f MATCHES "internal|objects|merged|xml_internal\\.h|kel_bounds|kel_os_adapter")
      message(FATAL_ERROR "installed, but internal: ${f}")
    endif()
    if(shared_kind AND f MATCHES "\\.a$" AND NOT f MATCHES "\\.dll\\.a$")
      message(FATAL_ERROR "a static library beside the shared one: ${f}")
    endif()
  endforeach()
  if(shared_kind AND NOT TOOLCHAIN)
    foreach(link libkel_xml.so.${major} libkel_xml.so)
      if(NOT IS_SYMLINK ${lib}/${link})
        message(FATAL_ERROR "not installed as a link: ${LIBDIR}/${link}")
      endif()
    endforeach()
    find_program(OBJDUMP objdump)
    if(OBJDUMP)
      run("objdump" ${OBJDUMP} -p ${lib}/libkel_xml.so.${VERSION})
      if(NOT run_out MATCHES "SONAME +libkel_xml\\.so\\.${major}\n")
        message(FATAL_ERROR "the library's SONAME is not libkel_xml.so.${major}:\n${run_out}")
      endif()
    endif()
    expect_no_runpath(${lib}/libkel_xml.so.${VERSION})
  endif()
  if(WITH_TOOL AND TOOLCHAIN) # the DLL beside it
    run("installed zepxml" ${EMULATOR} ${prefix}/bin/zepxml.exe --version)
  elseif(WITH_TOOL)
    expect_no_runpath(${prefix}/bin/zepxml)
    run("installed zepxml" ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${lib} ${prefix}/bin/zepxml --version)
    if(NOT run_out MATCHES "ZEP XML ${VERSION}")
      message(FATAL_ERROR "installed zepxml --version printed: ${run_out}")
    endif()
  endif()
endfunction()

# Fails unless the archive defines, as global symbols, exactly the functions that zep_xml.h and
# kel_xml_ext.h declare: every other name must have been made local.
function(check_archive_names archive)
  if(TOOLCHAIN) # PE objects have no hidden symbols that could be made local
    return()
  endif()
  find_program(NM nm)
  if(NOT NM)
    message("nm is not installed: skipped")
    return()
  endif()
  set(declared "")
  foreach(header zep_xml.h kel_xml_ext.h)
    file(READ ${SOURCE_DIR}/include/${header} text)
    string(REGEX MATCHALL "(ZEP|KEL)_XML_[A-Za-z0-9]+\\(" names "${text}")
    string(REPLACE "(" "" names "${names}")
    list(APPEND declared ${names})
  endforeach()
  list(REMOVE_DUPLICATES declared)
  run("nm" ${NM} -g --defined-only ${archive})
  string(REPLACE "\n" ";" lines "${run_out}")
  set(defined "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-fA-F]* +[A-Za-z] ([^ ]+)$")
      list(APPEND defined ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(extra ${defined})
  list(REMOVE_ITEM extra ${declared})
  if(extra)
    message(FATAL_ERROR "the static library defines names beyond the interface: ${extra}")
  endif()
  foreach(name IN LISTS declared)
    if(name MATCHES "^ZEP_" AND NOT name IN_LIST defined)
      message(FATAL_ERROR "the static library does not define ${name}")
    endif()
  endforeach()
endfunction()

if(STEP STREQUAL "install")
  set(prefix ${WORK}/prefix)
  file(REMOVE_RECURSE ${prefix}) # the other steps run in folders of their own beside it
  run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
  check_installed(${prefix} ${SHARED})
  if(TOOLCHAIN AND SHARED) # the import library made for MSVC links too, here with the GNU linker
    file(MAKE_DIRECTORY ${WORK}/msvc_lib)
    run("cc with kel_xml.lib" ${C_COMPILER} "-DKEL_XML_EXPECTED_VERSION=\"${VERSION}\""
        -o ${WORK}/msvc_lib/consumer ${consumer_src}/consumer.c -I${prefix}/include
        ${prefix}/${LIBDIR}/kel_xml.lib)
    expect_consumer_ok(${WORK}/msvc_lib/consumer)
  endif()

elseif(STEP STREQUAL "find_package")
  check_find_package(${WORK}/prefix ${WORK}/find_package)

elseif(STEP STREQUAL "pkg_config")
  if(NOT PKG_CONFIG)
    message("pkg-config is not installed: skipped (apt-get install pkg-config)")
    return()
  endif()
  if(SHARED)
    check_pkg_config(${WORK}/prefix ${WORK}/pkg_config)
  else()
    check_pkg_config(${WORK}/prefix ${WORK}/pkg_config --static)
  endif()

elseif(STEP STREQUAL "static")
  set(prefix ${WORK}/static/prefix)
  file(REMOVE_RECURSE ${WORK}/static)
  configure_and_build(${SOURCE_DIR} ${WORK}/static/build -DBUILD_SHARED_LIBS=OFF
                      -DKEL_XML_TESTS=OFF -DKEL_XML_EXAMPLES=OFF -DKEL_XML_TOOLS=${WITH_TOOL})
  run("cmake --install" ${CMAKE_COMMAND} --install ${WORK}/static/build --prefix ${prefix})
  check_installed(${prefix} OFF)
  check_archive_names(${prefix}/${LIBDIR}/libkel_xml.a)
  check_find_package(${prefix} ${WORK}/static/find_package)
  if(PKG_CONFIG)
    check_pkg_config(${prefix} ${WORK}/static/pkg_config --static)
  endif()

elseif(STEP STREQUAL "add_subdirectory")
  configure_and_build(${consumer_src} ${WORK}/add_subdirectory -DKEL_XML_SOURCE_DIR=${SOURCE_DIR})
  expect_consumer_ok(${WORK}/add_subdirectory/consumer)
  expect_consumer_ok(${WORK}/add_subdirectory/consumer_hpp)

else()
  message(FATAL_ERROR "unknown STEP ${STEP}")
endif()
