// SPDX-License-Identifier: MIT
// value_fuzz.cpp -- libFuzzer target: the seven typed values against a slow model of the rules.
//
// Reading: a text (from the input, often a number near a type's bounds with signs and leading
// zeros) is read as each of the seven types through ZEP_XML_GetNodeValueEx and through
// ZEP_XML_GetAttrValueEx (prefix null or "", which both mean none). The model decides with
// std::string and 64-bit arithmetic; the library must agree on the status and the value, write
// exactly the type's width on success and nothing on failure. Writing: a variable from the input
// is written as its type (SetNodeValueEx and SetAttrValueEx), the text must be the model's decimal
// form, it must read back as the same variable, and a write with an injected allocation failure
// must keep the old value. Nodes live in a hooks tree or an arena document.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <fuzzer/FuzzedDataProvider.h>
#include <string>

#include "xml_value.h"
#include "fuzz_hooks.h"
#include "zep_xml.h"

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}


struct TypeModel {
    int width;
    bool isSigned;
    int64_t lo, hi;
};
const TypeModel kModel[7] = {
    {4, false, 0, 1},  // bool: words only
    {4, true, INT32_MIN, INT32_MAX},
    {4, false, 0, UINT32_MAX},
    {2, true, INT16_MIN, INT16_MAX},
    {2, false, 0, UINT16_MAX},
    {1, true, INT8_MIN, INT8_MAX},
    {1, false, 0, UINT8_MAX},
};

// Whether text reads as the type, and the value read.
bool ModelRead(const std::string &text, int type, int64_t *value) {
    if (type == 0) {
        if (text == "0" || text == "false") return *value = 0, true;
        if (text == "1" || text == "true") return *value = 1, true;
        return false;
    }
    const TypeModel &m = kModel[type];
    size_t i = 0;
    bool neg = false;
    if (m.isSigned && i < text.size() && (text[i] == '-' || text[i] == '+')) neg = text[i++] == '-';
    if (i == text.size()) return false;
    for (size_t j = i; j < text.size(); ++j)
        if (text[j] < '0' || text[j] > '9') return false;
    while (i < text.size() && text[i] == '0') ++i;
    std::string digits = text.substr(i);
    if (digits.size() > 12) return false;  // beyond any range
    int64_t v = digits.empty() ? 0 : std::stoll(digits);
    if (neg) v = -v;
    if (v < m.lo || v > m.hi) return false;
    *value = v;
    return true;
}

// The bytes of a variable of the type holding v.
void ModelStore(int type, int64_t v, unsigned char *out) {
    uint32_t bits = static_cast<uint32_t>(v);
    memcpy(out, &bits, static_cast<size_t>(kModel[type].width));  // little-endian host
}

// The text written for the variable at in.
std::string ModelFormat(int type, const unsigned char *in) {
    const TypeModel &m = kModel[type];
    uint32_t bits = 0;
    memcpy(&bits, in, static_cast<size_t>(m.width));
    if (type == 0) return bits ? "true" : "false";
    int64_t v;
    if (m.width == 4) v = m.isSigned ? static_cast<int64_t>(static_cast<int32_t>(bits)) : bits;
    else if (m.width == 2) v = m.isSigned ? static_cast<int16_t>(bits) : static_cast<uint16_t>(bits);
    else v = m.isSigned ? static_cast<int8_t>(bits) : static_cast<uint8_t>(bits);
    return std::to_string(v);
}

const char *const kBounds[] = {"2147483647", "2147483648", "4294967295", "4294967296", "32767", "32768",
                               "65535", "65536", "127", "128", "255", "256", "0", "1", "true", "false",
                               "100000000", "99999999", "9999999999999999999999999", "21474836470"};

std::string MakeText(FuzzedDataProvider &in) {
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
        return in.ConsumeRandomLengthString(40);
    case 1: {
        std::string s;
        int sign = in.ConsumeIntegralInRange<int>(0, 3);
        if (sign == 1) s += '-';
        if (sign == 2) s += '+';
        s.append(in.ConsumeIntegralInRange<size_t>(0, 30), '0');
        s += kBounds[in.ConsumeIntegralInRange<size_t>(0, sizeof kBounds / sizeof *kBounds - 1)];
        if (in.ConsumeIntegralInRange<int>(0, 7) == 0) s += in.ConsumeRandomLengthString(2);
        return s;
    }
    default: {
        std::string s;
        if (in.ConsumeBool()) s += "-+"[in.ConsumeIntegralInRange<int>(0, 1)];
        size_t n = in.ConsumeIntegralInRange<size_t>(0, 30);
        for (size_t i = 0; i < n; ++i) s += static_cast<char>('0' + in.ConsumeIntegralInRange<int>(0, 9));
        return s;
    }
    }
}

