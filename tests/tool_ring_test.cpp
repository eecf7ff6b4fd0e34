// SPDX-License-Identifier: MIT
// The tool's rings of keys: census, rekey --mixed and decrypt with
// --also-key-* against the C interface's attribution on a corpus of tokens
// made apart from the library under two keys mixed, including tokens whose
// own key cannot read them; and --texts, the report's lines, the options'
// errors and the hint that a plain run gives for tokens under another key.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ostrel/tokens.h"
#include "peers/token.h"
#include "support.h"
#include "tool_run.h"

namespace ostrel::test {
namespace {

using Words = std::vector<std::string>;

// The key of the tokens before, and the one they move to.
const char* const kOldKey = kKeyText;
const char* const kNewKey = kOtherKeyText;

const std::uint8_t* materialOf(const char* keyText) {
    return reinterpret_cast<const std::uint8_t*>(keyText);
}

std::string tokenUnder(const char* keyText, const std::string& text) {
    return peers::opensslToken(materialOf(keyText), text);
}

std::string checkOf(const char* keyText) {
    return peers::opensslKeyCheck(materialOf(keyText));
}

// An empty record is kept as a lone separator, so the corpus's empty token is still counted by the
// tool and results can be compared by index.
std::string joined(const Words& records, char separator) {
    std::string all;
    for (const std::string& record : records) {
        all += record + separator;
    }
    return all;
}

struct TextClassCase {
    const char* name;  // --texts
    unsigned flags;    // the C interface's
};

// The order matters: the shared fixture's outcomes are looked up by the index of the class in this
// table.
const TextClassCase kClasses[] = {
    {"any", 0},
    {"utf8", OSTREL_TEXTS_UTF8},
    {"printable", OSTREL_TEXTS_PRINTABLE},
};

// A record of the corpus: a token, or no token at all.
struct Record {
    std::string token;
    // Empty marks a record whose text must not be compared: one that its own key cannot read, or
    // one that is no token.
    std::string text;  // what it was made of, when made of a text of the class
    const char* key;   // the key it was made under; null for no token
};

// Texts of 1 to 40 bytes, nearly a third of them 8, 16 or 24 bytes long (a
// whole block's padding tells the keys apart least), of the class; and
// tokens their own key cannot read: texts outside the class, and whole
// blocks whose last byte names a padding that the bytes before it are not.
class Corpus {
public:
    // The seed comes from the arguments, so a failing run can be repeated with the same corpus,
    // while the three classes still draw different ones.
    Corpus(const TextClassCase& texts, std::size_t count) : rng_(count + texts.flags) {
        for (std::size_t i = 0; i < count; ++i) {
            const char* key = coin(2) ? kOldKey : kNewKey;
            // One record in 25, about 60 of 1500, is a token that its own key must refuse.
            if (coin(25)) {
                records_.push_back(Record{tokenUnder(key, unreadable(texts)), "", key});
                continue;
            }
            const std::string text = textOf(texts, lengthOf());
            records_.push_back(Record{tokenUnder(key, text), text, key});
        }
        // These four are the malformed records that the reports below count: an empty one, one of
        // 15 digits, one in upper case, and one of 16 characters that are not hex. They come last
        // and leave no doubt about the number, whatever was drawn before.
        for (const char* noToken :
             {"", "0123456789abcde", "0123456789ABCDEF", "not hex at all!!"}) {
            records_.push_back(Record{noToken, "", nullptr});
        }
    }

    const std::vector<Record>& records() const { return records_; }
    Words tokens() const {
        Words tokens;
        for (const Record& record : records_) {
            tokens.push_back(record.token);
        }
        return tokens;
    }

private:
    // True once in `in` draws on average; coin(25) holds when the draw is a multiple of 25.
    bool coin(unsigned in) { return rng_() % in == 0; }

    // One time in three the length is 8, 16 or 24; otherwise it is anything from 1 to 40, those
    // three included.
    std::size_t lengthOf() { return coin(3) ? 8 * (1 + rng_() % 3) : 1 + rng_() % 40; }

    std::string textOf(const TextClassCase& texts, std::size_t length) {
        static const char* const kWide[] = {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\t",
                                            "\n"};
        std::string text;
        // Whole characters are added until the length is reached, so a wide one may overshoot it:
        // at 4 of 5 bytes, a four-byte character makes 8.
        while (text.size() < length) {
            if (texts.flags == OSTREL_TEXTS_UTF8 && coin(4)) {
                text += kWide[rng_() % 5];
            } else if (texts.flags == 0) {
                // The range is 1 to 255; a zero byte is left out because the tool refuses a text
                // that holds a NUL.
                text += static_cast<char>(1 + rng_() % 255);
            } else {
                // The range is 0x20 to 0x7e, the printable ASCII characters, and stops just short
                // of 0x7f.
                text += static_cast<char>(0x20 + rng_() % 95);
            }
        }
        // What this returns is both encrypted and kept in the record, so the two agree even where
        // it differs from the bytes drawn above.
        return peers::roundTrippable(text);
    }

