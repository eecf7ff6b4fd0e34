// SPDX-License-Identifier: MIT
// Round-trips a text through the installed library and catches its failure
// as a host would. Exits 0 on success.
#include <ostrel/ostrel.h>

#include <cstdio>
#include <cstring>
#include <exception>

int main() {
    COstrel service;
    char* token = service.encrypt("hello from a host");
    char* text = service.decrypt(token);
    const bool same = std::strcmp(text, "hello from a host") == 0;
    std::printf("%s\n", token);
    service.freeMemory(token);
    service.freeMemory(text);
    try {
        service.encrypt("");
    } catch (const std::exception& failure) {
        if (same && std::strcmp(failure.what(), "Incorrect buffer length") == 0) {
            return 0;
        }
    }
    return 1;
}
