// SPDX-License-Identifier: MIT
// The golden tokens through the tool, as a process: every text of the fixture
// under its key, on whatever machine (or emulator) the tests run, so that the
// tool's reading, batching and writing keep the token format's byte order.
#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "support.h"
#include "tool_run.h"

namespace ostrel::test {
namespace {

struct Golden {
    std::vector<std::string> texts;
    std::vector<std::string> tokens;
};

// The fixture's texts and tokens, by key, in the fixture's order.
std::map<std::string, Golden> goldenByKey() {
    std::map<std::string, Golden> byKey;
    for (const std::string& line : fixtureLines("golden-tokens.txt")) {
        const auto fields = splitOn(line, '\t');
        const Bytes text = fromHex(fields.at(1));
        byKey[fields.at(0)].texts.emplace_back(text.begin(), text.end());
        byKey[fields.at(0)].tokens.push_back(fields.at(2));
    }
    return byKey;
}

// Records ended by NUL bytes, as --null reads and writes them: the texts
// hold newlines.
std::string nulRecords(const std::vector<std::string>& records) {
    std::string joined;
    for (const std::string& record : records) {
        joined += record;
        joined += '\0';
    }
    return joined;
}

TEST(ToolGolden, EveryKeysTokensComeOutAndGoBack) {
    const auto byKey = goldenByKey();
    ASSERT_GE(byKey.size(), 2u);
    for (auto it = byKey.begin(); it != byKey.end(); ++it) {
        const std::string& key = it->first;
        const Golden& golden = it->second;
        const ToolRun encrypted =
            runTool({"encrypt", "--null"}, nulRecords(golden.texts), key.c_str());
        EXPECT_EQ(encrypted.status, 0) << key << ": " << encrypted.err;
        EXPECT_EQ(recordsOf(encrypted.out, '\0'), golden.tokens) << key;
        // Several workers, so that the batches come back in order.
        const ToolRun decrypted =
            runTool({"decrypt", "--null", "-j", "3"}, nulRecords(golden.tokens), key.c_str());
        EXPECT_EQ(decrypted.status, 0) << key << ": " << decrypted.err;
        EXPECT_EQ(recordsOf(decrypted.out, '\0'), golden.texts) << key;
    }
}

TEST(ToolGolden, RekeyedTokensDecryptUnderTheNewKey) {
    const auto byKey = goldenByKey();
    const auto& [key, golden] = *byKey.begin();
    const std::string& newKey = std::next(byKey.begin())->first;
    Invocation rekey;
    rekey.args = {"rekey", "--null", "--new-key-env", "OSTREL_NEW_KEY"};
    rekey.input = nulRecords(golden.tokens);
    rekey.key = key.c_str();
    rekey.environment = {{"OSTREL_NEW_KEY", newKey}};
    const ToolRun rekeyed = run(rekey);
    ASSERT_EQ(rekeyed.status, 0) << rekeyed.err;
    const ToolRun decrypted = runTool({"decrypt", "--null"}, rekeyed.out, newKey.c_str());
    EXPECT_EQ(decrypted.status, 0) << decrypted.err;
    EXPECT_EQ(recordsOf(decrypted.out, '\0'), golden.texts);
}

}  // namespace
}  // namespace ostrel::test
