// SPDX-License-Identifier: MIT
// Bytes read and written as 64-bit words, one byte a lane (SWAR): the first
// byte in the word's lowest lane on either byte order, so that the lanes'
// arithmetic means the same on every host.
#ifndef OSTREL_CORE_WORDS_H
#define OSTREL_CORE_WORDS_H

#include <cstdint>
#include <cstring>

namespace ostrel::words {

inline constexpr std::uint64_t kLanes = 0x0101010101010101;
inline constexpr std::uint64_t kHighBits = 0x8080808080808080;

// A 32- or 64-bit word from or to memory, its first byte lowest.
template <typename Word>
inline Word littleEndian(Word word) noexcept {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    if constexpr (sizeof(Word) == 8) {
        return __builtin_bswap64(word);
    } else {
        return __builtin_bswap32(word);
    }
#else
    return word;
#endif
}

template <typename Word>
inline Word load(const void* at) noexcept {
    Word word;
    std::memcpy(&word, at, sizeof word);
    return littleEndian(word);
}

template <typename Word>
inline void store(Word word, void* at) noexcept {
    word = littleEndian(word);
    std::memcpy(at, &word, sizeof word);
}

inline std::uint64_t load64(const void* at) noexcept {
    return load<std::uint64_t>(at);
}
inline std::uint32_t load32(const void* at) noexcept {
    return load<std::uint32_t>(at);
}
inline void store64(std::uint64_t word, void* at) noexcept {
    store(word, at);
}
inline void store32(std::uint32_t word, void* at) noexcept {
    store(word, at);
}

// Whether a lane is zero. Exact for the word as a whole: a lane's borrow
// reaches the next only from a zero lane.
constexpr bool hasZeroLane(std::uint64_t word) noexcept {
    return ((word - kLanes) & ~word & kHighBits) != 0;
}

static_assert(hasZeroLane(0x0101010101010100) && hasZeroLane(0x0001010101010101));
static_assert(!hasZeroLane(0x8080808080808080) && !hasZeroLane(0x0101010101010101));
static_assert(!hasZeroLane(0xFFFFFFFFFFFFFFFF) && hasZeroLane(0x0100FFFFFFFFFFFF));

}  // namespace ostrel::words

#endif
