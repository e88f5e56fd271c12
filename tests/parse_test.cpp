// SPDX-License-Identifier: MIT
// parse_test.cpp -- the parser: text and files in, trees out.
//
// Most cases are rows of one table: an input text and either the tree it gives, in a compact
// printed form, or "!" for ZEP_XML_ERR_PARSE. Every row runs through ZEP_XML_Parse and
// ZEP_XML_ParseEx under counting hooks; the printer checks the links, kinds and memory source of
// every record on the way. Printed form: `prefix|name`, attributes in braces (`x="v"`, or a bare
// `x` for a null value), the element's value after `=`, children in parentheses, further
// top-level elements after " + ".
#include <ctype.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "test_hooks.h"
#include "xml_parse.h"
#include "zep_xml.h"

namespace {

// ---- Printing trees ----

std::string Esc(const char *s) {
    // Builds the escaped form used on the right-hand side of the table, so an expected tree can be
    // compared as plain printable text. Bytes from 0x7f up come out one by one: the two bytes of
    // U+00E9 print as \xC3\xA9, and a lone 0xFF, which is not valid UTF-8, still prints as \xFF.
    std::string out;
    // The unsigned view matters for bytes from 0x80 up. Where char is signed, 0xC3 would reach
    // %02X as a negative int and print as FFFFFFC3 instead of C3.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); *p; ++p) {
        // Quotes delimit values in the printed form, so a quote inside a value needs a backslash,
        // and a backslash needs one too. The value say "hi" prints as say \"hi\".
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
            // Backslash, x, two hex digits and the terminator take five bytes, so eight are
            // enough.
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
    // The test is for a null pointer, not for an empty string. An empty prefix would therefore
    // print as a lone "|" and fail the row instead of passing for no prefix.
    if (n->prefix) out += Esc(n->prefix) + "|";
    out += n->name ? Esc(n->name) : "<null>";
}

// Prints the tree of a parse result and checks every record: kind, pool, parent, prev, lastChild,
// attribute parents. Walks the links, so it serves deep trees too.
std::string PrintTree(const ZEP_XML_NODE *doc) {
    std::string out;
    // The document record doubles as the first top-level element: it carries that element's name,
    // attributes, value and children, and further top-level elements hang off its next link. This
    // is why the walk starts at doc itself and why "<a/><b/>" prints as "a + b".
    EXPECT_EQ(doc->kind, ZEP_XML_NODE_DOCUMENT);
    EXPECT_EQ(doc->isDocument, 1);
    EXPECT_EQ(doc->parent, nullptr);
    EXPECT_EQ(doc->prev, nullptr);
    // Null for a plain document and set for an arena one. Comparing each record with the
    // document's own pool covers both variants without telling the printer which one it has.
    ZEP_XML_POOL *pool = doc->pool;
    const ZEP_XML_NODE *cur = doc;
    while (cur) {
        EXPECT_EQ(cur->pool, pool);
        // The first record alone is of the document kind. Later top-level elements are ordinary
        // elements, although they have no parent either.
        if (cur != doc) {
            EXPECT_EQ(cur->kind, ZEP_XML_NODE_ELEMENT);
            EXPECT_EQ(cur->isDocument, 0);
        }
        // A record without prev has to be the parent's firstChild and one without next its
        // lastChild, which pins both ends of the child list. Top-level records have no parent to
        // ask, so they skip this.
        if (cur->parent) {
            if (!cur->prev) {
                EXPECT_EQ(cur->parent->firstChild, cur);
            }
            if (!cur->next) {
                EXPECT_EQ(cur->parent->lastChild, cur);
            }
        }
        // Checks the back link against the forward link that the walk follows. A wrong prev would
        // not change the printed text, so it has to be tested here.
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
                // A null value prints as a bare name and an empty string as x="". The table relies
                // on the difference: x='' gives {x}, while x='<![CDATA[]]>' gives {x=""}.
                if (a->value) out += "=\"" + Esc(a->value) + "\"";
            }
            out += "}";
        }
        // The value goes before the children, so an element that has both prints as a="\n"(b),
        // wherever the text stood in the input.
        if (cur->value) out += "=\"" + Esc(cur->value) + "\"";
        // Goes down first. The continue skips the climb below, which is meant for a record whose
        // subtree is finished.
        if (cur->firstChild) {
            EXPECT_EQ(cur->firstChild->parent, cur);
            out += "(";
            cur = cur->firstChild;
            continue;
        }
        // Climbs until a record with a next sibling turns up, closing one parenthesis per level.
        // In a(b(c) d), c has no next, so the step up to b writes ")", and b's next is d. After d,
        // the step up to a writes the last ")".
        while (cur && !cur->next) {
            cur = cur->parent;
            // Stepping up from a top-level record gives null. No parenthesis was opened for that
            // level, so none is closed, and the outer loop ends.
            if (cur) out += ")";
        }
        if (cur) {
            // Siblings share a parent. For top-level elements this compares with the document's
            // null parent, the one place where their parent link is checked.
            EXPECT_EQ(cur->next->parent, cur->parent);
            out += cur->parent ? " " : " + ";
            cur = cur->next;
        }
    }
    return out;
}

// ---- The table ----

struct Case {
    // The group becomes the first part of a test name, so it may hold only letters, digits and
    // underscores.
    const char *group;  // what the row shows; with its text it names the test
    const char *text;
    const char *tree;   // "!" for ZEP_XML_ERR_PARSE
};

