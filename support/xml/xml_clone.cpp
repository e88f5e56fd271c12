// SPDX-License-Identifier: MIT
/*
** xml_clone.cpp -- deep and shallow copies of a node.
**
** A copy is detached, the root of a tree of its own, with fresh copies of every non-empty prefix,
** name and value (an interned name becomes a string of the copy's own; an empty string becomes a
** null field) and its attributes in the same order. The deep copy also copies every node below,
** walking the source through its links, so any depth is copied without recursion.
**
** Memory: the copy comes from the same source as the tree it was copied from: the arena of that
** tree's root when it has one, the hooks otherwise. A document that owns an arena is the one
** exception: its copy gets a new arena of its own (first block of 8192 bytes) holding the copied
** document record and everything below it, so that source and copy are released independently.
** A failed copy leaves nothing behind: the hooks give back what was taken, a new arena is
** destroyed, and in the source's arena the bytes stay until that arena's document is released.
*/
#include "xml_internal.h"

namespace {

// Copies source's attribute list onto copy (which has none yet), every record and string from
// owner's memory source. 0, or ZEP_XML_ERR_NO_MEMORY with the attributes made so far on copy.
uint32_t CopyAttrs(const ZEP_XML_NODE *owner, const ZEP_XML_NODE *source, ZEP_XML_NODE *copy) {
    ZEP_XML_NODE *last = nullptr;
    for (const ZEP_XML_NODE *a = source->firstAttr; a; a = a->next) {
        ZEP_XML_NODE *attr = XmlAllocNode(owner->pool, a->kind);
        if (!attr) return ZEP_XML_ERR_NO_MEMORY;
        if (last) last->next = attr;
        else copy->firstAttr = attr;
        attr->parent = copy;
        last = attr;
        // Copied as the source holds them: no duplicate check. A failed record stays in the list
        // and goes with the copy.
        if (XmlSetNodeStrings(owner, attr, a->prefix, a->name, a->value) != 0) return ZEP_XML_ERR_NO_MEMORY;
    }
    return 0;
}

// Releases a copy that never reached the host: its own arena, or every record and string of it.
void DiscardCopy(ZEP_XML_NODE *copy, ZEP_XML_POOL *ownPool) {
    if (ownPool) XmlPoolDestroy(ownPool);
    else XmlFreeTree(copy);  // detached, and not an arena document: frees through the hooks only
}

// A detached copy of source's record, strings and attributes from pool (null: the hooks), or
// null on failure with nothing left behind except bytes already taken from the arena.
ZEP_XML_NODE *CopyRecord(const ZEP_XML_NODE *source, ZEP_XML_POOL *pool) {
    ZEP_XML_NODE *copy = XmlAllocNode(pool, source->kind);
    if (!copy) return nullptr;
    if (XmlSetNodeStrings(copy, copy, source->prefix, source->name, source->value) != 0 ||
        CopyAttrs(copy, source, copy) != 0) {
        if (!pool) XmlFreeTree(copy);
        return nullptr;
    }
    return copy;
}

// Copies everything below source, with attributes, as the children of copy (which has none yet),
// from copy's memory source; iterative. 0, or ZEP_XML_ERR_NO_MEMORY with what was finished so
// far linked under copy (released with it).
uint32_t CopyChildren(const ZEP_XML_NODE *source, ZEP_XML_NODE *copy) {
    // Pre-order walk of source's subtree; `into` is the copy of the current node's parent. Each
    // copy is linked as the last child of `into` once its strings and attributes are complete.
    ZEP_XML_POOL *pool = copy->pool;
    ZEP_XML_NODE *into = copy;
    const ZEP_XML_NODE *cur = source->firstChild;
    while (cur) {
        ZEP_XML_NODE *twin = CopyRecord(cur, pool);  // the copy of cur
        if (!twin) return ZEP_XML_ERR_NO_MEMORY;
        twin->parent = into;
        twin->prev = into->lastChild;
        if (into->lastChild) into->lastChild->next = twin;
        else into->firstChild = twin;
        into->lastChild = twin;
        if (cur->firstChild) {
            into = twin;
            cur = cur->firstChild;
            continue;
        }
        while (!cur->next) {  // climb to the nearest node below source that has a next sibling
            cur = cur->parent;
            if (cur == source) return 0;
            into = into->parent;
        }
        cur = cur->next;
    }
    return 0;
}

// Makes the top copy of node (and, when deep, everything below it) and stores it in *out.
// Returns 0, ZEP_XML_ERR_INVALID_PARAM or ZEP_XML_ERR_NO_MEMORY (nothing left behind, *out kept).
uint32_t Clone(ZEP_XML_NODE *node, ZEP_XML_NODE **out, bool deep) {
    if (!node || !out || XmlIsAttr(node)) return ZEP_XML_ERR_INVALID_PARAM;
    const ZEP_XML_NODE *root = XmlFindRoot(node);  // the one root lookup of the whole copy
    if (!root) return ZEP_XML_ERR_INVALID_PARAM;
    ZEP_XML_POOL *pool = root->pool;
    ZEP_XML_POOL *ownPool = nullptr;
    if (node->isDocument && node->pool) {  // a document that owns an arena: the copy gets one too
        if (!(pool = ownPool = XmlPoolCreate(XML_POOL_FIRST_BLOCK))) return ZEP_XML_ERR_NO_MEMORY;
    }
    ZEP_XML_NODE *copy = CopyRecord(node, pool);
    if (!copy) {
        XmlPoolDestroy(ownPool);
        return ZEP_XML_ERR_NO_MEMORY;
    }
    if (deep) {
        if (uint32_t rc = CopyChildren(node, copy)) {
            DiscardCopy(copy, ownPool);
            return rc;
        }
    }
    *out = copy;
    return 0;
}

}  // namespace

extern "C" uint32_t ZEP_XML_CloneNode(ZEP_XML_NODE *node, ZEP_XML_NODE **out) { return Clone(node, out, true); }

extern "C" uint32_t ZEP_XML_CloneNodeSelf(ZEP_XML_NODE *node, ZEP_XML_NODE **out) {
    return Clone(node, out, false);
}
