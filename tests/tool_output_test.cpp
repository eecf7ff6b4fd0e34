// SPDX-License-Identifier: MIT
// The tool's -o under signals and limits: nothing holding output is left
// behind, signals the caller ignores stay ignored, writes that fail end the
// run with status 2 and the target untouched, and the files -o must never
// replace.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tool_run.h"
#include "tools/files.h"

namespace ostrel::test {
namespace {

using Names = std::vector<std::string>;

unsigned modeOf(const std::string& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

long long sizeOf(const std::string& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 ? static_cast<long long>(status.st_size) : -1;
}

// /proc/PID/fd/N of the file the tool writes its output to in `dir` (its
// temporary, named or not), once it holds at least one byte; empty when
// that does not happen within ten seconds.
std::string outputOfRunningTool(pid_t tool, const TempDir& dir) {
    const std::string fds = "/proc/" + std::to_string(tool) + "/fd/";
    for (int tries = 0; tries < 1000; ++tries) {
        if (DIR* listing = ::opendir(fds.c_str())) {
            std::string found;
            while (const dirent* entry = ::readdir(listing)) {
                char target[4096];
                const std::string fd = fds + entry->d_name;
                const ssize_t length = ::readlink(fd.c_str(), target, sizeof target - 1);
                const std::string name(target, length > 0 ? static_cast<std::size_t>(length) : 0);
                if (name.rfind(dir.path() + "/", 0) == 0 && name != dir.file("err") &&
                    sizeOf(fd) > 0) {
                    found = fd;
                }
            }
            ::closedir(listing);
            if (!found.empty()) {
                return found;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
}

// A decrypt -o run that has written plaintext to its temporary and waits for
// more input; the test ends it.
struct RunningDecrypt {
    pid_t tool = -1;
    int input = -1;         // the tool's standard input, to write to or close
    std::string temporary;  // /proc/PID/fd/N of its temporary
};

RunningDecrypt startDecrypt(const TempDir& dir, const std::string& out,
                            void (*inChild)() = nullptr) {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);  // the tool must not hold the writing end
    RunningDecrypt running;
    running.tool = startTool({"decrypt", "-o", out}, ends[0], -1, dir.file("err"), inChild);
    ::close(ends[0]);
    running.input = ends[1];
    const std::string token = libraryToken("plain text") + "\n";
    EXPECT_EQ(::write(running.input, token.data(), token.size()),
              static_cast<ssize_t>(token.size()));
    running.temporary = outputOfRunningTool(running.tool, dir);
    return running;
}

bool fileSystemMakesUnnamedFiles(const std::string& directory) {
    const int fd = ::open(directory.c_str(), O_TMPFILE | O_WRONLY, 0600);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

void openUmask() {
    ::umask(0);
}

TEST(ToolOutput, WhileTheRunLastsTheOutputHasNoNameAndIsForItsOwnerAlone) {
    TempDir dir;
    const std::string out = dir.write("out", "old\n");
    ::chmod(out.c_str(), 0644);
    // With no umask to help, the temporary's own mode must keep others out.
    RunningDecrypt running = startDecrypt(dir, out, openUmask);
    ASSERT_FALSE(running.temporary.empty());
    EXPECT_EQ(modeOf(running.temporary), 0600u);
    if (fileSystemMakesUnnamedFiles(dir.path())) {
        EXPECT_EQ(dir.names(), (Names{"err", "out"}));  // nothing named holds the plaintext
    } else {
        EXPECT_EQ(dir.names().size(), 3u);  // the named temporary of the fallback
    }
    EXPECT_EQ(slurp(out), "old\n");
    ::close(running.input);
    EXPECT_EQ(waitTool(running.tool), 0) << slurp(dir.file("err"));
    EXPECT_EQ(slurp(out), "plain text\n");
    EXPECT_EQ(modeOf(out), 0644u);
    EXPECT_EQ(dir.names(), (Names{"err", "out"}));
}

void noCoreFiles() {
    const rlimit none{0, 0};  // SIGQUIT's default action dumps core
    ::setrlimit(RLIMIT_CORE, &none);
}

TEST(ToolOutput, AnEndingSignalLeavesNothingBehindAndTheTargetAsItWas) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM}) {
        TempDir dir;
        const std::string out = dir.write("out", "old\n");
        RunningDecrypt running = startDecrypt(dir, out, noCoreFiles);
        ASSERT_FALSE(running.temporary.empty()) << signal;
        ::kill(running.tool, signal);
        EXPECT_EQ(waitTool(running.tool), 128 + signal);
        ::close(running.input);
        EXPECT_EQ(dir.names(), (Names{"err", "out"})) << signal;
        EXPECT_EQ(slurp(out), "old\n") << signal;
    }
}

void ignoreHangUpAndInterrupt() {
    ::signal(SIGHUP, SIG_IGN);  // as nohup, and a shell for a background job, leave them
    ::signal(SIGINT, SIG_IGN);
}

TEST(ToolOutput, SignalsIgnoredAtTheStartStayIgnored) {
    TempDir dir;
    const std::string out = dir.write("out", "old\n");
    RunningDecrypt running = startDecrypt(dir, out, ignoreHangUpAndInterrupt);
    ASSERT_FALSE(running.temporary.empty());
    ::kill(running.tool, SIGHUP);
    ::kill(running.tool, SIGINT);
    ::close(running.input);
    EXPECT_EQ(waitTool(running.tool), 0) << slurp(dir.file("err"));
    EXPECT_EQ(slurp(out), "plain text\n");
}

int brokenStderr = -1;
void stderrToBrokenPipe() {
    ::dup2(brokenStderr, 2);
}

void fileSizeLimitOf50KiB() {
    const rlimit limit{50 << 10, 50 << 10};  // ulimit -f 100
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

// SIGPIPE and SIGXFSZ would end the run with the temporary in place; under -o
// they are write errors: status 2, the target untouched.
TEST(ToolOutput, ABrokenPipeOrTheFileSizeLimitIsAWriteError) {
    TempDir dir;
    const std::string out = dir.write("out", "old\n");
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    brokenStderr = ends[1];
    // A failing record's message goes to the closed pipe.
    const std::string input = dir.write("in", libraryToken("fine") + "\nnot a token\n");
    const int stdinFd = ::open(input.c_str(), O_RDONLY);
    pid_t tool =
        startTool({"decrypt", "-o", out}, stdinFd, -1, dir.file("err"), stderrToBrokenPipe);
    ::close(ends[1]);
    EXPECT_EQ(waitTool(tool), 2);
    EXPECT_EQ(slurp(out), "old\n");
    EXPECT_EQ(dir.names(), (Names{"err", "in", "out"}));

    std::string lines;
    for (int i = 0; i < 10000; ++i) {
        lines += "line " + std::to_string(i) + "\n";
    }
    ::lseek(stdinFd, 0, SEEK_SET);
    ::ftruncate(stdinFd, 0);
    dir.write("in", lines);
    tool = startTool({"encrypt", "-o", out}, stdinFd, -1, dir.file("err"), fileSizeLimitOf50KiB);
    EXPECT_EQ(waitTool(tool), 2);
    EXPECT_EQ(slurp(dir.file("err")), "ostrel: cannot write output: File too large\n");
    EXPECT_EQ(slurp(out), "old\n");
    EXPECT_EQ(dir.names(), (Names{"err", "in", "out"}));
    ::close(stdinFd);
}

// Without -o a closed pipe ends the run quietly, as `ostrel decrypt | head`
// expects.
TEST(ToolOutput, WithoutOutputFileAClosedPipeEndsTheRunQuietly) {
    TempDir dir;
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    const std::string input = dir.write("in", "one\ntwo\n");
    const int stdinFd = ::open(input.c_str(), O_RDONLY);
    const pid_t tool = startTool({"encrypt"}, stdinFd, ends[1], dir.file("err"));
    ::close(ends[1]);
    ::close(stdinFd);
    EXPECT_EQ(waitTool(tool), 128 + SIGPIPE);
    EXPECT_EQ(slurp(dir.file("err")), "");
}

std::string keyOnDescriptor3;
void openKeyOnDescriptor3() {
    const int fd = ::open(keyOnDescriptor3.c_str(), O_RDONLY);  // as `3< key` gives it
    ::dup2(fd, 3);
}

TEST(ToolOutput, NeverAKeyFileTheRunReads) {
    TempDir dir;
    const std::string key = dir.write("key", std::string(kKeyText) + "\n");
    const std::string newKey = dir.write("new", std::string(kOtherKeyText) + "\n");
    const std::string link = dir.file("link-to-key");
    ASSERT_EQ(::symlink("key", link.c_str()), 0);
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"encrypt", "-k", key, "-o", key, "Hello, world"},
         "output '" + key + "': Is the same file as key file '" + key + "'"},
        {{"encrypt", "-k", key, "-o", link, "Hello, world"},
         "output '" + link + "': Is the same file as key file '" + key + "'"},
        {{"rekey", "-k", key, "--new-key-file", newKey, "-o", newKey, libraryToken("x")},
         "output '" + newKey + "': Is the same file as key file '" + newKey + "'"},
        {{"encrypt", "--key-fd", "3", "-o", key, "Hello, world"},
         "output '" + key + "': Is the same file as key descriptor 3"},
    };
    keyOnDescriptor3 = key;
    for (const Case& c : cases) {
        const pid_t tool = startTool(c.args, -1, -1, dir.file("err"), openKeyOnDescriptor3);
        EXPECT_EQ(waitTool(tool), 2) << c.err;
        EXPECT_EQ(slurp(dir.file("err")), "ostrel: " + c.err + "\n");
        EXPECT_EQ(slurp(key), std::string(kKeyText) + "\n");
        EXPECT_EQ(slurp(newKey), std::string(kOtherKeyText) + "\n");
    }
    EXPECT_EQ(dir.names(), (Names{"err", "key", "link-to-key", "new"}));
}

TEST(ToolOutput, ASymbolicLinkToNothingIsRefusedSayingSo) {
    TempDir dir;
    const std::string link = dir.file("link");
    ASSERT_EQ(::symlink("missing/file", link.c_str()), 0);
    const ToolRun run = runTool({"encrypt", "-o", link, "fine"}, "");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "ostrel: output '" + link +
                           "': Is a symbolic link to 'missing/file', which does not exist\n");
    EXPECT_EQ(dir.names(), (Names{"link"}));
}

