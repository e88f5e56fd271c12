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
#define KEL_XML_REASON_BYTE_ORDER_MARK 15u /* a UTF-16 byte order mark: the text is not UTF-8      */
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

/* ---- Saving without losing the file's form ---- */

/* Status of KEL_XML_SaveFile: the file no longer holds the text the document was read from
** (another program wrote or replaced it meanwhile); the file was left as it is. The next code
** after ZEP_XML_ERR_BUFFER_SMALL; KEL_XML_StatusName and KEL_XML_StatusText know it. */
#define KEL_XML_ERR_FILE_CHANGED 0x1f00070bu

/* Reads the file at a UTF-8 path (on every platform; Windows opens it through the wide functions)
** whole and parses it as KEL_XML_ParseSpans does: what KEL_XML_WritePreserved and
** KEL_XML_SaveFile need, in one call. On success *outText (the file's bytes and a terminating
** zero, *outLength bytes without it) and *outSpans are malloc-hook allocations that the host
** releases with ZEP_XML_FreeMem, and *outDoc with ZEP_XML_FreeNode. A UTF-8 byte order mark is
** kept in the text and skipped by the parse. diag may be null; when it is not, it is filled on
** ZEP_XML_ERR_PARSE with where and why the text fails (KEL_XML_Diagnose; line and column 0 and
** reason KEL_XML_REASON_NONE for every other outcome). Returns 0; ZEP_XML_ERR_INVALID_PARAM
** (a null argument other than diag); ZEP_XML_ERR_FILE_OPEN (the file cannot be opened);
** ZEP_XML_ERR_FILE (it cannot be read whole); ZEP_XML_ERR_PARSE (it does not parse: empty, a zero
** byte, malformed); ZEP_XML_ERR_NO_MEMORY. On failure nothing stays allocated, *outDoc is null
** and the other out parameters are not written. */
ZEP_XML_API uint32_t KEL_XML_LoadFile(const char *path, char **outText, size_t *outLength, ZEP_XML_NODE **outDoc,
                                      KEL_XML_SPAN **outSpans, size_t *outCount, KEL_XML_DIAG *diag);

/* Writes the document doc, edited in any way the ZEP_XML_* functions allow (or through its
** fields), as text that keeps every byte of the original where nothing was edited. text and
** length are the text that KEL_XML_ParseSpans (or KEL_XML_LoadFile) parsed into doc, spans and
** count the spans it returned; doc is that call's document (the first top-level element; the
** others follow through `next`).
**  - Nothing edited: the result is the text, byte for byte (byte order mark, declaration, DOCTYPE,
**    comments, processing instructions, whitespace, line ends, quotes, references, CDATA).
**  - An edited node's bytes alone change: a changed value is written so that it reads back
**    exactly (in the attribute's own quotes); a removed element or attribute takes the whitespace
**    before it along; a new attribute is written in the quotes of the one before it; a new element
**    is placed after the line end and indentation of its nearest original sibling (none when its
**    parent has no original children), its own new children one step deeper; "<a/>" that gains
**    content becomes "<a>...</a>"; new text uses the file's line end (CR LF or LF).
**  - An element or attribute counts as unchanged when its name, prefix and value equal what its
**    bytes decode to (the text is parsed again for that): records are compared, not trusted.
**    Nodes that the text did not hold (created, cloned, from elsewhere) are written anew; an
**    original node moved elsewhere keeps its bytes and the whitespace before it.
**  - Comments and processing instructions stay where they were between the remaining nodes; a
**    text beside new children is dropped unless it is plain whitespace, as the parser requires.
** The result is parsed again and must read back as doc (names, attributes in order, values of
** elements without children); it is handed out only then. *outText (zero-terminated, *outLength
** bytes without the zero) is one malloc-hook allocation that the host releases with
** ZEP_XML_FreeMem. Returns 0; ZEP_XML_ERR_INVALID_PARAM for a null argument, spans that are not
** those of the text, a record with a null name, an attribute among the children, or a tree that
** no text reads back as (a name that does not read back, for example); ZEP_XML_ERR_PARSE when the
** text does not parse; ZEP_XML_ERR_NO_MEMORY. On failure nothing is written or left allocated.
** Costs time and memory linear in the sizes of the text and the tree, at any depth. doc is not
** changed; no other thread may use it during the call. */
ZEP_XML_API uint32_t KEL_XML_WritePreserved(const char *text, size_t length, const KEL_XML_SPAN *spans,
                                            size_t count, ZEP_XML_NODE *doc, char **outText,
                                            size_t *outLength);

/* Writes the text KEL_XML_WritePreserved gives into the file at a UTF-8 path (on every platform),
** in binary (the file's own line ends stay), replacing it only if it still holds the bytes it was
** read from: onDisk and onDiskLength (null: text and length, the usual case; a host that saved
** before passes what it wrote then). The file is replaced through a new file in the same folder,
** flushed to the disk, that takes the old one's place; the compare and the replacement are one
** step where the OS allows it (Linux: the new file is exchanged with the old one, the old one is
** checked and, on a mismatch, exchanged back). A crash leaves the old file or the new one, and no
** temporary file where the file system has anonymous files (Linux). A symbolic link's target is
** replaced; permission bits and, where the process may, the owner are kept; a file without write
** permission is left alone. It never writes the file in place: where no new file can be made in
** the folder it fails and leaves the file untouched. Returns 0; ZEP_XML_ERR_INVALID_PARAM (a
** null or empty path, or as KEL_XML_WritePreserved); ZEP_XML_ERR_PARSE; ZEP_XML_ERR_NO_MEMORY;
** ZEP_XML_ERR_FILE_OPEN (the file cannot be written or no new file can be made beside it);
** ZEP_XML_ERR_FILE_WRITE (the text did not reach the disk; the old file stays);
** KEL_XML_ERR_FILE_CHANGED (the file does not hold onDisk any more, or is gone; it was left as
** it is). On every failure the file is as it was. */
ZEP_XML_API uint32_t KEL_XML_SaveFile(const char *path, const char *text, size_t length,
                                      const KEL_XML_SPAN *spans, size_t count, ZEP_XML_NODE *doc,
                                      const char *onDisk, size_t onDiskLength);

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
