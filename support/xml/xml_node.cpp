// SPDX-License-Identifier: MIT
/*
** xml_node.cpp -- the document model and its memory.
**
** This file holds the hook table through which every byte of heap is taken, the per-document
** arena (a chain of blocks carved back to back), the routing of allocations between arena and
** hooks, the node records in their three layouts, the root rule, the document's name cache, and
** the exported functions that create, change and free nodes and report the version.
**
** Every tree is of one memory source: the linking functions (xml_tree.cpp) refuse a node whose
** `pool` differs from the tree it would join. So a record's own `pool` decides where its strings
** come from and whether they are freed, and no release has to walk to the root.
*/
#include <stdlib.h>
#include <string.h>

#include "xml_internal.h"

XmlHooks g_xmlHooks = {malloc, free, calloc, fopen, fseek, fclose, fread, ftell};

// KEL_XML_VERSION is the version of project() in CMakeLists.txt, given by the build.
static const char kXmlVersion[] = "ZEP XML " KEL_XML_VERSION;

// ---- Registration ----

extern "C" uint32_t ZEP_XML_RegMemFunc(void *(*mallocFn)(size_t), void *(*callocFn)(size_t, size_t),
                                       void (*freeFn)(void *)) {
    if (!mallocFn || !callocFn || !freeFn) return ZEP_XML_ERR_INVALID_PARAM;
    g_xmlHooks.mallocFn = mallocFn;
    g_xmlHooks.callocFn = callocFn;
    g_xmlHooks.freeFn = freeFn;
    return 0;
}

extern "C" uint32_t ZEP_XML_RegFileFunc(FILE *(*openFn)(const char *, const char *),
                                        int (*seekFn)(FILE *, long, int), int (*closeFn)(FILE *),
                                        size_t (*readFn)(void *, size_t, size_t, FILE *),
                                        long (*tellFn)(FILE *)) {
    if (!openFn || !seekFn || !closeFn || !readFn || !tellFn) return ZEP_XML_ERR_INVALID_PARAM;
    g_xmlHooks.fopenFn = openFn;
    g_xmlHooks.fseekFn = seekFn;
    g_xmlHooks.fcloseFn = closeFn;
    g_xmlHooks.freadFn = readFn;
    g_xmlHooks.ftellFn = tellFn;
    return 0;
}

extern "C" uint32_t ZEP_XML_RegDebugFunc(void * /*debugFn*/) { return ZEP_XML_ERR_NOT_FOUND; }

// ---- Arena ----
//
// The first block carries, after its data area, a small tail that the walk uses to stay O(1):
// `scan` is the first block that may still serve a request (blocks before it have too little
// room left and are passed over for good), `last` the end of the chain. A request looks at a few
// blocks from `scan`, then at the last block, and otherwise makes a new block. Which block serves
// a request is invisible to hosts; the growth rule (new blocks start from the last block's size
// and double while smaller than the request) is kept.

namespace {

const int32_t kPoolPassOver = XML_ELEMENT_RECORD_SIZE;  // less room than this serves no element record
const int kPoolScanBlocks = 4;     // blocks looked at from `scan` before the last block

unsigned char *BlockData(ZEP_XML_POOL *block) {
    return reinterpret_cast<unsigned char *>(block) + sizeof(ZEP_XML_POOL);
}

// n bytes from block after the padding to a multiple of align, when it has room for both; null
// with the block unchanged otherwise. The cursor's TakeInBlock on the block's own fields.
void *BlockTake(ZEP_XML_POOL *block, int32_t n, size_t align) {
    XmlArenaCursor c = {nullptr, block, block->cur, block->left};
    void *p = c.TakeInBlock(static_cast<size_t>(n), align);
    block->cur = c.cur;
    block->left = c.left;
    return p;
}

// Appends a new block for a request of n bytes and serves the request from its start.
// Null (arena unchanged) when the doubled size would pass INT32_MAX or the calloc hook fails.
void *PoolGrow(XmlPoolTail *tail, int32_t n) {
    int32_t size = tail->last->size;
    while (size < n) {
        if (size > INT32_MAX / 2) return nullptr;
        size *= 2;
    }
    void *mem = g_xmlHooks.callocFn(1, sizeof(ZEP_XML_POOL) + static_cast<size_t>(size));
    if (!mem) return nullptr;
    ZEP_XML_POOL *block = static_cast<ZEP_XML_POOL *>(mem);
    block->size = size;
    block->nextBlock = nullptr;
    block->cur = BlockData(block) + n;
    block->left = size - n;
    tail->last->nextBlock = block;
    tail->last = block;
    return BlockData(block);
}

}  // namespace

