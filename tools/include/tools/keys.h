// SPDX-License-Identifier: MIT
// The key texts of a run, from a variable, a file or an inherited descriptor,
// by the core's key-line rules, and the rules of the tool's key sources.
#ifndef OSTREL_TOOLS_KEYS_H
#define OSTREL_TOOLS_KEYS_H

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/key.h"
#include "core/keyring.h"
#include "tools/options.h"

namespace ostrel::tool {

// How messages name a source: "OSTREL_KEY", "key file 'k.txt'",
// "key descriptor 3". Never the key text.
std::string describe(const KeySource& source);

// How the source was given: the option and its value, "--key-file k.txt",
// "--also-key-fd 3", "--key-env OSTREL_KEY" (also when no option named it).
// Never the key text.
std::string givenAs(const KeySource& source);

// Loads the key material of `source` into `key`. Throws FatalError
// "SOURCE: MESSAGE", the message being the core's, or the system's when the
// file or descriptor cannot be read.
void loadKey(const KeySource& source, KeyMaterial& key);

// The key check value of `key`: six lowercase hex digits, the same as every
// interface gives (ostrel_key_check).
std::string keyCheckOf(const KeyMaterial& key);

// loadKey, then the checks an operator asked for and the warnings due:
// `expected` (--key-check) differing from the key's value is FatalError
// "SOURCE: Key check value is VALUE, not EXPECTED"; a key file open to group
// or others (kit/key_file.h) gets the warning "SOURCE: Key file is
// accessible to group or others (mode MODE); chmod 600 it" on stderr unless
// `quiet`.
void loadCheckedKey(const KeySource& source, const std::optional<std::string>& expected, bool quiet,
                    KeyMaterial& key);

// The keys of a ring, in ring order, and the sources they came from.
struct RingKeys {
    std::vector<const KeyMaterial*> keys;
    std::vector<const KeySource*> sources;
};

// The ring of `ring`'s keys, of strict handles of the class `texts`. A key
// given twice is FatalError "SOURCE and SOURCE: Keyring holds one key
// twice", naming the first two that are; too many keys, the core's message.
Keyring makeRing(const RingKeys& ring, TextClass texts);

// The keys of a run: the key, rekey's new key, and the --also-key-* keys.
struct RunKeys {
    explicit RunKeys(const Options& options)
        : also(std::make_unique<KeyMaterial[]>(options.alsoKeys.size())) {}

    KeyMaterial key;
    KeyMaterial newKey;
    std::unique_ptr<KeyMaterial[]> also;
};

// The keys of the run, in the order given, each by loadCheckedKey against
// the value the operator gave: the n-th --also-key-check for the n-th
// --also-key-* key. A key descriptor that is also the stream the records come
// from is FatalError "SOURCE: Is the input stream, where the records are"
// before it is read, since its first line is a record (key-check reads no
// records).
void loadKeys(const Options& options, RunKeys& keys);

// The ring of a run: the new key first when there is one (rekey --mixed,
// census), as the key the tokens go to, then the key, then the --also-key-*
// keys; key-check's keys in the order it prints them.
RingKeys ringOf(const Options& options, const RunKeys& keys);

// Prints "ostrel: warning: MESSAGE" on stderr (writeErrorLine, which throws
// when it cannot).
void warn(const std::string& message);

}  // namespace ostrel::tool

#endif
