/* SPDX-License-Identifier: MIT */
/*
** xml_internal.h -- records and operations shared by the files of the library.
**
** Hosts see only include/zep_xml.h. This header declares the hook table, the arena, the routing of
** allocations, the record helpers and the attribute-list helpers that the parser, the serializer,
** the typed values, the path lookup and cloning build on. Everything here has hidden visibility
** in the shared library; the unit tests reach it through the internal static library.
**
** Memory source rule: every tree is of one source. A record's own `pool` field (null for the
** hooks) says where its strings come from and whether they are freed; the linking functions
** refuse a node whose `pool` differs from that of the tree it would join, so the record's `pool`
** always equals its root's.
*/
#ifndef KEL_XML_INTERNAL_H
#define KEL_XML_INTERNAL_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "zep_xml.h"
#include "kel_os_adapter.h"
#include "kel_bounds.h"

// ---- Layouts ----
// A record is allocated at the size of the layout that its kind selects.
enum : size_t {
    XML_ATTR_RECORD_SIZE = offsetof(ZEP_XML_NODE, prev),
    XML_ELEMENT_RECORD_SIZE = offsetof(ZEP_XML_NODE, nameCache),
    XML_DOCUMENT_RECORD_SIZE = sizeof(ZEP_XML_NODE),
};
enum : int32_t {
    XML_NAME_CACHE_SLOTS = 10,
    XML_NAME_CACHE_SLOT_SIZE = 12,
    XML_POOL_FIRST_BLOCK = 8192,  // the first block of every arena the library creates
};

// XmlRecordSize, the size of a kind's record, and XmlAllocNode are inline: see "Record allocation".

// True for an attribute record, whose layout ends after `next`.
static inline bool XmlIsAttr(const ZEP_XML_NODE *node) { return node->kind == ZEP_XML_NODE_ATTR; }

// ---- Hook table ----
struct XmlHooks {
    void *(*mallocFn)(size_t);
    void (*freeFn)(void *);
    void *(*callocFn)(size_t, size_t);
    FILE *(*fopenFn)(const char *, const char *);
    int (*fseekFn)(FILE *, long, int);
    int (*fcloseFn)(FILE *);
    size_t (*freadFn)(void *, size_t, size_t, FILE *);
    long (*ftellFn)(FILE *);
};
extern XmlHooks g_xmlHooks;  // process-wide; holds the C library's functions until replaced

// Raw hook calls; null-safe release.
static inline void *XmlHookMalloc(size_t n) { return g_xmlHooks.mallocFn(n); }
static inline void XmlHookFree(void *p) { if (p) g_xmlHooks.freeFn(p); }

// ---- Arena ----
// A new arena whose first block has a data area of n bytes (zero-filled), or null for n <= 0,
// n beyond INT32_MAX, or a failed calloc hook.
ZEP_XML_POOL *XmlPoolCreate(int64_t n);
// n bytes placed right after the previous request of the block that serves it, or null (n <= 0,
// n beyond INT32_MAX, failed calloc hook; the arena is then unchanged). O(1) per request.
void *XmlPoolAlloc(ZEP_XML_POOL *pool, int64_t n);
// As XmlPoolAlloc, but the result starts at a multiple of `align` (a power of two); used for
// records so that none is ever misaligned.
void *XmlPoolAllocAligned(ZEP_XML_POOL *pool, int64_t n, size_t align);
// Releases every block of the arena through the free hook; null does nothing.
void XmlPoolDestroy(ZEP_XML_POOL *pool);

// ---- Routing by the owner record's memory source ----
// `owner` is the record whose memory source decides: its arena when it has one (every record of
// a tree carries its root's `pool`), else the hooks. It may be null (the hooks).
// n bytes from owner's arena, else through the malloc hook; null on failure.
void *XmlAlloc(const ZEP_XML_NODE *owner, size_t n);
// Releases p through the free hook unless owner lives in an arena (then nothing is released).
void XmlRelease(const ZEP_XML_NODE *owner, void *p);
// Copy of the zero-terminated s for owner's tree; null for an empty string or on failure.
char *XmlStrDup(const ZEP_XML_NODE *owner, const char *s);

