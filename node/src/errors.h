// SPDX-License-Identifier: MIT
// Statuses of the C interface as the package's errors. The factory that
// lib/errors.js registers makes them: OstrelError, or KeyTextError for the
// key statuses, with the status, its name as .code and its exact message.
#ifndef OSTREL_NODE_ERRORS_H
#define OSTREL_NODE_ERRORS_H

#include <node_api.h>

#include <cstddef>

namespace ostrel::node {

// Where a failure happened, beyond its status.
struct Place {
    size_t line = 0;  // the failing line, from 1; 0 when not a lines call
    int errnum = 0;   // errno of a key file that cannot be read
    size_t item = 0;  // the failing item, from 1; 0 when not a Many call
};

// The error of `status`, not thrown; null with an exception pending when it
// cannot be made.
napi_value errorOf(napi_env env, int status, Place place = {});

// Throws the error of `status`.
void throwStatus(napi_env env, int status, Place place = {});

}  // namespace ostrel::node

#endif
