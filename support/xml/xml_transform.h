/* SPDX-License-Identifier: MIT */
/*
** xml_transform.h -- the serializer's internal operations, shared by xml_transform.cpp and its
** unit tests. Hosts reach the serializer through ZEP_XML_Transform and ZEP_XML_TransformFile.
*/
#ifndef KEL_XML_TRANSFORM_H
#define KEL_XML_TRANSFORM_H

#include <stdint.h>

#include "kel_path.h"
#include "xml_internal.h"
#include "xml_strbuf.h"

// Appends the text of start and its subtree to buf. The text is written in one walk into scratch
// chunks and joined into buf in one growth at the end. start's parent and siblings are cut off
// for the call and restored on every exit.
// Returns 0, ZEP_XML_ERR_INVALID_PARAM (null argument, a null name, a name that would not read
// back, two attributes of one element that would read back as one; buf unchanged) or
// ZEP_XML_ERR_NO_MEMORY (buf unchanged); the tree is never changed.
uint32_t XmlWriteTree(ZEP_XML_NODE *start, XmlStrBuf *buf);
// The status code of a file replacement's result: 0, ZEP_XML_ERR_FILE_OPEN, ZEP_XML_ERR_FILE_WRITE
// or (a guarded replacement only) KEL_XML_ERR_FILE_CHANGED.
uint32_t XmlFileStatus(KelFileResult result);
// 1 when the name or prefix s holds nothing that would break the markup around it (whitespace,
// '<', '>', '=', '&', quotes, a leading '/' or '?', a leading "!--", "![CDATA[" or "!DOCTYPE",
// a trailing '/'), else 0; 0 for null or "".
int XmlIsWritableName(const char *s);
// 1 when the record's prefix and name are writable and prefix ":" name (or the name alone) reads
// back as the same qualified name: no empty part around its first colon, and for an element
// with a value or children (its end tag puts '>' after the name) no name that ends in "--" or
// "]]". Else 0.
int XmlIsWritableQName(const ZEP_XML_NODE *node);

#endif  // KEL_XML_TRANSFORM_H
