// SPDX-License-Identifier: MIT
#include "core/token.h"

#include <cstdint>
#include <cstring>

#include "core/hex.h"
#include "util/memory.h"
#include "util/wipe.h"

namespace ostrel {
namespace {

// decodeCheckedToken after its length's checks: the pairs of a token whose
// length the rules take. A strict token's length is whole blocks of digit
// pairs, so it is all digits exactly when every pair decodes.
Status decodeToken(const char* token, std::size_t tokenChars, Strictness strictness,
                   std::uint8_t* blocks, std::size_t* blockBytes) noexcept {
    const std::size_t pairs = tokenChars / 2;
    const std::size_t written = hexDecodeInto(token, pairs, blocks);
    if (strictness == Strictness::kStrict && written != pairs) {
        secureWipe(blocks, written);
        return Status::kNotHex;
    }
    if (written != pairs) {
        std::memset(blocks + written, 0, pairs - written);
    }
    *blockBytes = pairs;
    return Status::kOk;
}

// Decodes, decrypts and unpads a token whose length the key's rules take in
// `buffer` (textCapacity bytes): the text, then zeros to the end, the
// terminator's byte after the blocks included. On a failure the buffer's
// blocks are all zeros.
Status openTokenOfLength(const TokenKey& key, const char* token, std::size_t tokenChars,
                         std::uint8_t* buffer, std::size_t* textBytes) noexcept {
    std::size_t blockBytes = 0;
    const Status status = decodeToken(token, tokenChars, key.strictness, buffer, &blockBytes);
    if (status != Status::kOk) {
        return status;
    }
    key.cipher.decrypt(buffer, blockBytes);
    buffer[blockBytes] = 0;
    return unpadText(buffer, blockBytes, key.strictness, key.texts, textBytes);
}

// openTokenOfLength after the length's checks.
Status openToken(const TokenKey& key, const char* token, std::size_t tokenChars,
                 std::uint8_t* buffer, std::size_t* textBytes) noexcept {
    const Status status = tokenLengthStatus(tokenChars, key.strictness);
    return status == Status::kOk ? openTokenOfLength(key, token, tokenChars, buffer, textBytes)
                                 : status;
}

bool isControl(std::uint8_t byte) noexcept {
    return (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') || byte == 0x7f;
}

// Encrypts the padded blocks at the start of `buffer` and encodes them, the
// digits in their place and a zero after them. Returns the token's length.
std::size_t sealBlocks(const EcbCipher& cipher, std::uint8_t* buffer,
                       std::size_t blockBytes) noexcept {
    cipher.encrypt(buffer, blockBytes);
    hexEncodeInto(buffer, blockBytes, reinterpret_cast<char*>(buffer));
    buffer[2 * blockBytes] = 0;
    return 2 * blockBytes;
}

}  // namespace

std::size_t sealText(const EcbCipher& cipher, const char* text, std::size_t textBytes,
                     std::uint8_t* buffer) noexcept {
    return sealBlocks(cipher, buffer, padText(text, textBytes, buffer));
}

// A UTF-8 lead byte says how many continuation bytes follow and, for the
// first of them, the range that rules out overlong forms (after E0 and F0),
// surrogates (after ED) and code points above U+10FFFF (after F4).
bool TextClassReader::read(const std::uint8_t* bytes, std::size_t length) noexcept {
    if (texts_ == TextClass::kAny) {
        return true;
    }
    if (texts_ == TextClass::kPrintable) {
        for (std::size_t i = 0; i < length; ++i) {
            if (bytes[i] < 0x20 || bytes[i] > 0x7e) {
                return false;
            }
        }
        return true;
    }
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t byte = bytes[i];
        if (pending_ > 0) {
            if (byte < low_ || byte > high_) {
                return false;
            }
            --pending_;
            low_ = 0x80;
            high_ = 0xbf;
        } else if (byte < 0x80) {
            if (isControl(byte)) {
                return false;
            }
        } else if (byte >= 0xc2 && byte <= 0xdf) {
            pending_ = 1;
        } else if (byte >= 0xe0 && byte <= 0xef) {
            pending_ = 2;
            low_ = byte == 0xe0 ? 0xa0 : 0x80;
            high_ = byte == 0xed ? 0x9f : 0xbf;
        } else if (byte >= 0xf0 && byte <= 0xf4) {
            pending_ = 3;
            low_ = byte == 0xf0 ? 0x90 : 0x80;
            high_ = byte == 0xf4 ? 0x8f : 0xbf;
        } else {
            return false;  // a continuation byte with no lead, C0, C1, F5 to FF
        }
    }
    return true;
}

Status checkToken(const char* token, std::size_t tokenChars, Strictness strictness) noexcept {
    const Status status = tokenLengthStatus(tokenChars, strictness);
    if (status != Status::kOk || strictness == Strictness::kLenient) {
        return status;
    }
    return allHexDigits(token, tokenChars) ? Status::kOk : Status::kNotHex;
}

Status decodeCheckedToken(const char* token, std::size_t tokenChars, Strictness strictness,
                          std::uint8_t* blocks, std::size_t* blockBytes) noexcept {
    const Status status = tokenLengthStatus(tokenChars, strictness);
    return status == Status::kOk ? decodeToken(token, tokenChars, strictness, blocks, blockBytes)
                                 : status;
}

Status unpadText(std::uint8_t* buffer, std::size_t blockBytes, Strictness strictness,
                 TextClass texts, std::size_t* textBytes) noexcept {
    const Status status = measureText(buffer, blockBytes, strictness, texts, textBytes);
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
// before its bytes are looked at. With the room there, the input's own
// checks are left to the call, which reads the input once into its output
// and checks it there, with the same status for the same bytes: an input
// read twice may change in between, and reading it once made ostrel_decrypt
// of a 48-digit token 5% faster.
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
    if (capacity >= needed) {
        return Status::kOk;
    }
    const Status status = checkInput();
    if (status != Status::kOk) {
        return refuse(status, output, capacity, length);
    }
    *length = needed;
    return Status::kTooSmall;
}

}  // namespace

