// SPDX-License-Identifier: MIT
// parse_fuzz.cpp -- libFuzzer target: arbitrary bytes through the parser.
//
// Each input is parsed with ZEP_XML_Parse and ZEP_XML_ParseEx. Both must agree on the status and,
// on success, give the same tree, which must also be the tree of the slow model of the grammar
// (parse_model.cpp); every tree is checked for consistent links and released. Then
// the input is parsed once more with one allocation made to fail, which must give
// ZEP_XML_ERR_NO_MEMORY or ZEP_XML_ERR_PARSE and leave nothing behind (the leak checker sees the
// rest). Every parsed tree also goes through the serializer and back (CheckRoundTrip), and the
// diagnosis and the source spans of the same bytes must agree with the parse.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzz_hooks.h"
#include "kel_xml_ext.h"
#include "parse_model.h"
#include "xml_transform.h"
#include "zep_xml.h"

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

bool SameStr(const char *a, const char *b) { return a == b || (a && b && strcmp(a, b) == 0); }

// ---- Tree checks ----

// Walks the tree through its links (no recursion) and checks every record.
void CheckTree(const ZEP_XML_NODE *doc) {
    Check(doc->kind == ZEP_XML_NODE_DOCUMENT && doc->isDocument == 1 && !doc->parent && !doc->prev);
    const ZEP_XML_NODE *cur = doc;
    while (cur) {
        Check(cur->pool == doc->pool);
        Check(cur == doc || (cur->kind == ZEP_XML_NODE_ELEMENT && cur->isDocument == 0));
        Check(cur->name != nullptr);
        Check(!cur->prefix || (cur->prefix[0] && cur->name[0]));  // a colon is never first or last
        if (cur->prev) Check(cur->prev->next == cur && cur->prev->parent == cur->parent);
        if (cur->parent && !cur->prev) Check(cur->parent->firstChild == cur);
        if (cur->parent && !cur->next) Check(cur->parent->lastChild == cur);
        for (const ZEP_XML_NODE *a = cur->firstAttr; a; a = a->next) {
            Check(a->kind == ZEP_XML_NODE_ATTR && a->parent == cur && a->pool == doc->pool && a->name);
        }
        if (cur->firstChild) {
            cur = cur->firstChild;
            continue;
        }
        while (cur && !cur->next) cur = cur->parent;
        if (cur) cur = cur->next;
    }
}

// Compares two trees field by field, walking both in step.
void CheckSameTree(const ZEP_XML_NODE *x, const ZEP_XML_NODE *y) {
    while (x) {
        Check(y != nullptr);
        Check(SameStr(x->prefix, y->prefix) && SameStr(x->name, y->name) && SameStr(x->value, y->value));
        const ZEP_XML_NODE *a = x->firstAttr, *b = y->firstAttr;
        for (; a && b; a = a->next, b = b->next)
            Check(SameStr(a->prefix, b->prefix) && SameStr(a->name, b->name) && SameStr(a->value, b->value));
        Check(!a && !b);
        Check(!x->firstChild == !y->firstChild);
        if (x->firstChild) {
            x = x->firstChild;
            y = y->firstChild;
            continue;
        }
        while (x && !x->next) {
            Check(!y->next);
            x = x->parent;
            y = y->parent;
        }
        if (x) {
            Check(y && y->next);
            x = x->next;
            y = y->next;
        }
    }
}

// ---- Serializer round trip ----
//
// Every parsed tree is written with ZEP_XML_Transform, the text is parsed again, and the tree read
// back must equal the first (the document alone: further top-level elements are not written).
// Known, intended differences are allowed for and nothing else:
//  - a value that holds a reference the writer leaves as it is ("&lt;", "&#65;") reads back
//    decoded, so such trees are not compared;
//  - an element's value beside children is not written;
//  - an empty value is written as no value ("<a></a>", k="") and reads back null.
// Everything else reads back byte for byte: CRs, and the tabs and line ends that lead a text or
// stand in an attribute value, are written as references.
// A refused call must come from a name or prefix that would not read back.

// True when the value holds an '&' that begins a reference the writer keeps.
bool HoldsReference(const char *v) {
    if (!v) return false;
    size_t n = strlen(v);
    for (size_t i = 0; i < n; ++i)
        if (v[i] == '&' && XmlReadReference(v + i, nullptr) != 0) return true;
    return false;
}

