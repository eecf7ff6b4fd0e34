// SPDX-License-Identifier: MIT
#include "errors.h"

#include "addon.h"
#include "ostrel/tokens.h"

namespace ostrel::node {
namespace {

// Null text becomes JavaScript's undefined, so it never reaches the string call, which reads up to
// a terminating zero.
napi_value stringOrUndefined(napi_env env, const char* text) {
    napi_value value = nullptr;
    if (text == nullptr) {
        napi_get_undefined(env, &value);
    } else {
        napi_create_string_utf8(env, text, NAPI_AUTO_LENGTH, &value);
    }
    return value;
}

}  // namespace

napi_value errorOf(napi_env env, int status, Place place) {
    const char* name = ostrel_status_name(status);
    const char* message = ostrel_strerror(status);
    Addon* addon = addonOf(env);
    napi_value factory = nullptr;
    if (addon == nullptr || addon->makeError == nullptr ||
        napi_get_reference_value(env, addon->makeError, &factory) != napi_ok ||
        factory == nullptr) {
        // Only before lib/errors.js has registered its factory.
        napi_value error = nullptr;
        // This plain error carries only name and message; the place is dropped.
        napi_create_error(env, stringOrUndefined(env, name), stringOrUndefined(env, message),
                          &error);
        return error;
    }
    // makeError(status, code, message, isKeyError, line, errnum, item)
    napi_value args[7];
    napi_value receiver;
    napi_value error = nullptr;
    // Line and item go as doubles because a size_t may exceed 32 bits; doubles hold whole numbers
    // exactly up to 2^53.
    if (!ok(env, napi_create_int32(env, status, &args[0])) ||
        !ok(env, napi_get_boolean(env, ostrel_status_is_key_error(status) != 0, &args[3])) ||
        !ok(env, napi_create_double(env, static_cast<double>(place.line), &args[4])) ||
        !ok(env, napi_create_int32(env, place.errnum, &args[5])) ||
        !ok(env, napi_create_double(env, static_cast<double>(place.item), &args[6])) ||
        !ok(env, napi_get_undefined(env, &receiver))) {
        return nullptr;
    }
    args[1] = stringOrUndefined(env, name);
    args[2] = stringOrUndefined(env, message);
    // If the factory itself throws, its exception stays pending and null is returned.
    if (!ok(env, napi_call_function(env, receiver, factory, 7, args, &error))) {
        return nullptr;
    }
    return error;
}

void throwStatus(napi_env env, int status, Place place) {
    napi_value error = errorOf(env, status, place);
    // Null means an exception is already pending, which then stands in for this status's error.
    if (error != nullptr) {
        napi_throw(env, error);
    }
}

}  // namespace ostrel::node
