// SPDX-License-Identifier: MIT
// The library's allocator: the C heap, safe from any thread. Every string
// handed to a host comes from allocateZeroed and goes back through
// releaseString, which wipes it first: strings may hold plaintext.
#ifndef OSTREL_UTIL_MEMORY_H
#define OSTREL_UTIL_MEMORY_H

#include <cstddef>
#include <cstdint>
#include <memory>

namespace ostrel {

// `size` zero bytes; throws std::bad_alloc when they cannot be had.
void* allocateZeroed(std::size_t size);

// Wipes the whole allocation and releases it. Null does nothing.
void releaseString(void* string) noexcept;

struct ReleaseString {
    void operator()(void* string) const noexcept { releaseString(string); }
};

// A zero-filled byte buffer that is wiped and released when it ends.
using ZeroedBytes = std::unique_ptr<std::uint8_t[], ReleaseString>;

inline ZeroedBytes allocateBytes(std::size_t size) {
    return ZeroedBytes(static_cast<std::uint8_t*>(allocateZeroed(size)));
}

}  // namespace ostrel

#endif
