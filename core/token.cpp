// SPDX-License-Identifier: MIT
#include "core/token.h"

#include <cstdint>
#include <cstring>

#include "core/hex.h"
#include "util/memory.h"
#include "util/wipe.h"

namespace ostrel {
namespace {

// Pads and checks a text in `buffer` (tokenCapacity bytes), which may be
// where the text already is, then encrypts and encodes it, the digits in
// place of the blocks and a zero after them, and sets the token's length.
// On a failure the blocks are wiped.
Status sealText(const EcbCipher& cipher, Strictness strictness, const char* text,
                std::size_t textBytes, std::uint8_t* buffer, std::size_t* tokenLength) noexcept {
    std::size_t blockBytes = 0;
    const Status status = padCheckedText(text, textBytes, strictness, buffer, &blockBytes);
    if (status != Status::kOk) {
        return status;
    }
    cipher.encrypt(buffer, blockBytes);
    hexEncodeInto(buffer, blockBytes, reinterpret_cast<char*>(buffer));
    buffer[2 * blockBytes] = 0;
    *tokenLength = 2 * blockBytes;
    return status;
}

// Decodes, decrypts and unpads a token in `buffer` (textCapacity bytes): the
// text, then zeros to the end, the terminator's byte after the blocks
// included. On a failure the buffer's blocks are all zeros.
Status openToken(const EcbCipher& cipher, Strictness strictness, const char* token,
                 std::size_t tokenChars, std::uint8_t* buffer, std::size_t* textBytes) noexcept {
    std::size_t blockBytes = 0;
    const Status status = decodeCheckedToken(token, tokenChars, strictness, buffer, &blockBytes);
    if (status != Status::kOk) {
        return status;
    }
    cipher.decrypt(buffer, blockBytes);
    buffer[blockBytes] = 0;
    return unpadText(buffer, blockBytes, strictness, textBytes);
}

}  // namespace

std::size_t tokenCapacity(std::size_t textBytes) noexcept {
    return textBytes == 0 || textBytes > kMaxTextBytes ? 0 : 2 * blockBytesOf(textBytes) + 1;
}

std::size_t textCapacity(std::size_t tokenChars) noexcept {
    return tokenChars > kMaxTokenChars ? 0 : tokenChars / 2 + 1;
}

std::size_t rekeyCapacity(std::size_t tokenChars) noexcept {
    return tokenChars > kMaxTokenChars ? 0 : tokenChars + 1;
}

Status tokenLengthStatus(std::size_t tokenChars, Strictness strictness) noexcept {
    if (strictness == Strictness::kStrict && tokenChars == 0) {
        return Status::kTokenEmpty;
    }
    if (tokenChars > kMaxTokenChars) {
        return Status::kTokenLong;
    }
    if (strictness == Strictness::kLenient) {
        // COstrel's engine takes tokenChars / 2 bytes when they are whole
        // blocks: the odd last character of a 16k + 1 token is never read.
        const std::size_t blockBytes = tokenChars / 2;
        return blockBytes == 0 || blockBytes % kBlockBytes != 0 ? Status::kBufferLength
                                                                : Status::kOk;
    }
    return tokenChars % (2 * kBlockBytes) != 0 ? Status::kTokenLength : Status::kOk;
}

Status checkToken(const char* token, std::size_t tokenChars, Strictness strictness) noexcept {
    const Status status = tokenLengthStatus(tokenChars, strictness);
    if (status != Status::kOk || strictness == Strictness::kLenient) {
        return status;
    }
    return allHexDigits(token, tokenChars) ? Status::kOk : Status::kNotHex;
}

// A strict token's length is whole blocks of digit pairs, so it is all
// digits exactly when every pair decodes.
Status decodeCheckedToken(const char* token, std::size_t tokenChars, Strictness strictness,
                          std::uint8_t* blocks, std::size_t* blockBytes) noexcept {
    const Status status = tokenLengthStatus(tokenChars, strictness);
    if (status != Status::kOk) {
        return status;
    }
    const std::size_t pairs = tokenChars / 2;
    const std::size_t written = hexDecodeInto(token, pairs, blocks);
    if (strictness == Strictness::kStrict && written != pairs) {
        secureWipe(blocks, written);
        return Status::kNotHex;
    }
    std::memset(blocks + written, 0, pairs - written);
    *blockBytes = pairs;
    return status;
}

Status measureText(const std::uint8_t* blocks, std::size_t blockBytes, Strictness strictness,
                   std::size_t* textBytes) noexcept {
    const void* zero = std::memchr(blocks, 0, blockBytes);
    if (strictness == Strictness::kStrict && zero != nullptr) {
        return Status::kTokenTextNul;
    }
    // Read at the first zero, not at the end: so COstrel has always done it,
    // and stored tokens depend on it.
    const std::size_t textEnd =
        zero == nullptr ? blockBytes
                        : static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - blocks);
    std::size_t length = textEnd;
    if (textEnd > 0) {
        const int pad = static_cast<std::int8_t>(blocks[textEnd - 1]);
        if (pad >= 1 && pad <= kMaxPad && blockBytes - static_cast<std::size_t>(pad) < length) {
            length = blockBytes - static_cast<std::size_t>(pad);
        }
    }
    *textBytes = length;
    return Status::kOk;
}

