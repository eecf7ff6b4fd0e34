// SPDX-License-Identifier: MIT
// Attribution against a statement of its rule written apart from the
// library, on OpenSSL's Blowfish: a corpus of tokens under two keys mixed at
// random, with texts of the lengths real columns hold, of every class, and
// some that their own key does not read (texts outside the class, padding
// that another program wrote). The ring's single and records calls must
// give, token by token, what the statement gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ostrel/tokens.h"
#include "peers/blowfish.h"
#include "peers/token.h"
#include "support.h"

namespace ostrel::test {
namespace {

using peers::Direction;

enum class Class { kAny, kUtf8, kPrintable };

// The classes as the documentation states them, one code point at a time.
bool isClassText(const std::string& text, Class texts) {
    // The loop header does not advance i: the printable branch steps one byte, the UTF-8 path a
    // whole sequence. An empty text never enters the loop and so belongs to every class.
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<std::uint8_t>(text[i]);
        if (texts == Class::kAny) {
            return true;
        }
        if (texts == Class::kPrintable) {
            if (byte < 0x20 || byte > 0x7e) {
                return false;
            }
            ++i;
            continue;
        }
        // The lead byte's top bits give the sequence length: 0xc3 >> 5 is 6, so two bytes; 0xe2 >>
        // 4 is 14, so three. A stray continuation byte such as 0x80, or 0xf8 and above, matches
        // none and gives 0.
        std::size_t length = byte < 0x80       ? 1
                             : byte >> 5 == 6  ? 2
                             : byte >> 4 == 14 ? 3
                             : byte >> 3 == 30 ? 4
                                               : 0;
        if (length == 0 || i + length > text.size()) {
            return false;
        }
        // The mask keeps the lead's payload bits: 0x1f, 0x0f or 0x07 for lengths 2, 3 and 4. For
        // c3 a9 that leaves 3, and 3 << 6 | 0x29 is 0xe9.
        std::uint32_t point = length == 1 ? byte : byte & (0x7fu >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<std::uint8_t>(text[i + k]);
            if (next >> 6 != 2) {
                return false;
            }
            point = point << 6 | (next & 0x3fu);
        }
        // The smallest code point each length may carry, indexed by length. c0 80 decodes to 0,
        // under the 0x80 that two bytes need, so it is refused as overlong.
        const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < least[length] || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff)) {
            return false;
        }
        if ((point < 0x20 && point != '\t' && point != '\n' && point != '\r') || point == 0x7f) {
            return false;
        }
        i += length;
    }
    return true;
}

struct Peer {
    // keyText must hold at least kKeyMaterialBytes bytes, since the range is taken without a
    // check.
    explicit Peer(const std::string& keyText)
        : key(keyText.begin(), keyText.begin() + peers::kKeyMaterialBytes),
          cipher(peers::Mode::kEcb, key.data(), key.size(), nullptr) {}
    // Declared before cipher because members are initialized in this order and cipher is built
    // from key's bytes.
    Bytes key;
    peers::OpensslBlowfish cipher;

    // The text `token` reads as under this key by the rule, or false.
    bool reads(const std::string& token, Class texts, std::string& text) {
        Bytes blocks = fromHex(token);
        cipher.crypt(Direction::kDecrypt, blocks.data(), blocks.size());
        const std::uint8_t last = blocks.back();
        // Only 1 to 7 in the last byte counts as padding; any other value means whole blocks of
        // text. "abc" is stored with five bytes of 5, so pad is 5 and three bytes remain.
        const std::size_t pad = last >= 1 && last <= 7 ? last : 0;
        for (std::size_t k = 0; k < pad; ++k) {
            if (blocks[blocks.size() - 1 - k] != last) {
                return false;
            }
        }
        text.assign(blocks.begin(), blocks.end() - static_cast<std::ptrdiff_t>(pad));
        // The NUL search is separate because isClassText lets everything through for kAny. It also
        // turns away zero padding, which ends in 0 and so stays in the text.
        return text.find('\0') == std::string::npos && isClassText(text, texts);
    }
};

