// SPDX-License-Identifier: MIT
#include <cstring>

#include "peers/blowfish.h"

// The BF_ functions are deprecated, not gone: they are the low-level
// Blowfish that this peer is meant to be.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>

namespace ostrel::peers {

// Runs Blowfish over a caller's buffer in place, in ECB, CBC or CFB mode, through OpenSSL's
// low-level calls. The constructor expands the key and stores the IV; crypt only reads them, so
// one call leaves nothing behind for the next.
struct OpensslBlowfish::State {
    Mode mode;
    BF_KEY key;
    std::uint8_t iv[8];
};

OpensslBlowfish::OpensslBlowfish(Mode mode, const std::uint8_t* key, std::size_t keyLength,
                                 const std::uint8_t* iv)
    : state_(std::make_unique<State>()) {
    state_->mode = mode;
    BF_set_key(&state_->key, static_cast<int>(keyLength), key);
    // ECB may come with a null iv; make_unique has zeroed State, so crypt still copies defined
    // bytes.
    if (mode != Mode::kEcb) {
        std::memcpy(state_->iv, iv, 8);
    }
}

OpensslBlowfish::~OpensslBlowfish() = default;

void OpensslBlowfish::crypt(Direction direction, std::uint8_t* data, std::size_t size) {
    const int way = direction == Direction::kEncrypt ? BF_ENCRYPT : BF_DECRYPT;
    std::uint8_t chain[8];
    // OpenSSL advances the IV it is given; the copy lets every call start from the same one.
    std::memcpy(chain, state_->iv, 8);
    int used = 0;
    switch (state_->mode) {
        case Mode::kEcb:
            // Whole blocks only: size must be a multiple of 8, or the last step runs past the
            // buffer.
            for (std::size_t i = 0; i < size; i += 8) {
                BF_ecb_encrypt(data + i, data + i, &state_->key, way);
            }
            break;
        case Mode::kCbc:
            BF_cbc_encrypt(data, data, static_cast<long>(size), &state_->key, chain, way);
            break;
        case Mode::kCfb:
            BF_cfb64_encrypt(data, data, static_cast<long>(size), &state_->key, chain, &used, way);
            break;
    }
}

}  // namespace ostrel::peers
