// SPDX-License-Identifier: MIT
// value_test.cpp -- typed values: strict decimal reading, formatting, attribute get and set.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "test_hooks.h"
#include "xml_value.h"
#include "zep_xml.h"

namespace {

// Filler for output buffers. A byte that still holds it after a call counts as not written.
const unsigned char kGuard = 0xA5;
const size_t kAt = 3;  // the variable sits at an odd offset inside the guard buffer

// Indexed directly by the type code without a range check, so type must be 0 to 6. Tests for bad
// type codes call the library themselves and do not come through here.
int Width(int32_t type) {
    static const int widths[] = {4, 4, 4, 2, 2, 1, 1};
    return widths[type];
}

// The low `width` bytes of v, laid out as the host's variable of that width.
std::vector<unsigned char> Bytes(int64_t v, int width) {
    std::vector<unsigned char> out(width);
    if (width == 4) {
        // Narrowing to the unsigned type first keeps the low bits, and memcpy then takes them in
        // the host's byte order. Bytes(65536, 2) gives two zero bytes, and Bytes(-129, 1) gives
        // 0x7F.
        uint32_t x = static_cast<uint32_t>(v);
        memcpy(out.data(), &x, 4);
    } else if (width == 2) {
        uint16_t x = static_cast<uint16_t>(v);
        memcpy(out.data(), &x, 2);
    } else {
        out[0] = static_cast<unsigned char>(v);
    }
    return out;
}

// An element whose value points at `text` as it is (an empty string included); not owned.
struct TextNode {
    ZEP_XML_NODE *node = nullptr;
    std::string text;
    // The value is set behind the library's back, because its own setters turn "" into no value
    // and the empty text could not be tested.
    explicit TextNode(const char *t) : text(t) {
        EXPECT_EQ(ZEP_XML_CreateNode(ZEP_XML_NODE_ELEMENT, nullptr, "n", nullptr, &node), 0u);
        // The node points into the text member of this object, so a TextNode must not be copied,
        // and the node must not be used after it.
        node->value = &text[0];
        // The characters belong to the std::string. With ownsValue at 0, ZEP_XML_FreeNode leaves
        // them alone.
        node->ownsValue = 0;
    }
    ~TextNode() { ZEP_XML_FreeNode(node); }
};

// Reads text as type into a guard-filled buffer; checks the status and that exactly the type's
// width was written on success and nothing on refusal.
void ExpectRead(int32_t type, const char *text, bool ok, int64_t expected) {
    SCOPED_TRACE(std::string("type ") + std::to_string(type) + " text \"" + text + "\"");
    TextNode n(text);
    // With the variable at offset 3, a four-byte type leaves three guard bytes in front and five
    // behind.
    unsigned char buf[12];
    memset(buf, kGuard, sizeof buf);
    uint32_t rc = ZEP_XML_GetNodeValueEx(n.node, type, buf + kAt);
    int w = Width(type);
    if (ok) {
        // ASSERT leaves only this helper, so a loop that calls it still goes on to its remaining
        // cases.
        ASSERT_EQ(rc, 0u);
        std::vector<unsigned char> want = Bytes(expected, w);
        for (int i = 0; i < w; ++i) EXPECT_EQ(buf[kAt + i], want[i]) << "byte " << i;
        for (size_t i = 0; i < sizeof buf; ++i) {
            if (i >= kAt && i < kAt + w) continue;
            EXPECT_EQ(buf[i], kGuard) << "byte outside the variable: " << i;
        }
    } else {
        EXPECT_EQ(rc, ZEP_XML_ERR_INVALID_PARAM);
        // On refusal the whole buffer is checked, the variable included, so a caller's old value
        // survives a failed read.
        for (size_t i = 0; i < sizeof buf; ++i) EXPECT_EQ(buf[i], kGuard) << "refusal wrote byte " << i;
    }
}

struct ReadCase {
    int32_t type;
    const char *text;
    bool ok;
    // Wide enough for both INT32_MIN and 4294967295. It is compared only when ok is true, so the
    // refused rows just carry 0.
    int64_t value;
};

// Longer than the limit of 24 significant digits, so a reader that counted leading zeros would
// refuse any number put after it.
const std::string kThirtyZeros(30, '0');

// ---- XmlReadDecimal ----

struct DecimalCase {
    const char *text;
    // The number of digits consumed, leading zeros included, and 0 when the text does not start
    // with a digit.
    int32_t result;
    size_t advance;
    // Three groups of eight decimal digits, so the number is high * 10^16 + mid * 10^8 + low. The
    // text 12345678901234567 splits into 1, 23456789 and 01234567, and the last is the number
    // 1234567.
    uint32_t low, mid, high;
};

TEST(ReadDecimal, SplitsIntoGroupsOfEight) {
    // Signs are not read here: "-1" consumes nothing, so a caller has to step over the sign first.
    // The 28-digit row shows the count covering four leading zeros while the groups hold only the
    // 24 significant digits.
    const DecimalCase cases[] = {
        {"", 0, 0, 0, 0, 0},
        {"abc", 0, 0, 0, 0, 0},
        {"-1", 0, 0, 0, 0, 0},
        {"0", 1, 1, 0, 0, 0},
        {"000", 3, 3, 0, 0, 0},
        {"7", 1, 1, 7, 0, 0},
        {"12345678", 8, 8, 12345678, 0, 0},
        {"123456789", 9, 9, 23456789, 1, 0},
        {"1234567890123456", 16, 16, 90123456, 12345678, 0},
        {"12345678901234567", 17, 17, 1234567, 23456789, 1},
        {"123456789012345678901234", 24, 24, 78901234, 90123456, 12345678},
        {"999999999999999999999999", 24, 24, 99999999, 99999999, 99999999},
        {"0000123456789012345678901234", 28, 28, 78901234, 90123456, 12345678},
        {"12a", 2, 2, 12, 0, 0},
        {"007 ", 3, 3, 7, 0, 0},
        {"5\xB5", 1, 1, 5, 0, 0},   // bytes above 0x7F end the run
        {"4\xD9\xA3", 1, 1, 4, 0, 0},
    };
    for (const DecimalCase &c : cases) {
        SCOPED_TRACE(c.text);
        const char *pos = c.text;
        // Starting from 1 shows that all three groups are written, even when there was no digit
        // and the result is zero.
        uint32_t low = 1, mid = 1, high = 1;
        EXPECT_EQ(XmlReadDecimal(&pos, &low, &mid, &high), c.result);
        EXPECT_EQ(pos, c.text + c.advance);
        EXPECT_EQ(low, c.low);
        EXPECT_EQ(mid, c.mid);
        EXPECT_EQ(high, c.high);
    }
}

TEST(ReadDecimal, MoreThanTwentyFourSignificantDigitsGiveMinusOne) {
    const std::string texts[] = {"1234567890123456789012345", kThirtyZeros + "1234567890123456789012345",
                                 std::string(40, '9') + "x"};
    for (const std::string &t : texts) {
        SCOPED_TRACE(t);
        const char *pos = t.c_str();
        // Three different starting values, so any write to an output, or a swap between them,
        // would show. With -1 the position moves but the groups stay as they were.
        uint32_t low = 11, mid = 22, high = 33;
        EXPECT_EQ(XmlReadDecimal(&pos, &low, &mid, &high), -1);
        EXPECT_EQ(*pos == '\0' || *pos == 'x', true);  // advanced to the end of the run
        EXPECT_EQ(low, 11u);
        EXPECT_EQ(mid, 22u);
        EXPECT_EQ(high, 33u);
    }
}

TEST(ReadDecimal, LeadingZerosDoNotCountTowardsTheLimit) {
    std::string t = std::string(1000, '0') + "123456789012345678901234";
    const char *pos = t.c_str();
    uint32_t low, mid, high;
    // The result counts the thousand zeros plus the 24 significant digits. The groups see only the
    // latter, so high is 12345678.
    EXPECT_EQ(XmlReadDecimal(&pos, &low, &mid, &high), 1024);
    EXPECT_EQ(*pos, '\0');
    EXPECT_EQ(high, 12345678u);
}

// ---- Reading ----

TEST(GetNodeValueEx, AcceptsEveryBoundAndRefusesOneBeyond) {
    // The range check has to compare groups from the top down. 2147483647 is middle 21 and low
    // 47483647, so 2199999999 fails on the low group, while 2047483648 passes although its low
    // group 47483648 is larger, because its middle group is only 20. For the narrow types,
    // 100000000 has a low group of 0 and would look like zero if the upper groups were ignored.
    const ReadCase cases[] = {
        {ZEP_XML_TYPE_INT32, "2147483647", true, 2147483647},
        {ZEP_XML_TYPE_INT32, "+2147483647", true, 2147483647},
        {ZEP_XML_TYPE_INT32, "2147483648", false, 0},
        {ZEP_XML_TYPE_INT32, "+2147483648", false, 0},
        {ZEP_XML_TYPE_INT32, "-2147483648", true, INT32_MIN},
        {ZEP_XML_TYPE_INT32, "-2147483649", false, 0},
        {ZEP_XML_TYPE_INT32, "2199999999", false, 0},   // middle group 21, low beyond the bound
        {ZEP_XML_TYPE_INT32, "2200000000", false, 0},   // middle group 22
        {ZEP_XML_TYPE_INT32, "2100000000", true, 2100000000},
        {ZEP_XML_TYPE_INT32, "2047483648", true, 2047483648},  // low beyond the bound, middle 20
        {ZEP_XML_TYPE_INT32, "10000000000000000", false, 0},   // high group 1
        {ZEP_XML_TYPE_INT32, "+15", true, 15},
        {ZEP_XML_TYPE_INT32, "-15", true, -15},
        {ZEP_XML_TYPE_INT32, "-0", true, 0},
        {ZEP_XML_TYPE_INT32, "+0", true, 0},
        {ZEP_XML_TYPE_INT32, "-000000000002147483648", true, INT32_MIN},
        {ZEP_XML_TYPE_UINT32, "4294967295", true, 4294967295},
        {ZEP_XML_TYPE_UINT32, "4294967296", false, 0},
        {ZEP_XML_TYPE_UINT32, "4299999999", false, 0},
        {ZEP_XML_TYPE_UINT32, "4300000000", false, 0},
        {ZEP_XML_TYPE_UINT32, "4200000000", true, 4200000000},
        {ZEP_XML_TYPE_UINT32, "0", true, 0},
        {ZEP_XML_TYPE_UINT32, "+1", false, 0},
        {ZEP_XML_TYPE_UINT32, "-1", false, 0},
        {ZEP_XML_TYPE_UINT32, "-0", false, 0},
        {ZEP_XML_TYPE_INT16, "32767", true, 32767},
        {ZEP_XML_TYPE_INT16, "32768", false, 0},
        {ZEP_XML_TYPE_INT16, "-32768", true, -32768},
        {ZEP_XML_TYPE_INT16, "-32769", false, 0},
        {ZEP_XML_TYPE_INT16, "100000000", false, 0},    // middle group 1, low 0
        {ZEP_XML_TYPE_INT16, "-100000000", false, 0},
        {ZEP_XML_TYPE_UINT16, "65535", true, 65535},
        {ZEP_XML_TYPE_UINT16, "65536", false, 0},
        {ZEP_XML_TYPE_UINT16, "100000000", false, 0},
        {ZEP_XML_TYPE_UINT16, "+1", false, 0},
        {ZEP_XML_TYPE_INT8, "127", true, 127},
        {ZEP_XML_TYPE_INT8, "128", false, 0},
        {ZEP_XML_TYPE_INT8, "-128", true, -128},
        {ZEP_XML_TYPE_INT8, "-129", false, 0},
        {ZEP_XML_TYPE_INT8, "100000127", false, 0},
        {ZEP_XML_TYPE_UINT8, "255", true, 255},
        {ZEP_XML_TYPE_UINT8, "256", false, 0},
        {ZEP_XML_TYPE_UINT8, "0", true, 0},
        {ZEP_XML_TYPE_UINT8, "-0", false, 0},
    };
    // The negative limit is one further out than the positive one, so the sign picks the bound:
    // 128 is refused for the signed byte and -128 accepted. Unsigned types take no sign at all,
    // not even in "-0".
    for (const ReadCase &c : cases) ExpectRead(c.type, c.text, c.ok, c.value);
}

TEST(GetNodeValueEx, LeadingZerosAreFreeForEveryIntegerType) {
    // The loop relies on the type codes being consecutive from INT32 to UINT8. The boolean type is
    // left out because it takes fixed words and no zero-padded numbers.
    for (int32_t type = ZEP_XML_TYPE_INT32; type <= ZEP_XML_TYPE_UINT8; ++type) {
        ExpectRead(type, (kThirtyZeros + "42").c_str(), true, 42);
        ExpectRead(type, kThirtyZeros.c_str(), true, 0);
        ExpectRead(type, "0", true, 0);
    }
    // Leading zeros after a sign are free as well, and the value still reaches the lower bound of
    // the type.
    ExpectRead(ZEP_XML_TYPE_INT8, ("-" + kThirtyZeros + "128").c_str(), true, -128);
}

TEST(GetNodeValueEx, TwentyFourAndTwentyFiveSignificantDigitsAreRefused) {
    // These digits exactly fill the three groups, so XmlReadDecimal succeeds and the range check
    // has to refuse them. One digit more makes it return -1, which must also end in a refusal and
    // not be taken for a digit count.
    const std::string digits24 = "123456789012345678901234";
    for (int32_t type = ZEP_XML_TYPE_INT32; type <= ZEP_XML_TYPE_UINT8; ++type) {
        ExpectRead(type, digits24.c_str(), false, 0);            // in reach of the groups, out of range
        ExpectRead(type, (digits24 + "5").c_str(), false, 0);    // beyond the groups
        ExpectRead(type, (kThirtyZeros + digits24 + "5").c_str(), false, 0);
    }
}

TEST(GetNodeValueEx, RefusesEveryTextThatIsNotOneNumber) {
    // The rows cover a missing digit, a doubled sign, space on either side, and anything left
    // after the digits. The last two start with a byte above 0x7F, so no digit is read at all.
    const char *texts[] = {"",    "-",   "+",   "--1", "+-1", "-+1", " 1",  "1 ",  "\t1",  "1\n", "1.0",
                           "1.",  ".5",  "0x10", "1e3", "12a", "a12", "1,000", "1_0", "\xEF\xBC\x91", "٣"};
    for (int32_t type = ZEP_XML_TYPE_INT32; type <= ZEP_XML_TYPE_UINT8; ++type)
        for (const char *t : texts) ExpectRead(type, t, false, 0);
}

TEST(GetNodeValueEx, BooleanTakesExactlyFourWordsAndStoresThirtyTwoBits) {
    // The whole text must match, in lower case. "01" is refused here although the integer types
    // allow leading zeros, so the number reader's rules do not carry over to booleans.
    const ReadCase cases[] = {
        {ZEP_XML_TYPE_BOOL, "0", true, 0},      {ZEP_XML_TYPE_BOOL, "1", true, 1},
        {ZEP_XML_TYPE_BOOL, "false", true, 0},  {ZEP_XML_TYPE_BOOL, "true", true, 1},
        {ZEP_XML_TYPE_BOOL, "TRUE", false, 0},  {ZEP_XML_TYPE_BOOL, "True", false, 0},
        {ZEP_XML_TYPE_BOOL, "yes", false, 0},   {ZEP_XML_TYPE_BOOL, "01", false, 0},
        {ZEP_XML_TYPE_BOOL, "2", false, 0},     {ZEP_XML_TYPE_BOOL, "-1", false, 0},
        {ZEP_XML_TYPE_BOOL, "+1", false, 0},    {ZEP_XML_TYPE_BOOL, "true ", false, 0},
        {ZEP_XML_TYPE_BOOL, "", false, 0},      {ZEP_XML_TYPE_BOOL, "fals", false, 0},
    };
    for (const ReadCase &c : cases) ExpectRead(c.type, c.text, c.ok, c.value);
}

TEST(GetNodeValueEx, RefusesBadArgumentsWithoutWriting) {
    TextNode n("5");
    unsigned char buf[8];
    memset(buf, kGuard, sizeof buf);
    // -1 and 7 are the codes directly outside the valid range 0 to 6, and the others are far away
    // from it.
    const int32_t badTypes[] = {-1, 7, 8, INT32_MIN, INT32_MAX};
    for (int32_t t : badTypes) EXPECT_EQ(ZEP_XML_GetNodeValueEx(n.node, t, buf), ZEP_XML_ERR_INVALID_PARAM) << t;
    EXPECT_EQ(ZEP_XML_GetNodeValueEx(nullptr, ZEP_XML_TYPE_INT32, buf), ZEP_XML_ERR_INVALID_PARAM);
    EXPECT_EQ(ZEP_XML_GetNodeValueEx(n.node, ZEP_XML_TYPE_INT32, nullptr), ZEP_XML_ERR_INVALID_PARAM);
    ZEP_XML_NODE *empty = nullptr;
    ASSERT_EQ(ZEP_XML_CreateNode(ZEP_XML_NODE_ELEMENT, nullptr, "e", nullptr, &empty), 0u);
    EXPECT_EQ(ZEP_XML_GetNodeValueEx(empty, ZEP_XML_TYPE_INT32, buf), ZEP_XML_ERR_INVALID_PARAM);  // no value
    ZEP_XML_FreeNode(empty);
    // One buffer serves all the calls above, so this single check covers every one of them.
    for (unsigned char b : buf) EXPECT_EQ(b, kGuard);
}

// ---- Writing ----

struct WriteCase {
    int32_t type;
    // Holds a bit pattern that Bytes cuts to the width of the type, so 0xFFFF as INT16 stands for
    // -1 and 0x80 as INT8 for -128.
    int64_t value;
    const char *text;
};

TEST(SetNodeValueEx, FormatsExactlyTheTypesWidth) {
    // The boolean row 0x100 has a zero in one of its end bytes on either byte order, so a writer
    // that looked at a single byte there would print false.
    const WriteCase cases[] = {
        {ZEP_XML_TYPE_BOOL, 0, "false"},
        {ZEP_XML_TYPE_BOOL, 1, "true"},
        {ZEP_XML_TYPE_BOOL, 2, "true"},
        {ZEP_XML_TYPE_BOOL, 0x100, "true"},   // every one of the 32 bits counts
        {ZEP_XML_TYPE_BOOL, -1, "true"},
        {ZEP_XML_TYPE_INT32, INT32_MIN, "-2147483648"},
        {ZEP_XML_TYPE_INT32, INT32_MAX, "2147483647"},
        {ZEP_XML_TYPE_INT32, 0, "0"},
        {ZEP_XML_TYPE_INT32, -7, "-7"},
        {ZEP_XML_TYPE_UINT32, 4294967295, "4294967295"},
        {ZEP_XML_TYPE_UINT32, 0x80000000, "2147483648"},
        {ZEP_XML_TYPE_INT16, 0xFFFF, "-1"},
        {ZEP_XML_TYPE_INT16, 0x8000, "-32768"},
        {ZEP_XML_TYPE_INT16, 0x7FFF, "32767"},
        {ZEP_XML_TYPE_UINT16, 0xFFFF, "65535"},
        {ZEP_XML_TYPE_INT8, 0x80, "-128"},
        {ZEP_XML_TYPE_INT8, 0x7F, "127"},
        {ZEP_XML_TYPE_INT8, 0xFF, "-1"},
        {ZEP_XML_TYPE_UINT8, 0x80, "128"},
        {ZEP_XML_TYPE_UINT8, 0xFF, "255"},
        {ZEP_XML_TYPE_UINT8, 5, "5"},
    };
    for (const WriteCase &c : cases) {
        SCOPED_TRACE(c.text);
        ZEP_XML_NODE *n = nullptr;
        ASSERT_EQ(ZEP_XML_CreateNode(ZEP_XML_NODE_ELEMENT, nullptr, "n", "old", &n), 0u);
        // The variable is followed by bytes that must not be read: 0xFF would change every text.
        unsigned char in[12];
        memset(in, 0xFF, sizeof in);
        std::vector<unsigned char> bytes = Bytes(c.value, Width(c.type));
        memcpy(in + kAt, bytes.data(), bytes.size());
        EXPECT_EQ(ZEP_XML_SetNodeValueEx(n, c.type, in + kAt), 0u);
        EXPECT_STREQ(n->value, c.text);
        // The new text is a copy held by the node, so freeing the node releases it.
        EXPECT_EQ(n->ownsValue, 1);
        ZEP_XML_FreeNode(n);
    }
}

TEST(SetNodeValueEx, EveryWriteReadsBackAsTheSameValue) {
    // Every value is used with every type, and Bytes cuts it down first. 256 as UINT8 is therefore
    // written and read back as 0, and -129 as INT8 as 127.
    const int64_t values[] = {0, 1, -1, 42, 127, 128, -128, -129, 255, 256, 32767, 32768, -32768, 65535, 65536,
                              INT32_MAX, INT32_MIN, 4294967295};
    ZEP_XML_NODE *n = nullptr;
    ASSERT_EQ(ZEP_XML_CreateNode(ZEP_XML_NODE_ELEMENT, nullptr, "n", nullptr, &n), 0u);
    for (int32_t type = ZEP_XML_TYPE_BOOL; type <= ZEP_XML_TYPE_UINT8; ++type) {
        for (int64_t v : values) {
            SCOPED_TRACE(std::to_string(type) + " " + std::to_string(v));
            std::vector<unsigned char> in = Bytes(v, Width(type));
            ASSERT_EQ(ZEP_XML_SetNodeValueEx(n, type, in.data()), 0u);
            unsigned char out[4] = {kGuard, kGuard, kGuard, kGuard};
            ASSERT_EQ(ZEP_XML_GetNodeValueEx(n, type, out), 0u);
            // Booleans do not come back bit for bit: 42 is written as true and read as 1, so the
            // expectation is 0 or 1 in four bytes. The other types must return exactly the bytes
            // that went in.
            std::vector<unsigned char> want = type == ZEP_XML_TYPE_BOOL ? Bytes(v != 0, 4) : in;
            EXPECT_EQ(memcmp(out, want.data(), want.size()), 0);
        }
    }
    ZEP_XML_FreeNode(n);
}

TEST(SetNodeValueEx, ReplacesAnOwnedValueThroughTheHooks) {
    CountingHooks hooks;
    ZEP_XML_NODE *n = nullptr;
    ASSERT_EQ(ZEP_XML_CreateNode(ZEP_XML_NODE_ELEMENT, nullptr, "n", "old", &n), 0u);
    // Clears the counts from creating the node, so that the checks below see just the replacement.
    hooks.Reset();
    int32_t v = 12;
    EXPECT_EQ(ZEP_XML_SetNodeValueEx(n, ZEP_XML_TYPE_INT32, &v), 0u);
    EXPECT_STREQ(n->value, "12");
    // One allocation for the copy of "12" and one free for "old". Formatting the number takes
    // nothing from the hooks.
    EXPECT_EQ(hooks.stats().mallocs, 1);
    EXPECT_EQ(hooks.stats().frees, 1);
    ZEP_XML_FreeNode(n);
    EXPECT_EQ(hooks.LiveBlocks(), 0);
}

TEST(SetNodeValueEx, InAnArenaDocumentNothingIsFreed) {
    CountingHooks hooks;
    ZEP_XML_NODE *doc = nullptr, *el = nullptr;
    ASSERT_EQ(ZEP_XML_CreateNodeEx(nullptr, ZEP_XML_NODE_DOCUMENT, nullptr, "doc", "7", &doc), 0u);
    ASSERT_EQ(ZEP_XML_CreateNodeEx(doc->pool, ZEP_XML_NODE_ELEMENT, nullptr, "el", "8", &el), 0u);
    ASSERT_EQ(ZEP_XML_AppendChildNode(doc, el), 0u);
    hooks.Reset();
    uint8_t v = 200;
    EXPECT_EQ(ZEP_XML_SetNodeValueEx(el, ZEP_XML_TYPE_UINT8, &v), 0u);
    // The document is tried as well as an element below it, since its own first value "7" was also
    // stored in the arena and must not be freed when replaced.
    EXPECT_EQ(ZEP_XML_SetNodeValueEx(doc, ZEP_XML_TYPE_UINT8, &v), 0u);
    EXPECT_STREQ(el->value, "200");
    EXPECT_STREQ(doc->value, "200");
    EXPECT_EQ(hooks.stats().mallocs, 0);
    EXPECT_EQ(hooks.stats().frees, 0);
    ZEP_XML_FreeNode(doc);
    EXPECT_EQ(hooks.LiveBlocks(), 0);
}

TEST(SetNodeValueEx, FailedCopyKeepsTheOldValue) {
    CountingHooks hooks;
    ZEP_XML_NODE *n = nullptr;
    ASSERT_EQ(ZEP_XML_CreateNode(ZEP_XML_NODE_ELEMENT, nullptr, "n", "old", &n), 0u);
    // The address is kept so that the check after the failure can prove the same block is still in
    // place, not merely an equal text.
    char *old = n->value;
    int32_t v = 99;
    hooks.FailAt(1);
    EXPECT_EQ(ZEP_XML_SetNodeValueEx(n, ZEP_XML_TYPE_INT32, &v), ZEP_XML_ERR_NO_MEMORY);
    EXPECT_EQ(hooks.stats().failed, 1);
    EXPECT_EQ(n->value, old);
    EXPECT_STREQ(n->value, "old");
    EXPECT_EQ(n->ownsValue, 1);

    ZEP_XML_NODE *bare = nullptr;  // no value before: none after, ownsValue still 0
    // Turns the forced failure off so that the second node can be created. It is armed again
    // before the call under test.
    hooks.FailAt(0);
    ASSERT_EQ(ZEP_XML_CreateNode(ZEP_XML_NODE_ELEMENT, nullptr, "b", nullptr, &bare), 0u);
    hooks.FailAt(1);
    EXPECT_EQ(ZEP_XML_SetNodeValueEx(bare, ZEP_XML_TYPE_INT32, &v), ZEP_XML_ERR_NO_MEMORY);
    EXPECT_EQ(bare->value, nullptr);
    // ownsValue must not be set before the copy has succeeded, or the node would claim a value
    // that it does not have.
    EXPECT_EQ(bare->ownsValue, 0);
    hooks.FailAt(0);
    ZEP_XML_FreeNode(n);
    ZEP_XML_FreeNode(bare);
    EXPECT_EQ(hooks.LiveBlocks(), 0);
}

TEST(SetNodeValueEx, RefusesBadArgumentsWithNodeUnchanged) {
    CountingHooks hooks;
    ZEP_XML_NODE *n = nullptr;
    ASSERT_EQ(ZEP_XML_CreateNode(ZEP_XML_NODE_ELEMENT, nullptr, "n", "old", &n), 0u);
    char *old = n->value;
    int32_t v = 1;
    // With the counters at zero, the sum checked below shows that every refusal came without
    // allocating or freeing anything.
    hooks.Reset();
    EXPECT_EQ(ZEP_XML_SetNodeValueEx(nullptr, ZEP_XML_TYPE_INT32, &v), ZEP_XML_ERR_INVALID_PARAM);
    EXPECT_EQ(ZEP_XML_SetNodeValueEx(n, ZEP_XML_TYPE_INT32, nullptr), ZEP_XML_ERR_INVALID_PARAM);
    EXPECT_EQ(ZEP_XML_SetNodeValueEx(n, 7, &v), ZEP_XML_ERR_INVALID_PARAM);
    EXPECT_EQ(ZEP_XML_SetNodeValueEx(n, -1, &v), ZEP_XML_ERR_INVALID_PARAM);
    EXPECT_EQ(n->value, old);
    EXPECT_EQ(hooks.stats().mallocs + hooks.stats().frees, 0);
    ZEP_XML_FreeNode(n);
}

TEST(NodeValueEx, AttributeRecordsAreAccepted) {
    ZEP_XML_NODE *el = nullptr, *cursor = nullptr;
    ASSERT_EQ(ZEP_XML_CreateNode(ZEP_XML_NODE_ELEMENT, nullptr, "el", nullptr, &el), 0u);
    ASSERT_EQ(ZEP_XML_AddAttr(el, nullptr, "a", "-5"), 0u);
    const char *p, *nm, *val;
    // The cursor is used here to get hold of the attribute record itself, which the typed
    // functions accept like any other node.
    ASSERT_EQ(ZEP_XML_GetFirstAttrEx(el, &p, &nm, &val, &cursor), 0u);
    int8_t v = 0;
    EXPECT_EQ(ZEP_XML_GetNodeValueEx(cursor, ZEP_XML_TYPE_INT8, &v), 0u);
    EXPECT_EQ(v, -5);
    v = 9;
    EXPECT_EQ(ZEP_XML_SetNodeValueEx(cursor, ZEP_XML_TYPE_INT8, &v), 0u);
    EXPECT_STREQ(cursor->value, "9");
    ZEP_XML_FreeNode(el);
}

// ---- Attributes ----

// Compact form of an element's attributes: "a=1 ns:b=2 c".
std::string Attrs(const ZEP_XML_NODE *el) {
    std::string s;
    // Follows the links directly and does not go through the library's attribute walk. A missing
    // value prints without the equals sign, so it can be told apart from an empty one, which would
    // print as "name=".
    for (const ZEP_XML_NODE *a = el->firstAttr; a; a = a->next) {
        if (!s.empty()) s += ' ';
        if (a->prefix) s += std::string(a->prefix) + ":";
        s += a->name ? a->name : "?";
        if (a->value) s += std::string("=") + a->value;
    }
    return s;
}

// Each test starts from the attributes a=17, ns:a=-3, word=abc and none without a value. They
// cover one name under two prefixes, a text that is no number, and a missing value.
class AttrValue : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(ZEP_XML_CreateNode(ZEP_XML_NODE_ELEMENT, nullptr, "el", nullptr, &el), 0u);
        ASSERT_EQ(ZEP_XML_AddAttr(el, nullptr, "a", "17"), 0u);
        ASSERT_EQ(ZEP_XML_AddAttr(el, "ns", "a", "-3"), 0u);
        ASSERT_EQ(ZEP_XML_AddAttr(el, nullptr, "word", "abc"), 0u);
        ASSERT_EQ(ZEP_XML_AddAttr(el, nullptr, "none", nullptr), 0u);
    }
    void TearDown() override {
        ZEP_XML_FreeNode(el);
        // Checked after every test while the hooks are still installed, so a leak is reported for
        // the test that caused it.
        EXPECT_EQ(hooks.LiveBlocks(), 0);
    }
    CountingHooks hooks;  // installed before the element is built
    ZEP_XML_NODE *el = nullptr;
};

