// SPDX-License-Identifier: MIT
#include "tools/options.h"

#include <getopt.h>

#include <climits>
#include <string>

#include "core/hex.h"

namespace ostrel::tool {

namespace {

// Turns the command line into Options, or throws a UsageError that says what is wrong with it.
// parseOptions() reads the command word first, because Parser::take() tests each option against
// the command; getopt_long then splits the words, and take() stores them one by one. Checks that
// need several options wait for Parser::finish(), after the last option and the records are known.
// Help and version return early, without those checks. The table kOptions drives the getopt
// tables, the lookup, the search for misplaced options and the usage text alike.
constexpr unsigned kMaxJobs = 1024;
// getopt_long's value for a table entry: past every short option's byte.
constexpr int kLongValueBase = 256;

// Finds the table entry for what getopt_long returned: a short option's own byte, or 256 plus the
// id for a long one. Gives null when no entry matches.
const OptionSpec* findOption(int value) {
    for (const OptionSpec& spec : kOptions) {
        // An option without a short name has NUL there, which must not match a value of 0.
        if (value == kLongValueBase + static_cast<int>(spec.id) ||
            (spec.shortName != '\0' && value == spec.shortName)) {
            return &spec;
        }
    }
    return nullptr;
}

std::string dashed(const OptionSpec& spec) {
    return std::string("--") + spec.longName;
}

// A whole number from `low` to `high` in decimal digits, leading zeros
// allowed, or a usage error naming the option. Read a digit at a time, so
// that no value, however long, is out of a type's range.
unsigned long parseWhole(const OptionSpec& spec, const char* text, unsigned long low,
                         unsigned long high) {
    const std::string value = text;
    // An empty text has no digit to fail on, so it is refused here.
    bool valid = !value.empty();
    unsigned long number = 0;
    for (const char c : value) {
        const unsigned long digit = static_cast<unsigned long>(c - '0');
        // The digit tests stand before the range test because for another character `digit` is a
        // meaningless, possibly huge number. The last test keeps number * 10 + digit within
        // `high`: for 1024, 102 followed by 4 passes, as (1024 - 4) / 10 is 102, but 102 followed
        // by 5 fails, as 1019 / 10 is 101. `high` must be 9 or more, or the subtraction would
        // wrap.
        valid = valid && c >= '0' && c <= '9' && number <= (high - digit) / 10;
        if (!valid) {
            break;
        }
        number = number * 10 + digit;
    }
    // `low` can be tested only now, since the first digits of a valid number may be below it.
    if (!valid || number < low) {
        throw UsageError(dashed(spec) + " takes a whole number from " + std::to_string(low) +
                         " to " + std::to_string(high) + ", not '" + value + "'");
    }
    return number;
}

// Six lowercase hex digits: a key check value as every interface prints it.
std::string keyCheckValue(const OptionSpec& spec, const char* text) {
    // The value stays text: loadCheckedKey() compares it as a string with the one computed from
    // the key.
    const std::string value = text;
    bool digits = value.size() == 6;
    for (const char c : value) {
        digits = digits && isHexDigit(c);
    }
    if (!digits) {
        throw UsageError(dashed(spec) +
                         " takes a key check value of six lowercase hex digits, not '" + value +
                         "'");
    }
    return value;
}

TextClass textClassOf(const OptionSpec& spec, const char* text) {
    // The whole name must match, case included, so UTF8 is refused where utf8 is taken.
    for (const TextClassName& name : kTextClassNames) {
        if (std::string_view(text) == name.name) {
            return name.texts;
        }
    }
    throw UsageError(dashed(spec) + " takes any, utf8 or printable, not '" + text + "'");
}

// True when `word` is exactly the name of one of the options, short or long.
bool isOptionName(std::string_view word) {
    // A word with a value attached, such as --field=2, does not match, nor does a bare "--", which
    // the size test excludes.
    for (const OptionSpec& spec : kOptions) {
        if ((spec.shortName != '\0' && word.size() == 2 && word[0] == '-' &&
             word[1] == spec.shortName) ||
            (word.size() > 2 && word.substr(0, 2) == "--" && word.substr(2) == spec.longName)) {
            return true;
        }
    }
    return false;
}

std::string nonEmpty(const OptionSpec& spec, const char* text) {
    // An empty path stands for a standard stream in Options, so an empty file name let through
    // would quietly read standard input or write standard output.
    if (*text == '\0') {
        throw UsageError(dashed(spec) + " needs a " +
                         (spec.value == ValueKind::kFile ? "file name" : "name"));
    }
    return text;
}

// "-" names standard input or output, as an empty path does in Options.
std::string standardOr(const std::string& path) {
    // A file that is really called "-" can still be given as ./-.
    return path == "-" ? std::string() : path;
}

// getopt_long's tables, made from kOptions.
struct GetoptTables {
    // The leading + also keeps getopt from moving words about, so the records stay in the order
    // given.
    std::string shortOptions = "+";  // options end at the first record
    std::vector<option> longOptions;