ZEP_XML_POOL *XmlPoolCreate(int64_t n) {
    if (n <= 0 || n > INT32_MAX) return nullptr;
    int32_t size = static_cast<int32_t>(n);
    void *mem = g_xmlHooks.callocFn(1, XmlPoolTailOffset(size) + sizeof(XmlPoolTail));
    if (!mem) return nullptr;
    ZEP_XML_POOL *pool = static_cast<ZEP_XML_POOL *>(mem);
    pool->size = size;
    pool->left = size;
    pool->cur = BlockData(pool);
    pool->nextBlock = nullptr;
    XmlPoolTail *tail = XmlPoolTailOf(pool);
    tail->scan = pool;
    tail->last = pool;
    return pool;
}

void *XmlPoolAlloc(ZEP_XML_POOL *pool, int64_t n, size_t align) {
    if (!pool || n <= 0 || n > INT32_MAX) return nullptr;
    int32_t want = static_cast<int32_t>(n);
    XmlPoolTail *tail = XmlPoolTailOf(pool);
    ZEP_XML_POOL *block = tail->scan;
    for (int i = 0; i < kPoolScanBlocks; ++i) {
        if (void *p = BlockTake(block, want, align)) return p;
        if (block == tail->last) return PoolGrow(tail, want);
        if (block == tail->scan && block->left < kPoolPassOver) tail->scan = block->nextBlock;
        block = block->nextBlock;
    }
    if (void *p = BlockTake(tail->last, want, align)) return p;
    return PoolGrow(tail, want);  // a new block's data area is aligned for any record
}

void XmlPoolDestroy(ZEP_XML_POOL *pool) {
    while (pool) {
        ZEP_XML_POOL *next = pool->nextBlock;
        g_xmlHooks.freeFn(pool);
        pool = next;
    }
}

// ---- Duplicate attributes ----
// The comparison and the hash of the scheme in xml_internal.h, shared by the parser and the
// writer.

namespace {

// Walks the bytes of a qualified name as the text holds it: prefix, ':' and name, or the name
// alone (prefix null). Next() gives one byte after the other (as unsigned values), then -1.
struct XmlQNameBytes {
    const char *at;
    const char *name;  // the name still to come after the prefix and its colon, else null

    XmlQNameBytes(const char *prefix, const char *local)
        : at(prefix ? prefix : local ? local : ""), name(prefix ? (local ? local : "") : nullptr) {}
    int Next() {
        if (*at) return static_cast<unsigned char>(*at++);
        if (!name) return -1;
        at = name;
        name = nullptr;
        return ':';
    }
};

}  // namespace

bool XmlSameQName(const ZEP_XML_NODE *a, const ZEP_XML_NODE *b) {
    XmlQNameBytes x(a->prefix, a->name), y(b->prefix, b->name);
    for (;;) {
        int c = x.Next();
        if (c != y.Next()) return false;
        if (c < 0) return true;
    }
}

// The text goes in 8 bytes to a word; the constants are wyhash's odd mixing constants (any odd
// constants with well-spread bits would do).
uint64_t XmlQNameHash(const ZEP_XML_NODE *node, uint64_t key) {
    XmlQNameBytes q(node->prefix, node->name);
    uint64_t h = XmlMulFold(key ^ 0xa0761d6478bd642full, 0xe7037ed1a0b428dbull);
    uint64_t w = 0;
    unsigned n = 0;
    uint64_t total = 0;
    for (int c = q.Next(); c >= 0; c = q.Next()) {
        w |= static_cast<uint64_t>(c) << (8 * n);
        ++total;
        if (++n == 8) {
            h = XmlMulFold(w ^ key, h ^ 0xe7037ed1a0b428dbull);
            w = 0;
            n = 0;
        }
    }
    return XmlMulFold(w ^ key ^ (total << 56), h ^ 0x8ebc6af09c88c6e3ull);
}

// ---- Routing ----

void *XmlAlloc(const ZEP_XML_NODE *owner, size_t n) {
    if (owner && owner->pool) return n > INT32_MAX ? nullptr : XmlPoolAlloc(owner->pool, static_cast<int64_t>(n));
    return g_xmlHooks.mallocFn(n);
}

void XmlRelease(const ZEP_XML_NODE *owner, void *p) {
    if (owner && owner->pool) return;  // arena memory goes back with its document only
    XmlHookFree(p);
}

