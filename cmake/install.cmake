# Installation and packaging of kel_xml: the public header, the shared library with its SONAME
# links, a CMake package (find_package(kel_xml) gives the target kel_xml::kel_xml), a pkg-config
# file kel_xml.pc, and the zepxml tool when it is built. The internal static library and the
# object library the tests use stay in the build tree.
#
# Included at the end of the top-level CMakeLists.txt. A project that takes kel_xml in with
# add_subdirectory links to the alias kel_xml::kel_xml, the same name as the installed package.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

option(KEL_XML_INSTALL "Generate the install rules of kel_xml" ON)

if(KEL_XML_INSTALL)
  set(KEL_XML_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kel_xml)

  install(TARGETS kel_xml EXPORT kel_xmlTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/include/zep_xml.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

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
  configure_file(${CMAKE_CURRENT_LIST_DIR}/kel_xml.pc.in ${PROJECT_BINARY_DIR}/kel_xml.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/kel_xml.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

  if(TARGET zepxml)
    install(TARGETS zepxml RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()

  # Installs into a scratch prefix and builds the consumer of tests/package against it: through
  # find_package, through pkg-config, and through add_subdirectory of the source tree.
  if(KEL_XML_TESTS)
    find_program(KEL_XML_PKG_CONFIG NAMES pkg-config pkgconf)
    set(pkg_work ${PROJECT_BINARY_DIR}/package_test)
    set(pkg_flags "")
    if(KEL_XML_SANITIZE) # a consumer of a sanitized library loads the sanitizer runtime first
      set(pkg_flags "-fsanitize=address,undefined")
    endif()
    foreach(step IN ITEMS install find_package pkg_config add_subdirectory)
      add_test(NAME Package.${step}
        COMMAND ${CMAKE_COMMAND}
          -DSTEP=${step}
          -DBUILD_DIR=${PROJECT_BINARY_DIR}
          -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
          -DWORK=${pkg_work}
          -DLIBDIR=${CMAKE_INSTALL_LIBDIR}
          -DGENERATOR=${CMAKE_GENERATOR}
          -DC_COMPILER=${CMAKE_C_COMPILER}
          -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
          -DFLAGS=${pkg_flags}
          -DPKG_CONFIG=${KEL_XML_PKG_CONFIG}
          -DVERSION=${PROJECT_VERSION}
          -DWITH_TOOL=$<TARGET_EXISTS:zepxml>
          -DTOOLCHAIN=$<$<PLATFORM_ID:Windows>:${CMAKE_TOOLCHAIN_FILE}>
          -DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}
          -P ${PROJECT_SOURCE_DIR}/tests/package/run_package_test.cmake)
      set_tests_properties(Package.${step} PROPERTIES
        TIMEOUT 600 SKIP_REGULAR_EXPRESSION "is not installed: skipped")
    endforeach()
    set_tests_properties(Package.install PROPERTIES FIXTURES_SETUP kel_xml_installed)
    set_tests_properties(Package.find_package Package.pkg_config PROPERTIES
      FIXTURES_REQUIRED kel_xml_installed)
  endif()
endif()
