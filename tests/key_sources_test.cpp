// SPDX-License-Identifier: MIT
// Where a handle's key comes from: a key text, the environment once, a key
// file's first line, an inherited descriptor. The checks and their order.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "core/key.h"
#include "ostrel/ostrel.h"
#include "ostrel/tokens.h"
#include "ostrel/tokens.hpp"
#include "support.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ostrel::test {
namespace {

// Makes handles from each kind of key source and judges them by status and by the token they give
// for one probe text. Equal probe tokens stand for equal keys, so a test can tell which bytes of a
// source became the key without looking inside the handle. The make template runs the C
// constructors and frees what they return, and the text and file helpers wrap it. The descriptor
// tests call loadKeyDescriptor directly and compare the key bytes or the status.
const std::string kKeyText = "KeySourcesKeyTextOfThirtyTwoChar";
// Three bytes, which count towards the length of a key text.
const std::string kByteOrderMark = "\xEF\xBB\xBF";

// A key text that starts with a byte-order mark, in the environment as the
// system holds it: UTF-8 here, UTF-16 on Windows, where the mark is U+FEFF.
void setKeyTextWithByteOrderMark(const std::string& keyText) {
#if defined(_WIN32)
    const std::wstring wide = L"\uFEFF" + std::wstring(keyText.begin(), keyText.end());
    _wputenv_s(L"OSTREL_KEY", wide.c_str());
#else
    setKeyText((kByteOrderMark + keyText).c_str());
#endif
}

// What a handle made with `keyText` makes of a probe text.
std::string probe(const std::string& keyText) {
    return TokenCipher(keyText).encrypt("probe");
}

// A handle's status, which must leave *tokens null on a failure; on success,
// its token of the probe text.
struct Made {
    int status;
    std::string probe;
};

template <typename Make>
Made make(Make call) {
    // Its address gives the pointer a non-null start, so a constructor that fails without clearing
    // the pointer is noticed.
    static char notAHandle;
    auto* tokens = reinterpret_cast<ostrel_tokens*>(&notAHandle);  // anything but null
    const int status = call(&tokens);
    if (status != OSTREL_OK) {
        EXPECT_EQ(tokens, nullptr);
        return {status, ""};
    }
    // The 5 bytes of the probe fill one block of 8, which is 16 hex digits and a NUL.
    char token[17];
    std::size_t length = 0;
    EXPECT_EQ(ostrel_encrypt(tokens, "probe", 5, token, sizeof token, &length), OSTREL_OK);
    ostrel_tokens_free(tokens);
    return {status, std::string(token, length)};
}

// The size is passed along with the data, so a NUL inside keyText reaches the check instead of
// ending the text.
Made fromText(const std::string& keyText, unsigned flags = 0) {
    return make([&](ostrel_tokens** tokens) {
        return ostrel_tokens_new(tokens, keyText.data(), keyText.size(), flags);
    });
}

// A path of this process's own: CI's legs run these tests side by side in
// one temporary folder, where a fixed name let one run's file replace
// another's.
std::string scratchPath(const std::string& name) {
    // Drawn once per process, so repeated calls with one name give the same path.
    static const std::string unique = std::to_string(std::random_device{}());
    return ::testing::TempDir() + "ostrel-key-" + unique + "-" + name;
}

std::string scratchFile(const std::string& name, const std::string& contents) {
    const std::string path = scratchPath(name);
    // The temporary stream closes at the end of this statement, so the contents are on file before
    // the path is returned. Binary mode keeps "\r\n" as written.
    std::ofstream(path, std::ios::binary) << contents;
    return path;
}

Made fromFile(const std::string& contents, unsigned flags = 0) {
    const std::string path = scratchFile("file", contents);
    const Made made = make([&](ostrel_tokens** tokens) {
        return ostrel_tokens_from_file(tokens, path.c_str(), flags);
    });
    std::remove(path.c_str());
    return made;
}

TEST(KeySources, AKeyTextIsCheckedInOrder) {
    struct Case {
        std::string keyText;
        int status;
    };
    const std::string twenty = kKeyText.substr(0, 20);
    // The rows fix the order: empty, short, NUL, byte-order mark. The mark and 16 letters are 19
    // bytes, so they are short; with 17 letters they are 20 and the mark is reported. A mark
    // followed by a NUL reports the NUL. Two of the mark's three bytes are ordinary key bytes.
    const Case cases[] = {
        {"", OSTREL_E_KEY_NOT_SET},
        {twenty.substr(0, 19), OSTREL_E_KEY_SHORT},
        {kByteOrderMark + twenty.substr(0, 16), OSTREL_E_KEY_SHORT},
        {kByteOrderMark + twenty.substr(0, 17), OSTREL_E_KEY_BOM},
        {std::string("abc\0", 4) + twenty, OSTREL_E_KEY_NUL},
        {kByteOrderMark + std::string("\0", 1) + twenty, OSTREL_E_KEY_NUL},
        {twenty, OSTREL_OK},
        {twenty + std::string("\0 and then anything", 19), OSTREL_OK},  // past the 20th byte
        {"\xEF\xBB" + twenty, OSTREL_OK},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fromText(c.keyText).status, c.status) << c.keyText;
    }
    // Both texts share their first 20 bytes and differ after them, and the tokens are equal: the
    // tail does not enter the key.
    EXPECT_EQ(fromText(twenty + "another tail").probe, probe(kKeyText));
    EXPECT_EQ(make([](ostrel_tokens** t) { return ostrel_tokens_new(t, nullptr, 20, 0); }).status,
              OSTREL_E_KEY_NOT_SET);
    EXPECT_EQ(ostrel_tokens_new(nullptr, kKeyText.data(), kKeyText.size(), 0),
              OSTREL_E_NULL_ARGUMENT);
    // Each value has a bit above the lowest one set; 3 shows that setting the lowest as well does
    // not excuse it.
    for (unsigned flags : {2u, 3u, 0x80000000u, ~0u}) {
        EXPECT_EQ(fromText(kKeyText, flags).status, OSTREL_E_BAD_FLAGS) << flags;
        EXPECT_EQ(fromText("", flags).status, OSTREL_E_BAD_FLAGS) << "flags come before the key";
    }
    try {
        TokenCipher cipher(twenty.substr(1));
        ADD_FAILURE() << "no failure";
    } catch (const TokenError& error) {
        EXPECT_EQ(error.status(), OSTREL_E_KEY_SHORT);
        EXPECT_STREQ(error.what(), "Key text is shorter than 20 bytes");
    }
}

