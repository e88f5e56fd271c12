// SPDX-License-Identifier: MIT
// node_test.cpp -- the document model and its memory: hooks, arena, records, root rule, name
// cache, creating, changing and freeing nodes, the version text.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "test_hooks.h"
#include "xml_internal.h"

namespace {

// Builds a node on the heap hooks. It uses EXPECT because gtest's ASSERT macros return without a
// value and so cannot be used in a function that returns one; after a failed create, the test is
// marked failed but keeps running with whatever the call left in n, which starts as null. The
// caller frees the node, unless it is linked below another node that gets freed.
ZEP_XML_NODE *Make(int32_t kind, const char *name, const char *value = nullptr) {
    ZEP_XML_NODE *n = nullptr;
    EXPECT_EQ(ZEP_XML_CreateNode(kind, nullptr, name, value, &n), 0u);
    return n;
}

// Takes the record and its strings from doc's arena, so doc has to come from ZEP_XML_CreateNodeEx.
// A document built by Make has a null pool, and the call would then yield a plain heap element.
ZEP_XML_NODE *MakeIn(ZEP_XML_NODE *doc, const char *name) {
    ZEP_XML_NODE *n = nullptr;
    EXPECT_EQ(ZEP_XML_CreateNodeEx(doc->pool, ZEP_XML_NODE_ELEMENT, nullptr, name, nullptr, &n), 0u);
    return n;
}

// Tests the half-open byte range of the whole two-dimensional array, so a hit in whichever slot
// counts. It compares addresses, not text: an equal name in its own copy is outside.
bool InCache(const ZEP_XML_NODE *doc, const char *p) {
    return p >= doc->nameCache[0] && p < doc->nameCache[0] + sizeof doc->nameCache;
}

// ---- Registration ----

TEST(Hooks, RegistrationRefusesAnyNullAndKeepsTheTable) {
    CountingHooks hooks;
    // Each of the three calls has exactly one null, so every parameter is refused on its own
    // account. Passing the real malloc, calloc and free makes a wrongly accepted call visible: the
    // counts below would then stay at zero.
    EXPECT_EQ(ZEP_XML_RegMemFunc(nullptr, calloc, free), ZEP_XML_ERR_INVALID_PARAM);
    EXPECT_EQ(ZEP_XML_RegMemFunc(malloc, nullptr, free), ZEP_XML_ERR_INVALID_PARAM);
    EXPECT_EQ(ZEP_XML_RegMemFunc(malloc, calloc, nullptr), ZEP_XML_ERR_INVALID_PARAM);
    ZEP_XML_NODE *n = Make(ZEP_XML_NODE_ELEMENT, "a");
    EXPECT_EQ(hooks.stats().mallocs, 2);  // still the counting hooks: record and name
    ZEP_XML_FreeNode(n);
    EXPECT_EQ(hooks.LiveBlocks(), 0);

    FILE *(*open)(const char *, const char *) = fopen;
    // Round i nulls argument i and leaves the other four valid, so five rounds cover each
    // parameter once.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(ZEP_XML_RegFileFunc(i == 0 ? nullptr : open, i == 1 ? nullptr : fseek,
                                      i == 2 ? nullptr : fclose, i == 3 ? nullptr : fread,
                                      i == 4 ? nullptr : ftell),
                  ZEP_XML_ERR_INVALID_PARAM);
    }
    // The table pointed at fopen before the loop, so finding it unchanged shows that the refused
    // calls wrote nothing.
    EXPECT_EQ(g_xmlHooks.fopenFn, open);
    EXPECT_EQ(ZEP_XML_RegFileFunc(fopen, fseek, fclose, fread, ftell), 0u);
}

TEST(Hooks, DebugRegistrationRegistersNothing) {
    EXPECT_EQ(ZEP_XML_RegDebugFunc(nullptr), ZEP_XML_ERR_NOT_FOUND);
    EXPECT_EQ(ZEP_XML_RegDebugFunc(reinterpret_cast<void *>(&free)), ZEP_XML_ERR_NOT_FOUND);
}

// ---- Arena ----

TEST(Arena, RefusesEmptyAndOversizedRequests) {
    CountingHooks hooks;
    EXPECT_EQ(XmlPoolCreate(0), nullptr);
    EXPECT_EQ(XmlPoolCreate(-1), nullptr);
    // The cast comes before the addition: INT32_MAX + 1 in plain int would overflow before the
    // value reached the 64-bit parameter.
    EXPECT_EQ(XmlPoolCreate(int64_t(INT32_MAX) + 1), nullptr);
    ZEP_XML_POOL *pool = XmlPoolCreate(8192);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(XmlPoolAlloc(nullptr, 1), nullptr);
    EXPECT_EQ(XmlPoolAlloc(pool, 0), nullptr);
    EXPECT_EQ(XmlPoolAlloc(pool, -5), nullptr);
    EXPECT_EQ(XmlPoolAlloc(pool, int64_t(INT32_MAX) + 1), nullptr);
    EXPECT_EQ(XmlPoolAlloc(pool, INT32_MAX), nullptr);  // doubling 8192 would pass INT32_MAX
    // None of the refusals above may take bytes or chain a block, so the arena still has all its
    // 8192 bytes free.
    EXPECT_EQ(pool->left, 8192);
    EXPECT_EQ(pool->nextBlock, nullptr);
    XmlPoolDestroy(pool);
    EXPECT_EQ(hooks.LiveBlocks(), 0);
}

