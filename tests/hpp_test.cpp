// SPDX-License-Identifier: MIT
// hpp_test.cpp -- the C++ header kel_xml.hpp: child ranges, typed reads and writes of every
// width, failed reads, names with prefixes, and ownership (moves and frees counted through the
// memory hooks).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kel_xml.hpp"
#include "test_hooks.h"

namespace {

using kel_xml::Document;
using kel_xml::Node;

// A failed parse is only recorded, so the caller then goes on with an empty document. The
// std::move is needed because a member of a local object is not moved implicitly on return.
Document Parse(const char *text) {
    kel_xml::ParseResult r = Document::parse(text);
    EXPECT_TRUE(r) << text;
    return std::move(r.document);
}

// The qualified names of a range's nodes, in order.
std::vector<std::string> Names(kel_xml::Children range) {
    // The names are copied into strings, so the list does not depend on the tree afterwards. A
    // node with prefix p and name a is listed as "p:a", one without a prefix as "a".
    std::vector<std::string> out;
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
    EXPECT_TRUE(one.children("one").empty());
    int seen = 0;
    // Counts only nodes that test true. For an element without children the body must not run at
    // all.
    for (Node n : one.children()) seen += n ? 1 : 0;
    EXPECT_EQ(seen, 0);

    EXPECT_EQ(Names(root.children()), std::vector<std::string>{"one"});
    EXPECT_EQ(Names(root.children("one")), std::vector<std::string>{"one"});
    EXPECT_TRUE(root.children("two").empty());
    // std::distance walks the range with the iterators alone, which shows that they work with
    // standard algorithms and that end is reached after one step.
    EXPECT_EQ(std::distance(root.children().begin(), root.children().end()), 1);
    EXPECT_EQ(one.parent(), root);
}

TEST(HppChildren, NamesFilterLikePaths) {
    // A bare name matches whatever the prefix is, so "a" selects four of the five children. A name
    // with a prefix needs both parts to match: "q:a" selects one, and "x:b" finds nothing although
    // a b without prefix exists.
    Document doc = Parse("<r><a/><p:a/><b/><q:a/><a/></r>");
    Node root = doc.root();
    EXPECT_EQ(Names(root.children()), (std::vector<std::string>{"a", "p:a", "b", "q:a", "a"}));
    EXPECT_EQ(Names(root.children("a")), (std::vector<std::string>{"a", "p:a", "q:a", "a"}));
    EXPECT_EQ(Names(root.children("q:a")), std::vector<std::string>{"q:a"});
    EXPECT_EQ(root.child("p:a").prefix(), "p");
    EXPECT_FALSE(root.child("c"));
    EXPECT_FALSE(root.child("x:b"));
}

TEST(HppChildren, NullNodeReadsAsEmpty) {
    // A default Node refers to nothing. Each read must give its empty answer and each write a
    // false status, so that chained lookups need no test in between.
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
    // The path starts with the name of the root itself, and server is found although the element
    // carries the prefix ns.
    Node port = doc.root().at("cfg.server.port");
    ASSERT_TRUE(port);
    EXPECT_EQ(port.name(), "port");
    EXPECT_EQ(port.value(), "8080");
    EXPECT_EQ(port.parent().prefix(), "ns");
    // The number picks among siblings of the same name and counts from 1, so i.2 is the second i,
    // with the value 2. Index 0 is therefore an error and not the first element.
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

    // Each type is given a value just outside what it can hold or well beyond: 255 for a limit of
    // 127, -1 for an unsigned type, 4294967296 for a limit of 4294967295. The answer must be no
    // value, never a wrapped or clipped one.
    EXPECT_EQ(r.get<int8_t>("u8hi"), std::nullopt);
    EXPECT_EQ(r.get<uint8_t>("i16hi"), std::nullopt);
    EXPECT_EQ(r.get<int16_t>("u16hi"), std::nullopt);
    EXPECT_EQ(r.get<uint16_t>("neg"), std::nullopt);
    EXPECT_EQ(r.get<int32_t>("u32hi"), std::nullopt);
    EXPECT_EQ(r.get<uint32_t>("over"), std::nullopt);
    EXPECT_EQ(r.get<bool>("u8hi"), std::nullopt);
    // Three ways to have no number: text that is not one, an attribute with no text, and no
    // attribute at all. All of them read as nullopt and make get_or return its default.
    for (const char *bad : {"word", "empty", "missing"}) {
        EXPECT_EQ(r.get<int32_t>(bad), std::nullopt) << bad;
        EXPECT_EQ(r.get_or(bad, -5), -5) << bad;
        EXPECT_EQ(r.get_or<uint8_t>(bad, 9), 9) << bad;
    }
    EXPECT_EQ(r.get<uint8_t>(), uint8_t{42});  // the node's own value
    // With a single argument get_or reads the node's own value and takes the argument as the
    // default, so -1 would appear here only if 42 could not be read.
    EXPECT_EQ(r.get_or<int8_t>(-1), int8_t{42});
    // The path "r" leads back to the root, whose value 42 is a valid number but not a bool.
    EXPECT_EQ(doc.root().at("r").get<bool>(), std::nullopt);
}

TEST(HppTyped, TextReadsAndDefaults) {
    Document doc = Parse("<r a='x' e='' p:a='y'/>");
    Node r = doc.root();
    EXPECT_EQ(r.attr("a"), std::string_view("x"));
    EXPECT_EQ(r.attr("e"), std::string_view(""));  // present, with no text
    EXPECT_EQ(r.attr("p:a"), std::string_view("y"));
    // The name a exists without a prefix and with p, but a prefix that is asked for has to match,
    // so q:a is missing.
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
    // Replaces the value in place. The attribute keeps its position, which is why p:v still comes
    // first in the text checked at the end.
    EXPECT_TRUE(r.set("p:v", "new"));       // an existing prefixed attribute
    EXPECT_TRUE(r.set("q:w", uint16_t{7})); // a new prefixed attribute
    EXPECT_TRUE(r.set("t", "text"));
    EXPECT_TRUE(r.set("t", "again"));       // replaced, not added twice
    Node n = r.child("n");
    // Without a name set writes the element's own value. The later write of text replaces the
    // number.
    EXPECT_TRUE(n.set(int16_t{-300}));
    EXPECT_EQ(n.get<int16_t>(), int16_t{-300});
    EXPECT_TRUE(n.set("words"));
    EXPECT_EQ(n.value(), "words");

    kel_xml::Text text = doc.text();
    ASSERT_TRUE(text);
    // The whole text is compared, so this also proves the order: attributes appear as they were
    // added, and t stands once, with its second value.
    EXPECT_EQ(text.view(),
              "<r p:v=\"new\" b=\"true\" i8=\"-128\" u8=\"255\" i16=\"-32768\" u16=\"65535\""
              " i32=\"-2147483648\" u32=\"4294967295\" q:w=\"7\" t=\"again\">\n<n>words</n>\n</r>\n");
}

TEST(HppTyped, RefusedWritesReportTheStatus) {
    Document doc = Parse("<r a='1'/>");
    Node r = doc.root();
    // The status converts to false and still carries the library's code, so a caller can test it
    // briefly or ask for the reason.
    kel_xml::Status s = r.set(nullptr, 1);
    EXPECT_FALSE(s);
    EXPECT_EQ(s.code(), ZEP_XML_ERR_INVALID_PARAM);
    // A prefix of 64 characters is refused as an invalid parameter and not cut short, which could
    // have addressed another attribute.
    const std::string longPrefix = std::string(64, 'p') + ":a";
    EXPECT_EQ(r.set(longPrefix.c_str(), "x").code(), ZEP_XML_ERR_INVALID_PARAM);
    EXPECT_EQ(r.attr("a"), std::string_view("1"));
}

// ---- Ownership ----

TEST(HppDocument, MovesAndFreesThroughTheHooks) {
    // Declared outside the inner block, so every document and text is destroyed before the final
    // count is taken.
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
        // Move assignment has to free the tree that c held before it takes over b's. Without that
        // the count would stay at two and the old tree would be lost.
        c = std::move(b);  // c's own tree goes
        EXPECT_LT(hooks.LiveBlocks(), two);
        EXPECT_EQ(c.root().name(), "a");
        // The move goes through a reference to the same object. An assignment that freed its own
        // tree first would leave c with nothing to take.
        Document &same = c;
        c = std::move(same);  // self-move keeps the tree
        EXPECT_EQ(c.root().name(), "a");

        kel_xml::Text t = c.text();
        ASSERT_TRUE(t);
        const long withText = hooks.LiveBlocks();
        kel_xml::Text moved(std::move(t));
        EXPECT_EQ(t.view(), "");
        EXPECT_EQ(hooks.LiveBlocks(), withText);
        // Assigning an empty Text releases the buffer that moved held, which the lower count
        // shows.
        moved = kel_xml::Text();
        EXPECT_LT(hooks.LiveBlocks(), withText);

        // release hands over the tree without freeing it and leaves c empty. The new Document then
        // becomes the owner, so the tree is freed exactly once.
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
        // The closing tag of a meets the open b on the second line, which is the line the
        // diagnosis has to report.
        kel_xml::ParseResult r = Document::parse("<a>\n<b></a>");
        EXPECT_FALSE(r);
        EXPECT_EQ(r.status.code(), ZEP_XML_ERR_PARSE);
        EXPECT_FALSE(r.document);
        EXPECT_NE(r.diagnosis.reason, KEL_XML_REASON_NONE);
        EXPECT_EQ(r.diagnosis.line, 2u);
        EXPECT_NE(r.diagnosis.message[0], '\0');

        // A null text is refused before any parsing, so there is a status but no reason in the
        // diagnosis.
        kel_xml::ParseResult none = Document::parse(nullptr);
        EXPECT_EQ(none.status.code(), ZEP_XML_ERR_INVALID_PARAM);
        EXPECT_EQ(none.diagnosis.reason, KEL_XML_REASON_NONE);
    }
    EXPECT_EQ(hooks.LiveBlocks(), 0);
}

