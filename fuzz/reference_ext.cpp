// SPDX-License-Identifier: MIT
/*
** Oracle. A plain copy of the library's parser, kept so that parse_diff_fuzz can check the
** library input by input: statuses, trees, arena layout, hook requests, diagnosis and spans.
** Started from support/xml/xml_ext.cpp of commit d21e405, the complete reader before the fast steps,
** changed only in its names (namespace kel_xml_ref, Ref* entry points) and in taking records and
** strings one request at a time through XmlPoolAlloc (it shares no arena cursor with the
** library). When it may change: together with a change of the parser's rules (what is accepted,
** what tree or diagnosis a text gives), in the same commit as the library and its tests; never
** for speed, never to follow a restructure of the library. CONTRIBUTING.md says the same.
** Changed since: the diagnosis of commit bc03612 (a declaration ended early by a '>' in an
** apostrophe literal is named as such).
**
** Originally: xml_ext.cpp -- where a text fails to parse, and where the nodes of a parsed text came from.
**
** Both answers come from the parser's own scanner: RefDiagnose and RefParseSpans run an
** ordinary parse with a recorder (XmlParseTrace) attached to its context. The scanner tells the
** recorder where each element and attribute lies and where the parse first fails (xml_parse.h);
** parses without a recorder only test its pointer. Nothing here keeps state between calls; the
** recorder lives on the caller's stack and its arrays come through the hooks.
*/
#include <ctype.h>
#include <string.h>

#include "kel_xml_ext.h"
#include "reference_parse.h"

namespace kel_xml_ref {

// An element whose end has not been read yet: its span and where its start tag and name lie.
struct XmlOpenElement {
    size_t span;  // index in the span list (when spans are kept)
    const char *lt;
    const char *name;
    size_t nameLen;
};

struct XmlParseTrace {
    // The first fault.
    bool faulted;
    bool noMemory;  // the parse failed for lack of memory
    uint32_t reason;
    size_t faultOffset;
    char message[sizeof(KEL_XML_DIAG::message)];
    // The spans of the elements and attributes placed so far, in document order (when kept).
    bool keepSpans;
    KEL_XML_SPAN *spans;
    size_t spanCount, spanCap;
    // The elements not closed yet, innermost last.
    XmlOpenElement *open;
    size_t openCount, openCap;
};

namespace {

const size_t kMessageNameMax = 40;  // bytes of a name quoted in a message before it is cut

// Makes room for one more item in the hook-allocated array *items (count used, *cap slots).
// Returns false, with the array as it was, when it cannot grow.
bool Reserve(void **items, size_t count, size_t *cap, size_t itemSize) {
    if (count < *cap) return true;
    size_t grown = *cap ? *cap * 2 : 16;
    if (grown > SIZE_MAX / itemSize / 2) return false;
    void *fresh = XmlHookMalloc(grown * itemSize);
    if (!fresh) return false;
    if (count) kel_memcpy_s(fresh, grown * itemSize, *items, count * itemSize);
    XmlHookFree(*items);
    *items = fresh;
    *cap = grown;
    return true;
}

// The innermost element not closed yet, or null.
XmlOpenElement *Innermost(XmlParseTrace *trace) {
    return trace->openCount ? &trace->open[trace->openCount - 1] : nullptr;
}

// 1-based line and column (in bytes) of offset in text; LF, CRLF and a lone CR end a line.
void LineColumn(const char *text, size_t offset, uint32_t *line, uint32_t *column) {
    uint32_t n = 1;
    size_t lineStart = 0;
    for (size_t i = 0; i < offset; ++i) {
        char c = text[i];
        if (c == '\n' || (c == '\r' && !(i + 1 < offset && text[i + 1] == '\n'))) {
            ++n;
            lineStart = i + 1;
        }
    }
    *line = n;
    *column = static_cast<uint32_t>(offset - lineStart + 1);
}

// The message being written: an output that stops at its size.
struct Message {
    char *out;
    size_t size, len;
};

// Appends n bytes of s, as many as fit with the terminating zero.
void Put(Message *m, const char *s, size_t n) {
    for (size_t i = 0; i < n && m->len + 1 < m->size; ++i) m->out[m->len++] = s[i];
    m->out[m->len] = '\0';
}

// Puts a slice of the text as written: control bytes as '?', a long one cut with "...".
void PutQuoted(Message *m, XmlSlice s) {
    size_t n = s.n < kMessageNameMax ? s.n : kMessageNameMax;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(s.p[i]);
        char shown = c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
        Put(m, &shown, 1);
    }
    if (n < s.n) Put(m, "...", 3);
}

// Appends v in decimal.
void PutNumber(Message *m, uint32_t v) {
    char digits[12];
    int n = kel_snprintf_s(digits, sizeof digits, "%u", v);
    if (n > 0) Put(m, digits, static_cast<size_t>(n));
}

}  // namespace

