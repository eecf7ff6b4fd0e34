// SPDX-License-Identifier: MIT
// One key's engine, keyed once (a KeyedEngine, core/ecb.h), and the rules
// its tokens are read and made by: what stands behind a C interface handle,
// and what a caller that works through many records keeps for the run.
// Immutable once made; any number of threads may use one at once, each with
// its own buffers.
#ifndef OSTREL_CORE_KEYED_H
#define OSTREL_CORE_KEYED_H

#include <cstddef>

#include "core/ecb.h"
#include "core/key.h"
#include "core/status.h"
#include "core/token.h"

namespace ostrel {

// One key's engine and the rules its tokens are read and made by.
class KeyedTokens {
public:
    // Runs the key schedule, once. A lenient handle's class is kAny.
    KeyedTokens(const KeyMaterial& key, Strictness strictness,
                TextClass texts = TextClass::kAny) noexcept;
    // Another handle of the same key and rules, with a key schedule of its
    // own and no table yet (it builds its own when it needs one).
    KeyedTokens(const KeyedTokens& other) noexcept;
    KeyedTokens& operator=(const KeyedTokens&) = delete;

    Strictness strictness() const noexcept { return strictness_; }
    TextClass texts() const noexcept { return texts_; }

    // The cipher and the rules, as the whole calls and records calls take them.
    TokenKey key() const noexcept { return TokenKey(cipher(), strictness_, texts_); }

    // The keyed engine's ECB, for callers that push the blocks of many
    // records through one call. This is the one place that picks how a
    // handle's blocks are encrypted.
    EcbCipher cipher() const noexcept { return EcbCipher(keyed_); }

    // The whole calls of token.h under this key and these rules.
    Status encrypt(const char* text, std::size_t textBytes, char* token, std::size_t capacity,
                   std::size_t* tokenLength) const noexcept;
    Status decrypt(const char* token, std::size_t tokenChars, char* text, std::size_t capacity,
                   std::size_t* textLength) const noexcept;
    Status rekey(const KeyedTokens& to, const char* token, std::size_t tokenChars, char* newToken,
                 std::size_t capacity, std::size_t* newTokenLength) const noexcept;
    // The key check value of this key (keyCheckInto).
    Status keyCheck(char* out, std::size_t capacity, std::size_t* length) const noexcept;

private:
    Strictness strictness_;
    TextClass texts_;
    KeyedEngine keyed_;
};

}  // namespace ostrel

#endif
