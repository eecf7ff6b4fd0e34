// One key's engine, keyed once, and the rules its tokens are read and made
// by: what stands behind a C interface handle, and what a caller that works
// through many records keeps for the run. Immutable once made; any number
// of threads may use one at once, each with its own buffers.
#ifndef OSTREL_CORE_KEYED_H
#define OSTREL_CORE_KEYED_H

#include <cstddef>

#include "core/key.h"
#include "core/status.h"
#include "core/token.h"
#include "ostrel/blowfish.h"

namespace ostrel {

class KeyedTokens {
public:
    // Runs the key schedule, once.
    KeyedTokens(const KeyMaterial& key, Strictness strictness) noexcept;

    Strictness strictness() const noexcept { return strictness_; }

    // The keyed engine's ECB, for callers that push the blocks of many
    // records through one call. This is the one place that picks how a
    // handle's blocks are encrypted.
    EcbCipher cipher() const noexcept { return EcbCipher(engine_); }

    // The whole calls of token.h under this key and these rules.
    Status encrypt(const char* text, std::size_t textBytes, char* token, std::size_t capacity,
                   std::size_t* tokenLength) const noexcept;
    Status decrypt(const char* token, std::size_t tokenChars, char* text, std::size_t capacity,
                   std::size_t* textLength) const noexcept;
    Status rekey(const KeyedTokens& to, const char* token, std::size_t tokenChars, char* newToken,
                 std::size_t capacity, std::size_t* newTokenLength) const noexcept;

private:
    Strictness strictness_;
    // The engine alone serves every buffer for now. A companion built once
    // from it for long buffers belongs beside it here, chosen in cipher().
    CBlowfishEngine engine_;
};

}  // namespace ostrel

#endif
