// SPDX-License-Identifier: MIT
// The tool's files and streams: -i and -o, read and write errors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tool_run.h"

namespace ostrel::test {
namespace {

// The mask drops the file type and keeps the permission bits with set-ID and sticky. A path that
// cannot be read gives 0, so a missing file fails a comparison with a mode such as 0640. It
// follows symbolic links.
unsigned modeOf(const std::string& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// The mode is set by chmod after the write because chmod ignores the umask, so the file has
// exactly these bits.
std::string withMode(const TempDir& dir, const std::string& name, const std::string& content,
                     unsigned mode) {
    const std::string path = dir.write(name, content);
    ::chmod(path.c_str(), mode);
    return path;
}

TEST(ToolFiles, OutputReplacesTheFileWithItsModeOnStatusZeroAndOne) {
    TempDir dir;
    const std::string in = dir.write("in", "fine\n\n");
    const std::string out = withMode(dir, "out", "old\n", 0640);
    // The input holds two records, "fine" and an empty one. The empty one fails, which makes the
    // status 1, yet the output is still put in place, with an empty line where the failed record's
    // token would be.
    const ToolRun failedOne = runTool({"encrypt", "-i", in, "-o", out}, "");
    EXPECT_EQ(failedOne.status, 1);
    EXPECT_EQ(failedOne.out, "");
    EXPECT_EQ(slurp(out), libraryToken("fine") + "\n\n");
    EXPECT_EQ(modeOf(out), 0640u);

    const ToolRun back = runTool({"decrypt", "--input", out, "--output", out + ".texts"}, "");
    EXPECT_EQ(back.status, 1);  // the empty record
    EXPECT_EQ(slurp(out + ".texts"), "fine\n\n");
    // A new file: plaintext for its owner alone, tokens as a shell makes a file.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // The umask can only be read by setting it, hence the 0 and the restoring call above. With a
    // mask of 022, this file has mode 0600 and the tokens file below 0644.
    EXPECT_EQ(modeOf(out + ".texts"), 0600u & ~mask);
    EXPECT_EQ(runTool({"encrypt", "-i", in, "-o", out + ".tokens"}, "").status, 1);
    EXPECT_EQ(modeOf(out + ".tokens"), 0666u & ~mask);
    // The exact list also catches a temporary left in the folder.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"in", "out", "out.texts", "out.tokens"}));
}

TEST(ToolFiles, ADashIsTheStandardStream) {
    const ToolRun run = runTool({"encrypt", "-i", "-", "--output=-"}, "fine\n");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, libraryToken("fine") + "\n");
}

TEST(ToolFiles, StatusTwoNeverReplacesTheFile) {
    TempDir dir;
    const std::string out = withMode(dir, "out", "old\n", 0640);
    ::mkdir(dir.file("a-directory").c_str(), 0700);
    // A null key stands for a run without OSTREL_KEY, as the message expected for that case shows.
    struct Case {
        std::vector<std::string> args;
        const char* key;
        std::string err;
    };
    // The runs fail at different points: reading an input that did open, opening the input, taking
    // the key, and accepting the output. The last case does not name "out" at all, but the checks
    // below hold for it too.
    const Case cases[] = {
        {{"encrypt", "-i", dir.file("a-directory"), "-o", out},
         kKeyText,
         "ostrel: cannot read input: Is a directory\n"},
        {{"encrypt", "-i", dir.file("missing"), "-o", out},
         kKeyText,
         "ostrel: input '" + dir.file("missing") + "': No such file or directory\n"},
        {{"encrypt", "-o", out, "fine"}, nullptr, "ostrel: OSTREL_KEY: Key text is not set\n"},
        {{"encrypt", "-o", dir.file("a-directory"), "fine"},
         kKeyText,
         "ostrel: output '" + dir.file("a-directory") + "': Not a regular file\n"},
    };
    for (const Case& c : cases) {
        const ToolRun run = runTool(c.args, "fine\n", c.key);
        EXPECT_EQ(run.status, 2) << c.err;
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(slurp(out), "old\n");
        EXPECT_EQ(modeOf(out), 0640u);
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"a-directory", "out"}));
    }
}

