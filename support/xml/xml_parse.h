/*
** xml_parse.h -- the parser's own records and operations.
**
** The parser is two files: xml_parse.cpp holds the entry points, the file loader, the driver and
** the markup scanner; xml_decode.cpp holds reference decoding, the skipping of comments,
** processing instructions and the document type declaration, and whitespace. Both work on one
** XmlParseCtx per parse call and compare markup only through the literal table below.
**
** The input is zero-terminated and its end is known (`end`), so every scan is bounded by the
** terminator and the long ones are memchr runs. Nothing here recurses and nothing keeps a
** stack: nesting lives in the tree itself (`current`, `open` and the `parent` links).
*/
#ifndef KEL_XML_PARSE_H
#define KEL_XML_PARSE_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "kel_xml_ext.h"
#include "xml_internal.h"

// ---- Parse states and step results ----
enum : int32_t {
    XML_PARSE_IDLE = 0,     // at the start, after "/>", after an element's text with its end tag
    XML_PARSE_CONTENT = 1,  // the last start tag ended with ">"; end tags keep this state
    XML_PARSE_ATTRS = 2,    // the last start tag's name was followed by an attribute list
};
enum : uint32_t {
    XML_PARSE_END = 0x123456,  // a step that starts at the end of the input
};

// ---- Markup literals ----
// Every comparison with markup goes through this one table.
struct XmlLiteral {
    const char *text;
    uint32_t len;
};
enum XmlLit : int {
    XML_LIT_SPACE,        // the whitespace set
    XML_LIT_EMPTY_END,    // end of an empty-element tag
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
    {"\n\t\r ", 4}, {"/>", 2}, {"</", 2},        {"<?xml ", 6},    {"<!--", 4}, {"-->", 3},
    {"<?", 2},      {"?>", 2}, {"<!DOCTYPE", 9}, {"<![CDATA[", 9}, {"]]>", 3},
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

// 1 when the text at p begins with "<![CDATA[", with "/>", or with a delimiter; else 0.
static inline int XmlIsCData(const char *p) { return XmlHasLit(p, XML_LIT_CDATA) ? 1 : 0; }
static inline int XmlIsEmptyTagEnd(const char *p) { return p[0] == '/' && p[1] == '>' ? 1 : 0; }
static inline int XmlIsDelimiter(const char *p) {
    if (XmlIsClass(p[0], XML_CC_DELIM)) return 1;
    bool seq = XmlHasLit(p, XML_LIT_CDATA_END) || XmlHasLit(p, XML_LIT_COMMENT_END) || XmlIsEmptyTagEnd(p);
    return seq ? 1 : 0;
}

// First c in the n bytes at p, or null: memchr, with the first bytes looked at inline because
// most spans searched (names, values, the text of an element) are short.
static inline const char *XmlFindByte(const char *p, char c, size_t n) {
    const size_t head = 16;
    size_t k = n < head ? n : head;
    for (size_t i = 0; i < k; ++i)
        if (p[i] == c) return p + i;
    if (n <= head) return nullptr;
    return static_cast<const char *>(memchr(p + head, c, n - head));
}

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
    uint32_t callerOwnsText;  // 1: `text` is the caller's; 0: the loader's, released here
    uint32_t tokenLen;        // length of the last token read
    ZEP_XML_NODE *current;    // the node most recently placed (null before the first start tag)
    ZEP_XML_NODE *pending;    // made ready for the next start tag, not yet placed
    uint32_t open;            // 1 while `current` waits for its content
    int32_t state;            // XML_PARSE_*

    const char *end;         // the terminating zero of `text`
    uint32_t tokenPlain;     // 1 when the last word holds no "&" and no CDATA section
    uint32_t nameLen;        // decoded length of the qualified name of the last start tag
    ZEP_XML_NODE *attrTail;  // last attribute of the list being read (O(1) appends)
    uint32_t attrCount;      // attributes in that list
    XmlAttrSlot *attrSet;    // hash of (prefix, name) of that list once it grows; hook memory
    uint32_t attrSetCap;     // slots in attrSet (a power of two)
    XmlParseTrace *trace;    // recorder of faults and spans (xml_ext.cpp); null in ordinary parses
};