    // A token's text that its own key does not read.
    std::string unreadable(const TextClassCase& texts) {
        // The byte 0x7f is outside both the utf8 and the printable class. The class "any" has no
        // such byte, so there the broken padding below is used each time.
        if (texts.flags != 0 && coin(2)) {
            return textOf(texts, 1 + rng_() % 12) + "\x7f" + textOf(texts, rng_() % 12);
        }
        // The cut to five is needed because textOf may return more. With the three bytes after it
        // the block is 8 long, and its last byte claims three bytes of padding while the two
        // before it are 1 and 2, not 3.
        std::string block = textOf(texts, 5).substr(0, 5) + "\x01\x02\x03";
        // Half of the time a block of plain letters goes in front, so the bad block is also met as
        // the second of two.
        return std::string(8 * (rng_() % 2), 'x') + block;
    }

    std::mt19937 rng_;
    std::vector<Record> records_;
};

// The C interface's ring of handles of one class.
class CRing {
public:
    // The order of the keys sets their places in the ring, and the first is the one rekeyed to.
    // The checks given to wordOf must stand in the same order, as the index picks from them.
    CRing(std::initializer_list<const char*> keys, unsigned flags) {
        for (const char* key : keys) {
            ostrel_tokens* handle = nullptr;
            EXPECT_EQ(ostrel_tokens_new(&handle, key, std::strlen(key), flags), OSTREL_OK);
            handles_.push_back(handle);
        }
        EXPECT_EQ(ostrel_keyring_new(&ring_, handles_.data(), handles_.size(), 0), OSTREL_OK);
    }
    ~CRing() {
        // The ring is freed before the handles it was made from, so no ring outlives one of its
        // handles.
        ostrel_keyring_free(ring_);
        for (ostrel_tokens* handle : handles_) {
            ostrel_tokens_free(handle);
        }
    }
    // The class owns raw handles, and a copy would free them a second time.
    CRing(const CRing&) = delete;
    CRing& operator=(const CRing&) = delete;

    // census's word for the token: its key's place, or what it is.
    std::string wordOf(const std::string& token, const Words& checks) const {
        std::size_t index = 0;
        const int status = ostrel_keyring_attribute(ring_, token.data(), token.size(), &index);
        // The index is read only when the call succeeds. A status other than success, ambiguous or
        // under no key counts as malformed, as census has it.
        return status == OSTREL_OK               ? checks[index]
               : status == OSTREL_E_AMBIGUOUS    ? "ambiguous"
               : status == OSTREL_E_UNDER_NO_KEY ? "none"
                                                 : "malformed";
    }

    // The token as rekeying to the ring's primary writes it, the token as
    // it came when it fails.
    std::string rekeyed(const std::string& token) const {
        std::string out(ostrel_rekey_capacity(token.size()) + 1, '\0');
        std::size_t length = 0, index = 0;
        const int status = ostrel_keyring_rekey(ring_, token.data(), token.size(), out.data(),
                                                out.size(), &length, &index);
        // Only the reported length is kept of the larger buffer. A refused token is returned
        // unchanged because rekey --mixed writes it back that way, so the outputs compare
        // directly.
        return status == OSTREL_OK ? out.substr(0, length) : token;
    }