TEST_F(AttrValue, GetFindsByPrefixAndName) {
    int32_t v = 0;
    EXPECT_EQ(ZEP_XML_GetAttrValueEx(el, nullptr, "a", ZEP_XML_TYPE_INT32, &v), 0u);
    EXPECT_EQ(v, 17);
    EXPECT_EQ(ZEP_XML_GetAttrValueEx(el, "ns", "a", ZEP_XML_TYPE_INT32, &v), 0u);
    EXPECT_EQ(v, -3);
    // Reset so that the next check cannot pass on an old value.
    v = 0;
    EXPECT_EQ(ZEP_XML_GetAttrValueEx(el, "", "a", ZEP_XML_TYPE_INT32, &v), 0u);  // "" is no prefix
    EXPECT_EQ(v, 17);
    // From here on every call must fail, and the check at the end shows that v was not touched by
    // any of them.
    v = 1234;
    EXPECT_EQ(ZEP_XML_GetAttrValueEx(el, nullptr, "missing", ZEP_XML_TYPE_INT32, &v), ZEP_XML_ERR_NOT_FOUND);
    // Looking up an empty name simply finds nothing. Setting one is different:
    // ZEP_XML_SetAttrValueEx refuses it as an invalid parameter.
    EXPECT_EQ(ZEP_XML_GetAttrValueEx(el, nullptr, "", ZEP_XML_TYPE_INT32, &v), ZEP_XML_ERR_NOT_FOUND);
    EXPECT_EQ(ZEP_XML_GetAttrValueEx(el, "x", "a", ZEP_XML_TYPE_INT32, &v), ZEP_XML_ERR_NOT_FOUND);
    // The attribute exists but its text cannot be read as the type, so the status differs from a
    // missing attribute. A null value and a negative number for an unsigned type count the same
    // way.
    EXPECT_EQ(ZEP_XML_GetAttrValueEx(el, nullptr, "word", ZEP_XML_TYPE_INT32, &v), ZEP_XML_ERR_INVALID_PARAM);
    EXPECT_EQ(ZEP_XML_GetAttrValueEx(el, nullptr, "none", ZEP_XML_TYPE_INT32, &v), ZEP_XML_ERR_INVALID_PARAM);
    EXPECT_EQ(ZEP_XML_GetAttrValueEx(el, "ns", "a", ZEP_XML_TYPE_UINT32, &v), ZEP_XML_ERR_INVALID_PARAM);
    EXPECT_EQ(ZEP_XML_GetAttrValueEx(el, nullptr, "a", 7, &v), ZEP_XML_ERR_INVALID_PARAM);
    EXPECT_EQ(v, 1234);
}

