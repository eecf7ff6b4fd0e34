// SPDX-License-Identifier: MIT
#include "core/keyring.h"

#include <algorithm>
#include <cstring>

#include "core/hex.h"
#include "util/wipe.h"

namespace ostrel {
namespace {

// Tokens are read under each key this many bytes at a time, on the stack:
// the whole of nearly every token, so that the key it is attributed to
// need not decrypt it again.
constexpr std::size_t kPieceBytes = 256;

// The padding count the last bytes before `end` hold, 0 when the last is
// not 1 to 7, and -1 when the bytes before it are not the same count.
int paddingBefore(const std::uint8_t* end) noexcept {
    const int pad = end[-1];
    if (pad < 1 || pad > kMaxPad) {
        return 0;
    }
    for (int i = 2; i <= pad; ++i) {
        if (end[-i] != pad) {
            return -1;
        }
    }
    return pad;
}

// Whether the first `textBytes` of decrypted bytes read on as a text: no
// zero byte, and of the class.
bool readsAsText(TextClassReader& reader, const std::uint8_t* bytes,
                 std::size_t textBytes) noexcept {
    return std::memchr(bytes, 0, textBytes) == nullptr && reader.read(bytes, textBytes);
}

// Whether the encrypted blocks that fill(offset, length, to) gives read
// under `key`, decrypting them in `piece` (kPieceBytes), which is left
// holding the whole decrypted blocks when they fit it; *textBytes is then
// the text's length.
template <typename Fill>
bool readsUnder(const KeyedTokens& key, std::size_t blockBytes, Fill& fill, std::uint8_t* piece,
                std::size_t* textBytes) noexcept {
    const EcbCipher cipher = key.cipher();
    TextClassReader reader(key.texts());
    if (blockBytes <= kPieceBytes) {
        fill(0, blockBytes, piece);
        cipher.decrypt(piece, blockBytes);
        const int pad = paddingBefore(piece + blockBytes);
        *textBytes = blockBytes - static_cast<std::size_t>(pad < 0 ? 0 : pad);
        return pad >= 0 && readsAsText(reader, piece, *textBytes) && reader.complete();
    }
    // The last block says where the text ends.
    std::uint8_t last[kBlockBytes];
    fill(blockBytes - kBlockBytes, kBlockBytes, last);
    cipher.decrypt(last, kBlockBytes);
    const int pad = paddingBefore(last + kBlockBytes);
    secureWipe(last, sizeof last);
    if (pad < 0) {
        return false;
    }
    const std::size_t text = blockBytes - static_cast<std::size_t>(pad);
    for (std::size_t offset = 0; offset < text; offset += kPieceBytes) {
        const std::size_t length = std::min(kPieceBytes, blockBytes - offset);
        fill(offset, length, piece);
        cipher.decrypt(piece, length);
        if (!readsAsText(reader, piece, std::min(length, text - offset))) {
            return false;
        }
    }
    *textBytes = text;
    return reader.complete();
}

// A fingerprint of a key schedule: two blocks encrypted under it.
void fingerprintOf(const KeyedTokens& key, std::uint8_t (&print)[2 * kBlockBytes]) noexcept {
    std::memset(print, 0, kBlockBytes);
    std::memset(print + kBlockBytes, 0xff, kBlockBytes);
    key.cipher().encrypt(print, sizeof print);
}

bool sameKey(const KeyedTokens& a, const KeyedTokens& b) noexcept {
    std::uint8_t printA[2 * kBlockBytes];
    std::uint8_t printB[2 * kBlockBytes];
    fingerprintOf(a, printA);
    fingerprintOf(b, printB);
    const bool same = std::memcmp(printA, printB, sizeof printA) == 0;
    secureWipe(printA, sizeof printA);
    secureWipe(printB, sizeof printB);
    return same;
}

}  // namespace

Status Keyring::check(const KeyedTokens* const* keys, std::size_t count) noexcept {
    if (count == 0 || count > kMaxRingKeys) {
        return Status::kBadKeyring;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (keys[i]->strictness() != Strictness::kStrict || keys[i]->texts() != keys[0]->texts()) {
            return Status::kBadKeyring;
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t j = i + 1; j < count; ++j) {
            if (sameKey(*keys[i], *keys[j])) {
                return Status::kKeyTwice;
            }
        }
    }
    return Status::kOk;
}

Keyring::Keyring(const KeyedTokens* const* keys, std::size_t count) {
    keys_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        keys_.push_back(*keys[i]);
    }
}

