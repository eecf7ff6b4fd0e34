// SPDX-License-Identifier: MIT
#include "tools/keys.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "core/keyed.h"
#include "core/status.h"
#include "kit/key_file.h"
#include "tools/files.h"

namespace ostrel::tool {

// Loads the run's keys from files, descriptors or environment variables, checks them and arranges
// them as a ring. loadKeys() takes each source through loadChecked(), which refuses a descriptor
// that is the record stream, reads the key, compares its check value with the expected one and may
// warn about the file's mode. ringOf() then lists pointers to the loaded keys and their sources,
// and makeRing() builds the Keyring from that list, so loadKeys() has to come first. Failures are
// thrown as errors that name the source in the words of describe().
std::string describe(const KeySource& source) {
    switch (source.kind) {
        case KeySource::Kind::kFile:
            return "key file '" + source.name + "'";
        case KeySource::Kind::kDescriptor:
            return "key descriptor " + std::to_string(source.descriptor);
        case KeySource::Kind::kVariable:
            break;
    }
    return source.name;
}

// The source as it stands on the command line, such as "--new-key-fd 3", where describe() would
// say "key descriptor 3".
std::string givenAs(const KeySource& source) {
    return std::string("--") + source.option + " " +
           (source.kind == KeySource::Kind::kDescriptor ? std::to_string(source.descriptor)
                                                        : source.name);
}

void loadKey(const KeySource& source, KeyMaterial& key) {
    Status status = Status::kOk;
    switch (source.kind) {
        case KeySource::Kind::kFile:
            status = loadKeyFile(key, source.name.c_str());
            break;
        case KeySource::Kind::kDescriptor:
            status = loadKeyDescriptor(key, source.descriptor);
            break;
        case KeySource::Kind::kVariable:
            status = loadEnvironmentKey(key, source.name.c_str());
            break;
    }
    // Read before describe() builds its strings, since allocating may change errno. It has a
    // meaning just for kKeyFile; the other failures are told by the core's message.
    const int error = errno;
    if (status == Status::kKeyFile) {
        throw systemError(describe(source), error);
    }
    if (status != Status::kOk) {
        throw FatalError(describe(source) + ": " + statusMessage(status));
    }
}

std::string keyCheckOf(const KeyMaterial& key) {
    const KeyedTokens tokens(key, Strictness::kStrict);
    char value[kKeyCheckCapacity];
    std::size_t length = 0;
    // The value is taken by its length, so it needs no ending NUL.
    throwUnlessOk(tokens.keyCheck(value, sizeof value, &length));
    return std::string(value, length);
}

namespace {

// The core's check of the keys of a ring, on strict handles of `texts`.
Status checkRing(const std::vector<const KeyedTokens*>& handles) {
    return Keyring::check(handles.data(), handles.size());
}

}  // namespace

Keyring makeRing(const RingKeys& ring, TextClass texts) {
    std::vector<KeyedTokens> tokens;
    // The handles point into this vector. Without the reserve, a growing vector would move its
    // elements and leave the earlier pointers dangling.
    tokens.reserve(ring.keys.size());
    std::vector<const KeyedTokens*> handles;
    for (const KeyMaterial* key : ring.keys) {
        tokens.emplace_back(*key, Strictness::kStrict, texts);
        handles.push_back(&tokens.back());
    }
    const Status status = checkRing(handles);
    // The check of the whole ring does not say which keys are the same, so pairs are tried in
    // order. For keys A, B, A the pairs (0,1) and (0,2) are asked, and the second names the first
    // and third source. This relies on ring.sources and ring.keys having the same order.
    if (status == Status::kKeyTwice) {
        // The core's rule, asked of each pair, names the sources.
        for (std::size_t i = 0; i < handles.size(); ++i) {
            for (std::size_t j = i + 1; j < handles.size(); ++j) {
                if (checkRing({handles[i], handles[j]}) == Status::kKeyTwice) {
                    throw FatalError(describe(*ring.sources[i]) + " and " +
                                     describe(*ring.sources[j]) + ": " + statusMessage(status));
                }
            }
        }
    }
    if (status != Status::kOk) {
        throw FatalError("a ring of " + std::to_string(handles.size()) +
                         " keys: " + statusMessage(status));
    }
    return Keyring(handles.data(), handles.size());
}

void warn(const std::string& message) {
    writeErrorLine("ostrel: warning: " + message);
}

namespace {

// Key files are for their owner alone, by the rule the extensions refuse
// others' files by (kit/key_file.h); the tool warns rather than refuses,
// since migrations often run from operators' own accounts.
void warnIfOpenToOthers(const KeySource& source) {
#if !defined(_WIN32)
    struct stat file;
    // A file that cannot be examined gives no warning. Descriptors and variables are passed over.
    if (source.kind == KeySource::Kind::kFile && ::stat(source.name.c_str(), &file) == 0 &&
        ostrel_kit_key_file_open_to_others(file.st_mode)) {
        // The mask drops the file type bits, leaving four octal digits at most, which fit with
        // their NUL: 0100644 is shown as 0644.
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(file.st_mode & 07777));
        warn(describe(source) + ": " + OSTREL_KIT_KEY_FILE_OPEN_MESSAGE + " (mode " + mode +
             "); chmod 600 it");
    }
#else
    (void)source;
#endif
}

}  // namespace