// Two ways to reach one file without repeating its path: a hard link, which comparing names would
// not find, and standard input, which comes as a descriptor with no name.
TEST(ToolFiles, OutputThatIsTheInputIsRefused) {
    TempDir dir;
    const std::string file = dir.write("tokens", "fine\n");
    const std::string hardLink = dir.file("same-inode");
    ASSERT_EQ(::link(file.c_str(), hardLink.c_str()), 0);
    const ToolRun byName = runTool({"encrypt", "-i", file, "-o", hardLink}, "");
    EXPECT_EQ(byName.status, 2);
    EXPECT_EQ(byName.err, "ostrel: output '" + hardLink + "': Is the same file as the input\n");

    const int stdinFd = ::open(file.c_str(), O_RDONLY);
    const pid_t tool = startTool({"encrypt", "-o", file}, stdinFd, -1, dir.file("err"));
    ::close(stdinFd);
    // The messages go to a file, so the run must have ended before that file is read.
    EXPECT_EQ(waitTool(tool), 2);
    EXPECT_EQ(slurp(dir.file("err")),
              "ostrel: output '" + file + "': Is the same file as the input\n");
    EXPECT_EQ(slurp(file), "fine\n");
}

TEST(ToolFiles, ASymbolicLinkStaysAndItsFileIsReplaced) {
    TempDir dir;
    const std::string target = dir.write("target", "old\n");
    const std::string link = dir.file("link");
    // The link's text is relative and is resolved from the folder holding the link, not from the
    // working directory of the run.
    ASSERT_EQ(::symlink("target", link.c_str()), 0);
    const ToolRun run = runTool({"encrypt", "-o", link, "fine"}, "");
    EXPECT_EQ(run.status, 0) << run.err;
    struct stat status;
    // lstat looks at the link itself; stat would follow it and report a regular file. Had the
    // output been renamed over the link, this check would fail and the target would still hold
    // "old".
    ASSERT_EQ(::lstat(link.c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_EQ(slurp(target), libraryToken("fine") + "\n");
}

// A terminal whose other end has closed: reading it gives the bytes written
// to it, then EIO.
int failingStream(const std::string& bytes) {
    // O_NOCTTY keeps the pair from becoming the controlling terminal of the test process. The
    // grant and unlock calls must come before the other end is opened.
    const int controller = ::posix_openpt(O_RDWR | O_NOCTTY);
    ::grantpt(controller);
    ::unlockpt(controller);
    const int terminal = ::open(::ptsname(controller), O_RDWR | O_NOCTTY);
    // Raw mode turns off output processing, which could otherwise turn each "\n" into "\r\n" on
    // its way to the reader.
    termios raw;
    ::tcgetattr(terminal, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(terminal, TCSANOW, &raw);
    (void)!::write(terminal, bytes.data(), bytes.size());
    ::close(terminal);
    // The caller must close this descriptor. Nothing reads while the bytes are written, so they
    // have to fit the terminal's buffer: this suits short texts only.
    return controller;
}

TEST(ToolFaults, AReadErrorWritesEveryRecordReadBeforeItThenEndsWithStatusTwo) {
    TempDir dir;
    const int output = ::open(dir.file("out").c_str(), O_WRONLY | O_CREAT, 0600);
    const int input = failingStream("one\ntwo\npart of a rec");
    const pid_t tool = startTool({"encrypt", "-j", "4"}, input, output, dir.file("err"));
    ::close(input);
    ::close(output);
    EXPECT_EQ(waitTool(tool), 2);
    // The last bytes have no newline and were cut off by the error, so they give no token, while
    // the two whole records come out in input order.
    EXPECT_EQ(slurp(dir.file("out")), libraryToken("one") + "\n" + libraryToken("two") + "\n");
    EXPECT_EQ(slurp(dir.file("err")), "ostrel: cannot read input: Input/output error\n");

    // With -o, that output never replaces the file.
    const std::string out = dir.write("kept", "old\n");
    const int again = failingStream("one\n");
    const pid_t replacing = startTool({"encrypt", "-o", out}, again, -1, dir.file("err"));
    ::close(again);
    EXPECT_EQ(waitTool(replacing), 2);
    EXPECT_EQ(slurp(out), "old\n");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"err", "kept", "out"}));
}

// A socket whose peer closed with bytes unread: reading it gives the bytes
// sent, then ECONNRESET, however many there are.
int streamResetAfter(const std::string& bytes) {
    // The send must not wait, since nobody reads yet and a full buffer would hang the test. A
    // short or failed send aborts instead.
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0 || ::write(ends[0], "x", 1) != 1 ||
        ::send(ends[1], bytes.data(), bytes.size(), MSG_DONTWAIT) !=
            static_cast<ssize_t>(bytes.size())) {
        std::abort();
    }
    ::close(ends[1]);  // the "x" it never read makes the reset
    return ends[0];
}

