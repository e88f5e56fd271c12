// SPDX-License-Identifier: MIT
// preserve_test.cpp -- saving an edited document so that only the edited bytes change, and the
// files that such a save reads and replaces.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>

#include "kel_xml_ext.h"
#include "test_hooks.h"
#include "xml_preserve.h"

#if !defined(_WIN32)
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using EditFn = std::function<void(ZEP_XML_NODE *doc)>;

// Paths are dotted and start at the top-level element's own name, as in "a.b" for the b inside a.
// A failed lookup is recorded without ending the test, so the caller goes on with whatever pointer
// comes back.
ZEP_XML_NODE *At(ZEP_XML_NODE *doc, const char *path) {
    ZEP_XML_NODE *node = nullptr;
    EXPECT_EQ(ZEP_XML_GetNodeByUrl(doc, path, &node), 0u) << path;
    return node;
}

// The element is made from doc's pool but is linked nowhere. It shows up in the written text only
// once the caller attaches it to the tree.
ZEP_XML_NODE *NewElement(ZEP_XML_NODE *doc, const char *name, const char *value) {
    ZEP_XML_NODE *node = nullptr;
    EXPECT_EQ(ZEP_XML_CreateNodeEx(doc->pool, ZEP_XML_NODE_ELEMENT, nullptr, name, value, &node), 0u);
    return node;
}

// Parses text with spans, applies edit, and writes it back; the status, and the text in *out.
uint32_t Rewrite(const std::string &text, const EditFn &edit, std::string *out) {
    ZEP_XML_NODE *doc = nullptr;
    KEL_XML_SPAN *spans = nullptr;
    size_t count = 0;
    uint32_t rc = KEL_XML_ParseSpans(text.data(), text.size(), &doc, &spans, &count);
    // A text that doesn't parse ends here, before edit runs and with *out untouched.
    if (rc) return rc;
    // An empty EditFn (nullptr) skips this step, which is how the unedited round trip is run.
    if (edit) edit(doc);
    char *written = nullptr;
    size_t n = 0;
    // The writer needs the original text and its spans beside the tree, so text has to stay
    // unchanged from the parse up to this call.
    rc = KEL_XML_WritePreserved(text.data(), text.size(), spans, count, doc, &written, &n);
    // *out is assigned only on success. The refusal tests rely on this when they check that their
    // marker string survives.
    if (rc == 0) {
        out->assign(written, n);
        // This holds only if the result has a terminating zero right after its n bytes and no zero
        // among them.
        EXPECT_EQ(strlen(written), n);
        ZEP_XML_FreeMem(written);
    }
    // Spans and tree are released whether or not the write succeeded.
    ZEP_XML_FreeMem(spans);
    ZEP_XML_FreeNode(doc);
    return rc;
}

// ---- Nothing edited ----

TEST(PreservedWrite, UneditedTextComesBackByteForByte) {
    // The texts mix what a writer working from the tree alone would lose: a byte order mark, CRLF,
    // both quote kinds, stray spaces inside tags, references, CDATA, a DOCTYPE, and two top-level
    // elements.
    const char *const texts[] = {
        ("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!-- head -->\r\n<r a='1'  b=\"2\" >\r\n"
         "\t<x>&lt;&#65;&#x42;<![CDATA[ <raw> ]]></x>\r\n\t<?pi here?>\r\n\t<y/>\r\n</r >\r\n<!-- tail -->\r\n"),
        "<!DOCTYPE r [\n  <!ENTITY e \"x\">\n  <!ELEMENT r ANY>\n]>\n<r>\n  <p:n xmlns:p=\"u\" p:a=\"&quot;\"/>\n</r>",
        "<first n=\"1\"/>\n<second>text</second>\n",
        "<a>\n  <b>\n    <c>  spaced  </c>\n  </b>\n  <!-- between -->\n</a>",
    };
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        std::string out;
        ASSERT_EQ(Rewrite(text, nullptr, &out), 0u);
        EXPECT_EQ(out, text);
    }
}

// ---- Edits: only the edited bytes change ----

