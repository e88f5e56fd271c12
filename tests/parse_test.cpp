// parse_test.cpp -- the parser: text and files in, trees out.
//
// Most cases are rows of one table: an input text and either the tree it gives, in a compact
// printed form, or "!" for ZEP_XML_ERR_PARSE. Every row runs through ZEP_XML_Parse and
// ZEP_XML_ParseEx under counting hooks; the printer checks the links, kinds and memory source of
// every record on the way. Printed form: `prefix|name`, attributes in braces (`x="v"`, or a bare
// `x` for a null value), the element's value after `=`, children in parentheses, further
// top-level elements after " + ".
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "test_hooks.h"
#include "xml_parse.h"
#include "zep_xml.h"

namespace {

// ---- Printing trees ----

std::string Esc(const char *s) {
    std::string out;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); *p; ++p) {
        if (*p == '"' || *p == '\\') {
            out += '\\';
            out += static_cast<char>(*p);
        } else if (*p == '\n') {
            out += "\\n";
        } else if (*p == '\t') {
            out += "\\t";
        } else if (*p == '\r') {
            out += "\\r";
        } else if (*p < 0x20 || *p >= 0x7f) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\x%02X", *p);
            out += buf;
        } else {
            out += static_cast<char>(*p);
        }
    }
    return out;
}

void PrintName(std::string &out, const ZEP_XML_NODE *n) {
    if (n->prefix) out += Esc(n->prefix) + "|";
    out += n->name ? Esc(n->name) : "<null>";
}

// Prints the tree of a parse result and checks every record: kind, pool, parent, prev, lastChild,
// attribute parents. Walks the links, so it serves deep trees too.
std::string PrintTree(const ZEP_XML_NODE *doc) {
    std::string out;
    EXPECT_EQ(doc->kind, ZEP_XML_NODE_DOCUMENT);
    EXPECT_EQ(doc->isDocument, 1);
    EXPECT_EQ(doc->parent, nullptr);
    EXPECT_EQ(doc->prev, nullptr);
    ZEP_XML_POOL *pool = doc->pool;
    const ZEP_XML_NODE *cur = doc;
    while (cur) {
        EXPECT_EQ(cur->pool, pool);
        if (cur != doc) {
            EXPECT_EQ(cur->kind, ZEP_XML_NODE_ELEMENT);
            EXPECT_EQ(cur->isDocument, 0);
        }
        if (cur->parent) {
            if (!cur->prev) {
                EXPECT_EQ(cur->parent->firstChild, cur);
            }
            if (!cur->next) {
                EXPECT_EQ(cur->parent->lastChild, cur);
            }
        }
        if (cur->prev) {
            EXPECT_EQ(cur->prev->next, cur);
        }
        PrintName(out, cur);
        if (cur->firstAttr) {
            out += "{";
            for (const ZEP_XML_NODE *a = cur->firstAttr; a; a = a->next) {
                EXPECT_EQ(a->kind, ZEP_XML_NODE_ATTR);
                EXPECT_EQ(a->parent, cur);
                EXPECT_EQ(a->pool, pool);
                if (a != cur->firstAttr) out += " ";
                PrintName(out, a);
                if (a->value) out += "=\"" + Esc(a->value) + "\"";
            }
            out += "}";
        }
        if (cur->value) out += "=\"" + Esc(cur->value) + "\"";
        if (cur->firstChild) {
            EXPECT_EQ(cur->firstChild->parent, cur);
            out += "(";
            cur = cur->firstChild;
            continue;
        }
        while (cur && !cur->next) {
            cur = cur->parent;
            if (cur) out += ")";
        }
        if (cur) {
            EXPECT_EQ(cur->next->parent, cur->parent);
            out += cur->parent ? " " : " + ";
            cur = cur->next;
        }
    }
    return out;
}

// ---- The table ----

struct Case {
    const char *text;
    const char *tree;  // "!" for ZEP_XML_ERR_PARSE
};

