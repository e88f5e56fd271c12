// parse_fuzz.cpp -- libFuzzer target: arbitrary bytes through the parser.
//
// Each input is parsed with ZEP_XML_Parse and ZEP_XML_ParseEx. Both must agree on the status and,
// on success, give the same tree, which must also be the tree of the slow model of the grammar
// (parse_model.cpp); every tree is checked for consistent links and released. Then
// the input is parsed once more with one allocation made to fail, which must give
// ZEP_XML_ERR_NO_MEMORY or ZEP_XML_ERR_PARSE and leave nothing behind (the leak checker sees the
// rest). Later checks on a parsed tree (a serializer round trip) go into CheckParsed.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "parse_model.h"
#include "zep_xml.h"

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

bool SameStr(const char *a, const char *b) { return a == b || (a && b && strcmp(a, b) == 0); }

// ---- Counting, failing memory hooks ----

long g_allocs = 0;  // allocations asked for since the last reset
long g_failAt = 0;  // 0: none fails; else the ordinal that fails
long g_live = 0;    // blocks handed out and not yet freed
bool g_failed = false;

void *FuzzMalloc(size_t n) {
    if (++g_allocs == g_failAt) {
        g_failed = true;
        return nullptr;
    }
    void *p = malloc(n ? n : 1);
    if (p) ++g_live;
    return p;
}
void *FuzzCalloc(size_t count, size_t size) {
    if (++g_allocs == g_failAt) {
        g_failed = true;
        return nullptr;
    }
    void *p = calloc(count ? count : 1, size ? size : 1);
    if (p) ++g_live;
    return p;
}
void FuzzFree(void *p) {
    if (!p) return;
    --g_live;
    free(p);
}

void ResetHooks(long failAt) {
    g_allocs = 0;
    g_failAt = failAt;
    g_failed = false;
}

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

// Further checks on a parsed tree go here (for example a serializer round trip).
void CheckParsed(const ZEP_XML_NODE *doc, const char *text) {
    (void)text;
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

    ResetHooks(0);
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
        ZEP_XML_FreeNode(plain);
        ZEP_XML_FreeNode(arena);
    } else {
        Check(!plain && !arena);
    }
    Check(g_live == liveBefore);

    // One failing allocation, chosen by the input, in the plain variant.
    if (rc != ZEP_XML_ERR_INVALID_PARAM && allocs > 0) {
        long failAt = 1 + static_cast<long>(size % static_cast<size_t>(allocs));
        ResetHooks(failAt);
        ZEP_XML_NODE *doc = nullptr;
        uint32_t rcFail = ZEP_XML_Parse(text, &doc);
        bool fired = g_failed;
        ResetHooks(0);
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