    // The text, or empty when the token fails.
    std::string decrypted(const std::string& token) const {
        std::string out(ostrel_text_capacity(token.size()) + 1, '\0');
        std::size_t length = 0, index = 0;
        const int status = ostrel_keyring_decrypt(ring_, token.data(), token.size(), out.data(),
                                                  out.size(), &length, &index);
        // An empty string stands for a refusal, just as decrypt writes an empty record for one.
        return status == OSTREL_OK ? out.substr(0, length) : std::string();
    }

private:
    std::vector<ostrel_tokens*> handles_;
    ostrel_keyring* ring_ = nullptr;
};

std::size_t countOf(const Words& words, const std::string& word) {
    return static_cast<std::size_t>(std::count(words.begin(), words.end(), word));
}

// The old key is the run's own key and the new one waits in NEW_KEY, so each test decides by its
// options whether that is the key to move to or one more key to read with. A test that assigns
// another environment loses NEW_KEY.
Invocation ringRun(Words args, const std::string& input) {
    Invocation invocation;
    invocation.args = std::move(args);
    invocation.input = input;
    invocation.key = kOldKey;
    invocation.environment = {{"NEW_KEY", kNewKey}};
    return invocation;
}

// The ring made through the C interface gives the expected word, token and text for each record,
// and the tool's runs are held against them. Where a token was attributed to the key it was made
// under, its known text is checked as well, so a mistake shared by both would show.
TEST(ToolRing, CensusRekeyAndDecryptAttributeAsTheCInterfaceInEveryClass) {
    // This order has to match that of the CRing below, and it is also the order of the key lines
    // in the census report.
    const Words checks{checkOf(kNewKey), checkOf(kOldKey)};  // the ring: new, then old
    for (const TextClassCase& texts : kClasses) {
        SCOPED_TRACE(texts.name);
        const Corpus corpus(texts, 1500);
        const Words tokens = corpus.tokens();
        const CRing ring({kNewKey, kOldKey}, texts.flags);
        Words words;
        for (const std::string& token : tokens) {
            words.push_back(ring.wordOf(token, checks));
        }
        const Words ringOptions{"--texts", texts.name, "--new-key-env", "NEW_KEY"};
        // The ring's options go right after the command: {"census", "-j", "3"} becomes census
        // --texts any --new-key-env NEW_KEY -j 3. The argument is taken by value, so the insertion
        // touches no caller's list.
        const auto with = [&ringOptions](Words args) {
            args.insert(args.begin() + 1, ringOptions.begin(), ringOptions.end());
            return args;
        };

        const ToolRun perRecord =
            run(ringRun(with({"census", "--per-record"}), joined(tokens, '\n')));
        EXPECT_EQ(perRecord.status, 1) << perRecord.err;  // the records that are no token
        EXPECT_EQ(recordsOf(perRecord.out), words);
        const ToolRun census = run(ringRun(with({"census", "-j", "3"}), joined(tokens, '\n')));
        EXPECT_EQ(census.status, 1);
        // Census counts malformed records in its report and prints no message for them, though the
        // status is still 1.
        EXPECT_EQ(census.err, "");
        // Each key line holds the check value, the count and the option that gave the key, split
        // by tabs. The total is 1504: the 1500 drawn and the 4 that are no token.
        const std::string report = checks[0] + "\t" + std::to_string(countOf(words, checks[0])) +
                                   "\t--new-key-env NEW_KEY\n" + checks[1] + "\t" +
                                   std::to_string(countOf(words, checks[1])) +
                                   "\t--key-env OSTREL_KEY\n" + "ambiguous\t" +
                                   std::to_string(countOf(words, "ambiguous")) + "\nnone\t" +
                                   std::to_string(countOf(words, "none")) +
                                   "\nmalformed\t4\ntotal\t" + std::to_string(tokens.size()) + "\n";
        EXPECT_EQ(census.out, report);

        // Each token of the old key's becomes the new key's of its text;
        // every other token is written as it came, and reported.
        const ToolRun rekeyed = run(ringRun(with({"rekey", "--mixed"}), joined(tokens, '\n')));
        EXPECT_EQ(rekeyed.status, 1);
        const Words out = recordsOf(rekeyed.out);
        // The loop indexes both lists together, so a lost or extra record must stop the test here.
        ASSERT_EQ(out.size(), tokens.size());
        std::size_t rekeyedCount = 0;
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            const Record& record = corpus.records()[i];
            EXPECT_EQ(out[i], ring.rekeyed(tokens[i])) << i;
            if (words[i] == checks[1]) {
                ++rekeyedCount;
                // Attribution may fall on a key that did not make the token, so the peer's token
                // is expected only where the maker was the old key and the text is known.
                if (record.key == kOldKey && !record.text.empty()) {
                    EXPECT_EQ(out[i], tokenUnder(kNewKey, record.text)) << i;
                }
            } else {
                // Tokens already under the new key are not written anew, and neither are
                // ambiguous, unreadable or malformed ones.
                EXPECT_EQ(out[i], tokens[i]) << i;
            }
        }
        const std::string summary =
            "ostrel: " + std::to_string(tokens.size()) +
            " records: " + std::to_string(rekeyedCount) + " rekeyed, " +
            std::to_string(countOf(words, checks[0])) + " already under the new key, " +
            std::to_string(countOf(words, "none")) + " under no key, " +
            std::to_string(countOf(words, "ambiguous")) + " ambiguous, 4 malformed\n";
        // The summary has "ostrel: " once, at its start, so the last place where that occurs
        // begins the last line of stderr.
        EXPECT_EQ(rekeyed.err.substr(rekeyed.err.rfind("ostrel: ", rekeyed.err.size() - 2)),
                  summary);
        // What is left after the rekeyed and the already new is ambiguous, under no key or
        // malformed. Each of these has one line on stderr, and the summary adds one more.
        const std::size_t failing = tokens.size() - rekeyedCount - countOf(words, checks[0]);
        EXPECT_EQ(std::count(rekeyed.err.begin(), rekeyed.err.end(), '\n'), failing + 1);

        // A second run changes no byte: every token is under the new key,
        // ambiguous or unreadable.
        const ToolRun again = run(ringRun(with({"rekey", "--mixed"}), rekeyed.out));
        EXPECT_EQ(again.out, rekeyed.out);
        EXPECT_NE(
            again.err.find("ostrel: " + std::to_string(tokens.size()) + " records: 0 rekeyed, "),
            std::string::npos)
            << again.err;

        // decrypt's ring is the key, then --also-key-*: with -0, so that a
        // text may hold a newline.
        Invocation decrypt =
            ringRun({"decrypt", "-0", "--texts", texts.name, "--also-key-env", "NEW_KEY"},
                    joined(tokens, '\0'));
        const ToolRun texts0 = run(decrypt);
        EXPECT_EQ(texts0.status, 1);
        const Words decrypted = recordsOf(texts0.out, '\0');
        ASSERT_EQ(decrypted.size(), tokens.size());
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            // This run's ring has the old key first, while the CRing has the new one first. The
            // texts must agree all the same, as a key's place does not change what a token reads
            // as.
            EXPECT_EQ(decrypted[i], ring.decrypted(tokens[i])) << i;
            const Record& record = corpus.records()[i];
            // The test for an empty text must come first: a record that is no token has a null
            // key, which checkOf must not be given.
            if (!record.text.empty() && words[i] == checkOf(record.key)) {
                EXPECT_EQ(decrypted[i], record.text) << i;
            }
        }
    }
}