// ---- What the scanner tells ----

uint32_t XmlTraceFault(XmlParseCtx *ctx, const char *at, uint32_t reason, const char *tmpl, XmlSlice a, XmlSlice b,
                       const char *lineAt) {
    XmlParseTrace *trace = ctx->trace;
    if (!trace || trace->faulted) return ZEP_XML_ERR_PARSE;
    XmlOpenElement *inner = Innermost(trace);
    if (!at) at = inner ? inner->name : ctx->cursor;
    if (!lineAt && inner) lineAt = inner->lt;
    trace->faulted = true;
    trace->reason = reason;
    trace->faultOffset = static_cast<size_t>(at - ctx->text);
    Message m = {trace->message, sizeof trace->message, 0};
    m.out[0] = '\0';
    for (const char *p = tmpl; *p; ++p) {
        if (p[0] != '$' || !p[1]) {
            Put(&m, p, 1);
            continue;
        }
        ++p;
        if (*p == '1') {
            PutQuoted(&m, a);
        } else if (*p == '2') {
            PutQuoted(&m, b);
        } else if (*p == 'O') {
            if (inner) PutQuoted(&m, {inner->name, inner->nameLen});
        } else if (*p == 'L') {
            uint32_t line = 0, column = 0;
            if (lineAt) LineColumn(ctx->text, static_cast<size_t>(lineAt - ctx->text), &line, &column);
            PutNumber(&m, line);
        }
    }
    return ZEP_XML_ERR_PARSE;
}

uint32_t XmlTraceBadSpan(XmlParseCtx *ctx, const char *src, size_t len) {
    // The items of the span as the decoder reads them, up to the first it refuses.
    const char *end = src + len;
    const size_t cdataLen = kXmlLiterals[XML_LIT_CDATA].len;
    for (const char *p = src; p < end;) {
        if (*p == '<' && static_cast<size_t>(end - p) >= cdataLen && XmlHasLit(p, XML_LIT_CDATA)) {
            const char *close = XmlFindLit(p + cdataLen, end, XML_LIT_CDATA_END);
            if (!close)
                return XmlFault(ctx, p, KEL_XML_REASON_BAD_MARKUP, "a CDATA section does not end inside its value");
            p = close + kXmlLiterals[XML_LIT_CDATA_END].len;
            continue;
        }
        if (*p != '&') {
            ++p;
            continue;
        }
        size_t left = static_cast<size_t>(end - p);
        uint32_t n = XmlReadReferenceIn(p, left, nullptr);
        if (n) {
            p += n;
            continue;
        }
        // The reference as written: up to its ';', or up to the first byte that cannot continue it.
        size_t k = 1;
        if (left > 1 && p[1] == '#') {
            // Digits of its base up to a ';': a number that is no XML character; else malformed.
            bool hex = left > 2 && p[2] == 'x';
            k = hex ? 3 : 2;
            size_t digits = k;
            while (digits < left && (hex ? isxdigit(static_cast<unsigned char>(p[digits])) : isdigit(static_cast<unsigned char>(p[digits]))))
                ++digits;
            bool number = digits > k && digits < left && p[digits] == ';';
            k = digits;
            while (k < left && p[k] != ';' && p[k] != '&' && !XmlIsClass(p[k], XML_CC_DELIM)) ++k;
            if (k < left && p[k] == ';') ++k;
            return XmlFault(ctx, p, KEL_XML_REASON_BAD_CHAR_REF,
                            number ? "character reference $1 is no XML character" : "malformed character reference $1",
                            {p, k});
        }
        // "&name;" names an entity, which is not one of the five; anything else is a bare '&'.
        while (k < left && p[k] != ';' && p[k] != '&' && !XmlIsClass(p[k], XML_CC_DELIM)) ++k;
        if (k > 1 && k < left && p[k] == ';')
            return XmlFault(ctx, p, KEL_XML_REASON_UNKNOWN_ENTITY, "entity $1 is not one of the five predefined",
                            {p, k + 1});
        return XmlFault(ctx, p, KEL_XML_REASON_BAD_AMPERSAND, "'&' does not begin a reference");
    }
    return XmlFault(ctx, src, KEL_XML_REASON_OTHER, "the text is not accepted here");
}

void XmlTraceNoMemory(XmlParseCtx *ctx) { ctx->trace->noMemory = true; }

