// SPDX-License-Identifier: MIT
#include "ostrel/ostrel.h"

#include <cstring>

#include "core/key.h"
#include "core/status.h"
#include "core/token.h"
#include "util/memory.h"

using ostrel::Status;
using ostrel::Strictness;

COstrel::COstrel() = default;

COstrel& COstrel::operator=(const COstrel&) {
    return *this;
}

// Checks run in a fixed order: the argument, the key setting, the core's
// lenient checks, then the call. Each call keys its own engine: nothing
// outlives a call. Failures are thrown as throwStatus maps them.
char* COstrel::encrypt(const char* text) {
    if (text == nullptr) {
        ostrel::throwStatus(Status::kTextNull);
    }
    const ostrel::KeyMaterial key = ostrel::keyMaterialFromEnvironment();
    const std::size_t textBytes = std::strlen(text);
    ostrel::throwUnlessOk(
        ostrel::checkText(text, textBytes, Strictness::kLenient, ostrel::TextClass::kAny));
    return ostrel::encryptText(ostrel::tokenEngine(key), text, textBytes);
}

char* COstrel::decrypt(const char* token) {
    if (token == nullptr) {
        ostrel::throwStatus(Status::kTokenNull);
    }
    const ostrel::KeyMaterial key = ostrel::keyMaterialFromEnvironment();
    const std::size_t tokenChars = std::strlen(token);
    ostrel::throwUnlessOk(ostrel::checkToken(token, tokenChars, Strictness::kLenient));
    return ostrel::decryptToken(ostrel::tokenEngine(key), token, tokenChars);
}

void COstrel::freeMemory(char* string) {
    ostrel::releaseString(string);
}