// A text of the corpus: mostly of `texts`, some outside it, of 1 to 40
// bytes with 8, 16 and 24 bytes three times in ten.
std::string corpusText(Random& random, Class texts) {
    const std::size_t lengths[] = {8, 16, 24};
    std::size_t length = random.below(10) < 3 ? lengths[random.below(3)] : random.between(1, 40);
    std::string text;
    const bool outside = random.below(50) == 0;
    while (text.size() < length) {
        if (outside) {
            text += static_cast<char>(random.between(1, 255));
        } else if (texts == Class::kUtf8 && random.below(8) == 0) {
            text += random.below(2) == 0 ? "\xc3\xa9" : "\xe2\x82\xac";
        } else if (texts == Class::kAny) {
            text += static_cast<char>(random.between(1, 255));
        } else {
            text += static_cast<char>(random.between(0x20, 0x7e));
        }
    }
    return peers::roundTrippable(text);
}

std::string peerTokenOfBlocks(Peer& peer, Bytes blocks) {
    peer.cipher.crypt(Direction::kEncrypt, blocks.data(), blocks.size());
    return toHex(blocks);
}

// The token of `text` as a program that pads with other bytes than the
// format's would make it (the last byte still the count).
std::string foreignlyPadded(Peer& peer, Random& random, const std::string& text) {
    Bytes blocks(text.begin(), text.end());
    // Here a text of whole blocks gets a further block, so pad is 1 to 8. For "abc" it is 5: four
    // random bytes, then 5, which reads() refuses because the four differ from it. With pad 1
    // there is no random byte, and the result is the format's own padding.
    const std::size_t pad = 8 - text.size() % 8;
    for (std::size_t k = 1; k < pad; ++k) {
        blocks.push_back(static_cast<std::uint8_t>(random.between(0x21, 0x7e)));
    }
    // 0x41 is no padding count, so after whole blocks the token reads as a longer text, with the
    // seven random bytes and this one as its end.
    blocks.push_back(static_cast<std::uint8_t>(pad == 8 ? 0x41 : pad));
    return peerTokenOfBlocks(peer, blocks);
}

struct Handles {
    Handles(const std::vector<std::string>& keyTexts, unsigned flags) {
        for (const std::string& keyText : keyTexts) {
            ostrel_tokens* handle = nullptr;
            EXPECT_EQ(ostrel_tokens_new(&handle, keyText.data(), keyText.size(), flags), OSTREL_OK);
            tokens.push_back(handle);
        }
        EXPECT_EQ(ostrel_keyring_new(&ring, tokens.data(), tokens.size(), 0), OSTREL_OK);
        // The ring works on without its handles, so they are freed here; the pointers left in
        // tokens must not be used afterwards.
        for (const ostrel_tokens* handle : tokens) {
            ostrel_tokens_free(const_cast<ostrel_tokens*>(handle));
        }
    }
    ~Handles() { ostrel_keyring_free(ring); }
    Handles(const Handles&) = delete;
    Handles& operator=(const Handles&) = delete;
    std::vector<const ostrel_tokens*> tokens;
    ostrel_keyring* ring = nullptr;
};

// Runs either records call, passed as a pointer, and returns its output cut to the reported
// length. sizes must hold one slot for each key and three more: ambiguous, under no key,
// malformed.
std::string records(int (*call)(const ostrel_keyring*, const char*, size_t, char, unsigned, char*,
                                size_t, size_t*, ostrel_records_result*, size_t*),
                    const ostrel_keyring* ring, const std::string& in,
                    std::vector<std::size_t>& sizes) {
    // The rekey bound serves decryption too, because OSTREL_KEEP_INPUT can put a whole token in
    // the output where a text would have been shorter.
    std::string out(ostrel_rekey_records_bound(in.size()), '\0');
    std::size_t length = 0;
    ostrel_records_result result = {sizeof result, nullptr, 0, 0, 0};
    EXPECT_EQ(call(ring, in.data(), in.size(), '\n', OSTREL_KEEP_GOING | OSTREL_KEEP_INPUT,
                   out.data(), out.size(), &length, &result, sizes.data()),
              OSTREL_OK);
    out.resize(length);
    return out;
}

