// SPDX-License-Identifier: MIT
// hpp_test.cpp -- the C++ header kel_xml.hpp: child ranges, typed reads and writes of every
// width, failed reads, names with prefixes, and ownership (moves and frees counted through the
// memory hooks).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string_view>
#include <type_traits>
#include <utility>
#include <string>
#include <vector>

#include "kel_xml.hpp"
#include "test_hooks.h"

namespace {

using kel_xml::Document;
using kel_xml::Node;

// A failed parse is recorded with EXPECT and not ASSERT, since gtest's ASSERT macros return
// without a value and so work only in void functions. The test then goes on with whatever document
// the result holds, and the text in the failure message tells which input it was.
Document Parse(const char *text) {
    kel_xml::ParseResult r = Document::parse(text);
    EXPECT_TRUE(r) << text;
    // The move is written out because a return moves a local variable by itself, but not a member
    // of one.
    return std::move(r.document);
}

// The qualified names of a range's nodes, in order.
std::vector<std::string> Names(kel_xml::Children range) {
    std::vector<std::string> out;
    // The range is walked in document order, so the tests can compare both which nodes come and in
    // what sequence; a prefixed node shows as "p:a", an unprefixed one as plain "a".
    for (Node n : range)
        out.push_back(n.prefix().empty() ? std::string(n.name())
                                         : std::string(n.prefix()) + ":" + std::string(n.name()));
    return out;
}

// ---- Child ranges ----

TEST(HppChildren, EmptyAndSingleChildRanges) {
    Document doc = Parse("<r><one/></r>");
    Node root = doc.root();
    Node one = root.child("one");
    ASSERT_TRUE(one);
    EXPECT_TRUE(one.children().empty());
    // Filtering by the node's own name finds nothing either: a range covers the children, not the
    // node it starts from.
    EXPECT_TRUE(one.children("one").empty());
    int seen = 0;
    // The loop body must not run at all, so begin and end of an empty range have to compare equal
    // at once.
    for (Node n : one.children()) seen += n ? 1 : 0;
    EXPECT_EQ(seen, 0);

    EXPECT_EQ(Names(root.children()), std::vector<std::string>{"one"});
    EXPECT_EQ(Names(root.children("one")), std::vector<std::string>{"one"});
    EXPECT_TRUE(root.children("two").empty());
    // std::distance needs the iterator's standard traits, so this also holds the iterators usable
    // with the standard algorithms.
    EXPECT_EQ(std::distance(root.children().begin(), root.children().end()), 1);
    // Node equality is about the tree node referred to: the parent reached from below equals the
    // root taken from the document.
    EXPECT_EQ(one.parent(), root);
}

// A bare name matches whatever the prefix, a prefixed one only that exact prefix. Of the five
// children "a" picks four, leaving out b, while "q:a" picks one.
TEST(HppChildren, NamesFilterLikePaths) {
    Document doc = Parse("<r><a/><p:a/><b/><q:a/><a/></r>");
    Node root = doc.root();
    EXPECT_EQ(Names(root.children()), (std::vector<std::string>{"a", "p:a", "b", "q:a", "a"}));
    EXPECT_EQ(Names(root.children("a")), (std::vector<std::string>{"a", "p:a", "q:a", "a"}));
    EXPECT_EQ(Names(root.children("q:a")), std::vector<std::string>{"q:a"});
    EXPECT_EQ(root.child("p:a").prefix(), "p");
    EXPECT_FALSE(root.child("c"));
    // There is a b, but without a prefix: a prefixed name does not fall back to a bare match.
    EXPECT_FALSE(root.child("x:b"));
}

// A null node answers each read with nothing, an empty text or the caller's fallback, and each
// write with a failed status. A lookup that found no node can therefore be used further without a
// check after every step.
TEST(HppChildren, NullNodeReadsAsEmpty) {
    Node none;
    EXPECT_FALSE(none);
    EXPECT_TRUE(none.children().empty());
    EXPECT_FALSE(none.child("a"));
    EXPECT_FALSE(none.parent());
    EXPECT_FALSE(none.at("a"));
    EXPECT_EQ(none.name(), "");
    EXPECT_EQ(none.value(), "");
    EXPECT_FALSE(none.attr("a"));
    EXPECT_FALSE(none.get<int32_t>());
    EXPECT_EQ(none.get_or("a", 7), 7);
    EXPECT_FALSE(none.set("a", 1));
    EXPECT_FALSE(none.set("text"));
}

TEST(HppNode, StringsAndPaths) {
    Document doc = Parse("<cfg><ns:server host='h'><port>8080</port></ns:server><list><i>1</i><i>2</i></list></cfg>");
    // The path starts with the name of the node it is called on, here cfg. The step "server" finds
    // ns:server, as bare names do in child ranges.
    Node port = doc.root().at("cfg.server.port");
    ASSERT_TRUE(port);
    EXPECT_EQ(port.name(), "port");
    EXPECT_EQ(port.value(), "8080");
    EXPECT_EQ(port.parent().prefix(), "ns");
    // A number after a name picks among the siblings of that name, counting from one: i.2 is the
    // second i, with the value 2.
    EXPECT_EQ(doc.root().at("cfg.list.i.2").value(), "2");
    EXPECT_FALSE(doc.root().at("cfg.nothing"));
    EXPECT_FALSE(doc.root().at("cfg.list.i.0"));  // a path error, also no node
}

// ---- Typed values ----

// One attribute per bound; each type reads its own bounds and refuses the others' beyond range.
constexpr const char *kBounds =
    "<r b1='true' b0='0' i8lo='-128' i8hi='127' u8hi='255' i16lo='-32768' i16hi='32767'"
    " u16hi='65535' i32lo='-2147483648' i32hi='2147483647' u32hi='4294967295'"
    " over='4294967296' neg='-1' word='ten' empty=''>42</r>";

TEST(HppTyped, EveryWidthReadsItsBoundsAndRefusesBeyond) {
    Document doc = Parse(kBounds);
    Node r = doc.root();
    // A bool is read from the word true as well as from the digit 0.
    EXPECT_EQ(r.get<bool>("b1"), true);
    EXPECT_EQ(r.get<bool>("b0"), false);
    EXPECT_EQ(r.get<int8_t>("i8lo"), int8_t{-128});
    EXPECT_EQ(r.get<int8_t>("i8hi"), int8_t{127});
    EXPECT_EQ(r.get<uint8_t>("u8hi"), uint8_t{255});
    EXPECT_EQ(r.get<int16_t>("i16lo"), int16_t{-32768});
    EXPECT_EQ(r.get<int16_t>("i16hi"), int16_t{32767});
    EXPECT_EQ(r.get<uint16_t>("u16hi"), uint16_t{65535});
    EXPECT_EQ(r.get<int32_t>("i32lo"), INT32_MIN);
    EXPECT_EQ(r.get<int32_t>("i32hi"), INT32_MAX);
    EXPECT_EQ(r.get<uint32_t>("u32hi"), UINT32_MAX);

    // Each type is given a number too large or of the wrong sign and must return nullopt, not a
    // wrapped value: 255 cut to int8_t would be -1, and 4294967296 cut to uint32_t would be 0.
    EXPECT_EQ(r.get<int8_t>("u8hi"), std::nullopt);
    EXPECT_EQ(r.get<uint8_t>("i16hi"), std::nullopt);
    EXPECT_EQ(r.get<int16_t>("u16hi"), std::nullopt);
    EXPECT_EQ(r.get<uint16_t>("neg"), std::nullopt);
    EXPECT_EQ(r.get<int32_t>("u32hi"), std::nullopt);
    EXPECT_EQ(r.get<uint32_t>("over"), std::nullopt);
    EXPECT_EQ(r.get<bool>("u8hi"), std::nullopt);
    // Text that is no number, an empty value and an absent attribute all look the same to a typed
    // read: nullopt, or the fallback from get_or.
    for (const char *bad : {"word", "empty", "missing"}) {
        EXPECT_EQ(r.get<int32_t>(bad), std::nullopt) << bad;
        EXPECT_EQ(r.get_or(bad, -5), -5) << bad;
        // The width is named here because the literal 9 alone would make the fallback an int.
        EXPECT_EQ(r.get_or<uint8_t>(bad, 9), 9) << bad;
    }
    EXPECT_EQ(r.get<uint8_t>(), uint8_t{42});  // the node's own value
    // With a single argument get_or reads the node's own value and the argument is the fallback,
    // so 42 comes back and not -1.
    EXPECT_EQ(r.get_or<int8_t>(-1), int8_t{42});
    // The path "r" is the root itself, whose 42 is a number but no bool.
    EXPECT_EQ(doc.root().at("r").get<bool>(), std::nullopt);
}

TEST(HppTyped, TextReadsAndDefaults) {
    Document doc = Parse("<r a='x' e='' p:a='y'/>");
    Node r = doc.root();
    EXPECT_EQ(r.attr("a"), std::string_view("x"));
    EXPECT_EQ(r.attr("e"), std::string_view(""));  // present, with no text
    EXPECT_EQ(r.attr("p:a"), std::string_view("y"));
    // The attributes a and p:a both exist, yet q:a matches neither: the prefix has to fit.
    EXPECT_EQ(r.attr("q:a"), std::nullopt);
    EXPECT_EQ(r.attr("missing"), std::nullopt);
    EXPECT_EQ(r.get_or("missing", "fallback"), "fallback");
    EXPECT_EQ(r.get_or("a", "fallback"), "x");
}

TEST(HppTyped, WritesReadBackInEveryWidth) {
    Document doc = Parse("<r p:v='old'><n/></r>");
    Node r = doc.root();
    EXPECT_TRUE(r.set("b", true));
    EXPECT_TRUE(r.set("i8", int8_t{-128}));
    EXPECT_TRUE(r.set("u8", uint8_t{255}));
    EXPECT_TRUE(r.set("i16", int16_t{-32768}));
    EXPECT_TRUE(r.set("u16", uint16_t{65535}));
    EXPECT_TRUE(r.set("i32", INT32_MIN));
    EXPECT_TRUE(r.set("u32", UINT32_MAX));
    EXPECT_TRUE(r.set("p:v", "new"));       // an existing prefixed attribute
    EXPECT_TRUE(r.set("q:w", uint16_t{7})); // a new prefixed attribute
    EXPECT_TRUE(r.set("t", "text"));
    EXPECT_TRUE(r.set("t", "again"));       // replaced, not added twice
    Node n = r.child("n");
    // Without a name, set writes the node's own value; the later set("words") replaces the number
    // instead of adding to it.
    EXPECT_TRUE(n.set(int16_t{-300}));
    EXPECT_EQ(n.get<int16_t>(), int16_t{-300});
    EXPECT_TRUE(n.set("words"));
    EXPECT_EQ(n.value(), "words");

    // The Text object owns the serialized characters and view() only points into them, so it is
    // kept in a variable for as long as the view is used.
    kel_xml::Text text = doc.text();
    ASSERT_TRUE(text);
    // The existing p:v keeps its first place with the new value, and new attributes follow in the
    // order of the calls. t was set twice but appears once, with the later value.
    EXPECT_EQ(text.view(),
              "<r p:v=\"new\" b=\"true\" i8=\"-128\" u8=\"255\" i16=\"-32768\" u16=\"65535\""
              " i32=\"-2147483648\" u32=\"4294967295\" q:w=\"7\" t=\"again\">\n<n>words</n>\n</r>\n");
}

TEST(HppTyped, RefusedWritesReportTheStatus) {
    Document doc = Parse("<r a='1'/>");
    Node r = doc.root();
    kel_xml::Status s = r.set(nullptr, 1);
    EXPECT_FALSE(s);
    EXPECT_EQ(s.code(), ZEP_XML_ERR_INVALID_PARAM);
    // A prefix of 64 characters is refused as a whole. The local part is "a" like the existing
    // attribute, so the last check also shows that the write did not fall back to the bare name
    // and put "x" there.
    const std::string longPrefix = std::string(64, 'p') + ":a";
    EXPECT_EQ(r.set(longPrefix.c_str(), "x").code(), ZEP_XML_ERR_INVALID_PARAM);
    EXPECT_EQ(r.attr("a"), std::string_view("1"));
}

// ---- Ownership ----

TEST(HppDocument, MovesAndFreesThroughTheHooks) {
    // The hooks are set up before the first document, and the inner braces destroy every document
    // and text before the live blocks are counted at the end.
    CountingHooks hooks;
    {
        Document a = Parse("<a><b/></a>");
        const long one = hooks.LiveBlocks();
        ASSERT_GT(one, 0);
        Document b(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_EQ(b.root().name(), "a");
        EXPECT_EQ(hooks.LiveBlocks(), one);  // a move allocates and frees nothing

        Document c = Parse("<c/>");
        const long two = hooks.LiveBlocks();
        c = std::move(b);  // c's own tree goes
        EXPECT_LT(hooks.LiveBlocks(), two);
        EXPECT_EQ(c.root().name(), "a");
        // Through the reference, source and target are the same object. An assignment that freed
        // the target's tree first would lose the very tree it is about to take.
        Document &same = c;
        c = std::move(same);  // self-move keeps the tree
        EXPECT_EQ(c.root().name(), "a");

        kel_xml::Text t = c.text();
        ASSERT_TRUE(t);
        const long withText = hooks.LiveBlocks();
        kel_xml::Text moved(std::move(t));
        // A moved-from Text reads as empty, and the block count stays the same because only
        // ownership changed hands.
        EXPECT_EQ(t.view(), "");
        EXPECT_EQ(hooks.LiveBlocks(), withText);
        moved = kel_xml::Text();
        EXPECT_LT(hooks.LiveBlocks(), withText);

        // After release() the document no longer frees the tree and the raw pointer is its only
        // owner. Handing it to a new Document gives it back an owner; without that the final count
        // would not reach zero.
        ZEP_XML_NODE *raw = c.release();
        EXPECT_FALSE(c);
        Document again(raw);
    }
    EXPECT_EQ(hooks.LiveBlocks(), 0);
    EXPECT_EQ(hooks.stats().foreignFrees, 0);
}

TEST(HppDocument, FailedParseLeavesNothingAndSaysWhy) {
    CountingHooks hooks;
    {
        kel_xml::ParseResult r = Document::parse("<a>\n<b></a>");
        EXPECT_FALSE(r);
        EXPECT_EQ(r.status.code(), ZEP_XML_ERR_PARSE);
        EXPECT_FALSE(r.document);
        EXPECT_NE(r.diagnosis.reason, KEL_XML_REASON_NONE);
        EXPECT_EQ(r.diagnosis.line, 2u);
        EXPECT_NE(r.diagnosis.message[0], '\0');

        kel_xml::ParseResult none = Document::parse(nullptr);
        EXPECT_EQ(none.status.code(), ZEP_XML_ERR_INVALID_PARAM);
        // A null text is a wrong argument, not a syntax error: the status reports it and the
        // diagnosis stays without a reason.
        EXPECT_EQ(none.diagnosis.reason, KEL_XML_REASON_NONE);
    }
    EXPECT_EQ(hooks.LiveBlocks(), 0);
}

TEST(HppDocument, LoadAndSaveFiles) {
    const std::string good = ::testing::TempDir() + "hpp_test_good.xml";
    const std::string bad = ::testing::TempDir() + "hpp_test_bad.xml";
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is loaded below.
    std::ofstream(good) << "<c><v>1</v></c>";
    std::ofstream(bad) << "<c>\n\n<v>1</w></c>";

    kel_xml::ParseResult loaded = Document::load(good.c_str());
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded.document.root().child("v").set(uint8_t{2}));
    EXPECT_TRUE(loaded.document.save(good.c_str()));
    // The loaded document is a temporary that lives to the end of this statement. That is enough,
    // as get returns a number and not a view into the tree.
    EXPECT_EQ(Document::load(good.c_str()).document.root().at("c.v").get<uint8_t>(), uint8_t{2});

    kel_xml::ParseResult failed = Document::load(bad.c_str());
    EXPECT_EQ(failed.status.code(), ZEP_XML_ERR_PARSE);
    EXPECT_EQ(failed.diagnosis.line, 3u);
    EXPECT_EQ(Document::load("/nonexistent/dir/x.xml").status.code(), ZEP_XML_ERR_FILE_OPEN);
    // An empty document has no tree to write and is refused.
    EXPECT_EQ(Document().save(good.c_str()).code(), ZEP_XML_ERR_INVALID_PARAM);
    std::remove(good.c_str());
    std::remove(bad.c_str());
}

// ---- Keeping files ----

// Calls that would keep or return a view of a temporary std::string do not compile.
template <class A, class = void> struct ChildrenTakes : std::false_type {};
// The specialization is chosen only if the call in its decltype is well formed; otherwise the
// false default above remains. For A = std::string declval gives an rvalue, which stands for a
// temporary, and for const std::string & an lvalue, which stands for a named string.
template <class A>
struct ChildrenTakes<A, std::void_t<decltype(std::declval<Node>().children(std::declval<A>()))>> : std::true_type {};
template <class A, class = void> struct TextGetOrTakes : std::false_type {};
template <class A>
struct TextGetOrTakes<A, std::void_t<decltype(std::declval<Node>().get_or("k", std::declval<A>()))>> : std::true_type {};

static_assert(!ChildrenTakes<std::string>::value, "children(std::string(...)) would keep a dead view");
static_assert(ChildrenTakes<const std::string &>::value && ChildrenTakes<const char *>::value &&
                  ChildrenTakes<std::string_view>::value,
              "names that outlive the range are taken");
static_assert(!TextGetOrTakes<std::string>::value, "get_or with a temporary string would return a dead view");
static_assert(TextGetOrTakes<const std::string &>::value && TextGetOrTakes<const char *>::value,
              "fallbacks that outlive the result are taken");

// Binary mode keeps each CR LF as it is in the file, so the comparisons below are byte for byte.
std::string ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(HppSave, KeepsTheFileAcrossSavesAndNeverOverwritesAChange) {
    const std::string path = ::testing::TempDir() + "hpp_keep.xml";
    const std::string original = "<?xml version=\"1.0\"?>\r\n<!-- mine -->\r\n<c>\r\n  <port>80</port>\r\n</c>\r\n";
    std::ofstream(path, std::ios::binary) << original;
    CountingHooks hooks;
    {
        kel_xml::ParseResult loaded = Document::load(path.c_str());
        ASSERT_TRUE(loaded);
        Document doc = std::move(loaded.document);  // the kept text moves with it
        ASSERT_TRUE(doc.keeps_file());
        Node port = doc.root().child("port");
        ASSERT_TRUE(port.set(uint16_t{81}));
        ASSERT_TRUE(doc.save(path.c_str()));
        // Only the digits of the port differ from the original: the declaration, the comment, the
        // indentation and the CR LF ends come through unchanged.
        EXPECT_EQ(ReadAll(path), "<?xml version=\"1.0\"?>\r\n<!-- mine -->\r\n<c>\r\n  <port>81</port>\r\n</c>\r\n");
        ASSERT_TRUE(doc.root().append_child("host", std::string("h")));
        ASSERT_TRUE(doc.save(path.c_str()));  // the file now holds what the first save wrote
        // The added host takes over the layout around it, two spaces of indentation and a CR LF
        // end.
        const std::string twice = "<?xml version=\"1.0\"?>\r\n<!-- mine -->\r\n<c>\r\n  <port>81</port>\r\n"
                                  "  <host>h</host>\r\n</c>\r\n";
        EXPECT_EQ(ReadAll(path), twice);
        std::ofstream(path, std::ios::binary) << "<c/>";  // another program writes the file
        port.set(uint16_t{82});
        // The file no longer holds what the last save left there, so this save is refused and the
        // other program's text stays.
        EXPECT_EQ(doc.save(path.c_str()).code(), KEL_XML_ERR_FILE_CHANGED);
        EXPECT_EQ(ReadAll(path), "<c/>");
        // The refused save loses no edits: the document can still produce its full text, with port
        // 82 and the host, for the caller to use elsewhere.
        EXPECT_EQ(std::string(doc.preserved_text().view()),
                  "<?xml version=\"1.0\"?>\r\n<!-- mine -->\r\n<c>\r\n  <port>82</port>\r\n  <host>h</host>\r\n</c>\r\n");
    }
    EXPECT_EQ(hooks.LiveBlocks(), 0);
    EXPECT_EQ(hooks.stats().foreignFrees, 0);
    std::remove(path.c_str());

    kel_xml::ParseResult missing = Document::load("/nonexistent/dir/x.xml");
    // A file that cannot be opened has no position to report, so the line is 0 and only the
    // message explains the failure.
    EXPECT_EQ(missing.diagnosis.line, 0u);
    EXPECT_STREQ(missing.diagnosis.message, "the file could not be opened");
}

TEST(HppEdit, WhatAConfigWriterNeeds) {
    CountingHooks hooks;
    {
        Document doc = Parse("<c a=\"1\" p:b=\"2\"><x/><y/></c>");
        Node root = doc.root();
        std::vector<std::string> attrs;
        for (kel_xml::Attr a : root.attributes())
            attrs.push_back(std::string(a.prefix) + "|" + std::string(a.name) + "=" + std::string(a.value));
        EXPECT_EQ(attrs, (std::vector<std::string>{"|a=1", "p|b=2"}));
        EXPECT_TRUE(root.child("x").attributes().empty());

        const std::string big(300, 'v');  // beyond the short copy on the stack
        EXPECT_TRUE(root.set("a", std::string_view(big)));
        EXPECT_EQ(root.attr("a"), std::string_view(big));
        EXPECT_TRUE(root.set("n:new", std::string("s")));
        EXPECT_EQ(root.attr("n:new"), std::string_view("s"));
        EXPECT_TRUE(root.remove_attr("p:b"));
        // Removing an attribute that is already gone is reported, not silently accepted.
        EXPECT_EQ(root.remove_attr("p:b").code(), ZEP_XML_ERR_NOT_FOUND);

        Node added = root.append_child("q:z", "t");
        ASSERT_TRUE(added);
        EXPECT_EQ(added.prefix(), "q");
        EXPECT_EQ(added.value(), "t");
        // A name with a space is refused and yields a null node; the text compared at the end
        // shows that no child was added.
        EXPECT_FALSE(root.append_child("bad name"));
        Node x = root.child("x");
        EXPECT_TRUE(x.remove());
        // remove() also clears the handle it was called on, so x tests as null afterwards.
        EXPECT_FALSE(x);
        EXPECT_EQ(root.remove().code(), ZEP_XML_ERR_INVALID_PARAM);  // the root stays
        EXPECT_TRUE(root.child("y").set(std::string_view("w")));
        // The result sums up the edits: a keeps its place with the long value, p:b and x are gone,
        // n:new follows a, and q:z comes after y because append_child adds at the end.
        EXPECT_EQ(std::string(doc.text().view()),
                  "<c a=\"" + big + "\" n:new=\"s\">\n<y>w</y>\n<q:z>t</q:z>\n</c>\n");
    }
    EXPECT_EQ(hooks.LiveBlocks(), 0);
}

}  // namespace
