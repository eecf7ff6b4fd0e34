// SPDX-License-Identifier: MIT
#include <gcrypt.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "peers/blowfish.h"

namespace ostrel::peers {
namespace {

// libgcrypt wants one initialisation per process before its first use.
void gcryptReady() {
    // A static local is initialised once, even when several threads arrive together; later calls
    // skip the setup.
    static const bool ready = [] {
        // The version check comes first because it also initialises the library; secure memory has
        // to be turned off before initialisation is declared finished.
        gcry_check_version(nullptr);
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        return true;
    }();
    (void)ready;
}

void check(gcry_error_t error) {
    if (error != 0) {
        throw std::runtime_error(std::string("libgcrypt: ") + gcry_strerror(error));
    }
}

int gcryptMode(Mode mode) {
    switch (mode) {
        case Mode::kCbc:
            return GCRY_CIPHER_MODE_CBC;
        case Mode::kCfb:
            return GCRY_CIPHER_MODE_CFB;
        case Mode::kEcb:
            break;
    }
    return GCRY_CIPHER_MODE_ECB;
}

}  // namespace

struct GcryptBlowfish::State {
    Mode mode;
    gcry_cipher_hd_t handle;
    std::uint8_t iv[8];
};

GcryptBlowfish::GcryptBlowfish(Mode mode, const std::uint8_t* key, std::size_t keyLength,
                               const std::uint8_t* iv)
    : state_(std::make_unique<State>()) {
    gcryptReady();
    state_->mode = mode;
    check(gcry_cipher_open(&state_->handle, GCRY_CIPHER_BLOWFISH, gcryptMode(mode), 0));
    // Blowfish has weak keys only in theory; the engine takes every key.
    gcry_cipher_ctl(state_->handle, GCRYCTL_SET_ALLOW_WEAK_KEY, nullptr, 1);
    // The destructor does not run for a constructor that throws, and State does not close its
    // handle itself, so a refused key closes it here.
    try {
        check(gcry_cipher_setkey(state_->handle, key, keyLength));
    } catch (...) {
        gcry_cipher_close(state_->handle);
        throw;
    }
    // In ECB `iv` is not read, so it may be null.
    if (mode != Mode::kEcb) {
        std::memcpy(state_->iv, iv, 8);
    }
}

GcryptBlowfish::~GcryptBlowfish() {
    gcry_cipher_close(state_->handle);
}

void GcryptBlowfish::crypt(Direction direction, std::uint8_t* data, std::size_t size) {
    // The handle carries its chain block on from call to call, so it is set back here; otherwise a
    // second message would continue from the first.
    if (state_->mode != Mode::kEcb) {
        check(gcry_cipher_setiv(state_->handle, state_->iv, 8));
    }
    // With a null input and length 0 the cipher works in place, overwriting `data`.
    check(direction == Direction::kEncrypt
              ? gcry_cipher_encrypt(state_->handle, data, size, nullptr, 0)
              : gcry_cipher_decrypt(state_->handle, data, size, nullptr, 0));
}

}  // namespace ostrel::peers
