// SPDX-License-Identifier: MIT
// The token format and the calls on it, for every interface.
//
// A text of n bytes is followed by `pad` bytes of value `pad`, where pad makes
// the length a multiple of 8 (0 when it already is, never a whole block),
// encrypted in ECB under the key material with a (0, 0) chain block, and
// written as lowercase hex: 2 * (n + pad) characters.
//
// Two sets of rules read and make tokens. Lenient ones are COstrel's, byte
// for byte: bad hex pairs skipped, an odd last digit ignored, the text ending
// at the first zero byte of the decrypted blocks. Strict ones refuse what
// would lose data silently; for every text and token both accept, the
// results are equal.
//
// Two layers: whole calls on the caller's buffers (encryptInto, decryptInto,
// rekeyInto: what the C interface does), and the building blocks they are
// made of, for a caller that carries the blocks of many records through one
// ECB pass: padCheckedText, EcbCipher::encrypt (core/ecb.h), hexEncodeInto
// (core/hex.h) for each record's blocks; decodeCheckedToken,
// EcbCipher::decrypt, measureText or unpadText.
//
// An input another thread or process may write during a call is read once:
// padCheckedText and decodeCheckedToken copy a text or token into the blocks
// and check the copy, so the checks and the cipher see the same bytes and a
// strict call never makes a lossy token, whatever the input does meanwhile.
//
// The building blocks' contract: each writes strictly within its own
// record's blocks, the blockBytesOf(textBytes) or tokenChars / 2 bytes from
// where it is given them (hexEncodeInto: within the record's 2 * blockBytes
// digits), and never a byte before or after, no terminator either, so the
// records may lie side by side in one buffer. Only the whole calls add the
// terminating zero, in room of their own.
// Nothing here allocates, but for COstrel's allocating forms at the end.
#ifndef OSTREL_CORE_TOKEN_H
#define OSTREL_CORE_TOKEN_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/ecb.h"
#include "core/find_byte.h"
#include "core/key.h"
#include "core/status.h"
#include "core/words.h"
#include "ostrel/blowfish.h"
#include "util/wipe.h"

namespace ostrel {

enum class Strictness { kStrict, kLenient };

// The texts a strict handle takes and gives back: any bytes but NUL, or
// well-formed UTF-8 (no overlong form, no surrogate, nothing above U+10FFFF)
// with no C0 control but tab, line feed and carriage return and no DEL, or
// the printable ASCII bytes 0x20 to 0x7e. Lenient handles take any.
enum class TextClass { kAny, kUtf8, kPrintable };

// Reads a text a piece at a time and tells whether it is of its class: the
// one statement of the classes, for encryption, decryption and attribution.
class TextClassReader {
public:
    explicit TextClassReader(TextClass texts) noexcept : texts_(texts) {}

    // Reads the next `length` bytes; false once a byte is outside the class
    // (a NUL byte is, in every class but kAny, which takes every byte).
    bool read(const std::uint8_t* bytes, std::size_t length) noexcept;

