// COstrel's calls as std::string in and out, results handed back at once.
#ifndef OSTREL_TESTS_SERVICE_CALLS_H
#define OSTREL_TESTS_SERVICE_CALLS_H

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

}  // namespace ostrel::test

#endif