TEST_F(AttrValue, GetRefusesBadArguments) {
    int32_t v = 5;
    ZEP_XML_NODE *attr = el->firstAttr;
    EXPECT_EQ(ZEP_XML_GetAttrValueEx(nullptr, nullptr, "a", ZEP_XML_TYPE_INT32, &v), ZEP_XML_ERR_INVALID_PARAM);
    EXPECT_EQ(ZEP_XML_GetAttrValueEx(el, nullptr, nullptr, ZEP_XML_TYPE_INT32, &v), ZEP_XML_ERR_INVALID_PARAM);
    EXPECT_EQ(ZEP_XML_GetAttrValueEx(el, nullptr, "a", ZEP_XML_TYPE_INT32, nullptr), ZEP_XML_ERR_INVALID_PARAM);
    EXPECT_EQ(ZEP_XML_GetAttrValueEx(attr, nullptr, "a", ZEP_XML_TYPE_INT32, &v), ZEP_XML_ERR_INVALID_PARAM);
    EXPECT_EQ(v, 5);
}

TEST_F(AttrValue, SetReplacesAnExistingValueInPlace) {
    uint16_t v = 65535;
    EXPECT_EQ(ZEP_XML_SetAttrValueEx(el, "ns", "a", ZEP_XML_TYPE_UINT16, &v), 0u);
    EXPECT_EQ(Attrs(el), "a=17 ns:a=65535 word=abc none");
    // An attribute without a value still counts as existing, so it is filled in where it stands
    // and no second one is appended.
    EXPECT_EQ(ZEP_XML_SetAttrValueEx(el, nullptr, "none", ZEP_XML_TYPE_UINT16, &v), 0u);
    EXPECT_EQ(Attrs(el), "a=17 ns:a=65535 word=abc none=65535");
    // A bad type code is refused on an existing attribute too, and its old value stays.
    EXPECT_EQ(ZEP_XML_SetAttrValueEx(el, "ns", "a", 7, &v), ZEP_XML_ERR_INVALID_PARAM);
    EXPECT_EQ(Attrs(el), "a=17 ns:a=65535 word=abc none=65535");
}

