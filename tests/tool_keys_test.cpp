// SPDX-License-Identifier: MIT
// The tool and its keys: key check values against OpenSSL's, --key-check,
// keygen, key files others may read; and the failure budget and options
// given after a record, which guard a run against a wrong key or a slip.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "peers/token.h"
#include "tool_run.h"
#include "tools/keygen.h"

namespace ostrel::test {
namespace {

// OpenSSL's key check value of a key text (its first 20 bytes).
std::string opensslCheckOf(const std::string& keyText) {
    // The pointer goes over without a length, so the text must hold at least 20 bytes. Bytes after
    // the 20th don't count, which lets the keygen test pass a whole line with its newline.
    return peers::opensslKeyCheck(reinterpret_cast<const std::uint8_t*>(keyText.data()));
}

// Keeps the twelve permission bits and drops the file type. A failed stat gives 0, which can't
// equal the 0600 a caller expects, so a file that was never made fails the test too.
unsigned modeOf(const std::string& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// The size is compared first, so back() and end() - 1 are never reached on an empty string. The
// letters are tested by ASCII range, which no locale can widen.
bool isKeyLine(const std::string& line) {
    return line.size() == tool::kKeyTextLetters + 1 && line.back() == '\n' &&
           std::all_of(line.begin(), line.end() - 1,
                       [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

TEST(ToolKeyCheck, PrintsOpenSslsValueForTheKeyAndTheNewKey) {
    TempDir dir;
    const std::string keyFile = dir.write("key", std::string(kOtherKeyText) + "\n");
    // The second text has a tail after its first 20 letters, and the third starts with bytes
    // outside the printable range, two of them with the high bit set.
    for (const std::string& keyText :
         {std::string(kKeyText), std::string("ZxCvBnMaSdFgHjKlQwEr and any other tail"),
          std::string("\xff\x80\x01 high and low bytes, twenty+")}) {
        Invocation invocation;
        invocation.args = {"key-check", "--key-env", "THE_KEY"};
        invocation.environment = {{"THE_KEY", keyText}};
        // The qualified name is needed: the variable being declared is also called run, and hides
        // the function in its own initializer.
        const ToolRun run = ostrel::test::run(invocation);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, opensslCheckOf(keyText) + "\n");
    }
    // With a new key given as well, its value follows the key's on a second line.
    const ToolRun both = runTool({"key-check", "--new-key-file", keyFile}, "");
    EXPECT_EQ(both.status, 0) << both.err;
    EXPECT_EQ(both.out, opensslCheckOf(kKeyText) + "\n" + opensslCheckOf(kOtherKeyText) + "\n");
    // Compared with a literal, so this check holds even without the OpenSSL helper that computes
    // the other expected values.
    EXPECT_EQ(runTool({"key-check"}, "", "ExampleKeyTextOfThirtyTwoLetters").out, "ea7ef6\n");
}

// Each refused run must leave the output file at "old\n". The cases share that file, so the one
// that goes through, and replaces its content, has to stay last in the table.
TEST(ToolKeyCheck, AKeyWhoseValueDiffersStopsTheRunBeforeAnyRecord) {
    TempDir dir;
    const std::string keyFile = dir.write("key", std::string(kKeyText) + "\n");
    const std::string newKeyFile = dir.write("new", std::string(kOtherKeyText) + "\n");
    const std::string out = dir.write("out", "old\n");
    const std::string good = opensslCheckOf(kKeyText), goodNew = opensslCheckOf(kOtherKeyText);
    const std::string token = libraryToken("fine");
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string err;  // empty: the run goes through
    };
    // The message starts with where the key came from: the file's path when a file was given,
    // otherwise the variable OSTREL_KEY. In the third case the first key matches its check and
    // only the new key's differs, so the message must name the new key's file.
    const Case cases[] = {
        {{"encrypt", "-k", keyFile, "--key-check", "000000", "-o", out},
         "fine\n",
         "key file '" + keyFile + "': Key check value is " + good + ", not the expected 000000"},
        {{"decrypt", "--key-check=" + goodNew, "-o", out},
         token + "\n",
         "OSTREL_KEY: Key check value is " + good + ", not the expected " + goodNew},
        {{"rekey", "--key-check", good, "--new-key-file", newKeyFile, "--new-key-check", good, "-o",
          out},
         token + "\n",
         "key file '" + newKeyFile + "': Key check value is " + goodNew + ", not the expected " +
             good},
        {{"key-check", "--key-check", goodNew},
         "",
         "OSTREL_KEY: Key check value is " + good + ", not the expected " + goodNew},
        {{"rekey", "--key-check", good, "--new-key-file", newKeyFile, "--new-key-check", goodNew,
          "-o", out},
         token + "\n",
         ""},
    };
    for (const Case& c : cases) {
        const ToolRun run = runTool(c.args, c.input);
        // Standard output stays empty in the passing case too, since that run writes its token to
        // the file given with -o.
        EXPECT_EQ(run.out, "") << c.err;
        if (c.err.empty()) {
            EXPECT_EQ(run.status, 0) << run.err;
            // Rekeying must give the very token the library makes from the text under the new key,
            // so plain equality is enough and nothing has to be decrypted.
            EXPECT_EQ(slurp(out), libraryToken("fine", kOtherKeyText) + "\n");
        } else {
            EXPECT_EQ(run.status, 2) << c.err;
            EXPECT_EQ(run.err, "ostrel: " + c.err + "\n");
            EXPECT_EQ(slurp(out), "old\n");
        }
    }
    // The whole directory is listed, so a temporary file left behind by a refused or a finished
    // run would show up here.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"key", "new", "out"}));
}

TEST(ToolKeygen, MakesDistinctOwnerOnlyKeysThatTheToolTakes) {
    TempDir dir;
    std::set<std::string> keys;
    for (int i = 0; i < 3; ++i) {
        const std::string file = dir.file("key" + std::to_string(i));
        const ToolRun made = runTool({"keygen", "-o", file}, "", nullptr);
        EXPECT_EQ(made.status, 0) << made.err;
        EXPECT_EQ(made.out, "");
        const std::string line = slurp(file);
        EXPECT_TRUE(isKeyLine(line)) << line;
        EXPECT_EQ(modeOf(file), 0600u);
        // The check value goes to standard error, apart from the key, so that it still can be told
        // from the key when the key itself goes to standard output.
        EXPECT_EQ(made.err, opensslCheckOf(line) + "\n");
        keys.insert(line);
        // The tool takes it, and its tokens are the library's under that key.
        const std::string keyText = line.substr(0, tool::kKeyTextLetters);
        const ToolRun token = runTool({"encrypt", "-k", file, "fine"}, "");
        EXPECT_EQ(token.status, 0) << token.err;
        EXPECT_EQ(token.out, libraryToken("fine", keyText.c_str()) + "\n");
        // key-check prints on standard output the same line that keygen put on standard error when
        // it made the key.
        EXPECT_EQ(runTool({"key-check", "-k", file}, "").out, made.err);
    }
    // The set drops duplicates, so three entries mean that no two runs made the same key.
    EXPECT_EQ(keys.size(), 3u);

    const ToolRun toStdout = runTool({"keygen", "--output=-"}, "", nullptr);
    EXPECT_EQ(toStdout.status, 0) << toStdout.err;
    EXPECT_TRUE(isKeyLine(toStdout.out)) << toStdout.out;
    EXPECT_EQ(toStdout.err, opensslCheckOf(toStdout.out) + "\n");

    // keygen must not replace a file that is already there: the run ends with status 2 and the old
    // content stays.
    const std::string existing = dir.write("existing", "keep me\n");
    const ToolRun refused = runTool({"keygen", "-o", existing}, "", nullptr);
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err, "ostrel: output '" + existing + "': File exists\n");
    EXPECT_EQ(slurp(existing), "keep me\n");
}

// Rejection sampling: every letter as likely as every other. Taking a byte
// modulo 52 instead would make four letters a fifth less likely.
TEST(ToolKeygen, EveryLetterIsEquallyLikely) {
    std::map<char, long> counts;
    constexpr int kKeys = 100000;
    // Filled to its full length with no terminating NUL, so it is only ever read by its bounds.
    char letters[tool::kKeyTextLetters];
    for (int i = 0; i < kKeys; ++i) {
        tool::randomKeyText(letters);
        for (const char c : letters) {
            ++counts[c];
        }
    }
    // 26 capitals and 26 small letters. A character outside them would add an entry, and a letter
    // that never came up would take one away.
    ASSERT_EQ(counts.size(), 52u);
    const double mean = double{kKeys} * tool::kKeyTextLetters / 52;  // about 61500, sigma 250
    for (const auto& [letter, count] : counts) {
        // 4% of the mean is about ten sigma, so chance won't fail this. A byte modulo 52 would:
        // 256 is 4 * 52 + 48, so 48 letters would come up 5 times in 256 and four letters 4 times.
        // Those four would fall about 19% below the mean, while the others, under 2% above it,
        // would still pass.
        EXPECT_NEAR(static_cast<double>(count), mean, 0.04 * mean) << letter;
    }
}

// The extensions' rule: any bit of group or others, read, write or execute.
TEST(ToolKeyFiles, OneOpenToOthersGetsAWarningUnlessQuiet) {
    TempDir dir;
    const std::string keyFile = dir.write("key", std::string(kKeyText) + "\n");
    const std::string token = libraryToken("fine") + "\n";
    const auto warning = [&keyFile](const char* mode) {
        return "ostrel: warning: key file '" + keyFile +
               "': Key file is accessible to group or others (mode " + mode + "); chmod 600 it\n";
    };
    // Only the owner has any access in these modes, so nothing may be printed.
    for (const auto& [mode, shown] : {std::pair{0600, "0600"}, std::pair{0400, "0400"}}) {
        ::chmod(keyFile.c_str(), static_cast<mode_t>(mode));
        EXPECT_EQ(runTool({"encrypt", "-k", keyFile, "fine"}, "").err, "") << shown;
    }
    // Each mode adds a single bit: group read, write by others, group execute, execute by others.
    // One bit is enough for the warning, and the run still succeeds with the same token.
    for (const auto& [mode, shown] : {std::pair{0640, "0640"}, std::pair{0602, "0602"},
                                      std::pair{0610, "0610"}, std::pair{0601, "0601"}}) {
        ::chmod(keyFile.c_str(), static_cast<mode_t>(mode));
        const ToolRun warned = runTool({"encrypt", "-k", keyFile, "fine"}, "");
        EXPECT_EQ(warned.status, 0);
        EXPECT_EQ(warned.out, token);
        EXPECT_EQ(warned.err, warning(shown));
    }
    ::chmod(keyFile.c_str(), 0604);
    // The same rule covers the file of the new key. 0604 adds the bit for reading by others.
    const ToolRun newKey = runTool({"rekey", "--new-key-file", keyFile, libraryToken("x")}, "");
    EXPECT_EQ(newKey.err, warning("0604"));
    // The file still has mode 0604 here: -q drops the warning but not the token.
    const ToolRun quiet = runTool({"encrypt", "-q", "-k", keyFile, "fine"}, "");
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.out, token);
}

// Many records on many workers, failures in later pieces: at the failure past
// the budget nothing more is written, whatever the workers had turned.
TEST(ToolMaxFailures, TheFailurePastTheBudgetStopsTheRunAndNothingAfterItIsWritten) {
    std::vector<std::string> texts;
    std::string input;
    for (int i = 0; i < 60000; ++i) {
        // The index counts from 0 and the tool's messages from 1, so the empty texts at 20000 and
        // 45000 are reported as records 20001 and 45001.
        texts.push_back(i == 20000 || i == 45000 ? "" : "record " + std::to_string(i));
        input += texts.back() + "\n";
    }
    std::string before;  // the output of records 1 to 45000
    // Without a budget the run goes on to the end, and status 1 tells that some records failed. A
    // run that is stopped ends with status 2 instead.
    const ToolRun all = runTool({"encrypt", "-j", "4"}, input);
    ASSERT_EQ(all.status, 1);
    EXPECT_EQ(all.err,
              "ostrel: record 20001: Text is empty\nostrel: record 45001: Text is empty\n");
    // Steps just past the 45000th newline. This is the end of record 45000 only because the failed
    // record 20001 still has a line of its own in the output.
    std::size_t at = 0;
    for (int i = 0; i < 45000; ++i) {
        at = all.out.find('\n', at) + 1;
    }
    // A budget of 1 lets record 20001 fail and stops at record 45001, whose own line is no longer
    // written.
    const ToolRun stopped = runTool({"encrypt", "-j", "4", "--max-failures", "1"}, input);
    EXPECT_EQ(stopped.status, 2);
    EXPECT_EQ(stopped.out, all.out.substr(0, at));
    EXPECT_EQ(stopped.err,
              "ostrel: record 20001: Text is empty\nostrel: record 45001: Text is empty\n"
              "ostrel: stopped at record 45001: more than 1 records failed (--max-failures)\n");
    // Two failures meet a budget of 2 without passing it, so the output is complete.
    EXPECT_EQ(runTool({"encrypt", "-j", "4", "--max-failures=2"}, input).out, all.out);
}

TEST(ToolMaxFailures, ZeroStopsAWrongKeyRekeyAtItsFirstRecordWithTheTargetUntouched) {
    TempDir dir;
    std::string tokens;
    for (int i = 0; i < 1000; ++i) {
        tokens += libraryToken("text number " + std::to_string(i)) + "\n";
    }
    const std::string in = dir.write("in", tokens);
    const std::string out = dir.write("out", "old\n");
    Invocation invocation;
    // The tokens were made under kKeyText: under another key their texts are
    // garbage, and the first that holds a NUL byte fails, with the hint.
    invocation.args = {
        "rekey", "--key-env", "WRONG", "--new-key-env", "NEW", "--max-failures", "0", "-i",
        in,      "-o",        out};
    invocation.environment = {{"WRONG", kOtherKeyText}, {"NEW", kKeyText}};
    const ToolRun run = ostrel::test::run(invocation);
    EXPECT_EQ(run.status, 2);
    const std::vector<std::string> lines = recordsOf(run.err);
    // Three lines are expected: the failed record, the hint, and the notice of the stop. An
    // assertion, because the lines are indexed next.
    ASSERT_EQ(lines.size(), 3u) << run.err;
    EXPECT_EQ(lines[1].rfind("ostrel: hint: ", 0), 0u) << lines[1];
    EXPECT_NE(lines[2].find(": more than 0 records failed (--max-failures)"), std::string::npos)
        << lines[2];
    // The failed run must neither change the target nor leave a temporary file next to it.
    EXPECT_EQ(slurp(out), "old\n");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"in", "out"}));
}