TEST(KeySources, TheEnvironmentIsReadOnceWhenTheHandleIsMade) {
    const auto fromEnvironment = [] {
        return make([](ostrel_tokens** t) { return ostrel_tokens_from_env(t, 0); });
    };
    setKeyText(kKeyText.c_str());
    ostrel_tokens* tokens = nullptr;
    ASSERT_EQ(ostrel_tokens_from_env(&tokens, OSTREL_LENIENT), OSTREL_OK);
    const TokenCipher cipher = TokenCipher::fromEnvironment();
    setKeyText("AnotherKeyTextOfThirtyTwoLetters");
    char token[17];
    std::size_t length = 0;
    ASSERT_EQ(ostrel_encrypt(tokens, "probe", 5, token, sizeof token, &length), OSTREL_OK);
    EXPECT_EQ(std::string(token, length), probe(kKeyText));
    EXPECT_EQ(cipher.encrypt("probe"), probe(kKeyText));
    ostrel_tokens_free(tokens);

    EXPECT_EQ(fromEnvironment().probe, probe("AnotherKeyTextOfThirtyTwoLetters"));
    setKeyText("ShortKeyOf19Letters");
    EXPECT_EQ(fromEnvironment().status, OSTREL_E_KEY_SHORT);
    // COstrel keeps its own rules: a byte-order mark is no refusal there.
    setKeyTextWithByteOrderMark(kKeyText);
    EXPECT_EQ(fromEnvironment().status, OSTREL_E_KEY_BOM);
    COstrel service;
    service.freeMemory(service.encrypt("probe"));
    unsetKeyText();
    EXPECT_EQ(fromEnvironment().status, OSTREL_E_KEY_NOT_SET);
    EXPECT_EQ(ostrel_tokens_from_env(&tokens, 32), OSTREL_E_BAD_FLAGS);
    EXPECT_EQ(ostrel_tokens_from_env(nullptr, 0), OSTREL_E_NULL_ARGUMENT);
}

