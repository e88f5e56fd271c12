// SPDX-License-Identifier: MIT
/*
** xml_path.cpp -- finding a node of the child tree by a dotted path of names.
**
** A path such as "root.item.3.name" names the start node in its first step; each further name
** step goes down to the first child of that name, and a step of digits after a name step picks
** the n-th sibling of that name instead (counting from 1). "a\.b" is one step named "a.b".
** Runs of dots separate nothing.
**
** The host's path is copied into a 512-byte working copy on the stack and split there in place,
** so the lookup allocates nothing and never writes the host's string. A step without ':' matches
** a node's local name whatever its prefix; a step with ':' matches a node with a prefix exactly
** when it equals prefix ':' name, and a node without prefix when it equals its whole name.
*/
#include <string.h>

#include "xml_path.h"

namespace {

enum : size_t {
    kPathBufSize = 512,     // the longest path is 511 bytes
    kMaxIndexBytes = 9,     // so that an index always fits in 32 bits
};

const char kPathSep = '.';

// True when the (non-empty) step holds the bytes '0' to '9' only.
bool IsIndexStep(const char *step) {
    for (const char *p = step; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}

// Value of an index step of at most nine digits.
uint32_t IndexValue(const char *step) {
    uint32_t v = 0;
    for (const char *p = step; *p; ++p) v = v * 10u + static_cast<uint32_t>(*p - '0');
    return v;
}

// First child of node that matches step, or null.
ZEP_XML_NODE *FindChild(const ZEP_XML_NODE *node, const char *step) {
    for (ZEP_XML_NODE *c = node->firstChild; c; c = c->next)
        if (XmlMatchPathStep(c, step) == 0) return c;
    return nullptr;
}

// The sibling after node at which the count of siblings matching step reaches `count`, or null.
ZEP_XML_NODE *FindSibling(const ZEP_XML_NODE *node, const char *step, uint32_t count) {
    uint32_t seen = 0;
    for (ZEP_XML_NODE *s = node->next; s; s = s->next)
        if (XmlMatchPathStep(s, step) == 0 && ++seen == count) return s;
    return nullptr;
}

}  // namespace

char *XmlNextPathStep(char *str, char sep, char **save) {
    char *p = str ? str : *save;
    if (!p) return nullptr;
    while (*p == sep) ++p;
    if (*p == '\0') return nullptr;
    char *step = p;
    for (++p;; ++p) {
        if (*p == '\0') {
            *save = p;
            return step;
        }
        if (*p != sep) continue;
        if (p[-1] == '\\') {
            // The escaped separator takes the backslash's place and belongs to the step.
            size_t rest = strlen(p) + 1;
            kel_memmove_s(p - 1, rest + 1, p, rest);
            --p;  // the loop's step then lands on the byte after the separator
            continue;
        }
        *p = '\0';
        *save = p + 1;
        return step;
    }
}

uint32_t XmlMatchPathStep(const ZEP_XML_NODE *node, const char *step) {
    if (!node || !step || !node->name) return ZEP_XML_ERR_INVALID_PARAM;
    if (node->prefix && strchr(step, ':')) {
        // The step must be exactly prefix ':' name: compare the prefix, the colon, then the name.
        size_t prefixLen = strlen(node->prefix);
        bool match = strncmp(step, node->prefix, prefixLen) == 0 && step[prefixLen] == ':' &&
                     XmlStrCmp(step + prefixLen + 1, node->name) == 0;
        return match ? 0 : ZEP_XML_ERR_INVALID_PARAM;
    }
    return XmlStrCmp(node->name, step) == 0 ? 0 : ZEP_XML_ERR_INVALID_PARAM;
}

extern "C" uint32_t ZEP_XML_GetNodeByUrl(ZEP_XML_NODE *node, const char *path, ZEP_XML_NODE **out) {
    char work[kPathBufSize];
    char *save = nullptr;
    kel_memset_s(work, sizeof work, 0, sizeof work);
    if (!node || !path || !out || !path[0] || XmlIsAttr(node)) return ZEP_XML_ERR_INVALID_PARAM;
    if (strnlen(path, kPathBufSize) >= kPathBufSize) return ZEP_XML_ERR_INVALID_PARAM;
    kel_strncpy_s(work, sizeof work, path, kPathBufSize - 1);

    const char *step = XmlNextPathStep(work, kPathSep, &save);
    if (!step || XmlMatchPathStep(node, step) != 0) return ZEP_XML_ERR_NOT_FOUND;
    ZEP_XML_NODE *cur = node;
    const char *lastName = nullptr;  // the last name step; null while none has been taken
    bool afterName = false;          // whether the step before is a name step
    while ((step = XmlNextPathStep(nullptr, kPathSep, &save)) != nullptr) {
        if (IsIndexStep(step)) {
            if (!afterName) return ZEP_XML_ERR_URL;
            if (strlen(step) > kMaxIndexBytes) return ZEP_XML_ERR_NOT_FOUND;
            afterName = false;
            uint32_t index = IndexValue(step);
            if (index == 0) return ZEP_XML_ERR_URL;
            if (index == 1) continue;  // the name step already found the first of that name
            cur = FindSibling(cur, lastName, index - 1);
        } else {
            lastName = step;
            afterName = true;
            cur = FindChild(cur, step);
        }
        if (!cur) return ZEP_XML_ERR_NOT_FOUND;
    }
    *out = cur;
    return 0;
}
