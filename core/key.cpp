// SPDX-License-Identifier: MIT
#include "core/key.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "util/wipe.h"

#if defined(_WIN32)
#include <windows.h>

#include <memory>
#include <new>
#endif

namespace ostrel {
namespace {

// Copies key text from a caller, an environment variable, a file or a descriptor into a
// KeyMaterial of fixed size. Whatever the source, the text passes checkKeyText inside take before
// a byte is stored. The loaders use the strict rules and return a Status, while the constructor
// uses the service rules and throws.
constexpr unsigned char kByteOrderMark[] = {0xEF, 0xBB, 0xBF};

bool startsWithByteOrderMark(const char* keyText, std::size_t length) {
    return length >= sizeof kByteOrderMark &&
           std::memcmp(keyText, kByteOrderMark, sizeof kByteOrderMark) == 0;
}

// The key of a line once it is read, `read` saying how that went.
Status takeLine(KeyMaterial& key, const KeyLine& line, Status read) noexcept {
    return read != Status::kOk ? read : key.take(line.data(), line.size(), KeyRules::kStrict);
}

// The value of an environment variable as a key takes it, in UTF-8 as the
// other systems hold it. Windows holds it in UTF-16, and its C runtime's
// getenv would give it in the ANSI code page: another key for a text that
// is not ASCII. Only as much is kept as a key needs (its first bytes, and
// whether there are as many), and wiped when done with.
class EnvironmentText {
public:
    explicit EnvironmentText(const char* variable) noexcept;
    ~EnvironmentText();
    EnvironmentText(const EnvironmentText&) = delete;
    EnvironmentText& operator=(const EnvironmentText&) = delete;

    const char* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
#if defined(_WIN32)
    // A key's characters and one more, a surrogate pair kept whole: at
    // least as many bytes as a key takes, when the value has them.
    static constexpr int kCharacters = static_cast<int>(KeyMaterial::kSize) + 2;
    char bytes_[4 * kCharacters];
#endif
    const char* data_ = nullptr;
    std::size_t size_ = 0;
};

#if defined(_WIN32)

EnvironmentText::EnvironmentText(const char* variable) noexcept {
    wchar_t name[256];
    if (MultiByteToWideChar(CP_UTF8, 0, variable, -1, name, 256) == 0) {
        return;  // no such name: not set
    }
    wchar_t held[64];
    const wchar_t* value = held;
    DWORD length = GetEnvironmentVariableW(name, held, 64);
    std::unique_ptr<wchar_t[]> longer;
    DWORD size = 0;
    if (length >= 64) {  // the size it needs
        size = length;
        longer.reset(new (std::nothrow) wchar_t[size]);
        length = longer ? GetEnvironmentVariableW(name, longer.get(), size) : 0;
        value = longer.get();
        if (longer && length >= size) {
            length = 0;  // grown meanwhile
        }
    }
    if (length > 0) {
        int taken = static_cast<int>(std::min<DWORD>(length, kCharacters - 1));
        if (static_cast<DWORD>(taken) < length && IS_HIGH_SURROGATE(value[taken - 1])) {
            ++taken;
        }
        const int bytes = WideCharToMultiByte(CP_UTF8, 0, value, taken, bytes_,
                                              static_cast<int>(sizeof bytes_), nullptr, nullptr);
        data_ = bytes_;
        size_ = bytes > 0 ? static_cast<std::size_t>(bytes) : 0;
    }
    secureWipe(held, sizeof held);
    if (longer) {
        secureWipe(longer.get(), sizeof(wchar_t) * size);
    }
}

EnvironmentText::~EnvironmentText() {
    secureWipe(bytes_, sizeof bytes_);
}

#else

EnvironmentText::EnvironmentText(const char* variable) noexcept
    : data_(std::getenv(variable)), size_(data_ == nullptr ? 0 : std::strlen(data_)) {}

EnvironmentText::~EnvironmentText() = default;

#endif

}  // namespace

Status checkKeyText(const char* keyText, std::size_t length, KeyRules rules) noexcept {
    // Null or empty text is tested first, so an unset variable gives kKeyNotSet, not kKeyShort.
    if (keyText == nullptr || length == 0) {
        return Status::kKeyNotSet;
    }
    if (length < KeyMaterial::kSize) {
        return Status::kKeyShort;
    }
    if (rules == KeyRules::kStrict) {
        // Only the first kSize bytes are searched, as take copies no more; a NUL after them
        // passes.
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
    // On failure the bytes held before stay as they were.
    if (status == Status::kOk) {
        std::memcpy(bytes_, keyText, kSize);
    }
    return status;
}

KeyMaterial keyMaterialFromEnvironment() {
    const EnvironmentText keyText(kKeyVariable);
    return KeyMaterial(keyText.data(), keyText.size());
}

Status loadEnvironmentKey(KeyMaterial& key, const char* variable) noexcept {
    if (variable == nullptr) {
        return Status::kNullArgument;
    }
    const EnvironmentText keyText(variable);
    return key.take(keyText.data(), keyText.size(), KeyRules::kStrict);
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
