// SPDX-License-Identifier: MIT
// The hex decoder on arbitrary text with positions and counts inside its
// contract, and the digit check, against plain models of them; and the
// encoder's output, made apart and in place, decodes; under the portable
// code and the vector code alike. Texts of sixteen characters or more take
// their sixteen-digit chunks, shorter ones and the ends of longer ones their
// pairs.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/hex.h"
#include "hex_codec.h"
#include "util/memory.h"

namespace {

int digit(char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Skips bad pairs and closes the gap, as the decoder must.
std::vector<std::uint8_t> modelDecode(const char* text, std::size_t length, std::size_t textPos,
                                      std::int32_t maxCount) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = textPos; i + 1 < length + 1 && i + 2 <= length &&
                                  static_cast<std::int32_t>((i - textPos) / 2) < maxCount;
         i += 2) {
        const int high = digit(text[i]), low = digit(text[i + 1]);
        if (high >= 0 && low >= 0) {
            out.push_back(static_cast<std::uint8_t>(high << 4 | low));
        }
    }
    return out;
}

// The input: byte 0 the start position, byte 1 the output offset, byte 2 the
// count, then the text (up to its first zero byte).
constexpr std::size_t kHeaderBytes = 3;
// Start positions reach two past the text's end, so that starts on its last
// character, on the terminator and beyond it come too: they read nothing.
constexpr std::size_t kStartsPastTheEnd = 2;
// Output offsets 0 to 8: every alignment of a block, and one more.
constexpr std::int32_t kOutOffsets = 9;
// Counts from -4 to 251: zero and negative counts, which write nothing, and
// counts below, at and above the pairs a short text holds.
constexpr std::int32_t kLowestCount = -4;

void checkInput(const std::uint8_t* data, std::size_t size) {
    const std::size_t textLength = size - kHeaderBytes;
    const std::int32_t textPos = data[0] % (textLength + kStartsPastTheEnd + 1);
    const std::int32_t outOffset = data[1] % kOutOffsets;
    const std::int32_t maxCount = static_cast<std::int32_t>(data[2]) + kLowestCount;
    char* text = static_cast<char*>(std::malloc(textLength + 1));
    std::memcpy(text, data + kHeaderBytes, textLength);
    text[textLength] = '\0';
    const std::size_t length = std::strlen(text);

    // Exactly the room the contract promises, so any write past it is caught.
    const std::size_t room =
        static_cast<std::size_t>(outOffset) + static_cast<std::size_t>(maxCount > 0 ? maxCount : 0);
    auto* out = static_cast<std::uint8_t*>(std::malloc(room + 1));
    const std::int32_t written = ostrel::hexDecode(text, out, textPos, outOffset, maxCount);
    const auto expected = modelDecode(text, length, static_cast<std::size_t>(textPos), maxCount);
    if (written != static_cast<std::int32_t>(expected.size()) ||
        (written > 0 &&
         std::memcmp(out + outOffset, expected.data(), static_cast<std::size_t>(written)) != 0)) {
        std::abort();
    }

    bool allDigits = true;
    for (std::size_t i = 0; i < textLength; ++i) {
        allDigits = allDigits && digit(static_cast<char>(data[kHeaderBytes + i])) >= 0;
    }
    if (ostrel::allHexDigits(reinterpret_cast<const char*>(data) + kHeaderBytes, textLength) !=
        allDigits) {
        std::abort();
    }

    char* hex = ostrel::hexEncode(data, 0, static_cast<std::int32_t>(size));
    std::vector<char> inPlace(2 * size);
    std::memcpy(inPlace.data(), data, size);
    ostrel::hexEncodeInto(reinterpret_cast<const std::uint8_t*>(inPlace.data()), size,
                          inPlace.data());
    if (std::memcmp(inPlace.data(), hex, 2 * size) != 0) {
        std::abort();
    }
    std::vector<std::uint8_t> back(size);
    if (std::strlen(hex) != 2 * size ||
        ostrel::hexDecode(hex, back.data(), 0, 0, static_cast<std::int32_t>(size)) !=
            static_cast<std::int32_t>(size) ||
        std::memcmp(back.data(), data, size) != 0) {
        std::abort();
    }
    ostrel::releaseString(hex);
    std::free(out);
    std::free(text);
}

}  // namespace

// Every input under each code the codec has.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kHeaderBytes) {
        return 0;
    }
    ostrel::useHexCode(ostrel::HexCode::kPortable);
    checkInput(data, size);
    if (ostrel::hexHasVectorCode()) {
        ostrel::useHexCode(ostrel::HexCode::kVector);
        checkInput(data, size);
    }
    return 0;
}
