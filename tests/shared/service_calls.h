// SPDX-License-Identifier: MIT
// COstrel's calls as std::string in and out, results handed back at once.
#ifndef OSTREL_TESTS_SERVICE_CALLS_H
#define OSTREL_TESTS_SERVICE_CALLS_H

#include <exception>
#include <string>

#include "ostrel/ostrel.h"

namespace ostrel::test {

inline std::string takeResult(COstrel& service, char* result) {
    std::string copy(result);
    service.freeMemory(result);
    return copy;
}

inline std::string encrypt(const std::string& text) {
    COstrel service;
    return takeResult(service, service.encrypt(text.c_str()));
}

inline std::string decrypt(const std::string& token) {
    COstrel service;
    return takeResult(service, service.decrypt(token.c_str()));
}

// COstrel's encryption or decryption of `in`, or "failure: " and the
// message of what it threw.
inline std::string outcomeOf(bool decrypting, const std::string& in) {
    COstrel service;
    try {
        return takeResult(service,
                          decrypting ? service.decrypt(in.c_str()) : service.encrypt(in.c_str()));
    } catch (const std::exception& failure) {
        return std::string("failure: ") + failure.what();
    }
}

}  // namespace ostrel::test

#endif