Status unpadText(std::uint8_t* buffer, std::size_t blockBytes, Strictness strictness,
                 std::size_t* textBytes) noexcept {
    const Status status = measureText(buffer, blockBytes, strictness, textBytes);
    if (status != Status::kOk) {
        secureWipe(buffer, blockBytes);
        return status;
    }
    std::memset(buffer + *textBytes, 0, blockBytes - *textBytes);
    return status;
}

Status refuse(Status status, char* output, std::size_t capacity, std::size_t* length) noexcept {
    if (length != nullptr) {
        *length = 0;
    }
    if (output != nullptr && capacity > 0) {
        output[0] = '\0';
    }
    return status;
}

bool overlap(const void* a, std::size_t aLength, const void* b, std::size_t bLength) noexcept {
    const auto from = reinterpret_cast<std::uintptr_t>(a);
    const auto to = reinterpret_cast<std::uintptr_t>(b);
    return aLength > 0 && bLength > 0 && (from <= to ? to - from < aLength : from - to < bLength);
}

namespace {

// The checks every whole call makes first, in this order: the outputs, the
// input, an output that overlaps the input other than in place, the input's
// own checks, then the capacity, which must be `needed`. An input longer
// than `longest` is left to its own checks, which refuse it as too long
// before its bytes are looked at.
template <typename CheckInput>
Status admit(char* output, std::size_t capacity, std::size_t* length, const char* input,
             std::size_t inputLength, std::size_t longest, Status inputNull, CheckInput checkInput,
             std::size_t needed) noexcept {
    if (output == nullptr || length == nullptr) {
        return refuse(Status::kNullArgument, output, capacity, length);
    }
    if (input == nullptr) {
        return refuse(inputNull, output, capacity, length);
    }
    if (inputLength <= longest && output != input &&
        overlap(input, inputLength, output, capacity)) {
        *length = 0;  // the output's bytes are the input's: none is written
        return Status::kOverlap;
    }
    const Status status = checkInput();
    if (status != Status::kOk) {
        return refuse(status, output, capacity, length);
    }
    if (capacity < needed) {
        *length = needed;
        return Status::kTooSmall;
    }
    return Status::kOk;
}

}  // namespace

Status encryptInto(const EcbCipher& cipher, Strictness strictness, const char* text,
                   std::size_t textBytes, char* token, std::size_t capacity,
                   std::size_t* tokenLength) noexcept {
    Status status = admit(
        token, capacity, tokenLength, text, textBytes, kMaxTextBytes, Status::kTextNull,
        [&] { return checkText(text, textBytes, strictness); }, tokenCapacity(textBytes));
    if (status != Status::kOk) {
        return status;
    }
    // The copy is checked again: the text may have changed since.
    status = sealText(cipher, strictness, text, textBytes, asBlockBytes(token), tokenLength);
    return status == Status::kOk ? status : refuse(status, token, capacity, tokenLength);
}

