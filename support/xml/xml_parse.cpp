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

XmlSlice TokenSlice(const XmlParseCtx *ctx) { return {ctx->tokenStart, ctx->tokenLen}; }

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
                  XmlSlice a = {}) {
    if (len == 0 && ctx->cursor >= ctx->end) return XmlFault(ctx, ctx->end, KEL_XML_REASON_UNEXPECTED_END, endTmpl, a);
    XmlSlice got = len ? TokenSlice(ctx) : XmlSlice{ctx->cursor, 1};
    return XmlFault(ctx, got.p, reason, tmpl, a, got);
}

// Text where none may stand (before or after the top-level element, or beside child elements),
// found at p; `current` is closed.
uint32_t MisplacedText(XmlParseCtx *ctx, const char *p) {
    if (!ctx->current) {
        const unsigned char *u = reinterpret_cast<const unsigned char *>(p);
        bool bom = p == ctx->text && ((u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF) ||
                                      (u[0] == 0xFE && u[1] == 0xFF) || (u[0] == 0xFF && u[1] == 0xFE));
        if (bom) return XmlFault(ctx, p, KEL_XML_REASON_BYTE_ORDER_MARK, "the text begins with a byte order mark");
        return XmlFault(ctx, p, KEL_XML_REASON_EXTRA_CONTENT, "text before the root element");
    }
    if (!ctx->current->parent) return XmlFault(ctx, p, KEL_XML_REASON_EXTRA_CONTENT, "text after the top-level element");
    return XmlFault(ctx, p, KEL_XML_REASON_MIXED_CONTENT, "text beside child elements is not kept (in <$O>)");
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
        if (len < 0) return UnclosedCData(ctx);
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

uint32_t EndTagMismatch(XmlParseCtx *ctx) {
    return XmlFault(ctx, ctx->tokenStart, KEL_XML_REASON_TAG_MISMATCH,
                 "end tag </$1> does not match <$O> opened at line $L", TokenSlice(ctx));
}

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
    char local[256];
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
uint32_t CloseName(XmlParseCtx *ctx, ZEP_XML_NODE *element, size_t len) {
    uint32_t rc = XmlSplitQName(ctx->pool, element->name, len, &element->prefix, &element->name);
    if (rc != ZEP_XML_ERR_PARSE) return rc;
    return XmlFault(ctx, nullptr, KEL_XML_REASON_BAD_NAME, "name $O has an empty prefix or local name");
}

// ---- Items of a step ----

// A start tag, the token "<" just read. Returns 0 or an error.
uint32_t ParseStartTag(XmlParseCtx *ctx) {
    const char *lt = ctx->tokenStart;
    uint32_t got = NextToken(ctx);
    if (got == 0 || !TokenIsWord(ctx))  // a "<" with no name
        return BadToken(ctx, got, KEL_XML_REASON_BAD_NAME, "'<' is followed by '$2', not by a name",
                        "unexpected end of input after '<'");
    ZEP_XML_NODE *node = ctx->pending;
    XmlSlice written = TokenSlice(ctx);
    size_t len = written.n;
    uint32_t rc = ctx->tokenPlain ? XmlCopyPlain(ctx->pool, written.p, len, &node->name)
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
        XmlLinkPending(ctx, 0);
        if (ctx->trace) XmlTraceTagEnd(ctx, ctx->tokenStart + 2, true);
        ctx->state = XML_PARSE_IDLE;
        return 0;
    }
    XmlLinkPending(ctx, 1);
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

// An end tag, the token "</" just read. Returns 0 or an error; the state stays as it was.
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
    XmlSkipSpace(ctx);
    if (EndTagClose(ctx, written) != 0) return ZEP_XML_ERR_PARSE;
    if (ctx->trace) XmlTraceClose(ctx, valueStart, valueStart ? endTag : nullptr, ctx->tokenStart + 1);
    return 0;
}

