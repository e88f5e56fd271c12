/*
** xml_parse.cpp -- XML text and files in, trees out.
**
** The four parse entry points make a parse context (xml_parse.h), the file variants first load the
** whole file through the file hooks, and the driver runs the scanner over the input one step at a
** time: a start tag with its name, an attribute list, an end tag, or an element's text with its
** end tag. The scanner keeps no stack; each new element becomes the first child of the open
** element or the next sibling of the element placed last, and end tags climb through `parent`.
** Every stored string is one decoded copy of one span (xml_decode.cpp), taken from the
** document's arena in the Ex variants and through the malloc hook otherwise. A failure once the
** document record exists releases the whole tree and is reported as ZEP_XML_ERR_PARSE.
*/
#include <string.h>

#include "xml_parse.h"

namespace {

// ---- Small helpers ----

// Gives back bytes from XmlParseAlloc; arena bytes stay in the arena.
void FreeBytes(ZEP_XML_POOL *pool, void *p) {
    if (!pool) XmlHookFree(p);
}

bool AtEnd(const XmlParseCtx *ctx) { return ctx->cursor >= ctx->end; }

// True when the last token read is a word: a name, as opposed to a delimiter token.
bool TokenIsWord(const XmlParseCtx *ctx) {
    if (ctx->tokenLen == 0) return false;
    const char *p = ctx->tokenStart;
    if (p[0] == '<') return XmlIsCData(p) != 0;
    return !XmlIsClass(p[0], XML_CC_DELIM) && p[0] != '/';
}

bool TokenIs(const XmlParseCtx *ctx, char c) { return ctx->tokenLen == 1 && ctx->tokenStart[0] == c; }

bool TokenIsEmptyTagEnd(const XmlParseCtx *ctx) {
    return ctx->tokenLen == 2 && XmlIsEmptyTagEnd(ctx->tokenStart);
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
            if (XmlIsDelimiter(q)) break;  // "]]>", "-->", "/>"
            ++q;
        } else {
            break;  // the zero or a one-byte delimiter
        }
    }
    return q - p;
}

// XmlNextToken with its common cases inline: a one-byte delimiter, a "<" or "</" that begins no
// comment, processing instruction or CDATA section, or a word right at the cursor. Every other
// case (whitespace, markup to skip, "/", the end) goes to XmlNextToken; the result is the same.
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
        if (len < 0) return 0;  // a CDATA section without "]]>": the token fields stay
    } else {
        return XmlNextToken(ctx);
    }
    return XmlTakeToken(ctx, p, len, plain);
}

// XmlAllocNode for the parser's element and attribute records: an arena record is taken inline
// (same placement, same fields set), a hook record through XmlAllocNode.
inline ZEP_XML_NODE *AllocNode(ZEP_XML_POOL *pool, int32_t kind) {
    if (!pool) return XmlAllocNode(pool, kind);
    size_t size = kind == ZEP_XML_NODE_ATTR       ? XML_ATTR_RECORD_SIZE
                  : kind == ZEP_XML_NODE_DOCUMENT ? XML_DOCUMENT_RECORD_SIZE
                                                  : XML_ELEMENT_RECORD_SIZE;
    void *mem = XmlPoolTake(pool, static_cast<int64_t>(size), alignof(ZEP_XML_NODE));
    if (!mem) return nullptr;  // arena bytes come zero-filled and are never reused
    ZEP_XML_NODE *node = static_cast<ZEP_XML_NODE *>(mem);
    node->kind = static_cast<int8_t>(kind);
    node->isDocument = kind == ZEP_XML_NODE_DOCUMENT ? 1 : 0;
    node->pool = pool;
    return node;
}

// ---- Duplicate attributes ----
// Up to kAttrLinear attributes an element's list is searched; past that a hash of the list's
// (prefix, name) pairs, made through the hooks, lives for the rest of the list.

const uint32_t kAttrLinear = 8;
const uint32_t kAttrSetFirstCap = 32;

