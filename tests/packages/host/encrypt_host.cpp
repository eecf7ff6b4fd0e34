// SPDX-License-Identifier: MIT
// Prints the token of each argument, one a line, made by COstrel.
#include <ostrel/ostrel.h>

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    COstrel service;
    try {
        for (int i = 1; i < argc; ++i) {
            char* token = service.encrypt(argv[i]);
            std::printf("%s\n", token);
            service.freeMemory(token);
        }
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "encrypt_host: %s\n", failure.what());
        return 1;
    }
    return 0;
}
