// SPDX-License-Identifier: MIT
// Handles and the single calls: one text or token at a time.
#ifndef OSTREL_NODE_SINGLE_H
#define OSTREL_NODE_SINGLE_H

#include <node_api.h>

namespace ostrel::node {

napi_value open(napi_env env, napi_callback_info info);      // (key, lenient) -> handle
napi_value openEnv(napi_env env, napi_callback_info info);   // (lenient) -> handle
napi_value openFile(napi_env env, napi_callback_info info);  // (path, lenient) -> handle
napi_value encrypt(napi_env env, napi_callback_info info);   // (handle, text) -> string
napi_value decrypt(napi_env env, napi_callback_info info);   // (handle, token) -> Buffer
napi_value rekey(napi_env env, napi_callback_info info);     // (from, to, token) -> string
napi_value keyCheck(napi_env env, napi_callback_info info);  // (handle) -> six hex digits

}  // namespace ostrel::node

#endif