// The corpus and the rule that the bindings' tests share, both written apart
// from the library on libgcrypt's cipher (tests/data/mixed_corpus.py).
TEST(ToolRing, CensusAttributesTheSharedCorpusAsTheRuleWrittenApartSays) {
    TempDir dir;
    const std::string script = dataPath("mixed_corpus.py");
    const ToolRun made =
        runProgram({"/usr/bin/python3", script, "tokens", "28", "2000", kOldKey, kNewKey});
    // Without the interpreter, or something the script needs, there is nothing to compare with, so
    // the test is skipped and does not fail.
    if (made.status != 0) {
        GTEST_SKIP() << "mixed_corpus.py cannot run: " << made.err;
    }
    const std::string tokens = dir.write("tokens", made.out);
    // The order is the reverse of the test above: here the old key is the run's own and comes
    // first.
    const Words checks{checkOf(kOldKey), checkOf(kNewKey)};  // the ring: the key, then --also
    for (const TextClassCase& texts : kClasses) {
        SCOPED_TRACE(texts.name);
        // The words after the command string become $0, $1 and so on, so $0 is the script and $4
        // the token file. Inside double quotes, a path with spaces stays one word.
        const ToolRun rule = runProgram(
            {"sh", "-c", "/usr/bin/python3 \"$0\" attribute \"$1\" \"$2\" \"$3\" < \"$4\"", script,
             texts.name, kOldKey, kNewKey, tokens});
        ASSERT_EQ(rule.status, 0) << rule.err;
        Words expected;
        for (const std::string& word : recordsOf(rule.out)) {
            // The script names a key by its place in the arguments, where the old key is 0. Its
            // other words are compared as they are.
            expected.push_back(word == "0" ? checks[0] : word == "1" ? checks[1] : word);
        }
        // The records come from the file named by -i, the same one the script read, so standard
        // input is left empty.
        const ToolRun census = run(ringRun({"census", "--per-record", "--texts", texts.name,
                                            "--also-key-env", "NEW_KEY", "-i", tokens},
                                           ""));
        EXPECT_EQ(census.status, 1) << census.err;  // a few malformed among them
        EXPECT_EQ(recordsOf(census.out), expected);
    }
}

