#include "core/keyed.h"

namespace ostrel {

KeyedTokens::KeyedTokens(const KeyMaterial& key, Strictness strictness) noexcept
    : strictness_(strictness), engine_(tokenEngine(key)) {}

Status KeyedTokens::encrypt(const char* text, std::size_t textBytes, char* token,
                            std::size_t capacity, std::size_t* tokenLength) const noexcept {
    return encryptInto(cipher(), strictness_, text, textBytes, token, capacity, tokenLength);
}

Status KeyedTokens::decrypt(const char* token, std::size_t tokenChars, char* text,
                            std::size_t capacity, std::size_t* textLength) const noexcept {
    return decryptInto(cipher(), strictness_, token, tokenChars, text, capacity, textLength);
}

Status KeyedTokens::rekey(const KeyedTokens& to, const char* token, std::size_t tokenChars,
                          char* newToken, std::size_t capacity,
                          std::size_t* newTokenLength) const noexcept {
    return rekeyInto(cipher(), strictness_, to.cipher(), to.strictness_, token, tokenChars,
                     newToken, capacity, newTokenLength);
}

}  // namespace ostrel
