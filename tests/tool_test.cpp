// The ostrel tool, run as a process: records, order, messages, exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ostrel/ostrel.h"
#include "service_calls.h"
#include "support.h"

namespace ostrel::test {
namespace {

const char kKeyText[] = "ZxCvBnMaSdFgHjKlQwErTyUiOpZxCvBn";

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/ostrel-tool-test-XXXXXX";
        path_ = ::mkdtemp(pattern);
    }
    ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    std::string write(const std::string& name, const std::string& content) const {
        std::ofstream(file(name), std::ios::binary) << content;
        return file(name);
    }

private:
    std::string path_;
};

// Runs the tool with `args`, `input` on stdin and OSTREL_KEY set to `key`
// (unset when null); stdout goes to `stdoutPath` when given.
ToolRun runTool(const std::vector<std::string>& args, const std::string& input,
                const char* key = kKeyText, const char* stdoutPath = nullptr) {
    TempDir dir;
    const std::string in = dir.write("in", input);
    const std::string out = stdoutPath ? stdoutPath : dir.file("out");
    const std::string err = dir.file("err");
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(::open(in.c_str(), O_RDONLY), 0);
        ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
        ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
        if (key == nullptr) {
            unsetKeyText();
        } else {
            setKeyText(key);
        }
        std::vector<char*> argv{const_cast<char*>(OSTREL_TOOL)};
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(OSTREL_TOOL, argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ToolRun run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = stdoutPath ? "" : slurp(out);
    run.err = slurp(err);
    return run;
}

std::string libraryToken(const std::string& text) {
    setKeyText(kKeyText);
    return encrypt(text);
}

TEST(Tool, ArgumentsAndLinesGiveTheLibrarysTokens) {
    const std::vector<std::string> texts = {"hello", "12345678", "with space", "-dash", "\xff\x80"};
    std::string expected, lines;
    for (const std::string& text : texts) {
        expected += libraryToken(text) + "\n";
        lines += text + "\n";
    }
    std::vector<std::string> args{"encrypt", "--"};
    args.insert(args.end(), texts.begin(), texts.end());
    const ToolRun fromArgs = runTool(args, "");
    EXPECT_EQ(fromArgs.status, 0) << fromArgs.err;
    EXPECT_EQ(fromArgs.out, expected);
    const ToolRun fromLines = runTool({"encrypt"}, lines);
    EXPECT_EQ(fromLines.status, 0) << fromLines.err;
    EXPECT_EQ(fromLines.out, expected);
    const ToolRun back = runTool({"decrypt"}, expected);
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(back.out, lines);
}

TEST(Tool, LineRecordsKeepCarriageReturnsAndTheLastUnendedLine) {
    const ToolRun tokens = runTool({"encrypt"}, "a\nb\r\nccc");
    EXPECT_EQ(tokens.status, 0) << tokens.err;
    EXPECT_EQ(tokens.out,
              libraryToken("a") + "\n" + libraryToken("b\r") + "\n" + libraryToken("ccc") + "\n");
    EXPECT_EQ(runTool({"decrypt"}, tokens.out).out, "a\nb\r\nccc\n");
}

TEST(Tool, NullRecordsCarryNewlines) {
    const std::string records("one\nline\0two\0", 13);
    const ToolRun tokens = runTool({"encrypt", "-0"}, records);
    EXPECT_EQ(tokens.out, libraryToken("one\nline") + '\0' + libraryToken("two") + '\0');
    const ToolRun texts = runTool({"decrypt", "--null"}, tokens.out);
    EXPECT_EQ(texts.status, 0) << texts.err;
    EXPECT_EQ(texts.out, records);

    std::string lines = tokens.out;
    std::replace(lines.begin(), lines.end(), '\0', '\n');
    const ToolRun refused = runTool({"decrypt"}, lines);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "\ntwo\n");
    EXPECT_EQ(refused.err, "ostrel: record 1: Text holds a newline; use --null\n");
}

TEST(Tool, FailedRecordsLeaveAnEmptyRecordAndAMessage) {
    struct Case {
        const char* command;
        std::string input;
        std::string message;
    };
    const std::string token = libraryToken("fine");
    std::string upper = token;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    const Case cases[] = {
        {"encrypt", "", "Text is empty"},
        {"encrypt", "abcdefg\x03",
         "Text would not come back whole: it ends in a byte from 1 to 7 at a multiple of 8 bytes"},
        {"encrypt", std::string("nul\0inside", 10), "Text holds a NUL byte"},
        {"decrypt", upper, "Token holds a character that is not a lowercase hex digit"},
        {"decrypt", " " + token.substr(1),
         "Token holds a character that is not a lowercase hex digit"},
        {"decrypt", token + " ", "Token length is not a multiple of 16"},
        {"decrypt", token + "0", "Token length is not a multiple of 16"},
        {"decrypt", "0123456789abcde", "Token length is not a multiple of 16"},
        {"decrypt", "", "Token is empty"},
    };
    for (const Case& c : cases) {
        const std::string good = c.command == std::string("encrypt") ? "fine" : token;
        const std::string goodOut = c.command == std::string("encrypt") ? token : "fine";
        const ToolRun run = runTool({c.command}, good + "\n" + c.input + "\n" + good + "\n");
        EXPECT_EQ(run.status, 1) << c.message;
        EXPECT_EQ(run.out, goodOut + "\n\n" + goodOut + "\n") << c.message;
        EXPECT_EQ(run.err, "ostrel: record 2: " + c.message + "\n");
    }
}