bool SameString(const char *a, const char *b) {
    return a == b || (a && b && a[0] == b[0] && strcmp(a, b) == 0);  // most names differ at once
}

uint64_t Mix(uint64_t a, uint64_t b) {
#if defined(__SIZEOF_INT128__)
    __uint128_t r = static_cast<__uint128_t>(a) * b;
    return static_cast<uint64_t>(r) ^ static_cast<uint64_t>(r >> 64);
#else
    uint64_t r = a * (b | 1);
    return r ^ (r >> 32);
#endif
}

// Seeded by addresses, so that a document cannot be written to collide on purpose.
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

}  // namespace

struct XmlAttrSlot {
    uint64_t hash;
    ZEP_XML_NODE *attr;  // null: empty slot
};

namespace {

uint64_t AttrHash(const XmlParseCtx *ctx, const ZEP_XML_NODE *attr) {
    uint64_t k = Mix(reinterpret_cast<uintptr_t>(ctx) ^ 0xa0761d6478bd642full,
                     reinterpret_cast<uintptr_t>(&kAttrLinear) | 1);
    uint64_t h = attr->prefix ? HashBytes(attr->prefix, k, k) : k ^ 0x589965cc75374cc3ull;
    return HashBytes(attr->name ? attr->name : "", h, ~k);
}

void FreeAttrSet(XmlParseCtx *ctx) {
    XmlHookFree(ctx->attrSet);
    ctx->attrSet = nullptr;
    ctx->attrSetCap = 0;
}

// Slot for an attribute of this hash and strings: the one holding it, or the empty one where it
// would go.
XmlAttrSlot *AttrSetProbe(XmlAttrSlot *set, uint32_t cap, uint64_t hash, const ZEP_XML_NODE *attr) {
    uint32_t mask = cap - 1;
    for (uint32_t i = static_cast<uint32_t>(hash) & mask;; i = (i + 1) & mask) {
        XmlAttrSlot *slot = &set[i];
        if (!slot->attr) return slot;
        if (slot->hash == hash && SameString(slot->attr->prefix, attr->prefix) &&
            SameString(slot->attr->name, attr->name))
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
            if (SameString(a->prefix, attr->prefix) && SameString(a->name, attr->name))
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

// ---- Names ----

// Whether the end-tag name just read decodes to the element's whole qualified name; *len gets
// that name's length. Returns 0, ZEP_XML_ERR_PARSE (differs, bad reference) or
// ZEP_XML_ERR_NO_MEMORY.
uint32_t MatchEndName(const XmlParseCtx *ctx, const ZEP_XML_NODE *element, size_t *len) {
    const char *name = element->name ? element->name : "";
    size_t tokenLen = ctx->tokenLen;
    if (ctx->tokenPlain) {  // the token holds no zero: strncmp stops at the end of a shorter name
        *len = tokenLen;
        return strncmp(name, ctx->tokenStart, tokenLen) == 0 && name[tokenLen] == '\0' ? 0 : ZEP_XML_ERR_PARSE;
    }
    size_t n = strlen(name);
    *len = n;
    if (n > tokenLen) return ZEP_XML_ERR_PARSE;  // decoding never lengthens a name
    char local[256];
    char *buf = tokenLen < sizeof(local) ? local : static_cast<char *>(XmlHookMalloc(tokenLen + 1));
    if (!buf) return ZEP_XML_ERR_NO_MEMORY;
    size_t got = 0;
    uint32_t rc = XmlDecode(buf, ctx->tokenStart, static_cast<int64_t>(tokenLen), &got);
    if (rc == 0 && (got != n || memcmp(buf, name, n) != 0)) rc = ZEP_XML_ERR_PARSE;
    if (buf != local) XmlHookFree(buf);
    return rc;
}

// Splits the qualified name of an element that is being closed.
uint32_t CloseName(XmlParseCtx *ctx, ZEP_XML_NODE *element, size_t len) {
    return XmlSplitQName(ctx->pool, element->name, len, &element->prefix, &element->name, 0);
}

// ---- Items of a step ----

// A start tag, the token "<" just read. Returns 0 or an error.
uint32_t ParseStartTag(XmlParseCtx *ctx) {
    if (NextToken(ctx) == 0 || !TokenIsWord(ctx)) return ZEP_XML_ERR_PARSE;  // a "<" with no name
    ZEP_XML_NODE *node = ctx->pending;
    size_t len = ctx->tokenLen;
    uint32_t rc = ctx->tokenPlain ? XmlCopyPlain(ctx->pool, ctx->tokenStart, len, &node->name)
                                  : XmlCopyDecoded(ctx->pool, ctx->tokenStart, len, &node->name, &len);
    if (rc != 0) return rc;
    node->ownsName = 1;  // the whole qualified name until the element is closed
    if (len == 0) return ZEP_XML_ERR_PARSE;  // decodes to nothing (an empty CDATA): no name
    ctx->nameLen = static_cast<uint32_t>(len);
    if (NextToken(ctx) == 0) return ZEP_XML_ERR_PARSE;
    if (TokenIsEmptyTagEnd(ctx)) {
        rc = CloseName(ctx, node, len);
        if (rc != 0) return rc;
        XmlLinkPending(ctx, 0);
        ctx->state = XML_PARSE_IDLE;
        return 0;
    }
    XmlLinkPending(ctx, 1);
    if (TokenIs(ctx, '>')) {
        ctx->state = XML_PARSE_CONTENT;
    } else {
        ctx->state = XML_PARSE_ATTRS;  // the token stays as the first attribute name
        ctx->attrTail = nullptr;
        ctx->attrCount = 0;
    }
    return 0;
}

// An end tag, the token "</" just read. Returns 0 or an error; the state stays as it was.
uint32_t ParseEndTag(XmlParseCtx *ctx) {
    const char *endTag = ctx->tokenStart;
    if (NextToken(ctx) == 0 || !TokenIsWord(ctx)) return ZEP_XML_ERR_PARSE;
    if (!ctx->open) {  // current is closed already: this end tag closes its parent
        if (!ctx->current) return ZEP_XML_ERR_PARSE;
        ctx->current = ctx->current->parent;
    }
    ctx->open = 0;
    ZEP_XML_NODE *element = ctx->current;
    if (!element) return ZEP_XML_ERR_PARSE;  // nothing left to close
    size_t len = 0;
    uint32_t rc = MatchEndName(ctx, element, &len);
    if (rc == 0) rc = CloseName(ctx, element, len);
    if (rc != 0) return rc;
    if (ctx->state == XML_PARSE_CONTENT && endTag > ctx->text && endTag[-1] != '>') {
        // Whitespace after the element's last markup becomes its value: the span from the
        // nearest ">" before the name up to the "</".
        const char *gt = ctx->tokenStart - 1;
        while (gt > ctx->text && *gt != '>') --gt;
        if (*gt != '>' || gt > endTag) return ZEP_XML_ERR_PARSE;  // markup between "</" and the name
        rc = XmlCopyDecoded(ctx->pool, gt + 1, static_cast<size_t>(endTag - (gt + 1)), &element->value);
        if (rc != 0) return rc;
        element->ownsValue = 1;
    }
    XmlSkipSpace(ctx);
    if (NextToken(ctx) == 0 || !TokenIs(ctx, '>')) return ZEP_XML_ERR_PARSE;
    return 0;
}

// The attributes of `current` from the token at tokenStart on. Returns 0 or an error.
uint32_t ParseAttrList(XmlParseCtx *ctx) {
    ZEP_XML_NODE *element = ctx->current;
    if (!TokenIsWord(ctx)) return ZEP_XML_ERR_PARSE;  // a delimiter where a name belongs
    for (;;) {
        if (!XmlIsClass(ctx->tokenStart[-1], XML_CC_SPACE)) return ZEP_XML_ERR_PARSE;
        ZEP_XML_NODE *attr = AllocNode(ctx->pool, ZEP_XML_NODE_ATTR);
        if (!attr) return ZEP_XML_ERR_NO_MEMORY;
        uint32_t rc = XmlSplitQName(ctx->pool, ctx->tokenStart, ctx->tokenLen, &attr->prefix, &attr->name,
                                    ctx->tokenPlain ? 2 : 1);
        attr->ownsName = 1;
        if (rc == 0 && (!attr->name || !attr->name[0])) rc = ZEP_XML_ERR_PARSE;  // decodes to nothing
        if (rc == 0 && (NextToken(ctx) == 0 || !TokenIs(ctx, '='))) rc = ZEP_XML_ERR_PARSE;
        char quote = 0;
        if (rc == 0) {
            if (NextToken(ctx) == 0 || (!TokenIs(ctx, '"') && !TokenIs(ctx, '\'')))
                rc = ZEP_XML_ERR_PARSE;
            else
                quote = ctx->tokenStart[0];
        }
        const char *close = nullptr;
        if (rc == 0) {
            const char *from = ctx->cursor;
            close = XmlFindByte(from, quote, static_cast<size_t>(ctx->end - from));
            if (!close)
                rc = ZEP_XML_ERR_PARSE;
            else if (close > from)
                rc = XmlCopyDecoded(ctx->pool, from, static_cast<size_t>(close - from), &attr->value);
            if (rc == 0 && attr->value) attr->ownsValue = 1;
        }
        if (rc == 0) rc = AppendAttr(ctx, element, attr);
        if (rc != 0) {
            XmlReleaseDetached(attr);
            return rc;
        }
        ctx->cursor = close + 1;
        if (NextToken(ctx) == 0) return ZEP_XML_ERR_PARSE;
        if (ctx->tokenStart[0] == '<') return ZEP_XML_ERR_PARSE;
        if (!XmlIsDelimiter(ctx->tokenStart)) continue;  // the next attribute's name
        break;
    }
    ctx->state = XML_PARSE_CONTENT;
    if (TokenIsEmptyTagEnd(ctx)) {
        uint32_t rc = CloseName(ctx, element, ctx->nameLen);
        if (rc != 0) return rc;
        ctx->open = 0;
        ctx->state = XML_PARSE_IDLE;
        return 0;
    }
    return TokenIs(ctx, '>') ? 0 : ZEP_XML_ERR_PARSE;
}

}  // namespace

// ---- Scanner ----

uint32_t XmlNextToken(XmlParseCtx *ctx) {
    if (AtEnd(ctx)) return 0;
    if (XmlSkipMiscFast(ctx) != 0) return 0;
    if (AtEnd(ctx)) return 0;
    const char *p = ctx->cursor;
    int64_t len;
    uint32_t plain = 1;
    char c = p[0];
    if (!XmlIsClass(c, XML_CC_DELIM) && c != '/') {  // the common case: a name or a word of text
        len = WordLength(p, ctx->end, &plain);
    } else {
        switch (c) {
        case '"':
        case '\'':
        case '=':
        case '>':
            len = 1;
            break;
        case '<':
            if (XmlHasLit(p, XML_LIT_CDATA))
                len = WordLength(p, ctx->end, &plain);
            else
                len = p[1] == '/' ? 2 : 1;
            break;
        case '/':
            len = p[1] == '>' ? 2 : 0;  // a lone "/" is an empty token
            break;
        default:
            len = WordLength(p, ctx->end, &plain);
            break;
        }
    }
    if (len < 0) return 0;  // a CDATA section without "]]>": the token fields stay
    return XmlTakeToken(ctx, p, len, plain);
}

uint32_t XmlParseProlog(XmlParseCtx *ctx) {
    XmlSkipSpace(ctx);
    if (XmlHasLit(ctx->cursor, XML_LIT_XML_DECL)) {
        uint32_t rc = XmlSkipPast(ctx, kXmlLiterals[XML_LIT_PI_END].text);
        XmlSkipSpace(ctx);
        if (rc != 0) return rc;
    }
    uint32_t rc = XmlSkipMisc(ctx);
    if (rc != 0) return rc;
    if (XmlHasLit(ctx->cursor, XML_LIT_DOCTYPE)) {
        rc = XmlSkipDoctype(ctx);
        if (rc != 0) return rc;
    }
    XmlSkipSpace(ctx);
    return XmlSkipMisc(ctx);
}

void XmlLinkPending(XmlParseCtx *ctx, uint32_t openMode) {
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

uint32_t XmlParseAttrs(XmlParseCtx *ctx) {
    uint32_t rc = ParseAttrList(ctx);
    FreeAttrSet(ctx);
    ctx->attrTail = nullptr;
    ctx->attrCount = 0;
    return rc;
}

uint32_t XmlParseText(XmlParseCtx *ctx) {
    if (!ctx->open) return ZEP_XML_ERR_PARSE;  // text only right after its element's start tag
    ZEP_XML_NODE *element = ctx->current;
    // The spaces (0x20 only) right before the first token belong to the text.
    const char *start = ctx->tokenStart;
    while (start > ctx->text && start[-1] == ' ') --start;
    // The text runs to the first "<" that does not begin a CDATA section. The token itself holds
    // no such "<" (its sections are whole), so the search goes on from its end.
    const char *p = ctx->cursor;
    bool plain = ctx->tokenPlain != 0;
    for (;;) {
        p = XmlFindByte(p, '<', static_cast<size_t>(ctx->end - p));
        if (!p) return ZEP_XML_ERR_PARSE;  // the text runs to the end of the input
        if (!XmlHasLit(p, XML_LIT_CDATA)) break;
        const char *close = XmlFindLit(p + kXmlLiterals[XML_LIT_CDATA].len, ctx->end, XML_LIT_CDATA_END);
        if (!close) return ZEP_XML_ERR_PARSE;
        p = close + kXmlLiterals[XML_LIT_CDATA_END].len;
        plain = false;
    }
    ctx->cursor = p;
    size_t len = static_cast<size_t>(p - start);
    if (plain) plain = XmlFindByte(start, '&', len) == nullptr;  // the one "<" of the span is its end
    uint32_t rc = plain ? XmlCopyPlain(ctx->pool, start, len, &element->value)
                        : XmlCopyDecoded(ctx->pool, start, len, &element->value);
    if (rc != 0) return rc;
    element->ownsValue = 1;
    if (NextToken(ctx) != 2 || !XmlHasLit(ctx->tokenStart, XML_LIT_END_TAG)) return ZEP_XML_ERR_PARSE;
    if (NextToken(ctx) == 0 || !TokenIsWord(ctx)) return ZEP_XML_ERR_PARSE;
    rc = MatchEndName(ctx, element, &len);
    if (rc == 0) rc = CloseName(ctx, element, len);
    if (rc != 0) return rc;
    element->ownsName = 1;
    if (NextToken(ctx) == 0 || !TokenIs(ctx, '>')) return ZEP_XML_ERR_PARSE;
    ctx->open = 0;
    ctx->state = XML_PARSE_IDLE;
    return 0;
}

uint32_t XmlSplitQName(ZEP_XML_POOL *pool, const char *src, size_t len, char **outPrefix, char **outName,
                       int copy) {
    if (copy) {
        // Decode the whole name once, then split it in its own buffer.
        char *buf = nullptr;
        uint32_t rc = copy == 2 ? XmlCopyPlain(pool, src, len, &buf) : XmlCopyDecoded(pool, src, len, &buf, &len);
        if (rc != 0) return rc;
        if (!buf) return 0;
        *outName = buf;
        rc = XmlSplitQName(pool, buf, len, outPrefix, outName, 0);
        if (rc != 0) {
            FreeBytes(pool, buf);
            *outName = nullptr;
        }
        return rc;
    }
    const char *colon = XmlFindByte(src, ':', len);
    if (!colon) return 0;
    size_t k = static_cast<size_t>(colon - src);
    if (k == 0 || k == len - 1) return ZEP_XML_ERR_PARSE;
    char *prefix = XmlParseAlloc(pool, k + 1);
    if (!prefix) return ZEP_XML_ERR_NO_MEMORY;
    kel_memcpy_s(prefix, k + 1, src, k);
    prefix[k] = '\0';
    *outPrefix = prefix;
    // The local name and its zero move to the front of the name's own buffer.
    kel_memmove_s(*outName, len, colon + 1, len - k);
    return 0;
}

uint32_t XmlParseStep(XmlParseCtx *ctx) {
    if (AtEnd(ctx)) return XML_PARSE_END;
    if (ctx->state == XML_PARSE_ATTRS) return XmlParseAttrs(ctx) == 0 ? 0 : ZEP_XML_ERR_PARSE;
    XmlSkipSpace(ctx);
    uint32_t len = NextToken(ctx);
    if (len == 0 && AtEnd(ctx)) return 0;  // only whitespace, comments and processing instructions
    if (!ctx->tokenSeen) return ZEP_XML_ERR_PARSE;
    const char *p = ctx->tokenStart;  // with len 0: the empty token, or the token read before
    if (p[0] == '>') return ZEP_XML_ERR_PARSE;
    if (p[0] == '<') {
        if (p[1] == '/') return ParseEndTag(ctx);
        if (!XmlIsCData(p)) return ParseStartTag(ctx);
    }
    if (XmlIsEmptyTagEnd(p)) return ZEP_XML_ERR_PARSE;
    if (ctx->state != XML_PARSE_CONTENT) return ZEP_XML_ERR_PARSE;  // text only after ">"
    return XmlParseText(ctx);
}

// ---- Driver ----

void XmlReleaseParseCtx(XmlParseCtx *ctx) {
    if (!ctx) return;
    if (ctx->text && !ctx->callerOwnsText) XmlHookFree(const_cast<char *>(ctx->text));
    if (ctx->pending && !ctx->pool) XmlReleaseNode(ctx->pending);
    XmlHookFree(ctx->attrSet);
    g_xmlHooks.freeFn(ctx);
}

uint32_t XmlParseDoc(ZEP_XML_NODE **outDoc, XmlParseCtx *ctx) {
    ZEP_XML_NODE *doc = XmlAllocNode(ctx->pool, ZEP_XML_NODE_DOCUMENT);
    if (!doc) {
        ZEP_XML_POOL *pool = ctx->pool;
        ctx->pool = nullptr;
        XmlReleaseParseCtx(ctx);
        XmlPoolDestroy(pool);
        return ZEP_XML_ERR_NO_MEMORY;
    }
    ctx->pending = doc;
    uint32_t rc = XmlParseProlog(ctx);
    if (rc == 0 && AtEnd(ctx)) rc = ZEP_XML_ERR_PARSE;  // nothing follows the prolog
    if (rc == 0) rc = XmlParseStep(ctx);
    while (rc == 0 && !AtEnd(ctx)) {
        if (ctx->state != XML_PARSE_ATTRS && !ctx->pending) {
            ctx->pending = AllocNode(ctx->pool, ZEP_XML_NODE_ELEMENT);
            if (!ctx->pending) {
                rc = ZEP_XML_ERR_NO_MEMORY;
                break;
            }
        }
        rc = XmlParseStep(ctx);
    }
    if (rc == XML_PARSE_END) rc = 0;
    // Every element must be closed: the last one placed is closed and has no enclosing element
    // left open.
    if (rc == 0 && (ctx->open || !ctx->current || ctx->current->parent)) rc = ZEP_XML_ERR_PARSE;
    if (rc == 0) {
        *outDoc = doc;
        XmlReleaseParseCtx(ctx);
        return 0;
    }
    XmlFreeTree(doc);  // with an arena this destroys the arena and everything in it
    if (ctx->pending == doc || ctx->pool) ctx->pending = nullptr;
    XmlReleaseParseCtx(ctx);
    return ZEP_XML_ERR_PARSE;
}

uint32_t XmlLoadFile(XmlParseCtx *ctx, const char *path) {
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

// ---- Entry points ----

namespace {

// A new zero-filled context through the malloc hook, or null.
XmlParseCtx *NewParseCtx() {
    XmlParseCtx *ctx = static_cast<XmlParseCtx *>(XmlHookMalloc(sizeof(XmlParseCtx)));
    if (ctx) kel_memset_s(ctx, sizeof(XmlParseCtx), 0, sizeof(XmlParseCtx));
    return ctx;
}

// Points the context at its text (already set, len bytes before its zero).
void StartText(XmlParseCtx *ctx, size_t len) {
    ctx->cursor = ctx->text;
    ctx->end = ctx->text + len;  // a zero byte ends the text
}

uint32_t ParseText(const char *text, ZEP_XML_NODE **outDoc, bool withArena) {
    if (!text || !outDoc) return ZEP_XML_ERR_INVALID_PARAM;
    *outDoc = nullptr;  // every failure of the memory variants leaves null here
    if (!text[0]) return ZEP_XML_ERR_INVALID_PARAM;
    size_t len = strlen(text);
    if (len >= static_cast<size_t>(INT32_MAX)) return ZEP_XML_ERR_NO_MEMORY;  // beyond the counts
    XmlParseCtx *ctx = NewParseCtx();
    if (!ctx) return ZEP_XML_ERR_NO_MEMORY;
    if (withArena) {
        ctx->pool = XmlPoolCreate(XML_POOL_FIRST_BLOCK);
        if (!ctx->pool) {
            XmlReleaseParseCtx(ctx);
            return ZEP_XML_ERR_NO_MEMORY;
        }
    }
    ctx->text = text;
    ctx->callerOwnsText = 1;
    StartText(ctx, len);
    return XmlParseDoc(outDoc, ctx);
}

uint32_t ParseFile(const char *path, ZEP_XML_NODE **outDoc, bool withArena) {
    if (!path || !outDoc) return ZEP_XML_ERR_INVALID_PARAM;
    if (withArena) *outDoc = nullptr;  // the plain variant keeps the caller's value on failure
    XmlParseCtx *ctx = NewParseCtx();
    if (!ctx) return ZEP_XML_ERR_NO_MEMORY;
    uint32_t rc = XmlLoadFile(ctx, path);
    if (rc != 0) {
        XmlReleaseParseCtx(ctx);
        return rc;
    }
    if (withArena) {
        ctx->pool = XmlPoolCreate(XML_POOL_FIRST_BLOCK);
        if (!ctx->pool) {
            XmlReleaseParseCtx(ctx);  // releases the loaded text too
            return ZEP_XML_ERR_NO_MEMORY;
        }
    }
    StartText(ctx, strlen(ctx->text));
    return XmlParseDoc(outDoc, ctx);
}

}  // namespace

extern "C" uint32_t ZEP_XML_Parse(const char *text, ZEP_XML_NODE **outDoc) {
    return ParseText(text, outDoc, false);
}

extern "C" uint32_t ZEP_XML_ParseEx(const char *text, ZEP_XML_NODE **outDoc) {
    return ParseText(text, outDoc, true);
}

extern "C" uint32_t ZEP_XML_ParseFile(const char *path, ZEP_XML_NODE **outDoc) {
    return ParseFile(path, outDoc, false);
}

extern "C" uint32_t ZEP_XML_ParseFileEx(const char *path, ZEP_XML_NODE **outDoc) {
    return ParseFile(path, outDoc, true);
}
