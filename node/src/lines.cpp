// SPDX-License-Identifier: MIT
#include "lines.h"

#include <cstdint>
#include <cstdlib>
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

bool givesTexts(ostrel_kit_operation operation) {
    return operation == OSTREL_KIT_DECRYPT || operation == OSTREL_KIT_RING_DECRYPT;
}

// The longest output a synchronous run writes into the environment's
// scratch memory, to be copied into a Buffer of its length: below a few MiB
// the driver gives each part the bound of its length, several times the
// tokens of short texts, and a Buffer of the bound for each 64 KiB chunk of
// a stream cost 15% more than that copy (glibc maps and unmaps each such
// Buffer afresh, and Node collects more often for them).
constexpr size_t kScratchUpTo = size_t{16} << 20;

// The output of a synchronous run: the scratch memory, or a Buffer for a
// longer output, made by the driver's one allocation on the calling thread.
struct SyncOutput {
    napi_env env;
    napi_value buffer = nullptr;  // when it is no scratch
    char* data = nullptr;
    size_t capacity = 0;
};

char* allocateSync(void* context, size_t capacity) {
    auto* output = static_cast<SyncOutput*>(context);
    Addon* addon = addonOf(output->env);
    if (capacity <= kScratchUpTo && addon != nullptr) {
        if (capacity > addon->scratchSize) {
            addon->scratch.reset(new (std::nothrow) char[capacity]);
            addon->scratchSize = addon->scratch != nullptr ? capacity : 0;
        }
        output->data = addon->scratch.get();
    } else {
        void* data = nullptr;
        if (!ok(output->env, napi_create_buffer(output->env, capacity, &data, &output->buffer))) {
            output->buffer = nullptr;  // Node's error (ERR_BUFFER_TOO_LARGE) is pending
            return nullptr;
        }
        output->data = static_cast<char*>(data);
    }
    output->capacity = output->data != nullptr ? capacity : 0;
    return output->data;
}

// The first `length` bytes of the output as a Buffer of that length: the
// Buffer itself when it is full, else a copy, texts being wiped where they
// were (the driver wiped what it wrote past `length` already).
napi_value exactBuffer(napi_env env, const SyncOutput& output, size_t length, bool texts) {
    if (output.buffer != nullptr && length == output.capacity) {
        return output.buffer;
    }
    napi_value exact;
    const bool copied = ok(env, napi_create_buffer_copy(env, length, output.data, nullptr, &exact));
    if (texts || output.buffer != nullptr) {
        ostrel_kit_wipe(output.data, length);
    }
    return copied ? exact : nullptr;
}

// An asynchronous run's output: memory of the addon's own, which the driver
// asks for once on the pool thread and writes straight into, then made a
// Buffer on the main thread without a copy. Each part is given the capacity
// its records need (OSTREL_KIT_MEASURED), never its bound: the bound of
// 200,000 20-byte lines, 35.7 MB, is more than glibc ever reuses, so each
// call mapped it afresh, faulted in the 9.8 MB of tokens page by page and
// then moved the parts together through untouched pages; the driver took
// 7 to 8 ms on 4 threads for that, and 2 to 3 ms with the measuring pass.
class Output {
public:
    Output() = default;
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    ~Output() { drop(); }

    // The driver's allocate: at most `largest` bytes, the most a Buffer holds.
    static char* allocate(void* context, size_t capacity) {
        auto* output = static_cast<Output*>(context);
        output->tooLarge_ = capacity > output->largest;
        output->data_ = output->tooLarge_ ? nullptr : static_cast<char*>(std::malloc(capacity));
        return output->data_;
    }

    // The run wrote `length` bytes (and wiped what it wrote past them).
    void wrote(size_t length, ostrel_kit_operation operation) {
        length_ = length;
        texts_ = givesTexts(operation);
    }

    // The output as a Buffer over this memory, which the Buffer then owns; a
    // copy where this Node.js allows no such Buffers. A run that failed for
    // want of a Buffer large enough throws Node's own error
    // (ERR_BUFFER_TOO_LARGE). On the main thread.
    napi_value buffer(napi_env env) {
        napi_value buffer;
        void* unused = nullptr;
        if (tooLarge_) {
            if (ok(env, napi_create_buffer(env, largest + 1, &unused, &buffer))) {
                throwStatus(env, OSTREL_E_NO_MEMORY);
            }
            return nullptr;
        }
        // The length of texts, to be wiped when the Buffer goes; tokens need
        // no wipe (33 MB of them took 3 ms of the main thread).
        void* wipe = reinterpret_cast<void*>(uintptr_t{texts_ ? length_ : 0});
        const napi_status status =
            napi_create_external_buffer(env, length_, data_, release, wipe, &buffer);
        if (status == napi_ok) {
            data_ = nullptr;  // the Buffer's now
            return buffer;
        }
        if (status == napi_no_external_buffers_allowed &&
            ok(env, napi_create_buffer_copy(env, length_, data_, nullptr, &buffer))) {
            return buffer;
        }
        ok(env, status);
        return nullptr;
    }

    // Wiped as far as it was written, and given back.
    void drop() {
        release(nullptr, data_, reinterpret_cast<void*>(uintptr_t{length_}));
        data_ = nullptr;
    }

    bool tooLarge() const { return tooLarge_; }

    size_t largest = 0;

private:
    static void release(napi_env /*env*/, void* data, void* wipe) {
        if (data != nullptr) {
            ostrel_kit_wipe(data, reinterpret_cast<uintptr_t>(wipe));
            std::free(data);
        }
    }

    char* data_ = nullptr;
    size_t length_ = 0;
    bool texts_ = false;
    bool tooLarge_ = false;
};

// An asynchronous Lines call: the whole run on one of libuv's threads,
// which starts the driver's others. The main thread hands over a copy of the
// input (the caller may change or transfer its memory at once) and takes
// the one output as a Buffer of its own.
struct Job {
    Job() = default;
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    ~Job() { ostrel_kit_wipe(input.get(), inputSize); }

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
    Output output;
};

void runJob(napi_env /*env*/, void* data) {
    auto* job = static_cast<Job*>(data);
    char* out = nullptr;
    size_t length = 0;
    job->status = ostrel_kit_run_records(&job->call, job->input.get(), job->inputSize, '\n',
                                         OSTREL_KIT_MEASURED, job->threads, Output::allocate,
                                         &job->output, &out, &length, &job->result);
    job->output.wrote(job->status == OSTREL_OK ? length : 0, job->call.operation);
    // Wiped and given back here, off the main thread.
    ostrel_kit_wipe(job->input.get(), job->inputSize);
    job->input.reset();
    job->inputSize = 0;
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
    } else if (job->status != OSTREL_OK && !job->output.tooLarge()) {
        settled = errorOf(env, job->status, placeOf(job->status, job->result, 0));
    } else {
        settled = job->output.buffer(env);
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
    SyncOutput output{env};
    ostrel_kit_records result{};
    char* out = nullptr;
    size_t length = 0;
    const int status = ostrel_kit_run_records(&lines.call, input.data(), input.size(), '\n', 0, 1,
                                              allocateSync, &output, &out, &length, &result);
    bool pending = false;
    if (status != OSTREL_OK && ok(env, napi_is_exception_pending(env, &pending)) && !pending) {
        throwStatus(env, status, placeOf(status, result, lines.number));
    }
    if (status != OSTREL_OK) {
        return nullptr;
    }
    return withRecords(env, exactBuffer(env, output, length, givesTexts(operation)),
                       result.records);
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
    job->output.largest = largestBuffer(env);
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
