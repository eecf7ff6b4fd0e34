// SPDX-License-Identifier: MIT
// A C++17 host of the installed C interface through its header-only face.
// Prints the token of a known text and the refusals' messages; exits 0 when
// everything came out right.
#include <ostrel/tokens.hpp>

#include <cstdio>
#include <string>

int main() {
    const std::string text = "hello from a host";
    const ostrel::TokenCipher cipher = ostrel::TokenCipher::fromEnvironment();
    const ostrel::TokenCipher other("AnotherKeyTextOfThirtyTwoLetters");
    const std::string token = cipher.encrypt(text);
    std::printf("%s\n", token.c_str());
    bool right = cipher.decrypt(token) == text &&
                 other.rekey(cipher.rekey(token, other), cipher) == token &&
                 ostrel::TokenCipher::fromEnvironment(OSTREL_LENIENT).decrypt(token + "0") == text;
    const int refusals[] = {OSTREL_E_TEXT_EMPTY, OSTREL_E_TOKEN_LENGTH, OSTREL_E_BAD_FLAGS};
    for (int expected : refusals) {
        try {
            if (expected == OSTREL_E_TEXT_EMPTY) {
                cipher.encrypt("");
            } else if (expected == OSTREL_E_TOKEN_LENGTH) {
                cipher.decrypt(token + "0");
            } else {
                ostrel::TokenCipher(text + text, 2);
            }
            right = false;
        } catch (const ostrel::TokenError& error) {
            std::printf("%d %s\n", error.status(), error.what());
            right = right && error.status() == expected;
        }
    }
    return right ? 0 : 1;
}