TEST(KeySources, AKeyFileGivesItsFirstLine) {
    // Starts with kKeyText, so its first 20 bytes, and with them its probe token, match the short
    // files.
    const std::string line4096 = kKeyText + std::string(4096 - kKeyText.size(), 'x');
    struct Case {
        std::string contents;
        int status;
    };
    // The limit is 4096 bytes without the line ending. A "\r" is dropped before "\n" or at the end
    // of the file, but in "\ry" it belongs to the line. The ending goes before the length check:
    // 19 letters and "\r\n" are short, not 21 bytes. An empty first line is not skipped in favour
    // of the second.
    const Case cases[] = {
        {kKeyText, OSTREL_OK},
        {kKeyText + "\n", OSTREL_OK},
        {kKeyText + "\r\n", OSTREL_OK},
        {kKeyText + "\nSecondLineIsNotTheKeyAtAllNotAtAll\n", OSTREL_OK},
        {"", OSTREL_E_KEY_NOT_SET},
        {"\n" + kKeyText, OSTREL_E_KEY_NOT_SET},
        {"\r\n" + kKeyText, OSTREL_E_KEY_NOT_SET},
        {kKeyText.substr(0, 19) + "\r\n", OSTREL_E_KEY_SHORT},
        {kByteOrderMark + kKeyText + "\n", OSTREL_E_KEY_BOM},
        {std::string(64, '\0'), OSTREL_E_KEY_NUL},
        {line4096, OSTREL_OK},
        {line4096 + "\n", OSTREL_OK},
        {line4096 + "\r\n", OSTREL_OK},
        {line4096 + "\r", OSTREL_OK},
        {line4096 + "y", OSTREL_E_KEY_LINE_LONG},
        {line4096 + "y\n", OSTREL_E_KEY_LINE_LONG},
        {line4096 + "\ry\n", OSTREL_E_KEY_LINE_LONG},
        {std::string(1 << 20, 'k'), OSTREL_E_KEY_LINE_LONG},
    };
    for (const Case& c : cases) {
        const Made made = fromFile(c.contents);
        EXPECT_EQ(made.status, c.status)
            << c.contents.size() << " bytes: " << c.contents.substr(0, 40);
        if (made.status == OSTREL_OK) {
            EXPECT_EQ(made.probe, probe(kKeyText));
        }
    }
    const std::string path = scratchFile("face", kKeyText + "\n");
    EXPECT_EQ(TokenCipher::fromFile(path, OSTREL_LENIENT).encrypt("probe"), probe(kKeyText));
    std::remove(path.c_str());
}

TEST(KeySources, AKeyFileThatCannotBeReadLeavesErrnoAsTheSystemSetIt) {
    const std::string missing = ::testing::TempDir() + "ostrel-no-such-key-file";
    // Cleared so that ENOENT below can only come from this call.
    errno = 0;
    EXPECT_EQ(make([&](ostrel_tokens** t) {
                  return ostrel_tokens_from_file(t, missing.c_str(), 0);
              }).status,
              OSTREL_E_KEY_FILE);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(make([](ostrel_tokens** t) {
                  return ostrel_tokens_from_file(t, ::testing::TempDir().c_str(), 0);
              }).status,
              OSTREL_E_KEY_FILE);  // a directory
    EXPECT_EQ(make([](ostrel_tokens** t) { return ostrel_tokens_from_file(t, nullptr, 0); }).status,
              OSTREL_E_NULL_ARGUMENT);
    // Both the path and the flags are bad here: the null argument is reported first.
    EXPECT_EQ(make([](ostrel_tokens** t) { return ostrel_tokens_from_file(t, nullptr, 2); }).status,
              OSTREL_E_NULL_ARGUMENT);
    EXPECT_EQ(make([&](ostrel_tokens** t) {
                  return ostrel_tokens_from_file(t, missing.c_str(), 2);
              }).status,
              OSTREL_E_BAD_FLAGS);  // before the file is opened
    // Called directly, since make would supply a pointer of its own.
    EXPECT_EQ(ostrel_tokens_from_file(nullptr, missing.c_str(), 0), OSTREL_E_NULL_ARGUMENT);
}

#if !defined(_WIN32)

Made fromDescriptor(int fd, unsigned flags = 0) {
    return make([&](ostrel_tokens** t) { return ostrel_tokens_from_fd(t, fd, flags); });
}

// The rules every key descriptor is read by (ostrel_tokens_from_fd, the
// tool's --key-fd): from where it is, and left open there.
TEST(KeySources, ADescriptorThatCannotSeekIsReadNoFurtherThanItsFirstLine) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const std::string written = kKeyText + "\r\nwhat follows is for another reader";
    ASSERT_EQ(::write(ends[1], written.data(), written.size()), static_cast<long>(written.size()));
    ::close(ends[1]);
    EXPECT_EQ(fromDescriptor(ends[0], OSTREL_LENIENT).probe, probe(kKeyText));
    char rest[64] = {};
    EXPECT_EQ(std::string(rest, static_cast<std::size_t>(::read(ends[0], rest, sizeof rest))),
              "what follows is for another reader");
    ::close(ends[0]);
}

