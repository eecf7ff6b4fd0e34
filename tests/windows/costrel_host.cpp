// SPDX-License-Identifier: MIT
// A host of Ostrel.dll through ostrel.h, built twice: with Microsoft's C++
// ABI against Ostrel.lib, and by MinGW-w64 against libOstrel.dll.a: the
// golden tokens, every failure caught as the standard exception with its
// exact message, and the host going on after thousands of them, on one
// thread and on several. Run as costrel_host.exe <golden-tokens.txt>; prints
// what it checked and exits 0 when all held.
#include "ostrel/ostrel.h"

#include "host_fixture.h"
#include "host_libc.h"

#if defined(_MSC_VER)
// No Microsoft headers here: the little of the standard type information and
// exception classes this host uses, declared as Microsoft's headers do.
class type_info {
public:
    virtual ~type_info();
    const char* name() const;

private:
    mutable void* undecoratedName_;
    char decoratedName_[1];
};

namespace std {
using ::type_info;

class exception {
public:
    exception() noexcept : message_(nullptr), freeMessage_(false) {}
    exception(const exception& other) noexcept : message_(other.message_), freeMessage_(false) {}
    // As Microsoft's runtime does: a message it was asked to free goes back
    // to this host's heap.
    virtual ~exception() noexcept {
        if (freeMessage_) {
            free(const_cast<char*>(message_));
        }
    }
    virtual const char* what() const {
        return message_ != nullptr ? message_ : "Unknown exception";
    }

private:
    const char* message_;
    bool freeMessage_;
};

class bad_alloc : public exception {};
}  // namespace std

// The module raises every failure as std::exception itself, which a catch by
// value copies whole.
#define OSTREL_FAILURE_TYPE_NAME "class std::exception"
#define OSTREL_MESSAGE_BY_VALUE "Incorrect buffer length"
#else
#include <exception>
#include <new>
#include <stdexcept>
#include <typeinfo>

// GCC's own classes reach a MinGW-w64 host: a null text is invalid_argument,
// and a catch by value keeps only its std::exception part.
#define OSTREL_FAILURE_TYPE_NAME typeid(std::invalid_argument).name()
#define OSTREL_MESSAGE_BY_VALUE "std::exception"
#endif

