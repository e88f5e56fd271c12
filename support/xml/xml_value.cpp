// SPDX-License-Identifier: MIT
/*
** xml_value.cpp -- typed values: node and attribute values read and written as booleans and
** integers of 8, 16 and 32 bits.
**
** Reading is strict: the whole text must be one decimal number in the type's range (an optional
** sign for the signed types), or for booleans exactly "0", "1", "false" or "true". The digits are
** read in three groups of up to eight (XmlReadDecimal) and checked group by group against the
** type's bounds, so reading needs no 64-bit arithmetic and takes no memory. The host's variable
** is written only on success, and exactly the type's width of it.
**
** Writing formats the variable into a zero-filled 32-byte buffer on the stack and makes a copy of
** that text the node's value. The copy is made before the old value is released, so a failed
** allocation leaves the node as it was. A new attribute takes its record and its strings from the
** memory source of the element's tree (the arena of an arena document). An empty prefix means no
** prefix, as in every attribute function.
*/
#include <string.h>

#include "xml_value.h"

namespace {

enum : uint32_t {
    kGroupBase = 100000000u,  // 10^8: the weight of the middle group
    kGroupDigits = 8,
    kMaxSignificant = 24,
    kValueBufSize = 32,
};

// Per type: whether a sign is taken, the width stored, and the bounds as groups. A number is in
// range when its high group is 0, its middle group at most maxMid, and, when the middle group is
// maxMid, its low group at most maxLow (maxLowNeg after a '-').
struct XmlTypeInfo {
    bool isSigned;
    uint8_t width;
    uint32_t maxMid;
    uint32_t maxLow;
    uint32_t maxLowNeg;
};

const XmlTypeInfo kTypes[] = {
    /* BOOL   */ {false, 4, 0, 0, 0},  // read and written as words, never through the bounds
    /* INT32  */ {true, 4, 21, 47483647u, 47483648u},
    /* UINT32 */ {false, 4, 42, 94967295u, 0},
    /* INT16  */ {true, 2, 0, 32767u, 32768u},
    /* UINT16 */ {false, 2, 0, 65535u, 0},
    /* INT8   */ {true, 1, 0, 127u, 128u},
    /* UINT8  */ {false, 1, 0, 255u, 0},
};
const int32_t kTypeCount = static_cast<int32_t>(sizeof(kTypes) / sizeof(kTypes[0]));

// True for the ASCII digits only; bytes above 0x7F are no digits.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Value of `count` digits at s (count <= 8, so it fits in 32 bits).
uint32_t GroupValue(const char *s, uint32_t count) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < count; ++i) v = v * 10u + static_cast<uint32_t>(s[i] - '0');
    return v;
}

// Stores the low `width` bytes of v at out as a variable of that width.
void StoreWidth(void *out, uint8_t width, uint32_t v) {
    if (width == 4) {
        kel_memcpy_s(out, 4, &v, 4);
    } else if (width == 2) {
        uint16_t w = static_cast<uint16_t>(v);
        kel_memcpy_s(out, 2, &w, 2);
    } else {
        uint8_t b = static_cast<uint8_t>(v);
        kel_memcpy_s(out, 1, &b, 1);
    }
}

// Formats the variable at in as the text of the type into buf (32 bytes, zero-filled first).
// Returns false for a type outside 0 to 6 (buf then holds no text).
bool FormatValue(int32_t type, const void *in, char *buf) {
    kel_memset_s(buf, kValueBufSize, 0, kValueBufSize);
    if (type < 0 || type >= kTypeCount) return false;
    const XmlTypeInfo &info = kTypes[type];
    // The host's variable may be unaligned: copy its bytes out at the type's width, then widen.
    unsigned char raw[4] = {0, 0, 0, 0};
    kel_memcpy_s(raw, sizeof raw, in, info.width);
    uint32_t bits = 0;
    if (info.width == 4) {
        kel_memcpy_s(&bits, 4, raw, 4);
    } else if (info.width == 2) {
        uint16_t w;
        kel_memcpy_s(&w, 2, raw, 2);
        bits = info.isSigned ? static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(w))) : w;
    } else {
        bits = info.isSigned ? static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(raw[0]))) : raw[0];
    }
    if (type == ZEP_XML_TYPE_BOOL)
        kel_snprintf_s(buf, kValueBufSize, "%s", bits != 0 ? "true" : "false");
    else if (info.isSigned)
        kel_snprintf_s(buf, kValueBufSize, "%d", static_cast<int>(static_cast<int32_t>(bits)));
    else
        kel_snprintf_s(buf, kValueBufSize, "%u", static_cast<unsigned>(bits));
    return true;
}

// Makes the formatted variable the node's value, copied for the node's own memory source.
// Returns 0, ZEP_XML_ERR_INVALID_PARAM (bad type) or ZEP_XML_ERR_NO_MEMORY, with the node
// unchanged on failure (old value and ownsValue kept).
uint32_t WriteValue(ZEP_XML_NODE *node, int32_t type, const void *in) {
    char buf[kValueBufSize];
    if (!FormatValue(type, in, buf)) return ZEP_XML_ERR_INVALID_PARAM;
    char *copy = XmlStrDup(node, buf);
    if (!copy) return ZEP_XML_ERR_NO_MEMORY;
    if (node->ownsValue) XmlRelease(node, node->value);
    node->value = copy;
    node->ownsValue = 1;
    return 0;
}

}  // namespace

