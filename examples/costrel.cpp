// SPDX-License-Identifier: MIT
// COstrel, the class existing hosts call: it reads OSTREL_KEY on every call,
// and every string it returns goes back to freeMemory.
//
//     c++ costrel.cpp $(pkg-config --cflags --libs ostrel) -o costrel
//     OSTREL_KEY=ExampleKeyTextOfThirtyTwoLetters ./costrel 'Hello, world'
#include <cstdio>
#include <cstring>
#include <exception>

#include <ostrel/ostrel.h>

int main(int argc, char** argv) {
    const char* text = argc > 1 ? argv[1] : "Hello, world";
    COstrel service;
    try {
        char* token = service.encrypt(text);
        char* back = service.decrypt(token);
        const bool same = std::strcmp(back, text) == 0;
        std::printf("%s\n", token);
        service.freeMemory(back);
        service.freeMemory(token);
        return same ? 0 : 1;
    } catch (const std::exception& failure) {  // "Key text is not set", ...
        std::fprintf(stderr, "costrel: %s\n", failure.what());
        return 1;
    }
}