const Case kCases[] = {
    // Elements, nesting and order
    {"<a/>", "a"},
    {"<a></a>", "a"},
    {"<a><b/><c/></a>", "a(b c)"},
    {"<a><b><c/></b><d></d></a>", "a(b(c) d)"},
    {"<a><b>t</b><c/></a>", "a(b=\"t\" c)"},
    {"< a ></ a >", "a"},
    {"<a/>  \n", "a"},
    {"<a/><b/>", "a + b"},
    {"<a/><b x='1'>t</b>", "a + b{x=\"1\"}=\"t\""},
    {"<a><b/></a><c/>", "a(b) + c"},
    {"<a></a>\n<b></b>\n", "a + b"},
    {"<a></a> </a>", "!"},
    {"<r><a></a></r> ", "r(a)"},
    // Qualified names
    {"<p:a q:x='1'/>", "p|a{q|x=\"1\"}"},
    {"<a:b:c/>", "a|b:c"},
    {"<p:a>hi</p:a>", "p|a=\"hi\""},
    {"<p:a><b/></p:a>", "p|a(b)"},
    {"<:a/>", "!"},
    {"<a:/>", "!"},
    {"<:a></:a>", "!"},
    {"<a x='1' :y='2'/>", "!"},
    {"<a x='1' y:='2'/>", "!"},
    {"<a xmlns='u' xmlns:p='v'/>", "a{xmlns=\"u\" xmlns|p=\"v\"}"},
    // End tags
    {"<a></A>", "!"},
    {"<ab></a>", "!"},
    {"<a></ab>", "!"},
    {"<p:a></p:b>", "!"},
    {"</a>", "!"},
    {"<a/></a>", "!"},
    {"<a></a></a>", "!"},
    {"<a></a", "!"},
    {"<a></a x>", "!"},
    {"<a></<!--c-->a>", "a"},
    {"<a> </<!--c-->a>", "!"},
    {"<a><b></b>\n</ a>", "a=\"\\n\"(b)"},
    // Every element closed
    {"<a>", "!"},
    {"<a><b></b>", "!"},
    {"<a><b/>", "!"},
    {"<a><b>t</b>", "!"},
    {"<a b", "!"},
    // A name is a word
    {"<=/>", "!"},
    {"<>", "!"},
    {"< />", "!"},
    {"<'a'/>", "!"},
    {"<</a>", "!"},
    {"<a></>", "!"},
    {"<a></=>", "!"},
    {"<a =='1'/>", "!"},
    {"<a '1'/>", "!"},
    {"<a = '1'/>", "!"},
    {"<a>t</></a>", "!"},
    // A name is decoded once
    {"<a&amp;b></a&amp;b>", "a&b"},
    {"<a&amp;b></a&b>", "!"},
    {"<a&amp;b>t</a&amp;b>", "a&b=\"t\""},
    {"<a&amp;b>t</a&b>", "!"},
    {"<p&amp;amp;:x/>", "p&amp;|x"},
    {"<a&#58;b/>", "a|b"},
    {"<a&#58;b></a:b>", "a|b"},
    {"<a x&#58;y='1'/>", "a{x|y=\"1\"}"},
    {"<a x='1' &#58;y='2'/>", "!"},
    {"<a&bogus;/>", "!"},
    {"<a<![CDATA[x]]>/>", "ax"},
    {"<<![CDATA[]]>/>", "!"},              // a name that decodes to nothing is no name
    {"<<![CDATA[]]>></>", "!"},
    {"<a <![CDATA[]]>='1'/>", "!"},
    {"<a x='1' <![CDATA[]]>='2'/>", "!"},
    {"<a x='1' x&#58;y='2' x:y='3'/>", "!"},
    // Attributes
    {"<a x='1' x='2'/>", "!"},
    {"<a x='1' p:x='2'/>", "a{x=\"1\" p|x=\"2\"}"},
    {"<a x='1'y='2'/>", "!"},
    {"<a x=1/>", "!"},
    {"<a x='1' y/>", "!"},
    {"<a x='1' y z='2'/>", "!"},
    {"<a x/>", "!"},
    {"<a x=/>", "!"},
    {"<a x='1/>", "!"},
    {"<a x='1' <b/>", "!"},
    {"<a x='1'=/>", "!"},
    {"<a x='1''/>", "!"},
    {"<a x='1'/ >", "!"},
    {"<a x='<b>'/>", "a{x=\"<b>\"}"},
    {"<a x='a&amp;b'/>", "a{x=\"a&b\"}"},
    {"<a x=''/>", "a{x}"},
    {"<a x=\"it's\" y='say \"hi\"'/>", "a{x=\"it's\" y=\"say \\\"hi\\\"\"}"},
    {"<a x='1\n\t2 '/>", "a{x=\"1\\n\\t2 \"}"},
    {"<a  x = '1'\n\ty\t=\"2\" />", "a{x=\"1\" y=\"2\"}"},
    {"<a x='1'>t</a>", "a{x=\"1\"}=\"t\""},
    {"<a x='1'><b y='2'/></a>", "a{x=\"1\"}(b{y=\"2\"})"},
    {"<a x='1'<!-- c --> y='2'/>", "a{x=\"1\" y=\"2\"}"},
    {"<a x<!-- c -->='1'/>", "a{x=\"1\"}"},
    {"<a x='1' <!-- c -->/>", "!"},  // whitespace, then a comment: the comment is a "<" token
    {"<a x <!-- c --> ='1'/>", "!"},
    {"<a x='1'/><b x='1'/>", "a{x=\"1\"} + b{x=\"1\"}"},
    // Whitespace kept by end tags
    {"<a>  </a>", "a=\"  \""},
    {"<a><b></b>\n</a>", "a=\"\\n\"(b)"},
    {"<a><b/>\n</a>", "a(b)"},
    {"<a>\n<b/></a>", "a(b)"},
    {"<a>\n<b/>\n<c/></a>", "a(b c)"},
    {"<a><b>t</b>\n</a>", "a(b=\"t\")"},
    {"<a><b></b><!--c--> </a>", "a=\" \"(b)"},
    {"<a><b></b> <!--c--></a>", "a(b)"},
    {"<a><b/><!--c--> </a>", "a(b)"},
    {"<a> <!-- c --> \t</a>", "a=\" \\t\""},
    // Line ends: each CRLF pair and each lone CR of text, CDATA and values is one LF; "&#13;" a CR
    {"<a>x\r\ny</a>", "a=\"x\\ny\""},
    {"<a>x\ry\r</a>", "a=\"x\\ny\\n\""},
    {"<a>x\r\r\ny\n\r</a>", "a=\"x\\n\\ny\\n\\n\""},
    {"<a>&#13;&#10;x&#13;\ny</a>", "a=\"\\r\\nx\\r\\ny\""},
    {"<a x='1\r\n2\r' y=\"\r\r\"/>", "a{x=\"1\\n2\\n\" y=\"\\n\\n\"}"},
    {"<a><![CDATA[x\r\ny\r]]>\r\n</a>", "a=\"x\\ny\\n\\n\""},
    {"<a>x\r<![CDATA[\ny]]></a>", "a=\"x\\n\\ny\""},
    {"<a>\r\n  hi\r\n</a>", "a=\"  hi\\n\""},
    {"<a><b></b>\r\n</a>", "a=\"\\n\"(b)"},
    {"<a>hi&amp;\r\n</a>", "a=\"hi&\\n\""},
    {"\r\n<a\r\nx='1'\r>\rt</a\r\n>\r\n", "a{x=\"1\"}=\"t\""},
    // Text
    {"<a>  hi  </a>", "a=\"  hi  \""},
    {"<a>\n  hi\n</a>", "a=\"  hi\\n\""},
    {"<a>\t hi</a>", "a=\" hi\""},
    {"<a>hi there</a>", "a=\"hi there\""},
    {"<a><!-- c -->  hi</a>", "a=\"  hi\""},
    {"<a>hi<!-- c --></a>", "a=\"hi\""},
    {"<a>hi<?pi?> </a>", "a=\"hi\""},
    {"<a>hi<!-- c -->there</a>", "!"},
    {"<a>hi<b/></a>", "!"},
    {"<a><b/>text</a>", "!"},
    {"<a>hi", "!"},
    {"<a>hi</ab>", "!"},
    {"<abc>hi</ab>", "!"},
    {"<a>hi</a", "!"},
    {"<a>hi</a >", "a=\"hi\""},
    {"<a>'q'</a>", "a=\"'q'\""},
    {"<a>=</a>", "a=\"=\""},
    {"<a>/x</a>", "a=\"/x\""},
    {"<a>]]></a>", "a=\"]]>\""},
    {"<a>--></a>", "a=\"-->\""},
    {"<a>x>y</a>", "a=\"x>y\""},
    {"<a>></a>", "!"},
    {"<a>/></a>", "!"},
    {"text<a/>", "!"},
    {"<a/>text", "!"},
    {"<a></a>text", "!"},
    {"<a/>/", "!"},
    {"<a><b/></a>text", "!"},
    // References
    {"<a>x &lt; y &amp;&amp; z</a>", "a=\"x < y && z\""},
    {"<a>&apos;&quot;&gt;</a>", "a=\"'\\\">\""},
    {"<a>&#65;&#x42;&#x263a;&#x263A;</a>", "a=\"AB\\xE2\\x98\\xBA\\xE2\\x98\\xBA\""},
    {"<a>&#9;&#10;&#13;</a>", "a=\"\\t\\n\\r\""},
    {"<a>&#x10FFFF;&#xE9;&#0065;</a>", "a=\"\\xF4\\x8F\\xBF\\xBF\\xC3\\xA9A\""},
    {"<a>&#65</a>", "a=\"A\""},
    {"<a>&#X41;</a>", "!"},
    {"<a>&#0;</a>", "!"},
    {"<a>&#8;</a>", "!"},
    {"<a>&#xD800;</a>", "!"},
    {"<a>&#xFFFE;</a>", "!"},
    {"<a>&#x110000;</a>", "!"},
    {"<a>&#99999999999999999999;</a>", "!"},
    {"<a>&#;</a>", "!"},
    {"<a>&#x;</a>", "!"},
    {"<a>&#65x;</a>", "!"},
    {"<a>&nbsp;</a>", "!"},
    {"<a>&AMP;</a>", "!"},
    {"<a>a & b</a>", "!"},
    {"<a>a &amp b</a>", "!"},
    {"<a x='&#65'/>", "a{x=\"A\"}"},
    {"<a x='&amp'/>", "!"},
    {"<a x='&#x'/>", "!"},
    {"<a x='&'/>", "!"},
    // CDATA
    {"<a><![CDATA[<b>&amp;</b>]]></a>", "a=\"<b>&amp;</b>\""},
    {"<a>x<![CDATA[y]]>z</a>", "a=\"xyz\""},
    {"<a>x <![CDATA[ </a> ]]> z</a>", "a=\"x  </a>  z\""},
    {"<a><![CDATA[x</a>", "!"},
    {"<a>x<![CDATA[y</a>", "!"},
    {"<a><![CDATA[]]></a>", "a=\"\""},
    {"<a x='<![CDATA[q]]>'/>", "a{x=\"q\"}"},
    {"<a x='<![CDATA[]]>'/>", "a{x=\"\"}"},
    {"<a x='<![CDATA[']]>'/>", "!"},
    {"<a><![CDATA[x]]><b/></a>", "!"},
    // Comments, processing instructions, prolog
    {"<!-- a -- b --><a/>", "a"},
    {"<!----><a/>", "a"},
    {"<?><a/>", "a"},
    {"<!-- a ---><a/>", "!"},
    {"<!--><a/>", "!"},
    {"<!---><a/>", "!"},
    {"<!-- a <a/>", "!"},
    {"<a><!-- c --><b/><?pi x?></a>", "a(b)"},
    {"<a/><?pi", "a"},
    {"<a/><!--x", "!"},
    {"<a/><!-- c --> <?pi?>\n", "a"},
    {"<?xml version='1.0' encoding='UTF-8'?>\n<!DOCTYPE a>\n<a/>", "a"},
    {"  \n<?xml version='1.0'?><?xml again?><a/>", "a"},
    {"<?XML x?><a/>", "a"},
    {"<?xml version='1.0'<a/>", "!"},
    {"<!-- c --><!DOCTYPE a><!-- d --><a/>", "a"},
    {"<!DOCTYPE a [<!ELEMENT a ANY>]><a/>", "a"},
    {"<!DOCTYPE a [<!ENTITY e \">\">]><a/>", "a"},
    {"<!DOCTYPE a [<!ENTITY e '>'>]><a/>", "!"},
    {"<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", "!"},
    {"<!DOCTYPE a [<!ENTITY e \"x>]><a/>", "!"},
    {"<!DOCTYPE a", "!"},
    {"<a/><!DOCTYPE a>", "!"},
    {"<!-- only -->", "!"},
    {"<?pi only?>", "!"},
    {" \n\t\r ", "!"},
    {"\xEF\xBB\xBF<a/>", "!"},
    {"<a>\xC3\xA9\xFF</a>", "a=\"\\xC3\\xA9\\xFF\""},
};

