# One step of the package tests, run by ctest as `cmake -DSTEP=... -P run_package_test.cmake`:
#   install           cmake --install into WORK/prefix; checks the installed files, the SONAME,
#                     that nothing internal is installed, and that the installed zepxml runs
#   find_package      builds and runs tests/package against the prefix with find_package
#   pkg_config        compiles tests/package/consumer.c with the flags of kel_xml.pc and runs it
#   add_subdirectory  builds and runs tests/package with the source tree as a subdirectory
# Parameters: BUILD_DIR SOURCE_DIR WORK LIBDIR GENERATOR C_COMPILER CXX_COMPILER FLAGS
#             PKG_CONFIG VERSION WITH_TOOL, and for the Windows cross build TOOLCHAIN (the toolchain
#             file) and EMULATOR (runs the programs built, under wine). A step that cannot run says "skipped" (see SKIP_REGULAR_EXPRESSION).
cmake_minimum_required(VERSION 3.25)

set(prefix ${WORK}/prefix)
set(consumer_src ${SOURCE_DIR}/tests/package)

# run(NAME cmd...): runs the command, fails the test with its output when it fails.
function(run name)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${name} failed (${rc}):\n${ARGN}\n${out}\n${err}")
  endif()
  set(run_out "${out}" PARENT_SCOPE)
endfunction()

# expect_consumer_ok(EXE [env...]): runs the consumer and checks what it prints. On Windows the
# installed DLL is copied beside it first, where the loader looks.
function(expect_consumer_ok exe)
  if(TOOLCHAIN)
    get_filename_component(dir ${exe} DIRECTORY)
    file(COPY ${prefix}/bin/kel_xml.dll DESTINATION ${dir})
    set(exe ${exe}.exe)
  endif()
  run("consumer" ${CMAKE_COMMAND} -E env ${ARGN} ${EMULATOR} ${exe})
  string(REPLACE "\r\n" "\n" run_out "${run_out}")
  if(NOT run_out STREQUAL "consumer ok\n")
    message(FATAL_ERROR "the consumer printed: ${run_out}")
  endif()
endfunction()

# Configures and builds the consumer project in DIR with the extra cache settings.
function(build_consumer dir)
  file(REMOVE_RECURSE ${dir})
  set(cross "")
  if(TOOLCHAIN)
    # The toolchain finds packages inside the mingw sysroot and the roots it is given.
    set(cross -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_FIND_ROOT_PATH=${prefix})
  endif()
  run("configure" ${CMAKE_COMMAND} -S ${consumer_src} -B ${dir} -G ${GENERATOR}
      -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_FIND_PACKAGE_NO_PACKAGE_REGISTRY=ON
      ${cross} ${ARGN})
  run("build" ${CMAKE_COMMAND} --build ${dir})
endfunction()

