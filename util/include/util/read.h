// SPDX-License-Identifier: MIT
// Reading from a descriptor, the one way the key files and the tool's input
// are read. POSIX and Windows.
#ifndef OSTREL_UTIL_READ_H
#define OSTREL_UTIL_READ_H

#include <cstddef>

namespace ostrel {

// Up to `count` bytes (at most 1 GiB at a time, which every platform takes);
// 0 at the end of input, -1 with errno set on an error. Retries when a
// signal interrupts.
long readSome(int descriptor, char* into, std::size_t count) noexcept;

}  // namespace ostrel

#endif