TEST(Arena, GrowthRuleAndPlacement) {
    CountingHooks hooks;
    ZEP_XML_POOL *pool = XmlPoolCreate(8192);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(hooks.stats().callocs, 1);
    EXPECT_EQ(pool->size, 8192);
    // The usable bytes begin directly after the block header, which is what pool + 1 addresses.
    // size and left count only these bytes, not the header.
    EXPECT_EQ(pool->cur, reinterpret_cast<unsigned char *>(pool + 1));
    // The block comes from the calloc hook, so fresh arena memory reads as zero.
    EXPECT_EQ(pool->cur[0], 0);

    // A request of the whole block takes it; the next byte makes a second block of 8192.
    unsigned char *whole = static_cast<unsigned char *>(XmlPoolAlloc(pool, 8192));
    EXPECT_EQ(whole, reinterpret_cast<unsigned char *>(pool + 1));
    EXPECT_EQ(pool->left, 0);
    unsigned char *one = static_cast<unsigned char *>(XmlPoolAlloc(pool, 1));
    // Growth keeps the first block as the head and chains the new one behind it, so callers can
    // hold on to the same pool pointer for the arena's whole life.
    ZEP_XML_POOL *second = pool->nextBlock;
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->size, 8192);
    EXPECT_EQ(one, reinterpret_cast<unsigned char *>(second + 1));
    EXPECT_EQ(second->left, 8191);

    // 28 and 5 bytes lie back to back.
    unsigned char *a = static_cast<unsigned char *>(XmlPoolAlloc(pool, 28));
    unsigned char *b = static_cast<unsigned char *>(XmlPoolAlloc(pool, 5));
    // No padding is added between requests, so a caller that needs an aligned address cannot rely
    // on XmlPoolAlloc for it.
    EXPECT_EQ(b - a, 28);

    // 20000 bytes make a block of 32768; later blocks start from it.
    XmlPoolAlloc(pool, 20000);
    // The size doubles until the request fits: 8192, then 16384, which is still below 20000, then
    // 32768.
    ZEP_XML_POOL *third = second->nextBlock;
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->size, 32768);
    EXPECT_EQ(third->left, 32768 - 20000);
    // The third block has 12768 bytes left, too few for 30000. Doubling starts from the newest
    // block's 32768, which is already enough, so the fourth block has the same size.
    XmlPoolAlloc(pool, 30000);
    ASSERT_NE(third->nextBlock, nullptr);
    EXPECT_EQ(third->nextBlock->size, 32768);
    // One calloc at creation and one for each of the three growths; destroying the arena must give
    // back the same four.
    EXPECT_EQ(hooks.stats().callocs, 4);

    XmlPoolDestroy(pool);
    EXPECT_EQ(hooks.stats().frees, 4);
    EXPECT_EQ(hooks.LiveBlocks(), 0);
}

TEST(Arena, EarlierBlockServesWhatFits) {
    CountingHooks hooks;
    ZEP_XML_POOL *pool = XmlPoolCreate(8192);
    // Leaves 192 bytes in the first block. The later request for 100 must come from there and not
    // from the newer block, which leaves 92.
    unsigned char *first = static_cast<unsigned char *>(XmlPoolAlloc(pool, 8000));
    XmlPoolAlloc(pool, 1000);  // does not fit: second block
    ASSERT_NE(pool->nextBlock, nullptr);
    unsigned char *again = static_cast<unsigned char *>(XmlPoolAlloc(pool, 100));
    EXPECT_EQ(again, first + 8000);
    EXPECT_EQ(pool->left, 92);
    XmlPoolDestroy(pool);
}

TEST(Arena, FailedGrowthLeavesTheArenaUnchanged) {
    CountingHooks hooks;
    ZEP_XML_POOL *pool = XmlPoolCreate(64);
    // Only 4 bytes remain, so the request for 10 has to grow the arena and runs into the injected
    // failure.
    XmlPoolAlloc(pool, 60);
    // Makes the next allocation through the hooks fail. It works once: the same request further
    // down succeeds without any call to disarm it.
    hooks.FailAt(1);
    EXPECT_EQ(XmlPoolAlloc(pool, 10), nullptr);
    EXPECT_EQ(hooks.stats().failed, 1);
    EXPECT_EQ(pool->nextBlock, nullptr);
    EXPECT_EQ(pool->left, 4);
    // A failed growth must leave the chain usable, so repeating the request simply works.
    EXPECT_NE(XmlPoolAlloc(pool, 10), nullptr);
    XmlPoolDestroy(pool);
    EXPECT_EQ(hooks.LiveBlocks(), 0);
}

// Many blocks: the cost per request stays flat and the memory passed over stays small.
TEST(Arena, ManyBlocksStayDense) {
    ZEP_XML_POOL *pool = XmlPoolCreate(8192);
    int64_t asked = 0;
    for (int i = 0; i < 400000; ++i) {
        // 7919 shares no factor with 90, so the sizes run through all of 1 to 90 in a scattered
        // order: 1, 90, 89 and so on. The 64-bit cast is needed because 399999 * 7919 is about
        // 3.17 billion, beyond a 32-bit int.
        int64_t n = 1 + (int64_t(i) * 7919) % 90;
        ASSERT_NE(XmlPoolAlloc(pool, n), nullptr);
        asked += n;
    }
    int64_t capacity = 0;
    int blocks = 0;
    for (ZEP_XML_POOL *b = pool; b; b = b->nextBlock) capacity += b->size, ++blocks;
    // The sizes average 45.5 bytes, about 18.2 million in total, which needs some 2200 blocks of
    // 8192. The bound makes sure that the arena really was driven through a long chain.
    EXPECT_GT(blocks, 1000);
    // Allows one percent of waste at the block ends, plus 8192 bytes for a last block that may be
    // nearly empty.
    EXPECT_LT(capacity - asked, capacity / 100 + 8192);
    XmlPoolDestroy(pool);
}

