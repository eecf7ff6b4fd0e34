// SPDX-License-Identifier: MIT
// The ostrel tool, run as a process: records, order, messages, exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support.h"
#include "tool_run.h"

namespace ostrel::test {
namespace {

// Tokens are compared with those libraryToken makes, so the tool and the library must agree byte
// for byte, whether records come as arguments or as lines. Decrypting the tokens then has to
// restore the input.
TEST(Tool, ArgumentsAndLinesGiveTheLibrarysTokens) {
    // The texts cover a length of exactly eight bytes, an inner space, a leading dash that could
    // pass for an option, and bytes that are not valid UTF-8.
    const std::vector<std::string> texts = {"hello", "12345678", "with space", "-dash", "\xff\x80"};
    std::string expected, lines;
    for (const std::string& text : texts) {
        expected += libraryToken(text) + "\n";
        lines += text + "\n";
    }
    // The "--" ends the options, so what follows is taken as records whatever it starts with.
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

// The final "ccc" has no newline but still counts as a record. Output records are each ended, so
// the round trip gains one byte: "ccc" comes back as "ccc\n". Without --crlf the CR in "b\r" is
// part of the text and goes into its token.
TEST(Tool, LineRecordsKeepCarriageReturnsAndTheLastUnendedLine) {
    const ToolRun tokens = runTool({"encrypt"}, "a\nb\r\nccc");
    EXPECT_EQ(tokens.status, 0) << tokens.err;
    EXPECT_EQ(tokens.out,
              libraryToken("a") + "\n" + libraryToken("b\r") + "\n" + libraryToken("ccc") + "\n");
    EXPECT_EQ(runTool({"decrypt"}, tokens.out).out, "a\nb\r\nccc\n");
}

TEST(Tool, CrlfLineEndsGoInAndOut) {
    const std::string a = libraryToken("a"), b = libraryToken("b"), c = libraryToken("ccc");
    // A CR before each newline, and at the end, belongs to the line end; a
    // bare newline still ends a line.
    const ToolRun tokens = runTool({"encrypt", "--crlf"}, "a\r\nb\nccc\r");
    EXPECT_EQ(tokens.status, 0) << tokens.err;
    // Stderr has to stay empty here: with --crlf the CR is part of the line end, so the warning
    // about a text ending in a carriage return must not appear.
    EXPECT_EQ(tokens.err, "");
    // Line ends are normalized on output. The second record came in with a bare newline and the
    // third with a lone CR at the end of input, yet both go out with CR LF.
    EXPECT_EQ(tokens.out, a + "\r\n" + b + "\r\n" + c + "\r\n");
    const ToolRun texts = runTool({"decrypt", "--crlf"}, tokens.out);
    EXPECT_EQ(texts.status, 0) << texts.err;
    EXPECT_EQ(texts.out, "a\r\nb\r\nccc\r\n");
    // The option shapes output even when the record is an argument and no line was read.
    EXPECT_EQ(runTool({"encrypt", "--crlf", "a"}, "").out, a + "\r\n");
    // Field 2 is the last on its line, so the CR has to come off before the fields are split;
    // otherwise "a\r" would be encrypted instead of "a".
    const ToolRun fields = runTool({"encrypt", "--crlf", "-f", "2"}, "1\ta\r\n2\tb\r\n");
    EXPECT_EQ(fields.out, "1\t" + a + "\r\n2\t" + b + "\r\n");

    // The two options contradict each other, which is a usage error: status 2 and the pointer to
    // --help, not the status 1 of failed records.
    const ToolRun nul = runTool({"encrypt", "--crlf", "-0"}, "");
    EXPECT_EQ(nul.status, 2);
    EXPECT_EQ(nul.err,
              "ostrel: --crlf is for lines, not for the NUL-ended records of -0\n"
              "Try 'ostrel --help'.\n");
}

TEST(Tool, ACarriageReturnThatEndsARecordIsPointedOutOnce) {
    // Records 2 and 3 both end in a CR, but the warning names just record 2. It is advice, so the
    // status stays 0 and both texts are still encrypted.
    const ToolRun texts = runTool({"encrypt"}, "a\nb\r\nc\r\n");
    EXPECT_EQ(texts.status, 0);
    EXPECT_EQ(texts.err,
              "ostrel: warning: record 2: the text ends in a carriage return, which its token "
              "keeps; for CR LF line ends, give --crlf\n");
    EXPECT_EQ(runTool({"encrypt", "-q"}, "b\r\n").err, "");

    const std::string token = libraryToken("a");
    // With its CR a token is one byte over a multiple of 16, so both records fail. Unlike the
    // messages, the hint is given once, after the first such failure.
    const ToolRun tokens = runTool({"decrypt"}, token + "\r\n" + token + "\r\n");
    EXPECT_EQ(tokens.status, 1);
    EXPECT_EQ(tokens.err,
              "ostrel: record 1: Token length is not a multiple of 16\n"
              "ostrel: hint: the record ends in a carriage return; for CR LF line ends, give "
              "--crlf\n"
              "ostrel: record 2: Token length is not a multiple of 16\n");
}

TEST(Tool, NullRecordsCarryNewlines) {
    // The length is given because a string built from a plain literal would stop at the first NUL.
    // It counts 8 bytes for "one\nline", 3 for "two" and 2 for the NULs, 13 in all.
    const std::string records("one\nline\0two\0", 13);
    const ToolRun tokens = runTool({"encrypt", "-0"}, records);
    // The NUL is appended as a char; the literal "\0" would append nothing.
    EXPECT_EQ(tokens.out, libraryToken("one\nline") + '\0' + libraryToken("two") + '\0');
    const ToolRun texts = runTool({"decrypt", "--null"}, tokens.out);
    EXPECT_EQ(texts.status, 0) << texts.err;
    EXPECT_EQ(texts.out, records);

    std::string lines = tokens.out;
    // The tokens themselves are unchanged and now stand on lines, so decrypt runs with newline as
    // its delimiter.
    std::replace(lines.begin(), lines.end(), '\0', '\n');
    const ToolRun refused = runTool({"decrypt"}, lines);
    EXPECT_EQ(refused.status, 1);
    // Writing "one\nline" would turn one record into two lines and shift those after it. The
    // record is refused and leaves an empty line, so "two" is still record 2.
    EXPECT_EQ(refused.out, "\ntwo\n");
    EXPECT_EQ(refused.err, "ostrel: record 1: Text holds the record delimiter\n");
}

// A bad record sits between two good ones. The run must go on past it, keep its place in the
// output with an empty record, name its number on stderr and end with status 1.
TEST(Tool, FailedRecordsLeaveAnEmptyRecordAndAMessage) {
    struct Case {
        const char* command;
        std::string input;
        std::string message;
    };
    const std::string token = libraryToken("fine");
    std::string upper = token;
    // This relies on the token holding at least one letter from a to f; with digits alone the
    // uppercase copy would equal the token and decrypt. The cast to unsigned char is needed
    // because toupper is undefined for negative values.
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // Inputs are built so that the expected message is the one that applies. "abcdefg\x03" is
    // eight bytes ending in 3, and replacing the token's first character with a space keeps its
    // length valid. A space added at the end breaks both rules, and the length is what gets
    // reported.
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
        // The std::string on one side makes this compare characters; two const char* would compare
        // addresses.
        const std::string good = c.command == std::string("encrypt") ? "fine" : token;
        const std::string goodOut = c.command == std::string("encrypt") ? token : "fine";
        const ToolRun run = runTool({c.command}, good + "\n" + c.input + "\n" + good + "\n");
        EXPECT_EQ(run.status, 1) << c.message;
        // Three records in, three out: the empty middle line keeps output line n matched to input
        // line n.
        EXPECT_EQ(run.out, goodOut + "\n\n" + goodOut + "\n") << c.message;
        EXPECT_EQ(run.err, "ostrel: record 2: " + c.message + "\n");
    }
}

// The same input goes through one job and eight, and both stdout and stderr must match exactly.
// Messages therefore have to follow record order too, not the order in which threads finish.
TEST(Tool, OutputOrderDoesNotDependOnThreads) {
    Random random(31);
    std::string lines;
    for (int i = 0; i < 40000; ++i) {
        // The expectations below need texts the tool accepts. A newline inside one would shift the
        // record numbers, and a NUL would add a failure.
        const Bytes text = random.bytes(random.between(1, 40), 0x20);
        lines += std::string(text.begin(), text.end()) + "\n";
    }
    lines += "\n";  // one failure near the end, past the first batch
    const ToolRun one = runTool({"encrypt", "-j", "1"}, lines);
    const ToolRun many = runTool({"encrypt", "--jobs=8"}, lines);
    EXPECT_EQ(one.status, 1);
    // The 40000 texts come first, so the blank line is record 40001 and the sole failure expected.
    EXPECT_EQ(one.err, "ostrel: record 40001: Text is empty\n");
    EXPECT_EQ(many.out, one.out);
    EXPECT_EQ(many.err, one.err);
    const ToolRun back = runTool({"decrypt", "-j7"}, one.out);
    // The failed record left an empty line among the tokens. Decrypt fails on it as well and again
    // leaves an empty line, so the output still equals the input, blank last line included.
    EXPECT_EQ(back.out, lines);
}

TEST(Tool, EveryKeySourceGivesTheSameTokens) {
    TempDir dir;
    // The second line must be ignored: a key file's key is its first line.
    const std::string keyFile = dir.write("key", std::string(kKeyText) + "\nsecond line\n");
    // This key is the first 20 bytes of kKeyText, ended by CR LF. It has to give the same tokens
    // as the full 32 bytes, so bytes past the twentieth must not affect them, and the CR must not
    // count as part of the key.
    const std::string crlfKeyFile = dir.write("crlf", "ZxCvBnMaSdFgHjKlQwEr\r\n");
    const std::string expected = libraryToken("fine") + "\n";
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::vector<std::pair<int, std::string>> pipes;
    };
    // Values are given both as a separate argument and after "=", and the key on descriptor 7 has
    // no newline, so end of input must end the key line too.
    const Case cases[] = {
        {{"encrypt", "-k", keyFile, "fine"}, "", {}},
        {{"encrypt", "--key-file", crlfKeyFile, "fine"}, "", {}},
        {{"encrypt", "--key-env", "OTHER_KEY"}, "fine\n", {}},
        {{"encrypt", "--key-fd", "3"}, "fine\n", {{3, std::string(kKeyText) + "\n"}}},
        {{"encrypt", "--key-fd=7"}, "fine\n", {{7, "ZxCvBnMaSdFgHjKlQwEr"}}},
        // Records from arguments leave standard input free for the key.
        {{"encrypt", "--key-fd", "0", "fine"}, std::string(kKeyText) + "\n", {}},
    };
    for (const Case& c : cases) {
        Invocation invocation;
        invocation.args = c.args;
        invocation.input = c.input;
        // OSTREL_KEY holds a different key, so a tool that fell back to it instead of using the
        // named source would give other tokens and fail the comparison.
        invocation.key = "NotTheKeyTextOfThisRunAtAll";
        invocation.environment = {{"OTHER_KEY", kKeyText}};
        invocation.pipes = c.pipes;
        // The qualified name is required: the variable `run` is already in scope in its own
        // initializer and would hide the function.
        const ToolRun run = ostrel::test::run(invocation);
        EXPECT_EQ(run.status, 0) << c.args[1] << ": " << run.err;
        EXPECT_EQ(run.out, expected) << c.args[1];
    }
}

TEST(Tool, AKeyDescriptorIsReadNoFurtherThanItsFirstLine) {
    // Both keys from one pipe: the old key's read must leave the second line.
    Invocation invocation;
    // Both options name descriptor 3, and a pipe cannot be rewound. If reading the old key took in
    // bytes past its newline, the new key would be lost.
    invocation.args = {"rekey", "--key-fd", "3", "--new-key-fd", "3", libraryToken("fine")};
    invocation.pipes = {{3, std::string(kKeyText) + "\n" + kOtherKeyText + "\n"}};
    // With OSTREL_KEY unset, neither key can come from the environment.
    invocation.key = nullptr;
    const ToolRun run = ostrel::test::run(invocation);
    EXPECT_EQ(run.status, 0) << run.err;
    // The token must now be the one made under the second line's key, which shows that the two
    // lines were read in order, old key first.
    EXPECT_EQ(run.out, libraryToken("fine", kOtherKeyText) + "\n");
}

// Encrypt without record arguments refuses descriptor 0, since its records arrive there. Here the
// same descriptor has to be accepted.
TEST(Tool, KeyCheckMayTakeItsKeyFromStandardInput) {
    Invocation invocation;
    invocation.args = {"key-check", "--key-fd", "0"};  // it reads no records there
    invocation.input = std::string(kKeyText) + "\n";
    invocation.key = nullptr;
    const ToolRun fromInput = ostrel::test::run(invocation);
    EXPECT_EQ(fromInput.status, 0) << fromInput.err;
    // The reference run takes kKeyText from OSTREL_KEY, so both sources must give the same check
    // output.
    EXPECT_EQ(fromInput.out, runTool({"key-check"}, "").out);
}

TEST(Tool, NumbersMayHaveLeadingZeros) {
    const std::string input = "fine\n\nfine\n\n";
    // The eleven digits of "00000000001" are more than the ten of the largest value allowed,
    // 2147483647, so the limit must apply to the value and not to the digit count. It reads as 1.
    const ToolRun run = runTool({"encrypt", "--max-failures", "00000000001", "-j", "0004"}, input);
    // One failure is tolerated. Record 2 uses it up and record 4 goes over, which stops the run
    // with status 2 where tolerated failures would give 1.
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err,
              "ostrel: record 2: Text is empty\nostrel: record 4: Text is empty\n"
              "ostrel: stopped at record 4: more than 1 records failed (--max-failures)\n");
    // Record 4 leaves no empty record, as the run stopped there; the output holds the results of
    // records 1 to 3.
    EXPECT_EQ(run.out, libraryToken("fine") + "\n\n" + libraryToken("fine") + "\n");
}

