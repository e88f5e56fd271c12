// SPDX-License-Identifier: MIT
// path_test.cpp -- finding nodes by dotted paths: splitting, matching, index steps, quirks.
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "test_hooks.h"
#include "xml_path.h"
#include "zep_xml.h"

namespace {

ZEP_XML_NODE *Make(const char *prefix, const char *name) {
    ZEP_XML_NODE *n = nullptr;
    EXPECT_EQ(ZEP_XML_CreateNode(ZEP_XML_NODE_ELEMENT, prefix, name, nullptr, &n), 0u);
    return n;
}

ZEP_XML_NODE *Child(ZEP_XML_NODE *parent, const char *prefix, const char *name) {
    ZEP_XML_NODE *n = Make(prefix, name);
    EXPECT_EQ(ZEP_XML_AppendChildNode(parent, n), 0u);
    return n;
}

// ---- Splitting ----

std::vector<std::string> Split(const char *path) {
    std::string work(path);
    std::vector<std::string> steps;
    char *save = nullptr;
    for (char *s = XmlNextPathStep(&work[0], '.', &save); s; s = XmlNextPathStep(nullptr, '.', &save))
        steps.push_back(s);
    EXPECT_EQ(XmlNextPathStep(nullptr, '.', &save), nullptr);  // stays at the end
    return steps;
}

TEST(NextPathStep, SplitsAtUnescapedDots) {
    struct Case {
        const char *path;
        std::vector<std::string> steps;
    };
    const Case cases[] = {
        {"a", {"a"}},
        {"a.b.c", {"a", "b", "c"}},
        {"..a..b..", {"a", "b"}},
        {"", {}},
        {"...", {}},
        {"a\\.b.c", {"a.b", "c"}},
        {"a\\.b\\.c", {"a.b.c"}},
        {"a\\\\.b", {"a\\.b"}},       // of two backslashes only the second is dropped
        {"\\.a", {".a"}},             // a step may begin with an escaped dot
        {"a\\b", {"a\\b"}},           // a backslash before any other byte stays
        {"a\\..b", {"a.", "b"}},
        {"a\\.", {"a."}},
        {"a\\", {"a\\"}},
        {"\\", {"\\"}},
        {".\\.", {"."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Split(c.path), c.steps);
    }
}

TEST(NextPathStep, NullEverywhereGivesNull) {
    char *save = nullptr;
    EXPECT_EQ(XmlNextPathStep(nullptr, '.', &save), nullptr);
}

// ---- Matching ----

TEST(MatchPathStep, ColonStepEqualsPrefixColonName) {
    struct Case {
        const char *prefix, *name, *step;
        bool match;
    };
    const Case cases[] = {
        {nullptr, "item", "item", true},
        {nullptr, "item", "Item", false},
        {nullptr, "item", "ite", false},
        {nullptr, "item", "items", false},
        {"ns", "item", "item", true},        // no colon in the step: the local name alone
        {"ns", "item", "ns:item", true},
        {"ns", "item", "xs:item", false},
        {nullptr, "item", "ns:item", false}, // no prefix: the whole step against the name
        {nullptr, "x:y", "x:y", true},
        {"a", "bc", "xa:bcd", false},        // the whole step is compared, no substring search
        {"a", "bc", "a:bcd", false},
        {"a", "a", "a:a", true},             // prefix and name alike
        {"ns", "s", "ns:s", true},
        {"ns", "item", "xns:itemzz", false},
        {"a:b", "c", "a:b:c", true},         // a colon inside the prefix
        {"a", "bc", "a:bc", true},
        {"a", "bc", "a:b", false},
        {"a", "bc", "abc:", false},
        {"ns", "n", "ns:n", true},
        {"ns", "n", "n", true},
        {"ns", "item", "ns:", false},
        {"p", nullptr, "p:x", false},
        {nullptr, nullptr, "x", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.prefix ? c.prefix : "-") + " " + (c.name ? c.name : "-") + " " + c.step);
        ZEP_XML_NODE *n = Make(c.prefix, c.name);
        EXPECT_EQ(XmlMatchPathStep(n, c.step) == 0, c.match);
        ZEP_XML_FreeNode(n);
    }
    EXPECT_NE(XmlMatchPathStep(nullptr, "x"), 0u);
}

// ---- Lookup ----

// root: item(leaf) other item item, with an attribute "attr" on root.
class PathLookup : public ::testing::Test {
protected:
    void SetUp() override {
        root = Make(nullptr, "root");
        ASSERT_EQ(ZEP_XML_AddAttr(root, nullptr, "attr", "1"), 0u);
        nodes["item1"] = Child(root, nullptr, "item");
        nodes["other"] = Child(root, nullptr, "other");
        nodes["item2"] = Child(root, nullptr, "item");
        nodes["item3"] = Child(root, nullptr, "item");
        nodes["leaf"] = Child(nodes["item1"], nullptr, "leaf");
        nodes["root"] = root;
    }
    void TearDown() override { ZEP_XML_FreeNode(root); }

