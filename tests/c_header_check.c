/* SPDX-License-Identifier: MIT */
/* Built as C99 with -pedantic: the public header must be valid C, and linking this program against
** the shared library alone shows that the functions it calls are exported. */
#include "zep_xml.h"

#include <string.h>

int main(void) {
    char version[32];
    ZEP_XML_NODE *doc = NULL;
    if (ZEP_XML_GetVersion(version, sizeof version) != 0 || strcmp(version, "ZEP XML " KEL_XML_EXPECTED_VERSION) != 0)
        return 1;
    if (ZEP_XML_CreateNode(ZEP_XML_NODE_DOCUMENT, NULL, "root", NULL, &doc) != 0) return 2;
    if (ZEP_XML_AddAttr(doc, NULL, "id", "7") != 0) return 3;
    ZEP_XML_FreeNode(doc);
    return 0;
}
