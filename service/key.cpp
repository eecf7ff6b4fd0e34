/*
 * Turns a key text into fixed-size key bytes: it checks the length, copies the front and wipes the
 * copy on destruction.
 */
#include "service/key.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "cipher/wipe.h"

namespace ostrel {

KeyMaterial::KeyMaterial(const char* keyText, std::size_t length) {
    if (keyText == nullptr || length == 0) {
        throw std::runtime_error("Key text is not set");
    }
    if (length < kSize) {
        throw std::runtime_error("Key text is shorter than 20 bytes");
    }
    std::memcpy(bytes_, keyText, kSize);
}

KeyMaterial::~KeyMaterial() {
    secureWipe(bytes_, sizeof bytes_);
}

KeyMaterial keyMaterialFromEnvironment() {
    const char* keyText = std::getenv(kKeyVariable);
    // strlen must not see null, so an unset variable passes length 0 and the constructor throws.
    return KeyMaterial(keyText, keyText == nullptr ? 0 : std::strlen(keyText));
}

}  // namespace ostrel