char *XmlStrDup(const ZEP_XML_NODE *owner, const char *s) {
    size_t n = strlen(s);
    if (n == 0 || n >= INT32_MAX) return nullptr;
    char *copy = static_cast<char *>(XmlAlloc(owner, n + 1));
    if (!copy) return nullptr;
    kel_strncpy_s(copy, n + 1, s, n);
    return copy;
}

// ---- Records ----

ZEP_XML_NODE *XmlFindRoot(const ZEP_XML_NODE *node) {
    while (node) {
        if (!XmlIsAttr(node) && !node->parent && !node->prev && !node->next)
            return const_cast<ZEP_XML_NODE *>(node);
        node = node->parent;
    }
    return nullptr;
}

int XmlStrCmp(const char *a, const char *b) {
    if (a == b) return 0;
    if (!a) return -1;
    if (!b) return 1;
    const unsigned char *x = reinterpret_cast<const unsigned char *>(a);
    const unsigned char *y = reinterpret_cast<const unsigned char *>(b);
    while (*x && *x == *y) ++x, ++y;
    if (*x == *y) return 0;
    return *x < *y ? -1 : 1;
}

uint32_t XmlInternName(const ZEP_XML_NODE *ref, ZEP_XML_NODE *node) {
    return XmlInternNameAt(XmlFindRoot(ref), node);
}

uint32_t XmlInternNameAt(ZEP_XML_NODE *root, ZEP_XML_NODE *node) {
    if (!root) return ZEP_XML_ERR_INVALID_PARAM;
    if (root->isDocument != 1 || !node->ownsName || !node->name) return 0;
    for (int i = 0; i < XML_NAME_CACHE_SLOTS; ++i) {
        char *slot = root->nameCache[i];
        if (slot[0] == '\0') {
            if (KORA_StrLen(node->name) >= XML_NAME_CACHE_SLOT_SIZE) return 0;
            kel_strncpy_s(slot, XML_NAME_CACHE_SLOT_SIZE, node->name, XML_NAME_CACHE_SLOT_SIZE - 1);
        } else if (XmlStrCmp(slot, node->name) != 0) {
            continue;
        }
        XmlRelease(root, node->name);
        node->name = slot;
        node->ownsName = 0;
        return 0;
    }
    return 0;
}

uint32_t XmlSetNodeStrings(const ZEP_XML_NODE *owner, ZEP_XML_NODE *node, const char *prefix,
                           const char *name, const char *value) {
    const char *in[3] = {prefix, name, value};
    char *copy[3] = {nullptr, nullptr, nullptr};
    for (int i = 0; i < 3; ++i) {
        if (!in[i] || !in[i][0]) continue;
        copy[i] = XmlStrDup(owner, in[i]);
        if (!copy[i]) {
            for (int j = 0; j < i; ++j) XmlRelease(owner, copy[j]);
            return ZEP_XML_ERR_NO_MEMORY;
        }
    }
    if (copy[1]) {
        if (node->ownsName) XmlRelease(owner, node->name);
        node->name = copy[1];
        node->ownsName = 1;
    }
    if (copy[0]) {
        XmlRelease(owner, node->prefix);
        node->prefix = copy[0];
    }
    if (copy[2]) {
        if (node->ownsValue) XmlRelease(owner, node->value);
        node->value = copy[2];
        node->ownsValue = 1;
    }
    return 0;
}

void XmlReleaseNode(ZEP_XML_NODE *node) {
    if (!node || node->pool) return;  // records and strings of an arena go with the arena
    if (node->ownsName) XmlHookFree(node->name);
    if (node->ownsValue) XmlHookFree(node->value);
    XmlHookFree(node->prefix);
    g_xmlHooks.freeFn(node);
}

void XmlReleaseDetached(ZEP_XML_NODE *node) {
    if (!node || node->parent || node->next) return;  // still linked: its tree owns it
    if (!XmlIsAttr(node) && node->prev) return;
    XmlReleaseNode(node);
}

