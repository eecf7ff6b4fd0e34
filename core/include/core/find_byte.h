// SPDX-License-Identifier: MIT
// memchr for the short spans the records calls search: a record's end, a NUL
// or a delimiter in a text.
#ifndef OSTREL_CORE_FIND_BYTE_H
#define OSTREL_CORE_FIND_BYTE_H

#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ostrel {

// The first `byte` among the `length` bytes at `from`, or null: memchr's
// answer. Records are mostly short, and for them memchr's call and set-up
// cost more than the search: its two calls a record were 18% of
// ostrel_encrypt_records' time over 20-byte records on a Zen 5 core, and
// searching here made the call 2 to 5% faster and ostrel_decrypt_records 7%.
// On x86-64 the first 64 bytes are searched here, 16 at a time in SSE2, and
// memchr takes what is left past them.
inline const char* findByte(const char* from, std::size_t length, char byte) noexcept {
#if defined(__SSE2__)
    constexpr std::size_t kSpan = 16, kHere = 64;
    const __m128i wanted = _mm_set1_epi8(byte);
    std::size_t at = 0;
    for (; at + kSpan <= length && at < kHere; at += kSpan) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at));
        const auto hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted)));
        if (hits != 0) {
            return from + at + __builtin_ctz(hits);
        }
    }
    if (at < kHere) {  // fewer than 16 bytes left
        for (; at < length; ++at) {
            if (from[at] == byte) {
                return from + at;
            }
        }
        return nullptr;
    }
    return static_cast<const char*>(std::memchr(from + at, byte, length - at));
#else
    return static_cast<const char*>(std::memchr(from, byte, length));
#endif
}

}  // namespace ostrel

#endif