void loadCheckedKey(const KeySource& source, const std::optional<std::string>& expected, bool quiet,
                    KeyMaterial& key) {
    loadKey(source, key);
    // A differing value ends the run whether or not `quiet` is set; `quiet` only holds back the
    // warning below.
    if (expected) {
        const std::string value = keyCheckOf(key);
        if (value != *expected) {
            throw FatalError(describe(source) + ": Key check value is " + value +
                             ", not the expected " + *expected);
        }
    }
    if (!quiet) {
        warnIfOpenToOthers(source);
    }
}

namespace {

// Refuses a key descriptor that is also the stream the records come from: it
// would take their first line as the key. key-check reads no records.
void checkNotTheInput(const KeySource& source, const Options& options) {
    const bool readsStandardInput = (bitOf(options.command) & kRecordCommands) != 0 &&
                                    options.records.empty() && options.input.empty();
    // Comparing numbers is not enough: after 3<&0 in a shell, descriptor 3 is the same stream as
    // standard input.
    if (source.kind == KeySource::Kind::kDescriptor && readsStandardInput &&
        (source.descriptor == kStandardInput || sameFile(source.descriptor, kStandardInput))) {
        throw FatalError(describe(source) + ": Is the input stream, where the records are");
    }
}

void loadChecked(const KeySource& source, const std::optional<std::string>& expected,
                 const Options& options, KeyMaterial& key) {
    // Asked before the load, which would already have taken bytes from the stream.
    checkNotTheInput(source, options);
    loadCheckedKey(source, expected, options.quiet, key);
}

}  // namespace

// keys.also is indexed, not grown, so it needs a place for each of options.alsoKeys beforehand.
void loadKeys(const Options& options, RunKeys& keys) {
    loadChecked(options.key, options.keyCheck, options, keys.key);
    if (options.newKey) {
        loadChecked(*options.newKey, options.newKeyCheck, options, keys.newKey);
    }
    for (std::size_t i = 0; i < options.alsoKeys.size(); ++i) {
        // Checks go with keys by position: given two further keys and one check, the first key is
        // compared and the second is loaded unchecked.
        const std::optional<std::string> expected =
            i < options.alsoKeyChecks.size() ? std::optional<std::string>(options.alsoKeyChecks[i])
                                             : std::nullopt;
        loadChecked(options.alsoKeys[i], expected, options, keys.also[i]);
    }
}

// The result holds pointers into `options` and `keys`, so both must outlive it and stay unmoved.
RingKeys ringOf(const Options& options, const RunKeys& keys) {
    RingKeys ring;
    const auto add = [&ring](const KeySource& source, const KeyMaterial& key) {
        ring.sources.push_back(&source);
        ring.keys.push_back(&key);
    };
    // The new key leads the ring, but key-check lists the key first. With key A, new key B and
    // further key C the order is B, A, C, and for key-check A, B, C.
    const bool newKeyFirst = options.newKey && options.command != Command::kKeyCheck;
    if (newKeyFirst) {
        add(*options.newKey, keys.newKey);
    }
    add(options.key, keys.key);
    if (options.newKey && !newKeyFirst) {
        add(*options.newKey, keys.newKey);
    }
    for (std::size_t i = 0; i < options.alsoKeys.size(); ++i) {
        add(options.alsoKeys[i], keys.also[i]);
    }
    return ring;
}

}  // namespace ostrel::tool
