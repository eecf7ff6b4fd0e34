// SPDX-License-Identifier: MIT
#include "implementations.h"

#include <nettle/blowfish.h>
#include <nettle/cbc.h>
#include <nettle/cfb.h>

#include <cstring>
#include <stdexcept>

#if defined(OSTREL_BENCH_BOTAN)
#include <botan/block_cipher.h>
#endif

#include "ostrel/blowfish.h"

namespace ostrel::bench {
namespace {

// Wraps each Blowfish library in a class with the same constructor and the same in-place crypt, so
// that the benchmark can drive them all alike. The templates make and keySchedule turn each class
// into two plain functions, and implementations() lists those with a name for the benchmark to
// loop over. Keying happens in the constructors, so crypt can be timed without it. Data sizes are
// whole 8-byte blocks throughout.
CipherMode cipherModeOf(Mode mode) {
    return mode == Mode::kEcb ? ECB : mode == Mode::kCbc ? CBC : CFB;
}

class OstrelCipher : public Cipher {
public:
    OstrelCipher(Mode mode, const std::vector<std::uint8_t>& key, const std::uint8_t* iv)
        : mode_(cipherModeOf(mode)), engine_(key.data(), key.size(), chainOf(iv)) {}
    void crypt(Direction direction, std::uint8_t* data, std::size_t size) override {
        direction == Direction::kEncrypt ? engine_.encryptBuffer(data, size, mode_)
                                         : engine_.decryptBuffer(data, size, mode_);
    }
    // The mode and the engine are exposed for OstrelBulkCipher, which builds its bulk object from
    // this engine and passes the same mode on each call.
    CipherMode mode() const { return mode_; }
    const CBlowfishEngine& engine() const { return engine_; }

private:
    // Static because it runs in the initialiser list, before the object is complete. It needs a
    // real block even for ECB, which is why keySchedule passes zeros and not null.
    static CipherBlock chainOf(const std::uint8_t* iv) {
        CipherBlock chain;
        bytesToBlock(iv, chain);
        return chain;
    }
    CipherMode mode_;
    CBlowfishEngine engine_;
};

// The same engine with the bulk object built over it; its key schedule
// includes building the table.
class OstrelBulkCipher : public Cipher {
public:
    OstrelBulkCipher(Mode mode, const std::vector<std::uint8_t>& key, const std::uint8_t* iv)
        : engine_(mode, key, iv), bulk_(engine_.engine()) {}
    void crypt(Direction direction, std::uint8_t* data, std::size_t size) override {
        direction == Direction::kEncrypt ? bulk_.encryptBuffer(data, size, engine_.mode())
                                         : bulk_.decryptBuffer(data, size, engine_.mode());
    }

private:
    // Must stay declared before bulk_: members are initialised in this order, and bulk_ is built
    // from the engine in here.
    OstrelCipher engine_;
    CBlowfishBulk bulk_;
};

// A peer of the peers library as a Cipher.
template <typename Peer>
class PeerCipher : public Cipher {
public:
    PeerCipher(Mode mode, const std::vector<std::uint8_t>& key, const std::uint8_t* iv)
        : peer_(mode, key.data(), key.size(), iv) {}
    void crypt(Direction direction, std::uint8_t* data, std::size_t size) override {
        peer_.crypt(direction, data, size);
    }

private:
    Peer peer_;
};

// Nettle's mode functions call the cipher through a pointer that takes a const void* context.
// These two adapters have exactly that type, so blowfish_encrypt and blowfish_decrypt need no
// function pointer cast.
void nettleEncrypt(const void* context, std::size_t size, std::uint8_t* out,
                   const std::uint8_t* in) {
    blowfish_encrypt(static_cast<const blowfish_ctx*>(context), size, out, in);
}

void nettleDecrypt(const void* context, std::size_t size, std::uint8_t* out,
                   const std::uint8_t* in) {
    blowfish_decrypt(static_cast<const blowfish_ctx*>(context), size, out, in);
}

class NettleCipher : public Cipher {
public:
    NettleCipher(Mode mode, const std::vector<std::uint8_t>& key, const std::uint8_t* iv)
        : mode_(mode) {
        // Nettle returns 0 for a key it finds weak.
        if (!blowfish_set_key(&context_, key.size(), key.data())) {
            throw std::runtime_error("Nettle refused the key");
        }
        std::memcpy(iv_, iv, 8);
    }
    void crypt(Direction direction, std::uint8_t* data, std::size_t size) override {
        const bool encrypt = direction == Direction::kEncrypt;
        std::uint8_t iv[8];
        // Nettle's CBC and CFB write the last chaining block back into the array they are given.
        // Working on a copy makes every crypt call start from the same block.
        std::memcpy(iv, iv_, 8);
        switch (mode_) {
            case Mode::kEcb:
                encrypt ? blowfish_encrypt(&context_, size, data, data)
                        : blowfish_decrypt(&context_, size, data, data);
                break;
            case Mode::kCbc:
                encrypt ? cbc_encrypt(&context_, nettleEncrypt, 8, iv, size, data, data)
                        : cbc_decrypt(&context_, nettleDecrypt, 8, iv, size, data, data);
                break;
            case Mode::kCfb:
                // CFB runs the block cipher forwards in both directions, so decryption is also
                // given nettleEncrypt.
                encrypt ? cfb_encrypt(&context_, nettleEncrypt, 8, iv, size, data, data)
                        : cfb_decrypt(&context_, nettleEncrypt, 8, iv, size, data, data);
                break;
        }
    }

private:
    Mode mode_;
    blowfish_ctx context_;
    std::uint8_t iv_[8];
};

#if defined(OSTREL_BENCH_BOTAN)
// Botan's Blowfish, ECB alone: its block cipher over the whole buffer.
class BotanCipher : public Cipher {
public:
    BotanCipher(Mode mode, const std::vector<std::uint8_t>& key, const std::uint8_t*)
        : cipher_(Botan::BlockCipher::create_or_throw("Blowfish")) {
        // The table marks Botan as ECB only, so the mode benchmarks leave out the others; this
        // stops any other caller.
        if (mode != Mode::kEcb) {
            throw std::invalid_argument("Botan is compared in ECB only");
        }
        cipher_->set_key(key.data(), key.size());
    }
    void crypt(Direction direction, std::uint8_t* data, std::size_t size) override {
        // Botan counts blocks and not bytes: 4096 bytes are 512 blocks.
        direction == Direction::kEncrypt ? cipher_->encrypt_n(data, data, size / 8)
                                         : cipher_->decrypt_n(data, data, size / 8);
    }

private:
    std::unique_ptr<Botan::BlockCipher> cipher_;
};
#endif

template <typename T>
std::unique_ptr<Cipher> make(Mode mode, const std::vector<std::uint8_t>& key,
                             const std::uint8_t* iv) {
    return std::make_unique<T>(mode, key, iv);
}

constexpr std::uint8_t kZeroIv[8] = {};

// A key schedule timed as each implementation keys for ECB; the stores the
// compiler sees no use of are kept by an empty asm that takes their address.
template <typename T>
void keySchedule(const std::vector<std::uint8_t>& key) {
    // The object is also destroyed before the function returns, so its clean-up is part of the
    // time measured.
    T cipher(Mode::kEcb, key, kZeroIv);
    asm volatile("" : : "r"(&cipher) : "memory");
}

}  // namespace

const std::vector<Implementation>& implementations() {
    // Built once and never changed afterwards. Registered benchmarks keep references to these
    // elements, so adding one later could leave them dangling.
    static const std::vector<Implementation> all = {
        {"Ostrel", make<OstrelCipher>, keySchedule<OstrelCipher>},
        {"OstrelBulk", make<OstrelBulkCipher>, keySchedule<OstrelBulkCipher>},
        {"OpenSSL", make<PeerCipher<peers::OpensslBlowfish>>,
         keySchedule<PeerCipher<peers::OpensslBlowfish>>},
        {"libgcrypt", make<PeerCipher<peers::GcryptBlowfish>>,
         keySchedule<PeerCipher<peers::GcryptBlowfish>>},
        {"Nettle", make<NettleCipher>, keySchedule<NettleCipher>},
#if defined(OSTREL_BENCH_BOTAN)
        {"Botan", make<BotanCipher>, keySchedule<BotanCipher>, true},
#endif
    };
    return all;
}

}  // namespace ostrel::bench
