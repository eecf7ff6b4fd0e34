// SPDX-License-Identifier: MIT
// The command line of the ostrel tool: one table of options, from which the
// parser, --help, and the checks of the man page and completions all read.
#ifndef OSTREL_TOOLS_OPTIONS_H
#define OSTREL_TOOLS_OPTIONS_H

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::tool {

enum class Command { kEncrypt, kDecrypt, kRekey, kHelp, kVersion };

struct CommandName {
    const char* name;
    Command command;
};

// The words that may come first.
inline constexpr CommandName kCommandNames[] = {
    {"encrypt", Command::kEncrypt}, {"decrypt", Command::kDecrypt},
    {"rekey", Command::kRekey},     {"--help", Command::kHelp},
    {"-h", Command::kHelp},         {"--version", Command::kVersion},
};

enum class OptionId {
    kNull,
    kField,
    kDelimiter,
    kKeyFile,
    kKeyFd,
    kKeyEnv,
    kNewKeyFile,
    kNewKeyFd,
    kNewKeyEnv,
    kInput,
    kOutput,
    kJobs,
    kHelp,
    kVersion,
};

// What an option's value names, for the help text and for completion.
enum class ValueKind { kNone, kFile, kNumber, kVariable, kByte };

struct OptionSpec {
    OptionId id;
    char shortName;        // '\0' when there is none
    const char* longName;  // without the leading "--"
    ValueKind value;
    const char* valueName;  // "FILE", "N", ...; nullptr when value is kNone
    const char* help;
};

// Every option, in the order --help shows them.
inline constexpr OptionSpec kOptions[] = {
    {OptionId::kNull, '0', "null", ValueKind::kNone, nullptr,
     "records in and out end with NUL instead of newline"},
    {OptionId::kField, 'f', "field", ValueKind::kNumber, "N",
     "turn only field N (from 1); the other fields pass through as they are"},
    {OptionId::kDelimiter, 'd', "delimiter", ValueKind::kByte, "C",
     "the one byte between fields (default: tab)"},
    {OptionId::kKeyFile, 'k', "key-file", ValueKind::kFile, "FILE",
     "the key text is the first line of FILE"},
    {OptionId::kKeyFd, '\0', "key-fd", ValueKind::kNumber, "N",
     "the key text is the first line read from descriptor N"},
    {OptionId::kKeyEnv, '\0', "key-env", ValueKind::kVariable, "NAME",
     "the key text is the value of NAME (default: OSTREL_KEY)"},
    {OptionId::kNewKeyFile, '\0', "new-key-file", ValueKind::kFile, "FILE",
     "rekey: the new key text is the first line of FILE"},
    {OptionId::kNewKeyFd, '\0', "new-key-fd", ValueKind::kNumber, "N",
     "rekey: the new key text is the first line read from descriptor N"},
    {OptionId::kNewKeyEnv, '\0', "new-key-env", ValueKind::kVariable, "NAME",
     "rekey: the new key text is the value of NAME"},
    {OptionId::kInput, 'i', "input", ValueKind::kFile, "FILE",
     "read records from FILE instead of standard input"},
    {OptionId::kOutput, 'o', "output", ValueKind::kFile, "FILE",
     "replace FILE with the output when the run ends with status 0 or 1"},
    {OptionId::kJobs, 'j', "jobs", ValueKind::kNumber, "N",
     "worker threads (default: one per usable CPU); output order never changes"},
    {OptionId::kHelp, 'h', "help", ValueKind::kNone, nullptr, "show this help"},
    {OptionId::kVersion, '\0', "version", ValueKind::kNone, nullptr, "show the version"},
};

// Where a key text comes from: a variable's value, or the first line of a
// file or of an inherited descriptor.
struct KeySource {
    enum class Kind { kVariable, kFile, kDescriptor };
    Kind kind = Kind::kVariable;
    std::string name = "OSTREL_KEY";  // the variable or the path
    int descriptor = -1;
};

struct Options {
    Command command = Command::kHelp;
    char separator = '\n';            // -0 makes it NUL
    std::size_t field = 0;            // -f: 0 turns the whole record
    char delimiter = '\t';            // -d: between fields
    KeySource key;                    // -k, --key-fd, --key-env
    std::optional<KeySource> newKey;  // rekey's --new-key-*
    std::string input;                // -i: empty (or "-") reads standard input
    std::string output;               // -o: empty (or "-") writes standard output
    unsigned jobs = 0;                // -j: 0 means one per usable CPU
    // Records given as arguments: views into argv, which outlives the options.
    // Texts when encrypting, so they are never copied into strings of their
    // own, which would leave the texts behind in freed memory.
    std::vector<std::string_view> records;
};

// A command line that cannot be followed; what() says why.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Options stop at the first record or at "--", so records may start with "-".
// The options' records point into `argv`.
Options parseOptions(int argc, char** argv);

// The --help text, made from the tables above.
std::string usageText();

}  // namespace ostrel::tool

#endif