    // Whether the bytes read end where a character may end: no UTF-8
    // sequence is cut short.
    bool complete() const noexcept { return pending_ == 0; }

private:
    TextClass texts_;
    int pending_ = 0;          // continuation bytes still due
    std::uint8_t low_ = 0x80;  // the range of the next continuation byte
    std::uint8_t high_ = 0xbf;
};

// Whether the textBytes bytes at `text` are a whole text of the class.
inline bool inTextClass(const char* text, std::size_t textBytes, TextClass texts) noexcept {
    if (texts == TextClass::kAny) {
        return true;
    }
    TextClassReader reader(texts);
    return reader.read(reinterpret_cast<const std::uint8_t*>(text), textBytes) && reader.complete();
}

inline constexpr std::size_t kBlockBytes = 8;

// The largest text and token taken, the same for every interface. The token
// COstrel returns is the hex encoder's buffer, four bytes for each block byte
// (twice what the digits need, kept as it always was), and the encoder counts
// in 32-bit ints, so the largest text is the largest whole number of blocks
// whose encoder buffer a 32-bit int can count. The longest token is that
// text's, plus the odd last character lenient reading ignores.
inline constexpr std::size_t kMaxTextBytes = (std::size_t{1} << 29) - 8;
inline constexpr std::size_t kMaxTokenChars = 2 * kMaxTextBytes + 1;

namespace limits {
inline constexpr std::size_t kInt32Max = std::numeric_limits<std::int32_t>::max();
static_assert(kMaxTextBytes % kBlockBytes == 0, "the largest text is whole blocks");
static_assert(4 * kMaxTextBytes <= kInt32Max,
              "COstrel's token buffer, four bytes a block byte, is counted in a 32-bit int");
static_assert(4 * (kMaxTextBytes + kBlockBytes) > kInt32Max,
              "and no larger whole number of blocks would be");
static_assert(kMaxTokenChars / 2 == kMaxTextBytes,
              "the longest token's pairs are the largest text's blocks");
static_assert(kMaxTokenChars + 1 <= std::numeric_limits<std::uint32_t>::max(),
              "every capacity fits a 32-bit size_t");
}  // namespace limits

// A caller's output buffer of chars as the bytes blocks are made in.
inline std::uint8_t* asBlockBytes(char* chars) noexcept {
    return reinterpret_cast<std::uint8_t*>(chars);
}

// Bytes of padding after a text of `textBytes` bytes, and the blocks' length.
constexpr std::size_t padBytes(std::size_t textBytes) noexcept {
    return textBytes % kBlockBytes == 0 ? 0 : kBlockBytes - textBytes % kBlockBytes;
}
constexpr std::size_t blockBytesOf(std::size_t textBytes) noexcept {
    return textBytes + padBytes(textBytes);
}

// Output capacities, the terminating zero included. tokenCapacity is 0 for
// a text no rules take (empty, or too long); textCapacity, the work area a
// decryption needs, is tokenChars / 2 + 1, and 0 for a token too long;
// rekeyCapacity is tokenChars + 1, and 0 for a token too long.
// Inline: the records calls size every record by them.
inline std::size_t tokenCapacity(std::size_t textBytes) noexcept {
    return textBytes == 0 || textBytes > kMaxTextBytes ? 0 : 2 * blockBytesOf(textBytes) + 1;
}
inline std::size_t textCapacity(std::size_t tokenChars) noexcept {
    return tokenChars > kMaxTokenChars ? 0 : tokenChars / 2 + 1;
}
inline std::size_t rekeyCapacity(std::size_t tokenChars) noexcept {
    return tokenChars > kMaxTokenChars ? 0 : tokenChars + 1;
}

// The checks of checkText and checkToken that read the length alone, in
// their order: what a record's length says before its bytes are read.
// Lenient rules refuse the empty text last, after its NUL bytes: it has
// none, so the length alone decides here too.
inline Status textLengthStatus(std::size_t textBytes, Strictness strictness) noexcept {
    if (strictness == Strictness::kStrict && textBytes == 0) {
        return Status::kTextEmpty;
    }
    if (textBytes > kMaxTextBytes) {
        return Status::kTextLong;
    }
    return strictness == Strictness::kLenient && textBytes == 0 ? Status::kBufferLength
                                                                : Status::kOk;
}

inline Status tokenLengthStatus(std::size_t tokenChars, Strictness strictness) noexcept {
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

// Padding counts run from 1 to 7: a whole block of padding is never added.
inline constexpr int kMaxPad = static_cast<int>(kBlockBytes) - 1;

// False when decrypting the token of this text would give back less of it:
// its length is a multiple of 8 and its last byte reads as padding (1 to 7).
inline bool comesBackWhole(const char* text, std::size_t textBytes) noexcept {
    if (textBytes == 0 || textBytes % kBlockBytes != 0) {
        return true;
    }
    const int last = static_cast<std::int8_t>(text[textBytes - 1]);
    return last < 1 || last > kMaxPad;
}

// The checks on a text before it is encrypted, first failure first.
//   strict:  "Text is empty", "Text is too long", "Text holds a NUL byte",
//            "Text would not come back whole: ...", "Text is outside the
//            handle's text class";
//   lenient: "Text is too long", "Text holds a NUL byte", "Incorrect buffer
//            length" (the empty text, as COstrel's engine refuses it); the
//            class is always kAny.
// `text` is not null.
inline Status checkText(const char* text, std::size_t textBytes, Strictness strictness,
                        TextClass texts) noexcept {
    const Status status = textLengthStatus(textBytes, strictness);
    if (status != Status::kOk) {
        return status;
    }
    if (findByte(text, textBytes, '\0') != nullptr) {
        return Status::kTextNul;
    }
    if (strictness == Strictness::kLenient) {
        return Status::kOk;
    }
    if (!comesBackWhole(text, textBytes)) {
        return Status::kNotWhole;
    }
    return inTextClass(text, textBytes, texts) ? Status::kOk : Status::kTextClass;
}

// The checks on a token before it is decrypted, first failure first.
//   strict:  "Token is empty", "Token is too long", "Token length is not a
//            multiple of 16", "Token holds a character that is not a
//            lowercase hex digit";
//   lenient: "Token is too long", "Incorrect buffer length" (a length other
//            than 16k or 16k + 1 with k > 0, as COstrel's engine refuses it).
// `token` is not null.
Status checkToken(const char* token, std::size_t tokenChars, Strictness strictness) noexcept;

// Building blocks, encrypting.
// Copies a text to `blocks` and pads it: the blockBytesOf(textBytes) bytes
// written as whole blocks, each read before it is written, so `blocks` may
// be where the text is or anywhere before it.
// Returns false when the text holds a NUL byte, found in the words as they
// pass. The copy and its check in one pass, in registers: a check that read
// the copy back ran into the copy's stores still in flight, and a memmove
// call and a byte loop for the padding before it cost more than the copy;
// together a third of ostrel_encrypt's time outside the cipher over a
// 17-byte text on a Zen 5 core.
inline bool copyPadded(const char* text, std::size_t textBytes, std::uint8_t* blocks) noexcept {
    const std::size_t whole = textBytes - textBytes % kBlockBytes;
    const std::size_t tail = textBytes - whole;  // in the last block, 0 to 7
    std::uint64_t last = 0;
    if (tail >= 4) {
        last = words::load32(text + whole) | std::uint64_t{words::load32(text + textBytes - 4)}
                                                 << (8 * (tail - 4));
    } else if (tail > 0) {
        last = std::uint64_t{static_cast<std::uint8_t>(text[whole])} |
               std::uint64_t{static_cast<std::uint8_t>(text[whole + tail / 2])}
                   << (8 * (tail / 2)) |
               std::uint64_t{static_cast<std::uint8_t>(text[textBytes - 1])} << (8 * (tail - 1));
    }
    // The padding's lanes hold its count, never zero.
    last |= tail == 0 ? 0 : (words::kLanes * (kBlockBytes - tail)) << (8 * tail);
    bool nul = tail != 0 && words::hasZeroLane(last);
    std::size_t at = 0;
#if defined(__SSE2__)
    __m128i zeros = _mm_setzero_si128();
    for (; at + 2 * kBlockBytes <= whole; at += 2 * kBlockBytes) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
        zeros = _mm_or_si128(zeros, _mm_cmpeq_epi8(chunk, _mm_setzero_si128()));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(blocks + at), chunk);
    }
    nul = nul || _mm_movemask_epi8(zeros) != 0;
#endif
    for (; at < whole; at += kBlockBytes) {
        const std::uint64_t word = words::load64(text + at);
        nul = nul || words::hasZeroLane(word);
        words::store64(word, blocks + at);
    }
    if (tail != 0) {
        words::store64(last, blocks + whole);
    }
    return !nul;
}