template <typename Fill>
Attribution Keyring::attributeFrom(std::size_t blockBytes, Fill fill,
                                   std::uint8_t* plain) const noexcept {
    std::uint8_t piece[kPieceBytes];
    std::uint8_t found[kPieceBytes];
    Attribution attribution{Status::kUnderNoKey, kNoKey, 0};
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        std::size_t textBytes = 0;
        if (!readsUnder(keys_[i], blockBytes, fill, piece, &textBytes)) {
            continue;
        }
        if (attribution.index != kNoKey) {
            attribution = Attribution{Status::kAmbiguous, kNoKey, 0};
            break;
        }
        attribution = Attribution{Status::kOk, i, textBytes};
        if (plain != nullptr && blockBytes <= kPieceBytes) {
            std::memcpy(found, piece, blockBytes);
        }
    }
    if (attribution.status == Status::kOk && plain != nullptr) {
        if (blockBytes <= kPieceBytes) {
            std::memcpy(plain, found, blockBytes);
        } else {
            fill(0, blockBytes, plain);
            keys_[attribution.index].cipher().decrypt(plain, blockBytes);
        }
    }
    secureWipe(piece, sizeof piece);
    secureWipe(found, sizeof found);
    return attribution;
}

Attribution Keyring::attribute(const char* token, std::size_t tokenChars) const noexcept {
    return attributeFrom(
        tokenChars / 2,
        [token](std::size_t offset, std::size_t length, std::uint8_t* to) {
            hexDecodeInto(token + 2 * offset, length, to);
        },
        nullptr);
}

Attribution Keyring::attributeBlocks(const std::uint8_t* blocks, std::size_t blockBytes,
                                     std::uint8_t* plain) const noexcept {
    return attributeFrom(
        blockBytes,
        [blocks](std::size_t offset, std::size_t length, std::uint8_t* to) {
            std::memmove(to, blocks + offset, length);
        },
        plain);
}

namespace {

// Decodes a token admitted into `buffer` and attributes it there: on kOk the
// buffer holds the text, then zeros up to the terminator's byte; on a
// failure, its blocks are wiped.
Attribution openInRing(const Keyring& ring, const char* token, std::size_t tokenChars,
                       std::uint8_t* buffer) noexcept {
    const std::size_t blockBytes = decodeToken(token, tokenChars, buffer);
    const Attribution found = ring.attributeBlocks(buffer, blockBytes, buffer);
    if (found.status != Status::kOk) {
        secureWipe(buffer, blockBytes);
    } else {
        std::memset(buffer + found.textBytes, 0, blockBytes - found.textBytes + 1);
    }
    return found;
}

}  // namespace

Status Keyring::decrypt(const char* token, std::size_t tokenChars, char* text, std::size_t capacity,
                        std::size_t* textLength, std::size_t* index) const noexcept {
    *index = kNoKey;
    const Status status =
        admitStrictToken(token, tokenChars, text, capacity, textLength, textCapacity(tokenChars));
    if (status != Status::kOk) {
        return status;
    }
    const Attribution found = openInRing(*this, token, tokenChars, asBlockBytes(text));
    if (found.status != Status::kOk) {
        return refuse(found.status, text, capacity, textLength);
    }
    *textLength = found.textBytes;
    *index = found.index;
    return Status::kOk;
}

// A token attributed to the primary is sealed again under it, which gives
// back the same digits: its text and padding are those the format writes.
Status Keyring::rekey(const char* token, std::size_t tokenChars, char* newToken,
                      std::size_t capacity, std::size_t* newTokenLength,
                      std::size_t* index) const noexcept {
    *index = kNoKey;
    Status status = admitStrictToken(token, tokenChars, newToken, capacity, newTokenLength,
                                     rekeyCapacity(tokenChars));
    if (status != Status::kOk) {
        return status;
    }
    std::uint8_t* const buffer = asBlockBytes(newToken);
    const Attribution found = openInRing(*this, token, tokenChars, buffer);
    status = found.status;
    if (status == Status::kOk) {
        status = checkText(newToken, found.textBytes, Strictness::kStrict, primary().texts());
        if (status != Status::kOk) {
            secureWipe(buffer, found.textBytes);
        }
    }
    if (status != Status::kOk) {
        return refuse(status, newToken, capacity, newTokenLength);
    }
    *newTokenLength = sealText(primary().cipher(), newToken, found.textBytes, buffer);
    *index = found.index;
    return Status::kOk;
}

}  // namespace ostrel
