/* SPDX-License-Identifier: MIT */
/*
** quickstart.c -- the C quick start of kel_xml: read a file, read an attribute as an integer,
** change it, save the file so that only that value changes (comments, declaration and layout
** stay), free everything.
**
** Usage: quickstart FILE    (a document like examples/sample.xml: the element service.listen
**                           with an integer attribute port)
*/
#include "kel_xml_ext.h"
#include "zep_xml.h"

#include <stdint.h>
#include <stdio.h>

int main(int argc, char **argv) {
    ZEP_XML_NODE *doc = NULL, *listen = NULL;
    KEL_XML_SPAN *spans = NULL;
    KEL_XML_DIAG diag;
    char *text = NULL;
    size_t length = 0, count = 0;
    int32_t port = 0;
    uint32_t rc;

    if (argc != 2) {
        fprintf(stderr, "usage: quickstart FILE\n");
        return 2;
    }
    /* The file's text and where each node came from, beside the tree: what a save needs. */
    rc = KEL_XML_LoadFile(argv[1], &text, &length, &doc, &spans, &count, &diag);
    if (rc == ZEP_XML_ERR_PARSE) {
        fprintf(stderr, "%s:%u:%u: %s\n", argv[1], (unsigned)diag.line, (unsigned)diag.column, diag.message);
        return 1;
    }
    if (rc != 0) {
        fprintf(stderr, "%s: %s\n", argv[1], KEL_XML_StatusText(rc));
        return 1;
    }
    /* The first step of a path names the root element itself. */
    rc = ZEP_XML_GetNodeByUrl(doc, "service.listen", &listen);
    if (rc == 0) rc = ZEP_XML_GetAttrValueEx(listen, NULL, "port", ZEP_XML_TYPE_INT32, &port);
    if (rc == 0) {
        int32_t next = port + 1;
        rc = ZEP_XML_SetAttrValueEx(listen, NULL, "port", ZEP_XML_TYPE_INT32, &next);
        /* Replaces the file only if it still holds the text read above. */
        if (rc == 0) rc = KEL_XML_SaveFile(argv[1], text, length, spans, count, doc, NULL, 0);
        if (rc == 0) printf("port was %d, now %d\n", (int)port, (int)next);
    }
    if (rc != 0) fprintf(stderr, "%s: %s\n", argv[1], KEL_XML_StatusText(rc));
    ZEP_XML_FreeNode(doc); /* releases the arena and every record in it */
    ZEP_XML_FreeMem(spans);
    ZEP_XML_FreeMem(text);
    return rc == 0 ? 0 : 1;
}