const Case kCases[] = {
    // Elements, nesting and order
    {"Elements", "<a/>", "a"},
    {"Elements", "<a></a>", "a"},
    {"Elements", "<a><b/><c/></a>", "a(b c)"},
    {"Elements", "<a><b><c/></b><d></d></a>", "a(b(c) d)"},
    {"Elements", "<a><b>t</b><c/></a>", "a(b=\"t\" c)"},
    {"Elements", "< a ></ a >", "a"},
    {"Elements", "<a/>  \n", "a"},
    {"Elements", "<a/><b/>", "a + b"},
    {"Elements", "<a/><b x='1'>t</b>", "a + b{x=\"1\"}=\"t\""},
    {"Elements", "<a><b/></a><c/>", "a(b) + c"},
    {"Elements", "<a></a>\n<b></b>\n", "a + b"},
    {"Elements", "<a></a> </a>", "!"},
    {"Elements", "<r><a></a></r> ", "r(a)"},
    // Qualified names
    {"QualifiedNames", "<p:a q:x='1'/>", "p|a{q|x=\"1\"}"},
    {"QualifiedNames", "<a:b:c/>", "a|b:c"},
    {"QualifiedNames", "<p:a>hi</p:a>", "p|a=\"hi\""},
    {"QualifiedNames", "<p:a><b/></p:a>", "p|a(b)"},
    {"QualifiedNames", "<:a/>", "!"},
    {"QualifiedNames", "<a:/>", "!"},
    {"QualifiedNames", "<:a></:a>", "!"},
    {"QualifiedNames", "<a x='1' :y='2'/>", "!"},
    {"QualifiedNames", "<a x='1' y:='2'/>", "!"},
    {"QualifiedNames", "<a xmlns='u' xmlns:p='v'/>", "a{xmlns=\"u\" xmlns|p=\"v\"}"},
    // End tags
    {"EndTags", "<a></A>", "!"},
    {"EndTags", "<ab></a>", "!"},
    {"EndTags", "<a></ab>", "!"},
    {"EndTags", "<p:a></p:b>", "!"},
    {"EndTags", "</a>", "!"},
    {"EndTags", "<a/></a>", "!"},
    {"EndTags", "<a></a></a>", "!"},
    {"EndTags", "<a></a", "!"},
    {"EndTags", "<a></a x>", "!"},
    {"EndTags", "<a></<!--c-->a>", "a"},
    {"EndTags", "<a> </<!--c-->a>", "!"},
    {"EndTags", "<a><b></b>\n</ a>", "a=\"\\n\"(b)"},
    // Every element closed
    {"Closed", "<a>", "!"},
    {"Closed", "<a><b></b>", "!"},
    {"Closed", "<a><b/>", "!"},
    {"Closed", "<a><b>t</b>", "!"},
    {"Closed", "<a b", "!"},
    // A name is a word
    {"NameIsAWord", "<=/>", "!"},
    {"NameIsAWord", "<>", "!"},
    {"NameIsAWord", "< />", "!"},
    {"NameIsAWord", "<'a'/>", "!"},
    {"NameIsAWord", "<</a>", "!"},
    {"NameIsAWord", "<a></>", "!"},
    {"NameIsAWord", "<a></=>", "!"},
    {"NameIsAWord", "<a =='1'/>", "!"},
    {"NameIsAWord", "<a '1'/>", "!"},
    {"NameIsAWord", "<a = '1'/>", "!"},
    {"NameIsAWord", "<a>t</></a>", "!"},
    // A name is decoded once
    {"NameDecodedOnce", "<a&amp;b></a&amp;b>", "a&b"},
    {"NameDecodedOnce", "<a&amp;b></a&b>", "!"},
    {"NameDecodedOnce", "<a&amp;b>t</a&amp;b>", "a&b=\"t\""},
    {"NameDecodedOnce", "<a&amp;b>t</a&b>", "!"},
    {"NameDecodedOnce", "<p&amp;amp;:x/>", "p&amp;|x"},
    {"NameDecodedOnce", "<a&#58;b/>", "a|b"},
    {"NameDecodedOnce", "<a&#58;b></a:b>", "a|b"},
    {"NameDecodedOnce", "<a x&#58;y='1'/>", "a{x|y=\"1\"}"},
    {"NameDecodedOnce", "<a x='1' &#58;y='2'/>", "!"},
    {"NameDecodedOnce", "<a&bogus;/>", "!"},
    {"NameDecodedOnce", "<a<![CDATA[x]]>/>", "ax"},
    {"NameDecodedOnce", "<<![CDATA[]]>/>", "!"},              // a name that decodes to nothing is no name
    {"NameDecodedOnce", "<<![CDATA[]]>></>", "!"},
    {"NameDecodedOnce", "<a <![CDATA[]]>='1'/>", "!"},
    {"NameDecodedOnce", "<a x='1' <![CDATA[]]>='2'/>", "!"},
    {"NameDecodedOnce", "<a x='1' x&#58;y='2' x:y='3'/>", "!"},
    // Attributes
    {"Attributes", "<a x='1' x='2'/>", "!"},
    {"Attributes", "<a x='1' p:x='2'/>", "a{x=\"1\" p|x=\"2\"}"},
    {"Attributes", "<a x='1'y='2'/>", "!"},
    {"Attributes", "<a x=1/>", "!"},
    {"Attributes", "<a x='1' y/>", "!"},
    {"Attributes", "<a x='1' y z='2'/>", "!"},
    {"Attributes", "<a x/>", "!"},
    {"Attributes", "<a x=/>", "!"},
    {"Attributes", "<a x='1/>", "!"},
    {"Attributes", "<a x='1' <b/>", "!"},
    {"Attributes", "<a x='1'=/>", "!"},
    {"Attributes", "<a x='1''/>", "!"},
    {"Attributes", "<a x='1'/ >", "!"},
    {"Attributes", "<a x='<b>'/>", "a{x=\"<b>\"}"},
    {"Attributes", "<a x='a&amp;b'/>", "a{x=\"a&b\"}"},
    {"Attributes", "<a x=''/>", "a{x}"},
    {"Attributes", "<a x=\"it's\" y='say \"hi\"'/>", "a{x=\"it's\" y=\"say \\\"hi\\\"\"}"},
    {"Attributes", "<a x='1\n\t2 '/>", "a{x=\"1\\n\\t2 \"}"},
    {"Attributes", "<a  x = '1'\n\ty\t=\"2\" />", "a{x=\"1\" y=\"2\"}"},
    {"Attributes", "<a x='1'>t</a>", "a{x=\"1\"}=\"t\""},
    {"Attributes", "<a x='1'><b y='2'/></a>", "a{x=\"1\"}(b{y=\"2\"})"},
    {"Attributes", "<a x='1'<!-- c --> y='2'/>", "a{x=\"1\" y=\"2\"}"},
    {"Attributes", "<a x<!-- c -->='1'/>", "a{x=\"1\"}"},
    {"Attributes", "<a x='1' <!-- c -->/>", "!"},  // whitespace, then a comment: the comment is a "<" token
    {"Attributes", "<a x <!-- c --> ='1'/>", "!"},
    {"Attributes", "<a x='1'/><b x='1'/>", "a{x=\"1\"} + b{x=\"1\"}"},
    // Whitespace kept by end tags
    {"EndTagWhitespace", "<a>  </a>", "a=\"  \""},
    {"EndTagWhitespace", "<a><b></b>\n</a>", "a=\"\\n\"(b)"},
    {"EndTagWhitespace", "<a><b/>\n</a>", "a(b)"},
    {"EndTagWhitespace", "<a>\n<b/></a>", "a(b)"},
    {"EndTagWhitespace", "<a>\n<b/>\n<c/></a>", "a(b c)"},
    {"EndTagWhitespace", "<a><b>t</b>\n</a>", "a(b=\"t\")"},
    {"EndTagWhitespace", "<a><b></b><!--c--> </a>", "a=\" \"(b)"},
    {"EndTagWhitespace", "<a><b></b> <!--c--></a>", "a(b)"},
    {"EndTagWhitespace", "<a><b/><!--c--> </a>", "a(b)"},
    {"EndTagWhitespace", "<a> <!-- c --> \t</a>", "a=\" \\t\""},
    // Line ends: each CRLF pair and each lone CR of text, CDATA and values is one LF; "&#13;" a CR
    {"LineEnds", "<a>x\r\ny</a>", "a=\"x\\ny\""},
    {"LineEnds", "<a>x\ry\r</a>", "a=\"x\\ny\\n\""},
    {"LineEnds", "<a>x\r\r\ny\n\r</a>", "a=\"x\\n\\ny\\n\\n\""},
    {"LineEnds", "<a>&#13;&#10;x&#13;\ny</a>", "a=\"\\r\\nx\\r\\ny\""},
    {"LineEnds", "<a x='1\r\n2\r' y=\"\r\r\"/>", "a{x=\"1\\n2\\n\" y=\"\\n\\n\"}"},
    {"LineEnds", "<a><![CDATA[x\r\ny\r]]>\r\n</a>", "a=\"x\\ny\\n\\n\""},
    {"LineEnds", "<a>x\r<![CDATA[\ny]]></a>", "a=\"x\\n\\ny\""},
    {"LineEnds", "<a>\r\n  hi\r\n</a>", "a=\"  hi\\n\""},
    {"LineEnds", "<a><b></b>\r\n</a>", "a=\"\\n\"(b)"},
    {"LineEnds", "<a>hi&amp;\r\n</a>", "a=\"hi&\\n\""},
    {"LineEnds", "\r\n<a\r\nx='1'\r>\rt</a\r\n>\r\n", "a{x=\"1\"}=\"t\""},
    // Whitespace is "\n\t\r " only
    {"Whitespace", " \t\r\n <a\t\r\nx='1'\n/> \t", "a{x=\"1\"}"},
    {"Whitespace", "\v<a/>", "!"},
    {"Whitespace", "<a/>\f", "!"},
    {"Whitespace", "\xC2\xA0<a/>", "!"},
    {"Whitespace", "<a\vx='1'/>", "!"},
    // Text
    {"Text", "<a>  hi  </a>", "a=\"  hi  \""},
    {"Text", "<a>\n  hi\n</a>", "a=\"  hi\\n\""},
    {"Text", "<a>\t hi</a>", "a=\" hi\""},
    {"Text", "<a>hi there</a>", "a=\"hi there\""},
    {"Text", "<a><!-- c -->  hi</a>", "a=\"  hi\""},
    {"Text", "<a>hi<!-- c --></a>", "a=\"hi\""},
    {"Text", "<a>hi<?pi?> </a>", "a=\"hi\""},
    {"Text", "<a>hi<!-- c -->there</a>", "!"},
    {"Text", "<a>hi<b/></a>", "!"},
    {"Text", "<a><b/>text</a>", "!"},
    {"Text", "<a>hi", "!"},
    {"Text", "<a>hi</ab>", "!"},
    {"Text", "<abc>hi</ab>", "!"},
    {"Text", "<a>hi</a", "!"},
    {"Text", "<a>hi</a >", "a=\"hi\""},
    {"Text", "<a>'q'</a>", "a=\"'q'\""},
    {"Text", "<a>=</a>", "a=\"=\""},
    {"Text", "<a>/x</a>", "a=\"/x\""},
    {"Text", "<a>]]></a>", "a=\"]]>\""},
    {"Text", "<a>--></a>", "a=\"-->\""},
    {"Text", "<a>x>y</a>", "a=\"x>y\""},
    {"Text", "<a>></a>", "!"},
    {"Text", "<a>/></a>", "!"},
    {"Text", "text<a/>", "!"},
    {"Text", "<a/>text", "!"},
    {"Text", "<a></a>text", "!"},
    {"Text", "<a/>/", "!"},
    {"Text", "<a><b/></a>text", "!"},
    // References
    {"References", "<a>x &lt; y &amp;&amp; z</a>", "a=\"x < y && z\""},
    {"References", "<a>&apos;&quot;&gt;</a>", "a=\"'\\\">\""},
    {"References", "<a>&#65;&#x42;&#x263a;&#x263A;</a>", "a=\"AB\\xE2\\x98\\xBA\\xE2\\x98\\xBA\""},
    {"References", "<a>&#9;&#10;&#13;</a>", "a=\"\\t\\n\\r\""},
    {"References", "<a>&#x10FFFF;&#xE9;&#0065;</a>", "a=\"\\xF4\\x8F\\xBF\\xBF\\xC3\\xA9A\""},
    {"References", "<a>&#x7F;&#x80;&#x7FF;&#x800;&#xFFFD;&#x10000;</a>",
     "a=\"\\x7F\\xC2\\x80\\xDF\\xBF\\xE0\\xA0\\x80\\xEF\\xBF\\xBD\\xF0\\x90\\x80\\x80\""},
    {"References", "<a>&#65</a>", "a=\"A\""},
    {"References", "<a>&#X41;</a>", "!"},
    {"References", "<a>&#0;</a>", "!"},
    {"References", "<a>&#8;</a>", "!"},
    {"References", "<a>&#xD800;</a>", "!"},
    {"References", "<a>&#xFFFE;</a>", "!"},
    {"References", "<a>&#x110000;</a>", "!"},
    {"References", "<a>&#99999999999999999999;</a>", "!"},
    {"References", "<a>&#;</a>", "!"},
    {"References", "<a>&#x;</a>", "!"},
    {"References", "<a>&#65x;</a>", "!"},
    {"References", "<a>&nbsp;</a>", "!"},
    {"References", "<a>&AMP;</a>", "!"},
    {"References", "<a>a & b</a>", "!"},
    {"References", "<a>a &amp b</a>", "!"},
    {"References", "<a x='&#65'/>", "a{x=\"A\"}"},
    {"References", "<a x='&amp'/>", "!"},
    {"References", "<a x='&#x'/>", "!"},
    {"References", "<a x='&'/>", "!"},
    // CDATA
    {"CData", "<a><![CDATA[<b>&amp;</b>]]></a>", "a=\"<b>&amp;</b>\""},
    {"CData", "<a>x<![CDATA[y]]>z</a>", "a=\"xyz\""},
    {"CData", "<a>x <![CDATA[ </a> ]]> z</a>", "a=\"x  </a>  z\""},
    {"CData", "<a><![CDATA[x</a>", "!"},
    {"CData", "<a>x<![CDATA[y</a>", "!"},
    {"CData", "<a><![CDATA[]]></a>", "a=\"\""},
    {"CData", "<a x='<![CDATA[q]]>'/>", "a{x=\"q\"}"},
    {"CData", "<a x='<![CDATA[]]>'/>", "a{x=\"\"}"},
    {"CData", "<a x='<![CDATA[']]>'/>", "!"},
    {"CData", "<a><![CDATA[x]]><b/></a>", "!"},
    // Comments, processing instructions, prolog
    {"Prolog", "<!-- a -- b --><a/>", "a"},
    {"Prolog", "<!----><a/>", "a"},
    {"Prolog", "<?><a/>", "a"},
    {"Prolog", "<!-- a ---><a/>", "!"},
    {"Prolog", "<!--><a/>", "!"},
    {"Prolog", "<!---><a/>", "!"},
    {"Prolog", "<!-- a <a/>", "!"},
    {"Prolog", "<a><!-- c --><b/><?pi x?></a>", "a(b)"},
    {"Prolog", "<a/><?pi", "a"},
    {"Prolog", "<a/><!--x", "!"},
    {"Prolog", "<a/><!-- c --> <?pi?>\n", "a"},
    {"Prolog", "<?xml version='1.0' encoding='UTF-8'?>\n<!DOCTYPE a>\n<a/>", "a"},
    {"Prolog", "  \n<?xml version='1.0'?><?xml again?><a/>", "a"},
    {"Prolog", "<?XML x?><a/>", "a"},
    {"Prolog", "<?xml version='1.0'<a/>", "!"},
    {"Prolog", "<!-- c --><!DOCTYPE a><!-- d --><a/>", "a"},
    {"Prolog", "<!DOCTYPE a [<!ELEMENT a ANY>]><a/>", "a"},
    {"Prolog", "<!DOCTYPE a [<!ENTITY e \">\">]><a/>", "a"},
    {"Prolog", "<!DOCTYPE a [<!ENTITY e '>'>]><a/>", "!"},
    {"Prolog", "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", "!"},
    {"Prolog", "<!DOCTYPE a [<!ENTITY e \"x>]><a/>", "!"},
    {"Prolog", "<!DOCTYPE a", "!"},
    {"Prolog", "<a/><!DOCTYPE a>", "!"},
    {"Prolog", "<!-- only -->", "!"},
    {"Prolog", "<?pi only?>", "!"},
    {"Prolog", " \n\t\r ", "!"},
    {"Prolog", "\xEF\xBB\xBF<a/>", "a"},  // a UTF-8 byte order mark is skipped
    {"Prolog", "\xEF\xBB\xBF\xEF\xBB\xBF<a/>", "!"},  // only one, at the very start
    {"Prolog", " \xEF\xBB\xBF<a/>", "!"},
    {"Prolog", "\xFF\xFE<a/>", "!"},  // UTF-16
    {"Prolog", "\xFE\xFF<a/>", "!"},
    {"Prolog", "<a>\xC3\xA9\xFF</a>", "a=\"\\xC3\\xA9\\xFF\""},
};

