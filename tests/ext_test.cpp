// SPDX-License-Identifier: MIT
// ext_test.cpp -- where a text fails to parse, and the source spans of a parsed text.
//
// KEL_XML_Diagnose is checked on a table of faulty texts (reason, line, column, message; where
// xmllint refuses the same text, its line agrees, but for a lone CR, which ends a line here and
// not for xmllint), KEL_XML_ParseSpans on a table of documents
// whose spans are printed compactly: per span `name=value [start,startTagEnd,end)`, attributes
// with a leading '@' and their quote, "/" after a self-closing element. Every span is also checked
// against its record and the text it points into.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "kel_xml_ext.h"
#include "test_hooks.h"

namespace {

// ---- Diagnosis ----

struct DiagCase {
    // Becomes the last part of the test's name through the lambda at INSTANTIATE_TEST_SUITE_P, so
    // it must be unique in the table and hold nothing but letters, digits and underscores, or
    // GoogleTest rejects it.
    const char *label;
    // A std::string rather than a C string, because some rows hold zero bytes. Those rows pass the
    // length explicitly, since construction from a bare literal would stop at the first zero.
    std::string text;
    uint32_t reason;
    // Both count from 1, and the column counts bytes. In Utf8ByteOrderMarkThenFault the three
    // bytes of the mark and the three of <a> come before the '&', which is therefore at column 7.
    uint32_t line, column;
    const char *message;  // the whole message
};

const DiagCase kDiagCases[] = {
    {"Empty", "", KEL_XML_REASON_EMPTY, 1, 1, "document is empty"},
    {"OnlySpaceAndComments", " \n<!-- c -->\n", KEL_XML_REASON_EMPTY, 3, 1, "document is empty"},
    {"TagMismatch", "<e>\n\n\n\n<e>\n</x>", KEL_XML_REASON_TAG_MISMATCH, 6, 3,
     "end tag </x> does not match <e> opened at line 5"},
    {"TagMismatchCrLf", "<a>\r\n<b>\r\n</c>", KEL_XML_REASON_TAG_MISMATCH, 3, 3,
     "end tag </c> does not match <b> opened at line 2"},
    {"TagMismatchLoneCr", "<a>\r\r<b>t</a>", KEL_XML_REASON_TAG_MISMATCH, 3, 7,
     "end tag </a> does not match <b> opened at line 3"},
    {"EndTagWithoutElement", "<a></a></a>", KEL_XML_REASON_TAG_MISMATCH, 1, 8, "end tag </a> closes no open element"},
    {"UnquotedValue", "<r>\n<a x=1/>\n</r>", KEL_XML_REASON_UNQUOTED_VALUE, 2, 6, "attribute value not quoted"},
    {"BareAmpersand", "<r>\n\n<a>x & y</a></r>", KEL_XML_REASON_BAD_AMPERSAND, 3, 6, "'&' does not begin a reference"},
    {"EntityWithoutSemicolon", "<a x='&amp'/>", KEL_XML_REASON_BAD_AMPERSAND, 1, 7, "'&' does not begin a reference"},
    {"UnknownEntity", "<r>\n<a>&nbsp;</a></r>", KEL_XML_REASON_UNKNOWN_ENTITY, 2, 4,
     "entity &nbsp; is not one of the five predefined"},
    {"EntityInAName", "<a&foo;b/>", KEL_XML_REASON_UNKNOWN_ENTITY, 1, 3, "entity &foo; is not one of the five predefined"},
    {"CharRefToNoChar", "<a>ok&#xD800;</a>", KEL_XML_REASON_BAD_CHAR_REF, 1, 6,
     "character reference &#xD800; is no XML character"},
    {"MalformedCharRef", "<a>&#65x;</a>", KEL_XML_REASON_BAD_CHAR_REF, 1, 4, "malformed character reference &#65x;"},
    {"TextAfterChild", "<a><b/>text</a>", KEL_XML_REASON_MIXED_CONTENT, 1, 8,
     "text beside child elements is not kept (in <a>)"},
    {"ChildAfterText", "<a>\n text<b/></a>", KEL_XML_REASON_MIXED_CONTENT, 2, 6,
     "text beside child elements is not kept (in <a>)"},
    {"DuplicateAttr", "<r>\n<a x='1' x='2'/></r>", KEL_XML_REASON_DUPLICATE_ATTR, 2, 10, "duplicate attribute x"},
    {"DuplicateAttrInALongList",
     "<a a1='' a2='' a3='' a4='' a5='' a6='' a7='' a8='' a9='' p:a2='' a2=''/>",
     KEL_XML_REASON_DUPLICATE_ATTR, 1, 66, "duplicate attribute a2"},
    {"EmptyPrefix", "<r><:a/></r>", KEL_XML_REASON_BAD_NAME, 1, 5, "name :a has an empty prefix or local name"},
    {"EmptyLocalNameOfOpenElement", "<r>\n<a:>t</a:></r>", KEL_XML_REASON_BAD_NAME, 2, 2,
     "name a: has an empty prefix or local name"},
    {"NoName", "< >", KEL_XML_REASON_BAD_NAME, 1, 3, "'<' is followed by '>', not by a name"},
    {"MissingWhitespace", "<a x='1'y='2'/>", KEL_XML_REASON_BAD_MARKUP, 1, 9, "no whitespace before attribute y"},
    {"AttrWithoutValue", "<a x='1' y/>", KEL_XML_REASON_BAD_MARKUP, 1, 11, "attribute y is followed by '/>', not by '='"},
    {"CommentEndsWithHyphen", "<!-- a --->\n<a/>", KEL_XML_REASON_BAD_MARKUP, 1, 8, "a comment ends with '--->'"},
    {"CDataNotEndingInAValue", "<a x=\"<![CDATA[ \"/>", KEL_XML_REASON_BAD_MARKUP, 1, 7,
     "a CDATA section does not end inside its value"},
    {"TextAfterTheRoot", "<a/>x", KEL_XML_REASON_EXTRA_CONTENT, 1, 5, "text after the top-level element"},
    {"TextBeforeTheRoot", "x<a/>", KEL_XML_REASON_EXTRA_CONTENT, 1, 1, "text before the root element"},
    {"Truncated", "<r>\n<a>\n<b>\n", KEL_XML_REASON_UNCLOSED, 4, 1,
     "unexpected end of input: <b> opened at line 3 is not closed"},
    {"EndInsideText", "<a>\n<b>hi", KEL_XML_REASON_UNEXPECTED_END, 2, 6, "unexpected end of input inside <b>"},
    {"EndInsideStartTag", "<a/><b", KEL_XML_REASON_UNEXPECTED_END, 1, 7,
     "unexpected end of input inside the start tag of <b>"},
    {"EndInsideValue", "<a\nx=\"1", KEL_XML_REASON_UNEXPECTED_END, 2, 5,
     "unexpected end of input inside the value of attribute x begun at line 2"},
    {"EndInsideComment", "<r>\n<!-- x\n\n", KEL_XML_REASON_UNEXPECTED_END, 4, 1,
     "unexpected end of input inside a comment begun at line 2"},
    {"EndInsideCData", "<a>\n<![CDATA[x</a>", KEL_XML_REASON_UNEXPECTED_END, 2, 15,
     "unexpected end of input inside a CDATA section begun at line 2"},
    {"EndInsideDeclaration", "<?xml version='1.0'<a/>", KEL_XML_REASON_UNEXPECTED_END, 1, 24,
     "unexpected end of input inside the XML declaration begun at line 1"},
    {"TextSplitByComment", "<a>hi<!--c-->there</a>", KEL_XML_REASON_OTHER, 1, 14,
     "the text of <a> goes on after a comment or processing instruction"},
    {"ByteOrderMark", std::string("\xFF\xFE<\0a\0/\0>\0", 10), KEL_XML_REASON_BYTE_ORDER_MARK, 1, 1,
     "the text is UTF-16 (it begins with a UTF-16 byte order mark); convert it to UTF-8"},
    {"Utf8ByteOrderMarkThenFault", "\xEF\xBB\xBF<a>&</a>", KEL_XML_REASON_BAD_AMPERSAND, 1, 7,
     "'&' does not begin a reference"},  // offsets count the mark
    {"DoctypeEndedInApostropheLiteral", "<!DOCTYPE r [\n <!ENTITY e '>'> ]><r/>", KEL_XML_REASON_BAD_MARKUP, 2, 18,
     "the document type declaration begun at line 1 ended early, at a '>' inside an apostrophe literal: only "
     "double quotes shield '<' and '>' there"},
    {"ZeroByte", std::string("<cfg><name>x</name></cfg>\0<cfg/>", 32), KEL_XML_REASON_ZERO_BYTE, 1, 26,
     "a zero byte at offset 25 ends the text early"},
    {"ZeroByteInsideAnElement", std::string("<a>\n\0</a>", 9), KEL_XML_REASON_ZERO_BYTE, 2, 1,
     "a zero byte at offset 4 ends the text early"},
    {"FaultBeforeAZeroByte", std::string("<a>&</a>\0", 9), KEL_XML_REASON_BAD_AMPERSAND, 1, 4,
     "'&' does not begin a reference"},
    {"LongNameIsCut", "<a></bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb>", KEL_XML_REASON_TAG_MISMATCH, 1, 6,
     "end tag </bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb...> does not match <a> opened at line 1"},
    {"ControlBytesInANameAreShown", "<a></b\x01>", KEL_XML_REASON_TAG_MISMATCH, 1, 6,
     "end tag </b?> does not match <a> opened at line 1"},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DiagCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const DiagCase &c, std::ostream *os) { *os << c.label; }

// An empty fixture: it just ties the parameter type to the suite name that TEST_P and
// INSTANTIATE_TEST_SUITE_P share.
class Diagnose : public ::testing::TestWithParam<DiagCase> {};

TEST_P(Diagnose, NamesTheFaultAndWhereItIs) {
    const DiagCase &c = GetParam();
    // Constructed before the call under test, so that the LiveBlocks check at the end covers what
    // Diagnose allocates.
    CountingHooks hooks;
    KEL_XML_DIAG diag;
    // A nonzero fill, so that a field Diagnose forgot to write shows up as 0x55555555 instead of
    // passing by chance.
    memset(&diag, 0x55, sizeof diag);
    // The length comes from size(), not strlen, because the zero-byte rows need the bytes after
    // the zero to count as part of the text.
    EXPECT_EQ(KEL_XML_Diagnose(c.text.data(), c.text.size(), &diag), ZEP_XML_ERR_PARSE);
    EXPECT_EQ(diag.reason, c.reason);
    EXPECT_EQ(diag.line, c.line);
    EXPECT_EQ(diag.column, c.column);
    EXPECT_STREQ(diag.message, c.message);
    // Equality is allowed, since a fault can lie at the end of the input, one past the last byte:
    // "<a/><b" has 6 bytes and its fault is at column 7.
    EXPECT_LE(diag.offset, c.text.size());
    EXPECT_EQ(hooks.LiveBlocks(), 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, Diagnose, ::testing::ValuesIn(kDiagCases),
                         [](const ::testing::TestParamInfo<DiagCase> &info) { return info.param.label; });

// The success side of the contract: a text that parses must still overwrite the whole result, and
// bad pointers are told apart from bad text.
TEST(DiagnoseText, ThatParsesGivesNoReason) {
    KEL_XML_DIAG diag;
    memset(&diag, 0x55, sizeof diag);
    // The text ends at `length`: the bytes after it are not looked at.
    const char text[] = "<a x='1'>t</a>garbage";
    // 14 is the start tag (9 bytes), the 't' (1) and the end tag (4). The byte at offset 14 is the
    // 'g' of "garbage", not a terminator, so the length alone has to stop the reader.
    EXPECT_EQ(KEL_XML_Diagnose(text, 14, &diag), 0u);
    EXPECT_EQ(diag.reason, KEL_XML_REASON_NONE);
    // Zero and the empty string are written values here, as the fill above would otherwise still
    // be in place.
    EXPECT_EQ(diag.offset, 0u);
    EXPECT_STREQ(diag.message, "");
    // A processing instruction that runs to the end after the root ends the text quietly.
    EXPECT_EQ(KEL_XML_Diagnose("<a/><?pi", 8, &diag), 0u);
    EXPECT_EQ(KEL_XML_Diagnose("<a/>", 4, nullptr), ZEP_XML_ERR_INVALID_PARAM);
    // A null text is a bad parameter even at length 0, whereas the Empty row above passes a
    // non-null pointer with length 0 and gets a parse error with its own reason.
    EXPECT_EQ(KEL_XML_Diagnose(nullptr, 0, &diag), ZEP_XML_ERR_INVALID_PARAM);
}

// Guards against the two entry points drifting apart: a change to what the parser accepts must be
// matched by Diagnose. New syntax is best added to this list as well as to the tables.
TEST(DiagnoseText, AgreesWithTheParserOnEveryParseCase) {
    // Texts that the parser accepts or refuses: Diagnose must say the same.
    const char *const texts[] = {"<a/>", "<a>", "<a><b/></a>", "<a x='1'/>", "<a x=1/>", "<a>&amp;</a>", "<a>&</a>",
                                 "<a/><b/>", "<a/>x", "<!DOCTYPE a [<!ELEMENT a ANY>]><a/>", "<a><![CDATA[x]]></a>"};
    for (const char *text : texts) {
        // Starts null because the FreeNode call below runs for refused texts as well and must not
        // be handed an uninitialised pointer.
        ZEP_XML_NODE *doc = nullptr;
        uint32_t rc = ZEP_XML_Parse(text, &doc);
        ZEP_XML_FreeNode(doc);
        KEL_XML_DIAG diag;
        // Compares the status itself, not merely success against failure. strlen is enough here,
        // as none of these texts holds a zero byte.
        EXPECT_EQ(KEL_XML_Diagnose(text, strlen(text), &diag), rc) << text;
        EXPECT_EQ(diag.reason == KEL_XML_REASON_NONE, rc == 0) << text;
    }
}

// Walks the reason codes as one unbroken range from NONE to OTHER. A code added after OTHER would
// not be visited, and would also break the check that OTHER + 1 is unknown.
TEST(DiagnoseText, EveryReasonHasItsText) {
    std::vector<std::string> seen;
    for (uint32_t r = KEL_XML_REASON_NONE; r <= KEL_XML_REASON_OTHER; ++r) {
        const char *text = KEL_XML_ReasonText(r);
        ASSERT_NE(text, nullptr);
        EXPECT_GT(strlen(text), 0u);
        // One side is a std::string, so this compares characters, not pointers. Checking against
        // the earlier texts alone still covers each pair once.
        for (const std::string &s : seen) EXPECT_NE(s, text) << r;
        seen.push_back(text);
    }
    EXPECT_STREQ(KEL_XML_ReasonText(KEL_XML_REASON_EMPTY), "document is empty");
    // Just past the range, then the largest value: an unknown reason yields a fallback text,
    // unlike KEL_XML_StatusText, which returns null for an unknown status.
    EXPECT_STREQ(KEL_XML_ReasonText(KEL_XML_REASON_OTHER + 1), "unknown reason");
    EXPECT_STREQ(KEL_XML_ReasonText(0xFFFFFFFFu), "unknown reason");
}

TEST(DiagnoseText, FailEachAllocation) {
    // One text parses and one has a duplicate attribute, so allocation failures are tried both on
    // the way to success and on the way to a reported fault.
    for (const char *text : {"<r a='1'><b>t</b><c/></r>", "<r><b>t</b><c x='1' x='2'/></r>"}) {
        CountingHooks hooks;
        uint32_t expected = ZEP_XML_ERR_PARSE;
        // Declared outside the lambdas, which capture it by reference: the second one inspects
        // what the first one's call left behind.
        KEL_XML_DIAG diag = {};
        long trials = FailEachAllocation(
            hooks,
            [&]() {
                // Refilled on each run, so the check for an untouched result speaks about this run
                // and not an earlier one.
                memset(&diag, 0x55, sizeof diag);
                uint32_t rc = KEL_XML_Diagnose(text, strlen(text), &diag);
                // For the duplicate attribute ZEP_XML_ERR_PARSE is the finished answer, not a
                // failure of the run, so it is turned into 0. Other codes, such as
                // ZEP_XML_ERR_NO_MEMORY, pass through to the check below.
                return rc == expected || rc == 0 ? 0u : rc;  // a completed diagnosis ends the sweep
            },
            [&](uint32_t status, long trial) {
                EXPECT_EQ(status, ZEP_XML_ERR_NO_MEMORY) << text << " allocation " << trial;
                // Four fill bytes read as one 32-bit number, which shows that the caller's record
                // is left alone when memory runs out.
                EXPECT_EQ(diag.reason, 0x55555555u) << "nothing is written on failure";
            });
        EXPECT_GE(trials, 3) << text;  // the copy, the context, the arena at least
    }
}

// ---- Spans ----

struct SpanCase {
    const char *label;
    const char *text;
    // The exact string PrintSpans must return, so spacing matters: spans are separated by one
    // blank, and blanks in a value appear as they are.
    const char *spans;
};

// Offsets are half-open byte positions. In BothQuoteStyles the x attribute takes bytes 3 to 7, y
// takes 9 to 13, and the '>' at 14 makes startTagEnd 15; the 't' and the four bytes of </a> bring
// the end to 20. A self-closing element has equal startTagEnd and end. Values are shown undecoded,
// so references, CDATA markers and CR LF stay as written.
const SpanCase kSpanCases[] = {
    {"Text", "<a>hi</a>", "a=hi [0,3,9)"},
    {"Empty", "<a></a>", "a= [0,3,7)"},
    {"SelfClosing", "<a/>", "a= [0,4,4)/"},
    {"SelfClosingWithAttribute", "<a x='1' />", "a= [0,11,11)/ @x=1 ' [3,8)"},
    {"BothQuoteStyles", "<a x='1' y=\"2\">t</a>", "a=t [0,15,20) @x=1 ' [3,8) @y=2 \" [9,14)"},
    {"EmptyValue", "<a x=''/>", "a= [0,9,9)/ @x= ' [3,7)"},
    {"ReferencesAsWritten", "<a x='&lt;&#65;'>&amp;&#x42;</a>", "a=&amp;&#x42; [0,17,32) @x=&lt;&#65; ' [3,16)"},
    {"CData", "<a><![CDATA[<b>]]></a>", "a=<![CDATA[<b>]]> [0,3,22)"},
    {"EmptyCData", "<a><![CDATA[]]></a>", "a=<![CDATA[]]> [0,3,19)"},
    {"Nested", "<r><e>x</e><f/></r>", "r= [0,3,19) e=x [3,6,11) f= [11,15,15)/"},
    {"WhitespaceValueAfterChild", "<r><e></e>\n</r>", "r=\\n [0,3,15) e= [3,6,10)"},
    {"WhitespaceOnly", "<a>  </a>", "a=   [0,3,9)"},
    {"SpacesBeforeTextAreKept", "<a>\n  hi\n</a>", "a=  hi\\n [0,3,13)"},
    {"CommentsAroundText", "<a><!--c--> x<!--d--></a>", "a= x [0,3,25)"},
    {"CrLf", "<r>\r\n <e k='v\r\nw'>a\r\nb</e>\r\n</r>",
     "r= [0,3,32) e=a\\r\\nb [6,18,26) @k=v\\r\\nw ' [9,17)"},
    {"SpacesInsideTags", "< a x = '1' ></ a >", "a= [0,13,19) @x=1 ' [4,11)"},
    {"PrefixedNames", "<p:a q:x='1'>t</p:a>", "p:a=t [0,13,20) @q:x=1 ' [5,12)"},
    {"TopLevelSiblings", "<a/>\n<b>t</b>", "a= [0,4,4)/ b=t [5,8,13)"},
    {"Prolog", "<?xml version='1.0'?>\n<!DOCTYPE a>\n<a/>", "a= [35,39,39)/"},
};

// Escapes a slice of the text for the printed form.
std::string Shown(const std::string &text, size_t from, size_t to) {
    std::string out;
    for (size_t i = from; i < to; ++i) {
        // Line ends become visible two-character escapes, so that a CR LF kept in a value can be
        // told from a lone LF in the expected strings.
        if (text[i] == '\n')
            out += "\\n";
        else if (text[i] == '\r')
            out += "\\r";
        else
            out += text[i];
    }
    return out;
}

// Prints the spans and checks each one against its record and the text.
std::string PrintSpans(const std::string &text, const KEL_XML_SPAN *spans, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        const KEL_XML_SPAN &s = spans[i];
        bool attr = s.node->kind == ZEP_XML_NODE_ATTR;
        // The offsets must nest in this order, and the strict comparison demands a name of at
        // least one byte. For "<a>hi</a>" they are start 0, name 1 to 2, value 3 to 5, startTagEnd
        // 3 and end 9.
        EXPECT_LE(s.start, s.nameStart);
        EXPECT_LT(s.nameStart, s.nameEnd);
        EXPECT_LE(s.nameEnd, s.valueStart);
        EXPECT_LE(s.valueStart, s.valueEnd);
        EXPECT_LE(s.valueEnd, s.end);
        EXPECT_LE(s.startTagEnd, s.end);
        EXPECT_LE(s.end, text.size());
        // The name as written is the record's qualified name (the cases write names plainly).
        std::string qname = s.node->prefix ? std::string(s.node->prefix) + ":" + s.node->name : s.node->name;
        EXPECT_EQ(text.substr(s.nameStart, s.nameEnd - s.nameStart), qname);
        if (attr) {
            // An attribute has no start tag of its own, so the field repeats the end; the printed
            // form leaves it out for that reason.
            EXPECT_EQ(s.startTagEnd, s.end);
            // The value excludes its quotes, but the span includes them. For x='1' at [3,8) the
            // quotes are at 5 and 7, the value is [6,7), and the closing quote is the span's last
            // byte.
            EXPECT_EQ(text[s.valueStart - 1], static_cast<char>(s.quote));
            EXPECT_EQ(text[s.valueEnd], static_cast<char>(s.quote));
            EXPECT_EQ(s.selfClosing, 0);
        } else {
            EXPECT_EQ(text[s.start], '<');
            // The end is exclusive, so the last byte of the element is one before it. In a
            // self-closing element this and the next check look at the same '>'.
            EXPECT_EQ(text[s.end - 1], '>');
            EXPECT_EQ(text[s.startTagEnd - 1], '>');
            EXPECT_EQ(s.quote, 0);
        }
        if (!out.empty()) out += " ";
        out += (attr ? "@" : "") + qname + "=" + Shown(text, s.valueStart, s.valueEnd);
        // The std::string is needed: adding a char to the bare literal would move the pointer
        // instead of appending the character.
        if (attr) out += std::string(" ") + static_cast<char>(s.quote);
        out += " [" + std::to_string(s.start) + ",";
        if (!attr) out += std::to_string(s.startTagEnd) + ",";
        out += std::to_string(s.end) + ")";
        if (s.selfClosing) out += "/";
    }
    return out;
}

// The records of the document in document order: an element, its attributes, its children.
std::vector<const ZEP_XML_NODE *> Records(const ZEP_XML_NODE *doc) {
    std::vector<const ZEP_XML_NODE *> out;
    const ZEP_XML_NODE *cur = doc;
    // An iterative preorder walk that relies on the parent and next links and needs no stack, so
    // deep nesting costs nothing extra. For <r><e>x</e><f/></r> it takes r, goes down to e, steps
    // across to f, then climbs through r to null and stops.
    while (cur) {
        out.push_back(cur);
        // Attributes hang on a list of their own and are placed before the children, matching the
        // order in which they appear in the text.
        for (const ZEP_XML_NODE *a = cur->firstAttr; a; a = a->next) out.push_back(a);
        if (cur->firstChild) {
            cur = cur->firstChild;
            continue;
        }
        while (cur && !cur->next) cur = cur->parent;
        // Here the record has a next sibling, or the climb has run past the top and left null.
        // Siblings at the top level are followed too, as the TopLevelSiblings row requires.
        if (cur) cur = cur->next;
    }
    return out;
}

void PrintTo(const SpanCase &c, std::ostream *os) { *os << c.label; }

class ParseSpans : public ::testing::TestWithParam<SpanCase> {};

TEST_P(ParseSpans, GivesTheBytesOfEveryNode) {
    const SpanCase &c = GetParam();
    CountingHooks hooks;
    std::string text(c.text);
    ZEP_XML_NODE *doc = nullptr;
    KEL_XML_SPAN *spans = nullptr;
    size_t count = 0;
    // An ASSERT, because the lines below dereference the document and index the spans.
    ASSERT_EQ(KEL_XML_ParseSpans(text.data(), text.size(), &doc, &spans, &count), 0u);
    EXPECT_NE(doc->pool, nullptr) << "the document owns an arena";
    EXPECT_EQ(PrintSpans(text, spans, count), c.spans);
    std::vector<const ZEP_XML_NODE *> records = Records(doc);
    // Must stop the test on a mismatch, since the loop below uses one count to index both lists.
    ASSERT_EQ(records.size(), count);
    // Compares addresses: a span has to refer to the very record in the tree, not to an equal
    // copy.
    for (size_t i = 0; i < count; ++i) EXPECT_EQ(spans[i].node, records[i]) << "span " << i;
    // The span array is a block separate from the document and the caller releases both. The spans
    // point at records of the document, so they are of no use once it is freed.
    ZEP_XML_FreeMem(spans);
    ZEP_XML_FreeNode(doc);
    EXPECT_EQ(hooks.LiveBlocks(), 0);
}

INSTANTIATE_TEST_SUITE_P(Documents, ParseSpans, ::testing::ValuesIn(kSpanCases),
                         [](const ::testing::TestParamInfo<SpanCase> &info) { return info.param.label; });

TEST(ParseSpansOf, ManyNodesInDocumentOrder) {
    // Enough elements and attributes for the span list to grow several times, and deep nesting.
    std::string text = "<r>";
    // Each pass adds an element and its attribute, so 300 passes give 600 spans. With the root and
    // the 200 nested <d> elements that makes 801.
    for (int i = 0; i < 300; ++i) text += "<e n='" + std::to_string(i) + "'>" + std::to_string(i) + "</e>";
    for (int i = 0; i < 200; ++i) text += "<d>";
    for (int i = 0; i < 200; ++i) text += "</d>";
    text += "</r>";
    ZEP_XML_NODE *doc = nullptr;
    KEL_XML_SPAN *spans = nullptr;
    size_t count = 0;
    ASSERT_EQ(KEL_XML_ParseSpans(text.data(), text.size(), &doc, &spans, &count), 0u);
    ASSERT_EQ(count, 1u + 600u + 200u);
    // The returned string is dropped; the call is made for the checks PrintSpans runs on each
    // span.
    PrintSpans(text, spans, count);
    std::vector<const ZEP_XML_NODE *> records = Records(doc);
    for (size_t i = 0; i < count; ++i) ASSERT_EQ(spans[i].node, records[i]) << "span " << i;
    // The last span in document order is the innermost <d>. After its end come the other 199
    // closing tags of 4 bytes and the 4 bytes of </r>, 800 bytes in all.
    EXPECT_EQ(spans[count - 1].end, text.size() - 4 - 199 * 4);  // the innermost <d></d>
    // The root is first in the list although its end is found last, so its entry has to be
    // completed after those of its descendants were added.
    EXPECT_EQ(spans[0].end, text.size());
    ZEP_XML_FreeMem(spans);
    ZEP_XML_FreeNode(doc);
}

// Pins what the caller's variables hold after a refused text: the document pointer is cleared,
// while the span pointer and the count keep their former values.
TEST(ParseSpansOf, FailuresLeaveNothing) {
    CountingHooks hooks;
    // Gives the document pointer a non-null starting value, so that finding null afterwards proves
    // that the call wrote it.
    ZEP_XML_NODE sentinel{};
    KEL_XML_SPAN marker{};
    struct Row {
        std::string text;
        uint32_t status;
    } rows[] = {
        {"<a>", ZEP_XML_ERR_PARSE},
        {"<a x='1' x='2'/>", ZEP_XML_ERR_PARSE},
        {"", ZEP_XML_ERR_PARSE},
        {std::string("<a/>\0", 5), ZEP_XML_ERR_PARSE},  // a zero byte within the length
    };
    for (const Row &row : rows) {
        // Set anew for each row, as the previous call has already cleared the pointer.
        ZEP_XML_NODE *doc = &sentinel;
        KEL_XML_SPAN *spans = &marker;
        size_t count = 77;
        EXPECT_EQ(KEL_XML_ParseSpans(row.text.data(), row.text.size(), &doc, &spans, &count), row.status);
        EXPECT_EQ(doc, nullptr);
        EXPECT_EQ(spans, &marker);
        EXPECT_EQ(count, 77u);
    }
    ZEP_XML_NODE *doc = nullptr;
    KEL_XML_SPAN *spans = nullptr;
    size_t count = 0;
    // From here on one pointer at a time is null and the rest of the call is valid, so each
    // refusal can be traced to a single argument.
    EXPECT_EQ(KEL_XML_ParseSpans(nullptr, 1, &doc, &spans, &count), ZEP_XML_ERR_INVALID_PARAM);
    EXPECT_EQ(KEL_XML_ParseSpans("<a/>", 4, nullptr, &spans, &count), ZEP_XML_ERR_INVALID_PARAM);
    EXPECT_EQ(KEL_XML_ParseSpans("<a/>", 4, &doc, nullptr, &count), ZEP_XML_ERR_INVALID_PARAM);
    EXPECT_EQ(KEL_XML_ParseSpans("<a/>", 4, &doc, &spans, nullptr), ZEP_XML_ERR_INVALID_PARAM);
    EXPECT_EQ(hooks.LiveBlocks(), 0);
}

TEST(ParseSpansOf, FailEachAllocation) {
    std::string text = "<r a='1'>";
    for (int i = 0; i < 40; ++i) text += "<e>t</e>";  // past the first size of the span list
    text += "</r>";
    CountingHooks hooks;
    ZEP_XML_NODE sentinel{};
    long trials = FailEachAllocation(
        hooks,
        [&]() {
            ZEP_XML_NODE *doc = &sentinel;
            // Null here, unlike the marker in the test above, so the check on failure shows that
            // no half-built list is handed out.
            KEL_XML_SPAN *spans = nullptr;
            size_t count = 0;
            uint32_t rc = KEL_XML_ParseSpans(text.data(), text.size(), &doc, &spans, &count);
            if (rc == 0) {
                // The root, its attribute and the 40 <e> elements: 1 + 1 + 40.
                EXPECT_EQ(count, 42u);
                // The completed run must release what it was given, or its blocks would still be
                // live when the hooks go away.
                ZEP_XML_FreeMem(spans);
                ZEP_XML_FreeNode(doc);
            } else {
                EXPECT_EQ(doc, nullptr);
                EXPECT_EQ(spans, nullptr);
            }
            return rc;
        },
        [&](uint32_t status, long trial) { EXPECT_EQ(status, ZEP_XML_ERR_NO_MEMORY) << "allocation " << trial; });
    EXPECT_GE(trials, 5);  // the copy, the context, the arena, the open list, the span list grown
}

}  // namespace