if(STEP STREQUAL "install")
  file(REMOVE_RECURSE ${prefix}) # the other steps run in folders of their own beside it
  run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
  set(lib ${prefix}/${LIBDIR})
  string(REGEX MATCH "^[0-9]+" major ${VERSION})
  if(TOOLCHAIN) # Windows: the DLL in bin/, its import libraries and export list in lib/
    set(library_files bin/kel_xml.dll ${LIBDIR}/libkel_xml.dll.a ${LIBDIR}/kel_xml.lib ${LIBDIR}/kel_xml.def)
  else()
    set(library_files ${LIBDIR}/libkel_xml.so.${VERSION})
  endif()
  foreach(f include/zep_xml.h ${library_files} ${LIBDIR}/pkgconfig/kel_xml.pc
            ${LIBDIR}/cmake/kel_xml/kel_xmlConfig.cmake
            ${LIBDIR}/cmake/kel_xml/kel_xmlConfigVersion.cmake
            ${LIBDIR}/cmake/kel_xml/kel_xmlTargets.cmake)
    if(NOT EXISTS ${prefix}/${f})
      message(FATAL_ERROR "not installed: ${f}")
    endif()
  endforeach()
  foreach(link libkel_xml.so.${major} libkel_xml.so)
    if(NOT TOOLCHAIN AND NOT IS_SYMLINK ${lib}/${link})
      message(FATAL_ERROR "not installed as a link: ${LIBDIR}/${link}")
    endif()
  endforeach()
  file(GLOB_RECURSE all RELATIVE ${prefix} ${prefix}/*)
  foreach(f IN LISTS all)
    if(f MATCHES "internal|objects|\\.a$|xml_internal\\.h|kel_bounds|kel_os_adapter" AND NOT f MATCHES "\\.dll\\.a$")
      message(FATAL_ERROR "installed, but internal: ${f}")
    endif()
  endforeach()
  find_program(OBJDUMP objdump)
  if(OBJDUMP AND NOT TOOLCHAIN)
    run("objdump" ${OBJDUMP} -p ${lib}/libkel_xml.so.${VERSION})
    if(NOT run_out MATCHES "SONAME +libkel_xml\\.so\\.${major}\n")
      message(FATAL_ERROR "the library's SONAME is not libkel_xml.so.${major}:\n${run_out}")
    endif()
  endif()
  if(WITH_TOOL) # the installed tool finds the installed library through its RUNPATH, or beside it
    if(TOOLCHAIN)
      run("installed zepxml" ${EMULATOR} ${prefix}/bin/zepxml.exe --version)
    else()
      run("installed zepxml" ${prefix}/bin/zepxml --version)
    endif()
    if(NOT run_out MATCHES "ZEP XML ${VERSION}")
      message(FATAL_ERROR "installed zepxml --version printed: ${run_out}")
    endif()
  endif()

  if(TOOLCHAIN) # the import library made for MSVC links too, here with the GNU linker
    file(MAKE_DIRECTORY ${WORK}/msvc_lib)
    run("cc with kel_xml.lib" ${C_COMPILER} -o ${WORK}/msvc_lib/consumer ${consumer_src}/consumer.c
        -I${prefix}/include ${lib}/kel_xml.lib)
    expect_consumer_ok(${WORK}/msvc_lib/consumer)
  endif()

elseif(STEP STREQUAL "find_package")
  build_consumer(${WORK}/find_package -DCMAKE_PREFIX_PATH=${prefix}
                 "-DCMAKE_C_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}")
  expect_consumer_ok(${WORK}/find_package/consumer)

elseif(STEP STREQUAL "pkg_config")
  if(NOT PKG_CONFIG)
    message("pkg-config is not installed: skipped (apt-get install pkg-config)")
    return()
  endif()
  set(env PKG_CONFIG_PATH=${prefix}/${LIBDIR}/pkgconfig)
  run("pkg-config" ${CMAKE_COMMAND} -E env ${env} ${PKG_CONFIG} --modversion kel_xml)
  if(NOT run_out STREQUAL "${VERSION}\n")
    message(FATAL_ERROR "pkg-config --modversion kel_xml gave ${run_out}")
  endif()
  run("pkg-config" ${CMAKE_COMMAND} -E env ${env} ${PKG_CONFIG} --cflags --libs kel_xml)
  string(STRIP "${run_out}" pc_flags)
  separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
  separate_arguments(extra UNIX_COMMAND "${FLAGS}")
  file(MAKE_DIRECTORY ${WORK}/pkg_config)
  run("cc" ${C_COMPILER} ${extra} -o ${WORK}/pkg_config/consumer ${consumer_src}/consumer.c ${pc_flags})
  expect_consumer_ok(${WORK}/pkg_config/consumer LD_LIBRARY_PATH=${prefix}/${LIBDIR})

elseif(STEP STREQUAL "add_subdirectory")
  build_consumer(${WORK}/add_subdirectory -DKEL_XML_SOURCE_DIR=${SOURCE_DIR})
  expect_consumer_ok(${WORK}/add_subdirectory/consumer)

else()
  message(FATAL_ERROR "unknown STEP ${STEP}")
endif()
