// SPDX-License-Identifier: MIT
// The Many calls: an array of texts or tokens through one records call, each
// item's result in its place.
#ifndef OSTREL_NODE_MANY_H
#define OSTREL_NODE_MANY_H

#include <node_api.h>

#include "kit/kit.h"

namespace ostrel::node {

// (handles..., items, nulls) -> array. The items are gathered into one
// records call, each followed by a NUL byte; an item that holds one, or
// whose result no string can hold, gets a single call of its own. A failing
// item gives null with nulls, else throws the first failing item's error,
// which names it.
napi_value many(napi_env env, napi_callback_info info, ostrel_kit_operation operation);

// (handles..., joined, count, units, nulls) -> the results of the `count`
// items that `joined` (of `units` UTF-16 units) holds, each after the one
// before and a NUL, as one string, each result followed by a NUL but the
// last, a failing item's empty; or undefined when the items cannot be read
// so (one holds a NUL, or a token string a character beyond ASCII) or their
// results would be too long for one string. Only for calls whose results are
// strings. The first failing item throws without nulls, as many() does.
napi_value joinedMany(napi_env env, napi_callback_info info, ostrel_kit_operation operation);

// (ring, tokens, nulls) -> the index of each token's key, as many() answers.
napi_value attributeMany(napi_env env, napi_callback_info info);

}  // namespace ostrel::node

#endif