// The fixture every interface's keyring tests share (tests/data/
// mixed-tokens.txt): in every class census names each token's key, decrypt
// and rekey --mixed give its text and rekeyed token, and decrypt reports
// each refusal with the fixture's message.
TEST(ToolRing, TheSharedMixedTokensInEveryClass) {
    const MixedFixture fixture = mixedFixture();
    // These pointers lead into the fixture's own strings and hold only as long as it lives, here
    // to the end of the test.
    const char* const primary = fixture.keys[0].c_str();
    const char* const earlier = fixture.keys[1].c_str();
    const Words checks{checkOf(primary), checkOf(earlier)};
    Words tokens;
    for (const MixedToken& row : fixture.tokens) {
        tokens.push_back(row.token);
    }
    // The index is used twice, for the class's name and for the matching entry in each token's
    // list of outcomes.
    for (std::size_t c = 0; c < std::size(kClasses); ++c) {
        SCOPED_TRACE(kClasses[c].name);
        Words words;
        Words texts;
        Words rekeyed;
        std::string refusals;
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            const MixedToken& row = fixture.tokens[i];
            const std::string& outcome = row.outcomes[c];
            // An outcome is either the place of a key, "0" or "1", or the name of a status from
            // the C interface.
            const bool attributed = outcome == "0" || outcome == "1";
            // The number is parsed only for an attributed token; std::stoul would throw on a
            // status name.
            words.push_back(attributed                           ? checks[std::stoul(outcome)]
                            : outcome == "OSTREL_E_AMBIGUOUS"    ? "ambiguous"
                            : outcome == "OSTREL_E_UNDER_NO_KEY" ? "none"
                                                                 : "malformed");
            texts.push_back(attributed ? row.text : "");
            rekeyed.push_back(attributed ? row.rekeyed : row.token);
            if (!attributed) {
                // The tool numbers records from 1, so the token at index 0 is record 1.
                refusals += "ostrel: record " + std::to_string(i + 1) + ": " +
                            fixture.messageOf(outcome) + "\n";
            }
        }
        // The ring: the key, then --also-key-*; rekey's is the new key and
        // the key.
        Invocation invocation;
        invocation.key = primary;
        invocation.environment = {{"EARLIER_KEY", earlier}, {"PRIMARY_KEY", primary}};
        invocation.input = joined(tokens, '\n');
        invocation.args = {"census",         "--per-record",   "--texts",
                           kClasses[c].name, "--also-key-env", "EARLIER_KEY"};
        const ToolRun census = run(invocation);
        EXPECT_EQ(census.status, 1) << census.err;
        EXPECT_EQ(recordsOf(census.out), words);

        invocation.args = {"decrypt",        "-0",         "--texts", kClasses[c].name,
                           "--also-key-env", "EARLIER_KEY"};
        // With -0 the records must end in NUL bytes, so the input is joined anew here, and once
        // more with newlines for the rekey run.
        invocation.input = joined(tokens, '\0');
        const ToolRun decrypted = run(invocation);
        EXPECT_EQ(decrypted.status, 1);
        EXPECT_EQ(recordsOf(decrypted.out, '\0'), texts);
        EXPECT_EQ(decrypted.err, refusals);

        // The roles change for rekey: the earlier key becomes the run's own and the primary the
        // new key. The ring is then again primary first and earlier second, as the fixture's
        // outcomes count them.
        invocation.key = earlier;
        invocation.args = {"rekey",          "--mixed",       "--texts",
                           kClasses[c].name, "--new-key-env", "PRIMARY_KEY"};
        invocation.input = joined(tokens, '\n');
        const ToolRun moved = run(invocation);
        EXPECT_EQ(moved.status, 1);
        EXPECT_EQ(recordsOf(moved.out), rekeyed);
    }
}

