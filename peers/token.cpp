// SPDX-License-Identifier: MIT
#include "peers/token.h"

#include <vector>

#include "peers/blowfish.h"

namespace ostrel::peers {
namespace {

// Turns text into lower-case hex tokens and back with Blowfish in ECB mode, and derives a short
// check value from a key. Each of these operations keys a cipher of its own. Padding is ambiguous
// for some texts, which roundTrippable alters beforehand.
const char kDigits[] = "0123456789abcdef";

int nibble(char digit) {
    return digit <= '9' ? digit - '0' : digit - 'a' + 10;
}

OpensslBlowfish ecbUnder(const std::uint8_t* keyMaterial) {
    return OpensslBlowfish(Mode::kEcb, keyMaterial, kKeyMaterialBytes, nullptr);
}

}  // namespace

std::string opensslToken(const std::uint8_t* keyMaterial, const std::string& text) {
    OpensslBlowfish cipher = ecbUnder(keyMaterial);
    // Each pad byte holds the pad count: 5 bytes of text gain three bytes of 3, making 16 digits.
    // A multiple of 8 gains none.
    const std::size_t pad = (8 - text.size() % 8) % 8;
    std::vector<std::uint8_t> blocks(text.begin(), text.end());
    blocks.insert(blocks.end(), pad, static_cast<std::uint8_t>(pad));
    cipher.crypt(Direction::kEncrypt, blocks.data(), blocks.size());
    std::string token(2 * blocks.size(), '\0');
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        token[2 * i] = kDigits[blocks[i] >> 4];
        token[2 * i + 1] = kDigits[blocks[i] & 15];
    }
    return token;
}

std::string opensslKeyCheck(const std::uint8_t* keyMaterial) {
    std::uint8_t block[8] = {};
    // Encrypts a zero block, of which the first three bytes become six digits.
    ecbUnder(keyMaterial).crypt(Direction::kEncrypt, block, sizeof block);
    std::string value;
    for (std::size_t i = 0; i < 3; ++i) {
        value += kDigits[block[i] >> 4];
        value += kDigits[block[i] & 15];
    }
    return value;
}

std::string opensslText(const std::uint8_t* keyMaterial, const std::string& token) {
    std::vector<std::uint8_t> blocks(token.size() / 2);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        blocks[i] = static_cast<std::uint8_t>(nibble(token[2 * i]) << 4 | nibble(token[2 * i + 1]));
    }
    OpensslBlowfish cipher = ecbUnder(keyMaterial);
    cipher.crypt(Direction::kDecrypt, blocks.data(), blocks.size());
    const int pad = static_cast<std::int8_t>(blocks.back());
    // Only the last byte decides: 1 to 7 drops that many bytes, anything else keeps the whole
    // text.
    const std::size_t textBytes =
        blocks.size() - (pad >= 1 && pad <= 7 ? static_cast<std::size_t>(pad) : 0);
    return std::string(reinterpret_cast<const char*>(blocks.data()), textBytes);
}

std::string roundTrippable(std::string text) {
    for (char& c : text) {
        if (c == '\0') {
            c = 'z';
        }
    }
    // Such a text gets no padding, yet opensslText would trim it: 8 bytes ending in 2 would come
    // back as 6.
    if (!text.empty() && text.size() % 8 == 0 && text.back() >= 1 && text.back() <= 7) {
        text.back() = 'z';
    }
    return text;
}

}  // namespace ostrel::peers