    GetoptTables() {
        for (const OptionSpec& spec : kOptions) {
            const int hasArg = spec.value == ValueKind::kNone ? no_argument : required_argument;
            if (spec.shortName != '\0') {
                shortOptions += spec.shortName;
                if (hasArg == required_argument) {
                    // A colon after the letter tells getopt that the option needs a value.
                    shortOptions += ':';
                }
            }
            // With a null flag pointer getopt_long returns the entry's last member, which
            // findOption() looks up.
            longOptions.push_back(
                option{spec.longName, hasArg, nullptr, kLongValueBase + static_cast<int>(spec.id)});
        }
        // getopt_long finds the end of the table by an entry of zeros.
        longOptions.push_back(option{nullptr, 0, nullptr, 0});
    }
};

// The message for what getopt_long refused. `known` is its optopt: a short
// option's byte, a long option's table value, or 0 for an unknown long option,
// whose word is then the last one getopt_long passed (`lastWord`).
[[noreturn]] void refuseOption(const char* lastWord, int known) {
    const bool isLong = known == 0 || known >= kLongValueBase;
    const std::string word = lastWord;
    // A long option's word loses its value, so --crlf=1 is named as --crlf. A short one is named
    // by its byte, since it may stand inside a group of letters.
    const std::string name =
        isLong ? word.substr(0, word.find('=')) : std::string("-") + static_cast<char>(known);
    const OptionSpec* spec = known != 0 ? findOption(known) : nullptr;
    if (spec == nullptr) {
        throw UsageError("unknown option '" + name + "'");
    }
    // A known option is refused for one of two reasons: a value given to one that takes none, or,
    // below, a value that is missing.
    if (spec->value == ValueKind::kNone) {
        throw UsageError("option '" + name + "' takes no value");
    }
    throw UsageError("option '" + name + "' needs a value");
}

// The key source that an option gives.
KeySource keySourceOf(const OptionSpec& spec, KeySource::Kind kind, const char* value) {
    KeySource source;
    source.kind = kind;
    source.option = spec.longName;
    if (kind == KeySource::Kind::kDescriptor) {
        // INT_MAX as the upper limit makes the cast to int lossless.
        source.descriptor = static_cast<int>(parseWhole(spec, value, 0, INT_MAX));
    } else {
        source.name = nonEmpty(spec, value);
    }
    return source;
}

// Counts the key sources given, so that a second one is refused.
class KeyOptions {
public:
    void set(const OptionSpec& spec, KeySource::Kind kind, const char* value, KeySource& source) {
        // The parser has one of these for the key and one for the new key, so the two do not
        // collide. Within one, any second source is refused, even the same option repeated.
        if (given_ != nullptr) {
            throw UsageError("give the key once: " + dashed(*given_) + " and " + dashed(spec));
        }
        given_ = &spec;
        source = keySourceOf(spec, kind, value);
    }
    const OptionSpec* given() const { return given_; }

private:
    const OptionSpec* given_ = nullptr;
};

// Writes into the caller's Options by reference, which must outlive it. take() is called for each
// option in the order given, then finish() once; what cannot be judged before the end is held in
// the members below.
class Parser {
public:
    explicit Parser(Options& options) : options_(options) {}

