// SPDX-License-Identifier: MIT
#include "core/ecb.h"

#include <memory>
#include <new>

namespace ostrel {

CBlowfishEngine tokenEngine(const KeyMaterial& key) {
    return CBlowfishEngine(key.data(), KeyMaterial::kSize, CipherBlock{0, 0});
}

KeyedEngine::KeyedEngine(const KeyMaterial& key) noexcept : engine_(tokenEngine(key)) {}

KeyedEngine::KeyedEngine(const CBlowfishEngine& engine) noexcept : engine_(engine) {}

KeyedEngine::~KeyedEngine() {
    delete bulk_.load(std::memory_order_acquire);  // it wipes its tables as it ends
}

const CBlowfishBulk* KeyedEngine::builtBulk() const noexcept {
    const CBlowfishBulk* bulk = nullptr;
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

void KeyedEngine::expect(std::size_t totalLength) const noexcept {
    static_cast<void>(bulkFor(totalLength));  // builds the table from its threshold on
}

void EcbCipher::expect(std::size_t totalLength) const noexcept {
    if (keyed_ != nullptr) {
        keyed_->expect(totalLength);
    }
}

}  // namespace ostrel
