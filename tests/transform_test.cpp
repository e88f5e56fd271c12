// SPDX-License-Identifier: MIT
// transform_test.cpp -- the serializer: exact texts, escaping, refused names, allocation failures,
// and files (replacement, canonical paths, length limits, permissions, links, failed writes).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#if !defined(_WIN32)
#include <grp.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#endif

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "roundtrip_check.h"
#include "test_hooks.h"
#include "xml_internal.h"
#include "xml_strbuf.h"
#include "xml_transform.h"

namespace fs = std::filesystem;

namespace {

// ---- Building and reading trees ----

ZEP_XML_NODE *Make(int32_t kind, const char *prefix, const char *name, const char *value = nullptr) {
    ZEP_XML_NODE *n = nullptr;
    EXPECT_EQ(ZEP_XML_CreateNode(kind, prefix, name, value, &n), 0u);
    return n;
}

ZEP_XML_NODE *Child(ZEP_XML_NODE *parent, const char *prefix, const char *name, const char *value = nullptr) {
    ZEP_XML_NODE *n = Make(ZEP_XML_NODE_ELEMENT, prefix, name, value);
    EXPECT_EQ(ZEP_XML_AppendChildNode(parent, n), 0u);
    return n;
}

void Attr(ZEP_XML_NODE *element, const char *prefix, const char *name, const char *value) {
    EXPECT_EQ(ZEP_XML_AddAttr(element, prefix, name, value), 0u);
}

struct Tree {
    ZEP_XML_NODE *root = nullptr;
    explicit Tree(ZEP_XML_NODE *r) : root(r) {}
    ~Tree() { ZEP_XML_FreeNode(root); }
    Tree(const Tree &) = delete;
    Tree &operator=(const Tree &) = delete;
};

std::string Hex(uint32_t v) {
    char b[16];
    snprintf(b, sizeof b, "%#x", v);
    return b;
}

// The text of node, or "<error 0x...>".
std::string Text(ZEP_XML_NODE *node) {
    char *out = nullptr;
    uint32_t rc = ZEP_XML_Transform(node, &out);
    if (rc) return "<error " + Hex(rc) + ">";
    std::string s(out);
    ZEP_XML_FreeMem(out);
    return s;
}

// Every link, string pointer and string of the tree under root, for "unchanged" checks.
std::string Snapshot(ZEP_XML_NODE *root) {
    std::ostringstream o;
    auto str = [&](const char *s) { o << static_cast<const void *>(s) << '[' << (s ? s : "-") << ']'; };
    for (ZEP_XML_NODE *n = root; n; n = ZEP_XML_Iterator(n)) {
        o << n << ' ' << n->parent << ' ' << n->next << ' ' << n->prev << ' ' << n->firstChild << ' '
          << n->lastChild << ' ' << n->firstAttr << ' ';
        str(n->prefix), str(n->name), str(n->value);
        for (ZEP_XML_NODE *a = n->firstAttr; a; a = a->next) {
            o << " @" << a << ' ' << a->parent << ' ' << a->next << ' ';
            str(a->prefix), str(a->name), str(a->value);
        }
        o << '\n';
    }
    return o.str();
}

// Clears the name of a record built through the hooks, releasing its copy when it owns one.
void DropName(ZEP_XML_NODE *n) {
    if (n->ownsName) ZEP_XML_FreeMem(n->name);
    n->name = nullptr;
    n->ownsName = 0;
}

// The shop document of the examples, with the node of each name reachable.
struct Shop {
    ZEP_XML_NODE *shop, *item, *empty, *group, *leaf;
    Shop() {
        shop = Make(ZEP_XML_NODE_DOCUMENT, nullptr, "shop");
        Attr(shop, nullptr, "id", "7");
        item = Child(shop, "p", "item", "A&B");
        empty = Child(shop, nullptr, "empty");
        group = Child(shop, nullptr, "group");
        leaf = Child(group, nullptr, "leaf", "t");
    }
    ~Shop() { ZEP_XML_FreeNode(shop); }
};

const char kShopText[] =
    "<shop id=\"7\">\n<p:item>A&amp;B</p:item>\n<empty/>\n<group>\n<leaf>t</leaf>\n</group>\n</shop>\n";

// ---- Texts of hand-built trees ----

struct TextCase {
    const char *label;
    // Builds a tree; returns its root and sets *target to the node to write.
    std::function<ZEP_XML_NODE *(ZEP_XML_NODE **target)> build;
    const char *expect;
};

TEST(TransformText, HandBuiltTrees) {
    static char emptyValue[] = "";
    const TextCase cases[] = {
        {"lone element", [](ZEP_XML_NODE **t) { return *t = Make(0, nullptr, "a"); }, "<a/>\n"},
        {"escaped value", [](ZEP_XML_NODE **t) { return *t = Make(0, nullptr, "a", "x<y"); }, "<a>x&lt;y</a>\n"},
        {"empty-string value",
         [](ZEP_XML_NODE **t) {
             ZEP_XML_NODE *a = Make(0, nullptr, "a");
             a->value = emptyValue;  // only the parser stores empty strings (an empty CDATA)
             a->ownsValue = 0;
             return *t = a;
         },
         "<a></a>\n"},
        {"attribute forms",
         [](ZEP_XML_NODE **t) {
             ZEP_XML_NODE *e = Make(ZEP_XML_NODE_DOCUMENT, nullptr, "e");
             Attr(e, nullptr, "k", nullptr);
             Attr(e, "q", "r", "'");
             return *t = e;
         },
         "<e k=\"\" q:r=\"&apos;\"/>\n"},
        {"value beside children is dropped",
         [](ZEP_XML_NODE **t) {
             ZEP_XML_NODE *r = Make(ZEP_XML_NODE_DOCUMENT, nullptr, "r", "dropped");
             Child(r, nullptr, "c");
             return *t = r;
         },
         "<r>\n<c/>\n</r>\n"},
        {"prefixes in start and end tags",
         [](ZEP_XML_NODE **t) {
             ZEP_XML_NODE *a = Make(ZEP_XML_NODE_DOCUMENT, "p", "a");
             Child(a, "q", "b", "t");
             return *t = a;
         },
         "<p:a>\n<q:b>t</q:b>\n</p:a>\n"},
        {"document with attributes and value",
         [](ZEP_XML_NODE **t) {
             ZEP_XML_NODE *d = Make(ZEP_XML_NODE_DOCUMENT, "p", "d", "v");
             Attr(d, nullptr, "a", "1");
             Attr(d, "x", "b", "2");
             return *t = d;
         },
         "<p:d a=\"1\" x:b=\"2\">v</p:d>\n"},
        {"climb over several finished parents",
         [](ZEP_XML_NODE **t) {
             ZEP_XML_NODE *a = Make(ZEP_XML_NODE_DOCUMENT, nullptr, "a");
             ZEP_XML_NODE *b = Child(a, nullptr, "b");
             ZEP_XML_NODE *c = Child(b, nullptr, "c");
             Child(c, nullptr, "d");
             Child(a, nullptr, "e", "x");
             return *t = a;
         },
         "<a>\n<b>\n<c>\n<d/>\n</c>\n</b>\n<e>x</e>\n</a>\n"},
        {"inner node alone",
         [](ZEP_XML_NODE **t) {
             ZEP_XML_NODE *r = Make(ZEP_XML_NODE_DOCUMENT, nullptr, "r");
             Child(r, nullptr, "before");
             ZEP_XML_NODE *a = Child(r, nullptr, "a");
             Attr(a, nullptr, "n", "1");
             Child(a, nullptr, "b");
             ZEP_XML_NODE *c = Child(a, nullptr, "c");
             Child(c, nullptr, "d");
             Child(r, nullptr, "after");
             *t = a;
             return r;
         },
         "<a n=\"1\">\n<b/>\n<c>\n<d/>\n</c>\n</a>\n"},
        {"last leaf alone: no end tags of its parents",
         [](ZEP_XML_NODE **t) {
             ZEP_XML_NODE *r = Make(ZEP_XML_NODE_DOCUMENT, nullptr, "r");
             ZEP_XML_NODE *c = Child(r, nullptr, "c");
             *t = Child(c, nullptr, "d", "v");
             return r;
         },
         "<d>v</d>\n"},
        {"attribute record alone, without the ones after it",
         [](ZEP_XML_NODE **t) {
             ZEP_XML_NODE *e = Make(ZEP_XML_NODE_DOCUMENT, nullptr, "e");
             Attr(e, nullptr, "id", "7");
             Attr(e, nullptr, "k", "v");
             *t = e->firstAttr;
             return e;
         },
         "id=\"7\""},
        {"middle attribute record, prefixed and escaped",
         [](ZEP_XML_NODE **t) {
             ZEP_XML_NODE *e = Make(ZEP_XML_NODE_DOCUMENT, nullptr, "e");
             Attr(e, nullptr, "id", "7");
             Attr(e, "p", "x", "a&b\"");
             Attr(e, nullptr, "k", "v");
             *t = e->firstAttr->next;
             return e;
         },
         "p:x=\"a&amp;b&quot;\""},
        {"valueless attribute record", [](ZEP_XML_NODE **t) {
             ZEP_XML_NODE *e = Make(ZEP_XML_NODE_DOCUMENT, nullptr, "e");
             Attr(e, nullptr, "k", nullptr);
             *t = e->firstAttr;
             return e;
         },
         "k=\"\""},
        {"element of a plain element tree",
         [](ZEP_XML_NODE **t) {
             ZEP_XML_NODE *a = Make(0, nullptr, "a");
             Child(a, nullptr, "b", "1");
             Child(a, nullptr, "b", "2");
             return *t = a;
         },
         "<a>\n<b>1</b>\n<b>2</b>\n</a>\n"},
    };
    for (const TextCase &c : cases) {
        ZEP_XML_NODE *target = nullptr;
        Tree tree(c.build(&target));
        std::string before = Snapshot(tree.root);
        EXPECT_EQ(Text(target), c.expect) << c.label;
        EXPECT_EQ(Snapshot(tree.root), before) << c.label << ": the tree changed";
    }
}

TEST(TransformText, ShopDocumentAndItsParts) {
    Shop s;
    std::string before = Snapshot(s.shop);
    EXPECT_EQ(Text(s.shop), kShopText);
    EXPECT_EQ(Text(s.item), "<p:item>A&amp;B</p:item>\n");
    EXPECT_EQ(Text(s.group), "<group>\n<leaf>t</leaf>\n</group>\n");
    EXPECT_EQ(Text(s.shop->firstAttr), "id=\"7\"");
    EXPECT_EQ(Snapshot(s.shop), before);
    EXPECT_EQ(s.group->prev, s.empty);
    EXPECT_EQ(s.group->parent, s.shop);
    EXPECT_EQ(s.shop->lastChild, s.group);
}

TEST(TransformText, DocumentWithFollowingTopLevelElementsIsWrittenAlone) {
    ZEP_XML_NODE *doc = Make(ZEP_XML_NODE_DOCUMENT, nullptr, "a");
    ZEP_XML_NODE *b = Make(0, nullptr, "b");
    doc->next = b;  // as a parse of "<a/><b/>" leaves them
    b->prev = doc;
    EXPECT_EQ(Text(doc), "<a/>\n");
    EXPECT_EQ(doc->next, b);
    EXPECT_EQ(b->prev, doc);
    ZEP_XML_FreeNode(doc);  // releases b with it
}

TEST(TransformText, DeepChainNeedsNoRecursion) {
    const int depth = 300000;
    ZEP_XML_NODE *top = Make(0, nullptr, "e");
    for (int i = 1; i < depth; ++i) {  // bottom-up: each link is O(1)
        ZEP_XML_NODE *parent = Make(0, nullptr, "e");
        ASSERT_EQ(ZEP_XML_AppendChildNode(parent, top), 0u);
        top = parent;
    }
    Tree tree(top);
    std::string expect;
    for (int i = 1; i < depth; ++i) expect += "<e>\n";
    expect += "<e/>\n";
    for (int i = 1; i < depth; ++i) expect += "</e>\n";
    EXPECT_TRUE(Text(top) == expect);
}

TEST(TransformText, NullArguments) {
    char *out = reinterpret_cast<char *>(0x1);
    ZEP_XML_NODE *a = Make(0, nullptr, "a");
    EXPECT_EQ(ZEP_XML_Transform(nullptr, &out), ZEP_XML_ERR_INVALID_PARAM);
    EXPECT_EQ(ZEP_XML_Transform(a, nullptr), ZEP_XML_ERR_INVALID_PARAM);
    EXPECT_EQ(out, reinterpret_cast<char *>(0x1));
    XmlStrBuf buf;
    XmlStrBufInit(&buf);
    EXPECT_EQ(XmlWriteTree(nullptr, &buf), ZEP_XML_ERR_INVALID_PARAM);
    EXPECT_EQ(XmlWriteTree(a, nullptr), ZEP_XML_ERR_INVALID_PARAM);
    EXPECT_EQ(buf.data, nullptr);
    ZEP_XML_FreeNode(a);
}

// ---- Escaping ----

struct EscapeCase {
    const char *value;
    const char *text;  // as element text
    const char *attr = nullptr;  // as an attribute value, when it differs
};

const EscapeCase kEscapes[] = {
    {"plain", "plain"},
    {"<", "&lt;"},
    {">", "&gt;"},
    {"\"", "&quot;"},
    {"'", "&apos;"},
    {"a&b", "a&amp;b"},
    {"&", "&amp;"},
    {"a&", "a&amp;"},
    {"&&", "&amp;&amp;"},
    // References the parser accepts stay references; every other '&' is escaped.
    {"&lt;", "&lt;"},
    {"&gt;&amp;&apos;&quot;", "&gt;&amp;&apos;&quot;"},
    {"&LT;", "&amp;LT;"},
    {"&lt", "&amp;lt"},
    {"&lt ;", "&amp;lt ;"},
    {"&lt;x", "&lt;x"},
    {"&&lt;", "&amp;&lt;"},
    {"&a&lt;", "&amp;a&lt;"},
    {"&nbsp;", "&amp;nbsp;"},
    {"&;", "&amp;;"},
    {"&#60;", "&#60;"},
    {"&#x3c;", "&#x3c;"},
    {"&#x3C;", "&#x3C;"},
    {"&#X3C;", "&amp;#X3C;"},
    {"&#9;&#10;&#13;", "&#9;&#10;&#13;"},
    {"&#;", "&amp;#;"},
    {"&#x;", "&amp;#x;"},
    {"&#0;", "&amp;#0;"},
    {"&#1;", "&amp;#1;"},
    {"&#8;", "&amp;#8;"},
    {"&#xD800;", "&amp;#xD800;"},
    {"&#xFFFE;", "&amp;#xFFFE;"},
    {"&#xFFFF;", "&amp;#xFFFF;"},
    {"&#65533;", "&#65533;"},
    {"&#1114111;", "&#1114111;"},
    {"&#1114112;", "&amp;#1114112;"},
    {"&#x10FFFF;", "&#x10FFFF;"},
    {"&#x110000;", "&amp;#x110000;"},
    {"&#00000000000000065;", "&#00000000000000065;"},
    {"&#99999999999;", "&amp;#99999999999;"},
    {"&#12a;", "&amp;#12a;"},
    {"&#xg;", "&amp;#xg;"},
    {"&#-1;", "&amp;#-1;"},
    {"&#x3c", "&amp;#x3c"},  // the parser takes a reference without ';' only at a value's end
    {"&#65", "&amp;#65"},
    {"&#6&#60;", "&amp;#6&#60;"},
    {"a & b; c", "a &amp; b; c"},
    {"x<y>\"z\"'w'", "x&lt;y&gt;&quot;z&quot;&apos;w&apos;"},
    // Line ends and tabs: a CR never goes out raw; attribute values keep none of them raw; the
    // whitespace that begins a text keeps only its spaces raw.
    {"tab\tcr\rlf\n", "tab\tcr&#13;lf\n", "tab&#9;cr&#13;lf&#10;"},
    {"a\r\nb", "a&#13;\nb", "a&#13;&#10;b"},
    {"\tx", "&#9;x", "&#9;x"},
    {"\n  x", "&#10;  x", "&#10;  x"},
    {" \t\r\n x ", " &#9;&#13;&#10; x ", " &#9;&#13;&#10; x "},
    {"  x\t", "  x\t", "  x&#9;"},
    {"\t", "&#9;", "&#9;"},
    {"   ", "   "},
    {"\x01\x1f\x7f\x80\xff", "\x01\x1f\x7f\x80\xff"},
    {"gr\xc3\xbc\xc3\x9f \xe2\x82\xac", "gr\xc3\xbc\xc3\x9f \xe2\x82\xac"},
    {"]]>", "]]&gt;"},
    {"<!-- c -->", "&lt;!-- c --&gt;"},
};

TEST(TransformEscapes, TableInTextAndAttributes) {
    for (const EscapeCase &c : kEscapes) {
        ZEP_XML_NODE *a = Make(0, nullptr, "a", c.value);
        EXPECT_EQ(Text(a), std::string("<a>") + c.text + "</a>\n") << "text " << c.value;
        ZEP_XML_FreeNode(a);
        ZEP_XML_NODE *e = Make(ZEP_XML_NODE_DOCUMENT, nullptr, "e");
        Attr(e, nullptr, "x", c.value);
        EXPECT_EQ(Text(e), std::string("<e x=\"") + (c.attr ? c.attr : c.text) + "\"/>\n")
            << "attribute " << c.value;
        ZEP_XML_FreeNode(e);
    }
}

// ---- Texts of parsed trees ----

TEST(TransformText, ParsedTrees) {
    struct Case {
        const char *xml, *text;
    } cases[] = {
        {"<a><b/><c/></a>", "<a>\n<b/>\n<c/>\n</a>\n"},
        {"<p:a q:x='1'/>", "<p:a q:x=\"1\"/>\n"},
        {"<a:b:c/>", "<a:b:c/>\n"},
        {"<a x='&lt;b&gt;' y=\"it's\" z=''/>", "<a x=\"&lt;b&gt;\" y=\"it&apos;s\" z=\"\"/>\n"},
        {"<a><![CDATA[x<y&z]]></a>", "<a>x&lt;y&amp;z</a>\n"},
        {"<a><![CDATA[]]></a>", "<a></a>\n"},
        {"<a>&#60;&#x3e;&quot;&amp;</a>", "<a>&lt;&gt;&quot;&amp;</a>\n"},
        {"<a>x &amp;amp; y</a>", "<a>x &amp; y</a>\n"},  // "&amp;" in the value stays as it is
        {"<a>  hi  </a>", "<a>  hi  </a>\n"},
        {"<a><b></b>\n</a>", "<a>\n<b/>\n</a>\n"},  // the line feed after b is a's value: dropped
        {"<?xml version='1.0'?>\n<!DOCTYPE a>\n<!-- c --><a><?pi x?><b>t</b></a>", "<a>\n<b>t</b>\n</a>\n"},
        {"<a/><b/>", "<a/>\n"},  // the top-level element after the document is not written
        {"<r><a><b><c/></b></a><d>1</d></r>", "<r>\n<a>\n<b>\n<c/>\n</b>\n</a>\n<d>1</d>\n</r>\n"},
        {"<a>\xc3\xa9\t&#13;\n</a>", "<a>\xc3\xa9\t&#13;\n</a>\n"},
        {"<a x='&#9;&#10;&#13;'>&#10;&#9;x</a>", "<a x=\"&#9;&#10;&#13;\">&#10;&#9;x</a>\n"},
        {"<a>\xc3\xa9\t\r\n</a>", "<a>\xc3\xa9\t\n</a>\n"},  // the parser reads CRLF as LF
    };
    for (const Case &c : cases) {
        for (auto parse : {ZEP_XML_Parse, ZEP_XML_ParseEx}) {
            ZEP_XML_NODE *doc = nullptr;
            ASSERT_EQ(parse(c.xml, &doc), 0u) << c.xml;
            EXPECT_EQ(Text(doc), c.text) << c.xml;
            ZEP_XML_FreeNode(doc);
        }
    }
}

TEST(TransformRefuses, ParsedNamesThatWouldNotReadBack) {
    const char *const xmls[] = {
        "<a&amp;b/>",                    // decodes to a&b
        "<a><b&#32;c/></a>",             // an element name with a space
        "<a x&#61;y='1'/>",              // an attribute name with '='
        "<p&lt;:a/>",                    // a prefix with '<'
        "<<![CDATA[]]>!DOCTYPE />",      // would read back as a document type declaration
        "<<![CDATA[!--]]>x/>",
    };
    int written = 0;
    for (const char *xml : xmls) {
        ZEP_XML_NODE *doc = nullptr;
        if (ZEP_XML_Parse(xml, &doc) != 0) continue;  // the parser may refuse it already
        ++written;
        char *out = reinterpret_cast<char *>(0x5);
        EXPECT_EQ(ZEP_XML_Transform(doc, &out), ZEP_XML_ERR_INVALID_PARAM) << xml;
        EXPECT_EQ(out, reinterpret_cast<char *>(0x5));
        ZEP_XML_FreeNode(doc);
    }
    EXPECT_GT(written, 0);
}

// ---- Round trips ----

// Writes start and reads the text back with the parser (both variants) and, where XML can carry
// the tree, with libxml2: each must read the tree the writer was given.
void ExpectReadsBack(ZEP_XML_NODE *start, const std::string &label) {
    char *out = nullptr;
    ASSERT_EQ(ZEP_XML_Transform(start, &out), 0u) << label;
    std::string text(out);
    ZEP_XML_FreeMem(out);
    std::string expect = roundtrip::Form(start, true);
    for (auto parse : {ZEP_XML_Parse, ZEP_XML_ParseEx}) {
        ZEP_XML_NODE *again = nullptr;
        ASSERT_EQ(parse(text.c_str(), &again), 0u) << label << "\n" << text;
        EXPECT_EQ(roundtrip::Form(again, false), expect) << label << "\n" << text;
        ZEP_XML_FreeNode(again);
    }
#ifdef KEL_XML_HAVE_LIBXML2
    if (roundtrip::FitsXml(start)) {
        std::string form;
        ASSERT_TRUE(roundtrip::LibxmlForm(text, &form)) << label << "\n" << text;
        EXPECT_EQ(form, roundtrip::Form(start, true, true)) << label << "\n" << text;
    }
#endif
}

TEST(TransformRoundTrip, ParsedTreesReadBackTheSame) {
    const char *const xmls[] = {
        "<?xml version='1.0'?><p:shop xmlns:p='urn:x' id='7' note='a &amp; b &lt; c'>\n"
        "  <p:item n='1'>A&amp;B</p:item>\n  <empty/>\n  <group><leaf>t \" '</leaf></group>\n"
        "  <deep><x><y><z k='&#x41;'/></y></x></deep>\n</p:shop>",
        "<cfg><name>&amp;#0;</name><port>80</port></cfg>",  // a value holding "&#0;"
        "<cfg><v>&amp;#xD800;&amp;#;&amp;#65</v><w a='&amp;#1;'/></cfg>",
        "<a x='&#9;y&#10;z&#13;' y=' &#9; '>&#13;&#10;&#9;v&#13;\t</a>",
        "<a>&#10; &#9;x</a>",
        "<a>&amp;lt; &amp;amp;</a>",  // values holding references read back decoded
        "<r><a:b:c d:e='1' f='&#x10FFFF;'/><q:s>gr\xc3\xbc\xc3\x9f \xe2\x82\xac</q:s></r>",
        "<r><a><![CDATA[ <x> & ]]></a><b><![CDATA[\t\n]]>y</b></r>",
        "<r>\n  <a>  </a>\n  <b>\t</b>\n</r>",
    };
    for (const char *xml : xmls) {
        for (auto parse : {ZEP_XML_Parse, ZEP_XML_ParseEx}) {
            ZEP_XML_NODE *doc = nullptr;
            ASSERT_EQ(parse(xml, &doc), 0u) << xml;
            ExpectReadsBack(doc, xml);
            ZEP_XML_FreeNode(doc);
        }
    }
}

TEST(TransformRoundTrip, BuiltTreesReadBackTheSame) {
    const char *const values[] = {
        "\tx", "\n  x", " \r\n\tx", "a\rb", "a\r\nb\n", "x\t", "\t", "\r", "  ", "&#0;", "&#xD800;",
        "&#65", "x&#13;y", "&lt;&unknown;&", "&#X41;", "a&#9;b", "]]>", "<!--x-->", "\"'",
        "gr\xc3\xbc\xc3\x9f \xe2\x82\xac",
    };
    Tree tree(Make(ZEP_XML_NODE_DOCUMENT, nullptr, "root"));
    int i = 0;
    for (const char *v : values) {
        std::string n = "v" + std::to_string(i++);
        ZEP_XML_NODE *e = Child(tree.root, nullptr, n.c_str(), v);
        Attr(e, nullptr, "a", v);
        Attr(e, "p", "b", v);
    }
    ZEP_XML_NODE *names = Child(tree.root, nullptr, "a:b");  // read back split at the first colon
    Attr(names, "p:q", "n", "1");
    Attr(names, nullptr, "x:y:z", "2");
    Child(names, "a", "b:c", "3");
    Child(names, "ns", "s");
    EXPECT_TRUE(roundtrip::FitsXml(tree.root)) << "libxml2 reads it too";
    ExpectReadsBack(tree.root, "built");
    ExpectReadsBack(names, "inner node");

    // Bytes that XML cannot carry go out as they are: the parser still reads them back.
    Tree raw(Make(ZEP_XML_NODE_DOCUMENT, nullptr, "r", "\x01\x7f\xff"));
    Attr(raw.root, nullptr, "a", "\x1f\x80");
    ExpectReadsBack(raw.root, "raw bytes");
}

// ---- Refused names ----

const char *const kRefusedNames[] = {
    "a b", "a\tb", "a\rb", "a\nb", "a<b", "a>b", "a=b", "a&b", "a&amp;b", "a\"b", "a'b",
    "a/>b", "a]]>b", "a-->b", "a/", "/", "/a", "?a", "?xml", "!--a", "!--", "![CDATA[a", "![CDATA[",
    "!DOCTYPE", "!DOCTYPEa",
};
const char *const kAcceptedNames[] = {
    "a", "b:c", "x/y", "!a", "!-a", "![CDATA", "-", "--a", "a]]b", "a--b", "a?", "a!-",
    "\xc3\xa9l\xc3\xa9ment", "_1.2", "!doctype", "!DOCTYP",
};

// A tree where the name under test sits deep: r > a > b, b carrying two attributes before it.
enum class Spot { kElementName, kElementPrefix, kAttrName, kAttrPrefix, kStartName };

uint32_t TransformWithNameAt(Spot spot, const char *name, std::string *text) {
    ZEP_XML_NODE *r = Make(ZEP_XML_NODE_DOCUMENT, nullptr, "r");
    ZEP_XML_NODE *a = Child(r, nullptr, "a");
    Child(a, nullptr, "first", "1");
    ZEP_XML_NODE *b = nullptr;
    switch (spot) {
        case Spot::kElementName: b = Child(a, nullptr, name); break;
        case Spot::kElementPrefix: b = Child(a, name, "b"); break;
        default: b = Child(a, nullptr, "b"); break;
    }
    Attr(b, nullptr, "x", "1");
    Attr(b, "p", "y", "2");
    if (spot == Spot::kAttrName) Attr(b, nullptr, name, "3");
    if (spot == Spot::kAttrPrefix) Attr(b, name, "z", "3");
    Child(b, nullptr, "c", "v");
    Child(a, nullptr, "last");
    if (spot == Spot::kStartName) {
        EXPECT_EQ(ZEP_XML_SetNode(r, nullptr, name, nullptr), 0u);
    }
    std::string before = Snapshot(r);
    char *out = reinterpret_cast<char *>(0x2);
    uint32_t rc;
    {
        CountingHooks hooks;
        rc = ZEP_XML_Transform(r, &out);
        if (rc) {
            EXPECT_EQ(out, reinterpret_cast<char *>(0x2));
            EXPECT_EQ(hooks.LiveBlocks(), 0) << "a refused tree leaves nothing allocated";
        } else {
            *text = out;
            ZEP_XML_FreeMem(out);
        }
    }
    EXPECT_EQ(Snapshot(r), before);
    ZEP_XML_FreeNode(r);
    return rc;
}

TEST(TransformRefuses, NamesThatWouldNotReadBack) {
    const Spot spots[] = {Spot::kElementName, Spot::kElementPrefix, Spot::kAttrName, Spot::kAttrPrefix,
                          Spot::kStartName};
    for (Spot spot : spots) {
        for (const char *name : kRefusedNames) {
            std::string text;
            EXPECT_EQ(TransformWithNameAt(spot, name, &text), ZEP_XML_ERR_INVALID_PARAM)
                << "name [" << name << "] at spot " << static_cast<int>(spot) << " gave " << text;
        }
        for (const char *name : kAcceptedNames) {
            std::string text;
            EXPECT_EQ(TransformWithNameAt(spot, name, &text), 0u)
                << "name [" << name << "] at spot " << static_cast<int>(spot);
            EXPECT_NE(text.find(name), std::string::npos);
        }
    }
}

// Qualified names: the parser splits the text at its first colon and refuses an empty part on
// either side; an element's name is followed by '>', an attribute's by '='.
TEST(TransformRefuses, QualifiedNamesThatWouldNotReadBack) {
    struct Case {
        bool attr;
        const char *prefix, *name;
        bool written;
    } cases[] = {
        {false, nullptr, ":a", false},  {false, nullptr, "a:", false}, {false, nullptr, ":", false},
        {false, ":", "a", false},       {false, ":p", "a", false},     {false, nullptr, "::", false},
        {false, nullptr, "a:b", true},  {false, nullptr, "a::", true}, {false, nullptr, "a:b:c", true},
        {false, "a:b", "c", true},      {false, "a:", "b", true},      {false, "a", ":", true},
        {false, "a", "b:", true},       {false, "a", ":b", true},
        {false, nullptr, "--", false},  {false, nullptr, "a--", false}, {false, nullptr, "a]]", false},
        {false, "p", "--", false},      {false, "p", "a]]", false},    {false, nullptr, "]]", false},
        {false, "--", "a", true},       {false, "a]]", "b", true},     {false, nullptr, "a-", true},
        {false, nullptr, "a]", true},   {false, nullptr, "-", true},   {false, nullptr, "a-]", true},
        {true, nullptr, ":a", false},   {true, nullptr, "a:", false},  {true, ":", "a", false},
        {true, nullptr, "a:b", true},   {true, "a:b", "c", true},      {true, nullptr, "a--", true},
        {true, nullptr, "a]]", true},   {true, "p", "--", true},
    };
    for (const Case &c : cases) {
        std::string label = std::string(c.attr ? "attribute " : "element ") + (c.prefix ? c.prefix : "-") +
                            " " + c.name;
        Tree tree(Make(ZEP_XML_NODE_DOCUMENT, nullptr, "r"));
        if (c.attr)
            Attr(tree.root, c.prefix, c.name, "v");
        else
            Child(tree.root, c.prefix, c.name, "v");
        std::string text = Text(tree.root);
        if (!c.written) {
            EXPECT_EQ(text, "<error 0x1f000701>") << label;
            continue;
        }
        ZEP_XML_NODE *again = nullptr;
        ASSERT_EQ(ZEP_XML_Parse(text.c_str(), &again), 0u) << label << ": " << text;
        EXPECT_EQ(roundtrip::Form(again, false), roundtrip::Form(tree.root, true)) << label;
        ZEP_XML_FreeNode(again);
    }
    // Without value or children the name is followed by "/>": "--" and "]]" at its end read back.
    Tree tree(Make(ZEP_XML_NODE_DOCUMENT, nullptr, "r"));
    Child(tree.root, nullptr, "a--");
    Attr(Child(tree.root, "p", "b]]"), nullptr, "k", "v");
    EXPECT_EQ(Text(tree.root), "<r>\n<a--/>\n<p:b]] k=\"v\"/>\n</r>\n");
    EXPECT_EQ(Text(tree.root->firstChild), "<a--/>\n");
}

// Two attributes whose texts would be one qualified name: the text would not parse.
TEST(TransformRefuses, AttributesThatReadBackAsOne) {
    struct Case {
        const char *label;
        std::vector<std::pair<const char *, const char *>> attrs;  // (prefix, name)
        bool written;
    } cases[] = {
        {"name with colon beside its split", {{nullptr, "a:b"}, {"a", "b"}}, false},
        {"split the other way round", {{"a", "b"}, {"x", "y"}, {nullptr, "a:b"}}, false},
        {"colon in the prefix", {{"a:b", "c"}, {"a", "b:c"}}, false},
        {"no prefix and a colon in the prefix", {{nullptr, "a:b:c"}, {"a:b", "c"}}, false},
        {"different names", {{nullptr, "a:b"}, {"a", "c"}, {"b", "a"}, {nullptr, "a"}}, true},
        {"prefix and name swapped", {{"a", "b"}, {"b", "a"}}, true},
    };
    for (const Case &c : cases) {
        Tree tree(Make(ZEP_XML_NODE_DOCUMENT, nullptr, "r"));
        for (const auto &a : c.attrs) Attr(tree.root, a.first, a.second, "1");
        EXPECT_EQ(Text(tree.root) != "<error 0x1f000701>", c.written) << c.label;
    }
    // Lists of up to 16 compare keys pair by pair, after a filter of the keys before each
    // attribute: a clash between any two places is found, and a list without one is written.
    for (int i = 0; i < 16; ++i) {
        for (int j = i; j < 16; ++j) {
            Tree tree(Make(ZEP_XML_NODE_DOCUMENT, nullptr, "r"));
            for (int k = 0; k < 16; ++k) {  // j takes i's name, split the other way
                std::string name = "n" + std::to_string(k == j ? i : k);
                bool split = k == j && i != j ? i % 2 == 0 : k % 2 == 1;
                Attr(tree.root, split ? "p" : nullptr, (split ? name : "p:" + name).c_str(), "1");
            }
            EXPECT_EQ(Text(tree.root) == "<error 0x1f000701>", i != j) << i << " and " << j;
        }
    }
    // Long lists are checked through a hash set: the clash at the end is found, and a list
    // without one is written.
    for (bool clash : {false, true}) {
        Tree tree(Make(ZEP_XML_NODE_DOCUMENT, nullptr, "r"));
        for (int i = 0; i < 200; ++i) Attr(tree.root, "p", ("n" + std::to_string(i)).c_str(), "1");
        if (clash) Attr(tree.root, nullptr, "p:n17", "2");
        CountingHooks hooks;
        std::string text = Text(tree.root);
        EXPECT_EQ(text == "<error 0x1f000701>", clash);
        EXPECT_EQ(hooks.LiveBlocks(), 0) << "the set is released";
    }
    // Records renamed after linking can even share prefix and name.
    Tree tree(Make(ZEP_XML_NODE_DOCUMENT, nullptr, "r"));
    Attr(tree.root, nullptr, "a", "1");
    Attr(tree.root, nullptr, "b", "2");
    ASSERT_EQ(ZEP_XML_SetNode(tree.root->firstAttr->next, nullptr, "a", nullptr), 0u);
    EXPECT_EQ(Text(tree.root), "<error 0x1f000701>");
}

TEST(TransformRefuses, EmptyNameOrPrefix) {
    static char empty[] = "";
    ZEP_XML_NODE *a = Make(0, nullptr, "a");
    char *keepName = a->name;
    a->name = empty;  // the parser can store an empty string; "</>" would read as an end tag
    EXPECT_EQ(Text(a), "<error 0x1f000701>");
    a->name = keepName;
    a->prefix = empty;
    EXPECT_EQ(Text(a), "<error 0x1f000701>");
    a->prefix = nullptr;
    ZEP_XML_FreeNode(a);
}

TEST(TransformRefuses, NullNameAnywhereInReach) {
    struct Case {
        const char *label;
        std::function<ZEP_XML_NODE *(Shop &)> victim;  // the record whose name is cleared
        ZEP_XML_NODE *(*start)(Shop &);
    } cases[] = {
        {"third attribute deep", [](Shop &s) {
             Attr(s.leaf, nullptr, "a1", "1");
             Attr(s.leaf, nullptr, "a2", "2");
             Attr(s.leaf, nullptr, "a3", "3");
             return s.leaf->firstAttr->next->next;
         }, [](Shop &s) { return s.shop; }},
        {"deep element", [](Shop &s) { return s.leaf; }, [](Shop &s) { return s.shop; }},
        {"start node", [](Shop &s) { return s.group; }, [](Shop &s) { return s.group; }},
        {"start attribute", [](Shop &s) { return s.shop->firstAttr; },
         [](Shop &s) { return s.shop->firstAttr; }},
        {"first attribute of the root", [](Shop &s) { return s.shop->firstAttr; },
         [](Shop &s) { return s.shop; }},
    };
    for (const auto &c : cases) {
        Shop s;
        DropName(c.victim(s));
        std::string before = Snapshot(s.shop);
        char *out = reinterpret_cast<char *>(0x3);
        {
            CountingHooks hooks;
            EXPECT_EQ(ZEP_XML_Transform(c.start(s), &out), ZEP_XML_ERR_INVALID_PARAM) << c.label;
            EXPECT_EQ(hooks.LiveBlocks(), 0) << c.label;
        }
        EXPECT_EQ(out, reinterpret_cast<char *>(0x3)) << c.label;
        EXPECT_EQ(Snapshot(s.shop), before) << c.label;
    }
}

TEST(TransformRefuses, AttributeRecordAmongChildren) {
    Shop s;
    ZEP_XML_NODE *attr = s.shop->firstAttr;
    ZEP_XML_NODE *e = Make(0, nullptr, "e");
    e->firstChild = e->lastChild = attr;  // no linking function makes this; the writer must not walk it
    EXPECT_EQ(Text(e), "<error 0x1f000701>");
    e->firstChild = e->lastChild = nullptr;
    ZEP_XML_FreeNode(e);
}

// ---- Memory ----

// A tree with many values, ampersands and attributes, its text well beyond one growth step.
ZEP_XML_NODE *BigTree() {
    ZEP_XML_NODE *r = Make(ZEP_XML_NODE_DOCUMENT, "p", "root");
    Attr(r, nullptr, "v", "a&b&lt;c");
    for (int i = 0; i < 300; ++i) {
        ZEP_XML_NODE *c = Child(r, nullptr, "item", nullptr);
        Attr(c, nullptr, "n", std::to_string(i).c_str());
        Attr(c, "q", "t", "\"&&#x41;'");
        Child(c, nullptr, "v", "x < y && y > z; &amp; &#60;");
        Child(c, "p", "e");
    }
    return r;
}

// A flat element whose text is about `bytes` long.
ZEP_XML_NODE *FlatTree(size_t bytes) {
    ZEP_XML_NODE *r = Make(ZEP_XML_NODE_DOCUMENT, nullptr, "r");
    for (size_t i = 0; i * 10 < bytes; ++i) Child(r, nullptr, "e", "12");  // "<e>12</e>\n" is 10 bytes
    return r;
}

TEST(TransformMemory, SuccessLeavesOneAllocationOfAboutTheTextsSize) {
    // Texts in one scratch chunk or in several, and one that nearly fills its first chunk, which
    // is handed over as it is: whatever the way, one allocation stays, at most the text + 1024.
    struct Case {
        const char *label;
        ZEP_XML_NODE *(*make)();
    } cases[] = {
        {"many chunks", BigTree},
        {"small", [] { return FlatTree(100); }},
        {"fills the first chunk", [] { return FlatTree(3500); }},
        {"just past the first chunk", [] { return FlatTree(4100); }},
    };
    for (const Case &c : cases) {
        Tree tree(c.make());
        CountingHooks hooks;
        char *out = nullptr;
        ASSERT_EQ(ZEP_XML_Transform(tree.root, &out), 0u) << c.label;
        EXPECT_EQ(hooks.LiveBlocks(), 1) << c.label;
        EXPECT_EQ(hooks.stats().callocs, 0) << c.label;
        EXPECT_EQ(Text(tree.root), out) << c.label;
        ZEP_XML_FreeMem(out);

        XmlStrBuf buf;
        XmlStrBufInit(&buf);
        ASSERT_EQ(XmlWriteTree(tree.root, &buf), 0u) << c.label;
        EXPECT_LE(buf.capacity, buf.length + 1024u) << c.label << ": at most the text + 1024 bytes";
        EXPECT_EQ(strlen(buf.data), buf.length) << c.label;
        XmlRelease(nullptr, buf.data);
    }
    Tree flat(FlatTree(3500));
    CountingHooks hooks;
    char *out = nullptr;
    ASSERT_EQ(ZEP_XML_Transform(flat.root, &out), 0u);
    EXPECT_EQ(hooks.stats().mallocs, 1) << "a text that nearly fills its chunk is handed over";
    ZEP_XML_FreeMem(out);
}

TEST(TransformMemory, WriteTreeAppendsToTextAlreadyThere) {
    ZEP_XML_NODE *a = Make(0, nullptr, "a", "1");
    XmlStrBuf buf;
    XmlStrBufInit(&buf);
    ASSERT_EQ(XmlStrBufAppend(&buf, "head ", 5), 0u);
    ASSERT_EQ(XmlWriteTree(a, &buf), 0u);
    ASSERT_EQ(XmlWriteTree(a, &buf), 0u);
    EXPECT_STREQ(buf.data, "head <a>1</a>\n<a>1</a>\n");
    XmlRelease(nullptr, buf.data);
    ZEP_XML_FreeNode(a);
}

// Fails the allocations of ZEP_XML_Transform of start from the 1st, 2nd, ... on (each trial
// refuses the buffer's retry too): every failure gives ZEP_XML_ERR_NO_MEMORY and leaves the tree
// under root and the out parameter as they were. Returns the number of failing trials.
long SweepTransform(ZEP_XML_NODE *root, ZEP_XML_NODE *start) {
    std::string before = Snapshot(root);
    CountingHooks hooks;
    long trial = 0;
    return FailEachAllocation(
        hooks,
        [&] {
            hooks.FailFrom(++trial);
            char *out = reinterpret_cast<char *>(0x4);
            uint32_t rc = ZEP_XML_Transform(start, &out);
            if (rc == 0) ZEP_XML_FreeMem(out);
            else EXPECT_EQ(out, reinterpret_cast<char *>(0x4));
            EXPECT_EQ(Snapshot(root), before);
            return rc;
        },
        [](uint32_t rc, long trial) { EXPECT_EQ(rc, ZEP_XML_ERR_NO_MEMORY) << "trial " << trial; });
}

#if !defined(_WIN32)
// Memory hooks that place every block so that it ends where an inaccessible page begins (large
// blocks within 15 bytes of it, for their alignment): reading past the end of any block the
// library allocated, a string above all, faults.
std::map<void *, std::pair<void *, size_t>> g_guarded;
void *GuardedMalloc(size_t n) {
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t data = (n + page - 1) / page * page + (n == 0 ? page : 0);
    void *base = mmap(nullptr, data + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    mprotect(static_cast<char *>(base) + data, page, PROT_NONE);
    uintptr_t at = reinterpret_cast<uintptr_t>(base) + data - n;
    if (n > 256) at &= ~static_cast<uintptr_t>(15);
    g_guarded[reinterpret_cast<void *>(at)] = {base, data + page};
    return reinterpret_cast<void *>(at);
}
void *GuardedCalloc(size_t count, size_t size) { return GuardedMalloc(count * size); }  // mapped zero
void GuardedFree(void *p) {
    auto it = g_guarded.find(p);
    if (it == g_guarded.end()) return;
    munmap(it->second.first, it->second.second);
    g_guarded.erase(it);
}
#endif

TEST(TransformMemory, NothingIsReadPastTheEndOfAString) {
#if defined(_WIN32)
    GTEST_SKIP() << "the guard pages are made with mmap";
#else
    // Names and values of every length up to past 16 bytes, parsed with and without an arena and
    // set through the API, each string ending at an inaccessible page; the input too.
    std::string doc = "<r>";
    std::string v;
    for (int i = 1; i <= 40; ++i) {
        std::string name(static_cast<size_t>(i), 'n');
        doc += "<" + name + " " + name + "=\"" + v + "\">" + v + "x</" + name + ">";
        v += static_cast<char>('a' + i % 26);
    }
    doc += "</r>";
    std::string expected;
    {
        ZEP_XML_NODE *plain = nullptr;
        ASSERT_EQ(ZEP_XML_Parse(doc.c_str(), &plain), 0u);
        expected = Text(plain);
        ZEP_XML_FreeNode(plain);
    }
    ASSERT_EQ(ZEP_XML_RegMemFunc(GuardedMalloc, GuardedCalloc, GuardedFree), 0u);
    char *input = static_cast<char *>(GuardedMalloc(doc.size() + 1));
    memcpy(input, doc.c_str(), doc.size() + 1);
    for (int arena = 0; arena < 2; ++arena) {
        ZEP_XML_NODE *tree = nullptr;
        ASSERT_EQ(arena ? ZEP_XML_ParseEx(input, &tree) : ZEP_XML_Parse(input, &tree), 0u);
        char *out = nullptr;
        ASSERT_EQ(ZEP_XML_Transform(tree, &out), 0u);
        EXPECT_EQ(std::string(out), expected) << (arena ? "arena" : "hooks");
        ZEP_XML_FreeMem(out);
        ZEP_XML_FreeNode(tree);
    }
    ZEP_XML_NODE *built = Make(0, nullptr, "r");
    for (size_t i = 1; i <= 40; ++i) {
        std::string s(i, 'q');
        ZEP_XML_NODE *child = Make(0, nullptr, s.c_str(), s.c_str());
        ASSERT_EQ(ZEP_XML_AddAttr(child, nullptr, s.c_str(), s.c_str()), 0u);
        ASSERT_EQ(ZEP_XML_AppendChildNode(built, child), 0u);
    }
    char *out = nullptr;
    ASSERT_EQ(ZEP_XML_Transform(built, &out), 0u);
    EXPECT_NE(strstr(out, "<qqqqqqqqqqqqqqqqq qqqqqqqqqqqqqqqqq=\"qqqqqqqqqqqqqqqqq\">"), nullptr);
    ZEP_XML_FreeMem(out);
    ZEP_XML_FreeNode(built);
    GuardedFree(input);
    ZEP_XML_RegMemFunc(malloc, calloc, free);
    EXPECT_TRUE(g_guarded.empty());
#endif
}

TEST(TransformMemory, FailingAllocationsLeaveNothingBehind) {
    Tree big(BigTree());
    EXPECT_GT(SweepTransform(big.root, big.root), 2);  // several scratch chunks, then the text
    Shop s;
    EXPECT_GE(SweepTransform(s.shop, s.group), 1);             // inner node: links restored
    EXPECT_GE(SweepTransform(s.shop, s.shop->firstAttr), 1);  // attribute record

    {
        CountingHooks hooks;  // the scratch chunk granted, the generous size refused, the exact one granted
        hooks.FailAt(2);
        char *out = nullptr;
        ASSERT_EQ(ZEP_XML_Transform(s.shop, &out), 0u);
        EXPECT_EQ(hooks.stats().failed, 1);
        EXPECT_STREQ(out, kShopText);
        ZEP_XML_FreeMem(out);
    }

    // A list too long for the name set on the stack: its set is one allocation more.
    for (int i = 0; i < 20; ++i) Attr(s.leaf, nullptr, ("a" + std::to_string(i)).c_str(), "1");
    long onStack = SweepTransform(s.shop, s.shop);
    for (int i = 20; i < 100; ++i) Attr(s.leaf, nullptr, ("a" + std::to_string(i)).c_str(), "1");
    EXPECT_EQ(SweepTransform(s.shop, s.shop), onStack + 1);
}

// ---- Files ----

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// The bytes of a written text as its file holds them: files are written in text mode, so on
// Windows each line feed is stored as CR LF.
std::string OnDisk(const std::string &text) {
#if defined(_WIN32)
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
#else
    return text;
#endif
}

// The longest path TransformFile takes: MAX_PATH less the terminator on Windows, 260 bytes here.
#if defined(_WIN32)
const size_t kLongestPath = 259;
#else
const size_t kLongestPath = 260;
#endif

std::vector<std::string> Listing(const std::string &dir) {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class TransformFile : public ::testing::Test {
protected:
    void SetUp() override {
#if defined(_WIN32)
        // No mkdtemp there: a new folder named by the process and a serial number.
        for (unsigned serial = 0; dir_.empty(); ++serial) {
            fs::path p = fs::temp_directory_path() /
                         ("kelxml-" + std::to_string(getpid()) + "-" + std::to_string(serial));
            if (fs::create_directory(p)) dir_ = p.string();
        }
#else
        char tmpl[] = "/tmp/kelxml-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
#endif
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
#if defined(_WIN32)
        for (const char *name : {"ro.xml"})  // Windows deletes no read-only file
            fs::permissions(Path(name), fs::perms::owner_write, fs::perm_options::add, ec);
#endif
        fs::remove_all(dir_, ec);
    }
    // The path of a file in the folder, in the platform's own form ('\\' on Windows).
    std::string Path(std::string name) const {
        for (char &c : name)
            if (c == '/') c = static_cast<char>(fs::path::preferred_separator);
        return (fs::path(dir_) / name).string();
    }
    std::string dir_;
    Shop shop_;
};

TEST_F(TransformFile, WritesExactlyTheTextAndLeavesNothingElse) {
    std::string out = Path("out.xml");
    ASSERT_EQ(ZEP_XML_TransformFile(shop_.shop, out.c_str()), 0u);
    EXPECT_EQ(ReadFile(out), OnDisk(kShopText));
    EXPECT_EQ(Listing(dir_), std::vector<std::string>{"out.xml"});
#if !defined(_WIN32)  // no permission bits there
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);  // as fopen would create it
#endif
}

TEST_F(TransformFile, ReplacesLongerContentAndKeepsPermissionBits) {
    std::string out = Path("out.xml");
    WriteFile(out, std::string(10000, 'o'));
#if !defined(_WIN32)  // no permission bits or owners there
    ASSERT_EQ(chmod(out.c_str(), 0640), 0);
#endif
    ASSERT_EQ(ZEP_XML_TransformFile(shop_.leaf, out.c_str()), 0u);
    EXPECT_EQ(ReadFile(out), OnDisk("<leaf>t</leaf>\n"));
#if !defined(_WIN32)
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, geteuid());
#endif
    EXPECT_EQ(Listing(dir_), std::vector<std::string>{"out.xml"});
}

TEST_F(TransformFile, PathLengthLimit) {
    std::string base = Path("");
    std::string longest = base + std::string(kLongestPath - base.size(), 'n');
    std::string tooLong = base + std::string(kLongestPath + 1 - base.size(), 'n');
    ASSERT_EQ(longest.size(), kLongestPath);
    EXPECT_EQ(ZEP_XML_TransformFile(shop_.empty, tooLong.c_str()), ZEP_XML_ERR_FILE);
    EXPECT_TRUE(Listing(dir_).empty());
    EXPECT_EQ(ZEP_XML_TransformFile(shop_.empty, longest.c_str()), 0u);  // no longer name on the way fails it
    EXPECT_EQ(ReadFile(longest), OnDisk("<empty/>\n"));
    EXPECT_EQ(Listing(dir_).size(), 1u);
    // A serialisation error is reported before the path is looked at.
    DropName(shop_.empty);
    EXPECT_EQ(ZEP_XML_TransformFile(shop_.empty, tooLong.c_str()), ZEP_XML_ERR_INVALID_PARAM);
}

TEST_F(TransformFile, RefusedTreeKeepsTheOldFile) {
    std::string out = Path("out.xml");
    WriteFile(out, "old");
    DropName(shop_.leaf);
    EXPECT_EQ(ZEP_XML_TransformFile(shop_.shop, out.c_str()), ZEP_XML_ERR_INVALID_PARAM);
    ZEP_XML_NODE *bad = Make(0, nullptr, "a b");
    EXPECT_EQ(ZEP_XML_TransformFile(bad, out.c_str()), ZEP_XML_ERR_INVALID_PARAM);
    ZEP_XML_FreeNode(bad);
    EXPECT_EQ(ReadFile(out), "old");
    EXPECT_EQ(Listing(dir_), std::vector<std::string>{"out.xml"});
    EXPECT_EQ(ZEP_XML_TransformFile(nullptr, out.c_str()), ZEP_XML_ERR_INVALID_PARAM);
    EXPECT_EQ(ZEP_XML_TransformFile(shop_.shop, nullptr), ZEP_XML_ERR_INVALID_PARAM);
}

TEST_F(TransformFile, MissingFolderAndFolderTarget) {
    std::string out = Path("missing/out.xml");
    EXPECT_EQ(ZEP_XML_TransformFile(shop_.shop, out.c_str()), ZEP_XML_ERR_FILE_OPEN);
    EXPECT_TRUE(Listing(dir_).empty());
    fs::create_directory(Path("folder"));
    EXPECT_EQ(ZEP_XML_TransformFile(shop_.shop, Path("folder").c_str()), ZEP_XML_ERR_FILE_OPEN);
    EXPECT_TRUE(Listing(Path("folder")).empty());
    EXPECT_EQ(ZEP_XML_TransformFile(shop_.shop, ""), ZEP_XML_ERR_FILE_OPEN);
}

TEST_F(TransformFile, ReadOnlyTargetIsLeftAlone) {
    std::string out = Path("ro.xml");
    WriteFile(out, "old");
    ASSERT_EQ(chmod(out.c_str(), 0444), 0);
    EXPECT_EQ(ZEP_XML_TransformFile(shop_.shop, out.c_str()), ZEP_XML_ERR_FILE_OPEN);
    EXPECT_EQ(ReadFile(out), "old");
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    EXPECT_EQ(Listing(dir_), std::vector<std::string>{"ro.xml"});
}

#if !defined(_WIN32)
// Runs body in a child process without privileges (as nobody when the tests run as root) and
// returns its exit code; the child's gtest results do not count, its exit code does.
int RunUnprivileged(const std::function<int()> &body) {
    pid_t pid = fork();
    if (pid == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}
#endif

TEST_F(TransformFile, TargetTheProcessMayNotWriteIsLeftAlone) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs POSIX owners and fork";
#else
    if (geteuid() != 0) GTEST_SKIP() << "needs a file of another user";
    std::string out = Path("theirs.xml");
    WriteFile(out, "old");
    ASSERT_EQ(chmod(out.c_str(), 0644), 0);
    ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);  // the child could make a new file beside it
    ZEP_XML_NODE *node = shop_.shop;
    int rc = RunUnprivileged([&] {
        return ZEP_XML_TransformFile(node, out.c_str()) == ZEP_XML_ERR_FILE_OPEN ? 0 : 1;
    });
    if (rc == 100) GTEST_SKIP() << "cannot drop privileges";
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(ReadFile(out), "old");
    EXPECT_EQ(Listing(dir_), std::vector<std::string>{"theirs.xml"});
#endif
}

