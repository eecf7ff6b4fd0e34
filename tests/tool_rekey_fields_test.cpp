// SPDX-License-Identifier: MIT
// The tool's rekey, against decrypt then encrypt, and its field mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/key.h"
#include "core/token.h"
#include "ostrel/blowfish.h"
#include "support.h"
#include "tool_run.h"

namespace ostrel::test {
namespace {

// The separator follows each record, the last one too, so an empty record still counts: {"", "ab"}
// with a newline gives "\nab\n", which is two records.
std::string joined(const std::vector<std::string>& records, char separator) {
    std::string all;
    for (const std::string& record : records) {
        all += record + separator;
    }
    return all;
}

// A well-formed token under kKeyText whose block data holds a zero byte
// before its padding: only damage or another key make such a token.
std::string tokenOfTextWithNul() {
    // The size less one leaves the literal's closing NUL out of the key.
    const KeyMaterial key(kKeyText, sizeof kKeyText - 1);
    const CBlowfishEngine engine = tokenEngine(key);
    // The cipher turns these eight bytes in place with no padding step before it, so the zero at
    // index 2 ends up in the token.
    std::uint8_t blocks[8] = {'a', 'b', 0, 'c', 'd', 'e', 'f', 'g'};
    engine.encryptBuffer(blocks, sizeof blocks, ECB);
    return toHex(blocks, sizeof blocks);
}

// The lines of stderr, without the record numbers' text around them.
std::vector<std::string> lines(const std::string& text) {
    return recordsOf(text, '\n');
}

// The expected records come from two separate runs, decrypt and then encrypt under the other key.
// Each way of giving the two keys to rekey must then yield the same records and the same messages.
TEST(ToolRekey, EqualsDecryptThenEncryptRecordForRecordFromEveryKeySource) {
    std::vector<std::string> tokens;
    // The lengths matter here: "fine" leaves part of a block to pad, "12345678" fills one block
    // exactly, and the last text spans several. The one with a newline is why the reference runs
    // use -0.
    for (const char* text : {"fine", "12345678", "two\nlines", "\xff\x80 high bytes",
                             "a text of more than three blocks, to be sure"}) {
        tokens.push_back(libraryToken(text));
    }
    std::string upper = tokens[0];
    for (char& c : upper) {
        // The cast to unsigned char is needed because toupper is undefined for negative values
        // other than EOF.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // Failing records among them: every refusal that decrypting can give.
    tokens.insert(tokens.begin() + 2,
                  {"", tokens[0] + "0", upper, tokenOfTextWithNul(), std::string(16, 'g')});
    // A good token after the refused ones shows that the run goes on past failures. The five
    // refused stand at indexes 2 to 6, so they are records 3 to 7 of 11.
    tokens.push_back(libraryToken("last"));

    // decrypt -0 | encrypt -0, under the keys in OSTREL_KEY.
    const ToolRun texts = runTool({"decrypt", "-0"}, joined(tokens, '\0'));
    // A token that decrypt refuses reaches this run as an empty text, so the expected output keeps
    // a place for it and later records stay in line.
    const ToolRun expected = runTool({"encrypt", "-0"}, texts.out, kOtherKeyText);
    ASSERT_EQ(texts.status, 1);

    TempDir dir;
    const std::string oldKeyFile = dir.write("old", std::string(kKeyText) + "\n");
    // This key file ends in CR LF and the old one in LF. The run can only match if neither line
    // end is taken for part of the key.
    const std::string newKeyFile = dir.write("new", std::string(kOtherKeyText) + "\r\n");
    struct Case {
        std::vector<std::string> options;
        // Each pair is a descriptor number and the bytes the tool can read from it.
        std::vector<std::pair<int, std::string>> pipes;
    };
    // Where a case names no source for the old key, as in the first, it comes from OSTREL_KEY.
    // Descriptor 4 gives its key without a newline and descriptor 3 with one, and the last case
    // adds three jobs.
    const Case cases[] = {
        {{"--new-key-file", newKeyFile}, {}},
        {{"-k", oldKeyFile, "--new-key-fd", "4"}, {{4, kOtherKeyText}}},
        {{"--key-fd", "3", "--new-key-env", "NEW_KEY"}, {{3, std::string(kKeyText) + "\n"}}},
        {{"--key-env", "OLD_KEY", "--new-key-env", "NEW_KEY", "-j", "3"}, {}},
    };
    for (const Case& c : cases) {
        Invocation invocation;
        invocation.args = {"rekey"};
        invocation.args.insert(invocation.args.end(), c.options.begin(), c.options.end());
        invocation.input = joined(tokens, '\n');
        invocation.environment = {{"OLD_KEY", kKeyText}, {"NEW_KEY", kOtherKeyText}};
        invocation.pipes = c.pipes;
        const ToolRun rekeyed = run(invocation);
        EXPECT_EQ(rekeyed.status, 1) << c.options[0];
        // Records are compared and not raw output, because this run ends them with newlines and
        // the reference run with NUL bytes.
        EXPECT_EQ(recordsOf(rekeyed.out), recordsOf(expected.out, '\0')) << c.options[0];
        // Each failing record fails with decrypt's own message.
        EXPECT_EQ(lines(rekeyed.err), lines(texts.err)) << c.options[0];
    }
    // The hint follows record 6, the first token that decrypts to a bad text. Records 3 to 5 fail
    // on their form alone and bring no hint, and record 7 does not repeat it.
    EXPECT_EQ(lines(texts.err),
              (std::vector<std::string>{
                  "ostrel: record 3: Token is empty",
                  "ostrel: record 4: Token length is not a multiple of 16",
                  "ostrel: record 5: Token holds a character that is not a lowercase hex digit",
                  "ostrel: record 6: Token's text holds a NUL byte",
                  "ostrel: hint: the tokens may be under another key; 'ostrel census' tells "
                  "which key each one reads under",
                  "ostrel: record 7: Token holds a character that is not a lowercase hex digit",
              }));
}

TEST(ToolRekey, AForeignPaddingIsMadeRightUnderTheNewKey) {
    // Block data "abcde" + 3, 3, 3 is the token of "abcde"; "abcde" + 0, 0, 3
    // reads as the same text, and rekey must give the token of that text.
    const KeyMaterial key(kKeyText, sizeof kKeyText - 1);
    // The last byte, 3, says that 8 - 3 = 5 bytes are text. The 7 and 9 before it differ from the
    // padding that encrypting "abcde" would write.
    std::uint8_t blocks[8] = {'a', 'b', 'c', 'd', 'e', 7, 9, 3};
    tokenEngine(key).encryptBuffer(blocks, sizeof blocks, ECB);
    // The new key is the old one again, so a change in the token can only come from the padding
    // being written anew.
    const ToolRun run =
        runTool({"rekey", "--new-key-env", "OSTREL_KEY", toHex(blocks, sizeof blocks)}, "");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, libraryToken("abcde") + "\n");
}

TEST(ToolFields, OnlyTheFieldIsTurnedAndTheOthersPassByteForByte) {
    // The second field is the one turned. Around it stand a trailing carriage return, empty
    // fields, a row of five fields and one that ends with the turned field.
    const std::vector<std::vector<std::string>> rows = {
        {"1", "secret one", "x  y\r"},       {"2", "\xff\x80 high", ""},
        {"", "text", "", "more", "fields "}, {"4", "\\N", "COPY's NULL passes as it is"},
        {"5", "", "an empty field fails"},   {"6", "last"},
    };
    std::string input, expected;
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            // This is the tool's rule for field 2, which has index 1: \N passes through, and an
            // empty field fails and stays empty.
            const bool turned = i == 1 && row[i] != "\\N" && !row[i].empty();
            input += (i > 0 ? "\t" : "") + row[i];
            expected += (i > 0 ? "\t" : "") + (turned ? libraryToken(row[i]) : row[i]);
        }
        input += "\n";
        expected += "\n";
    }
    const ToolRun tokens = runTool({"encrypt", "-f", "2"}, input);
    EXPECT_EQ(tokens.status, 1);
    EXPECT_EQ(tokens.out, expected);
    EXPECT_EQ(tokens.err, "ostrel: record 5: Text is empty\n");

