// SPDX-License-Identifier: MIT
// writer_diff_fuzz.cpp -- libFuzzer target: the writer and the plain reference writer
// (reference_writer.cpp) give the same results on every tree.
//
// The input is the one of roundtrip_fuzz: the first byte chooses how the tree is made (parsed
// from the rest, or built through the API by the program that fuzz_tree_builder.h reads, with or
// without an arena); with bit 2 of it the tree is copied 64 times under a new root, so that texts
// run across many scratch chunks. Then, for the tree, an inner node and an attribute:
// ZEP_XML_Transform and the reference must give the same status and, on success, the same text;
// XmlWriteTree must append the same bytes after text already in the buffer; neither may change
// the tree.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzz_tree_builder.h"
#include "reference_writer.h"
#include "xml_transform.h"

namespace {

void Check(bool ok, const char *what, const std::string &a = std::string(), const std::string &b = std::string()) {
    if (ok) return;
    fprintf(stderr, "writer_diff_fuzz: %s\n--- writer:\n%s\n--- reference:\n%s\n", what, a.c_str(), b.c_str());
    abort();
}

// The links and fields of start that a writer must leave as they were.
struct Links {
    ZEP_XML_NODE *parent, *next, *prev, *firstChild, *firstAttr;
};

Links LinksOf(const ZEP_XML_NODE *n) {
    bool attr = n->kind == ZEP_XML_NODE_ATTR;
    return {n->parent, n->next, attr ? nullptr : n->prev, attr ? nullptr : n->firstChild,
            attr ? nullptr : n->firstAttr};
}

bool Same(const Links &a, const Links &b) {
    return a.parent == b.parent && a.next == b.next && a.prev == b.prev && a.firstChild == b.firstChild &&
           a.firstAttr == b.firstAttr;
}

void Compare(ZEP_XML_NODE *start) {
    Links before = LinksOf(start);
    char *mine = reinterpret_cast<char *>(0x1), *ref = reinterpret_cast<char *>(0x1);
    uint32_t rcMine = ZEP_XML_Transform(start, &mine);
    Check(Same(LinksOf(start), before), "the writer changed the start node's links");
    uint32_t rcRef = RefTransform(start, &ref);
    Check(Same(LinksOf(start), before), "the reference changed the start node's links");
    std::string a = rcMine ? "<status " + std::to_string(rcMine) + ">" : std::string(mine);
    std::string b = rcRef ? "<status " + std::to_string(rcRef) + ">" : std::string(ref);
    Check(rcMine == rcRef, "different statuses", a, b);
    Check(a == b, "different texts", a, b);
    if (rcMine) {
        Check(mine == reinterpret_cast<char *>(0x1), "a failed call wrote its out parameter");
        return;
    }
    ZEP_XML_FreeMem(mine);
    ZEP_XML_FreeMem(ref);

    // After text already in the buffer: the same bytes appended, the old ones kept.
    XmlStrBuf buf;
    XmlStrBufInit(&buf);
    Check(XmlStrBufAppend(&buf, "head", 4) == 0, "no room for the head");
    Check(XmlWriteTree(start, &buf) == 0, "XmlWriteTree failed after ZEP_XML_Transform succeeded");
    Check(buf.length == 4 + b.size() && memcmp(buf.data, "head", 4) == 0 && b == buf.data + 4,
          "XmlWriteTree appended other bytes", std::string(buf.data, buf.length), "head" + b);
    Check(buf.capacity <= buf.length + 1024 + 4, "the buffer grew by more than the text and a step");
    XmlRelease(nullptr, buf.data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    ZEP_XML_NODE *tree = TreeFromInput(data, size);
    if (!tree) return 0;
    uint8_t mode = data[0];
    if ((mode & 4) && !tree->pool) {  // 64 copies under one root: long texts across many chunks
        ZEP_XML_NODE *root = nullptr;
        if (ZEP_XML_CreateNode(ZEP_XML_NODE_DOCUMENT, nullptr, "copies", nullptr, &root) == 0) {
            for (int i = 0; i < 64; ++i) {
                ZEP_XML_NODE *copy = nullptr;
                if (ZEP_XML_CloneNode(tree, &copy) != 0) break;
                if (ZEP_XML_AppendChildNode(root, copy) != 0) {
                    ZEP_XML_FreeNode(copy);
                    break;
                }
            }
            Compare(root);
            ZEP_XML_FreeNode(root);
        }
    }
    Compare(tree);
    if (tree->lastChild) Compare(tree->lastChild);  // an inner node alone
    if (tree->firstAttr) Compare(tree->firstAttr);  // an attribute record alone
    if (tree->firstAttr && tree->firstAttr->next) Compare(tree->firstAttr->next);  // one inside the list
    ZEP_XML_FreeNode(tree);
    return 0;
}