struct EditCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // characters that gtest accepts there.
    const char *name;
    const char *text;
    // Gets the first top-level element, not a document node above it: with "<a>x</a>", d is a
    // itself.
    EditFn edit;
    const char *expected;
};

// Each row is one edit, so a difference from the expected text points to one rule of the writer.
// In SetValue, y&<"' becomes y&amp;&lt;"': the quotes stay as they are in element text, while
// SetAttrKeepsItsQuotes shows an apostrophe escaped inside an apostrophe-quoted attribute.
const EditCase kEdits[] = {
    {"SetValue", "<a>\n  <b>x</b>\n  <c/>\n</a>", [](ZEP_XML_NODE *d) { ZEP_XML_SetNode(At(d, "a.b"), 0, 0, "y&<\"'"); },
     "<a>\n  <b>y&amp;&lt;\"'</b>\n  <c/>\n</a>"},
    // An indented text cleared or made blank: the dropped tabs and line feeds before it go too.
    {"ClearIndentedText", "<a>\n\t  x\n</a>\n", [](ZEP_XML_NODE *d) { ZEP_XML_SetNode(d, 0, 0, ""); }, "<a></a>\n"},
    {"BlankIndentedText", "<a>\n\t  x\n</a>\n", [](ZEP_XML_NODE *d) { ZEP_XML_SetNode(d, 0, 0, "   "); },
     "<a>   </a>\n"},
    {"LeadingTabAndLineEnds", "<a>x</a>", [](ZEP_XML_NODE *d) { ZEP_XML_SetNode(d, 0, 0, "\tl1\nl2\r"); },
     "<a>&#9;l1\nl2&#13;</a>"},
    {"NewTextTakesCrLf", "<a>\r\n  <b>x</b>\r\n</a>", [](ZEP_XML_NODE *d) { ZEP_XML_SetNode(At(d, "a.b"), 0, 0, "1\n2"); },
     "<a>\r\n  <b>1\r\n2</b>\r\n</a>"},
    {"SelfClosingGainsText", "<a><b  /></a>", [](ZEP_XML_NODE *d) { ZEP_XML_SetNode(At(d, "a.b"), 0, 0, "v"); },
     "<a><b  >v</b></a>"},
    // Whitespace written as a reference or CDATA gives way to a new child (the parser would read
    // it as text beside the child).
    {"ChildBesideReferenceSpace", "<r>&#32;</r>", [](ZEP_XML_NODE *d) { ZEP_XML_AppendChildNode(d, NewElement(d, "c", 0)); },
     "<r><c/></r>"},
    {"ChildBesideLineFeedReference", "<r>&#10;</r>",
     [](ZEP_XML_NODE *d) { ZEP_XML_AppendChildNode(d, NewElement(d, "c", 0)); }, "<r><c/></r>"},
    {"ChildBesideCData", "<r><![CDATA[ ]]></r>", [](ZEP_XML_NODE *d) { ZEP_XML_AppendChildNode(d, NewElement(d, "c", 0)); },
     "<r><c/></r>"},
    {"ChildBesidePlainSpace", "<r>\n</r>", [](ZEP_XML_NODE *d) { ZEP_XML_AppendChildNode(d, NewElement(d, "c", "1")); },
     "<r><c>1</c>\n</r>"},
    {"SetAttrKeepsItsQuotes", "<a x='1' y=\"2\"/>", [](ZEP_XML_NODE *d) { ZEP_XML_SetAttr(d, 0, "x", "it's \"q\"\t"); },
     "<a x='it&apos;s \"q\"&#9;' y=\"2\"/>"},
    {"NewAttrTakesTheQuotesBeforeIt", "<a x='1'\n   y='2'/>", [](ZEP_XML_NODE *d) { ZEP_XML_AddAttr(d, 0, "z", "3"); },
     "<a x='1'\n   y='2' z='3'/>"},
    {"RemoveAttrTakesItsSpace", "<a x='1'\n   y='2' z='3'/>", [](ZEP_XML_NODE *d) { ZEP_XML_RemoveAttr(d, 0, "y"); },
     "<a x='1' z='3'/>"},
    {"RenameAndPrefix", "<a>\n  <b k=\"v\">1</b >\n</a>",
     [](ZEP_XML_NODE *d) {
         ZEP_XML_NODE *b = At(d, "a.b");
         // The null value leaves the text 1 alone, as null prefix and name do in the rows that set
         // a value. Both tags must follow the new name; the start tag keeps its attribute bytes,
         // while the end tag loses the space it had in "</b >".
         ZEP_XML_SetNode(b, "p", "c", 0);
     },
     "<a>\n  <p:c k=\"v\">1</p:c>\n</a>"},
    {"RemoveTakesItsLineAndKeepsComments", "<a>\n  <!-- one -->\n  <b/>\n  <c/>\n</a>",
     [](ZEP_XML_NODE *d) { ZEP_XML_RemoveNode(At(d, "a.b")); }, "<a>\n  <!-- one -->\n  <c/>\n</a>"},
    {"RemoveLastChildKeepsTheEndTagLine", "<a>\n  <b/>\n</a>", [](ZEP_XML_NODE *d) { ZEP_XML_RemoveNode(At(d, "a.b")); },
     "<a>\n</a>"},
    {"AddAfterLastChildLikeIt", "<a>\n\t<b/>\n</a>", [](ZEP_XML_NODE *d) { ZEP_XML_AppendChildNode(d, NewElement(d, "c", "x")); },
     "<a>\n\t<b/>\n\t<c>x</c>\n</a>"},
    {"AddFirstLikeTheFirst", "<a>\n  <b/>\n</a>",
     [](ZEP_XML_NODE *d) { ZEP_XML_AddFirstChildNode(d, NewElement(d, "c", 0)); }, "<a>\n  <c/>\n  <b/>\n</a>"},
    {"NewSubtreeIndentedToFit", "<a>\n  <b/>\n</a>",
     [](ZEP_XML_NODE *d) {
         // The subtree is complete before it is attached. In the result c takes the two-space
         // indent of b, leaf goes one step deeper to four spaces, and the end tag of c returns to
         // two.
         ZEP_XML_NODE *c = NewElement(d, "c", 0);
         ZEP_XML_AppendChildNode(c, NewElement(d, "leaf", "v"));
         ZEP_XML_AppendChildNode(d, c);
     },
     "<a>\n  <b/>\n  <c>\n    <leaf>v</leaf>\n  </c>\n</a>"},
    {"SelfClosingGainsChild", "<a><b/></a>",
     [](ZEP_XML_NODE *d) { ZEP_XML_AppendChildNode(At(d, "a.b"), NewElement(d, "c", 0)); }, "<a><b><c/></b></a>"},
    {"ReorderKeepsEachLine", "<a>\n  <b>1</b>\n  <c>2</c>\n</a>",
     [](ZEP_XML_NODE *d) {
         ZEP_XML_NODE *c = At(d, "a.c");
         // Unlinking comes first, because the same node is then linked at its new place. Its text
         // and line move with it, so the two lines simply change places.
         ZEP_XML_RemoveNode(c);
         ZEP_XML_AddFirstChildNode(d, c);
     },
     "<a>\n  <c>2</c>\n  <b>1</b>\n</a>"},
    {"MoveIntoAnotherParent", "<a>\n  <b>\n    <x/>\n  </b>\n  <c>1</c>\n</a>",
     [](ZEP_XML_NODE *d) {
         // The moved line keeps the two spaces it had under a, although its new sibling x stands
         // at four: existing bytes are carried along, not indented again.
         ZEP_XML_NODE *c = At(d, "a.c");
         ZEP_XML_RemoveNode(c);
         ZEP_XML_AppendChildNode(At(d, "a.b"), c);
     },
     "<a>\n  <b>\n    <x/>\n  <c>1</c>\n  </b>\n</a>"},
    {"CloneIsWrittenAnew", "<a>\n  <b k='1'><c/></b>\n</a>",
     [](ZEP_XML_NODE *d) {
         // The copy has no bytes of its own in the source text. The original keeps k='1' and its
         // child on the same line, while the copy gets double quotes and a line for each element.
         ZEP_XML_NODE *copy = nullptr;
         ASSERT_EQ(ZEP_XML_CloneNode(At(d, "a.b"), &copy), 0u);
         ZEP_XML_AppendChildNode(d, copy);
     },
     "<a>\n  <b k='1'><c/></b>\n  <b k=\"1\">\n    <c/>\n  </b>\n</a>"},
    // Fields set directly are seen: what counts is the record, not the calls that wrote it.
    {"FieldsSetDirectly", "<a x=\"1\">t</a>",
     [](ZEP_XML_NODE *d) {
         // Static storage is needed because Rewrite writes the tree after this function has
         // returned.
         static char text[] = "u", value[] = "2";
         d->value = text;
         // With the flag at 0 the node doesn't own the static array, so freeing the tree must not
         // try to release it.
         d->ownsValue = 0;
         d->firstAttr->value = value;
         d->firstAttr->ownsValue = 0;
     },
     "<a x=\"2\">u</a>"},
    {"TopLevelAdded", "<?xml version=\"1.0\"?>\n<a/>\n<!-- end -->\n",
     [](ZEP_XML_NODE *d) {  // top-level elements are linked through their fields
         // The new element becomes a sibling of d rather than a child, so both directions of the
         // link are set by hand. It is written right after a, ahead of the closing comment.
         ZEP_XML_NODE *b = NewElement(d, "b", 0);
         d->next = b;
         b->prev = d;
     },
     "<?xml version=\"1.0\"?>\n<a/>\n<b/>\n<!-- end -->\n"},
    {"ByteOrderMarkStays", "\xEF\xBB\xBF<a/>", [](ZEP_XML_NODE *d) { ZEP_XML_AddAttr(d, 0, "k", "v"); },
     "\xEF\xBB\xBF<a k=\"v\"/>"},
};

