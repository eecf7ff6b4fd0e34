// SPDX-License-Identifier: MIT
#include "core/hex.h"

#include <array>
#include <atomic>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/words.h"
#include "util/memory.h"

namespace ostrel {
namespace {

constexpr char kDigits[] = "0123456789abcdef";
constexpr std::uint8_t kNotADigit = 0xFF;

constexpr std::uint8_t digitValue(char c) {
    return c >= '0' && c <= '9'   ? static_cast<std::uint8_t>(c - '0')
           : c >= 'a' && c <= 'f' ? static_cast<std::uint8_t>(c - 'a' + 10)
                                  : kNotADigit;
}

// Every byte's value as a digit, kNotADigit for all but the sixteen. Indexed
// by the unsigned byte, so bytes 0x80 and up are never digits.
constexpr std::array<std::uint8_t, 256> kValueOf = [] {
    std::array<std::uint8_t, 256> table{};
    for (std::size_t c = 0; c < table.size(); ++c) {
        table[c] = digitValue(static_cast<char>(c));
    }
    return table;
}();

// Both digits of every byte, so the encoder writes a byte in one step: with
// a digit at a time it ran at 410 MB/s, this way about four times faster.
constexpr std::array<std::array<char, 2>, 256> kPairOf = [] {
    std::array<std::array<char, 2>, 256> table{};
    for (std::size_t v = 0; v < table.size(); ++v) {
        table[v] = {kDigits[v >> 4], kDigits[v & 0x0F]};
    }
    return table;
}();

// Sixteen digits (eight bytes, a block) at a time. Portable code reads them
// as two 64-bit words, each byte one lane (SWAR): the first character in the
// word's lowest byte on either byte order, and no lane's arithmetic reaching
// the next. On x86-64 the vector code reads them as one SSE2 register, which
// every x86-64 processor has. The tables serve the last few bytes, the pairs
// of sixteen digits that hold a non-digit, and the portable encoder, which
// ran faster with them than as words. Over 1 MiB on a Zen 5 core, in GB/s
// of bytes: decoding 2.04 with the tables alone, 2.20 as words, 7.7 in SSE2;
// encoding 3.33 with the tables, 2.37 as words, 8.4 in SSE2 (6.7 a
// chunk at a time, where it now takes two).
constexpr std::size_t kChunkBytes = 8;
constexpr std::size_t kChunkChars = 2 * kChunkBytes;

#if defined(__SSE2__)
constexpr bool kHasVectorCode = true;
#else
constexpr bool kHasVectorCode = false;
#endif
std::atomic<bool> gVectorCode{kHasVectorCode};

bool vectorCode() noexcept {
    return kHasVectorCode && gVectorCode.load(std::memory_order_relaxed);
}

// The byte of each good pair of the `pairs` pairs at `at`, one pair at a time.
std::size_t decodePairs(const unsigned char* at, std::size_t pairs, std::uint8_t* out) noexcept {
    std::size_t written = 0;
    for (std::size_t i = 0; i < pairs; ++i, at += 2) {
        const std::uint8_t high = kValueOf[at[0]];
        const std::uint8_t low = kValueOf[at[1]];
        if (((high | low) & 0xF0) == 0) {  // kNotADigit has its high bits set
            out[written++] = static_cast<std::uint8_t>(high << 4 | low);
        }
    }
    return written;
}

// The digits of `count` bytes, from the last back.
void encodeBytes(const std::uint8_t* bytes, std::size_t count, char* digits) noexcept {
    for (std::size_t i = count; i-- > 0;) {
        std::memcpy(digits + 2 * i, kPairOf[bytes[i]].data(), 2);
    }
}

using words::kHighBits;
using words::kLanes;

// Each lane's high bit set where that byte is one of the sixteen digits.
// A byte's low seven bits plus 0x80 - k carry into its high bit exactly when
// they are at least k, and never past it.
constexpr std::uint64_t digitLanes(std::uint64_t word) noexcept {
    const std::uint64_t low = word & ~kHighBits;
    const std::uint64_t from0 = low + kLanes * (0x80 - '0'),
                        past9 = low + kLanes * (0x80 - '9' - 1);
    const std::uint64_t fromA = low + kLanes * (0x80 - 'a'),
                        pastF = low + kLanes * (0x80 - 'f' - 1);
    return ((from0 & ~past9) | (fromA & ~pastF)) & ~word & kHighBits;
}

// The 4 bytes of 8 digits: '0' to '9' are their low four bits, 'a' to 'f'
// theirs plus 9, told apart by bit 6.
constexpr std::uint32_t decodeWord(std::uint64_t word) noexcept {
    const std::uint64_t nibbles = (word & (kLanes * 0x0F)) + ((word >> 6) & kLanes) * 9;
    std::uint64_t bytes = ((nibbles << 4) | (nibbles >> 8)) & 0x00FF00FF00FF00FF;
    bytes = (bytes | bytes >> 8) & 0x0000FFFF0000FFFF;
    return static_cast<std::uint32_t>(bytes | bytes >> 16);
}

static_assert(digitLanes(0x3039616630396166) == kHighBits);   // "fa90fa90" backwards
static_assert(digitLanes(0x2F3A60674047B0E6) == 0);           // a neighbour of each range
static_assert(decodeWord(0x6162636430313233) == 0xBADC1032);  // "3210dcba" backwards

bool allDigitsPortable(const unsigned char* at) noexcept {
    return (digitLanes(words::load64(at)) & digitLanes(words::load64(at + 8))) == kHighBits;
}

// Decodes a chunk's sixteen digits into `out` if all are digits; else writes
// nothing and returns false. `out` may be `at`.
bool decodeChunkPortable(const unsigned char* at, std::uint8_t* out) noexcept {
    const std::uint64_t first = words::load64(at), second = words::load64(at + 8);
    if ((digitLanes(first) & digitLanes(second)) != kHighBits) {
        return false;
    }
    words::store32(decodeWord(first), out);
    words::store32(decodeWord(second), out + 4);
    return true;
}

#if defined(__SSE2__)
// Each lane's distance from `low`, and 0xFF in the lanes that lie within
// `count` of it, as unsigned bytes (bytes below `low` wrap to far above).
struct Within {
    __m128i distance, lanes;
};
inline Within withinSse2(__m128i chars, char low, int count) noexcept {
    const __m128i distance = _mm_sub_epi8(chars, _mm_set1_epi8(low));
    const __m128i nearest = _mm_min_epu8(distance, _mm_set1_epi8(static_cast<char>(count - 1)));
    return {distance, _mm_cmpeq_epi8(distance, nearest)};
}

// 0xFF in each lane that holds one of the sixteen digits.
inline __m128i digitLanesSse2(__m128i chars) noexcept {
    return _mm_or_si128(withinSse2(chars, '0', 10).lanes, withinSse2(chars, 'a', 6).lanes);
}

inline __m128i loadChunk(const unsigned char* at) noexcept {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

bool allDigitsSse2(const unsigned char* at) noexcept {
    return _mm_movemask_epi8(digitLanesSse2(loadChunk(at))) == 0xFFFF;
}

bool decodeChunkSse2(const unsigned char* at, std::uint8_t* out) noexcept {
    const __m128i chars = loadChunk(at);
    const Within decimal = withinSse2(chars, '0', 10), letter = withinSse2(chars, 'a', 6);
    if (_mm_movemask_epi8(_mm_or_si128(decimal.lanes, letter.lanes)) != 0xFFFF) {
        return false;
    }
    // A decimal digit's value is its distance from '0'; a letter's distance
    // from '0' is 39 more than its value, 10 and up. Then each 16-bit lane,
    // the high digit in its low byte, made one byte. The letters' lanes are
    // found once for the check and the value: 15 instructions where ranges
    // compared as signed bytes took 19, and 7.7 GB/s over 1 MiB against 6.3.
    const __m128i nibbles =
        _mm_sub_epi8(decimal.distance, _mm_and_si128(letter.lanes, _mm_set1_epi8(39)));
    const __m128i pairs =
        _mm_or_si128(_mm_and_si128(_mm_slli_epi16(nibbles, 4), _mm_set1_epi16(0xF0)),
                     _mm_srli_epi16(nibbles, 8));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(pairs, pairs));
    return true;
}

// The digits of sixteen nibbles.
inline __m128i digitsOfSse2(__m128i nibbles) noexcept {
    const __m128i letters = _mm_cmpgt_epi8(nibbles, _mm_set1_epi8(9));
    return _mm_add_epi8(_mm_add_epi8(nibbles, _mm_set1_epi8('0')),
                        _mm_and_si128(letters, _mm_set1_epi8('a' - '0' - 10)));
}

// The sixteen digits of the eight bytes at `bytes`.
void encodeChunkSse2(const std::uint8_t* bytes, char* digits) noexcept {
    const __m128i value = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes));
    const __m128i low = _mm_set1_epi8(0x0F);
    const __m128i nibbles =
        _mm_unpacklo_epi8(_mm_and_si128(_mm_srli_epi16(value, 4), low), _mm_and_si128(value, low));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(digits), digitsOfSse2(nibbles));
}

