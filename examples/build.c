/* SPDX-License-Identifier: MIT */
/*
** build.c -- build a document from nothing and write it: a document with an arena, elements
** created in that arena and linked in, attributes and typed values, a copied subtree, then the
** text printed and written to a file.
**
** Usage: build FILE    (the file is created, or replaced whole)
*/
#include "zep_xml.h"

#include <stdint.h>
#include <stdio.h>

/* Creates an element in the document's arena and appends it to parent; null on failure. */
static ZEP_XML_NODE *append(ZEP_XML_NODE *doc, ZEP_XML_NODE *parent, const char *name,
                            const char *value) {
    ZEP_XML_NODE *element = NULL;
    /* [example: Linking] */
    /* A node joins a tree only from the tree's own memory: in an arena document, create it
    ** from document->pool. */
    if (ZEP_XML_CreateNodeEx(doc->pool, ZEP_XML_NODE_ELEMENT, NULL, name, value, &element) != 0)
        return NULL;
    if (ZEP_XML_AppendChildNode(parent, element) != 0) {
        ZEP_XML_FreeNode(element); /* still detached: the caller's to release */
        return NULL;
    }
    /* [end example] */
    return element;
}

int main(int argc, char **argv) {
    ZEP_XML_NODE *doc = NULL, *server, *limits, *copy = NULL, *note = NULL;
    char *text = NULL;
    uint16_t port = 8080;
    int32_t on = 1;
    uint32_t rc;

    if (argc != 2) {
        fprintf(stderr, "usage: build FILE\n");
        return 2;
    }
    /* [example: Creating and freeing] */
    /* A document (kind 12) is the root element of its tree; the Ex variant gives it an arena. */
    rc = ZEP_XML_CreateNodeEx(NULL, ZEP_XML_NODE_DOCUMENT, NULL, "config", NULL, &doc);
    if (rc != 0) return 1;
    /* ... build and use the tree ... */
    /* [end example] */

    server = append(doc, doc, "server", NULL);
    limits = append(doc, doc, "limits", NULL);
    if (server == NULL || limits == NULL || append(doc, server, "name", "example & co") == NULL) {
        ZEP_XML_FreeNode(doc);
        return 1;
    }
    rc = ZEP_XML_AddAttr(server, NULL, "host", "example.org");
    if (rc == 0) rc = ZEP_XML_SetAttrValueEx(server, NULL, "port", ZEP_XML_TYPE_UINT16, &port);
    if (rc == 0) rc = ZEP_XML_SetAttrValueEx(server, NULL, "tls", ZEP_XML_TYPE_BOOL, &on);
    if (rc == 0) rc = ZEP_XML_AddAttr(limits, NULL, "workers", "4");

    /* [example: Cloning] */
    /* A deep copy comes from the same memory as its source and is detached until linked. */
    if (rc == 0) rc = ZEP_XML_CloneNode(server, &copy);
    if (rc == 0) rc = ZEP_XML_SetAttr(copy, NULL, "host", "backup.example.org");
    if (rc == 0) rc = ZEP_XML_AddNextSiblingNode(server, copy);
    /* [end example] */
    if (rc == 0) rc = ZEP_XML_CreateNodeEx(doc->pool, ZEP_XML_NODE_ELEMENT, "x", "note", "built", &note);
    if (rc == 0) rc = ZEP_XML_AddFirstChildNode(doc, note);

    /* [example: Serialising] */
    /* The text is the caller's, released with ZEP_XML_FreeMem. */
    if (rc == 0) rc = ZEP_XML_Transform(doc, &text);
    if (rc == 0) {
        fputs(text, stdout);
        ZEP_XML_FreeMem(text);
    }
    /* [end example] */
    if (rc == 0) rc = ZEP_XML_TransformFile(doc, argv[1]);
    if (rc != 0) fprintf(stderr, "build: failed with status 0x%08x\n", (unsigned)rc);
    ZEP_XML_FreeNode(doc); /* the whole tree, copies included, lives in the arena */
    return rc == 0 ? 0 : 1;
}