TEST(Tool, OutputOrderDoesNotDependOnThreads) {
    Random random(31);
    std::string lines;
    for (int i = 0; i < 40000; ++i) {
        const Bytes text = random.bytes(random.between(1, 40), 0x20);
        lines += std::string(text.begin(), text.end()) + "\n";
    }
    lines += "\n";  // one failure near the end, past the first batch
    const ToolRun one = runTool({"encrypt", "-j", "1"}, lines);
    const ToolRun many = runTool({"encrypt", "--jobs=8"}, lines);
    EXPECT_EQ(one.status, 1);
    EXPECT_EQ(one.err, "ostrel: record 40001: Text is empty\n");
    EXPECT_EQ(many.out, one.out);
    EXPECT_EQ(many.err, one.err);
    const ToolRun back = runTool({"decrypt", "-j7"}, one.out);
    EXPECT_EQ(back.out, lines);
}

TEST(Tool, KeyProblemsStopTheRunWithNothingOnStdout) {
    TempDir dir;
    const std::string keyFile = dir.write("key", std::string(kKeyText) + "\nsecond line\n");
    const std::string crlfKeyFile = dir.write("crlf", "ZxCvBnMaSdFgHjKlQwEr\r\n");
    const std::string shortKeyFile = dir.write("short", "ZxCvBnMaSdFgHjKlQwE\nrTyUiOp\n");
    const ToolRun fromFile = runTool({"encrypt", "-k", keyFile, "fine"}, "", nullptr);
    EXPECT_EQ(fromFile.status, 0) << fromFile.err;
    EXPECT_EQ(fromFile.out, libraryToken("fine") + "\n");
    EXPECT_EQ(runTool({"encrypt", "--key-file", crlfKeyFile, "fine"}, "", "unused").out,
              fromFile.out);

    struct Case {
        std::vector<std::string> args;
        const char* key;
        std::string err;
    };
    const Case cases[] = {
        {{"encrypt", "x"}, nullptr, "ostrel: OSTREL_KEY: Key text is not set\n"},
        {{"encrypt", "x"}, "", "ostrel: OSTREL_KEY: Key text is not set\n"},
        {{"decrypt"},
         "ShortKeyOf19Letters",
         "ostrel: OSTREL_KEY: Key text is shorter than 20 bytes\n"},
        {{"encrypt", "--key-file=" + shortKeyFile, "x"},
         kKeyText,
         "ostrel: key file '" + shortKeyFile + "': Key text is shorter than 20 bytes\n"},
        {{"encrypt", "-k", dir.file("missing"), "x"},
         kKeyText,
         "ostrel: key file '" + dir.file("missing") + "': No such file or directory\n"},
        {{"encrypt", "-k", dir.file(""), "x"},
         kKeyText,
         "ostrel: key file '" + dir.file("") + "': Is a directory\n"},
    };
    for (const Case& c : cases) {
        const ToolRun run = runTool(c.args, "fine\n", c.key);
        EXPECT_EQ(run.status, 2) << c.err;
        EXPECT_EQ(run.out, "") << c.err;
        EXPECT_EQ(run.err, c.err);
    }
}

TEST(Tool, UsageErrorsAndHelp) {
    const char* tryHelp = "\nTry 'ostrel --help'.\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{}, "ostrel: missing command: encrypt, decrypt or rekey"},
        {{"scramble"}, "ostrel: unknown command 'scramble'; expected encrypt, decrypt or rekey"},
        {{"encrypt", "-x"}, "ostrel: unknown option '-x'"},
        {{"encrypt", "-j", "0"}, "ostrel: --jobs takes a whole number from 1 to 1024, not '0'"},
        {{"encrypt", "--jobs=many"},
         "ostrel: --jobs takes a whole number from 1 to 1024, not 'many'"},
        {{"decrypt", "-k"}, "ostrel: option '-k' needs a value"},
    };
    for (const Case& c : cases) {
        const ToolRun run = runTool(c.args, "fine\n");
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err + tryHelp);
    }
    const ToolRun help = runTool({"--help"}, "", nullptr);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: ostrel encrypt", 0), 0u);
    EXPECT_EQ(runTool({"encrypt", "-h"}, "").out, help.out);
    EXPECT_EQ(runTool({"--version"}, "").out, "ostrel " OSTREL_VERSION "\n");
}

TEST(Tool, AFullDiskIsAnError) {
    const ToolRun run = runTool({"encrypt"}, "fine\n", kKeyText, "/dev/full");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "ostrel: cannot write output: No space left on device\n");
}

TEST(Tool, NeverPrintsTheKeyText) {
    const ToolRun run = runTool({"encrypt", "-j", "2"}, "\nabcdefg\x01\n", kKeyText);
    EXPECT_EQ(run.err.find("ZxCvBnMaSdFgHjKlQwEr"), std::string::npos);
}

}  // namespace
}  // namespace ostrel::test
