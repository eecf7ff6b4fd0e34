// SPDX-License-Identifier: MIT
// Running the ostrel tool as a process, for the tool's tests.
#ifndef OSTREL_TESTS_TOOL_RUN_H
#define OSTREL_TESTS_TOOL_RUN_H

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace ostrel::test {

inline constexpr char kKeyText[] = "ZxCvBnMaSdFgHjKlQwErTyUiOpZxCvBn";
inline constexpr char kOtherKeyText[] = "QwErTyUiOpAsDfGhJkLzXcVbNmQwErTy";

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

struct Invocation {
    std::vector<std::string> args;
    std::string input;           // standard input
    const char* key = kKeyText;  // OSTREL_KEY; null leaves it unset
    std::vector<std::pair<std::string, std::string>> environment;  // more variables
    std::vector<std::pair<int, std::string>> pipes;  // descriptors that read these bytes
    const char* stdoutPath = nullptr;                // standard output to this file instead
    bool closeStdout = false;
};

// Runs the tool and collects its exit status, stdout and stderr.
ToolRun run(const Invocation& invocation);

// Shorthand for the common case.
inline ToolRun runTool(const std::vector<std::string>& args, const std::string& input,
                       const char* key = kKeyText, const char* stdoutPath = nullptr) {
    Invocation invocation;
    invocation.args = args;
    invocation.input = input;
    invocation.key = key;
    invocation.stdoutPath = stdoutPath;
    return run(invocation);
}

// Starts the tool on `argv` with OSTREL_KEY set, stdin and stdout as given
// (-1 leaves them), stderr to `errPath`; `inChild` runs in the child first.
pid_t startTool(const std::vector<std::string>& args, int stdinFd, int stdoutFd,
                const std::string& errPath, void (*inChild)() = nullptr);
// The exit status of a started tool, or 128 + signal.
int waitTool(pid_t child);

// Runs `argv` (a program on PATH and its arguments) with `environment` added,
// and collects what it prints; status 127 when it cannot be started.
ToolRun runProgram(const std::vector<std::string>& argv,
                   const std::vector<std::pair<std::string, std::string>>& environment = {});

std::string slurp(const std::string& path);

// A directory that is removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // A file of its owner's alone (mode 0600).
    std::string write(const std::string& name, const std::string& content) const;
    std::vector<std::string> names() const;  // what it holds, sorted
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// COstrel's token of `text` under `key`.
std::string libraryToken(const std::string& text, const char* key = kKeyText);

// The records of an output, split at `separator` (each record ends with it).
std::vector<std::string> recordsOf(const std::string& output, char separator = '\n');

}  // namespace ostrel::test

#endif