// /dev/stdout onto a pipe is a link to what has no name.
TEST(ToolOutput, StandardOutputOntoAPipeIsNoFileToReplace) {
    TempDir dir;
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const pid_t tool =
        startTool({"encrypt", "-o", "/dev/stdout", "fine"}, -1, ends[1], dir.file("err"));
    ::close(ends[1]);
    EXPECT_EQ(waitTool(tool), 2);
    ::close(ends[0]);
    EXPECT_EQ(slurp(dir.file("err")), "ostrel: output '/dev/stdout': Not a regular file\n");
}

constexpr uid_t kNobody = 65534;

// Makes `name` in `dir` as nobody: a link to `target`, or an empty file.
void makeAsNobody(const std::string& name, const std::string& target = "") {
    const pid_t child = ::fork();
    if (child == 0) {
        const int made = ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0 &&
                         (target.empty() ? ::close(::open(name.c_str(), O_WRONLY | O_CREAT, 0644))
                                         : ::symlink(target.c_str(), name.c_str())) == 0;
        ::_exit(made ? 0 : 1);
    }
    ASSERT_EQ(waitTool(child), 0) << name;
}

uid_t ownerOf(const std::string& path) {
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0 ? status.st_uid : 0;
}

// Another user may aim a link or a file in /tmp at what root's run would
// write; there the run goes only through the caller's own, or the folder
// owner's.
TEST(ToolOutput, InASharedStickyFolderAnotherUsersLinkOrFileIsRefused) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root, to make files as nobody";
    }
    TempDir dir, elsewhere;
    ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
    const std::string passwd = elsewhere.write("passwd", "root:x:0:0::/root:/bin/sh\n");
    const std::string out = dir.file("r.txt");
    const std::string token = libraryToken("plain text");
    const std::string refused = "ostrel: output '" + out + "': Is a symbolic link that another " +
                                "user owns, in a sticky folder others may write to\n";

    makeAsNobody(out, passwd);
    ToolRun run = runTool({"decrypt", "-o", out, token}, "");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, refused);
    EXPECT_EQ(slurp(passwd), "root:x:0:0::/root:/bin/sh\n");
    // A link of the caller's to nobody's: the chain is judged link by link.
    const std::string mine = dir.file("mine");
    ASSERT_EQ(::symlink("r.txt", mine.c_str()), 0);
    run = runTool({"decrypt", "-o", mine, token}, "");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "ostrel: output '" + mine + "': Is a symbolic link that another " +
                           "user owns, in a sticky folder others may write to\n");
    EXPECT_EQ(slurp(passwd), "root:x:0:0::/root:/bin/sh\n");
    ::unlink(mine.c_str());
    ::unlink(out.c_str());

    makeAsNobody(out);
    run = runTool({"decrypt", "-o", out, token}, "");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "ostrel: output '" + out +
                           "': Is a file that another user owns, in a sticky folder others "
                           "may write to\n");
    EXPECT_EQ(slurp(out), "");
    EXPECT_EQ(ownerOf(out), kNobody);
    EXPECT_EQ(dir.names(), (Names{"r.txt"}));
    EXPECT_EQ(elsewhere.names(), (Names{"passwd"}));

    // The folder's owner's file and link, and the caller's own, are written.
    ASSERT_EQ(::chown(dir.path().c_str(), kNobody, kNobody), 0);
    run = runTool({"decrypt", "-o", out, token}, "");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(slurp(out), "plain text\n");
    ::unlink(out.c_str());
    makeAsNobody(out, passwd);
    run = runTool({"decrypt", "-o", out, token}, "");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(slurp(passwd), "plain text\n");
}

