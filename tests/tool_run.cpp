// SPDX-License-Identifier: MIT
#include "tool_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "service_calls.h"
#include "support.h"

namespace ostrel::test {
namespace {

// Far from the numbers a test hands the tool, so dup2 never closes one.
constexpr int kParkedFds = 100;

// Runs only in a forked child, so the test process keeps its own streams. The mode 0600 matters
// just when O_CREAT makes the file.
void redirect(const std::string& path, int flags, int fd) {
    const int opened = ::open(path.c_str(), flags, 0600);
    ::dup2(opened, fd);
    ::close(opened);
}

// The argument pointers lead into the strings of `words`, which therefore has to stay unchanged
// until execvp. That call returns only on failure; _exit then ends the child without running exit
// handlers or flushing stdio buffers copied from the test process, which would print them twice.
[[noreturn]] void execute(const std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (const std::string& word : words) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    // execvp finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
}

[[noreturn]] void execTool(const std::vector<std::string>& args) {
    std::vector<std::string> words{OSTREL_TOOL};
    words.insert(words.end(), args.begin(), args.end());
    execute(words);
}

}  // namespace

pid_t startTool(const std::vector<std::string>& args, int stdinFd, int stdoutFd,
                const std::string& errPath, void (*inChild)()) {
    const pid_t child = ::fork();
    if (child == 0) {
        // A negative descriptor leaves the child with the stream it inherited.
        if (stdinFd >= 0) {
            ::dup2(stdinFd, 0);
        }
        if (stdoutFd >= 0) {
            ::dup2(stdoutFd, 1);
        }
        redirect(errPath, O_WRONLY | O_CREAT | O_TRUNC, 2);
        setKeyText(kKeyText);
        // Comes after the streams and the key are in place, so the hook can still change them, and
        // before exec, so only what survives exec reaches the tool.
        if (inChild != nullptr) {
            inChild();
        }
        execTool(args);
    }
    return child;
}

int waitTool(pid_t child) {
    int status = 0;
    ::waitpid(child, &status, 0);
    // A tool killed by signal 9 gives 137, which keeps a crash apart from the tool's own statuses
    // 0, 1 and 2.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

ToolRun run(const Invocation& invocation) {
    // Lives until the results have been read. The child never removes the directory, since it
    // leaves by exec or _exit and runs no destructor.
    TempDir dir;
    const std::string in = dir.write("in", invocation.input);
    const std::string out = invocation.stdoutPath ? invocation.stdoutPath : dir.file("out");
    const std::string err = dir.file("err");
    std::vector<std::pair<int, int>> pipes;  // (parked read end, descriptor)
    for (const auto& [fd, bytes] : invocation.pipes) {
        // The bytes are written before there is a reader, so they have to fit in the pipe's buffer
        // or this would block. With the write end closed, the tool meets end of file right after
        // them.
        int ends[2];
        if (::pipe(ends) != 0) {
            std::abort();
        }
        (void)!::write(ends[1], bytes.data(), bytes.size());
        ::close(ends[1]);
        // F_DUPFD takes the lowest free number from kParkedFds up, so two pipes usually get 100
        // and 101. The read end itself may be 3, the very number another pipe is meant for.
        pipes.emplace_back(::fcntl(ends[0], F_DUPFD, kParkedFds), fd);
        ::close(ends[0]);
    }
    const pid_t child = ::fork();
    if (child == 0) {
        // The files go in first, so a pipe meant for descriptor 0 replaces the input file.
        redirect(in, O_RDONLY, 0);
        redirect(out, O_WRONLY | O_CREAT | O_TRUNC, 1);
        redirect(err, O_WRONLY | O_CREAT | O_TRUNC, 2);
        // The output file exists by now, so reading it back later gives an empty string.
        if (invocation.closeStdout) {
            ::close(1);
        }
        for (const auto& [parked, fd] : pipes) {
            ::dup2(parked, fd);
            ::close(parked);
        }
        if (invocation.key == nullptr) {
            unsetKeyText();
        } else {
            setKeyText(invocation.key);
        }
        // Set after the key, so an entry for the same variable would win.
        for (const auto& [name, value] : invocation.environment) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
        execTool(invocation.args);
    }
    // The child has its own copies. Left open here, these would pile up and be inherited by every
    // later child.
    for (const auto& [parked, fd] : pipes) {
        ::close(parked);
    }
    ToolRun result;
    result.status = waitTool(child);
    result.out = invocation.stdoutPath ? "" : slurp(out);
    result.err = slurp(err);
    return result;
}

ToolRun runProgram(const std::vector<std::string>& argv,
                   const std::vector<std::pair<std::string, std::string>>& environment) {
    TempDir dir;
    const pid_t child = ::fork();
    if (child == 0) {
        // A program that reads standard input gets end of file at once instead of waiting on the
        // terminal. Unlike in run, the key variable stays as this process has it unless
        // `environment` sets it.
        redirect("/dev/null", O_RDONLY, 0);
        redirect(dir.file("out"), O_WRONLY | O_CREAT | O_TRUNC, 1);
        redirect(dir.file("err"), O_WRONLY | O_CREAT | O_TRUNC, 2);
        for (const auto& [name, value] : environment) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
        execute(argv);
    }
    ToolRun result;
    result.status = waitTool(child);
    result.out = slurp(dir.file("out"));
    result.err = slurp(dir.file("err"));
    return result;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TempDir::TempDir() {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char pattern[] = "/tmp/ostrel-tool-test-XXXXXX";
    path_ = ::mkdtemp(pattern);
}

TempDir::~TempDir() {
    std::system(("rm -rf '" + path_ + "'").c_str());
}

std::string TempDir::write(const std::string& name, const std::string& content) const {
    // The temporary stream is destroyed at the end of this statement, which flushes the content
    // before anyone reads the file.
    std::ofstream(file(name), std::ios::binary) << content;
    ::chmod(file(name).c_str(), 0600);  // as key files are kept
    return file(name);
}

std::vector<std::string> TempDir::names() const {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(path_.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            // Other names with a leading dot stay in the list, so hidden leftovers show up too.
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        ::closedir(dir);
    }
    // readdir promises no order, and callers compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

// Changes the key of the test process itself and leaves it so; tools started by run are given
// their own key in the child.
std::string libraryToken(const std::string& text, const char* key) {
    setKeyText(key);
    return encrypt(text);
}

std::vector<std::string> recordsOf(const std::string& output, char separator) {
    std::vector<std::string> records;
    std::size_t begin = 0;
    for (std::size_t end; (end = output.find(separator, begin)) != std::string::npos;
         begin = end + 1) {
        records.push_back(output.substr(begin, end - begin));
    }
    // "a\nb" gives "a" and "b<unended>", so a missing last separator shows in a comparison.
    // "a\n\n" gives "a" and an empty record, and empty output gives no records.
    if (begin < output.size()) {
        records.push_back(output.substr(begin) + "<unended>");
    }
    return records;
}

}  // namespace ostrel::test