TEST(ToolRing, RekeyMixedKeepsFailingFieldsAndArgumentsAsTheyCame) {
    const std::string oldToken = tokenUnder(kOldKey, "customer-00012345");
    const std::string newToken = tokenUnder(kNewKey, "customer-00012345");
    const std::string other = tokenUnder(kNewKey, "customer-00054321");
    // In order: a token to rekey, one already under the new key, a field that is no token, a \N,
    // and a record with no second field.
    const Words records{"1\t" + oldToken + "\tx", "2\t" + other + "\ty", "3\tzz\tw", "4\t\\N\tv",
                        "5"};
    const Words options{"--texts", "printable", "--new-key-env", "NEW_KEY", "-f", "2"};
    Words rekey{"rekey", "--mixed"};
    rekey.insert(rekey.end(), options.begin(), options.end());
    const ToolRun fields = run(ringRun(rekey, joined(records, '\n')));
    EXPECT_EQ(fields.status, 1);
    EXPECT_EQ(recordsOf(fields.out),
              (Words{"1\t" + newToken + "\tx", records[1], records[2], records[3], records[4]}));
    // The counts add up to 4 of 5 records, because the \N is passed through and falls under none
    // of the headings. A record short of the field counts as malformed.
    EXPECT_EQ(fields.err,
              "ostrel: record 3: Token length is not a multiple of 16\n"
              "ostrel: record 5: Record has fewer than 2 fields\n"
              "ostrel: 5 records: 1 rekeyed, 1 already under the new key, 0 under no key, 0 "
              "ambiguous, 2 malformed\n");

    // A field of a MiB or more is turned in a call of its own: kept too.
    const std::string longText(600000, 'q');
    // The second field is exactly one MiB long, a multiple of 16, so its length is fine and it
    // fails only because g is no hex digit.
    const Words longRecords{"7\t" + tokenUnder(kOldKey, longText) + "\tx",
                            "8\t" + std::string(1 << 20, 'g') + "\ty"};
    const ToolRun longFields = run(ringRun(rekey, joined(longRecords, '\n')));
    EXPECT_EQ(longFields.status, 1);
    const Words longOut = recordsOf(longFields.out);
    ASSERT_EQ(longOut.size(), 2u);
    // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of over a MiB each.
    EXPECT_TRUE(longOut[0] == "7\t" + tokenUnder(kNewKey, longText) + "\tx");
    EXPECT_TRUE(longOut[1] == longRecords[1]);

    Words census{"census", "--per-record", "-0"};
    census.insert(census.end(), options.begin(), options.end());
    const ToolRun lines = run(ringRun(census, joined(records, '\0')));
    EXPECT_EQ(lines.status, 1);
    // A \N gets its own line, unchanged, so the output still has one word for each of the five
    // records.
    EXPECT_EQ(recordsOf(lines.out, '\0'),
              (Words{checkOf(kOldKey), checkOf(kNewKey), "malformed", "\\N", "malformed"}));
    // This removes --per-record and -0, at indexes 1 and 2, and leaves the command and the ring's
    // options.
    census.erase(census.begin() + 1, census.begin() + 3);  // the counts, in lines
    const ToolRun counts = run(ringRun(census, joined(records, '\n')));
    EXPECT_EQ(counts.status, 1);
    // Census leaves the \N out of its total, so that is 4 here where the summary of rekey said 5
    // records.
    EXPECT_EQ(counts.out, checkOf(kNewKey) + "\t1\t--new-key-env NEW_KEY\n" + checkOf(kOldKey) +
                              "\t1\t--key-env OSTREL_KEY\nambiguous\t0\nnone\t0\nmalformed\t2\n"
                              "total\t4\n");

    // After -- each word is a record, the empty one too. The last has 7 + 1 + 8 = 16 characters,
    // so its length passes and the newline is what gets it refused. With -q the summary is not
    // printed.
    const ToolRun arguments =
        run(ringRun({"rekey", "--mixed", "--texts", "printable", "--new-key-env", "NEW_KEY", "-q",
                     "--", oldToken, other, "", "0123456\n89abcdef"},
                    ""));
    EXPECT_EQ(arguments.status, 1);
    EXPECT_EQ(arguments.out, newToken + "\n" + other + "\n\n0123456\n89abcdef\n");
    EXPECT_EQ(arguments.err,
              "ostrel: record 3: Token is empty\n"
              "ostrel: record 4: Token holds a character that is not a lowercase hex digit\n");
    EXPECT_EQ(run(ringRun({"census", "--texts", "printable", "--", oldToken}, "")).out,
              checkOf(kOldKey) +
                  "\t1\t--key-env OSTREL_KEY\nambiguous\t0\nnone\t0\nmalformed\t0\n"
                  "total\t1\n");
}

TEST(ToolRing, CensusOfCrLfLinesHintsAtCrlf) {
    // The carriage return makes each record one character too long, 17 where a token has 16, so
    // both are malformed until --crlf takes it off.
    const std::string lines = tokenUnder(kOldKey, "a") + "\r\n" + tokenUnder(kNewKey, "b") + "\r\n";
    const Words ring{"--texts", "printable", "--new-key-env", "NEW_KEY"};
    Words census{"census"};
    census.insert(census.end(), ring.begin(), ring.end());
    const ToolRun plain = run(ringRun(census, lines));
    EXPECT_EQ(plain.status, 1);
    EXPECT_NE(plain.out.find("\nmalformed\t2\n"), std::string::npos) << plain.out;
    // Both lines end in a carriage return, but the hint comes once and names the first.
    EXPECT_EQ(
        plain.err,
        "ostrel: hint: record 1 ends in a carriage return; for CR LF line ends, give --crlf\n");
    census.push_back("--crlf");
    const ToolRun crlf = run(ringRun(census, lines));
    EXPECT_EQ(crlf.status, 0) << crlf.out;
    EXPECT_EQ(crlf.err, "");
}

