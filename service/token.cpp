/*
 * Turns text into hex tokens and back with a block cipher in ECB mode. Encryption pads to whole
 * 8-byte blocks, encrypts in place and writes hex; decryption runs the steps backwards and blanks
 * the padding. Neither checks lengths, so callers run the length checks first. comesBackWhole
 * tells whether a text's own last byte would be taken for padding.
 */
#include "service/token.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "service/hex.h"
#include "service/memory.h"

namespace ostrel {
namespace {

constexpr std::size_t kBlockBytes = 8;
constexpr int kMaxPad = 7;

constexpr std::size_t padLength(std::size_t n) {
    // Length 13 gives 8 - 5 = 3, while 16 gives 0: whole blocks get no padding.
    return n % kBlockBytes == 0 ? 0 : kBlockBytes - n % kBlockBytes;
}

// The last byte before the first zero names how many bytes at the end of the
// block data are padding; only values 1 to 7 (read signed) count.
void removePadding(std::uint8_t* bytes, std::size_t length) {
    const std::size_t textEnd = std::strlen(reinterpret_cast<const char*>(bytes));
    if (textEnd == 0) {
        return;
    }
    const int pad = static_cast<std::int8_t>(bytes[textEnd - 1]);
    if (pad >= 1 && pad <= kMaxPad) {
        std::memset(bytes + length - pad, 0, static_cast<std::size_t>(pad));
    }
}

}  // namespace

void checkTextLength(std::size_t textBytes) {
    if (textBytes > kMaxTextBytes) {
        throw std::length_error("Text is too long");
    }
}

void checkTokenLength(std::size_t tokenChars) {
    if (tokenChars > kMaxTokenChars) {
        throw std::length_error("Token is too long");
    }
}

CBlowfishEngine tokenEngine(const KeyMaterial& key) {
    return CBlowfishEngine(key.data(), KeyMaterial::kSize, CipherBlock{0, 0});
}

char* encryptText(const CBlowfishEngine& engine, const char* text, std::size_t n) {
    const std::size_t pad = padLength(n);
    const std::size_t m = n + pad;
    ZeroedBytes scratch = allocateBytes(m + 1);
    std::memcpy(scratch.get(), text, n);
    // Each pad byte holds the pad count, which removePadding later reads back from the last one.
    std::memset(scratch.get() + n, static_cast<int>(pad), pad);
    engine.encryptBuffer(scratch.get(), m, ECB);
    return hexEncode(scratch.get(), 0, static_cast<std::int32_t>(m));
}

char* decryptToken(const CBlowfishEngine& engine, const char* token, std::size_t t) {
    const std::size_t a = t / 2;
    // The extra byte stays zero and ends the string that removePadding measures.
    ZeroedBytes result = allocateBytes(a + 1);
    // Bad pairs are skipped and leave the end of the buffer zero, by design.
    hexDecode(token, result.get(), 0, 0, static_cast<std::int32_t>(a));
    engine.decryptBuffer(result.get(), a, ECB);
    removePadding(result.get(), a);
    return reinterpret_cast<char*>(result.release());
}

bool comesBackWhole(const char* text, std::size_t n) {
    if (n == 0 || n % kBlockBytes != 0) {
        return true;
    }
    // A 16-byte text ending in byte 3 gets no padding, so decryptToken would blank its last three
    // bytes.
    const int last = static_cast<std::int8_t>(text[n - 1]);
    return last < 1 || last > kMaxPad;
}

}  // namespace ostrel