TEST_F(TransformFile, ReplacementKeepsTheGroupTheProcessMaySet) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs POSIX groups and fork";
#else
    if (geteuid() != 0) GTEST_SKIP() << "needs a file of another user";
    const gid_t group = 4242;  // a supplementary group of the writer, not its own
    std::string out = Path("team.xml");
    WriteFile(out, "old");
    ASSERT_EQ(chown(out.c_str(), 0, group), 0);
    ASSERT_EQ(chmod(out.c_str(), 0664), 0);
    ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
    ZEP_XML_NODE *node = shop_.leaf;
    pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(1, &group) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
        _exit(ZEP_XML_TransformFile(node, out.c_str()) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 100) GTEST_SKIP() << "cannot drop privileges";
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFile(out), "<leaf>t</leaf>\n");
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, group);  // the owner could not be kept, the group could
    EXPECT_EQ(st.st_mode & 07777, 0664u);
#endif
}

TEST_F(TransformFile, WritesInPlaceWhenTheFolderTakesNoNewFile) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs POSIX folder permissions and fork";
#else
    std::string out = Path("shared.xml");
    WriteFile(out, std::string(5000, 'o'));
    ASSERT_EQ(chmod(out.c_str(), 0666), 0);
    ASSERT_EQ(chmod(dir_.c_str(), 0555), 0);  // nobody else may create files here
    struct stat before;
    ASSERT_EQ(stat(out.c_str(), &before), 0);
    ZEP_XML_NODE *node = shop_.group;
    int rc = RunUnprivileged([&] {
        if (geteuid() == 0) return 2;
        return ZEP_XML_TransformFile(node, out.c_str()) == 0 ? 0 : 1;
    });
    ASSERT_EQ(chmod(dir_.c_str(), 0700), 0);
    if (rc == 2 || rc == 100) GTEST_SKIP() << "cannot drop privileges";
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(ReadFile(out), "<group>\n<leaf>t</leaf>\n</group>\n");
    struct stat after;
    ASSERT_EQ(stat(out.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);  // the same file, rewritten
    EXPECT_EQ(Listing(dir_), std::vector<std::string>{"shared.xml"});
#endif
}

