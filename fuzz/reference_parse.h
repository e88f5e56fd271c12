/* SPDX-License-Identifier: MIT */
/*
** Oracle. A plain copy of the library's parser, kept so that parse_diff_fuzz can check the
** library input by input: statuses, trees, arena layout, hook requests, diagnosis and spans.
** Started from support/xml/xml_parse.h of commit d21e405, the complete reader before the fast steps,
** changed only in its names (namespace kel_xml_ref, Ref* entry points) and in taking records and
** strings one request at a time through XmlPoolAlloc (it shares no arena cursor with the
** library). When it may change: together with a change of the parser's rules (what is accepted,
** what tree or diagnosis a text gives), in the same commit as the library and its tests; never
** for speed, never to follow a restructure of the library. CONTRIBUTING.md says the same.
**
** Originally: xml_parse.h -- what the parser's files share.
**
** The parser is three files: xml_parse.cpp holds the entry points, the file loader, the driver,
** the markup scanner and the skipping of comments, processing instructions and the document type
** declaration; xml_decode.cpp turns a span of input bytes into the string stored for it
** (references, CDATA sections, line ends); xml_ext.cpp is the recorder that a diagnosis or a span
** listing attaches to a parse. This header holds what more than one of them uses: the markup
** literals and byte classes, the searches, the parse context, the decoder's interface and the
** recorder's.
**
** The input is zero-terminated and its end is known (`end`), so every scan is bounded by the
** terminator and the long ones are memchr runs. Nothing here recurses and nothing keeps a
** stack: nesting lives in the tree itself (`current`, `open` and the `parent` links).
*/
#ifndef KEL_XML_REFERENCE_PARSE_H
#define KEL_XML_REFERENCE_PARSE_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "kel_xml_ext.h"
#include "xml_internal.h"

namespace kel_xml_ref {

// ---- Markup literals ----
// The markup of more than one byte that the parser looks for. One-byte markup ("<", ">", "=",
// quotes, whitespace) is told by the byte classes below; the scanner's tests of a byte after "<"
// or "/" (a "</", a "/>") are written out where they stand.
struct XmlLiteral {
    const char *text;
    uint32_t len;
};
enum XmlLit : int {
    XML_LIT_END_TAG,      // start of an end tag
    XML_LIT_XML_DECL,     // XML declaration, only at the start of the prolog (with its blank)
    XML_LIT_COMMENT,      // start of a comment
    XML_LIT_COMMENT_END,  // end of a comment
    XML_LIT_PI,           // start of a processing instruction
    XML_LIT_PI_END,       // end of a processing instruction and of the XML declaration
    XML_LIT_DOCTYPE,      // start of a document type declaration, only in the prolog
    XML_LIT_CDATA,        // start of a CDATA section
    XML_LIT_CDATA_END,    // end of a CDATA section
    XML_LIT_COUNT
};
inline constexpr XmlLiteral kXmlLiterals[XML_LIT_COUNT] = {
    {"</", 2}, {"<?xml ", 6}, {"<!--", 4}, {"-->", 3}, {"<?", 2}, {"?>", 2}, {"<!DOCTYPE", 9}, {"<![CDATA[", 9}, {"]]>", 3},
};

// ---- Byte classes ----
// XML_CC_SPACE   "\n" "\t" "\r" " "                    (the only whitespace of the parser)
// XML_CC_DELIM   "<" ">" "=" '"' "'" and the whitespace (one-byte delimiters)
// XML_CC_WORD    bytes at which a word scan must look: 0, the one-byte delimiters, "]" "-" "/"
//                (which may start "]]>", "-->", "/>") and "&" (a reference: the word is not plain)
// XML_CC_DECODE  "&" "<" "\r"                          (items of a span other than plain bytes)
// XML_CC_SINGLE  '"' "'" "=" ">"                        (always a token of one byte)
enum : uint8_t {
    XML_CC_SPACE = 1,
    XML_CC_DELIM = 2,
    XML_CC_WORD = 4,
    XML_CC_DECODE = 8,
    XML_CC_SINGLE = 16,
};
struct XmlByteClasses {
    uint8_t c[256];
};
constexpr XmlByteClasses XmlMakeByteClasses() {
    XmlByteClasses t{};
    const char spaces[] = "\n\t\r ";
    for (int i = 0; spaces[i]; ++i)
        t.c[static_cast<unsigned char>(spaces[i])] |= XML_CC_SPACE | XML_CC_DELIM | XML_CC_WORD;
    const char delims[] = "<>=\"'";
    for (int i = 0; delims[i]; ++i) t.c[static_cast<unsigned char>(delims[i])] |= XML_CC_DELIM | XML_CC_WORD;
    const char looks[] = "]-/&";
    for (int i = 0; looks[i]; ++i) t.c[static_cast<unsigned char>(looks[i])] |= XML_CC_WORD;
    const char singles[] = "\"'=>";
    for (int i = 0; singles[i]; ++i) t.c[static_cast<unsigned char>(singles[i])] |= XML_CC_SINGLE;
    t.c[0] |= XML_CC_WORD;
    t.c[static_cast<unsigned char>('&')] |= XML_CC_DECODE;
    t.c[static_cast<unsigned char>('<')] |= XML_CC_DECODE;
    t.c[static_cast<unsigned char>('\r')] |= XML_CC_DECODE;
    return t;
}
inline constexpr XmlByteClasses kXmlByteClasses = XmlMakeByteClasses();

static inline bool XmlIsClass(char ch, uint8_t flags) {
    return (kXmlByteClasses.c[static_cast<unsigned char>(ch)] & flags) != 0;
}

// True when the text at p (which ends at its zero) begins with the literal. Stops at the first
// difference, so it never reads past the terminator.
static inline bool XmlHasLit(const char *p, XmlLit id) {
    const XmlLiteral &lit = kXmlLiterals[id];
    for (uint32_t i = 0; i < lit.len; ++i)
        if (p[i] != lit.text[i]) return false;
    return true;
}

// ---- Searching (xml_decode.cpp) ----
// First occurrence of the len bytes at lit in [from, end), or null (also for len 0).
const char *XmlFindBytes(const char *from, const char *end, const char *lit, size_t len);
// First occurrence of the literal in [from, end), or null.
const char *XmlFindLit(const char *from, const char *end, XmlLit id);

// ---- Parse context ----
struct XmlAttrSlot;
struct XmlParseTrace;

// One per parse call, from the malloc hook, zero-filled, released before the call returns.
// The fields up to `state` are the context proper; the rest is working state of the scanner.
struct XmlParseCtx {
    ZEP_XML_POOL *pool;       // the document's arena (Ex variants), else null
    const char *text;         // start of the zero-terminated input
    const char *cursor;       // first byte not yet consumed
    const char *tokenStart;   // where the last token read begins
    uint32_t tokenSeen;       // 1 once any token has been read
    uint32_t callerOwnsText;  // 1: `text` is the caller's; 0: the parser's, released with the context
    uint32_t tokenLen;        // length of the last token read
    ZEP_XML_NODE *current;    // the node most recently placed (null before the first start tag)
    ZEP_XML_NODE *pending;    // made ready for the next start tag, not yet placed
    uint32_t open;            // 1 while `current` waits for its content
    int32_t state;            // XML_PARSE_* (xml_parse.cpp)

