/* SPDX-License-Identifier: MIT */
/*
** save_edits.c -- saving without losing comments: load a configuration, change a value, add an
** element, remove another, and save. Only those bytes of the file change; its declaration,
** comments, indentation, quotes and line ends stay, and the save refuses to overwrite a file that
** another program changed since it was read.
**
** Usage: save_edits FILE    (a document like examples/config.xml)
*/
#include "kel_xml_ext.h"
#include "zep_xml.h"

#include <stdio.h>

int main(int argc, char **argv) {
    ZEP_XML_NODE *doc = NULL, *node = NULL, *plugin = NULL;
    KEL_XML_SPAN *spans = NULL;
    KEL_XML_DIAG diag;
    char *text = NULL;
    size_t length = 0, count = 0;
    uint32_t rc;

    if (argc != 2) return 2;
    rc = KEL_XML_LoadFile(argv[1], &text, &length, &doc, &spans, &count, &diag);
    if (rc != 0) {
        if (rc == ZEP_XML_ERR_PARSE)
            fprintf(stderr, "%s:%u:%u: %s\n", argv[1], (unsigned)diag.line, (unsigned)diag.column, diag.message);
        else
            fprintf(stderr, "%s: %s\n", argv[1], KEL_XML_StatusText(rc));
        return 1;
    }
    /* Edits through the ordinary functions. */
    rc = ZEP_XML_GetNodeByUrl(doc, "config.limits", &node);
    if (rc == 0) rc = ZEP_XML_SetAttr(node, NULL, "workers", "8");
    if (rc == 0) rc = ZEP_XML_GetNodeByUrl(doc, "config.plugins.plugin.3", &node);
    if (rc == 0) rc = ZEP_XML_RemoveNode(node); /* takes its line with it */
    if (rc == 0) rc = ZEP_XML_CreateNodeEx(doc->pool, ZEP_XML_NODE_ELEMENT, NULL, "plugin", NULL, &plugin);
    if (rc == 0) rc = ZEP_XML_AddAttr(plugin, NULL, "name", "metrics");
    if (rc == 0) rc = ZEP_XML_GetNodeByUrl(doc, "config.plugins", &node);
    if (rc == 0) rc = ZEP_XML_AppendChildNode(node, plugin); /* indented like its siblings */
    /* Written only if the file still holds `text`; KEL_XML_ERR_FILE_CHANGED otherwise. */
    if (rc == 0) rc = KEL_XML_SaveFile(argv[1], text, length, spans, count, doc, NULL, 0);
    if (rc == 0) printf("saved: 1 value changed, 1 element added, 1 removed\n");
    else fprintf(stderr, "%s: %s: %s\n", argv[1], KEL_XML_StatusName(rc), KEL_XML_StatusText(rc));
    ZEP_XML_FreeNode(doc);
    ZEP_XML_FreeMem(spans);
    ZEP_XML_FreeMem(text);
    return rc == 0 ? 0 : 1;
}
