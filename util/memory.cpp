// SPDX-License-Identifier: MIT
#include "util/memory.h"

#include <malloc.h>

#include <cstdlib>
#include <new>

#include "util/wipe.h"

namespace ostrel {
namespace {

// freeMemory is not told the size, so ask the allocator for all of it.
std::size_t allocationSize(void* block) {
#if defined(_WIN32)
    return _msize(block);
#else
    return malloc_usable_size(block);
#endif
}

}  // namespace

void* allocateZeroed(std::size_t size) {
    void* block = std::calloc(size, 1);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

void releaseString(void* string) noexcept {
    if (string != nullptr) {
        secureWipe(string, allocationSize(string));
        std::free(string);
    }
}

}  // namespace ostrel
