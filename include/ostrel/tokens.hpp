// SPDX-License-Identifier: MIT
// Ostrel tokens keyed once: a header-only C++17 face over the C interface
// (tokens.h). Everything here is inline over the C functions, so exceptions
// are thrown in the host's own code and the face works with any compiler
// and C++ library. Link with Ostrel::tokens (CMake) or ostrel-tokens
// (pkg-config).
//
//   ostrel::TokenCipher cipher = ostrel::TokenCipher::fromEnvironment();
//   std::string token = cipher.encrypt("some text");
//   std::string text = cipher.decrypt(token);
//
// Failures: every refusal of the C interface throws TokenError, whose what()
// is the status's exact message (ostrel_strerror) and status() its value;
// std::bad_alloc when a result's std::string cannot be had. The records
// members throw RecordError, a TokenError that names the failing record.
// The checks and their order are those of the C function each member names.
// Strict unless made with OSTREL_LENIENT, as in the C interface. An empty
// string_view is the empty text or token, whatever its data() (even null).
//
// Strict decryption refuses what it can see, and one case it cannot: the
// padding is read from the last byte alone, so a token that COstrel or a
// lenient cipher made for a text whose length is a multiple of 8 and whose
// last byte is 1 to 7 decrypts, strict or not, to that text without its last
// 1 to 7 bytes, and a strict rekey carries the shorter text on (tokens.h).
//
// Threads: a TokenCipher is immutable once made; any number of threads may
// call its const members at once. Moving it is not thread-safe.
//
// Text classes: OSTREL_TEXTS_UTF8 or OSTREL_TEXTS_PRINTABLE as flags make a
// strict cipher refuse texts outside the class, and tokens whose texts are
// (tokens.h). A Keyring of such ciphers tells which key made a token.
//
// Ownership: a TokenCipher owns its handle and frees it (wiping the key's
// tables) when it ends. It can be moved, not copied; a moved-from one fails
// every call with status 1, "Argument is null". Results are plain
// std::strings owned by the caller; a decrypted text is plaintext, so wipe it
// when done if that matters to you.
#ifndef OSTREL_TOKENS_HPP
#define OSTREL_TOKENS_HPP

#if (defined(_MSVC_LANG) ? _MSVC_LANG : __cplusplus) < 201703L
#error \
    "ostrel/tokens.hpp needs C++17 or later (-std=c++17); from C or older C++, use ostrel/tokens.h"
#endif

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/tokens.h"

namespace ostrel {

// A status other than OSTREL_OK from the C interface.
class TokenError : public std::runtime_error {
public:
    explicit TokenError(int status)
        : std::runtime_error(ostrel_strerror(status)), status_(status) {}
    int status() const noexcept { return status_; }

private:
    int status_;
};

// The first failing record of a records call that stops at it: the status
// and message of TokenError, and where the record is.
class RecordError : public TokenError {
public:
    RecordError(int status, std::size_t index, std::size_t offset)
        : TokenError(status), index_(index), offset_(offset) {}
    // 0-based index of the record, and its byte offset in the input.
    std::size_t index() const noexcept { return index_; }
    std::size_t offset() const noexcept { return offset_; }

private:
    std::size_t index_;
    std::size_t offset_;
};

class TokenCipher {
public:
    // Keyed with the first 20 bytes of `keyText`; throws TokenError for any
    // status of ostrel_tokens_new but OSTREL_OK (the key's, "Unknown flags",
    // and "Out of memory" for the handle itself).
    explicit TokenCipher(std::string_view keyText, unsigned flags = 0) {
        check(ostrel_tokens_new(&handle_, dataOf(keyText), keyText.size(), flags));
    }

    // The key text of OSTREL_KEY, read now and never again.
    static TokenCipher fromEnvironment(unsigned flags = 0) {
        TokenCipher cipher;
        check(ostrel_tokens_from_env(&cipher.handle_, flags));
        return cipher;
    }

    // The first line of the file at `path` (ostrel_tokens_from_file).
    static TokenCipher fromFile(const std::string& path, unsigned flags = 0) {
        TokenCipher cipher;
        check(ostrel_tokens_from_file(&cipher.handle_, path.c_str(), flags));
        return cipher;
    }