// ---- Records ----
// Root of node's tree (climbs to the top; null when a node on the way has siblings but no parent).
ZEP_XML_NODE *XmlFindRoot(const ZEP_XML_NODE *node);
// -1, 0 or 1; either may be null (null sorts first); bytes compare unsigned.
int XmlStrCmp(const char *a, const char *b);
// Moves node's own short name into the name cache of ref's document. Returns 0, or
// ZEP_XML_ERR_INVALID_PARAM when ref's tree has no root (the caller's changes stay).
uint32_t XmlInternName(const ZEP_XML_NODE *ref, ZEP_XML_NODE *node);
// As XmlInternName with the root already found (root null: the tree has none). No climb.
uint32_t XmlInternNameAt(ZEP_XML_NODE *root, ZEP_XML_NODE *node);
// Copies the non-empty strings for owner's tree and installs them; either all requested fields
// change or none. Returns 0 or ZEP_XML_ERR_NO_MEMORY (node unchanged).
uint32_t XmlSetNodeStrings(const ZEP_XML_NODE *owner, ZEP_XML_NODE *node, const char *prefix,
                           const char *name, const char *value);
// Releases one record and the strings it owns (nothing when it lies in an arena); links untouched.
void XmlReleaseNode(ZEP_XML_NODE *node);
// Releases a record that is linked nowhere (no parent, no sibling) and came through the hooks.
// A record still linked, or one from an arena, is left as it is.
void XmlReleaseDetached(ZEP_XML_NODE *node);
// Releases node, its attributes and descendants, and the records after it in its sibling chain;
// a node's attributes go before its children, each record after its strings. An arena document
// destroys its arena instead (everything after it lies there too); any other arena record
// releases and changes nothing. Iterative.
void XmlFreeTree(ZEP_XML_NODE *node);

// ---- Attribute lists ----
// An empty prefix means no prefix in every attribute function: null for "", else prefix itself.
static inline const char *XmlPrefixOrNull(const char *prefix) { return prefix && !prefix[0] ? nullptr : prefix; }
// First attribute of element with this prefix and name (null matches null only), or null.
// Costs the element's attribute count.
ZEP_XML_NODE *XmlFindAttr(const ZEP_XML_NODE *element, const char *prefix, const char *name);
// Appends attr to element's list unless one with the same prefix and name is there.
// Returns 0, ZEP_XML_ERR_INVALID_PARAM, or ZEP_XML_ERR_EXIST with the element unchanged.
uint32_t XmlLinkAttr(ZEP_XML_NODE *attr, ZEP_XML_NODE *element);

// ---- References ----
// Length of the reference that begins at s (s[0] == '&'), ';' included, when it is one the
// parser accepts: one of the five entities, or a numeric reference that decodes to an XML
// character. 0 otherwise. Writes the code point to *code when code is non-null. Reads no
// further than the first '\0' or ';'.
uint32_t XmlReadReference(const char *s, uint32_t *code);
// The five predefined entities: name without '&' and ';', its length, the byte it stands for.
struct XmlEntity { const char *name; uint8_t length; char byte; };
extern const XmlEntity kXmlEntities[5];

// ---- Arena fast path ----
// The first block of an arena carries, after its data area, this tail: `scan` is the first block
// that may still serve a request, `last` the end of the chain. It is here so that the common
// request, served by the block at `scan`, costs a few inline lines; xml_node.cpp does the rest.
struct XmlPoolTail {
    ZEP_XML_POOL *scan;
    ZEP_XML_POOL *last;
};

// Offset of the tail from the start of a first block whose data area has size bytes.
static inline size_t XmlPoolTailOffset(int32_t size) {
    size_t off = sizeof(ZEP_XML_POOL) + static_cast<size_t>(size);
    return (off + alignof(XmlPoolTail) - 1) & ~(alignof(XmlPoolTail) - 1);
}
static inline XmlPoolTail *XmlPoolTailOf(ZEP_XML_POOL *first) {
    return reinterpret_cast<XmlPoolTail *>(reinterpret_cast<unsigned char *>(first) +
                                           XmlPoolTailOffset(first->size));
}

// n bytes from the room of a block given as its `cur` and `left`, after the padding that brings
// cur to a multiple of align (a power of two), when the room holds both; null with cur and left
// unchanged otherwise. The parser's fast steps keep cur and left in locals and take through this.
static inline void *XmlRoomTake(unsigned char *&cur, int32_t &left, int32_t n, size_t align) {
    uintptr_t at = reinterpret_cast<uintptr_t>(cur);
    int32_t pad = static_cast<int32_t>((align - (at & (align - 1))) & (align - 1));
    if (left < n || left - n < pad) return nullptr;
    unsigned char *p = cur + pad;
    cur = p + n;
    left -= n + pad;
    return p;
}