// Parses text with one variant under counting hooks; returns the printed tree or "!" and checks
// that the caller's text is untouched, the document's arena, and that nothing stays allocated.
// stepsOnly: the complete reader alone, with the fast steps off.
std::string ParseAndPrint(const char *text, bool ex, bool stepsOnly = false) {
    CountingHooks hooks;
    std::string before(text);
    ZEP_XML_NODE *doc = reinterpret_cast<ZEP_XML_NODE *>(&hooks);  // must be overwritten
    XmlParseProbe probe = {true, 0, 0};
    uint32_t rc = stepsOnly ? XmlParseProbed(text, ex, &probe, &doc)
                  : ex      ? ZEP_XML_ParseEx(text, &doc)
                            : ZEP_XML_Parse(text, &doc);
    if (stepsOnly) {
        EXPECT_EQ(probe.fastSteps, 0u) << "the fast steps ran";
    }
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

// GoogleTest finds this through the namespace of Case and uses it to show the parameter of a
// failed test. Without it the report would give the raw bytes of the struct, that is, three
// pointers.
void PrintTo(const Case &c, std::ostream *os) { *os << '"' << Esc(c.text) << '"'; }

// Carries no state. Each row becomes two tests, one per parser variant, and both are held to the
// same expected tree.
class ParseTable : public ::testing::TestWithParam<Case> {};

TEST_P(ParseTable, Plain) {
    EXPECT_EQ(ParseAndPrint(GetParam().text, false), GetParam().tree) << Esc(GetParam().text);
}
TEST_P(ParseTable, Arena) {
    EXPECT_EQ(ParseAndPrint(GetParam().text, true), GetParam().tree) << Esc(GetParam().text);
}
// The complete reader alone passes the whole table, with and without an arena.
TEST_P(ParseTable, StepsOnly) {
    EXPECT_EQ(ParseAndPrint(GetParam().text, false, true), GetParam().tree) << Esc(GetParam().text);
    EXPECT_EQ(ParseAndPrint(GetParam().text, true, true), GetParam().tree) << Esc(GetParam().text);
}

// The test name of row i: its group, then the letters and digits of its text (a second row that
// reads the same gets a number).
std::string RowName(size_t i) {
    // Names for the whole table are made together on the first call, because whether a row needs a
    // suffix depends on the rows before it. Later calls just index the finished list.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        std::set<std::string> seen;
        for (const Case &c : kCases) {
            std::string name = std::string(c.group) + "_";
            bool gap = false;
            // The group and its underscore count toward the limit of 48. A last step that adds
            // both an underscore and a character can end at 49, and a number may follow.
            for (const char *p = c.text; *p && name.size() < 48; ++p) {
                // GoogleTest accepts only letters, digits and underscores in parameter names. The
                // cast keeps bytes such as 0xC2 from reaching isalnum as negative values, for
                // which its behaviour is undefined.
                if (!isalnum(static_cast<unsigned char>(*p))) {
                    gap = true;
                    continue;
                }
                // A run of other characters becomes one underscore, written only once another
                // letter or digit follows, so none trails. In group Attributes, <a x='1'/> gives
                // Attributes_a_x_1: the "<" adds nothing because the name already ends in an
                // underscore.
                if (gap && name.back() != '_') name += '_';
                name += *p;
                gap = false;
            }
            std::string unique = name;
            // Duplicate test names are not accepted by GoogleTest. "<a/>" takes Elements_a, so
            // "<a/>  \n", which reads the same, becomes Elements_a_2. The loop also moves on if a
            // suffixed name is itself taken.
            for (int n = 2; !seen.insert(unique).second; ++n) unique = name + "_" + std::to_string(n);
            out.push_back(unique);
        }
        return out;
    }();
    return names[i];
}