TEST(ToolArguments, ARecordThatIsAnOptionsNameGetsAWarningUnlessAfterDashes) {
    const std::string warning =
        "', an option's name, but options end at the first record: give options first, or "
        "records after '--'\n";
    // Options end at "hello", so the four arguments after it are encrypted as records, and the
    // late --quiet silences nothing.
    const ToolRun run = runTool({"encrypt", "hello", "-j", "2", "--jobs=3", "--quiet"}, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, libraryToken("hello") + "\n" + libraryToken("-j") + "\n" +
                           libraryToken("2") + "\n" + libraryToken("--jobs=3") + "\n" +
                           libraryToken("--quiet") + "\n");
    // Only arguments that are exactly an option's name get the warning: records 2 and 5 do, but
    // "2" and "--jobs=3" don't.
    EXPECT_EQ(run.err, "ostrel: warning: record 2 is '-j" + warning +
                           "ostrel: warning: record 5 is '--quiet" + warning);
    // After "--" a record that looks like an option is taken as meant, and a -q given before the
    // first record silences the warning as well.
    EXPECT_EQ(runTool({"encrypt", "--", "hello", "-j", "2"}, "").err, "");
    EXPECT_EQ(runTool({"encrypt", "-q", "hello", "-j"}, "").err, "");
}

}  // namespace
}  // namespace ostrel::test
