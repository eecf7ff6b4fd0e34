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
// zero byte, and of the class (which has none, but for kAny).
bool readsAsText(TextClass texts, TextClassReader& reader, const std::uint8_t* bytes,
                 std::size_t textBytes) noexcept {
    if (texts == TextClass::kAny) {
        return std::memchr(bytes, 0, textBytes) == nullptr;
    }
    return reader.read(bytes, textBytes);
}

// Many short tokens go through each key's cipher together, this many bytes
// of blocks at a time: enough for the keyed table's path (from 512 bytes),
// and twice on the stack. Measured on a million 20-byte records under two
// keys, records_decrypt/1000000/keyring_mixed in ostrel-bench on one core:
// 187 ms with a call of the cipher per token and key, 148 ms in batches
// (the plain records call: 80 ms).
constexpr std::size_t kBatchBytes = 2048;

// Whether the `blockBytes` decrypted bytes at `plain` read as a token under
// the format and the key's class; *textBytes is then the text's length.
bool readsDecrypted(const KeyedTokens& key, const std::uint8_t* plain, std::size_t blockBytes,
                    std::size_t* textBytes) noexcept {
    const int pad = paddingBefore(plain + blockBytes);
    if (pad < 0) {
        return false;
    }
    *textBytes = blockBytes - static_cast<std::size_t>(pad);
    TextClassReader reader(key.texts());
    return readsAsText(key.texts(), reader, plain, *textBytes) && reader.complete();
}

// Whether the encrypted blocks that fill(offset, length, to) gives read
// under `key`, decrypting them in `piece` (kPieceBytes), which is left
// holding the whole decrypted blocks when they fit it; *textBytes is then
// the text's length.
template <typename Fill>
bool readsUnder(const KeyedTokens& key, std::size_t blockBytes, Fill& fill, std::uint8_t* piece,
                std::size_t* textBytes) noexcept {
    const EcbCipher cipher = key.cipher();
    if (blockBytes <= kPieceBytes) {
        fill(0, blockBytes, piece);
        cipher.decrypt(piece, blockBytes);
        return readsDecrypted(key, piece, blockBytes, textBytes);
    }
    TextClassReader reader(key.texts());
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
        if (!readsAsText(key.texts(), reader, piece, std::min(length, text - offset))) {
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

// A short token is read once, into the stack, so that every key sees the
// same bytes however the caller's change meanwhile; a longer one once for its
// check and once for each key, a piece at a time.
Attribution Keyring::attribute(const char* token, std::size_t tokenChars) const noexcept {
    Status status = tokenLengthStatus(tokenChars, Strictness::kStrict);
    if (status != Status::kOk) {
        return Attribution{status, kNoKey, 0};
    }
    if (tokenChars / 2 <= kBatchBytes) {
        std::uint8_t blocks[kBatchBytes];
        std::size_t blockBytes = 0;
        status = decodeCheckedToken(token, tokenChars, Strictness::kStrict, blocks, &blockBytes);
        const Attribution found = status == Status::kOk
                                      ? attributeBlocks(blocks, blockBytes, nullptr)
                                      : Attribution{status, kNoKey, 0};
        secureWipe(blocks, blockBytes);
        return found;
    }
    status = checkToken(token, tokenChars, Strictness::kStrict);
    if (status != Status::kOk) {
        return Attribution{status, kNoKey, 0};
    }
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

void Keyring::attributeEach(std::uint8_t* blocks, HeldBlocks* tokens,
                            std::size_t count) const noexcept {
    for (std::size_t first = 0; first < count;) {
        std::size_t last = first;
        std::size_t bytes = 0;
        while (last < count && bytes + tokens[last].bytes <= kBatchBytes) {
            bytes += tokens[last++].bytes;
        }
        if (last == first) {  // a token longer than a batch
            HeldBlocks& token = tokens[first++];
            if (token.wanted) {
                token.found = attributeBlocks(blocks, token.bytes, blocks);
            }
            blocks += token.bytes;
            continue;
        }
        attributeBatch(blocks, tokens + first, last - first, bytes);
        blocks += bytes;
        first = last;
    }
}

// Each key decrypts a copy of the whole batch; the first key a token reads
// under leaves its text in `found`, and a second makes it ambiguous.
void Keyring::attributeBatch(std::uint8_t* blocks, HeldBlocks* tokens, std::size_t count,
                             std::size_t bytes) const noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        tokens[i].found = Attribution{Status::kUnderNoKey, kNoKey, 0};
    }
    if (bytes == 0) {
        return;
    }
    std::uint8_t work[kBatchBytes];
    std::uint8_t found[kBatchBytes];
    for (std::size_t key = 0; key < keys_.size(); ++key) {
        std::memcpy(work, blocks, bytes);
        keys_[key].cipher().decrypt(work, bytes);
        for (std::size_t i = 0, at = 0; i < count; at += tokens[i++].bytes) {
            HeldBlocks& token = tokens[i];
            std::size_t textBytes = 0;
            if (!token.wanted || token.found.status == Status::kAmbiguous ||
                !readsDecrypted(keys_[key], work + at, token.bytes, &textBytes)) {
                continue;
            }
            if (token.found.index != kNoKey) {
                token.found = Attribution{Status::kAmbiguous, kNoKey, 0};
                continue;
            }
            token.found = Attribution{Status::kOk, key, textBytes};
            std::memcpy(found + at, work + at, token.bytes);
        }
    }
    for (std::size_t i = 0, at = 0; i < count; at += tokens[i++].bytes) {
        if (tokens[i].wanted && tokens[i].found.status == Status::kOk) {
            std::memcpy(blocks + at, found + at, tokens[i].bytes);
        }
    }
    secureWipe(work, bytes);
    secureWipe(found, bytes);
}

namespace {

// Decodes a token admitted into `buffer` and attributes it there: on kOk the
// buffer holds the text, then zeros up to the terminator's byte; on a
// failure, its blocks are wiped.
Attribution openInRing(const Keyring& ring, const char* token, std::size_t tokenChars,
                       std::uint8_t* buffer) noexcept {
    std::size_t blockBytes = 0;
    const Status decoded =
        decodeCheckedToken(token, tokenChars, Strictness::kStrict, buffer, &blockBytes);
    if (decoded != Status::kOk) {
        return Attribution{decoded, kNoKey, 0};  // the token changed since it was admitted
    }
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
