/*
** xml_transform.h -- the serializer's internal operations, shared by xml_transform.cpp and its
** unit tests. Hosts reach the serializer through ZEP_XML_Transform and ZEP_XML_TransformFile.
*/
#ifndef KEL_XML_TRANSFORM_H
#define KEL_XML_TRANSFORM_H

#include <stdint.h>

#include "xml_internal.h"
#include "xml_strbuf.h"

// Appends the text of start and its subtree to buf. The text is measured first and reserved in
// one growth. start's parent and siblings are cut off for the call and restored on every exit.
// Returns 0, ZEP_XML_ERR_INVALID_PARAM (null argument, a null or unwritable name in reach; buf
// unchanged) or ZEP_XML_ERR_NO_MEMORY (buf unchanged); the tree is never changed.
uint32_t XmlWriteTree(ZEP_XML_NODE *start, XmlStrBuf *buf);
// Appends the attribute list that starts with attr, separated by single spaces. Returns 0,
// ZEP_XML_ERR_INVALID_PARAM (a null or unwritable name) or ZEP_XML_ERR_NO_MEMORY; on failure buf
// may hold part of the list.
uint32_t XmlWriteAttrList(const ZEP_XML_NODE *attr, XmlStrBuf *buf);
// Appends s with <, >, ", ' escaped and every & that begins no reference written as &amp;.
// Returns 0, ZEP_XML_ERR_INVALID_PARAM (null s) or ZEP_XML_ERR_NO_MEMORY (buf may hold part).
uint32_t XmlAppendEscaped(XmlStrBuf *buf, const char *s);
// 1 when the text at t, which begins with '&', is a reference up to its first ';' that is written
// unchanged (&lt; &gt; &amp; &apos; &quot;, &#digits; or &#xhex; up to 0x10FFFF), else 0. Reads
// at most size bytes and stops at the first byte that rules a reference out.
int XmlIsReference(const char *t, uint32_t size);
// 1 when a name or prefix reads back from the written text as the same single name, else 0.
int XmlIsWritableName(const char *s);

#endif  // KEL_XML_TRANSFORM_H