// A signal that comes while the finished output is linked to its temporary
// name, where another run's file holds that name (the shim makes every name
// the same), must not remove that file.
TEST(ToolOutput, ASignalWhileTheOutputIsNamedRemovesNoOtherRunsFile) {
#if defined(OSTREL_TOOL_FAULTS_SHIM)
    TempDir dir;
    if (!fileSystemMakesUnnamedFiles(dir.path())) {
        GTEST_SKIP() << "the file system makes no unnamed files";
    }
    const std::string out = dir.write("out", "old\n");
    const std::string other = dir.write("out.ostrel-aaaaaa", "another run's\n");
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    Invocation invocation;
    invocation.args = {"encrypt", "-o", out, "fine"};
    invocation.environment = {
        {"LD_PRELOAD", OSTREL_TOOL_FAULTS_SHIM},
        {"ASAN_OPTIONS",  // the shim comes before the sanitizer's runtime
         std::string(sanitizer != nullptr ? sanitizer : "") + ":verify_asan_link_order=0"}};
    const ToolRun run = ostrel::test::run(invocation);
    EXPECT_EQ(run.status, 128 + SIGTERM) << run.err;
    EXPECT_EQ(slurp(other), "another run's\n");
    EXPECT_EQ(slurp(out), "old\n");
    EXPECT_EQ(dir.names(), (Names{"out", "out.ostrel-aaaaaa"}));
#else
    GTEST_SKIP() << "no fault shim in this build";
#endif
}

