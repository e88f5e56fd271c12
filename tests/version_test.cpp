// SPDX-License-Identifier: MIT
// version_test.cpp -- the version of project() in CMakeLists.txt reaches the library's version
// text and the macros of zep_xml.h (KEL_XML_EXPECTED_VERSION is given by the build).
#include <gtest/gtest.h>

#include <string>

#include "zep_xml.h"

namespace {

TEST(Version, TextAndMacrosFollowTheProject) {
    char text[64];
    ASSERT_EQ(ZEP_XML_GetVersion(text, sizeof text), 0u);
    EXPECT_EQ(std::string(text), std::string("ZEP XML ") + KEL_XML_EXPECTED_VERSION);
    const std::string macros = std::to_string(ZEP_XML_VERSION_MAJOR) + "." +
                               std::to_string(ZEP_XML_VERSION_MINOR) + "." +
                               std::to_string(ZEP_XML_VERSION_PATCH);
    EXPECT_EQ(macros, KEL_XML_EXPECTED_VERSION);
}

}  // namespace
