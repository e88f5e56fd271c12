// SPDX-License-Identifier: MIT
/*
** xml_decode.cpp -- the strings the parser stores, decoded from spans of the input.
**
** Every name, prefix, value and text that the parser stores is one span of input bytes decoded
** here in one pass: the five predefined entities and numeric character references (the one
** reference reader, which the writer uses too), CDATA sections copied as they stand, and line
** ends, each CRLF pair and each lone CR read as one LF. The literal searches of the scanner are
** here as well.
*/
#include <stdint.h>
#include <string.h>

#include "xml_decode_fast.h"
#include "xml_parse.h"

// ---- Searching ----

const char *XmlFindBytes(const char *from, const char *end, const char *lit, size_t len) {
    if (len == 0 || from >= end || static_cast<size_t>(end - from) < len) return nullptr;
    const char *last = end - len;  // the last position where the literal still fits
    for (const char *p = from; p <= last; ++p) {
        p = static_cast<const char *>(memchr(p, lit[0], static_cast<size_t>(last - p) + 1));
        if (!p) return nullptr;
        if (memcmp(p + 1, lit + 1, len - 1) == 0) return p;
    }
    return nullptr;
}

const char *XmlFindLit(const char *from, const char *end, XmlLit id) {
    const XmlLiteral &lit = kXmlLiterals[id];
    return XmlFindBytes(from, end, lit.text, lit.len);
}

// ---- References ----

const XmlEntity kXmlEntities[5] = {
    {"amp", 3, '&'}, {"lt", 2, '<'}, {"gt", 2, '>'}, {"apos", 4, '\''}, {"quot", 4, '"'},
};

namespace {

// Value of c as a digit of base (10 or 16), or -1.
int DigitValue(char c, uint32_t base) {
    if (c >= '0' && c <= '9') return c - '0';
    if (base == 16) {
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    }
    return -1;
}

// The Char production of XML 1.0.
bool IsXmlChar(uint32_t v) {
    return v == 0x9 || v == 0xA || v == 0xD || (v >= 0x20 && v <= 0xD7FF) || (v >= 0xE000 && v <= 0xFFFD) ||
           (v >= 0x10000 && v <= 0x10FFFF);
}

}  // namespace

uint32_t XmlReadReferenceIn(const char *s, size_t n, uint32_t *code) {
    if (n < 3 || s[0] != '&') return 0;  // the shortest reference, "&lt;", has four bytes
    if (s[1] != '#') {
        for (const XmlEntity &ent : kXmlEntities) {
            size_t len = ent.length + 2u;  // '&' and ';' around the name
            if (n < len) continue;
            size_t k = 0;  // byte by byte: no byte past the first difference is read
            while (k < ent.length && s[1 + k] == ent.name[k]) ++k;
            if (k == ent.length && s[len - 1] == ';') {
                if (code) *code = static_cast<unsigned char>(ent.byte);
                return static_cast<uint32_t>(len);
            }
        }
        return 0;
    }
    uint32_t base = 10;  // so "&#X41;" fails at the upper-case X
    size_t i = 2;
    if (n >= 4 && s[2] == 'x') {
        base = 16;
        i = 3;
    }
    if (s[i] == ';') return 0;  // an empty reference
    uint32_t v = 0;
    size_t len;
    for (;;) {
        int d = DigitValue(s[i], base);
        if (d < 0) return 0;
        v = v * base + static_cast<uint32_t>(d);
        if (v > 0x10FFFF) return 0;  // checked after every digit: no count of digits overflows
        ++i;
        if (i == n) {  // ends exactly at the end of its span: no ";" needed
            len = i;
            break;
        }
        if (s[i] == ';') {
            len = i + 1;
            break;
        }
    }
    if (!IsXmlChar(v)) return 0;
    if (code) *code = v;
    return static_cast<uint32_t>(len);
}

uint32_t XmlReadReference(const char *s, uint32_t *code) {
    // No span bound: the reader stops at the ';' or at the first byte that cannot continue the
    // reference, the terminating zero included, so an unterminated reference is refused.
    return XmlReadReferenceIn(s, SIZE_MAX, code);
}

