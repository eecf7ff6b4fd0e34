// SPDX-License-Identifier: MIT
// Ostrel's token format written on OpenSSL apart from the library, and the
// texts that survive it.
#ifndef OSTREL_PEERS_TOKEN_H
#define OSTREL_PEERS_TOKEN_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace ostrel::peers {

inline constexpr std::size_t kKeyMaterialBytes = 20;

// The token of `text` under the 20 bytes at `keyMaterial`: a key schedule,
// padding to whole blocks (`pad` bytes of value `pad`, none for a whole
// number of blocks), ECB, and two lowercase hex digits a byte. Every call
// keys afresh, as every call of the library does.
std::string opensslToken(const std::uint8_t* keyMaterial, const std::string& text);

// The key check value of the 20 bytes at `keyMaterial`: one block of 8 zero
// bytes through BF_set_key and BF_ecb_encrypt, its first 3 bytes in
// lowercase hex.
std::string opensslKeyCheck(const std::uint8_t* keyMaterial);

// The text of a token made by opensslToken: hex, key schedule, ECB, and the
// padding that the last byte names (1 to 7) removed.
std::string opensslText(const std::uint8_t* keyMaterial, const std::string& token);

// `text` changed as little as needed to come back whole from a token: a zero
// byte (the library reads a text up to its first) becomes 'z', and so does a
// last byte that would read as padding (1 to 7, the length being a multiple
// of 8).
std::string roundTrippable(std::string text);

}  // namespace ostrel::peers

#endif