TEST(ToolRing, TheReportNamesHowEachKeyWasGivenAndNeverItsText) {
    TempDir dir;
    const char kThirdKey[] = "ThirdKeyTextOfThirtyTwoLettersAb";
    const std::string oddPath = dir.write("a\tkey\\with\nodd name", std::string(kNewKey) + "\n");
    const std::string out = dir.file("report");
    Invocation invocation =
        ringRun({"census", "--texts", "utf8", "-k", oddPath, "--also-key-fd", "3", "--also-key-env",
                 "OLD_KEY", "--also-key-check", checkOf(kThirdKey), "-o", out},
                tokenUnder(kOldKey, "caf\xc3\xa9") + "\n");
    invocation.pipes = {{3, std::string(kThirdKey) + "\n"}};
    // This replaces the environment that ringRun set, so NEW_KEY is gone and the old key is read
    // from OLD_KEY.
    invocation.environment = {{"OLD_KEY", kOldKey}};
    const ToolRun census = run(invocation);
    EXPECT_EQ(census.status, 0) << census.err;
    // The report went to the file given with -o, so standard output stays empty.
    EXPECT_EQ(census.out, "");
    // The file given with -k comes first, as the run's own key, then the --also keys in the order
    // of their options. The only token is counted in the last key's line.
    EXPECT_EQ(slurp(out), checkOf(kNewKey) + "\t0\t--key-file " + dir.path() +
                              "/a\\tkey\\\\with\\nodd name\n" + checkOf(kThirdKey) +
                              "\t0\t--also-key-fd 3\n" + checkOf(kOldKey) +
                              "\t1\t--also-key-env OLD_KEY\nambiguous\t0\nnone\t0\nmalformed\t0\n"
                              "total\t1\n");
    for (const std::string& shown : {census.err, slurp(out)}) {
        for (const char* key : {kOldKey, kNewKey, kThirdKey}) {
            // The first 20 characters of a key are enough to look for, since a key shown whole
            // would hold them too.
            EXPECT_EQ(shown.find(std::string(key, 20)), std::string::npos);
        }
    }
    // key-check prints every key of the ring, the --also keys last.
    invocation.args = {"key-check", "--new-key-file", oddPath, "--also-key-fd", "3"};
    // With no -k in this run, the key is again the old one that ringRun gave, followed by the new
    // key and the third one from the pipe.
    const ToolRun checks = run(invocation);
    EXPECT_EQ(checks.status, 0) << checks.err;
    EXPECT_EQ(checks.out,
              checkOf(kOldKey) + "\n" + checkOf(kNewKey) + "\n" + checkOf(kThirdKey) + "\n");
}

// Each case must end with status 2, nothing on standard output and one exact message. Misused
// options add the line pointing to --help; faults found in the keys, the input or the output do
// not.
TEST(ToolRing, MisgivenRingsStopTheRunBeforeAnyRecord) {
    TempDir dir;
    const std::string oldFile = dir.write("old", std::string(kOldKey) + "\n");
    const std::string sameFile = dir.write("same", std::string(kOldKey) + "\n");
    const std::string out = dir.write("out", "as it was\n");
    const std::string tryHelp = "\nTry 'ostrel --help'.";
    struct Case {
        Words args;
        std::string err;
    };
    // Sixteen further keys and the run's own make 17, one more than a ring may hold.
    Words seventeen{"census", "--texts", "any"};
    for (int i = 0; i < 16; ++i) {
        seventeen.insert(seventeen.end(), {"--also-key-env", "KEY" + std::to_string(i)});
    }
    const Case cases[] = {
        {{"census"},
         "census tells keys apart by the texts' class: give --texts any, utf8 or "
         "printable" +
             tryHelp},
        {{"decrypt", "--also-key-env", "NEW_KEY"},
         "decrypt with --also-key-* tells keys apart by the texts' class: give --texts any, "
         "utf8 or printable" +
             tryHelp},
        {{"rekey", "--mixed", "--new-key-env", "NEW_KEY"},
         "rekey --mixed tells keys apart by the texts' class: give --texts any, utf8 or "
         "printable" +
             tryHelp},
        {{"rekey", "--texts", "any", "--new-key-env", "NEW_KEY", "--also-key-file", oldFile},
         "rekey takes --also-key-* keys only with --mixed" + tryHelp},
        {{"encrypt", "--also-key-file", oldFile}, "--also-key-file is not for encrypt" + tryHelp},
        {{"decrypt", "--mixed"}, "--mixed is not for decrypt" + tryHelp},
        {{"rekey", "--per-record"}, "--per-record is not for rekey" + tryHelp},
        {{"census", "--texts", "any", "--max-failures", "1"},
         "--max-failures is not for census" + tryHelp},
        {{"census", "--texts", "ascii"},
         "--texts takes any, utf8 or printable, not 'ascii'" + tryHelp},
        {{"census", "--texts", "any", "--also-key-env", "NEW_KEY", "--also-key-check", "000000",
          "--also-key-check", "111111"},
         "--also-key-check is given 2 times for 1 --also-key-* key" + tryHelp},
        {{"census", "--texts", "any", "--also-key-env", "NEW_KEY", "--also-key-check", "000000"},
         "NEW_KEY: Key check value is " + checkOf(kNewKey) + ", not the expected 000000"},
        {{"census", "--texts", "any", "-k", oldFile, "--also-key-file", sameFile},
         "key file '" + oldFile + "' and key file '" + sameFile + "': Keyring holds one key twice"},
        {{"rekey", "--mixed", "--texts", "any", "--new-key-env", "NEW_KEY", "--also-key-env",
          "NEW_KEY"},
         "NEW_KEY and NEW_KEY: Keyring holds one key twice"},
        {{"key-check", "--also-key-file", oldFile},
         "OSTREL_KEY and key file '" + oldFile + "': Keyring holds one key twice"},
        {seventeen, "a ring of 17 keys: Keyring needs 1 to 16 strict handles of one text class"},
        {{"census", "--texts", "any", "--also-key-fd", "0"},
         "key descriptor 0: Is the input stream, where the records are"},
        {{"decrypt", "--texts", "any", "--also-key-file", oldFile, "-o", oldFile},
         "output '" + oldFile + "': Is the same file as key file '" + oldFile + "'"},
    };
    for (const Case& c : cases) {
        // The record is a good token under the old key, so empty output shows that the run stopped
        // before it and did not merely fail on it.
        Invocation invocation = ringRun(c.args, tokenUnder(kOldKey, "fine") + "\n");
        for (int i = 0; i < 16; ++i) {
            // The sixteen keys differ from one another and are 20 characters long each, so the
            // case of 17 keys fails on their number and not on a key given twice.
            invocation.environment.emplace_back("KEY" + std::to_string(i),
                                                "KeyOfARingNumber" + std::to_string(100 + i) + "0");
        }
        const ToolRun run = ostrel::test::run(invocation);
        EXPECT_EQ(run.status, 2) << c.err;
        EXPECT_EQ(run.out, "") << c.err;
        EXPECT_EQ(run.err, "ostrel: " + c.err + "\n");
    }
    // One case names the key file as its output, and its key must still be there.
    EXPECT_EQ(slurp(oldFile), std::string(kOldKey) + "\n");
}