    void take(const OptionSpec& spec, const char* value) {
        // Tested before the value is looked at, so an option of another command is refused for
        // that reason, whatever its value.
        if ((spec.commands & bitOf(options_.command)) == 0) {
            throw UsageError(dashed(spec) + " is not for " + nameOf(options_.command));
        }
        switch (spec.id) {
            case OptionId::kNull:
                options_.separator = '\0';
                break;
            case OptionId::kCrlf:
                options_.crlf = true;
                break;
            case OptionId::kField:
                options_.field = parseWhole(spec, value, 1, INT_MAX);
                break;
            case OptionId::kDelimiter:
                // Only noted here: --field and -0, which decide whether it is valid, may still
                // follow.
                delimiter_ = value;
                break;
            case OptionId::kKeyFile:
            case OptionId::kKeyFd:
            case OptionId::kKeyEnv:
                // The three ways of giving the key share one KeyOptions, so a file and a variable
                // together are refused.
                oldKey_.set(spec, kindOf(spec.id), value, options_.key);
                break;
            case OptionId::kNewKeyFile:
            case OptionId::kNewKeyFd:
            case OptionId::kNewKeyEnv:
                // Goes to a member first; finish() copies it to options_.newKey, which so stays
                // empty when no new key was given.
                newKey_.set(spec, kindOf(spec.id), value, newKeySource_);
                break;
            case OptionId::kAlsoKeyFile:
            case OptionId::kAlsoKeyFd:
            case OptionId::kAlsoKeyEnv:
                // These may be repeated, and their order is kept: it is the order ringOf() adds
                // them in.
                options_.alsoKeys.push_back(keySourceOf(spec, kindOf(spec.id), value));
                break;
            case OptionId::kAlsoKeyCheck:
                // Kept in a list of its own, where the first check belongs to the first further
                // key, wherever the two stand among the options.
                options_.alsoKeyChecks.push_back(keyCheckValue(spec, value));
                break;
            case OptionId::kTexts:
                options_.texts = textClassOf(spec, value);
                break;
            case OptionId::kMixed:
                options_.mixed = true;
                break;
            case OptionId::kPerRecord:
                options_.perRecord = true;
                break;
            case OptionId::kKeyCheck:
                options_.keyCheck = keyCheckValue(spec, value);
                break;
            case OptionId::kNewKeyCheck:
                options_.newKeyCheck = keyCheckValue(spec, value);
                break;
            case OptionId::kInput:
                options_.input = standardOr(nonEmpty(spec, value));
                break;
            case OptionId::kOutput:
                options_.output = standardOr(nonEmpty(spec, value));
                // "-" leaves options_.output empty, just as no --output does, and keygen has to
                // tell the two apart.
                outputGiven_ = true;
                break;
            case OptionId::kJobs:
                options_.jobs = static_cast<unsigned>(parseWhole(spec, value, 1, kMaxJobs));
                break;
            case OptionId::kMaxFailures:
                options_.maxFailures = parseWhole(spec, value, 0, INT_MAX);
                break;
            case OptionId::kQuiet:
                options_.quiet = true;
                break;
            case OptionId::kHelp:
                // Replaces the command; parseOptions() looks for this after each option and stops
                // there, so later words are not parsed.
                options_.command = Command::kHelp;
                break;
            case OptionId::kVersion:
                options_.command = Command::kVersion;
                break;
        }
    }

