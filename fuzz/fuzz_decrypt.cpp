// SPDX-License-Identifier: MIT
// Arbitrary bytes as a token: decrypt never crashes nor reads past the token.
// The same bytes as a text: its token decrypts back to it, but for the texts
// whose last byte reads as padding.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "ostrel/ostrel.h"
#include "peers/token.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::setenv("OSTREL_KEY", "FuzzingKeyTextOfThirtyTwoLetters", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size copy, so reading one byte past the terminator is caught.
    char* token = static_cast<char*>(std::malloc(size + 1));
    std::memcpy(token, data, size);
    token[size] = '\0';
    COstrel service;
    try {
        service.freeMemory(service.decrypt(token));
    } catch (const std::exception& failure) {
        if (std::strcmp(failure.what(), "Incorrect buffer length") != 0) {
            std::abort();
        }
    }

    const std::size_t n = std::strlen(token);
    if (n > 0) {
        char* made = service.encrypt(token);
        char* back = service.decrypt(made);
        const bool whole = ostrel::peers::roundTrippable(token) == token;
        if (whole ? std::strcmp(back, token) != 0
                  : std::strncmp(back, token, std::strlen(back)) != 0) {
            std::abort();
        }
        service.freeMemory(made);
        service.freeMemory(back);
    }
    std::free(token);
    return 0;
}
