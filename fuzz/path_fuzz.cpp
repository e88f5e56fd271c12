// SPDX-License-Identifier: MIT
// path_fuzz.cpp -- libFuzzer target: path lookup against a slow model of the path rules.
//
// The input builds a small tree (names and prefixes drawn from a table rich in dots, colons,
// backslashes and digits, or made of such bytes) and then a path. ZEP_XML_GetNodeByUrl must give
// the status and the node that the model below gives, must leave the host's path as it was and
// must not write `out` on failure. The model splits and matches with std::string, step by step as
// a reader of the path rules would, and shares no code with the library.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <fuzzer/FuzzedDataProvider.h>
#include <string>
#include <vector>

#include "xml_path.h"
#include "zep_xml.h"

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

const char *const kNames[] = {
    nullptr, "a", "b", "item", "a.b", "a\\", "a\\.b", ".x", "1", "2a", "ns:s", "x:y", "a:a", "s",
    "ns", "itemzz", "\\", "a\\\\", "bc", "ns:item",
};
const char *const kPrefixes[] = {nullptr, "a", "ns", "xns", "a:b", "x", "n"};
const char kPathBytes[] = "ab.:\\12sn0xi";

// A short string over the path bytes.
std::string Word(FuzzedDataProvider &in, size_t maxLen) {
    std::string s;
    size_t n = in.ConsumeIntegralInRange<size_t>(0, maxLen);
    for (size_t i = 0; i < n; ++i) s += kPathBytes[in.ConsumeIntegralInRange<size_t>(0, sizeof kPathBytes - 2)];
    return s;
}

// ---- The model ----

// Steps of a path as the rules read it: '.' separates, runs of '.' separate nothing, and a '.'
// whose preceding byte (as the step stands then) is a backslash replaces that backslash.
std::vector<std::string> ModelSteps(const std::string &path) {
    std::vector<std::string> steps;
    std::string cur;
    for (char c : path) {
        if (c != '.') {
            cur += c;
        } else if (!cur.empty() && cur.back() == '\\') {
            cur.back() = '.';
        } else if (!cur.empty()) {
            steps.push_back(cur);
            cur.clear();
        }
    }
    if (!cur.empty()) steps.push_back(cur);
    return steps;
}

bool ModelMatch(const ZEP_XML_NODE *n, const std::string &step) {
    if (!n->name) return false;
    if (n->prefix && step.find(':') != std::string::npos) return step == std::string(n->prefix) + ":" + n->name;
    return step == n->name;
}

bool AllDigits(const std::string &s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return !s.empty();
}

uint32_t ModelLookup(ZEP_XML_NODE *start, const std::string &path, ZEP_XML_NODE **found) {
    if (path.empty() || path.size() >= 512) return ZEP_XML_ERR_INVALID_PARAM;
    std::vector<std::string> steps = ModelSteps(path);
    if (steps.empty() || !ModelMatch(start, steps[0])) return ZEP_XML_ERR_NOT_FOUND;
    ZEP_XML_NODE *cur = start;
    std::string lastName;
    bool afterName = false;
    for (size_t i = 1; i < steps.size(); ++i) {
        const std::string &s = steps[i];
        if (AllDigits(s)) {
            if (!afterName) return ZEP_XML_ERR_URL;
            if (s.size() > 9) return ZEP_XML_ERR_NOT_FOUND;
            afterName = false;
            unsigned long n = std::stoul(s);
            if (n == 0) return ZEP_XML_ERR_URL;
            // the n-th child of cur's parent that matches lastName, counting cur as the first
            unsigned long seen = 1;
            ZEP_XML_NODE *s2 = cur;
            while (seen < n) {
                s2 = s2->next;
                if (!s2) return ZEP_XML_ERR_NOT_FOUND;
                if (ModelMatch(s2, lastName)) ++seen;
            }
            cur = s2;
        } else {
            lastName = s;
            afterName = true;
            ZEP_XML_NODE *c = cur->firstChild;
            while (c && !ModelMatch(c, s)) c = c->next;
            if (!c) return ZEP_XML_ERR_NOT_FOUND;
            cur = c;
        }
    }
    *found = cur;
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    std::vector<ZEP_XML_NODE *> nodes;
    size_t count = in.ConsumeIntegralInRange<size_t>(1, 12);
    for (size_t i = 0; i < count; ++i) {
        std::string made;
        const char *name = kNames[in.ConsumeIntegralInRange<size_t>(0, sizeof kNames / sizeof *kNames - 1)];
        if (in.ConsumeBool()) {
            made = Word(in, 5);
            name = made.c_str();
        }
        const char *prefix = kPrefixes[in.ConsumeIntegralInRange<size_t>(0, sizeof kPrefixes / sizeof *kPrefixes - 1)];
        ZEP_XML_NODE *n = nullptr;
        Check(ZEP_XML_CreateNode(ZEP_XML_NODE_ELEMENT, prefix, name, nullptr, &n) == 0);
        if (!nodes.empty()) {
            ZEP_XML_NODE *parent = nodes[in.ConsumeIntegralInRange<size_t>(0, nodes.size() - 1)];
            Check(ZEP_XML_AppendChildNode(parent, n) == 0);
        }
        nodes.push_back(n);
    }
    std::string path;
    if (in.ConsumeIntegralInRange<int>(0, 15) == 0) {
        path.assign(in.ConsumeIntegralInRange<size_t>(505, 515), 'a');  // around the length limit
        path += Word(in, 8);
    } else {
        path = Word(in, 48);
    }
    path = path.substr(0, path.find('\0'));
    ZEP_XML_NODE *start = nodes[in.ConsumeIntegralInRange<size_t>(0, nodes.size() - 1)];

    std::string before = path;
    ZEP_XML_NODE *sentinel = reinterpret_cast<ZEP_XML_NODE *>(&before);
    ZEP_XML_NODE *got = sentinel;
    ZEP_XML_NODE *want = sentinel;
    uint32_t rc = ZEP_XML_GetNodeByUrl(start, path.c_str(), &got);
    uint32_t modelRc = ModelLookup(start, path, &want);
    Check(rc == modelRc);
    Check(got == want);  // the node found, or out untouched on failure
    Check(path == before);

    // The step matcher alone, on every node, with the whole path as one step.
    for (ZEP_XML_NODE *n : nodes) Check((XmlMatchPathStep(n, path.c_str()) == 0) == ModelMatch(n, path));
    ZEP_XML_FreeNode(nodes[0]);
    return 0;
}
