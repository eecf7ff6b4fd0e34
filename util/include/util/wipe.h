// SPDX-License-Identifier: MIT
// Wiping secrets from memory in a way the optimiser cannot remove.
#ifndef OSTREL_UTIL_WIPE_H
#define OSTREL_UTIL_WIPE_H

#include <cstddef>

namespace ostrel {

// Overwrites `size` bytes at `data` with zeros. Unlike a plain memset before
// the storage ends, these stores are never elided as dead.
void secureWipe(void* data, std::size_t size) noexcept;

}  // namespace ostrel

#endif
