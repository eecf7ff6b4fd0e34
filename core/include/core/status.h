// SPDX-License-Identifier: MIT
// What a token call comes to: OK or the reason it refused, each with one
// fixed English message and one name. The values are those of the C
// interface's statuses (ostrel/status.h), which defines them once; they are
// only ever appended. The table of messages and names here is the one every
// interface shows.
#ifndef OSTREL_CORE_STATUS_H
#define OSTREL_CORE_STATUS_H

#include "ostrel/status.h"

namespace ostrel {

enum class Status : int {
    kOk = OSTREL_OK,
    kNullArgument = OSTREL_E_NULL_ARGUMENT,
    kBadFlags = OSTREL_E_BAD_FLAGS,
    kKeyNotSet = OSTREL_E_KEY_NOT_SET,
    kKeyShort = OSTREL_E_KEY_SHORT,
    kKeyNul = OSTREL_E_KEY_NUL,
    kKeyBom = OSTREL_E_KEY_BOM,
    kKeyFile = OSTREL_E_KEY_FILE,
    kKeyLineLong = OSTREL_E_KEY_LINE_LONG,
    kTextNull = OSTREL_E_TEXT_NULL,
    kTokenNull = OSTREL_E_TOKEN_NULL,
    kTextEmpty = OSTREL_E_TEXT_EMPTY,
    kTextLong = OSTREL_E_TEXT_LONG,
    kTextNul = OSTREL_E_TEXT_NUL,
    kNotWhole = OSTREL_E_NOT_WHOLE,
    kTokenEmpty = OSTREL_E_TOKEN_EMPTY,
    kTokenLength = OSTREL_E_TOKEN_LENGTH,
    kTokenLong = OSTREL_E_TOKEN_LONG,
    kNotHex = OSTREL_E_NOT_HEX,
    kTokenTextNul = OSTREL_E_TOKEN_TEXT_NUL,
    kBufferLength = OSTREL_E_BUFFER_LENGTH,
    kTooSmall = OSTREL_E_TOO_SMALL,
    kNoMemory = OSTREL_E_NO_MEMORY,
    kOverlap = OSTREL_E_OVERLAP,
    kTextDelimiter = OSTREL_E_TEXT_DELIMITER,
    kBadDelimiter = OSTREL_E_BAD_DELIMITER,
    kTextClass = OSTREL_E_TEXT_CLASS,
    kTokenTextClass = OSTREL_E_TOKEN_TEXT_CLASS,
    kKeyTwice = OSTREL_E_KEY_TWICE,
    kUnderNoKey = OSTREL_E_UNDER_NO_KEY,
    kAmbiguous = OSTREL_E_AMBIGUOUS,
    kBadKeyring = OSTREL_E_BAD_KEYRING,
    kInputChanged = OSTREL_E_INPUT_CHANGED,
};

// The exact message of `status`; "Unknown status" for a value that is none.
// Static text.
const char* statusMessage(int status) noexcept;

inline const char* statusMessage(Status status) noexcept {
    return statusMessage(static_cast<int>(status));
}

// The status's name as ostrel/status.h spells it ("OSTREL_E_TOKEN_LENGTH");
// null for a value that is none. Static text.
const char* statusName(int status) noexcept;

// True for the statuses that say a key text or key file cannot be used.
bool isKeyStatus(int status) noexcept;

// Throws the exception COstrel has always thrown for `status` (not kOk), its
// what() the status's message: std::invalid_argument for a null argument and
// for the refusals of texts and tokens (the engine's own type for "Incorrect
// buffer length"), std::runtime_error for the key statuses,
// std::length_error for the size limits, std::bad_alloc for memory.
[[noreturn]] void throwStatus(Status status);

inline void throwUnlessOk(Status status) {
    if (status != Status::kOk) {
        throwStatus(status);
    }
}

}  // namespace ostrel

#endif
