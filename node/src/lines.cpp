// SPDX-License-Identifier: MIT
#include "lines.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "addon.h"
#include "arguments.h"
#include "errors.h"
#include "records.h"
#include "single.h"
#include "util/wipe.h"

namespace ostrel::node {
namespace {

// No part of an asynchronous call is smaller than this, so that a short
// input does not pay for several trips through the thread pool.
constexpr size_t kMinPartBytes = 64 * 1024;

// A Lines call's arguments: (handle, input, number) or, for rekey,
// (from, to, input, number).
struct LinesArguments {
    RecordsCall call;
    napi_value handles[2] = {};
    napi_value input = nullptr;
    size_t number = 0;
};

bool linesArguments(napi_env env, napi_callback_info info, Turn turn, LinesArguments* lines) {
    const size_t count = turn == Turn::kRekey ? 4 : 3;
    napi_value args[4];
    if (!argumentsOf(env, info, count, args)) {
        return false;
    }
    lines->call.turn = turn;
    lines->handles[0] = args[0];
    lines->call.tokens = tokensOf(env, args[0]);
    if (lines->call.tokens == nullptr) {
        return false;
    }
    if (turn == Turn::kRekey) {
        lines->handles[1] = args[1];
        lines->call.to = tokensOf(env, args[1]);
        if (lines->call.to == nullptr) {
            return false;
        }
    }
    lines->input = args[count - 2];
    return sizeOf(env, args[count - 1], &lines->number);
}

napi_value emptyBuffer(napi_env env) {
    napi_value buffer;
    void* data;
    return ok(env, napi_create_buffer(env, 0, &data, &buffer)) ? buffer : nullptr;
}

// A new Buffer of `capacity` bytes that the call writes into.
napi_value newBuffer(napi_env env, size_t capacity, char** data) {
    napi_value buffer;
    void* bytes = nullptr;
    if (!ok(env, napi_create_buffer(env, capacity, &bytes, &buffer))) {
        return nullptr;
    }
    *data = static_cast<char*>(bytes);
    return buffer;
}

// The first `length` bytes of the Buffer `buffer` (whose bytes are `data`,
// `capacity` of them) as a Buffer of that length: `buffer` itself when it is
// full, else a copy, `buffer` being wiped, since decrypted texts pass through
// its work area.
napi_value exactBuffer(napi_env env, napi_value buffer, char* data, size_t capacity,
                       size_t length) {
    if (length == capacity) {
        return buffer;
    }
    napi_value exact;
    const bool copied = ok(env, napi_create_buffer_copy(env, length, data, nullptr, &exact));
    secureWipe(data, capacity);
    return copied ? exact : nullptr;
}

// [output, records]: the Lines call's Buffer and how many records it read.
napi_value withRecords(napi_env env, napi_value output, size_t records) {
    napi_value pair;
    napi_value count;
    if (output == nullptr || !ok(env, napi_create_array_with_length(env, 2, &pair)) ||
        !ok(env, napi_create_double(env, static_cast<double>(records), &count)) ||
        !ok(env, napi_set_element(env, pair, 0, output)) ||
        !ok(env, napi_set_element(env, pair, 1, count))) {
        return nullptr;
    }
    return pair;
}

napi_value turnLines(napi_env env, napi_callback_info info, Turn turn) {
    LinesArguments lines;
    Bytes input;
    if (!linesArguments(env, info, turn, &lines) ||
        !input.read(env, lines.input, stringAsOf(turn))) {
        return nullptr;
    }
    const RecordsOutcome size = turnRecords(lines.call, input.data(), input.size(), nullptr, 0);
    if (size.status == OSTREL_OK) {
        return withRecords(env, emptyBuffer(env), 0);
    }
    if (size.status != OSTREL_E_TOO_SMALL) {
        throwStatus(env, size.status, {lines.number + size.failed + 1});
        return nullptr;
    }
    char* data = nullptr;
    napi_value buffer = newBuffer(env, size.length, &data);
    if (buffer == nullptr) {
        return nullptr;
    }
    const RecordsOutcome done =
        turnRecords(lines.call, input.data(), input.size(), data, size.length);
    if (done.status != OSTREL_OK) {
        throwStatus(env, done.status, {lines.number + done.failed + 1});
        return nullptr;
    }
    return withRecords(env, exactBuffer(env, buffer, data, size.length, done.length), done.records);
}

// An asynchronous Lines call: the input, copied (the caller's buffer may
// change or go while the threads read), split at lines into parts. Each part
// is sized on the pool, then the main thread makes one Buffer for them all,
// then each part is turned on the pool into its own place in it.
struct Job;

struct Part {
    Job* job = nullptr;
    size_t begin = 0;
    size_t end = 0;
    size_t capacity = 0;  // what its records need, from the sizing
    size_t offset = 0;    // where its output goes
    RecordsOutcome outcome;
    napi_async_work work = nullptr;
};

struct Job {
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    Job() = default;
    ~Job() {
        if (input != nullptr) {
            secureWipe(input.get(), inputSize);
        }
    }