TEST(HppDocument, LoadAndSaveFiles) {
    const std::string good = ::testing::TempDir() + "hpp_test_good.xml";
    const std::string bad = ::testing::TempDir() + "hpp_test_bad.xml";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is loaded.
    std::ofstream(good) << "<c><v>1</v></c>";
    std::ofstream(bad) << "<c>\n\n<v>1</w></c>";

    kel_xml::ParseResult loaded = Document::load(good.c_str());
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded.document.root().child("v").set(uint8_t{2}));
    EXPECT_TRUE(loaded.document.save(good.c_str()));
    // The temporary result lives until the end of the full expression, so the node is still valid
    // while its value is read. The 2 proves that the change went through the saved file.
    EXPECT_EQ(Document::load(good.c_str()).document.root().at("c.v").get<uint8_t>(), uint8_t{2});

    kel_xml::ParseResult failed = Document::load(bad.c_str());
    EXPECT_EQ(failed.status.code(), ZEP_XML_ERR_PARSE);
    EXPECT_EQ(failed.diagnosis.line, 3u);
    EXPECT_EQ(Document::load("/nonexistent/dir/x.xml").status.code(), ZEP_XML_ERR_FILE_OPEN);
    // An empty document has no tree to write, so save reports an invalid parameter.
    EXPECT_EQ(Document().save(good.c_str()).code(), ZEP_XML_ERR_INVALID_PARAM);
    std::remove(good.c_str());
    std::remove(bad.c_str());
}

}  // namespace