// Copies a checked text to `blocks` (which may be where the text is, or
// before it) and pads it; returns the blocks' length, blockBytesOf(textBytes),
// all it writes.
inline std::size_t padText(const char* text, std::size_t textBytes, std::uint8_t* blocks) noexcept {
    static_cast<void>(copyPadded(text, textBytes, blocks));
    return blockBytesOf(textBytes);
}

// checkText and padText with each byte read once: the length's checks first,
// writing nothing when they fail; then the text copied and padded into
// `blocks` (blockBytesOf(textBytes) bytes), which may be where it is, and the
// copy checked, wiped when it fails. Sets *blockBytes on success.
inline Status padCheckedText(const char* text, std::size_t textBytes, Strictness strictness,
                             TextClass texts, std::uint8_t* blocks,
                             std::size_t* blockBytes) noexcept {
    Status status = textLengthStatus(textBytes, strictness);
    if (status != Status::kOk) {
        return status;
    }
    const std::size_t padded = blockBytesOf(textBytes);
    if (!copyPadded(text, textBytes, blocks)) {
        status = Status::kTextNul;
    } else if (strictness == Strictness::kStrict) {
        const char* copy = reinterpret_cast<const char*>(blocks);
        if (!comesBackWhole(copy, textBytes)) {
            status = Status::kNotWhole;
        } else if (!inTextClass(copy, textBytes, texts)) {
            status = Status::kTextClass;
        }
    }
    if (status != Status::kOk) {
        secureWipe(blocks, padded);
        return status;
    }
    *blockBytes = padded;
    return status;
}

