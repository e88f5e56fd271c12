// SPDX-License-Identifier: MIT
// tree_test.cpp -- editing and reading the tree: linking, attributes, navigation, the iterator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_hooks.h"
#include "xml_internal.h"

namespace {

// A failed create is only recorded by the EXPECT, so the function still returns n, which started
// as null. No pool is given, so the node belongs to the caller, who frees it directly or links it
// into a tree that gets freed.
ZEP_XML_NODE *Make(const char *name, int32_t kind = ZEP_XML_NODE_ELEMENT) {
    ZEP_XML_NODE *n = nullptr;
    EXPECT_EQ(ZEP_XML_CreateNode(kind, nullptr, name, nullptr, &n), 0u);
    return n;
}

// With a null pool and the document kind, the library sets up a new arena. Tests pass the
// document's pool field to ZEP_XML_CreateNodeEx to put more nodes in the same arena, and freeing
// the document gives all of it back.
ZEP_XML_NODE *ArenaDoc() {
    ZEP_XML_NODE *d = nullptr;
    EXPECT_EQ(ZEP_XML_CreateNodeEx(nullptr, ZEP_XML_NODE_DOCUMENT, nullptr, "doc", nullptr, &d), 0u);
    return d;
}

// Names of the node's children in order, checked against the links in both directions.
std::string Children(const ZEP_XML_NODE *parent) {
    std::string out;
    const ZEP_XML_NODE *prev = nullptr;
    // The comma expression moves prev onto c before c advances, so prev trails by one node. When
    // the loop ends it holds the last child, or null for an empty parent, which is what lastChild
    // is compared with.
    for (const ZEP_XML_NODE *c = parent->firstChild; c; prev = c, c = c->next) {
        EXPECT_EQ(c->parent, parent);
        EXPECT_EQ(c->prev, prev);
        if (!out.empty()) out += ' ';
        out += c->name ? c->name : "?";
    }
    EXPECT_EQ(parent->lastChild, prev);
    return out;
}

// The walk starts from a null cursor and stops at the first nonzero status. A null value is
// printed as the word null, so p, a and a null value give "p:a=null", which a real value spelled
// null would give as well.
std::string Attrs(ZEP_XML_NODE *element) {
    std::string out;
    ZEP_XML_NODE *cursor = nullptr;
    const char *p, *n, *v;
    while (ZEP_XML_GetNextSiblingAttrEx(element, &p, &n, &v, &cursor) == 0) {
        EXPECT_EQ(cursor->parent, element);
        if (!out.empty()) out += ' ';
        out += std::string(p ? p : "") + (p ? ":" : "") + n + "=" + (v ? v : "null");
    }
    // Running off the end has to put the cursor back to null. A walk that broke off at some record
    // with an error would leave it set and fail here.
    EXPECT_EQ(cursor, nullptr);
    return out;
}

// ---- Linking ----

TEST(Link, FirstLastAndSiblingPositions) {
    ZEP_XML_NODE *doc = Make("doc", ZEP_XML_NODE_DOCUMENT);
    ZEP_XML_NODE *b = Make("b");
    ASSERT_EQ(ZEP_XML_AppendChildNode(doc, b), 0u);
    EXPECT_EQ(Children(doc), "b");
    EXPECT_EQ(b->prev, nullptr);
    EXPECT_EQ(b->next, nullptr);
    // Putting a node in front of the only child must move firstChild but leave lastChild on b.
    ASSERT_EQ(ZEP_XML_AddFirstChildNode(doc, Make("a")), 0u);
    EXPECT_EQ(ZEP_XML_GetNodePrevSibling(b), doc->firstChild);
    ASSERT_EQ(ZEP_XML_AppendChildNode(doc, Make("d")), 0u);
    // The only insertion between two existing nodes: c goes between b and d, so links on both
    // neighbours change while both ends of the list stay.
    ASSERT_EQ(ZEP_XML_AddNextSiblingNode(b, Make("c")), 0u);
    ASSERT_EQ(ZEP_XML_AddNextSiblingNode(doc->lastChild, Make("e")), 0u);  // becomes lastChild
    ASSERT_EQ(ZEP_XML_AddPrevSiblingNode(doc->firstChild, Make("_")), 0u);  // becomes firstChild
    // The list grew as b, then a b, a b d, a b c d, a b c d e, and last _ a b c d e. Children also
    // checks the prev links and lastChild of the result.
    EXPECT_EQ(Children(doc), "_ a b c d e");
    ZEP_XML_NODE *empty = Make("empty");
    // On a childless parent, adding at the front has to set lastChild too. Children would report a
    // mismatch if only firstChild were set.
    ASSERT_EQ(ZEP_XML_AddFirstChildNode(empty, Make("only")), 0u);
    EXPECT_EQ(Children(empty), "only");
    ZEP_XML_FreeNode(empty);
    ZEP_XML_FreeNode(doc);
}

// Each row breaks one linking rule, and the trees must look the same afterwards. All rows share
// one set of nodes, so a call that linked something by mistake would also disturb the rows after
// it.
TEST(Link, Refusals) {
    CountingHooks hooks;
    ZEP_XML_NODE *doc = Make("doc", ZEP_XML_NODE_DOCUMENT);
    ZEP_XML_NODE *r = Make("r"), *d = Make("d"), *n = Make("n"), *linked = Make("linked");
    ZEP_XML_NODE *dd = Make("dd");
    // The trees are r > d > dd, and linked below doc. That gives a parent or reference one and two
    // levels inside the tree of r, while n stays detached for the whole table.
    ZEP_XML_AppendChildNode(r, d);
    ZEP_XML_AppendChildNode(d, dd);
    ZEP_XML_AppendChildNode(doc, linked);
    ZEP_XML_AddAttr(doc, nullptr, "k", "v");
    ZEP_XML_NODE *attr = doc->firstAttr;
    ZEP_XML_NODE *arenaDoc = ArenaDoc();
    ZEP_XML_NODE *arenaElem = nullptr;
    // Created in the arena of arenaDoc but not linked to it, so the rows can offer an arena node
    // that has no parent to a tree built through the hooks.
    ZEP_XML_CreateNodeEx(arenaDoc->pool, ZEP_XML_NODE_ELEMENT, nullptr, "ae", nullptr, &arenaElem);
    ZEP_XML_NODE *plainDoc = Make("pd", ZEP_XML_NODE_DOCUMENT);

    // The four link functions share one signature. In a row, a is the parent or the reference
    // sibling and b is the node to be linked.
    struct {
        const char *what;
        uint32_t (*fn)(ZEP_XML_NODE *, ZEP_XML_NODE *);
        ZEP_XML_NODE *a, *b;
    } cases[] = {
        {"null parent", ZEP_XML_AppendChildNode, nullptr, n},
        {"null child", ZEP_XML_AddFirstChildNode, doc, nullptr},
        {"own parent", ZEP_XML_AppendChildNode, n, n},
        {"parent inside the child's tree", ZEP_XML_AppendChildNode, d, r},
        {"parent inside the child's tree (first)", ZEP_XML_AddFirstChildNode, d, r},
        {"attribute as parent", ZEP_XML_AppendChildNode, attr, n},
        {"attribute as child", ZEP_XML_AppendChildNode, r, attr},
        {"arena document as child", ZEP_XML_AppendChildNode, doc, arenaDoc},
        {"child still linked", ZEP_XML_AppendChildNode, r, linked},
        {"child still linked (first)", ZEP_XML_AddFirstChildNode, r, d},
        {"arena element into hook tree", ZEP_XML_AppendChildNode, doc, arenaElem},
        {"hook element into arena tree", ZEP_XML_AddFirstChildNode, arenaDoc, n},
        {"sibling of itself", ZEP_XML_AddNextSiblingNode, n, n},
        {"null reference", ZEP_XML_AddPrevSiblingNode, nullptr, n},
        {"document as sibling", ZEP_XML_AddNextSiblingNode, linked, plainDoc},
        {"document as sibling (prev)", ZEP_XML_AddPrevSiblingNode, linked, plainDoc},
        {"arena document as reference", ZEP_XML_AddNextSiblingNode, arenaDoc, arenaElem},
        {"reference inside the node's tree", ZEP_XML_AddNextSiblingNode, d, r},
        {"reference deep inside the node's tree", ZEP_XML_AddPrevSiblingNode, dd, r},
        {"parent deep inside the child's tree", ZEP_XML_AppendChildNode, dd, r},
        {"attribute as reference", ZEP_XML_AddNextSiblingNode, attr, n},
        {"attribute as sibling", ZEP_XML_AddPrevSiblingNode, linked, attr},
        {"sibling still linked", ZEP_XML_AddNextSiblingNode, linked, d},
        {"arena element beside hook node", ZEP_XML_AddNextSiblingNode, linked, arenaElem},
    };
    for (auto &c : cases) {
        // The snapshot covers the direct children of three trees. The detached nodes n and
        // arenaElem appear in none of them, so their parent fields are checked separately below.
        std::string before = Children(doc) + "|" + Children(r) + "|" + Children(arenaDoc);
        EXPECT_EQ(c.fn(c.a, c.b), ZEP_XML_ERR_INVALID_PARAM) << c.what;
        EXPECT_EQ(Children(doc) + "|" + Children(r) + "|" + Children(arenaDoc), before) << c.what;
        EXPECT_EQ(n->parent, nullptr) << c.what;
        EXPECT_EQ(arenaElem->parent, nullptr) << c.what;
    }
    // A plain document can be nested as a child; an arena element joins its own document.
    EXPECT_EQ(ZEP_XML_AppendChildNode(r, plainDoc), 0u);
    EXPECT_EQ(ZEP_XML_AppendChildNode(arenaDoc, arenaElem), 0u);
    // No row linked n, so it is freed alone. Freeing r also releases d, dd and the nested
    // plainDoc, and freeing doc releases linked and the attribute, which is why the live count can
    // reach zero.
    ZEP_XML_FreeNode(n);
    ZEP_XML_FreeNode(r);
    ZEP_XML_FreeNode(doc);
    ZEP_XML_FreeNode(arenaDoc);
    EXPECT_EQ(hooks.LiveBlocks(), 0);
}

TEST(Link, SiblingWithoutParentLinksButReportsNoRoot) {
    CountingHooks hooks;
    ZEP_XML_NODE *a = Make("a"), *b = Make("b"), *c = Make("c");
    // Here the error status does not mean that nothing happened: the siblings are linked, and the
    // status reports that the tree has no single root. In the Refusals test the same code comes
    // with unchanged trees.
    EXPECT_EQ(ZEP_XML_AddNextSiblingNode(a, b), ZEP_XML_ERR_INVALID_PARAM);
    EXPECT_EQ(a->next, b);
    EXPECT_EQ(b->prev, a);
    // Without a document at the root there is no name cache to use, so b keeps its own copy of the
    // name.
    EXPECT_EQ(b->ownsName, 1);
    EXPECT_EQ(ZEP_XML_AddPrevSiblingNode(a, c), ZEP_XML_ERR_INVALID_PARAM);
    EXPECT_EQ(c->next, a);
    // Appending below a node of that chain: linked, but the tree has no root.
    ZEP_XML_NODE *d = Make("d");
    EXPECT_EQ(ZEP_XML_AppendChildNode(b, d), ZEP_XML_ERR_INVALID_PARAM);
    EXPECT_EQ(d->parent, b);
    // The chain is c, a, b. Taking out a and then b leaves three separate nodes, so each can be
    // freed by itself, with d going along with b.
    ZEP_XML_RemoveNode(a);
    ZEP_XML_RemoveNode(b);
    ZEP_XML_FreeNode(a);
    ZEP_XML_FreeNode(b);
    ZEP_XML_FreeNode(c);
    EXPECT_EQ(hooks.LiveBlocks(), 0);
}

TEST(Link, ArenaSiblingChainKeepsArenaMemoryAwayFromTheHooks) {
    CountingHooks hooks;
    ZEP_XML_NODE *doc = ArenaDoc();
    ZEP_XML_NODE *x = nullptr, *y = nullptr;
    ZEP_XML_CreateNodeEx(doc->pool, ZEP_XML_NODE_ELEMENT, nullptr, "x", nullptr, &x);
    ZEP_XML_CreateNodeEx(doc->pool, ZEP_XML_NODE_ELEMENT, nullptr, "y", nullptr, &y);
    EXPECT_EQ(ZEP_XML_AddNextSiblingNode(x, y), ZEP_XML_ERR_INVALID_PARAM);  // linked, no root
    // Building the document and the nodes may take memory from the hooks, so the counters are
    // cleared first and the checks below see only the two SetNode calls.
    hooks.Reset();
    EXPECT_EQ(ZEP_XML_SetNode(y, "p", "renamed", "v"), 0u);
    // This replaces the strings stored by the call before. A string from the arena that was handed
    // to the free hook would show up in frees or foreignFrees.
    EXPECT_EQ(ZEP_XML_SetNode(y, "", "", ""), 0u);
    EXPECT_EQ(hooks.stats().mallocs + hooks.stats().frees, 0);
    EXPECT_EQ(hooks.stats().foreignFrees, 0);
    // x and y were never linked below doc and are not freed by hand. Their memory belongs to the
    // pool and goes with the document.
    ZEP_XML_FreeNode(doc);
    EXPECT_EQ(hooks.LiveBlocks(), 0);
}

TEST(Link, InterningFollowsTheRoot) {
    ZEP_XML_NODE *doc = Make("doc", ZEP_XML_NODE_DOCUMENT);
    ZEP_XML_NODE *a = Make("a"), *b = Make("b"), *c = Make("c");
    ZEP_XML_AppendChildNode(doc, a);
    ZEP_XML_AddPrevSiblingNode(a, b);
    ZEP_XML_AddNextSiblingNode(a, c);
    // One node came in by append, one as previous sibling and one as next sibling. All three
    // routes must move the name into the document's cache, after which the node no longer owns it.
    for (ZEP_XML_NODE *n : {a, b, c}) EXPECT_EQ(n->ownsName, 0) << n->name;
    ZEP_XML_NODE *root = Make("root"), *e = Make("e");
    // The top of this tree is an element, not a document, so linking leaves the name owned by the
    // node.
    ZEP_XML_AddFirstChildNode(root, e);
    EXPECT_EQ(e->ownsName, 1);
    ZEP_XML_FreeNode(root);
    ZEP_XML_FreeNode(doc);
}

TEST(Remove, DetachesAndRelinks) {
    ZEP_XML_NODE *doc = Make("doc", ZEP_XML_NODE_DOCUMENT);
    ZEP_XML_NODE *a = Make("a"), *b = Make("b"), *c = Make("c"), *only = Make("only");
    ZEP_XML_AppendChildNode(doc, a);
    ZEP_XML_AppendChildNode(doc, b);
    ZEP_XML_AppendChildNode(doc, c);
    // b gets a child and an attribute so that the checks after the removal can tell whether its
    // subtree came out whole.
    ZEP_XML_AppendChildNode(b, only);
    ZEP_XML_AddAttr(b, nullptr, "k", "v");

    EXPECT_EQ(ZEP_XML_RemoveNode(nullptr), ZEP_XML_ERR_INVALID_PARAM);
    // A node with neither parent nor siblings has nothing to be detached from, which is an error
    // and not a silent success. The second removal of b below fails for the same reason.
    EXPECT_EQ(ZEP_XML_RemoveNode(doc), ZEP_XML_ERR_INVALID_PARAM);
    EXPECT_EQ(ZEP_XML_RemoveNode(b->firstAttr), ZEP_XML_ERR_INVALID_PARAM);
    ASSERT_EQ(ZEP_XML_RemoveNode(b), 0u);
    EXPECT_EQ(Children(doc), "a c");
    // All three links must be cleared, because the link functions refuse a node that is still
    // linked and b is appended again further down.
    EXPECT_EQ(b->parent, nullptr);
    EXPECT_EQ(b->prev, nullptr);
    EXPECT_EQ(b->next, nullptr);
    EXPECT_EQ(ZEP_XML_RemoveNode(b), ZEP_XML_ERR_INVALID_PARAM);
    EXPECT_EQ(Children(b), "only");
    EXPECT_EQ(Attrs(b), "k=v");
    // The whole subtree can be linked again elsewhere.
    ASSERT_EQ(ZEP_XML_AppendChildNode(c, b), 0u);
    EXPECT_EQ(Children(c), "b");
    // Removing the sole child has to clear both ends of the list. From here on only is outside the
    // tree, so it needs its own free.
    ASSERT_EQ(ZEP_XML_RemoveNode(only), 0u);
    EXPECT_EQ(b->firstChild, nullptr);
    EXPECT_EQ(b->lastChild, nullptr);
    ZEP_XML_FreeNode(only);
    ZEP_XML_FreeNode(doc);
}

// ---- Attributes ----

TEST(Attr, AddReadsBackInOrder) {
    CountingHooks hooks;
    ZEP_XML_NODE *doc = Make("doc", ZEP_XML_NODE_DOCUMENT);  // documents carry attributes too
    EXPECT_EQ(ZEP_XML_AddAttr(doc, nullptr, "a", "1"), 0u);
    EXPECT_EQ(ZEP_XML_AddAttr(doc, "p", "a", "2"), 0u);  // another prefix: another attribute
    EXPECT_EQ(ZEP_XML_AddAttr(doc, "q", "a", nullptr), 0u);
    // An empty value is stored as no value, so b reads back as null just like q:a, which was added
    // with a null pointer.
    EXPECT_EQ(ZEP_XML_AddAttr(doc, "", "b", ""), 0u);
    EXPECT_EQ(Attrs(doc), "a=1 p:a=2 q:a=null b=null");
    // Prefix and name together identify an attribute. A duplicate is refused and does not
    // overwrite, so p:a is still 2 in the check below.
    EXPECT_EQ(ZEP_XML_AddAttr(doc, "p", "a", "3"), ZEP_XML_ERR_EXIST);
    EXPECT_EQ(ZEP_XML_AddAttr(doc, "", "a", "3"), ZEP_XML_ERR_EXIST);  // "" and null both mean none
    EXPECT_EQ(ZEP_XML_AddAttr(doc, nullptr, "b", "3"), ZEP_XML_ERR_EXIST);
    EXPECT_EQ(Attrs(doc), "a=1 p:a=2 q:a=null b=null");
    // The pointers are compared, not the text, since only an equal address proves that the record
    // uses the first cache slot and not a copy of its own.
    EXPECT_EQ(doc->firstAttr->name, doc->nameCache[0]);  // interned in the document
    ZEP_XML_FreeNode(doc);
    EXPECT_EQ(hooks.LiveBlocks(), 0);
}

TEST(Attr, ArgumentChecks) {
    ZEP_XML_NODE *e = Make("e");
    ZEP_XML_AddAttr(e, nullptr, "k", "v");
    ZEP_XML_NODE *attr = e->firstAttr;
    // The outputs start as "x" so that the string checks near the end can show that no refused
    // call wrote to them.
    const char *p = "x", *n = "x", *v = "x";
    ZEP_XML_NODE *cur = nullptr;
    const uint32_t bad = ZEP_XML_ERR_INVALID_PARAM;
    EXPECT_EQ(ZEP_XML_AddAttr(nullptr, nullptr, "k", "v"), bad);
    EXPECT_EQ(ZEP_XML_AddAttr(e, nullptr, nullptr, "v"), bad);
    EXPECT_EQ(ZEP_XML_AddAttr(e, nullptr, "", "v"), bad);
    EXPECT_EQ(ZEP_XML_AddAttr(attr, nullptr, "k2", "v"), bad);
    EXPECT_EQ(ZEP_XML_SetAttr(nullptr, nullptr, "k", "v"), bad);
    EXPECT_EQ(ZEP_XML_SetAttr(e, nullptr, nullptr, "v"), bad);
    EXPECT_EQ(ZEP_XML_SetAttr(attr, nullptr, "k", "v"), bad);
    EXPECT_EQ(ZEP_XML_RemoveAttr(nullptr, nullptr, "k"), bad);
    EXPECT_EQ(ZEP_XML_RemoveAttr(e, nullptr, nullptr), bad);
    EXPECT_EQ(ZEP_XML_GetAttr(e, nullptr, "k", nullptr), bad);
    EXPECT_EQ(ZEP_XML_GetAttr(e, nullptr, nullptr, &v), bad);
    EXPECT_EQ(ZEP_XML_GetAttr(attr, nullptr, "k", &v), bad);
    EXPECT_EQ(ZEP_XML_GetFirstAttr(e, nullptr, &n, &v), bad);
    EXPECT_EQ(ZEP_XML_GetFirstAttr(e, &p, nullptr, &v), bad);
    EXPECT_EQ(ZEP_XML_GetFirstAttr(e, &p, &n, nullptr), bad);
    EXPECT_EQ(ZEP_XML_GetFirstAttrEx(nullptr, &p, &n, &v, &cur), bad);
    EXPECT_EQ(ZEP_XML_GetNextSiblingAttr(e, nullptr, nullptr, &p, &n, &v), bad);
    EXPECT_EQ(ZEP_XML_GetNextSiblingAttr(e, nullptr, "k", &p, nullptr, &v), bad);
    EXPECT_EQ(ZEP_XML_GetNextSiblingAttrEx(e, &p, &n, &v, nullptr), bad);
    EXPECT_EQ(ZEP_XML_GetNextSiblingAttrEx(e, &p, &n, nullptr, &cur), bad);
    EXPECT_STREQ(p, "x");
    EXPECT_STREQ(n, "x");
    EXPECT_STREQ(v, "x");
    EXPECT_EQ(Attrs(e), "k=v");
    ZEP_XML_FreeNode(e);
}

TEST(Attr, TreeWithoutRootIsRefused) {
    ZEP_XML_NODE *a = Make("a"), *b = Make("b");
    ZEP_XML_AddAttr(a, nullptr, "k", "v");
    ZEP_XML_AddNextSiblingNode(a, b);
    // Adding an attribute in a tree without a root changes nothing, unlike linking a sibling
    // there, which goes through and reports the same code.
    EXPECT_EQ(ZEP_XML_AddAttr(b, nullptr, "k", "v"), ZEP_XML_ERR_INVALID_PARAM);
    EXPECT_EQ(b->firstAttr, nullptr);
    // Changing a value there works but reports the missing root.
    EXPECT_EQ(ZEP_XML_SetAttr(a, nullptr, "k", "w"), ZEP_XML_ERR_INVALID_PARAM);
    EXPECT_STREQ(a->firstAttr->value, "w");
    // The lookup result comes first: for an attribute that does not exist the caller gets not
    // found, and the missing root is not reported.
    EXPECT_EQ(ZEP_XML_SetAttr(a, nullptr, "missing", "w"), ZEP_XML_ERR_NOT_FOUND);
    ZEP_XML_RemoveNode(b);
    EXPECT_EQ(ZEP_XML_AddAttr(b, nullptr, "k", "v"), 0u);  // its own root now
    EXPECT_EQ(b->firstAttr->ownsName, 1);                   // and no document: not interned
    ZEP_XML_FreeNode(a);
    ZEP_XML_FreeNode(b);
}

TEST(Attr, SetChangesOnlyExistingValues) {
    CountingHooks hooks;
    ZEP_XML_NODE *e = Make("e");
    ZEP_XML_AddAttr(e, nullptr, "k", "v");
    ZEP_XML_AddAttr(e, "p", "k", "w");
    EXPECT_EQ(ZEP_XML_SetAttr(e, nullptr, "missing", "x"), ZEP_XML_ERR_NOT_FOUND);
    EXPECT_EQ(ZEP_XML_SetAttr(e, "", "k", "new"), 0u);  // "" finds the one without prefix
    EXPECT_EQ(ZEP_XML_SetAttr(e, "p", "k", ""), 0u);
    // The second record is p:k. Setting "" drops its value to null and clears ownsValue, so no
    // stale ownership is left for a later free.
    EXPECT_EQ(e->firstAttr->next->value, nullptr);
    EXPECT_EQ(e->firstAttr->next->ownsValue, 0);
    EXPECT_EQ(Attrs(e), "k=new p:k=null");
    // The next allocation fails, and that is the copy of the new value. The old value must not be
    // given up before the copy exists.
    hooks.FailAt(1);
    EXPECT_EQ(ZEP_XML_SetAttr(e, nullptr, "k", "again"), ZEP_XML_ERR_NO_MEMORY);
    EXPECT_EQ(Attrs(e), "k=new p:k=null");
    ZEP_XML_FreeNode(e);
    EXPECT_EQ(hooks.LiveBlocks(), 0);
}

TEST(Attr, SetInternsOnceTheElementIsInADocument) {
    ZEP_XML_NODE *doc = Make("doc", ZEP_XML_NODE_DOCUMENT), *e = Make("e");
    ZEP_XML_AddAttr(e, nullptr, "k", "v");
    EXPECT_EQ(e->firstAttr->ownsName, 1);
    ZEP_XML_AppendChildNode(doc, e);
    // The name was an owned copy from before e joined the document. Setting the value also moves
    // the name into the document's cache, which ZEP_XML_SetAttrValueEx does not do for an existing
    // attribute.
    EXPECT_EQ(ZEP_XML_SetAttr(e, nullptr, "k", "w"), 0u);
    EXPECT_EQ(e->firstAttr->ownsName, 0);
    EXPECT_STREQ(e->firstAttr->name, "k");
    ZEP_XML_FreeNode(doc);
}

TEST(Attr, RemoveKeepsOrder) {
    CountingHooks hooks;
    ZEP_XML_NODE *e = Make("e");
    for (const char *n : {"a", "b", "c"}) ZEP_XML_AddAttr(e, nullptr, n, n);
    EXPECT_EQ(ZEP_XML_RemoveAttr(e, nullptr, "missing"), ZEP_XML_ERR_NOT_FOUND);
    EXPECT_EQ(ZEP_XML_RemoveAttr(e, "", "b"), 0u);
    EXPECT_EQ(Attrs(e), "a=a c=c");
    // a is the head of the list now, so this removal has to move firstAttr, where removing b only
    // joined its neighbours.
    EXPECT_EQ(ZEP_XML_RemoveAttr(e, nullptr, "a"), 0u);
    EXPECT_EQ(Attrs(e), "c=c");
    ZEP_XML_FreeNode(e);
    EXPECT_EQ(hooks.LiveBlocks(), 0);
}

TEST(Attr, GetAndWalk) {
    ZEP_XML_NODE *e = Make("e");
    const char *p = nullptr, *n = nullptr, *v = "untouched";
    ZEP_XML_NODE *cursor = reinterpret_cast<ZEP_XML_NODE *>(0x1);
    EXPECT_EQ(ZEP_XML_GetFirstAttr(e, &p, &n, &v), ZEP_XML_ERR_NOT_FOUND);
    EXPECT_STREQ(v, "untouched");
    cursor = nullptr;
    // A null cursor asks for the first attribute. With none present the status is not found, and
    // the cursor stays null.
    EXPECT_EQ(ZEP_XML_GetNextSiblingAttrEx(e, &p, &n, &v, &cursor), ZEP_XML_ERR_NOT_FOUND);
    EXPECT_EQ(cursor, nullptr);

    ZEP_XML_AddAttr(e, nullptr, "a", "1");
    ZEP_XML_AddAttr(e, "x", "b", nullptr);
    EXPECT_EQ(ZEP_XML_GetAttr(e, nullptr, "a", &v), 0u);
    EXPECT_STREQ(v, "1");
    v = nullptr;
    EXPECT_EQ(ZEP_XML_GetAttr(e, "", "a", &v), 0u);  // "" means no prefix
    EXPECT_STREQ(v, "1");
    EXPECT_EQ(ZEP_XML_GetAttr(e, "x", "b", &v), 0u);
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(ZEP_XML_GetFirstAttrEx(e, &p, &n, &v, &cursor), 0u);
    EXPECT_EQ(cursor, e->firstAttr);
    EXPECT_EQ(p, nullptr);
    EXPECT_STREQ(n, "a");
    // The cursor is optional when fetching the first attribute, but ZEP_XML_GetNextSiblingAttrEx
    // refuses a null one because it has no other way to know the position.
    EXPECT_EQ(ZEP_XML_GetFirstAttrEx(e, &p, &n, &v, nullptr), 0u);
    // Without a cursor, the current attribute is found again by prefix and name, and the one after
    // it is returned.
    EXPECT_EQ(ZEP_XML_GetNextSiblingAttr(e, nullptr, "a", &p, &n, &v), 0u);
    EXPECT_STREQ(p, "x");
    EXPECT_STREQ(n, "b");
    EXPECT_EQ(ZEP_XML_GetNextSiblingAttr(e, "x", "b", &p, &n, &v), ZEP_XML_ERR_NOT_FOUND);
    p = n = nullptr;
    EXPECT_EQ(ZEP_XML_GetNextSiblingAttr(e, "", "a", &p, &n, &v), 0u);
    EXPECT_STREQ(p, "x");
    EXPECT_STREQ(n, "b");
    ZEP_XML_FreeNode(e);
}

TEST(Attr, AllocationFailuresLeaveTheElementUnchanged) {
    CountingHooks hooks;
    ZEP_XML_NODE *e = Make("e");
    ZEP_XML_AddAttr(e, nullptr, "keep", "1");
    long trials = FailEachAllocation(
        hooks,
        [&] {
            uint32_t rc = ZEP_XML_AddAttr(e, "p", "name", "value");
            // The round that succeeds takes the attribute out again, so the element ends as it
            // began.
            if (rc == 0) ZEP_XML_RemoveAttr(e, "p", "name");
            return rc;
        },
        [&](uint32_t rc, long) {
            EXPECT_EQ(rc, ZEP_XML_ERR_NO_MEMORY);
            EXPECT_EQ(Attrs(e), "keep=1");
        });
    EXPECT_EQ(trials, 4);  // record, prefix, name, value
    ZEP_XML_FreeNode(e);
    EXPECT_EQ(hooks.LiveBlocks(), 0);
}

TEST(Attr, ArenaDocumentFreesNothing) {
    CountingHooks hooks;
    ZEP_XML_NODE *doc = ArenaDoc();
    // Only the attribute calls are to be counted, not the setup of the arena. Add, set, remove and
    // the refused duplicate must all leave both counters at zero.
    hooks.Reset();
    ZEP_XML_AddAttr(doc, "p", "a-long-attribute-name", "v");
    ZEP_XML_AddAttr(doc, nullptr, "b", "v");
    ZEP_XML_SetAttr(doc, "p", "a-long-attribute-name", "w");
    ZEP_XML_RemoveAttr(doc, nullptr, "b");
    EXPECT_EQ(ZEP_XML_AddAttr(doc, "p", "a-long-attribute-name", "dup"), ZEP_XML_ERR_EXIST);
    EXPECT_EQ(hooks.stats().mallocs + hooks.stats().frees, 0);
    EXPECT_EQ(Attrs(doc), "p:a-long-attribute-name=w");
    ZEP_XML_FreeNode(doc);
    EXPECT_EQ(hooks.LiveBlocks(), 0);
}

// ---- Navigation ----

TEST(Navigate, AccessorsAndCounts) {
    EXPECT_EQ(ZEP_XML_GetNodeFirstChild(nullptr), nullptr);
    EXPECT_EQ(ZEP_XML_GetNodeLastChild(nullptr), nullptr);
    EXPECT_EQ(ZEP_XML_GetNodeNextSibling(nullptr), nullptr);
    EXPECT_EQ(ZEP_XML_GetNodePrevSibling(nullptr), nullptr);
    EXPECT_EQ(ZEP_XML_GetNodeParent(nullptr), nullptr);
    EXPECT_EQ(ZEP_XML_Iterator(nullptr), nullptr);
    uint32_t count = 99;
    EXPECT_EQ(ZEP_XML_GetNodeChildNum(nullptr, &count), ZEP_XML_ERR_INVALID_PARAM);
    EXPECT_EQ(ZEP_XML_GetNodeValue(nullptr, nullptr, nullptr, nullptr, nullptr), ZEP_XML_ERR_INVALID_PARAM);

    ZEP_XML_NODE *doc = Make("doc", ZEP_XML_NODE_DOCUMENT), *a = Make("a"), *b = Make("b");
    EXPECT_EQ(ZEP_XML_GetNodeChildNum(doc, nullptr), ZEP_XML_ERR_INVALID_PARAM);
    ZEP_XML_AddAttr(doc, "p", "k", "v");
    EXPECT_EQ(ZEP_XML_GetNodeChildNum(doc, &count), 0u);
    // count held 99 before the call, so a zero here was really written.
    EXPECT_EQ(count, 0u);  // attributes are not children
    ZEP_XML_AppendChildNode(doc, a);
    ZEP_XML_AppendChildNode(doc, b);
    EXPECT_EQ(ZEP_XML_GetNodeChildNum(doc, &count), 0u);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(ZEP_XML_GetNodeFirstChild(doc), a);
    EXPECT_EQ(ZEP_XML_GetNodeLastChild(doc), b);
    EXPECT_EQ(ZEP_XML_GetNodeNextSibling(a), b);
    EXPECT_EQ(ZEP_XML_GetNodePrevSibling(b), a);
    EXPECT_EQ(ZEP_XML_GetNodeParent(b), doc);

    int32_t kind = -1;
    const char *p = nullptr, *n = nullptr, *v = nullptr;
    // Each output may be null, and the caller then simply does not get that part.
    EXPECT_EQ(ZEP_XML_GetNodeValue(doc, nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(ZEP_XML_GetNodeValue(doc, &kind, &p, &n, &v), 0u);
    EXPECT_EQ(kind, ZEP_XML_NODE_DOCUMENT);
    EXPECT_STREQ(n, "doc");
    // An attribute record: its element, the next attribute, and nothing beyond its layout.
    ZEP_XML_NODE *attr = doc->firstAttr;
    EXPECT_EQ(ZEP_XML_GetNodeValue(attr, &kind, &p, &n, &v), 0u);
    EXPECT_EQ(kind, ZEP_XML_NODE_ATTR);
    EXPECT_STREQ(p, "p");
    EXPECT_STREQ(v, "v");
    EXPECT_EQ(ZEP_XML_GetNodeParent(attr), doc);
    EXPECT_EQ(ZEP_XML_GetNodeNextSibling(attr), nullptr);
    // For an attribute record the child and previous-sibling accessors answer null, and the
    // iterator refuses to start from it. Only parent and next carry real links.
    EXPECT_EQ(ZEP_XML_GetNodeFirstChild(attr), nullptr);
    EXPECT_EQ(ZEP_XML_GetNodeLastChild(attr), nullptr);
    EXPECT_EQ(ZEP_XML_GetNodePrevSibling(attr), nullptr);
    EXPECT_EQ(ZEP_XML_Iterator(attr), nullptr);
    EXPECT_EQ(ZEP_XML_GetNodeChildNum(attr, &count), ZEP_XML_ERR_INVALID_PARAM);
    ZEP_XML_FreeNode(doc);
}

TEST(Navigate, IteratorWalksInDocumentOrder) {
    // doc > a > (b > d, c), then e beside a
    ZEP_XML_NODE *doc = Make("doc", ZEP_XML_NODE_DOCUMENT);
    ZEP_XML_NODE *a = Make("a"), *b = Make("b"), *c = Make("c"), *d = Make("d"), *e = Make("e");
    ZEP_XML_AppendChildNode(doc, a);
    ZEP_XML_AppendChildNode(a, b);
    ZEP_XML_AppendChildNode(a, c);
    ZEP_XML_AppendChildNode(b, d);
    ZEP_XML_AppendChildNode(doc, e);
    // Were attributes part of the walk, the word never would turn up in the collected order.
    ZEP_XML_AddAttr(b, nullptr, "never", "visited");
    std::string order;
    for (ZEP_XML_NODE *n = doc; n; n = ZEP_XML_Iterator(n)) order += n->name;
    // A node comes before its children and the children before the next sibling: doc, a, b, d, c,
    // e, joined without spaces.
    EXPECT_EQ(order, "docabdce");
    EXPECT_EQ(ZEP_XML_Iterator(d), c);  // last of one subtree to the next sibling subtree
    // c is the last child of a, so the walk climbs to a and goes on with e. It is not limited to
    // the subtree it was started in, so a caller who wants only that subtree has to stop it.
    EXPECT_EQ(ZEP_XML_Iterator(c), e);
    ZEP_XML_NODE *lone = Make("lone");
    EXPECT_EQ(ZEP_XML_Iterator(lone), nullptr);
    ZEP_XML_FreeNode(lone);
    ZEP_XML_FreeNode(doc);
}

}  // namespace
