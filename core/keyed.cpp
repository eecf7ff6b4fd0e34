// SPDX-License-Identifier: MIT
#include "core/keyed.h"

namespace ostrel {

// Strictness and text class are stored beside the key; Keyring::check takes only strict keys that
// share one class.
KeyedTokens::KeyedTokens(const KeyMaterial& key, Strictness strictness, TextClass texts) noexcept
    : strictness_(strictness), texts_(texts), keyed_(key) {}

// Builds the new cipher state from the other's engine() instead of copying keyed_ itself.
// Keyring's constructor runs this once for each key it stores.
KeyedTokens::KeyedTokens(const KeyedTokens& other) noexcept
    : strictness_(other.strictness_), texts_(other.texts_), keyed_(other.keyed_.engine()) {}

Status KeyedTokens::encrypt(const char* text, std::size_t textBytes, char* token,
                            std::size_t capacity, std::size_t* tokenLength) const noexcept {
    // key() carries the cipher together with this object's strictness and text class, so the
    // caller passes no rules.
    return encryptInto(key(), text, textBytes, token, capacity, tokenLength);
}

Status KeyedTokens::decrypt(const char* token, std::size_t tokenChars, char* text,
                            std::size_t capacity, std::size_t* textLength) const noexcept {
    return decryptInto(key(), token, tokenChars, text, capacity, textLength);
}

Status KeyedTokens::rekey(const KeyedTokens& to, const char* token, std::size_t tokenChars,
                          char* newToken, std::size_t capacity,
                          std::size_t* newTokenLength) const noexcept {
    // Each side brings its own rules along with its cipher, so the two keys may differ in
    // strictness or text class.
    return rekeyInto(key(), to.key(), token, tokenChars, newToken, capacity, newTokenLength);
}

Status KeyedTokens::keyCheck(char* out, std::size_t capacity, std::size_t* length) const noexcept {
    // Takes the bare cipher, so strictness and text class have no part in the result.
    return keyCheckInto(cipher(), out, capacity, length);
}

}  // namespace ostrel
