/* SPDX-License-Identifier: MIT */
/*
** quickstart.c -- the C quick start of kel_xml: parse a file, read an attribute as an integer,
** change it, write the file back, free the document.
**
** Usage: quickstart FILE    (a document like examples/sample.xml: the element service.listen
**                           with an integer attribute port)
*/
#include "zep_xml.h"

#include <stdint.h>
#include <stdio.h>

int main(int argc, char **argv) {
    ZEP_XML_NODE *doc = NULL, *listen = NULL;
    int32_t port = 0;
    uint32_t rc;

    if (argc != 2) {
        fprintf(stderr, "usage: quickstart FILE\n");
        return 2;
    }
    /* The Ex variant keeps the whole tree in one arena, released with the document. */
    rc = ZEP_XML_ParseFileEx(argv[1], &doc);
    if (rc != 0) {
        fprintf(stderr, "%s: parse failed with status 0x%08x\n", argv[1], (unsigned)rc);
        return 1;
    }
    /* The first step of a path names the root element itself. */
    rc = ZEP_XML_GetNodeByUrl(doc, "service.listen", &listen);
    if (rc == 0) rc = ZEP_XML_GetAttrValueEx(listen, NULL, "port", ZEP_XML_TYPE_INT32, &port);
    if (rc == 0) {
        int32_t next = port + 1;
        rc = ZEP_XML_SetAttrValueEx(listen, NULL, "port", ZEP_XML_TYPE_INT32, &next);
        if (rc == 0) rc = ZEP_XML_TransformFile(doc, argv[1]);
        if (rc == 0) printf("port was %d, now %d\n", (int)port, (int)next);
    }
    if (rc != 0) fprintf(stderr, "%s: failed with status 0x%08x\n", argv[1], (unsigned)rc);
    ZEP_XML_FreeNode(doc); /* releases the arena and every record in it */
    return rc == 0 ? 0 : 1;
}
