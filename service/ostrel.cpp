#include "ostrel/ostrel.h"

#include <cstring>
#include <stdexcept>

#include "service/key.h"
#include "service/memory.h"
#include "service/token.h"

COstrel::COstrel() = default;

COstrel& COstrel::operator=(const COstrel&) {
    return *this;
}

// Checks run in a fixed order: the argument, the key setting, the size, then
// the engine's own. Each call keys its own engine: nothing outlives a call.
char* COstrel::encrypt(const char* text) {
    if (text == nullptr) {
        throw std::invalid_argument("Text is null");
    }
    const ostrel::KeyMaterial key = ostrel::keyMaterialFromEnvironment();
    const std::size_t n = std::strlen(text);
    ostrel::checkTextLength(n);
    const ostrel::CBlowfishEngine engine = ostrel::tokenEngine(key);
    return ostrel::encryptText(engine, text, n);
}

char* COstrel::decrypt(const char* token) {
    if (token == nullptr) {
        throw std::invalid_argument("Token is null");
    }
    const ostrel::KeyMaterial key = ostrel::keyMaterialFromEnvironment();
    const std::size_t t = std::strlen(token);
    ostrel::checkTokenLength(t);
    const ostrel::CBlowfishEngine engine = ostrel::tokenEngine(key);
    return ostrel::decryptToken(engine, token, t);
}

void COstrel::freeMemory(char* string) {
    ostrel::releaseString(string);
}
