// SPDX-License-Identifier: MIT
// The records calls' byte search gives memchr's answer, in and past the part
// it searches itself.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/find_byte.h"

namespace ostrel::test {
namespace {

// Every length to past the part searched in line, the byte absent or at
// each place, once or twice, and a byte with its high bit set, from every
// alignment; the byte on both sides of the span is never found, as the
// search reads words and chunks that overlap at its end.
TEST(FindByte, GivesMemchrsAnswer) {
    std::vector<char> buffer(200);
    for (const char wanted : {'\n', '\0', static_cast<char>(0xE9)}) {
        for (std::size_t start = 0; start < 4; ++start) {
            for (std::size_t length = 0; length + start <= 150; ++length) {
                for (std::size_t place = 0; place <= length; ++place) {
                    for (std::size_t i = 0; i < buffer.size(); ++i) {
                        buffer[i] = static_cast<char>('a' + i % 26);
                    }
                    buffer[start + length] = wanted;
                    if (start > 0) {
                        buffer[start - 1] = wanted;
                    }
                    if (place < length) {
                        buffer[start + place] = wanted;
                        if (place + 17 < length) {
                            buffer[start + place + 17] = wanted;
                        }
                    }
                    const char* from = buffer.data() + start;
                    ASSERT_EQ(findByte(from, length, wanted),
                              static_cast<const char*>(std::memchr(from, wanted, length)))
                        << "length " << length << ", place " << place << ", start " << start;
                }
            }
        }
    }
}

}  // namespace
}  // namespace ostrel::test