TEST_F(TransformFile, SymbolicLinkTargetIsReplaced) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs symlink(), which Windows grants only to some accounts";
#else
    fs::create_directory(Path("real"));
    std::string target = Path("real/data.xml");
    WriteFile(target, "old");
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    ASSERT_EQ(symlink("real/data.xml", Path("link.xml").c_str()), 0);
    ASSERT_EQ(ZEP_XML_TransformFile(shop_.leaf, Path("link.xml").c_str()), 0u);
    EXPECT_TRUE(fs::is_symlink(Path("link.xml")));
    EXPECT_EQ(ReadFile(target), "<leaf>t</leaf>\n");
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(Listing(Path("real")), std::vector<std::string>{"data.xml"});

    ASSERT_EQ(symlink("real/new.xml", Path("dangling.xml").c_str()), 0);  // creates its target
    ASSERT_EQ(ZEP_XML_TransformFile(shop_.leaf, Path("dangling.xml").c_str()), 0u);
    EXPECT_TRUE(fs::is_symlink(Path("dangling.xml")));
    EXPECT_EQ(ReadFile(Path("real/new.xml")), "<leaf>t</leaf>\n");
#endif
}

TEST_F(TransformFile, FailedWriteKeepsTheOldFile) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs RLIMIT_FSIZE to make the write fail";
#else
    std::string out = Path("out.xml");
    WriteFile(out, "old content");
    Tree big(BigTree());  // far beyond the file-size limit below
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    small.rlim_cur = 4096;
    void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    uint32_t rc = ZEP_XML_TransformFile(big.root, out.c_str());
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(rc, ZEP_XML_ERR_FILE_WRITE);
    EXPECT_EQ(ReadFile(out), "old content");
    EXPECT_EQ(Listing(dir_), std::vector<std::string>{"out.xml"});
