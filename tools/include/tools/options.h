// The command line of the ostrel tool.
#ifndef OSTREL_TOOLS_OPTIONS_H
#define OSTREL_TOOLS_OPTIONS_H

#include <stdexcept>
#include <string>
#include <vector>

namespace ostrel::tool {

enum class Command { kEncrypt, kDecrypt, kHelp, kVersion };

struct Options {
    Command command = Command::kHelp;
    bool nullTerminated = false;       // -0: records end with NUL, not newline
    std::string keyFile;               // -k: empty means OSTREL_KEY
    unsigned jobs = 0;                 // -j: 0 means one per core
    std::vector<std::string> records;  // records given as arguments; none: stdin
};

// A command line that cannot be followed; what() says why.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Options stop at the first record or at "--", so records may start with "-".
Options parseOptions(int argc, char** argv);

extern const char kUsage[];

}  // namespace ostrel::tool

#endif
