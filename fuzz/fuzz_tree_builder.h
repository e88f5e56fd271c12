// SPDX-License-Identifier: MIT
// fuzz_tree_builder.h -- the tree-building program that roundtrip_fuzz and writer_diff_fuzz read
// from their input: each step is an opcode byte and its strings (children, climbs, attributes,
// renames, values), the strings drawn from an alphabet of awkward pieces (colons, "--", "]]",
// references good and bad, line ends, quotes, raw bytes). One file, so that both targets share
// their seed corpora.
#ifndef KEL_XML_FUZZ_TREE_BUILDER_H
#define KEL_XML_FUZZ_TREE_BUILDER_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "zep_xml.h"

namespace {

// ---- Reading the program ----

struct Input {
    const uint8_t *p;
    size_t n;
    bool Empty() const { return n == 0; }
    uint8_t Byte() {
        if (!n) return 0;
        --n;
        return *p++;
    }
};

// Pieces of names and values; most are one byte, some are the sequences the writer must handle.
const char *const kPieces[] = {
    "a", "b", "x", ":", ":", "-", "--", "]", "]]", "/", "?", "!", "!--", "![CDATA[", "!DOCTYPE",
    "&", "&lt;", "&amp;", "&quot;", "&apos;", "&gt;", "&#", "&#x", "&#13;", "&#9;", "&#10;", "&#0;",
    "&#65", "&#x41;", "&#xD800;", "&#xFFFE;", "&#1114111;", "&#x110000;", "&#;", "&#X41;", "&nbsp;",
    ";", "#", "1", "9", "F", "<", ">", "=", "\"", "'", " ", "\t", "\n", "\r", "\r\n", "<!--", "-->",
    "]]>", "/>", "\xc3\xa9", "\xe2\x82\xac", "\x01", "\x7f", "\xff", "xml", "xmlns", "p", "q",
};
const size_t kPieceCount = sizeof kPieces / sizeof kPieces[0];

// A string of up to 7 pieces, or null for a length byte of 0xff.
bool ReadString(Input *in, std::string *out) {
    uint8_t len = in->Byte();
    if (len == 0xff) return false;
    out->clear();
    for (int i = 0; i < (len & 7); ++i) {
        uint8_t b = in->Byte();
        if (b >= 0xf0) {  // a raw byte, any but zero
            uint8_t raw = in->Byte();
            if (raw) *out += static_cast<char>(raw);
        } else {
            *out += kPieces[b % kPieceCount];
        }
    }
    return true;
}

// Optional string as a C pointer: null when absent.
struct Str {
    std::string s;
    bool set = false;
    const char *c() const { return set ? s.c_str() : nullptr; }
};

Str ReadOptional(Input *in) {
    Str r;
    r.set = ReadString(in, &r.s);
    return r;
}

// Builds a tree: each step is an opcode byte and its strings. Calls that the library refuses
// (empty names, duplicates) are simply not part of the tree.
ZEP_XML_NODE *BuildTree(Input *in, bool arena) {
    ZEP_XML_NODE *root = nullptr;
    Str name = ReadOptional(in);
    const char *rootName = name.set && !name.s.empty() ? name.c() : "r";
    uint32_t rc = arena ? ZEP_XML_CreateNodeEx(nullptr, ZEP_XML_NODE_DOCUMENT, nullptr, rootName, nullptr, &root)
                        : ZEP_XML_CreateNode(ZEP_XML_NODE_DOCUMENT, nullptr, rootName, nullptr, &root);
    if (rc != 0) return nullptr;
    ZEP_XML_POOL *pool = root->pool;
    ZEP_XML_NODE *cur = root;
    for (int steps = 0; !in->Empty() && steps < 200; ++steps) {
        uint8_t op = in->Byte();
        switch (op % 6) {
            case 0: {  // a new last child, which becomes the current element
                Str prefix = ReadOptional(in), local = ReadOptional(in), value = ReadOptional(in);
                ZEP_XML_NODE *child = nullptr;
                if (ZEP_XML_CreateNodeEx(pool, 0, prefix.c(), local.c(), value.c(), &child) != 0) break;
                if (ZEP_XML_AppendChildNode(cur, child) != 0) {
                    ZEP_XML_FreeNode(child);
                    break;
                }
                cur = child;
                break;
            }
            case 1:  // up to the parent
                if (cur->parent) cur = cur->parent;
                break;
            case 2: {  // an attribute
                Str prefix = ReadOptional(in), local = ReadOptional(in), value = ReadOptional(in);
                ZEP_XML_AddAttr(cur, prefix.c(), local.c(), value.c());
                break;
            }
            case 3: {  // rename or revalue the current element ("" clears a field)
                Str prefix = ReadOptional(in), local = ReadOptional(in), value = ReadOptional(in);
                ZEP_XML_SetNode(cur, prefix.c(), local.c(), value.c());
                if (!cur->name) ZEP_XML_SetNode(cur, nullptr, "n", nullptr);
                break;
            }
            case 4: {  // rename or revalue an attribute, possibly into a clash with another
                ZEP_XML_NODE *a = cur->firstAttr;
                for (uint8_t k = in->Byte() & 7; a && a->next && k; --k) a = a->next;
                if (!a) break;
                Str prefix = ReadOptional(in), local = ReadOptional(in), value = ReadOptional(in);
                ZEP_XML_SetNode(a, prefix.c(), local.c(), value.c());
                if (!a->name) ZEP_XML_SetNode(a, nullptr, "n", nullptr);
                break;
            }
            case 5:  // back to the root
                cur = root;
                break;
        }
    }
    return root;
}

// The tree of a whole input: its first byte chooses how it is made (bit 0: built by the program
// of the rest, else parsed from the rest; bit 1: with an arena). Null when there is none.
ZEP_XML_NODE *TreeFromInput(const uint8_t *data, size_t size) {
    if (size == 0) return nullptr;
    Input in{data + 1, size - 1};
    uint8_t mode = data[0];
    if (mode & 1) return BuildTree(&in, (mode & 2) != 0);
    std::string text(reinterpret_cast<const char *>(in.p), in.n);
    if (text.find('\0') != std::string::npos) return nullptr;
    ZEP_XML_NODE *tree = nullptr;
    if ((mode & 2 ? ZEP_XML_ParseEx : ZEP_XML_Parse)(text.c_str(), &tree) != 0) return nullptr;
    return tree;
}

}  // namespace

#endif  // KEL_XML_FUZZ_TREE_BUILDER_H