// Parses text with one variant under counting hooks; returns the printed tree or "!" and checks
// that the caller's text is untouched, the document's arena, and that nothing stays allocated.
std::string ParseAndPrint(const char *text, bool ex) {
    CountingHooks hooks;
    std::string before(text);
    ZEP_XML_NODE *doc = reinterpret_cast<ZEP_XML_NODE *>(&hooks);  // must be overwritten
    uint32_t rc = ex ? ZEP_XML_ParseEx(text, &doc) : ZEP_XML_Parse(text, &doc);
    EXPECT_EQ(before, std::string(text)) << "the parser wrote into its input";
    std::string out;
    if (rc != 0) {
        EXPECT_EQ(rc, ZEP_XML_ERR_PARSE);
        EXPECT_EQ(doc, nullptr);
        out = "!";
    } else {
        EXPECT_NE(doc, nullptr);
        if (ex) {
            EXPECT_NE(doc->pool, nullptr);
        } else {
            EXPECT_EQ(doc->pool, nullptr);
        }
        out = PrintTree(doc);
        ZEP_XML_FreeNode(doc);
    }
    EXPECT_EQ(hooks.LiveBlocks(), 0) << "leak";
    EXPECT_EQ(hooks.stats().foreignFrees, 0);
    return out;
}

class ParseTable : public ::testing::TestWithParam<Case> {};