    RecordsCall call;
    napi_ref handles[2] = {};  // keep the handles alive while threads use them
    napi_deferred deferred = nullptr;
    std::unique_ptr<char[]> input;
    size_t inputSize = 0;
    std::vector<Part> parts;
    size_t pending = 0;  // parts whose current step has not completed
    bool cancelled = false;
    napi_ref output = nullptr;
    char* out = nullptr;
    size_t capacity = 0;
};

// Splits the input after newlines into at most `count` parts of about equal
// size, none smaller than kMinPartBytes but the last. False when the memory
// for them cannot be had.
bool splitAtLines(Job& job, size_t count) {
    count = std::max<size_t>(count, 1);
    try {
        job.parts.reserve(count + 1);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const size_t size = job.inputSize;
    const size_t target = std::max(kMinPartBytes, size / count + 1);
    const char* in = job.input.get();
    for (size_t begin = 0; begin < size;) {
        size_t end = size;
        if (size - begin > target) {
            const void* newline =
                std::memchr(in + begin + target - 1, '\n', size - begin - target + 1);
            if (newline != nullptr) {
                end = static_cast<size_t>(static_cast<const char*>(newline) - in) + 1;
            }
        }
        Part part;
        part.job = &job;
        part.begin = begin;
        part.end = end;
        job.parts.push_back(part);  // within the capacity reserved: the parts are at most count
        begin = end;
    }
    return true;
}

void release(napi_env env, Job* job) {
    for (napi_ref handle : job->handles) {
        if (handle != nullptr) {
            napi_delete_reference(env, handle);
        }
    }
    if (job->output != nullptr) {
        napi_delete_reference(env, job->output);
    }
    delete job;
}

void reject(napi_env env, Job* job, napi_value error) {
    if (error == nullptr) {
        // No error object could be made: take the pending exception instead.
        napi_get_and_clear_last_exception(env, &error);
    }
    napi_reject_deferred(env, job->deferred, error);
    release(env, job);
}

// Queues one step for every part: false when none could be queued. A part
// that cannot be queued fails as out of memory, its step never run.
bool queueParts(napi_env env, Job* job, napi_async_execute_callback execute,
                napi_async_complete_callback complete) {
    napi_value name;
    if (!ok(env, napi_create_string_utf8(env, "ostrel.lines", NAPI_AUTO_LENGTH, &name))) {
        return false;
    }
    job->pending = 0;
    for (Part& part : job->parts) {
        if (napi_create_async_work(env, nullptr, name, execute, complete, &part, &part.work) ==
                napi_ok &&
            napi_queue_async_work(env, part.work) == napi_ok) {
            ++job->pending;
            continue;
        }
        if (part.work != nullptr) {
            napi_delete_async_work(env, part.work);
            part.work = nullptr;
        }
        part.outcome = RecordsOutcome{};
        part.outcome.status = OSTREL_E_NO_MEMORY;
    }
    return job->pending > 0;
}

// The last part's step has completed: true, with the work items gone.
bool lastToComplete(napi_env env, Part* part) {
    napi_delete_async_work(env, part->work);
    part->work = nullptr;
    return --part->job->pending == 0;
}

// The first failing part's error, its line counted through the whole input.
napi_value failureOf(napi_env env, const Job& job, const Part& part) {
    const char* in = job.input.get();
    const size_t linesBefore = static_cast<size_t>(std::count(in, in + part.begin, '\n'));
    return errorOf(env, part.outcome.status, {linesBefore + part.outcome.failed + 1});
}

const Part* firstFailing(const Job& job, int success) {
    for (const Part& part : job.parts) {
        if (part.outcome.status != OSTREL_OK && part.outcome.status != success) {
            return &part;
        }
    }
    return nullptr;
}

// The part's records turned into out[0, capacity); with `out` null, sized.
RecordsOutcome turnPart(const Part& part, char* out, size_t capacity) {
    const Job& job = *part.job;
    return turnRecords(job.call, job.input.get() + part.begin, part.end - part.begin, out,
                       capacity);
}

void sizePart(napi_env /*env*/, void* data) {
    auto* part = static_cast<Part*>(data);
    part->outcome = turnPart(*part, nullptr, 0);
    part->capacity = part->outcome.status == OSTREL_E_TOO_SMALL ? part->outcome.length : 0;
}

void writePart(napi_env /*env*/, void* data) {
    auto* part = static_cast<Part*>(data);
    part->outcome = turnPart(*part, part->job->out + part->offset, part->capacity);
}

// Every part is sized: one Buffer for them all, then each is turned into it.
void startWriting(napi_env env, Job* job);

// Every part is written: the parts' results moved together, and the promise
// settled.
void finishWriting(napi_env env, Job* job) {
    if (const Part* failing = firstFailing(*job, OSTREL_OK)) {
        secureWipe(job->out, job->capacity);
        reject(env, job, failureOf(env, *job, *failing));
        return;
    }
    size_t length = 0;
    for (const Part& done : job->parts) {
        if (done.offset != length) {  // a part whose records needed less than their capacity
            std::memmove(job->out + length, job->out + done.offset, done.outcome.length);
        }
        length += done.outcome.length;
    }
    napi_value buffer = nullptr;
    napi_value result = nullptr;
    if (ok(env, napi_get_reference_value(env, job->output, &buffer))) {
        result = exactBuffer(env, buffer, job->out, job->capacity, length);
    }
    if (result == nullptr) {
        reject(env, job, nullptr);
        return;
    }
    napi_resolve_deferred(env, job->deferred, result);
    release(env, job);
}

// The complete callback of a step: the last part to complete takes the job
// on to `next`, on the main thread.
// A step cancelled (as Node may do when its thread ends) takes it no further.
template <void (*next)(napi_env, Job*)>
void completed(napi_env env, napi_status status, void* data) {
    auto* part = static_cast<Part*>(data);
    Job* job = part->job;
    job->cancelled = job->cancelled || status != napi_ok;
    if (!lastToComplete(env, part)) {
        return;
    }
    napi_handle_scope scope;
    napi_open_handle_scope(env, &scope);
    if (job->cancelled) {
        napi_value error = nullptr;
        napi_value message = nullptr;
        napi_create_string_utf8(env, "Cancelled", NAPI_AUTO_LENGTH, &message);
        napi_create_error(env, nullptr, message, &error);
        reject(env, job, error);
    } else {
        next(env, job);
    }
    napi_close_handle_scope(env, scope);
}

void startWriting(napi_env env, Job* job) {
    if (const Part* failing = firstFailing(*job, OSTREL_E_TOO_SMALL)) {
        reject(env, job, failureOf(env, *job, *failing));
        return;
    }
    for (Part& each : job->parts) {
        each.offset = job->capacity;
        job->capacity += each.capacity;
    }
    napi_value buffer = newBuffer(env, job->capacity, &job->out);
    if (buffer == nullptr || !ok(env, napi_create_reference(env, buffer, 1, &job->output)) ||
        !queueParts(env, job, writePart, completed<finishWriting>)) {
        reject(env, job, nullptr);
    }
}

napi_value turnLinesAsync(napi_env env, napi_callback_info info, Turn turn) {
    LinesArguments lines;
    Bytes input;
    if (!linesArguments(env, info, turn, &lines) ||
        !input.read(env, lines.input, stringAsOf(turn))) {
        return nullptr;
    }
    napi_value promise;
    auto job = std::unique_ptr<Job>(new (std::nothrow) Job);
    if (job == nullptr) {
        throwStatus(env, OSTREL_E_NO_MEMORY);
        return nullptr;
    }
    job->call = lines.call;
    if (input.size() == 0) {
        if (!ok(env, napi_create_promise(env, &job->deferred, &promise))) {
            return nullptr;
        }
        napi_resolve_deferred(env, job->deferred, emptyBuffer(env));
        return promise;
    }
    job->input.reset(new (std::nothrow) char[input.size()]);
    if (job->input == nullptr) {
        throwStatus(env, OSTREL_E_NO_MEMORY);
        return nullptr;
    }
    std::memcpy(job->input.get(), input.data(), input.size());
    job->inputSize = input.size();
    if (!splitAtLines(*job, lines.number)) {
        throwStatus(env, OSTREL_E_NO_MEMORY);
        return nullptr;
    }
    for (size_t i = 0; i < (turn == Turn::kRekey ? 2u : 1u); ++i) {
        if (!ok(env, napi_create_reference(env, lines.handles[i], 1, &job->handles[i]))) {
            release(env, job.release());
            return nullptr;
        }
    }
    if (!ok(env, napi_create_promise(env, &job->deferred, &promise))) {
        release(env, job.release());
        return nullptr;
    }
    Job* started = job.release();
    if (!queueParts(env, started, sizePart, completed<startWriting>)) {
        reject(env, started, nullptr);
    }
    return promise;
}

}  // namespace

napi_value encryptLines(napi_env env, napi_callback_info info) {
    return turnLines(env, info, Turn::kEncrypt);
}
napi_value decryptLines(napi_env env, napi_callback_info info) {
    return turnLines(env, info, Turn::kDecrypt);
}
napi_value rekeyLines(napi_env env, napi_callback_info info) {
    return turnLines(env, info, Turn::kRekey);
}
napi_value encryptLinesAsync(napi_env env, napi_callback_info info) {
    return turnLinesAsync(env, info, Turn::kEncrypt);
}
napi_value decryptLinesAsync(napi_env env, napi_callback_info info) {
    return turnLinesAsync(env, info, Turn::kDecrypt);
}
napi_value rekeyLinesAsync(napi_env env, napi_callback_info info) {
    return turnLinesAsync(env, info, Turn::kRekey);
}

}  // namespace ostrel::node
