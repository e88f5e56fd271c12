/* SPDX-License-Identifier: MIT */
/*
** hooks.c -- read a file with memory and file functions of one's own: a counting allocator that
** knows how many blocks and bytes are in use, and a file open that counts the files opened.
** Then the same read with each allocation failing in turn, to show that a failed parse leaves
** nothing behind.
**
** Usage: hooks FILE
**
** The counts of calls and bytes depend on the library's version and go to stderr; stdout shows
** what holds for every version.
*/
#include "zep_xml.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* ---- A counting allocator ----
** Each block carries its size in a header in front of it, so that free knows how many bytes it
** gives back. The header is as large as the most strictly aligned types, so the block stays
** aligned as malloc's own. */
typedef union {
    size_t size;
    long double ld;
    long long ll;
    void *p;
} BlockHeader;

static size_t blocks_in_use, bytes_in_use, peak_bytes, calls;
static long fail_at = -1; /* the number of the call that fails, or -1 for none */

static void *counting_malloc(size_t size) {
    BlockHeader *h;
    if (fail_at >= 0 && (long)calls++ == fail_at) return NULL;
    if (size > (size_t)-1 - sizeof *h) return NULL;
    h = malloc(sizeof *h + size);
    if (h == NULL) return NULL;
    h->size = size;
    ++blocks_in_use;
    bytes_in_use += size;
    if (bytes_in_use > peak_bytes) peak_bytes = bytes_in_use;
    return h + 1;
}

static void *counting_calloc(size_t count, size_t size) {
    void *p;
    if (size != 0 && count > (size_t)-1 / size) return NULL;
    p = counting_malloc(count * size);
    if (p != NULL) memset(p, 0, count * size);
    return p;
}

static void counting_free(void *p) {
    BlockHeader *h;
    if (p == NULL) return;
    h = (BlockHeader *)p - 1;
    --blocks_in_use;
    bytes_in_use -= h->size;
    free(h);
}

/* ---- A counting file open; the other file functions are the C library's ---- */
static unsigned files_opened;

static FILE *counting_fopen(const char *path, const char *mode) {
    FILE *f = fopen(path, mode);
    if (f != NULL) ++files_opened;
    return f;
}

int main(int argc, char **argv) {
    ZEP_XML_NODE *doc = NULL, *node;
    unsigned elements = 0, failures = 0, left_behind = 0;
    uint32_t rc;

    if (argc != 2) {
        fprintf(stderr, "usage: hooks FILE\n");
        return 2;
    }
    /* [example: Registration] */
    /* Register before any other call: a tree must be freed by the allocator that made it. */
    if (ZEP_XML_RegMemFunc(counting_malloc, counting_calloc, counting_free) != 0 ||
        ZEP_XML_RegFileFunc(counting_fopen, fseek, fclose, fread, ftell) != 0)
        return 1;
    /* [end example] */

    rc = ZEP_XML_ParseFile(argv[1], &doc);
    if (rc != 0) {
        fprintf(stderr, "%s: cannot be parsed (status 0x%08x)\n", argv[1], (unsigned)rc);
        return 1;
    }
    for (node = doc; node != NULL; node = ZEP_XML_Iterator(node)) ++elements;
    printf("parsed %u elements; files opened through the hooks: %u\n", elements, files_opened);
    printf("blocks in use while the tree is held: %s\n", blocks_in_use > 0 ? "some" : "none");
    fprintf(stderr, "hooks: %lu blocks, %lu bytes in use; %lu bytes at the peak\n",
            (unsigned long)blocks_in_use, (unsigned long)bytes_in_use, (unsigned long)peak_bytes);
    ZEP_XML_FreeNode(doc);
    printf("blocks in use after ZEP_XML_FreeNode: %lu\n", (unsigned long)blocks_in_use);

    /* Fail the first allocation, then the second, ... until the parse gets through. */
    for (fail_at = 0;; ++fail_at) {
        calls = 0;
        doc = NULL;
        rc = ZEP_XML_ParseFile(argv[1], &doc);
        if (rc == 0) break;
        ++failures;
        if (blocks_in_use != 0 || doc != NULL) ++left_behind;
        if (rc != ZEP_XML_ERR_NO_MEMORY && rc != ZEP_XML_ERR_PARSE) {
            printf("allocation %ld failed: unexpected status 0x%08x\n", fail_at + 1, (unsigned)rc);
            return 1;
        }
    }
    ZEP_XML_FreeNode(doc);
    fprintf(stderr, "hooks: the parse needs %u allocations\n", failures);
    printf("with any one allocation failing, the parse %s and left %s behind\n",
           failures > 0 ? "failed" : "never ran out",
           left_behind == 0 ? "nothing" : "something");
    return left_behind == 0 && blocks_in_use == 0 ? 0 : 1;
}
