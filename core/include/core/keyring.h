// SPDX-License-Identifier: MIT
// A ring of keys whose texts are of one class, and attribution: which of
// them made a token. A token reads under a key when, under it, its blocks
// hold no zero byte, its text is of the class and its padding is exactly
// what the format writes (k bytes of value k); it is attributed to the key
// when it reads under that one and no other. Nothing is guessed.
#ifndef OSTREL_CORE_KEYRING_H
#define OSTREL_CORE_KEYRING_H

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/keyed.h"
#include "core/status.h"
#include "core/token.h"

namespace ostrel {

inline constexpr std::size_t kMaxRingKeys = 16;
inline constexpr std::size_t kNoKey = std::numeric_limits<std::size_t>::max();

// What attribution found: the key's place in the ring and the text's length
// (status kOk), or kUnderNoKey or kAmbiguous with the index kNoKey.
struct Attribution {
    Status status;
    std::size_t index;
    std::size_t textBytes;
};

// One token's encrypted blocks among many lying one after another: its
// place (the blocks' length), whether it is to be attributed (false for one
// that failed already, whose place is passed over), and what was found.
struct HeldBlocks {
    std::size_t bytes;
    bool wanted;
    Attribution found;
};

class Keyring {
public:
    // The checks on the keys of a ring, first failure first: a count
    // outside 1 to kMaxRingKeys, a lenient key or keys of different classes
    // (kBadKeyring), then one key held twice (kKeyTwice). The keys are not
    // null.
    static Status check(const KeyedTokens* const* keys, std::size_t count) noexcept;

    // A ring of copies of checked keys' schedules, in order; the keys may end
    // once it is made. Throws std::bad_alloc.
    Keyring(const KeyedTokens* const* keys, std::size_t count);

    std::size_t size() const noexcept { return keys_.size(); }
    const KeyedTokens& key(std::size_t index) const noexcept { return keys_[index]; }
    const KeyedTokens& primary() const noexcept { return keys_.front(); }

    // Attribution of a token read by the strict rules, whose checks' failures
    // it returns with the index kNoKey; decoded and decrypted on the stack
    // (wiped).
    Attribution attribute(const char* token, std::size_t tokenChars) const noexcept;

    // Attribution of a token's `blockBytes` bytes of encrypted blocks. When
    // attributed, its decrypted blocks are written to `plain` (blockBytes
    // bytes, which may be where the blocks are; null for none); otherwise
    // `plain` is left as it was.
    Attribution attributeBlocks(const std::uint8_t* blocks, std::size_t blockBytes,
                                std::uint8_t* plain) const noexcept;

    // Attributes each wanted token of the `count` whose blocks lie one after
    // another from `blocks`, as attributeBlocks does, those attributed
    // decrypted in place. Short tokens go through each key's cipher a batch
    // at a time, as a records call's run does.
    void attributeEach(std::uint8_t* blocks, HeldBlocks* tokens, std::size_t count) const noexcept;

    // The whole calls of ostrel/tokens.h on the caller's buffers, as
    // decryptInto and rekeyInto make them; *index is kNoKey on a failure.
    Status decrypt(const char* token, std::size_t tokenChars, char* text, std::size_t capacity,
                   std::size_t* textLength, std::size_t* index) const noexcept;
    Status rekey(const char* token, std::size_t tokenChars, char* newToken, std::size_t capacity,
                 std::size_t* newTokenLength, std::size_t* index) const noexcept;

private:
    template <typename Fill>
    Attribution attributeFrom(std::size_t blockBytes, Fill fill,
                              std::uint8_t* plain) const noexcept;

    // attributeEach for tokens whose places, `bytes` together, fit a batch.
    void attributeBatch(std::uint8_t* blocks, HeldBlocks* tokens, std::size_t count,
                        std::size_t bytes) const noexcept;

    std::vector<KeyedTokens> keys_;
};

}  // namespace ostrel

#endif
