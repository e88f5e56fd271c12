/* SPDX-License-Identifier: MIT */
/*
** edit.c -- find values by dotted paths, read and change them as numbers, and write the document
** back to its file.
**
** Usage: edit FILE    (a document like examples/catalog.xml)
**
** The second book's stock goes up by 5, every book's price by 10 percent, the catalog's version
** by one; two paths that name nothing show the status codes a lookup gives.
*/
#include "kel_xml_ext.h"
#include "zep_xml.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* Prints a failed call with the status code's name and meaning; returns the status. */
static uint32_t report(const char *what, uint32_t rc) {
    /* [example: kel_xml_ext.h: Status codes] */
    if (rc != 0) printf("%s: %s (%s)\n", what, KEL_XML_StatusName(rc), KEL_XML_StatusText(rc));
    /* [end example] */
    return rc;
}

int main(int argc, char **argv) {
    ZEP_XML_NODE *doc = NULL, *stock = NULL, *book = NULL, *missing = NULL;
    uint32_t count = 0, rc;
    uint8_t version = 0;

    if (argc != 2) {
        fprintf(stderr, "usage: edit FILE\n");
        return 2;
    }
    if (report(argv[1], ZEP_XML_ParseFileEx(argv[1], &doc)) != 0) return 1;

    /* [example: Path lookup] */
    /* The first step names the root itself; a number picks the n-th child of that name. */
    rc = ZEP_XML_GetNodeByUrl(doc, "catalog.book.2.stock", &stock);
    /* [end example] */
    if (report("catalog.book.2.stock", rc) != 0) goto done;

    /* [example: Typed values] */
    /* Values are read strictly: the whole text must be a number of the type, in its range. */
    rc = ZEP_XML_GetNodeValueEx(stock, ZEP_XML_TYPE_UINT32, &count);
    if (rc == 0) {
        uint32_t more = count + 5;
        rc = ZEP_XML_SetNodeValueEx(stock, ZEP_XML_TYPE_UINT32, &more);
    }
    /* Attributes alike; SetAttrValueEx adds the attribute when it is missing. */
    if (rc == 0) rc = ZEP_XML_GetAttrValueEx(doc, NULL, "version", ZEP_XML_TYPE_UINT8, &version);
    if (rc == 0) {
        uint8_t next = (uint8_t)(version + 1);
        rc = ZEP_XML_SetAttrValueEx(doc, NULL, "version", ZEP_XML_TYPE_UINT8, &next);
    }
    /* [end example] */
    if (report("stock and version", rc) != 0) goto done;
    printf("stock of the second book: %u -> %u\n", (unsigned)count, (unsigned)(count + 5));
    printf("catalog version: %u -> %u\n", (unsigned)version, (unsigned)(version + 1));

    /* Every <book> child of the root: a path gives the first, the sibling links the rest. */
    for (rc = ZEP_XML_GetNodeByUrl(doc, "catalog.book", &book); rc == 0 && book != NULL;
         book = ZEP_XML_GetNodeNextSibling(book)) {
        ZEP_XML_NODE *price = NULL;
        const char *id = NULL;
        int32_t old_price = 0, new_price;
        if (book->prefix != NULL || book->name == NULL || strcmp(book->name, "book") != 0) continue;
        if (report("book.price", ZEP_XML_GetNodeByUrl(book, "book.price", &price)) != 0) continue;
        if (report("price", ZEP_XML_GetNodeValueEx(price, ZEP_XML_TYPE_INT32, &old_price)) != 0) continue;
        new_price = old_price + old_price / 10;
        if (report("price", ZEP_XML_SetNodeValueEx(price, ZEP_XML_TYPE_INT32, &new_price)) != 0) continue;
        ZEP_XML_GetAttr(book, NULL, "id", &id);
        printf("price of %s: %d -> %d\n", id ? id : "?", (int)old_price, (int)new_price);
    }

    /* Paths that name nothing: no third book, and an index of 0. */
    report("catalog.book.3", ZEP_XML_GetNodeByUrl(doc, "catalog.book.3", &missing));
    report("catalog.book.0", ZEP_XML_GetNodeByUrl(doc, "catalog.book.0", &missing));

    /* [example: Serialising] */
    /* The file is replaced whole: a failed write leaves the old file as it was. */
    rc = ZEP_XML_TransformFile(doc, argv[1]);
    /* [end example] */
    report(argv[1], rc);
done:
    ZEP_XML_FreeNode(doc);
    return rc == 0 ? 0 : 1;
}