TEST(Arena, RecordsAreAlignedStringsBackToBack) {
    ZEP_XML_NODE *doc = nullptr;
    ASSERT_EQ(ZEP_XML_CreateNodeEx(nullptr, ZEP_XML_NODE_DOCUMENT, nullptr, "d", nullptr, &doc), 0u);
    for (int i = 0; i < 50; ++i) {
        char *s = static_cast<char *>(XmlPoolAlloc(doc->pool, 3));
        char *t = static_cast<char *>(XmlPoolAlloc(doc->pool, 5));
        EXPECT_EQ(t - s, 3);
        // Alternates the two record kinds because they have different sizes, so the strings and
        // records that follow start at varying offsets.
        ZEP_XML_NODE *e = XmlAllocNode(doc->pool, i % 2 ? ZEP_XML_NODE_ELEMENT : ZEP_XML_NODE_ATTR);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(e) % alignof(ZEP_XML_NODE), 0u);
        EXPECT_EQ(e->pool, doc->pool);
    }
    // The fifty records were never linked to the document. They go all the same, because freeing
    // it releases the whole arena.
    ZEP_XML_FreeNode(doc);
}

// ---- Routing ----

TEST(Routing, ArenaRecordsNeverReachTheHooks) {
    CountingHooks hooks;
    ZEP_XML_NODE *doc = nullptr;
    ASSERT_EQ(ZEP_XML_CreateNodeEx(nullptr, ZEP_XML_NODE_DOCUMENT, nullptr, "doc", nullptr, &doc), 0u);
    // Clears the counters so that the block allocated for the arena is not counted below. The
    // tally of live blocks has to survive this, since doc is older than the reset and is freed at
    // the end.
    hooks.Reset();
    void *p = XmlAlloc(doc, 10);
    EXPECT_NE(p, nullptr);
    // Releasing arena memory does nothing visible; the bytes stay taken until the document is
    // freed.
    XmlRelease(doc, p);
    char *s = XmlStrDup(doc, "text");
    EXPECT_STREQ(s, "text");
    // Empty text is represented by a null pointer and not by a copy of length zero. A null result
    // here is therefore not a sign of failed allocation.
    EXPECT_EQ(XmlStrDup(doc, ""), nullptr);
    EXPECT_EQ(hooks.stats().mallocs + hooks.stats().frees, 0);

    // With a null owner the same two functions go to the registered hooks, one malloc and one
    // free.
    p = XmlAlloc(nullptr, 10);
    XmlRelease(nullptr, p);
    EXPECT_EQ(hooks.stats().mallocs, 1);
    EXPECT_EQ(hooks.stats().frees, 1);
    ZEP_XML_FreeNode(doc);
    EXPECT_EQ(hooks.LiveBlocks(), 0);
}

// ---- Records, root, comparison ----

// The attribute layout ends before `prev`, the element layout before `nameCache`.
static_assert(XML_ATTR_RECORD_SIZE == offsetof(ZEP_XML_NODE, prev) &&
                  XML_ELEMENT_RECORD_SIZE == offsetof(ZEP_XML_NODE, nameCache),
              "record layouts");

TEST(Records, FindRoot) {
    ZEP_XML_NODE *doc = Make(ZEP_XML_NODE_DOCUMENT, "doc");
    ZEP_XML_NODE *a = Make(ZEP_XML_NODE_ELEMENT, "a");
    ZEP_XML_NODE *b = Make(ZEP_XML_NODE_ELEMENT, "b");
    ZEP_XML_NODE *c = Make(ZEP_XML_NODE_ELEMENT, "c");
    EXPECT_EQ(XmlFindRoot(nullptr), nullptr);
    // A node without parent and siblings is its own root, whatever its kind; it need not be a
    // document.
    EXPECT_EQ(XmlFindRoot(a), a);
    ASSERT_EQ(ZEP_XML_AppendChildNode(doc, a), 0u);
    ASSERT_EQ(ZEP_XML_AddAttr(a, nullptr, "x", "1"), 0u);
    EXPECT_EQ(XmlFindRoot(a->firstAttr), doc);
    EXPECT_EQ(XmlFindRoot(a), doc);
    // A node with a sibling and no parent has no root, nor has anything below it.
    EXPECT_EQ(ZEP_XML_AddNextSiblingNode(b, c), ZEP_XML_ERR_INVALID_PARAM);
    // The sibling call above reports an error and yet links c behind b. That leaves b with a
    // sibling but no parent, the state in which no root can be named.
    EXPECT_EQ(XmlFindRoot(b), nullptr);
    ZEP_XML_NODE *attr = XmlAllocNode(nullptr, ZEP_XML_NODE_ATTR);
    EXPECT_EQ(XmlFindRoot(attr), nullptr);  // a detached attribute
    XmlReleaseNode(attr);
    // Unlinks c first, so that b and c are two separate trees when each is freed.
    ZEP_XML_RemoveNode(c);
    ZEP_XML_FreeNode(b);
    ZEP_XML_FreeNode(c);
    ZEP_XML_FreeNode(doc);
}

TEST(Records, StrCmp) {
    // Null sorts before everything, even the empty string, and two nulls are equal. Bytes compare
    // as unsigned, so 0x80 comes after 0x7f even where char is signed. The result is exactly -1, 0
    // or 1, not just a sign.
    struct {
        const char *a, *b;
        int want;
    } cases[] = {
        {nullptr, nullptr, 0}, {nullptr, "", -1}, {"", nullptr, 1},     {"ab", "ab", 0},
        {"ab", "abc", -1},     {"abc", "ab", 1},  {"\x80", "\x7f", 1}, {"A", "a", -1},
    };
    // The message replaces a null pointer by text because a null char pointer must not be streamed
    // to an ostream.
    for (auto &c : cases) EXPECT_EQ(XmlStrCmp(c.a, c.b), c.want) << (c.a ? c.a : "null") << " vs " << (c.b ? c.b : "null");
}

