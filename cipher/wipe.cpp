#include "wipe.h"

namespace ostrel {

void secureWipe(void* data, std::size_t size) noexcept {
    // Stores through a volatile pointer are observable behaviour, so the
    // compiler must keep every one of them.
    volatile unsigned char* bytes = static_cast<volatile unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = 0;
    }
}

}  // namespace ostrel
