// The token format, shared by the library's exported class and the tool.
//
// A text of n bytes is followed by `pad` bytes of value `pad`, where pad makes
// the length a multiple of 8 (0 when it already is), encrypted in ECB under the
// key material with a (0, 0) chain block, and written as lowercase hex.
#ifndef OSTREL_SERVICE_TOKEN_H
#define OSTREL_SERVICE_TOKEN_H

#include <cstddef>

#include "ostrel/blowfish.h"
#include "service/key.h"

namespace ostrel {

// The largest text and token taken: the hex codec's 32-bit counts, and the
// encoder's buffer of four bytes per byte, must not overflow.
inline constexpr std::size_t kMaxTextBytes = (std::size_t{1} << 29) - 8;
inline constexpr std::size_t kMaxTokenChars = 2 * kMaxTextBytes + 1;

// Throw std::length_error "Text is too long" / "Token is too long" past them.
void checkTextLength(std::size_t textBytes);
void checkTokenLength(std::size_t tokenChars);

// The engine that makes and reads tokens under `key`.
CBlowfishEngine tokenEngine(const KeyMaterial& key);

// The token of the n bytes at `text` (n within kMaxTextBytes), from the
// library's allocator. Throws "Incorrect buffer length" when n is 0.
char* encryptText(const CBlowfishEngine& engine, const char* text, std::size_t n);

// The text of the zero-terminated token of t characters (t within
// kMaxTokenChars), zero-terminated, from the library's allocator. Throws
// "Incorrect buffer length" unless t / 2 is a non-zero multiple of 8.
char* decryptToken(const CBlowfishEngine& engine, const char* token, std::size_t t);

// False when decrypting the token of this text would give back less of it:
// its length is a multiple of 8 and its last byte reads as padding (1 to 7).
bool comesBackWhole(const char* text, std::size_t n);

}  // namespace ostrel

#endif
