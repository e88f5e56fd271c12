# SPDX-License-Identifier: MIT
#
# kel_xml_use_libxml2_oracle(TARGET): links TARGET to libxml2 and defines KEL_XML_HAVE_LIBXML2=1
# when pkg-config finds it for this build (never in a cross build), so that tests and fuzz targets
# can read the writer's texts with a second, independent reader. Without libxml2 nothing changes.
function(kel_xml_use_libxml2_oracle target)
  if(CMAKE_CROSSCOMPILING)
    return()
  endif()
  if(NOT TARGET PkgConfig::KEL_ORACLE_LIBXML2)
    find_package(PkgConfig QUIET)
    if(PkgConfig_FOUND)
      pkg_check_modules(KEL_ORACLE_LIBXML2 QUIET IMPORTED_TARGET GLOBAL libxml-2.0)
    endif()
  endif()
  if(TARGET PkgConfig::KEL_ORACLE_LIBXML2)
    target_link_libraries(${target} PRIVATE PkgConfig::KEL_ORACLE_LIBXML2)
    target_compile_definitions(${target} PRIVATE KEL_XML_HAVE_LIBXML2=1)
  endif()
endfunction()