// n bytes from block, after the padding that brings its `cur` to a multiple of align (a power of
// two), when it has room for both; null with the block unchanged otherwise.
static inline void *XmlBlockTake(ZEP_XML_POOL *block, int32_t n, size_t align) {
    return XmlRoomTake(block->cur, block->left, n, align);
}

// ---- Short copies ----
// XmlCopyShort of sizeof(Word) <= n <= 2 * sizeof(Word) bytes: the first and the last word.
template <typename Word>
static inline __attribute__((always_inline)) void XmlCopyHeadTail(unsigned char *d, const unsigned char *s, size_t n) {
    Word head, tail;
    memcpy(&head, s, sizeof(Word));
    memcpy(&tail, s + n - sizeof(Word), sizeof(Word));
    memcpy(d, &head, sizeof(Word));
    memcpy(d + n - sizeof(Word), &tail, sizeof(Word));
}

// Copies n bytes of src to dst (not overlapping). Names and values are mostly a few bytes, and a
// call for each would cost more than the copy: up to 16 bytes go as two words that overlap in the
// middle, read and written only within the n bytes. Up to 16 bytes it also moves a span down
// within one buffer (dst below src, overlapping): both words are read before either is written,
// and single bytes go in order.
static inline __attribute__((always_inline)) void XmlCopyShort(void *dst, const void *src, size_t n) {
    unsigned char *d = static_cast<unsigned char *>(dst);
    const unsigned char *s = static_cast<const unsigned char *>(src);
    if (n > 16) {
        memcpy(d, s, n);
    } else if (n >= 8) {
        XmlCopyHeadTail<uint64_t>(d, s, n);
    } else if (n >= 4) {
        XmlCopyHeadTail<uint32_t>(d, s, n);
    } else if (n > 0) {
        d[0] = s[0];
        d[n / 2] = s[n / 2];
        d[n - 1] = s[n - 1];
    }
}

// Same result and arena state as XmlPoolAllocAligned(pool, n, align): the block at `scan` serves
// the request inline when it has room; every other case goes to XmlPoolAllocAligned.
static inline void *XmlPoolTake(ZEP_XML_POOL *pool, int64_t n, size_t align) {
    if (pool && n > 0 && n <= INT32_MAX) {
        if (void *p = XmlBlockTake(XmlPoolTailOf(pool)->scan, static_cast<int32_t>(n), align)) return p;
    }
    return XmlPoolAllocAligned(pool, n, align);
}

// ---- Record allocation ----
// Size of the record for a kind: document for 12, attribute for 1, element for any other.
static inline size_t XmlRecordSize(int32_t kind) {
    if (kind == ZEP_XML_NODE_DOCUMENT) return XML_DOCUMENT_RECORD_SIZE;
    if (kind == ZEP_XML_NODE_ATTR) return XML_ATTR_RECORD_SIZE;
    return XML_ELEMENT_RECORD_SIZE;
}

// Makes the zero-filled memory at mem a record of the kind from pool (null: the hooks): `kind`,
// `pool` and `isDocument` set.
static inline ZEP_XML_NODE *XmlInitNode(void *mem, ZEP_XML_POOL *pool, int32_t kind) {
    ZEP_XML_NODE *node = static_cast<ZEP_XML_NODE *>(mem);
    node->kind = static_cast<int8_t>(kind);
    node->isDocument = kind == ZEP_XML_NODE_DOCUMENT ? 1 : 0;
    node->pool = pool;
    return node;
}

// A new zero-filled record of the kind's layout from pool (aligned) or, when pool is null, the
// malloc hook; `kind`, `pool` and `isDocument` set. Null on failure. Inline: the parser makes
// every record of a document here.
static inline ZEP_XML_NODE *XmlAllocNode(ZEP_XML_POOL *pool, int32_t kind) {
    size_t size = XmlRecordSize(kind);
    void *mem = pool ? XmlPoolTake(pool, static_cast<int64_t>(size), alignof(ZEP_XML_NODE))
                     : g_xmlHooks.mallocFn(size);
    if (!mem) return nullptr;
    if (!pool) memset(mem, 0, size);  // the record's own size; arena bytes come zero-filled and are never reused
    return XmlInitNode(mem, pool, kind);
}

#endif  // KEL_XML_INTERNAL_H