// Visits the document (not its top-level siblings), its descendants and their attributes; stops
// when visit gives true and gives true then.
template <class Visit>
bool AnyInDocument(const ZEP_XML_NODE *doc, Visit visit) {
    const ZEP_XML_NODE *cur = doc;
    for (;;) {
        if (visit(cur)) return true;
        for (const ZEP_XML_NODE *a = cur->firstAttr; a; a = a->next)
            if (visit(a)) return true;
        if (cur->firstChild) {
            cur = cur->firstChild;
            continue;
        }
        while (cur != doc && !cur->next) cur = cur->parent;
        if (cur == doc) return false;
        cur = cur->next;
    }
}

// Equal values, an empty one being none.
bool SameValue(const char *a, const char *b) {
    if (a && !a[0]) a = nullptr;
    if (b && !b[0]) b = nullptr;
    return SameStr(a, b);
}

// Compares the document x (without its siblings) with the document y read back from its text.
void CheckSameWritten(const ZEP_XML_NODE *x, const ZEP_XML_NODE *y) {
    const ZEP_XML_NODE *rootX = x;
    for (;;) {
        Check(x->kind == y->kind && SameStr(x->prefix, y->prefix) && SameStr(x->name, y->name));
        if (!x->firstChild) Check(SameValue(x->value, y->value));
        const ZEP_XML_NODE *a = x->firstAttr, *b = y->firstAttr;
        for (; a && b; a = a->next, b = b->next)
            Check(SameStr(a->prefix, b->prefix) && SameStr(a->name, b->name) && SameValue(a->value, b->value));
        Check(!a && !b);
        Check(!x->firstChild == !y->firstChild);
        if (x->firstChild) {
            x = x->firstChild;
            y = y->firstChild;
            continue;
        }
        while (x != rootX && !x->next) {
            Check(!y->next);
            x = x->parent;
            y = y->parent;
        }
        if (x == rootX) {
            Check(!y->next);
            return;
        }
        Check(y->next != nullptr);
        x = x->next;
        y = y->next;
    }
}

void CheckRoundTrip(ZEP_XML_NODE *doc) {
    char *text = nullptr;
    uint32_t rc = ZEP_XML_Transform(doc, &text);
    if (rc == ZEP_XML_ERR_INVALID_PARAM) {
        Check(AnyInDocument(doc, [](const ZEP_XML_NODE *n) {
            return !XmlIsWritableQName(n);
        }));
        return;
    }
    Check(rc == 0 && text != nullptr);
    bool references = AnyInDocument(doc, [](const ZEP_XML_NODE *n) { return HoldsReference(n->value); });
    ZEP_XML_NODE *again = nullptr;
    rc = ZEP_XML_Parse(text, &again);
    Check(rc == 0 || references);
    if (rc == 0) {
        if (!references) CheckSameWritten(doc, again);
        ZEP_XML_FreeNode(again);
    }
    ZEP_XML_FreeMem(text);
}

// The diagnosis agrees with the parser (ok: the text before any zero byte parses), and never falls
// back to the generic reason of a fault that no site named.
void CheckDiagnosis(const uint8_t *data, size_t size, bool ok) {
    const char *text = reinterpret_cast<const char *>(data);
    bool zero = size && memchr(text, '\0', size) != nullptr;
    KEL_XML_DIAG diag;
    uint32_t rc = KEL_XML_Diagnose(text, size, &diag);
    Check(rc == ((ok && !zero) ? 0 : ZEP_XML_ERR_PARSE));
    Check(diag.offset <= size && (rc == 0) == (diag.reason == KEL_XML_REASON_NONE));
    if (ok && zero) Check(diag.reason == KEL_XML_REASON_ZERO_BYTE);
    if (rc != 0) Check(diag.line >= 1 && diag.column >= 1 && strcmp(diag.message, "the text is not accepted here") != 0);
}

