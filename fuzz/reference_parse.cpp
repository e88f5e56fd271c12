// SPDX-License-Identifier: MIT
/*
** Oracle. A plain copy of the library's parser, kept so that parse_diff_fuzz can check the
** library input by input: statuses, trees, arena layout, hook requests, diagnosis and spans.
** Started from support/xml/xml_parse.cpp of commit d21e405, the complete reader before the fast steps,
** changed only in its names (namespace kel_xml_ref, Ref* entry points) and in taking records and
** strings one request at a time through XmlPoolAlloc (it shares no arena cursor with the
** library). When it may change: together with a change of the parser's rules (what is accepted,
** what tree or diagnosis a text gives), in the same commit as the library and its tests; never
** for speed, never to follow a restructure of the library. CONTRIBUTING.md says the same.
** Changed since: the byte order mark rules of commit bc03612 (a UTF-8 mark at the start is
** passed over; a UTF-16 one is reported with the library's message).
**
** Originally: xml_parse.cpp -- XML text and files in, trees out.
**
** Read from the top: the four entry points make a parse context (xml_parse.h), the file
** variants first load the whole file through the file hooks, and the driver runs the scanner
** over the input one step at a time: a start tag with its name, an attribute list, an end tag, or
** an element's text with its end tag. The scanner keeps no stack; each new element becomes the
** first child of the open element or the next sibling of the element placed last, and end tags
** climb through `parent`. Below the steps come the tokens they read, the skipping of comments,
** processing instructions and the document type declaration, and the faults. Every stored
** string is one decoded copy of one span (xml_decode.cpp), taken from the document's arena in the
** Ex variants and through the malloc hook otherwise. A failure once the document record exists
** releases the whole tree and is reported as ZEP_XML_ERR_PARSE.
*/
#include <string.h>

#include "reference_parse.h"