class PreservedEdit : public ::testing::TestWithParam<EditCase> {};

TEST_P(PreservedEdit, ChangesOnlyTheEditedBytes) {
    const EditCase &c = GetParam();
    std::string out;
    // ASSERT rather than EXPECT: after a failed rewrite out is empty, and comparing it would only
    // add noise.
    ASSERT_EQ(Rewrite(c.text, c.edit, &out), 0u);
    EXPECT_EQ(out, c.expected);
}

// The last argument replaces gtest's numeric suffixes with the row names, so a single edit can be
// picked with a test filter.
INSTANTIATE_TEST_SUITE_P(Cases, PreservedEdit, ::testing::ValuesIn(kEdits),
                         [](const ::testing::TestParamInfo<EditCase> &i) { return std::string(i.param.name); });

// ---- Refusals ----

TEST(PreservedWrite, RefusesWhatWouldNotReadBack) {
    // Each edit breaks the tree of <r k='1'><c/></r> in one way: a name that can't stand in a tag,
    // no name at all, or the attribute k hung where a child element belongs.
    struct Case {
        const char *name;
        EditFn edit;
    } cases[] = {
        {"NameWithSpace", [](ZEP_XML_NODE *d) { static char n[] = "a b"; d->name = n; d->ownsName = 0; }},
        {"NullName", [](ZEP_XML_NODE *d) { At(d, "r.c")->name = nullptr; }},
        {"AttrAmongChildren", [](ZEP_XML_NODE *d) { At(d, "r.c")->firstChild = d->firstAttr; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The marker shows that a refused write hands back no text at all, not even a partial one.
        std::string out = "untouched";
        EXPECT_EQ(Rewrite("<r k='1'><c/></r>", c.edit, &out), ZEP_XML_ERR_INVALID_PARAM);
        EXPECT_EQ(out, "untouched");
    }
}

TEST(PreservedWrite, RefusesSpansOfAnotherText) {
    // The texts differ by one space, which moves <c/> from offset 3 to offset 4, so spans taken
    // from a don't fit b.
    const std::string a = "<r><c/></r>", b = "<r> <c/></r>";
    ZEP_XML_NODE *doc = nullptr;
    KEL_XML_SPAN *spans = nullptr;
    size_t count = 0;
    ASSERT_EQ(KEL_XML_ParseSpans(a.data(), a.size(), &doc, &spans, &count), 0u);
    char *out = nullptr;
    size_t n = 0;
    EXPECT_EQ(KEL_XML_WritePreserved(b.data(), b.size(), spans, count, doc, &out, &n), ZEP_XML_ERR_INVALID_PARAM);
    // The right text with one span too few must be refused as well: the count has to match what
    // the parse gave.
    EXPECT_EQ(KEL_XML_WritePreserved(a.data(), a.size(), spans, count - 1, doc, &out, &n), ZEP_XML_ERR_INVALID_PARAM);
    EXPECT_EQ(KEL_XML_WritePreserved(a.data(), a.size(), spans, count, nullptr, &out, &n), ZEP_XML_ERR_INVALID_PARAM);
    // Checked once after the three refusals: none of them may leave a buffer behind for the caller
    // to free.
    EXPECT_EQ(out, nullptr);
    ZEP_XML_FreeMem(spans);
    ZEP_XML_FreeNode(doc);
}

TEST(PreservedWrite, EveryAllocationFailureIsReportedAndLeaksNothing) {
    const std::string text = "<?xml version='1.0'?>\n<a k='1'>\n  <b>x</b>\n  <c/>\n</a>\n";
    // Declared before the parse so that each block of the document is counted, and destroyed only
    // after the frees at the end, so blocks are released through the same functions that made
    // them.
    CountingHooks hooks;
    ZEP_XML_NODE *doc = nullptr;
    KEL_XML_SPAN *spans = nullptr;
    size_t count = 0;
    ASSERT_EQ(KEL_XML_ParseSpans(text.data(), text.size(), &doc, &spans, &count), 0u);
    // Both edits are made once, outside the sweep. The write then runs many times on the same
    // tree, so each trial, failed or not, must leave that tree fit for the next one.
    ZEP_XML_SetNode(At(doc, "a.b"), 0, 0, "y");
    ZEP_XML_AppendChildNode(doc, NewElement(doc, "d", "new"));
    // The baseline includes the document, its spans and the edits. A failed write has to return to
    // exactly this number of blocks.
    long live = hooks.LiveBlocks();
    std::string expected = "<?xml version='1.0'?>\n<a k='1'>\n  <b>y</b>\n  <c/>\n  <d>new</d>\n</a>\n";
    long trials = FailEachAllocation(
        hooks,
        [&]() {
            char *out = nullptr;
            size_t n = 0;
            uint32_t rc = KEL_XML_WritePreserved(text.data(), text.size(), spans, count, doc, &out, &n);
            // The sweep expects a successful run to release what it made, so the text is compared
            // and freed here.
            if (rc == 0) {
                EXPECT_EQ(std::string(out, n), expected);
                ZEP_XML_FreeMem(out);
            }
            return rc;
        },
        [&](uint32_t rc, long trial) {
            EXPECT_EQ(rc, ZEP_XML_ERR_NO_MEMORY) << trial;
            EXPECT_EQ(hooks.LiveBlocks(), live) << trial;
        });
    // Guards against a sweep that proves nothing: if the write hardly allocated through the hooks,
    // few or no failures would have been tried.
    EXPECT_GT(trials, 3);
    ZEP_XML_FreeMem(spans);
    ZEP_XML_FreeNode(doc);
}

// A million nested elements, written with an edit at the bottom: nothing recurses.
TEST(PreservedWrite, MillionDeepDocument) {
    const size_t depth = 1000000;
    std::string text;
    // Each start tag is 3 bytes and each end tag 4, so the text is 7,000,001 bytes long with its
    // single x at offset 3,000,000.
    for (size_t i = 0; i < depth; ++i) text += "<a>";
    text += "x";
    for (size_t i = 0; i < depth; ++i) text += "</a>";
    std::string out;
    ASSERT_EQ(Rewrite(text,
                      [](ZEP_XML_NODE *d) {
                          while (d->firstChild) d = d->firstChild;
                          // The loop has reached the innermost element by following firstChild,
                          // without At, whose path would need a million names.
                          ZEP_XML_SetNode(d, 0, 0, "y");
                      },
                      &out),
              0u);
    // The input itself is turned into the expected text: depth * 3 is the offset just past the
    // start tags, where x stood.
    text[depth * 3] = 'y';
    // A plain bool comparison keeps gtest from printing two strings of seven million bytes on a
    // mismatch.
    EXPECT_TRUE(out == text);
}

TEST(PreservedEscapes, ReadBackExactly) {
    // Values are plain characters here, not markup: "a&amp;b" has to come back with all seven
    // characters, so its ampersand must itself be escaped. The others cover both quotes, white
    // space at either end, the CDATA end mark and a two-byte UTF-8 character.
    const char *const values[] = {"a&amp;b", "<&>\"'", "\t\n lead", "trail \r\n", "]]>", "\xC3\xA9"};
    for (const char *v : values) {
        SCOPED_TRACE(v);
        // The attribute is written once inside each quote kind, since the escaper is told which
        // quote it must not let through bare.
        for (char quote : {'"', '\''}) {
            XmlOutText t = {};
            XmlOutPut(&t, "<a x=", 5);
            XmlOutPut(&t, &quote, 1);
            XmlPutPreservedAttr(&t, v, quote);
            XmlOutPut(&t, &quote, 1);
            XmlOutPut(&t, ">", 1);
            // The flag follows the quote only so that both of its settings are run for each value.
            XmlPutPreservedText(&t, v, quote == '\'');
            XmlOutPut(&t, "</a>", 4);
            ASSERT_FALSE(t.failed);
            ZEP_XML_NODE *doc = nullptr;
            // The parser gets no length, so the buffer has to be zero-terminated.
            ASSERT_EQ(ZEP_XML_Parse(t.p, &doc), 0u) << t.p;
            EXPECT_STREQ(doc->firstAttr->value, v);
            EXPECT_STREQ(doc->value, v);
            ZEP_XML_FreeNode(doc);
            XmlOutFree(&t);
        }
    }
}

// ---- Files ----

#if !defined(_WIN32)

class SaveFile : public ::testing::Test {
public:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal. A fresh folder for each test lets Listing show stray files.
        char tmpl[] = "/tmp/kel_save_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        path = dir + "/cfg.xml";
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    void Write(const std::string &p, const std::string &content) {
        // "wb" empties an existing file and refills it without replacing it, so its mode stays.
        // The WrittenInPlace case depends on this to differ from a rename.
        FILE *f = fopen(p.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(content.data(), 1, content.size(), f);
        fclose(f);
    }
    std::string Read(const std::string &p) {
        std::string s;
        FILE *f = fopen(p.c_str(), "rb");
        // A lost file reads as a marker string, so tests can compare presence and content in one
        // step.
        if (!f) return "<missing>";
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
        fclose(f);
        return s;
    }
    // The names in the folder, sorted by the shell's glob.
    std::string Listing() {
        std::string names;
        DIR *d = opendir(dir.c_str());
        // Names come in the order readdir gives them, each followed by a space: a folder holding
        // just the config gives "cfg.xml ", and an empty one gives an empty string.
        for (struct dirent *e; d && (e = readdir(d));)
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names += std::string(e->d_name) + " ";
        if (d) closedir(d);
        return names;
    }
    // Loads path, applies edit, and saves it; the save's status.
    uint32_t LoadEditSave(const EditFn &edit, const std::function<void()> &meanwhile = nullptr) {
        char *text = nullptr;
        size_t n = 0, count = 0;
        ZEP_XML_NODE *doc = nullptr;
        KEL_XML_SPAN *spans = nullptr;
        uint32_t rc = KEL_XML_LoadFile(path.c_str(), &text, &n, &doc, &spans, &count, nullptr);
        if (rc) return rc;
        edit(doc);
        // Runs between load and save, the window in which another program could touch the file.
        if (meanwhile) meanwhile();
        // With null and 0 as the last pair, the file is expected to still hold the loaded text.
        // That text is therefore both the source of the kept bytes and the measure of change, and
        // is freed only after the save.
        rc = KEL_XML_SaveFile(path.c_str(), text, n, spans, count, doc, nullptr, 0);
        ZEP_XML_FreeMem(text);
        ZEP_XML_FreeMem(spans);
        ZEP_XML_FreeNode(doc);
        return rc;
    }
    std::string dir, path;
};

const char kConfig[] = "<?xml version=\"1.0\"?>\n<!-- keep me -->\n<cfg>\n  <port>80</port>\n</cfg>\n";

TEST_F(SaveFile, KeepsTheFileAndItsMode) {
    Write(path, kConfig);
    // The save goes through a new file, as NeverWritesInPlace shows, so the old mode has to be
    // carried over; 0640 makes a loss visible.
    chmod(path.c_str(), 0640);
    EXPECT_EQ(LoadEditSave([](ZEP_XML_NODE *d) { ZEP_XML_SetNode(At(d, "cfg.port"), 0, 0, "81"); }), 0u);
    EXPECT_EQ(Read(path), "<?xml version=\"1.0\"?>\n<!-- keep me -->\n<cfg>\n  <port>81</port>\n</cfg>\n");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // A single name means that no temporary file was left behind.
    EXPECT_EQ(Listing(), "cfg.xml ");
}

// A file that another program wrote, renamed into place or removed after the load is left as it is.
TEST_F(SaveFile, NeverOverwritesWhatItDidNotRead) {
    struct Case {
        const char *name;
        std::function<void(SaveFile *)> meanwhile;
        // What path must hold after the refused save: the other program's content, or the marker
        // that Read gives for no file.
        const char *left;
    } cases[] = {
        {"RenamedIntoPlace",
         [](SaveFile *t) {
             t->Write(t->dir + "/other.xml", "<other/>");
             ASSERT_EQ(rename((t->dir + "/other.xml").c_str(), t->path.c_str()), 0);
         },
         "<other/>"},
        {"WrittenInPlace", [](SaveFile *t) { t->Write(t->path, "<cfg>\n  <port>99</port>\n</cfg>\n"); },
         "<cfg>\n  <port>99</port>\n</cfg>\n"},
        {"Removed", [](SaveFile *t) { ASSERT_EQ(unlink(t->path.c_str()), 0); }, "<missing>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each round starts from the full config again, because the one before it replaced or
        // removed the file.
        Write(path, kConfig);
        EXPECT_EQ(LoadEditSave([](ZEP_XML_NODE *d) { ZEP_XML_SetNode(At(d, "cfg.port"), 0, 0, "81"); },
                               [&]() { c.meanwhile(this); }),
                  KEL_XML_ERR_FILE_CHANGED);
        EXPECT_EQ(Read(path), c.left);
        // After a removal the folder must stay empty: the save may neither recreate the config nor
        // leave a temporary file.
        EXPECT_EQ(Listing(), strcmp(c.left, "<missing>") ? "cfg.xml " : "");
    }
}

// A folder that takes no new file, beside a file the process may write: the save fails and the
// file is not written in place. (The superuser writes into any folder: as root the save runs in a
// child process that has given up its privileges.)
TEST_F(SaveFile, NeverWritesInPlace) {
    Write(path, kConfig);
    // The file itself is writable for everyone, so a writer that fell back to opening it in place
    // would succeed and be caught by the content check below.
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    // No entry can be created here without privileges. Read and search rights for all also let the
    // child, under another user id, reach the file in a folder that mkdtemp made for its owner
    // alone.
    ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
    auto save = [&]() {
        return LoadEditSave([](ZEP_XML_NODE *d) { ZEP_XML_SetNode(At(d, "cfg.port"), 0, 0, "81"); });
    };
    if (geteuid() != 0) {
        EXPECT_EQ(save(), ZEP_XML_ERR_FILE_OPEN);
    } else {
        // Flushed before the fork so that the child doesn't inherit buffered output and print it a
        // second time.
        fflush(nullptr);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The group goes first: once setuid has given up root, the process may no longer
            // change its group.
            bool dropped = setgid(65534) == 0 && setuid(65534) == 0;
            // Exit code 0 means the expected status, 1 another status, and 2 that the privileges
            // couldn't be dropped. _exit ends the child at once, so it never goes on to run the
            // rest of the test or TearDown.
            _exit(!dropped ? 2 : save() == ZEP_XML_ERR_FILE_OPEN ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    // Write permission has to return before TearDown, or an ordinary user couldn't delete the file
    // inside the folder.
    chmod(dir.c_str(), 0755);
    EXPECT_EQ(Read(path), kConfig);
    EXPECT_EQ(Listing(), "cfg.xml ");
}

// A second save of one load passes what the first one wrote as the file's expected content.
TEST_F(SaveFile, SavesAgainWithWhatItWrote) {
    Write(path, kConfig);
    char *text = nullptr, *first = nullptr;
    size_t n = 0, count = 0, firstLen = 0;
    ZEP_XML_NODE *doc = nullptr;
    KEL_XML_SPAN *spans = nullptr;
    ASSERT_EQ(KEL_XML_LoadFile(path.c_str(), &text, &n, &doc, &spans, &count, nullptr), 0u);
    ZEP_XML_SetNode(At(doc, "cfg.port"), 0, 0, "81");
    // Taken from the same text, spans and tree as the save that follows, so first holds the bytes
    // that the save puts into the file.
    ASSERT_EQ(KEL_XML_WritePreserved(text, n, spans, count, doc, &first, &firstLen), 0u);
    ASSERT_EQ(KEL_XML_SaveFile(path.c_str(), text, n, spans, count, doc, nullptr, 0), 0u);
    ZEP_XML_SetNode(At(doc, "cfg.port"), 0, 0, "82");
    // The file now says 81 while the loaded text says 80, so the test's own earlier save counts as
    // a change.
    EXPECT_EQ(KEL_XML_SaveFile(path.c_str(), text, n, spans, count, doc, nullptr, 0), KEL_XML_ERR_FILE_CHANGED);
    // Only the expected content differs from the refused call. The text and spans of the original
    // load still serve as the source, so no new load is needed between saves.
    EXPECT_EQ(KEL_XML_SaveFile(path.c_str(), text, n, spans, count, doc, first, firstLen), 0u);
    EXPECT_EQ(Read(path), "<?xml version=\"1.0\"?>\n<!-- keep me -->\n<cfg>\n  <port>82</port>\n</cfg>\n");
    ZEP_XML_FreeMem(first);
    ZEP_XML_FreeMem(text);
    ZEP_XML_FreeMem(spans);
    ZEP_XML_FreeNode(doc);
}

TEST_F(SaveFile, LoadFailures) {
    char *text = nullptr;
    size_t n = 0, count = 0;
    ZEP_XML_NODE *doc = nullptr;
    KEL_XML_SPAN *spans = nullptr;
    KEL_XML_DIAG diag;
    // SetUp makes only the folder, so at this point path names no file.
    EXPECT_EQ(KEL_XML_LoadFile(path.c_str(), &text, &n, &doc, &spans, &count, &diag), ZEP_XML_ERR_FILE_OPEN);
    // A folder in place of a file gives a different status from a missing file.
    EXPECT_EQ(KEL_XML_LoadFile(dir.c_str(), &text, &n, &doc, &spans, &count, &diag), ZEP_XML_ERR_FILE);
    Write(path, "<cfg>\n  <a>\n</cfg>\n");
    EXPECT_EQ(KEL_XML_LoadFile(path.c_str(), &text, &n, &doc, &spans, &count, &diag), ZEP_XML_ERR_PARSE);
    EXPECT_EQ(diag.line, 3u);
    EXPECT_EQ(diag.reason, KEL_XML_REASON_TAG_MISMATCH);
    // The failed loads left the outputs null, so there is nothing to free before the same
    // variables are used again.
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(doc, nullptr);
    Write(path, "\xEF\xBB\xBF<cfg/>");
    ASSERT_EQ(KEL_XML_LoadFile(path.c_str(), &text, &n, &doc, &spans, &count, nullptr), 0u);
    EXPECT_EQ(std::string(text, n), "\xEF\xBB\xBF<cfg/>");  // the mark stays in the text
    // Offsets count from the first byte of the text, mark included: its three bytes put <cfg/> at
    // 3.
    EXPECT_EQ(spans[0].start, 3u);
    ZEP_XML_FreeMem(text);
    ZEP_XML_FreeMem(spans);
    ZEP_XML_FreeNode(doc);
}

#endif

}  // namespace
