// SPDX-License-Identifier: MIT
// Helpers shared by the tests: hex, random bytes, fixture files, peers.
#ifndef OSTREL_TESTS_SUPPORT_H
#define OSTREL_TESTS_SUPPORT_H

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::test {

using Bytes = std::vector<std::uint8_t>;

// Supplies the tests with hex conversion, fixture files cut into lines and fields, exceptions
// turned into their messages, the key setting and seeded random data. A fixture that cannot be
// opened throws, so a loop over its lines cannot pass by having nothing to check. A key set here
// stays in the process environment until it is set again or removed, so tests sharing a process
// depend on the last change.
inline Bytes fromHex(const std::string& hex) {
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

inline std::string toHex(const std::uint8_t* data, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (std::size_t i = 0; i < size; ++i) {
        // The high half comes first: 0xa7 becomes "a7".
        hex += digits[data[i] >> 4];
        hex += digits[data[i] & 15];
    }
    return hex;
}

inline std::string toHex(const Bytes& bytes) {
    return toHex(bytes.data(), bytes.size());
}

inline std::string dataPath(const std::string& name) {
    return std::string(OSTREL_TEST_DATA) + "/" + name;
}

// The lines of a fixture file, without blank lines and # comments.
inline std::vector<std::string> fixtureLines(const std::string& name) {
    std::ifstream in(dataPath(name));
    if (!in) {
        throw std::runtime_error("cannot open fixture " + name);
    }
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] != '#') {
            lines.push_back(line);
        }
    }
    return lines;
}

inline std::vector<std::string> splitOn(const std::string& line, char separator) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    // An empty field between separators is kept, but none follows a final separator: "a\t" gives
    // one field, not two.
    for (std::string field; std::getline(in, field, separator);) {
        fields.push_back(field);
    }
    return fields;
}

// tests/data/mixed-tokens.txt, which mixed_corpus.py writes apart from the
// library and every interface's keyring tests share: tokens under two keys
// mixed, and what a ring of the two makes of each in every class.
struct MixedToken {
    std::string token;
    std::string outcomes[3];  // any, utf8, printable: "0", "1" or a status's name
    std::string text;         // under the key it is attributed to; "" for none
    std::string rekeyed;      // that text's token under the primary; "" for none
};

struct MixedFixture {
    std::vector<std::string> keys;                              // the primary first
    std::vector<std::pair<std::string, std::string>> messages;  // a status's name, its message
    std::vector<MixedToken> tokens;

    std::string messageOf(const std::string& name) const {
        for (const auto& [status, message] : messages) {
            if (status == name) {
                return message;
            }
        }
        throw std::runtime_error("no message for " + name);
    }
};

inline MixedFixture mixedFixture() {
    MixedFixture fixture;
    for (const std::string& line : fixtureLines("mixed-tokens.txt")) {
        const std::vector<std::string> fields = splitOn(line, '\t');
        if (fields[0] == "key") {
            fixture.keys.push_back(fields.at(1));
        } else if (fields[0] == "message") {
            fixture.messages.emplace_back(fields.at(1), fields.at(2));
        } else {
            const Bytes text = fields.at(5) == "-" ? Bytes() : fromHex(fields[5]);
            fixture.tokens.push_back(MixedToken{fields.at(1),
                                                {fields.at(2), fields.at(3), fields.at(4)},
                                                std::string(text.begin(), text.end()),
                                                fields.at(6) == "-" ? "" : fields[6]});
        }
    }
    return fixture;
}

// The message of the exception that `call` throws, or "no failure".
template <typename Call>
std::string failureOf(Call call) {
    // An exception not derived from std::exception passes through to the caller.
    try {
        call();
    } catch (const std::exception& failure) {
        return failure.what();
    }
    return "no failure";
}

// The key setting, as the library reads it from the environment.
inline void setKeyText(const char* keyText) {
#if defined(_WIN32)
    _putenv_s("OSTREL_KEY", keyText);
#else
    ::setenv("OSTREL_KEY", keyText, 1);
#endif
}

inline void unsetKeyText() {
#if defined(_WIN32)
    _putenv_s("OSTREL_KEY", "");  // an empty value removes the variable
#else
    ::unsetenv("OSTREL_KEY");
#endif
}

class Random {
public:
    explicit Random(std::uint32_t seed) : engine_(seed) {}
    // The bound must not be zero, as it is the divisor of a remainder.
    std::size_t below(std::size_t bound) { return static_cast<std::size_t>(engine_() % bound); }
    // Both ends are included: between(1, 3) is 1 + below(3). The full range of size_t would wrap
    // to below(0).
    std::size_t between(std::size_t low, std::size_t high) { return low + below(high - low + 1); }
    std::uint32_t word() { return static_cast<std::uint32_t>(engine_()); }
    // With a lowest value of 1 the bytes hold no zero, which a text must not contain.
    Bytes bytes(std::size_t size, std::uint8_t lowest = 0) {
        Bytes out(size);
        for (auto& b : out) {
            b = static_cast<std::uint8_t>(between(lowest, 255));
        }
        return out;
    }

private:
    // The standard fixes this engine's output for a seed, and plain remainders are taken from it,
    // so a seed repeats its values across standard libraries.
    std::mt19937_64 engine_;
};

}  // namespace ostrel::test

#endif
