#include "ostrel/blowfish.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "wipe.h"

namespace ostrel {
namespace {

#include "blowfish_tables.inc"

constexpr std::size_t kBlockBytes = 8;
constexpr std::size_t kMaxKeyBytes = 56;
constexpr int kRounds = 16;

inline std::uint32_t loadBigEndian32(const std::uint8_t* bytes) {
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
           std::uint32_t{bytes[2]} << 8 | std::uint32_t{bytes[3]};
}

inline void storeBigEndian32(std::uint32_t value, std::uint8_t* bytes) {
    bytes[0] = static_cast<std::uint8_t>(value >> 24);
    bytes[1] = static_cast<std::uint8_t>(value >> 16);
    bytes[2] = static_cast<std::uint8_t>(value >> 8);
    bytes[3] = static_cast<std::uint8_t>(value);
}

inline CipherBlock operator^(CipherBlock a, CipherBlock b) {
    return {a.left ^ b.left, a.right ^ b.right};
}

inline CipherBlock loadBlock(const std::uint8_t* bytes) {
    CipherBlock block;
    bytesToBlock(bytes, block);
    return block;
}

void checkBufferLength(std::size_t length) {
    if (length == 0 || length % kBlockBytes != 0) {
        throw std::invalid_argument("Incorrect buffer length");
    }
}

// Builds a key word from the next four key bytes, first byte most
// significant, using the key cyclically across words.
std::uint32_t nextKeyWord(const std::uint8_t* key, std::size_t keyLength, std::size_t& index) {
    std::uint32_t word = 0;
    for (int i = 0; i < 4; ++i) {
        word = word << 8 | key[index];
        index = index + 1 == keyLength ? 0 : index + 1;
    }
    return word;
}

}  // namespace

void bytesToBlock(const std::uint8_t* bytes, CipherBlock& block) {
    block.left = loadBigEndian32(bytes);
    block.right = loadBigEndian32(bytes + 4);
}

void blockToBytes(const CipherBlock& block, std::uint8_t* bytes) {
    storeBigEndian32(block.left, bytes);
    storeBigEndian32(block.right, bytes + 4);
}

CBlowfishEngine::CBlowfishEngine(const std::uint8_t* key, std::size_t keyLength,
                                 const CipherBlock& chain)
    : chain_(chain) {
    if (keyLength == 0) {
        throw std::invalid_argument("Incorrect key length");
    }
    const std::size_t used = std::min(keyLength, kMaxKeyBytes);
    std::uint8_t keyCopy[kMaxKeyBytes];
    std::memcpy(keyCopy, key, used);

    std::memcpy(p_, kInitialP, sizeof p_);
    std::memcpy(s_, kInitialS, sizeof s_);
    std::size_t keyIndex = 0;
    for (std::uint32_t& word : p_) {
        word ^= nextKeyWord(keyCopy, used, keyIndex);
    }
    secureWipe(keyCopy, sizeof keyCopy);

    // Each encryption uses the tables as changed by the previous ones.
    CipherBlock block{0, 0};
    for (int i = 0; i < 18; i += 2) {
        encryptBlock(block);
        p_[i] = block.left;
        p_[i + 1] = block.right;
    }
    for (auto& box : s_) {
        for (int i = 0; i < 256; i += 2) {
            encryptBlock(block);
            box[i] = block.left;
            box[i + 1] = block.right;
        }
    }
    secureWipe(&block, sizeof block);
}

CBlowfishEngine::~CBlowfishEngine() {
    secureWipe(p_, sizeof p_);
    secureWipe(s_, sizeof s_);
}

std::uint32_t CBlowfishEngine::roundFunction(std::uint32_t x) const {
    return ((s_[0][x >> 24] + s_[1][(x >> 16) & 0xFF]) ^ s_[2][(x >> 8) & 0xFF]) + s_[3][x & 0xFF];
}

void CBlowfishEngine::encryptBlock(CipherBlock& block) const {
    // Two rounds per step, so the halves trade places by name instead of by
    // a swap; after the last step they stand as the final un-swap leaves them.
    std::uint32_t l = block.left;
    std::uint32_t r = block.right;
    for (int i = 0; i < kRounds; i += 2) {
        l ^= p_[i];
        r ^= roundFunction(l);
        r ^= p_[i + 1];
        l ^= roundFunction(r);
    }
    block.left = r ^ p_[17];
    block.right = l ^ p_[16];
}

void CBlowfishEngine::decryptBlock(CipherBlock& block) const {
    std::uint32_t l = block.left;
    std::uint32_t r = block.right;
    for (int i = kRounds + 1; i > 1; i -= 2) {
        l ^= p_[i];
        r ^= roundFunction(l);
        r ^= p_[i - 1];
        l ^= roundFunction(r);
    }
    block.left = r ^ p_[0];
    block.right = l ^ p_[1];
}

void CBlowfishEngine::encryptBuffer(std::uint8_t* bytes, std::size_t length,
                                    CipherMode mode) const {
    checkBufferLength(length);
    std::uint8_t* const end = bytes + length;
    CipherBlock running = chain_;
    for (std::uint8_t* at = bytes; at != end; at += kBlockBytes) {
        CipherBlock block = loadBlock(at);
        switch (mode) {
            case CBC:
                block = block ^ running;
                encryptBlock(block);
                running = block;
                break;
            case CFB:
                encryptBlock(running);
                block = block ^ running;
                running = block;
                break;
            default:
                encryptBlock(block);
                break;
        }
        blockToBytes(block, at);
    }
}

void CBlowfishEngine::decryptBuffer(std::uint8_t* bytes, std::size_t length,
                                    CipherMode mode) const {
    checkBufferLength(length);
    std::uint8_t* const end = bytes + length;
    CipherBlock running = chain_;
    for (std::uint8_t* at = bytes; at != end; at += kBlockBytes) {
        const CipherBlock cipher = loadBlock(at);
        CipherBlock block = cipher;
        switch (mode) {
            case CBC:
                decryptBlock(block);
                block = block ^ running;
                break;
            case CFB:
                encryptBlock(running);
                block = block ^ running;
                break;
            default:
                decryptBlock(block);
                break;
        }
        running = cipher;
        blockToBytes(block, at);
    }
}

}  // namespace ostrel
