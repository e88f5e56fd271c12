# SPDX-License-Identifier: MIT
#
# Installation and packaging of kel_xml: the public headers, the library (shared with its SONAME
# links, or static), a CMake package (find_package(kel_xml) gives the target kel_xml::kel_xml), a
# pkg-config file kel_xml.pc, the zepxml tool with its man page and bash completion when the tool
# is built, and a Debian package through `cpack -G DEB`. The internal static library and the
# object library stay in the build tree.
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

# ---- Debian package: cpack -G DEB in a build configured with CMAKE_INSTALL_PREFIX=/usr ----
# Only for kel_xml's own build: inside another project, the packaging is that project's.
if(NOT KEL_XML_TOP_LEVEL)
  return()
endif()
set(CPACK_PACKAGE_NAME kel-xml)
set(CPACK_PACKAGE_VENDOR "kel_xml developers")
set(CPACK_PACKAGE_CONTACT "kel_xml developers <kel-xml@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "small, fast XML document library with a flat C interface, and the zepxml tool")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
include(CPack)