// ---- Name cache ----

TEST(NameCache, SharesShortNamesOfOneDocument) {
    CountingHooks hooks;
    ZEP_XML_NODE *doc = Make(ZEP_XML_NODE_DOCUMENT, "doc");
    ZEP_XML_NODE *a1 = Make(ZEP_XML_NODE_ELEMENT, "item");
    ZEP_XML_NODE *a2 = Make(ZEP_XML_NODE_ELEMENT, "item");
    long freesBefore = hooks.stats().frees;
    ASSERT_EQ(ZEP_XML_AppendChildNode(doc, a1), 0u);
    // Appending swaps the node's own name for a pointer into the document's first slot.
    EXPECT_EQ(a1->name, doc->nameCache[0]);
    // The flag tells the freeing code to leave the name alone: it now points into the document
    // record and is not a block that a free hook could take.
    EXPECT_EQ(a1->ownsName, 0);
    EXPECT_EQ(hooks.stats().frees, freesBefore + 1);  // the node's own copy went back
    ASSERT_EQ(ZEP_XML_AppendChildNode(a1, a2), 0u);  // anywhere below the same document
    EXPECT_EQ(a2->name, doc->nameCache[0]);
    EXPECT_STREQ(doc->nameCache[0], "item");
    // A name already shared is left alone.
    EXPECT_EQ(XmlInternName(doc, a2), 0u);
    EXPECT_EQ(a2->name, doc->nameCache[0]);
    // Shared names live inside the document record, so that record has to outlast every node that
    // points into it.
    ZEP_XML_FreeNode(doc);
    EXPECT_EQ(hooks.LiveBlocks(), 0);
}

TEST(NameCache, LengthLimitCaseAndFullCache) {
    ZEP_XML_NODE *doc = Make(ZEP_XML_NODE_DOCUMENT, "doc");
    struct {
        const char *name;
        bool interned;
    } cases[] = {
        {"elevenchars", true},    // 11 characters fit a 12-byte slot
        {"twelvechars!", false},  // 12 do not, and take no slot
        {"Item", true},           {"item", true},  // case matters: two slots
        {"n5", true}, {"n6", true}, {"n7", true}, {"n8", true}, {"n9", true}, {"n10", true},
        {"n11", true},  // the tenth slot
        {"n12", false},          // cache full: keeps its own copy
        {"Item", true},          // but names already there are still shared
    };
    int slot = 0;
    for (auto &c : cases) {
        ZEP_XML_NODE *e = Make(ZEP_XML_NODE_ELEMENT, c.name);
        ASSERT_EQ(ZEP_XML_AppendChildNode(doc, e), 0u);
        // A name in the cache is never owned and a name outside it always is, so the pointer and
        // the flag are checked as a pair.
        EXPECT_EQ(InCache(doc, e->name), c.interned) << c.name;
        EXPECT_EQ(e->ownsName, c.interned ? 0 : 1) << c.name;
        EXPECT_STREQ(e->name, c.name);
        if (c.interned && slot < 10 && strcmp(c.name, "Item") != 0) ++slot;
    }
    // Slots fill in order of first use: elevenchars takes 0, Item 1, item 2, and n5 to n11 take 3
    // to 9. The twelve-character name used none, otherwise n11 would not have found a place.
    EXPECT_STREQ(doc->nameCache[9], "n11");
    ZEP_XML_FreeNode(doc);
}

TEST(NameCache, ElementRootInternsNothingArenaFreesNothing) {
    CountingHooks hooks;
    ZEP_XML_NODE *root = Make(ZEP_XML_NODE_ELEMENT, "root");
    ZEP_XML_NODE *child = Make(ZEP_XML_NODE_ELEMENT, "child");
    ASSERT_EQ(ZEP_XML_AppendChildNode(root, child), 0u);
    // An element record ends before nameCache, so sharing a name under an element root would touch
    // memory past the record. The child keeps its own copy.
    EXPECT_EQ(child->ownsName, 1);
    ZEP_XML_FreeNode(root);

    ZEP_XML_NODE *doc = nullptr;
    ASSERT_EQ(ZEP_XML_CreateNodeEx(nullptr, ZEP_XML_NODE_DOCUMENT, nullptr, "doc", nullptr, &doc), 0u);
    ZEP_XML_NODE *e = MakeIn(doc, "e");
    hooks.Reset();
    ASSERT_EQ(ZEP_XML_AppendChildNode(doc, e), 0u);
    EXPECT_EQ(e->name, doc->nameCache[0]);
    // The name e had before sharing came from the arena, so it is just abandoned there and must
    // not go to the free hook.
    EXPECT_EQ(hooks.stats().frees, 0);
    ZEP_XML_FreeNode(doc);
    EXPECT_EQ(hooks.LiveBlocks(), 0);
}

// ---- Creating ----

