// SPDX-License-Identifier: MIT
// parse_diff_fuzz.cpp -- libFuzzer target: the library's parser against its reference copy.
//
// fuzz/reference_*.cpp hold the parser as it was before its fast paths (namespace kel_xml_ref).
// Every input goes through both, with and without an arena, and through the diagnosis and the
// span listing of both. They must give the same statuses, the same trees (records, strings,
// ownership flags, links), the same arena (blocks, their sizes, cur and left, and the place of
// every record and string in it), the same diagnosis and the same spans. Both make the same
// allocation requests through the hooks (count and sizes, in order; the size of the context, each
// parser's own record, is left out), and a failing allocation,
// chosen by the input, fails both the same way with nothing left behind; the one exception is
// the table of a long attribute list, which the two make past different lengths (a request of a
// power of two from 512 bytes on is taken for one and ends the comparison of requests).
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "fuzz_hooks.h"
#include "kel_xml_ext.h"
#include "xml_internal.h"
#include "zep_xml.h"

namespace kel_xml_ref {
uint32_t RefParse(const char *text, ZEP_XML_NODE **outDoc);
uint32_t RefParseEx(const char *text, ZEP_XML_NODE **outDoc);
uint32_t RefDiagnose(const char *text, size_t length, KEL_XML_DIAG *out);
uint32_t RefParseSpans(const char *text, size_t length, ZEP_XML_NODE **outDoc, KEL_XML_SPAN **outSpans,
                       size_t *outCount);
}  // namespace kel_xml_ref

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

bool SameStr(const char *a, const char *b) { return a == b || (a && b && strcmp(a, b) == 0); }

// Where p lies in the arena: block index and offset from the block's start; {-1, 0} outside it.
std::pair<long, long> ArenaPlace(const ZEP_XML_POOL *pool, const void *p) {
    long i = 0;
    for (const ZEP_XML_POOL *b = pool; b; b = b->nextBlock, ++i) {
        const unsigned char *start = reinterpret_cast<const unsigned char *>(b);
        const unsigned char *q = static_cast<const unsigned char *>(p);
        if (q >= start && q < start + sizeof(ZEP_XML_POOL) + static_cast<size_t>(b->size)) return {i, q - start};
    }
    return {-1, 0};
}

// The two arenas have the same blocks with the same sizes, cur and left.
void CheckSameArena(const ZEP_XML_POOL *a, const ZEP_XML_POOL *b) {
    while (a && b) {
        Check(a->size == b->size && a->left == b->left);
        Check(a->cur - reinterpret_cast<const unsigned char *>(a) == b->cur - reinterpret_cast<const unsigned char *>(b));
        a = a->nextBlock;
        b = b->nextBlock;
    }
    Check(!a && !b);
}

// One record against its twin: fields, strings and, in an arena, the places of both.
void CheckSameRecord(const ZEP_XML_NODE *x, const ZEP_XML_NODE *y, const ZEP_XML_POOL *px, const ZEP_XML_POOL *py) {
    Check(x->kind == y->kind && x->isDocument == y->isDocument);
    Check(x->ownsName == y->ownsName && x->ownsValue == y->ownsValue);
    Check(SameStr(x->name, y->name) && SameStr(x->prefix, y->prefix) && SameStr(x->value, y->value));
    Check((x->pool != nullptr) == (y->pool != nullptr));
    if (px) {
        Check(ArenaPlace(px, x) == ArenaPlace(py, y));
        // A name interned in the cache lies in the document record, which is in the arena too.
        const void *sx[3] = {x->name, x->prefix, x->value};
        const void *sy[3] = {y->name, y->prefix, y->value};
        for (int i = 0; i < 3; ++i)
            if (sx[i]) Check(ArenaPlace(px, sx[i]) == ArenaPlace(py, sy[i]));
    }
}

// The trees from x and y (with their top-level siblings) are the same, link by link.
void CheckSameTree(const ZEP_XML_NODE *x, const ZEP_XML_NODE *y) {
    const ZEP_XML_POOL *px = x->pool;
    const ZEP_XML_POOL *py = y->pool;
    if (px) CheckSameArena(px, py);
    std::map<const ZEP_XML_NODE *, const ZEP_XML_NODE *> twin;  // x's records to y's
    twin[nullptr] = nullptr;
    std::vector<std::pair<const ZEP_XML_NODE *, const ZEP_XML_NODE *>> todo = {{x, y}};
    while (!todo.empty()) {
        auto [a, b] = todo.back();
        todo.pop_back();
        for (; a || b; a = a->next, b = b->next) {
            Check(a && b);
            CheckSameRecord(a, b, px, py);
            twin[a] = b;
            const ZEP_XML_NODE *aa = a->firstAttr, *ba = b->firstAttr;
            for (; aa || ba; aa = aa->next, ba = ba->next) {
                Check(aa && ba);
                CheckSameRecord(aa, ba, px, py);
                Check(twin.at(aa->parent) == ba->parent);
            }
            Check(twin.count(a->parent) && twin.at(a->parent) == b->parent);
            Check(twin.count(a->prev) && twin.at(a->prev) == b->prev);
            Check((a->firstChild != nullptr) == (b->firstChild != nullptr));
            if (a->firstChild) todo.push_back({a->firstChild, b->firstChild});
        }
    }
    // Last children are checked once every record has its twin.
    for (auto &kv : twin)
        if (kv.first && kv.first->kind != ZEP_XML_NODE_ATTR) Check(twin.at(kv.first->lastChild) == kv.second->lastChild);
}