uint32_t XmlPutUtf8(char *dst, uint32_t cp) {
    if (!dst || cp >= 0x110000) return 0;
    unsigned char *d = reinterpret_cast<unsigned char *>(dst);
    if (cp < 0x80) {
        d[0] = static_cast<unsigned char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        d[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
        d[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        d[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
        d[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        d[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 3;
    }
    d[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
    d[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
    d[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    d[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 4;
}

// ---- Decoding ----

namespace {

// Copies the n bytes at src to dst with each CRLF pair and each lone CR made one LF. Returns the
// bytes written.
size_t CopyLines(char *dst, const char *src, size_t n) {
    char *d = dst;
    for (size_t i = 0; i < n; ++i) {
        if (src[i] != '\r') {
            *d++ = src[i];
            continue;
        }
        *d++ = '\n';
        if (i + 1 < n && src[i + 1] == '\n') ++i;
    }
    return static_cast<size_t>(d - dst);
}

}  // namespace

uint32_t XmlDecode(char *dst, const char *src, int64_t n, size_t *outLen) {
    char *d = dst;
    const char *s = src;
    const char *e = src + n;
    while (s < e) {
        const char *run = XmlScan4(s, e, '&', '<', '\r', '&');  // the bytes of XML_CC_DECODE
        if (run > s) {
            size_t k = static_cast<size_t>(run - s);
            XmlCopyBytes(d, k, s, k);
            d += k;
            s = run;
            if (s == e) break;
        }
        if (*s == '<') {
            const XmlLiteral &open = kXmlLiterals[XML_LIT_CDATA];
            if (static_cast<size_t>(e - s) >= open.len && XmlHasLit(s, XML_LIT_CDATA)) {
                // The section must end within the span; its contents are copied as they stand, but
                // for their line ends.
                const char *body = s + open.len;
                const char *close = XmlFindLit(body, e, XML_LIT_CDATA_END);
                if (!close) return ZEP_XML_ERR_PARSE;
                d += CopyLines(d, body, static_cast<size_t>(close - body));
                s = close + kXmlLiterals[XML_LIT_CDATA_END].len;
                continue;
            }
            *d++ = *s++;
            continue;
        }
        if (*s == '\r') {  // a line end: CRLF or a lone CR
            *d++ = '\n';
            s += s + 1 < e && s[1] == '\n' ? 2 : 1;
            continue;
        }
        // A reference: a predefined entity or a numeric one; nothing else passes.
        uint32_t cp = 0;
        uint32_t consumed = XmlReadReferenceIn(s, static_cast<size_t>(e - s), &cp);
        if (consumed == 0) return ZEP_XML_ERR_PARSE;
        d += XmlPutUtf8(d, cp);  // an XML character always has a UTF-8 form
        s += consumed;
    }
    *outLen = static_cast<size_t>(d - dst);
    return 0;
}

namespace {

// The body of XmlCopyDecoded, with the decoder that fills the buffer given: decode(buf, n) gives
// 0 with the decoded length in n, or the error.
template <class Decoder>
inline uint32_t CopyWith(XmlArenaCursor *arena, const char *src, size_t len, char **out, size_t *outLen,
                         Decoder decode) {
    if (len == 0) return 0;  // nothing is stored for an empty span
    if (!src || !out) return ZEP_XML_ERR_INVALID_PARAM;
    if (len >= INT32_MAX) return ZEP_XML_ERR_NO_MEMORY;  // beyond an arena request
    char *buf = arena->Bytes(len + 1);
    *out = buf;
    if (!buf) return ZEP_XML_ERR_NO_MEMORY;
    const bool pool = arena->pool != nullptr;
    size_t size = len + 1;
    size_t n = 0;
    uint32_t rc = decode(buf, n);
    if (rc != 0) {
        if (!pool) XmlHookFree(buf);
        *out = nullptr;
        return rc;
    }
    // Decoding never lengthens a span. The bytes after the decoded text are zero: arena bytes
    // come zero-filled and are never reused, a hook buffer is cleared here.
    if (n == len || pool)
        buf[n] = '\0';
    else
        kel_memset_s(buf + n, size - n, 0, size - n);
    if (outLen) *outLen = n;
    return 0;
}

}  // namespace

uint32_t XmlCopyDecoded(XmlArenaCursor *arena, const char *src, size_t len, char **out, size_t *outLen) {
    return CopyWith(arena, src, len, out, outLen,
                    [&](char *buf, size_t &n) { return XmlDecode(buf, src, static_cast<int64_t>(len), &n); });
}

uint32_t XmlCopyDecodedFrom(XmlArenaCursor *arena, const char *src, size_t len, size_t first, char **out) {
    return CopyWith(arena, src, len, out, nullptr,
                    [&](char *buf, size_t &n) { return XmlDecodeSpan(buf, src, len, first, &n); });
}
