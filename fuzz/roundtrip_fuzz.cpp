// SPDX-License-Identifier: MIT
// roundtrip_fuzz.cpp -- libFuzzer target for the writer: whatever it writes reads back the same.
//
// The first byte chooses how the tree is made: parsed from the rest of the input (with or without
// an arena), or built through the API by a small program that the rest of the input spells out
// (children, climbs, attributes, renames, values; names and values drawn from an alphabet of
// awkward pieces: colons, "--", "]]", references good and bad, line ends, quotes, raw bytes).
// Then ZEP_XML_Transform, and:
//  - on success the parser reads the text back as the same tree (values with their references
//    decoded, the one change the writer makes on purpose), with and without an arena, and libxml2
//    reads the same names and values wherever XML itself can carry the tree;
//  - on ZEP_XML_ERR_INVALID_PARAM the refusal must be needed: either a name breaks one of the
//    fixed markup rules (XmlIsWritableName), or the text a writer without checks makes from the
//    tree does not read back as the same tree;
//  - either way the tree is unchanged, and nothing else is ever returned.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_tree_builder.h"
#include "roundtrip_check.h"
#include "xml_transform.h"

namespace {

void Check(bool ok, const char *what, const std::string &detail = std::string()) {
    if (ok) return;
    fprintf(stderr, "roundtrip_fuzz: %s\n%s\n", what, roundtrip::Quoted(detail).c_str());
    abort();
}

// ---- A writer without checks ----

void NaiveEscape(std::string *out, const char *v, bool attr) {
    const char *p = v;
    if (!attr)
        for (; *p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'; ++p)
            *out += *p == ' ' ? " " : *p == '\t' ? "&#9;" : *p == '\n' ? "&#10;" : "&#13;";
    for (; *p; ++p) {
        char c = *p;
        if (c == '&') {
            *out += XmlReadReference(p, nullptr) ? "&" : "&amp;";
        } else if (c == '<') *out += "&lt;";
        else if (c == '>') *out += "&gt;";
        else if (c == '"') *out += "&quot;";
        else if (c == '\'') *out += "&apos;";
        else if (c == '\r') *out += "&#13;";
        else if (attr && c == '\t') *out += "&#9;";
        else if (attr && c == '\n') *out += "&#10;";
        else *out += c;
    }
}

// The writer's layout with every name taken as it is (recursion is fine for a fuzzer's trees).
void NaiveWrite(std::string *out, const ZEP_XML_NODE *n) {
    std::string q = roundtrip::QName(n);
    *out += "<" + q;
    for (const ZEP_XML_NODE *a = n->firstAttr; a; a = a->next) {
        *out += " " + roundtrip::QName(a) + "=\"";
        if (a->value) NaiveEscape(out, a->value, true);
        *out += "\"";
    }
    if (n->firstChild) {
        *out += ">\n";
        for (const ZEP_XML_NODE *c = n->firstChild; c; c = c->next) NaiveWrite(out, c);
        *out += "</" + q + ">\n";
    } else if (n->value) {
        *out += ">";
        NaiveEscape(out, n->value, false);
        *out += "</" + q + ">\n";
    } else {
        *out += "/>\n";
    }
}

// True when some name or prefix in the subtree breaks one of the fixed markup rules.
bool BreaksMarkupRule(const ZEP_XML_NODE *start) {
    auto writable = [](const ZEP_XML_NODE *n) {
        return XmlIsWritableName(n->name) && (!n->prefix || XmlIsWritableName(n->prefix));
    };
    return !roundtrip::WalkSubtree(start, [&](const ZEP_XML_NODE *n, int) {
        if (!writable(n)) return false;
        for (const ZEP_XML_NODE *a = n->firstAttr; a; a = a->next)
            if (!writable(a)) return false;
        return true;
    });
}

// True when text parses to a tree whose form is expect.
bool ReadsBackAs(const std::string &text, const std::string &expect, bool arena) {
    ZEP_XML_NODE *again = nullptr;
    if ((arena ? ZEP_XML_ParseEx : ZEP_XML_Parse)(text.c_str(), &again) != 0) return false;
    bool same = roundtrip::Form(again, false) == expect;
    ZEP_XML_FreeNode(again);
    return same;
}

void CheckWrite(ZEP_XML_NODE *start) {
    std::string before = roundtrip::Form(start, false);
    ZEP_XML_NODE *parent = start->parent, *next = start->next;
    char *out = reinterpret_cast<char *>(0x1);
    uint32_t rc = ZEP_XML_Transform(start, &out);
    Check(roundtrip::Form(start, false) == before && start->parent == parent && start->next == next,
          "the tree changed");
    std::string expect = roundtrip::Form(start, true);
    if (rc == ZEP_XML_ERR_INVALID_PARAM) {
        Check(out == reinterpret_cast<char *>(0x1), "a refused call wrote its out parameter");
        if (BreaksMarkupRule(start)) return;
        std::string naive;
        NaiveWrite(&naive, start);
        Check(!ReadsBackAs(naive, expect, false), "refused a tree whose text reads back the same", naive);
        return;
    }
    Check(rc == 0 && out != nullptr, "an unexpected status");
    std::string text(out);
    ZEP_XML_FreeMem(out);
    Check(ReadsBackAs(text, expect, false), "the text does not read back as the tree", text + "\n" + expect);
    Check(ReadsBackAs(text, expect, true), "the text does not read back with an arena", text);
#ifdef KEL_XML_HAVE_LIBXML2
    if (roundtrip::FitsXml(start)) {
        std::string form;
        Check(roundtrip::LibxmlForm(text, &form), "libxml2 refuses the text", text);
        Check(form == roundtrip::Form(start, true, true), "libxml2 reads other names or values",
              text + "\n" + form);
    }
#endif
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    ZEP_XML_NODE *tree = TreeFromInput(data, size);
    if (!tree) return 0;
    CheckWrite(tree);
    if (tree->lastChild) CheckWrite(tree->lastChild);  // an inner node alone
    ZEP_XML_FreeNode(tree);
    return 0;
}