// Where the file system has no unnamed files, the temporary has a name, and
// the signals remove it.
TEST(ReplacedFile, TheNamedTemporaryIsReplacedOnCommitAndRemovedBySignals) {
    TempDir dir;
    const std::string out = dir.write("out", "old\n");
    ::chmod(out.c_str(), 0640);
    {
        tool::ReplacedFile unnamed(out, {}, 0666);
        EXPECT_EQ(unnamed.unnamed(), fileSystemMakesUnnamedFiles(dir.path()));
    }
    {
        tool::ReplacedFile named(out, {}, 0666, tool::ReplacedFile::Temporary::kNamed);
        EXPECT_FALSE(named.unnamed());
        EXPECT_EQ(dir.names().size(), 2u);
        tool::writeAll(named.descriptor(), "new\n", 4);
        named.commit();
    }
    EXPECT_EQ(slurp(out), "new\n");
    EXPECT_EQ(modeOf(out), 0640u);
    EXPECT_EQ(dir.names(), (Names{"out"}));

    for (const int signal : {SIGTERM, SIGUSR1, SIGXCPU}) {
        const pid_t child = ::fork();
        if (child == 0) {
            noCoreFiles();  // SIGXCPU's default action dumps core
            tool::ReplacedFile named(out, {}, 0666, tool::ReplacedFile::Temporary::kNamed);
            tool::writeAll(named.descriptor(), "plain\n", 6);
            if (dir.names().size() != 2) {
                ::_exit(3);
            }
            ::raise(signal);
            ::_exit(4);
        }
        EXPECT_EQ(waitTool(child), 128 + signal);
        EXPECT_EQ(dir.names(), (Names{"out"})) << signal;
        EXPECT_EQ(slurp(out), "new\n");
    }
}

}  // namespace
}  // namespace ostrel::test
