// SPDX-License-Identifier: MIT
// The key texts of a run, from a variable, a file or an inherited descriptor,
// by the core's key-line rules.
#ifndef OSTREL_TOOLS_KEYS_H
#define OSTREL_TOOLS_KEYS_H

#include <string>

#include "core/key.h"
#include "tools/options.h"

namespace ostrel::tool {

// How messages name a source: "OSTREL_KEY", "key file 'k.txt'",
// "key descriptor 3". Never the key text.
std::string describe(const KeySource& source);

// Loads the key material of `source` into `key`. Throws FatalError
// "SOURCE: MESSAGE", the message being the core's, or the system's when the
// file or descriptor cannot be read.
void loadKey(const KeySource& source, KeyMaterial& key);

}  // namespace ostrel::tool

#endif