uint32_t XmlTraceOpen(XmlParseCtx *ctx, ZEP_XML_NODE *node, const char *lt, const char *name, size_t nameLen) {
    XmlParseTrace *trace = ctx->trace;
    XmlOpenElement entry = {trace->spanCount, lt, name, nameLen};
    if (trace->keepSpans) {
        if (!Reserve(reinterpret_cast<void **>(&trace->spans), trace->spanCount, &trace->spanCap, sizeof(KEL_XML_SPAN)))
            return ZEP_XML_ERR_NO_MEMORY;
        KEL_XML_SPAN *span = &trace->spans[trace->spanCount++];
        kel_memset_s(span, sizeof *span, 0, sizeof *span);
        span->node = node;
        span->start = static_cast<size_t>(lt - ctx->text);
        span->nameStart = static_cast<size_t>(name - ctx->text);
        span->nameEnd = span->nameStart + nameLen;
    }
    if (!Reserve(reinterpret_cast<void **>(&trace->open), trace->openCount, &trace->openCap, sizeof(XmlOpenElement)))
        return ZEP_XML_ERR_NO_MEMORY;
    trace->open[trace->openCount++] = entry;
    return 0;
}

void XmlTraceTagEnd(XmlParseCtx *ctx, const char *tagEnd, bool selfClosing) {
    XmlParseTrace *trace = ctx->trace;
    XmlOpenElement *inner = Innermost(trace);
    if (!inner) return;
    if (trace->keepSpans) {
        KEL_XML_SPAN *span = &trace->spans[inner->span];
        span->startTagEnd = static_cast<size_t>(tagEnd - ctx->text);
        span->valueStart = span->valueEnd = selfClosing ? span->startTagEnd - 2 : span->startTagEnd;
        if (selfClosing) {
            span->end = span->startTagEnd;
            span->selfClosing = 1;
        }
    }
    if (selfClosing) --trace->openCount;
}

void XmlTraceClose(XmlParseCtx *ctx, const char *valueStart, const char *valueEnd, const char *end) {
    XmlParseTrace *trace = ctx->trace;
    XmlOpenElement *inner = Innermost(trace);
    if (!inner) return;
    if (trace->keepSpans) {
        KEL_XML_SPAN *span = &trace->spans[inner->span];
        if (valueStart) {
            span->valueStart = static_cast<size_t>(valueStart - ctx->text);
            span->valueEnd = static_cast<size_t>(valueEnd - ctx->text);
        }
        span->end = static_cast<size_t>(end - ctx->text);
    }
    --trace->openCount;
}

uint32_t XmlTraceAttr(XmlParseCtx *ctx, ZEP_XML_NODE *attr, const char *name, size_t nameLen, const char *quote,
                      const char *close) {
    XmlParseTrace *trace = ctx->trace;
    if (!trace->keepSpans) return 0;
    if (!Reserve(reinterpret_cast<void **>(&trace->spans), trace->spanCount, &trace->spanCap, sizeof(KEL_XML_SPAN)))
        return ZEP_XML_ERR_NO_MEMORY;
    KEL_XML_SPAN *span = &trace->spans[trace->spanCount++];
    kel_memset_s(span, sizeof *span, 0, sizeof *span);
    span->node = attr;
    span->start = span->nameStart = static_cast<size_t>(name - ctx->text);
    span->nameEnd = span->nameStart + nameLen;
    span->valueStart = static_cast<size_t>(quote + 1 - ctx->text);
    span->valueEnd = static_cast<size_t>(close - ctx->text);
    span->end = span->startTagEnd = span->valueEnd + 1;
    span->quote = static_cast<uint8_t>(*quote);
    return 0;
}

// ---- Exported functions ----

namespace {

// A zero-terminated copy of the first n bytes of text through the malloc hook, or null.
char *CopyText(const char *text, size_t n) {
    if (n >= SIZE_MAX) return nullptr;
    char *copy = static_cast<char *>(XmlHookMalloc(n + 1));
    if (!copy) return nullptr;
    if (n) kel_memcpy_s(copy, n + 1, text, n);
    copy[n] = '\0';
    return copy;
}

// Runs a traced parse of the n bytes of text (no zero byte among them) into *outDoc; the
// recorder's open list is released, its spans stay for the caller. Returns 0,
// ZEP_XML_ERR_NO_MEMORY or ZEP_XML_ERR_PARSE (the fault recorded).
uint32_t TracedParse(const char *text, size_t n, bool withArena, XmlParseTrace *trace, ZEP_XML_NODE **outDoc) {
    *outDoc = nullptr;
    char *copy = CopyText(text, n);
    if (!copy) return ZEP_XML_ERR_NO_MEMORY;
    uint32_t rc = XmlParseTraced(copy, n, true, withArena, trace, outDoc);  // releases the copy
    XmlHookFree(trace->open);
    trace->open = nullptr;
    if (rc != 0 && trace->noMemory) rc = ZEP_XML_ERR_NO_MEMORY;
    return rc;
}

// Text before the root element that follows a document type declaration holding an apostrophe
// most likely is the rest of that declaration: a '>' inside an apostrophe literal ended it, since
// only double quotes shield '<' and '>' there. Says so in diag, which names the fault at its offset.
void NameEarlyDoctypeEnd(const char *text, KEL_XML_DIAG *diag) {
    static const char kDoctype[] = "<!DOCTYPE";
    const size_t len = sizeof kDoctype - 1;
    size_t at = diag->offset;
    const char *doctype = nullptr;
    for (size_t i = 0; i + len <= at; ++i)
        if (text[i] == '<' && memcmp(text + i, kDoctype, len) == 0) doctype = text + i;
    if (!doctype || !memchr(doctype, '\'', at - static_cast<size_t>(doctype - text))) return;
    uint32_t line = 0, column = 0;
    LineColumn(text, static_cast<size_t>(doctype - text), &line, &column);
    diag->reason = KEL_XML_REASON_BAD_MARKUP;
    kel_snprintf_s(diag->message, sizeof diag->message,
                   "the document type declaration begun at line %u ended early, at a '>' inside an apostrophe "
                   "literal: only double quotes shield '<' and '>' there",
                   line);
}

}  // namespace

