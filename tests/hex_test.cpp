// SPDX-License-Identifier: MIT
// The hex text codec: lowercase out, good pairs in, bad pairs skipped.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/hex.h"
#include "support.h"
#include "util/memory.h"

namespace ostrel::test {
namespace {

std::string encode(const Bytes& data, std::int32_t offset, std::int32_t count) {
    ZeroedChars text(hexEncode(data.data(), offset, count));
    return text.get();
}

TEST(HexEncode, WritesLowercaseDigitsHighNibbleFirst) {
    EXPECT_EQ(encode({'a', 'b', 'c'}, 0, 3), "616263");
    EXPECT_EQ(encode({0x00, 0xFF}, 0, 2), "00ff");
    EXPECT_EQ(encode({0, 1, 2, 0x3A, 0xBC, 5}, 3, 2), "3abc");
    EXPECT_EQ(encode({1, 2}, 0, 0), "");
    EXPECT_EQ(encode({1, 2}, 0, -4), "");
}

TEST(HexEncode, EveryByteValueRoundTrips) {
    Bytes all(256);
    for (std::size_t i = 0; i < all.size(); ++i) {
        all[i] = static_cast<std::uint8_t>(i);
    }
    ZeroedChars text(hexEncode(all.data(), 0, 256));
    ASSERT_EQ(std::strlen(text.get()), 512u);
    EXPECT_EQ(std::string(text.get()), toHex(all));
    // The buffer is four bytes per byte: the digits, then zeros.
    EXPECT_TRUE(std::all_of(text.get() + 512, text.get() + 1024, [](char c) { return c == 0; }));
    Bytes back(256);
    EXPECT_EQ(hexDecode(text.get(), back.data(), 0, 0, 256), 256);
    EXPECT_EQ(back, all);
}

struct DecodeCase {
    const char* text;
    std::int32_t textPos;
    std::int32_t outOffset;
    std::int32_t maxCount;
    std::int32_t written;
    const char* out;  // the output buffer afterwards, as hex
};

TEST(HexDecode, Cases) {
    const DecodeCase cases[] = {
        {"00ff", 0, 0, 8, 2, "00ff0000"},
        {"00FF7a", 0, 0, 8, 2, "007a0000"},  // uppercase pair skipped, 7a closes the gap
        {"0g10", 0, 0, 8, 1, "10000000"},    // a pair with one bad digit is bad whole
        {"abc", 0, 0, 8, 1, "ab000000"},     // an odd last character is not read
        {"0011", 0, 0, 1, 1, "00000000"},    // maxCount bounds the pairs read
        {"0011", 4, 0, 8, 0, "00000000"},    // textPos at the end
        {"0011", 9, 0, 8, 0, "00000000"},    // and past it
        {"0011", 0, 0, 0, 0, "00000000"},
        {"aabbcc", 2, 1, 8, 2, "00bbcc00"},  // positions in text and out
        {"  \xff\x80"
         "ab",
         0, 0, 8, 1, "ab000000"},              // space, bytes above 0x7f
        {"-1:/@G`g", 0, 0, 8, 0, "00000000"},  // neighbours of the digit ranges
    };
    for (const DecodeCase& c : cases) {
        Bytes out(4, 0);
        EXPECT_EQ(hexDecode(c.text, out.data(), c.textPos, c.outOffset, c.maxCount), c.written)
            << c.text;
        EXPECT_EQ(toHex(out), c.out) << c.text;
    }
}

}  // namespace
}  // namespace ostrel::test