TEST(Tool, KeyProblemsStopTheRunNamingTheSource) {
    TempDir dir;
    // The first line is 19 bytes, one short of the minimum. The file as a whole is long enough, so
    // the case fails if the lines are joined.
    const std::string shortKeyFile = dir.write("short", "ZxCvBnMaSdFgHjKlQwE\nrTyUiOp\n");
    const std::string missing = dir.file("missing");
    // The key behind the mark is long enough, so the byte-order mark is the one thing wrong.
    const std::string bomKeyFile = dir.write("bom", "\xef\xbb\xbf" + std::string(kKeyText) + "\n");
    const std::string nulKeyFile = dir.write("nul", std::string(32, '\0') + "\n");
    const std::string longKeyFile = dir.write("long", std::string(100000, 'k'));
    struct Case {
        std::vector<std::string> args;
        const char* key;
        std::string err;
    };
    // An unset and an empty variable count as the same problem. Where a case names another source,
    // OSTREL_KEY holds a good key, so the error also shows that there is no fallback. /dev/zero
    // has no newline and no end: the read has to give up at the 4096-byte limit, and that is
    // reported before the NUL bytes are.
    const Case cases[] = {
        {{"encrypt", "x"}, nullptr, "OSTREL_KEY: Key text is not set"},
        {{"encrypt", "x"}, "", "OSTREL_KEY: Key text is not set"},
        {{"decrypt"}, "ShortKeyOf19Letters", "OSTREL_KEY: Key text is shorter than 20 bytes"},
        {{"encrypt", "--key-env", "NO_SUCH_KEY", "x"},
         kKeyText,
         "NO_SUCH_KEY: Key text is not set"},
        {{"encrypt", "--key-file=" + shortKeyFile, "x"},
         kKeyText,
         "key file '" + shortKeyFile + "': Key text is shorter than 20 bytes"},
        {{"encrypt", "-k", missing, "x"},
         kKeyText,
         "key file '" + missing + "': No such file or directory"},
        {{"encrypt", "-k", dir.file(""), "x"},
         kKeyText,
         "key file '" + dir.file("") + "': Is a directory"},
        {{"encrypt", "--key-fd", "9", "x"}, kKeyText, "key descriptor 9: Bad file descriptor"},
        {{"encrypt", "--key-fd", "0"},
         kKeyText,
         "key descriptor 0: Is the input stream, where the records are"},
        {{"rekey", "--new-key-file", missing},
         kKeyText,
         "key file '" + missing + "': No such file or directory"},
        {{"rekey", "--new-key-env", "NO_SUCH_KEY"}, kKeyText, "NO_SUCH_KEY: Key text is not set"},
        // The key-line rules, the same for every source.
        {{"encrypt", "-k", bomKeyFile, "x"},
         kKeyText,
         "key file '" + bomKeyFile + "': Key text starts with a byte-order mark"},
        {{"encrypt", "-k", nulKeyFile, "x"},
         kKeyText,
         "key file '" + nulKeyFile + "': Key text holds a NUL byte"},
        {{"encrypt", "-k", longKeyFile, "x"},
         kKeyText,
         "key file '" + longKeyFile + "': Key file's first line is longer than 4096 bytes"},
        {{"encrypt", "-k", "/dev/zero", "x"},
         kKeyText,
         "key file '/dev/zero': Key file's first line is longer than 4096 bytes"},
        {{"encrypt", "x"},
         "\xef\xbb\xbfZxCvBnMaSdFgHjKlQwErTy",
         "OSTREL_KEY: Key text starts with a byte-order mark"},
    };
    for (const Case& c : cases) {
        const ToolRun run = runTool(c.args, "fine\n", c.key);
        EXPECT_EQ(run.status, 2) << c.err;
        // Empty output shows that the run stops before any record is handled, although "fine" is
        // waiting on stdin.
        EXPECT_EQ(run.out, "") << c.err;
        // The whole of stderr is compared, so a key problem comes without the "Try 'ostrel
        // --help'" line that usage errors get.
        EXPECT_EQ(run.err, "ostrel: " + c.err + "\n");
    }
}