    const ToolRun texts = runTool({"decrypt", "--field=2", "-j", "2"}, tokens.out);
    EXPECT_EQ(texts.status, 1);
    // The failed field of record 5 was written back empty, so even with a failure the round trip
    // gives the input byte for byte.
    EXPECT_EQ(texts.out, input);
    EXPECT_EQ(texts.err, "ostrel: record 5: Token is empty\n");

    const ToolRun anew = runTool({"encrypt", "-f", "2"}, input, kOtherKeyText);
    Invocation invocation;
    invocation.args = {"rekey", "-f", "2", "--new-key-env", "NEW_KEY"};
    invocation.input = tokens.out;
    invocation.environment = {{"NEW_KEY", kOtherKeyText}};
    // Rekeying the tokens must equal encrypting the first input under the new key, with \N and the
    // empty field left alone in both.
    EXPECT_EQ(run(invocation).out, anew.out);
}

// It is written back as it is: padding it with delimiters would let a large
// field number make output without bound.
TEST(ToolFields, ARecordShortOfTheFieldFailsAndIsWrittenAsItIs) {
    const ToolRun run = runTool({"encrypt", "-f", "3", "-d", ","}, "a,b\nx\n1,2,3\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "a,b\nx\n1,2," + libraryToken("3") + "\n");
    EXPECT_EQ(run.err,
              "ostrel: record 1: Record has fewer than 3 fields\n"
              "ostrel: record 2: Record has fewer than 3 fields\n");
    // The field number is the largest 32-bit signed integer, and the record must still come back
    // as the same three characters.
    const ToolRun far = runTool({"encrypt", "-f", "2147483647"}, "a\tb\n");
    EXPECT_EQ(far.status, 1);
    EXPECT_EQ(far.out, "a\tb\n");
    EXPECT_EQ(far.err, "ostrel: record 1: Record has fewer than 2147483647 fields\n");
}

// Its field would be two records to turn, and every result after it would
// land on the next record.
TEST(ToolFields, AnArgumentHoldingTheRecordDelimiterFailsAndIsWrittenAsItIs) {
    const std::string alice = libraryToken("alice"), bob = libraryToken("bob"),
                      carol = libraryToken("carol");
    // Split at tabs, field 2 of this one argument would be two tokens with a newline between them.
    const std::string first = "1\t" + alice + "\n" + bob;
    Invocation invocation;
    invocation.args = {"rekey", "--new-key-env", "NEW_KEY",     "-f",
                       "2",     first,           "2\t" + carol, "3\t" + bob};
    invocation.environment = {{"NEW_KEY", kOtherKeyText}};
    const ToolRun run = ostrel::test::run(invocation);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "ostrel: record 1: Record holds the record delimiter\n");
    // The first argument comes back with its newline, so three records fill four lines, and carol
    // and bob still stand beside their own numbers.
    EXPECT_EQ(run.out, first + "\n2\t" + libraryToken("carol", kOtherKeyText) + "\n3\t" +
                           libraryToken("bob", kOtherKeyText) + "\n");
}

