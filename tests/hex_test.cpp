// SPDX-License-Identifier: MIT
// The hex text codec: lowercase out, good pairs in, bad pairs skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "core/hex.h"
#include "hex_codec.h"
#include "support.h"

namespace ostrel::test {
namespace {

// Runs `check` under each code the codec has, the vector code last, which is
// the default where there is one.
template <typename Check>
void underEachCode(Check check) {
    for (const HexCode code : {HexCode::kPortable, HexCode::kVector}) {
        if (code == HexCode::kVector && !hexHasVectorCode()) {
            continue;
        }
        SCOPED_TRACE(code == HexCode::kVector ? "vector code" : "portable code");
        useHexCode(code);
        check();
    }
    useHexCode(HexCode::kVector);
}

std::string encode(const Bytes& data, std::int32_t offset, std::int32_t count) {
    ZeroedChars text(hexEncode(data.data(), offset, count));
    return text.get();
}

TEST(HexEncode, WritesLowercaseDigitsHighNibbleFirst) {
    underEachCode([&] {
        EXPECT_EQ(encode({'a', 'b', 'c'}, 0, 3), "616263");
        EXPECT_EQ(encode({0x00, 0xFF}, 0, 2), "00ff");
        EXPECT_EQ(encode({0, 1, 2, 0x3A, 0xBC, 5}, 3, 2), "3abc");
        EXPECT_EQ(encode({1, 2}, 0, 0), "");
        EXPECT_EQ(encode({1, 2}, 0, -4), "");
    });
}

TEST(HexEncode, EveryByteValueRoundTrips) {
    underEachCode([&] {
        Bytes all(256);
        for (std::size_t i = 0; i < all.size(); ++i) {
            all[i] = static_cast<std::uint8_t>(i);
        }
        ZeroedChars text(hexEncode(all.data(), 0, 256));
        ASSERT_EQ(std::strlen(text.get()), 512u);
        EXPECT_EQ(std::string(text.get()), toHex(all));
        // The buffer is four bytes per byte: the digits, then zeros.
        EXPECT_TRUE(
            std::all_of(text.get() + 512, text.get() + 1024, [](char c) { return c == 0; }));
        Bytes back(256);
        EXPECT_EQ(hexDecode(text.get(), back.data(), 0, 0, 256), 256);
        EXPECT_EQ(back, all);
    });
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
    underEachCode([&] {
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
    });
}

// The codec reads sixteen digits at a time, and pair by pair before and
// after: every byte value at every place of three words and a tail, against
// a decoder of one pair at a time.
TEST(HexDecode, EveryByteAtEveryPlaceOfTheWordsAndTheTail) {
    underEachCode([&] {
        const std::string digits = "0123456789abcdef9876543210fedcbaa5b6c7d8e9f0";
        const auto value = [](char c) {
            return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        };
        for (std::size_t place = 0; place < digits.size(); ++place) {
            for (int byte = 0; byte < 256; ++byte) {
                std::string text = digits;
                text[place] = static_cast<char>(byte);
                Bytes expected;
                for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
                    const int high = value(text[i]), low = value(text[i + 1]);
                    if (high >= 0 && low >= 0) {
                        expected.push_back(static_cast<std::uint8_t>(high << 4 | low));
                    }
                }
                Bytes out(text.size() / 2, 0xEE);
                const std::size_t written = hexDecodeInto(text.data(), text.size() / 2, out.data());
                out.resize(written);
                ASSERT_EQ(out, expected) << "byte " << byte << " at " << place;
                ASSERT_EQ(allHexDigits(text.data(), text.size()), value(text[place]) >= 0)
                    << "byte " << byte << " at " << place;
                ASSERT_EQ(allHexDigits(text.data(), place), true);
            }
        }
    });
}

// In place, as the token path decodes and encodes: the digits over their own
// bytes and back, at every length around the words' sizes.
TEST(HexCodec, InPlaceBothWays) {
    underEachCode([&] {
        for (std::size_t count = 0; count <= 40; ++count) {
            Bytes data(count);
            for (std::size_t i = 0; i < count; ++i) {
                data[i] = static_cast<std::uint8_t>(37 * i + 11);
            }
            std::string buffer(2 * count, '\0');
            std::copy(data.begin(), data.end(), buffer.begin());
            hexEncodeInto(reinterpret_cast<const std::uint8_t*>(buffer.data()), count,
                          buffer.data());
            ASSERT_EQ(buffer, toHex(data)) << count;
            auto* bytes = reinterpret_cast<std::uint8_t*>(buffer.data());
            ASSERT_EQ(hexDecodeInto(buffer.data(), count, bytes), count);
            ASSERT_EQ(Bytes(bytes, bytes + count), data) << count;
        }
    });
}

}  // namespace
}  // namespace ostrel::test
