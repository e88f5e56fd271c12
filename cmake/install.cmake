# SPDX-License-Identifier: MIT
#
# Installation and packaging of kel_xml: the public headers, the library (shared with its SONAME
# links, or static), a CMake package (find_package(kel_xml) gives the target kel_xml::kel_xml), a
# pkg-config file kel_xml.pc, the zepxml tool with its man page and bash completion when the tool
# is built, and a manual page for every C function. The internal static library and the object
# library stay in the build tree. The Debian packages come from debian/ (dpkg-buildpackage).
#
# Installed programs carry no RUNPATH: in a system prefix the loader finds the library by itself,
# and for any other prefix the host sets LD_LIBRARY_PATH (see the README). KEL_XML_RELATIVE_RPATH
# gives zepxml the RUNPATH $ORIGIN/../<libdir> instead, for a prefix that is moved around whole.
#
# Included at the end of the top-level CMakeLists.txt. A project that takes kel_xml in with
# add_subdirectory links to the alias kel_xml::kel_xml, the same name as the installed package.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

option(KEL_XML_INSTALL "Generate the install rules of kel_xml" ON)
option(KEL_XML_RELATIVE_RPATH "Give the installed zepxml the RUNPATH \$ORIGIN/../<libdir>" OFF)

if(NOT KEL_XML_INSTALL)
  return()
endif()

set(KEL_XML_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kel_xml)

install(TARGETS kel_xml EXPORT kel_xmlTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES
  ${PROJECT_SOURCE_DIR}/include/zep_xml.h
  ${PROJECT_SOURCE_DIR}/include/kel_xml_ext.h
  ${PROJECT_SOURCE_DIR}/include/kel_xml.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

install(EXPORT kel_xmlTargets
  NAMESPACE kel_xml::
  FILE kel_xmlTargets.cmake
  DESTINATION ${KEL_XML_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/kel_xmlConfig.cmake.in
  ${PROJECT_BINARY_DIR}/kel_xmlConfig.cmake
  INSTALL_DESTINATION ${KEL_XML_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kel_xmlConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kel_xmlConfig.cmake ${PROJECT_BINARY_DIR}/kel_xmlConfigVersion.cmake
  DESTINATION ${KEL_XML_CMAKE_DIR})

# The pkg-config file finds the prefix from its own place, so that the tree works wherever
# `cmake --install --prefix` puts it.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(KEL_XML_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(KEL_XML_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(KEL_XML_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
  file(RELATIVE_PATH pc_up "/p/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/p")
  string(REGEX REPLACE "/$" "" pc_up "${pc_up}")
  set(KEL_XML_PC_PREFIX "\${pcfiledir}/${pc_up}")
  set(KEL_XML_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(KEL_XML_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
list(TRANSFORM KEL_XML_SYSTEM_LIBS PREPEND -l OUTPUT_VARIABLE pc_libs_private)
string(REPLACE ";" " " KEL_XML_PC_LIBS_PRIVATE "${pc_libs_private}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/kel_xml.pc.in ${PROJECT_BINARY_DIR}/kel_xml.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kel_xml.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

if(TARGET zepxml)
  if(KEL_XML_RELATIVE_RPATH)
    set_target_properties(zepxml PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  endif()
  install(TARGETS zepxml RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/tools/zepxml.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/zepxml.bash-completion
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME zepxml)
endif()

# The Debian packages (debian/) carry the version of debian/changelog: it must be this one.
if(KEL_XML_TOP_LEVEL AND EXISTS ${PROJECT_SOURCE_DIR}/debian/changelog)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/debian/changelog)
  file(STRINGS ${PROJECT_SOURCE_DIR}/debian/changelog deb_version LIMIT_COUNT 1)
  string(REGEX REPLACE "^[^ ]+ \\(([^)]*)\\).*" "\\1" deb_version "${deb_version}")
  if(NOT deb_version STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "debian/changelog says version ${deb_version}, project() ${PROJECT_VERSION}: "
                        "add an entry to debian/changelog (dch -v ${PROJECT_VERSION})")
  endif()
endif()

# ---- Section-3 manual pages: one per C function, made from the header comments ----
# tools/gendocs.py writes them at build time, so that a function added to a header has its page
# with no further work; without python3 the pages are left out (the Debian packages need them:
# debian/control names python3).
option(KEL_XML_MANPAGES "Make and install a manual page for every C function (needs python3)"
       ${KEL_XML_TOP_LEVEL})
if(KEL_XML_MANPAGES)
  find_package(Python3 COMPONENTS Interpreter)
  if(Python3_Interpreter_FOUND)
    set(man3 ${PROJECT_BINARY_DIR}/man3)
    file(GLOB example_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/examples/*.c
         ${PROJECT_SOURCE_DIR}/examples/*.cpp)
    add_custom_command(OUTPUT ${man3}/kel_xml.3
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${man3}
      COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/gendocs.py
              --root ${PROJECT_SOURCE_DIR} --man ${man3}
      DEPENDS ${PROJECT_SOURCE_DIR}/tools/gendocs.py ${PROJECT_SOURCE_DIR}/tools/reference_notes.txt
              ${PROJECT_SOURCE_DIR}/include/zep_xml.h ${PROJECT_SOURCE_DIR}/include/kel_xml_ext.h
              ${PROJECT_SOURCE_DIR}/include/kel_xml.hpp ${example_sources}
      COMMENT "Making the section-3 manual pages from the header comments"
      VERBATIM)
    add_custom_target(kel_xml_manpages ALL DEPENDS ${man3}/kel_xml.3)
    install(DIRECTORY ${man3}/ DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 FILES_MATCHING PATTERN "*.3")
  else()
    message(STATUS "python3 not found: the section-3 manual pages are not made")
  endif()
endif()