uint32_t RefDiagnose(const char *text, size_t length, KEL_XML_DIAG *out) {
    if (!text || !out) return ZEP_XML_ERR_INVALID_PARAM;
    // The parser sees the text up to a zero byte; a fault at or after it is the zero byte's.
    const char *zero = length ? static_cast<const char *>(memchr(text, '\0', length)) : nullptr;
    size_t scanned = zero ? static_cast<size_t>(zero - text) : length;
    XmlParseTrace trace = {};
    ZEP_XML_NODE *doc = nullptr;
    uint32_t rc = TracedParse(text, scanned, true, &trace, &doc);
    if (rc == ZEP_XML_ERR_NO_MEMORY) return rc;
    ZEP_XML_FreeNode(doc);
    KEL_XML_DIAG diag = {};
    if (zero && (rc == 0 || trace.faultOffset >= scanned)) {
        diag.reason = KEL_XML_REASON_ZERO_BYTE;
        diag.offset = scanned;
        kel_snprintf_s(diag.message, sizeof diag.message, "a zero byte at offset %lu ends the text early",
                       static_cast<unsigned long>(scanned));
    } else if (rc != 0) {
        diag.reason = trace.faulted ? trace.reason : KEL_XML_REASON_OTHER;
        diag.offset = trace.faultOffset;
        kel_memcpy_s(diag.message, sizeof diag.message, trace.message, sizeof trace.message);
        if (diag.reason == KEL_XML_REASON_EXTRA_CONTENT) NameEarlyDoctypeEnd(text, &diag);
    }
    if (diag.reason != KEL_XML_REASON_NONE) LineColumn(text, diag.offset, &diag.line, &diag.column);
    *out = diag;
    return diag.reason == KEL_XML_REASON_NONE ? 0 : ZEP_XML_ERR_PARSE;
}

const char *RefReasonText(uint32_t reason) {
    static const char *const kTexts[] = {
        "the text parses",
        "document is empty",
        "a zero byte inside the text",
        "unexpected end of input inside an element or markup",
        "end tag does not match the open element",
        "attribute value not quoted",
        "'&' does not begin a reference",
        "entity is not one of the five predefined",
        "numeric reference to no XML character",
        "text beside child elements is not kept",
        "duplicate attribute",
        "a name is missing or malformed",
        "malformed tag, comment, PI, CDATA or DOCTYPE",
        "content outside the top-level element",
        "an element is never closed",
        "the text is UTF-16, not UTF-8",
        "the text is not accepted by the parser",
    };
    static_assert(sizeof kTexts / sizeof kTexts[0] == KEL_XML_REASON_OTHER + 1, "one text per reason");
    return reason <= KEL_XML_REASON_OTHER ? kTexts[reason] : "unknown reason";
}

uint32_t RefParseSpans(const char *text, size_t length, ZEP_XML_NODE **outDoc, KEL_XML_SPAN **outSpans,
                                       size_t *outCount) {
    if (!text || !outDoc || !outSpans || !outCount) return ZEP_XML_ERR_INVALID_PARAM;
    *outDoc = nullptr;
    if (length == 0 || memchr(text, '\0', length)) return ZEP_XML_ERR_PARSE;
    XmlParseTrace trace = {};
    trace.keepSpans = true;
    ZEP_XML_NODE *doc = nullptr;
    uint32_t rc = TracedParse(text, length, true, &trace, &doc);
    if (rc != 0) {
        XmlHookFree(trace.spans);
        return rc;
    }
    *outDoc = doc;
    *outSpans = trace.spans;
    *outCount = trace.spanCount;
    return 0;
}

}  // namespace kel_xml_ref