// The spans of a text that parses: one per record in document order, each inside the text and
// pointing at its own name.
void CheckSpans(const uint8_t *data, size_t size, const ZEP_XML_NODE *plain) {
    const char *text = reinterpret_cast<const char *>(data);
    ZEP_XML_NODE *doc = nullptr;
    KEL_XML_SPAN *spans = nullptr;
    size_t count = 0;
    Check(KEL_XML_ParseSpans(text, size, &doc, &spans, &count) == 0);
    CheckSameTree(plain, doc);
    size_t i = 0;
    const ZEP_XML_NODE *cur = doc;
    while (cur) {
        for (const ZEP_XML_NODE *n = cur; n; n = n == cur ? cur->firstAttr : n->next) {
            Check(i < count && spans[i].node == n);
            const KEL_XML_SPAN &sp = spans[i++];
            Check(sp.start <= sp.nameStart && sp.nameStart < sp.nameEnd && sp.nameEnd <= sp.valueStart &&
                  sp.valueStart <= sp.valueEnd && sp.valueEnd <= sp.end && sp.startTagEnd <= sp.end && sp.end <= size);
            if (n->kind == ZEP_XML_NODE_ATTR)
                Check(text[sp.valueStart - 1] == sp.quote && text[sp.valueEnd] == sp.quote && sp.end == sp.valueEnd + 1);
            else
                Check(text[sp.start] == '<' && text[sp.end - 1] == '>' && text[sp.startTagEnd - 1] == '>');
            std::string written(text + sp.nameStart, sp.nameEnd - sp.nameStart);
            if (written.find_first_of("&<") == std::string::npos)  // written plainly: the name itself
                Check(written == (n->prefix ? std::string(n->prefix) + ":" + n->name : std::string(n->name)));
        }
        if (cur->firstChild) {
            cur = cur->firstChild;
            continue;
        }
        while (cur && !cur->next) cur = cur->parent;
        if (cur) cur = cur->next;
    }
    Check(i == count);
    ZEP_XML_FreeMem(spans);
    ZEP_XML_FreeNode(doc);
}

// Checks on every parsed tree: consistent links, and a round trip through the serializer, after
// which the links (which the writer cuts for its walk) must be whole again.
void CheckParsed(ZEP_XML_NODE *doc, const char *text) {
    (void)text;
    CheckTree(doc);
    CheckRoundTrip(doc);
    CheckTree(doc);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    ZEP_XML_RegMemFunc(FuzzMalloc, FuzzCalloc, FuzzFree);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    char *text = static_cast<char *>(malloc(size + 1));
    memcpy(text, data, size);
    text[size] = '\0';

    ArmHooks(0);
    long liveBefore = g_live;
    ZEP_XML_NODE *plain = nullptr;
    uint32_t rc = ZEP_XML_Parse(text, &plain);
    long allocs = g_allocs;
    ZEP_XML_NODE *arena = nullptr;
    uint32_t rcEx = ZEP_XML_ParseEx(text, &arena);
    Check(memcmp(text, data, size) == 0);  // the input is never written
    Check(rc == rcEx);
    if (text[0] == '\0')
        Check(rc == ZEP_XML_ERR_INVALID_PARAM);
    else
        Check(rc == 0 || rc == ZEP_XML_ERR_PARSE);
    std::string model;
    Check((rc == 0) == ModelParse(text, &model));  // the slow, direct reading of the grammar
    if (rc == 0) {
        Check(plain && !plain->pool && arena && arena->pool);
        Check(PrintTree(plain) == model);
        CheckParsed(plain, text);
        CheckParsed(arena, text);
        CheckSameTree(plain, arena);
        if (strlen(text) == size) CheckSpans(data, size, plain);
        ZEP_XML_FreeNode(plain);
        ZEP_XML_FreeNode(arena);
    } else {
        Check(!plain && !arena);
    }
    CheckDiagnosis(data, size, rc == 0);
    Check(g_live == liveBefore);

    // One failing allocation, chosen by the input, in the plain variant.
    if (rc != ZEP_XML_ERR_INVALID_PARAM && allocs > 0) {
        long failAt = 1 + static_cast<long>(size % static_cast<size_t>(allocs));
        ArmHooks(failAt);
        ZEP_XML_NODE *doc = nullptr;
        uint32_t rcFail = ZEP_XML_Parse(text, &doc);
        bool fired = g_fired;
        ArmHooks(0);
        if (fired) {
            Check(!doc);
            Check(rcFail == (failAt <= 2 ? ZEP_XML_ERR_NO_MEMORY : ZEP_XML_ERR_PARSE));
        } else {
            Check(rcFail == rc);
            if (doc) ZEP_XML_FreeNode(doc);
        }
        Check(g_live == liveBefore);
    }
    free(text);
    return 0;
}
