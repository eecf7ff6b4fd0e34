// The key setting: a key text whose first 20 bytes key every engine.
#ifndef OSTREL_SERVICE_KEY_H
#define OSTREL_SERVICE_KEY_H

#include <cstddef>
#include <cstdint>

namespace ostrel {

// The environment variable that holds the deployment's key text.
inline constexpr char kKeyVariable[] = "OSTREL_KEY";

// The first 20 bytes of a key text, wiped when they end.
class KeyMaterial {
public:
    static constexpr std::size_t kSize = 20;

    // Throws std::runtime_error "Key text is not set" when `keyText` is null or
    // empty, and "Key text is shorter than 20 bytes" when it is short. The key
    // text itself never appears in a message.
    KeyMaterial(const char* keyText, std::size_t length);
    ~KeyMaterial();
    // Never copied, so the key material lives in one place only.
    KeyMaterial(const KeyMaterial&) = delete;
    KeyMaterial& operator=(const KeyMaterial&) = delete;

    const std::uint8_t* data() const { return bytes_; }

private:
    std::uint8_t bytes_[kSize];
};

// The key material of OSTREL_KEY, read now; throws as KeyMaterial does.
KeyMaterial keyMaterialFromEnvironment();

}  // namespace ostrel

#endif