// The thirty-two digits of the sixteen bytes at `bytes`, read before any
// digit is written.
void encodeTwoChunksSse2(const std::uint8_t* bytes, char* digits) noexcept {
    const __m128i value = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    const __m128i low = _mm_set1_epi8(0x0F);
    const __m128i high = _mm_and_si128(_mm_srli_epi16(value, 4), low),
                  lows = _mm_and_si128(value, low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(digits),
                     digitsOfSse2(_mm_unpacklo_epi8(high, lows)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(digits + kChunkChars),
                     digitsOfSse2(_mm_unpackhi_epi8(high, lows)));
}
#endif

bool allDigits(const unsigned char* at) noexcept {
#if defined(__SSE2__)
    if (vectorCode()) {
        return allDigitsSse2(at);
    }
#endif
    return allDigitsPortable(at);
}

bool decodeChunk(const unsigned char* at, std::uint8_t* out) noexcept {
#if defined(__SSE2__)
    if (vectorCode()) {
        return decodeChunkSse2(at, out);
    }
#endif
    return decodeChunkPortable(at, out);
}

}  // namespace

bool hexHasVectorCode() noexcept {
    return kHasVectorCode;
}

void useHexCode(HexCode code) noexcept {
    gVectorCode.store(kHasVectorCode && code == HexCode::kVector, std::memory_order_relaxed);
}

