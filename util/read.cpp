// SPDX-License-Identifier: MIT
#include "util/read.h"

#include <cerrno>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace ostrel {
namespace {

// Wraps the platform's read call in a retry loop, capping each request at 2^30 bytes so the count
// and the result fit 32-bit types.
constexpr std::size_t kMaxRead = std::size_t{1} << 30;

long readOnce(int descriptor, char* into, std::size_t count) noexcept {
#if defined(_WIN32)
    // The narrowing cast loses nothing, since readSome has already capped count.
    return _read(descriptor, into, static_cast<unsigned>(count));
#else
    return static_cast<long>(::read(descriptor, into, count));
#endif
}

}  // namespace

long readSome(int descriptor, char* into, std::size_t count) noexcept {
    for (;;) {
        const long got = readOnce(descriptor, into, count < kMaxRead ? count : kMaxRead);
        // errno counts only after a negative result; a short read returns as it is, so a caller
        // wanting more must call again.
        if (got >= 0 || errno != EINTR) {
            return got;
        }
    }
}

}  // namespace ostrel