TEST_F(AttrValue, SetAppendsAMissingAttributeAfterTheOthers) {
    int16_t v = -32768;
    EXPECT_EQ(ZEP_XML_SetAttrValueEx(el, "p", "new", ZEP_XML_TYPE_INT16, &v), 0u);
    EXPECT_EQ(Attrs(el), "a=17 ns:a=-3 word=abc none p:new=-32768");
    ZEP_XML_NODE *last = el->firstAttr;
    while (last->next) last = last->next;
    EXPECT_EQ(last->parent, el);
    EXPECT_EQ(last->kind, ZEP_XML_NODE_ATTR);
    // A null pool marks a record that was taken from the hooks and not from an arena.
    EXPECT_EQ(last->pool, nullptr);
    EXPECT_EQ(last->ownsName, 1);  // the element's tree has no document: nothing is interned
}

TEST_F(AttrValue, SetWithABadTypeAddsNothingAndLeaksNothing) {
    int32_t v = 1;
    // The fixture's element already holds blocks, so the live count is compared with this value
    // and not with zero.
    long live = hooks.LiveBlocks();
    EXPECT_EQ(ZEP_XML_SetAttrValueEx(el, nullptr, "new", 7, &v), ZEP_XML_ERR_INVALID_PARAM);
    EXPECT_EQ(ZEP_XML_SetAttrValueEx(el, nullptr, "new", -1, &v), ZEP_XML_ERR_INVALID_PARAM);
    EXPECT_EQ(Attrs(el), "a=17 ns:a=-3 word=abc none");
    EXPECT_EQ(hooks.LiveBlocks(), live);
}