// From the last byte back, so that each chunk is read before its digits
// overwrite anything not yet read: the odd bytes at the end first, then a
// chunk at a time.
void hexEncodeInto(const std::uint8_t* bytes, std::size_t count, char* digits) noexcept {
    if (!vectorCode()) {
        encodeBytes(bytes, count, digits);
        return;
    }
#if defined(__SSE2__)
    std::size_t chunked = count - count % kChunkBytes;
    encodeBytes(bytes + chunked, count - chunked, digits + 2 * chunked);
    if (chunked % (2 * kChunkBytes) != 0) {
        chunked -= kChunkBytes;
        encodeChunkSse2(bytes + chunked, digits + 2 * chunked);
    }
    for (std::size_t i = chunked; i > 0; i -= 2 * kChunkBytes) {
        encodeTwoChunksSse2(bytes + i - 2 * kChunkBytes, digits + 2 * (i - 2 * kChunkBytes));
    }
#endif
}

// A chunk is read before its bytes are written, so `out` may be `text`.
std::size_t hexDecodeInto(const char* text, std::size_t pairs, std::uint8_t* out) noexcept {
    const auto* at = reinterpret_cast<const unsigned char*>(text);
    std::size_t written = 0;
    for (; pairs >= kChunkBytes; pairs -= kChunkBytes, at += kChunkChars) {
        written += decodeChunk(at, out + written) ? kChunkBytes
                                                  : decodePairs(at, kChunkBytes, out + written);
    }
    return written + decodePairs(at, pairs, out + written);
}

// The encoder's buffer is four bytes for each byte, twice what the digits
// need, and the token COstrel returns is that buffer: kept as it always was.
char* hexEncode(const std::uint8_t* data, std::int32_t offset, std::int32_t count) {
    if (count <= 0) {
        return static_cast<char*>(allocateZeroed(1));
    }
    char* text = static_cast<char*>(allocateZeroed(4 * static_cast<std::size_t>(count)));
    hexEncodeInto(data + offset, static_cast<std::size_t>(count), text);
    return text;
}

bool isHexDigit(char c) noexcept {
    return kValueOf[static_cast<unsigned char>(c)] != kNotADigit;
}

bool allHexDigits(const char* text, std::size_t length) noexcept {
    const auto* at = reinterpret_cast<const unsigned char*>(text);
    for (; length >= kChunkChars; length -= kChunkChars, at += kChunkChars) {
        if (!allDigits(at)) {
            return false;
        }
    }
    std::uint8_t seen = 0;
    for (std::size_t i = 0; i < length; ++i) {
        seen |= kValueOf[at[i]];
    }
    return (seen & 0xF0) == 0;
}

}  // namespace ostrel
