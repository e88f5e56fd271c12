/* SPDX-License-Identifier: MIT */
/* A consumer of kel_xml built against an installed copy: checks the version, parses a text, reads
** and changes an attribute as an integer, writes the text and checks it. Prints "consumer ok" and
** exits 0. KEL_XML_EXPECTED_VERSION is given by the build. */
#include <zep_xml.h>

#include <stdio.h>
#include <string.h>

int main(void) {
    char version[32];
    char *text = NULL;
    ZEP_XML_NODE *doc = NULL;
    int32_t v = 0;
    if (ZEP_XML_GetVersion(version, sizeof version) != 0 || strcmp(version, "ZEP XML " KEL_XML_EXPECTED_VERSION) != 0) {
        fprintf(stderr, "consumer: wrong version text\n");
        return 1;
    }
    if (ZEP_XML_Parse("<pkg v=\"41\"/>", &doc) != 0) return 2;
    if (ZEP_XML_GetAttrValueEx(doc, NULL, "v", ZEP_XML_TYPE_INT32, &v) != 0 || v != 41) return 3;
    v += 1;
    if (ZEP_XML_SetAttrValueEx(doc, NULL, "v", ZEP_XML_TYPE_INT32, &v) != 0) return 4;
    if (ZEP_XML_Transform(doc, &text) != 0) return 5;
    if (strcmp(text, "<pkg v=\"42\"/>\n") != 0) {
        fprintf(stderr, "consumer: wrote %s", text);
        return 6;
    }
    ZEP_XML_FreeMem(text);
    ZEP_XML_FreeNode(doc);
    puts("consumer ok");
    return 0;
}