    // The checks between options, once all are read.
    void finish() {
        // Asks newKey_ rather than options_.newKey, which is not set until further down.
        if (options_.command == Command::kRekey && newKey_.given() == nullptr) {
            throw UsageError(
                "rekey needs the new key: --new-key-file, --new-key-fd or --new-key-env");
        }
        if (options_.newKeyCheck && newKey_.given() == nullptr) {
            throw UsageError(
                "--new-key-check needs the new key: --new-key-file, --new-key-fd or --new-key-env");
        }
        checkRing();
        checkLineEnds();
        if (options_.command == Command::kKeygen && !outputGiven_) {
            throw UsageError("keygen needs --output FILE (or - for standard output)");
        }
        if ((options_.command == Command::kKeygen || options_.command == Command::kKeyCheck) &&
            !options_.records.empty()) {
            throw UsageError(nameOf(options_.command) + " takes no records, not '" +
                             std::string(options_.records.front()) + "'");
        }
        if (newKey_.given() != nullptr) {
            options_.newKey = newKeySource_;
        }
        // Without --delimiter the default in Options stands and needs no check.
        if (delimiter_ != nullptr) {
            setDelimiter();
        }
        if (!options_.records.empty() && !options_.input.empty()) {
            throw UsageError("records come from arguments or from --input, not both");
        }
    }

private:
    static KeySource::Kind kindOf(OptionId id) {
        switch (id) {
            case OptionId::kKeyFile:
            case OptionId::kNewKeyFile:
            case OptionId::kAlsoKeyFile:
                return KeySource::Kind::kFile;
            case OptionId::kKeyFd:
            case OptionId::kNewKeyFd:
            case OptionId::kAlsoKeyFd:
                return KeySource::Kind::kDescriptor;
            default:
                // take() asks this only of key options, so what is left here are the ones that
                // name a variable.
                return KeySource::Kind::kVariable;
        }
    }

    // CR LF line ends are lines' own: records that end in NUL have none.
    void checkLineEnds() const {
        if (options_.crlf && options_.separator == '\0') {
            throw UsageError("--crlf is for lines, not for the NUL-ended records of -0");
        }
    }

    // The further keys, and the class that tells the keys of a ring apart,
    // which no default may stand for: it decides what is attributed.
    void checkRing() {
        const std::size_t keys = options_.alsoKeys.size();
        // Fewer checks than keys is allowed, and the last keys then go unchecked. One too many has
        // no key to belong to, and loadKeys(), which goes by the keys, would pass over it
        // unnoticed.
        if (options_.alsoKeyChecks.size() > keys) {
            throw UsageError("--also-key-check is given " +
                             std::to_string(options_.alsoKeyChecks.size()) + " times for " +
                             std::to_string(keys) + " --also-key-* key" + (keys == 1 ? "" : "s"));
        }
        // Without --mixed a rekey attributes nothing, so further keys would have no part in the
        // run.
        if (options_.command == Command::kRekey && keys > 0 && !options_.mixed) {
            throw UsageError("rekey takes --also-key-* keys only with --mixed");
        }
        // The class is asked for only where tokens are attributed: a decrypt under a single key
        // needs none.
        if (attributes(options_) && !options_.texts) {
            throw UsageError(attributingRun() +
                             " tells keys apart by the texts' class: give --texts any, utf8 or "
                             "printable");
        }
    }

    std::string attributingRun() const {
        switch (options_.command) {
            case Command::kRekey:
                return "rekey --mixed";
            case Command::kDecrypt:
                return "decrypt with --also-key-*";
            default:
                // Of the attributing runs this leaves census, whose name alone says enough.
                return nameOf(options_.command);
        }
    }

