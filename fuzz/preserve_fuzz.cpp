// SPDX-License-Identifier: MIT
// preserve_fuzz.cpp -- libFuzzer target: random edit programs on real-shaped documents, written
// back with the format-keeping writer.
//
// The input is a text (up to the first unescaped backslash, as FuzzedDataProvider cuts strings)
// and a program. A text that parses is first written back unedited, which must give it byte for
// byte. Then each step of the program edits the tree through the interface (set or clear a value,
// set, add or remove an attribute, rename, set a prefix, add an element with a value or a child,
// remove, move or reorder an element, append a clone), and the result is written once more. It
// must (a) parse back, with this parser, as the edited tree (checked here by a comparison of our
// own), and (b) keep the bytes of every original element whose subtree no step touched: the
// element read back at its place spans the same bytes as before. A step marks the nodes whose
// bytes it may change (the edited node and every element around it); everything else is clean.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <fuzzer/FuzzedDataProvider.h>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kel_xml_ext.h"
#include "zep_xml.h"

namespace {

#define Check(ok) CheckAt((ok), __LINE__)
void CheckAt(bool ok, int line) {
    if (ok) return;
    fprintf(stderr, "preserve_fuzz: check failed at line %d\n", line);
    __builtin_trap();
}

const char *const kNames[] = {"a", "item", "x-y", "n.1", "long_name_of_an_element"};
const char *const kPrefixes[] = {"", "p", "ns"};
const char *const kValues[] = {"", "v", "a&b", "<&>\"'", "  lead", "\tTab\nline\r\n", "]]>", "&amp;", "\xC3\xA9", " "};

bool Blank(const char *s) {
    for (; s && *s; ++s)
        if (*s != ' ' && *s != '\t' && *s != '\n' && *s != '\r') return false;
    return true;
}

std::string Str(const char *s) { return s ? s : ""; }

// The tree's nodes in document order (top-level chain included), walked through the links.
std::vector<ZEP_XML_NODE *> Elements(ZEP_XML_NODE *doc) {
    std::vector<ZEP_XML_NODE *> all;
    for (ZEP_XML_NODE *top = doc; top; top = top->next) {
        ZEP_XML_NODE *n = top;
        for (;;) {
            all.push_back(n);
            if (n->firstChild) {
                n = n->firstChild;
                continue;
            }
            while (n != top && !n->next) n = n->parent;
            if (n == top) break;
            n = n->next;
        }
    }
    return all;
}

// Our own reading of "the same tree": names, attributes in order, shape, and the texts of
// elements without children (no text and "" alike; a blank text matches a blank one, since an
// element that lost its children keeps the whitespace around them).
bool SameTree(ZEP_XML_NODE *a, ZEP_XML_NODE *b) {
    std::vector<ZEP_XML_NODE *> x = Elements(a), y = Elements(b);
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i) {
        ZEP_XML_NODE *p = x[i], *q = y[i];
        if (Str(p->prefix) != Str(q->prefix) || Str(p->name) != Str(q->name)) return false;
        if (!p->firstChild != !q->firstChild) return false;
        if (!p->firstChild && Str(p->value) != Str(q->value) && !(Blank(p->value) && Blank(q->value))) return false;
        ZEP_XML_NODE *s = p->firstAttr, *t = q->firstAttr;
        for (; s && t; s = s->next, t = t->next)
            if (Str(s->prefix) != Str(t->prefix) || Str(s->name) != Str(t->name) || Str(s->value) != Str(t->value))
                return false;
        if (s || t) return false;
        // The same place: the same number of children.
        size_t m = 0, k = 0;
        for (ZEP_XML_NODE *c = p->firstChild; c; c = c->next) ++m;
        for (ZEP_XML_NODE *c = q->firstChild; c; c = c->next) ++k;
        if (m != k) return false;
    }
    return true;
}

bool Inside(ZEP_XML_NODE *node, ZEP_XML_NODE *ancestor);

// Marks node and every element around it as touched.
void Touch(std::set<ZEP_XML_NODE *> *dirty, ZEP_XML_NODE *node) {
    for (; node; node = node->parent) dirty->insert(node);
}