// ValuesIn keeps the order of the array, so info.index is the row number that RowName expects.
INSTANTIATE_TEST_SUITE_P(Cases, ParseTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) { return RowName(info.index); });

// ---- Which reader takes a document ----

// Plain documents of the common shapes are read by the fast steps alone: a start tag, an end tag,
// and an element's text with its end tag are a step each. Shapes they hand back cost complete
// steps, and the fast steps take over again after them. Counts, not times: a fast path that
// silently stops running fails here.
TEST(ParseReader, CommonShapesTakeTheFastSteps) {
    struct Row {
        const char *text;
        uint32_t fast, complete;
    } rows[] = {
        {"<a/>", 1, 0},
        {"<a></a>", 2, 0},
        {"<a>t</a>", 2, 0},  // start tag; text with its end tag
        {"<?xml version=\"1.0\"?>\n<a>\n  <b x=\"1\" y='2'>t</b>\n  <c/>\n</a>\n", 5, 0},
        {"<p:a xmlns:p=\"u\"><p:b p:k=\"v\"/></p:a>", 3, 0},           // prefixes, split on the way
        {"<a>x &amp; y&#x41;\r\nz</a>", 2, 0},                              // text that needs decoding
        {"<a k=\"&lt;\r\n\"><b>  </b>\r\n</a>", 4, 0},                  // values that need decoding, whitespace values
        {"<a><b/><b/><b/><b/><b/><b/><b/><b/></a>", 10, 0},
        {"<a>\n<!-- c -->\n<b/></a>", 2, 1},                             // the comment: one complete step
        {"<a><b>x<![CDATA[y]]></b></a>", 3, 1},                           // CDATA: the complete reader reads the text
        {"<a &#x62;=\"1\"/>", 0, 2},                                          // a reference in a name: start tag and list
    };
    for (const Row &r : rows) {
        for (bool ex : {false, true}) {
            XmlParseProbe probe = {false, 0, 0};
            ZEP_XML_NODE *doc = nullptr;
            ASSERT_EQ(XmlParseProbed(r.text, ex, &probe, &doc), 0u) << Esc(r.text);
            EXPECT_EQ(probe.fastSteps, r.fast) << Esc(r.text);
            EXPECT_EQ(probe.completeSteps, r.complete) << Esc(r.text);
            ZEP_XML_FreeNode(doc);
        }
    }
}