TEST(Create, KindsAndArguments) {
    // A marker that is never dereferenced. It must still be there after the refused calls, which
    // shows that the output is left unwritten on bad arguments.
    ZEP_XML_NODE *n = reinterpret_cast<ZEP_XML_NODE *>(0x1);
    EXPECT_EQ(ZEP_XML_CreateNode(ZEP_XML_NODE_ATTR, nullptr, "a", nullptr, &n), ZEP_XML_ERR_INVALID_PARAM);
    EXPECT_EQ(ZEP_XML_CreateNode(5, nullptr, "a", nullptr, &n), ZEP_XML_ERR_INVALID_PARAM);
    EXPECT_EQ(ZEP_XML_CreateNodeEx(nullptr, -1, nullptr, "a", nullptr, &n), ZEP_XML_ERR_INVALID_PARAM);
    EXPECT_EQ(ZEP_XML_CreateNode(0, nullptr, "a", nullptr, nullptr), ZEP_XML_ERR_INVALID_PARAM);
    EXPECT_EQ(n, reinterpret_cast<ZEP_XML_NODE *>(0x1));

    CountingHooks hooks;
    ASSERT_EQ(ZEP_XML_CreateNode(ZEP_XML_NODE_DOCUMENT, "p", "d", "v", &n), 0u);
    EXPECT_EQ(n->pool, nullptr);
    EXPECT_EQ(n->isDocument, 1);
    EXPECT_EQ(n->kind, ZEP_XML_NODE_DOCUMENT);
    EXPECT_STREQ(n->prefix, "p");
    EXPECT_STREQ(n->name, "d");
    EXPECT_STREQ(n->value, "v");
    // Each ownership flag is exactly 1 for a heap copy, so the sum proves both.
    EXPECT_EQ(n->ownsName + n->ownsValue, 2);
    ZEP_XML_FreeNode(n);

    // Empty strings are stored as null without a copy, and the ownership flag stays 0 because
    // there is nothing to release.
    ASSERT_EQ(ZEP_XML_CreateNode(ZEP_XML_NODE_ELEMENT, "", "", "", &n), 0u);
    EXPECT_EQ(n->prefix, nullptr);
    EXPECT_EQ(n->name, nullptr);
    EXPECT_EQ(n->value, nullptr);
    EXPECT_EQ(n->ownsName, 0);
    EXPECT_EQ(n->isDocument, 0);
    ZEP_XML_FreeNode(n);
    EXPECT_EQ(hooks.LiveBlocks(), 0);
}

TEST(Create, ArenaDocumentOwnsANewArena) {
    CountingHooks hooks;
    ZEP_XML_NODE *other = nullptr;
    ASSERT_EQ(ZEP_XML_CreateNodeEx(nullptr, ZEP_XML_NODE_DOCUMENT, nullptr, "x", nullptr, &other), 0u);
    ZEP_XML_NODE *doc = nullptr;
    hooks.Reset();
    ASSERT_EQ(ZEP_XML_CreateNodeEx(other->pool, ZEP_XML_NODE_DOCUMENT, nullptr, "doc", "v", &doc), 0u);
    EXPECT_NE(doc->pool, other->pool);  // the arena argument is ignored for documents
    EXPECT_EQ(doc->pool->size, 8192);
    // The document record is the first thing in the arena it owns. Releasing that arena therefore
    // releases the document as well, and the record must not be read afterwards.
    EXPECT_EQ(reinterpret_cast<unsigned char *>(doc), reinterpret_cast<unsigned char *>(doc->pool + 1));
    // One block serves the record, the name and the value, so creating an arena document costs a
    // single calloc.
    EXPECT_EQ(hooks.stats().callocs, 1);
    EXPECT_EQ(hooks.stats().mallocs, 0);
    ZEP_XML_NODE *e = nullptr;
    ASSERT_EQ(ZEP_XML_CreateNodeEx(doc->pool, ZEP_XML_NODE_ELEMENT, "p", "e", "t", &e), 0u);
    EXPECT_EQ(e->pool, doc->pool);
    ASSERT_EQ(ZEP_XML_AppendChildNode(doc, e), 0u);
    ASSERT_EQ(ZEP_XML_AddAttr(e, nullptr, "k", "v"), 0u);
    EXPECT_EQ(hooks.stats().mallocs, 0);
    ZEP_XML_FreeNode(doc);  // one free per block, no other
    EXPECT_EQ(hooks.stats().frees, 1);
    ZEP_XML_FreeNode(other);
    EXPECT_EQ(hooks.LiveBlocks(), 0);
}

TEST(Create, ExWithoutArenaIsThePlainElement) {
    CountingHooks hooks;
    ZEP_XML_NODE *e = nullptr;
    ASSERT_EQ(ZEP_XML_CreateNodeEx(nullptr, ZEP_XML_NODE_ELEMENT, "p", "e", "v", &e), 0u);
    EXPECT_EQ(e->pool, nullptr);
    // The record, prefix, name and value each take one malloc.
    EXPECT_EQ(hooks.stats().mallocs, 4);
    ZEP_XML_FreeNode(e);
    EXPECT_EQ(hooks.LiveBlocks(), 0);
}

