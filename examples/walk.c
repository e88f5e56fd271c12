/* SPDX-License-Identifier: MIT */
/*
** walk.c -- walk a whole document: every element in document order, indented by its depth, with
** its attributes and its text.
**
** Usage: walk FILE    (any document; examples/catalog.xml is the one the suite runs it on)
**
** The walk follows the links (first child, next sibling, parent) with a loop, not a recursion:
** a document of any depth walks in constant stack.
*/
#include "zep_xml.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* Prints one element: its qualified name, its attributes, and its text when it has no children
** (the whitespace between child elements is kept as the parent's value; it is not shown). */
static void print_element(ZEP_XML_NODE *element, unsigned depth) {
    const char *prefix, *name, *value;
    ZEP_XML_NODE *cursor = NULL;
    printf("%*s", (int)(2 * depth), "");
    if (element->prefix) printf("%s:", element->prefix);
    printf("%s", element->name ? element->name : "");
    /* [example: Attributes] */
    /* A cursor walk: the cursor starts null and is null again after the last attribute. */
    while (ZEP_XML_GetNextSiblingAttrEx(element, &prefix, &name, &value, &cursor) == 0) {
        printf(" %s%s%s=\"%s\"", prefix ? prefix : "", prefix ? ":" : "", name, value ? value : "");
    }
    /* [end example] */
    if (ZEP_XML_GetNodeFirstChild(element) == NULL && element->value != NULL)
        printf(": \"%s\"", element->value);
    printf("\n");
}

int main(int argc, char **argv) {
    ZEP_XML_NODE *doc = NULL, *node;
    unsigned depth = 0, elements = 0;
    uint32_t rc;

    if (argc != 2) {
        fprintf(stderr, "usage: walk FILE\n");
        return 2;
    }
    /* [example: Parsing] */
    /* The Ex variant puts the whole tree into one arena, released with the document. */
    rc = ZEP_XML_ParseFileEx(argv[1], &doc);
    if (rc != 0) {
        fprintf(stderr, "%s: cannot be parsed (status 0x%08x)\n", argv[1], (unsigned)rc);
        return 1;
    }
    /* ... use the tree ... */
    /* [end example] */

    /* [example: Navigation] */
    /* Pre-order walk through the links: down to the first child, else on to the next sibling,
    ** else up until an ancestor has one. The document node is the root element. */
    node = doc;
    while (node != NULL) {
        ZEP_XML_NODE *child = ZEP_XML_GetNodeFirstChild(node);
        print_element(node, depth);
        if (child != NULL) {
            node = child;
            ++depth;
            continue;
        }
        while (node != NULL && node != doc && ZEP_XML_GetNodeNextSibling(node) == NULL) {
            node = ZEP_XML_GetNodeParent(node);
            --depth;
        }
        node = (node == NULL || node == doc) ? NULL : ZEP_XML_GetNodeNextSibling(node);
    }
    /* ZEP_XML_Iterator gives the same order without the depth. */
    for (node = doc; node != NULL; node = ZEP_XML_Iterator(node)) ++elements;
    /* [end example] */
    printf("%u elements\n", elements);

    ZEP_XML_FreeNode(doc); /* the arena and every record in it */
    return 0;
}