int32_t XmlReadDecimal(const char **pos, uint32_t *low, uint32_t *mid, uint32_t *high) {
    const char *p = *pos;
    const char *start = p;
    while (*p == '0') ++p;
    const char *digits = p;
    while (IsDigit(*p)) ++p;
    size_t n = static_cast<size_t>(p - digits);
    *pos = p;
    if (n > kMaxSignificant) return -1;
    uint32_t count = static_cast<uint32_t>(n);
    uint32_t hiCount = count > 2 * kGroupDigits ? count - 2 * kGroupDigits : 0;
    uint32_t midCount = count - hiCount > kGroupDigits ? count - hiCount - kGroupDigits : 0;
    uint32_t lowCount = count - hiCount - midCount;
    *high = GroupValue(digits, hiCount);
    *mid = GroupValue(digits + hiCount, midCount);
    *low = GroupValue(digits + hiCount + midCount, lowCount);
    size_t passed = static_cast<size_t>(p - start);
    return passed > INT32_MAX ? INT32_MAX : static_cast<int32_t>(passed);  // only 0 and -1 matter
}

extern "C" uint32_t ZEP_XML_GetNodeValueEx(ZEP_XML_NODE *node, int32_t type, void *out) {
    if (!node || type >= kTypeCount || !out || !node->value || type < 0) return ZEP_XML_ERR_INVALID_PARAM;
    const char *text = node->value;
    const XmlTypeInfo &info = kTypes[type];
    if (type == ZEP_XML_TYPE_BOOL) {
        int32_t flag;
        if (strcmp(text, "0") == 0 || strcmp(text, "false") == 0) flag = 0;
        else if (strcmp(text, "1") == 0 || strcmp(text, "true") == 0) flag = 1;
        else return ZEP_XML_ERR_INVALID_PARAM;
        StoreWidth(out, info.width, static_cast<uint32_t>(flag));
        return 0;
    }
    bool negative = false;
    if (info.isSigned && (*text == '-' || *text == '+')) negative = *text++ == '-';
    uint32_t low, mid, high;
    int32_t read = XmlReadDecimal(&text, &low, &mid, &high);
    if (read <= 0 || *text != '\0') return ZEP_XML_ERR_INVALID_PARAM;
    uint32_t maxLow = negative ? info.maxLowNeg : info.maxLow;
    if (high != 0 || mid > info.maxMid || (mid == info.maxMid && low > maxLow)) return ZEP_XML_ERR_INVALID_PARAM;
    uint32_t magnitude = mid * kGroupBase + low;  // at most 4294967295 after the bounds above
    StoreWidth(out, info.width, negative ? 0u - magnitude : magnitude);
    return 0;
}

extern "C" uint32_t ZEP_XML_SetNodeValueEx(ZEP_XML_NODE *node, int32_t type, const void *in) {
    if (!node || type < 0 || type >= kTypeCount || !in) return ZEP_XML_ERR_INVALID_PARAM;
    return WriteValue(node, type, in);
}

extern "C" uint32_t ZEP_XML_GetAttrValueEx(ZEP_XML_NODE *element, const char *prefix, const char *name,
                                           int32_t type, void *out) {
    if (!element || !name || !out || XmlIsAttr(element)) return ZEP_XML_ERR_INVALID_PARAM;
    ZEP_XML_NODE *attr = XmlFindAttr(element, XmlPrefixOrNull(prefix), name);
    if (!attr) return ZEP_XML_ERR_NOT_FOUND;
    return ZEP_XML_GetNodeValueEx(attr, type, out);
}

extern "C" uint32_t ZEP_XML_SetAttrValueEx(ZEP_XML_NODE *element, const char *prefix, const char *name,
                                           int32_t type, const void *in) {
    if (!element || !name || !name[0] || !in || XmlIsAttr(element)) return ZEP_XML_ERR_INVALID_PARAM;
    prefix = XmlPrefixOrNull(prefix);
    if (ZEP_XML_NODE *attr = XmlFindAttr(element, prefix, name)) return ZEP_XML_SetNodeValueEx(attr, type, in);
    ZEP_XML_NODE *root = XmlFindRoot(element);
    if (!root) return ZEP_XML_ERR_INVALID_PARAM;
    // The new record carries the root's arena, so its strings, the value included, come from the
    // same source as the rest of the tree and are never owed to the hooks.
    ZEP_XML_NODE *attr = XmlAllocNode(root->pool, ZEP_XML_NODE_ATTR);
    if (!attr) return ZEP_XML_ERR_NO_MEMORY;
    uint32_t rc = XmlSetNodeStrings(attr, attr, prefix, name, nullptr);
    if (rc == 0) rc = WriteValue(attr, type, in);
    if (rc == 0) rc = XmlLinkAttr(attr, element);
    if (rc != 0) {
        XmlReleaseDetached(attr);
        return rc;
    }
    return XmlInternNameAt(root, attr);
}