// More records than a piece holds come in one read, so the error finds
// whole records still waiting to go out.
TEST(ToolFaults, AReadErrorAfterManyRecordsInOneReadLosesNone) {
    // The lines "0" to "9999" take 20 + 270 + 3600 + 45000 = 48890 bytes with their newlines.
    std::string lines;
    for (int i = 0; i < 10000; ++i) {
        lines += std::to_string(i) + "\n";
    }
    // An undisturbed run gives the expected bytes. This works because equal text under the same
    // key gives equal tokens.
    const ToolRun whole = runTool({"encrypt"}, lines);
    ASSERT_EQ(whole.status, 0);
    for (const char* jobs : {"1", "4"}) {
        TempDir dir;
        const int output = ::open(dir.file("out").c_str(), O_WRONLY | O_CREAT, 0600);
        const int input = streamResetAfter(lines + "part of a rec");
        const pid_t tool = startTool({"encrypt", "-j", jobs}, input, output, dir.file("err"));
        ::close(input);
        ::close(output);
        EXPECT_EQ(waitTool(tool), 2);
        EXPECT_EQ(slurp(dir.file("err")), "ostrel: cannot read input: Connection reset by peer\n");
        EXPECT_EQ(recordsOf(slurp(dir.file("out"))).size(), 10000u) << jobs;
        // Comparing inside EXPECT_TRUE keeps a failure from printing both long texts; the count
        // above tells how many records came out.
        EXPECT_TRUE(slurp(dir.file("out")) == whole.out) << jobs;
    }
}

// A later open takes the lowest free number, so with 0 and 1 in use the next file opened would
// become descriptor 2.
void closeStandardError() {
    ::close(2);
}

// Nothing the run opens takes the closed descriptor's number (the output
// file would get the messages), and what was to be told there is lost: the
// run ends with status 2, the output file as it was.
TEST(ToolFaults, AClosedStandardErrorIsNoPlaceForTheOutputAndFailsRunsThatTellIt) {
    TempDir dir;
    const std::string out = dir.write("out", "old\n");
    // One record decrypts and one fails, so there is a message to lose. With standard error open,
    // a failed record alone gives status 1.
    const std::string input = dir.write("in", libraryToken("fine") + "\nnot a token\n");
    const std::string openKey = dir.write("open-key", std::string(kKeyText) + "\n");
    ::chmod(openKey.c_str(), 0644);
    const std::vector<std::vector<std::string>> runs = {
        {"decrypt", "-o", out},  // a failing record's message
        {"decrypt", "-o", out, "-j", "1"},
        {"decrypt", "-k", openKey, "-o", out, libraryToken("fine")},  // a warning
        {"keygen", "-o", "-"},                                        // the key check value
    };
    for (const std::vector<std::string>& args : runs) {
        const int stdinFd = ::open(input.c_str(), O_RDONLY);
        // O_TRUNC empties this file for each run, so after the loop it holds the last run's output
        // alone. The size check below needs keygen to stay last.
        const int stdoutFd = ::open(dir.file("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const pid_t tool = startTool(args, stdinFd, stdoutFd, dir.file("err"), closeStandardError);
        ::close(stdinFd);
        ::close(stdoutFd);
        EXPECT_EQ(waitTool(tool), 2) << args[0] << " " << args[1];
        EXPECT_EQ(slurp(out), "old\n");
    }
    EXPECT_EQ(slurp(dir.file("stdout")).size(), 33u);  // keygen's key went out
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"err", "in", "open-key", "out", "stdout"}));
}

TEST(ToolFaults, WriteErrorsEndHelpAndVersionWithStatusTwo) {
    // Every write to /dev/full fails with ENOSPC.
    const ToolRun full = runTool({"--help"}, "", kKeyText, "/dev/full");
    EXPECT_EQ(full.status, 2);
    EXPECT_EQ(full.err, "ostrel: cannot write output: No space left on device\n");
    // Here the descriptor itself is closed, so the write fails with EBADF instead.
    Invocation closed;
    closed.args = {"encrypt", "--version"};
    closed.closeStdout = true;
    const ToolRun version = run(closed);
    EXPECT_EQ(version.status, 2);
    EXPECT_EQ(version.err, "ostrel: cannot write output: Bad file descriptor\n");
}

TEST(ToolFaults, AFullDiskIsAnError) {
    const ToolRun run = runTool({"encrypt"}, "fine\n", kKeyText, "/dev/full");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "ostrel: cannot write output: No space left on device\n");
}

}  // namespace
}  // namespace ostrel::test