TEST(KeySources, DescriptorsThatSeekAreReadInBlocksFromTheirOffsetAndBoundedToo) {
    const std::string path = scratchFile("fd", "skipped\n" + kKeyText + "\n");
    const int file = ::open(path.c_str(), O_RDONLY);
    ASSERT_EQ(::lseek(file, 8, SEEK_SET), 8);
    EXPECT_EQ(fromDescriptor(file).probe, probe(kKeyText));
    EXPECT_EQ(::lseek(file, 0, SEEK_CUR), static_cast<long>(8 + kKeyText.size() + 1));
    EXPECT_EQ(fromDescriptor(file).status, OSTREL_E_KEY_NOT_SET) << "at the end now";
    EXPECT_EQ(::close(file), 0) << "the descriptor stays open";
    std::remove(path.c_str());
    const int zeros = ::open("/dev/zero", O_RDONLY);
    EXPECT_EQ(fromDescriptor(zeros).status, OSTREL_E_KEY_LINE_LONG);  // and returns at once
    ::close(zeros);
    for (int bad : {-1, file}) {
        errno = 0;
        EXPECT_EQ(fromDescriptor(bad).status, OSTREL_E_KEY_FILE);
        EXPECT_EQ(errno, EBADF);
    }
    EXPECT_EQ(fromDescriptor(-1, 2).status, OSTREL_E_BAD_FLAGS);  // before the descriptor
    EXPECT_EQ(ostrel_tokens_from_fd(nullptr, 0, 0), OSTREL_E_NULL_ARGUMENT);
}

// A FIFO with no writer reads as empty at once, where open() would wait for
// a writer for ever. Should it wait, a writer comes after 10 s, so that the
// test fails rather than hangs.
TEST(KeySources, AFifoWithoutAWriterReadsAsEmptyAtOnce) {
    const std::string path = scratchPath("fifo");
    // mkfifo fails when the path already exists.
    std::remove(path.c_str());
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    std::atomic<bool> returned{false};
    std::atomic<bool> rescued{false};
    // Polls for 1000 times 10 ms, the 10 s named above, and ends early once returned is set.
    std::thread rescue([&] {
        for (int i = 0; i < 1000 && !returned; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!returned) {
            // Opening the write end releases a reader stuck in open(), and closing it at once lets
            // that reader see an empty file.
            rescued = true;
            ::close(::open(path.c_str(), O_WRONLY));
        }
    });
    const int status =
        make([&](ostrel_tokens** t) { return ostrel_tokens_from_file(t, path.c_str(), 0); }).status;
    returned = true;
    // Joined before the path is removed and rescued is read, as the thread may still be using
    // both.
    rescue.join();
    std::remove(path.c_str());
    EXPECT_FALSE(rescued) << "open() waited for a writer";
    EXPECT_EQ(status, OSTREL_E_KEY_NOT_SET);
}

// A pipe whose writer is slow to write, as a shell's process substitution
// (-k <(vault read ...)) gives one, is waited for: the reads block again.
TEST(KeySources, APipesSlowWriterIsWaitedFor) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const std::string line = kKeyText + "\n";
        EXPECT_EQ(::write(ends[1], line.data(), line.size()), static_cast<long>(line.size()));
        ::close(ends[1]);
    });
    const std::string path = "/dev/fd/" + std::to_string(ends[0]);
    const Made made =
        make([&](ostrel_tokens** t) { return ostrel_tokens_from_file(t, path.c_str(), 0); });
    writer.join();
    ::close(ends[0]);
    EXPECT_EQ(made.status, OSTREL_OK);
    EXPECT_EQ(made.probe, probe(kKeyText));
}

#else

// A HANDLE, which crosses C runtimes where a descriptor would not: read from
// where it is, and left open there.
TEST(KeySources, AHandleIsReadFromItsPositionAndLeftOpen) {
    const std::string path = scratchFile("handle", "skipped\n" + kKeyText + "\n");
    HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ASSERT_EQ(::SetFilePointer(file, 8, nullptr, FILE_BEGIN), 8u);
    const Made made =
        make([&](ostrel_tokens** t) { return ostrel_tokens_from_handle(t, file, 0); });
    EXPECT_EQ(made.probe, probe(kKeyText));
    EXPECT_EQ(::SetFilePointer(file, 0, nullptr, FILE_CURRENT), 8 + kKeyText.size() + 1);
    EXPECT_TRUE(::CloseHandle(file)) << "the handle stays open";
    std::remove(path.c_str());
    EXPECT_EQ(
        make([](ostrel_tokens** t) { return ostrel_tokens_from_handle(t, nullptr, 0); }).status,
        OSTREL_E_KEY_FILE);
    EXPECT_EQ(ostrel_tokens_from_handle(nullptr, nullptr, 0), OSTREL_E_NULL_ARGUMENT);
}

#endif

}  // namespace
}  // namespace ostrel::test
