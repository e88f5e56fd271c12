// SPDX-License-Identifier: MIT
/*
** xml_parse.cpp -- XML text and files in, trees out.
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

#include "xml_parse.h"

// Hashed attribute lists (AppendAttr) hold their members in these slots.
struct XmlAttrSlot {
    uint64_t hash;
    ZEP_XML_NODE *attr;  // null: empty slot
};

// The first attributes of a list, with a signature of each qualified name, on the stack of the
// list's reader (AppendAttr).
struct XmlAttrSig {
    uint32_t sig;
    const ZEP_XML_NODE *attr;
};

namespace {

const uint32_t kAttrOnStack = 32;  // attributes of a list checked on the stack (Duplicate attributes)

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
uint32_t FastSteps(XmlParseCtx *ctx);
inline const char *ScanPlainName(const char *p, const char **colon);
inline size_t EndNameMatch(const char *q, const char *name, size_t *colon = nullptr);
inline const char *SkipSpaceIn(const char *s, const char *end, bool *cr);
uint32_t ParseStep(XmlParseCtx *ctx);
uint32_t ParseStartTag(XmlParseCtx *ctx);
void LinkPending(XmlParseCtx *ctx, bool mayTakeContent);
inline void PlaceNode(ZEP_XML_NODE *node, ZEP_XML_NODE *cur, bool open);
uint32_t ParseAttrs(XmlParseCtx *ctx);
uint32_t ParseAttrList(XmlParseCtx *ctx);
uint32_t AppendAttr(XmlParseCtx *ctx, ZEP_XML_NODE *element, ZEP_XML_NODE *attr, XmlAttrSig *sigs, uint32_t sig);
inline uint32_t NameSig(const char *name, size_t len);
uint32_t ParseEndTag(XmlParseCtx *ctx);
uint32_t ParseElementText(XmlParseCtx *ctx);
uint32_t EndTagName(XmlParseCtx *ctx);
uint32_t EndTagClose(XmlParseCtx *ctx, XmlSlice written);
uint32_t MatchEndName(XmlParseCtx *ctx, const ZEP_XML_NODE *element, size_t *len);
inline size_t PlainEndName(XmlParseCtx *ctx, const char *q, const ZEP_XML_NODE *element);
inline uint32_t CloseName(XmlParseCtx *ctx, ZEP_XML_NODE *element, size_t len);
inline uint32_t CloseNameAt(XmlParseCtx *ctx, ZEP_XML_NODE *element, size_t len, size_t colon);
inline uint32_t SplitQName(ZEP_XML_POOL *pool, char *name, size_t len, char **outPrefix, char **outName);
inline uint32_t SplitQNameAt(ZEP_XML_POOL *pool, char *name, size_t len, size_t i, char **outPrefix, char **outName);
inline size_t FindColon(const char *p, size_t n, const char *end);
inline void MoveLocalName(char *name, size_t len, size_t k);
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
    XmlCopyBytes(buf, len + 1, src, len);
    buf[len] = '\0';
    return 0;
}

}  // namespace

// ---- Entry points ----

extern "C" uint32_t ZEP_XML_Parse(const char *text, ZEP_XML_NODE **outDoc) {
    return ParseString(text, outDoc, false);
}

extern "C" uint32_t ZEP_XML_ParseEx(const char *text, ZEP_XML_NODE **outDoc) {
    return ParseString(text, outDoc, true);
}

extern "C" uint32_t ZEP_XML_ParseFile(const char *path, ZEP_XML_NODE **outDoc) {
    return ParseFilePath(path, outDoc, false);
}

extern "C" uint32_t ZEP_XML_ParseFileEx(const char *path, ZEP_XML_NODE **outDoc) {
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
    ZEP_XML_NODE *doc = XmlAllocNode(ctx->pool, ZEP_XML_NODE_DOCUMENT);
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
        if (!ctx->trace && ctx->state != XML_PARSE_ATTRS) {
            rc = FastSteps(ctx);  // as many steps as it can take; the others come here
            if (rc != 0 || AtEnd(ctx)) break;
        }
        if (ctx->state != XML_PARSE_ATTRS && !ctx->pending) {
            ctx->pending = XmlAllocNode(ctx->pool, ZEP_XML_NODE_ELEMENT);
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

// ---- Fast steps ----
// The common shapes of markup, read in one pass with the scanner's state in locals: a start tag
// whose names are plain and whose attributes stand as name="value" after whitespace (at most
// kAttrOnStack of them), an end tag that names the element it closes plainly, and an element's
// text with that end tag. Each step is looked over whole before anything changes, so any other
// shape (comments, processing instructions, references or CDATA in names, a step that fails)
// ends the run at the start of its step, where ParseStep reads it. The records, strings, links
// and splits are made in the order ParseStep makes them, so the tree, the arena and the hook
// calls come out the same. A traced parse takes no fast step: its recorder sees every item.

// An attribute of a start tag being read: its name, its value between the quotes, and whether
// the value holds nothing to decode.
struct FastAttr {
    const char *name;
    const char *value;
    uint32_t nameLen;
    uint32_t colon;  // place of the name's first ":", nameLen when it has none
    uint32_t valueLen;
    bool plain;
};

// End of the name at p as a word scan reads it (up to a one-byte delimiter, "]]>", "-->", "/>"
// or the zero), or null when it holds a reference or a "<" (left to the tokens) or begins with
// "/" (which the tokens read as an empty token, not as the start of a word). *colon gets the
// name's first ":", or null.
inline const char *ScanPlainName(const char *p, const char **colon) {
    *colon = nullptr;
    if (*p == '/') return nullptr;
    const char *q = p;
    for (;;) {
        while (!XmlIsClass(*q, XML_CC_WORD | XML_CC_COLON)) ++q;
        char c = *q;
        if (c == ':') {
            if (!*colon) *colon = q;
            ++q;
            continue;
        }
        if (c == '-' || c == ']' || c == '/') {
            if (IsDelimiter(q)) return q;
            ++q;
            continue;
        }
        return c == '&' || c == '<' ? nullptr : q;
    }
}

// The arena as the fast steps take from it: the block that serves the next request (the
// arena's `scan`), with that block's `cur` and `left` held here, in registers, so that requests in
// a row do not wait on each other through memory. They are written back to the block (Sync)
// before anything else takes from the arena and read again after (Load); every request gives the
// result and arena state that XmlPoolTake would. Without an arena (pool null) requests go through
// the hooks.
struct FastArena {
    ZEP_XML_POOL *pool;
    ZEP_XML_POOL *blk;
    unsigned char *cur;
    int32_t left;

    void Load() {
        if (!pool) return;
        blk = XmlPoolTailOf(pool)->scan;
        cur = blk->cur;
        left = blk->left;
    }
    void Sync() {
        if (!pool) return;
        blk->cur = cur;
        blk->left = left;
    }
    // n bytes (0 < n < INT32_MAX) at a multiple of align when the block has room for them after
    // the padding; null with nothing changed otherwise.
    void *TakeInBlock(size_t n, size_t align) { return XmlRoomTake(cur, left, static_cast<int32_t>(n), align); }
    // n bytes (0 < n < INT32_MAX) from the arena at a multiple of align, from another block when
    // this one has no room. Null on failure.
    void *Take(size_t n, size_t align) {
        if (void *p = TakeInBlock(n, align)) return p;
        Sync();
        void *p = XmlPoolAllocAligned(pool, static_cast<int64_t>(n), align);
        Load();
        return p;
    }
    // XmlAllocNode for the fast steps. Null on failure.
    ZEP_XML_NODE *Node(int32_t kind) {
        if (!pool) return XmlAllocNode(nullptr, kind);
        void *mem = Take(XmlRecordSize(kind), alignof(ZEP_XML_NODE));
        return mem ? XmlInitNode(mem, pool, kind) : nullptr;
    }
    // CopyPlain for the fast steps: the arena's bytes are zero already, so only the span is
    // written. Returns 0 or ZEP_XML_ERR_NO_MEMORY.
    uint32_t Copy(const char *src, size_t len, char **out) {
        if (!pool || len == 0) return CopyPlain(pool, src, len, out);
        char *buf = static_cast<char *>(Take(len + 1, 1));
        if (!buf) return ZEP_XML_ERR_NO_MEMORY;
        XmlCopyBytes(buf, len + 1, src, len);
        *out = buf;
        return 0;
    }
    // XmlCopyDecoded with the arena written back around it.
    uint32_t CopyDecoded(const char *src, size_t len, char **out) {
        Sync();
        uint32_t rc = XmlCopyDecoded(pool, src, len, out);
        Load();
        return rc;
    }
    // CloseNameAt with the arena written back around it; a name without colon takes nothing.
    uint32_t Close(XmlParseCtx *ctx, ZEP_XML_NODE *element, size_t len, size_t colon) {
        if (colon == len) return 0;
        Sync();
        uint32_t rc = CloseNameAt(ctx, element, len, colon);
        Load();
        return rc;
    }
    // SplitQNameAt of an attribute's name, with the arena written back around it.
    uint32_t Split(ZEP_XML_NODE *attr, size_t len, size_t colon) {
        if (colon == len) return 0;
        Sync();
        uint32_t rc = SplitQNameAt(pool, attr->name, len, colon, &attr->prefix, &attr->name);
        Load();
        return rc;
    }
};

// Bit of a name signature in the 64-bit filter of a start tag's attribute names: when its bit is
// clear no attribute before has that signature, and the pairwise comparison is skipped.
inline uint64_t SigBit(uint32_t sig) { return 1ull << ((sig * 0x9E3779B1u) >> 26); }

// First byte at or after s that is not whitespace; *cr is set when a CR was passed. Line ends
// and indentation are passed 16 bytes at a time where the target has SSE2.
inline const char *SkipSpaceIn(const char *s, const char *end, bool *cr) {
#if defined(__SSE2__)
    while (end - s >= 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
        __m128i r = _mm_cmpeq_epi8(x, _mm_set1_epi8('\r'));
        __m128i sp = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\n'))),
                                  _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\t')), r));
        unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(sp)) & 0xFFFFu;
        unsigned crs = static_cast<unsigned>(_mm_movemask_epi8(r));
        if (other) {
            unsigned n = static_cast<unsigned>(__builtin_ctz(other));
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

// Runs fast steps from the cursor until the end of the input or a step they do not take; the
// context is then as ParseStep would have left it. Returns 0, or the error of the step that
// failed (ZEP_XML_ERR_NO_MEMORY, ZEP_XML_ERR_PARSE), with `pending` still owning what it holds.
uint32_t FastSteps(XmlParseCtx *ctx) {
    ZEP_XML_POOL *const pool = ctx->pool;
    const char *const text = ctx->text;
    const char *const end = ctx->end;
    const char *p = ctx->cursor;
    ZEP_XML_NODE *current = ctx->current;
    ZEP_XML_NODE *pending = ctx->pending;
    uint32_t open = ctx->open;
    int32_t state = ctx->state;
    const char *tok = nullptr;  // the last ">" or "/>" read, the token a step ends with
    uint32_t tokLen = 0;
    uint32_t rc = 0;
    FastArena arena = {pool, nullptr, nullptr, 0};
    arena.Load();
    FastAttr attrs[kAttrOnStack];
    XmlAttrSig sigs[kAttrOnStack];
    while (p < end) {
        if (!pending && !(pending = arena.Node(ZEP_XML_NODE_ELEMENT))) {
            rc = ZEP_XML_ERR_NO_MEMORY;
            break;
        }
        const char *s = p;
        bool cr = false;  // a CR among the whitespace (it would need decoding)
        if (XmlIsClass(*s, XML_CC_SPACE)) s = SkipSpaceIn(s, end, &cr);
        if (s == end) {
            p = s;
            break;
        }
        if (s[0] == '<' && s[1] == '/') {
            // An end tag: closes `current` when it is open, else its parent. Whitespace right
            // after the last markup of an element whose start tag ended with ">" is its value.
            ZEP_XML_NODE *closing = open ? current : current ? current->parent : nullptr;
            size_t colon = 0;
            size_t len = closing && closing->name ? EndNameMatch(s + 2, closing->name, &colon) : 0;
            bool value = state == XML_PARSE_CONTENT && s > text && s[-1] != '>';
            if (len == 0 || (value && (p == text || p[-1] != '>'))) break;
            current = closing;
            open = 0;
            if ((rc = arena.Close(ctx, closing, len, colon)) != 0) break;
            if (value) {
                size_t n = static_cast<size_t>(s - p);
                rc = cr ? arena.CopyDecoded(p, n, &closing->value) : arena.Copy(p, n, &closing->value);
                if (rc != 0) break;
                closing->ownsValue = 1;
            }
            tok = s + 2 + len;
            tokLen = 1;
            p = tok + 1;
            continue;
        }
        if (s[0] == '<') {
            // A start tag: the name and every attribute are found first, then stored.
            if (s[1] == '!' || s[1] == '?') break;
            const char *name = s + 1;
            const char *colon;  // of the element's name, then of each attribute's
            const char *t = ScanPlainName(name, &colon);
            if (!t || t == name) break;
            size_t nameLen = static_cast<size_t>(t - name);
            size_t nameColon = colon ? static_cast<size_t>(colon - name) : nameLen;
            uint32_t count = 0;
            bool taken = true;
            for (;;) {
                const char *ws = t;
                while (XmlIsClass(*t, XML_CC_SPACE)) ++t;
                if (*t == '>' || (*t == '/' && t[1] == '>')) break;
                const char *an = t;
                const char *aq = t != ws && count < kAttrOnStack ? ScanPlainName(an, &colon) : nullptr;
                if (!aq || aq == an || aq[0] != '=' || (aq[1] != '"' && aq[1] != '\'')) {
                    taken = false;
                    break;
                }
                char quote = aq[1];
                const char *from = aq + 2;
                // The value runs to the same quote; one without "&", "<" and CR is copied as it stands.
                const char *close = XmlScan4(from, end, quote, '&', '<', '\r');
                bool plain = close < end && *close == quote;
                if (!plain && !(close = FindByte(close, quote, static_cast<size_t>(end - close)))) {
                    taken = false;
                    break;
                }
                uint32_t anLen = static_cast<uint32_t>(aq - an);
                attrs[count++] = {an, from, anLen, colon ? static_cast<uint32_t>(colon - an) : anLen,
                                  static_cast<uint32_t>(close - from), plain};
                t = close + 1;
            }
            if (!taken) break;
            bool selfClosing = *t == '/';
            ZEP_XML_NODE *node = pending;
            if ((rc = arena.Copy(name, nameLen, &node->name)) != 0) break;
            node->ownsName = 1;  // the whole qualified name until the element is closed
            if (selfClosing && count == 0 && (rc = arena.Close(ctx, node, nameLen, nameColon)) != 0) break;
            PlaceNode(node, current, open);
            current = node;
            pending = nullptr;
            open = !(selfClosing && count == 0);
            ZEP_XML_NODE *tail = nullptr;
            uint64_t seen = 0;  // SigBit of every name so far
            for (uint32_t i = 0; i < count && rc == 0; ++i) {
                const FastAttr &fa = attrs[i];
                size_t colon = fa.colon;
                ZEP_XML_NODE *attr;
                // With a colon, room for the prefix that the split takes; a colon first or last
                // is the split's fault to report, through the requests one by one.
                size_t prefixNeed = 0;
                bool carve = pool && fa.plain;
                if (__builtin_expect(colon != fa.nameLen, 0)) {
                    prefixNeed = colon + 1;
                    carve = carve && colon > 0 && colon + 1 < fa.nameLen;
                }
                size_t need = XML_ATTR_RECORD_SIZE + fa.nameLen + 1 + prefixNeed + (fa.valueLen ? fa.valueLen + 1 : 0);
                unsigned char *m =
                    carve ? static_cast<unsigned char *>(arena.TakeInBlock(need, alignof(ZEP_XML_NODE))) : nullptr;
                if (m) {
                    // The record, its name, its prefix and its value, back to back in the block
                    // as the requests one by one would place them, and split as SplitQNameAt does.
                    attr = XmlInitNode(m, pool, ZEP_XML_NODE_ATTR);
                    char *an = reinterpret_cast<char *>(m + XML_ATTR_RECORD_SIZE);
                    XmlCopyBytes(an, fa.nameLen + 1, fa.name, fa.nameLen);
                    char *av = an + fa.nameLen + 1;
                    if (prefixNeed) {
                        XmlCopyBytes(av, colon + 1, fa.name, colon);
                        attr->prefix = av;
                        av += colon + 1;
                        MoveLocalName(an, fa.nameLen, colon);
                    }
                    attr->name = an;
                    attr->ownsName = 1;
                    if (fa.valueLen) {
                        XmlCopyBytes(av, fa.valueLen + 1, fa.value, fa.valueLen);
                        attr->value = av;
                        attr->ownsValue = 1;
                    }
                } else {
                    attr = arena.Node(ZEP_XML_NODE_ATTR);
                    if (!attr) {
                        rc = ZEP_XML_ERR_NO_MEMORY;
                        break;
                    }
                    rc = arena.Copy(fa.name, fa.nameLen, &attr->name);
                    attr->ownsName = 1;
                }
                uint32_t sig = NameSig(fa.name, fa.nameLen);  // of the qualified name (the copy's bytes)
                if (rc == 0 && !m) {
                    rc = arena.Split(attr, fa.nameLen, colon);
                    if (rc == 0 && fa.valueLen) {
                        rc = fa.plain ? arena.Copy(fa.value, fa.valueLen, &attr->value)
                                      : arena.CopyDecoded(fa.value, fa.valueLen, &attr->value);
                        if (rc == 0) attr->ownsValue = 1;
                    }
                }
                uint64_t bit = SigBit(sig);
                for (uint32_t k = 0; rc == 0 && (seen & bit) && k < i; ++k) {
                    if (sigs[k].sig != sig) continue;
                    const ZEP_XML_NODE *a = sigs[k].attr;
                    if (XmlStrCmp(a->prefix, attr->prefix) == 0 && XmlStrCmp(a->name, attr->name) == 0)
                        rc = ZEP_XML_ERR_PARSE;  // a duplicate attribute
                }
                if (rc != 0) {
                    XmlReleaseDetached(attr);
                    break;
                }
                seen |= bit;
                sigs[i] = {sig, attr};
                if (tail)
                    tail->next = attr;
                else
                    node->firstAttr = attr;
                tail = attr;
                attr->parent = node;
            }
            if (rc != 0) break;
            if (selfClosing && count != 0) {
                if ((rc = arena.Close(ctx, node, nameLen, nameColon)) != 0) break;
                open = 0;
            }
            state = selfClosing ? XML_PARSE_IDLE : XML_PARSE_CONTENT;
            tok = t;
            tokLen = selfClosing ? 2 : 1;
            p = t + tokLen;
            continue;
        }
        // The text of the open element and the end tag that follows it: up to the first "<",
        // which must begin that end tag; the spaces (0x20) right before the text belong to it.
        if (state != XML_PARSE_CONTENT || !open || s[0] == '>' || (s[0] == '/' && s[1] == '>')) break;
        const char *e = s;
        bool plain = true;
        for (;;) {
            e = XmlScan4(e, end, '<', '&', '\r', '<');
            if (e == end || *e == '<') break;
            plain = false;
            ++e;
        }
        size_t colon = 0;
        size_t len = e < end && e[1] == '/' && current->name ? EndNameMatch(e + 2, current->name, &colon) : 0;
        if (len == 0) break;
        const char *start = s;
        while (start > text && start[-1] == ' ') --start;
        size_t n = static_cast<size_t>(e - start);
        rc = plain ? arena.Copy(start, n, &current->value) : arena.CopyDecoded(start, n, &current->value);
        if (rc != 0) break;
        current->ownsValue = 1;
        if ((rc = arena.Close(ctx, current, len, colon)) != 0) break;
        open = 0;
        state = XML_PARSE_IDLE;
        tok = e + 2 + len;
        tokLen = 1;
        p = tok + 1;
    }
    arena.Sync();
    ctx->current = current;
    ctx->pending = pending;
    ctx->open = open;
    ctx->state = state;
    if (tok) TakeToken(ctx, tok, tokLen, 1);  // which puts the cursor after it
    ctx->cursor = p;
    return rc;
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
        LinkPending(ctx, false);
        if (ctx->trace) XmlTraceTagEnd(ctx, ctx->tokenStart + 2, true);
        ctx->state = XML_PARSE_IDLE;
        return 0;
    }
    LinkPending(ctx, true);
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

// Links node into the tree after cur, the node placed last (null: node is the first, the root,
// which is the document record itself): as cur's first child when cur is open, else as its next
// sibling.
inline void PlaceNode(ZEP_XML_NODE *node, ZEP_XML_NODE *cur, bool open) {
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

// Places `pending` in the tree: the first start tag makes it the root (it is the document node);
// after an open element it becomes that element's first child, else the next sibling of the
// element placed last. mayTakeContent: its start tag ended with '>' (it may still get text or
// children); false after "/>", when it is closed.
void LinkPending(XmlParseCtx *ctx, bool mayTakeContent) {
    ZEP_XML_NODE *node = ctx->pending;
    PlaceNode(node, ctx->current, ctx->open != 0);
    ctx->current = node;
    ctx->pending = nullptr;
    ctx->open = mayTakeContent;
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
    XmlAttrSig sigs[kAttrOnStack];
    for (;;) {
        XmlSlice written = TokenSlice(ctx);
        if (!XmlIsClass(written.p[-1], XML_CC_SPACE))
            return XmlFault(ctx, written.p, KEL_XML_REASON_BAD_MARKUP, "no whitespace before attribute $1", written);
        ZEP_XML_NODE *attr = XmlAllocNode(ctx->pool, ZEP_XML_NODE_ATTR);
        if (!attr) return ZEP_XML_ERR_NO_MEMORY;
        // The name is decoded once, then split at its first colon in its own buffer.
        size_t len = written.n;
        uint32_t rc = ctx->tokenPlain ? CopyPlain(ctx->pool, written.p, len, &attr->name)
                                      : XmlCopyDecoded(ctx->pool, written.p, len, &attr->name, &len);
        attr->ownsName = 1;
        uint32_t sig = rc == 0 && len ? NameSig(attr->name, len) : 0;  // of the qualified name, before the split
        if (rc != 0)
            rc = SpanFault(ctx, rc, written.p, written.n);
        else if (len == 0)
            rc = XmlFault(ctx, written.p, KEL_XML_REASON_BAD_NAME, "attribute name $1 decodes to nothing", written);
        else if ((rc = ctx->tokenPlain  // the name is the token's bytes: its colon is looked for in the input
                           ? SplitQNameAt(ctx->pool, attr->name, len, FindColon(written.p, len, ctx->end), &attr->prefix,
                                          &attr->name)
                           : SplitQName(ctx->pool, attr->name, len, &attr->prefix, &attr->name)) == ZEP_XML_ERR_PARSE)
            rc = XmlFault(ctx, written.p, KEL_XML_REASON_BAD_NAME, "name $1 has an empty prefix or local name",
                          written);
        uint32_t got = 0;
        const char *eq = ctx->cursor;
        if (rc == 0 && eq[0] == '=' && (eq[1] == '"' || eq[1] == '\'')) {
            TakeToken(ctx, eq + 1, 1, 1);  // name="...": the "=" and quote tokens, read at once
        } else if (rc == 0 && ((got = NextToken(ctx)) == 0 || !TokenIs(ctx, '=')))
            rc = BadToken(ctx, got, KEL_XML_REASON_BAD_MARKUP, "attribute $1 is followed by '$2', not by '='",
                          "unexpected end of input inside the start tag of <$O>", written);
        else if (rc == 0 && ((got = NextToken(ctx)) == 0 || (!TokenIs(ctx, '"') && !TokenIs(ctx, '\''))))
            rc = BadToken(ctx, got, KEL_XML_REASON_UNQUOTED_VALUE, "attribute value not quoted",
                          "unexpected end of input inside the start tag of <$O>", written);
        const char *quote = ctx->tokenStart;
        const char *close = nullptr;
        if (rc == 0) {
            // The value runs to the same quote; the other quote, "<", ">" and line ends are its own.
            // A value without "&", "<" and CR is copied as it stands.
            const char *from = ctx->cursor;
            close = XmlScan4(from, ctx->end, *quote, '&', '<', '\r');
            bool plain = close < ctx->end && *close == *quote;
            if (!plain) close = FindByte(close, *quote, static_cast<size_t>(ctx->end - close));
            if (!close) {
                rc = XmlFault(ctx, ctx->end, KEL_XML_REASON_UNEXPECTED_END,
                              "unexpected end of input inside the value of attribute $1 begun at line $L", written, {},
                              quote);
            } else if (close > from) {
                size_t n = static_cast<size_t>(close - from);
                rc = plain ? CopyPlain(ctx->pool, from, n, &attr->value) : XmlCopyDecoded(ctx->pool, from, n, &attr->value);
                if (rc != 0) rc = SpanFault(ctx, rc, from, n);
            }
            if (rc == 0 && attr->value) attr->ownsValue = 1;
        }
        if (rc == 0 && ctx->trace) rc = XmlTraceAttr(ctx, attr, written.p, written.n, quote, close);
        if (rc == 0 && (rc = AppendAttr(ctx, element, attr, sigs, sig)) == ZEP_XML_ERR_EXIST)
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
// The first kAttrOnStack attributes of a list are compared with the ones before them by a
// signature of their qualified names, kept on the reader's stack, and by their strings only when
// the signatures agree: a bounded number of steps per attribute. Past that a hash of the list's
// (prefix, name) pairs, made through the hooks, lives for the rest of the list, so that a long
// list costs linear time. Two attributes have the same prefix and name exactly when their
// qualified names are the same, since both are split at the first colon.

const uint32_t kAttrLinear = kAttrOnStack;
const uint32_t kAttrSetFirstCap = 4 * kAttrOnStack;  // room for the list at the switch, and then some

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

// Signature of a decoded qualified name of len (> 0) bytes: its length and three of its bytes.
inline uint32_t NameSig(const char *name, size_t len) {
    const unsigned char *u = reinterpret_cast<const unsigned char *>(name);
    return static_cast<uint32_t>(len) ^ (static_cast<uint32_t>(u[0]) << 8) ^
           (static_cast<uint32_t>(u[len - 1]) << 16) ^ (static_cast<uint32_t>(u[len / 2]) << 24);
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
uint32_t AppendAttr(XmlParseCtx *ctx, ZEP_XML_NODE *element, ZEP_XML_NODE *attr, XmlAttrSig *sigs, uint32_t sig) {
    uint32_t count = ctx->attrCount;
    if (count < kAttrOnStack) {
        for (uint32_t i = 0; i < count; ++i) {
            if (sigs[i].sig != sig) continue;
            const ZEP_XML_NODE *a = sigs[i].attr;
            if (XmlStrCmp(a->prefix, attr->prefix) == 0 && XmlStrCmp(a->name, attr->name) == 0)
                return ZEP_XML_ERR_EXIST;
        }
        sigs[count] = {sig, attr};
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
    // current is closed already: this end tag closes its parent.
    ZEP_XML_NODE *closing = ctx->open ? ctx->current : ctx->current ? ctx->current->parent : nullptr;
    size_t len = closing ? PlainEndName(ctx, ctx->cursor, closing) : 0;
    bool plainName = len != 0;
    uint32_t rc = 0;
    if (len == 0 && EndTagName(ctx) == 0) return ZEP_XML_ERR_PARSE;
    XmlSlice written = TokenSlice(ctx);
    ctx->current = closing;
    ctx->open = 0;
    ZEP_XML_NODE *element = closing;
    if (!element)  // nothing left to close
        return XmlFault(ctx, endTag, KEL_XML_REASON_TAG_MISMATCH, "end tag </$1> closes no open element", written);
    if (len == 0) rc = MatchEndName(ctx, element, &len);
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
    if (plainName) {
        TakeToken(ctx, ctx->cursor, 1, 1);  // the ">" that PlainEndName saw
    } else {
        SkipSpace(ctx);
        if (EndTagClose(ctx, written) != 0) return ZEP_XML_ERR_PARSE;
    }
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
    // On the way, a reference or a CR (the token itself, when plain, holds neither) means the text
    // needs decoding.
    const char *p = ctx->cursor;
    bool plain = ctx->tokenPlain != 0;
    for (;;) {
        p = XmlScan4(p, ctx->end, '<', '&', '\r', '<');
        if (p == ctx->end)  // the text runs to the end of the input
            return XmlFault(ctx, ctx->end, KEL_XML_REASON_UNEXPECTED_END, "unexpected end of input inside <$O>");
        if (*p != '<') {
            plain = false;
            ++p;
            continue;
        }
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
    uint32_t rc = plain ? CopyPlain(ctx->pool, start, len, &element->value)
                        : XmlCopyDecoded(ctx->pool, start, len, &element->value);
    if (rc != 0) return SpanFault(ctx, rc, start, len);
    element->ownsValue = 1;
    len = p[1] == '/' ? PlainEndName(ctx, p + 2, element) : 0;
    if (len) {
        rc = CloseName(ctx, element, len);
        if (rc != 0) return rc;
        element->ownsName = 1;
        TakeToken(ctx, ctx->cursor, 1, 1);  // the ">" that PlainEndName saw
        ctx->open = 0;
        ctx->state = XML_PARSE_IDLE;
        return 0;
    }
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

// The end-tag name at q, read at once when it is written plainly and is the element's qualified
// name: bytes that a word scan passes and that need no decoding ("-" when no "--" follows), the
// whole name, then ">". Then the name is the token just read, as EndTagName would have read it,
// and the result its length; else 0, with the context unchanged.
inline size_t PlainEndName(XmlParseCtx *ctx, const char *q, const ZEP_XML_NODE *element) {
    if (ctx->trace || !element->name) return 0;
    size_t i = EndNameMatch(q, element->name);
    if (i) TakeToken(ctx, q, static_cast<int64_t>(i), 1);
    return i;
}

// Length of the end-tag name at q when it is written plainly and is `name` whole, followed by
// ">": bytes that a word scan passes and that need no decoding ("-" when no "--" follows). 0
// otherwise. *colon (when non-null) gets the place of the name's first ":", or the length.
inline size_t EndNameMatch(const char *q, const char *name, size_t *colon) {
    size_t i = 0;
    size_t first = SIZE_MAX;
    for (;; ++i) {
        char c = q[i];
        if (c != name[i]) break;
        uint8_t cls = kXmlByteClasses.c[static_cast<unsigned char>(c)];
        if (!(cls & (XML_CC_WORD | XML_CC_COLON))) continue;
        if (cls & XML_CC_COLON) {
            if (first == SIZE_MAX) first = i;
            continue;
        }
        if (!(c == '-' && q[i + 1] != '-')) return 0;  // the zero too
    }
    if (i == 0 || name[i] != '\0' || q[i] != '>') return 0;
    if (colon) *colon = first == SIZE_MAX ? i : first;
    return i;
}

// End-tag names of this many bytes or more decode into a hook buffer, shorter ones on the stack.
const size_t kEndNameOnStack = 256;

// Whether the end-tag name just read decodes to the element's whole qualified name; *len gets
// that name's length. Returns 0, ZEP_XML_ERR_PARSE (differs, bad reference) or
// ZEP_XML_ERR_NO_MEMORY.
uint32_t MatchEndName(XmlParseCtx *ctx, const ZEP_XML_NODE *element, size_t *len) {
    const char *name = element->name ? element->name : "";
    size_t tokenLen = ctx->tokenLen;
    if (ctx->tokenPlain) {  // the token holds no zero: a shorter name differs at its zero
        *len = tokenLen;
        const char *t = ctx->tokenStart;
        size_t i = 0;
        while (i < tokenLen && name[i] == t[i]) ++i;
        if (i == tokenLen && name[tokenLen] == '\0') return 0;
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
inline uint32_t CloseName(XmlParseCtx *ctx, ZEP_XML_NODE *element, size_t len) {
    size_t i = 0;  // names are short: a plain loop beats a call
    while (i < len && element->name[i] != ':') ++i;
    return CloseNameAt(ctx, element, len, i);
}

// CloseName with the place of the name's first colon known: colon (len when there is none).
inline uint32_t CloseNameAt(XmlParseCtx *ctx, ZEP_XML_NODE *element, size_t len, size_t colon) {
    uint32_t rc = SplitQNameAt(ctx->pool, element->name, len, colon, &element->prefix, &element->name);
    if (rc != ZEP_XML_ERR_PARSE) return rc;
    return XmlFault(ctx, nullptr, KEL_XML_REASON_BAD_NAME, "name $O has an empty prefix or local name");
}

// Splits the decoded qualified name in its own buffer `name` (len bytes) at its first colon: the
// prefix becomes a new copy in *outPrefix, the local name moves to the front of the buffer, which
// *outName then holds. Without a colon nothing changes. Returns 0, ZEP_XML_ERR_PARSE (colon first
// or last) or ZEP_XML_ERR_NO_MEMORY (nothing changed).
inline uint32_t SplitQName(ZEP_XML_POOL *pool, char *name, size_t len, char **outPrefix, char **outName) {
    size_t i = 0;  // names are short: a plain loop beats a call
    while (i < len && name[i] != ':') ++i;
    return SplitQNameAt(pool, name, len, i, outPrefix, outName);
}

// SplitQName with the place of the first colon known: i (len when there is none).
inline uint32_t SplitQNameAt(ZEP_XML_POOL *pool, char *name, size_t len, size_t i, char **outPrefix, char **outName) {
    if (i == len) return 0;
    const char *colon = name + i;
    size_t k = static_cast<size_t>(colon - name);
    if (k == 0 || k == len - 1) return ZEP_XML_ERR_PARSE;
    char *prefix = XmlParseAlloc(pool, k + 1);
    if (!prefix) return ZEP_XML_ERR_NO_MEMORY;
    XmlCopyBytes(prefix, k + 1, name, k);
    prefix[k] = '\0';
    *outPrefix = prefix;
    MoveLocalName(name, len, k);
    *outName = name;
    return 0;
}

// Moves the local name after the colon at name[k] (of a qualified name of len bytes) and its zero
// to the front of the name's own buffer; a short one without a call.
inline void MoveLocalName(char *name, size_t len, size_t k) {
    size_t n = len - k;
    if (n <= 16)
        XmlCopyShort(name, name + k + 1, n);
    else
        kel_memmove_s(name, len, name + k + 1, n);
}

// Index of the first ':' in the n bytes at p, or n. The input is readable up to end (p + n <= end),
// so a short name is looked at in one 16-byte load.
inline size_t FindColon(const char *p, size_t n, const char *end) {
#if defined(__SSE2__)
    if (n <= 16 && end - p >= 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8(':'))));
        bits &= (1u << n) - 1;
        return bits ? static_cast<size_t>(__builtin_ctz(bits)) : n;
    }
#else
    (void)end;
#endif
    size_t i = 0;
    while (i < n && p[i] != ':') ++i;
    return i;
}

// ---- Tokens ----

// Length of the token read at the cursor (after comments, processing instructions and
// whitespace), 0 when there is none; tokenStart/tokenLen/tokenPlain/tokenSeen describe it. The
// common tokens are read inline: a one-byte delimiter, a "<" or "</" that begins no comment,
// processing instruction or CDATA section, a word right at the cursor or after one blank, "/>".
inline __attribute__((always_inline)) uint32_t NextToken(XmlParseCtx *ctx) {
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
    } else if ((cls & XML_CC_SPACE) && !XmlIsClass(p[1], XML_CC_WORD)) {
        ++p;  // one blank before a word that begins no markup: what NextTokenAfterSkip would read
        len = WordLength(p, ctx->end, &plain);
        if (len < 0) return UnclosedCData(ctx);
    } else if (c == '/' && p[1] == '>') {
        len = 2;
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
inline __attribute__((always_inline)) int64_t WordLength(const char *p, const char *end, uint32_t *plain) {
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
    bool cr = false;
    ctx->cursor = SkipSpaceIn(ctx->cursor, ctx->end, &cr);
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