    const char *end;         // the terminating zero of `text`
    uint32_t tokenPlain;     // 1 when the last word holds no "&" and no CDATA section
    uint32_t nameLen;        // decoded length of the qualified name of the last start tag
    ZEP_XML_NODE *attrTail;  // last attribute of the list being read (O(1) appends)
    uint32_t attrCount;      // attributes in that list
    XmlAttrSlot *attrSet;    // hash of (prefix, name) of that list once it grows; hook memory
    uint32_t attrSetCap;     // slots in attrSet (a power of two)
    XmlParseTrace *trace;    // recorder of faults and spans (xml_ext.cpp); null in ordinary parses
};

// Parses the len bytes of text (a zero byte at text[len]) as ZEP_XML_Parse does, or with an arena
// as RefParseEx, with the recorder attached (xml_parse.cpp). The parser owns text when
// ownsText is set and releases it on every path. Returns 0 with *outDoc set,
// ZEP_XML_ERR_NO_MEMORY or ZEP_XML_ERR_PARSE (*outDoc null).
uint32_t XmlParseTraced(const char *text, size_t len, bool ownsText, bool withArena, XmlParseTrace *trace,
                        ZEP_XML_NODE **outDoc);

// ---- Decoding (xml_decode.cpp) ----

// n bytes from pool or, with a null pool, the malloc hook; null on failure.
static inline char *XmlParseAlloc(ZEP_XML_POOL *pool, size_t n) {
    return static_cast<char *>(pool ? XmlPoolAlloc(pool, static_cast<int64_t>(n), 1) : XmlHookMalloc(n));
}
// A new zero-filled record of the kind's layout from pool (aligned) or, with a null pool, the
// malloc hook; kind, pool and isDocument set. Null on failure. The reference's own: it takes
// from the arena one request at a time, never through the library's arena cursor.
static inline ZEP_XML_NODE *RefAllocNode(ZEP_XML_POOL *pool, int32_t kind) {
    size_t size = XmlRecordSize(kind);
    void *mem = pool ? XmlPoolAlloc(pool, static_cast<int64_t>(size), alignof(ZEP_XML_NODE)) : XmlHookMalloc(size);
    if (!mem) return nullptr;
    if (!pool) memset(mem, 0, size);
    return XmlInitNode(mem, pool, kind);
}
// Takes room for a non-empty span of len bytes and its zero into *out (null on failure).
// Returns 0, ZEP_XML_ERR_INVALID_PARAM (null src or out) or ZEP_XML_ERR_NO_MEMORY.
static inline uint32_t XmlTakeSpan(ZEP_XML_POOL *pool, const char *src, size_t len, char **out) {
    if (!src || !out) return ZEP_XML_ERR_INVALID_PARAM;
    if (len >= INT32_MAX) return ZEP_XML_ERR_NO_MEMORY;
    *out = XmlParseAlloc(pool, len + 1);
    return *out ? 0 : ZEP_XML_ERR_NO_MEMORY;
}
// Stores in *out a new decoded copy of the len bytes at src, from pool or (null pool) the malloc
// hook; *outLen (when non-null) gets the decoded length. A len of 0 stores nothing and gives 0.
// Returns 0, ZEP_XML_ERR_INVALID_PARAM, ZEP_XML_ERR_NO_MEMORY or ZEP_XML_ERR_PARSE (*out null).
uint32_t XmlCopyDecoded(ZEP_XML_POOL *pool, const char *src, size_t len, char **out,
                        size_t *outLen = nullptr);
// Decodes the n bytes at src into dst (room for n bytes and a zero; the zero is not written):
// references, CDATA sections, and line ends, each CRLF pair and each lone CR outside references
// becoming one LF (so that "&#13;" alone still stores a CR).
// Returns 0 with the decoded length in *outLen, or ZEP_XML_ERR_PARSE.
uint32_t XmlDecode(char *dst, const char *src, int64_t n, size_t *outLen);
// Writes the UTF-8 form of cp at dst; returns its length, 0 for cp >= 0x110000 or a null dst.
uint32_t XmlPutUtf8(char *dst, uint32_t cp);
// XmlReadReference within a span of n bytes from s on: the reference must end inside it, and a
// numeric one that ends exactly at the end of the span needs no ';'. Length read, or 0.
uint32_t XmlReadReferenceIn(const char *s, size_t n, uint32_t *code);

// ---- Recorder (xml_ext.cpp) ----
// A traced parse tells the recorder where each element and attribute lies and where the parse
// first fails. Every call below is made only when ctx->trace is set; the ones returning a status
// give 0 or ZEP_XML_ERR_NO_MEMORY (the recorder could not grow), which ends the parse.

struct XmlSlice {
    const char *p;
    size_t n;
};
// Records the first fault of the parse, at `at` (null: the name of the innermost open element),
// with a message made from tmpl: $1 and $2 are the slices (as written, control bytes shown as '?',
// long ones cut), $O the name of the innermost open element as written, $L the line of lineAt or,
// when it is null, of that element's '<'. Later faults are ignored. Returns ZEP_XML_ERR_PARSE.
uint32_t XmlTraceFault(XmlParseCtx *ctx, const char *at, uint32_t reason, const char *tmpl, XmlSlice a = {},
                       XmlSlice b = {}, const char *lineAt = nullptr);
// The parse fails at `at` for `reason`: a traced parse records it as XmlTraceFault does, an
// ordinary one pays a null test on its failure path. Returns ZEP_XML_ERR_PARSE.
static inline uint32_t XmlFault(XmlParseCtx *ctx, const char *at, uint32_t reason, const char *tmpl,
                                XmlSlice a = {}, XmlSlice b = {}, const char *lineAt = nullptr) {
    return ctx->trace ? XmlTraceFault(ctx, at, reason, tmpl, a, b, lineAt) : ZEP_XML_ERR_PARSE;
}
// Records the fault of a span that failed to decode (src, len): the first bad reference or
// unclosed CDATA section in it. Returns ZEP_XML_ERR_PARSE.
uint32_t XmlTraceBadSpan(XmlParseCtx *ctx, const char *src, size_t len);
// Notes that the parse failed for lack of memory.
void XmlTraceNoMemory(XmlParseCtx *ctx);
// A start tag placed node: lt is its '<', name its name token. The element becomes the innermost
// open one.
uint32_t XmlTraceOpen(XmlParseCtx *ctx, ZEP_XML_NODE *node, const char *lt, const char *name, size_t nameLen);
// The innermost open element's start tag ends just before tagEnd; selfClosing ("/>") closes it.
void XmlTraceTagEnd(XmlParseCtx *ctx, const char *tagEnd, bool selfClosing);
// The innermost open element closes: its value was read from [valueStart, valueEnd) (both null
// when it has none) and its end tag ends just before end.
void XmlTraceClose(XmlParseCtx *ctx, const char *valueStart, const char *valueEnd, const char *end);
// An attribute of the innermost open element: its name token, its opening quote and closing quote.
uint32_t XmlTraceAttr(XmlParseCtx *ctx, ZEP_XML_NODE *attr, const char *name, size_t nameLen, const char *quote,
                      const char *close);

}  // namespace kel_xml_ref

#endif  // KEL_XML_REFERENCE_PARSE_H
