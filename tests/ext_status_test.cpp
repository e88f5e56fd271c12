// SPDX-License-Identifier: MIT
// ext_status_test.cpp -- names and meanings of the status codes.
#include <gtest/gtest.h>
#include <string.h>

#include "kel_xml_ext.h"

namespace {

struct StatusCase {
    uint32_t code;
    const char *name;
};

// Every status of the library, with the name that zep_xml.h gives it.
const StatusCase kStatuses[] = {
    {0, "0"},
    {ZEP_XML_ERR_INVALID_PARAM, "ZEP_XML_ERR_INVALID_PARAM"},
    {ZEP_XML_ERR_EXIST, "ZEP_XML_ERR_EXIST"},
    {ZEP_XML_ERR_NOT_FOUND, "ZEP_XML_ERR_NOT_FOUND"},
    {ZEP_XML_ERR_NO_MEMORY, "ZEP_XML_ERR_NO_MEMORY"},
    {ZEP_XML_ERR_PARSE, "ZEP_XML_ERR_PARSE"},
    {ZEP_XML_ERR_URL, "ZEP_XML_ERR_URL"},
    {ZEP_XML_ERR_FILE_OPEN, "ZEP_XML_ERR_FILE_OPEN"},
    {ZEP_XML_ERR_FILE_WRITE, "ZEP_XML_ERR_FILE_WRITE"},
    {ZEP_XML_ERR_FILE, "ZEP_XML_ERR_FILE"},
    {ZEP_XML_ERR_BUFFER_SMALL, "ZEP_XML_ERR_BUFFER_SMALL"},
    {KEL_XML_ERR_FILE_CHANGED, "KEL_XML_ERR_FILE_CHANGED"},
};

TEST(StatusNames, EveryCodeHasItsHeaderNameAndADistinctMeaning) {
    for (const StatusCase &c : kStatuses) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(KEL_XML_StatusName(c.code), nullptr);
        EXPECT_STREQ(KEL_XML_StatusName(c.code), c.name);
        const char *text = KEL_XML_StatusText(c.code);
        ASSERT_NE(text, nullptr);
        EXPECT_GT(strlen(text), 0u);
        EXPECT_EQ(strchr(text, '\n'), nullptr);  // one line
        for (const StatusCase &other : kStatuses)
            if (other.code != c.code) {
                EXPECT_STRNE(text, KEL_XML_StatusText(other.code));
            }
    }
    EXPECT_STREQ(KEL_XML_StatusText(0), "success");
    EXPECT_STREQ(KEL_XML_StatusText(ZEP_XML_ERR_PARSE), "the text is not accepted by the parser");
}

// Values next to the codes, and ones that only share their low byte, are no status.
TEST(StatusNames, OtherValuesAreNoStatus) {
    const uint32_t others[] = {1, 0x1f000700u, 0x1f00070cu, 0x2f000701u, 0x1f010701u, 0xffffffffu, 0x701u};
    for (uint32_t v : others) {
        SCOPED_TRACE(v);
        EXPECT_EQ(KEL_XML_StatusName(v), nullptr);
        EXPECT_EQ(KEL_XML_StatusText(v), nullptr);
    }
}

}  // namespace