Status encryptInto(const TokenKey& key, const char* text, std::size_t textBytes, char* token,
                   std::size_t capacity, std::size_t* tokenLength) noexcept {
    Status status = admit(
        token, capacity, tokenLength, text, textBytes, kMaxTextBytes, Status::kTextNull,
        [&] { return checkText(text, textBytes, key.strictness, key.texts); },
        tokenCapacity(textBytes));
    if (status != Status::kOk) {
        return status;
    }
    std::size_t blockBytes = 0;
    status = padCheckedText(text, textBytes, key.strictness, key.texts, asBlockBytes(token),
                            &blockBytes);
    if (status != Status::kOk) {
        return refuse(status, token, capacity, tokenLength);
    }
    *tokenLength = sealBlocks(key.cipher, asBlockBytes(token), blockBytes);
    return status;
}

namespace {

// admit() for a token read by `strictness`.
Status admitToken(const char* token, std::size_t tokenChars, Strictness strictness, char* output,
                  std::size_t capacity, std::size_t* length, std::size_t needed) noexcept {
    return admit(
        output, capacity, length, token, tokenChars, kMaxTokenChars, Status::kTokenNull,
        [&] { return checkToken(token, tokenChars, strictness); }, needed);
}

}  // namespace

Status admitStrictToken(const char* token, std::size_t tokenChars, char* output,
                        std::size_t capacity, std::size_t* length, std::size_t needed) noexcept {
    return admitToken(token, tokenChars, Strictness::kStrict, output, capacity, length, needed);
}

Status decryptInto(const TokenKey& key, const char* token, std::size_t tokenChars, char* text,
                   std::size_t capacity, std::size_t* textLength) noexcept {
    Status status = admitToken(token, tokenChars, key.strictness, text, capacity, textLength,
                               textCapacity(tokenChars));
    if (status != Status::kOk) {
        return status;
    }
    status = openToken(key, token, tokenChars, asBlockBytes(text), textLength);
    return status == Status::kOk ? status : refuse(status, text, capacity, textLength);
}

// The text's new token is never longer than the old one, since its blocks
// are at most the old token's pairs: the work area is all the room it needs.
Status rekeyInto(const TokenKey& from, const TokenKey& to, const char* token,
                 std::size_t tokenChars, char* newToken, std::size_t capacity,
                 std::size_t* newTokenLength) noexcept {
    Status status = admitToken(token, tokenChars, from.strictness, newToken, capacity,
                               newTokenLength, rekeyCapacity(tokenChars));
    if (status != Status::kOk) {
        return status;
    }
    std::size_t textBytes = 0;
    status = openToken(from, token, tokenChars, asBlockBytes(newToken), &textBytes);
    if (status == Status::kOk) {
        status = checkText(newToken, textBytes, to.strictness, to.texts);
        if (status != Status::kOk) {
            secureWipe(newToken, textCapacity(tokenChars));
        }
    }
    if (status != Status::kOk) {
        return refuse(status, newToken, capacity, newTokenLength);
    }
    // unpadText left zeros after the text, so once the text is sealed in
    // place no byte of it remains anywhere in the buffer.
    *newTokenLength = sealText(to.cipher, newToken, textBytes, asBlockBytes(newToken));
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

char* encryptText(const CBlowfishEngine& engine, const char* text, std::size_t textBytes) {
    ZeroedBytes scratch = allocateBytes(blockBytesOf(textBytes) + 1);
    const std::size_t blockBytes = padText(text, textBytes, scratch.get());
    engine.encryptBuffer(scratch.get(), blockBytes, ECB);
    return hexEncode(scratch.get(), 0, static_cast<std::int32_t>(blockBytes));
}

char* decryptToken(const CBlowfishEngine& engine, const char* token, std::size_t tokenChars) {
    // Lenient rules check a token's length alone, and the decoding and
    // unpadding that follow never fail.
    throwUnlessOk(checkToken(token, tokenChars, Strictness::kLenient));
    ZeroedBytes result = allocateBytes(textCapacity(tokenChars));
    std::size_t textBytes = 0;
    openTokenOfLength(TokenKey(EcbCipher(engine), Strictness::kLenient, TextClass::kAny), token,
                      tokenChars, result.get(), &textBytes);
    return reinterpret_cast<char*>(result.release());
}

}  // namespace ostrel
