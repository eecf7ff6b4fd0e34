// SPDX-License-Identifier: MIT
// The hexadecimal text form of cipher bytes: lowercase digits, high nibble
// first. The decoder skips, pair by pair, any pair that is not two of the
// digits "0123456789abcdef"; bytes 0x80 and up are never digits.
//
// hexEncode is the encoder COstrel has always used, on 32-bit counts; the
// *Into forms are the codec on size_t counts and the caller's buffers,
// allocating nothing. (The decoder's 32-bit form, which no interface calls,
// lives with its callers, the tests, the fuzzer and the benchmark:
// tests/shared/hex_codec.h.)
#ifndef OSTREL_CORE_HEX_H
#define OSTREL_CORE_HEX_H

#include <cstddef>
#include <cstdint>

namespace ostrel {

// Encodes the `count` bytes at data + offset. Returns a zero-filled buffer of
// 4 * count bytes (at least one) from the library's allocator holding the
// 2 * count digits: release it with releaseString. Throws std::bad_alloc.
// The caller keeps 4 * count within a 32-bit int.
char* hexEncode(const std::uint8_t* data, std::int32_t offset, std::int32_t count);

// True for the sixteen characters the decoder takes as digits.
bool isHexDigit(char c) noexcept;

// True when each of the `length` characters at `text` is such a digit.
bool allHexDigits(const char* text, std::size_t length) noexcept;

// Writes the 2 * count digits of the `count` bytes at `bytes` to `digits`,
// without a terminator. It goes from the last byte to the first, so `digits`
// may be `bytes` itself: a buffer of 2 * count bytes is encoded in place.
void hexEncodeInto(const std::uint8_t* bytes, std::size_t count, char* digits) noexcept;

// Reads exactly the 2 * pairs characters at `text` (no terminator needed),
// writes the byte of each good pair to `out`, and returns how many it wrote.
// A bad pair writes nothing and the later bytes close the gap.
std::size_t hexDecodeInto(const char* text, std::size_t pairs, std::uint8_t* out) noexcept;

// The code the codec runs. On x86-64 it is SSE2 code, which every x86-64
// processor has, sixteen digits at a time; elsewhere, and where a test asks
// for it, portable code, as 64-bit words where it can. Both give the same
// results, and tests and fuzzers run each through useHexCode, which affects
// every thread: call it only while no other thread uses the codec.
enum class HexCode { kPortable, kVector };
bool hexHasVectorCode() noexcept;
void useHexCode(HexCode code) noexcept;

}  // namespace ostrel

#endif
