// SPDX-License-Identifier: MIT
/*
** xml_status.cpp -- the names and meanings of the library's status codes, for hosts that report
** failures to people (KEL_XML_StatusName, KEL_XML_StatusText of kel_xml_ext.h).
**
** One constant table, indexed by the low byte of the code: the codes run from 0x1f000701 without
** gaps. Nothing is allocated and nothing is kept; every text is a string constant.
*/
#include "kel_xml_ext.h"

namespace {

struct XmlStatusEntry {
    const char *name;
    const char *text;
};

// Entry i describes the status ZEP_XML_ERR_INVALID_PARAM + i.
const XmlStatusEntry kStatusTable[] = {
    {"ZEP_XML_ERR_INVALID_PARAM", "an argument is missing or not a valid value"},
    {"ZEP_XML_ERR_EXIST", "an attribute with that prefix and name exists"},
    {"ZEP_XML_ERR_NOT_FOUND", "no such attribute or node"},
    {"ZEP_XML_ERR_NO_MEMORY", "an allocation failed"},
    {"ZEP_XML_ERR_PARSE", "the text is not accepted by the parser"},
    {"ZEP_XML_ERR_URL", "the path has an index where none may stand, or index 0"},
    {"ZEP_XML_ERR_FILE_OPEN", "the file cannot be opened"},
    {"ZEP_XML_ERR_FILE_WRITE", "writing the file did not complete"},
    {"ZEP_XML_ERR_FILE", "the file cannot be read whole, or its path is not usable"},
    {"ZEP_XML_ERR_BUFFER_SMALL", "the buffer is too small"},
    {"KEL_XML_ERR_FILE_CHANGED", "the file changed on disk since it was read; it was left as it is"},
};

constexpr uint32_t kStatusCount = sizeof kStatusTable / sizeof kStatusTable[0];
static_assert(ZEP_XML_ERR_INVALID_PARAM + kStatusCount - 1 == KEL_XML_ERR_FILE_CHANGED,
              "the table covers every status code, in order");

// The entry of a non-zero status code, or null for a value that is none.
const XmlStatusEntry *XmlFindStatus(uint32_t status) {
    uint32_t i = status - ZEP_XML_ERR_INVALID_PARAM;  // wraps to a large value below the first code
    return i < kStatusCount ? &kStatusTable[i] : nullptr;
}

}  // namespace

extern "C" ZEP_XML_API const char *KEL_XML_StatusName(uint32_t status) {
    if (status == 0) return "0";
    const XmlStatusEntry *e = XmlFindStatus(status);
    return e ? e->name : nullptr;
}

extern "C" ZEP_XML_API const char *KEL_XML_StatusText(uint32_t status) {
    if (status == 0) return "success";
    const XmlStatusEntry *e = XmlFindStatus(status);
    return e ? e->text : nullptr;
}