// True when every name of the subtree is one that any writer can write as it is (names read
// from references, such as "&quot;s", can only be kept as the original wrote them).
bool PlainNames(ZEP_XML_NODE *node) {
    for (ZEP_XML_NODE *n : Elements(node)) {
        if (n != node && !Inside(n, node)) break;
        for (const char *s : {n->name, n->prefix})
            for (; s && *s; ++s)
                if (strchr("<>&\"' \t\r\n=/?!", *s)) return false;
    }
    return true;
}

bool Inside(ZEP_XML_NODE *node, ZEP_XML_NODE *ancestor) {
    for (; node; node = node->parent)
        if (node == ancestor) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    std::string text = in.ConsumeRandomLengthString(8192);
    ZEP_XML_NODE *doc = nullptr;
    KEL_XML_SPAN *spans = nullptr;
    size_t count = 0;
    if (KEL_XML_ParseSpans(text.data(), text.size(), &doc, &spans, &count) != 0) return 0;
    std::map<ZEP_XML_NODE *, const KEL_XML_SPAN *> original;
    bool exoticNames = false;  // a name written with markup or references in it ("a<![CDATA[b]]>")
    for (size_t i = 0; i < count; ++i) {
        original[spans[i].node] = &spans[i];
        size_t a = spans[i].nameStart, b = spans[i].nameEnd;
        for (size_t k = a; k < b; ++k)
            if (strchr("<>&\"'/?! \t\r\n", text[k])) exoticNames = true;
        // An element name ending in "]]" or "--" reads back only as "<n/>", never before a '>'.
        if (b - a >= 2 && (text.compare(b - 2, 2, "]]") == 0 || text.compare(b - 2, 2, "--") == 0)) exoticNames = true;
        // An end tag with markup inside it ("</<?>a>"), which the scanner passes over.
        size_t lt = text.rfind('<', spans[i].end - 1);
        if (spans[i].node->kind != ZEP_XML_NODE_ATTR && !spans[i].selfClosing && lt != std::string::npos &&
            (lt + 1 >= text.size() || text[lt + 1] != '/'))
            exoticNames = true;
    }

    // (c) Nothing edited: the same bytes.
    char *out = nullptr;
    size_t n = 0;
    Check(KEL_XML_WritePreserved(text.data(), text.size(), spans, count, doc, &out, &n) == 0);
    Check(std::string(out, n) == text);
    ZEP_XML_FreeMem(out);

    // The top-level elements after the first are set aside while the interface edits the tree.
    ZEP_XML_NODE *rest = doc->next;
    doc->next = nullptr;
    if (rest) rest->prev = nullptr;
    std::set<ZEP_XML_NODE *> dirty;
    int steps = in.ConsumeIntegralInRange(0, 8);
    for (int s = 0; s < steps && in.remaining_bytes() > 0; ++s) {
        std::vector<ZEP_XML_NODE *> all = Elements(doc);
        ZEP_XML_NODE *node = all[in.ConsumeIntegralInRange<size_t>(0, all.size() - 1)];
        const char *name = kNames[in.ConsumeIntegralInRange<size_t>(0, 4)];
        const char *prefix = kPrefixes[in.ConsumeIntegralInRange<size_t>(0, 2)];
        const char *value = kValues[in.ConsumeIntegralInRange<size_t>(0, 9)];
        ZEP_XML_NODE *made = nullptr;
        switch (in.ConsumeIntegralInRange(0, 10)) {
        case 0:  // set or clear a value (an element with children keeps none)
            if (!node->firstChild && ZEP_XML_SetNode(node, nullptr, nullptr, value) == 0) Touch(&dirty, node);
            break;
        case 1:
            if (ZEP_XML_SetAttr(node, prefix, name, value) == 0) Touch(&dirty, node);
            break;
        case 2:
            if (ZEP_XML_AddAttr(node, prefix, name, value) == 0) Touch(&dirty, node);
            break;
        case 3:
            if (node->firstAttr && ZEP_XML_RemoveAttr(node, node->firstAttr->prefix, node->firstAttr->name) == 0)
                Touch(&dirty, node);
            break;
        case 4:  // rename, with or without a prefix
            if (ZEP_XML_SetNode(node, prefix, name, nullptr) == 0) Touch(&dirty, node);
            break;
        case 5:  // a new child, where the element holds no text
        case 6:
            if (!Blank(node->value) && !node->firstChild) break;
            if (ZEP_XML_CreateNodeEx(doc->pool, ZEP_XML_NODE_ELEMENT, prefix[0] ? prefix : nullptr, name,
                                     value[0] ? value : nullptr, &made) != 0)
                break;
            if (in.ConsumeBool()) {
                ZEP_XML_NODE *leaf = nullptr;
                if (ZEP_XML_CreateNodeEx(doc->pool, ZEP_XML_NODE_ELEMENT, nullptr, "leaf", "t", &leaf) == 0)
                    ZEP_XML_AppendChildNode(made, leaf);
            }
            if ((in.ConsumeBool() ? ZEP_XML_AppendChildNode(node, made) : ZEP_XML_AddFirstChildNode(node, made)) == 0)
                Touch(&dirty, node);
            else
                ZEP_XML_FreeNode(made);
            break;
        case 7:  // remove
            if (node->parent) {
                Touch(&dirty, node->parent);
                ZEP_XML_RemoveNode(node);
            }
            break;
        case 8: {  // move under another element, or before a sibling
            ZEP_XML_NODE *to = all[in.ConsumeIntegralInRange<size_t>(0, all.size() - 1)];
            if (!node->parent || Inside(to, node) || (!Blank(to->value) && !to->firstChild)) break;
            Touch(&dirty, node->parent);
            ZEP_XML_RemoveNode(node);
            Touch(&dirty, node);
            if (to->parent && in.ConsumeBool()) {
                Check(ZEP_XML_AddPrevSiblingNode(to, node) == 0);
                Touch(&dirty, to->parent);
            } else {
                Check(ZEP_XML_AppendChildNode(to, node) == 0);
                Touch(&dirty, to);
            }
            break;
        }
        case 9:  // a clone appended where the element holds no text
            if (!node->parent || (!Blank(node->parent->value) && !node->parent->firstChild) || !PlainNames(node)) break;
            if (ZEP_XML_CloneNode(node, &made) == 0) {
                if (ZEP_XML_AppendChildNode(node->parent, made) == 0) Touch(&dirty, node->parent);
                else ZEP_XML_FreeNode(made);  // a copy of another memory source is refused
            }
            break;
        default:  // a value set on a record directly, as hosts may
            if (!node->firstChild && node->value && node->value[0] == 'v') {
                node->value[0] = 'w';
                Touch(&dirty, node);
            }
            break;
        }
    }
    doc->next = rest;
    if (rest) rest->prev = doc;

    // (a) The edited tree reads back; (b) the bytes of every clean original element stay. Around
    // exotic names the pieces of the text overlap; the writer may refuse such a text once edited.
    uint32_t rc = KEL_XML_WritePreserved(text.data(), text.size(), spans, count, doc, &out, &n);
    Check(rc == 0 || (exoticNames && rc == ZEP_XML_ERR_INVALID_PARAM));
    if (rc) {
        ZEP_XML_FreeMem(spans);
        ZEP_XML_FreeNode(doc);
        return 0;
    }
    ZEP_XML_NODE *back = nullptr;
    KEL_XML_SPAN *backSpans = nullptr;
    size_t backCount = 0;
    Check(KEL_XML_ParseSpans(out, n, &back, &backSpans, &backCount) == 0);
    Check(SameTree(doc, back));
    std::map<ZEP_XML_NODE *, const KEL_XML_SPAN *> written;
    for (size_t i = 0; i < backCount; ++i) written[backSpans[i].node] = &backSpans[i];
    std::vector<ZEP_XML_NODE *> edited = Elements(doc), read = Elements(back);
    for (size_t i = 0; i < edited.size(); ++i) {
        auto o = original.find(edited[i]);
        if (o == original.end() || dirty.count(edited[i])) continue;
        const KEL_XML_SPAN *was = o->second, *now = written[read[i]];
        Check(text.compare(was->start, was->end - was->start, out + now->start, now->end - now->start) == 0);
    }
    ZEP_XML_FreeMem(backSpans);
    ZEP_XML_FreeNode(back);
    ZEP_XML_FreeMem(out);
    ZEP_XML_FreeMem(spans);
    ZEP_XML_FreeNode(doc);
    return 0;
}
