// SPDX-License-Identifier: MIT
/*
** xml_tree.cpp -- editing and reading the tree: linking, attributes, navigation.
**
** The linking functions move detached nodes into a child list and take them out again; the
** attribute functions keep an element's singly linked attribute list; the accessors and the
** depth-first iterator read links without changing anything. Every function checks its arguments
** before it changes anything. Linking ends with the name-cache step (XmlInternName).
**
** Costs: a link climbs once from the reference node to its tree's root (for the cycle check and
** the name cache), so it costs the depth of that node; adding an attribute walks the element's
** attributes once (the duplicate check); everything else here is O(1) or one walk of a list.
**
** An empty prefix means no prefix in every attribute function.
**
** Records of kind 1 have the short attribute layout: nothing here reads or writes their `prev`,
** `firstChild`, `lastChild` or `firstAttr`, which they do not have.
*/
#include "xml_internal.h"

// ---- Linking ----

namespace {

// True when a node of the child tree has a parent or a sibling (it then is no tree's root).
bool IsLinked(const ZEP_XML_NODE *node) { return node->parent || node->prev || node->next; }

// Checks shared by the two parent-child functions. Returns 0 with *root set to the root of
// parent's tree (null when it has none) when the link may be made, else ZEP_XML_ERR_INVALID_PARAM.
// The one climb to the root serves both the cycle check and the name cache.
uint32_t CheckChildLink(const ZEP_XML_NODE *parent, const ZEP_XML_NODE *child, ZEP_XML_NODE **root) {
    if (!parent || !child) return ZEP_XML_ERR_INVALID_PARAM;
    if (child->isDocument && child->pool) return ZEP_XML_ERR_INVALID_PARAM;
    if (parent->kind != ZEP_XML_NODE_ELEMENT && parent->kind != ZEP_XML_NODE_DOCUMENT)
        return ZEP_XML_ERR_INVALID_PARAM;
    // Every record of a tree carries its root's `pool`, so the parent's own tells the tree's source.
    if (XmlIsAttr(child) || IsLinked(child) || child->pool != parent->pool) return ZEP_XML_ERR_INVALID_PARAM;
    *root = XmlFindRoot(parent);
    if (*root == child) return ZEP_XML_ERR_INVALID_PARAM;  // parent lies below child: a cycle
    return 0;
}

// Checks shared by the two sibling functions. Returns 0 with *root set to the root that ref's tree
// has once node is linked beside ref (null when it has none), else ZEP_XML_ERR_INVALID_PARAM.
uint32_t CheckSiblingLink(const ZEP_XML_NODE *ref, const ZEP_XML_NODE *node, ZEP_XML_NODE **root) {
    if (!ref || !node || ref == node) return ZEP_XML_ERR_INVALID_PARAM;
    if (ref->isDocument && ref->pool) return ZEP_XML_ERR_INVALID_PARAM;
    if (node->isDocument) return ZEP_XML_ERR_INVALID_PARAM;
    if (XmlIsAttr(ref) || XmlIsAttr(node) || IsLinked(node) || node->pool != ref->pool)
        return ZEP_XML_ERR_INVALID_PARAM;
    // Without a parent, ref and node form a chain that has no root. With one, the root stays.
    *root = ref->parent ? XmlFindRoot(ref) : nullptr;
    if (*root == node) return ZEP_XML_ERR_INVALID_PARAM;  // ref lies below node: a cycle
    return 0;
}

}  // namespace

extern "C" uint32_t ZEP_XML_AddFirstChildNode(ZEP_XML_NODE *parent, ZEP_XML_NODE *child) {
    ZEP_XML_NODE *root = nullptr;
    if (uint32_t rc = CheckChildLink(parent, child, &root)) return rc;
    child->parent = parent;
    child->next = parent->firstChild;
    if (parent->firstChild) parent->firstChild->prev = child;
    parent->firstChild = child;
    if (!parent->lastChild) parent->lastChild = child;
    return XmlInternNameAt(root, child);
}

