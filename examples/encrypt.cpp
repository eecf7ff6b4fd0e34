// SPDX-License-Identifier: MIT
// The C++ face: a TokenCipher keyed once from OSTREL_KEY; every failure is a
// TokenError thrown in this program's own code.
//
//     c++ -std=c++17 encrypt.cpp $(pkg-config --cflags --libs ostrel-tokens) -o encrypt
//     OSTREL_KEY=ExampleKeyTextOfThirtyTwoLetters ./encrypt 'Hello, world'
#include <cstdio>
#include <string>

#include <ostrel/tokens.hpp>

int main(int argc, char** argv) {
    const std::string text = argc > 1 ? argv[1] : "Hello, world";
    try {
        const ostrel::TokenCipher cipher = ostrel::TokenCipher::fromEnvironment();
        const std::string token = cipher.encrypt(text);
        std::printf("%s\n", token.c_str());
        return cipher.decrypt(token) == text ? 0 : 1;
    } catch (const ostrel::TokenError& error) {
        std::fprintf(stderr, "encrypt: %s (status %d)\n", error.what(), error.status());
        return 1;
    }
}
