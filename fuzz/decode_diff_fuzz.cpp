// SPDX-License-Identifier: MIT
// decode_diff_fuzz.cpp -- libFuzzer target: XmlDecodeSpan, the one-pass decoder of the fast
// steps, against XmlDecode, the complete one.
//
// The input is one span, read from a heap block of exactly its length (so that AddressSanitizer
// reports any read past it) and decoded by both into blocks of exactly its length plus one. They
// must agree on the status and, on success, on the decoded bytes. The fast decoder is told the
// offset of the span's first "&", "<" or CR, and once more an earlier offset chosen by the first
// byte of the input, which it may be told as well.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <initializer_list>
#include <memory>

#include "xml_decode_fast.h"

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    size_t pick = data[0];
    ++data;
    --size;
    std::unique_ptr<char[]> src(new char[size ? size : 1]);
    memcpy(src.get(), data, size);
    size_t first = 0;
    while (first < size && src[first] != '&' && src[first] != '<' && src[first] != '\r') ++first;

    std::unique_ptr<char[]> want(new char[size + 1]);
    size_t wantLen = 0;
    uint32_t wantRc = XmlDecode(want.get(), src.get(), static_cast<int64_t>(size), &wantLen);
    for (size_t f : {first, first ? pick % (first + 1) : 0}) {
        std::unique_ptr<char[]> got(new char[size + 1]);
        size_t gotLen = 0;
        uint32_t rc = XmlDecodeSpan(got.get(), src.get(), size, f, &gotLen);
        Check(rc == wantRc);
        if (rc == 0) Check(gotLen == wantLen && memcmp(got.get(), want.get(), gotLen) == 0);
    }
    return 0;
}
