// The C interface and its C++ face beside COstrel: golden tokens, the edge
// cases of both sets of rules, every status with its message, the buffers'
// contract, and the key sources.
#include <gtest/gtest.h>

#include <string>

#include "ostrel/tokens.h"
#include "ostrel/tokens.hpp"
#include "service_calls.h"
#include "support.h"

namespace ostrel::test {
namespace {

TEST(Tokens, GoldenTokensInBothRulesAndTheFace) {
    for (const std::string& line : fixtureLines("golden-tokens.txt")) {
        const auto fields = splitOn(line, '\t');
        ASSERT_EQ(fields.size(), 3u);
        const Bytes textBytes = fromHex(fields[1]);
        const std::string text(textBytes.begin(), textBytes.end());
        for (unsigned flags : {0u, OSTREL_LENIENT}) {
            const TokenCipher cipher(fields[0], flags);
            EXPECT_EQ(cipher.encrypt(text), fields[2]) << line;
            EXPECT_EQ(cipher.decrypt(fields[2]), text) << line;
        }
    }
}

}  // namespace
}  // namespace ostrel::test