TEST(Tool, UsageErrorsAndHelp) {
    // The leading newline ends the error message, so the table below can leave it out.
    const char* tryHelp = "\nTry 'ostrel --help'.\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // In "-0x" the -0 takes no value, so x is read as the next short option and is the one named.
    // Numbers past 32 bits are picked for what they would become if cut short: 4294967297 would
    // turn into 1, a valid field, and 4294967296 into 0, a valid failure limit. An option with no
    // value and one with an empty value get different messages.
    const Case cases[] = {
        {{}, "ostrel: missing command: encrypt, decrypt, rekey, census, key-check or keygen"},
        {{"scramble"},
         "ostrel: unknown command 'scramble'; expected encrypt, decrypt, rekey, census, key-check "
         "or keygen"},
        {{"encrypt", "-x"}, "ostrel: unknown option '-x'"},
        {{"encrypt", "-j", "0"}, "ostrel: --jobs takes a whole number from 1 to 1024, not '0'"},
        {{"encrypt", "--jobs=many"},
         "ostrel: --jobs takes a whole number from 1 to 1024, not 'many'"},
        {{"decrypt", "-k"}, "ostrel: option '-k' needs a value"},
        {{"decrypt", "--key-file"}, "ostrel: option '--key-file' needs a value"},
        {{"decrypt", "-k", ""}, "ostrel: --key-file needs a file name"},
        {{"encrypt", "--null=1"}, "ostrel: option '--null' takes no value"},
        {{"encrypt", "--no-such"}, "ostrel: unknown option '--no-such'"},
        {{"encrypt", "-0x"}, "ostrel: unknown option '-x'"},
        {{"encrypt", "-k", "a", "--key-env", "B"},
         "ostrel: give the key once: --key-file and --key-env"},
        {{"rekey", "--new-key-env", "A", "--new-key-fd", "3"},
         "ostrel: give the key once: --new-key-env and --new-key-fd"},
        {{"rekey"},
         "ostrel: rekey needs the new key: --new-key-file, --new-key-fd or --new-key-env"},
        {{"decrypt", "--new-key-env", "X"}, "ostrel: --new-key-env is not for decrypt"},
        {{"keygen", "-j", "2"}, "ostrel: --jobs is not for keygen"},
        {{"key-check", "-o", "x"}, "ostrel: --output is not for key-check"},
        {{"keygen"}, "ostrel: keygen needs --output FILE (or - for standard output)"},
        {{"key-check", "x"}, "ostrel: key-check takes no records, not 'x'"},
        {{"encrypt", "--key-check", "ABCDEF"},
         "ostrel: --key-check takes a key check value of six lowercase hex digits, not 'ABCDEF'"},
        {{"rekey", "--new-key-env", "A", "--new-key-check=abc"},
         "ostrel: --new-key-check takes a key check value of six lowercase hex digits, not 'abc'"},
        {{"encrypt", "--new-key-check", "abcdef"}, "ostrel: --new-key-check is not for encrypt"},
        {{"key-check", "--new-key-check", "abcdef"},
         "ostrel: --new-key-check needs the new key: --new-key-file, --new-key-fd or "
         "--new-key-env"},
        {{"encrypt", "--max-failures", "-1"},
         "ostrel: --max-failures takes a whole number from 0 to 2147483647, not '-1'"},
        {{"encrypt", "--key-fd", "x"},
         "ostrel: --key-fd takes a whole number from 0 to 2147483647, not 'x'"},
        // Past 32 bits, and past 64: refused as any value out of range.
        {{"encrypt", "--max-failures", "4294967296"},
         "ostrel: --max-failures takes a whole number from 0 to 2147483647, not '4294967296'"},
        {{"encrypt", "-j", "9999999999"},
         "ostrel: --jobs takes a whole number from 1 to 1024, not '9999999999'"},
        {{"encrypt", "-f", "4294967297"},
         "ostrel: --field takes a whole number from 1 to 2147483647, not '4294967297'"},
        {{"encrypt", "--key-fd", "99999999999999999999999"},
         "ostrel: --key-fd takes a whole number from 0 to 2147483647, not "
         "'99999999999999999999999'"},
        {{"encrypt", "-j", "1025"},
         "ostrel: --jobs takes a whole number from 1 to 1024, not '1025'"},
        {{"encrypt", "-j", "4x"}, "ostrel: --jobs takes a whole number from 1 to 1024, not '4x'"},
        {{"encrypt", "-f", "0"},
         "ostrel: --field takes a whole number from 1 to 2147483647, not '0'"},
        {{"encrypt", "-f", "2", "-d", ""}, "ostrel: --delimiter takes one byte, not ''"},
        {{"encrypt", "-f", "2", "-d", "::"}, "ostrel: --delimiter takes one byte, not '::'"},
        {{"encrypt", "-f", "2", "-d", "\n"},
         "ostrel: --delimiter cannot be the byte that ends records"},
        {{"encrypt", "-f", "2", "-d", "c"},
         "ostrel: --delimiter cannot be a hex digit: tokens are made of them"},
        {{"encrypt", "-d", ","}, "ostrel: --delimiter needs --field"},
        {{"encrypt", "-i", "names.txt", "x"},
         "ostrel: records come from arguments or from --input, not both"},
    };
    for (const Case& c : cases) {
        const ToolRun run = runTool(c.args, "fine\n");
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err + tryHelp);
    }
    // The key is left unset, so help has to work without one.
    const ToolRun help = runTool({"--help"}, "", nullptr);
    EXPECT_EQ(help.status, 0);
    // Searching backwards from position 0 can match at the very start alone, which makes this a
    // starts-with test.
    EXPECT_EQ(help.out.rfind("Usage: ostrel encrypt", 0), 0u);
    EXPECT_NE(help.out.find("Options end at the first record"), std::string::npos);
    // Help asked for after a command gives the same text as --help alone.
    EXPECT_EQ(runTool({"encrypt", "-h"}, "").out, help.out);
    // OSTREL_VERSION is joined to its neighbours by literal concatenation, so it must be a string
    // literal.
    EXPECT_EQ(runTool({"--version"}, "").out, "ostrel " OSTREL_VERSION "\n");
}

// Both records fail, the first for being empty and the second for being eight bytes that end in 1,
// so there are error messages to search. The search uses the first 20 characters of the key, which
// also catches a message that prints it cut short.
TEST(Tool, NeverPrintsTheKeyText) {
    const ToolRun run = runTool({"encrypt", "-j", "2"}, "\nabcdefg\x01\n", kKeyText);
    EXPECT_EQ(run.err.find("ZxCvBnMaSdFgHjKlQwEr"), std::string::npos);
}

}  // namespace
}  // namespace ostrel::test