extern "C" uint32_t ZEP_XML_AppendChildNode(ZEP_XML_NODE *parent, ZEP_XML_NODE *child) {
    ZEP_XML_NODE *root = nullptr;
    if (uint32_t rc = CheckChildLink(parent, child, &root)) return rc;
    child->parent = parent;
    if (parent->lastChild) {
        parent->lastChild->next = child;
        child->prev = parent->lastChild;
    } else {
        parent->firstChild = child;
    }
    parent->lastChild = child;
    return XmlInternNameAt(root, child);
}

extern "C" uint32_t ZEP_XML_AddNextSiblingNode(ZEP_XML_NODE *ref, ZEP_XML_NODE *node) {
    ZEP_XML_NODE *root = nullptr;
    if (uint32_t rc = CheckSiblingLink(ref, node, &root)) return rc;
    node->parent = ref->parent;
    node->prev = ref;
    node->next = ref->next;
    if (ref->next) ref->next->prev = node;
    ref->next = node;
    if (ref->parent && ref->parent->lastChild == ref) ref->parent->lastChild = node;
    return XmlInternNameAt(root, node);
}

extern "C" uint32_t ZEP_XML_AddPrevSiblingNode(ZEP_XML_NODE *ref, ZEP_XML_NODE *node) {
    ZEP_XML_NODE *root = nullptr;
    if (uint32_t rc = CheckSiblingLink(ref, node, &root)) return rc;
    node->parent = ref->parent;
    node->next = ref;
    node->prev = ref->prev;
    if (ref->prev) ref->prev->next = node;
    ref->prev = node;
    if (ref->parent && ref->parent->firstChild == ref) ref->parent->firstChild = node;
    return XmlInternNameAt(root, node);
}

extern "C" uint32_t ZEP_XML_RemoveNode(ZEP_XML_NODE *node) {
    if (!node || XmlIsAttr(node) || !IsLinked(node)) return ZEP_XML_ERR_INVALID_PARAM;
    if (node->prev) node->prev->next = node->next;
    if (node->next) node->next->prev = node->prev;
    if (ZEP_XML_NODE *parent = node->parent) {
        if (parent->firstChild == node) parent->firstChild = node->next;
        if (parent->lastChild == node) parent->lastChild = node->prev;
    }
    node->parent = nullptr;
    node->prev = nullptr;
    node->next = nullptr;
    return 0;
}

// ---- Attribute lists ----

namespace {

// True when two prefixes (or two names) are equal, null meaning none: null equals null only.
bool SamePrefixOrName(const char *a, const char *b) { return a == b || (a && b && XmlStrCmp(a, b) == 0); }

// Stores an attribute's prefix, name and value in the caller's three out parameters.
void HandOutAttr(const ZEP_XML_NODE *attr, const char **outPrefix, const char **outName, const char **outValue) {
    *outPrefix = attr->prefix;
    *outName = attr->name;
    *outValue = attr->value;
}

}  // namespace

ZEP_XML_NODE *XmlFindAttr(const ZEP_XML_NODE *element, const char *prefix, const char *name) {
    for (ZEP_XML_NODE *a = element->firstAttr; a; a = a->next)
        if (SamePrefixOrName(a->prefix, prefix) && SamePrefixOrName(a->name, name)) return a;
    return nullptr;
}

uint32_t XmlLinkAttr(ZEP_XML_NODE *attr, ZEP_XML_NODE *element) {
    if (!attr || !element) return ZEP_XML_ERR_INVALID_PARAM;
    ZEP_XML_NODE *last = nullptr;
    for (ZEP_XML_NODE *a = element->firstAttr; a; a = a->next) {
        if (SamePrefixOrName(a->prefix, attr->prefix) && SamePrefixOrName(a->name, attr->name)) return ZEP_XML_ERR_EXIST;
        last = a;
    }
    if (last) last->next = attr;
    else element->firstAttr = attr;
    attr->parent = element;
    return 0;
}