#endif
}

TEST_F(TransformFile, WriteErrorOfADeviceIsReported) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs /dev/full";
#else
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    EXPECT_EQ(ZEP_XML_TransformFile(shop_.shop, "/dev/full"), ZEP_XML_ERR_FILE_WRITE);
    EXPECT_EQ(ZEP_XML_TransformFile(shop_.shop, "/dev/null"), 0u);
#endif
}

// Counting replacements for the file hooks, which the serializer must not touch.
int g_fileHookCalls = 0;
FILE *CountOpen(const char *p, const char *m) { ++g_fileHookCalls; return fopen(p, m); }
int CountSeek(FILE *f, long o, int w) { ++g_fileHookCalls; return fseek(f, o, w); }
int CountClose(FILE *f) { ++g_fileHookCalls; return fclose(f); }
size_t CountRead(void *b, size_t s, size_t n, FILE *f) { ++g_fileHookCalls; return fread(b, s, n, f); }
long CountTell(FILE *f) { ++g_fileHookCalls; return ftell(f); }

TEST_F(TransformFile, FileHooksAreNotUsed) {
    ASSERT_EQ(ZEP_XML_RegFileFunc(CountOpen, CountSeek, CountClose, CountRead, CountTell), 0u);
    g_fileHookCalls = 0;
    uint32_t rc = ZEP_XML_TransformFile(shop_.shop, Path("out.xml").c_str());
    ZEP_XML_RegFileFunc(fopen, fseek, fclose, fread, ftell);
    EXPECT_EQ(rc, 0u);
    EXPECT_EQ(g_fileHookCalls, 0);
    EXPECT_EQ(ReadFile(Path("out.xml")), OnDisk(kShopText));
}

TEST_F(TransformFile, MemoryFailureTouchesNoFile) {
    std::string out = Path("out.xml");
    WriteFile(out, "old");
    CountingHooks hooks;
    hooks.FailFrom(1);
    EXPECT_EQ(ZEP_XML_TransformFile(shop_.shop, out.c_str()), ZEP_XML_ERR_NO_MEMORY);
    EXPECT_GT(hooks.stats().failed, 0);
    hooks.FailAt(0);
    EXPECT_EQ(hooks.LiveBlocks(), 0);
    EXPECT_EQ(ReadFile(out), "old");
    hooks.Reset();
    ASSERT_EQ(ZEP_XML_TransformFile(shop_.shop, out.c_str()), 0u);
    EXPECT_EQ(hooks.LiveBlocks(), 0);
}

}  // namespace
