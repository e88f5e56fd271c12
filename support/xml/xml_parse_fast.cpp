// SPDX-License-Identifier: MIT
/*
** xml_parse_fast.cpp -- the fast steps: the same results as the complete reader (xml_parse.cpp)
** for the common shapes of markup, sooner.
**
** The shapes taken: a start tag whose names are plain and whose attributes stand as name="value"
** after whitespace (at most XML_ATTR_ON_STACK of them), an end tag that names the element it
** closes plainly, and an element's text with that end tag. They are read in one pass with the
** scanner's state in locals. Each step is looked over whole before anything changes, so any other
** shape (comments, processing instructions, references or CDATA in names, a step that fails) ends
** the run at the start of its step, where the complete reader reads it. The records, strings,
** links and splits are made in the order the complete reader makes them, so the tree, the arena
** and the hook calls come out the same. A traced parse, and a parse whose context says
** `stepsOnly`, takes no fast step.
**
** The arena is taken through the parse's cursor (XmlArenaCursor), copied into a local for the
** run and back into the context when the run ends. The out-of-line calls of a step (a split, a
** decoded copy) get a copy of it that comes back after: whatever they take is in the run's own
** when they return.
*/
#include <string.h>

#include "xml_parse.h"

namespace {

// An attribute of a start tag being read: its name, its value between the quotes, and whether
// the value holds nothing to decode.
struct FastAttr {
    const char *name;
    const char *value;
    uint32_t nameLen;
    uint32_t colon;  // place of the name's first ":", nameLen when it has none
    uint32_t valueLen;
    uint32_t first;  // offset of the value's first "&", "<" or CR; valueLen when it has none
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
        if (XmlIsClass(c, XML_CC_ENDS)) return q;  // the common end, "=", whitespace or ">"
        if (c == ':') {
            if (!*colon) *colon = q;
            ++q;
            continue;
        }
        // Of the delimiters of more than one byte, "/" begins only "/>", "-" only "-->" and "]"
        // only "]]>" (XmlIsDelimiter, tested here byte by byte).
        if (c == '/') {
            if (q[1] == '>') return q;
            ++q;
            continue;
        }
        if (c == '-' || c == ']') {
            if (q[1] == c && q[2] == '>') return q;
            ++q;
            continue;
        }
        return c == '&' || c == '<' ? nullptr : q;
    }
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

// XmlCloseName on a copy of the cursor; a name without colon takes nothing.
inline uint32_t Close(XmlParseCtx *ctx, XmlArenaCursor &arena, ZEP_XML_NODE *element, size_t len, size_t colon) {
    if (colon == len) return 0;
    XmlArenaCursor c = arena;
    uint32_t rc = XmlCloseName(ctx, &c, element, len, colon);
    arena = c;
    return rc;
}

// XmlCopyDecodedFrom on a copy of the cursor: one call per span, its references decoded inline
// while it is copied, from its first item at `first` on.
inline uint32_t Decode(XmlArenaCursor &arena, const char *src, size_t len, size_t first, char **out) {
    XmlArenaCursor c = arena;
    uint32_t rc = XmlCopyDecodedFrom(&c, src, len, first, out);
    arena = c;
    return rc;
}

// XmlCopyPlain on the cursor itself (inline).
inline uint32_t Copy(XmlArenaCursor &arena, const char *src, size_t len, char **out) {
    return XmlCopyPlain(&arena, src, len, out);
}

// The split of an attribute's name at its first colon, on a copy of the cursor.
inline uint32_t Split(XmlArenaCursor &arena, ZEP_XML_NODE *attr, size_t len, size_t colon) {
    if (colon == len) return 0;
    XmlArenaCursor c = arena;
    uint32_t rc = XmlSplitQName(&c, attr->name, len, colon, &attr->prefix, &attr->name);
    arena = c;
    return rc;
}

// Takes the record owed for the next start tag into *pending and clears *owed. Returns 0 or
// ZEP_XML_ERR_NO_MEMORY.
inline uint32_t Pending(XmlArenaCursor &arena, ZEP_XML_NODE **pending, bool *owed) {
    *owed = false;
    *pending = arena.Node(ZEP_XML_NODE_ELEMENT);
    return *pending ? 0 : ZEP_XML_ERR_NO_MEMORY;
}

}  // namespace

