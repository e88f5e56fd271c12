/* SPDX-License-Identifier: MIT */
/*
** diagnose.c -- report a broken file as a compiler reports a broken source: FILE:LINE:COLUMN, what
** is wrong, the line itself and a caret under the place. A good file gets its counts of elements
** and attributes, from the source spans of its nodes.
**
** Usage: diagnose FILE    exit status 0 for a good file, 1 for a broken one, 2 when it cannot be
**                         read
**
** The report names the file without its folders, so that it reads the same wherever the file is.
*/
#include "kel_xml_ext.h"
#include "zep_xml.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Reads a whole file into one malloc block with a zero after it; null when it cannot. */
static char *read_file(const char *path, size_t *length) {
    FILE *f = fopen(path, "rb");
    char *text = NULL;
    long size;
    if (f == NULL) return NULL;
    if (fseek(f, 0, SEEK_END) == 0 && (size = ftell(f)) >= 0 && fseek(f, 0, SEEK_SET) == 0 &&
        (text = malloc((size_t)size + 1)) != NULL) {
        if (fread(text, 1, (size_t)size, f) == (size_t)size) {
            text[size] = '\0';
            *length = (size_t)size;
        } else {
            free(text);
            text = NULL;
        }
    }
    fclose(f);
    return text;
}

/* Prints the line that holds the byte at offset, and a caret under that byte. Tabs before it are
** copied into the caret line, so that the caret stands under the byte in any terminal. */
static void show_place(const char *text, size_t length, size_t offset) {
    size_t start = offset, end = offset, k;
    if (offset > length) return;
    while (start > 0 && text[start - 1] != '\n' && text[start - 1] != '\r') --start;
    while (end < length && text[end] != '\n' && text[end] != '\r') ++end;
    printf("%.*s\n", (int)(end - start), text + start);
    for (k = start; k < offset; ++k) putchar(text[k] == '\t' ? '\t' : ' ');
    printf("^\n");
}

int main(int argc, char **argv) {
    const char *name;
    char *text;
    size_t length = 0, count = 0, k, elements = 0, attributes = 0;
    ZEP_XML_NODE *doc = NULL;
    KEL_XML_SPAN *spans = NULL;
    KEL_XML_DIAG diag;
    uint32_t rc;

    if (argc != 2) {
        fprintf(stderr, "usage: diagnose FILE\n");
        return 2;
    }
    name = strrchr(argv[1], '/') ? strrchr(argv[1], '/') + 1 : argv[1];
    text = read_file(argv[1], &length);
    if (text == NULL) {
        fprintf(stderr, "%s: cannot be read\n", name);
        return 2;
    }
    /* [example: Source spans of a parsed text] */
    /* One span per element and attribute, in document order, with the document itself. */
    rc = KEL_XML_ParseSpans(text, length, &doc, &spans, &count);
    if (rc == 0) {
        for (k = 0; k < count; ++k) {
            if (spans[k].node->kind == ZEP_XML_NODE_ATTR) ++attributes;
            else ++elements;
        }
        ZEP_XML_FreeMem(spans);
        ZEP_XML_FreeNode(doc);
    }
    /* [end example] */
    if (rc == 0) {
        printf("%s: well-formed, %lu elements and %lu attributes\n", name, (unsigned long)elements,
               (unsigned long)attributes);
        free(text);
        return 0;
    }
    /* [example: Reasons of a parse failure] */
    /* Run after a parse has failed: where (line and column from 1, columns in bytes) and why. */
    if (KEL_XML_Diagnose(text, length, &diag) == ZEP_XML_ERR_PARSE) {
        printf("%s:%u:%u: %s\n", name, (unsigned)diag.line, (unsigned)diag.column,
               diag.message[0] ? diag.message : KEL_XML_ReasonText(diag.reason));
        show_place(text, length, diag.offset);
    }
    /* [end example] */
    else {
        printf("%s: %s\n", name, KEL_XML_StatusText(rc));
    }
    free(text);
    return 1;
}
