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

// A single call's arguments: `count` handles, then the text or token.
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

napi_value asciiString(napi_env env, const char* data, size_t length) {
    napi_value value;
    return ok(env, napi_create_string_latin1(env, data, length, &value)) ? value : nullptr;
}

napi_value bufferCopy(napi_env env, const char* data, size_t length) {
    napi_value buffer;
    return ok(env, napi_create_buffer_copy(env, length, data, nullptr, &buffer)) ? buffer : nullptr;
}

// What a single call gives: an output of capacityOf(input length), made
// into its result by `result`. A call whose result is a string gives
// `tooLong` when that string would be longer than Node's strings can be.
struct Shape {
    size_t (*capacityOf)(size_t);
    napi_value (*result)(napi_env, const char*, size_t);
    int tooLong;
};

const Shape& shapeOf(Turn turn) {
    static constexpr Shape kEncrypt = {ostrel_token_capacity, asciiString, OSTREL_E_TEXT_LONG};
    static constexpr Shape kDecrypt = {ostrel_text_capacity, bufferCopy, OSTREL_OK};
    static constexpr Shape kRekey = {ostrel_rekey_capacity, asciiString, OSTREL_E_TOKEN_LONG};
    return turn == Turn::kEncrypt ? kEncrypt : turn == Turn::kDecrypt ? kDecrypt : kRekey;
}

int turnInto(const RecordsCall& call, const Bytes& input, char* out, size_t capacity,
             size_t* length) {
    switch (call.turn) {
        case Turn::kEncrypt:
            return ostrel_encrypt(call.tokens, input.data(), input.size(), out, capacity, length);
        case Turn::kDecrypt:
            return ostrel_decrypt(call.tokens, input.data(), input.size(), out, capacity, length);
        case Turn::kRekey:
            return ostrel_rekey(call.tokens, call.to, input.data(), input.size(), out, capacity,
                                length);
    }
    return OSTREL_E_BAD_FLAGS;
}

// A single call of `turn` from its arguments: its result, or its error
// thrown.
napi_value single(napi_env env, napi_callback_info info, Turn turn) {
    Single arguments;
    if (!arguments.read(env, info, turn == Turn::kRekey ? 2 : 1, stringAsOf(turn))) {
        return nullptr;
    }
    RecordsCall call;
    call.turn = turn;
    call.tokens = arguments.handles[0];
    call.to = arguments.handles[1];
    int status = OSTREL_OK;
    napi_value result = turnOne(env, call, arguments.input, &status);
    if (status != OSTREL_OK) {
        throwStatus(env, status);
    }
    return result;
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
    return asciiString(env, check.data(), length);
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

StringAs stringAsOf(Turn turn) {
    return turn == Turn::kEncrypt ? StringAs::kUtf8 : StringAs::kTokenCharacters;
}

bool resultFits(napi_env env, Turn turn, size_t inputSize) {
    const Shape& shape = shapeOf(turn);
    return shape.tooLong == OSTREL_OK || shape.capacityOf(inputSize) <= longestString(env) + 1;
}

napi_value resultOf(napi_env env, Turn turn, const char* data, size_t length) {
    return shapeOf(turn).result(env, data, length);
}

napi_value turnOne(napi_env env, const RecordsCall& call, const Bytes& input, int* status) {
    const Shape& shape = shapeOf(call.turn);
    *status = OSTREL_OK;
    if (!resultFits(env, call.turn, input.size())) {
        *status = shape.tooLong;
        return nullptr;
    }
    Output out(atLeastOne(shape.capacityOf(input.size())));
    size_t length = 0;
    *status = out.data() == nullptr ? OSTREL_E_NO_MEMORY
                                    : turnInto(call, input, out.data(), out.capacity(), &length);
    return *status == OSTREL_OK ? shape.result(env, out.data(), length) : nullptr;
}

napi_value encrypt(napi_env env, napi_callback_info info) {
    return single(env, info, Turn::kEncrypt);
}

napi_value decrypt(napi_env env, napi_callback_info info) {
    return single(env, info, Turn::kDecrypt);
}

napi_value rekey(napi_env env, napi_callback_info info) {
    return single(env, info, Turn::kRekey);
}

}  // namespace ostrel::node
