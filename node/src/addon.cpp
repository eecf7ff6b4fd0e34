// SPDX-License-Identifier: MIT
// The addon's entry point: registers its calls in each environment that
// loads it. lib/index.js is the package's face; these calls are its engine.
#include "addon.h"

#include <cmath>
#include <cstddef>
#include <new>

#include "errors.h"
#include "kit/kit.h"
#include "lines.h"
#include "many.h"
#include "ostrel/tokens.h"
#include "single.h"

namespace ostrel::node {
namespace {

// Finalizer that `init` hands over with the instance data, so Node-API runs it when the
// environment ends. The reference goes before the struct, because its handle is kept in the
// struct; it is still null if `setUp` never stored one.
void deleteAddon(napi_env env, void* data, void* /*hint*/) {
    auto* addon = static_cast<Addon*>(data);
    if (addon->makeError != nullptr) {
        napi_delete_reference(env, addon->makeError);
    }
    delete addon;
}

// setUp(makeError, longestString, largestBuffer): the function that turns
// a status into the package's error objects, the most characters a string
// can hold, and the most bytes a Buffer can.
napi_value setUp(napi_env env, napi_callback_info info) {
    napi_value args[3];
    size_t longest = 0;
    size_t largest = 0;
    // Both numbers are read before anything is stored, so a bad one leaves the earlier settings as
    // they were, with an exception pending. A missing argument arrives as undefined and fails in
    // `sizeOf`.
    if (!argumentsOf(env, info, 3, args) || !sizeOf(env, args[1], &longest) ||
        !sizeOf(env, args[2], &largest)) {
        return nullptr;
    }
    napi_value factory = args[0];
    Addon* addon = addonOf(env);
    addon->longestString = longest;
    addon->largestBuffer = largest;
    // A repeated call replaces the function. The old reference is released and the field cleared
    // first: if creating the new one then fails, `deleteAddon` finds null instead of a handle
    // already deleted.
    if (addon->makeError != nullptr) {
        napi_delete_reference(env, addon->makeError);
        addon->makeError = nullptr;
    }
    // The initial count of 1 makes the reference strong, keeping the function alive after this
    // call's handles are gone. The result needs no test: a failure has left its exception pending,
    // and nullptr is returned either way.
    ok(env, napi_create_reference(env, factory, 1, &addon->makeError));
    return nullptr;
}

// The number crosses as a double, so only counts up to 2^53 are sure to arrive exactly.
bool setNumber(napi_env env, napi_value exports, const char* name, size_t number) {
    napi_value value;
    return ok(env, napi_create_double(env, static_cast<double>(number), &value)) &&
           ok(env, napi_set_named_property(env, exports, name, value));
}

bool setString(napi_env env, napi_value exports, const char* name, const char* text) {
    napi_value value;
    return ok(env, napi_create_string_utf8(env, text, NAPI_AUTO_LENGTH, &value)) &&
           ok(env, napi_set_named_property(env, exports, name, value));
}

// One call of the operation `kOperation` of the calls that take one.
template <napi_value (*kCall)(napi_env, napi_callback_info, ostrel_kit_operation),
          ostrel_kit_operation kOperation>
napi_value bound(napi_env env, napi_callback_info info) {
    // The operation is a template argument, so each pairing is a function of its own with the
    // plain callback signature and needs no data pointer to tell it which operation to run.
    return kCall(env, info, kOperation);
}

// `napi_default` makes the property neither writable, enumerable nor configurable, unlike the
// values set by `setNumber` and `setString`.
constexpr napi_property_descriptor call(const char* name, napi_callback callback) {
    return {name, nullptr, callback, nullptr, nullptr, nullptr, napi_default, nullptr};
}

napi_value init(napi_env env, napi_value exports) {
    auto* addon = new (std::nothrow) Addon;
    // Once this succeeds the environment owns the struct, and later failures must not delete it.
    // If it fails, the struct is still ours to delete; deleting null does nothing.
    if (addon == nullptr || !ok(env, napi_set_instance_data(env, addon, deleteAddon, nullptr))) {
        delete addon;
        // Needed for a failed allocation, where `ok` was never reached and nothing has been thrown
        // yet.
        napi_throw_error(env, nullptr, ostrel_strerror(OSTREL_E_NO_MEMORY));
        return nullptr;
    }
    const napi_property_descriptor calls[] = {
        call("setUp", setUp),
        call("open", open),
        call("openEnv", openEnv),
        call("openFile", openFile),
        call("openRing", openRing),
        call("keyCheck", keyCheck),
        call("attribute", attribute),
        call("attributeMany", attributeMany),
        call("census", census),
        call("encrypt", bound<single, OSTREL_KIT_ENCRYPT>),
        call("decrypt", bound<single, OSTREL_KIT_DECRYPT>),
        call("rekey", bound<single, OSTREL_KIT_REKEY>),
        call("ringDecrypt", bound<single, OSTREL_KIT_RING_DECRYPT>),
        call("ringRekey", bound<single, OSTREL_KIT_RING_REKEY>),
        call("encryptMany", bound<many, OSTREL_KIT_ENCRYPT>),
        call("decryptMany", bound<many, OSTREL_KIT_DECRYPT>),
        call("rekeyMany", bound<many, OSTREL_KIT_REKEY>),
        call("ringDecryptMany", bound<many, OSTREL_KIT_RING_DECRYPT>),
        call("ringRekeyMany", bound<many, OSTREL_KIT_RING_REKEY>),
        call("encryptJoined", bound<joinedMany, OSTREL_KIT_ENCRYPT>),
        call("rekeyJoined", bound<joinedMany, OSTREL_KIT_REKEY>),
        call("ringRekeyJoined", bound<joinedMany, OSTREL_KIT_RING_REKEY>),
        call("encryptLines", bound<lines, OSTREL_KIT_ENCRYPT>),
        call("decryptLines", bound<lines, OSTREL_KIT_DECRYPT>),
        call("rekeyLines", bound<lines, OSTREL_KIT_REKEY>),
        call("ringDecryptLines", bound<lines, OSTREL_KIT_RING_DECRYPT>),
        call("ringRekeyLines", bound<lines, OSTREL_KIT_RING_REKEY>),
        call("encryptLinesAsync", bound<linesAsync, OSTREL_KIT_ENCRYPT>),
        call("decryptLinesAsync", bound<linesAsync, OSTREL_KIT_DECRYPT>),
        call("rekeyLinesAsync", bound<linesAsync, OSTREL_KIT_REKEY>),
        call("ringDecryptLinesAsync", bound<linesAsync, OSTREL_KIT_RING_DECRYPT>),
        call("ringRekeyLinesAsync", bound<linesAsync, OSTREL_KIT_RING_REKEY>),
    };
    // The chain stops at the first failure, whose exception `ok` has left pending. The CPU count
    // is taken once here, so a later change of affinity doesn't show in `usableCpus`.
    if (!ok(env, napi_define_properties(env, exports, sizeof calls / sizeof calls[0], calls)) ||
        !setNumber(env, exports, "textLimit", OSTREL_MAX_TEXT_BYTES) ||
        !setNumber(env, exports, "tokenLimit", OSTREL_MAX_TOKEN_CHARS) ||
        !setNumber(env, exports, "lenientFlag", OSTREL_LENIENT) ||
        !setNumber(env, exports, "utf8Flag", OSTREL_TEXTS_UTF8) ||
        !setNumber(env, exports, "printableFlag", OSTREL_TEXTS_PRINTABLE) ||
        !setNumber(env, exports, "usableCpus", ostrel_kit_usable_cpus()) ||
        !setString(env, exports, "version", ostrel_version())) {
        return nullptr;
    }
    return exports;
}

}  // namespace

// Gives null if no instance data is set. `setUp` can use the result unchecked because `init`
// stores the struct before it defines any call.
Addon* addonOf(napi_env env) {
    void* data = nullptr;
    napi_get_instance_data(env, &data);
    return static_cast<Addon*>(data);
}

size_t longestString(napi_env env) {
    const Addon* addon = addonOf(env);
    // Without instance data the answer is a fresh Addon's default, the same as before `setUp` has
    // run.
    return addon != nullptr ? addon->longestString : Addon{}.longestString;
}

size_t largestBuffer(napi_env env) {
    const Addon* addon = addonOf(env);
    return addon != nullptr ? addon->largestBuffer : Addon{}.largestBuffer;
}

// Returns false only with an exception pending, as far as Node-API lets one be thrown, so callers
// just return at once.
bool ok(napi_env env, napi_status status) {
    if (status == napi_ok) {
        return true;
    }
    // The failure's own message first: every Node-API call, the check for a
    // pending exception too, clears it.
    const napi_extended_error_info* info = nullptr;
    napi_get_last_error_info(env, &info);
    const char* message = info != nullptr && info->error_message != nullptr
                              ? info->error_message
                              : "Node-API call failed";
    bool pending = false;
    napi_is_exception_pending(env, &pending);
    // An exception already pending, such as one thrown by JavaScript during the call, is kept as
    // the more telling one.
    if (!pending) {
        napi_throw_error(env, nullptr, message);
    }
    return false;
}

bool argumentsOf(napi_env env, napi_callback_info info, size_t count, napi_value* args) {
    // In: the room in `args`; out: the number really passed, which isn't looked at. Node-API fills
    // missing places with undefined and drops extra arguments.
    size_t given = count;
    return ok(env, napi_get_cb_info(env, info, &given, args, nullptr, nullptr));
}

bool sizeOf(napi_env env, napi_value value, size_t* size) {
    double number = 0;
    if (!ok(env, napi_get_value_double(env, value, &number))) {
        return false;
    }
    // Written as a negated range so that NaN, which fails both comparisons, is refused too. The
    // upper limit, 2^53 - 1, is the largest safe integer and shuts out infinity; 1.5 passes the
    // range but differs from its floor of 1. The checks must come before the cast, which is
    // undefined for NaN or a negative number such as -1.
    if (!(number >= 0 && number <= 9007199254740991.0) || std::floor(number) != number) {
        napi_throw_range_error(env, "ERR_OUT_OF_RANGE", "Not a count");
        return false;
    }
    *size = static_cast<size_t>(number);
    return true;
}

}  // namespace ostrel::node

// The macro supplies `env` and `exports`. When `init` returns nullptr, the exception it left
// pending is what the loading script sees.
NAPI_MODULE_INIT() {
    return ostrel::node::init(env, exports);
}