TEST(ToolTexts, EncryptDecryptAndRekeyKeepToTheClassAndAWrongKeyGetsOneHint) {
    const std::string cafe = "caf\xc3\xa9";
    const ToolRun printable = runTool({"encrypt", "--texts", "printable", "--", cafe, "cafe"}, "");
    EXPECT_EQ(printable.status, 1);
    // The refused record is written as an empty line, so the token of "cafe" stays on the second
    // line.
    EXPECT_EQ(printable.out, "\n" + tokenUnder(kKeyText, "cafe") + "\n");
    EXPECT_EQ(printable.err, "ostrel: record 1: Text is outside the handle's text class\n");
    // The bytes C0 AF are an overlong form of a slash and no valid UTF-8. "a" and 0x7f are valid
    // UTF-8 but still outside this class, while --texts any takes them.
    const ToolRun utf8 =
        runTool({"encrypt", "--texts", "utf8", "--", cafe, "\xc0\xaf", "a\x7f"}, "");
    EXPECT_EQ(utf8.out, tokenUnder(kKeyText, cafe) + "\n\n\n");
    EXPECT_EQ(runTool({"encrypt", "--texts", "any", "--", "a\x7f"}, "").out,
              tokenUnder(kKeyText, "a\x7f") + "\n");

    // Tokens under another key: the first whose text reads as garbage (here
    // outside the class) gets the hint, once; -q keeps it back.
    Words tokens;
    for (int i = 0; i < 40; ++i) {
        // Starting from 10000000 keeps the numbers at eight digits, so each text has the same 17
        // bytes.
        tokens.push_back(tokenUnder(kOtherKeyText, "customer-" + std::to_string(10000000 + i)));
    }
    const std::string hint =
        "ostrel: hint: the tokens may be under another key; 'ostrel census' tells which key "
        "each one reads under";
    // Both commands read with the one key they were given and no ring, so each token here is under
    // the wrong key.
    for (const Words& args : {Words{"decrypt", "--texts", "printable"},
                              Words{"rekey", "--texts", "printable", "--new-key-env", "NEW_KEY"}}) {
        const ToolRun wrong = run(ringRun(args, joined(tokens, '\n')));
        EXPECT_EQ(wrong.status, 1) << args[0];
        const Words err = recordsOf(wrong.err);
        // Forty failures and the one hint make 41 lines; a hint for each record would make 80.
        ASSERT_EQ(err.size(), tokens.size() + 1) << wrong.err;
        // Only the start of the message is checked, because what a wrong key yields may be refused
        // for more than one reason.
        EXPECT_EQ(err[0].rfind("ostrel: record 1: Token's text ", 0), 0u) << err[0];
        EXPECT_EQ(err[1], hint);
        EXPECT_EQ(countOf(err, hint), 1u);
        Words quiet = args;
        quiet.push_back("-q");
        EXPECT_EQ(countOf(recordsOf(run(ringRun(quiet, joined(tokens, '\n'))).err), hint), 0u);
    }
    // With the right key in a ring no token is garbage, and none gets a hint.
    const ToolRun ring =
        run(ringRun({"decrypt", "--texts", "printable", "--also-key-env", "NEW_KEY", "0123"}, ""));
    // The one failure left is a matter of length, 4 characters instead of a multiple of 16, and
    // that says nothing about the key.
    EXPECT_EQ(ring.err, "ostrel: record 1: Token length is not a multiple of 16\n");
}

}  // namespace
}  // namespace ostrel::test