// Building blocks, decrypting.
// checkToken and the decoding with each character read once: the length's
// checks first, writing nothing when they fail; then the tokenChars / 2
// pairs decoded into as many bytes at `blocks`, where strict rules find a
// character that is no digit (the blocks wiped), and lenient ones skip bad
// pairs and zero-fill what they leave over at the end, as COstrel's
// zero-filled buffer always did. Sets *blockBytes, tokenChars / 2, on
// success.
Status decodeCheckedToken(const char* token, std::size_t tokenChars, Strictness strictness,
                          std::uint8_t* blocks, std::size_t* blockBytes) noexcept;
// The length of the text in `blockBytes` decrypted bytes, which it only
// reads; the text is their first *textBytes bytes.
//   lenient (COstrel's rule, kept on purpose): the padding count is the byte
//            before the FIRST ZERO, read signed, and counts only from 1 to 7;
//            the text is what comes before the first zero once that many
//            bytes at the end are cleared.
//   strict:  any zero byte in the decrypted bytes is "Token's text holds a
//            NUL byte" (a genuine token's text has none and its padding bytes
//            hold the padding count); otherwise both rules give the same text,
//            which must then be of the class ("Token's text is outside the
//            handle's text class"). The padding bytes before the last are
//            not compared.
// Inline, as a records call measures every record's text by it: 35.4 ns a
// 48-digit token of ostrel_decrypt_records, over records in the cache,
// against 36.7 with a call.
inline Status measureText(const std::uint8_t* blocks, std::size_t blockBytes, Strictness strictness,
                          TextClass texts, std::size_t* textBytes) noexcept {
    const void* zero = findByte(reinterpret_cast<const char*>(blocks), blockBytes, '\0');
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
    if (strictness == Strictness::kStrict &&
        !inTextClass(reinterpret_cast<const char*>(blocks), length, texts)) {
        return Status::kTokenTextClass;
    }
    *textBytes = length;
    return Status::kOk;
}

// measureText, and then within the blockBytes bytes: zeros after the text,
// or on a failure all of them wiped.
Status unpadText(std::uint8_t* buffer, std::size_t blockBytes, Strictness strictness,
                 TextClass texts, std::size_t* textBytes) noexcept;

// Whether the `aLength` bytes at `a` and the `bLength` bytes at `b` share a
// byte. Compares addresses as numbers, so any two buffers may be given.
bool overlap(const void* a, std::size_t aLength, const void* b, std::size_t bLength) noexcept;