TEST_F(AttrValue, SetWithEmptyPrefixUpdatesTheAttributeWithoutPrefix) {
    int32_t v = 8;
    EXPECT_EQ(ZEP_XML_SetAttrValueEx(el, "", "a", ZEP_XML_TYPE_INT32, &v), 0u);
    EXPECT_EQ(Attrs(el), "a=8 ns:a=-3 word=abc none");
    // The new attribute is stored with no prefix at all. An empty string kept as prefix would make
    // Attrs print ":fresh=8".
    EXPECT_EQ(ZEP_XML_SetAttrValueEx(el, "", "fresh", ZEP_XML_TYPE_INT32, &v), 0u);
    EXPECT_EQ(Attrs(el), "a=8 ns:a=-3 word=abc none fresh=8");
    v = 9;  // every later call updates the one attribute
    EXPECT_EQ(ZEP_XML_SetAttrValueEx(el, "", "fresh", ZEP_XML_TYPE_INT32, &v), 0u);
    // "" and null must lead to the same record. If they were kept apart, a second fresh would be
    // appended.
    EXPECT_EQ(ZEP_XML_SetAttrValueEx(el, nullptr, "fresh", ZEP_XML_TYPE_INT32, &v), 0u);
    EXPECT_EQ(Attrs(el), "a=8 ns:a=-3 word=abc none fresh=9");
}