    void setDelimiter() {
        const std::string value = delimiter_;
        // Fields count from 1, so 0 means that no --field was given.
        if (options_.field == 0) {
            throw UsageError("--delimiter needs --field");
        }
        // Counts bytes, not characters: a letter that UTF-8 writes in two bytes is refused, and so
        // is an empty value.
        if (value.size() != 1) {
            throw UsageError("--delimiter takes one byte, not '" + value + "'");
        }
        // Compared with the separator finally chosen: a newline is refused for lines, but is a
        // valid delimiter with -0.
        if (value[0] == options_.separator) {
            throw UsageError("--delimiter cannot be the byte that ends records");
        }
        if (isHexDigit(value[0])) {
            throw UsageError("--delimiter cannot be a hex digit: tokens are made of them");
        }
        options_.delimiter = value[0];
    }

    Options& options_;
    bool outputGiven_ = false;
    KeyOptions oldKey_;
    KeyOptions newKey_;
    KeySource newKeySource_;
    const char* delimiter_ = nullptr;
};

Command parseCommand(const std::string& word) {
    for (const CommandName& name : kCommandNames) {
        // A command without a summary is accepted here too, though commandList() leaves it out of
        // the message.
        if (word == name.name) {
            return name.command;
        }
    }
    throw UsageError("unknown command '" + word + "'; expected " + commandList(kAllCommands));
}

// The records that are exactly an option's name, unless "--" came first.
void findMisplacedOptions(Options& options, bool afterDashes) {
    if (afterDashes) {
        return;
    }
    for (std::size_t i = 0; i < options.records.size(); ++i) {
        if (isOptionName(options.records[i])) {
            // Only noted with its place, from 0, and not refused: in "encrypt hello --field" the
            // record 1 is noted and stays a record.
            options.misplaced.push_back(MisplacedOption{i, options.records[i]});
        }
    }
}

}  // namespace

bool attributes(const Options& options) {
    switch (options.command) {
        // With no further key, decrypt uses its one key directly and attributes nothing.
        case Command::kDecrypt:
            return !options.alsoKeys.empty();
        case Command::kRekey:
            return options.mixed;
        case Command::kCensus:
            return true;
        default:
            return false;
    }
}

std::string nameOf(Command command) {
    for (const CommandName& name : kCommandNames) {
        if (name.command == command) {
            return name.name;
        }
    }
    // A command missing from the table gives an empty name rather than an error.
    return std::string();
}

std::string commandList(unsigned commands) {
    std::vector<std::string> names;
    for (const CommandName& name : kCommandNames) {
        // `commands` is a set of bitOf() bits, so a caller can list just the commands that an
        // option is for.
        if (name.summary != nullptr && (commands & bitOf(name.command)) != 0) {
            names.push_back(name.name);
        }
    }
    std::string list;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The last name is joined by "or" and the ones between by commas: "a", "a or b", "a, b or
        // c".
        list += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    }
    return list;
}

Options parseOptions(int argc, char** argv) {
    if (argc < 2) {
        throw UsageError("missing command: " + commandList(kAllCommands));
    }
    Options options;
    // The command has to be the first word; an option before it is refused as an unknown command.
    options.command = parseCommand(argv[1]);
    if (options.command == Command::kHelp || options.command == Command::kVersion) {
        return options;
    }
    // Made on the first parse and kept, as the option letters and names do not change between
    // parses.
    static const GetoptTables tables;
    Parser parser(options);
    // The command word stands where getopt expects the program's name.
    const int count = argc - 1;
    char** words = argv + 1;
    // Keeps getopt from printing messages of its own beside the one that refuseOption() throws.
    opterr = 0;
    optind = 0;  // starts getopt afresh, for every parse
    const char* lastValue = nullptr;
    for (int value; (value = getopt_long(count, words, tables.shortOptions.c_str(),
                                         tables.longOptions.data(), nullptr)) != -1;) {
        // '?' and ':' are getopt's signs for a refused option, so they must not be looked up as if
        // they were short names.
        const OptionSpec* spec = value == '?' || value == ':' ? nullptr : findOption(value);
        if (spec == nullptr) {
            refuseOption(words[optind - 1], optopt);
        }
        parser.take(*spec, optarg);
        // Kept as a pointer because it is compared by address below. In "--output -- x" the word
        // "--" is a file name, while in "--output a -- x" it ends the options, though the text is
        // the same.
        lastValue = optarg;
        if (options.command == Command::kHelp || options.command == Command::kVersion) {
            return options;
        }
    }
    // Everything from the first word that is no option is a record; the list is empty when none is
    // left.
    options.records.assign(words + optind, words + count);
    // "--" ended the options unless it was the last option's value.
    const bool afterDashes =
        optind > 1 && std::string_view(words[optind - 1]) == "--" && words[optind - 1] != lastValue;
    findMisplacedOptions(options, afterDashes);
    // Comes after the records are set, since some of its checks ask whether there are any.
    parser.finish();
    return options;
}

