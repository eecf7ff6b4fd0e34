// SPDX-License-Identifier: MIT
// The tool's memory is bounded by bytes in flight, whatever the records and
// --jobs: its peak resident size stays within 64 MiB plus 3 times the longest
// record it holds, as getrusage reports it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tool_run.h"

namespace ostrel::test {
namespace {

constexpr long kMiB = 1 << 20;

// Runs the tool on what `feed` writes to its standard input, piece by piece
// (so this process stays small: a child's peak counts its parent's size at
// the fork), its output and errors thrown away; the child's exit status and
// peak resident bytes.
std::pair<int, long> peakOf(const std::vector<std::string>& args,
                            const std::function<void(int)>& feed) {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t tool = startTool(args, ends[0], devNull, "/dev/null");
    ::close(ends[0]);
    ::close(devNull);
    feed(ends[1]);
    ::close(ends[1]);
    int status = 0;
    rusage usage{};
    ::wait4(tool, &status, 0, &usage);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
            usage.ru_maxrss * 1024L};
}

void writeAll(int fd, const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t written = ::write(fd, bytes.data() + at, bytes.size() - at);
        ASSERT_GT(written, 0);
        at += static_cast<std::size_t>(written);
    }
}

// `count` records of `length` bytes `c`, written a MiB at a time, each
// between `before` and `after`.
std::function<void(int)> records(std::size_t count, std::size_t length, char c,
                                 const std::string& before = "", const std::string& after = "") {
    return [=](int fd) {
        const std::string mebibyte(std::size_t{1} << 20, c);
        std::string record;  // short records, as many as fill a write
        for (std::size_t done = 0; done < count; ++done) {
            if (length < 4096) {
                record.append(before).append(length, c).append(after).push_back('\n');
                if (record.size() >= mebibyte.size() || done + 1 == count) {
                    writeAll(fd, record);
                    record.clear();
                }
                continue;
            }
            writeAll(fd, before);
            for (std::size_t left = length; left > 0;) {
                const std::size_t now = std::min(left, mebibyte.size());
                writeAll(fd, mebibyte.substr(0, now));
                left -= now;
            }
            writeAll(fd, after + "\n");
        }
    };
}

TEST(ToolMemory, PeakIsWithin64MiBAndThreeTimesTheLongestRecord) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory is no measure of the tool's";
#endif
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::function<void(int)> feed;
        long longest;  // the longest record
    };
    // Tokens of 'a' digits decrypt to garbage, which may fail: the memory
    // is what counts.
    const Case cases[] = {
        {"short records", {"encrypt", "-j", "64"}, records(600000, 20, '7'), 20},
        {"one-byte records", {"encrypt", "-j", "64"}, records(2000000, 1, 'a'), 1},
        {"empty records, each failing", {"encrypt", "-j", "64"}, records(600000, 0, 'x'), 0},
        {"3 MB records", {"encrypt", "-j", "64"}, records(24, 3000000, 'm'), 3000000},
        {"20 MiB records", {"encrypt", "-j", "15"}, records(4, 20 << 20, 't'), 20 << 20},
        {"40 MiB tokens", {"decrypt", "-j", "64"}, records(3, 40 << 20, 'a'), 40 << 20},
        {"40 MiB tokens rekeyed",
         {"rekey", "--new-key-env", "OSTREL_KEY", "-j", "64"},
         records(3, 40 << 20, 'a'),
         40 << 20},
        // A long field is turned from its record into the output, with no
        // copies of it and its result between.
        {"40 MiB fields",
         {"encrypt", "-f", "2", "-j", "64"},
         records(3, 40 << 20, 'f', "1\t", "\tz"),
         (40 << 20) + 4},
        {"40 MiB token fields",
         {"decrypt", "-f", "2", "-j", "64"},
         records(3, 40 << 20, 'a', "1\t", "\tz"),
         (40 << 20) + 4},
        {"40 MiB token fields rekeyed",
         {"rekey", "--new-key-env", "OSTREL_KEY", "-f", "2", "-j", "64"},
         records(3, 40 << 20, 'a', "1\t", "\tz"),
         (40 << 20) + 4},
        {"short fields", {"encrypt", "-f", "2", "-j", "64"}, records(300000, 20, '7', "1\t"), 22},
    };
    for (const Case& c : cases) {
        const auto [status, peak] = peakOf(c.args, c.feed);
        EXPECT_LT(status, 2) << c.what;
        EXPECT_LE(peak, 64 * kMiB + 3 * c.longest)
            << c.what << ": " << peak / kMiB << " MiB, longest record " << c.longest / kMiB
            << " MiB";
    }
}

}  // namespace
}  // namespace ostrel::test