// The two readers leave the same tree and the same arena for every document of the table: record
// by record, string by string at the same place, the blocks with the same room.
TEST(ParseReader, BothReadersBuildTheSameArena) {
    for (const Case &c : kCases) {
        ZEP_XML_NODE *docs[2] = {nullptr, nullptr};
        for (int steps = 0; steps < 2; ++steps) {
            XmlParseProbe probe = {steps == 1, 0, 0};
            if (XmlParseProbed(c.text, true, &probe, &docs[steps]) != 0) docs[steps] = nullptr;
        }
        ASSERT_EQ(docs[0] == nullptr, docs[1] == nullptr) << Esc(c.text);
        if (!docs[0]) continue;
        std::string text[2];
        for (int k = 0; k < 2; ++k) {
            const ZEP_XML_POOL *pool = docs[k]->pool;
            auto place = [&](const void *p) {
                long i = 0;
                for (const ZEP_XML_POOL *b = pool; b; b = b->nextBlock, ++i) {
                    const char *start = reinterpret_cast<const char *>(b);
                    const char *q = static_cast<const char *>(p);
                    if (q >= start && q < start + sizeof(ZEP_XML_POOL) + b->size)
                        return std::to_string(i) + ":" + std::to_string(q - start) + " ";
                }
                return std::string(p ? "? " : "- ");
            };
            for (const ZEP_XML_NODE *n = docs[k]; n; n = ZEP_XML_Iterator(const_cast<ZEP_XML_NODE *>(n))) {
                text[k] += place(n) + place(n->name) + place(n->prefix) + place(n->value);
                for (const ZEP_XML_NODE *a = n->firstAttr; a; a = a->next)
                    text[k] += place(a) + place(a->name) + place(a->prefix) + place(a->value);
            }
            for (const ZEP_XML_POOL *b = pool; b; b = b->nextBlock)
                text[k] += "[" + std::to_string(b->size) + " " + std::to_string(b->left) + "]";
        }
        EXPECT_EQ(text[0], text[1]) << Esc(c.text);
        ZEP_XML_FreeNode(docs[0]);
        ZEP_XML_FreeNode(docs[1]);
    }
}

// ---- Arguments and outDoc ----

TEST(ParseArgs, RefusesMissingOrEmptyText) {
    // Only the address of this record is used, as a mark that can be recognised. It is never
    // parsed into or freed.
    ZEP_XML_NODE sentinel{};
    ZEP_XML_NODE *doc = &sentinel;
    for (auto fn : {ZEP_XML_Parse, ZEP_XML_ParseEx}) {
        // A null text leaves the output pointer alone, whereas an empty text, tested below, sets
        // it to null. The shared check on the sentinel follows the two calls with a null argument
        // for that reason.
        EXPECT_EQ(fn(nullptr, &doc), ZEP_XML_ERR_INVALID_PARAM);
        EXPECT_EQ(fn("<a/>", nullptr), ZEP_XML_ERR_INVALID_PARAM);
        EXPECT_EQ(doc, &sentinel);
        EXPECT_EQ(fn("", &doc), ZEP_XML_ERR_INVALID_PARAM);
        EXPECT_EQ(doc, nullptr) << "the memory variants clear outDoc on every failure with one";
        // Puts the mark back for the second variant, since the empty text has just cleared it.
        doc = &sentinel;
    }
    // With a null argument even ZEP_XML_ParseFileEx leaves the output pointer alone. It clears the
    // pointer on failures that come after the argument check, which ParseFile::Both covers.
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
    // The plain variant is used here, where the name is a separate allocation that the record has
    // to release.
    EXPECT_EQ(doc->ownsName, 1);
    EXPECT_EQ(doc->firstChild, nullptr);
    EXPECT_EQ(doc->firstAttr, nullptr);
    // The first element of each of the ten nameCache entries must still be zero after a parse.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(doc->nameCache[i][0], 0) << "the parser interns nothing";
    ZEP_XML_FreeNode(doc);
}