TEST_F(AttrValue, SetRefusesBadArguments) {
    int32_t v = 1;
    EXPECT_EQ(ZEP_XML_SetAttrValueEx(nullptr, nullptr, "a", ZEP_XML_TYPE_INT32, &v), ZEP_XML_ERR_INVALID_PARAM);
    EXPECT_EQ(ZEP_XML_SetAttrValueEx(el, nullptr, nullptr, ZEP_XML_TYPE_INT32, &v), ZEP_XML_ERR_INVALID_PARAM);
    EXPECT_EQ(ZEP_XML_SetAttrValueEx(el, nullptr, "", ZEP_XML_TYPE_INT32, &v), ZEP_XML_ERR_INVALID_PARAM);
    EXPECT_EQ(ZEP_XML_SetAttrValueEx(el, nullptr, "a", ZEP_XML_TYPE_INT32, nullptr), ZEP_XML_ERR_INVALID_PARAM);
    // An attribute record cannot carry attributes itself, so it is refused as the element
    // argument, although ZEP_XML_SetNodeValueEx accepts it as a node.
    EXPECT_EQ(ZEP_XML_SetAttrValueEx(el->firstAttr, nullptr, "a", ZEP_XML_TYPE_INT32, &v),
              ZEP_XML_ERR_INVALID_PARAM);
    EXPECT_EQ(Attrs(el), "a=17 ns:a=-3 word=abc none");
    EXPECT_EQ(el->firstAttr->next->next->next->next, nullptr);
}

