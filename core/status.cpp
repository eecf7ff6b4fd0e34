// SPDX-License-Identifier: MIT
#include "core/status.h"

#include <new>
#include <stdexcept>

namespace ostrel {

namespace {

// Turns status values into messages, names and C++ exceptions. One constant table backs both text
// lookups, and a compile-time check ties each row's position to its status, so a lookup is a
// bounds test and an index. The exception thrower takes its message from the same table and picks
// the exception type by the kind of status, key statuses first.
struct StatusText {
    Status status;
    const char* name;
    const char* message;
};

// Indexed by the status's value.
constexpr StatusText kStatusTexts[] = {
    {Status::kOk, "OSTREL_OK", "OK"},
    {Status::kNullArgument, "OSTREL_E_NULL_ARGUMENT", "Argument is null"},
    {Status::kBadFlags, "OSTREL_E_BAD_FLAGS", "Unknown flags"},
    {Status::kKeyNotSet, "OSTREL_E_KEY_NOT_SET", "Key text is not set"},
    {Status::kKeyShort, "OSTREL_E_KEY_SHORT", "Key text is shorter than 20 bytes"},
    {Status::kKeyNul, "OSTREL_E_KEY_NUL", "Key text holds a NUL byte"},
    {Status::kKeyBom, "OSTREL_E_KEY_BOM", "Key text starts with a byte-order mark"},
    {Status::kKeyFile, "OSTREL_E_KEY_FILE", "Key file cannot be read"},
    {Status::kKeyLineLong, "OSTREL_E_KEY_LINE_LONG",
     "Key file's first line is longer than 4096 bytes"},
    {Status::kTextNull, "OSTREL_E_TEXT_NULL", "Text is null"},
    {Status::kTokenNull, "OSTREL_E_TOKEN_NULL", "Token is null"},
    {Status::kTextEmpty, "OSTREL_E_TEXT_EMPTY", "Text is empty"},
    {Status::kTextLong, "OSTREL_E_TEXT_LONG", "Text is too long"},
    {Status::kTextNul, "OSTREL_E_TEXT_NUL", "Text holds a NUL byte"},
    {Status::kNotWhole, "OSTREL_E_NOT_WHOLE",
     "Text would not come back whole: it ends in a byte from 1 to 7 at a multiple of 8 bytes"},
    {Status::kTokenEmpty, "OSTREL_E_TOKEN_EMPTY", "Token is empty"},
    {Status::kTokenLength, "OSTREL_E_TOKEN_LENGTH", "Token length is not a multiple of 16"},
    {Status::kTokenLong, "OSTREL_E_TOKEN_LONG", "Token is too long"},
    {Status::kNotHex, "OSTREL_E_NOT_HEX",
     "Token holds a character that is not a lowercase hex digit"},
    {Status::kTokenTextNul, "OSTREL_E_TOKEN_TEXT_NUL", "Token's text holds a NUL byte"},
    {Status::kBufferLength, "OSTREL_E_BUFFER_LENGTH", "Incorrect buffer length"},
    {Status::kTooSmall, "OSTREL_E_TOO_SMALL", "Output buffer is too small"},
    {Status::kNoMemory, "OSTREL_E_NO_MEMORY", "Out of memory"},
    {Status::kOverlap, "OSTREL_E_OVERLAP", "Input and output overlap"},
    {Status::kTextDelimiter, "OSTREL_E_TEXT_DELIMITER", "Text holds the record delimiter"},
    {Status::kBadDelimiter, "OSTREL_E_BAD_DELIMITER", "Delimiter is a hex digit"},
    {Status::kTextClass, "OSTREL_E_TEXT_CLASS", "Text is outside the handle's text class"},
    {Status::kTokenTextClass, "OSTREL_E_TOKEN_TEXT_CLASS",
     "Token's text is outside the handle's text class"},
    {Status::kKeyTwice, "OSTREL_E_KEY_TWICE", "Keyring holds one key twice"},
    {Status::kUnderNoKey, "OSTREL_E_UNDER_NO_KEY", "Token reads under none of the keys"},
    {Status::kAmbiguous, "OSTREL_E_AMBIGUOUS", "Token reads under more than one key"},
    {Status::kBadKeyring, "OSTREL_E_BAD_KEYRING",
     "Keyring needs 1 to 16 strict handles of one text class"},
    {Status::kInputChanged, "OSTREL_E_INPUT_CHANGED", "Input changed during the call"},
};

// Compares each row's status with a counter that starts at 0 and steps after the comparison: row 0
// must hold value 0, row 1 value 1. A swapped, repeated or skipped row makes it false.
constexpr bool eachAtItsValue() {
    int value = 0;
    for (const StatusText& text : kStatusTexts) {
        if (static_cast<int>(text.status) != value++) {
            return false;
        }
    }
    return true;
}
// Stops the build when a row is out of place; otherwise a lookup would return another status's
// text.
static_assert(eachAtItsValue(), "the table is indexed by the status's value");

const StatusText* textOf(int status) noexcept {
    constexpr int kCount = static_cast<int>(sizeof kStatusTexts / sizeof kStatusTexts[0]);
    // Both bounds matter because the status is a plain int: with 26 rows, 0 to 25 find a row,
    // while -1 and 26 give null.
    return status >= 0 && status < kCount ? &kStatusTexts[status] : nullptr;
}

}  // namespace

// Never returns null, so the result can go straight into an exception. The strings are literals:
// callers must not free them.
const char* statusMessage(int status) noexcept {
    const StatusText* text = textOf(status);
    return text != nullptr ? text->message : "Unknown status";
}

// Unlike statusMessage, gives null for an unknown status, so callers must test the result.
const char* statusName(int status) noexcept {
    const StatusText* text = textOf(status);
    return text != nullptr ? text->name : nullptr;
}

bool isKeyStatus(int status) noexcept {
    switch (static_cast<Status>(status)) {
        case Status::kKeyNotSet:
        case Status::kKeyShort:
        case Status::kKeyNul:
        case Status::kKeyBom:
        case Status::kKeyFile:
        case Status::kKeyLineLong:
        case Status::kKeyTwice:
            return true;
        default:
            return false;
    }
}

// Never returns. kOk has no case of its own and would throw std::invalid_argument with "OK", so
// call it only with a failure.
void throwStatus(Status status) {
    const char* message = statusMessage(status);
    // Must come before the switch, whose default would turn key statuses into
    // std::invalid_argument.
    if (isKeyStatus(static_cast<int>(status))) {
        throw std::runtime_error(message);
    }
    switch (status) {
        case Status::kTextLong:
        case Status::kTokenLong:
        case Status::kTooSmall:
            throw std::length_error(message);
        case Status::kNoMemory:
            // std::bad_alloc takes no message, so the table's text is dropped here.
            throw std::bad_alloc();
        default:
            throw std::invalid_argument(message);
    }
}

}  // namespace ostrel
