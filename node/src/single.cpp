// SPDX-License-Identifier: MIT
#include "single.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "addon.h"
#include "arguments.h"
#include "errors.h"
#include "ostrel/tokens.h"

namespace ostrel::node {
namespace {

// An output buffer: on the stack for short results, else on the heap; wiped
// when it goes, since a decrypted text or a rekeyed text's work area passes
// through it.
class Output {
public:
    // A copy's `data_` could point into the other object's `local_`, which may be gone by the time
    // it is used or wiped.
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    // A capacity of 512 still uses `local_`, 513 goes to the heap. When that allocation fails,
    // `data_` is null while `capacity_` keeps the size asked for, so callers must test data()
    // before they write.
    explicit Output(size_t capacity) : capacity_(capacity), data_(local_) {
        if (capacity > sizeof local_) {
            heap_.reset(new (std::nothrow) char[capacity]);
            data_ = heap_.get();
        }
    }
    // The body runs before `heap_` is destroyed, so heap bytes are wiped while they are still
    // owned. `capacity_` covers what a call was allowed to write, on the stack as on the heap.
    ~Output() {
        if (data_ != nullptr) {
            ostrel_kit_wipe(data_, capacity_);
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

// The handle's flags (OSTREL_LENIENT or a text class), which
// ostrel_tokens_new checks.
bool flagsOf(napi_env env, napi_value value, unsigned* flags) {
    uint32_t number = 0;
    if (!ok(env, napi_get_value_uint32(env, value, &number))) {
        return false;
    }
    *flags = number;
    return true;
}

// The handle a constructor call made, or its error thrown.
napi_value opened(napi_env env, int status, ostrel_tokens* tokens, Place place = {}) {
    // `tokens` is looked at only on success. `place` adds detail to the error, as openFile() does
    // with its errno; the other callers leave it empty.
    if (status != OSTREL_OK) {
        throwStatus(env, status, place);
        return nullptr;
    }
    return newTokens(env, tokens);
}

// Runs call(output, capacity, &length) into `out`: true, or false with the
// error thrown.
template <class Call>
bool wrote(napi_env env, Output& out, size_t* length, const Call& call) {
    // A buffer that could not be had becomes OSTREL_E_NO_MEMORY here, so `call` never runs with a
    // null output.
    const int status =
        out.data() == nullptr ? OSTREL_E_NO_MEMORY : call(out.data(), out.capacity(), length);
    if (status != OSTREL_OK) {
        throwStatus(env, status);
        return false;
    }
    return true;
}

// Latin-1 makes one character of each byte, which for ASCII is the same string as UTF-8 would
// give, with nothing to decode.
napi_value asciiString(napi_env env, const char* data, size_t length) {
    napi_value value;
    return ok(env, napi_create_string_latin1(env, data, length, &value)) ? value : nullptr;
}

// Node gets a copy of its own, so the caller's bytes can be wiped or reused as soon as this
// returns.
napi_value bufferCopy(napi_env env, const char* data, size_t length) {
    napi_value buffer;
    return ok(env, napi_create_buffer_copy(env, length, data, nullptr, &buffer)) ? buffer : nullptr;
}

// What a single call gives: its result from its bytes, and, for a call
// whose result is a string, the status of a string longer than Node's
// strings can be.
struct Shape {
    napi_value (*result)(napi_env, const char*, size_t);
    // OSTREL_OK here marks a result that is no string and so has no string limit; resultFits()
    // tests for exactly that.
    int tooLong;
};

// Both rekeys take the default case: they give a token string as encryption does, but a result
// that is too long is blamed on the token instead of the text.
Shape shapeOf(ostrel_kit_operation operation) {
    switch (operation) {
        case OSTREL_KIT_ENCRYPT:
            return {asciiString, OSTREL_E_TEXT_LONG};
        case OSTREL_KIT_DECRYPT:
        case OSTREL_KIT_RING_DECRYPT:
            return {bufferCopy, OSTREL_OK};
        default:
            return {asciiString, OSTREL_E_TOKEN_LONG};
    }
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
    // Node copies the characters into its string before `check` goes and wipes them.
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

// The argument is read as a whole flags number, like the second one of open() and openFile(), not
// as a boolean.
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
    // A C++ exception must not leave a Node-API callback, so a failed allocation is turned into a
    // thrown JavaScript error here.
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
    // Cleared first, so that a value left by some earlier call is not reported as the reason this
    // file could not be read.
    errno = 0;
    const int status = ostrel_tokens_from_file(&tokens, file.c_str(), flags);
    Place place;
    // errno is taken before opened() makes further calls that may change it, and only for
    // OSTREL_E_KEY_FILE; with other statuses it says nothing about the failure and 0 goes on.
    place.errnum = status == OSTREL_E_KEY_FILE ? errno : 0;
    return opened(env, status, tokens, place);
}

napi_value openRing(napi_env env, napi_callback_info info) {
    napi_value list;
    uint32_t count = 0;
    if (!argumentsOf(env, info, 1, &list) || !ok(env, napi_get_array_length(env, list, &count))) {
        return nullptr;
    }
    // More than a ring holds is refused by ostrel_keyring_new: read only
    // one more than that.
    const ostrel_tokens* handles[OSTREL_KEYRING_MAX + 1] = {};
    // A list of OSTREL_KEYRING_MAX handles is read whole; one of OSTREL_KEYRING_MAX + 5 is read up
    // to OSTREL_KEYRING_MAX + 1, which keeps `i` within `handles`.
    const uint32_t read = count < OSTREL_KEYRING_MAX + 1 ? count : OSTREL_KEYRING_MAX + 1;
    for (uint32_t i = 0; i < read; ++i) {
        napi_value member;
        if (!ok(env, napi_get_element(env, list, i, &member))) {
            return nullptr;
        }
        handles[i] = tokensOf(env, member);
        if (handles[i] == nullptr) {
            return nullptr;
        }
    }
    ostrel_keyring* ring = nullptr;
    const int status = ostrel_keyring_new(&ring, handles, count, 0);
    if (status != OSTREL_OK) {
        throwStatus(env, status);
        return nullptr;
    }
    return newRing(env, ring);
}

napi_value attribute(napi_env env, napi_callback_info info) {
    napi_value args[2];
    Bytes token;
    if (!argumentsOf(env, info, 2, args)) {
        return nullptr;
    }
    const ostrel_keyring* ring = ringOf(env, args[0]);
    if (ring == nullptr || !token.read(env, args[1], StringAs::kTokenCharacters)) {
        return nullptr;
    }
    size_t index = 0;
    const int status = ostrel_keyring_attribute(ring, token.data(), token.size(), &index);
    napi_value value;
    if (status != OSTREL_OK) {
        throwStatus(env, status);
        return nullptr;
    }
    return ok(env, napi_create_uint32(env, static_cast<uint32_t>(index), &value)) ? value : nullptr;
}

// A ring counts as one handle, so a ring rekey has 1 and only the plain rekey has 2. The number is
// also the position of the first argument after the handles: a rekey's input is args[2], an
// encryption's args[1].
size_t handlesOf(ostrel_kit_operation operation) {
    return operation == OSTREL_KIT_REKEY ? 2 : 1;
}

// `args` must hold at least handlesOf(operation) values. The call is cleared first, so the handles
// an operation doesn't use stay null.
bool callOf(napi_env env, ostrel_kit_operation operation, const napi_value* args,
            ostrel_kit_call* call) {
    *call = ostrel_kit_call{};
    call->operation = operation;
    switch (operation) {
        case OSTREL_KIT_RING_DECRYPT:
        case OSTREL_KIT_RING_REKEY:
            call->ring = ringOf(env, args[0]);
            return call->ring != nullptr;
        case OSTREL_KIT_REKEY:
            // The order is (from, to): args[1] is the handle to rekey to, and the fall through
            // takes args[0] as `tokens`, as for encryption and decryption.
            call->to = tokensOf(env, args[1]);
            if (call->to == nullptr) {
                return false;
            }
            [[fallthrough]];
        default:
            call->tokens = tokensOf(env, args[0]);
            return call->tokens != nullptr;
    }
}

napi_value single(napi_env env, napi_callback_info info, ostrel_kit_operation operation) {
    // Three is the most that is needed: a rekey's two handles and its input.
    napi_value args[3];
    const size_t handles = handlesOf(operation);
    ostrel_kit_call call;
    Bytes input;
    if (!argumentsOf(env, info, handles + 1, args) || !callOf(env, operation, args, &call) ||
        !input.read(env, args[handles], stringAsOf(operation))) {
        return nullptr;
    }
    int status = OSTREL_OK;
    napi_value result = turnOne(env, call, input, &status);
    // A null result with OSTREL_OK means that Node-API failed and its error is already thrown, so
    // nothing more is thrown for it.
    if (status != OSTREL_OK) {
        throwStatus(env, status);
    }
    return result;
}

// Only encryption takes a text; the other operations take tokens. many() and joinedMany() ask this
// too, to send token strings beyond ASCII down their slower path.
StringAs stringAsOf(ostrel_kit_operation operation) {
    return operation == OSTREL_KIT_ENCRYPT ? StringAs::kUtf8 : StringAs::kTokenCharacters;
}

// Judged from the input's size before anything runs, so by the capacity the result could need and
// not by its real length. With a longest string of 100, a capacity of 101 passes and 102 does not.
// Calls that give a Buffer pass at once.
bool resultFits(napi_env env, ostrel_kit_operation operation, size_t inputSize) {
    ostrel_kit_call call{};
    call.operation = operation;
    return shapeOf(operation).tooLong == OSTREL_OK ||
           ostrel_kit_capacity_of(&call, inputSize) <= longestString(env) + 1;
}

// many() makes its results here as well, so an item has the same type whether it was gathered or
// turned by itself.
napi_value resultOf(napi_env env, ostrel_kit_operation operation, const char* data, size_t length) {
    return shapeOf(operation).result(env, data, length);
}

// The length is checked before the output is allocated, so an input whose result no string could
// hold costs no memory. Nothing is thrown for a failed run: the status goes back, and the caller
// throws it, names the item with it or gives null.
napi_value turnOne(napi_env env, const ostrel_kit_call& call, const Bytes& input, int* status) {
    *status = OSTREL_OK;
    if (!resultFits(env, call.operation, input.size())) {
        *status = shapeOf(call.operation).tooLong;
        return nullptr;
    }
    Output out(ostrel_kit_capacity(ostrel_kit_capacity_of(&call, input.size())));
    size_t length = 0;
    *status = out.data() == nullptr ? OSTREL_E_NO_MEMORY
                                    : ostrel_kit_run(&call, input.data(), input.size(), out.data(),
                                                     out.capacity(), &length, nullptr);
    // The result is made while `out` still lives, since its bytes are wiped on return. It can be
    // null with OSTREL_OK, when Node-API could not make the value.
    return *status == OSTREL_OK ? resultOf(env, call.operation, out.data(), length) : nullptr;
}

}  // namespace ostrel::node
