// SPDX-License-Identifier: MIT
#include "single.h"

#include <cerrno>
#include <cstddef>
#include <memory>
#include <new>
#include <string>

#include "addon.h"
#include "arguments.h"
#include "errors.h"
#include "ostrel/tokens.h"
#include "util/wipe.h"

namespace ostrel::node {
namespace {

// An output buffer: on the stack for short results, else on the heap; wiped
// when it goes, since a decrypted text or a rekeyed text's work area passes
// through it.
class Output {
public:
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    explicit Output(size_t capacity) : capacity_(capacity), data_(local_) {
        if (capacity > sizeof local_) {
            heap_.reset(new (std::nothrow) char[capacity]);
            data_ = heap_.get();
        }
    }
    ~Output() {
        if (data_ != nullptr) {
            secureWipe(data_, capacity_);
        }
    }
    char* data() { return data_; }  // null when the memory could not be had
    size_t capacity() const { return capacity_; }

private:
    size_t capacity_;
    char* data_;
    char local_[512];
    std::unique_ptr<char[]> heap_;
};

bool flagsOf(napi_env env, napi_value lenient, unsigned* flags) {
    bool value = false;
    if (!ok(env, napi_get_value_bool(env, lenient, &value))) {
        return false;
    }
    *flags = value ? OSTREL_LENIENT : 0u;
    return true;
}

// The handle a constructor call made, or its error thrown.
napi_value opened(napi_env env, int status, ostrel_tokens* tokens, Place place = {}) {
    if (status != OSTREL_OK) {
        throwStatus(env, status, place);
        return nullptr;
    }
    return newTokens(env, tokens);
}

// A single call's arguments: `handles` handles, then the text or token.
struct Single {
    const ostrel_tokens* handles[2] = {};
    Bytes input;