// Declared in xml_parse.h. The loop takes one step per pass; `steps` counts them for the tests.
uint32_t XmlFastSteps(XmlParseCtx *ctx) {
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
    uint32_t steps = 0;
    XmlArenaCursor arena = ctx->arena;
    FastAttr attrs[XML_ATTR_ON_STACK];
    XmlAttrSig sigs[XML_ATTR_ON_STACK];
    // The record the next start tag names is taken when a step begins without one, as the
    // complete reader does; a start tag takes it in one request with its name (see below), every
    // other step (and a run that ends) first, before it takes anything else.
    bool owed = false;
    while (p < end) {
        owed = !pending;
        const char *s = p;
        bool cr = false;  // a CR among the whitespace (it would need decoding)
        if (XmlIsClass(*s, XML_CC_SPACE)) {
            // One byte of whitespace (a line break between tags) is common enough to take alone;
            // s[1] is at most the zero at `end`.
            if (!XmlIsClass(s[1], XML_CC_SPACE)) {
                cr = *s == '\r';
                ++s;
            } else {
                s = XmlSkipSpace(s, end, &cr);
            }
        }
        if (s == end) {
            p = s;
            break;
        }
        if (s[0] == '<' && s[1] == '/') {
            if (owed && (rc = Pending(arena, &pending, &owed)) != 0) break;
            // An end tag: closes `current` when it is open, else its parent. Whitespace right
            // after the last markup of an element whose start tag ended with ">" is its value.
            ZEP_XML_NODE *closing = open ? current : current ? current->parent : nullptr;
            size_t colon = 0;
            size_t len = closing && closing->name ? EndNameMatch(s + 2, closing->name, &colon) : 0;
            // The value is the span from the nearest ">" before the name to the "</". Only
            // whitespace lies between p and the "</", and every step, of either reader, ends just
            // after a ">" (of ">", "/>" or an end tag): so p[-1] is that ">" and the span is
            // [p, s), with no search back. The test keeps the step sound where that does not
            // hold (p at the start of the text); the complete reader then takes it.
            bool value = XmlEndTagTakesValue(state, text, s);
            if (len == 0 || (value && (p == text || p[-1] != '>'))) break;
            current = closing;
            open = 0;
            if ((rc = Close(ctx, arena, closing, len, colon)) != 0) break;
            if (value) {
                size_t n = static_cast<size_t>(s - p);
                rc = cr ? Decode(arena, p, n, 0, &closing->value) : Copy(arena, p, n, &closing->value);
                if (rc != 0) break;
                closing->ownsValue = 1;
            }
            tok = s + 2 + len;
            tokLen = 1;
            p = tok + 1;
            ++steps;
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
                t += *t == ' ';  // the usual single space, then any more whitespace
                while (XmlIsClass(*t, XML_CC_SPACE)) ++t;
                if (*t == '>' || (*t == '/' && t[1] == '>')) break;
                const char *an = t;
                const char *aq = t != ws && count < XML_ATTR_ON_STACK ? ScanPlainName(an, &colon) : nullptr;
                if (!aq || aq == an || aq[0] != '=' || (aq[1] != '"' && aq[1] != '\'')) {
                    taken = false;
                    break;
                }
                char quote = aq[1];
                const char *from = aq + 2;
                // The value runs to the same quote; one without "&", "<" and CR is copied as it
                // stands, any other is decoded from its first such byte on.
                const char *close = XmlScan4(from, end, quote, '&', '<', '\r');
                bool plain = close < end && *close == quote;
                uint32_t first = static_cast<uint32_t>(close - from);
                if (!plain && (close = XmlScan4(close, end, quote, quote, quote, quote)) == end) {
                    taken = false;
                    break;
                }
                uint32_t anLen = static_cast<uint32_t>(aq - an);
                attrs[count++] = {an, from, anLen, colon ? static_cast<uint32_t>(colon - an) : anLen,
                                  static_cast<uint32_t>(close - from), first, plain};
                t = close + 1;
            }
            if (!taken) break;
            bool selfClosing = *t == '/';
            ZEP_XML_NODE *node = pending;
            // A record still owed and its name are one request when the block holds both: the
            // name lands right after the record, where the two requests would place it.
            char *nameCopy = nullptr;
            if (owed && pool) {
                void *m = arena.TakeInBlock(XML_ELEMENT_RECORD_SIZE + nameLen + 1, alignof(ZEP_XML_NODE));
                if (m) {
                    node = pending = XmlInitNode(m, pool, ZEP_XML_NODE_ELEMENT);
                    nameCopy = static_cast<char *>(m) + XML_ELEMENT_RECORD_SIZE;
                    XmlCopyShort(nameCopy, name, nameLen);  // the block holds the zero after it
                    node->name = nameCopy;
                    owed = false;
                }
            }
            if (!nameCopy) {
                if (owed && (rc = Pending(arena, &pending, &owed)) != 0) break;
                node = pending;
                if ((rc = Copy(arena, name, nameLen, &node->name)) != 0) break;
            }
            node->ownsName = 1;  // the whole qualified name until the element is closed
            if (selfClosing && count == 0 && (rc = Close(ctx, arena, node, nameLen, nameColon)) != 0) break;
            XmlPlaceNode(node, current, open);
            current = node;
            pending = nullptr;
            open = !(selfClosing && count == 0);
            ZEP_XML_NODE *tail = nullptr;
            uint64_t seen = 0;  // XmlSigBit of every name so far
            for (uint32_t i = 0; i < count && rc == 0; ++i) {
                const FastAttr &fa = attrs[i];
                size_t colon = fa.colon;
                ZEP_XML_NODE *attr;
                // With a colon, room for the prefix that the split takes; a colon first or last
                // is the split's fault to report, through the requests one by one.
                size_t prefixNeed = 0;
                bool carve = pool && fa.plain;
                if (XML_UNLIKELY(colon != fa.nameLen)) {
                    prefixNeed = colon + 1;
                    carve = carve && colon > 0 && colon + 1 < fa.nameLen;
                }
                size_t need = XML_ATTR_RECORD_SIZE + fa.nameLen + 1 + prefixNeed + (fa.valueLen ? fa.valueLen + 1 : 0);
                unsigned char *m =
                    carve ? static_cast<unsigned char *>(arena.TakeInBlock(need, alignof(ZEP_XML_NODE))) : nullptr;
                if (m) {
                    // The record, its name, its prefix and its value, back to back in the block
                    // as the requests one by one would place them, and split as XmlSplitQName does.
                    attr = XmlInitNode(m, pool, ZEP_XML_NODE_ATTR);
                    char *an = reinterpret_cast<char *>(m + XML_ATTR_RECORD_SIZE);
                    XmlCopyShort(an, fa.name, fa.nameLen);  // the block holds the zero after it
                    char *av = an + fa.nameLen + 1;
                    if (prefixNeed) {
                        XmlCopyShort(av, fa.name, colon);
                        attr->prefix = av;
                        av += colon + 1;
                        XmlMoveLocalName(an, fa.nameLen, colon);
                    }
                    attr->name = an;
                    attr->ownsName = 1;
                    if (fa.valueLen) {
                        XmlCopyShort(av, fa.value, fa.valueLen);
                        attr->value = av;
                        attr->ownsValue = 1;
                    }
                } else {
                    attr = arena.Node(ZEP_XML_NODE_ATTR);
                    if (!attr) {
                        rc = ZEP_XML_ERR_NO_MEMORY;
                        break;
                    }
                    rc = Copy(arena, fa.name, fa.nameLen, &attr->name);
                    attr->ownsName = 1;
                }
                if (rc == 0 && !m) {
                    rc = Split(arena, attr, fa.nameLen, colon);
                    if (rc == 0 && fa.valueLen) {
                        rc = fa.plain ? Copy(arena, fa.value, fa.valueLen, &attr->value)
                                      : Decode(arena, fa.value, fa.valueLen, fa.first, &attr->value);
                        if (rc == 0) attr->ownsValue = 1;
                    }
                }
                // A tag of one attribute holds no duplicate and needs no signatures.
                if (count > 1 && rc == 0) {
                    uint32_t sig = XmlQNameSig(fa.name, fa.nameLen);  // of the qualified name (the copy's bytes)
                    uint64_t bit = XmlSigBit(sig);
                    for (uint32_t k = 0; rc == 0 && (seen & bit) && k < i; ++k) {
                        if (sigs[k].sig != sig) continue;
                        const ZEP_XML_NODE *a = sigs[k].attr;
                        if (XmlSameQName(a, attr)) rc = ZEP_XML_ERR_PARSE;  // a duplicate attribute
                    }
                    seen |= bit;
                    sigs[i] = {sig, attr};
                }
                if (rc != 0) {
                    XmlReleaseDetached(attr);
                    break;
                }
                if (tail)
                    tail->next = attr;
                else
                    node->firstAttr = attr;
                tail = attr;
                attr->parent = node;
            }
            if (rc != 0) break;
            if (selfClosing && count != 0) {
                if ((rc = Close(ctx, arena, node, nameLen, nameColon)) != 0) break;
                open = 0;
            }
            state = selfClosing ? XML_PARSE_IDLE : XML_PARSE_CONTENT;
            tok = t;
            tokLen = selfClosing ? 2 : 1;
            p = t + tokLen;
            ++steps;
            continue;
        }
        // The text of the open element and the end tag that follows it: up to the first "<",
        // which must begin that end tag; the spaces (0x20) right before the text belong to it.
        if (state != XML_PARSE_CONTENT || !open || s[0] == '>' || (s[0] == '/' && s[1] == '>')) break;
        if (owed && (rc = Pending(arena, &pending, &owed)) != 0) break;
        // The first "&" or CR is where decoding starts; past it only the "<" is looked for.
        const char *e = XmlScan4(s, end, '<', '&', '\r', '<');
        const char *item = e;
        bool plain = e == end || *e == '<';
        if (!plain) e = XmlScan4(e, end, '<', '<', '<', '<');
        size_t colon = 0;
        size_t len = e < end && e[1] == '/' && current->name ? EndNameMatch(e + 2, current->name, &colon) : 0;
        if (len == 0) break;
        const char *start = s;
        while (start > text && start[-1] == ' ') --start;
        size_t n = static_cast<size_t>(e - start);
        rc = plain ? Copy(arena, start, n, &current->value)
                   : Decode(arena, start, n, static_cast<size_t>(item - start), &current->value);
        if (rc != 0) break;
        current->ownsValue = 1;
        if ((rc = Close(ctx, arena, current, len, colon)) != 0) break;
        open = 0;
        state = XML_PARSE_IDLE;
        tok = e + 2 + len;
        tokLen = 1;
        p = tok + 1;
        ++steps;
    }
    if (owed && rc == 0) rc = Pending(arena, &pending, &owed);
    ctx->arena = arena;
    ctx->fastSteps += steps;
    ctx->current = current;
    ctx->pending = pending;
    ctx->open = open;
    ctx->state = state;
    if (tok) XmlTakeToken(ctx, tok, tokLen, 1);  // which puts the cursor after it
    ctx->cursor = p;
    return rc;
}

