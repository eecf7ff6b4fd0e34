// SPDX-License-Identifier: MIT
#include "arguments.h"

#include <new>

#include "addon.h"
#include "errors.h"
#include "util/wipe.h"

namespace ostrel::node {
namespace {

// Marks the addon's own handle objects, so that no other object is taken for
// one.
constexpr napi_type_tag kTokensTag = {0x6f7374726c746f6bULL, 0x656e73a1b6f4df12ULL};

// Finalizer for the object made by newTokens; from a successful napi_wrap on, it is the one place
// where that handle is freed.
void freeTokens(napi_env /*env*/, void* data, void* /*hint*/) {
    ostrel_tokens_free(static_cast<ostrel_tokens*>(data));
}

}  // namespace

Bytes::~Bytes() {
    // Stays null when a Uint8Array was read, so the caller's own memory is never wiped. The body
    // of a destructor runs before its members are destroyed, so a heap copy is still allocated
    // here.
    if (copy_ != nullptr) {
        secureWipe(copy_, size_);
    }
}

bool Bytes::read(napi_env env, napi_value value) {
    napi_valuetype type;
    if (!ok(env, napi_typeof(env, value, &type))) {
        return false;
    }
    if (type == napi_string) {
        size_t length = 0;
        // With a null buffer the call only measures: the length is in UTF-8 bytes, without the
        // terminator.
        if (!ok(env, napi_get_value_string_utf8(env, value, nullptr, 0, &length))) {
            return false;
        }
        copy_ = local_;
        // The terminator needs a byte as well, so 255 bytes still fit in local_, while 256 go to a
        // heap block of 257.
        if (length >= sizeof local_) {
            heap_.reset(new (std::nothrow) char[length + 1]);
            if (heap_ == nullptr) {
                // Nothing was copied, so the destructor has nothing to wipe.
                copy_ = nullptr;
                throwStatus(env, OSTREL_E_NO_MEMORY);
                return false;
            }
            copy_ = heap_.get();
        }
        size_ = length;  // wiped from here on
        if (!ok(env, napi_get_value_string_utf8(env, value, copy_, length + 1, &length))) {
            return false;
        }
        data_ = copy_;
        return true;
    }
    bool isTypedArray = false;
    if (!ok(env, napi_is_typedarray(env, value, &isTypedArray))) {
        return false;
    }
    if (isTypedArray) {
        napi_typedarray_type kind;
        size_t length = 0;
        void* bytes = nullptr;
        if (!ok(env,
                napi_get_typedarray_info(env, value, &kind, &length, &bytes, nullptr, nullptr))) {
            return false;
        }
        // The reported length counts elements, which equals bytes for this kind; a Uint16Array,
        // for one, falls through to the TypeError below.
        if (kind == napi_uint8_array) {
            if (bytes != nullptr) {  // null for a detached or empty array
                data_ = static_cast<const char*>(bytes);
                size_ = length;
            }
            return true;
        }
    }
    napi_throw_type_error(env, "ERR_INVALID_ARG_TYPE",
                          "The argument must be of type string or an instance of Buffer or "
                          "Uint8Array");
    return false;
}

const ostrel_tokens* tokensOf(napi_env env, napi_value value) {
    napi_valuetype type;
    bool tagged = false;
    void* tokens = nullptr;
    if (!ok(env, napi_typeof(env, value, &type))) {
        return nullptr;
    }
    // The tag check fails for values that are not objects, so those skip it. They leave `tagged`
    // false and get the same TypeError as an untagged object.
    if (type == napi_object &&
        !ok(env, napi_check_object_type_tag(env, value, &kTokensTag, &tagged))) {
        return nullptr;
    }
    if (!tagged) {
        napi_throw_type_error(env, "ERR_INVALID_ARG_TYPE", "The argument must be a Tokens handle");
        return nullptr;
    }
    // Safe to cast only after the tag check, since another addon's object would unwrap to a
    // pointer of some other type.
    if (!ok(env, napi_unwrap(env, value, &tokens))) {
        return nullptr;
    }
    return static_cast<const ostrel_tokens*>(tokens);
}

// Takes ownership of `tokens` whatever the outcome: a caller must not free it after a null return.
napi_value newTokens(napi_env env, ostrel_tokens* tokens) {
    // A plain object that wraps the handle, not an external: Node-API 8 can
    // type-tag objects in every Node.js 18, externals only in later ones.
    napi_value value;
    if (!ok(env, napi_create_object(env, &value))) {
        ostrel_tokens_free(tokens);
        return nullptr;
    }
    if (!ok(env, napi_wrap(env, value, tokens, freeTokens, nullptr, nullptr))) {
        ostrel_tokens_free(tokens);
        return nullptr;
    }
    // The wrap already owns the handle, so a failure here must not free it as the two above do;
    // the finalizer would free it a second time.
    if (!ok(env, napi_type_tag_object(env, value, &kTokensTag))) {
        return nullptr;
    }
    return value;
}

}  // namespace ostrel::node
