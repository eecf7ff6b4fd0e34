// Tokens of COstrel and of the C interface (through its C++ face, in both
// rules) against a pipeline written on OpenSSL, on random keys and texts of
// 1 to 80 bytes and some up to 1 MiB; decryption and rekeying too.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ostrel/ostrel.h"
#include "ostrel/tokens.hpp"
#include "peers.h"
#include "service_calls.h"
#include "support.h"

namespace ostrel::test {
namespace {

std::string randomKeyText(Random& random) {
    const Bytes bytes = random.bytes(random.between(20, 40), 1);
    std::string keyText(bytes.begin(), bytes.end());
    if (keyText.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        keyText[0] = 'k';  // the C interface refuses a byte-order mark
    }
    return keyText;
}

TEST(ServicePeers, EqualsAnOpenSslPipelineOnRandomKeysAndTexts) {
    Random random(21);
    std::vector<std::size_t> lengths;
    for (std::size_t n = 1; n <= 80; ++n) {
        lengths.push_back(n);
    }
    lengths.insert(lengths.end(), {1000, 65536 + 3, (1u << 20) - 1, 1u << 20});
    for (std::size_t n : lengths) {
        const std::string keyText = randomKeyText(random);
        const std::string newKeyText = randomKeyText(random);
        Bytes textBytes = random.bytes(n, 1);
        if (n % 8 == 0 && textBytes.back() <= 7) {
            textBytes.back() = 'z';
        }
        const std::string text(textBytes.begin(), textBytes.end());
        const std::string expected = opensslToken(keyText, text);
        setKeyText(keyText.c_str());
        const std::string token = encrypt(text);
        ASSERT_EQ(token, expected) << n << " bytes";
        ASSERT_EQ(decrypt(token), text) << n << " bytes";

        const TokenCipher strict(keyText);
        const TokenCipher lenient(keyText, OSTREL_LENIENT);
        ASSERT_EQ(strict.encrypt(text), expected) << n << " bytes";
        ASSERT_EQ(lenient.encrypt(text), expected) << n << " bytes";
        ASSERT_EQ(strict.decrypt(token), text) << n << " bytes";
        ASSERT_EQ(lenient.decrypt(token), text) << n << " bytes";
        ASSERT_EQ(strict.rekey(token, TokenCipher(newKeyText)), opensslToken(newKeyText, text))
            << n << " bytes";
    }
}

}  // namespace
}  // namespace ostrel::test
