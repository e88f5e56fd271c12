/* SPDX-License-Identifier: MIT */
/*
** xml_decode_fast.h -- decoding a span while copying it, for the parser's fast steps.
**
** XmlDecodeSpan gives exactly what XmlDecode (xml_decode.cpp) gives for the same span: the same
** bytes, the same length, the same refusals. It differs in how: the caller passes the offset of
** the first byte that needs decoding, which its own scan for the end of the span has found
** already, so the plain bytes before it are copied without a second look; and a reference is
** read inline, the five entities told apart by their second byte and compared whole as one word,
** numeric ones accumulated digit by digit, with no call and no walk of the entity table. Every
** read stays inside the span.
**
** The fast steps (xml_parse_fast.cpp) decode through it, by XmlCopyDecodedFrom; XmlDecode stays
** the complete reader's decoder, so that a run of the complete reader alone still checks the fast
** one. The tests hold the two decoders to the same results on every input they try.
*/
#ifndef KEL_XML_DECODE_FAST_H
#define KEL_XML_DECODE_FAST_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "xml_parse.h"

// The four bytes at p as one word (any alignment); of a string literal, a constant.
static XML_ALWAYS_INLINE uint32_t XmlWord4(const char *p) {
    uint32_t w;
    memcpy(&w, p, 4);
    return w;
}

// Reads the reference that begins at s (an '&' there), of which rem >= 1 bytes lie in the span,
// the way XmlReadReferenceIn does; writes the UTF-8 form of its character at d (room for 4 bytes
// needed only for a numeric reference, which is at least as long as its form). Returns the bytes
// of the reference, with *wrote the bytes written, or 0 (nothing written) when the reader would
// refuse it.
static XML_ALWAYS_INLINE uint32_t XmlDecodeRefAt(char *d, const char *s, size_t rem, uint32_t *wrote) {
    if (rem < 3) return 0;  // the shortest reference, "&lt;", has four bytes; "&#9" three at a span's end
    *wrote = 1;
    // An entity is compared whole, ";" included, as one word that lies inside the span.
    switch (s[1]) {
    case 'a':
        if (rem >= 5 && XmlWord4(s + 1) == XmlWord4("amp;")) {
            *d = '&';
            return 5;
        }
        if (rem >= 6 && XmlWord4(s + 2) == XmlWord4("pos;")) {
            *d = '\'';
            return 6;
        }
        return 0;
    case 'l':
        if (rem >= 4 && XmlWord4(s) == XmlWord4("&lt;")) {
            *d = '<';
            return 4;
        }
        return 0;
    case 'g':
        if (rem >= 4 && XmlWord4(s) == XmlWord4("&gt;")) {
            *d = '>';
            return 4;
        }
        return 0;
    case 'q':
        if (rem >= 6 && XmlWord4(s + 2) == XmlWord4("uot;")) {
            *d = '"';
            return 6;
        }
        return 0;
    case '#':
        break;
    default:
        return 0;
    }
    // A numeric reference: "&#x" and hexadecimal digits of either case, or "&#" and decimal ones
    // (so "&#X41;" fails at the X). It ends with ";", or without one exactly at the span's end.
    // The value is checked after every digit, so no count of digits overflows.
    uint32_t v = 0;
    size_t i;
    if (rem >= 4 && s[2] == 'x') {
        i = 3;
        if (s[i] == ';') return 0;  // an empty reference
        for (;;) {
            uint32_t c = static_cast<unsigned char>(s[i]);
            uint32_t digit = c - '0';
            if (digit >= 10) {
                digit = (c | 0x20) - 'a';  // 'A'-'F' and 'a'-'f' as 0-5
                if (digit >= 6) return 0;
                digit += 10;
            }
            v = v << 4 | digit;
            if (v > 0x10FFFF) return 0;
            if (++i == rem || s[i] == ';') break;
        }
    } else {
        i = 2;
        if (s[i] == ';') return 0;
        for (;;) {
            uint32_t digit = static_cast<uint32_t>(static_cast<unsigned char>(s[i])) - '0';
            if (digit >= 10) return 0;
            v = v * 10 + digit;
            if (v > 0x10FFFF) return 0;
            if (++i == rem || s[i] == ';') break;
        }
    }
    size_t len = i == rem ? i : i + 1;  // a reference that ends at the span's end needs no ";"
    // The Char production of XML 1.0: tab, LF, CR, and 0x20-0x10FFFF but for the surrogates,
    // 0xFFFE and 0xFFFF.
    bool ok = v >= 0x20 ? v < 0xD800 || (v >= 0xE000 && v <= 0xFFFD) || v >= 0x10000 : v == 0x9 || v == 0xA || v == 0xD;
    if (!ok) return 0;
    unsigned char *u = reinterpret_cast<unsigned char *>(d);
    if (v < 0x80) {
        u[0] = static_cast<unsigned char>(v);
    } else if (v < 0x800) {
        u[0] = static_cast<unsigned char>(0xC0 | (v >> 6));
        u[1] = static_cast<unsigned char>(0x80 | (v & 0x3F));
        *wrote = 2;
    } else if (v < 0x10000) {
        u[0] = static_cast<unsigned char>(0xE0 | (v >> 12));
        u[1] = static_cast<unsigned char>(0x80 | ((v >> 6) & 0x3F));
        u[2] = static_cast<unsigned char>(0x80 | (v & 0x3F));
        *wrote = 3;
    } else {
        u[0] = static_cast<unsigned char>(0xF0 | (v >> 18));
        u[1] = static_cast<unsigned char>(0x80 | ((v >> 12) & 0x3F));
        u[2] = static_cast<unsigned char>(0x80 | ((v >> 6) & 0x3F));
        u[3] = static_cast<unsigned char>(0x80 | (v & 0x3F));
        *wrote = 4;
    }
    return static_cast<uint32_t>(len);
}