TEST_P(ParseTable, Plain) {
    EXPECT_EQ(ParseAndPrint(GetParam().text, false), GetParam().tree) << Esc(GetParam().text);
}
TEST_P(ParseTable, Arena) {
    EXPECT_EQ(ParseAndPrint(GetParam().text, true), GetParam().tree) << Esc(GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Cases, ParseTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             return "Row" + std::to_string(info.index);
                         });

// ---- Arguments and outDoc ----

TEST(ParseArgs, RefusesMissingOrEmptyText) {
    ZEP_XML_NODE sentinel{};
    ZEP_XML_NODE *doc = &sentinel;
    for (auto fn : {ZEP_XML_Parse, ZEP_XML_ParseEx}) {
        EXPECT_EQ(fn(nullptr, &doc), ZEP_XML_ERR_INVALID_PARAM);
        EXPECT_EQ(fn("<a/>", nullptr), ZEP_XML_ERR_INVALID_PARAM);
        EXPECT_EQ(doc, &sentinel);
        EXPECT_EQ(fn("", &doc), ZEP_XML_ERR_INVALID_PARAM);
        EXPECT_EQ(doc, nullptr) << "the memory variants clear outDoc on every failure with one";
        doc = &sentinel;
    }
    for (auto fn : {ZEP_XML_ParseFile, ZEP_XML_ParseFileEx}) {
        EXPECT_EQ(fn(nullptr, &doc), ZEP_XML_ERR_INVALID_PARAM);
        EXPECT_EQ(fn("x.xml", nullptr), ZEP_XML_ERR_INVALID_PARAM);
        EXPECT_EQ(doc, &sentinel);
    }
}

TEST(ParseArgs, DocumentNodeIsTheRootElement) {
    ZEP_XML_NODE *doc = nullptr;
    ASSERT_EQ(ZEP_XML_Parse("<a/>", &doc), 0u);
    EXPECT_EQ(doc->kind, ZEP_XML_NODE_DOCUMENT);
    EXPECT_STREQ(doc->name, "a");
    EXPECT_EQ(doc->ownsName, 1);
    EXPECT_EQ(doc->firstChild, nullptr);
    EXPECT_EQ(doc->firstAttr, nullptr);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(doc->nameCache[i][0], 0) << "the parser interns nothing";
    ZEP_XML_FreeNode(doc);
}