// Sizes of the requests made through the hooks since the last ArmHooks, folded in order. The first
// request of a parse is its context, each parser's own record: it is counted, its size is not.
uint64_t g_requests = 0;
bool g_table = false;  // a request that may be an attribute table was made
void *TracedMalloc(size_t n) {
    g_requests = g_allocs == 0 ? 1 : g_requests * 1000003u + n;
    if (n >= 512 && (n & (n - 1)) == 0) g_table = true;
    return FuzzMalloc(n);
}
void *TracedCalloc(size_t count, size_t size) {
    g_requests = g_requests * 1000003u + count * size + 7;
    return FuzzCalloc(count, size);
}

// Arms the hooks to fail the failAt-th request (0: none) and runs one parser on text. Returns its
// status, with the number and the fold of the requests it made.
uint32_t RunParse(const std::string &text, bool withArena, bool reference, long failAt, long *count,
                  uint64_t *requests, ZEP_XML_NODE **doc) {
    ArmHooks(failAt);
    g_requests = 0;
    g_table = false;
    uint32_t rc = reference ? (withArena ? kel_xml_ref::RefParseEx(text.c_str(), doc) : kel_xml_ref::RefParse(text.c_str(), doc))
                            : (withArena ? ZEP_XML_ParseEx(text.c_str(), doc) : ZEP_XML_Parse(text.c_str(), doc));
    *count = g_allocs;
    *requests = g_requests;
    ArmHooks(0);
    return rc;
}

void CheckSameParse(const std::string &text, bool withArena) {
    ZEP_XML_NODE *a = nullptr;
    ZEP_XML_NODE *b = nullptr;
    long live = g_live, na = 0, nb = 0;
    uint64_t qa = 0, qb = 0;
    uint32_t ra = RunParse(text, withArena, false, 0, &na, &qa, &a);
    bool table = g_table;
    uint32_t rb = RunParse(text, withArena, true, 0, &nb, &qb, &b);
    table |= g_table;
    Check(ra == rb && (table || (na == nb && qa == qb)));
    if (na > 0 && !table) {
        // The same request fails in both: same status, same requests up to it, nothing kept.
        long failAt = 1 + static_cast<long>(text.size() % static_cast<size_t>(na));
        ZEP_XML_NODE *fa = nullptr, *fb = nullptr;
        long ca = 0, cb = 0;
        uint32_t rfa = RunParse(text, withArena, false, failAt, &ca, &qa, &fa);
        uint32_t rfb = RunParse(text, withArena, true, failAt, &cb, &qb, &fb);
        Check(rfa == rfb && ca == cb && qa == qb && (fa != nullptr) == (fb != nullptr));
        ZEP_XML_FreeNode(fa);
        ZEP_XML_FreeNode(fb);
    }
    Check((a != nullptr) == (b != nullptr));
    if (a) CheckSameTree(a, b);
    ZEP_XML_FreeNode(a);
    ZEP_XML_FreeNode(b);
    Check(g_live == live);
}

void CheckSameDiagnosis(const uint8_t *data, size_t size) {
    const char *text = reinterpret_cast<const char *>(data);
    KEL_XML_DIAG da, db;
    memset(&da, 0x5a, sizeof da);
    memset(&db, 0x5a, sizeof db);
    uint32_t ra = KEL_XML_Diagnose(text, size, &da);
    uint32_t rb = kel_xml_ref::RefDiagnose(text, size, &db);
    Check(ra == rb);
    if (ra == ZEP_XML_ERR_NO_MEMORY) return;
    Check(da.reason == db.reason && da.line == db.line && da.column == db.column && da.offset == db.offset);
    Check(strcmp(da.message, db.message) == 0);
}

void CheckSameSpans(const uint8_t *data, size_t size) {
    const char *text = reinterpret_cast<const char *>(data);
    ZEP_XML_NODE *a = nullptr, *b = nullptr;
    KEL_XML_SPAN *sa = nullptr, *sb = nullptr;
    size_t na = 0, nb = 0;
    uint32_t ra = KEL_XML_ParseSpans(text, size, &a, &sa, &na);
    uint32_t rb = kel_xml_ref::RefParseSpans(text, size, &b, &sb, &nb);
    Check(ra == rb);
    if (ra == 0) {
        CheckSameTree(a, b);
        Check(na == nb);
        for (size_t i = 0; i < na; ++i) {
            const KEL_XML_SPAN &x = sa[i];
            const KEL_XML_SPAN &y = sb[i];
            Check(ArenaPlace(a->pool, x.node) == ArenaPlace(b->pool, y.node));
            Check(x.start == y.start && x.end == y.end && x.nameStart == y.nameStart && x.nameEnd == y.nameEnd);
            Check(x.valueStart == y.valueStart && x.valueEnd == y.valueEnd && x.startTagEnd == y.startTagEnd);
            Check(x.quote == y.quote && x.selfClosing == y.selfClosing);
        }
    }
    ZEP_XML_FreeNode(a);
    ZEP_XML_FreeNode(b);
    ZEP_XML_FreeMem(sa);
    ZEP_XML_FreeMem(sb);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    ZEP_XML_RegMemFunc(TracedMalloc, TracedCalloc, FuzzFree);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);  // the parse sees it up to a zero byte
    CheckSameParse(text, true);
    CheckSameParse(text, false);
    CheckSameDiagnosis(data, size);
    CheckSameSpans(data, size);
    return 0;
}
