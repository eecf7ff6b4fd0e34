// SPDX-License-Identifier: MIT
// The key: a key text whose first 20 bytes key every engine, and the rules
// for where a key text comes from (the environment, a key file's first line,
// an inherited descriptor). Every key source of every interface reads
// through these.
#ifndef OSTREL_CORE_KEY_H
#define OSTREL_CORE_KEY_H

#include <cstddef>
#include <cstdint>

#include "core/status.h"

namespace ostrel {

// The environment variable that holds the deployment's key text.
inline constexpr char kKeyVariable[] = "OSTREL_KEY";

// The longest first line a key file may have, without its line ending.
inline constexpr std::size_t kMaxKeyLineBytes = 4096;

// Which checks a key text must pass.
enum class KeyRules {
    // COstrel's, kept as they always were: set, and at least 20 bytes.
    kService,
    // Every newer interface's: also no NUL byte in the 20 bytes that count,
    // and no UTF-8 byte-order mark at the start (an editor's, which would make
    // tokens no OSTREL_KEY deployment can read).
    kStrict,
};

// "Key text is not set" (null or empty), "Key text is shorter than 20
// bytes", then under kStrict "Key text holds a NUL byte" and "Key text
// starts with a byte-order mark", in that order. The key text itself never
// appears in a message.
Status checkKeyText(const char* keyText, std::size_t length, KeyRules rules) noexcept;

// The first 20 bytes of a key text, wiped when they end.
class KeyMaterial {
public:
    static constexpr std::size_t kSize = 20;

    // No key yet: all zero until take() succeeds.
    KeyMaterial() noexcept = default;
    // Takes a key text under KeyRules::kService; throws std::runtime_error
    // with checkKeyText's message when it fails them.
    KeyMaterial(const char* keyText, std::size_t length);
    ~KeyMaterial();
    // Never copied, so the key material lives in one place only.
    KeyMaterial(const KeyMaterial&) = delete;
    KeyMaterial& operator=(const KeyMaterial&) = delete;

    // Checks the key text under `rules` and, when it passes, keeps its first
    // 20 bytes. On a failure nothing is kept.
    Status take(const char* keyText, std::size_t length, KeyRules rules) noexcept;

    const std::uint8_t* data() const noexcept { return bytes_; }

private:
    std::uint8_t bytes_[kSize] = {};
};

// The key material of OSTREL_KEY, read now, under KeyRules::kService; throws
// as KeyMaterial's constructor does. COstrel calls it on every call.
KeyMaterial keyMaterialFromEnvironment();

// The first line of a key file or descriptor, in a buffer wiped when it ends.
//
// The line ends at the first "\n" or at the end of the input; the "\n" and a
// "\r" just before the end are not part of it. At most 4096 bytes of line are
// taken: a longer one is "Key file's first line is longer than 4096 bytes",
// found after reading 4098 bytes at most, so a huge file or /dev/zero costs
// no more than a short one. A descriptor that can seek is read in blocks;
// one that cannot (a pipe, a terminal) is read a byte at a time and never
// past the first "\n", so whatever follows stays for its other readers.
// A read that fails is "Key file cannot be read", errno as the system set it.
class KeyLine {
public:
    KeyLine() noexcept = default;
    ~KeyLine();
    KeyLine(const KeyLine&) = delete;
    KeyLine& operator=(const KeyLine&) = delete;

    // Reads from the descriptor's current position; it stays open.
    Status read(int descriptor) noexcept;
#if defined(_WIN32)
    // Reads from the HANDLE's current position as read() does; it stays open.
    Status readHandle(void* handle) noexcept;
#endif
    // Opens `path`, reads it as read() does, and closes it.
    Status readFile(const char* path) noexcept;

    const char* data() const noexcept {
        return bytes_;
    }
    std::size_t size() const noexcept {
        return size_;
    }

private:
    char bytes_[kMaxKeyLineBytes + 2] = {};  // the longest line and its "\r\n"
    std::size_t size_ = 0;
};

// Key material under KeyRules::kStrict from each source. The environment
// variable unset reads as "Key text is not set".
Status loadEnvironmentKey(KeyMaterial& key, const char* variable = kKeyVariable) noexcept;
Status loadKeyFile(KeyMaterial& key, const char* path) noexcept;
Status loadKeyDescriptor(KeyMaterial& key, int descriptor) noexcept;
#if defined(_WIN32)
Status loadKeyHandle(KeyMaterial& key, void* handle) noexcept;
#endif

}  // namespace ostrel

#endif