// ---- Whitespace, decoding and skipped markup (xml_decode.cpp) ----

// Moves the cursor over whitespace ("\n\t\r " only); stops at any other byte, the zero included.
static inline void XmlSkipSpace(XmlParseCtx *ctx) {
    const char *p = ctx->cursor;
    while (XmlIsClass(*p, XML_CC_SPACE)) ++p;
    ctx->cursor = p;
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
// XmlReadReference within a span of n bytes from s on: the reference must end inside it, and a
// numeric one that ends exactly at the end of the span needs no ';'. Length read, or 0.
uint32_t XmlReadReferenceIn(const char *s, size_t n, uint32_t *code);
// Writes the UTF-8 form of cp at dst; returns its length, 0 for cp >= 0x110000 or a null dst.
uint32_t XmlPutUtf8(char *dst, uint32_t cp);
// Skips the comments and processing instructions at the cursor, and whitespace after them.
// Returns 0 or ZEP_XML_ERR_PARSE (a bad comment leaves the cursor on it; an unfinished
// processing instruction leaves it at the end of the input).
uint32_t XmlSkipMisc(XmlParseCtx *ctx);
// Moves the cursor just past the next occurrence of literal. Returns 0; ZEP_XML_ERR_PARSE with the
// cursor at the end of the input when there is none; ZEP_XML_ERR_INVALID_PARAM for nulls.
uint32_t XmlSkipPast(XmlParseCtx *ctx, const char *literal);
// Skips the document type declaration at the cursor (which is at "<!DOCTYPE").
// Returns 0 with the cursor past its ">", or ZEP_XML_ERR_PARSE with the cursor unchanged.
uint32_t XmlSkipDoctype(XmlParseCtx *ctx);
// First occurrence of the len bytes at lit in [from, end), or null (also for len 0).
const char *XmlFindBytes(const char *from, const char *end, const char *lit, size_t len);
// First occurrence of the literal in [from, end), or null.
const char *XmlFindLit(const char *from, const char *end, XmlLit id);
// n bytes from pool or, with a null pool, the malloc hook; null on failure.
static inline char *XmlParseAlloc(ZEP_XML_POOL *pool, size_t n) {
    return static_cast<char *>(pool ? XmlPoolTake(pool, static_cast<int64_t>(n), 1) : XmlHookMalloc(n));
}
// Takes room for a non-empty span of len bytes and its zero into *out (null on failure).
// Returns 0, ZEP_XML_ERR_INVALID_PARAM (null src or out) or ZEP_XML_ERR_NO_MEMORY.
static inline uint32_t XmlTakeSpan(ZEP_XML_POOL *pool, const char *src, size_t len, char **out) {
    if (!src || !out) return ZEP_XML_ERR_INVALID_PARAM;
    if (len >= INT32_MAX) return ZEP_XML_ERR_NO_MEMORY;
    *out = XmlParseAlloc(pool, len + 1);
    return *out ? 0 : ZEP_XML_ERR_NO_MEMORY;
}
// As XmlCopyDecoded for a span known to hold no "&", no "<" and no CR (nothing to decode): one copy.
// Inline: names and most texts of a document take this path.
static inline uint32_t XmlCopyPlain(ZEP_XML_POOL *pool, const char *src, size_t len, char **out) {
    if (len == 0) return 0;
    if (uint32_t rc = XmlTakeSpan(pool, src, len, out)) return rc;
    char *buf = *out;
    kel_memcpy_s(buf, len + 1, src, len);
    buf[len] = '\0';
    return 0;
}

// XmlSkipMisc with its common case inline: no comment or processing instruction at the cursor,
// only whitespace to pass over.
static inline uint32_t XmlSkipMiscFast(XmlParseCtx *ctx) {
    const char *p = ctx->cursor;
    if (p[0] == '<' && (p[1] == '!' || p[1] == '?')) return XmlSkipMisc(ctx);
    XmlSkipSpace(ctx);
    return 0;
}

// ---- Scanner and driver (xml_parse.cpp) ----

// Records the token of len bytes at p (plain: no reference and no CDATA section in it) and moves
// the cursor past it. Returns len.
static inline uint32_t XmlTakeToken(XmlParseCtx *ctx, const char *p, int64_t len, uint32_t plain) {
    ctx->tokenStart = p;
    ctx->tokenLen = static_cast<uint32_t>(len);
    ctx->tokenPlain = plain;
    ctx->cursor = p + len;
    ctx->tokenSeen = 1;
    return static_cast<uint32_t>(len);
}

// Length of the token read at the cursor (after comments, processing instructions and
// whitespace), 0 when there is none; sets tokenStart/tokenLen/tokenSeen when one is read.
uint32_t XmlNextToken(XmlParseCtx *ctx);
// Skips everything before the root element. Returns 0 or ZEP_XML_ERR_PARSE.
uint32_t XmlParseProlog(XmlParseCtx *ctx);
// Reads one item. Returns 0 to go on, XML_PARSE_END at the end of the input, or an error.
uint32_t XmlParseStep(XmlParseCtx *ctx);
// Reads the attribute list of `current` from the token already read. Returns 0 or an error; the
// attribute being made is released on failure, the ones linked stay with the element.
uint32_t XmlParseAttrs(XmlParseCtx *ctx);
// Reads the text of the open element `current` and the end tag after it. Returns 0 or an error.
uint32_t XmlParseText(XmlParseCtx *ctx);
// Splits the decoded qualified name in its own buffer `name` (len bytes) at its first colon: the
// prefix becomes a new copy in *outPrefix, the local name moves to the front of the buffer, which
// *outName then holds. Without a colon nothing changes. Returns 0, ZEP_XML_ERR_PARSE (colon first
// or last) or ZEP_XML_ERR_NO_MEMORY (nothing changed).
uint32_t XmlSplitQName(ZEP_XML_POOL *pool, char *name, size_t len, char **outPrefix, char **outName);
// Places `pending` in the tree (first child of an open `current`, else its next sibling).
void XmlLinkPending(XmlParseCtx *ctx, uint32_t openMode);
// Reads the whole file through the file hooks into a new buffer in ctx->text.
// Returns 0, ZEP_XML_ERR_FILE_OPEN, ZEP_XML_ERR_PARSE (empty), ZEP_XML_ERR_NO_MEMORY or
// ZEP_XML_ERR_FILE; on failure ctx->text is null and the file is closed.
uint32_t XmlLoadFile(XmlParseCtx *ctx, const char *path);
// Runs the whole parse over a prepared context and always releases it. Returns 0 with *outDoc
// set, ZEP_XML_ERR_NO_MEMORY (no document record), or ZEP_XML_ERR_PARSE with everything released.
uint32_t XmlParseDoc(ZEP_XML_NODE **outDoc, XmlParseCtx *ctx);
// Releases the context, its text when it owns it, an unplaced pending node of the hooks, and the
// attribute hash. Null does nothing.
void XmlReleaseParseCtx(XmlParseCtx *ctx);
// Parses the len bytes of text (a zero byte at text[len]) as ZEP_XML_Parse does, or with an arena
// as ZEP_XML_ParseEx, with the recorder attached; the parser owns text when ownsText is set and
// releases it on every path. Returns 0 with *outDoc set, ZEP_XML_ERR_NO_MEMORY or
// ZEP_XML_ERR_PARSE (*outDoc null).
uint32_t XmlParseTraced(const char *text, size_t len, bool ownsText, bool withArena, XmlParseTrace *trace,
                        ZEP_XML_NODE **outDoc);

// ---- Recorder (xml_ext.cpp) ----
// A traced parse tells the recorder where each element and attribute lies and where the parse
// first fails. Every call below is made only when ctx->trace is set; the ones returning a status
// give 0 or ZEP_XML_ERR_NO_MEMORY (the recorder could not grow), which ends the parse.

struct XmlSlice {
    const char *p;
    size_t n;
};
// Records the first fault of the parse, at `at`, with a message made from tmpl: $1 and $2 are the
// slices (as written, control bytes shown as '?', long ones cut), $O the name of the innermost open
// element as written, $L the line of lineAt or, when it is null, of that element's '<'. Later
// faults are ignored. Returns ZEP_XML_ERR_PARSE.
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

#endif  // KEL_XML_PARSE_H