namespace kel_xml_ref {

// Hashed attribute lists (AppendAttr) hold their members in these slots.
struct XmlAttrSlot {
    uint64_t hash;
    ZEP_XML_NODE *attr;  // null: empty slot
};

namespace {

// ---- Parse states ----
enum : int32_t {
    XML_PARSE_IDLE = 0,     // at the start, after "/>", after an element's text with its end tag
    XML_PARSE_CONTENT = 1,  // the last start tag ended with ">"; end tags keep this state
    XML_PARSE_ATTRS = 2,    // the last start tag's name was followed by an attribute list
};

// The file's functions, in the order they are defined: from the entry points down.
uint32_t ParseString(const char *text, ZEP_XML_NODE **outDoc, bool withArena);
uint32_t ParseFilePath(const char *path, ZEP_XML_NODE **outDoc, bool withArena);
uint32_t ParseInMemory(const char *text, size_t len, bool ownsText, bool withArena, XmlParseTrace *trace,
                       ZEP_XML_NODE **outDoc);
XmlParseCtx *NewParseCtx();
void StartText(XmlParseCtx *ctx, size_t len);
uint32_t LoadFile(XmlParseCtx *ctx, const char *path);
uint32_t ParseDoc(ZEP_XML_NODE **outDoc, XmlParseCtx *ctx);
void ReleaseParseCtx(XmlParseCtx *ctx);
uint32_t ParseProlog(XmlParseCtx *ctx);
uint32_t ParseStep(XmlParseCtx *ctx);
uint32_t ParseStartTag(XmlParseCtx *ctx);
void LinkPending(XmlParseCtx *ctx, uint32_t openMode);
uint32_t ParseAttrs(XmlParseCtx *ctx);
uint32_t ParseAttrList(XmlParseCtx *ctx);
uint32_t AppendAttr(XmlParseCtx *ctx, ZEP_XML_NODE *element, ZEP_XML_NODE *attr);
uint32_t ParseEndTag(XmlParseCtx *ctx);
uint32_t ParseElementText(XmlParseCtx *ctx);
uint32_t EndTagName(XmlParseCtx *ctx);
uint32_t EndTagClose(XmlParseCtx *ctx, XmlSlice written);
uint32_t MatchEndName(XmlParseCtx *ctx, const ZEP_XML_NODE *element, size_t *len);
uint32_t CloseName(XmlParseCtx *ctx, ZEP_XML_NODE *element, size_t len);
uint32_t SplitQName(ZEP_XML_POOL *pool, char *name, size_t len, char **outPrefix, char **outName);
inline uint32_t NextToken(XmlParseCtx *ctx);
uint32_t NextTokenAfterSkip(XmlParseCtx *ctx);
inline int64_t WordLength(const char *p, const char *end, uint32_t *plain);
inline uint32_t TakeToken(XmlParseCtx *ctx, const char *p, int64_t len, uint32_t plain);
inline uint32_t SkipMiscFast(XmlParseCtx *ctx);
uint32_t SkipMisc(XmlParseCtx *ctx);
uint32_t SkipPast(XmlParseCtx *ctx, XmlLit literal);
uint32_t SkipDoctype(XmlParseCtx *ctx);
inline void SkipSpace(XmlParseCtx *ctx);
uint32_t SpanFault(XmlParseCtx *ctx, uint32_t rc, const char *src, size_t len);
uint32_t BadToken(XmlParseCtx *ctx, uint32_t len, uint32_t reason, const char *tmpl, const char *endTmpl,
                  XmlSlice a = {});
uint32_t MisplacedText(XmlParseCtx *ctx, const char *p);
uint32_t UnclosedCData(XmlParseCtx *ctx);
uint32_t EndTagMismatch(XmlParseCtx *ctx);

// ---- Small helpers ----

bool AtEnd(const XmlParseCtx *ctx) { return ctx->cursor >= ctx->end; }

// True when the text at p begins with "/>".
bool IsEmptyTagEnd(const char *p) { return p[0] == '/' && p[1] == '>'; }

// True when the text at p begins with a delimiter: a one-byte one, "]]>", "-->" or "/>".
bool IsDelimiter(const char *p) {
    return XmlIsClass(p[0], XML_CC_DELIM) || XmlHasLit(p, XML_LIT_CDATA_END) || XmlHasLit(p, XML_LIT_COMMENT_END) ||
           IsEmptyTagEnd(p);
}

// True when the last token read is a word: a name, as opposed to a delimiter token.
bool TokenIsWord(const XmlParseCtx *ctx) {
    if (ctx->tokenLen == 0) return false;
    const char *p = ctx->tokenStart;
    if (p[0] == '<') return XmlHasLit(p, XML_LIT_CDATA);
    return !XmlIsClass(p[0], XML_CC_DELIM) && p[0] != '/';
}

bool TokenIs(const XmlParseCtx *ctx, char c) { return ctx->tokenLen == 1 && ctx->tokenStart[0] == c; }

bool TokenIsEmptyTagEnd(const XmlParseCtx *ctx) { return ctx->tokenLen == 2 && IsEmptyTagEnd(ctx->tokenStart); }

XmlSlice TokenSlice(const XmlParseCtx *ctx) { return {ctx->tokenStart, ctx->tokenLen}; }

// First c in the n bytes at p, or null: memchr, with the first bytes looked at inline because
// most spans searched (names, values, the text of an element) are short.
inline const char *FindByte(const char *p, char c, size_t n) {
    const size_t head = 16;
    size_t k = n < head ? n : head;
    for (size_t i = 0; i < k; ++i)
        if (p[i] == c) return p + i;
    if (n <= head) return nullptr;
    return static_cast<const char *>(memchr(p + head, c, n - head));
}

// As XmlCopyDecoded for a span known to hold no "&", no "<" and no CR (nothing to decode): one
// copy. Names and most texts of a document take this path.
inline uint32_t CopyPlain(ZEP_XML_POOL *pool, const char *src, size_t len, char **out) {
    if (len == 0) return 0;
    if (uint32_t rc = XmlTakeSpan(pool, src, len, out)) return rc;
    char *buf = *out;
    kel_memcpy_s(buf, len + 1, src, len);
    buf[len] = '\0';
    return 0;
}

}  // namespace

// ---- Entry points ----

uint32_t RefParse(const char *text, ZEP_XML_NODE **outDoc) {
    return ParseString(text, outDoc, false);
}

uint32_t RefParseEx(const char *text, ZEP_XML_NODE **outDoc) {
    return ParseString(text, outDoc, true);
}

uint32_t RefParseFile(const char *path, ZEP_XML_NODE **outDoc) {
    return ParseFilePath(path, outDoc, false);
}

uint32_t RefParseFileEx(const char *path, ZEP_XML_NODE **outDoc) {
    return ParseFilePath(path, outDoc, true);
}

uint32_t XmlParseTraced(const char *text, size_t len, bool ownsText, bool withArena, XmlParseTrace *trace,
                        ZEP_XML_NODE **outDoc) {
    *outDoc = nullptr;
    return ParseInMemory(text, len, ownsText, withArena, trace, outDoc);
}

namespace {

// The memory entry points: text is the caller's and zero-terminated. Returns as ParseInMemory,
// or ZEP_XML_ERR_INVALID_PARAM (a null argument, an empty text); *outDoc is null on failure.
uint32_t ParseString(const char *text, ZEP_XML_NODE **outDoc, bool withArena) {
    if (!text || !outDoc) return ZEP_XML_ERR_INVALID_PARAM;
    *outDoc = nullptr;  // every failure of the memory variants leaves null here
    if (!text[0]) return ZEP_XML_ERR_INVALID_PARAM;
    return ParseInMemory(text, strlen(text), false, withArena, nullptr, outDoc);
}

// The file entry points. Returns as LoadFile and ParseDoc; the plain variant keeps the caller's
// *outDoc on failure, the arena variant sets it to null.
uint32_t ParseFilePath(const char *path, ZEP_XML_NODE **outDoc, bool withArena) {
    if (!path || !outDoc) return ZEP_XML_ERR_INVALID_PARAM;
    if (withArena) *outDoc = nullptr;
    XmlParseCtx *ctx = NewParseCtx();
    if (!ctx) return ZEP_XML_ERR_NO_MEMORY;
    uint32_t rc = LoadFile(ctx, path);
    if (rc != 0) {
        ReleaseParseCtx(ctx);
        return rc;
    }
    if (withArena) {
        ctx->pool = XmlPoolCreate(XML_POOL_FIRST_BLOCK);
        if (!ctx->pool) {
            ReleaseParseCtx(ctx);  // releases the loaded text too
            return ZEP_XML_ERR_NO_MEMORY;
        }
    }
    StartText(ctx, strlen(ctx->text));
    return ParseDoc(outDoc, ctx);
}

// Parses the len bytes at text (a zero at text[len]); releases text on every path when ownsText.
// Returns as ParseDoc, or ZEP_XML_ERR_NO_MEMORY when no context or arena can be made.
uint32_t ParseInMemory(const char *text, size_t len, bool ownsText, bool withArena, XmlParseTrace *trace,
                       ZEP_XML_NODE **outDoc) {
    XmlParseCtx *ctx = len < static_cast<size_t>(INT32_MAX) ? NewParseCtx() : nullptr;  // beyond the counts
    if (!ctx) {
        if (ownsText) XmlHookFree(const_cast<char *>(text));
        return ZEP_XML_ERR_NO_MEMORY;
    }
    ctx->text = text;
    ctx->callerOwnsText = ownsText ? 0 : 1;
    ctx->trace = trace;
    if (withArena) {
        ctx->pool = XmlPoolCreate(XML_POOL_FIRST_BLOCK);
        if (!ctx->pool) {
            ReleaseParseCtx(ctx);
            return ZEP_XML_ERR_NO_MEMORY;
        }
    }
    StartText(ctx, len);
    return ParseDoc(outDoc, ctx);
}

// A new zero-filled context through the malloc hook, or null.
XmlParseCtx *NewParseCtx() {
    XmlParseCtx *ctx = static_cast<XmlParseCtx *>(XmlHookMalloc(sizeof(XmlParseCtx)));
    if (ctx) kel_memset_s(ctx, sizeof(XmlParseCtx), 0, sizeof(XmlParseCtx));
    return ctx;
}

// Points the context at its text (already set, len bytes before its zero), past a UTF-8 byte
// order mark, which XML allows at the very start; offsets stay those of the text as given.
void StartText(XmlParseCtx *ctx, size_t len) {
    const unsigned char *u = reinterpret_cast<const unsigned char *>(ctx->text);
    ctx->cursor = len >= 3 && u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF ? ctx->text + 3 : ctx->text;
    ctx->end = ctx->text + len;  // a zero byte ends the text
}

// Reads the whole file through the file hooks into a new buffer in ctx->text.
// Returns 0, ZEP_XML_ERR_FILE_OPEN, ZEP_XML_ERR_PARSE (empty), ZEP_XML_ERR_NO_MEMORY or
// ZEP_XML_ERR_FILE (a failed seek or tell, an unusable size, a short read); on failure ctx->text
// is null and the file is closed.
uint32_t LoadFile(XmlParseCtx *ctx, const char *path) {
    FILE *f = g_xmlHooks.fopenFn(path, "rb");
    if (!f) return ZEP_XML_ERR_FILE_OPEN;
    if (g_xmlHooks.fseekFn(f, 0, SEEK_END) != 0) {
        g_xmlHooks.fcloseFn(f);
        return ZEP_XML_ERR_FILE;  // without the seek, ftell would not tell the size
    }
    long size = g_xmlHooks.ftellFn(f);
    if (size == 0) {
        g_xmlHooks.fcloseFn(f);
        return ZEP_XML_ERR_PARSE;  // an empty file is malformed XML
    }
    if (size < 0 || static_cast<unsigned long>(size) >= static_cast<unsigned long>(INT32_MAX)) {
        g_xmlHooks.fcloseFn(f);
        return ZEP_XML_ERR_FILE;  // a failed ftell, or a size beyond the context's counts
    }
    size_t n = static_cast<size_t>(size);
    char *buf = static_cast<char *>(XmlHookMalloc(n + 1));
    ctx->text = buf;
    if (!buf) {
        g_xmlHooks.fcloseFn(f);
        return ZEP_XML_ERR_NO_MEMORY;
    }
    if (g_xmlHooks.fseekFn(f, 0, SEEK_SET) != 0 || g_xmlHooks.freadFn(buf, 1, n, f) != n) {
        XmlHookFree(buf);
        ctx->text = nullptr;
        g_xmlHooks.fcloseFn(f);
        return ZEP_XML_ERR_FILE;
    }
    buf[n] = '\0';
    g_xmlHooks.fcloseFn(f);
    return 0;
}

// ---- Driver ----

// Runs the whole parse over a prepared context and always releases it. Returns 0 with *outDoc
// set, ZEP_XML_ERR_NO_MEMORY (no document record), or ZEP_XML_ERR_PARSE with everything released.
uint32_t ParseDoc(ZEP_XML_NODE **outDoc, XmlParseCtx *ctx) {
    ZEP_XML_NODE *doc = RefAllocNode(ctx->pool, ZEP_XML_NODE_DOCUMENT);
    if (!doc) {
        ZEP_XML_POOL *pool = ctx->pool;
        ctx->pool = nullptr;
        ReleaseParseCtx(ctx);
        XmlPoolDestroy(pool);
        return ZEP_XML_ERR_NO_MEMORY;
    }
    ctx->pending = doc;
    uint32_t rc = ParseProlog(ctx);
    if (rc == 0 && AtEnd(ctx))  // nothing follows the prolog
        rc = XmlFault(ctx, ctx->end, KEL_XML_REASON_EMPTY, "document is empty");
    // Each step starts before the end of the input; the node for a start tag is made before the
    // step that reads it, and waits in `pending` while steps read end tags or text.
    while (rc == 0 && !AtEnd(ctx)) {
        if (ctx->state != XML_PARSE_ATTRS && !ctx->pending) {
            ctx->pending = RefAllocNode(ctx->pool, ZEP_XML_NODE_ELEMENT);
            if (!ctx->pending) {
                rc = ZEP_XML_ERR_NO_MEMORY;
                break;
            }
        }
        rc = ParseStep(ctx);
    }
    // Every element must be closed: the last one placed is closed and has no enclosing element
    // left open.
    if (rc == 0 && (ctx->open || !ctx->current || ctx->current->parent))
        rc = XmlFault(ctx, ctx->end, KEL_XML_REASON_UNCLOSED,
                      "unexpected end of input: <$O> opened at line $L is not closed");
    if (rc == 0) {
        *outDoc = doc;
        ReleaseParseCtx(ctx);
        return 0;
    }
    if (ctx->trace) {
        if (rc == ZEP_XML_ERR_NO_MEMORY) XmlTraceNoMemory(ctx);
        XmlFault(ctx, ctx->cursor, KEL_XML_REASON_OTHER, "the text is not accepted here");  // unless one is recorded
    }
    XmlFreeTree(doc);  // with an arena this destroys the arena and everything in it
    if (ctx->pending == doc || ctx->pool) ctx->pending = nullptr;
    ReleaseParseCtx(ctx);
    return ZEP_XML_ERR_PARSE;
}

// Releases the context, its text when it owns it, an unplaced pending node of the hooks, and the
// attribute hash. Null does nothing.
void ReleaseParseCtx(XmlParseCtx *ctx) {
    if (!ctx) return;
    if (ctx->text && !ctx->callerOwnsText) XmlHookFree(const_cast<char *>(ctx->text));
    if (ctx->pending && !ctx->pool) XmlReleaseNode(ctx->pending);
    XmlHookFree(ctx->attrSet);
    g_xmlHooks.freeFn(ctx);
}

// Skips everything before the root element: whitespace, an XML declaration, comments and
// processing instructions, a document type declaration. Returns 0 or ZEP_XML_ERR_PARSE.
uint32_t ParseProlog(XmlParseCtx *ctx) {
    SkipSpace(ctx);
    if (XmlHasLit(ctx->cursor, XML_LIT_XML_DECL)) {
        const char *decl = ctx->cursor;
        uint32_t rc = SkipPast(ctx, XML_LIT_PI_END);
        SkipSpace(ctx);
        if (rc != 0)
            return XmlFault(ctx, ctx->end, KEL_XML_REASON_UNEXPECTED_END,
                            "unexpected end of input inside the XML declaration begun at line $L", {}, {}, decl);
    }
    uint32_t rc = SkipMisc(ctx);
    if (rc != 0) return rc;
    if (XmlHasLit(ctx->cursor, XML_LIT_DOCTYPE)) {
        rc = SkipDoctype(ctx);
        if (rc != 0) return rc;
    }
    SkipSpace(ctx);
    return SkipMisc(ctx);
}

// ---- Steps ----

// Reads one item from before the end of the input: a start tag (with its name), an attribute
// list, an end tag, or an element's text with its end tag. Returns 0 to go on, or an error (the
// driver reports every error as ZEP_XML_ERR_PARSE).
uint32_t ParseStep(XmlParseCtx *ctx) {
    if (ctx->state == XML_PARSE_ATTRS) return ParseAttrs(ctx);
    SkipSpace(ctx);
    uint32_t len = NextToken(ctx);
    if (len == 0 && AtEnd(ctx)) return 0;  // only whitespace, comments and processing instructions
    // Without a token the fault is recorded already (a bad comment, a CDATA section without end).
    if (!ctx->tokenSeen) return XmlFault(ctx, ctx->cursor, KEL_XML_REASON_OTHER, "the text is not accepted here");
    const char *p = ctx->tokenStart;  // with len 0: the empty token, or the token read before
    if (p[0] == '>') return XmlFault(ctx, p, KEL_XML_REASON_BAD_MARKUP, "unexpected '>'");
    if (p[0] == '<') {
        if (p[1] == '/') return ParseEndTag(ctx);
        if (!XmlHasLit(p, XML_LIT_CDATA)) return ParseStartTag(ctx);
    }
    if (IsEmptyTagEnd(p)) return XmlFault(ctx, p, KEL_XML_REASON_BAD_MARKUP, "unexpected '/>'");
    if (ctx->state != XML_PARSE_CONTENT) return MisplacedText(ctx, p);  // text only after ">"
    return ParseElementText(ctx);
}

// A start tag, the token "<" just read: names `pending` and places it. Returns 0 or an error.
uint32_t ParseStartTag(XmlParseCtx *ctx) {
    const char *lt = ctx->tokenStart;
    uint32_t got = NextToken(ctx);
    if (got == 0 || !TokenIsWord(ctx))  // a "<" with no name
        return BadToken(ctx, got, KEL_XML_REASON_BAD_NAME, "'<' is followed by '$2', not by a name",
                        "unexpected end of input after '<'");
    ZEP_XML_NODE *node = ctx->pending;
    XmlSlice written = TokenSlice(ctx);
    size_t len = written.n;
    uint32_t rc = ctx->tokenPlain ? CopyPlain(ctx->pool, written.p, len, &node->name)
                                  : XmlCopyDecoded(ctx->pool, written.p, len, &node->name, &len);
    if (rc != 0) return SpanFault(ctx, rc, written.p, written.n);
    node->ownsName = 1;  // the whole qualified name until the element is closed
    if (len == 0)  // decodes to nothing (an empty CDATA): no name
        return XmlFault(ctx, written.p, KEL_XML_REASON_BAD_NAME, "element name $1 decodes to nothing", written);
    ctx->nameLen = static_cast<uint32_t>(len);
    if (ctx->trace && XmlTraceOpen(ctx, node, lt, written.p, written.n) != 0) return ZEP_XML_ERR_NO_MEMORY;
    got = NextToken(ctx);
    if (got == 0)
        return BadToken(ctx, got, KEL_XML_REASON_BAD_MARKUP, "unexpected '$2' in the start tag of <$1>",
                        "unexpected end of input inside the start tag of <$1>", written);
    if (TokenIsEmptyTagEnd(ctx)) {
        rc = CloseName(ctx, node, len);
        if (rc != 0) return rc;
        LinkPending(ctx, 0);
        if (ctx->trace) XmlTraceTagEnd(ctx, ctx->tokenStart + 2, true);
        ctx->state = XML_PARSE_IDLE;
        return 0;
    }
    LinkPending(ctx, 1);
    if (TokenIs(ctx, '>')) {
        ctx->state = XML_PARSE_CONTENT;
        if (ctx->trace) XmlTraceTagEnd(ctx, ctx->tokenStart + 1, false);
    } else {
        ctx->state = XML_PARSE_ATTRS;  // the token stays as the first attribute name
        ctx->attrTail = nullptr;
        ctx->attrCount = 0;
    }
    return 0;
}

// Places `pending` in the tree: the first start tag makes it the root (it is the document node);
// after an open element it becomes that element's first child, else the next sibling of the
// element placed last. openMode 1: the element may still get content; 0: it is closed.
void LinkPending(XmlParseCtx *ctx, uint32_t openMode) {
    ZEP_XML_NODE *node = ctx->pending;
    ZEP_XML_NODE *cur = ctx->current;
    if (!cur) {
        // the first start tag: the root element and the document are one record
    } else if (ctx->open) {
        node->parent = cur;
        cur->firstChild = node;
        cur->lastChild = node;
    } else {
        ZEP_XML_NODE *parent = cur->parent;
        node->parent = parent;
        cur->next = node;
        node->prev = cur;
        if (parent && parent->lastChild == cur) parent->lastChild = node;
    }
    ctx->current = node;
    ctx->pending = nullptr;
    ctx->open = openMode;
}

// Reads the attribute list of `current` from the token already read, and the end of its start
// tag. Returns 0 or an error; the attribute being made is released on failure, the ones linked
// stay with the element. The list's hash, if one was made, is released either way.
uint32_t ParseAttrs(XmlParseCtx *ctx) {
    uint32_t rc = ParseAttrList(ctx);
    XmlHookFree(ctx->attrSet);
    ctx->attrSet = nullptr;
    ctx->attrSetCap = 0;
    ctx->attrTail = nullptr;
    ctx->attrCount = 0;
    return rc;
}

// The attributes of `current` from the token at tokenStart on, then its ">" or "/>". Returns 0
// or an error.
uint32_t ParseAttrList(XmlParseCtx *ctx) {
    ZEP_XML_NODE *element = ctx->current;
    if (!TokenIsWord(ctx))  // a delimiter where a name belongs
        return XmlFault(ctx, ctx->tokenStart, KEL_XML_REASON_BAD_MARKUP, "unexpected '$2' in the start tag of <$O>",
                        {}, TokenSlice(ctx));
    for (;;) {
        XmlSlice written = TokenSlice(ctx);
        if (!XmlIsClass(written.p[-1], XML_CC_SPACE))
            return XmlFault(ctx, written.p, KEL_XML_REASON_BAD_MARKUP, "no whitespace before attribute $1", written);
        ZEP_XML_NODE *attr = RefAllocNode(ctx->pool, ZEP_XML_NODE_ATTR);
        if (!attr) return ZEP_XML_ERR_NO_MEMORY;
        // The name is decoded once, then split at its first colon in its own buffer.
        size_t len = written.n;
        uint32_t rc = ctx->tokenPlain ? CopyPlain(ctx->pool, written.p, len, &attr->name)
                                      : XmlCopyDecoded(ctx->pool, written.p, len, &attr->name, &len);
        attr->ownsName = 1;
        if (rc != 0)
            rc = SpanFault(ctx, rc, written.p, written.n);
        else if (len == 0)
            rc = XmlFault(ctx, written.p, KEL_XML_REASON_BAD_NAME, "attribute name $1 decodes to nothing", written);
        else if ((rc = SplitQName(ctx->pool, attr->name, len, &attr->prefix, &attr->name)) == ZEP_XML_ERR_PARSE)
            rc = XmlFault(ctx, written.p, KEL_XML_REASON_BAD_NAME, "name $1 has an empty prefix or local name",
                          written);
        uint32_t got = 0;
        if (rc == 0 && ((got = NextToken(ctx)) == 0 || !TokenIs(ctx, '=')))
            rc = BadToken(ctx, got, KEL_XML_REASON_BAD_MARKUP, "attribute $1 is followed by '$2', not by '='",
                          "unexpected end of input inside the start tag of <$O>", written);
        if (rc == 0 && ((got = NextToken(ctx)) == 0 || (!TokenIs(ctx, '"') && !TokenIs(ctx, '\''))))
            rc = BadToken(ctx, got, KEL_XML_REASON_UNQUOTED_VALUE, "attribute value not quoted",
                          "unexpected end of input inside the start tag of <$O>", written);
        const char *quote = ctx->tokenStart;
        const char *close = nullptr;
        if (rc == 0) {
            // The value runs to the same quote; the other quote, "<", ">" and line ends are its own.
            const char *from = ctx->cursor;
            close = FindByte(from, *quote, static_cast<size_t>(ctx->end - from));
            if (!close) {
                rc = XmlFault(ctx, ctx->end, KEL_XML_REASON_UNEXPECTED_END,
                              "unexpected end of input inside the value of attribute $1 begun at line $L", written, {},
                              quote);
            } else if (close > from) {
                size_t n = static_cast<size_t>(close - from);
                rc = XmlCopyDecoded(ctx->pool, from, n, &attr->value);
                if (rc != 0) rc = SpanFault(ctx, rc, from, n);
            }
            if (rc == 0 && attr->value) attr->ownsValue = 1;
        }
        if (rc == 0 && ctx->trace) rc = XmlTraceAttr(ctx, attr, written.p, written.n, quote, close);
        if (rc == 0 && (rc = AppendAttr(ctx, element, attr)) == ZEP_XML_ERR_EXIST)
            rc = XmlFault(ctx, written.p, KEL_XML_REASON_DUPLICATE_ATTR, "duplicate attribute $1", written);
        if (rc != 0) {
            XmlReleaseDetached(attr);
            return rc;
        }
        ctx->cursor = close + 1;
        got = NextToken(ctx);
        if (got == 0 || ctx->tokenStart[0] == '<')
            return BadToken(ctx, got, KEL_XML_REASON_BAD_MARKUP, "unexpected '$2' in the start tag of <$O>",
                            "unexpected end of input inside the start tag of <$O>");
        if (!IsDelimiter(ctx->tokenStart)) continue;  // the next attribute's name
        break;
    }
    ctx->state = XML_PARSE_CONTENT;
    if (TokenIsEmptyTagEnd(ctx)) {
        uint32_t rc = CloseName(ctx, element, ctx->nameLen);
        if (rc != 0) return rc;
        if (ctx->trace) XmlTraceTagEnd(ctx, ctx->tokenStart + 2, true);
        ctx->open = 0;
        ctx->state = XML_PARSE_IDLE;
        return 0;
    }
    if (!TokenIs(ctx, '>'))
        return XmlFault(ctx, ctx->tokenStart, KEL_XML_REASON_BAD_MARKUP, "unexpected '$2' in the start tag of <$O>",
                        {}, TokenSlice(ctx));
    if (ctx->trace) XmlTraceTagEnd(ctx, ctx->tokenStart + 1, false);
    return 0;
}

// ---- Duplicate attributes ----
// Up to kAttrLinear attributes an element's list is searched; past that a hash of the list's
// (prefix, name) pairs, made through the hooks, lives for the rest of the list, so that a long
// list costs linear time.

const uint32_t kAttrLinear = 8;
const uint32_t kAttrSetFirstCap = 32;

// The high and low halves of the 128-bit product, folded: a fast mixing step (that of wyhash).
uint64_t Mix(uint64_t a, uint64_t b) {
#if defined(__SIZEOF_INT128__)
    __uint128_t r = static_cast<__uint128_t>(a) * b;
    return static_cast<uint64_t>(r) ^ static_cast<uint64_t>(r >> 64);
#else
    uint64_t r = a * (b | 1);
    return r ^ (r >> 32);
#endif
}

// Hash of the string s, 8 bytes at a time, from the running hash h and the key k. The constants
// are wyhash's odd 64-bit mixing constants: any odd constants with well-spread bits would do;
// they keep words of zero bytes and short strings from mixing to the same value.
uint64_t HashBytes(const char *s, uint64_t h, uint64_t k) {
    size_t n = strlen(s);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        memcpy(&w, s + i, 8);
        h = Mix(w ^ k, h ^ 0xe7037ed1a0b428dbull);
    }
    uint64_t w = 0;
    memcpy(&w, s + i, n - i);
    return Mix(w ^ k ^ (static_cast<uint64_t>(n) << 56), h ^ 0x8ebc6af09c88c6e3ull);
}

// Hash of an attribute's (prefix, name), keyed by the addresses of the context and of this
// library's data: they differ between runs, so a document cannot be written to collide on purpose.
// The constants are more of wyhash's, setting apart a null prefix from an empty one.
uint64_t AttrHash(const XmlParseCtx *ctx, const ZEP_XML_NODE *attr) {
    uint64_t k = Mix(reinterpret_cast<uintptr_t>(ctx) ^ 0xa0761d6478bd642full,
                     reinterpret_cast<uintptr_t>(&kAttrLinear) | 1);
    uint64_t h = attr->prefix ? HashBytes(attr->prefix, k, k) : k ^ 0x589965cc75374cc3ull;
    return HashBytes(attr->name ? attr->name : "", h, ~k);
}

// Slot for an attribute of this hash and strings: the one holding it, or the empty one where it
// would go.
XmlAttrSlot *AttrSetProbe(XmlAttrSlot *set, uint32_t cap, uint64_t hash, const ZEP_XML_NODE *attr) {
    uint32_t mask = cap - 1;
    for (uint32_t i = static_cast<uint32_t>(hash) & mask;; i = (i + 1) & mask) {
        XmlAttrSlot *slot = &set[i];
        if (!slot->attr) return slot;
        if (slot->hash == hash && XmlStrCmp(slot->attr->prefix, attr->prefix) == 0 &&
            XmlStrCmp(slot->attr->name, attr->name) == 0)
            return slot;
    }
}

// A set of cap slots holding the attributes of the old set (or, with none, of the list at first).
// Returns 0 or ZEP_XML_ERR_NO_MEMORY with the old set kept.
uint32_t AttrSetGrow(XmlParseCtx *ctx, const ZEP_XML_NODE *element, uint32_t cap) {
    size_t bytes = static_cast<size_t>(cap) * sizeof(XmlAttrSlot);
    XmlAttrSlot *set = static_cast<XmlAttrSlot *>(XmlHookMalloc(bytes));
    if (!set) return ZEP_XML_ERR_NO_MEMORY;
    kel_memset_s(set, bytes, 0, bytes);
    if (ctx->attrSet) {
        for (uint32_t i = 0; i < ctx->attrSetCap; ++i) {
            const XmlAttrSlot &old = ctx->attrSet[i];
            if (old.attr) *AttrSetProbe(set, cap, old.hash, old.attr) = old;
        }
    } else {
        for (ZEP_XML_NODE *a = element->firstAttr; a; a = a->next) {
            uint64_t h = AttrHash(ctx, a);
            XmlAttrSlot *slot = AttrSetProbe(set, cap, h, a);
            slot->hash = h;
            slot->attr = a;
        }
    }
    XmlHookFree(ctx->attrSet);
    ctx->attrSet = set;
    ctx->attrSetCap = cap;
    return 0;
}

// Appends attr to the list of current's attributes being read, unless one with the same prefix and
// name is there. Returns 0, ZEP_XML_ERR_EXIST or ZEP_XML_ERR_NO_MEMORY (list unchanged).
uint32_t AppendAttr(XmlParseCtx *ctx, ZEP_XML_NODE *element, ZEP_XML_NODE *attr) {
    if (ctx->attrCount < kAttrLinear) {
        for (const ZEP_XML_NODE *a = element->firstAttr; a; a = a->next)
            if (XmlStrCmp(a->prefix, attr->prefix) == 0 && XmlStrCmp(a->name, attr->name) == 0)
                return ZEP_XML_ERR_EXIST;
    } else {
        if (!ctx->attrSet || (ctx->attrCount + 1) * 2 > ctx->attrSetCap) {
            uint32_t cap = ctx->attrSet ? ctx->attrSetCap * 2 : kAttrSetFirstCap;
            if (cap > (1u << 30)) return ZEP_XML_ERR_NO_MEMORY;
            uint32_t rc = AttrSetGrow(ctx, element, cap);
            if (rc != 0) return rc;
        }
        uint64_t h = AttrHash(ctx, attr);
        XmlAttrSlot *slot = AttrSetProbe(ctx->attrSet, ctx->attrSetCap, h, attr);
        if (slot->attr) return ZEP_XML_ERR_EXIST;
        slot->hash = h;
        slot->attr = attr;
    }
    if (ctx->attrTail)
        ctx->attrTail->next = attr;
    else
        element->firstAttr = attr;
    ctx->attrTail = attr;
    attr->parent = element;
    ++ctx->attrCount;
    return 0;
}

// ---- End tags and text ----

// An end tag, the token "</" just read: closes `current` when it is open, else its parent.
// Returns 0 or an error; the state stays as it was.
uint32_t ParseEndTag(XmlParseCtx *ctx) {
    const char *endTag = ctx->tokenStart;
    if (EndTagName(ctx) == 0) return ZEP_XML_ERR_PARSE;
    XmlSlice written = TokenSlice(ctx);
    if (!ctx->open) {  // current is closed already: this end tag closes its parent
        if (ctx->current) ctx->current = ctx->current->parent;
    }
    ctx->open = 0;
    ZEP_XML_NODE *element = ctx->current;
    if (!element)  // nothing left to close
        return XmlFault(ctx, endTag, KEL_XML_REASON_TAG_MISMATCH, "end tag </$1> closes no open element", written);
    size_t len = 0;
    uint32_t rc = MatchEndName(ctx, element, &len);
    if (rc == 0) rc = CloseName(ctx, element, len);
    if (rc != 0) return rc;
    const char *valueStart = nullptr;
    if (ctx->state == XML_PARSE_CONTENT && endTag > ctx->text && endTag[-1] != '>') {
        // Whitespace after the element's last markup becomes its value: the span from the
        // nearest ">" before the name up to the "</".
        const char *gt = ctx->tokenStart - 1;
        while (gt > ctx->text && *gt != '>') --gt;
        if (*gt != '>' || gt > endTag)  // markup between "</" and the name
            return XmlFault(ctx, endTag, KEL_XML_REASON_BAD_MARKUP,
                            "a comment or processing instruction inside the end tag </$1>", written);
        valueStart = gt + 1;
        size_t n = static_cast<size_t>(endTag - valueStart);
        rc = XmlCopyDecoded(ctx->pool, valueStart, n, &element->value);
        if (rc != 0) return SpanFault(ctx, rc, valueStart, n);
        element->ownsValue = 1;
    }
    SkipSpace(ctx);
    if (EndTagClose(ctx, written) != 0) return ZEP_XML_ERR_PARSE;
    if (ctx->trace) XmlTraceClose(ctx, valueStart, valueStart ? endTag : nullptr, ctx->tokenStart + 1);
    return 0;
}

// The text of the open element `current`, from the token at tokenStart, and the end tag that
// must follow it. Returns 0 or an error.
uint32_t ParseElementText(XmlParseCtx *ctx) {
    if (!ctx->open) return MisplacedText(ctx, ctx->tokenStart);  // text only right after its start tag
    ZEP_XML_NODE *element = ctx->current;
    // Only the spaces (0x20) right before the first token belong to the text: a host writes a
    // value with leading spaces on the line of its start tag (<v>  x</v>), while a line end or a
    // tab before them is the layout of the file, and is dropped with everything before it.
    const char *start = ctx->tokenStart;
    while (start > ctx->text && start[-1] == ' ') --start;
    // The text runs to the first "<" that does not begin a CDATA section. The token itself holds
    // no such "<" (its sections are whole), so the search goes on from its end.
    const char *p = ctx->cursor;
    bool plain = ctx->tokenPlain != 0;
    for (;;) {
        p = FindByte(p, '<', static_cast<size_t>(ctx->end - p));
        if (!p)  // the text runs to the end of the input
            return XmlFault(ctx, ctx->end, KEL_XML_REASON_UNEXPECTED_END, "unexpected end of input inside <$O>");
        if (!XmlHasLit(p, XML_LIT_CDATA)) break;
        const char *close = XmlFindLit(p + kXmlLiterals[XML_LIT_CDATA].len, ctx->end, XML_LIT_CDATA_END);
        if (!close)
            return XmlFault(ctx, ctx->end, KEL_XML_REASON_UNEXPECTED_END,
                            "unexpected end of input inside a CDATA section begun at line $L", {}, {}, p);
        p = close + kXmlLiterals[XML_LIT_CDATA_END].len;
        plain = false;
    }
    ctx->cursor = p;
    size_t len = static_cast<size_t>(p - start);
    // The one "<" of the span is its end; a reference or a line end with a CR needs decoding.
    if (plain) plain = !FindByte(start, '&', len) && !FindByte(start, '\r', len);
    uint32_t rc = plain ? CopyPlain(ctx->pool, start, len, &element->value)
                        : XmlCopyDecoded(ctx->pool, start, len, &element->value);
    if (rc != 0) return SpanFault(ctx, rc, start, len);
    element->ownsValue = 1;
    uint32_t got = NextToken(ctx);
    if (got != 2 || !XmlHasLit(ctx->tokenStart, XML_LIT_END_TAG)) {
        if (got != 0 && ctx->tokenStart[0] == '<')  // a child element after the text
            return XmlFault(ctx, ctx->tokenStart, KEL_XML_REASON_MIXED_CONTENT,
                            "text beside child elements is not kept (in <$O>)");
        return BadToken(ctx, got, KEL_XML_REASON_OTHER,
                        "the text of <$O> goes on after a comment or processing instruction",
                        "unexpected end of input inside <$O>");
    }
    if (EndTagName(ctx) == 0) return ZEP_XML_ERR_PARSE;
    XmlSlice written = TokenSlice(ctx);
    rc = MatchEndName(ctx, element, &len);
    if (rc == 0) rc = CloseName(ctx, element, len);
    if (rc != 0) return rc;
    element->ownsName = 1;
    if (EndTagClose(ctx, written) != 0) return ZEP_XML_ERR_PARSE;
    if (ctx->trace) XmlTraceClose(ctx, start, p, ctx->tokenStart + 1);
    ctx->open = 0;
    ctx->state = XML_PARSE_IDLE;
    return 0;
}

// The name of an end tag, after its "</". Returns its length, or 0 after recording the fault.
uint32_t EndTagName(XmlParseCtx *ctx) {
    uint32_t got = NextToken(ctx);
    if (got != 0 && TokenIsWord(ctx)) return got;
    BadToken(ctx, got, KEL_XML_REASON_BAD_NAME, "'</' is followed by '$2', not by a name",
             "unexpected end of input after '</'");
    return 0;
}

// The ">" that ends the end tag `written`. Returns 0 or ZEP_XML_ERR_PARSE.
uint32_t EndTagClose(XmlParseCtx *ctx, XmlSlice written) {
    uint32_t got = NextToken(ctx);
    if (got != 0 && TokenIs(ctx, '>')) return 0;
    return BadToken(ctx, got, KEL_XML_REASON_BAD_MARKUP, "unexpected '$2' in the end tag </$1>",
                    "unexpected end of input inside the end tag </$1>", written);
}

// End-tag names of this many bytes or more decode into a hook buffer, shorter ones on the stack.
const size_t kEndNameOnStack = 256;

// Whether the end-tag name just read decodes to the element's whole qualified name; *len gets
// that name's length. Returns 0, ZEP_XML_ERR_PARSE (differs, bad reference) or
// ZEP_XML_ERR_NO_MEMORY.
uint32_t MatchEndName(XmlParseCtx *ctx, const ZEP_XML_NODE *element, size_t *len) {
    const char *name = element->name ? element->name : "";
    size_t tokenLen = ctx->tokenLen;
    if (ctx->tokenPlain) {  // the token holds no zero: strncmp stops at the end of a shorter name
        *len = tokenLen;
        if (strncmp(name, ctx->tokenStart, tokenLen) == 0 && name[tokenLen] == '\0') return 0;
        return EndTagMismatch(ctx);
    }
    size_t n = strlen(name);
    *len = n;
    if (n > tokenLen) return EndTagMismatch(ctx);  // decoding never lengthens a name
    char local[kEndNameOnStack];
    char *buf = tokenLen < sizeof(local) ? local : static_cast<char *>(XmlHookMalloc(tokenLen + 1));
    if (!buf) return ZEP_XML_ERR_NO_MEMORY;
    size_t got = 0;
    uint32_t rc = XmlDecode(buf, ctx->tokenStart, static_cast<int64_t>(tokenLen), &got);
    bool same = rc == 0 && got == n && memcmp(buf, name, n) == 0;
    if (buf != local) XmlHookFree(buf);
    if (rc != 0) return SpanFault(ctx, rc, ctx->tokenStart, tokenLen);
    return same ? 0 : EndTagMismatch(ctx);
}

// Splits the qualified name of an element that is being closed (the innermost open one).
// Returns as SplitQName, recording a colon fault.
uint32_t CloseName(XmlParseCtx *ctx, ZEP_XML_NODE *element, size_t len) {
    uint32_t rc = SplitQName(ctx->pool, element->name, len, &element->prefix, &element->name);
    if (rc != ZEP_XML_ERR_PARSE) return rc;
    return XmlFault(ctx, nullptr, KEL_XML_REASON_BAD_NAME, "name $O has an empty prefix or local name");
}

// Splits the decoded qualified name in its own buffer `name` (len bytes) at its first colon: the
// prefix becomes a new copy in *outPrefix, the local name moves to the front of the buffer, which
// *outName then holds. Without a colon nothing changes. Returns 0, ZEP_XML_ERR_PARSE (colon first
// or last) or ZEP_XML_ERR_NO_MEMORY (nothing changed).
uint32_t SplitQName(ZEP_XML_POOL *pool, char *name, size_t len, char **outPrefix, char **outName) {
    const char *colon = FindByte(name, ':', len);
    if (!colon) return 0;
    size_t k = static_cast<size_t>(colon - name);
    if (k == 0 || k == len - 1) return ZEP_XML_ERR_PARSE;
    char *prefix = XmlParseAlloc(pool, k + 1);
    if (!prefix) return ZEP_XML_ERR_NO_MEMORY;
    kel_memcpy_s(prefix, k + 1, name, k);
    prefix[k] = '\0';
    *outPrefix = prefix;
    // The local name and its zero move to the front of the name's own buffer.
    kel_memmove_s(name, len, colon + 1, len - k);
    *outName = name;
    return 0;
}

// ---- Tokens ----

// Length of the token read at the cursor (after comments, processing instructions and
// whitespace), 0 when there is none; tokenStart/tokenLen/tokenPlain/tokenSeen describe it. The
// common tokens are read inline: a one-byte delimiter, a "<" or "</" that begins no comment,
// processing instruction or CDATA section, a word right at the cursor.
inline uint32_t NextToken(XmlParseCtx *ctx) {
    const char *p = ctx->cursor;
    if (p >= ctx->end) return 0;
    char c = p[0];
    uint8_t cls = kXmlByteClasses.c[static_cast<unsigned char>(c)];
    int64_t len;
    uint32_t plain = 1;
    if (cls & XML_CC_SINGLE) {
        len = 1;
    } else if (c == '<' && p[1] != '!' && p[1] != '?') {
        len = p[1] == '/' ? 2 : 1;
    } else if (!(cls & XML_CC_DELIM) && c != '/' && c != '\0') {
        len = WordLength(p, ctx->end, &plain);
        if (len < 0) return UnclosedCData(ctx);
    } else {
        return NextTokenAfterSkip(ctx);
    }
    return TakeToken(ctx, p, len, plain);
}

// NextToken for the other cases: whitespace or markup to skip first, a "/", a CDATA section, the
// end of the input. A lone "/" is an empty token (0, with tokenStart at it).
uint32_t NextTokenAfterSkip(XmlParseCtx *ctx) {
    if (SkipMiscFast(ctx) != 0) return 0;
    if (AtEnd(ctx)) return 0;
    const char *p = ctx->cursor;
    int64_t len;
    uint32_t plain = 1;
    char c = p[0];
    if (XmlIsClass(c, XML_CC_SINGLE))
        len = 1;
    else if (c == '<')
        len = XmlHasLit(p, XML_LIT_CDATA) ? WordLength(p, ctx->end, &plain) : p[1] == '/' ? 2 : 1;
    else if (c == '/')
        len = p[1] == '>' ? 2 : 0;
    else
        len = WordLength(p, ctx->end, &plain);
    if (len < 0) return UnclosedCData(ctx);
    return TakeToken(ctx, p, len, plain);
}

// Length of the word at p; -1 when a CDATA section in it has no "]]>". *plain is cleared when the
// word holds a reference or a CDATA section.
inline int64_t WordLength(const char *p, const char *end, uint32_t *plain) {
    const char *q = p;
    for (;;) {
        while (!XmlIsClass(*q, XML_CC_WORD)) ++q;
        char c = *q;
        if (c == '<') {
            if (!XmlHasLit(q, XML_LIT_CDATA)) break;
            const char *close = XmlFindLit(q + kXmlLiterals[XML_LIT_CDATA].len, end, XML_LIT_CDATA_END);
            if (!close) return -1;
            q = close + kXmlLiterals[XML_LIT_CDATA_END].len;  // the section belongs to the word whole
            *plain = 0;
        } else if (c == '&') {
            *plain = 0;
            ++q;
        } else if (c == ']' || c == '-' || c == '/') {
            if (IsDelimiter(q)) break;  // "]]>", "-->", "/>"
            ++q;
        } else {
            break;  // the zero or a one-byte delimiter
        }
    }
    return q - p;
}

// Records the token of len bytes at p (plain: no reference and no CDATA section in it) and moves
// the cursor past it. Returns len.
inline uint32_t TakeToken(XmlParseCtx *ctx, const char *p, int64_t len, uint32_t plain) {
    ctx->tokenStart = p;
    ctx->tokenLen = static_cast<uint32_t>(len);
    ctx->tokenPlain = plain;
    ctx->cursor = p + len;
    ctx->tokenSeen = 1;
    return static_cast<uint32_t>(len);
}

// ---- Skipped markup ----

// SkipMisc with its common case inline: no comment or processing instruction at the cursor, only
// whitespace to pass over.
inline uint32_t SkipMiscFast(XmlParseCtx *ctx) {
    const char *p = ctx->cursor;
    if (p[0] == '<' && (p[1] == '!' || p[1] == '?')) return SkipMisc(ctx);
    SkipSpace(ctx);
    return 0;
}

// Skips the comments and processing instructions at the cursor, and whitespace between and after
// them. Returns 0 or ZEP_XML_ERR_PARSE (a bad comment leaves the cursor on it; an unfinished
// processing instruction leaves it at the end of the input, where the step sees the end).
uint32_t SkipMisc(XmlParseCtx *ctx) {
    for (;;) {
        const char *p = ctx->cursor;
        if (p[0] != '<') break;  // neither "<!--" nor "<?" can begin here
        if (XmlHasLit(p, XML_LIT_COMMENT)) {
            // The first "-->" from the opening on; it must not overlap "<!--", and the text before
            // it must not end with "-" (the empty comment "<!---->" is well formed).
            const char *close = XmlFindLit(p + 2, ctx->end, XML_LIT_COMMENT_END);
            const char *body = p + kXmlLiterals[XML_LIT_COMMENT].len;
            if (!close)
                return XmlFault(ctx, ctx->end, KEL_XML_REASON_UNEXPECTED_END,
                                "unexpected end of input inside a comment begun at line $L", {}, {}, p);
            if (close < body)
                return XmlFault(ctx, p, KEL_XML_REASON_BAD_MARKUP, "the '-->' of a comment overlaps its '<!--'");
            if (close != body && close[-1] == '-')
                return XmlFault(ctx, close - 1, KEL_XML_REASON_BAD_MARKUP, "a comment ends with '--->'");
            ctx->cursor = close + kXmlLiterals[XML_LIT_COMMENT_END].len;
        } else if (XmlHasLit(p, XML_LIT_PI)) {
            // From "<?" to the first "?>" after the "<": "<?>" is a complete one.
            const char *close = XmlFindLit(p + 1, ctx->end, XML_LIT_PI_END);
            if (!close) {
                ctx->cursor = ctx->end;
                return XmlFault(ctx, ctx->end, KEL_XML_REASON_UNEXPECTED_END,
                                "unexpected end of input inside a processing instruction begun at line $L", {}, {}, p);
            }
            ctx->cursor = close + kXmlLiterals[XML_LIT_PI_END].len;
        } else {
            break;
        }
        SkipSpace(ctx);
    }
    SkipSpace(ctx);
    return 0;
}

// Moves the cursor just past the next occurrence of the literal. Returns 0, or ZEP_XML_ERR_PARSE
// with the cursor at the end of the input when there is none.
uint32_t SkipPast(XmlParseCtx *ctx, XmlLit literal) {
    const char *hit = XmlFindLit(ctx->cursor, ctx->end, literal);
    if (!hit) {
        ctx->cursor = ctx->end;
        return ZEP_XML_ERR_PARSE;
    }
    ctx->cursor = hit + kXmlLiterals[literal].len;
    return 0;
}

// Skips the document type declaration at the cursor (which is at "<!DOCTYPE"): "<" and ">" are
// counted, double-quoted strings passed over. Returns 0 with the cursor past its ">", or
// ZEP_XML_ERR_PARSE with the cursor unchanged.
uint32_t SkipDoctype(XmlParseCtx *ctx) {
    const char *p = ctx->cursor + 1;
    uint32_t depth = 1;
    for (;;) {
        if (depth == 0) {
            ctx->cursor = p;
            return 0;
        }
        char c = *p;
        if (c == 0)
            return XmlFault(ctx, ctx->end, KEL_XML_REASON_UNEXPECTED_END,
                            "unexpected end of input inside the document type declaration begun at line $L", {}, {},
                            ctx->cursor);
        if (c == '<') {
            ++depth;
        } else if (c == '>') {
            --depth;
        } else if (c == '"') {  // only double quotes shield brackets
            const char *close = FindByte(p + 1, '"', static_cast<size_t>(ctx->end - (p + 1)));
            if (!close)
                return XmlFault(ctx, ctx->end, KEL_XML_REASON_UNEXPECTED_END,
                                "unexpected end of input inside a quoted string begun at line $L", {}, {}, p);
            p = close;
        }
        ++p;
    }
}

// Moves the cursor over whitespace ("\n\t\r " only); stops at any other byte, the zero included.
inline void SkipSpace(XmlParseCtx *ctx) {
    const char *p = ctx->cursor;
    while (XmlIsClass(*p, XML_CC_SPACE)) ++p;
    ctx->cursor = p;
}

// ---- Faults ----
// Every failure of the grammar goes through XmlFault (xml_parse.h), which records it in a traced
// parse; the helpers here name the common ones.

// rc of a failed copy or match of the span (src, len); a traced parse records the bad item.
uint32_t SpanFault(XmlParseCtx *ctx, uint32_t rc, const char *src, size_t len) {
    return rc == ZEP_XML_ERR_PARSE && ctx->trace ? XmlTraceBadSpan(ctx, src, len) : rc;
}

// No token (len 0) or the wrong one: at the end of the input an unexpected end (endTmpl), else a
// fault of `reason` at the token, or at the cursor when there is none ($2 in tmpl).
uint32_t BadToken(XmlParseCtx *ctx, uint32_t len, uint32_t reason, const char *tmpl, const char *endTmpl,
                  XmlSlice a) {
    if (len == 0 && AtEnd(ctx)) return XmlFault(ctx, ctx->end, KEL_XML_REASON_UNEXPECTED_END, endTmpl, a);
    XmlSlice got = len ? TokenSlice(ctx) : XmlSlice{ctx->cursor, 1};
    return XmlFault(ctx, got.p, reason, tmpl, a, got);
}

// Text where none may stand (before or after the top-level element, or beside child elements),
// found at p; `current` is closed.
uint32_t MisplacedText(XmlParseCtx *ctx, const char *p) {
    if (!ctx->current) {
        const unsigned char *u = reinterpret_cast<const unsigned char *>(p);
        bool bom = p == ctx->text && ((u[0] == 0xFE && u[1] == 0xFF) || (u[0] == 0xFF && u[1] == 0xFE));
        if (bom)
            return XmlFault(ctx, p, KEL_XML_REASON_BYTE_ORDER_MARK,
                            "the text is UTF-16 (it begins with a UTF-16 byte order mark); convert it to UTF-8");
        return XmlFault(ctx, p, KEL_XML_REASON_EXTRA_CONTENT, "text before the root element");
    }
    if (!ctx->current->parent)
        return XmlFault(ctx, p, KEL_XML_REASON_EXTRA_CONTENT, "text after the top-level element");
    return XmlFault(ctx, p, KEL_XML_REASON_MIXED_CONTENT, "text beside child elements is not kept (in <$O>)");
}

// The word at the cursor holds a CDATA section without "]]>": no token (0), the token fields stay.
uint32_t UnclosedCData(XmlParseCtx *ctx) {
    if (ctx->trace) {
        // The section meant is the word's first one without an end: the scan passed the others.
        const char *open = XmlFindLit(ctx->cursor, ctx->end, XML_LIT_CDATA);
        while (open) {
            const char *close = XmlFindLit(open + kXmlLiterals[XML_LIT_CDATA].len, ctx->end, XML_LIT_CDATA_END);
            if (!close) break;
            open = XmlFindLit(close + kXmlLiterals[XML_LIT_CDATA_END].len, ctx->end, XML_LIT_CDATA);
        }
        XmlFault(ctx, ctx->end, KEL_XML_REASON_UNEXPECTED_END,
                 "unexpected end of input inside a CDATA section begun at line $L", {}, {}, open ? open : ctx->cursor);
    }
    return 0;
}

// The end-tag name just read is not the open element's.
uint32_t EndTagMismatch(XmlParseCtx *ctx) {
    return XmlFault(ctx, ctx->tokenStart, KEL_XML_REASON_TAG_MISMATCH,
                    "end tag </$1> does not match <$O> opened at line $L", TokenSlice(ctx));
}

}  // namespace

}  // namespace kel_xml_ref