// Decodes the n bytes at src into dst (room for n bytes and a zero; the zero is not written) as
// XmlDecode does: references, CDATA sections (copied as they stand but for their line ends), and
// each CRLF pair and lone CR outside references made one LF. No "&", "<" or CR may stand before
// the offset `first` (<= n): the caller's scan passes where it found the first one, or n when the
// span has none. Returns 0 with the decoded length in *outLen, or ZEP_XML_ERR_PARSE (dst then
// holds a partial copy).
static inline uint32_t XmlDecodeSpan(char *dst, const char *src, size_t n, size_t first, size_t *outLen) {
    char *d = dst;
    char *const dEnd = dst + n + 1;
    const char *s = src;
    const char *const e = src + n;
    const char *run = src + first;
    for (;;) {
        size_t k = static_cast<size_t>(run - s);
        XmlCopyBytes(d, static_cast<size_t>(dEnd - d), s, k);  // the plain bytes before the next item
        d += k;
        s = run;
        if (s == e) break;
        char c = *s;
        if (c == '&') {
            uint32_t wrote = 0;
            uint32_t len = XmlDecodeRefAt(d, s, static_cast<size_t>(e - s), &wrote);
            if (len == 0) return ZEP_XML_ERR_PARSE;
            d += wrote;
            s += len;
        } else if (c == '\r') {  // a line end: CRLF or a lone CR
            *d++ = '\n';
            s += s + 1 < e && s[1] == '\n' ? 2 : 1;
        } else if (static_cast<size_t>(e - s) >= kXmlLiterals[XML_LIT_CDATA].len && XmlHasLit(s, XML_LIT_CDATA)) {
            // The section must end within the span; its line ends are read as outside one.
            const char *body = s + kXmlLiterals[XML_LIT_CDATA].len;
            const char *close = XmlFindLit(body, e, XML_LIT_CDATA_END);
            if (!close) return ZEP_XML_ERR_PARSE;
            for (const char *p = body; p < close; ++p) {
                if (*p != '\r') {
                    *d++ = *p;
                } else {
                    *d++ = '\n';
                    if (p + 1 < close && p[1] == '\n') ++p;
                }
            }
            s = close + kXmlLiterals[XML_LIT_CDATA_END].len;
        } else {  // a "<" that begins no CDATA section stands for itself
            *d++ = *s++;
        }
        run = XmlScan4(s, e, '&', '<', '\r', '&');  // the bytes of XML_CC_DECODE
    }
    *outLen = static_cast<size_t>(d - dst);
    return 0;
}

#endif  // KEL_XML_DECODE_FAST_H