TEST(ToolFields, DecryptedTextsThatWouldCutTheRecordAreRefused) {
    const std::string tab = libraryToken("a\ttab"), comma = libraryToken("a,comma"),
                      newline = libraryToken("a\nnewline");
    const std::string input = "1\t" + tab + "\n2\t" + comma + "\n3\t" + newline + "\n";
    const ToolRun byTab = runTool({"decrypt", "-f", "2"}, input);
    // Records 1 and 3 keep their first field and the tab, with the refused text left empty. The
    // comma in record 2 passes because the delimiter here is a tab.
    EXPECT_EQ(byTab.out, "1\t\n2\ta,comma\n3\t\n");
    EXPECT_EQ(byTab.err,
              "ostrel: record 1: Text holds the field delimiter\n"
              "ostrel: record 3: Text holds the record delimiter\n");

    // The NUL bytes are added as characters, since a "\0" literal would append nothing. With -0
    // and a comma as delimiter, only record 2 now holds a byte that would cut it.
    const std::string nulInput = "1," + tab + '\0' + "2," + comma + '\0' + "3," + newline + '\0';
    const ToolRun byComma = runTool({"decrypt", "-0", "-f", "2", "-d", ","}, nulInput);
    EXPECT_EQ(byComma.status, 1);
    // An octal escape takes at most three digits, so \0002 is a NUL and then the digit 2. The
    // length is given because of the NULs inside: 8 + 3 + 12 = 23 bytes.
    EXPECT_EQ(byComma.out, std::string("1,a\ttab\0002,\0003,a\nnewline\0", 23));
    EXPECT_EQ(byComma.err, "ostrel: record 2: Text holds the field delimiter\n");
}

}  // namespace
}  // namespace ostrel::test