    TokenCipher(TokenCipher&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    TokenCipher& operator=(TokenCipher&& other) noexcept {
        if (this != &other) {
            ostrel_tokens_free(handle_);
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    TokenCipher(const TokenCipher&) = delete;
    TokenCipher& operator=(const TokenCipher&) = delete;
    ~TokenCipher() { ostrel_tokens_free(handle_); }

    // The token of `text` (ostrel_encrypt).
    std::string encrypt(std::string_view text) const {
        return result(
            ostrel_token_capacity(text.size()), [&](char* out, size_t capacity, size_t* length) {
                return ostrel_encrypt(handle_, dataOf(text), text.size(), out, capacity, length);
            });
    }

    // The text of `token` (ostrel_decrypt).
    std::string decrypt(std::string_view token) const {
        return result(
            ostrel_text_capacity(token.size()), [&](char* out, size_t capacity, size_t* length) {
                return ostrel_decrypt(handle_, dataOf(token), token.size(), out, capacity, length);
            });
    }

    // The token, under `to`'s key and rules, of the text of `token` under
    // this one's (ostrel_rekey). The text never reaches the host.
    std::string rekey(std::string_view token, const TokenCipher& to) const {
        return result(ostrel_rekey_capacity(token.size()),
                      [&](char* out, size_t room, size_t* length) {
                          return ostrel_rekey(handle_, to.handle_, dataOf(token), token.size(), out,
                                              room, length);
                      });
    }

    // Records separated by `delimiter` (any byte but a lowercase hex digit),
    // each turned as encrypt(), decrypt() or rekey() turns it and followed by
    // the delimiter (ostrel_encrypt_records and the others). Throws
    // RecordError for the first failing record.
    std::string encryptRecords(std::string_view records, char delimiter = '\n') const {
        return turnRecords(records, delimiter, nullptr,
                           [&](auto... rest) { return ostrel_encrypt_records(handle_, rest...); });
    }
    std::string decryptRecords(std::string_view records, char delimiter = '\n') const {
        return turnRecords(records, delimiter, nullptr,
                           [&](auto... rest) { return ostrel_decrypt_records(handle_, rest...); });
    }
    std::string rekeyRecords(std::string_view records, const TokenCipher& to,
                             char delimiter = '\n') const {
        return turnRecords(records, delimiter, nullptr, [&](auto... rest) {
            return ostrel_rekey_records(handle_, to.handle_, rest...);
        });
    }

    // The same with OSTREL_KEEP_GOING: a failing record gives an empty
    // output record, and `failures` gets every failure, in order.
    std::string encryptRecords(std::string_view records, char delimiter,
                               std::vector<ostrel_record_failure>& failures) const {
        return turnRecords(records, delimiter, &failures,
                           [&](auto... rest) { return ostrel_encrypt_records(handle_, rest...); });
    }
    std::string decryptRecords(std::string_view records, char delimiter,
                               std::vector<ostrel_record_failure>& failures) const {
        return turnRecords(records, delimiter, &failures,
                           [&](auto... rest) { return ostrel_decrypt_records(handle_, rest...); });
    }
    std::string rekeyRecords(std::string_view records, const TokenCipher& to, char delimiter,
                             std::vector<ostrel_record_failure>& failures) const {
        return turnRecords(records, delimiter, &failures, [&](auto... rest) {
            return ostrel_rekey_records(handle_, to.handle_, rest...);
        });
    }

    // The key check value of this cipher's key, six lowercase hex digits
    // (ostrel_key_check): the same for every interface and system that holds
    // the key, and safe to show.
    std::string keyCheck() const {
        return result(OSTREL_KEY_CHECK_CAPACITY, [&](char* out, size_t capacity, size_t* length) {
            return ostrel_key_check(handle_, out, capacity, length);
        });
    }

private:
    friend class Keyring;

    TokenCipher() noexcept = default;

    // The C interface reads a null pointer as a missing argument; an empty
    // view's data() may be null, and it is still an empty input.
    static const char* dataOf(std::string_view bytes) noexcept {
        return bytes.data() != nullptr ? bytes.data() : "";
    }

    static void check(int status) {
        if (status != OSTREL_OK) {
            throw TokenError(status);
        }
    }

    // Runs `call` on a string of `capacity` bytes, its terminator included;
    // 0 when the C interface will refuse the input before it needs any.
    template <typename Call>
    static std::string result(size_t capacity, Call call) {
        std::string out(capacity == 0 ? 0 : capacity - 1, '\0');
        size_t length = 0;
        check(call(out.data(), capacity, &length));
        out.resize(length);
        return out;
    }

    // How many records `records` holds (one a delimiter, and a last one
    // without), at least 1: the most that can fail.
    static size_t recordCount(std::string_view records, char delimiter) noexcept {
        size_t count = 0;
        for (const char byte : records) {
            count += byte == delimiter ? 1 : 0;
        }
        const bool unended = !records.empty() && records.back() != delimiter;
        return count + (unended || count == 0 ? 1 : 0);
    }

    // Asks for the capacity, then turns the records into a string of it in
    // one call; keeping going when `failures` is given, with room in the
    // list for every record to fail.
    template <typename Call>
    static std::string turnRecords(std::string_view records, char delimiter,
                                   std::vector<ostrel_record_failure>* failures, Call call,
                                   unsigned moreFlags = 0) {
        const unsigned flags = (failures != nullptr ? OSTREL_KEEP_GOING : 0u) | moreFlags;
        ostrel_records_result result = {sizeof result, nullptr, 0, 0, 0};
        size_t needed = 0;
        int status = call(dataOf(records), records.size(), delimiter, flags, nullptr, size_t{0},
                          &needed, &result);
        if (status != OSTREL_OK && status != OSTREL_E_TOO_SMALL) {
            throw TokenError(status);
        }
        std::string out(needed, '\0');
        std::vector<ostrel_record_failure> list(
            failures != nullptr ? recordCount(records, delimiter) : 1);
        size_t length = 0;
        result = {sizeof result, list.data(), list.size(), 0, 0};
        status = call(dataOf(records), records.size(), delimiter, flags, &out[0], out.size(),
                      &length, &result);
        if (status != OSTREL_OK) {
            if (result.failed == 0) {
                throw TokenError(status);
            }
            throw RecordError(status, list[0].index, list[0].offset);
        }
        if (failures != nullptr) {
            list.resize(result.failed);
            failures->swap(list);
        }
        out.resize(length);
        return out;
    }

    ostrel_tokens* handle_ = nullptr;
};

// A ring of 1 to 16 strict ciphers of one text class, the first the primary:
// each token is attributed to the one key it reads under, or refused with
// "Token reads under none of the keys" (29) or "Token reads under more than
// one key" (30). How attribution works, how often it can be wrong for each
// class and ring size, and what to check before a migration: tokens.h, at
// ostrel_keyring_new. The ring keeps what it needs of the ciphers' keys, so
// they may end first. Immutable and shared by threads as a TokenCipher is;
// moved, not copied.
class Keyring {
public:
    // Throws TokenError for any status of ostrel_keyring_new but OSTREL_OK.
    explicit Keyring(std::initializer_list<std::reference_wrapper<const TokenCipher>> ciphers)
        : Keyring(std::vector<std::reference_wrapper<const TokenCipher>>(ciphers)) {}
    explicit Keyring(const std::vector<std::reference_wrapper<const TokenCipher>>& ciphers)
        : count_(ciphers.size()) {
        std::vector<const ostrel_tokens*> handles;
        for (const TokenCipher& cipher : ciphers) {
            handles.push_back(cipher.handle_);
        }
        TokenCipher::check(ostrel_keyring_new(&ring_, handles.data(), handles.size(), 0));
    }

    Keyring(Keyring&& other) noexcept
        : ring_(std::exchange(other.ring_, nullptr)), count_(std::exchange(other.count_, 0)) {}
    Keyring& operator=(Keyring&& other) noexcept {
        if (this != &other) {
            ostrel_keyring_free(ring_);
            ring_ = std::exchange(other.ring_, nullptr);
            count_ = std::exchange(other.count_, 0);
        }
        return *this;
    }
    Keyring(const Keyring&) = delete;
    Keyring& operator=(const Keyring&) = delete;
    ~Keyring() { ostrel_keyring_free(ring_); }

    // The number of keys in the ring.
    std::size_t size() const noexcept { return count_; }

    // The place in the ring of the key `token` is attributed to, 0 for the
    // primary (ostrel_keyring_attribute).
    std::size_t attribute(std::string_view token) const {
        std::size_t index = 0;
        TokenCipher::check(
            ostrel_keyring_attribute(ring_, TokenCipher::dataOf(token), token.size(), &index));
        return index;
    }

    // The text of `token` under the key it is attributed to, whose place goes
    // to *index when given (ostrel_keyring_decrypt).
    std::string decrypt(std::string_view token, std::size_t* index = nullptr) const {
        std::size_t found = 0;
        std::string text = TokenCipher::result(
            ostrel_text_capacity(token.size()), [&](char* out, size_t capacity, size_t* length) {
                return ostrel_keyring_decrypt(ring_, TokenCipher::dataOf(token), token.size(), out,
                                              capacity, length, &found);
            });
        if (index != nullptr) {
            *index = found;
        }
        return text;
    }

    // The primary's token of the text of `token`: `token` itself when it is
    // the primary's (ostrel_keyring_rekey). The text never reaches the host.
    std::string rekey(std::string_view token, std::size_t* index = nullptr) const {
        std::size_t found = 0;
        std::string newToken = TokenCipher::result(
            ostrel_rekey_capacity(token.size()), [&](char* out, size_t capacity, size_t* length) {
                return ostrel_keyring_rekey(ring_, TokenCipher::dataOf(token), token.size(), out,
                                            capacity, length, &found);
            });
        if (index != nullptr) {
            *index = found;
        }
        return newToken;
    }

    // Records separated by `delimiter`, each turned as decrypt() or rekey()
    // turns it (ostrel_keyring_decrypt_records, _rekey_records). Throws
    // RecordError for the first failing record.
    std::string decryptRecords(std::string_view records, char delimiter = '\n') const {
        return TokenCipher::turnRecords(records, delimiter, nullptr, [&](auto... rest) {
            return ostrel_keyring_decrypt_records(ring_, rest..., nullptr);
        });
    }
    std::string rekeyRecords(std::string_view records, char delimiter = '\n') const {
        return TokenCipher::turnRecords(records, delimiter, nullptr, [&](auto... rest) {
            return ostrel_keyring_rekey_records(ring_, rest..., nullptr);
        });
    }

    // The same going on past failing records (OSTREL_KEEP_GOING), each
    // written empty, or as it came with `keepInput` (OSTREL_KEEP_INPUT);
    // `failures` gets every failure in order, and `sizes`, when given,
    // size() + 3 counts: the records attributed to each key, then those
    // under several keys, under none, and malformed.
    std::string decryptRecords(std::string_view records, char delimiter,
                               std::vector<ostrel_record_failure>& failures, bool keepInput = false,
                               std::vector<std::size_t>* sizes = nullptr) const {
        std::size_t* counts = sizedFor(sizes);
        return TokenCipher::turnRecords(
            records, delimiter, &failures,
            [&](auto... rest) { return ostrel_keyring_decrypt_records(ring_, rest..., counts); },
            keepInput ? OSTREL_KEEP_INPUT : 0u);
    }
    std::string rekeyRecords(std::string_view records, char delimiter,
                             std::vector<ostrel_record_failure>& failures, bool keepInput = false,
                             std::vector<std::size_t>* sizes = nullptr) const {
        std::size_t* counts = sizedFor(sizes);
        return TokenCipher::turnRecords(
            records, delimiter, &failures,
            [&](auto... rest) { return ostrel_keyring_rekey_records(ring_, rest..., counts); },
            keepInput ? OSTREL_KEEP_INPUT : 0u);
    }

private:
    std::size_t* sizedFor(std::vector<std::size_t>* sizes) const {
        if (sizes == nullptr) {
            return nullptr;
        }
        sizes->assign(count_ + 3, 0);
        return sizes->data();
    }

    ostrel_keyring* ring_ = nullptr;
    std::size_t count_ = 0;
};

}  // namespace ostrel

#endif