std::string usageText() {
    std::string text =
        "Usage: ostrel encrypt [OPTIONS] [TEXT...]\n"
        "       ostrel decrypt [OPTIONS] [TOKEN...]\n"
        "       ostrel rekey --new-key-file FILE [--mixed --texts CLASS] [OPTIONS] [TOKEN...]\n"
        "       ostrel census --texts CLASS [KEY OPTIONS] [OPTIONS] [TOKEN...]\n"
        "       ostrel key-check [KEY OPTIONS]\n"
        "       ostrel keygen -o FILE\n"
        "\n"
        "encrypt turns texts into tokens of lowercase hex digits and decrypt turns\n"
        "them back; rekey turns tokens made under one key into the tokens of the same\n"
        "texts under a new key, the texts never leaving the process. The key is the\n"
        "first 20 bytes of a key text, by default the value of OSTREL_KEY. key-check\n"
        "prints the key's key check value (six hex digits that tell keys apart without\n"
        "showing them), then the new key's; keygen writes a new key text of 32 letters.\n"
        "\n"
        "A token does not say which key made it. Given a ring of keys (the key, the\n"
        "new key, --also-key-*) and the class of the texts (--texts), a token is\n"
        "attributed to the one key under which it reads as a text of that class, and\n"
        "never guessed: census counts the tokens each key reads, then those that read\n"
        "under several or none of them, and those that are no token; decrypt with\n"
        "--also-key-* decrypts each under its own key; rekey --mixed moves every\n"
        "token to the new key and leaves those already under it as they are.\n"
        "\n"
        "Each argument is one record; with none, records are read from standard input\n"
        "(or --input), one per line. Output is one record per input record, in order.\n"
        "Options end at the first record or at \"--\": every word after it is a\n"
        "record, even one that starts with \"-\".\n"
        "\n"
        "Options:\n";
    constexpr std::size_t kColumn = 28;
    for (const OptionSpec& spec : kOptions) {
        // Six blanks are as wide as "  -x, ", so the long names line up with or without a short
        // one.
        std::string left = spec.shortName != '\0' ? std::string("  -") + spec.shortName + ", "
                                                  : std::string(6, ' ');
        left += dashed(spec);
        if (spec.valueName != nullptr) {
            left += std::string(" ") + spec.valueName;
        }
        // Pads to column 28 but leaves two blanks at least: 20 characters become 28, while 30
        // become 32 and push their help text to the right.
        left.resize(std::max(kColumn, left.size() + 2), ' ');
        text += left + spec.help + "\n";
    }
    text +=
        "\n"
        "Exit status: 0 all records done; 1 some records failed (each gives a message\n"
        "on stderr and an empty output record, or with --field an empty field; a\n"
        "record short of the field or too long to hold is written as it is);\n"
        "2 usage, key or I/O error, a key check value that differs, or more failing\n"
        "records than --max-failures allows (nothing after the failure is written,\n"
        "and the --output file is left as it was). rekey --mixed writes a failing\n"
        "token as it is. census exits 0 when every token was attributed, else 1.\n"
        "See ostrel(1).\n";
    return text;
}

}  // namespace ostrel::tool
