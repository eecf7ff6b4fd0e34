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

#include "core/token.h"

namespace ostrel::tool {

enum class Command { kEncrypt, kDecrypt, kRekey, kCensus, kKeyCheck, kKeygen, kHelp, kVersion };

struct CommandName {
    const char* name;
    Command command;
    const char* summary;  // for completion; null for --help and the like
};

// The words that may come first.
inline constexpr CommandName kCommandNames[] = {
    {"encrypt", Command::kEncrypt, "turn texts into tokens"},
    {"decrypt", Command::kDecrypt, "turn tokens back into texts"},
    {"rekey", Command::kRekey, "turn tokens under one key into tokens under a new key"},
    {"census", Command::kCensus, "count the tokens that each key of a ring reads"},
    {"key-check", Command::kKeyCheck, "print the key check value of the key (and the new key)"},
    {"keygen", Command::kKeygen, "write a new key text"},
    {"--help", Command::kHelp, nullptr},
    {"-h", Command::kHelp, nullptr},
    {"--version", Command::kVersion, nullptr},
};

// The commands an option is for, as a set of bits.
constexpr unsigned bitOf(Command command) {
    return 1u << static_cast<unsigned>(command);
}
// The commands that write a record for every record: the turning ones.
inline constexpr unsigned kTurnCommands =
    bitOf(Command::kEncrypt) | bitOf(Command::kDecrypt) | bitOf(Command::kRekey);
// The commands that read records.
inline constexpr unsigned kRecordCommands = kTurnCommands | bitOf(Command::kCensus);
inline constexpr unsigned kKeyCommands = kRecordCommands | bitOf(Command::kKeyCheck);
inline constexpr unsigned kNewKeyCommands =
    bitOf(Command::kRekey) | bitOf(Command::kCensus) | bitOf(Command::kKeyCheck);
// The commands that take further keys (--also-key-*): a ring of keys.
inline constexpr unsigned kRingCommands = kNewKeyCommands | bitOf(Command::kDecrypt);
inline constexpr unsigned kAllCommands = kKeyCommands | bitOf(Command::kKeygen);

enum class OptionId {
    kNull,
    kCrlf,
    kField,
    kDelimiter,
    kKeyFile,
    kKeyFd,
    kKeyEnv,
    kKeyCheck,
    kNewKeyFile,
    kNewKeyFd,
    kNewKeyEnv,
    kNewKeyCheck,
    kAlsoKeyFile,
    kAlsoKeyFd,
    kAlsoKeyEnv,
    kAlsoKeyCheck,
    kTexts,
    kMixed,
    kPerRecord,
    kInput,
    kOutput,
    kJobs,
    kMaxFailures,
    kQuiet,
    kHelp,
    kVersion,
};

// What an option's value names, for the help text and for completion.
enum class ValueKind { kNone, kFile, kNumber, kVariable, kByte, kKeyCheck, kTextClass };

// The words of --texts, for the parser, the help text and completion.
struct TextClassName {
    const char* name;
    TextClass texts;
};
inline constexpr TextClassName kTextClassNames[] = {
    {"any", TextClass::kAny},
    {"utf8", TextClass::kUtf8},
    {"printable", TextClass::kPrintable},
};

struct OptionSpec {
    OptionId id;
    char shortName;        // '\0' when there is none
    const char* longName;  // without the leading "--"
    ValueKind value;
    const char* valueName;  // "FILE", "N", ...; nullptr when value is kNone
    unsigned commands;      // the commands that take it (bitOf)
    const char* help;
};

// Every option, in the order --help shows them.
inline constexpr OptionSpec kOptions[] = {
    {OptionId::kNull, '0', "null", ValueKind::kNone, nullptr, kRecordCommands,
     "records in and out end with NUL instead of newline"},
    {OptionId::kCrlf, '\0', "crlf", ValueKind::kNone, nullptr, kRecordCommands,
     "records in and out end with CR LF (a CR before each newline read is dropped)"},
    {OptionId::kField, 'f', "field", ValueKind::kNumber, "N", kRecordCommands,
     "turn only field N (from 1); the other fields pass through as they are"},
    {OptionId::kDelimiter, 'd', "delimiter", ValueKind::kByte, "C", kRecordCommands,
     "the one byte between fields (default: tab)"},
    {OptionId::kKeyFile, 'k', "key-file", ValueKind::kFile, "FILE", kKeyCommands,
     "the key text is the first line of FILE"},
    {OptionId::kKeyFd, '\0', "key-fd", ValueKind::kNumber, "N", kKeyCommands,
     "the key text is the first line read from descriptor N"},
    {OptionId::kKeyEnv, '\0', "key-env", ValueKind::kVariable, "NAME", kKeyCommands,
     "the key text is the value of NAME (default: OSTREL_KEY)"},
    {OptionId::kKeyCheck, '\0', "key-check", ValueKind::kKeyCheck, "HEX", kKeyCommands,
     "refuse a key whose key check value is not HEX"},
    {OptionId::kNewKeyFile, '\0', "new-key-file", ValueKind::kFile, "FILE", kNewKeyCommands,
     "the new key text (rekey, census, key-check) is the first line of FILE"},
    {OptionId::kNewKeyFd, '\0', "new-key-fd", ValueKind::kNumber, "N", kNewKeyCommands,
     "the new key text is the first line read from descriptor N"},
    {OptionId::kNewKeyEnv, '\0', "new-key-env", ValueKind::kVariable, "NAME", kNewKeyCommands,
     "the new key text is the value of NAME"},
    {OptionId::kNewKeyCheck, '\0', "new-key-check", ValueKind::kKeyCheck, "HEX", kNewKeyCommands,
     "refuse a new key whose key check value is not HEX"},
    {OptionId::kAlsoKeyFile, '\0', "also-key-file", ValueKind::kFile, "FILE", kRingCommands,
     "one more key the tokens may be under, from FILE (repeatable)"},
    {OptionId::kAlsoKeyFd, '\0', "also-key-fd", ValueKind::kNumber, "N", kRingCommands,
     "one more key, from descriptor N (repeatable)"},
    {OptionId::kAlsoKeyEnv, '\0', "also-key-env", ValueKind::kVariable, "NAME", kRingCommands,
     "one more key, the value of NAME (repeatable)"},
    {OptionId::kAlsoKeyCheck, '\0', "also-key-check", ValueKind::kKeyCheck, "HEX", kRingCommands,
     "refuse the n-th --also-key-* key unless its check value is HEX"},
    {OptionId::kTexts, '\0', "texts", ValueKind::kTextClass, "CLASS", kRecordCommands,
     "the texts' class: any, utf8 or printable (needed to attribute)"},
    {OptionId::kMixed, '\0', "mixed", ValueKind::kNone, nullptr, bitOf(Command::kRekey),
     "pass tokens under the new key already, rekey the others"},
    {OptionId::kPerRecord, '\0', "per-record", ValueKind::kNone, nullptr, bitOf(Command::kCensus),
     "a line a token: its key's check value, or what it is"},
    {OptionId::kInput, 'i', "input", ValueKind::kFile, "FILE", kRecordCommands,
     "read records from FILE instead of standard input"},
    {OptionId::kOutput, 'o', "output", ValueKind::kFile, "FILE",
     kRecordCommands | bitOf(Command::kKeygen),
     "replace FILE with the output when the run ends with status 0 or 1 (keygen: make FILE)"},
    {OptionId::kJobs, 'j', "jobs", ValueKind::kNumber, "N", kRecordCommands,
     "worker threads (default: one per usable CPU); output order never changes"},
    {OptionId::kMaxFailures, '\0', "max-failures", ValueKind::kNumber, "N", kTurnCommands,
     "stop with status 2 at the failing record after N of them"},
    {OptionId::kQuiet, 'q', "quiet", ValueKind::kNone, nullptr, kAllCommands, "print no warnings"},
    {OptionId::kHelp, 'h', "help", ValueKind::kNone, nullptr, kAllCommands, "show this help"},
    {OptionId::kVersion, '\0', "version", ValueKind::kNone, nullptr, kAllCommands,
     "show the version"},
};

// Where a key text comes from: a variable's value, or the first line of a
// file or of an inherited descriptor.
struct KeySource {
    enum class Kind { kVariable, kFile, kDescriptor };
    Kind kind = Kind::kVariable;
    std::string name = "OSTREL_KEY";  // the variable or the path
    int descriptor = -1;
    const char* option = "key-env";  // the long name of the option that gave it
};

// A record given as an argument that is exactly an option's name: most
// likely an option meant for the command but given after the first record.
struct MisplacedOption {
    std::size_t record;  // from 0
    std::string_view name;
};

struct Options {
    Command command = Command::kHelp;
    char separator = '\n';                     // -0 makes it NUL
    bool crlf = false;                         // --crlf: CR LF line ends
    std::size_t field = 0;                     // -f: 0 turns the whole record
    char delimiter = '\t';                     // -d: between fields
    KeySource key;                             // -k, --key-fd, --key-env
    std::optional<KeySource> newKey;           // rekey's --new-key-*
    std::vector<KeySource> alsoKeys;           // --also-key-*, in order
    std::string input;                         // -i: empty (or "-") reads standard input
    std::string output;                        // -o: empty (or "-") writes standard output
    unsigned jobs = 0;                         // -j: 0 means one per usable CPU
    std::optional<std::string> keyCheck;       // --key-check
    std::optional<std::string> newKeyCheck;    // --new-key-check
    std::vector<std::string> alsoKeyChecks;    // --also-key-check, for alsoKeys in order
    std::optional<TextClass> texts;            // --texts
    bool mixed = false;                        // rekey --mixed
    bool perRecord = false;                    // census --per-record
    std::optional<unsigned long> maxFailures;  // --max-failures
    bool quiet = false;                        // -q
    std::vector<MisplacedOption> misplaced;    // records that look like options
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
// The options' records point into `argv`. Records that are exactly an
// option's name are listed in `misplaced`, unless "--" came before them.
Options parseOptions(int argc, char** argv);

// True when the run attributes each token to one key of a ring: decrypt
// with --also-key-*, rekey --mixed and census.
bool attributes(const Options& options);

// The --help text, made from the tables above.
std::string usageText();

// "encrypt, decrypt, rekey, key-check or keygen": the commands of `commands`.
std::string commandList(unsigned commands);
// A command's word, "key-check"; empty for --help and --version.
std::string nameOf(Command command);

}  // namespace ostrel::tool

#endif
