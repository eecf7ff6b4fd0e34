#include "tools/options.h"

#include <cstring>
#include <utility>

namespace ostrel::tool {

const char kUsage[] =
    "Usage: ostrel encrypt [OPTIONS] [TEXT...]\n"
    "       ostrel decrypt [OPTIONS] [TOKEN...]\n"
    "\n"
    "Turns texts into tokens of lowercase hex digits and back, under the key\n"
    "text in OSTREL_KEY (its first 20 bytes). Each argument is one record; with\n"
    "none, records are read from standard input, one per line. Output is one\n"
    "record per input record, in order.\n"
    "\n"
    "Options:\n"
    "  -0, --null           records in and out end with NUL instead of newline\n"
    "  -k, --key-file FILE  the key text is the first line of FILE\n"
    "  -j, --jobs N         worker threads (default: one per core)\n"
    "  -h, --help           show this help\n"
    "      --version        show the version\n"
    "\n"
    "Exit status: 0 all records done; 1 some records failed (each gives an\n"
    "empty output record and a message on stderr); 2 usage, key, or I/O error.\n";

namespace {

constexpr unsigned kMaxJobs = 1024;

unsigned parseJobs(const std::string& text) {
    const bool digits = !text.empty() && text.size() <= 4 &&
                        text.find_first_not_of("0123456789") == std::string::npos;
    const unsigned jobs = digits ? static_cast<unsigned>(std::stoul(text)) : 0;
    if (jobs == 0 || jobs > kMaxJobs) {
        throw UsageError("--jobs takes a whole number from 1 to 1024, not '" + text + "'");
    }
    return jobs;
}

std::string keyFileName(const std::string& option, const std::string& name) {
    if (name.empty()) {
        throw UsageError("option '" + option + "' needs a file name");
    }
    return name;
}

// Walks the arguments after the command, handing out option values.
class Arguments {
public:
    Arguments(int argc, char** argv) : argc_(argc), argv_(argv) {}
    bool done() const { return next_ >= argc_; }
    std::string take() { return argv_[next_++]; }
    std::string valueOf(const std::string& option) {
        if (done()) {
            throw UsageError("option '" + option + "' needs a value");
        }
        return take();
    }

private:
    int argc_;
    char** argv_;
    int next_ = 2;
};

// Handles one option; returns false when `arg` is not an option at all.
bool parseOption(const std::string& arg, Arguments& args, Options& options) {
    if (arg == "-0" || arg == "--null") {
        options.nullTerminated = true;
    } else if (arg == "-k" || arg == "--key-file") {
        options.keyFile = keyFileName(arg, args.valueOf(arg));
    } else if (arg.rfind("--key-file=", 0) == 0) {
        options.keyFile = keyFileName("--key-file", arg.substr(11));
    } else if (arg == "-j" || arg == "--jobs") {
        options.jobs = parseJobs(args.valueOf(arg));
    } else if (arg.rfind("--jobs=", 0) == 0) {
        options.jobs = parseJobs(arg.substr(7));
    } else if (arg.size() > 2 && arg[0] == '-' && arg[1] == 'j') {
        options.jobs = parseJobs(arg.substr(2));
    } else if (arg == "-h" || arg == "--help") {
        options.command = Command::kHelp;
    } else if (arg == "--version") {
        options.command = Command::kVersion;
    } else if (arg.size() > 1 && arg[0] == '-') {
        throw UsageError("unknown option '" + arg + "'");
    } else {
        return false;
    }
    return true;
}

Command parseCommand(const std::string& word) {
    const std::pair<const char*, Command> commands[] = {{"encrypt", Command::kEncrypt},
                                                        {"decrypt", Command::kDecrypt},
                                                        {"-h", Command::kHelp},
                                                        {"--help", Command::kHelp},
                                                        {"--version", Command::kVersion}};
    for (const auto& [name, command] : commands) {
        if (word == name) {
            return command;
        }
    }
    throw UsageError("unknown command '" + word + "'; expected encrypt or decrypt");
}

}  // namespace

Options parseOptions(int argc, char** argv) {
    if (argc < 2) {
        throw UsageError("missing command: encrypt or decrypt");
    }
    Options options;
    options.command = parseCommand(argv[1]);
    if (options.command == Command::kHelp || options.command == Command::kVersion) {
        return options;
    }
    Arguments args(argc, argv);
    while (!args.done()) {
        const std::string arg = args.take();
        if (arg == "--") {
            break;
        }
        if (!parseOption(arg, args, options)) {
            options.records.push_back(arg);
            break;
        }
    }
    while (!args.done()) {
        options.records.push_back(args.take());
    }
    return options;
}

}  // namespace ostrel::tool