Status decryptInto(const EcbCipher& cipher, Strictness strictness, const char* token,
                   std::size_t tokenChars, char* text, std::size_t capacity,
                   std::size_t* textLength) noexcept {
    Status status = admit(
        text, capacity, textLength, token, tokenChars, kMaxTokenChars, Status::kTokenNull,
        [&] { return checkToken(token, tokenChars, strictness); }, textCapacity(tokenChars));
    if (status != Status::kOk) {
        return status;
    }
    status = openToken(cipher, strictness, token, tokenChars, asBlockBytes(text), textLength);
    return status == Status::kOk ? status : refuse(status, text, capacity, textLength);
}

// The text's new token is never longer than the old one, since its blocks
// are at most the old token's pairs: the work area is all the room it needs.
Status rekeyInto(const EcbCipher& from, Strictness fromStrictness, const EcbCipher& to,
                 Strictness toStrictness, const char* token, std::size_t tokenChars, char* newToken,
                 std::size_t capacity, std::size_t* newTokenLength) noexcept {
    Status status = admit(
        newToken, capacity, newTokenLength, token, tokenChars, kMaxTokenChars, Status::kTokenNull,
        [&] { return checkToken(token, tokenChars, fromStrictness); }, rekeyCapacity(tokenChars));
    if (status != Status::kOk) {
        return status;
    }
    std::size_t textBytes = 0;
    status = openToken(from, fromStrictness, token, tokenChars, asBlockBytes(newToken), &textBytes);
    // unpadText left zeros after the text, so once the text is sealed in
    // place no byte of it remains anywhere in the buffer.
    if (status == Status::kOk) {
        status =
            sealText(to, toStrictness, newToken, textBytes, asBlockBytes(newToken), newTokenLength);
    }
    if (status != Status::kOk) {
        secureWipe(newToken, textCapacity(tokenChars));
        return refuse(status, newToken, capacity, newTokenLength);
    }
    return status;
}

Status keyCheckInto(const EcbCipher& cipher, char* out, std::size_t capacity,
                    std::size_t* length) noexcept {
    if (out == nullptr || length == nullptr) {
        return refuse(Status::kNullArgument, out, capacity, length);
    }
    if (capacity < kKeyCheckCapacity) {
        *length = kKeyCheckCapacity;
        return Status::kTooSmall;
    }
    std::uint8_t block[kBlockBytes] = {};
    cipher.encrypt(block, sizeof block);
    hexEncodeInto(block, kKeyCheckBytes, out);
    secureWipe(block, sizeof block);  // the rest of the block stays unshown
    out[2 * kKeyCheckBytes] = '\0';
    *length = 2 * kKeyCheckBytes;
    return Status::kOk;
}

CBlowfishEngine tokenEngine(const KeyMaterial& key) {
    return CBlowfishEngine(key.data(), KeyMaterial::kSize, CipherBlock{0, 0});
}

char* encryptText(const CBlowfishEngine& engine, const char* text, std::size_t textBytes) {
    ZeroedBytes scratch = allocateBytes(blockBytesOf(textBytes) + 1);
    const std::size_t blockBytes = padText(text, textBytes, scratch.get());
    engine.encryptBuffer(scratch.get(), blockBytes, ECB);
    return hexEncode(scratch.get(), 0, static_cast<std::int32_t>(blockBytes));
}

char* decryptToken(const CBlowfishEngine& engine, const char* token, std::size_t tokenChars) {
    throwUnlessOk(checkToken(token, tokenChars, Strictness::kLenient));
    ZeroedBytes result = allocateBytes(textCapacity(tokenChars));
    std::size_t textBytes = 0;
    openToken(EcbCipher(engine), Strictness::kLenient, token, tokenChars, result.get(), &textBytes);
    return reinterpret_cast<char*>(result.release());
}

}  // namespace ostrel
