/* SPDX-License-Identifier: MIT */
/*
** kel_xml_ext.h -- additions to the interface of kel_xml.
**
** Functions that hosts such as editors need beside the ZEP_XML_* interface: a diagnosis of text
** that fails to parse, the byte spans in the source text of the nodes of a parsed document, and
** the names and meanings of the status codes. They are exported from the same library, keep no
** state of their own (no globals, no thread-local data) and allocate only through the hooks
** registered with ZEP_XML_RegMemFunc.
*/
#ifndef KEL_XML_EXT_H
#define KEL_XML_EXT_H

#include "zep_xml.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Reasons of a parse failure ---- */
#define KEL_XML_REASON_NONE            0u  /* the text parses                                    */
#define KEL_XML_REASON_EMPTY           1u  /* document is empty                                  */
#define KEL_XML_REASON_ZERO_BYTE       2u  /* a zero byte inside the text                        */
#define KEL_XML_REASON_UNEXPECTED_END  3u  /* unexpected end of input inside an element or markup */
#define KEL_XML_REASON_TAG_MISMATCH    4u  /* end tag does not match the open element            */
#define KEL_XML_REASON_UNQUOTED_VALUE  5u  /* attribute value not quoted                         */
#define KEL_XML_REASON_BAD_AMPERSAND   6u  /* '&' does not begin a reference                     */
#define KEL_XML_REASON_UNKNOWN_ENTITY  7u  /* entity is not one of the five predefined           */
#define KEL_XML_REASON_BAD_CHAR_REF    8u  /* numeric reference to no XML character              */
#define KEL_XML_REASON_MIXED_CONTENT   9u  /* text beside child elements is not kept             */
#define KEL_XML_REASON_DUPLICATE_ATTR 10u  /* duplicate attribute                                */
#define KEL_XML_REASON_BAD_NAME       11u  /* a name is missing or malformed                     */
#define KEL_XML_REASON_BAD_MARKUP     12u  /* malformed tag, comment, PI, CDATA or DOCTYPE       */
#define KEL_XML_REASON_EXTRA_CONTENT  13u  /* content after the top-level element                */
#define KEL_XML_REASON_UNCLOSED       14u  /* an element is never closed                         */
#define KEL_XML_REASON_BYTE_ORDER_MARK 15u /* a byte order mark, which the parser does not take  */
#define KEL_XML_REASON_OTHER          16u  /* any other fault                                    */

/* Where and why a text fails to parse. */
typedef struct KEL_XML_DIAG {
    uint32_t reason;        /* KEL_XML_REASON_*; KEL_XML_REASON_NONE when the text parses      */
    uint32_t line;          /* 1-based line of the fault; LF, CRLF and a lone CR end a line    */
    uint32_t column;        /* 1-based column of the fault, counted in bytes                   */
    size_t   offset;        /* byte offset of the fault from the start of the text             */
    char     message[192];  /* one line naming the fault, e.g.
                               "end tag </x> does not match <e> opened at line 5"; "" if none */
} KEL_XML_DIAG;

/* Parses the first `length` bytes of text as ZEP_XML_Parse would, then releases the tree, and
** describes the first fault found. Returns 0 (out->reason KEL_XML_REASON_NONE) when the text
** parses, ZEP_XML_ERR_PARSE with *out filled when it does not (a zero byte within `length` is such a
** fault), ZEP_XML_ERR_INVALID_PARAM for a null text or out (nothing written), ZEP_XML_ERR_NO_MEMORY
** when the parse could not allocate. Meant to run after a parse has failed: successful parses of
** the ZEP_XML_* functions do none of this work. */
ZEP_XML_API uint32_t KEL_XML_Diagnose(const char *text, size_t length, KEL_XML_DIAG *out);

/* The fixed one-line text of a reason code ("document is empty", ...); "unknown reason" for a
** code not listed above. Never null. */
ZEP_XML_API const char *KEL_XML_ReasonText(uint32_t reason);

/* ---- Source spans of a parsed text ---- */

/* The bytes of the source text that one element or attribute came from, as offsets from the
** start of the text; an "end" is one past the last byte. */
typedef struct KEL_XML_SPAN {
    ZEP_XML_NODE *node;       /* the element or attribute record of the document            */
    size_t start;             /* element: its '<'; attribute: the first byte of its name     */
    size_t end;               /* element: one past the '>' of its end tag, or of its "/>";
                                 attribute: one past its closing quote                       */
    size_t nameStart;         /* the qualified name as written (prefix, ':' and local name)  */
    size_t nameEnd;
    size_t valueStart;        /* element: the bytes its value was read from (text, references
                                 and CDATA as written); with no value, both are the offset
                                 where a text would go: one past the start tag's '>', or the
                                 '/' of "/>". Attribute: the bytes between the quotes.       */
    size_t valueEnd;
    size_t startTagEnd;       /* element: one past the '>' of its start tag ("/>" included);
                                 attribute: equal to end                                     */
    uint8_t quote;            /* attribute: '"' or '\''; element: 0                          */
    uint8_t selfClosing;      /* element written as "<a .../>": 1; otherwise 0             */
    uint8_t reserved[2];
} KEL_XML_SPAN;

/* Parses the first `length` bytes of text as ZEP_XML_ParseEx does (the document owns an arena)
** and returns, beside the document, one span per element and per attribute of its tree, in
** document order (an element, then its attributes, then its children). *outSpans is one
** malloc-hook allocation that the host releases with ZEP_XML_FreeMem. Returns 0 with all three
** out parameters written; ZEP_XML_ERR_INVALID_PARAM for a null argument; ZEP_XML_ERR_PARSE when
** the text does not parse (a zero byte within `length` included; KEL_XML_Diagnose says why);
** ZEP_XML_ERR_NO_MEMORY. On failure nothing stays allocated, *outDoc is set to null and the
** other out parameters are not written. */
ZEP_XML_API uint32_t KEL_XML_ParseSpans(const char *text, size_t length, ZEP_XML_NODE **outDoc,
                                        KEL_XML_SPAN **outSpans, size_t *outCount);

/* ---- Status codes ---- */

/* The name of a status code as written in zep_xml.h ("ZEP_XML_ERR_PARSE"; "0" for success);
** null for a value that is no status code of the library. */
ZEP_XML_API const char *KEL_XML_StatusName(uint32_t status);

/* A one-line meaning of a status code ("the text is not accepted by the parser"; "success" for 0);
** null for a value that is no status code of the library. */
ZEP_XML_API const char *KEL_XML_StatusText(uint32_t status);

#ifdef __cplusplus
}
#endif

#endif /* KEL_XML_EXT_H */
