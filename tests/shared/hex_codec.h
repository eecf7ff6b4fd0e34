// SPDX-License-Identifier: MIT
// The hex codec's decoder in the form it has always had, on 32-bit counts
// and a zero-terminated text, and a holder for the encoder's buffers: for
// the tests, the fuzzer and the benchmark, which hold the codec to it. The
// library itself decodes through hexDecodeInto and needs neither.
#ifndef OSTREL_TESTS_HEX_CODEC_H
#define OSTREL_TESTS_HEX_CODEC_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/hex.h"
#include "util/memory.h"

namespace ostrel {

// hexEncode's buffer, wiped and released when it ends.
using ZeroedChars = std::unique_ptr<char[], ReleaseString>;

// Decodes up to `maxCount` pairs of the zero-terminated `text` from index
// `textPos`, writing the bytes of good pairs to out + outOffset, and returns
// how many it wrote. A trailing odd character is not read. `textPos` and
// `outOffset` are not negative; `out` has room for maxCount bytes from
// outOffset.
inline std::int32_t hexDecode(const char* text, std::uint8_t* out, std::int32_t textPos,
                              std::int32_t outOffset, std::int32_t maxCount) {
    const std::size_t length = std::strlen(text);
    if (static_cast<std::size_t>(textPos) >= length || maxCount <= 0) {
        return 0;
    }
    const std::size_t pairs = (length - static_cast<std::size_t>(textPos)) / 2;
    const std::size_t n =
        pairs < static_cast<std::size_t>(maxCount) ? pairs : static_cast<std::size_t>(maxCount);
    return static_cast<std::int32_t>(hexDecodeInto(text + textPos, n, out + outOffset));
}

}  // namespace ostrel

#endif
