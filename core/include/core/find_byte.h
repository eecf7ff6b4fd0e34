// SPDX-License-Identifier: MIT
// memchr for the short spans the records calls search: a record's end, a NUL
// or a delimiter in a text.
#ifndef OSTREL_CORE_FIND_BYTE_H
#define OSTREL_CORE_FIND_BYTE_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/words.h"

namespace ostrel {

// The first `byte` among the `length` bytes at `from`, or null: memchr's
// answer. Records are mostly short, and for them memchr's call and set-up
// cost more than the search: its two calls a record were 18% of
// ostrel_encrypt_records' time over 20-byte records on a Zen 5 core, and
// searching here made the call 2 to 5% faster and ostrel_decrypt_records 7%.
// On x86-64 the first 64 bytes are searched here, 16 at a time in SSE2, and
// memchr takes what is left past them. The last few bytes of a span of 16
// or more are searched as its last 16, again in part; a shorter span as two
// 64-bit words that may overlap: a byte at a time, the 8 left of a
// decrypted 24-byte text took 2 ns of ostrel_decrypt's 56.
inline const char* findByte(const char* from, std::size_t length, char byte) noexcept {
#if defined(__SSE2__)
    constexpr std::size_t kSpan = 16, kHere = 64;
    if (length >= kSpan) {
        const __m128i wanted = _mm_set1_epi8(byte);
        const auto hitsAt = [from, wanted](std::size_t at) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at));
            return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted)));
        };
        std::size_t at = 0;
        for (; at + kSpan <= length && at < kHere; at += kSpan) {
            if (const unsigned hits = hitsAt(at)) {
                return from + at + __builtin_ctz(hits);
            }
        }
        if (at >= length) {
            return nullptr;
        }
        if (at >= kHere) {
            return static_cast<const char*>(std::memchr(from + at, byte, length - at));
        }
        // The bytes before `at` among the last 16 hold no hit.
        const unsigned hits = hitsAt(length - kSpan);
        return hits != 0 ? from + length - kSpan + __builtin_ctz(hits) : nullptr;
    }
#endif
    if (length >= sizeof(std::uint64_t)) {
        const std::uint64_t wanted = words::kLanes * static_cast<std::uint8_t>(byte);
        const auto hitsAt = [from, wanted](std::size_t at) {
            const std::uint64_t word = words::load64(from + at) ^ wanted;
            return (word - words::kLanes) & ~word & words::kHighBits;  // the lowest is exact
        };
        if (const std::uint64_t hits = hitsAt(0)) {
            return from + __builtin_ctzll(hits) / 8;
        }
#if !defined(__SSE2__)
        if (length > 2 * sizeof(std::uint64_t)) {
            return static_cast<const char*>(std::memchr(from + 8, byte, length - 8));
        }
#endif
        const std::size_t last = length - sizeof(std::uint64_t);
        const std::uint64_t hits = hitsAt(last);
        return hits != 0 ? from + last + __builtin_ctzll(hits) / 8 : nullptr;
    }
    for (std::size_t at = 0; at < length; ++at) {
        if (from[at] == byte) {
            return from + at;
        }
    }
    return nullptr;
}

}  // namespace ostrel

#endif
