// SPDX-License-Identifier: MIT
#include "core/key.h"

#include <cstdlib>
#include <cstring>

#include "util/wipe.h"

namespace ostrel {
namespace {

constexpr unsigned char kByteOrderMark[] = {0xEF, 0xBB, 0xBF};

bool startsWithByteOrderMark(const char* keyText, std::size_t length) {
    return length >= sizeof kByteOrderMark &&
           std::memcmp(keyText, kByteOrderMark, sizeof kByteOrderMark) == 0;
}

// The key of a line once it is read, `read` saying how that went.
Status takeLine(KeyMaterial& key, const KeyLine& line, Status read) noexcept {
    return read != Status::kOk ? read : key.take(line.data(), line.size(), KeyRules::kStrict);
}

}  // namespace

Status checkKeyText(const char* keyText, std::size_t length, KeyRules rules) noexcept {
    if (keyText == nullptr || length == 0) {
        return Status::kKeyNotSet;
    }
    if (length < KeyMaterial::kSize) {
        return Status::kKeyShort;
    }
    if (rules == KeyRules::kStrict) {
        if (std::memchr(keyText, '\0', KeyMaterial::kSize) != nullptr) {
            return Status::kKeyNul;
        }
        if (startsWithByteOrderMark(keyText, length)) {
            return Status::kKeyBom;
        }
    }
    return Status::kOk;
}

KeyMaterial::KeyMaterial(const char* keyText, std::size_t length) {
    throwUnlessOk(take(keyText, length, KeyRules::kService));
}

KeyMaterial::~KeyMaterial() {
    secureWipe(bytes_, sizeof bytes_);
}

Status KeyMaterial::take(const char* keyText, std::size_t length, KeyRules rules) noexcept {
    const Status status = checkKeyText(keyText, length, rules);
    if (status == Status::kOk) {
        std::memcpy(bytes_, keyText, kSize);
    }
    return status;
}

KeyMaterial keyMaterialFromEnvironment() {
    const char* keyText = std::getenv(kKeyVariable);
    return KeyMaterial(keyText, keyText == nullptr ? 0 : std::strlen(keyText));
}

Status loadEnvironmentKey(KeyMaterial& key, const char* variable) noexcept {
    if (variable == nullptr) {
        return Status::kNullArgument;
    }
    const char* keyText = std::getenv(variable);
    return key.take(keyText, keyText == nullptr ? 0 : std::strlen(keyText), KeyRules::kStrict);
}

Status loadKeyFile(KeyMaterial& key, const char* path) noexcept {
    KeyLine line;
    return takeLine(key, line, line.readFile(path));
}

Status loadKeyDescriptor(KeyMaterial& key, int descriptor) noexcept {
    KeyLine line;
    return takeLine(key, line, line.read(descriptor));
}

#if defined(_WIN32)
Status loadKeyHandle(KeyMaterial& key, void* handle) noexcept {
    KeyLine line;
    return takeLine(key, line, line.readHandle(handle));
}
#endif

}  // namespace ostrel