// ---- Memory: arena and allocation failures ----

TEST(ParseMemory, ArenaDocumentIsReleasedWithItsBlocks) {
    CountingHooks hooks;
    ZEP_XML_NODE *doc = nullptr;
    ASSERT_EQ(ZEP_XML_ParseEx("<a x='1'><b>t</b><c/></a>", &doc), 0u);
    // The stats count calls made so far, while LiveBlocks counts blocks not yet released. Two
    // allocations and one live block therefore mean that the context was gone when the parser
    // returned, and that five records with their strings fit in a single arena block.
    EXPECT_EQ(hooks.stats().callocs, 1);  // one arena block
    EXPECT_EQ(hooks.stats().mallocs, 1);  // the context, released already
    EXPECT_EQ(hooks.LiveBlocks(), 1);
    ZEP_XML_FreeNode(doc);
    EXPECT_EQ(hooks.LiveBlocks(), 0);
}

// Plain variant: allocations 1 (context) and 2 (document) give NO_MEMORY; every later one PARSE.
// Arena variant: 1 (context) and 2 (arena) give NO_MEMORY.
// stepsOnly: the complete reader alone.
void SweepText(const char *text, bool ex, bool stepsOnly = false) {
    CountingHooks hooks;
    std::string before(text);
    long trials = FailEachAllocation(
        hooks,
        [&]() {
            ZEP_XML_NODE *doc = reinterpret_cast<ZEP_XML_NODE *>(&hooks);
            XmlParseProbe probe = {true, 0, 0};
            uint32_t rc = stepsOnly ? XmlParseProbed(text, ex, &probe, &doc)
                          : ex      ? ZEP_XML_ParseEx(text, &doc)
                                    : ZEP_XML_Parse(text, &doc);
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

// The texts take different paths through the parser: a nested child, qualified names with
// references in a value and in text, a second top-level element, eleven attributes of which a1 and
// b:a1 differ only in prefix, and a prolog with a decoded name.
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
    // With the root this makes 801 records: 400 elements and 400 attributes below one parent,
    // besides their names and values.
    for (int i = 0; i < 400; ++i) big += "<e n='v'>text</e>";
    big += "</r>";
    SweepText(big.c_str(), true);
}

// The complete reader's own failure paths, with the fast steps off.
TEST(ParseMemory, FailEachAllocationStepsOnly) {
    for (const char *text : kSweepTexts) {
        SweepText(text, false, true);
        SweepText(text, true, true);
    }
}

TEST(ParseMemory, FailureOnSecondElementNameIsParseError) {
    CountingHooks hooks;
    // context, document, name a, element b, name b
    hooks.FailAt(5);
    ZEP_XML_NODE *doc = nullptr;
    EXPECT_EQ(ZEP_XML_Parse("<a><b/></a>", &doc), ZEP_XML_ERR_PARSE);
    // Shows that the planned failure did take place. Without it, a parse error with some other
    // cause would pass the test just as well.
    EXPECT_EQ(hooks.stats().failed, 1);
    EXPECT_EQ(doc, nullptr);
    EXPECT_EQ(hooks.LiveBlocks(), 0);
}

// ---- Decisions: depth and breadth ----

TEST(ParseDecisions, MillionDeepNestingParsesAndFrees) {
    const int depth = 1000000;
    std::string text;
    // Three bytes for each start tag and four for each end tag, 7,000,000 in all, reserved so that
    // the string doesn't grow step by step.
    text.reserve(depth * 7);
    for (int i = 0; i < depth; ++i) text += "<a>";
    for (int i = 0; i < depth; ++i) text += "</a>";
    for (auto fn : {ZEP_XML_Parse, ZEP_XML_ParseEx}) {
        ZEP_XML_NODE *doc = nullptr;
        // A parser that called itself once per level would be likely to run out of stack at this
        // depth, and so would a recursive free.
        ASSERT_EQ(fn(text.c_str(), &doc), 0u);
        int levels = 1;
        const ZEP_XML_NODE *n = doc;
        // Counting starts at 1 for the document record, which is the outermost a. ASSERT stops at
        // the first bad link instead of reporting up to a million of them.
        for (; n->firstChild; n = n->firstChild, ++levels) ASSERT_EQ(n->firstChild->parent, n);
        EXPECT_EQ(levels, depth);
        ZEP_XML_FreeNode(doc);
    }
    // Drops the last "</a>", four bytes, leaving 999,999 end tags for 1,000,000 start tags. The
    // error shows up only at the end of the text, when the whole deep tree has been built and has
    // to be given up.
    text.resize(text.size() - 4);  // the root is never closed
    ZEP_XML_NODE *doc = nullptr;
    EXPECT_EQ(ZEP_XML_Parse(text.c_str(), &doc), ZEP_XML_ERR_PARSE);
}

TEST(ParseDecisions, FortyDeepGivesParents) {
    std::string text;
    // Each level has its own name, e0 to e39, so a record linked at the wrong depth shows up by
    // name.
    for (int i = 0; i < 40; ++i) text += "<e" + std::to_string(i) + ">";
    for (int i = 39; i >= 0; --i) text += "</e" + std::to_string(i) + ">";
    // Two failed parses would also compare equal, as "!" on both sides. The ASSERT on the next
    // parse rules that out.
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
    // The loop could stop early on a broken child link, so the count is checked as well.
    EXPECT_EQ(i, 40);
    ZEP_XML_FreeNode(doc);
}

std::string ManyAttrs(int n, const char *extra) {
    // Attribute i is named n followed by i and has i as its value. The extra text goes in
    // unchanged before "/>", so it has to bring its own leading space: ManyAttrs(2, " m='x'")
    // gives <a n0='0' n1='1' m='x'/>.
    std::string text = "<a";
    for (int i = 0; i < n; ++i) text += " n" + std::to_string(i) + "='" + std::to_string(i) + "'";
    text += extra;
    text += "/>";
    return text;
}

// The split moves the local name to the front of the name's buffer: short ones without a call.
// Every length around the word sizes, for element and attribute names, plain and decoded.
TEST(ParseDecisions, QualifiedNamesOfEveryShortLength) {
    // The prefixes are 1, 3 and 19 bytes long, so the local name is moved by 2, 4 or 20 bytes.
    // When it is longer than that distance, the old and new places overlap: in p:abcde five bytes
    // move down by two.
    for (size_t n = 1; n <= 20; ++n) {
        for (const char *prefix : {"p", "pfx", "a_longer_prefix_xyz"}) {
            std::string local;
            for (size_t i = 0; i < n; ++i) local += static_cast<char>('a' + i);
            std::string q = std::string(prefix) + ":" + local;
            // The second attribute's local name starts with &#x7a;, a "z", which sends it through
            // decoding and keeps it different from the first. For prefix p and length 2 the text
            // is <p:ab p:ab='1' p:&#x7a;ab='2'>t</p:ab> and the tree p|ab{p|ab="1" p|zab="2"}="t".
            std::string text = "<" + q + " " + q + "='1' " + prefix + ":&#x7a;" + local + "='2'>t</" + q + ">";
            std::string tree = std::string(prefix) + "|" + local + "{" + prefix + "|" + local + "=\"1\" " + prefix +
                               "|z" + local + "=\"2\"}=\"t\"";
            for (bool ex : {false, true}) EXPECT_EQ(ParseAndPrint(text.c_str(), ex), tree) << text;
        }
    }
}

TEST(ParseDecisions, HundredThousandAttributesKeepOrder) {
    const int n = 100000;
    // The last attribute shares its local name with the first and differs in prefix, so it must
    // not count as a duplicate. The number also shows up a slow check: comparing each name with
    // those before it would take about 5,000,000,000 comparisons.
    std::string text = ManyAttrs(n, " p:n0='x'");
    for (auto fn : {ZEP_XML_Parse, ZEP_XML_ParseEx}) {
        ZEP_XML_NODE *doc = nullptr;
        ASSERT_EQ(fn(text.c_str(), &doc), 0u);
        int i = 0;
        const ZEP_XML_NODE *a = doc->firstAttr;
        // Stops after n steps with a on the extra attribute, which the checks below then read. If
        // the list is too short, a is null and the ASSERT below ends the test before it is used.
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
        // One set of hooks spans six failing parses, so a block left by any of them shows in the
        // final count. The inner scope ends before ParseAndPrint sets up hooks of its own.
        CountingHooks hooks;
        // Repeats the first name, the last and one from the middle, so the duplicate has to be
        // found wherever its partner stands in the list.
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
    // The second element repeats the names n0 to n9 of the first, which is allowed. If names from
    // the first element's check were still remembered, this text would be refused.
    EXPECT_NE(ParseAndPrint(two.c_str(), true), "!");
}

// The first 32 attributes of a list are checked against each other by a signature of their names,
// the later ones in a hash: a duplicate on either side of that edge, and names whose signatures
// agree but whose bytes differ. Both readers check short lists, so each runs here.
TEST(ParseDecisions, DuplicateCheckAroundTheStackTable) {
    for (bool steps : {false, true}) {
        for (int n : {31, 32, 33}) {
            for (const std::string &dup : {std::string(" n0='x'"), " n" + std::to_string(n - 1) + "='x'"}) {
                EXPECT_EQ(ParseAndPrint(ManyAttrs(n, dup.c_str()).c_str(), false, steps), "!") << n << dup;
                EXPECT_EQ(ParseAndPrint(ManyAttrs(n, dup.c_str()).c_str(), true, steps), "!") << n << dup;
            }
            EXPECT_NE(ParseAndPrint(ManyAttrs(n, " m0='x'").c_str(), true, steps), "!") << n;
        }
    }
    struct Case {
        const char *text;
        bool parses;
    } cases[] = {
        {"<e abcde='1' abcfe='2'/>", true},    // same length, first, middle and last byte
        {"<e abcde='1' abcfe='2' abcde='3'/>", false},
        {"<e p:ab='1' q:ab='2' ab='3'/>", true},
        {"<e p:ab='1' q:ab='2' p:ab='3'/>", false},
    };
    for (const Case &c : cases) {
        for (bool steps : {false, true}) {
            EXPECT_EQ(ParseAndPrint(c.text, false, steps) != "!", c.parses) << c.text;
            EXPECT_EQ(ParseAndPrint(c.text, true, steps) != "!", c.parses) << c.text;
        }
    }
}

// ---- Files ----

// An in-memory file system behind counting file hooks.
struct FakeFile {
    // Each open gets its own copy of the data and its own position. The object travels as a FILE
    // pointer but is not one, so it may only be handed to the Fake functions below, never to the C
    // library.
    std::string data;
    size_t pos = 0;
};
struct FakeFs {
    std::map<std::string, std::string> files;
    // Zero means no override, so a size of zero can be reported only through the real position, as
    // with an empty file.
    long tellOverride = 0;  // non-zero: what ftell reports
    // Zero can't stand for "none" here, because SEEK_SET has that value on common platforms.
    int seekFailsAt = -1;  // the origin whose seek fails, -1 for none
    size_t shortBy = 0;  // fread delivers this many bytes fewer
    int opens = 0, closes = 0, reads = 0;
};
// The file hooks have the signatures of the C functions, with no argument for a context, so they
// reach the current file system through this pointer. It is set only between SetUp and TearDown.
FakeFs *g_fs = nullptr;

FILE *FakeOpen(const char *path, const char *mode) {
    EXPECT_STREQ(mode, "rb");
    auto it = g_fs->files.find(path);
    // A path that isn't in the map returns null before the counter goes up, so a failed open needs
    // no matching close.
    if (it == g_fs->files.end()) return nullptr;
    ++g_fs->opens;
    return reinterpret_cast<FILE *>(new FakeFile{it->second, 0});
}
int FakeSeek(FILE *f, long off, int origin) {
    FakeFile *ff = reinterpret_cast<FakeFile *>(f);
    // Each seek with the chosen origin fails, and the position stays where it was.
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
    // Delivers fewer bytes than were asked for, but never less than zero. With shortBy at 1, a
    // read of the three bytes "<a>" delivers two.
    n = n > g_fs->shortBy ? n - g_fs->shortBy : 0;
    memcpy(buf, ff->data.data() + ff->pos, n);
    ff->pos += n;
    // Like fread, reports whole items and not bytes.
    return n / size;
}
long FakeTell(FILE *f) {
    if (g_fs->tellOverride) return g_fs->tellOverride;
    return static_cast<long>(reinterpret_cast<FakeFile *>(f)->pos);
}

class ParseFile : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to be in place before the hooks are registered, since they use the pointer without
        // checking it.
        g_fs = &fs;
        ASSERT_EQ(ZEP_XML_RegFileFunc(FakeOpen, FakeSeek, FakeClose, FakeRead, FakeTell), 0u);
    }
    void TearDown() override {
        // Puts the C functions back, so later tests in the same process work on real files and the
        // library is not left with hooks whose file system is gone.
        ZEP_XML_RegFileFunc(fopen, fseek, fclose, fread, ftell);
        // Runs after each test of this fixture, so it also covers the paths where a read, a seek
        // or an allocation fails.
        EXPECT_EQ(fs.opens, fs.closes) << "a file was left open";
        g_fs = nullptr;
    }
    // Status of both file variants on path; both must agree; checks outDoc and leaks.
    uint32_t Both(const char *path, std::string *tree = nullptr) {
        // Runs the plain variant and then the arena variant on the same path. They have to agree
        // on status and tree but treat the output pointer differently on failure: the first keeps
        // it, the second sets it to null.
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
        // Put back so that the second call starts from a known non-null pointer, whatever the
        // first one stored.
        doc = &sentinel;
        uint32_t rcEx = ZEP_XML_ParseFileEx(path, &doc);
        EXPECT_EQ(rc, rcEx);
        if (rcEx == 0) {
            EXPECT_NE(doc->pool, nullptr);
            if (tree) {
                // The arena tree is compared with the one the plain variant has just stored, so
                // the caller gets one text that stands for both.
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
    // A reader that worked in chunks or read again to find the end would raise this count.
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
    EXPECT_EQ(Both("bom.xml"), 0u);  // a UTF-8 byte order mark is skipped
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
    // -1 is what ftell returns on failure. The file itself has four bytes, so the refusal can come
    // only from the reported size.
    std::vector<long> sizes{-1L, static_cast<long>(INT32_MAX)};
#if LONG_MAX > INT32_MAX
    sizes.push_back(static_cast<long>(INT32_MAX) + 10);  // only where long is wider than 32 bits
#endif
    for (long size : sizes) {
        fs.tellOverride = size;
        // Made anew for each size, so the allocation count starts from zero every time.
        CountingHooks hooks;
        ZEP_XML_NODE *doc = nullptr;
        EXPECT_EQ(ZEP_XML_ParseFile("doc.xml", &doc), ZEP_XML_ERR_FILE) << size;
        EXPECT_EQ(hooks.stats().mallocs, 1) << "only the context";
        EXPECT_EQ(hooks.LiveBlocks(), 0);
    }
    // The sizes are turned down before any data is asked for.
    EXPECT_EQ(fs.reads, 0);
}

TEST_F(ParseFile, FailEachAllocation) {
    fs.files["doc.xml"] = "<a x='1'><b>t</b></a>";
    // Failed runs must close their file as well. TearDown compares the opens and closes over both
    // sweeps.
    for (bool ex : {false, true}) {
        CountingHooks hooks;
        long trials = FailEachAllocation(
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
        // The context, the buffer and the arena at least; the plain variant allocates every record.
        EXPECT_GE(trials, ex ? 3 : 8) << (ex ? "ParseFileEx" : "ParseFile");
    }
}

TEST(ParseFileDefaultHooks, ReadsARealFile) {
    std::string path = testing::TempDir() + "kel_xml_parse_test.xml";
    // Binary mode keeps the line ends as written on platforms that would otherwise turn each line
    // feed into a CRLF pair.
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("<r>\n  <e k='v'>x</e>\n</r>\n", f);
    // Closing flushes the text to disk. The parser opens the file by path and could otherwise find
    // it empty.
    fclose(f);
    ZEP_XML_NODE *doc = nullptr;
    ASSERT_EQ(ZEP_XML_ParseFileEx(path.c_str(), &doc), 0u);
    EXPECT_EQ(PrintTree(doc), "r(e{k=\"v\"}=\"x\")");  // after a child's text nothing is stored
    ZEP_XML_FreeNode(doc);
    remove(path.c_str());
}

// ---- Internal operations ----

TEST(ParseInternals, ReferenceReader) {
    // A span bound of 0 stands for the unbounded reader, XmlReadReference.
    struct Row {
        // The length covers the whole reference from "&" on, with the ";" if there is one. The
        // bound changes the answer: "&#65" with a bound of 4 is read as 65 with length 4, but is
        // refused by the unbounded reader, and "&amp;" with a bound of 4 is refused because its
        // ";" lies outside.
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
        // A marker that no row expects as a code, so a write during a refused read can be seen.
        uint32_t code = 0xDEAD;
        uint32_t got = row.span ? XmlReadReferenceIn(row.text, row.span, &code) : XmlReadReference(row.text, &code);
        EXPECT_EQ(got, row.length) << row.text << " span " << row.span;
        EXPECT_EQ(code, row.length ? row.code : 0xDEADu) << row.text << ": the code is written only on success";
        if (!row.span) {
            // The code pointer may be null, for a caller that needs just the length or a yes or
            // no.
            EXPECT_EQ(XmlReadReference(row.text, nullptr), row.length) << row.text;
        }
    }
}

TEST(ParseInternals, CopyDecodedStoresNothingForAnEmptySpan) {
    XmlArenaCursor hooksCursor = XmlArenaOf(nullptr);
    char *out = reinterpret_cast<char *>(&out);
    EXPECT_EQ(XmlCopyDecoded(&hooksCursor, "x", 0, &out), 0u);
    EXPECT_EQ(out, reinterpret_cast<char *>(&out));
    EXPECT_EQ(XmlCopyDecoded(&hooksCursor, nullptr, 1, &out), ZEP_XML_ERR_INVALID_PARAM);
    CountingHooks hooks;
    EXPECT_EQ(XmlCopyDecoded(&hooksCursor, "a&bad;", 6, &out), ZEP_XML_ERR_PARSE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(hooks.LiveBlocks(), 0);
}

}  // namespace
