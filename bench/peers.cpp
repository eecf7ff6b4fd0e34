/*
 * Puts Ostrel's engine, its bulk object, OpenSSL, libgcrypt and Nettle behind one Cipher
 * interface, so that the same loop can time each of them. A cipher is keyed once in its
 * constructor, while mode and direction are chosen on every crypt call, which works in place. The
 * three peer classes keep the chaining block they were given and start each CBC or CFB call from
 * it again. implementations() ties every name to a function that makes the cipher and one that
 * runs its key schedule. Apart from these, two functions at the end turn text into hex tokens and
 * back with OpenSSL alone.
 */
#include "peers.h"

#define OPENSSL_SUPPRESS_DEPRECATED
#include <gcrypt.h>
#include <nettle/blowfish.h>
#include <nettle/cbc.h>
#include <nettle/cfb.h>
#include <openssl/blowfish.h>

#include <cstring>
#include <stdexcept>

#include "gcrypt_ready.h"
#include "ostrel/blowfish.h"

namespace ostrel::bench {
namespace {

class OstrelCipher : public Cipher {
public:
    OstrelCipher(const std::vector<std::uint8_t>& key, const std::uint8_t* iv)
        : engine_(key.data(), key.size(), chainOf(iv)) {}
    void crypt(Mode mode, bool encrypt, std::uint8_t* data, std::size_t size) override {
        const CipherMode ours = modeOf(mode);
        encrypt ? engine_.encryptBuffer(data, size, ours) : engine_.decryptBuffer(data, size, ours);
    }
    const CBlowfishEngine& engine() const { return engine_; }
    // Public and static because OstrelBulkCipher maps its modes through it too. A mode that is
    // neither kEcb nor kCbc becomes CFB.
    static CipherMode modeOf(Mode mode) {
        return mode == Mode::kEcb ? ECB : mode == Mode::kCbc ? CBC : CFB;
    }

private:
    static CipherBlock chainOf(const std::uint8_t* iv) {
        CipherBlock chain;
        bytesToBlock(iv, chain);
        return chain;
    }
    CBlowfishEngine engine_;
};

// The same engine with the bulk object built over it.
class OstrelBulkCipher : public Cipher {
public:
    OstrelBulkCipher(const std::vector<std::uint8_t>& key, const std::uint8_t* iv)
        : engine_(key, iv), bulk_(engine_.engine()) {}
    void crypt(Mode mode, bool encrypt, std::uint8_t* data, std::size_t size) override {
        const CipherMode ours = OstrelCipher::modeOf(mode);
        encrypt ? bulk_.encryptBuffer(data, size, ours) : bulk_.decryptBuffer(data, size, ours);
    }

private:
    // Has to come before bulk_, which is constructed from this engine; members are initialized in
    // the order they are declared.
    OstrelCipher engine_;
    CBlowfishBulk bulk_;
};

class OpensslCipher : public Cipher {
public:
    OpensslCipher(const std::vector<std::uint8_t>& key, const std::uint8_t* iv) {
        BF_set_key(&key_, static_cast<int>(key.size()), key.data());
        std::memcpy(iv_, iv, 8);
    }
    void crypt(Mode mode, bool encrypt, std::uint8_t* data, std::size_t size) override {
        const int direction = encrypt ? BF_ENCRYPT : BF_DECRYPT;
        std::uint8_t iv[8];
        // BF_cbc_encrypt and BF_cfb64_encrypt overwrite the iv they are given, so they get a copy
        // and iv_ stays as it was set.
        std::memcpy(iv, iv_, 8);
        // The position inside the current keystream block for CFB; 0 makes every call begin with a
        // fresh block.
        int used = 0;
        switch (mode) {
            case Mode::kEcb:
                // BF_ecb_encrypt handles a single 8-byte block, hence the loop. `size` must be a
                // multiple of 8: with 20, the step at i = 16 would touch bytes 16 to 23.
                for (std::size_t i = 0; i < size; i += 8) {
                    BF_ecb_encrypt(data + i, data + i, &key_, direction);
                }
                break;
            case Mode::kCbc:
                BF_cbc_encrypt(data, data, static_cast<long>(size), &key_, iv, direction);
                break;
            case Mode::kCfb:
                BF_cfb64_encrypt(data, data, static_cast<long>(size), &key_, iv, &used, direction);
                break;
        }
    }

private:
    BF_KEY key_;
    std::uint8_t iv_[8];
};

// A libgcrypt handle is tied to one mode when it is opened, so this class keeps three, all with
// the same key, and crypt picks one.
class GcryptCipher : public Cipher {
public:
    GcryptCipher(const std::vector<std::uint8_t>& key, const std::uint8_t* iv) {
        test::gcryptReady();
        // The numbers 0, 1 and 2 are indexes into handles_ and must match the values of Mode,
        // because crypt finds its handle by casting the mode to int.
        for (auto [mode, gmode] :
             {std::pair{0, GCRY_CIPHER_MODE_ECB}, std::pair{1, GCRY_CIPHER_MODE_CBC},
              std::pair{2, GCRY_CIPHER_MODE_CFB}}) {
            gcry_cipher_open(&handles_[mode], GCRY_CIPHER_BLOWFISH, gmode, 0);
            // Lets the handle accept keys that libgcrypt classes as weak; it has to be set before
            // the key.
            gcry_cipher_ctl(handles_[mode], GCRYCTL_SET_ALLOW_WEAK_KEY, nullptr, 1);
            gcry_cipher_setkey(handles_[mode], key.data(), key.size());
        }
        std::memcpy(iv_, iv, 8);
    }
    // The object owns its handles and closes each one once, so it must not be copied.
    ~GcryptCipher() override {
        for (gcry_cipher_hd_t handle : handles_) {
            gcry_cipher_close(handle);
        }
    }
    void crypt(Mode mode, bool encrypt, std::uint8_t* data, std::size_t size) override {
        gcry_cipher_hd_t handle = handles_[static_cast<int>(mode)];
        if (mode != Mode::kEcb) {
            // A handle carries its chaining state from one call to the next; setting the iv again
            // makes each call independent of the last. ECB has no such state.
            gcry_cipher_setiv(handle, iv_, 8);
        }
        // A null input with length 0 tells libgcrypt to work in place on `data`.
        encrypt ? gcry_cipher_encrypt(handle, data, size, nullptr, 0)
                : gcry_cipher_decrypt(handle, data, size, nullptr, 0);
    }

private:
    gcry_cipher_hd_t handles_[3];
    std::uint8_t iv_[8];
};

void nettleEncrypt(const void* context, std::size_t size, std::uint8_t* out,
                   const std::uint8_t* in) {
    blowfish_encrypt(static_cast<const blowfish_ctx*>(context), size, out, in);
}

// Needed for CBC decryption only, as the callback with the const void* context that Nettle
// expects.
void nettleDecrypt(const void* context, std::size_t size, std::uint8_t* out,
                   const std::uint8_t* in) {
    blowfish_decrypt(static_cast<const blowfish_ctx*>(context), size, out, in);
}

class NettleCipher : public Cipher {
public:
    NettleCipher(const std::vector<std::uint8_t>& key, const std::uint8_t* iv) {
        // Nettle returns 0 for a weak key, and the constructor then throws, so no cipher is made
        // with it.
        if (!blowfish_set_key(&context_, key.size(), key.data())) {
            throw std::runtime_error("Nettle refused the key");
        }
        std::memcpy(iv_, iv, 8);
    }
    void crypt(Mode mode, bool encrypt, std::uint8_t* data, std::size_t size) override {
        std::uint8_t iv[8];
        std::memcpy(iv, iv_, 8);
        switch (mode) {
            case Mode::kEcb:
                encrypt ? blowfish_encrypt(&context_, size, data, data)
                        : blowfish_decrypt(&context_, size, data, data);
                break;
            case Mode::kCbc:
                encrypt ? cbc_encrypt(&context_, nettleEncrypt, 8, iv, size, data, data)
                        : cbc_decrypt(&context_, nettleDecrypt, 8, iv, size, data, data);
                break;
            // CFB decryption also uses the forward block function, as it only needs the keystream;
            // hence nettleEncrypt in both arms.
            case Mode::kCfb:
                encrypt ? cfb_encrypt(&context_, nettleEncrypt, 8, iv, size, data, data)
                        : cfb_decrypt(&context_, nettleEncrypt, 8, iv, size, data, data);
                break;
        }
    }

private:
    blowfish_ctx context_;
    std::uint8_t iv_[8];
};

template <typename T>
std::unique_ptr<Cipher> make(const std::vector<std::uint8_t>& key, const std::uint8_t* iv) {
    return std::make_unique<T>(key, iv);
}

constexpr std::uint8_t kZeroIv[8] = {};

// The empty asm takes the engine's address and claims to touch memory, so the compiler can't
// discard a key schedule that nothing reads.
void ostrelKeySchedule(const std::vector<std::uint8_t>& key) {
    CBlowfishEngine engine(key.data(), key.size(), CipherBlock{0, 0});
    asm volatile("" : : "r"(&engine) : "memory");
}

// Times the key schedule and the building of the bulk object together, since the second can't be
// had without the first.
void ostrelBulkKeySchedule(const std::vector<std::uint8_t>& key) {
    CBlowfishEngine engine(key.data(), key.size(), CipherBlock{0, 0});
    CBlowfishBulk bulk(engine);
    asm volatile("" : : "r"(&bulk) : "memory");
}

void opensslKeySchedule(const std::vector<std::uint8_t>& key) {
    BF_KEY schedule;
    BF_set_key(&schedule, static_cast<int>(key.size()), key.data());
    asm volatile("" : : "r"(&schedule) : "memory");
}

// Times the whole object: three handles opened, keyed and closed.
void gcryptKeySchedule(const std::vector<std::uint8_t>& key) {
    GcryptCipher cipher(key, kZeroIv);
}

void nettleKeySchedule(const std::vector<std::uint8_t>& key) {
    blowfish_ctx context;
    blowfish_set_key(&context, key.size(), key.data());
    asm volatile("" : : "r"(&context) : "memory");
}

// Lowercase only; the nibble decoding in opensslDecryptToken depends on that.
const char kDigits[] = "0123456789abcdef";

}  // namespace

const std::vector<Implementation>& implementations() {
    static const std::vector<Implementation> all = {
        {"Ostrel", make<OstrelCipher>, ostrelKeySchedule},
        {"OstrelBulk", make<OstrelBulkCipher>, ostrelBulkKeySchedule},
        {"OpenSSL", make<OpensslCipher>, opensslKeySchedule},
        {"libgcrypt", make<GcryptCipher>, gcryptKeySchedule},
        {"Nettle", make<NettleCipher>, nettleKeySchedule},
    };
    return all;
}

// Pads, encrypts block by block in ECB and writes two hex digits a byte. `key20` must point to 20
// bytes. An empty text gives an empty token.
std::string opensslEncryptText(const std::uint8_t* key20, const std::string& text) {
    BF_KEY key;
    BF_set_key(&key, 20, key20);
    // The padding bytes each hold the padding's length: 17 bytes get 7 bytes of value 7, making
    // 24. A text of 16 bytes gets none, as the outer % 8 turns 8 into 0.
    const std::size_t pad = (8 - text.size() % 8) % 8;
    std::vector<std::uint8_t> blocks(text.begin(), text.end());
    blocks.insert(blocks.end(), pad, static_cast<std::uint8_t>(pad));
    for (std::size_t i = 0; i < blocks.size(); i += 8) {
        BF_ecb_encrypt(&blocks[i], &blocks[i], &key, BF_ENCRYPT);
    }
    std::string token(2 * blocks.size(), '\0');
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        token[2 * i] = kDigits[blocks[i] >> 4];
        token[2 * i + 1] = kDigits[blocks[i] & 15];
    }
    return token;
}

// Reverses opensslEncryptText. The token must be non-empty, in lowercase hex, and a multiple of 16
// digits long, because whole blocks are decrypted and the last byte is read.
std::string opensslDecryptToken(const std::uint8_t* key20, const std::string& token) {
    auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    std::string text(token.size() / 2, '\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        // For example "4f" gives 4 << 4 | 15, which is 79.
        text[i] = static_cast<char>(nibble(token[2 * i]) << 4 | nibble(token[2 * i + 1]));
    }
    BF_KEY key;
    BF_set_key(&key, 20, key20);
    auto* bytes = reinterpret_cast<std::uint8_t*>(text.data());
    for (std::size_t i = 0; i < text.size(); i += 8) {
        BF_ecb_encrypt(bytes + i, bytes + i, &key, BF_DECRYPT);
    }
    // Only 1 to 7 can be a padding length; any other last byte belongs to the text. A text that
    // fills its last block carries no padding, so it must not itself end in a byte from 1 to 7, or
    // that many bytes would be cut off.
    const int pad = static_cast<signed char>(text.back());
    if (pad >= 1 && pad <= 7) {
        text.resize(text.size() - pad);
    }
    return text;
}

}  // namespace ostrel::bench
