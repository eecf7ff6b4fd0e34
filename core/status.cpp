// SPDX-License-Identifier: MIT
#include "core/status.h"

#include <new>
#include <stdexcept>

namespace ostrel {

const char* statusMessage(int status) noexcept {
    switch (static_cast<Status>(status)) {
        case Status::kOk:
            return "OK";
        case Status::kNullArgument:
            return "Argument is null";
        case Status::kBadFlags:
            return "Unknown flags";
        case Status::kKeyNotSet:
            return "Key text is not set";
        case Status::kKeyShort:
            return "Key text is shorter than 20 bytes";
        case Status::kKeyNul:
            return "Key text holds a NUL byte";
        case Status::kKeyBom:
            return "Key text starts with a byte-order mark";
        case Status::kKeyFile:
            return "Key file cannot be read";
        case Status::kKeyLineLong:
            return "Key file's first line is longer than 4096 bytes";
        case Status::kTextNull:
            return "Text is null";
        case Status::kTokenNull:
            return "Token is null";
        case Status::kTextEmpty:
            return "Text is empty";
        case Status::kTextLong:
            return "Text is too long";
        case Status::kTextNul:
            return "Text holds a NUL byte";
        case Status::kNotWhole:
            return "Text would not come back whole: it ends in a byte from 1 to 7 at a multiple of "
                   "8 bytes";
        case Status::kTokenEmpty:
            return "Token is empty";
        case Status::kTokenLength:
            return "Token length is not a multiple of 16";
        case Status::kTokenLong:
            return "Token is too long";
        case Status::kNotHex:
            return "Token holds a character that is not a lowercase hex digit";
        case Status::kTokenTextNul:
            return "Token's text holds a NUL byte";
        case Status::kBufferLength:
            return "Incorrect buffer length";
        case Status::kTooSmall:
            return "Output buffer is too small";
        case Status::kNoMemory:
            return "Out of memory";
    }
    return "Unknown status";
}

void throwStatus(Status status) {
    const char* message = statusMessage(status);
    switch (status) {
        case Status::kKeyNotSet:
        case Status::kKeyShort:
        case Status::kKeyNul:
        case Status::kKeyBom:
        case Status::kKeyFile:
        case Status::kKeyLineLong:
            throw std::runtime_error(message);
        case Status::kTextLong:
        case Status::kTokenLong:
        case Status::kTooSmall:
            throw std::length_error(message);
        case Status::kNoMemory:
            throw std::bad_alloc();
        default:
            throw std::invalid_argument(message);
    }
}

}  // namespace ostrel
