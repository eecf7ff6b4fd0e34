// The hexadecimal text form of cipher bytes: lowercase digits, high nibble
// first. The decoder skips, pair by pair, any pair that is not two of the
// digits "0123456789abcdef".
#ifndef OSTREL_SERVICE_HEX_H
#define OSTREL_SERVICE_HEX_H

#include <cstdint>

namespace ostrel {

// Encodes the `count` bytes at data + offset. Returns a zero-filled buffer of
// 4 * count bytes (at least one) from the library's allocator holding the
// 2 * count digits: release it with releaseString. Throws std::bad_alloc.
// The caller keeps 4 * count within a 32-bit int.
char* hexEncode(const std::uint8_t* data, std::int32_t offset, std::int32_t count);

// True for the sixteen characters the decoder takes as digits.
bool isHexDigit(char c);

// Decodes up to `maxCount` pairs of `text` from index `textPos`, writing the
// bytes of good pairs to out + outOffset, and returns how many it wrote. A
// trailing odd character is not read. `textPos` and `outOffset` are not
// negative; `out` has room for maxCount bytes from outOffset.
std::int32_t hexDecode(const char* text, std::uint8_t* out, std::int32_t textPos,
                       std::int32_t outOffset, std::int32_t maxCount);

}  // namespace ostrel

#endif