// Reads text as every type number from -1 to 7, on the attribute and through its element.
void CheckRead(ZEP_XML_NODE *el, ZEP_XML_NODE *attr, const std::string &text, const char *prefix) {
    for (int type = -1; type <= 7; ++type) {
        unsigned char got[8], gotAttr[8], want[8];
        memset(got, 0xA5, sizeof got);
        memset(gotAttr, 0xA5, sizeof gotAttr);
        memset(want, 0xA5, sizeof want);
        bool valid = type >= 0 && type <= 6;
        int64_t v = 0;
        bool ok = valid && ModelRead(text, type, &v);
        if (ok) ModelStore(type, v, want);
        uint32_t rc = ZEP_XML_GetNodeValueEx(attr, type, got);
        Check(rc == (ok ? 0u : ZEP_XML_ERR_INVALID_PARAM));
        Check(memcmp(got, want, sizeof got) == 0);  // exactly the width, only on success
        Check(ZEP_XML_GetAttrValueEx(el, prefix, "v", type, gotAttr) == rc);
        Check(memcmp(gotAttr, want, sizeof gotAttr) == 0);
    }
}

// Writes the variable at var as the type, through the attribute or through its element, with an
// allocation failing at failAt (0: none). Checks the text, the read-back and the kept old value.
void CheckWrite(ZEP_XML_NODE *el, ZEP_XML_NODE *attr, int type, const unsigned char *var, long failAt,
                bool viaElement, const char *prefix) {
    std::string old = attr->value ? attr->value : "";
    ArmHooks(failAt);
    uint32_t rc = viaElement ? ZEP_XML_SetAttrValueEx(el, prefix, "v", type, var)
                             : ZEP_XML_SetNodeValueEx(attr, type, var);
    bool fired = g_fired;
    g_failAt = 0;
    Check(el->firstAttr == attr && !attr->next);  // the same one attribute, never a second
    if (fired) {
        Check(rc == ZEP_XML_ERR_NO_MEMORY);
        Check(old == (attr->value ? attr->value : ""));
        return;
    }
    Check(rc == 0);
    std::string text = ModelFormat(type, var);
    Check(attr->value && text == attr->value);
    unsigned char back[8];
    memset(back, 0, sizeof back);
    Check(ZEP_XML_GetNodeValueEx(attr, type, back) == 0);
    if (type == 0) {
        uint32_t bits = 0;
        memcpy(&bits, var, 4);
        Check(back[0] == (bits ? 1 : 0) && back[1] == 0 && back[2] == 0 && back[3] == 0);
    } else {
        Check(memcmp(back, var, static_cast<size_t>(kModel[type].width)) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool hooked = ZEP_XML_RegMemFunc(FuzzMalloc, FuzzCalloc, FuzzFree) == 0;
    Check(hooked);
    FuzzedDataProvider in(data, size);

    // The digit reader alone: groups and count against the model's reading of the same run.
    std::string run = MakeText(in);
    run = run.substr(0, run.find('\0'));
    const char *pos = run.c_str();
    uint32_t low = 7, mid = 7, high = 7;
    int32_t passed = XmlReadDecimal(&pos, &low, &mid, &high);
    size_t zeros = 0;
    while (zeros < run.size() && run[zeros] == '0') ++zeros;
    size_t end = zeros;
    while (end < run.size() && run[end] >= '0' && run[end] <= '9') ++end;
    Check(pos == run.c_str() + end);
    size_t sig = end - zeros;
    if (sig > 24) {
        Check(passed == -1 && low == 7 && mid == 7 && high == 7);
    } else {
        Check(passed == static_cast<int32_t>(end));
        std::string d = run.substr(zeros, sig);
        std::string h = sig > 16 ? d.substr(0, sig - 16) : "";
        std::string rest = d.substr(h.size());
        std::string m = rest.size() > 8 ? rest.substr(0, rest.size() - 8) : "";
        std::string l = rest.substr(m.size());
        Check(high == (h.empty() ? 0u : std::stoul(h)) && mid == (m.empty() ? 0u : std::stoul(m)) &&
              low == (l.empty() ? 0u : std::stoul(l)));
    }

    bool arena = in.ConsumeBool();
    ZEP_XML_NODE *doc = nullptr;
    ZEP_XML_NODE *el = nullptr;
    Check((arena ? ZEP_XML_CreateNodeEx(nullptr, ZEP_XML_NODE_DOCUMENT, nullptr, "d", nullptr, &doc)
                 : ZEP_XML_CreateNode(ZEP_XML_NODE_DOCUMENT, nullptr, "d", nullptr, &doc)) == 0);
    Check(ZEP_XML_CreateNodeEx(doc->pool, ZEP_XML_NODE_ELEMENT, nullptr, "e", nullptr, &el) == 0);
    Check(ZEP_XML_AppendChildNode(doc, el) == 0);
    std::string text = MakeText(in);
    text = text.substr(0, text.find('\0'));
    Check(ZEP_XML_AddAttr(el, "", "v", text.c_str()) == 0);
    ZEP_XML_NODE *attr = el->firstAttr;
    CheckRead(el, attr, text, in.ConsumeBool() ? "" : nullptr);

    while (in.remaining_bytes() > 0) {
        int type = in.ConsumeIntegralInRange<int>(0, 6);
        unsigned char var[4];
        uint32_t bits = in.ConsumeIntegral<uint32_t>();
        memcpy(var, &bits, 4);
        long failAt = in.ConsumeIntegralInRange<int>(0, 3) == 0 ? 1 : 0;
        CheckWrite(el, attr, type, var, failAt, in.ConsumeBool(), in.ConsumeBool() ? "" : nullptr);
        CheckRead(el, attr, attr->value ? attr->value : "", nullptr);
    }
    ZEP_XML_FreeNode(doc);
    return 0;
}
