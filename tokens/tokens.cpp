// SPDX-License-Identifier: MIT
// The C interface: a handle is the core's KeyedTokens, and every call a thin
// layer over the core, which allocates nothing and throws nothing per call.
#include "ostrel/tokens.h"

#include <new>

#include "core/key.h"
#include "core/keyed.h"
#include "core/status.h"
#include "core/token.h"

struct ostrel_tokens {
    ostrel::KeyedTokens keyed;
};

namespace {

using ostrel::KeyMaterial;
using ostrel::Status;

constexpr unsigned kKnownFlags = OSTREL_LENIENT;
static_assert(ostrel::kKeyCheckCapacity == OSTREL_KEY_CHECK_CAPACITY,
              "the header's capacity is the core's");

int statusCode(Status status) {
    return static_cast<int>(status);
}

// The first checks of every new handle: the null pointers (the handle's
// place, and `source` where the key comes from one), then the flags.
Status startHandle(ostrel_tokens** tokens, unsigned flags, const void* source = "") {
    if (tokens == nullptr) {
        return Status::kNullArgument;
    }
    *tokens = nullptr;
    if (source == nullptr) {
        return Status::kNullArgument;
    }
    return (flags & ~kKnownFlags) != 0 ? Status::kBadFlags : Status::kOk;
}

// Keys a new handle once the key material has been taken; `status` is how
// taking it went.
int finishHandle(ostrel_tokens** tokens, const KeyMaterial& key, Status status, unsigned flags) {
    if (status != Status::kOk) {
        return statusCode(status);
    }
    const auto strictness =
        (flags & OSTREL_LENIENT) != 0 ? ostrel::Strictness::kLenient : ostrel::Strictness::kStrict;
    *tokens = new (std::nothrow) ostrel_tokens{ostrel::KeyedTokens(key, strictness)};
    return statusCode(*tokens == nullptr ? Status::kNoMemory : Status::kOk);
}

}  // namespace

extern "C" {

int ostrel_tokens_new(ostrel_tokens** tokens, const char* key_text, size_t key_length,
                      unsigned flags) {
    Status status = startHandle(tokens, flags);
    if (status != Status::kOk) {
        return statusCode(status);
    }
    KeyMaterial key;
    status = key.take(key_text, key_length, ostrel::KeyRules::kStrict);
    return finishHandle(tokens, key, status, flags);
}

int ostrel_tokens_from_env(ostrel_tokens** tokens, unsigned flags) {
    Status status = startHandle(tokens, flags);
    if (status != Status::kOk) {
        return statusCode(status);
    }
    KeyMaterial key;
    status = ostrel::loadEnvironmentKey(key);
    return finishHandle(tokens, key, status, flags);
}

int ostrel_tokens_from_file(ostrel_tokens** tokens, const char* path, unsigned flags) {
    Status status = startHandle(tokens, flags, path);
    if (status != Status::kOk) {
        return statusCode(status);
    }
    KeyMaterial key;
    status = ostrel::loadKeyFile(key, path);
    return finishHandle(tokens, key, status, flags);
}

void ostrel_tokens_free(ostrel_tokens* tokens) {
    delete tokens;  // the engine wipes its key-derived tables as it ends
}

size_t ostrel_token_capacity(size_t text_bytes) {
    return ostrel::tokenCapacity(text_bytes);
}

size_t ostrel_text_capacity(size_t token_chars) {
    return ostrel::textCapacity(token_chars);
}

size_t ostrel_rekey_capacity(size_t token_chars) {
    return ostrel::rekeyCapacity(token_chars);
}

int ostrel_encrypt(const ostrel_tokens* tokens, const char* text, size_t text_bytes, char* token,
                   size_t capacity, size_t* token_length) {
    if (tokens == nullptr) {
        return statusCode(ostrel::refuse(Status::kNullArgument, token, capacity, token_length));
    }
    return statusCode(tokens->keyed.encrypt(text, text_bytes, token, capacity, token_length));
}

int ostrel_decrypt(const ostrel_tokens* tokens, const char* token, size_t token_chars, char* text,
                   size_t capacity, size_t* text_length) {
    if (tokens == nullptr) {
        return statusCode(ostrel::refuse(Status::kNullArgument, text, capacity, text_length));
    }
    return statusCode(tokens->keyed.decrypt(token, token_chars, text, capacity, text_length));
}

int ostrel_rekey(const ostrel_tokens* from, const ostrel_tokens* to, const char* token,
                 size_t token_chars, char* new_token, size_t capacity, size_t* new_token_length) {
    if (from == nullptr || to == nullptr) {
        return statusCode(
            ostrel::refuse(Status::kNullArgument, new_token, capacity, new_token_length));
    }
    return statusCode(
        from->keyed.rekey(to->keyed, token, token_chars, new_token, capacity, new_token_length));
}

int ostrel_key_check(const ostrel_tokens* tokens, char* out, size_t capacity, size_t* length) {
    if (tokens == nullptr) {
        return statusCode(ostrel::refuse(Status::kNullArgument, out, capacity, length));
    }
    return statusCode(tokens->keyed.keyCheck(out, capacity, length));
}

const char* ostrel_strerror(int status) {
    return ostrel::statusMessage(status);
}

const char* ostrel_status_name(int status) {
    return ostrel::statusName(status);
}

int ostrel_status_is_key_error(int status) {
    return ostrel::isKeyStatus(status) ? 1 : 0;
}

const char* ostrel_version(void) {
    return OSTREL_PROJECT_VERSION;
}

}  // extern "C"