TEST(Create, AllocationFailuresLeaveNothing) {
    CountingHooks hooks;
    for (int kind : {ZEP_XML_NODE_ELEMENT, ZEP_XML_NODE_DOCUMENT}) {
        for (bool ex : {false, true}) {
            ZEP_XML_NODE *out = nullptr;
            // The helper repeats the action with the first allocation failing, then the second,
            // and so on until it succeeds, and returns the number of failing rounds. The action
            // must therefore free its node on success.
            long trials = FailEachAllocation(
                hooks,
                [&] {
                    ZEP_XML_NODE *n = nullptr;
                    uint32_t rc = ex ? ZEP_XML_CreateNodeEx(nullptr, kind, "p", "name", "value", &n)
                                     : ZEP_XML_CreateNode(kind, "p", "name", "value", &n);
                    if (rc == 0) ZEP_XML_FreeNode(n);
                    return rc;
                },
                [&](uint32_t rc, long) {
                    EXPECT_EQ(rc, ZEP_XML_ERR_NO_MEMORY);
                    EXPECT_EQ(out, nullptr);
                });
            // An arena document allocates only its block, so there is one place to fail. The other
            // three combinations allocate the record and three strings, so there are four.
            EXPECT_EQ(trials, ex && kind == ZEP_XML_NODE_DOCUMENT ? 1 : 4);
        }
    }
    // An element in the caller's arena: the arena is left as it is on failure.
    ZEP_XML_NODE *doc = nullptr;
    ASSERT_EQ(ZEP_XML_CreateNodeEx(nullptr, ZEP_XML_NODE_DOCUMENT, nullptr, "d", nullptr, &doc), 0u);
    ZEP_XML_POOL *pool = doc->pool;
    // Asks for exactly what is left, which brings the first block down to zero free bytes.
    XmlPoolAlloc(pool, pool->left);  // the next request needs a new block
    hooks.FailAt(1);
    ZEP_XML_NODE *e = nullptr;
    EXPECT_EQ(ZEP_XML_CreateNodeEx(pool, ZEP_XML_NODE_ELEMENT, nullptr, "e", nullptr, &e), ZEP_XML_ERR_NO_MEMORY);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(pool->nextBlock, nullptr);
    ZEP_XML_FreeNode(doc);
    EXPECT_EQ(hooks.LiveBlocks(), 0);
}

// ---- Setting ----

