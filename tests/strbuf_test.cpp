// SPDX-License-Identifier: MIT
// strbuf_test.cpp -- the serializer's growable text buffer: growth rule, retry, appends.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "test_hooks.h"
#include "xml_internal.h"
#include "xml_strbuf.h"

namespace {

// Owns one XmlStrBuf for a test: the constructor initialises it and the destructor releases its
// storage, even when an ASSERT leaves the test early. Tests declare it after CountingHooks, so it
// is destroyed while the hooks object still exists.
struct Buf {
    XmlStrBuf b;
    Buf() { XmlStrBufInit(&b); }
    ~Buf() { XmlRelease(nullptr, b.data); }
    // Built from the length, not up to the first NUL, so a wrong length shows in comparisons; a
    // buffer without storage reads as empty.
    std::string text() const { return b.data ? std::string(b.data, b.length) : std::string(); }
    uint32_t Append(const std::string &s) {
        return XmlStrBufAppend(&b, s.data(), static_cast<uint32_t>(s.size()));
    }
};

TEST(StrBuf, InitAllocatesNothingAndEmptyAppendKeepsItSo) {
    CountingHooks hooks;
    Buf buf;
    EXPECT_EQ(buf.b.data, nullptr);
    EXPECT_EQ(buf.b.length, 0u);
    EXPECT_EQ(buf.b.capacity, 0u);
    EXPECT_EQ(buf.Append(""), 0u);
    // A null source or a zero count makes the append a successful no-op, whereas a null buffer
    // below is an error.
    EXPECT_EQ(XmlStrBufAppend(&buf.b, nullptr, 5), 0u);
    EXPECT_EQ(XmlStrBufAppend(&buf.b, "abc", 0), 0u);
    EXPECT_EQ(buf.b.data, nullptr);
    EXPECT_EQ(buf.b.capacity, 0u);
    EXPECT_EQ(hooks.stats().mallocs, 0);
    EXPECT_EQ(XmlStrBufAppend(nullptr, "x", 1), ZEP_XML_ERR_INVALID_PARAM);
    EXPECT_EQ(XmlStrBufReserve(nullptr, 1), ZEP_XML_ERR_INVALID_PARAM);
    XmlStrBufInit(nullptr);  // ignored
}

TEST(StrBuf, FirstAppendTakesOneStep) {
    CountingHooks hooks;
    Buf buf;
    ASSERT_EQ(buf.Append("ab"), 0u);
    EXPECT_EQ(hooks.stats().mallocs, 1);
    EXPECT_EQ(buf.b.capacity, 1024u);
    EXPECT_EQ(buf.b.length, 2u);
    EXPECT_EQ(buf.b.data[2], '\0');
    EXPECT_EQ(buf.text(), "ab");
}

// Capacity after Reserve(need) from a buffer of the given length and capacity.
TEST(StrBuf, ReserveGrowsByStepOrShortfallBeyondLength) {
    struct Case {
        uint32_t capacity, length, need, expect;
    } cases[] = {
        {0, 0, 10, 1024},       // the step
        {0, 0, 5000, 5000},     // the shortfall
        {1024, 10, 3000, 4014}, // shortfall measured from the length: 1024 + 2990
        {5000, 5000, 5001, 6024},
        {1024, 10, 1024, 1024}, // enough room: nothing changes
    };
    for (const Case &c : cases) {
        CountingHooks hooks;
        Buf buf;
        if (c.capacity) {
            // From an empty buffer this gives exactly the row's capacity only if that is at least
            // one step of 1024; the assertion after it catches a row that breaks this.
            ASSERT_EQ(XmlStrBufReserve(&buf.b, c.capacity), 0u);
        }
        ASSERT_EQ(buf.b.capacity, c.capacity);
        std::string fill(c.length, 'x');
        ASSERT_EQ(buf.Append(fill), 0u);
        ASSERT_EQ(buf.b.capacity, c.capacity);
        ASSERT_EQ(XmlStrBufReserve(&buf.b, c.need), 0u);
        EXPECT_EQ(buf.b.capacity, c.expect) << c.capacity << "/" << c.length << " asked " << c.need;
        EXPECT_EQ(buf.text(), fill);
        // In the first two rows no text was ever stored, so Reserve itself has to write the
        // terminator at index 0.
        EXPECT_EQ(buf.b.data[buf.b.length], '\0');
    }
}

TEST(StrBuf, ByteAppendsGrowOncePerStep) {
    CountingHooks hooks;
    Buf buf;
    std::string expect;
    for (int i = 0; i < 1024; ++i) {
        char c = static_cast<char>('a' + i % 26);
        ASSERT_EQ(XmlStrBufAppend(&buf.b, &c, 1), 0u);
        expect += c;
    }
    // Capacity counts text bytes only: all 1024 fit without a second allocation because the
    // terminator has a byte of its own. The next byte is one short and adds a full step, 1024 +
    // 1024 = 2048.
    EXPECT_EQ(hooks.stats().mallocs, 1);
    EXPECT_EQ(buf.b.capacity, 1024u);
    ASSERT_EQ(buf.Append("!"), 0u);
    expect += '!';
    EXPECT_EQ(buf.b.capacity, 2048u);
    EXPECT_EQ(hooks.stats().mallocs, 2);
    // Growth takes a new block and gives the old one back, hence two mallocs and one free.
    EXPECT_EQ(hooks.stats().frees, 1);
    EXPECT_EQ(buf.text(), expect);
    EXPECT_EQ(strlen(buf.b.data), buf.b.length);
}

TEST(StrBuf, BigAppendTakesTheShortfall) {
    CountingHooks hooks;
    Buf buf;
    std::string big(5000, 'q');
    ASSERT_EQ(buf.Append(big), 0u);
    EXPECT_EQ(buf.b.capacity, 5000u);
    ASSERT_EQ(buf.Append("z"), 0u);
    // The buffer was exactly full, so one more byte is a shortfall of 1 and the larger step
    // applies: 5000 + 1024.
    EXPECT_EQ(buf.b.capacity, 6024u);
    EXPECT_EQ(buf.text(), big + "z");
}

TEST(StrBuf, RefusedStepRetriesWithExactNeed) {
    CountingHooks hooks;
    Buf buf;
    ASSERT_EQ(buf.Append("abc"), 0u);  // capacity 1024, length 3
    std::string more(1500, 'm');
    hooks.FailAt(1);  // refuses 1024 + 1497 + 1 bytes, grants need + 1
    ASSERT_EQ(buf.Append(more), 0u);
    EXPECT_EQ(hooks.stats().failed, 1);
    // The exact need, 3 + 1500, with no spare room.
    EXPECT_EQ(buf.b.capacity, 1503u);
    EXPECT_EQ(buf.text(), "abc" + more);
}

TEST(StrBuf, RefusedTwiceLeavesTheBufferAsItWas) {
    CountingHooks hooks;
    Buf buf;
    ASSERT_EQ(buf.Append("keep"), 0u);
    std::string more(2000, 'm');
    // Kept to show that a failed growth neither moves nor replaces the block.
    char *data = buf.b.data;
    hooks.FailFrom(1);
    EXPECT_EQ(buf.Append(more), ZEP_XML_ERR_NO_MEMORY);
    EXPECT_EQ(XmlStrBufReserve(&buf.b, 5000), ZEP_XML_ERR_NO_MEMORY);
    EXPECT_EQ(hooks.stats().failed, 4);  // each growth tried twice
    hooks.FailAt(0);
    EXPECT_EQ(buf.b.data, data);
    EXPECT_EQ(buf.b.capacity, 1024u);
    EXPECT_EQ(buf.text(), "keep");

    Buf fresh;  // a failed first growth leaves no storage
    hooks.FailFrom(1);
    EXPECT_EQ(fresh.Append("x"), ZEP_XML_ERR_NO_MEMORY);
    hooks.FailAt(0);
    EXPECT_EQ(fresh.b.data, nullptr);
    EXPECT_EQ(fresh.b.capacity, 0u);
}

TEST(StrBuf, CountsThatWouldWrapFailWithoutTouchingMemory) {
    CountingHooks hooks;
    char storage[8] = "abcdefg";
    // A bare XmlStrBuf, since Buf's destructor would try to release this stack array.
    XmlStrBuf buf = {storage, UINT32_MAX - 2, UINT32_MAX - 2};  // never dereferenced
    // In 32 bits the new length would wrap to 2, which is below the capacity and would pass for
    // enough room.
    EXPECT_EQ(XmlStrBufAppend(&buf, "12345", 5), ZEP_XML_ERR_NO_MEMORY);
    // Adding a step to the capacity wraps, and so does the exact need plus its terminator byte, so
    // neither attempt has a valid size.
    EXPECT_EQ(XmlStrBufReserve(&buf, UINT32_MAX), ZEP_XML_ERR_NO_MEMORY);
    EXPECT_EQ(buf.length, UINT32_MAX - 2);
    EXPECT_EQ(hooks.stats().mallocs, 0);
}

}  // namespace
