/* SPDX-License-Identifier: MIT */
/*
** xml_parse.h -- what the parser's files share.
**
** The parser is four files: xml_parse.cpp holds the entry points, the file loader, the driver
** and the complete reader, step by step as the grammar goes, with the skipping of comments,
** processing instructions and the document type declaration; xml_parse_fast.cpp holds the fast
** steps, which give the same results for the common shapes of markup, sooner, and hand every
** other shape back to the complete reader at a step boundary; xml_decode.cpp turns a span of
** input bytes into the string stored for it (references, CDATA sections, line ends); xml_ext.cpp
** is the recorder that a diagnosis or a span listing attaches to a parse. This header holds what
** more than one of them uses, each written once: the markup literals and byte classes, the
** searches, the parse context and its states, the rules both readers apply (placing a node,
** the whitespace value before an end tag, the split of a qualified name, closing an element),
** the decoder's interface and the recorder's.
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
// XML_CC_COLON   ":"                                   (where a qualified name splits)
// XML_CC_ENDS    0 and the one-byte delimiters but "<"  (where a plain name ends at once)
enum : uint8_t {
    XML_CC_SPACE = 1,
    XML_CC_DELIM = 2,
    XML_CC_WORD = 4,
    XML_CC_DECODE = 8,
    XML_CC_SINGLE = 16,
    XML_CC_COLON = 32,
    XML_CC_ENDS = 64,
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
    t.c[0] |= XML_CC_WORD | XML_CC_ENDS;
    for (int i = 0; i < 256; ++i)
        if ((t.c[i] & XML_CC_DELIM) && i != '<') t.c[i] |= XML_CC_ENDS;
    t.c[static_cast<unsigned char>(':')] |= XML_CC_COLON;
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

// ---- Copies ----
// Copies n bytes of src to dst (not overlapping), whose size is dstSize: XmlCopyShort when they
// fit, else kel_memcpy_s, which keeps to the bound.
static XML_ALWAYS_INLINE void XmlCopyBytes(void *dst, size_t dstSize, const void *src, size_t n) {
    if (n > dstSize) {
        kel_memcpy_s(dst, dstSize, src, n);
        return;
    }
    XmlCopyShort(dst, src, n);
}

// ---- Byte search ----
// The bytes that end a text or a value, and the whitespace between markup, are looked for 16 at a
// time with SSE2 where XML_SIMD is set (xml_internal.h); the plain loops after the vector loops
// do all of the work elsewhere, and the last bytes before `end` everywhere. Loads stay inside
// [p, end).

// First byte in [p, end) that is a, b, c or d, or end.
static inline const char *XmlScan4(const char *p, const char *end, char a, char b, char c, char d) {
#if XML_SIMD
    const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b), vc = _mm_set1_epi8(c), vd = _mm_set1_epi8(d);
    while (end - p >= 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(x, vb)),
                                 _mm_or_si128(_mm_cmpeq_epi8(x, vc), _mm_cmpeq_epi8(x, vd)));
        unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(m));
        if (bits) return p + XmlLowBit(bits);
        p += 16;
    }
#endif
    while (p < end && *p != a && *p != b && *p != c && *p != d) ++p;
    return p;
}

// First byte at or after s that is not whitespace ("\n\t\r " only; any other byte, the zero
// included, stops it); *cr is set when a CR was passed.
static inline const char *XmlSkipSpace(const char *s, const char *end, bool *cr) {
#if XML_SIMD
    while (end - s >= 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
        __m128i r = _mm_cmpeq_epi8(x, _mm_set1_epi8('\r'));
        __m128i sp = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\n'))),
                                  _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\t')), r));
        unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(sp)) & 0xFFFFu;
        unsigned crs = static_cast<unsigned>(_mm_movemask_epi8(r));
        if (other) {
            unsigned n = XmlLowBit(other);
            *cr |= (crs & ((1u << n) - 1)) != 0;
            return s + n;
        }
        *cr |= crs != 0;
        s += 16;
    }
#else
    (void)end;
#endif
    while (XmlIsClass(*s, XML_CC_SPACE)) *cr |= *s++ == '\r';
    return s;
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

// True when the text at p begins with "/>".
static inline bool XmlIsEmptyTagEnd(const char *p) { return p[0] == '/' && p[1] == '>'; }

// True when the text at p begins with a delimiter: a one-byte one, "]]>", "-->" or "/>". A word
// (a name) ends at the first delimiter.
static inline bool XmlIsDelimiter(const char *p) {
    return XmlIsClass(p[0], XML_CC_DELIM) || XmlHasLit(p, XML_LIT_CDATA_END) || XmlHasLit(p, XML_LIT_COMMENT_END) ||
           XmlIsEmptyTagEnd(p);
}

// ---- Searching (xml_decode.cpp) ----
// First occurrence of the len bytes at lit in [from, end), or null (also for len 0).
const char *XmlFindBytes(const char *from, const char *end, const char *lit, size_t len);
// First occurrence of the literal in [from, end), or null.
const char *XmlFindLit(const char *from, const char *end, XmlLit id);

// ---- Parse context ----
struct XmlAttrSlot;
struct XmlParseTrace;

// Parse states.
enum : int32_t {
    XML_PARSE_IDLE = 0,     // at the start, after "/>", after an element's text with its end tag
    XML_PARSE_CONTENT = 1,  // the last start tag ended with ">"; end tags keep this state
    XML_PARSE_ATTRS = 2,    // the last start tag's name was followed by an attribute list
};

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
    XmlArenaCursor arena;    // every record and string of the parse comes from here (xml_internal.h):
                             // loaded once the arena exists, written back when the parse succeeds
    uint32_t stepsOnly;      // 1: no fast steps (a traced parse, or a test of the complete reader)
    uint32_t fastSteps;      // steps taken by the fast steps (read by tests)
    uint32_t completeSteps;  // steps taken by the complete reader (read by tests)
    struct XmlParseProbe *probe;  // tests only: gets the counts when the context is released
};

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

// The first attributes of a list are checked for duplicates on the reader's stack, each with the
// signature of its qualified name (xml_internal.h, "Duplicate attributes"); a longer list goes
// on in a hash set.
enum : uint32_t { XML_ATTR_ON_STACK = 32 };
struct XmlAttrSig {
    uint32_t sig;
    const ZEP_XML_NODE *attr;
};
// Signature of a decoded qualified name of len (> 0) bytes.
static inline uint32_t XmlQNameSig(const char *name, size_t len) {
    const unsigned char *u = reinterpret_cast<const unsigned char *>(name);
    return XmlNameSig(len, u[0], u[len / 2], u[len - 1]);
}

// How a test runs a parse: with the fast steps off, and what each reader did.
struct XmlParseProbe {
    bool stepsOnly;          // in: run the complete reader alone
    uint32_t fastSteps;      // out: steps taken by the fast steps
    uint32_t completeSteps;  // out: steps taken by the complete reader
};

// ZEP_XML_Parse (withArena false) or ZEP_XML_ParseEx (true) of the zero-terminated text, as the
// probe says, with its counts written back. Returns as those functions.
uint32_t XmlParseProbed(const char *text, bool withArena, XmlParseProbe *probe, ZEP_XML_NODE **outDoc);

// The fast steps (xml_parse_fast.cpp): from the cursor until the end of the input or a step they
// do not take; the context is then as the complete reader would have left it. Returns 0, or the
// error of the step that failed (ZEP_XML_ERR_NO_MEMORY, ZEP_XML_ERR_PARSE), with `pending` still
// owning what it holds.
uint32_t XmlFastSteps(XmlParseCtx *ctx);

// ---- Rules both readers apply ----

// Links node into the tree after cur, the node placed last (null: node is the first, the root,
// which is the document record itself): as cur's first child when cur is open, else as its next
// sibling.
static inline void XmlPlaceNode(ZEP_XML_NODE *node, ZEP_XML_NODE *cur, bool open) {
    if (!cur) return;
    if (open) {
        node->parent = cur;
        cur->firstChild = node;
        cur->lastChild = node;
        return;
    }
    ZEP_XML_NODE *parent = cur->parent;
    node->parent = parent;
    cur->next = node;
    node->prev = cur;
    if (parent && parent->lastChild == cur) parent->lastChild = node;
}

// Whether the end tag whose "</" is at lt gives the element it closes a value: the whitespace
// after the element's last markup. So when the last start tag ended with ">" (state
// XML_PARSE_CONTENT: the element is open, or closed by its own end tag and this one closes its
// parent) and the "</" does not follow a ">" directly. The value is the span from the nearest ">"
// before the end tag's name up to the "</"; elements with text take it with their text instead.
static inline bool XmlEndTagTakesValue(int32_t state, const char *text, const char *lt) {
    return state == XML_PARSE_CONTENT && lt > text && lt[-1] != '>';
}

// Place of the first ':' in the len bytes of a name, or len. Names are short: a plain loop beats
// a call.
static inline size_t XmlColonAt(const char *name, size_t len) {
    size_t i = 0;
    while (i < len && name[i] != ':') ++i;
    return i;
}

// Moves the local name after the colon at name[k] (of a qualified name of len bytes) and its zero
// to the front of the name's own buffer; a short one without a call.
static inline void XmlMoveLocalName(char *name, size_t len, size_t k) {
    size_t n = len - k;
    if (n <= 16)
        XmlCopyShort(name, name + k + 1, n);
    else
        kel_memmove_s(name, len, name + k + 1, n);
}

// Splits the decoded qualified name in its own buffer `name` (len bytes) at its first colon,
// which is at `colon` (len when there is none): the prefix becomes a new copy from the cursor in
// *outPrefix, the local name moves to the front of the buffer, which *outName then holds. Without
// a colon nothing changes. Returns 0, ZEP_XML_ERR_PARSE (colon first or last) or
// ZEP_XML_ERR_NO_MEMORY (nothing changed).
static inline uint32_t XmlSplitQName(XmlArenaCursor *arena, char *name, size_t len, size_t colon, char **outPrefix,
                                     char **outName) {
    if (colon == len) return 0;
    if (colon == 0 || colon == len - 1) return ZEP_XML_ERR_PARSE;
    char *prefix = arena->Bytes(colon + 1);
    if (!prefix) return ZEP_XML_ERR_NO_MEMORY;
    XmlCopyBytes(prefix, colon + 1, name, colon);
    prefix[colon] = '\0';
    *outPrefix = prefix;
    XmlMoveLocalName(name, len, colon);
    *outName = name;
    return 0;
}

// Splits the qualified name (len bytes, first colon at `colon`, len for none) of the element
// being closed, the innermost open one, with strings from the cursor. Returns as XmlSplitQName,
// recording a colon fault. Out of line: most names have no colon and never come here.
uint32_t XmlCloseName(XmlParseCtx *ctx, XmlArenaCursor *arena, ZEP_XML_NODE *element, size_t len, size_t colon);

// A copy of a span of len bytes of the text (shorter than INT32_MAX, as every text is) known to
// hold no "&", no "<" and no CR (nothing to decode) in *out, from the cursor: arena bytes are zero already, so only the span is written there. A len
// of 0 stores nothing. Returns 0 or ZEP_XML_ERR_NO_MEMORY.
static XML_ALWAYS_INLINE uint32_t XmlCopyPlain(XmlArenaCursor *arena, const char *src, size_t len, char **out) {
    if (len == 0) return 0;
    char *buf = arena->Bytes(len + 1);
    if (!buf) return ZEP_XML_ERR_NO_MEMORY;
    XmlCopyShort(buf, src, len);  // buf holds len + 1 bytes
    if (!arena->pool) buf[len] = '\0';
    *out = buf;
    return 0;
}

// Parses the len bytes of text (a zero byte at text[len]) as ZEP_XML_Parse does, or with an arena
// as ZEP_XML_ParseEx, with the recorder attached (xml_parse.cpp). The parser owns text when
// ownsText is set and releases it on every path. Returns 0 with *outDoc set,
// ZEP_XML_ERR_NO_MEMORY or ZEP_XML_ERR_PARSE (*outDoc null).
uint32_t XmlParseTraced(const char *text, size_t len, bool ownsText, bool withArena, XmlParseTrace *trace,
                        ZEP_XML_NODE **outDoc);

// ---- Decoding (xml_decode.cpp) ----

// Stores in *out a new decoded copy of the len bytes at src, from the cursor; *outLen (when
// non-null) gets the decoded length. A len of 0 stores nothing and gives 0. Returns 0,
// ZEP_XML_ERR_INVALID_PARAM, ZEP_XML_ERR_NO_MEMORY or ZEP_XML_ERR_PARSE (*out null).
uint32_t XmlCopyDecoded(XmlArenaCursor *arena, const char *src, size_t len, char **out, size_t *outLen = nullptr);
// XmlCopyDecoded for the fast steps, decoding in one pass (XmlDecodeSpan, xml_decode_fast.h): no
// "&", "<" or CR stands before the offset `first` (<= len) of the span. Same results, same arena
// requests.
uint32_t XmlCopyDecodedFrom(XmlArenaCursor *arena, const char *src, size_t len, size_t first, char **out);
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

#endif  // KEL_XML_PARSE_H
