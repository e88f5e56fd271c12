# SPDX-License-Identifier: MIT
# Builds tests/msvc_host/host.c as a Windows toolchain of Microsoft's kind would: clang for the
# *-pc-windows-msvc target, lld-link with its defaults (on x86 that includes /safeseh, which refuses
# import objects that are not marked SEH-safe) against kel_xml.lib, and a kernel32.lib made by
# llvm-dlltool; then runs it under wine beside kel_xml.dll.
#
# Usage: cmake -DCLANG=<clang> -DLLD_LINK=<lld-link> -DDLLTOOL=<llvm-dlltool> -DARCH=<x86|x64>
#              -DLIB=<kel_xml.lib> -DDLL=<kel_xml.dll> -DSOURCE=<host.c> -DWORK=<folder>
#              -DVERSION=<x.y.z> -DEMULATOR=<runner> -P link_check.cmake
cmake_policy(VERSION 3.16)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(run_out "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
if(ARCH STREQUAL "x86")
  set(triple i686-pc-windows-msvc)
  set(machine i386)
  set(kernel32 "EXPORTS\nGetStdHandle@4\nWriteFile@20\nExitProcess@4\n")
  set(kill_at -k)  # the imports are named without their @n, as kernel32.dll exports them
else()
  set(triple x86_64-pc-windows-msvc)
  set(machine i386:x86-64)
  set(kernel32 "EXPORTS\nGetStdHandle\nWriteFile\nExitProcess\n")
  set(kill_at "")
endif()
file(WRITE ${WORK}/kernel32.def "LIBRARY kernel32.dll\n${kernel32}")
run("llvm-dlltool (kernel32.lib)" ${DLLTOOL} -m ${machine} -d ${WORK}/kernel32.def ${kill_at} -l ${WORK}/kernel32.lib)
run("clang" ${CLANG} --target=${triple} -ffreestanding -fno-builtin -O1 -Wall -Werror
    "-DKEL_XML_EXPECTED_VERSION=\"${VERSION}\"" -c ${SOURCE} -o ${WORK}/host.obj)
run("lld-link" ${LLD_LINK} /nologo /subsystem:console /entry:HostMain /nodefaultlib
    /out:${WORK}/host.exe ${WORK}/host.obj ${LIB} ${WORK}/kernel32.lib)
file(COPY ${DLL} DESTINATION ${WORK})
run("the host under wine" ${EMULATOR} ${WORK}/host.exe)
if(NOT run_out MATCHES "^ZEP XML ${VERSION}: parsed and written back")
  message(FATAL_ERROR "unexpected output of the host: ${run_out}")
endif()
message(STATUS "${run_out}")
