#include "wipe.h"

#include <cstring>

namespace ostrel {
namespace {

// Called through a volatile pointer, the compiler cannot know this is memset
// and so cannot drop the stores as dead. A byte loop through a volatile
// pointer would do the same at a tenth of the speed: wiping an engine's 4 KiB
// tables that way cost about 1.5 us, 5% of a key schedule.
void* (*const volatile kMemset)(void*, int, std::size_t) = std::memset;

}  // namespace

void secureWipe(void* data, std::size_t size) noexcept {
    kMemset(data, 0, size);
}

}  // namespace ostrel