// The attributes of `current` from the token at tokenStart on. Returns 0 or an error.
uint32_t ParseAttrList(XmlParseCtx *ctx) {
    ZEP_XML_NODE *element = ctx->current;
    if (!TokenIsWord(ctx))  // a delimiter where a name belongs
        return XmlFault(ctx, ctx->tokenStart, KEL_XML_REASON_BAD_MARKUP, "unexpected '$2' in the start tag of <$O>", {},
                     TokenSlice(ctx));
    for (;;) {
        XmlSlice written = TokenSlice(ctx);
        if (!XmlIsClass(written.p[-1], XML_CC_SPACE))
            return XmlFault(ctx, written.p, KEL_XML_REASON_BAD_MARKUP, "no whitespace before attribute $1", written);
        ZEP_XML_NODE *attr = AllocNode(ctx->pool, ZEP_XML_NODE_ATTR);
        if (!attr) return ZEP_XML_ERR_NO_MEMORY;
        // The name is decoded once, then split at its first colon in its own buffer.
        size_t len = written.n;
        uint32_t rc = ctx->tokenPlain ? XmlCopyPlain(ctx->pool, written.p, len, &attr->name)
                                      : XmlCopyDecoded(ctx->pool, written.p, len, &attr->name, &len);
        attr->ownsName = 1;
        if (rc != 0)
            rc = SpanFault(ctx, rc, written.p, written.n);
        else if (len == 0)
            rc = XmlFault(ctx, written.p, KEL_XML_REASON_BAD_NAME, "attribute name $1 decodes to nothing", written);
        else if ((rc = XmlSplitQName(ctx->pool, attr->name, len, &attr->prefix, &attr->name)) == ZEP_XML_ERR_PARSE)
            rc = XmlFault(ctx, written.p, KEL_XML_REASON_BAD_NAME, "name $1 has an empty prefix or local name", written);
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
            const char *from = ctx->cursor;
            close = XmlFindByte(from, *quote, static_cast<size_t>(ctx->end - from));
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
        if (!XmlIsDelimiter(ctx->tokenStart)) continue;  // the next attribute's name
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
        return XmlFault(ctx, ctx->tokenStart, KEL_XML_REASON_BAD_MARKUP, "unexpected '$2' in the start tag of <$O>", {},
                     TokenSlice(ctx));
    if (ctx->trace) XmlTraceTagEnd(ctx, ctx->tokenStart + 1, false);
    return 0;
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
    if (len < 0) return UnclosedCData(ctx);
    return XmlTakeToken(ctx, p, len, plain);
}

uint32_t XmlParseProlog(XmlParseCtx *ctx) {
    XmlSkipSpace(ctx);
    if (XmlHasLit(ctx->cursor, XML_LIT_XML_DECL)) {
        const char *decl = ctx->cursor;
        uint32_t rc = XmlSkipPast(ctx, kXmlLiterals[XML_LIT_PI_END].text);
        XmlSkipSpace(ctx);
        if (rc != 0)
            return XmlFault(ctx, ctx->end, KEL_XML_REASON_UNEXPECTED_END,
                            "unexpected end of input inside the XML declaration begun at line $L", {}, {}, decl);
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
    if (!ctx->open) return MisplacedText(ctx, ctx->tokenStart);  // text only right after its start tag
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
    if (plain) plain = !XmlFindByte(start, '&', len) && !XmlFindByte(start, '\r', len);
    uint32_t rc = plain ? XmlCopyPlain(ctx->pool, start, len, &element->value)
                        : XmlCopyDecoded(ctx->pool, start, len, &element->value);
    if (rc != 0) return SpanFault(ctx, rc, start, len);
    element->ownsValue = 1;
    uint32_t got = NextToken(ctx);
    if (got != 2 || !XmlHasLit(ctx->tokenStart, XML_LIT_END_TAG)) {
        if (got != 0 && ctx->tokenStart[0] == '<')  // a child element after the text
            return XmlFault(ctx, ctx->tokenStart, KEL_XML_REASON_MIXED_CONTENT,
                         "text beside child elements is not kept (in <$O>)");
        return BadToken(ctx, got, KEL_XML_REASON_OTHER, "the text of <$O> goes on after a comment or processing instruction",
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

uint32_t XmlSplitQName(ZEP_XML_POOL *pool, char *name, size_t len, char **outPrefix, char **outName) {
    const char *colon = XmlFindByte(name, ':', len);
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

uint32_t XmlParseStep(XmlParseCtx *ctx) {
    if (AtEnd(ctx)) return XML_PARSE_END;
    if (ctx->state == XML_PARSE_ATTRS) return XmlParseAttrs(ctx);  // the driver reports any error as a parse error
    XmlSkipSpace(ctx);
    uint32_t len = NextToken(ctx);
    if (len == 0 && AtEnd(ctx)) return 0;  // only whitespace, comments and processing instructions
    // Without a token the fault is recorded already (a bad comment, a CDATA section without end).
    if (!ctx->tokenSeen) return XmlFault(ctx, ctx->cursor, KEL_XML_REASON_OTHER, "the text is not accepted here");
    const char *p = ctx->tokenStart;  // with len 0: the empty token, or the token read before
    if (p[0] == '>') return XmlFault(ctx, p, KEL_XML_REASON_BAD_MARKUP, "unexpected '>'");
    if (p[0] == '<') {
        if (p[1] == '/') return ParseEndTag(ctx);
        if (!XmlIsCData(p)) return ParseStartTag(ctx);
    }
    if (XmlIsEmptyTagEnd(p)) return XmlFault(ctx, p, KEL_XML_REASON_BAD_MARKUP, "unexpected '/>'");
    if (ctx->state != XML_PARSE_CONTENT) return MisplacedText(ctx, p);  // text only after ">"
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
    if (rc == 0 && AtEnd(ctx))  // nothing follows the prolog
        rc = XmlFault(ctx, ctx->end, KEL_XML_REASON_EMPTY, "document is empty");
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
    if (rc == 0 && (ctx->open || !ctx->current || ctx->current->parent))
        rc = XmlFault(ctx, ctx->end, KEL_XML_REASON_UNCLOSED, "unexpected end of input: <$O> opened at line $L is not closed");
    if (rc == 0) {
        *outDoc = doc;
        XmlReleaseParseCtx(ctx);
        return 0;
    }
    if (ctx->trace) {
        if (rc == ZEP_XML_ERR_NO_MEMORY) XmlTraceNoMemory(ctx);
        XmlFault(ctx, ctx->cursor, KEL_XML_REASON_OTHER, "the text is not accepted here");  // unless one is recorded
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

// Parses the len bytes at text (a zero at text[len]); releases text on every path when ownsText.
// Returns as XmlParseDoc, ZEP_XML_ERR_NO_MEMORY when no context or arena can be made.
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
            XmlReleaseParseCtx(ctx);
            return ZEP_XML_ERR_NO_MEMORY;
        }
    }
    StartText(ctx, len);
    return XmlParseDoc(outDoc, ctx);
}

// The memory entry points: text is the caller's and zero-terminated.
uint32_t ParseText(const char *text, ZEP_XML_NODE **outDoc, bool withArena) {
    if (!text || !outDoc) return ZEP_XML_ERR_INVALID_PARAM;
    *outDoc = nullptr;  // every failure of the memory variants leaves null here
    if (!text[0]) return ZEP_XML_ERR_INVALID_PARAM;
    return ParseInMemory(text, strlen(text), false, withArena, nullptr, outDoc);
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

uint32_t XmlParseTraced(const char *text, size_t len, bool ownsText, bool withArena, XmlParseTrace *trace,
                        ZEP_XML_NODE **outDoc) {
    *outDoc = nullptr;
    return ParseInMemory(text, len, ownsText, withArena, trace, outDoc);
}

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
