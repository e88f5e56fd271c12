// SPDX-License-Identifier: MIT
/*
** reference_writer.h -- the reference writer of writer_diff_fuzz, an oracle (see reference_writer.cpp
** for where it started and when it may change).
*/
#ifndef KEL_XML_REFERENCE_WRITER_H
#define KEL_XML_REFERENCE_WRITER_H

#include <stdint.h>

#include "xml_internal.h"
#include "xml_strbuf.h"

// Appends the text of start and its subtree to buf, with the results of XmlWriteTree.
uint32_t RefWriteTree(ZEP_XML_NODE *start, XmlStrBuf *buf);
// ZEP_XML_Transform through RefWriteTree: the text in *outText (free hook), or the status.
uint32_t RefTransform(ZEP_XML_NODE *node, char **outText);

#endif  // KEL_XML_REFERENCE_WRITER_H