extern "C" uint32_t ZEP_XML_AddAttr(ZEP_XML_NODE *element, const char *prefix, const char *name,
                                    const char *value) {
    if (!element || XmlIsAttr(element) || !name || !name[0]) return ZEP_XML_ERR_INVALID_PARAM;
    ZEP_XML_NODE *root = XmlFindRoot(element);
    if (!root) return ZEP_XML_ERR_INVALID_PARAM;
    ZEP_XML_NODE *attr = XmlAllocNode(root->pool, ZEP_XML_NODE_ATTR);
    if (!attr) return ZEP_XML_ERR_NO_MEMORY;
    if (XmlSetNodeStrings(root, attr, prefix, name, value) != 0) {
        XmlReleaseDetached(attr);
        return ZEP_XML_ERR_NO_MEMORY;
    }
    if (uint32_t rc = XmlLinkAttr(attr, element)) {
        XmlReleaseDetached(attr);
        return rc;
    }
    return XmlInternNameAt(root, attr);
}

extern "C" uint32_t ZEP_XML_SetAttr(ZEP_XML_NODE *element, const char *prefix, const char *name,
                                    const char *value) {
    if (!element || XmlIsAttr(element) || !name) return ZEP_XML_ERR_INVALID_PARAM;
    ZEP_XML_NODE *attr = XmlFindAttr(element, XmlPrefixOrNull(prefix), name);
    if (!attr) return ZEP_XML_ERR_NOT_FOUND;
    if (value && value[0]) {
        char *copy = XmlStrDup(element, value);
        if (!copy) return ZEP_XML_ERR_NO_MEMORY;
        if (attr->ownsValue) XmlRelease(element, attr->value);
        attr->value = copy;
        attr->ownsValue = 1;
    } else {
        if (attr->ownsValue) XmlRelease(element, attr->value);
        attr->value = nullptr;
        attr->ownsValue = 0;
    }
    return XmlInternName(element, attr);
}

extern "C" uint32_t ZEP_XML_RemoveAttr(ZEP_XML_NODE *element, const char *prefix, const char *name) {
    if (!element || XmlIsAttr(element) || !name) return ZEP_XML_ERR_INVALID_PARAM;
    prefix = XmlPrefixOrNull(prefix);
    ZEP_XML_NODE *before = nullptr;
    ZEP_XML_NODE *attr = element->firstAttr;
    while (attr && !(SamePrefixOrName(attr->prefix, prefix) && SamePrefixOrName(attr->name, name))) {
        before = attr;
        attr = attr->next;
    }
    if (!attr) return ZEP_XML_ERR_NOT_FOUND;
    if (before) before->next = attr->next;
    else element->firstAttr = attr->next;
    XmlReleaseNode(attr);
    return 0;
}

extern "C" uint32_t ZEP_XML_GetAttr(ZEP_XML_NODE *element, const char *prefix, const char *name,
                                    const char **outValue) {
    if (!element || XmlIsAttr(element) || !name || !outValue) return ZEP_XML_ERR_INVALID_PARAM;
    ZEP_XML_NODE *attr = XmlFindAttr(element, XmlPrefixOrNull(prefix), name);
    if (!attr) return ZEP_XML_ERR_NOT_FOUND;
    *outValue = attr->value;
    return 0;
}

extern "C" uint32_t ZEP_XML_GetFirstAttr(ZEP_XML_NODE *element, const char **outPrefix,
                                         const char **outName, const char **outValue) {
    return ZEP_XML_GetFirstAttrEx(element, outPrefix, outName, outValue, nullptr);
}