TEST_F(AttrValue, SetFailsCleanlyAtEveryAllocation) {
    int32_t v = 31;
    const std::string before = Attrs(el);
    long trials = FailEachAllocation(
        hooks,
        [&] {
            uint32_t rc = ZEP_XML_SetAttrValueEx(el, "p", "new", ZEP_XML_TYPE_INT32, &v);
            if (rc == 0) {
                // Reached only in the round where no allocation fails. The removal after it puts
                // the element back, as the second half of the test needs the original list.
                EXPECT_EQ(Attrs(el), before + " p:new=31");
                ZEP_XML_RemoveAttr(el, "p", "new");
            }
            return rc;
        },
        [&](uint32_t rc, long) {
            EXPECT_EQ(rc, ZEP_XML_ERR_NO_MEMORY);
            // Wherever the failure strikes, a half-built record must not become visible in the
            // list.
            EXPECT_EQ(Attrs(el), before);
        });
    EXPECT_EQ(trials, 4);  // record, prefix, name, value

    char *old = el->firstAttr->value;
    // Now the attribute exists, so the only allocation is the copy of the new value and a single
    // trial is enough. The last round succeeds and leaves 31 behind.
    trials = FailEachAllocation(
        hooks, [&] { return ZEP_XML_SetAttrValueEx(el, nullptr, "a", ZEP_XML_TYPE_INT32, &v); },
        [&](uint32_t rc, long) {
            EXPECT_EQ(rc, ZEP_XML_ERR_NO_MEMORY);
            EXPECT_EQ(el->firstAttr->value, old);
            EXPECT_STREQ(el->firstAttr->value, "17");
            EXPECT_EQ(el->firstAttr->ownsValue, 1);
        });
    EXPECT_EQ(trials, 1);
    EXPECT_STREQ(el->firstAttr->value, "31");
}