TEST(KeyringPeers, AttributionFollowsTheRuleOnAMixedCorpus) {
    const std::vector<std::string> keyTexts = {"NewKeyOfTheDeployment-0001-XYZ",
                                               "OldKeyOfTheDeployment-0000-QRS"};
    const struct {
        Class texts;
        unsigned flags;
        const char* name;
    } classes[] = {{Class::kAny, 0, "any"},
                   {Class::kUtf8, OSTREL_TEXTS_UTF8, "utf8"},
                   {Class::kPrintable, OSTREL_TEXTS_PRINTABLE, "printable"}};
    for (const auto& c : classes) {
        SCOPED_TRACE(c.name);
        // Seeded anew for each class, so a class's corpus does not depend on those run before it
        // and a failure can be repeated.
        Random random(20270103);
        Peer peers[] = {Peer(keyTexts[0]), Peer(keyTexts[1])};
        const Handles ring(keyTexts, c.flags);
        std::vector<std::string> tokens;
        std::string in;
        for (int i = 0; i < 6000; ++i) {
            const std::string text = corpusText(random, c.texts);
            Peer& maker = peers[random.below(2)];
            tokens.push_back(random.below(40) == 0 ? foreignlyPadded(maker, random, text)
                                                   : peers::opensslToken(maker.key.data(), text));
            in += tokens.back() + '\n';
        }
        // Slots 0 and 1 are the keys, 2 ambiguous, 3 under no key, 4 malformed. Nothing below adds
        // to slot 4, so it must come back as 0.
        std::vector<std::size_t> want(5, 0);
        std::string wantRekeyed;
        std::string wantDecrypted;
        for (const std::string& token : tokens) {
            std::string texts[2];
            const bool under[2] = {peers[0].reads(token, c.texts, texts[0]),
                                   peers[1].reads(token, c.texts, texts[1])};
            std::size_t index = 0;
            const int status =
                ostrel_keyring_attribute(ring.ring, token.data(), token.size(), &index);
            if (under[0] && under[1]) {
                ++want[2];
                EXPECT_EQ(status, OSTREL_E_AMBIGUOUS) << token;
            } else if (!under[0] && !under[1]) {
                ++want[3];
                EXPECT_EQ(status, OSTREL_E_UNDER_NO_KEY) << token;
            } else {
                const std::size_t key = under[0] ? 0 : 1;
                ++want[key];
                EXPECT_EQ(status, OSTREL_OK) << token;
                EXPECT_EQ(index, key) << token;
            }
            const bool attributed = under[0] != under[1];
            // Meaningful only when exactly one key reads the token; the two expressions below test
            // attributed before they use it.
            const std::string& text = texts[under[0] ? 0 : 1];
            // A text holding a line feed cannot be one record of a line-separated output, so
            // decryption keeps its token. The token still counts for its key, and rekeying is
            // unaffected since it writes hex.
            const bool keeps = !attributed || text.find('\n') != std::string::npos;
            wantDecrypted += (keeps ? token : text) + '\n';
            wantRekeyed +=
                (attributed ? peers::opensslToken(peers[0].key.data(), text) : token) + '\n';
        }
        std::vector<std::size_t> sizes(5, 0);
        EXPECT_EQ(records(ostrel_keyring_decrypt_records, ring.ring, in, sizes), wantDecrypted);
        EXPECT_EQ(sizes, want);
        const std::string rekeyed = records(ostrel_keyring_rekey_records, ring.ring, in, sizes);
        EXPECT_EQ(rekeyed, wantRekeyed);
        EXPECT_EQ(sizes, want);
        // A second run changes no byte: every token is the new key's,
        // ambiguous or unreadable.
        EXPECT_EQ(records(ostrel_keyring_rekey_records, ring.ring, rekeyed, sizes), rekeyed);
        EXPECT_EQ(sizes[1], 0u);
        // Only the sum is fixed: a token rewritten under the new key may by chance read under the
        // old one too and move from the keys' slots to the ambiguous one.
        EXPECT_EQ(sizes[0] + sizes[2] + sizes[3], tokens.size());
        RecordProperty(std::string(c.name) + "_ambiguous", static_cast<int>(want[2]));
        RecordProperty(std::string(c.name) + "_none", static_cast<int>(want[3]));
    }
}

}  // namespace
}  // namespace ostrel::test