void XmlFreeTree(ZEP_XML_NODE *node) {
    if (!node) return;
    if (node->pool) {  // the arena holds the whole tree and what follows it
        if (node->isDocument) XmlPoolDestroy(node->pool);
        return;  // an arena record of another kind: nothing to release, nothing to touch
    }
    // Through the links: on arriving at a node its attributes go, then its children (descend to
    // the first one), then the node itself; after it comes its next sibling, or its parent, whose
    // attributes and children are gone by then.
    const ZEP_XML_NODE *stop = node->parent;
    ZEP_XML_NODE *cur = node;
    while (cur) {
        if (!XmlIsAttr(cur)) {
            for (ZEP_XML_NODE *a = cur->firstAttr; a;) {
                ZEP_XML_NODE *nextAttr = a->next;
                XmlReleaseNode(a);
                a = nextAttr;
            }
            cur->firstAttr = nullptr;
            if (cur->firstChild) {
                cur = cur->firstChild;
                continue;
            }
        }
        ZEP_XML_NODE *next = cur->next;
        ZEP_XML_NODE *parent = cur->parent;
        XmlReleaseNode(cur);
        if (next) {
            cur = next;
        } else if (parent != stop) {
            parent->firstChild = nullptr;
            cur = parent;
        } else {
            cur = nullptr;
        }
    }
}

// ---- Creating and freeing ----

namespace {

// Makes a detached record of kind 0 or 12 with copies of the strings. A document made with
// `withArena` gets an arena of its own; an element is taken from `pool` (or the hooks).
// On failure releases what it made, leaves the caller's arena as it is, and gives the status.
uint32_t CreateDetached(ZEP_XML_POOL *pool, bool withArena, int32_t kind, const char *prefix,
                        const char *name, const char *value, ZEP_XML_NODE **outNode) {
    if ((kind != ZEP_XML_NODE_ELEMENT && kind != ZEP_XML_NODE_DOCUMENT) || !outNode)
        return ZEP_XML_ERR_INVALID_PARAM;
    ZEP_XML_POOL *own = nullptr;
    if (kind == ZEP_XML_NODE_DOCUMENT) {
        pool = nullptr;
        if (withArena && !(pool = own = XmlPoolCreate(XML_POOL_FIRST_BLOCK))) return ZEP_XML_ERR_NO_MEMORY;
    }
    ZEP_XML_NODE *node = XmlAllocNode(pool, kind);
    uint32_t rc = node ? XmlSetNodeStrings(node, node, prefix, name, value) : ZEP_XML_ERR_NO_MEMORY;
    if (rc != 0) {
        if (own) XmlPoolDestroy(own);
        else if (!pool) XmlHookFree(node);
        return rc;
    }
    *outNode = node;
    return 0;
}

}  // namespace

extern "C" uint32_t ZEP_XML_CreateNode(int32_t kind, const char *prefix, const char *name,
                                       const char *value, ZEP_XML_NODE **outNode) {
    return CreateDetached(nullptr, false, kind, prefix, name, value, outNode);
}

extern "C" uint32_t ZEP_XML_CreateNodeEx(ZEP_XML_POOL *pool, int32_t kind, const char *prefix,
                                         const char *name, const char *value,
                                         ZEP_XML_NODE **outNode) {
    return CreateDetached(pool, true, kind, prefix, name, value, outNode);
}

extern "C" uint32_t ZEP_XML_SetNode(ZEP_XML_NODE *node, const char *prefix, const char *name,
                                    const char *value) {
    if (!node) return ZEP_XML_ERR_INVALID_PARAM;
    if (prefix && !prefix[0]) {
        XmlRelease(node, node->prefix);
        node->prefix = nullptr;
    }
    if (name && !name[0]) {
        if (node->ownsName) XmlRelease(node, node->name);
        node->name = nullptr;
        node->ownsName = 0;
    }
    if (value && !value[0]) {
        if (node->ownsValue) XmlRelease(node, node->value);
        node->value = nullptr;
        node->ownsValue = 0;
    }
    return XmlSetNodeStrings(node, node, prefix, name, value);
}

extern "C" void ZEP_XML_FreeNode(ZEP_XML_NODE *node) {
    if (!node || XmlIsAttr(node)) return;
    if (node->isDocument && !node->parent) {
        // A parsed document may come with further top-level elements as its `next` chain; they
        // have no other owner, so they go with it.
        if (node->prev) {
            node->prev->next = nullptr;
            node->prev = nullptr;
        }
    } else {
        ZEP_XML_RemoveNode(node);  // fails harmlessly on a node that is detached already
    }
    XmlFreeTree(node);
}

extern "C" void ZEP_XML_FreeMem(void *p) { XmlHookFree(p); }

extern "C" uint32_t ZEP_XML_GetVersion(char *buffer, uint32_t size) {
    if (!buffer) return ZEP_XML_ERR_INVALID_PARAM;
    if (size <= sizeof(kXmlVersion) - 1) return ZEP_XML_ERR_BUFFER_SMALL;
    kel_strncpy_s(buffer, size, kXmlVersion, size - 1);
    return 0;
}
