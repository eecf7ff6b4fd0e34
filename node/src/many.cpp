// SPDX-License-Identifier: MIT
#include "many.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "addon.h"
#include "arguments.h"
#include "errors.h"
#include "single.h"

namespace ostrel::node {
namespace {

// The delimiter the items are gathered with: no text holds it (a text's
// NUL byte is refused, and a decrypted one ends a lenient text), so only an
// item that holds it itself goes apart, to a single call of its own.
constexpr char kDelimiter = '\0';

// Bytes of the addon's own, which grow by doubling; wiped as they move and
// when they go, since they hold texts.
class OwnBytes {
public:
    OwnBytes() = default;
    OwnBytes(const OwnBytes&) = delete;
    OwnBytes& operator=(const OwnBytes&) = delete;
    ~OwnBytes() {
        if (data_ != nullptr) {
            ostrel_kit_wipe(data_.get(), capacity_);
        }
    }

    // Room for `capacity` bytes in all; false when it cannot be had.
    bool reserve(size_t capacity) {
        if (capacity <= capacity_) {
            return true;
        }
        std::unique_ptr<char[]> grown(new (std::nothrow) char[capacity]);
        if (grown == nullptr) {
            return false;
        }
        if (data_ != nullptr) {
            std::memcpy(grown.get(), data_.get(), size_);
            ostrel_kit_wipe(data_.get(), capacity_);
        }
        data_ = std::move(grown);
        capacity_ = capacity;
        return true;
    }

    // Room for at least `size` bytes more, at end(); false when it cannot be
    // had.
    bool reserveMore(size_t size) {
        const size_t needed = size_ + size;
        return needed <= capacity_ || reserve(std::max(needed, 2 * capacity_ + 4096));
    }

    // Appends `size` bytes and the delimiter.
    bool appendRecord(const char* bytes, size_t size) {
        if (!reserveMore(size + 1)) {
            return false;
        }
        std::memcpy(end(), bytes, size);
        end()[size] = kDelimiter;
        size_ += size + 1;
        return true;
    }

    // The `size` bytes written at end() and the delimiter after them are
    // taken in.
    void commit(size_t size) {
        end()[size] = kDelimiter;
        size_ += size + 1;
    }