    // Looks path up and checks the status, the node found, and that out stays on failure.
    void Expect(const char *path, uint32_t status, const char *label = nullptr) {
        SCOPED_TRACE(path);
        ZEP_XML_NODE sentinel;
        ZEP_XML_NODE *out = &sentinel;
        std::string copy(path);
        EXPECT_EQ(ZEP_XML_GetNodeByUrl(root, path, &out), status);
        EXPECT_EQ(copy, path);  // the host's path is never written
        if (status == 0) {
            EXPECT_EQ(out, nodes[label]);
        } else {
            EXPECT_EQ(out, &sentinel);
        }
    }

    ZEP_XML_NODE *root = nullptr;
    std::map<std::string, ZEP_XML_NODE *> nodes;
};

TEST_F(PathLookup, FirstStepNamesTheStartNode) {
    Expect("root", 0, "root");
    Expect("item", ZEP_XML_ERR_NOT_FOUND);  // a child of that name does not count
    Expect("Root", ZEP_XML_ERR_NOT_FOUND);
    Expect("roo", ZEP_XML_ERR_NOT_FOUND);
    Expect(".", ZEP_XML_ERR_NOT_FOUND);
    Expect("....", ZEP_XML_ERR_NOT_FOUND);
}

TEST_F(PathLookup, NameStepsGoToTheFirstChildOfThatName) {
    Expect("root.item", 0, "item1");
    Expect("root.other", 0, "other");
    Expect("root.item.leaf", 0, "leaf");
    Expect(".root..item.", 0, "item1");
    Expect("..root...item...leaf..", 0, "leaf");
    Expect("root.ITEM", ZEP_XML_ERR_NOT_FOUND);
    Expect("root.missing", ZEP_XML_ERR_NOT_FOUND);
    Expect("root.item.leaf.below", ZEP_XML_ERR_NOT_FOUND);  // leaf has no children
    Expect("root.leaf", ZEP_XML_ERR_NOT_FOUND);             // only one level per step
    Expect("root.attr", ZEP_XML_ERR_NOT_FOUND);             // attributes are never visited
}

TEST_F(PathLookup, IndexStepsCountSiblingsOfTheLastName) {
    Expect("root.item.1", 0, "item1");
    Expect("root.item.2", 0, "item2");
    Expect("root.item.3", 0, "item3");
    Expect("root.item.4", ZEP_XML_ERR_NOT_FOUND);
    Expect("root.item.999999999", ZEP_XML_ERR_NOT_FOUND);
    Expect("root.other.1", 0, "other");
    Expect("root.other.2", ZEP_XML_ERR_NOT_FOUND);
    Expect("root.item.1.leaf", 0, "leaf");
    Expect("root.item.2.leaf", ZEP_XML_ERR_NOT_FOUND);
    Expect("root.item.000000002", 0, "item2");              // nine bytes, by value
    Expect("root.item.000000001", 0, "item1");
    Expect("root.item.0000000002", ZEP_XML_ERR_NOT_FOUND);  // ten bytes, whatever the value
    Expect("root.item.0000000000", ZEP_XML_ERR_NOT_FOUND);  // length is checked before value
    Expect("root.item.2a", ZEP_XML_ERR_NOT_FOUND);          // a name step
}

TEST_F(PathLookup, IndexWhereNoneMayStandOrZeroIsAUrlError) {
    Expect("root.item.0", ZEP_XML_ERR_URL);
    Expect("root.item.00", ZEP_XML_ERR_URL);
    Expect("root.item.000000000", ZEP_XML_ERR_URL);
    Expect("root.2", ZEP_XML_ERR_URL);
    Expect("root.1", ZEP_XML_ERR_URL);
    Expect("root.0000000000", ZEP_XML_ERR_URL);  // position is checked before length
    Expect("root.item.2.1", ZEP_XML_ERR_URL);
    Expect("root.item.1.1", ZEP_XML_ERR_URL);
    Expect("root.item.3.1", ZEP_XML_ERR_URL);
    Expect("root.item.5.1", ZEP_XML_ERR_NOT_FOUND);  // steps are taken in order: 5 fails first
    Expect("root..item..2..1", ZEP_XML_ERR_URL);
}

TEST_F(PathLookup, FirstStepIsANameEvenWhenDigits) {
    ZEP_XML_NODE *digits = Make(nullptr, "42");
    ZEP_XML_NODE *out = nullptr;
    EXPECT_EQ(ZEP_XML_GetNodeByUrl(digits, "42", &out), 0u);
    EXPECT_EQ(out, digits);
    ZEP_XML_FreeNode(digits);
}

TEST_F(PathLookup, PathLengthLimit) {
    std::string p511 = "root" + std::string(507, '.');
    ASSERT_EQ(p511.size(), 511u);
    Expect(p511.c_str(), 0, "root");
    std::string p511b = std::string(502, '.') + "root.item";
    ASSERT_EQ(p511b.size(), 511u);
    Expect(p511b.c_str(), 0, "item1");
    Expect((p511 + ".").c_str(), ZEP_XML_ERR_INVALID_PARAM);
    Expect(std::string(100000, 'r').c_str(), ZEP_XML_ERR_INVALID_PARAM);
}

TEST_F(PathLookup, RefusesBadArguments) {
    ZEP_XML_NODE sentinel;
    ZEP_XML_NODE *out = &sentinel;
    EXPECT_EQ(ZEP_XML_GetNodeByUrl(nullptr, "root", &out), ZEP_XML_ERR_INVALID_PARAM);
    EXPECT_EQ(ZEP_XML_GetNodeByUrl(root, nullptr, &out), ZEP_XML_ERR_INVALID_PARAM);
    EXPECT_EQ(ZEP_XML_GetNodeByUrl(root, "root", nullptr), ZEP_XML_ERR_INVALID_PARAM);
    EXPECT_EQ(ZEP_XML_GetNodeByUrl(root, "", &out), ZEP_XML_ERR_INVALID_PARAM);
    EXPECT_EQ(ZEP_XML_GetNodeByUrl(root->firstAttr, "attr", &out), ZEP_XML_ERR_INVALID_PARAM);
    EXPECT_EQ(out, &sentinel);
}

TEST_F(PathLookup, AllocatesNothing) {
    CountingHooks hooks;
    ZEP_XML_NODE *out = nullptr;
    EXPECT_EQ(ZEP_XML_GetNodeByUrl(root, "root.item.3", &out), 0u);
    EXPECT_EQ(ZEP_XML_GetNodeByUrl(root, "root.nothing", &out), ZEP_XML_ERR_NOT_FOUND);
    EXPECT_EQ(hooks.stats().mallocs + hooks.stats().callocs, 0);
}

// Names with dots, backslashes, colons and prefixes under one parent "r".
TEST(PathLookupNames, EscapesPrefixesAndQuirks) {
    ZEP_XML_NODE *r = Make(nullptr, "r");
    std::map<std::string, ZEP_XML_NODE *> n;
    n["a.b"] = Child(r, nullptr, "a.b");
    n["a\\.b"] = Child(r, nullptr, "a\\.b");
    n[".x"] = Child(r, nullptr, ".x");
    n["a\\b"] = Child(r, nullptr, "a\\b");
    n["2a"] = Child(r, nullptr, "2a");
    n["item"] = Child(r, nullptr, "item");
    n["ns:item"] = Child(r, "ns", "item");
    n["a:bc"] = Child(r, "a", "bc");
    n["ns:n"] = Child(r, "ns", "n");
    n["x:y"] = Child(r, nullptr, "x:y");
    n["ns:item.sub"] = Child(n["ns:item"], nullptr, "sub");
    Child(r, "ns", "item");  // a second ns:item
    n["ns:item#2"] = r->lastChild;
    struct Case {
        const char *path;
        uint32_t status;
        const char *label;
    };
    const Case cases[] = {
        {"r.a\\.b", 0, "a.b"},
        {"r.a\\\\.b", 0, "a\\.b"},
        {"r.\\.x", 0, ".x"},
        {"r.a\\b", 0, "a\\b"},
        {"r.2a", 0, "2a"},
        {"r.item", 0, "item"},           // the first child whose local name is item
        {"r.ns:item", 0, "ns:item"},     // the plain item before it does not match
        {"r.ns:item.sub", 0, "ns:item.sub"},
        {"r.ns:item.2", 0, "ns:item#2"}, // counts the siblings matching ns:item only
        {"r.item.2", 0, "ns:item"},      // counts every sibling whose local name is item
        {"r.item.3", 0, "ns:item#2"},
        {"r.xa:bcd", ZEP_XML_ERR_NOT_FOUND, nullptr},
        {"r.a:bc", 0, "a:bc"},
        {"r.ns:n", 0, "ns:n"},
        {"r.n", 0, "ns:n"},
        {"r.x:y", 0, "x:y"},
        {"r.a.b", ZEP_XML_ERR_NOT_FOUND, nullptr},
        {"r.xs:item", ZEP_XML_ERR_NOT_FOUND, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        std::string copy(c.path);
        ZEP_XML_NODE *out = nullptr;
        EXPECT_EQ(ZEP_XML_GetNodeByUrl(r, c.path, &out), c.status);
        EXPECT_EQ(copy, c.path);  // the backslashes are still there
        if (c.status == 0) {
            EXPECT_EQ(out, n[c.label]);
        }
    }
    ZEP_XML_FreeNode(r);
}

TEST(PathLookupNames, StartNodeWithoutNameMatchesNothing) {
    ZEP_XML_NODE *anon = Make(nullptr, nullptr);
    ZEP_XML_NODE *out = nullptr;
    EXPECT_EQ(ZEP_XML_GetNodeByUrl(anon, "x", &out), ZEP_XML_ERR_NOT_FOUND);
    EXPECT_EQ(out, nullptr);
    ZEP_XML_FreeNode(anon);
}

TEST(PathLookupNames, StartsAnywhereInTheTree) {
    ZEP_XML_NODE *doc = nullptr;
    ASSERT_EQ(ZEP_XML_CreateNode(ZEP_XML_NODE_DOCUMENT, nullptr, "doc", nullptr, &doc), 0u);
    ZEP_XML_NODE *a = Child(doc, nullptr, "a");
    ZEP_XML_NODE *b = Child(a, nullptr, "b");
    Child(doc, nullptr, "b");  // a sibling of a: never reached from a
    ZEP_XML_NODE *out = nullptr;
    EXPECT_EQ(ZEP_XML_GetNodeByUrl(a, "a.b", &out), 0u);
    EXPECT_EQ(out, b);
    EXPECT_EQ(ZEP_XML_GetNodeByUrl(a, "a.b.2", &out), ZEP_XML_ERR_NOT_FOUND);
    EXPECT_EQ(ZEP_XML_GetNodeByUrl(doc, "doc.a.b", &out), 0u);
    EXPECT_EQ(out, b);
    ZEP_XML_FreeNode(doc);
}

}  // namespace