// ---- Memory: arena and allocation failures ----

TEST(ParseMemory, ArenaDocumentIsReleasedWithItsBlocks) {
    CountingHooks hooks;
    ZEP_XML_NODE *doc = nullptr;
    ASSERT_EQ(ZEP_XML_ParseEx("<a x='1'><b>t</b><c/></a>", &doc), 0u);
    EXPECT_EQ(hooks.stats().callocs, 1);  // one arena block
    EXPECT_EQ(hooks.stats().mallocs, 1);  // the context, released already
    EXPECT_EQ(hooks.LiveBlocks(), 1);
    ZEP_XML_FreeNode(doc);
    EXPECT_EQ(hooks.LiveBlocks(), 0);
}

// Plain variant: allocations 1 (context) and 2 (document) give NO_MEMORY; every later one PARSE.
// Arena variant: 1 (context) and 2 (arena) give NO_MEMORY.
void SweepText(const char *text, bool ex) {
    CountingHooks hooks;
    std::string before(text);
    long trials = FailEachAllocation(
        hooks,
        [&]() {
            ZEP_XML_NODE *doc = reinterpret_cast<ZEP_XML_NODE *>(&hooks);
            uint32_t rc = ex ? ZEP_XML_ParseEx(text, &doc) : ZEP_XML_Parse(text, &doc);
            if (rc == 0) {
                ZEP_XML_FreeNode(doc);
            } else {
                EXPECT_EQ(doc, nullptr);
            }
            return rc;
        },
        [&](uint32_t status, long trial) {
            EXPECT_EQ(status, trial <= 2 ? ZEP_XML_ERR_NO_MEMORY : ZEP_XML_ERR_PARSE)
                << text << " failing allocation " << trial;
            EXPECT_EQ(before, std::string(text));
        });
    EXPECT_GE(trials, 2);
}

const char *const kSweepTexts[] = {
    "<a><b/></a>",
    "<p:a x='1' q:y='&amp;'>t&lt;</p:a>",
    "<a><b></b>\n</a><c/>",
    "<a a1='1' a2='1' a3='1' a4='1' a5='1' a6='1' a7='1' a8='1' a9='1' a10='1' b:a1='1'/>",
    "<?xml version='1.0'?><!--c--><r><x&amp;y z='&#x263a;'/></r>",
};

TEST(ParseMemory, FailEachAllocationPlain) {
    for (const char *text : kSweepTexts) SweepText(text, false);
}

TEST(ParseMemory, FailEachAllocationArena) {
    for (const char *text : kSweepTexts) SweepText(text, true);
    // Enough records to need more arena blocks, so failures past the document occur here too.
    std::string big = "<r>";
    for (int i = 0; i < 400; ++i) big += "<e n='v'>text</e>";
    big += "</r>";
    SweepText(big.c_str(), true);
}

TEST(ParseMemory, FailureOnSecondElementNameIsParseError) {
    CountingHooks hooks;
    // context, document, name a, element b, name b
    hooks.FailAt(5);
    ZEP_XML_NODE *doc = nullptr;
    EXPECT_EQ(ZEP_XML_Parse("<a><b/></a>", &doc), ZEP_XML_ERR_PARSE);
    EXPECT_EQ(hooks.stats().failed, 1);
    EXPECT_EQ(doc, nullptr);
    EXPECT_EQ(hooks.LiveBlocks(), 0);
}

// ---- Decisions: depth and breadth ----

TEST(ParseDecisions, MillionDeepNestingParsesAndFrees) {
    const int depth = 1000000;
    std::string text;
    text.reserve(depth * 7);
    for (int i = 0; i < depth; ++i) text += "<a>";
    for (int i = 0; i < depth; ++i) text += "</a>";
    for (auto fn : {ZEP_XML_Parse, ZEP_XML_ParseEx}) {
        ZEP_XML_NODE *doc = nullptr;
        ASSERT_EQ(fn(text.c_str(), &doc), 0u);
        int levels = 1;
        const ZEP_XML_NODE *n = doc;
        for (; n->firstChild; n = n->firstChild, ++levels) ASSERT_EQ(n->firstChild->parent, n);
        EXPECT_EQ(levels, depth);
        ZEP_XML_FreeNode(doc);
    }
    text.resize(text.size() - 4);  // the root is never closed
    ZEP_XML_NODE *doc = nullptr;
    EXPECT_EQ(ZEP_XML_Parse(text.c_str(), &doc), ZEP_XML_ERR_PARSE);
}

TEST(ParseDecisions, FortyDeepGivesParents) {
    std::string text;
    for (int i = 0; i < 40; ++i) text += "<e" + std::to_string(i) + ">";
    for (int i = 39; i >= 0; --i) text += "</e" + std::to_string(i) + ">";
    EXPECT_EQ(ParseAndPrint(text.c_str(), false), ParseAndPrint(text.c_str(), true));
    ZEP_XML_NODE *doc = nullptr;
    ASSERT_EQ(ZEP_XML_Parse(text.c_str(), &doc), 0u);
    int i = 0;
    for (const ZEP_XML_NODE *n = doc; n; n = n->firstChild, ++i) {
        EXPECT_EQ(std::string(n->name), "e" + std::to_string(i));
        if (n->firstChild) {
            EXPECT_EQ(n->firstChild->parent, n);
        }
    }
    EXPECT_EQ(i, 40);
    ZEP_XML_FreeNode(doc);
}

