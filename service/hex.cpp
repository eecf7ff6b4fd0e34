#include "service/hex.h"

#include <cstring>

#include "service/memory.h"

namespace ostrel {
namespace {

constexpr char kDigits[] = "0123456789abcdef";
constexpr int kNotADigit = -1;

constexpr int digitValue(char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : kNotADigit;
}

}  // namespace

char* hexEncode(const std::uint8_t* data, std::int32_t offset, std::int32_t count) {
    if (count <= 0) {
        return static_cast<char*>(allocateZeroed(1));
    }
    char* text = static_cast<char*>(allocateZeroed(4 * static_cast<std::size_t>(count)));
    const std::uint8_t* bytes = data + offset;
    for (std::int32_t i = 0; i < count; ++i) {
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    return text;
}

std::int32_t hexDecode(const char* text, std::uint8_t* out, std::int32_t textPos,
                       std::int32_t outOffset, std::int32_t maxCount) {
    const std::size_t length = std::strlen(text);
    if (static_cast<std::size_t>(textPos) >= length || maxCount <= 0) {
        return 0;
    }
    const std::size_t pairs = (length - static_cast<std::size_t>(textPos)) / 2;
    const std::int32_t n =
        pairs < static_cast<std::size_t>(maxCount) ? static_cast<std::int32_t>(pairs) : maxCount;
    const char* at = text + textPos;
    std::uint8_t* to = out + outOffset;
    std::int32_t written = 0;
    for (std::int32_t i = 0; i < n; ++i, at += 2) {
        const int high = digitValue(at[0]);
        const int low = digitValue(at[1]);
        if (high != kNotADigit && low != kNotADigit) {
            to[written++] = static_cast<std::uint8_t>(high << 4 | low);
        }
    }
    return written;
}

}  // namespace ostrel
