// SPDX-License-Identifier: MIT
// COstrel: tokens, padding, the key setting and every failure message.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "core/hex.h"
#include "core/token.h"
#include "ostrel/ostrel.h"
#include "service_calls.h"
#include "support.h"
#include "util/memory.h"

namespace ostrel::test {
namespace {

// Checks COstrel's tokens and failures through its public calls, with the key passed in through
// the environment setting. The Service fixture sets a known key before its tests, and a test that
// needs another key changes the setting between calls. Expected tokens come from a fixture file or
// from chosen blocks run straight through the engine, which also yields tokens that encryption
// would not make. Failures are compared by message, and the size limits are checked on lengths
// alone, so no huge buffer is needed.
const char kKeyText[] = "QwErTyUiOpAsDfGhJkLzXcVbNmQwErTy";

void setKey(const char* keyText) {
    setKeyText(keyText);
}

// A token of arbitrary block bytes, made with the engine the service uses.
std::string tokenOfBlocks(const Bytes& blocks) {
    Bytes data = blocks;
    // The length 32 leaves out the array's terminating zero. Nothing is padded here, so callers
    // must pass whole 8-byte blocks.
    tokenEngine(KeyMaterial(kKeyText, 32)).encryptBuffer(data.data(), data.size(), ECB);
    return toHex(data);
}

class Service : public ::testing::Test {
protected:
    // The setting belongs to the whole process, so it is put back before each test of this
    // fixture; otherwise a key left by one test would change the next.
    void SetUp() override { setKey(kKeyText); }
};

TEST_F(Service, GoldenTokensComputedIndependently) {
    for (const std::string& line : fixtureLines("golden-tokens.txt")) {
        const auto fields = splitOn(line, '\t');
        // A malformed line must end the test here, because the fields are indexed next.
        ASSERT_EQ(fields.size(), 3u);
        setKey(fields[0].c_str());
        // The text is stored as hex, so a tab or newline inside it cannot break the line format.
        const Bytes textBytes = fromHex(fields[1]);
        const std::string text(textBytes.begin(), textBytes.end());
        EXPECT_EQ(encrypt(text), fields[2]) << line;
        EXPECT_EQ(decrypt(fields[2]), text) << line;
    }
}

TEST_F(Service, TokenLengthsAndPadding) {
    struct Case {
        std::string text;
        std::size_t tokenLength;
        std::string padding;
    };
    // Padding fills the last block with n bytes of value n: "abcdefghi" has 9 bytes, takes seven
    // 7s to reach 16, and so gives 32 digits. A text that already fills its blocks gets none.
    const Case cases[] = {
        {"a", 16, std::string(7, '\7')},
        {"abcdefg", 16, "\1"},
        {"abcdefgh", 16, ""},
        {"abcdefghi", 32, std::string(7, '\7')},
    };
    for (const Case& c : cases) {
        const std::string token = encrypt(c.text);
        EXPECT_EQ(token.size(), c.tokenLength) << c.text;
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
        const std::string blocks = c.text + c.padding;
        EXPECT_EQ(token, tokenOfBlocks(Bytes(blocks.begin(), blocks.end())));
        EXPECT_EQ(decrypt(token), c.text);
    }
}

TEST_F(Service, EqualTextsAndPrefixesShow) {
    EXPECT_EQ(encrypt("same text"), encrypt("same text"));
    const std::string a = encrypt("12345678 and then one thing");
    const std::string b = encrypt("12345678 but another");
    // Sixteen digits are one 8-byte block. ECB encrypts each block by itself, so the shared
    // "12345678" gives the same digits in both tokens.
    EXPECT_EQ(a.substr(0, 16), b.substr(0, 16));
    EXPECT_NE(a.substr(16, 16), b.substr(16, 16));
}

TEST_F(Service, OnlyTheFirstTwentyKeyBytesCount) {
    const std::string token = encrypt("the key's tail is unused");
    setKey("QwErTyUiOpAsDfGhJkLzsomethingElseEntirely");
    EXPECT_EQ(encrypt("the key's tail is unused"), token);
    setKey("QwErTyUiOpAsDfGhJkLz");
    EXPECT_EQ(decrypt(token), "the key's tail is unused");
    // Only the case of the first letter differs, which shows that a byte within the twenty does
    // count.
    setKey("qwErTyUiOpAsDfGhJkLz");
    EXPECT_NE(encrypt("the key's tail is unused"), token);
}

// What decrypt makes of block data that encrypt would not have made.
TEST_F(Service, DecryptReadsPaddingFromTheLastByteBeforeTheFirstZero) {
    struct Case {
        std::string blocks;
        std::string text;
    };
    // In the first row the final 3 removes three of eight bytes and leaves "abcde". In the last
    // row the text is cut at the zero and the 2 before it stays in the text. Rows with a zero
    // inside need the explicit length, or the literal would end there.
    const Case cases[] = {
        {"abcdefg\3", "abcde"},              // a text ending in 1-7 at 8k comes back short
        {"abcdeXY\3", "abcde"},              // the other padding bytes are not compared
        {"abcdefg\x80", "abcdefg\x80"},      // 0x80 reads as negative: whole
        {"abcdefg\x08", "abcdefg\x08"},      // 8 and above are no padding
        {std::string("\0bcdefg\3", 8), ""},  // a zero first byte: nothing else is read
        {std::string("abc\2\0xyz", 8), "abc\2"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decrypt(tokenOfBlocks(Bytes(c.blocks.begin(), c.blocks.end()))), c.text)
            << c.blocks;
    }
    // Eight bytes get no padding, so the text's own final 5 is read as a count: 8 - 5 leaves
    // "abc".
    EXPECT_EQ(decrypt(encrypt("abcdefg\5")), "abc");
}

TEST_F(Service, OddAndForeignTokensDecryptWithoutFailure) {
    const std::string token = encrypt("seventeen");
    EXPECT_EQ(decrypt(token + "f"), decrypt(token));
    EXPECT_EQ(decrypt(encrypt("odd") + "x"), "odd");
    std::string upper = token;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // A token without letters would not change in upper case, and the next check would then prove
    // nothing.
    ASSERT_NE(upper, token);
    EXPECT_NE(decrypt(upper + upper), "seventeen");  // bad pairs skipped, no failure
    setKey("AnotherKeyTextOfTwentyOrMore");
    EXPECT_NE(decrypt(token), "seventeen");
}

TEST_F(Service, FailureMessages) {
    COstrel service;
    struct Case {
        const char* key;  // null: unset
        const char* text;
        bool decrypting;
        const char* message;
    };
    // Fifteen digits hold seven whole bytes, less than a block, and 24 digits hold 12 bytes, a
    // block and a half. Both fail on length, although a single extra digit after whole blocks is
    // accepted.
    const Case cases[] = {
        {kKeyText, "", false, "Incorrect buffer length"},
        {kKeyText, "", true, "Incorrect buffer length"},
        {kKeyText, "0123456789abcde", true, "Incorrect buffer length"},
        {kKeyText, "0123456789abcdef01234567", true, "Incorrect buffer length"},
        {kKeyText, nullptr, false, "Text is null"},
        {kKeyText, nullptr, true, "Token is null"},
        {nullptr, nullptr, false, "Text is null"},  // the argument is checked first
        {nullptr, nullptr, true, "Token is null"},
        {nullptr, "text", false, "Key text is not set"},
        {nullptr, "0123456789abcdef", true, "Key text is not set"},
        {"", "text", false, "Key text is not set"},
        {"", "", true, "Key text is not set"},  // the key before the engine's check
        {"ShortKeyOf19Letters", "text", false, "Key text is shorter than 20 bytes"},
        {"ShortKeyOf19Letters", "0123456789abcdef", true, "Key text is shorter than 20 bytes"},
    };
    for (const Case& c : cases) {
        if (c.key == nullptr) {
            unsetKeyText();
        } else {
            setKey(c.key);
        }
        // If the call does not throw, the result is freed and the message becomes "no failure",
        // which matches no row.
        const std::string message = failureOf([&] {
            char* result = c.decrypting ? service.decrypt(c.text) : service.encrypt(c.text);
            service.freeMemory(result);
        });
        EXPECT_EQ(message, c.message)
            << (c.text ? c.text : "null") << " key " << (c.key ? c.key : "unset");
    }
}

TEST(SizeLimits, TheLargestTextAndTokenAreTakenAndOneMoreIsNot) {
    // The text limit is 2^29 - 8, a multiple of 8 that needs no padding. Its token has twice as
    // many digits, 1073741808, and the token limit allows one odd digit more.
    EXPECT_EQ(kMaxTextBytes, 536870904u);
    EXPECT_EQ(kMaxTokenChars, 1073741809u);
    // The length checks that COstrel's and every interface's checks begin with.
    const std::size_t most = static_cast<std::size_t>(-1);
    for (const Strictness rules : {Strictness::kStrict, Strictness::kLenient}) {
        EXPECT_EQ(textLengthStatus(kMaxTextBytes, rules), Status::kOk);
        EXPECT_EQ(textLengthStatus(kMaxTextBytes + 1, rules), Status::kTextLong);
        // A check that added or rounded before comparing could wrap around at this value and
        // accept it.
        EXPECT_EQ(textLengthStatus(most, rules), Status::kTextLong);
        EXPECT_EQ(tokenLengthStatus(kMaxTokenChars - 1, rules), Status::kOk);
        EXPECT_EQ(tokenLengthStatus(kMaxTokenChars + 1, rules), Status::kTokenLong);
        EXPECT_EQ(tokenLengthStatus(most, rules), Status::kTokenLong);
    }
    // This limit is an odd length, so it is tried under lenient rules only; the loop uses the even
    // length below it for both.
    EXPECT_EQ(tokenLengthStatus(kMaxTokenChars, Strictness::kLenient), Status::kOk);
    EXPECT_EQ(failureOf([] { throwStatus(Status::kTextLong); }), "Text is too long");
    EXPECT_EQ(failureOf([] { throwStatus(Status::kTokenLong); }), "Token is too long");
}

TEST(ServiceClass, HasNoStateAndFreesNull) {
    COstrel a;
    COstrel b;
    a = b;
    a.freeMemory(nullptr);
    setKey(kKeyText);
    char* token = a.encrypt("shared");
    // One object decrypts what another encrypted, and each result is freed through the other
    // object, so results are not tied to the object that made them.
    char* text = b.decrypt(token);
    EXPECT_STREQ(text, "shared");
    b.freeMemory(token);
    a.freeMemory(text);
}

}  // namespace
}  // namespace ostrel::test
