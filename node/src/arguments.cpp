// SPDX-License-Identifier: MIT
#include "arguments.h"

#include <cstring>
#include <new>

#include "addon.h"
#include "errors.h"
#include "kit/kit.h"

namespace ostrel::node {
namespace {

// A byte that is no hex digit, for a token's character beyond ASCII.
constexpr char kNotHex = '?';

// Mark the addon's own handle objects, so that no other object is taken for
// one, nor a ring for a handle.
constexpr napi_type_tag kTokensTag = {0x6f7374726c746f6bULL, 0x656e73a1b6f4df12ULL};
constexpr napi_type_tag kRingTag = {0x6f7374726c72696eULL, 0x67a1b6f4df1224bdULL};

// Finalizer for the object made by newTokens; from a successful napi_wrap on, it is the one place
// where that handle is freed.
void freeTokens(napi_env /*env*/, void* data, void* /*hint*/) {
    ostrel_tokens_free(static_cast<ostrel_tokens*>(data));
}

void freeRing(napi_env /*env*/, void* data, void* /*hint*/) {
    ostrel_keyring_free(static_cast<ostrel_keyring*>(data));
}

// What the object `value` wraps when it carries `tag`; null, with a
// TypeError naming `what` pending, for anything else.
void* unwrapped(napi_env env, napi_value value, const napi_type_tag& tag, const char* message) {
    napi_valuetype type;
    bool tagged = false;
    void* data = nullptr;
    if (!ok(env, napi_typeof(env, value, &type))) {
        return nullptr;
    }
    if (type == napi_object && !ok(env, napi_check_object_type_tag(env, value, &tag, &tagged))) {
        return nullptr;
    }
    if (!tagged) {
        napi_throw_type_error(env, "ERR_INVALID_ARG_TYPE", message);
        return nullptr;
    }
    if (!ok(env, napi_unwrap(env, value, &data))) {
        return nullptr;
    }
    return data;
}

// A plain object that wraps `data` and carries `tag`, not an external:
// Node-API 8 can type-tag objects in every Node.js 18, externals only in
// later ones. `data` is freed by `finalize` when the object is collected or
// its environment ends, or at once when the object cannot be made.
napi_value wrapping(napi_env env, void* data, const napi_type_tag& tag, napi_finalize finalize) {
    napi_value value;
    if (!ok(env, napi_create_object(env, &value))) {
        finalize(env, data, nullptr);
        return nullptr;
    }
    if (!ok(env, napi_wrap(env, value, data, finalize, nullptr, nullptr))) {
        finalize(env, data, nullptr);
        return nullptr;
    }
    if (!ok(env, napi_type_tag_object(env, value, &tag))) {
        return nullptr;
    }
    return value;
}

}  // namespace

Bytes::~Bytes() {
    if (copy_ != nullptr) {
        ostrel_kit_wipe(copy_, copySize_);
    }
}

char* Bytes::reserve(napi_env env, size_t size) {
    if (size >= sizeof local_) {
        heap_.reset(new (std::nothrow) char[size + 1]);
        if (heap_ == nullptr) {
            throwStatus(env, OSTREL_E_NO_MEMORY);
            return nullptr;
        }
        copy_ = heap_.get();
    } else {
        copy_ = local_;
    }
    copySize_ = size + 1;  // wiped from here on
    copy_[size] = '\0';
    return copy_;
}

bool Bytes::readUtf8(napi_env env, napi_value value, size_t length) {
    char* copy = reserve(env, length);
    if (copy == nullptr ||
        !ok(env, napi_get_value_string_utf8(env, value, copy, length + 1, &length))) {
        return false;
    }
    data_ = copy;
    size_ = length;
    return true;
}

bool Bytes::readCharacters(napi_env env, napi_value value, size_t units) {
    std::unique_ptr<char16_t[]> wide(new (std::nothrow) char16_t[units + 1]);
    if (wide == nullptr) {
        throwStatus(env, OSTREL_E_NO_MEMORY);
        return false;
    }
    char* copy = reserve(env, units);
    if (copy == nullptr ||
        !ok(env, napi_get_value_string_utf16(env, value, wide.get(), units + 1, &units))) {
        return false;
    }
    size_t length = 0;
    for (size_t i = 0; i < units; ++i) {
        const char16_t unit = wide[i];
        const bool pair = unit >= 0xd800 && unit < 0xdc00 && i + 1 < units &&
                          wide[i + 1] >= 0xdc00 && wide[i + 1] < 0xe000;
        copy[length++] = unit < 0x80 ? static_cast<char>(unit) : kNotHex;
        i += pair ? 1 : 0;
    }
    copy[length] = '\0';
    data_ = copy;
    size_ = length;
    return true;
}

bool Bytes::readTypedArray(napi_env env, napi_value value, bool* done) {
    bool isTypedArray = false;
    if (!ok(env, napi_is_typedarray(env, value, &isTypedArray))) {
        return false;
    }
    napi_typedarray_type kind = napi_int8_array;
    size_t length = 0;
    void* bytes = nullptr;
    napi_value memory = nullptr;
    if (isTypedArray &&
        !ok(env, napi_get_typedarray_info(env, value, &kind, &length, &bytes, &memory, nullptr))) {
        return false;
    }
    *done = isTypedArray && kind == napi_uint8_array;
    if (!*done || bytes == nullptr) {  // null for a detached or empty array
        return true;
    }
    // A SharedArrayBuffer is no ArrayBuffer to Node-API.
    bool unshared = false;
    if (!ok(env, napi_is_arraybuffer(env, memory, &unshared))) {
        return false;
    }
    if (unshared) {
        data_ = static_cast<const char*>(bytes);
        size_ = length;
        return true;
    }
    char* copy = reserve(env, length);
    if (copy == nullptr) {
        return false;
    }
    std::memcpy(copy, bytes, length);
    data_ = copy;
    size_ = length;
    return true;
}

bool Bytes::read(napi_env env, napi_value value, StringAs as) {
    napi_valuetype type;
    if (!ok(env, napi_typeof(env, value, &type))) {
        return false;
    }
    if (type == napi_string) {
        size_t length = 0;
        if (!ok(env, napi_get_value_string_utf8(env, value, nullptr, 0, &length))) {
            return false;
        }
        size_t units = length;
        if (as == StringAs::kTokenCharacters &&
            !ok(env, napi_get_value_string_utf16(env, value, nullptr, 0, &units))) {
            return false;
        }
        // As many UTF-8 bytes as UTF-16 units only when every one is ASCII.
        return units == length ? readUtf8(env, value, length) : readCharacters(env, value, units);
    }
    bool done = false;
    if (!readTypedArray(env, value, &done)) {
        return false;
    }
    if (!done) {
        napi_throw_type_error(env, "ERR_INVALID_ARG_TYPE",
                              "The argument must be of type string or an instance of Buffer or "
                              "Uint8Array");
    }
    return done;
}

const ostrel_tokens* tokensOf(napi_env env, napi_value value) {
    return static_cast<const ostrel_tokens*>(
        unwrapped(env, value, kTokensTag, "The argument must be a Tokens handle"));
}

napi_value newTokens(napi_env env, ostrel_tokens* tokens) {
    return wrapping(env, tokens, kTokensTag, freeTokens);
}

const ostrel_keyring* ringOf(napi_env env, napi_value value) {
    return static_cast<const ostrel_keyring*>(
        unwrapped(env, value, kRingTag, "The argument must be a Keyring handle"));
}

napi_value newRing(napi_env env, ostrel_keyring* ring) {
    return wrapping(env, ring, kRingTag, freeRing);
}

}  // namespace ostrel::node