std::string ManyAttrs(int n, const char *extra) {
    std::string text = "<a";
    for (int i = 0; i < n; ++i) text += " n" + std::to_string(i) + "='" + std::to_string(i) + "'";
    text += extra;
    text += "/>";
    return text;
}

TEST(ParseDecisions, HundredThousandAttributesKeepOrder) {
    const int n = 100000;
    std::string text = ManyAttrs(n, " p:n0='x'");
    for (auto fn : {ZEP_XML_Parse, ZEP_XML_ParseEx}) {
        ZEP_XML_NODE *doc = nullptr;
        ASSERT_EQ(fn(text.c_str(), &doc), 0u);
        int i = 0;
        const ZEP_XML_NODE *a = doc->firstAttr;
        for (; a && i < n; a = a->next, ++i) {
            ASSERT_EQ(std::string(a->name), "n" + std::to_string(i));
            ASSERT_EQ(a->prefix, nullptr);
            ASSERT_EQ(std::string(a->value), std::to_string(i));
        }
        ASSERT_NE(a, nullptr);
        EXPECT_STREQ(a->prefix, "p");
        EXPECT_EQ(a->next, nullptr);
        ZEP_XML_FreeNode(doc);
    }
}

TEST(ParseDecisions, DuplicateFoundAmongManyAttributes) {
    {
        CountingHooks hooks;
        for (const char *dup : {" n0='again'", " n99999='again'", " n5000='again'"}) {
            std::string text = ManyAttrs(100000, dup);
            ZEP_XML_NODE *doc = nullptr;
            EXPECT_EQ(ZEP_XML_Parse(text.c_str(), &doc), ZEP_XML_ERR_PARSE) << dup;
            EXPECT_EQ(ZEP_XML_ParseEx(text.c_str(), &doc), ZEP_XML_ERR_PARSE) << dup;
        }
        EXPECT_EQ(hooks.LiveBlocks(), 0);
    }
    // Just past the linear search, and a second element after a large one.
    EXPECT_EQ(ParseAndPrint(ManyAttrs(9, " n8='x'").c_str(), false), "!");
    std::string two = "<r>" + ManyAttrs(50, "") + ManyAttrs(10, " n9='x'") + "</r>";
    EXPECT_EQ(ParseAndPrint(two.c_str(), true), "!");
    two = "<r>" + ManyAttrs(50, "") + ManyAttrs(10, "") + "</r>";
    EXPECT_NE(ParseAndPrint(two.c_str(), true), "!");
}

// ---- Files ----

// An in-memory file system behind counting file hooks.
struct FakeFile {
    std::string data;
    size_t pos = 0;
};
struct FakeFs {
    std::map<std::string, std::string> files;
    long tellOverride = 0;  // non-zero: what ftell reports
    int seekFailsAt = -1;  // the origin whose seek fails, -1 for none
    size_t shortBy = 0;  // fread delivers this many bytes fewer
    int opens = 0, closes = 0, reads = 0;
};
FakeFs *g_fs = nullptr;

FILE *FakeOpen(const char *path, const char *mode) {
    EXPECT_STREQ(mode, "rb");
    auto it = g_fs->files.find(path);
    if (it == g_fs->files.end()) return nullptr;
    ++g_fs->opens;
    return reinterpret_cast<FILE *>(new FakeFile{it->second, 0});
}
int FakeSeek(FILE *f, long off, int origin) {
    FakeFile *ff = reinterpret_cast<FakeFile *>(f);
    if (origin == g_fs->seekFailsAt) return -1;
    ff->pos = origin == SEEK_END ? ff->data.size() + off : static_cast<size_t>(off);
    return 0;
}
int FakeClose(FILE *f) {
    ++g_fs->closes;
    delete reinterpret_cast<FakeFile *>(f);
    return 0;
}
size_t FakeRead(void *buf, size_t size, size_t count, FILE *f) {
    ++g_fs->reads;
    FakeFile *ff = reinterpret_cast<FakeFile *>(f);
    size_t want = size * count;
    size_t have = ff->data.size() - ff->pos;
    size_t n = want < have ? want : have;
    n = n > g_fs->shortBy ? n - g_fs->shortBy : 0;
    memcpy(buf, ff->data.data() + ff->pos, n);
    ff->pos += n;
    return n / size;
}
long FakeTell(FILE *f) {
    if (g_fs->tellOverride) return g_fs->tellOverride;
    return static_cast<long>(reinterpret_cast<FakeFile *>(f)->pos);
}

