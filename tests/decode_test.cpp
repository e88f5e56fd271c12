// SPDX-License-Identifier: MIT
// decode_test.cpp -- XmlDecodeSpan, the decoder that copies a span and decodes it in one pass,
// held to XmlDecode: a table of the items it reads and refuses, and every span built from a set
// of awkward pieces, and random bytes, decoded by both with the same bytes and the same refusals.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "xml_decode_fast.h"

namespace {

struct Decoded {
    uint32_t rc;
    std::string text;  // the decoded bytes when rc is 0
};

// Offset of the first "&", "<" or CR of s, or its length.
size_t FirstItem(const std::string &s) {
    size_t i = s.find_first_of("&<\r");
    return i == std::string::npos ? s.size() : i;
}

// Each decoder reads its span from a heap block of exactly its length, so that a read past the
// span is an error under AddressSanitizer, and writes into a block of exactly n + 1 bytes.
Decoded WithSpan(const std::string &in, bool fast, size_t first) {
    size_t n = in.size();
    std::unique_ptr<char[]> src(new char[n ? n : 1]);
    memcpy(src.get(), in.data(), n);
    std::unique_ptr<char[]> dst(new char[n + 1]);
    size_t len = 0;
    uint32_t rc = fast ? XmlDecodeSpan(dst.get(), src.get(), n, first, &len)
                       : XmlDecode(dst.get(), src.get(), static_cast<int64_t>(n), &len);
    return {rc, rc == 0 ? std::string(dst.get(), len) : std::string()};
}

Decoded Fast(const std::string &in) { return WithSpan(in, true, FirstItem(in)); }
Decoded Complete(const std::string &in) { return WithSpan(in, false, 0); }

std::string Show(const std::string &s) {
    std::string out;
    for (unsigned char c : s) {
        char buf[8];
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out;
}

// Both decoders give `in` the same result, whatever offset at or before its first item the fast
// one is told.
void ExpectSame(const std::string &in) {
    Decoded want = Complete(in);
    size_t first = FirstItem(in);
    for (size_t f : {first, first / 2, static_cast<size_t>(0)}) {
        Decoded got = WithSpan(in, true, f);
        ASSERT_EQ(got.rc, want.rc) << "span \"" << Show(in) << "\", first " << f;
        ASSERT_EQ(got.text, want.text) << "span \"" << Show(in) << "\", first " << f;
    }
}

struct Case {
    const char *in;
    const char *out;  // null: refused
};

// The items a span may hold, and the near misses that must be refused.
const Case kCases[] = {
    {"plain text", "plain text"},
    {"x &lt; y &amp;&amp; z", "x < y && z"},
    {"&apos;&quot;&gt;", "'\">"},
    {"&#65;&#x42;&#x263a;&#x263A;", "AB\xE2\x98\xBA\xE2\x98\xBA"},
    {"&#9;&#10;&#13;", "\t\n\r"},  // a CR by reference stays a CR
    {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
    {"&#xE9;&#x7FF;&#x800;&#xFFFD;&#x10000;", "\xC3\xA9\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBD\xF0\x90\x80\x80"},
    {"&#0065;", "A"},  // leading zeros
    {"&#00000000000000000000065;", "A"},
    {"&#65", "A"},     // a numeric reference may end at the span's end without ";"
    {"&#x41", "A"},
    {"&#X41;", nullptr},  // upper-case X reads as decimal and fails
    {"&#0;", nullptr},
    {"&#8;", nullptr},
    {"&#xD800;", nullptr},
    {"&#xDFFF;", nullptr},
    {"&#xFFFE;", nullptr},
    {"&#xFFFF;", nullptr},
    {"&#x110000;", nullptr},
    {"&#1114112;", nullptr},
    {"&#99999999999999999999;", nullptr},
    {"&#;", nullptr},
    {"&#x;", nullptr},
    {"&#65x;", nullptr},
    {"&#x4G;", nullptr},
    {"&#", nullptr},
    {"&#x", nullptr},
    {"&#65 ", nullptr},
    {"&nbsp;", nullptr},
    {"&AMP;", nullptr},
    {"a & b", nullptr},
    {"a &amp b", nullptr},
    {"&amp", nullptr},   // an entity needs its ";" even at the span's end
    {"&ap;", nullptr},
    {"&lt", nullptr},
    {"&", nullptr},
    {"&&amp;", nullptr},
    {"a\r\nb\rc\n", "a\nb\nc\n"},  // line ends outside references
    {"\r", "\n"},
    {"\r\r\n", "\n\n"},
    {"<![CDATA[<b>&amp;</b>]]>", "<b>&amp;</b>"},
    {"x<![CDATA[y]]>z", "xyz"},
    {"<![CDATA[]]>", ""},
    {"<![CDATA[a\r\nb\r]]>\n", "a\nb\n\n"},  // the CR at the section's end is not paired across it
    {"<![CDATA[x", nullptr},
    {"<![CDATA[x]]", nullptr},
    {"<![CDATA", "<![CDATA"},  // too short to open a section: plain bytes
    {"a<b", "a<b"},
    {"<", "<"},
};

TEST(DecodeSpan, TableOfItems) {
    for (const Case &c : kCases) {
        Decoded got = Fast(c.in);
        if (c.out) {
            EXPECT_EQ(got.rc, 0u) << c.in;
            EXPECT_EQ(got.text, c.out) << c.in;
        } else {
            EXPECT_EQ(got.rc, static_cast<uint32_t>(ZEP_XML_ERR_PARSE)) << c.in;
        }
        ExpectSame(c.in);
    }
}

// A reference cut short by the end of its span is refused or read exactly as the complete
// decoder reads it, at every cut.
TEST(DecodeSpan, EveryPrefixOfEveryItem) {
    for (const Case &c : kCases) {
        std::string in = c.in;
        for (size_t n = 0; n <= in.size(); ++n) ExpectSame(in.substr(0, n));
    }
}

// Every span of up to four pieces from a set chosen to meet each branch of the reference reader
// and the decoder, plus random spans over the bytes they look at.
TEST(DecodeSpan, SameAsCompleteDecoder) {
    const std::vector<std::string> pieces = {
        "&",  "&#", "&#x", "amp;", "&amp;", "&lt;", "gt;", "&apos", "quot;", "os;", ";", "x", "X", "0", "9",
        "a",  "F",  "D800", "10FFFF", "110000", "\r", "\n", "<", "<![CDATA[", "]]>", "]]", "\xC3", " ",
    };
    std::vector<size_t> idx;
    size_t count = 0;
    for (size_t len = 0; len <= 4; ++len) {
        idx.assign(len, 0);
        for (;;) {
            std::string in;
            for (size_t i : idx) in += pieces[i];
            ExpectSame(in);
            if (HasFatalFailure()) return;
            ++count;
            size_t k = 0;
            while (k < len && ++idx[k] == pieces.size()) idx[k++] = 0;
            if (k == len) break;
        }
    }
    EXPECT_GT(count, 600000u);  // the loop above really ran over every combination

    const char bytes[] = "&#x;0123456789abcdefABCDEFXamplgtosqu<![CDATA]>\r\n \xC3\xA9";
    uint64_t r = 0x2545F4914F6CDD1Dull;
    for (int trial = 0; trial < 200000; ++trial) {
        r ^= r << 13;
        r ^= r >> 7;
        r ^= r << 17;
        std::string in;
        for (size_t len = r % 24, i = 0; i < len; ++i) in += bytes[(r >> (i % 8 * 7)) % (sizeof bytes - 1)];
        ExpectSame(in);
        if (HasFatalFailure()) return;
    }
}

}  // namespace