// A key and the rules its tokens are read and made by.
struct TokenKey {
    TokenKey(const EcbCipher& keyCipher, Strictness keyStrictness, TextClass keyTexts) noexcept
        : cipher(keyCipher), strictness(keyStrictness), texts(keyTexts) {}
    EcbCipher cipher;
    Strictness strictness;
    TextClass texts;
};

// Whole calls on the caller's buffers, as the C interface documents them:
// null checks (output, length, input), an output (its `capacity` bytes) that
// overlaps the input without starting where it does, the checks above, the
// capacity. On a failure the length is 0, the output's first byte zero
// (capacity permitting) and whatever the call wrote wiped; "Output buffer is
// too small" instead sets the length to the capacity needed, and "Input and
// output overlap" the length to 0, and neither writes anything.
Status encryptInto(const TokenKey& key, const char* text, std::size_t textBytes, char* token,
                   std::size_t capacity, std::size_t* tokenLength) noexcept;
// Uses `text` (textCapacity(tokenChars) bytes at least) as the work area.
Status decryptInto(const TokenKey& key, const char* token, std::size_t tokenChars, char* text,
                   std::size_t capacity, std::size_t* textLength) noexcept;
// Decrypts under `from` into `newToken` (rekeyCapacity(tokenChars) bytes at
// least), checks the text under `to`'s rules and encrypts it there in place.
// The plaintext never leaves the buffer and is wiped from it.
Status rekeyInto(const TokenKey& from, const TokenKey& to, const char* token,
                 std::size_t tokenChars, char* newToken, std::size_t capacity,
                 std::size_t* newTokenLength) noexcept;

// The first checks of a whole call that reads a strict token into `output`,
// as decryptInto makes them, with `needed` the capacity it must have. With
// that room, the token's own checks are the caller's: decodeCheckedToken
// into the output makes them.
Status admitStrictToken(const char* token, std::size_t tokenChars, char* output,
                        std::size_t capacity, std::size_t* length, std::size_t needed) noexcept;

// Pads, encrypts and encodes a text into `buffer` (tokenCapacity bytes),
// which may be where the text already is, the digits in place of the blocks
// and a zero after them. Returns the token's length.
std::size_t sealText(const EcbCipher& cipher, const char* text, std::size_t textBytes,
                     std::uint8_t* buffer) noexcept;

// Sets the failure's outputs: length 0 and, capacity permitting, a zero
// first byte. Returns `status`. For callers that fail before a whole call.
Status refuse(Status status, char* output, std::size_t capacity, std::size_t* length) noexcept;

// The key check value: the first kKeyCheckBytes bytes of one block of zeros
// encrypted under the key, in hex, zero-terminated: kKeyCheckCapacity bytes.
inline constexpr std::size_t kKeyCheckBytes = 3;
inline constexpr std::size_t kKeyCheckCapacity = 2 * kKeyCheckBytes + 1;

// Writes the key check value of `cipher`'s key as a whole call writes its
// result: null output or length, then the capacity.
Status keyCheckInto(const EcbCipher& cipher, char* out, std::size_t capacity,
                    std::size_t* length) noexcept;

// COstrel's allocating, throwing forms (throwStatus's exceptions).

// The token of the textBytes bytes at `text` (within kMaxTextBytes, no NUL),
// in the hex encoder's buffer from the library's allocator: the two
// allocations of COstrel::encrypt. The empty text is refused by the engine,
// "Incorrect buffer length", as it always was.
char* encryptText(const CBlowfishEngine& engine, const char* text, std::size_t textBytes);

// The text of a token of tokenChars characters, read by the lenient rules,
// zero-terminated, from the library's allocator: the one allocation of
// COstrel::decrypt. Throws for the lenient checks' failures.
char* decryptToken(const CBlowfishEngine& engine, const char* token, std::size_t tokenChars);

}  // namespace ostrel

#endif