TEST(SetAttrValueEx, ElementOfATreeWithoutRootGetsNoNewAttribute) {
    CountingHooks hooks;
    ZEP_XML_NODE *a = nullptr, *b = nullptr;
    ASSERT_EQ(ZEP_XML_CreateNode(ZEP_XML_NODE_ELEMENT, nullptr, "a", nullptr, &a), 0u);
    ASSERT_EQ(ZEP_XML_CreateNode(ZEP_XML_NODE_ELEMENT, nullptr, "b", nullptr, &b), 0u);
    ZEP_XML_AddNextSiblingNode(a, b);  // a chain without parent: no root
    ASSERT_EQ(a->next, b);
    hooks.Reset();
    int32_t v = 1;
    EXPECT_EQ(ZEP_XML_SetAttrValueEx(b, nullptr, "x", ZEP_XML_TYPE_INT32, &v), ZEP_XML_ERR_INVALID_PARAM);
    EXPECT_EQ(b->firstAttr, nullptr);
    // The missing root is noticed before any memory is taken, so there is nothing to roll back.
    EXPECT_EQ(hooks.stats().mallocs, 0);
    // Taking b out of the chain lets the two nodes be freed one by one.
    ZEP_XML_RemoveNode(b);
    ZEP_XML_FreeNode(a);
    ZEP_XML_FreeNode(b);
}

TEST(SetAttrValueEx, InADocumentInternsTheNewName) {
    ZEP_XML_NODE *doc = nullptr, *el = nullptr;
    ASSERT_EQ(ZEP_XML_CreateNode(ZEP_XML_NODE_DOCUMENT, nullptr, "doc", nullptr, &doc), 0u);
    ASSERT_EQ(ZEP_XML_CreateNode(ZEP_XML_NODE_ELEMENT, nullptr, "el", nullptr, &el), 0u);
    ASSERT_EQ(ZEP_XML_AddAttr(el, nullptr, "old", "1"), 0u);  // added outside the document: own name
    ASSERT_EQ(ZEP_XML_AppendChildNode(doc, el), 0u);
    int32_t v = 4;
    EXPECT_EQ(ZEP_XML_SetAttrValueEx(el, nullptr, "id", ZEP_XML_TYPE_INT32, &v), 0u);
    ZEP_XML_NODE *id = el->firstAttr->next;
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(id->ownsName, 0);
    // The name must lie somewhere inside the cache, whichever slot it got. The base is a char
    // pointer, so adding the size of the whole array in bytes gives its end.
    EXPECT_GE(id->name, &doc->nameCache[0][0]);
    EXPECT_LT(id->name, &doc->nameCache[0][0] + sizeof doc->nameCache);
    EXPECT_EQ(ZEP_XML_SetAttrValueEx(el, nullptr, "old", ZEP_XML_TYPE_INT32, &v), 0u);
    // Only the value was replaced here. ZEP_XML_SetAttr behaves differently and would have moved
    // the name into the cache.
    EXPECT_EQ(el->firstAttr->ownsName, 1);  // an existing attribute's name is not touched
    ZEP_XML_FreeNode(doc);
}

TEST(SetAttrValueEx, InAnArenaDocumentTakesNothingFromTheHooks) {
    CountingHooks hooks;
    ZEP_XML_NODE *doc = nullptr, *el = nullptr;
    ASSERT_EQ(ZEP_XML_CreateNodeEx(nullptr, ZEP_XML_NODE_DOCUMENT, nullptr, "doc", nullptr, &doc), 0u);
    ASSERT_EQ(ZEP_XML_CreateNodeEx(doc->pool, ZEP_XML_NODE_ELEMENT, nullptr, "el", nullptr, &el), 0u);
    ASSERT_EQ(ZEP_XML_AppendChildNode(doc, el), 0u);
    hooks.Reset();
    // Above INT32_MAX, so treating it as signed anywhere on the way would print a negative number.
    uint32_t v = 4000000000u;
    EXPECT_EQ(ZEP_XML_SetAttrValueEx(el, "p", "attribute-with-long-name", ZEP_XML_TYPE_UINT32, &v), 0u);
    // The same call again takes the other path: the first one appended the attribute, this one
    // replaces its value. Neither may touch the hooks.
    EXPECT_EQ(ZEP_XML_SetAttrValueEx(el, "p", "attribute-with-long-name", ZEP_XML_TYPE_UINT32, &v), 0u);
    EXPECT_EQ(ZEP_XML_SetAttrValueEx(doc, nullptr, "x", ZEP_XML_TYPE_UINT32, &v), 0u);
    // A refused type on a new name must leave no record behind, which the attribute list below
    // confirms.
    EXPECT_EQ(ZEP_XML_SetAttrValueEx(el, nullptr, "bad", 9, &v), ZEP_XML_ERR_INVALID_PARAM);
    EXPECT_EQ(Attrs(el), "p:attribute-with-long-name=4000000000");
    // The new record was taken from the document's own arena, so it is released together with the
    // document.
    EXPECT_EQ(el->firstAttr->pool, doc->pool);
    EXPECT_EQ(hooks.stats().mallocs, 0);
    EXPECT_EQ(hooks.stats().frees, 0);
    ZEP_XML_FreeNode(doc);
    EXPECT_EQ(hooks.LiveBlocks(), 0);  // only arena blocks were ever taken
}

}  // namespace