class ParseFile : public ::testing::Test {
protected:
    void SetUp() override {
        g_fs = &fs;
        ASSERT_EQ(ZEP_XML_RegFileFunc(FakeOpen, FakeSeek, FakeClose, FakeRead, FakeTell), 0u);
    }
    void TearDown() override {
        ZEP_XML_RegFileFunc(fopen, fseek, fclose, fread, ftell);
        EXPECT_EQ(fs.opens, fs.closes) << "a file was left open";
        g_fs = nullptr;
    }
    // Status of both file variants on path; both must agree; checks outDoc and leaks.
    uint32_t Both(const char *path, std::string *tree = nullptr) {
        CountingHooks hooks;
        ZEP_XML_NODE sentinel{};
        ZEP_XML_NODE *doc = &sentinel;
        uint32_t rc = ZEP_XML_ParseFile(path, &doc);
        if (rc == 0) {
            EXPECT_EQ(doc->pool, nullptr);
            if (tree) *tree = PrintTree(doc);
            ZEP_XML_FreeNode(doc);
        } else {
            EXPECT_EQ(doc, &sentinel) << "ZEP_XML_ParseFile keeps the caller's outDoc on failure";
        }
        doc = &sentinel;
        uint32_t rcEx = ZEP_XML_ParseFileEx(path, &doc);
        EXPECT_EQ(rc, rcEx);
        if (rcEx == 0) {
            EXPECT_NE(doc->pool, nullptr);
            if (tree) {
                EXPECT_EQ(*tree, PrintTree(doc));
            }
            ZEP_XML_FreeNode(doc);
        } else {
            EXPECT_EQ(doc, nullptr) << "ZEP_XML_ParseFileEx clears outDoc";
        }
        EXPECT_EQ(hooks.LiveBlocks(), 0);
        return rc;
    }
    FakeFs fs;
};

TEST_F(ParseFile, ReadsWholeFileInOneRead) {
    fs.files["doc.xml"] = "<?xml version='1.0'?>\n<a x='1'><b>t</b></a>\n";
    std::string tree;
    EXPECT_EQ(Both("doc.xml", &tree), 0u);
    EXPECT_EQ(tree, "a{x=\"1\"}(b=\"t\")");
    EXPECT_EQ(fs.reads, 2);  // one per variant
}

TEST_F(ParseFile, Failures) {
    fs.files["empty.xml"] = "";
    fs.files["bom.xml"] = "\xEF\xBB\xBF<a/>";
    fs.files["bad.xml"] = "<a>";
    fs.files["zero.xml"] = std::string("<a/>\0<garbage", 13);
    EXPECT_EQ(Both("missing.xml"), ZEP_XML_ERR_FILE_OPEN);
    EXPECT_EQ(Both(""), ZEP_XML_ERR_FILE_OPEN);  // handed to fopen like any path
    EXPECT_EQ(Both("empty.xml"), ZEP_XML_ERR_PARSE);
    EXPECT_EQ(fs.reads, 0);
    EXPECT_EQ(Both("bom.xml"), ZEP_XML_ERR_PARSE);
    EXPECT_EQ(Both("bad.xml"), ZEP_XML_ERR_PARSE);
    EXPECT_EQ(Both("zero.xml"), 0u);  // a zero byte ends the text
    fs.shortBy = 1;
    EXPECT_EQ(Both("bad.xml"), ZEP_XML_ERR_FILE);
    fs.shortBy = 0;
    for (int origin : {SEEK_SET, SEEK_END}) {
        fs.seekFailsAt = origin;  // the rewind, then the seek to the end before ftell
        EXPECT_EQ(Both("bad.xml"), ZEP_XML_ERR_FILE) << origin;
    }
}

TEST_F(ParseFile, UnusableSizeIsRefusedWithoutAllocating) {
    fs.files["doc.xml"] = "<a/>";
    std::vector<long> sizes{-1L, static_cast<long>(INT32_MAX)};
#if LONG_MAX > INT32_MAX
    sizes.push_back(static_cast<long>(INT32_MAX) + 10);  // only where long is wider than 32 bits
#endif
    for (long size : sizes) {
        fs.tellOverride = size;
        CountingHooks hooks;
        ZEP_XML_NODE *doc = nullptr;
        EXPECT_EQ(ZEP_XML_ParseFile("doc.xml", &doc), ZEP_XML_ERR_FILE) << size;
        EXPECT_EQ(hooks.stats().mallocs, 1) << "only the context";
        EXPECT_EQ(hooks.LiveBlocks(), 0);
    }
    EXPECT_EQ(fs.reads, 0);
}

TEST_F(ParseFile, FailEachAllocation) {
    fs.files["doc.xml"] = "<a x='1'><b>t</b></a>";
    for (bool ex : {false, true}) {
        CountingHooks hooks;
        FailEachAllocation(
            hooks,
            [&]() {
                ZEP_XML_NODE *doc = nullptr;
                uint32_t rc = ex ? ZEP_XML_ParseFileEx("doc.xml", &doc) : ZEP_XML_ParseFile("doc.xml", &doc);
                if (rc == 0) ZEP_XML_FreeNode(doc);
                return rc;
            },
            [&](uint32_t status, long trial) {
                // context, file buffer, then the document (plain) or the arena (Ex)
                EXPECT_EQ(status, trial <= 3 ? ZEP_XML_ERR_NO_MEMORY : ZEP_XML_ERR_PARSE) << trial;
            });
    }
}