namespace {

int failures = 0;

void check(bool holds, const char* what, const char* detail = "") {
    if (!holds) {
        printf("FAILED: %s %s\n", what, detail);
        ++failures;
    }
}

bool same(const char* a, const char* b) {
    return a != nullptr && b != nullptr && strcmp(a, b) == 0;
}

char setting[64];

void setKey(const char* keyText) {
    check(strlen(keyText) + 12 < sizeof setting, "key text fits", keyText);
    char* at = setting;
    for (const char* from = "OSTREL_KEY="; *from != 0;) {
        *at++ = *from++;
    }
    for (const char* from = keyText; *from != 0 && at + 1 < setting + sizeof setting;) {
        *at++ = *from++;
    }
    *at = 0;
    _putenv(setting);
}

void unsetKey() {
    _putenv("OSTREL_KEY=");
}

char line[20000];
char text[5000];

void goldenTokens(const char* fixture) {
    FILE* file = fopen(fixture, "r");
    check(file != nullptr, "the fixture opens:", fixture);
    if (file == nullptr) {
        return;
    }
    COstrel service;
    int count = 0;
    while (fgets(line, sizeof line, file) != nullptr) {
        char* fields[3];
        splitFixtureLine(line, fields);
        bytesOfHex(fields[1], text);
        setKey(fields[0]);
        char* token = service.encrypt(text);
        char* back = service.decrypt(fields[2]);
        check(same(token, fields[2]), "golden token of", fields[1]);
        check(same(back, text), "golden token read back:", fields[2]);
        service.freeMemory(token);
        service.freeMemory(back);
        ++count;
    }
    fclose(file);
    check(count > 300, "the fixture holds the golden tokens");
    printf("golden tokens: %d made and read back\n", count);
}

enum Member { kEncrypt, kDecrypt };
enum Key { kGoodKey, kNoKey, kShortKey };

const char kKeyText[] = "ExampleKeyTextOfThirtyTwoLetters";

void useKey(Key key) {
    if (key == kGoodKey) {
        setKey(kKeyText);
    } else if (key == kNoKey) {
        unsetKey();
    } else {
        setKey("OnlyNineteenLetters");
    }
}

char* call(Member member, const char* argument) {
    COstrel service;
    return member == kEncrypt ? service.encrypt(argument) : service.decrypt(argument);
}

// Whether one call fails with `message`, caught as the standard exception.
// The message is compared inside the catch block: a GCC failure's message
// ends with the exception.
bool failsWith(Member member, const char* argument, const char* message) {
    try {
        COstrel().freeMemory(call(member, argument));
    } catch (const std::exception& failure) {
        return same(failure.what(), message);
    }
    return false;
}

struct FailureCase {
    Key key;
    Member member;
    const char* argument;
    const char* message;
};

const FailureCase kFailures[] = {
    {kGoodKey, kEncrypt, nullptr, "Text is null"},
    {kGoodKey, kDecrypt, nullptr, "Token is null"},
    {kNoKey, kEncrypt, "text", "Key text is not set"},
    {kNoKey, kDecrypt, "34164a7b2d009941", "Key text is not set"},
    {kShortKey, kEncrypt, "text", "Key text is shorter than 20 bytes"},
    {kShortKey, kDecrypt, "34164a7b2d009941", "Key text is shorter than 20 bytes"},
    {kGoodKey, kEncrypt, "", "Incorrect buffer length"},
    {kGoodKey, kDecrypt, "", "Incorrect buffer length"},
    {kGoodKey, kDecrypt, "34164a7b2d00994", "Incorrect buffer length"},
    {kGoodKey, kDecrypt, "34164a7b2d00994134164a7b", "Incorrect buffer length"},
};

void everyFailureMessage() {
    int count = 0;
    for (const FailureCase& c : kFailures) {
        useKey(c.key);
        check(failsWith(c.member, c.argument, c.message), "failure:", c.message);
        ++count;
    }
    printf("failures caught as std::exception: %d messages\n", count);
}

// The text one byte over the limit, and a text within it whose token buffer,
// four bytes a byte, the process cannot have, on one buffer: a 32-bit process
// for want of address space, a 64-bit one for the limit on its memory that
// its test sets. (A token over its limit would need 1 GiB of contiguous
// address space, which no string of a 32-bit process has.)
void sizeLimitAndOutOfMemory() {
    const size_t maxTextBytes = (size_t{1} << 29) - 8;
    char* big = static_cast<char*>(malloc(maxTextBytes + 2));
    check(big != nullptr, "512 MiB for the text");
    if (big == nullptr) {
        return;
    }
    useKey(kGoodKey);
    memset(big, 'x', maxTextBytes + 1);
    big[maxTextBytes + 1] = 0;
    check(failsWith(kEncrypt, big, "Text is too long"), "failure: Text is too long");

    big[size_t{384} << 20] = 0;
    bool caught = false;
    try {
        COstrel().encrypt(big);
    } catch (const std::bad_alloc& failure) {
        caught = failure.what() != nullptr;
    }
    check(caught, "std::bad_alloc caught as itself");
    caught = false;
    try {
        COstrel().encrypt(big);
    } catch (const std::exception& failure) {
        caught = dynamic_cast<const std::bad_alloc*>(&failure) != nullptr;
    }
    check(caught, "std::bad_alloc caught as std::exception, and found by dynamic_cast");
    free(big);
    printf("Text is too long; std::bad_alloc caught as itself and as std::exception\n");
}

void catchForms() {
    useKey(kGoodKey);
    bool byValue = false;
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wcatch-value"  // the copy is what this checks
#endif
    try {
        call(kEncrypt, "");
    } catch (std::exception failure) {
        byValue = same(failure.what(), OSTREL_MESSAGE_BY_VALUE);
    }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    check(byValue, "caught by value");

    bool anything = false;
    try {
        call(kDecrypt, nullptr);
    } catch (...) {
        anything = true;
    }
    check(anything, "caught by catch (...)");

    const char* typeName = nullptr;
    try {
        call(kEncrypt, nullptr);
    } catch (const std::exception& failure) {
        typeName = typeid(failure).name();
    }
    check(same(typeName, OSTREL_FAILURE_TYPE_NAME), "typeid names the failure's class:", typeName);
    printf("caught by value, by catch (...), and typeid(%s)\n", typeName);
}

// Host objects are destroyed as the failure passes their frames, and a rethrow
// reaches the caller. The rethrow sits in a function of its own: a `throw;`
// caught by an enclosing try of the same function misaligns clang's stack.
int destroyed = 0;

struct Guard {
    ~Guard() { ++destroyed; }
};

__declspec(noinline) void failWithGuards() {
    Guard outer;
    {
        Guard inner;
        call(kEncrypt, "");
    }
}

__declspec(noinline) void rethrowFailure() {
    try {
        failWithGuards();
    } catch (const std::exception&) {
        throw;
    }
}

void unwindingAndRethrow() {
    useKey(kGoodKey);
    destroyed = 0;
    const char* message = nullptr;
    try {
        rethrowFailure();
    } catch (const std::exception& failure) {
        message = failure.what();
    }
    check(same(message, "Incorrect buffer length"), "the rethrown failure reaches the caller");
    check(destroyed == 2, "host destructors run during unwinding");
    printf("host destructors ran: %d; the rethrow reached the caller\n", destroyed);
}

__declspec(noinline) size_t stackDepth() {
    return reinterpret_cast<size_t>(__builtin_frame_address(0));
}

void thousandsOfFailures() {
    useKey(kGoodKey);
    const size_t depth = stackDepth();
    int caught = 0;
    for (int i = 0; i < 20000; ++i) {
        const FailureCase& c = kFailures[i % 2 == 0 ? 0 : 8];
        caught += failsWith(c.member, c.argument, c.message) ? 1 : 0;
    }
    check(caught == 20000, "every failure of the loop caught with its message");
    check(stackDepth() == depth, "the stack is where it was");
    printf("failures caught in a loop: %d, stack unchanged\n", caught);
}

// Threads failing at once, each through its own cases, every one caught with
// its message.
extern "C" {
typedef unsigned long(__stdcall* ThreadStart)(void* argument);
void* __stdcall CreateThread(void* attributes, size_t stackSize, ThreadStart start, void* argument,
                             unsigned long flags, unsigned long* id);
unsigned long __stdcall WaitForSingleObject(void* handle, unsigned long milliseconds);
int __stdcall CloseHandle(void* handle);
}

constexpr int kThreads = 4;
constexpr int kFailuresPerThread = 5000;
int caughtByThread[kThreads];

unsigned long __stdcall failInThread(void* argument) {
    const int thread = *static_cast<const int*>(argument);
    // The cases that fail under the good key, each thread from another one.
    const int cases[] = {0, 1, 6, 7, 8, 9};
    for (int i = 0; i < kFailuresPerThread; ++i) {
        const FailureCase& c = kFailures[cases[(thread + i) % 6]];
        caughtByThread[thread] += failsWith(c.member, c.argument, c.message) ? 1 : 0;
    }
    return 0;
}

void failuresOnThreads() {
    useKey(kGoodKey);
    int numbers[kThreads];
    void* threads[kThreads];
    for (int i = 0; i < kThreads; ++i) {
        numbers[i] = i;
        threads[i] = CreateThread(nullptr, 0, failInThread, &numbers[i], 0, nullptr);
        check(threads[i] != nullptr, "a thread starts");
    }
    int caught = 0;
    for (int i = 0; i < kThreads; ++i) {
        if (threads[i] != nullptr) {
            WaitForSingleObject(threads[i], 0xFFFFFFFF);
            CloseHandle(threads[i]);
        }
        caught += caughtByThread[i];
    }
    check(caught == kThreads * kFailuresPerThread, "every failure on the threads caught");
    printf("failures caught on %d threads at once: %d\n", kThreads, caught);
}

// A line of the fixture, once more after all the failures.
void goesOn() {
    setKey("fMFhNehiJpYGqKVmxKqeOsFCbzGOnLHu");
    COstrel service;
    COstrel other;
    other = service;
    char* token = other.encrypt("Hello, world");
    char* back = service.decrypt(token);
    check(same(token, "8ec7b73b1aca5240464485f9f528857a"), "the golden token afterwards");
    check(same(back, "Hello, world"), "and its text");
    printf("afterwards: %s\n", token);
    service.freeMemory(token);
    service.freeMemory(back);
    service.freeMemory(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    check(argc == 2, "usage: costrel_host <golden-tokens.txt>");
    static_assert(sizeof(COstrel) == 1, "COstrel is an empty class");
    if (argc == 2) {
        goldenTokens(argv[1]);
    }
    everyFailureMessage();
    sizeLimitAndOutOfMemory();
    catchForms();
    unwindingAndRethrow();
    thousandsOfFailures();
    failuresOnThreads();
    goesOn();
    printf("%s\n", failures == 0 ? "all held" : "SOME FAILED");
    return failures == 0 ? 0 : 1;
}
