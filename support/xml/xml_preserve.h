/* SPDX-License-Identifier: MIT */
/*
** xml_preserve.h -- the format-keeping writer behind KEL_XML_WritePreserved and KEL_XML_SaveFile.
**
** The writer takes a parsed text, the spans KEL_XML_ParseSpans gave for it and the document after
** any edits, and produces the text in which only the edited nodes' bytes differ (xml_preserve.cpp).
** The unit tests reach the escapers and the tree comparison through this header.
*/
#ifndef KEL_XML_PRESERVE_H
#define KEL_XML_PRESERVE_H

#include <stddef.h>
#include <stdint.h>

#include "kel_xml_ext.h"

// A growable byte string through the hooks whose failure stays set: appends after a failed
// growth do nothing, and the owner looks at `failed` once at the end.
struct XmlOutText {
    char *p;
    size_t len, cap;
    bool failed;
};

// Appends n bytes (not from inside the buffer). Failure sets `failed`.
void XmlOutPut(XmlOutText *out, const char *s, size_t n);
// Releases the storage and zeroes the record.
void XmlOutFree(XmlOutText *out);

// Appends value as element text that the parser reads back as exactly these bytes: '&', '<', '>'
// as entities, CR as "&#13;", tab and LF before the first other byte as references; a later LF is
// written as crlf's line end ("\r\n" when crlf, else "\n").
void XmlPutPreservedText(XmlOutText *out, const char *value, bool crlf);
// Appends value as attribute content between `quote` characters: '&', '<', '>' and that quote as
// entities, tab, LF and CR as references.
void XmlPutPreservedAttr(XmlOutText *out, const char *value, char quote);

// Writes the new text of the edited document doc (the first top-level element; those after it
// follow through `next`) into *out, from the original n bytes at text and the count spans that
// KEL_XML_ParseSpans gave for it. Returns 0 with out->p zero-terminated (the caller releases it
// with XmlOutFree), ZEP_XML_ERR_INVALID_PARAM (spans that are not those of text, a record with a
// null name, an attribute among children, a result that would not read back as doc),
// ZEP_XML_ERR_PARSE (text does not parse) or ZEP_XML_ERR_NO_MEMORY; on failure *out is empty.
uint32_t XmlWritePreserved(const char *text, size_t n, const KEL_XML_SPAN *spans, size_t count,
                           ZEP_XML_NODE *doc, XmlOutText *out);

// True when the two top-level chains have the same names, prefixes, attributes in order, shape
// and values of elements without children (null and "" alike). Where `loose` says so for a node
// of a (an element that held children in the original text), a blank value matches a blank one.
bool XmlSameTree(const ZEP_XML_NODE *a, const ZEP_XML_NODE *b, bool (*loose)(const ZEP_XML_NODE *, void *),
                 void *ctx);

#endif  // KEL_XML_PRESERVE_H