    bool read(napi_env env, napi_callback_info info, size_t count, StringAs as) {
        napi_value args[3];
        if (!argumentsOf(env, info, count + 1, args)) {
            return false;
        }
        for (size_t i = 0; i < count; ++i) {
            handles[i] = tokensOf(env, args[i]);
            if (handles[i] == nullptr) {
                return false;
            }
        }
        return input.read(env, args[count], as);
    }
};

// Runs call(output, capacity, &length) into `out`: true, or false with the
// error thrown.
template <class Call>
bool wrote(napi_env env, Output& out, size_t* length, const Call& call) {
    const int status =
        out.data() == nullptr ? OSTREL_E_NO_MEMORY : call(out.data(), out.capacity(), length);
    if (status != OSTREL_OK) {
        throwStatus(env, status);
        return false;
    }
    return true;
}

// Any capacity will do for a text or token that the call refuses anyway.
size_t atLeastOne(size_t capacity) {
    return capacity == 0 ? 1 : capacity;
}

napi_value asciiString(napi_env env, Output& out, size_t length) {
    napi_value value;
    return ok(env, napi_create_string_latin1(env, out.data(), length, &value)) ? value : nullptr;
}

napi_value bufferCopy(napi_env env, Output& out, size_t length) {
    napi_value buffer;
    return ok(env, napi_create_buffer_copy(env, length, out.data(), nullptr, &buffer)) ? buffer
                                                                                       : nullptr;
}

// What a single call takes and gives: `handles` handles and an input read
// `as` that says; an output of capacityOf(input length), made into its
// result by `result`. A call whose result is a string gives `tooLong` when
// that string would be longer than Node's strings can be, before any work.
struct Shape {
    size_t handles;
    StringAs as;
    size_t (*capacityOf)(size_t);
    napi_value (*result)(napi_env, Output&, size_t);
    int tooLong;
};

constexpr Shape kEncrypt = {1, StringAs::kUtf8, ostrel_token_capacity, asciiString,
                            OSTREL_E_TEXT_LONG};
constexpr Shape kDecrypt = {1, StringAs::kTokenCharacters, ostrel_text_capacity, bufferCopy,
                            OSTREL_OK};
constexpr Shape kRekey = {2, StringAs::kTokenCharacters, ostrel_rekey_capacity, asciiString,
                          OSTREL_E_TOKEN_LONG};

// A single call of that shape: runs call(single, out, capacity, &length) and
// returns its result, or throws its error.
template <class Call>
napi_value single(napi_env env, napi_callback_info info, const Shape& shape, const Call& call) {
    Single arguments;
    if (!arguments.read(env, info, shape.handles, shape.as)) {
        return nullptr;
    }
    const size_t capacity = shape.capacityOf(arguments.input.size());
    if (shape.tooLong != OSTREL_OK && capacity > longestString(env) + 1) {
        throwStatus(env, shape.tooLong);
        return nullptr;
    }
    Output out(atLeastOne(capacity));
    size_t length = 0;
    if (!wrote(env, out, &length, [&](char* data, size_t size, size_t* written) {
            return call(arguments, data, size, written);
        })) {
        return nullptr;
    }
    return shape.result(env, out, length);
}

}  // namespace

napi_value keyCheck(napi_env env, napi_callback_info info) {
    napi_value handle;
    if (!argumentsOf(env, info, 1, &handle)) {
        return nullptr;
    }
    const ostrel_tokens* tokens = tokensOf(env, handle);
    if (tokens == nullptr) {
        return nullptr;
    }
    Output check(OSTREL_KEY_CHECK_CAPACITY);
    size_t length = 0;
    if (!wrote(env, check, &length, [&](char* out, size_t capacity, size_t* written) {
            return ostrel_key_check(tokens, out, capacity, written);
        })) {
        return nullptr;
    }
    return asciiString(env, check, length);
}

napi_value open(napi_env env, napi_callback_info info) {
    napi_value args[2];
    Bytes key;
    unsigned flags = 0;
    if (!argumentsOf(env, info, 2, args) || !key.read(env, args[0]) ||
        !flagsOf(env, args[1], &flags)) {
        return nullptr;
    }
    ostrel_tokens* tokens = nullptr;
    const int status = ostrel_tokens_new(&tokens, key.data(), key.size(), flags);
    return opened(env, status, tokens);
}

napi_value openEnv(napi_env env, napi_callback_info info) {
    napi_value lenient;
    unsigned flags = 0;
    if (!argumentsOf(env, info, 1, &lenient) || !flagsOf(env, lenient, &flags)) {
        return nullptr;
    }
    ostrel_tokens* tokens = nullptr;
    const int status = ostrel_tokens_from_env(&tokens, flags);
    return opened(env, status, tokens);
}

napi_value openFile(napi_env env, napi_callback_info info) {
    napi_value args[2];
    Bytes path;
    unsigned flags = 0;
    if (!argumentsOf(env, info, 2, args) || !path.read(env, args[0]) ||
        !flagsOf(env, args[1], &flags)) {
        return nullptr;
    }
    // A zero-terminated copy, since a Buffer's bytes have no terminator; a
    // path with a zero byte in it would name another file.
    std::string file;
    try {
        file.assign(path.data(), path.size());
    } catch (const std::bad_alloc&) {
        throwStatus(env, OSTREL_E_NO_MEMORY);
        return nullptr;
    }
    if (file.find('\0') != std::string::npos) {
        napi_throw_type_error(env, "ERR_INVALID_ARG_VALUE", "The path holds a null byte");
        return nullptr;
    }
    ostrel_tokens* tokens = nullptr;
    errno = 0;
    const int status = ostrel_tokens_from_file(&tokens, file.c_str(), flags);
    Place place;
    place.errnum = status == OSTREL_E_KEY_FILE ? errno : 0;
    return opened(env, status, tokens, place);
}

napi_value encrypt(napi_env env, napi_callback_info info) {
    return single(env, info, kEncrypt,
                  [](const Single& call, char* out, size_t capacity, size_t* length) {
                      return ostrel_encrypt(call.handles[0], call.input.data(), call.input.size(),
                                            out, capacity, length);
                  });
}

napi_value decrypt(napi_env env, napi_callback_info info) {
    return single(env, info, kDecrypt,
                  [](const Single& call, char* out, size_t capacity, size_t* length) {
                      return ostrel_decrypt(call.handles[0], call.input.data(), call.input.size(),
                                            out, capacity, length);
                  });
}

napi_value rekey(napi_env env, napi_callback_info info) {
    return single(env, info, kRekey,
                  [](const Single& call, char* out, size_t capacity, size_t* length) {
                      return ostrel_rekey(call.handles[0], call.handles[1], call.input.data(),
                                          call.input.size(), out, capacity, length);
                  });
}

}  // namespace ostrel::node