    char* data() { return data_.get(); }
    char* end() { return data_.get() + size_; }
    size_t size() const { return size_; }
    size_t room() const { return capacity_ - size_; }

private:
    std::unique_ptr<char[]> data_;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// A Many call's arguments: (handles..., items, nulls).
struct ManyArguments {
    ostrel_kit_call call;
    napi_value items = nullptr;
    uint32_t count = 0;
    bool nulls = false;
};

bool manyArguments(napi_env env, napi_callback_info info, ostrel_kit_operation operation,
                   ManyArguments* many) {
    const size_t handles = handlesOf(operation);
    napi_value args[4];
    if (!argumentsOf(env, info, handles + 2, args) || !callOf(env, operation, args, &many->call)) {
        return false;
    }
    many->items = args[handles];
    return ok(env, napi_get_array_length(env, many->items, &many->count)) &&
           ok(env, napi_get_value_bool(env, args[handles + 1], &many->nulls));
}

// A handle scope that closes when it goes. The calls below open one for
// each batch of items: the handles of a million items in one scope made
// every collection on the way visit them all, which cost 300 ns an item.
class ItemScope {
public:
    explicit ItemScope(napi_env env) : env_(env) { napi_open_handle_scope(env, &scope_); }
    ItemScope(const ItemScope&) = delete;
    ItemScope& operator=(const ItemScope&) = delete;
    ~ItemScope() {
        if (scope_ != nullptr) {
            napi_close_handle_scope(env_, scope_);
        }
    }

private:
    napi_env env_;
    napi_handle_scope scope_ = nullptr;
};

constexpr uint32_t kItemsPerScope = 256;

// The items, read: those that can go into one records call gathered, each
// followed by the delimiter, and the others set apart.
struct Items {
    OwnBytes gathered;
    std::vector<uint32_t> gatheredAt;  // the item of each gathered record
    std::vector<uint32_t> apart;       // items for single calls, in order
};

// Whether item `i`, of `size` bytes at `bytes`, goes apart: when it holds
// the delimiter, or its result is a string too long for Node.
bool alone(napi_env env, ostrel_kit_operation operation, const char* bytes, size_t size) {
    return std::memchr(bytes, kDelimiter, size) != nullptr || !resultFits(env, operation, size);
}

bool noteItem(napi_env env, std::vector<uint32_t>& list, uint32_t i) {
    try {
        list.push_back(i);
        return true;
    } catch (const std::bad_alloc&) {
        throwStatus(env, OSTREL_E_NO_MEMORY);
        return false;
    }
}

// Room for a string's UTF-8 written straight into the gathered bytes; a
// longer string is measured first. One pass over a short string, where
// measuring and then copying made two.
constexpr size_t kStringRoom = 1024;

// Writes string item `i` straight into the gathered bytes: *done false when
// it must be read as any other item (a token string beyond ASCII, which is
// read as characters). False, with the error thrown, when it cannot be had.
bool gatherString(napi_env env, const ManyArguments& many, uint32_t i, napi_value value,
                  Items* items, bool* done) {
    OwnBytes& gathered = items->gathered;
    *done = false;
    size_t length = 0;
    if (!gathered.reserveMore(kStringRoom + 1)) {
        throwStatus(env, OSTREL_E_NO_MEMORY);
        return false;
    }
    if (!ok(env,
            napi_get_value_string_utf8(env, value, gathered.end(), gathered.room(), &length))) {
        return false;
    }
    if (length + 4 >= gathered.room()) {  // it may have been cut short at a character
        if (!ok(env, napi_get_value_string_utf8(env, value, nullptr, 0, &length))) {
            return false;
        }
        if (!gathered.reserveMore(length + 1)) {
            throwStatus(env, OSTREL_E_NO_MEMORY);
            return false;
        }
        if (!ok(env, napi_get_value_string_utf8(env, value, gathered.end(), length + 1, &length))) {
            return false;
        }
    }
    const char* bytes = gathered.end();
    const bool token = stringAsOf(many.call.operation) == StringAs::kTokenCharacters;
    if (token && std::any_of(bytes, bytes + length, [](char c) { return (c & 0x80) != 0; })) {
        return true;
    }
    *done = true;
    if (alone(env, many.call.operation, bytes, length)) {
        ostrel_kit_wipe(gathered.end(), length);
        return noteItem(env, items->apart, i);
    }
    gathered.commit(length);
    return noteItem(env, items->gatheredAt, i);
}

// Reads item `i` into `items`: false, with the error thrown, when it cannot
// be read.
bool readItem(napi_env env, const ManyArguments& many, uint32_t i, Items* items) {
    napi_value value;
    napi_valuetype type;
    if (!ok(env, napi_get_element(env, many.items, i, &value)) ||
        !ok(env, napi_typeof(env, value, &type))) {
        return false;
    }
    bool done = false;
    if (type == napi_string && !gatherString(env, many, i, value, items, &done)) {
        return false;
    }
    if (done) {
        return true;
    }
    Bytes item;
    if (!item.read(env, value, stringAsOf(many.call.operation))) {
        return false;
    }
    if (alone(env, many.call.operation, item.data(), item.size())) {
        return noteItem(env, items->apart, i);
    }
    if (!items->gathered.appendRecord(item.data(), item.size())) {
        throwStatus(env, OSTREL_E_NO_MEMORY);
        return false;
    }
    return noteItem(env, items->gatheredAt, i);
}

bool readItems(napi_env env, const ManyArguments& many, Items* items) {
    try {
        items->gatheredAt.reserve(many.count);
    } catch (const std::bad_alloc&) {
        throwStatus(env, OSTREL_E_NO_MEMORY);
        return false;
    }
    for (uint32_t batch = 0; batch < many.count; batch += kItemsPerScope) {
        ItemScope scope(env);
        const uint32_t end = std::min(many.count, batch + kItemsPerScope);
        for (uint32_t i = batch; i < end; ++i) {
            if (!readItem(env, many, i, items)) {
                return false;
            }
        }
    }
    return true;
}

// The output of the records call, in the addon's own bytes.
char* allocateOwn(void* context, size_t capacity) {
    auto* out = static_cast<OwnBytes*>(context);
    return out->reserve(capacity) ? out->data() : nullptr;
}

// The gathered records turned by one records call: OSTREL_OK, or the first
// failing record's status without nulls (its index in outcome->first_index);
// any other status is the call's own.
int turnGathered(const ManyArguments& many, Items& items, OwnBytes* out,
                 std::vector<ostrel_record_failure>* failures, ostrel_kit_records* outcome) {
    try {
        failures->resize(many.nulls ? items.gatheredAt.size() : 1);
    } catch (const std::bad_alloc&) {
        return OSTREL_E_NO_MEMORY;
    }
    *outcome = ostrel_kit_records{};
    outcome->failures = failures->data();
    outcome->failures_capacity = failures->size();
    char* written = nullptr;
    size_t length = 0;
    const int status = ostrel_kit_run_records(
        &many.call, items.gathered.data(), items.gathered.size(), kDelimiter,
        many.nulls ? OSTREL_KEEP_GOING : 0u, 1, allocateOwn, out, &written, &length, outcome);
    return outcome->first_status != OSTREL_OK && !many.nulls ? outcome->first_status : status;
}

// The single call of item `index`: its result, or null with its status in
// *status (OSTREL_OK, with the error thrown, when Node-API fails).
napi_value turnAlone(napi_env env, const ManyArguments& many, uint32_t index, int* status) {
    napi_value value;
    Bytes item;
    *status = OSTREL_OK;
    if (!ok(env, napi_get_element(env, many.items, index, &value)) ||
        !item.read(env, value, stringAsOf(many.call.operation))) {
        return nullptr;
    }
    return turnOne(env, many.call, item, status);
}

// Throws the error of item `index`.
void throwAtItem(napi_env env, uint32_t index, int status) {
    Place place;
    place.item = size_t{index} + 1;
    throwStatus(env, status, place);
}

// The results in order: each gathered record's from its place in `out`
// (a failing one's is empty), each item set apart from its single call.
napi_value resultsOf(napi_env env, const ManyArguments& many, const Items& items, OwnBytes& out,
                     const ostrel_kit_records& outcome,
                     const std::vector<ostrel_record_failure>& failures) {
    napi_value results;
    napi_value null;
    if (!ok(env, napi_create_array_with_length(env, many.count, &results)) ||
        !ok(env, napi_get_null(env, &null))) {
        return nullptr;
    }
    const char* next = out.data();
    size_t record = 0;
    size_t apart = 0;
    size_t failing = 0;
    for (uint32_t batch = 0; batch < many.count; batch += kItemsPerScope) {
        ItemScope scope(env);
        const uint32_t end = std::min(many.count, batch + kItemsPerScope);
        for (uint32_t index = batch; index < end; ++index) {
            napi_value value = null;
            int status = OSTREL_OK;
            if (apart < items.apart.size() && items.apart[apart] == index) {
                ++apart;
                value = turnAlone(env, many, index, &status);
                if (value == nullptr && (status == OSTREL_OK || !many.nulls)) {
                    if (status != OSTREL_OK) {
                        throwAtItem(env, index, status);
                    }
                    return nullptr;
                }
                value = value != nullptr ? value : null;
            } else {
                const size_t length = std::strlen(next);  // up to the delimiter, a NUL byte
                const bool failed = failing < outcome.failed && failures[failing].index == record;
                failing += failed ? 1 : 0;
                value = failed ? null : resultOf(env, many.call.operation, next, length);
                next += length + 1;
                ++record;
            }
            if (value == nullptr || !ok(env, napi_set_element(env, results, index, value))) {
                return nullptr;
            }
        }
    }
    return results;
}

}  // namespace

napi_value many(napi_env env, napi_callback_info info, ostrel_kit_operation operation) {
    ManyArguments many;
    Items items;
    if (!manyArguments(env, info, operation, &many) || !readItems(env, many, &items)) {
        return nullptr;
    }
    OwnBytes out;
    std::vector<ostrel_record_failure> failures;
    ostrel_kit_records outcome;
    const int status = turnGathered(many, items, &out, &failures, &outcome);
    if (status == OSTREL_OK) {
        return resultsOf(env, many, items, out, outcome, failures);
    }
    if (outcome.first_status != status) {
        throwStatus(env, status);  // the call's own failure, no item's
        return nullptr;
    }
    // A gathered record fails: the first failing item is it, or one set
    // apart before it.
    const uint32_t failedItem = items.gatheredAt[outcome.first_index];
    for (uint32_t index : items.apart) {
        if (index > failedItem) {
            break;
        }
        ItemScope scope(env);
        int apartStatus = OSTREL_OK;
        if (turnAlone(env, many, index, &apartStatus) == nullptr) {
            if (apartStatus != OSTREL_OK) {
                throwAtItem(env, index, apartStatus);
            }
            return nullptr;
        }
    }
    throwAtItem(env, failedItem, status);
    return nullptr;
}

napi_value joinedMany(napi_env env, napi_callback_info info, ostrel_kit_operation operation) {
    const size_t handles = handlesOf(operation);
    napi_value args[6];
    ostrel_kit_call call;
    uint32_t count = 0;
    size_t units = 0;
    bool nulls = false;
    if (!argumentsOf(env, info, handles + 4, args) || !callOf(env, operation, args, &call) ||
        !ok(env, napi_get_value_uint32(env, args[handles + 1], &count)) ||
        !sizeOf(env, args[handles + 2], &units) ||
        !ok(env, napi_get_value_bool(env, args[handles + 3], &nulls))) {
        return nullptr;
    }
    napi_value fallBack;
    if (!ok(env, napi_get_undefined(env, &fallBack))) {
        return nullptr;
    }
    // The items' bytes, each followed by the delimiter: UTF-8 takes at most
    // three bytes a UTF-16 unit.
    OwnBytes in;
    size_t length = 0;
    if (units > (std::numeric_limits<size_t>::max() - 2) / 3 || !in.reserve(3 * units + 2)) {
        throwStatus(env, OSTREL_E_NO_MEMORY);
        return nullptr;
    }
    if (!ok(env,
            napi_get_value_string_utf8(env, args[handles], in.data(), 3 * units + 2, &length))) {
        return nullptr;
    }
    in.commit(length);
    // Token strings are their characters: any beyond ASCII (more UTF-8
    // bytes than units) is read as one byte by the other path.
    const bool asText = stringAsOf(operation) == StringAs::kUtf8;
    if ((!asText && length != units) ||
        static_cast<size_t>(std::count(in.data(), in.data() + in.size(), kDelimiter)) != count) {
        return fallBack;  // an item holds the delimiter
    }
    OwnBytes out;
    ostrel_record_failure failure = {};
    ostrel_kit_records outcome{};
    outcome.failures = &failure;
    outcome.failures_capacity = 1;
    char* written = nullptr;
    const int status = ostrel_kit_run_records(&call, in.data(), in.size(), kDelimiter,
                                              nulls ? OSTREL_KEEP_GOING : 0u, 1, allocateOwn, &out,
                                              &written, &length, &outcome);
    if (status != OSTREL_OK) {
        if (outcome.first_status == status) {
            throwAtItem(env, static_cast<uint32_t>(outcome.first_index), status);
        } else {
            throwStatus(env, status);
        }
        return nullptr;
    }
    if (outcome.records != count || length - 1 > longestString(env)) {
        return fallBack;
    }
    napi_value results;
    return ok(env, napi_create_string_latin1(env, written, length - 1, &results)) ? results
                                                                                  : nullptr;
}

napi_value attributeMany(napi_env env, napi_callback_info info) {
    napi_value args[3];
    uint32_t count = 0;
    bool nulls = false;
    if (!argumentsOf(env, info, 3, args)) {
        return nullptr;
    }
    const ostrel_keyring* ring = ringOf(env, args[0]);
    napi_value results;
    napi_value null;
    if (ring == nullptr || !ok(env, napi_get_array_length(env, args[1], &count)) ||
        !ok(env, napi_get_value_bool(env, args[2], &nulls)) ||
        !ok(env, napi_create_array_with_length(env, count, &results)) ||
        !ok(env, napi_get_null(env, &null))) {
        return nullptr;
    }
    // No output but an index: each token's own call, no records call to
    // gather them for.
    for (uint32_t batch = 0; batch < count; batch += kItemsPerScope) {
        ItemScope scope(env);
        const uint32_t end = std::min(count, batch + kItemsPerScope);
        for (uint32_t i = batch; i < end; ++i) {
            napi_value item;
            Bytes token;
            if (!ok(env, napi_get_element(env, args[1], i, &item)) ||
                !token.read(env, item, StringAs::kTokenCharacters)) {
                return nullptr;
            }
            size_t index = 0;
            const int status = ostrel_keyring_attribute(ring, token.data(), token.size(), &index);
            napi_value value = null;
            if (status != OSTREL_OK && !nulls) {
                throwAtItem(env, i, status);
                return nullptr;
            }
            if ((status == OSTREL_OK &&
                 !ok(env, napi_create_uint32(env, static_cast<uint32_t>(index), &value))) ||
                !ok(env, napi_set_element(env, results, i, value))) {
                return nullptr;
            }
        }
    }
    return results;
}

}  // namespace ostrel::node
