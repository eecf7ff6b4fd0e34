/*
 * Runs Blowfish through OpenSSL and libgcrypt, so that results can be compared with
 * implementations apart from the library's own. Both peers work in place on the caller's bytes and
 * set up the key afresh on each call, so no cipher state passes from one call to the next. The
 * token maker pads the text, encrypts it in ECB through the OpenSSL path and writes it as hex.
 */
#include "peers.h"

#define OPENSSL_SUPPRESS_DEPRECATED
#include <gcrypt.h>
#include <openssl/blowfish.h>

#include <cstring>
#include <stdexcept>

#include "gcrypt_ready.h"

namespace ostrel::test {
namespace {

// BF_ecb_encrypt handles one block of 8 bytes, so the data must be a multiple of 8 long; a shorter
// tail would be overrun.
void opensslEcb(const BF_KEY& key, Bytes& data, bool encrypt) {
    for (std::size_t i = 0; i < data.size(); i += 8) {
        BF_ecb_encrypt(&data[i], &data[i], &key, encrypt ? BF_ENCRYPT : BF_DECRYPT);
    }
}

void check(gcry_error_t error) {
    if (error != 0) {
        throw std::runtime_error(std::string("libgcrypt: ") + gcry_strerror(error));
    }
}

}  // namespace

void opensslCrypt(const Bytes& key, PeerMode mode, const std::uint8_t* iv, Bytes& data,
                  bool encrypt) {
    BF_KEY schedule;
    BF_set_key(&schedule, static_cast<int>(key.size()), key.data());
    std::uint8_t chain[8];
    // OpenSSL updates the chaining value as it goes, so it gets a copy and the caller's iv stays
    // unchanged. ECB may pass null, as it never reads the chain.
    if (iv != nullptr) {
        std::memcpy(chain, iv, 8);
    }
    const long length = static_cast<long>(data.size());
    int used = 0;
    switch (mode) {
        case PeerMode::kEcb:
            opensslEcb(schedule, data, encrypt);
            break;
        case PeerMode::kCbc:
            BF_cbc_encrypt(data.data(), data.data(), length, &schedule, chain,
                           encrypt ? BF_ENCRYPT : BF_DECRYPT);
            break;
        case PeerMode::kCfb:
            BF_cfb64_encrypt(data.data(), data.data(), length, &schedule, chain, &used,
                             encrypt ? BF_ENCRYPT : BF_DECRYPT);
            break;
    }
}

void gcryptCrypt(const Bytes& key, PeerMode mode, const std::uint8_t* iv, Bytes& data,
                 bool encrypt) {
    gcryptReady();
    const int gcryMode = mode == PeerMode::kEcb   ? GCRY_CIPHER_MODE_ECB
                         : mode == PeerMode::kCbc ? GCRY_CIPHER_MODE_CBC
                                                  : GCRY_CIPHER_MODE_CFB;
    gcry_cipher_hd_t handle;
    check(gcry_cipher_open(&handle, GCRY_CIPHER_BLOWFISH, gcryMode, 0));
    // Blowfish has weak keys only in theory; the engine takes every key.
    gcry_cipher_ctl(handle, GCRYCTL_SET_ALLOW_WEAK_KEY, nullptr, 1);
    check(gcry_cipher_setkey(handle, key.data(), key.size()));
    if (mode != PeerMode::kEcb) {
        check(gcry_cipher_setiv(handle, iv, 8));
    }
    // A null input of length 0 tells libgcrypt to work in place on the output buffer.
    check(encrypt ? gcry_cipher_encrypt(handle, data.data(), data.size(), nullptr, 0)
                  : gcry_cipher_decrypt(handle, data.data(), data.size(), nullptr, 0));
    gcry_cipher_close(handle);
}

std::string opensslToken(const std::string& keyText, const std::string& text) {
    Bytes block(text.begin(), text.end());
    // 13 bytes get three bytes of value 3; 16 bytes get none, because the outer remainder turns 8
    // into 0.
    const std::size_t pad = (8 - text.size() % 8) % 8;
    block.insert(block.end(), pad, static_cast<std::uint8_t>(pad));
    // The key text must have at least 20 bytes, or the range would run past its end.
    const Bytes key(keyText.begin(), keyText.begin() + 20);
    opensslCrypt(key, PeerMode::kEcb, nullptr, block, true);
    return toHex(block);
}

}  // namespace ostrel::test
