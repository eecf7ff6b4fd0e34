// SPDX-License-Identifier: MIT
// Text classes and keyrings through the C interface: each class's edges,
// the flags, the ring's checks, and attribution, decryption and rekeying
// under a ring, with tokens made apart from the calls under test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ostrel/blowfish.h"
#include "ostrel/tokens.h"
#include "ostrel/tokens.hpp"
#include "records_loop.h"
#include "support.h"

namespace ostrel::test {
namespace {

using namespace std::string_literals;

// Both texts are longer than the 20 bytes tokenOfBlocks takes and differ from the first byte, so
// they give two distinct keys.
const char kKeyA[] = "QwErTyUiOpAsDfGhJkLzXcVbNmQwErTy";
const char kKeyB[] = "AnotherKeyTextOfThirtyTwoLetters";

// Makes one C handle and frees it at the end of its scope. The constructor uses EXPECT because
// googletest's fatal ASSERT macros return a value of type void, which a constructor does not
// allow.
struct Handle {
    Handle(const char* keyText, unsigned flags) {
        EXPECT_EQ(ostrel_tokens_new(&tokens, keyText, std::strlen(keyText), flags), OSTREL_OK);
    }
    ~Handle() { ostrel_tokens_free(tokens); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ostrel_tokens* tokens = nullptr;
};

// Keeps the status instead of checking it, so that tests can build rings which must be refused.
// The handles are needed only while the ring is made.
struct Ring {
    Ring(std::initializer_list<const ostrel_tokens*> handles) {
        const std::vector<const ostrel_tokens*> list(handles);
        status = ostrel_keyring_new(&ring, list.data(), list.size(), 0);
    }
    ~Ring() { ostrel_keyring_free(ring); }
    Ring(const Ring&) = delete;
    Ring& operator=(const Ring&) = delete;
    ostrel_keyring* ring = nullptr;
    int status = -1;
};

// The token of `blocks` (already padded) under the first 20 bytes of
// `keyText`, made with the bare engine: any padding a program may write.
std::string tokenOfBlocks(const char* keyText, std::string blocks) {
    // The token is built apart from the token calls, so the result can check them. ECB makes no
    // use of the zero chaining block. blocks must be a multiple of 8 bytes long, which the callers
    // see to.
    CBlowfishEngine engine(reinterpret_cast<const std::uint8_t*>(keyText), 20, CipherBlock{0, 0});
    engine.encryptBuffer(reinterpret_cast<std::uint8_t*>(blocks.data()), blocks.size(), ECB);
    return toHex(reinterpret_cast<const std::uint8_t*>(blocks.data()), blocks.size());
}

std::string padded(std::string text) {
    // A text of whole blocks gets no padding at all; otherwise the missing bytes each hold their
    // count. "customer-00012345" has 17 bytes, so seven bytes of 7 follow and the token has 48
    // digits.
    const std::size_t pad = text.size() % 8 == 0 ? 0 : 8 - text.size() % 8;
    return text + std::string(pad, static_cast<char>(pad));
}

std::string tokenOf(const char* keyText, const std::string& text) {
    return tokenOfBlocks(keyText, padded(text));
}

int encryptStatus(const ostrel_tokens* tokens, const std::string& text) {
    std::string out(ostrel_token_capacity(text.size()) + 1, '\0');
    std::size_t length = 0;
    return ostrel_encrypt(tokens, text.data(), text.size(), out.data(), out.size() - 1, &length);
}

struct Decrypted {
    int status;
    std::string text;
};

Decrypted decrypt(const ostrel_tokens* tokens, const std::string& token) {
    std::string out(ostrel_text_capacity(token.size()), 'x');
    std::size_t length = 0;
    const int status =
        ostrel_decrypt(tokens, token.data(), token.size(), out.data(), out.size(), &length);
    return {status, out.substr(0, length)};
}

// One text and whether each class must take it. Every printable text is also in the UTF-8 class,
// so printable is true only where utf8 is.
struct ClassCase {
    const char* what;
    std::string text;
    bool utf8;
    bool printable;
};

// Each kind of ill-formed UTF-8, each boundary byte of both classes.
const std::vector<ClassCase>& classCases() {
    // Every text must be one that a handle without a class encrypts: not empty, no NUL, and no
    // whole block ending in a byte from 1 to 7. Some literals are split because a hex escape takes
    // every hex digit after it: "\x01a" would be the single byte 0x1a. The list is built once, on
    // first use.
    static const std::vector<ClassCase> cases = {
        {"ASCII letters", "customer-00012345", true, true},
        {"space, the first printable", " a ", true, true},
        {"tilde, the last printable", "~~", true, true},
        {"unit separator 0x1f", "a\x1f", false, false},
        {"SOH 0x01",
         "\x01"
         "a",
         false, false},
        {"tab", "a\tb", true, false},
        {"line feed", "a\nb", true, false},
        {"carriage return", "a\rb", true, false},
        {"vertical tab 0x0b", "a\vb", false, false},
        {"escape 0x1b", "a\x1b", false, false},
        {"DEL 0x7f", "a\x7f", false, false},
        {"U+0080, the first two-byte", "\xc2\x80", true, false},
        {"U+07FF, the last two-byte", "\xdf\xbf", true, false},
        {"U+0800, the first three-byte", "\xe0\xa0\x80", true, false},
        {"U+D7FF, before the surrogates", "\xed\x9f\xbf", true, false},
        {"U+E000, after the surrogates", "\xee\x80\x80", true, false},
        {"U+FFFF", "\xef\xbf\xbf", true, false},
        {"U+10000, the first four-byte", "\xf0\x90\x80\x80", true, false},
        {"U+10FFFF, the last code point", "\xf4\x8f\xbf\xbf", true, false},
        {"e-acute", "caf\xc3\xa9", true, false},
        {"overlong two-byte C0", "\xc0\x80", false, false},
        {"overlong two-byte C1", "\xc1\xbf", false, false},
        {"overlong three-byte", "\xe0\x9f\xbf", false, false},
        {"overlong four-byte", "\xf0\x8f\xbf\xbf", false, false},
        {"first surrogate U+D800", "\xed\xa0\x80", false, false},
        {"last surrogate U+DFFF", "\xed\xbf\xbf", false, false},
        {"above U+10FFFF", "\xf4\x90\x80\x80", false, false},
        {"lead F5", "\xf5\x80\x80\x80", false, false},
        {"byte FF", "a\xff", false, false},
        {"lone continuation byte",
         "a\x80"
         "b",
         false, false},
        {"sequence cut short at the end", "ab\xe2\x82", false, false},
        {"sequence cut short by ASCII",
         "\xe2\x82"
         "a",
         false, false},
        {"two-byte lead then lead", "\xc3\xc3\xa9", false, false},
        {"four-byte sequence cut after three",
         "\xf0\x9f\x98"
         "a",
         false, false},
        {"full block of ASCII", "abcdefgh", true, true},
        {"two-byte character across a block", "abcdefg\xc3\xa9", true, false},
    };
    return cases;
}

TEST(TextClasses, EncryptionAndDecryptionKeepToTheClassAtEveryEdge) {
    const Handle any(kKeyA, 0);
    const Handle utf8(kKeyA, OSTREL_TEXTS_UTF8);
    const Handle printable(kKeyA, OSTREL_TEXTS_PRINTABLE);
    for (const ClassCase& c : classCases()) {
        SCOPED_TRACE(c.what);
        // With no class each text goes through, which shows that a refusal under the other two
        // handles comes from the class alone; all three share one key.
        EXPECT_EQ(encryptStatus(any.tokens, c.text), OSTREL_OK);
        EXPECT_EQ(encryptStatus(utf8.tokens, c.text), c.utf8 ? OSTREL_OK : OSTREL_E_TEXT_CLASS);
        EXPECT_EQ(encryptStatus(printable.tokens, c.text),
                  c.printable ? OSTREL_OK : OSTREL_E_TEXT_CLASS);
        // A token made by a program that knows no class.
        const std::string token = tokenOf(kKeyA, c.text);
        // tokenOf pads and encrypts without a class check, so even texts the other two handles
        // would not encrypt reach their decryption.
        EXPECT_EQ(decrypt(any.tokens, token).text, c.text);
        const Decrypted underUtf8 = decrypt(utf8.tokens, token);
        EXPECT_EQ(underUtf8.status, c.utf8 ? OSTREL_OK : OSTREL_E_TOKEN_TEXT_CLASS);
        EXPECT_EQ(underUtf8.text, c.utf8 ? c.text : "");
        EXPECT_EQ(decrypt(printable.tokens, token).status,
                  c.printable ? OSTREL_OK : OSTREL_E_TOKEN_TEXT_CLASS);
    }
}

TEST(TextClasses, TheStrictChecksBeforeComeFirst) {
    const Handle utf8(kKeyA, OSTREL_TEXTS_UTF8);
    EXPECT_EQ(encryptStatus(utf8.tokens, ""), OSTREL_E_TEXT_EMPTY);
    // The s suffix keeps the bytes after the NUL. NUL is outside the UTF-8 class too, so this
    // shows which of two fitting statuses wins.
    EXPECT_EQ(encryptStatus(utf8.tokens, "a\0b"s), OSTREL_E_TEXT_NUL);
    // Eight bytes fill a block, so no padding is added and the final 3 would be taken for a
    // padding count on the way back. 0x03 is also a control byte outside the class, yet
    // OSTREL_E_NOT_WHOLE comes first.
    EXPECT_EQ(encryptStatus(utf8.tokens, "abcdefg\x03"), OSTREL_E_NOT_WHOLE);
    // Zero padding decrypts to a last byte of 0, which is no count, so the zeros stay in the text
    // and the NUL check meets them before the class check.
    EXPECT_EQ(decrypt(utf8.tokens, tokenOfBlocks(kKeyA, "ab\0\0\0\0\0\0"s)).status,
              OSTREL_E_TOKEN_TEXT_NUL);
}

TEST(TextClasses, OneClassAndNeverWithLenient) {
    // Two classes together, a class with OSTREL_LENIENT, and two flags that belong to the records
    // calls: no handle takes them, whichever of the three constructors is asked.
    const unsigned refused[] = {
        OSTREL_TEXTS_UTF8 | OSTREL_TEXTS_PRINTABLE, OSTREL_LENIENT | OSTREL_TEXTS_UTF8,
        OSTREL_LENIENT | OSTREL_TEXTS_PRINTABLE, OSTREL_KEEP_INPUT, OSTREL_KEEP_GOING};
    const std::string path = dataPath("tokens-host-key.txt");
    for (unsigned flags : refused) {
        SCOPED_TRACE(flags);
        ostrel_tokens* tokens = nullptr;
        EXPECT_EQ(ostrel_tokens_new(&tokens, kKeyA, sizeof kKeyA - 1, flags), OSTREL_E_BAD_FLAGS);
        // The test sets up no environment, so this answer depends on the flags being checked
        // before the key is looked for.
        EXPECT_EQ(ostrel_tokens_from_env(&tokens, flags), OSTREL_E_BAD_FLAGS);
        EXPECT_EQ(ostrel_tokens_from_file(&tokens, path.c_str(), flags), OSTREL_E_BAD_FLAGS);
        EXPECT_EQ(tokens, nullptr);
    }
    for (unsigned flags : {OSTREL_TEXTS_UTF8, OSTREL_TEXTS_PRINTABLE}) {
        ostrel_tokens* tokens = nullptr;
        ASSERT_EQ(ostrel_tokens_from_file(&tokens, path.c_str(), flags), OSTREL_OK);
        ostrel_tokens_free(tokens);
    }
}

TEST(Keyring, RingsOfOneToSixteenStrictHandlesOfOneClassOfDistinctKeys) {
    const Handle a(kKeyA, OSTREL_TEXTS_PRINTABLE);
    const Handle b(kKeyB, OSTREL_TEXTS_PRINTABLE);
    const Handle sameAsA(kKeyA, OSTREL_TEXTS_PRINTABLE);
    const Handle utf8(kKeyB, OSTREL_TEXTS_UTF8);
    const Handle lenient(kKeyB, OSTREL_LENIENT);
    const ostrel_tokens* pair[] = {a.tokens, b.tokens};
    // The pointer starts as a non-null value that points at no ring, so the null seen after the
    // refused flags must have been written by the call. It must not be freed before a call has set
    // it.
    ostrel_keyring* ring = reinterpret_cast<ostrel_keyring*>(&ring);
    EXPECT_EQ(ostrel_keyring_new(nullptr, pair, 2, 0), OSTREL_E_NULL_ARGUMENT);
    EXPECT_EQ(ostrel_keyring_new(&ring, pair, 2, 1), OSTREL_E_BAD_FLAGS);
    EXPECT_EQ(ring, nullptr);
    EXPECT_EQ(ostrel_keyring_new(&ring, nullptr, 2, 0), OSTREL_E_NULL_ARGUMENT);
    EXPECT_EQ(ostrel_keyring_new(&ring, pair, 0, 0), OSTREL_E_BAD_KEYRING);
    // pair holds two handles, so a count of 17 has to be refused before the list is read.
    EXPECT_EQ(ostrel_keyring_new(&ring, pair, 17, 0), OSTREL_E_BAD_KEYRING);
    EXPECT_EQ(Ring({a.tokens, nullptr}).status, OSTREL_E_NULL_ARGUMENT);
    EXPECT_EQ(Ring({a.tokens, utf8.tokens}).status, OSTREL_E_BAD_KEYRING);
    EXPECT_EQ(Ring({lenient.tokens}).status, OSTREL_E_BAD_KEYRING);
    // sameAsA is a separate handle made from kKeyA and does not stand next to a in the list, so
    // the check has to compare keys, not pointers or neighbours.
    EXPECT_EQ(Ring({a.tokens, b.tokens, sameAsA.tokens}).status, OSTREL_E_KEY_TWICE);
    EXPECT_EQ(ostrel_status_is_key_error(OSTREL_E_KEY_TWICE), 1);
    EXPECT_EQ(Ring({a.tokens}).status, OSTREL_OK);

    std::vector<std::string> keys;
    // Handle cannot be copied, so the vector holds pointers, which also lets the test destroy the
    // handles while the ring lives on.
    std::vector<Handle*> handles;
    std::vector<const ostrel_tokens*> sixteen;
    for (int i = 0; i < 17; ++i) {
        // The three digits fall on bytes 15 to 17, within the 20 that tokenOfBlocks uses, so all
        // seventeen keys differ. Starting at 100 keeps the number at three digits.
        keys.push_back("KeyTextNumber-" + std::to_string(100 + i) + "-of-the-ring");
        handles.push_back(new Handle(keys.back().c_str(), 0));
        sixteen.push_back(handles.back()->tokens);
    }
    EXPECT_EQ(ostrel_keyring_new(&ring, sixteen.data(), 17, 0), OSTREL_E_BAD_KEYRING);
    ASSERT_EQ(ostrel_keyring_new(&ring, sixteen.data(), 16, 0), OSTREL_OK);
    for (Handle* handle : handles) {
        delete handle;  // the ring keeps what it needs
    }
    std::size_t index = 0;
    // This token was not made under a known key, so any number of the sixteen may read it. The
    // test holds only the rule that an index is given exactly when the status is OSTREL_OK.
    const int any = ostrel_keyring_attribute(ring, "0123456789abcdef", 16, &index);
    EXPECT_EQ(any == OSTREL_OK, index != SIZE_MAX);
    const std::string token = tokenOf(keys[15].c_str(), "x");
    const int status = ostrel_keyring_attribute(ring, token.data(), token.size(), &index);
    // Without a class a wrong key often reads a single block: eight bytes with no zero and a last
    // byte outside 1 to 7 are enough, which random bytes meet about 94 times in 100. With fifteen
    // other keys the answer is therefore usually ambiguous; if not, it must name the last key.
    EXPECT_TRUE(status == OSTREL_E_AMBIGUOUS || (status == OSTREL_OK && index == 15)) << status;
    ostrel_keyring_free(ring);
    // Ring's destructor depends on this: a refused ring leaves its pointer null.
    ostrel_keyring_free(nullptr);
}

// An 8-byte printable text whose token under `keyText` also reads, printable,
// under `otherKeyText`: found by trying texts, as a wrong key meets them.
std::string textReadingUnderBoth(const char* keyText, const char* otherKeyText) {
    CBlowfishEngine other(reinterpret_cast<const std::uint8_t*>(otherKeyText), 20,
                          CipherBlock{0, 0});
    // The loop has no limit and ends when a text is found; eight random bytes are all printable in
    // (95/256)^8 of cases, about one try in 2,800.
    for (std::uint32_t n = 0;; ++n) {
        // Adding 10000000 and dropping the first digit pads n to seven digits: 5 gives "t0000005".
        // Eight bytes fill one block, so there is no padding for the other key to check, which is
        // what makes a double reading this easy to find.
        std::string text = "t" + std::to_string(10000000 + n).substr(1);
        Bytes blocks = fromHex(tokenOf(keyText, text));
        other.decryptBuffer(blocks.data(), blocks.size(), ECB);
        bool printable = blocks.back() < 1 || blocks.back() > 7;
        for (std::uint8_t byte : blocks) {
            printable = printable && byte >= 0x20 && byte <= 0x7e;
        }
        if (printable) {
            return text;
        }
    }
}

struct Attributed {
    int status;
    std::size_t index;
};

Attributed attribute(const ostrel_keyring* ring, const std::string& token) {
    // 0 is a valid index, so a SIZE_MAX in a result was written by the call.
    std::size_t index = 0;
    const int status = ostrel_keyring_attribute(ring, token.data(), token.size(), &index);
    return {status, index};
}

TEST(Keyring, AttributesToTheOneKeyATokenReadsUnder) {
    const Handle a(kKeyA, OSTREL_TEXTS_PRINTABLE);
    const Handle b(kKeyB, OSTREL_TEXTS_PRINTABLE);
    const Ring ring({a.tokens, b.tokens});
    ASSERT_EQ(ring.status, OSTREL_OK);
    const std::string both = textReadingUnderBoth(kKeyA, kKeyB);
    const std::string longText(300, 'q');     // read a piece at a time
    const std::string longerText(3000, 'r');  // read from its digits once for each key
    struct Case {
        const char* what;
        std::string token;
        int status;
        std::size_t index;
    };
    // In the long foreign-padding rows one byte of the claimed padding is wrong: 300 q's and 04 04
    // 01 04 end in 4, so four bytes are checked and the third fails. The row with X replaces the
    // last of 6000 digits, which keeps the length a multiple of 16 and leaves only the digit at
    // fault. In the padding of 8, 8 is no count, so those bytes stay in the text, and 0x08 is not
    // printable.
    const Case cases[] = {
        {"primary's", tokenOf(kKeyA, "customer-00012345"), OSTREL_OK, 0},
        {"other's", tokenOf(kKeyB, "customer-00012345"), OSTREL_OK, 1},
        {"full block, primary's", tokenOf(kKeyA, "abcdefgh"), OSTREL_OK, 0},
        {"three full blocks, other's", tokenOf(kKeyB, "abcdefghijklmnopqrstuvwx"), OSTREL_OK, 1},
        {"long text, other's", tokenOf(kKeyB, longText), OSTREL_OK, 1},
        {"longer text, other's", tokenOf(kKeyB, longerText), OSTREL_OK, 1},
        {"longer text, not hex at the end", tokenOf(kKeyB, longerText).substr(0, 5999) + "X",
         OSTREL_E_NOT_HEX, SIZE_MAX},
        {"longer text, foreign padding", tokenOfBlocks(kKeyA, longerText + "abcde\x01\x03\x03"), 29,
         SIZE_MAX},
        {"long text, foreign padding", tokenOfBlocks(kKeyB, longText + "\x04\x04\x01\x04"), 29,
         SIZE_MAX},
        {"foreign padding", tokenOfBlocks(kKeyA, "abc\x05\x05\x05\x01\x05"), 29, SIZE_MAX},
        {"zero padding", tokenOfBlocks(kKeyA, "abcdef\0\0"s), 29, SIZE_MAX},
        {"padding of 8", tokenOfBlocks(kKeyA, "abcdefgh" + std::string(8, '\x08')), 29, SIZE_MAX},
        {"text outside the class", tokenOf(kKeyA, "caf\xc3\xa9"), 29, SIZE_MAX},
        {"reads under both", tokenOf(kKeyA, both), OSTREL_E_AMBIGUOUS, SIZE_MAX},
        {"not a multiple of 16", "0123456789abcde", OSTREL_E_TOKEN_LENGTH, SIZE_MAX},
        {"uppercase digit", "0123456789ABCDEF", OSTREL_E_NOT_HEX, SIZE_MAX},
        {"empty", "", OSTREL_E_TOKEN_EMPTY, SIZE_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Attributed got = attribute(ring.ring, c.token);
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.index, c.index);
    }
    // The single handle's strict decryption still reads foreign padding.
    const Case& foreign = *std::find_if(std::begin(cases), std::end(cases), [](const Case& c) {
        return std::string_view(c.what) == "foreign padding";
    });
    // The ring is stricter than one handle: the bytes 5 5 5 1 5 are stripped by their last value
    // here, while the ring wants all five equal.
    EXPECT_EQ(decrypt(a.tokens, foreign.token).text, "abc");
    std::size_t index = 0;
    EXPECT_EQ(ostrel_keyring_attribute(nullptr, "0123456789abcdef", 16, &index),
              OSTREL_E_NULL_ARGUMENT);
    EXPECT_EQ(index, SIZE_MAX);
    EXPECT_EQ(ostrel_keyring_attribute(ring.ring, "0123456789abcdef", 16, nullptr),
              OSTREL_E_NULL_ARGUMENT);
    EXPECT_EQ(ostrel_keyring_attribute(ring.ring, nullptr, 16, &index), OSTREL_E_TOKEN_NULL);
}

TEST(Keyring, DecryptsAndRekeysToThePrimary) {
    const Handle a(kKeyA, OSTREL_TEXTS_UTF8);
    const Handle b(kKeyB, OSTREL_TEXTS_UTF8);
    const Ring ring({a.tokens, b.tokens});
    ASSERT_EQ(ring.status, OSTREL_OK);
    for (const std::string& text : {"customer-00012345"s, "abcdefgh"s, "caf\xc3\xa9"s,
                                    std::string(1000, 'z') + "\xe2\x82\xac"}) {
        for (const char* key : {kKeyA, kKeyB}) {
            const std::string token = tokenOf(key, text);
            // The comparison is between pointers, which holds because the loop goes over the two
            // arrays themselves.
            const std::size_t expectedIndex = key == kKeyA ? 0 : 1;
            std::string out(ostrel_text_capacity(token.size()), 'x');
            std::size_t length = 0;
            std::size_t index = 0;
            ASSERT_EQ(ostrel_keyring_decrypt(ring.ring, token.data(), token.size(), out.data(),
                                             out.size(), &length, &index),
                      OSTREL_OK);
            EXPECT_EQ(out.substr(0, length), text);
            // The rest of the buffer must be zero, so the padding bytes and the x's are gone after
            // the call.
            EXPECT_EQ(out.find_first_not_of('\0', length), std::string::npos);
            EXPECT_EQ(index, expectedIndex);

            std::string rekeyed(ostrel_rekey_capacity(token.size()), 'x');
            ASSERT_EQ(ostrel_keyring_rekey(ring.ring, token.data(), token.size(), rekeyed.data(),
                                           rekeyed.size(), &length, &index),
                      OSTREL_OK);
            // A token already under the primary comes back unchanged, because ECB with fixed
            // padding gives one token for one text.
            EXPECT_EQ(rekeyed.substr(0, length), tokenOf(kKeyA, text));
            EXPECT_EQ(index, expectedIndex);

            // In place, where the token was.
            std::string inPlace = token + '\0';
            // Output may start exactly where the token does. The string is one byte longer than
            // the token, and that length is the capacity offered; decryption below is offered the
            // token's own length, since its text is at most half of it.
            ASSERT_EQ(ostrel_keyring_rekey(ring.ring, inPlace.data(), token.size(), inPlace.data(),
                                           inPlace.size(), &length, &index),
                      OSTREL_OK);
            EXPECT_EQ(inPlace.substr(0, length), tokenOf(kKeyA, text));
            inPlace = token;
            ASSERT_EQ(ostrel_keyring_decrypt(ring.ring, inPlace.data(), token.size(),
                                             inPlace.data(), inPlace.size(), &length, &index),
                      OSTREL_OK);
            EXPECT_EQ(inPlace.substr(0, length), text);
        }
    }
}

TEST(Keyring, FailuresLeaveNoResultAndNoIndex) {
    const Handle a(kKeyA, OSTREL_TEXTS_PRINTABLE);
    const Handle b(kKeyB, OSTREL_TEXTS_PRINTABLE);
    const Ring ring({a.tokens, b.tokens});
    const std::string outside = tokenOf(kKeyB, "caf\xc3\xa9-and-more");
    // length and index start with values that the first failure must not leave, so the checks
    // after it show that the call wrote them.
    std::size_t length = 9;
    std::size_t index = 0;
    std::string out(ostrel_rekey_capacity(outside.size()), 'x');
    EXPECT_EQ(ostrel_keyring_rekey(ring.ring, outside.data(), outside.size(), out.data(),
                                   out.size(), &length, &index),
              OSTREL_E_UNDER_NO_KEY);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(index, SIZE_MAX);
    // Half the token's digits is the number of decoded bytes: 32 digits, 16 bytes. They must be
    // zero afterwards, or text decrypted during the failed attempt would be left in the caller's
    // buffer.
    EXPECT_EQ(out.substr(0, outside.size() / 2), std::string(outside.size() / 2, '\0'))
        << "the decoded blocks are wiped";
    EXPECT_EQ(ostrel_keyring_decrypt(ring.ring, outside.data(), outside.size(), out.data(),
                                     out.size(), &length, &index),
              OSTREL_E_UNDER_NO_KEY);
    EXPECT_EQ(out[0], '\0');

    const std::string token = tokenOf(kKeyB, "customer-00012345");
    // One byte short of what the token's length calls for is refused, though this text of 17 bytes
    // would fit: the check goes by the token's size, not the text's.
    EXPECT_EQ(ostrel_keyring_decrypt(ring.ring, token.data(), token.size(), out.data(),
                                     ostrel_text_capacity(token.size()) - 1, &length, &index),
              OSTREL_E_TOO_SMALL);
    EXPECT_EQ(length, ostrel_text_capacity(token.size()));
    EXPECT_EQ(index, SIZE_MAX);
    EXPECT_EQ(ostrel_keyring_rekey(ring.ring, token.data(), token.size(), out.data(),
                                   ostrel_rekey_capacity(token.size()) - 1, &length, &index),
              OSTREL_E_TOO_SMALL);
    EXPECT_EQ(length, ostrel_rekey_capacity(token.size()));
    // An output that starts one byte into the token is refused, unlike the exact overlap of the
    // in-place calls. The cast takes const off token's own bytes, so the test counts on a refusal
    // before anything is written.
    EXPECT_EQ(
        ostrel_keyring_decrypt(ring.ring, token.data(), token.size(),
                               const_cast<char*>(token.data()) + 1, token.size(), &length, &index),
        OSTREL_E_OVERLAP);
    EXPECT_EQ(ostrel_keyring_decrypt(nullptr, token.data(), token.size(), out.data(), out.size(),
                                     &length, &index),
              OSTREL_E_NULL_ARGUMENT);
    EXPECT_EQ(ostrel_keyring_decrypt(ring.ring, token.data(), token.size(), out.data(), out.size(),
                                     &length, nullptr),
              OSTREL_E_NULL_ARGUMENT);
    EXPECT_EQ(ostrel_keyring_rekey(ring.ring, nullptr, 16, out.data(), out.size(), &length, &index),
              OSTREL_E_TOKEN_NULL);
}

// A records call under a ring, its output, status and counts.
struct RingRecords {
    int status;
    std::string out;
    std::size_t records;
    std::vector<ostrel_record_failure> failures;
    std::vector<std::size_t> sizes;
};

// Calls twice: first with no buffer to learn the size, then with exactly that many bytes, so the
// size reported must be enough.
RingRecords ringRecords(Turn turn, const ostrel_keyring* ring, std::size_t keys,
                        const std::string& in, unsigned flags) {
    // An input of n bytes has at most n + 1 records, so the failure list has room for all of them.
    // The counts start at 99 so that a slot the call leaves alone shows up.
    RingRecords got{0, "", 0, std::vector<ostrel_record_failure>(in.size() + 1),
                    std::vector<std::size_t>(keys + 3, 99)};
    ostrel_records_result result = {sizeof result, got.failures.data(), got.failures.size(), 0, 0};
    std::size_t needed = 0;
    const int asked = ringRecordsCall(turn, ring, in.data(), in.size(), '\n', flags, nullptr, 0,
                                      &needed, &result, got.sizes.data());
    // The measuring call may succeed only when there is nothing to write. Without
    // OSTREL_KEEP_GOING it must still answer OSTREL_E_TOO_SMALL rather than the status of a
    // failing record, so the size check comes first.
    EXPECT_TRUE(asked == OSTREL_E_TOO_SMALL || (asked == OSTREL_OK && needed == 0)) << asked;
    // Decrypted text is shorter than its token, so the smaller bound holds only when no token can
    // be copied to the output: a decryption without OSTREL_KEEP_INPUT.
    const std::size_t bound = (flags & OSTREL_KEEP_INPUT) != 0 || turn == Turn::kRekey
                                  ? ostrel_rekey_records_bound(in.size())
                                  : ostrel_decrypt_records_bound(in.size());
    EXPECT_LE(needed, bound);
    got.out.assign(needed, 'x');
    std::size_t length = 0;
    got.status = ringRecordsCall(turn, ring, in.data(), in.size(), '\n', flags, got.out.data(),
                                 got.out.size(), &length, &result, got.sizes.data());
    got.out.resize(length);
    got.records = result.records;
    // failed is capped at the list's size, so this can only shorten the list and never adds empty
    // entries to it.
    got.failures.resize(std::min(result.failed, got.failures.size()));
    return got;
}

TEST(KeyringRecords, EachRecordAsTheSingleCallsAndCountedByKey) {
    const Handle a(kKeyA, OSTREL_TEXTS_UTF8);
    const Handle b(kKeyB, OSTREL_TEXTS_UTF8);
    const Ring ring({a.tokens, b.tokens});
    // Printable under B, so UTF-8 too.
    const std::string both = textReadingUnderBoth(kKeyA, kKeyB);
    std::vector<std::string> records;
    std::uint32_t seed = 12345;
    // The comma steps the seed first and returns its upper 16 bits; the low bits of such a
    // generator repeat after short runs. Unsigned arithmetic wraps, which the step relies on.
    const auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
    for (int i = 0; i < 700; ++i) {
        const std::string text = "customer-" + std::to_string(i) +
                                 std::string(next() % 20, static_cast<char>('a' + i % 26));
        switch (next() % 10) {
            case 0:
                // Reads under B, but its line feed is the record delimiter: decryption cannot
                // write it as one record, while rekeying can.
                records.push_back(tokenOf(kKeyB, text + "\n" + text));
                break;
            case 1:
                // The 0x01 puts the text outside the class, except where it completes a block:
                // after 15 bytes it is the format's own one-byte padding, and the token reads as
                // the text without it. The expected outcome therefore comes from ringByLoop, not
                // from the case number.
                records.push_back(tokenOf(kKeyA, text + "\x01"));
                break;
            case 2:
                records.push_back(tokenOfBlocks(kKeyB, "abcdefg\x02"));
                break;
            case 3:
                records.push_back(text);
                break;
            case 4:
                records.push_back(tokenOf(kKeyA, both));
                break;
            case 5:
                records.push_back("");
                break;
            case 6:
            case 7:
                records.push_back(tokenOf(kKeyB, text));
                break;
            default:
                records.push_back(tokenOf(kKeyA, text));
                break;
        }
    }
    records.push_back(tokenOf(kKeyB, std::string(40000, 'L')));  // builds the tables
    std::string in;
    for (const std::string& record : records) {
        in += record + '\n';
    }
    for (Turn turn : {Turn::kDecrypt, Turn::kRekey}) {
        for (bool keepInput : {false, true}) {
            SCOPED_TRACE(std::string(turn == Turn::kDecrypt ? "decrypt" : "rekey") +
                         (keepInput ? ", keeping input" : ""));
            std::vector<std::size_t> wantSizes;
            const Outcome want =
                ringByLoop(turn, ring.ring, 2, in, '\n', true, keepInput, wantSizes);
            const RingRecords got = ringRecords(
                turn, ring.ring, 2, in, OSTREL_KEEP_GOING | (keepInput ? OSTREL_KEEP_INPUT : 0u));
            ASSERT_EQ(got.status, OSTREL_OK);
            EXPECT_EQ(got.out, want.out);
            EXPECT_EQ(got.records, records.size());
            EXPECT_EQ(got.sizes, wantSizes);
            EXPECT_EQ(got.failures, want.failures);
            // Makes sure the comparison above covers a good number of failures and not two nearly
            // empty lists.
            EXPECT_GT(want.failures.size(), 100u);
            // Without OSTREL_KEEP_GOING the call stops at the first failure,
            // and counts the records up to it.
            const Outcome wantStopped =
                ringByLoop(turn, ring.ring, 2, in, '\n', false, keepInput, wantSizes);
            const RingRecords stopped =
                ringRecords(turn, ring.ring, 2, in, keepInput ? OSTREL_KEEP_INPUT : 0u);
            EXPECT_EQ(stopped.status, wantStopped.status);
            EXPECT_EQ(stopped.records, wantStopped.records);
            // Even the records finished before the failure are not reported as output; the length
            // is 0.
            EXPECT_EQ(stopped.out, "");
            EXPECT_EQ(stopped.sizes, wantSizes);
        }
    }
    // A rekey's second run changes nothing, and counts every token under
    // the primary, ambiguous or unreadable.
    const RingRecords once =
        ringRecords(Turn::kRekey, ring.ring, 2, in, OSTREL_KEEP_GOING | OSTREL_KEEP_INPUT);
    const RingRecords twice =
        ringRecords(Turn::kRekey, ring.ring, 2, once.out, OSTREL_KEEP_GOING | OSTREL_KEEP_INPUT);
    EXPECT_EQ(twice.out, once.out);
    EXPECT_EQ(twice.sizes[1], 0u);
    // An exact sum here: no token rewritten under the primary also reads under B, which a change
    // of the records or keys could alter.
    EXPECT_EQ(twice.sizes[0], once.sizes[0] + once.sizes[1]);
}

TEST(KeyringRecords, TheChecksBeforeAnyRecord) {
    const Handle a(kKeyA, OSTREL_TEXTS_PRINTABLE);
    const Ring ring({a.tokens});
    const std::string token = tokenOf(kKeyA, "abc") + "\n";
    char out[64];
    std::size_t length = 7;
    // One key and the three other outcomes make four slots; the 9s, like the 5s in result, must be
    // cleared even when the call is refused.
    std::size_t sizes[4] = {9, 9, 9, 9};
    ostrel_records_result result = {sizeof result, nullptr, 0, 5, 5};
    EXPECT_EQ(
        ostrel_keyring_decrypt_records(ring.ring, token.data(), token.size(), '\n', OSTREL_LENIENT,
                                       out, sizeof out, &length, &result, sizes),
        OSTREL_E_BAD_FLAGS);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(result.records, 0u);
    EXPECT_EQ(sizes[0] + sizes[1] + sizes[2] + sizes[3], 0u);
    EXPECT_EQ(ostrel_keyring_rekey_records(nullptr, token.data(), token.size(), '\n', 0, out,
                                           sizeof out, &length, &result, sizes),
              OSTREL_E_NULL_ARGUMENT);
    // a is a hex digit, so as a delimiter it could not be told from a token's own digits.
    EXPECT_EQ(ostrel_keyring_rekey_records(ring.ring, token.data(), token.size(), 'a', 0, out,
                                           sizeof out, &length, &result, sizes),
              OSTREL_E_BAD_DELIMITER);
    EXPECT_EQ(ostrel_keyring_rekey_records(ring.ring, nullptr, 3, '\n', 0, out, sizeof out, &length,
                                           &result, nullptr),
              OSTREL_E_TOKEN_NULL);
    // The plain records calls take no OSTREL_KEEP_INPUT.
    EXPECT_EQ(ostrel_decrypt_records(a.tokens, token.data(), token.size(), '\n',
                                     OSTREL_KEEP_GOING | OSTREL_KEEP_INPUT, out, sizeof out,
                                     &length, &result),
              OSTREL_E_BAD_FLAGS);
    ASSERT_EQ(ostrel_keyring_decrypt_records(ring.ring, token.data(), token.size(), '\n', 0, out,
                                             sizeof out, &length, &result, sizes),
              OSTREL_OK);
    EXPECT_EQ(std::string(out, length), "abc\n");
    EXPECT_EQ(sizes[0], 1u);
}

TEST(Keyring, TheCppFaceThrowsTheStatusesAndOutlivesItsCiphers) {
    // Held in optionals so that both ciphers can be destroyed while the ring made from them is
    // still in use.
    std::optional<TokenCipher> a(std::in_place, kKeyA, OSTREL_TEXTS_PRINTABLE);
    std::optional<TokenCipher> b(std::in_place, kKeyB, OSTREL_TEXTS_PRINTABLE);
    const std::string token = b->encrypt("customer-00012345");
    const std::string primarys = a->encrypt("customer-00012345");
    Keyring ring({*a, *b});
    a.reset();
    b.reset();
    EXPECT_EQ(ring.size(), 2u);
    EXPECT_EQ(ring.attribute(token), 1u);
    std::size_t index = 9;
    EXPECT_EQ(ring.decrypt(token, &index), "customer-00012345");
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(ring.rekey(token), primarys);
    EXPECT_EQ(ring.rekey(primarys, &index), primarys);
    EXPECT_EQ(index, 0u);
    const std::string outside = tokenOf(kKeyB, "caf\xc3\xa9");
    try {
        ring.decrypt(outside);
        ADD_FAILURE() << "decrypted";
    } catch (const TokenError& error) {
        EXPECT_EQ(error.status(), OSTREL_E_UNDER_NO_KEY);
        EXPECT_STREQ(error.what(), "Token reads under none of the keys");
    }
    const TokenCipher same(kKeyA, OSTREL_TEXTS_PRINTABLE);
    try {
        Keyring twice({same, same});
        ADD_FAILURE() << "made";
    } catch (const TokenError& error) {
        EXPECT_EQ(error.status(), OSTREL_E_KEY_TWICE);
    }
    const std::string lines = token + "\n" + outside + "\n" + primarys + "\n";
    // Cuts off the last two lines with their line feeds, which leaves the first token alone.
    EXPECT_EQ(
        ring.rekeyRecords(lines.substr(0, lines.size() - outside.size() - 1 - primarys.size() - 1)),
        primarys + "\n");
    try {
        ring.decryptRecords(lines);
        ADD_FAILURE() << "decrypted";
    } catch (const RecordError& error) {
        EXPECT_EQ(error.status(), OSTREL_E_UNDER_NO_KEY);
        EXPECT_EQ(error.index(), 1u);
    }
    std::vector<ostrel_record_failure> failures;
    std::vector<std::size_t> sizes;
    // Passing a failure list makes the call go on past the second line, and true keeps that line's
    // token in the output.
    EXPECT_EQ(ring.rekeyRecords(lines, '\n', failures, true, &sizes),
              primarys + "\n" + outside + "\n" + primarys + "\n");
    // In order: primary, other key, ambiguous, under no key, malformed.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{1, 1, 0, 1, 0}));
    ASSERT_EQ(failures.size(), 1u);
    // Without keeping the input, the failed record leaves an empty line, so the output still lines
    // up with the tokens.
    EXPECT_EQ(ring.decryptRecords(lines, '\n', failures),
              "customer-00012345\n\ncustomer-00012345\n");
    Keyring moved(std::move(ring));
    EXPECT_EQ(moved.attribute(token), 1u);
    // After the move the old object still answers with a TokenError, and the new one has the keys
    // in the same order.
    EXPECT_THROW(ring.attribute(token), TokenError);  // NOLINT: moved from on purpose
}

// What a call made of a token: its result, or its status's name and message.
std::string outcomeOf(int status, const std::string& result) {
    return status == OSTREL_OK
               ? result
               : std::string(ostrel_status_name(status)) + " " + ostrel_strerror(status);
}

// Gives a C++ call's outcome in the same form as outcomeOf, so both interfaces can be checked
// against one expected string. An exception of another type passes through and fails the test.
template <typename Call>
std::string thrownOutcomeOf(Call call) {
    try {
        return call();
    } catch (const TokenError& error) {
        return std::string(ostrel_status_name(error.status())) + " " + error.what();
    }
}

// The C++ face's refusals of rings and classes: the C interface's statuses,
// by name and message.
TEST(Keyring, TheCppFaceRefusesAsTheCInterfaceDoes) {
    const TokenCipher printable(kKeyA, OSTREL_TEXTS_PRINTABLE);
    const TokenCipher utf8(kKeyB, OSTREL_TEXTS_UTF8);
    const TokenCipher lenient(kKeyB, OSTREL_LENIENT);
    const TokenCipher any(kKeyA);
    // Made under the same key without a class, since printable itself would not encrypt a tab.
    const std::string outside = any.encrypt("tab\there");
    const struct {
        const char* what;
        std::function<std::string()> call;
        const char* refusal;
    } cases[] = {
        {"one key twice",
         [&] {
             return std::to_string(Keyring({printable, printable}).size());
         },
         "OSTREL_E_KEY_TWICE Keyring holds one key twice"},
        {"classes differ",
         [&] {
             return std::to_string(Keyring({printable, utf8}).size());
         },
         "OSTREL_E_BAD_KEYRING Keyring needs 1 to 16 strict handles of one text class"},
        {"a lenient handle", [&] { return std::to_string(Keyring({lenient}).size()); },
         "OSTREL_E_BAD_KEYRING Keyring needs 1 to 16 strict handles of one text class"},
        {"a text outside the class", [&] { return printable.encrypt("tab\there"); },
         "OSTREL_E_TEXT_CLASS Text is outside the handle's text class"},
        {"a token's text outside it", [&] { return printable.decrypt(outside); },
         "OSTREL_E_TOKEN_TEXT_CLASS Token's text is outside the handle's text class"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(thrownOutcomeOf(c.call), c.refusal) << c.what;
    }
}

// The fixture every interface's keyring tests share, computed apart from the
// library: the C calls and the C++ face give each token's key, text and
// rekeyed token, or the same refusal by name and message, in every class; a
// records call counts them as the single calls attribute them.
TEST(Keyring, TheSharedMixedFixtureInEveryClass) {
    const MixedFixture fixture = mixedFixture();
    const struct {
        const char* name;
        unsigned flags;
    } classes[] = {{"any", 0}, {"utf8", OSTREL_TEXTS_UTF8}, {"printable", OSTREL_TEXTS_PRINTABLE}};
    // c picks both the flags and the column of row.outcomes, so classes must stay in the fixture's
    // order.
    for (std::size_t c = 0; c < std::size(classes); ++c) {
        SCOPED_TRACE(classes[c].name);
        const Handle primary(fixture.keys[0].c_str(), classes[c].flags);
        const Handle earlier(fixture.keys[1].c_str(), classes[c].flags);
        const Ring ring({primary.tokens, earlier.tokens});
        ASSERT_EQ(ring.status, OSTREL_OK);
        const TokenCipher primaryCipher(fixture.keys[0], classes[c].flags);
        const TokenCipher earlierCipher(fixture.keys[1], classes[c].flags);
        const Keyring face({primaryCipher, earlierCipher});
        std::vector<std::size_t> want(5, 0);  // the keys, ambiguous, none, malformed
        std::string lines;
        for (const MixedToken& row : fixture.tokens) {
            SCOPED_TRACE(row.token);
            const std::string& expected = row.outcomes[c];
            // An outcome is either the index of the key, 0 or 1, or the name of a status.
            const bool attributed = expected == "0" || expected == "1";
            const std::string refusal =
                attributed ? "" : expected + " " + fixture.messageOf(expected);
            // Turns the outcome into its slot: "1" gives 1, OSTREL_E_AMBIGUOUS 2,
            // OSTREL_E_UNDER_NO_KEY 3, and a malformed token's status 4.
            ++want[attributed                            ? std::stoul(expected)
                   : expected == "OSTREL_E_AMBIGUOUS"    ? 2
                   : expected == "OSTREL_E_UNDER_NO_KEY" ? 3
                                                         : 4];
            lines += row.token + '\n';

            const Attributed got = attribute(ring.ring, row.token);
            EXPECT_EQ(outcomeOf(got.status, std::to_string(got.index)),
                      attributed ? expected : refusal);
            std::string out(ostrel_rekey_capacity(row.token.size()), '\0');
            std::size_t length = 0;
            std::size_t index = 0;
            int status = ostrel_keyring_decrypt(ring.ring, row.token.data(), row.token.size(),
                                                out.data(), out.size(), &length, &index);
            EXPECT_EQ(outcomeOf(status, out.substr(0, length)), attributed ? row.text : refusal);
            status = ostrel_keyring_rekey(ring.ring, row.token.data(), row.token.size(), out.data(),
                                          out.size(), &length, &index);
            EXPECT_EQ(outcomeOf(status, out.substr(0, length)), attributed ? row.rekeyed : refusal);

            EXPECT_EQ(thrownOutcomeOf([&] { return std::to_string(face.attribute(row.token)); }),
                      attributed ? expected : refusal);
            EXPECT_EQ(thrownOutcomeOf([&] { return face.decrypt(row.token); }),
                      attributed ? row.text : refusal);
            EXPECT_EQ(thrownOutcomeOf([&] { return face.rekey(row.token); }),
                      attributed ? row.rekeyed : refusal);
        }
        std::vector<ostrel_record_failure> failures;
        std::vector<std::size_t> sizes;
        // The output is ignored; the failure list keeps the call from throwing at the first bad
        // row, so that all rows are counted.
        face.rekeyRecords(lines, '\n', failures, true, &sizes);
        EXPECT_EQ(sizes, want);
    }
}

TEST(Keyring, ThreadsShareOneRing) {
    const TokenCipher a(kKeyA, OSTREL_TEXTS_UTF8);
    const TokenCipher b(kKeyB, OSTREL_TEXTS_UTF8);
    const Keyring ring({a, b});
    // Long enough that each key builds its table for long buffers meanwhile.
    const std::string text(40000, 'w');
    // The third is the only short token, and it must read under B alone: a refusal would throw out
    // of the thread and end the program.
    const std::string tokens[] = {a.encrypt(text), b.encrypt(text), b.encrypt("short")};
    std::vector<std::thread> threads;
    // Each thread adds only to its own element, so no lock is needed, and the main thread reads
    // after the joins. The elements of a vector of bool could share a byte and would race.
    std::vector<int> wrong(4, 0);
    for (std::size_t t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it; the rest by reference, which holds
        // because the threads are joined before those objects go.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                std::size_t index = 0;
                wrong[t] += ring.decrypt(tokens[i % 3], &index) != (i % 3 == 2 ? "short" : text);
                wrong[t] += index != (i % 3 == 0 ? 0u : 1u);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace ostrel::test