TEST(SetNode, NullLeavesEmptyClearsOtherReplaces) {
    CountingHooks hooks;
    ZEP_XML_NODE *n = nullptr;
    ASSERT_EQ(ZEP_XML_CreateNode(0, "p", "n", "v", &n), 0u);
    EXPECT_EQ(ZEP_XML_SetNode(nullptr, "a", "b", "c"), ZEP_XML_ERR_INVALID_PARAM);
    // Keeps the pointers and not the text: a null argument must leave the very same copy in place,
    // not replace it by an equal one.
    const char *p = n->prefix, *nm = n->name, *v = n->value;
    EXPECT_EQ(ZEP_XML_SetNode(n, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(n->prefix, p);
    EXPECT_EQ(n->name, nm);
    EXPECT_EQ(n->value, v);
    // Shows the three meanings in one call: "q" replaces the prefix, null leaves the name, and the
    // empty string clears the value.
    EXPECT_EQ(ZEP_XML_SetNode(n, "q", nullptr, ""), 0u);
    EXPECT_STREQ(n->prefix, "q");
    EXPECT_EQ(n->name, nm);
    EXPECT_EQ(n->value, nullptr);
    EXPECT_EQ(n->ownsValue, 0);
    EXPECT_EQ(ZEP_XML_SetNode(n, "", "", "w"), 0u);
    EXPECT_EQ(n->prefix, nullptr);
    EXPECT_EQ(n->name, nullptr);
    EXPECT_EQ(n->ownsName, 0);
    EXPECT_STREQ(n->value, "w");
    ZEP_XML_FreeNode(n);
    EXPECT_EQ(hooks.LiveBlocks(), 0);
}

TEST(SetNode, FailureChangesNoRequestedFieldButKeepsClears) {
    CountingHooks hooks;
    ZEP_XML_NODE *n = nullptr;
    ASSERT_EQ(ZEP_XML_CreateNode(0, "p", "n", "v", &n), 0u);
    long trials = FailEachAllocation(
        hooks,
        [&] {
            // When the second copy fails the first has already been made, yet the prefix must
            // still read "p". So no new string may be installed before all copies have succeeded.
            uint32_t rc = ZEP_XML_SetNode(n, "prefix2", "name2", nullptr);
            if (rc == 0) {
                // Disarms the failure injection so that putting the old strings back cannot fail.
                hooks.FailAt(0);
                ZEP_XML_SetNode(n, "p", "n", nullptr);  // back, with the same block count
            }
            return rc;
        },
        [&](uint32_t rc, long) {
            EXPECT_EQ(rc, ZEP_XML_ERR_NO_MEMORY);
            EXPECT_STREQ(n->prefix, "p");
            EXPECT_STREQ(n->name, "n");
        });
    EXPECT_EQ(trials, 2);
    hooks.FailAt(1);
    // Clearing needs no memory, so it takes effect even though the copy for the value fails in the
    // same call. After an error the caller can rely on replaced fields being untouched, but not on
    // cleared ones.
    EXPECT_EQ(ZEP_XML_SetNode(n, nullptr, "", "new"), ZEP_XML_ERR_NO_MEMORY);
    EXPECT_EQ(n->name, nullptr);  // the clear happened
    EXPECT_STREQ(n->value, "v");
    ZEP_XML_FreeNode(n);
    EXPECT_EQ(hooks.LiveBlocks(), 0);
}

TEST(SetNode, ArenaNodeTakesCopiesFromTheArena) {
    CountingHooks hooks;
    ZEP_XML_NODE *doc = nullptr;
    ASSERT_EQ(ZEP_XML_CreateNodeEx(nullptr, ZEP_XML_NODE_DOCUMENT, nullptr, "d", nullptr, &doc), 0u);
    ZEP_XML_NODE *e = MakeIn(doc, "e");
    ASSERT_EQ(ZEP_XML_AppendChildNode(doc, e), 0u);
    hooks.Reset();
    EXPECT_EQ(ZEP_XML_SetNode(e, "p", "a-long-element-name", "v"), 0u);
    EXPECT_EQ(ZEP_XML_SetNode(e, "", "", "w"), 0u);
    // The replaced and cleared strings stay in the arena unused. Changing an arena node repeatedly
    // therefore uses up memory until the document is freed.
    EXPECT_EQ(hooks.stats().mallocs + hooks.stats().frees, 0);
    ZEP_XML_FreeNode(doc);
    EXPECT_EQ(hooks.LiveBlocks(), 0);
}

// ---- Freeing ----

TEST(Free, MiddleChildGoesWithItsSubtree) {
    CountingHooks hooks;
    ZEP_XML_NODE *doc = Make(ZEP_XML_NODE_DOCUMENT, "doc");
    // The name of b has 13 characters, too long for a cache slot, so b owns a block for it. The
    // short names are shared and own none, which the count of freed blocks below depends on.
    ZEP_XML_NODE *a = Make(ZEP_XML_NODE_ELEMENT, "a"), *b = Make(ZEP_XML_NODE_ELEMENT, "a-long-name-b"), *c = Make(ZEP_XML_NODE_ELEMENT, "c");
    ZEP_XML_NODE *d = Make(ZEP_XML_NODE_ELEMENT, "d", "text");
    ZEP_XML_AppendChildNode(doc, a);
    ZEP_XML_AppendChildNode(doc, b);
    ZEP_XML_AppendChildNode(doc, c);
    // b is already below the document here, so the name of d finds the cache at once. Linking d to
    // a detached b would have left it with its own copy and changed the count.
    ZEP_XML_AppendChildNode(b, d);
    ZEP_XML_AddAttr(b, "p", "x", "1");
    ZEP_XML_AddAttr(d, nullptr, "a-long-attribute", "2");
    long live = hooks.LiveBlocks();
    ZEP_XML_FreeNode(b);
    // b: record, own name; attr x: record, prefix, value; d: record, value; its attr: record,
    // name, value.
    EXPECT_EQ(hooks.LiveBlocks(), live - 10);
    // The neighbours are joined across the gap, and the parent's first and last child stay right.
    EXPECT_EQ(a->next, c);
    EXPECT_EQ(c->prev, a);
    EXPECT_EQ(doc->firstChild, a);
    EXPECT_EQ(doc->lastChild, c);
    ZEP_XML_FreeNode(nullptr);
    ZEP_XML_FreeNode(doc);
    EXPECT_EQ(hooks.LiveBlocks(), 0);
    EXPECT_EQ(hooks.stats().foreignFrees, 0);
}

// The free hook sees a node's attributes first, then everything below it, then the node itself;
// each record after its name, value and prefix.
std::vector<void *> *g_freed = nullptr;
// Skips null so that the list holds only real blocks, and merely frees when no list is set.
void RecordingFree(void *p) {
    if (p && g_freed) g_freed->push_back(p);
    free(p);
}

TEST(Free, AttributesThenChildrenThenTheRecord) {
    // The root is an element, so no name is shared and each one appears in the list as a block of
    // its own.
    ZEP_XML_NODE *e = Make(ZEP_XML_NODE_ELEMENT, "e"), *c = Make(ZEP_XML_NODE_ELEMENT, "c"), *g = Make(ZEP_XML_NODE_ELEMENT, "g", "text");
    ASSERT_EQ(ZEP_XML_AppendChildNode(e, c), 0u);
    ASSERT_EQ(ZEP_XML_AppendChildNode(c, g), 0u);
    ASSERT_EQ(ZEP_XML_AddAttr(e, nullptr, "k", "v"), 0u);
    ASSERT_EQ(ZEP_XML_AddAttr(e, nullptr, "m", nullptr), 0u);
    ASSERT_EQ(ZEP_XML_AddAttr(c, "p", "q", nullptr), 0u);
    // These pointers must be collected before the free, because the records that hold them are
    // gone afterwards.
    ZEP_XML_NODE *k = e->firstAttr, *m = k->next, *q = c->firstAttr;
    // m has no value and so gives two entries, not three. q belongs to c and comes before g, which
    // lies below c; e closes the list.
    std::vector<void *> want = {k->name, k->value, k, m->name, m, q->name, q->prefix, q,
                                g->name, g->value, g, c->name, c, e->name, e};
    std::vector<void *> freed;
    g_freed = &freed;
    ASSERT_EQ(ZEP_XML_RegMemFunc(malloc, calloc, RecordingFree), 0u);
    ZEP_XML_FreeNode(e);
    // Restores the plain hook before the list goes out of use, so that later tests do not write to
    // a dead vector.
    ZEP_XML_RegMemFunc(malloc, calloc, free);
    g_freed = nullptr;
    EXPECT_EQ(freed, want);
}

TEST(Free, DocumentTakesItsTopLevelSiblings) {
    CountingHooks hooks;
    ZEP_XML_NODE *doc = Make(ZEP_XML_NODE_DOCUMENT, "doc");
    ZEP_XML_NODE *x = Make(ZEP_XML_NODE_ELEMENT, "x"), *y = Make(ZEP_XML_NODE_ELEMENT, "y");
    ZEP_XML_AppendChildNode(x, Make(ZEP_XML_NODE_ELEMENT, "inner"));
    // Built the way a parse returns further top-level elements: a chain without parent.
    doc->next = x;
    x->prev = doc;
    x->next = y;
    y->prev = x;
    // A node linked before the document stays, and no longer points at it.
    ZEP_XML_NODE *before = Make(ZEP_XML_NODE_ELEMENT, "before");
    EXPECT_EQ(ZEP_XML_AddPrevSiblingNode(doc, before), ZEP_XML_ERR_INVALID_PARAM);  // no root
    ASSERT_EQ(before->next, doc);
    ZEP_XML_FreeNode(doc);
    // before is not part of what the document takes along, so its link is cut; it would otherwise
    // point at freed memory.
    EXPECT_EQ(before->next, nullptr);
    EXPECT_EQ(XmlFindRoot(before), before);
    ZEP_XML_FreeNode(before);
    EXPECT_EQ(hooks.LiveBlocks(), 0);
}

TEST(Free, DeepChainIsReleasedWithoutRecursion) {
    CountingHooks hooks;
    ZEP_XML_NODE *doc = Make(ZEP_XML_NODE_DOCUMENT, "doc");
    ZEP_XML_NODE *cur = doc;
    for (int i = 0; i < 1000000; ++i) {
        ZEP_XML_NODE *n = XmlAllocNode(nullptr, ZEP_XML_NODE_ELEMENT);  // linked by hand: no root walks
        ASSERT_NE(n, nullptr);
        // Linking through the API would climb to the root for each new node, some 500 billion
        // steps for a million levels. A release that used one stack frame per level would run out
        // of stack here.
        n->parent = cur;
        cur->firstChild = cur->lastChild = n;
        cur = n;
    }
    ZEP_XML_FreeNode(doc);
    EXPECT_EQ(hooks.LiveBlocks(), 0);
}

TEST(Free, DetachedArenaElementAndAttributeRecords) {
    CountingHooks hooks;
    ZEP_XML_NODE *doc = nullptr;
    ASSERT_EQ(ZEP_XML_CreateNodeEx(nullptr, ZEP_XML_NODE_DOCUMENT, nullptr, "d", nullptr, &doc), 0u);
    ZEP_XML_NODE *e = MakeIn(doc, "e"), *child = MakeIn(doc, "child");
    ZEP_XML_AddAttr(e, nullptr, "k", "v");
    ZEP_XML_AppendChildNode(e, child);
    hooks.Reset();
    ZEP_XML_FreeNode(e);  // in the arena: nothing to free until the document goes
    EXPECT_EQ(hooks.stats().frees, 0);
    EXPECT_EQ(e->firstChild, child);  // and nothing in the arena is rewritten
    EXPECT_NE(e->firstAttr, nullptr);
    ZEP_XML_NODE *plain = Make(ZEP_XML_NODE_ELEMENT, "plain");
    ZEP_XML_AddAttr(plain, nullptr, "k", "v");
    ZEP_XML_FreeNode(plain->firstAttr);  // an attribute record is left alone
    EXPECT_NE(plain->firstAttr, nullptr);
    // plain still owns the attribute that the call above refused to free, so both go here and the
    // live count can reach zero.
    ZEP_XML_FreeNode(plain);
    ZEP_XML_FreeNode(doc);
    EXPECT_EQ(hooks.LiveBlocks(), 0);
}

TEST(Free, ReleaseDetachedLeavesLinkedRecordsAlone) {
    CountingHooks hooks;
    ZEP_XML_NODE *e = Make(ZEP_XML_NODE_ELEMENT, "e"), *c = Make(ZEP_XML_NODE_ELEMENT, "c");
    ZEP_XML_AddAttr(e, nullptr, "k", "v");
    ZEP_XML_AppendChildNode(e, c);
    long live = hooks.LiveBlocks();
    // Both records are still reachable from e. Releasing either would leave e with a dangling
    // pointer and free it a second time when e goes.
    XmlReleaseDetached(e->firstAttr);  // on e's list
    XmlReleaseDetached(c);             // e's child
    EXPECT_EQ(hooks.LiveBlocks(), live);
    EXPECT_STREQ(e->firstAttr->name, "k");
    EXPECT_STREQ(e->firstChild->name, "c");
    ZEP_XML_NODE *lone = XmlAllocNode(nullptr, ZEP_XML_NODE_ATTR);
    XmlReleaseDetached(lone);  // linked nowhere: released
    EXPECT_EQ(hooks.LiveBlocks(), live);
    ZEP_XML_FreeNode(e);
    EXPECT_EQ(hooks.LiveBlocks(), 0);
}

TEST(Free, FreeMem) {
    CountingHooks hooks;
    ZEP_XML_FreeMem(nullptr);
    // Allocates through the registered table, because ZEP_XML_FreeMem gives the block to the
    // matching free hook. The null call before it adds nothing to the count.
    void *p = g_xmlHooks.mallocFn(16);
    ZEP_XML_FreeMem(p);
    EXPECT_EQ(hooks.stats().frees, 1);
    EXPECT_EQ(hooks.LiveBlocks(), 0);
}

// ---- Version ----

TEST(Version, BufferSizes) {
    char buf[32];
    // Fills the buffer with a known byte so that each write, wanted or not, can be seen.
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(ZEP_XML_GetVersion(nullptr, 32), ZEP_XML_ERR_INVALID_PARAM);
    EXPECT_EQ(ZEP_XML_GetVersion(buf, 13), ZEP_XML_ERR_BUFFER_SMALL);
    EXPECT_EQ(ZEP_XML_GetVersion(buf, 0), ZEP_XML_ERR_BUFFER_SMALL);
    // A buffer that is too small is left untouched; no shortened text is written.
    EXPECT_EQ(buf[0], 'x');
    // The text has 13 characters, so 14 bytes with the terminator are the exact minimum and 13 is
    // one short.
    EXPECT_EQ(ZEP_XML_GetVersion(buf, 14), 0u);
    EXPECT_STREQ(buf, "ZEP XML " KEL_XML_EXPECTED_VERSION);
    // The byte right after the stated size is unchanged, so the call stays within the length it
    // was given.
    EXPECT_EQ(buf[14], 'x');
}

}  // namespace
