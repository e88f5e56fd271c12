// SPDX-License-Identifier: MIT
// clone_test.cpp -- deep and shallow copies: shape, links, strings, memory source, failures.
#include <gtest/gtest.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "test_hooks.h"
#include "xml_internal.h"
#include "zep_xml.h"

namespace {

// Without a pool the element comes from the hooks. A failed create is only recorded and null comes
// back, because gtest's ASSERT macros cannot be used in a function that returns a value.
ZEP_XML_NODE *Make(const char *prefix, const char *name, const char *value = nullptr,
                   ZEP_XML_POOL *pool = nullptr) {
    ZEP_XML_NODE *n = nullptr;
    EXPECT_EQ(ZEP_XML_CreateNodeEx(pool, ZEP_XML_NODE_ELEMENT, prefix, name, value, &n), 0u);
    return n;
}

// The new node takes the parent's pool, since CheckChildLink refuses a child whose pool differs
// from the parent's. Appending keeps the order of the calls, so the printed form lists children as
// the test made them.
ZEP_XML_NODE *Child(ZEP_XML_NODE *parent, const char *prefix, const char *name, const char *value = nullptr) {
    ZEP_XML_NODE *n = Make(prefix, name, value, parent->pool);
    EXPECT_EQ(ZEP_XML_AppendChildNode(parent, n), 0u);
    return n;
}

// Compact form of a subtree: kind mark, prefix:name=value, [attributes], (children).
std::string Print(const ZEP_XML_NODE *n) {
    std::string s = n->kind == ZEP_XML_NODE_DOCUMENT ? "#" : "";
    // A null value prints nothing while an empty one prints a bare "=", so the two can be told
    // apart. The function calls itself once per level and therefore suits shallow trees only.
    if (n->prefix) s += std::string(n->prefix) + ":";
    s += n->name ? n->name : "?";
    if (n->value) s += std::string("=") + n->value;
    if (n->kind == ZEP_XML_NODE_ATTR) return s;  // the attribute layout ends after `next`
    if (n->firstAttr) {
        s += "[";
        for (const ZEP_XML_NODE *a = n->firstAttr; a; a = a->next) {
            if (a != n->firstAttr) s += " ";
            s += Print(a);
        }
        s += "]";
    }
    if (n->firstChild) {
        s += "(";
        for (const ZEP_XML_NODE *c = n->firstChild; c; c = c->next) {
            if (c != n->firstChild) s += " ";
            s += Print(c);
        }
        s += ")";
    }
    return s;
}

// Every record of a subtree (attributes included), and every string it points to.
void Collect(const ZEP_XML_NODE *n, std::set<const void *> &records, std::set<const void *> &strings) {
    // Both sets hold addresses, not contents: two equal names stored in separate blocks count as
    // two strings, which is what lets ExpectSound detect sharing.
    records.insert(n);
    for (const char *str : {n->prefix, n->name, n->value})
        if (str) strings.insert(str);
    // An attribute's short record has no child or attribute links, so they must not be read here.
    if (n->kind == ZEP_XML_NODE_ATTR) return;
    for (const ZEP_XML_NODE *a = n->firstAttr; a; a = a->next) Collect(a, records, strings);
    for (const ZEP_XML_NODE *c = n->firstChild; c; c = c->next) Collect(c, records, strings);
}

// Checks that every link of the copy is consistent and points into the copy, that no record or
// string is shared with the source, and that every record has the memory source `pool`.
void ExpectSound(const ZEP_XML_NODE *copy, const ZEP_XML_NODE *source, const ZEP_XML_POOL *pool) {
    std::set<const void *> srcRecords, srcStrings, records, strings;
    Collect(source, srcRecords, srcStrings);
    Collect(copy, records, strings);
    // The top of a copy must be detached even when its source sits between siblings; otherwise the
    // linking functions would refuse it and RemoveNode would write into the source's neighbours.
    EXPECT_EQ(copy->parent, nullptr);
    EXPECT_EQ(copy->prev, nullptr);
    EXPECT_EQ(copy->next, nullptr);
    for (const void *r : records) {
        const ZEP_XML_NODE *n = static_cast<const ZEP_XML_NODE *>(r);
        EXPECT_EQ(srcRecords.count(r), 0u) << "a record of the source is in the copy";
        EXPECT_EQ(n->pool, pool);
        EXPECT_EQ(n->isDocument, n->kind == ZEP_XML_NODE_DOCUMENT ? 1 : 0);
        // Each name must be owned by its record, also where the source's name points into a
        // document's name cache.
        EXPECT_EQ(n->ownsName, n->name ? 1 : 0);
        EXPECT_EQ(n->ownsValue, n->value ? 1 : 0);
        // The top record's parent is null and was checked above. For the others the parent must be
        // one of the copy's own records, so a link left pointing into the source fails here.
        if (n != copy) {
            EXPECT_EQ(records.count(n->parent), 1u);
        }
        if (n->kind == ZEP_XML_NODE_ATTR) continue;
        for (const ZEP_XML_NODE *a = n->firstAttr; a; a = a->next) EXPECT_EQ(a->parent, n);
        // This trails the loop by one child. After the loop it is the last child, or null for an
        // empty list, so the one comparison with lastChild covers both cases.
        const ZEP_XML_NODE *before = nullptr;
        for (const ZEP_XML_NODE *c = n->firstChild; c; c = c->next) {
            EXPECT_EQ(c->parent, n);
            EXPECT_EQ(c->prev, before);
            before = c;
        }
        EXPECT_EQ(n->lastChild, before);
    }
    for (const void *s : strings) EXPECT_EQ(srcStrings.count(s), 0u) << "a string of the source is in the copy";
}

// holder(first src last), src being p:src=text[ns:a=1 b=2](x[c=3](y=t z) w=v #nested(q)); the nested
// document only in a tree of the hooks.
struct SampleTree {
    // There is no destructor: the test frees holder, or the arena document it was linked into, and
    // src goes with it.
    ZEP_XML_NODE *holder = nullptr, *src = nullptr;
    explicit SampleTree(ZEP_XML_POOL *pool = nullptr) {
        holder = Make(nullptr, "holder", nullptr, pool);
        Child(holder, nullptr, "first");
        src = Child(holder, "p", "src", "text");
        Child(holder, nullptr, "last");
        EXPECT_EQ(ZEP_XML_AddAttr(src, "ns", "a", "1"), 0u);
        EXPECT_EQ(ZEP_XML_AddAttr(src, nullptr, "b", "2"), 0u);
        ZEP_XML_NODE *x = Child(src, nullptr, "x");
        EXPECT_EQ(ZEP_XML_AddAttr(x, nullptr, "c", "3"), 0u);
        Child(x, nullptr, "y", "t");
        Child(x, nullptr, "z");
        Child(src, nullptr, "w", "v");
        if (!pool) {  // a document without arena may be nested in a tree of the hooks
            ZEP_XML_NODE *nested = nullptr;
            // ZEP_XML_CreateNode gives a document with a null pool, which matches the pool of this
            // tree. CheckChildLink would refuse a document that has an arena as a child.
            EXPECT_EQ(ZEP_XML_CreateNode(ZEP_XML_NODE_DOCUMENT, nullptr, "nested", nullptr, &nested), 0u);
            EXPECT_EQ(ZEP_XML_AppendChildNode(src, nested), 0u);
            Child(nested, nullptr, "q");
        }
    }
};

// The form of src in a tree of the hooks. In an arena tree the part " #nested(q)" is absent, so
// those tests spell out their own text.
const char kSamplePrint[] = "p:src=text[ns:a=1 b=2](x[c=3](y=t z) w=v #nested(q))";

// ---- Shape ----

TEST(CloneNode, ReproducesShapeAndLinksOfTheSubtree) {
    SampleTree t;
    // Checking the source first separates a broken sample tree from a broken clone.
    ASSERT_EQ(Print(t.src), kSamplePrint);
    ZEP_XML_NODE *copy = nullptr;
    ASSERT_EQ(ZEP_XML_CloneNode(t.src, &copy), 0u);
    EXPECT_EQ(Print(copy), kSamplePrint);
    ExpectSound(copy, t.src, nullptr);  // the top copy has no links, although src is a middle child
    EXPECT_EQ(ZEP_XML_GetNodeParent(copy->firstAttr), copy);
    EXPECT_EQ(ZEP_XML_GetNodeParent(copy->firstChild->firstAttr), copy->firstChild);
    ZEP_XML_FreeNode(copy);
    ZEP_XML_FreeNode(t.holder);
}

// The shallow copy keeps prefix, name, value and attributes, and drops the children x, w and
// nested.
TEST(CloneNodeSelf, CopiesTheNodeAndItsAttributesOnly) {
    SampleTree t;
    ZEP_XML_NODE *copy = nullptr;
    ASSERT_EQ(ZEP_XML_CloneNodeSelf(t.src, &copy), 0u);
    EXPECT_EQ(Print(copy), "p:src=text[ns:a=1 b=2]");
    EXPECT_EQ(copy->firstChild, nullptr);
    // lastChild matters as much as firstChild: ZEP_XML_AppendChildNode links a new child behind
    // lastChild, so a pointer kept from the source would attach it to the source's list.
    EXPECT_EQ(copy->lastChild, nullptr);
    ExpectSound(copy, t.src, nullptr);
    ZEP_XML_FreeNode(copy);

    ZEP_XML_NODE *x = t.src->firstChild, *deep = nullptr, *self = nullptr;
    ZEP_XML_NODE *y = x->firstChild;  // no children: both copies are the same
    ASSERT_EQ(ZEP_XML_CloneNode(y, &deep), 0u);
    ASSERT_EQ(ZEP_XML_CloneNodeSelf(y, &self), 0u);
    EXPECT_EQ(Print(deep), Print(self));
    ZEP_XML_FreeNode(deep);
    ZEP_XML_FreeNode(self);
    ZEP_XML_FreeNode(t.holder);
}

// Linking below a document moves names into that document's cache, and the records then no longer
// own them. A copy that kept such pointers would dangle once the document is freed, so it needs
// names of its own.
TEST(CloneNode, InternedNamesBecomeTheCopysOwn) {
    ZEP_XML_NODE *doc = nullptr;
    ASSERT_EQ(ZEP_XML_CreateNode(ZEP_XML_NODE_DOCUMENT, nullptr, "doc", nullptr, &doc), 0u);
    ZEP_XML_NODE *item = Child(doc, nullptr, "item");
    ASSERT_EQ(ZEP_XML_AddAttr(item, nullptr, "id", "7"), 0u);
    Child(item, nullptr, "sub");
    ASSERT_EQ(item->ownsName, 0);  // points into the document's name cache
    ASSERT_EQ(item->firstAttr->ownsName, 0);

    ZEP_XML_NODE *copy = nullptr;
    ASSERT_EQ(ZEP_XML_CloneNode(item, &copy), 0u);
    EXPECT_EQ(Print(copy), "item[id=7](sub)");
    ExpectSound(copy, item, nullptr);  // owns every name, shares no string with the source

    ZEP_XML_NODE *docCopy = nullptr;
    ASSERT_EQ(ZEP_XML_CloneNode(doc, &docCopy), 0u);
    EXPECT_EQ(Print(docCopy), "#doc(item[id=7](sub))");
    ExpectSound(docCopy, doc, nullptr);
    // A static array starts out zero-filled, so this stands for a cache with no entries and has
    // exactly the size of the real one.
    static const char kEmptyCache[sizeof doc->nameCache] = {};
    EXPECT_EQ(memcmp(docCopy->nameCache, kEmptyCache, sizeof kEmptyCache), 0);  // cloning interns nothing
    ZEP_XML_FreeNode(doc);  // the copies do not point into it
    EXPECT_EQ(Print(copy), "item[id=7](sub)");
    EXPECT_EQ(Print(docCopy), "#doc(item[id=7](sub))");
    ZEP_XML_FreeNode(copy);
    ZEP_XML_FreeNode(docCopy);
}

// A source field may hold "" instead of null. The copy must turn it into null with its owns flag
// at 0, so that no block is spent on it and none is released later.
TEST(CloneNode, EmptyStringsBecomeNullFields) {
    static char empty[] = "";  // the parser can store an empty value; it owns nothing here
    ZEP_XML_NODE *el = Make(nullptr, "el");
    ASSERT_EQ(ZEP_XML_AddAttr(el, nullptr, "a", "x"), 0u);
    ZEP_XML_NODE *attr = el->firstAttr;
    ZEP_XML_SetNode(attr, nullptr, nullptr, "");
    attr->value = empty;
    el->value = empty;
    ZEP_XML_NODE *copy = nullptr;
    ASSERT_EQ(ZEP_XML_CloneNode(el, &copy), 0u);
    EXPECT_EQ(copy->value, nullptr);
    EXPECT_EQ(copy->ownsValue, 0);
    EXPECT_EQ(copy->firstAttr->value, nullptr);
    EXPECT_EQ(copy->firstAttr->ownsValue, 0);
    // The array is static storage, not a block of the hooks, so both fields are cleared before the
    // element is freed.
    el->value = nullptr;
    attr->value = nullptr;
    ZEP_XML_FreeNode(copy);
    ZEP_XML_FreeNode(el);
}

// ---- Memory source ----

TEST(CloneNode, CopyOfAHooksTreeOutlivesItsSource) {
    // The hooks are declared before the tree so that its blocks are counted too; only then can
    // LiveBlocks() reach 0 at the end.
    CountingHooks hooks;
    SampleTree t;
    ZEP_XML_NODE *copy = nullptr;
    // The counts below should cover the clone alone, not the building of the sample tree.
    hooks.Reset();
    ASSERT_EQ(ZEP_XML_CloneNode(t.src, &copy), 0u);
    // 10 records; 10 names, 6 values, 2 prefixes.
    EXPECT_EQ(hooks.stats().mallocs, 10 + 10 + 6 + 2);
    // A calloc would show that an arena had been made, which a copy from the hooks does not need.
    EXPECT_EQ(hooks.stats().callocs, 0);
    ZEP_XML_FreeNode(t.holder);
    EXPECT_EQ(Print(copy), kSamplePrint);
    ZEP_XML_FreeNode(copy);
    EXPECT_EQ(hooks.LiveBlocks(), 0);
}

TEST(CloneNode, CopyOfAnArenaElementLiesInTheSameArena) {
    CountingHooks hooks;
    ZEP_XML_NODE *doc = nullptr;
    // Given a null pool, ZEP_XML_CreateNodeEx makes a document with an arena of its own, unlike
    // ZEP_XML_CreateNode. The sample tree then takes that arena, without which linking holder to
    // doc would be refused.
    ASSERT_EQ(ZEP_XML_CreateNodeEx(nullptr, ZEP_XML_NODE_DOCUMENT, nullptr, "doc", nullptr, &doc), 0u);
    SampleTree t(doc->pool);
    ASSERT_EQ(ZEP_XML_AppendChildNode(doc, t.holder), 0u);
    hooks.Reset();
    ZEP_XML_NODE *copy = nullptr;
    ASSERT_EQ(ZEP_XML_CloneNode(t.src, &copy), 0u);
    EXPECT_EQ(Print(copy), "p:src=text[ns:a=1 b=2](x[c=3](y=t z) w=v)");
    ExpectSound(copy, t.src, doc->pool);
    EXPECT_EQ(hooks.stats().mallocs, 0);
    ZEP_XML_NODE *self = nullptr;
    ASSERT_EQ(ZEP_XML_CloneNodeSelf(t.src, &self), 0u);
    EXPECT_EQ(self->pool, doc->pool);
    ZEP_XML_FreeNode(copy);  // frees nothing: the bytes go with the arena
    ZEP_XML_FreeNode(self);
    EXPECT_EQ(hooks.stats().frees, 0);
    ZEP_XML_FreeNode(doc);
    EXPECT_EQ(hooks.LiveBlocks(), 0);
}

// An arena lives and dies with its document, so a copied document cannot share the source's. This
// holds for the shallow copy as well.
TEST(CloneNode, CopyOfAnArenaDocumentGetsAnArenaOfItsOwn) {
    CountingHooks hooks;
    ZEP_XML_NODE *doc = nullptr;
    ASSERT_EQ(ZEP_XML_CreateNodeEx(nullptr, ZEP_XML_NODE_DOCUMENT, nullptr, "doc", "dv", &doc), 0u);
    ASSERT_EQ(ZEP_XML_AddAttr(doc, nullptr, "version", "2"), 0u);
    SampleTree t(doc->pool);
    ASSERT_EQ(ZEP_XML_AppendChildNode(doc, t.holder), 0u);
    const std::string before = Print(doc);
    for (bool deep : {true, false}) {
        SCOPED_TRACE(deep ? "deep" : "self");
        hooks.Reset();
        ZEP_XML_NODE *copy = nullptr;
        ASSERT_EQ(deep ? ZEP_XML_CloneNode(doc, &copy) : ZEP_XML_CloneNodeSelf(doc, &copy), 0u);
        EXPECT_EQ(hooks.stats().mallocs, 0);
        EXPECT_EQ(hooks.stats().callocs, 1);  // the new arena's first block
        ASSERT_NE(copy->pool, nullptr);
        EXPECT_NE(copy->pool, doc->pool);
        EXPECT_EQ(copy->pool->size, 8192);
        EXPECT_EQ(copy->isDocument, 1);
        // Passing the copy's pool makes every record and attribute prove that it carries the new
        // arena, not the one of doc.
        ExpectSound(copy, doc, copy->pool);
        EXPECT_EQ(Print(copy), deep ? before : "#doc=dv[version=2]");
        hooks.Reset();
        ZEP_XML_FreeNode(copy);  // destroys the copy's arena only
        // The small tree fits into the first block, so one calloc made the arena and one free ends
        // it, whatever the number of records.
        EXPECT_EQ(hooks.stats().frees, 1);
        EXPECT_EQ(Print(doc), before);
    }
    ZEP_XML_NODE *copy = nullptr;
    ASSERT_EQ(ZEP_XML_CloneNode(doc, &copy), 0u);
    ZEP_XML_FreeNode(doc);  // the source goes first; the copy stays whole
    EXPECT_EQ(Print(copy), before);
    ZEP_XML_FreeNode(copy);
    EXPECT_EQ(hooks.LiveBlocks(), 0);
}

TEST(CloneNode, CopyOfALargeArenaDocumentGrowsItsOwnArena) {
    CountingHooks hooks;
    ZEP_XML_NODE *doc = nullptr;
    ASSERT_EQ(ZEP_XML_CreateNodeEx(nullptr, ZEP_XML_NODE_DOCUMENT, nullptr, "doc", nullptr, &doc), 0u);
    // Twenty values of 3,001 bytes with their terminators come to 60,020 bytes, far above the
    // 8,192 of a first block, so the copy has to add blocks while it is being built.
    const std::string big(3000, 'v');
    for (int i = 0; i < 20; ++i) Child(doc, nullptr, ("e" + std::to_string(i)).c_str(), big.c_str());
    ZEP_XML_NODE *copy = nullptr;
    ASSERT_EQ(ZEP_XML_CloneNode(doc, &copy), 0u);
    EXPECT_EQ(Print(copy), Print(doc));
    ExpectSound(copy, doc, copy->pool);
    ZEP_XML_FreeNode(copy);
    ZEP_XML_FreeNode(doc);
    EXPECT_EQ(hooks.LiveBlocks(), 0);
}

// ---- Failures ----

TEST(CloneNode, FailureAtEveryAllocationLeavesNothingBehind) {
    CountingHooks hooks;
    SampleTree t;
    for (bool deep : {true, false}) {
        SCOPED_TRACE(deep ? "deep" : "self");
        ZEP_XML_NODE sentinel;
        // The failing calls must leave out alone, which the address of a local record shows. Both
        // variables are made anew in each round because the final, successful call overwrites out.
        ZEP_XML_NODE *out = &sentinel;
        long trials = FailEachAllocation(
            hooks,
            [&] {
                uint32_t rc = deep ? ZEP_XML_CloneNode(t.src, &out) : ZEP_XML_CloneNodeSelf(t.src, &out);
                if (rc == 0) {
                    EXPECT_EQ(Print(out), deep ? kSamplePrint : "p:src=text[ns:a=1 b=2]");
                    ZEP_XML_FreeNode(out);
                }
                return rc;
            },
            [&](uint32_t rc, long) {
                EXPECT_EQ(rc, ZEP_XML_ERR_NO_MEMORY);
                EXPECT_EQ(out, &sentinel);
                EXPECT_EQ(Print(t.src), kSamplePrint);
            });
        // The deep copy takes 10 records, 10 names, 6 values and 2 prefixes, 28 in sum. The
        // shallow one takes 3 records (src, ns:a, b), 3 names, 3 values and 2 prefixes, which is
        // 11.
        EXPECT_EQ(trials, deep ? 28 : 11);  // one per record and per string
    }
    ZEP_XML_FreeNode(t.holder);
}

TEST(CloneNode, FailureInTheCopysOwnArenaLeavesNothingBehind) {
    CountingHooks hooks;
    ZEP_XML_NODE *doc = nullptr;
    ASSERT_EQ(ZEP_XML_CreateNodeEx(nullptr, ZEP_XML_NODE_DOCUMENT, nullptr, "doc", nullptr, &doc), 0u);
    const std::string big(3000, 'v');
    // Eight values take 24,008 bytes with their terminators, nearly three times a first block, so
    // failures also strike while the new arena is growing and not just when it is created.
    for (int i = 0; i < 8; ++i) Child(doc, nullptr, "e", big.c_str());
    const std::string before = Print(doc);
    ZEP_XML_NODE sentinel;
    ZEP_XML_NODE *out = &sentinel;
    long trials = FailEachAllocation(
        hooks,
        [&] {
            uint32_t rc = ZEP_XML_CloneNode(doc, &out);
            if (rc == 0) ZEP_XML_FreeNode(out);
            return rc;
        },
        [&](uint32_t rc, long) {
            EXPECT_EQ(rc, ZEP_XML_ERR_NO_MEMORY);
            EXPECT_EQ(out, &sentinel);
            EXPECT_EQ(Print(doc), before);
        });
    EXPECT_GE(trials, 3);  // the first block and at least two grown ones
    ZEP_XML_FreeNode(doc);
    EXPECT_EQ(hooks.LiveBlocks(), 0);
}

TEST(CloneNode, FailureInTheSourcesArenaLeavesItAsItWas) {
    CountingHooks hooks;
    // With the source arena's block nearly full and no new block to be had, the copy fails at
    // every point from its first record to its last string, until the room left is enough.
    int room = 0;
    for (;; ++room) {
        SCOPED_TRACE(room);
        ZEP_XML_NODE *doc = nullptr;
        ASSERT_EQ(ZEP_XML_CreateNodeEx(nullptr, ZEP_XML_NODE_DOCUMENT, nullptr, "doc", nullptr, &doc), 0u);
        SampleTree t(doc->pool);
        ASSERT_EQ(ZEP_XML_AppendChildNode(doc, t.holder), 0u);
        ZEP_XML_POOL *pool = doc->pool;
        // This also ends the loop if the copy never succeeds: room grows by one each round until
        // it reaches what is left in the block.
        ASSERT_GT(pool->left, room);
        // Uses up the block except for about room bytes. It comes after the tree is built, so that
        // only the copy meets the shortage.
        ASSERT_NE(XmlPoolAlloc(pool, pool->left - room), nullptr);
        const std::string before = Print(doc);
        long live = hooks.LiveBlocks();
        ZEP_XML_NODE sentinel;
        ZEP_XML_NODE *out = &sentinel;
        hooks.Reset();
        // With the first and every later allocation failing, the arena cannot add a block and the
        // copy has to live on the room left.
        hooks.FailFrom(1);
        uint32_t rc = ZEP_XML_CloneNode(t.src, &out);
        // Failing must be switched off again here, because the next round builds a new document.
        hooks.FailAt(0);
        EXPECT_EQ(Print(doc), before);
        EXPECT_EQ(hooks.LiveBlocks(), live);
        EXPECT_EQ(pool->nextBlock, nullptr);
        // Success counts only if no allocation was even tried, which means that the copy fitted
        // into the remaining room. This is the loop's regular way out.
        if (rc == 0) {
            EXPECT_EQ(hooks.stats().failed, 0);
            EXPECT_EQ(Print(out), "p:src=text[ns:a=1 b=2](x[c=3](y=t z) w=v)");
            ZEP_XML_FreeNode(doc);
            break;
        }
        EXPECT_EQ(rc, ZEP_XML_ERR_NO_MEMORY);
        EXPECT_GT(hooks.stats().failed, 0);
        EXPECT_EQ(out, &sentinel);
        ZEP_XML_FreeNode(doc);
    }
    // Every record of the copy (five elements, three attributes) and its strings came from that
    // one block.
    EXPECT_GT(static_cast<size_t>(room), 5 * XML_ELEMENT_RECORD_SIZE + 3 * XML_ATTR_RECORD_SIZE);
    EXPECT_EQ(hooks.LiveBlocks(), 0);
}

// ---- Refusals ----

TEST(CloneNode, RefusesNullsAttributesAndTreesWithoutRoot) {
    ZEP_XML_NODE *el = Make(nullptr, "el");
    ASSERT_EQ(ZEP_XML_AddAttr(el, nullptr, "a", "1"), 0u);
    ZEP_XML_NODE sentinel;
    ZEP_XML_NODE *out = &sentinel;
    // Both functions have the same signature, so one loop puts them through the same refusals.
    for (auto clone : {ZEP_XML_CloneNode, ZEP_XML_CloneNodeSelf}) {
        EXPECT_EQ(clone(nullptr, &out), ZEP_XML_ERR_INVALID_PARAM);
        EXPECT_EQ(clone(el, nullptr), ZEP_XML_ERR_INVALID_PARAM);
        EXPECT_EQ(clone(el->firstAttr, &out), ZEP_XML_ERR_INVALID_PARAM);
    }
    // A document followed by a further top-level element, as a parse may return: no root.
    ZEP_XML_NODE *doc = nullptr;
    ASSERT_EQ(ZEP_XML_CreateNode(ZEP_XML_NODE_DOCUMENT, nullptr, "doc", nullptr, &doc), 0u);
    ZEP_XML_NODE *inner = Child(doc, nullptr, "inner");
    ZEP_XML_NODE *extra = Make(nullptr, "extra");
    // The error comes after the link is made: CheckSiblingLink accepts the pair with a null root,
    // the links are set, and the name-cache step then reports the missing root. So extra now
    // belongs to doc's chain and must not be freed separately.
    EXPECT_EQ(ZEP_XML_AddNextSiblingNode(doc, extra), ZEP_XML_ERR_INVALID_PARAM);  // linked, no root
    ASSERT_EQ(doc->next, extra);
    // inner has a parent, but the climb from it ends at doc, which has a sibling and so is no
    // root. All three nodes are refused for that one reason.
    for (auto clone : {ZEP_XML_CloneNode, ZEP_XML_CloneNodeSelf})
        for (ZEP_XML_NODE *n : {doc, inner, extra}) EXPECT_EQ(clone(n, &out), ZEP_XML_ERR_INVALID_PARAM);
    EXPECT_EQ(out, &sentinel);
    ZEP_XML_FreeNode(doc);  // releases its next chain too
    ZEP_XML_FreeNode(el);
}

// ---- Depth ----

TEST(CloneNode, CopiesAChainAMillionDeep) {
    // A clone that called itself for each level would risk running out of stack at this depth. For
    // the same reason the test walks the copy in a loop and leaves out Print and ExpectSound.
    const long depth = 1000000;
    ZEP_XML_NODE *top = Make(nullptr, "n");
    for (long i = 1; i < depth; ++i) {  // built from the bottom up, so each link is O(1)
        ZEP_XML_NODE *parent = Make(nullptr, "n");
        ASSERT_EQ(ZEP_XML_AppendChildNode(parent, top), 0u);
        top = parent;
    }
    ZEP_XML_NODE *copy = nullptr;
    ASSERT_EQ(ZEP_XML_CloneNode(top, &copy), 0u);
    long count = 0;
    const ZEP_XML_NODE *prev = nullptr;
    // prev takes the old n before n moves down. It starts as null, so the first round also checks
    // that the top of the copy has no parent.
    for (const ZEP_XML_NODE *n = copy; n; prev = n, n = n->firstChild) {
        ++count;
        ASSERT_EQ(n->parent, prev);
        ASSERT_STREQ(n->name, "n");
    }
    EXPECT_EQ(count, depth);
    ZEP_XML_NODE *mid = top;  // a copy from halfway down looks its root up once
    for (long i = 0; i < depth / 2; ++i) mid = mid->firstChild;
    ZEP_XML_NODE *half = nullptr;
    ASSERT_EQ(ZEP_XML_CloneNode(mid, &half), 0u);
    ZEP_XML_FreeNode(half);
    ZEP_XML_FreeNode(copy);
    ZEP_XML_FreeNode(top);
}

}  // namespace