extern "C" uint32_t ZEP_XML_GetFirstAttrEx(ZEP_XML_NODE *element, const char **outPrefix,
                                           const char **outName, const char **outValue,
                                           ZEP_XML_NODE **outCursor) {
    if (!element || XmlIsAttr(element) || !outPrefix || !outName || !outValue)
        return ZEP_XML_ERR_INVALID_PARAM;
    ZEP_XML_NODE *first = element->firstAttr;
    if (!first) return ZEP_XML_ERR_NOT_FOUND;
    HandOutAttr(first, outPrefix, outName, outValue);
    if (outCursor) *outCursor = first;
    return 0;
}

extern "C" uint32_t ZEP_XML_GetNextSiblingAttr(ZEP_XML_NODE *element, const char *prefix,
                                               const char *name, const char **outPrefix,
                                               const char **outName, const char **outValue) {
    if (!element || XmlIsAttr(element) || !name || !outPrefix || !outName || !outValue)
        return ZEP_XML_ERR_INVALID_PARAM;
    ZEP_XML_NODE *attr = XmlFindAttr(element, XmlPrefixOrNull(prefix), name);
    if (!attr || !attr->next) return ZEP_XML_ERR_NOT_FOUND;
    HandOutAttr(attr->next, outPrefix, outName, outValue);
    return 0;
}

extern "C" uint32_t ZEP_XML_GetNextSiblingAttrEx(ZEP_XML_NODE *element, const char **outPrefix,
                                                 const char **outName, const char **outValue,
                                                 ZEP_XML_NODE **cursor) {
    if (!element || XmlIsAttr(element) || !outPrefix || !outName || !outValue || !cursor)
        return ZEP_XML_ERR_INVALID_PARAM;
    ZEP_XML_NODE *next = *cursor ? (*cursor)->next : element->firstAttr;
    *cursor = next;
    if (!next) return ZEP_XML_ERR_NOT_FOUND;
    HandOutAttr(next, outPrefix, outName, outValue);
    return 0;
}

// ---- Navigation ----

extern "C" ZEP_XML_NODE *ZEP_XML_GetNodeFirstChild(ZEP_XML_NODE *node) {
    return node && !XmlIsAttr(node) ? node->firstChild : nullptr;
}

extern "C" ZEP_XML_NODE *ZEP_XML_GetNodeLastChild(ZEP_XML_NODE *node) {
    return node && !XmlIsAttr(node) ? node->lastChild : nullptr;
}

extern "C" ZEP_XML_NODE *ZEP_XML_GetNodeNextSibling(ZEP_XML_NODE *node) { return node ? node->next : nullptr; }

extern "C" ZEP_XML_NODE *ZEP_XML_GetNodePrevSibling(ZEP_XML_NODE *node) {
    return node && !XmlIsAttr(node) ? node->prev : nullptr;
}

extern "C" ZEP_XML_NODE *ZEP_XML_GetNodeParent(ZEP_XML_NODE *node) { return node ? node->parent : nullptr; }

extern "C" uint32_t ZEP_XML_GetNodeChildNum(ZEP_XML_NODE *node, uint32_t *outCount) {
    if (!node || !outCount || XmlIsAttr(node)) return ZEP_XML_ERR_INVALID_PARAM;
    uint32_t count = 0;
    for (ZEP_XML_NODE *c = node->firstChild; c; c = c->next) ++count;
    *outCount = count;
    return 0;
}

extern "C" uint32_t ZEP_XML_GetNodeValue(ZEP_XML_NODE *node, int32_t *outKind, const char **outPrefix,
                                         const char **outName, const char **outValue) {
    if (!node) return ZEP_XML_ERR_INVALID_PARAM;
    if (outKind) *outKind = node->kind;
    if (outPrefix) *outPrefix = node->prefix;
    if (outName) *outName = node->name;
    if (outValue) *outValue = node->value;
    return 0;
}

extern "C" ZEP_XML_NODE *ZEP_XML_Iterator(ZEP_XML_NODE *node) {
    if (!node || XmlIsAttr(node)) return nullptr;
    if (node->firstChild) return node->firstChild;
    for (; node; node = node->parent)
        if (node->next) return node->next;
    return nullptr;
}
