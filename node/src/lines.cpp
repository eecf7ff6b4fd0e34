// SPDX-License-Identifier: MIT
#include "lines.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "addon.h"
#include "arguments.h"
#include "errors.h"
#include "single.h"

namespace ostrel::node {
namespace {

// A Lines call's arguments: (handles..., input, number), the number being
// the lines before the input (a stream's) or the threads to run on.
struct LinesArguments {
    ostrel_kit_call call;
    napi_value handles[2] = {};
    size_t handleCount = 0;
    napi_value input = nullptr;
    size_t number = 0;
};

bool linesArguments(napi_env env, napi_callback_info info, ostrel_kit_operation operation,
                    LinesArguments* lines) {
    lines->handleCount = handlesOf(operation);
    napi_value args[4];
    if (!argumentsOf(env, info, lines->handleCount + 2, args) ||
        !callOf(env, operation, args, &lines->call)) {
        return false;
    }
    for (size_t i = 0; i < lines->handleCount; ++i) {
        lines->handles[i] = args[i];
    }
    lines->input = args[lines->handleCount];
    return sizeOf(env, args[lines->handleCount + 1], &lines->number);
}

// The arguments and the input's bytes.
bool linesInput(napi_env env, napi_callback_info info, ostrel_kit_operation operation,
                LinesArguments* lines, Bytes* input) {
    return linesArguments(env, info, operation, lines) &&
           input->read(env, lines->input, stringAsOf(operation));
}

// Where a run's failure is: the failing record's line, counted after
// `linesBefore`, when a record failed; else nowhere.
Place placeOf(int status, const ostrel_kit_records& result, size_t linesBefore) {
    Place place;
    if (result.first_status == status && result.first_index != SIZE_MAX) {
        place.line = linesBefore + result.first_index + 1;
    }
    return place;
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

// The output of a synchronous run: a Buffer, made by the driver's one
// allocation on the calling thread.
struct BufferOutput {
    napi_env env;
    napi_value buffer = nullptr;
    size_t capacity = 0;
};

char* allocateBuffer(void* context, size_t capacity) {
    auto* output = static_cast<BufferOutput*>(context);
    void* data = nullptr;
    if (!ok(output->env, napi_create_buffer(output->env, capacity, &data, &output->buffer))) {
        output->buffer = nullptr;  // Node's error (ERR_BUFFER_TOO_LARGE) is pending
        return nullptr;
    }
    output->capacity = capacity;
    return static_cast<char*>(data);
}

// The first `length` bytes of the output as a Buffer of that length: the
// Buffer itself when it is full, else a copy, the Buffer being wiped (the
// driver wiped what lies past `length` already).
napi_value exactBuffer(napi_env env, const BufferOutput& output, char* data, size_t length) {
    if (length == output.capacity) {
        return output.buffer;
    }
    napi_value exact;
    const bool copied = ok(env, napi_create_buffer_copy(env, length, data, nullptr, &exact));
    ostrel_kit_wipe(data, length);
    return copied ? exact : nullptr;
}

// An asynchronous Lines call: the whole run on one of libuv's threads,
// which starts the driver's others. The main thread hands over a copy of the
// input (the caller may change or transfer its memory at once) and takes
// the one output as a Buffer of its own.
struct Job {
    Job() = default;
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    ~Job() {
        ostrel_kit_wipe(input.get(), inputSize);
        dropOutput();
    }

    // The output, wiped and released.
    void dropOutput() {
        ostrel_kit_wipe(out, capacity);
        delete[] out;
        out = nullptr;
        capacity = 0;
    }

    ostrel_kit_call call{};
    unsigned threads = 1;
    napi_ref handles[2] = {};  // keep the handles alive while threads use them
    napi_deferred deferred = nullptr;
    napi_async_work work = nullptr;
    std::unique_ptr<char[]> input;
    size_t inputSize = 0;
    // What the run made.
    int status = OSTREL_OK;
    ostrel_kit_records result{};
    char* out = nullptr;  // new[]: `capacity` bytes, `length` of them written
    size_t capacity = 0;
    size_t length = 0;
};

char* allocateOwn(void* context, size_t capacity) {
    auto* job = static_cast<Job*>(context);
    job->out = new (std::nothrow) char[capacity];
    job->capacity = job->out != nullptr ? capacity : 0;
    return job->out;
}

// The output cut to its length, still on the pool: a bound-sized output
// (an input of a few MiB or less) is copied into one of its length, so
// that the Buffer holds no more memory than it shows.
void fitOutput(Job* job) {
    if (job->length == job->capacity) {
        return;
    }
    char* exact = new (std::nothrow) char[job->length == 0 ? 1 : job->length];
    if (exact == nullptr) {
        return;  // the longer one will do
    }
    std::memcpy(exact, job->out, job->length);
    job->dropOutput();
    job->out = exact;
    job->capacity = job->length == 0 ? 1 : job->length;
}

void runJob(napi_env /*env*/, void* data) {
    auto* job = static_cast<Job*>(data);
    char* out = nullptr;
    job->status =
        ostrel_kit_run_records(&job->call, job->input.get(), job->inputSize, '\n', 0, job->threads,
                               allocateOwn, job, &out, &job->length, &job->result);
    if (job->status == OSTREL_OK) {
        fitOutput(job);
    } else {
        job->dropOutput();
    }
    ostrel_kit_wipe(job->input.get(), job->inputSize);
}

void release(napi_env env, Job* job) {
    for (napi_ref handle : job->handles) {
        if (handle != nullptr) {
            napi_delete_reference(env, handle);
        }
    }
    if (job->work != nullptr) {
        napi_delete_async_work(env, job->work);
    }
    delete job;
}

// Releases the memory of an output Buffer; `hint` is its capacity when it
// holds texts, which are wiped first, and 0 for tokens, which need no wipe
// (33 MB of tokens took 3 ms to wipe on the main thread).
void freeOutput(napi_env /*env*/, void* data, void* hint) {
    ostrel_kit_wipe(data, reinterpret_cast<uintptr_t>(hint));
    delete[] static_cast<char*>(data);
}

bool givesTexts(ostrel_kit_operation operation) {
    return operation == OSTREL_KIT_DECRYPT || operation == OSTREL_KIT_RING_DECRYPT;
}

// The job's output as a Buffer over its own memory, which the Buffer then
// owns; a copy where this Node.js allows no such Buffers.
napi_value outputBuffer(napi_env env, Job* job) {
    napi_value buffer;
    const napi_status status = napi_create_external_buffer(
        env, job->length, job->out, freeOutput,
        reinterpret_cast<void*>(uintptr_t{givesTexts(job->call.operation) ? job->capacity : 0}),
        &buffer);
    if (status == napi_ok) {
        job->out = nullptr;  // the Buffer's now
        job->capacity = 0;
        return buffer;
    }
    if (status == napi_no_external_buffers_allowed &&
        ok(env, napi_create_buffer_copy(env, job->length, job->out, nullptr, &buffer))) {
        return buffer;
    }
    ok(env, status);
    return nullptr;
}

// On the main thread, once the run is done: the promise settled.
void completeJob(napi_env env, napi_status status, void* data) {
    auto* job = static_cast<Job*>(data);
    napi_handle_scope scope;
    napi_open_handle_scope(env, &scope);
    napi_value settled = nullptr;
    bool resolved = false;
    if (status != napi_ok) {
        // Cancelled, as Node may do when its thread ends.
        napi_value message = nullptr;
        napi_create_string_utf8(env, "Cancelled", NAPI_AUTO_LENGTH, &message);
        napi_create_error(env, nullptr, message, &settled);
    } else if (job->status != OSTREL_OK) {
        settled = errorOf(env, job->status, placeOf(job->status, job->result, 0));
    } else {
        settled = outputBuffer(env, job);
        resolved = settled != nullptr;
    }
    if (settled == nullptr) {
        // No value could be made: take the pending exception instead.
        napi_get_and_clear_last_exception(env, &settled);
    }
    if (resolved) {
        napi_resolve_deferred(env, job->deferred, settled);
    } else {
        napi_reject_deferred(env, job->deferred, settled);
    }
    release(env, job);
    napi_close_handle_scope(env, scope);
}

}  // namespace

napi_value lines(napi_env env, napi_callback_info info, ostrel_kit_operation operation) {
    LinesArguments lines;
    Bytes input;
    if (!linesInput(env, info, operation, &lines, &input)) {
        return nullptr;
    }
    BufferOutput output{env};
    ostrel_kit_records result{};
    char* out = nullptr;
    size_t length = 0;
    const int status = ostrel_kit_run_records(&lines.call, input.data(), input.size(), '\n', 0, 1,
                                              allocateBuffer, &output, &out, &length, &result);
    bool pending = false;
    if (status != OSTREL_OK && ok(env, napi_is_exception_pending(env, &pending)) && !pending) {
        throwStatus(env, status, placeOf(status, result, lines.number));
    }
    if (status != OSTREL_OK) {
        return nullptr;
    }
    return withRecords(env, exactBuffer(env, output, out, length), result.records);
}

napi_value linesAsync(napi_env env, napi_callback_info info, ostrel_kit_operation operation) {
    LinesArguments lines;
    Bytes input;
    if (!linesInput(env, info, operation, &lines, &input)) {
        return nullptr;
    }
    auto job = std::unique_ptr<Job>(new (std::nothrow) Job);
    if (job != nullptr) {
        job->input.reset(new (std::nothrow) char[input.size() == 0 ? 1 : input.size()]);
    }
    if (job == nullptr || job->input == nullptr) {
        throwStatus(env, OSTREL_E_NO_MEMORY);
        return nullptr;
    }
    std::memcpy(job->input.get(), input.data(), input.size());
    job->inputSize = input.size();
    job->call = lines.call;
    job->threads = static_cast<unsigned>(lines.number < 1024 ? lines.number : 1024);
    napi_value name;
    napi_value promise;
    for (size_t i = 0; i < lines.handleCount; ++i) {
        if (!ok(env, napi_create_reference(env, lines.handles[i], 1, &job->handles[i]))) {
            release(env, job.release());
            return nullptr;
        }
    }
    if (!ok(env, napi_create_string_utf8(env, "ostrel.lines", NAPI_AUTO_LENGTH, &name)) ||
        !ok(env, napi_create_async_work(env, nullptr, name, runJob, completeJob, job.get(),
                                        &job->work)) ||
        !ok(env, napi_create_promise(env, &job->deferred, &promise))) {
        release(env, job.release());
        return nullptr;
    }
    if (!ok(env, napi_queue_async_work(env, job->work))) {
        napi_value error = nullptr;
        napi_get_and_clear_last_exception(env, &error);
        napi_reject_deferred(env, job->deferred, error);
        release(env, job.release());
        return promise;
    }
    job.release();  // completeJob's now
    return promise;
}

napi_value census(napi_env env, napi_callback_info info) {
    napi_value args[3];
    size_t keys = 0;
    Bytes input;
    if (!argumentsOf(env, info, 3, args) || !sizeOf(env, args[1], &keys)) {
        return nullptr;
    }
    const ostrel_keyring* ring = ringOf(env, args[0]);
    if (ring == nullptr || !input.read(env, args[2], StringAs::kTokenCharacters)) {
        return nullptr;
    }
    size_t sizes[OSTREL_KEYRING_MAX + 3] = {};
    const size_t width = keys + 3;
    if (width > sizeof sizes / sizeof sizes[0]) {
        napi_throw_range_error(env, "ERR_OUT_OF_RANGE", "Not a count");
        return nullptr;
    }
    const int status = ostrel_kit_census(ring, keys, input.data(), input.size(), '\n', 1, sizes);
    if (status != OSTREL_OK) {
        throwStatus(env, status);
        return nullptr;
    }
    napi_value counts;
    if (!ok(env, napi_create_array_with_length(env, width, &counts))) {
        return nullptr;
    }
    for (size_t i = 0; i < width; ++i) {
        napi_value count;
        if (!ok(env, napi_create_double(env, static_cast<double>(sizes[i]), &count)) ||
            !ok(env, napi_set_element(env, counts, static_cast<uint32_t>(i), count))) {
            return nullptr;
        }
    }
    return counts;
}

}  // namespace ostrel::node