TEST(ParseFileDefaultHooks, ReadsARealFile) {
    std::string path = testing::TempDir() + "kel_xml_parse_test.xml";
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("<r>\n  <e k='v'>x</e>\n</r>\n", f);
    fclose(f);
    ZEP_XML_NODE *doc = nullptr;
    ASSERT_EQ(ZEP_XML_ParseFileEx(path.c_str(), &doc), 0u);
    EXPECT_EQ(PrintTree(doc), "r(e{k=\"v\"}=\"x\")");  // after a child's text nothing is stored
    ZEP_XML_FreeNode(doc);
    remove(path.c_str());
}

// ---- Internal operations ----

TEST(ParseInternals, SkipSpaceStopsAtOtherBytes) {
    struct Row {
        const char *text;
        size_t skipped;
    } rows[] = {{" \t\r\n x", 5}, {"\v", 0}, {"\f", 0}, {"\xC2\xA0", 0}, {"  ", 2}, {"", 0}};
    for (const Row &row : rows) {
        XmlParseCtx ctx{};
        ctx.text = ctx.cursor = row.text;
        ctx.end = row.text + strlen(row.text);
        XmlSkipSpace(&ctx);
        EXPECT_EQ(static_cast<size_t>(ctx.cursor - row.text), row.skipped) << Esc(row.text);
    }
}

TEST(ParseInternals, ReferencesAndUtf8) {
    // A span bound of 0 stands for the unbounded reader, XmlReadReference.
    struct Row {
        const char *text;
        size_t span;
        uint32_t length;  // 0: refused
        uint32_t code;
    } rows[] = {
        {"&#65;", 0, 5, 65},       {"&#x41;", 0, 6, 0x41},     {"&#0065;", 0, 7, 65},
        {"&#65", 4, 4, 65},        {"&#65", 0, 0, 0},          {"&#65;x", 3, 0, 0},
        {"&#X41;", 0, 0, 0},       {"&#;", 0, 0, 0},           {"&#x;", 0, 0, 0},
        {"&#xD7FF;", 0, 8, 0xD7FF}, {"&#xE000;", 0, 8, 0xE000}, {"&#xD800;", 0, 0, 0},
        {"&#x1F;", 0, 0, 0},       {"&#x20;", 0, 6, 0x20},     {"&#xFFFD;", 0, 8, 0xFFFD},
        {"&#xFFFF;", 0, 0, 0},     {"&#x10000;", 0, 9, 0x10000}, {"&#x110000;", 0, 0, 0},
        {"&#0;", 0, 0, 0},         {"&#13;", 0, 5, 13},        {"&#99999999999999;", 0, 0, 0},
        {"&amp;", 0, 5, '&'},      {"&lt;", 0, 4, '<'},        {"&gt;", 0, 4, '>'},
        {"&apos;", 0, 6, '\''},    {"&quot;", 0, 6, '"'},      {"&amp", 0, 0, 0},
        {"&amp;", 4, 0, 0},        {"&AMP;", 0, 0, 0},         {"&nbsp;", 0, 0, 0},
        {"&", 0, 0, 0},            {"&;", 0, 0, 0},            {"&lt;&gt;", 0, 4, '<'},
    };
    for (const Row &row : rows) {
        uint32_t code = 0xDEAD;
        uint32_t got = row.span ? XmlReadReferenceIn(row.text, row.span, &code) : XmlReadReference(row.text, &code);
        EXPECT_EQ(got, row.length) << row.text << " span " << row.span;
        EXPECT_EQ(code, row.length ? row.code : 0xDEADu) << row.text << ": the code is written only on success";
        if (!row.span) {
            EXPECT_EQ(XmlReadReference(row.text, nullptr), row.length) << row.text;
        }
    }
    char buf[4];
    EXPECT_EQ(XmlPutUtf8(buf, 0x7F), 1u);
    EXPECT_EQ(XmlPutUtf8(buf, 0x80), 2u);
    EXPECT_EQ(XmlPutUtf8(buf, 0x7FF), 2u);
    EXPECT_EQ(XmlPutUtf8(buf, 0x800), 3u);
    EXPECT_EQ(XmlPutUtf8(buf, 0xFFFF), 3u);
    EXPECT_EQ(XmlPutUtf8(buf, 0x10000), 4u);
    EXPECT_EQ(memcmp(buf, "\xF0\x90\x80\x80", 4), 0);
    EXPECT_EQ(XmlPutUtf8(buf, 0x110000), 0u);
    EXPECT_EQ(XmlPutUtf8(nullptr, 0x41), 0u);
}

TEST(ParseInternals, CopyDecodedStoresNothingForAnEmptySpan) {
    char *out = reinterpret_cast<char *>(&out);
    EXPECT_EQ(XmlCopyDecoded(nullptr, "x", 0, &out), 0u);
    EXPECT_EQ(out, reinterpret_cast<char *>(&out));
    EXPECT_EQ(XmlCopyDecoded(nullptr, nullptr, 1, &out), ZEP_XML_ERR_INVALID_PARAM);
    CountingHooks hooks;
    EXPECT_EQ(XmlCopyDecoded(nullptr, "a&bad;", 6, &out), ZEP_XML_ERR_PARSE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(hooks.LiveBlocks(), 0);
}

}  // namespace
