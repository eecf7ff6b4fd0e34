// SPDX-License-Identifier: MIT
// Arbitrary bytes as a text and as a token through the C interface in both
// rules, beside COstrel: lenient results equal COstrel's (messages
// included); strict ones equal them or are refusals. Inputs and outputs are
// exact-size heap blocks with no terminator, so any read or write past them
// is caught.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ostrel/ostrel.h"
#include "ostrel/tokens.h"
#include "service_calls.h"

namespace {

// Runs each input through encrypt, decrypt and rekey under a strict and a lenient handle and
// aborts on a broken rule, which the fuzzer reports as a crash. LLVMFuzzerInitialize must run
// first: it makes the two shared handles and sets OSTREL_KEY to the same key text, since COstrel
// reads its key from the environment. Each input is then checked across the two rules and COstrel,
// and rekey against decrypt followed by encrypt.
const char kKeyText[] = "FuzzingKeyTextOfThirtyTwoLetters";
ostrel_tokens* strict = nullptr;
ostrel_tokens* lenient = nullptr;

enum class Op { kEncrypt, kDecrypt, kRekey };

struct Result {
    int status;
    std::string out;
};

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

std::size_t capacityFor(Op op, std::size_t size) {
    switch (op) {
        case Op::kEncrypt:
            return ostrel_token_capacity(size);
        case Op::kDecrypt:
            return ostrel_text_capacity(size);
        case Op::kRekey:
            return size + 1;
    }
    return 0;
}

Result call(Op op, const ostrel_tokens* tokens, const char* in, std::size_t size) {
    const std::size_t capacity = capacityFor(op, size);
    // malloc(0) may return null, which the library would report as a null argument, so one byte is
    // allocated while the call is still told capacity 0.
    char* out = static_cast<char*>(std::malloc(capacity == 0 ? 1 : capacity));
    std::size_t length = 0;
    const int status = op == Op::kEncrypt ? ostrel_encrypt(tokens, in, size, out, capacity, &length)
                       : op == Op::kDecrypt
                           ? ostrel_decrypt(tokens, in, size, out, capacity, &length)
                           : ostrel_rekey(tokens, tokens, in, size, out, capacity, &length);
    // Success must leave room for the zero: an 8-byte text gives 16 digits in a capacity of 17. A
    // refusal must report length 0.
    require(status == OSTREL_OK ? length < capacity && out[length] == '\0' : length == 0);
    Result result{status, status == OSTREL_OK ? std::string(out, length) : ""};
    std::free(out);
    return result;
}

std::string viaCOstrel(Op op, const std::string& in) {
    return ostrel::test::outcomeOf(op == Op::kDecrypt, in);
}

std::string asCOstrel(const Result& result) {
    return result.status == OSTREL_OK ? result.out
                                      : std::string("failure: ") + ostrel_strerror(result.status);
}

void checkBothRules(Op op, const char* in, std::size_t size) {
    const Result fromStrict = call(op, strict, in, size);
    const Result fromLenient = call(op, lenient, in, size);
    // The converse is not required: a 17-character token is refused by strict rules, while lenient
    // ones ignore the odd last digit.
    require(fromStrict.status != OSTREL_OK ||
            (fromLenient.status == OSTREL_OK && fromStrict.out == fromLenient.out));
    // COstrel takes zero-terminated strings and would stop at an inner zero, so only inputs
    // without one can be compared.
    if (std::memchr(in, '\0', size) == nullptr) {
        require(asCOstrel(fromLenient) == viaCOstrel(op, std::string(in, size)));
    } else if (op == Op::kEncrypt) {
        require(fromStrict.status == OSTREL_E_TEXT_NUL && fromLenient.status == OSTREL_E_TEXT_NUL);
    } else {
        require(fromStrict.status != OSTREL_OK);  // a zero is not a hex digit
    }
}

// Rekeying under one handle gives back the token encrypt makes of its text.
void checkRekey(const ostrel_tokens* tokens, const char* in, std::size_t size) {
    const Result rekeyed = call(Op::kRekey, tokens, in, size);
    const Result text = call(Op::kDecrypt, tokens, in, size);
    if (text.status != OSTREL_OK) {
        require(rekeyed.status == text.status);
        return;
    }
    const Result token = call(Op::kEncrypt, tokens, text.out.data(), text.out.size());
    // Encryption may still refuse the decrypted text, such as an empty one from a lenient handle;
    // rekey must then return that same status, both outputs being empty.
    require(rekeyed.status == token.status && rekeyed.out == token.out);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::setenv("OSTREL_KEY", kKeyText, 1);
    // The length leaves out the literal's terminating zero.
    require(ostrel_tokens_new(&strict, kKeyText, sizeof kKeyText - 1, 0) == OSTREL_OK);
    require(ostrel_tokens_new(&lenient, kKeyText, sizeof kKeyText - 1, OSTREL_LENIENT) ==
            OSTREL_OK);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    char* in = static_cast<char*>(std::malloc(size == 0 ? 1 : size));
    std::memcpy(in, data, size);
    checkBothRules(Op::kEncrypt, in, size);
    checkBothRules(Op::kDecrypt, in, size);
    checkRekey(strict, in, size);
    checkRekey(lenient, in, size);
    std::free(in);
    return 0;
}
