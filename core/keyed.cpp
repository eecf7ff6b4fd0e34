// SPDX-License-Identifier: MIT
#include "core/keyed.h"

#include <memory>
#include <new>

namespace ostrel {

KeyedEngine::KeyedEngine(const KeyMaterial& key) noexcept : engine_(tokenEngine(key)) {}

KeyedEngine::KeyedEngine(const CBlowfishEngine& engine) noexcept : engine_(engine) {}

KeyedEngine::~KeyedEngine() {
    delete bulk_.load(std::memory_order_acquire);  // it wipes its tables as it ends
}

const CBlowfishBulk* KeyedEngine::bulkFor(std::size_t length) const noexcept {
    if (length < CBlowfishBulk::kShortestBulkBuffer) {
        return nullptr;
    }
    const CBlowfishBulk* bulk = bulk_.load(std::memory_order_acquire);
    if (bulk != nullptr || length < kBuildTableFrom) {
        return bulk;
    }
    try {
        auto built = std::make_unique<const CBlowfishBulk>(engine_);
        if (bulk_.compare_exchange_strong(bulk, built.get(), std::memory_order_acq_rel)) {
            return built.release();
        }
        return bulk;  // another thread's, kept; this one is released
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void KeyedEngine::encrypt(std::uint8_t* blocks, std::size_t length) const noexcept {
    if (const CBlowfishBulk* bulk = bulkFor(length)) {
        bulk->encryptBuffer(blocks, length, ECB);
    } else {
        engine_.encryptBuffer(blocks, length, ECB);
    }
}

void KeyedEngine::decrypt(std::uint8_t* blocks, std::size_t length) const noexcept {
    if (const CBlowfishBulk* bulk = bulkFor(length)) {
        bulk->decryptBuffer(blocks, length, ECB);
    } else {
        engine_.decryptBuffer(blocks, length, ECB);
    }
}

void KeyedEngine::expect(std::size_t totalLength) const noexcept {
    static_cast<void>(bulkFor(totalLength));  // builds the table from its threshold on
}

void EcbCipher::encrypt(std::uint8_t* blocks, std::size_t length) const noexcept {
    keyed_ != nullptr ? keyed_->encrypt(blocks, length)
                      : engine_->encryptBuffer(blocks, length, ECB);
}

void EcbCipher::decrypt(std::uint8_t* blocks, std::size_t length) const noexcept {
    keyed_ != nullptr ? keyed_->decrypt(blocks, length)
                      : engine_->decryptBuffer(blocks, length, ECB);
}

void EcbCipher::expect(std::size_t totalLength) const noexcept {
    if (keyed_ != nullptr) {
        keyed_->expect(totalLength);
    }
}

KeyedTokens::KeyedTokens(const KeyMaterial& key, Strictness strictness, TextClass texts) noexcept
    : strictness_(strictness), texts_(texts), keyed_(key) {}

KeyedTokens::KeyedTokens(const KeyedTokens& other) noexcept
    : strictness_(other.strictness_), texts_(other.texts_), keyed_(other.keyed_.engine()) {}

Status KeyedTokens::encrypt(const char* text, std::size_t textBytes, char* token,
                            std::size_t capacity, std::size_t* tokenLength) const noexcept {
    return encryptInto(key(), text, textBytes, token, capacity, tokenLength);
}

Status KeyedTokens::decrypt(const char* token, std::size_t tokenChars, char* text,
                            std::size_t capacity, std::size_t* textLength) const noexcept {
    return decryptInto(key(), token, tokenChars, text, capacity, textLength);
}

Status KeyedTokens::rekey(const KeyedTokens& to, const char* token, std::size_t tokenChars,
                          char* newToken, std::size_t capacity,
                          std::size_t* newTokenLength) const noexcept {
    return rekeyInto(key(), to.key(), token, tokenChars, newToken, capacity, newTokenLength);
}

Status KeyedTokens::keyCheck(char* out, std::size_t capacity, std::size_t* length) const noexcept {
    return keyCheckInto(cipher(), out, capacity, length);
}

}  // namespace ostrel
