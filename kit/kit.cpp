// SPDX-License-Identifier: MIT
#include "kit/kit.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__)
#include <sched.h>
#include <sys/mman.h>
#endif

#include "kit/threads.hpp"
#include "util/wipe.h"

namespace {

// Parts a thread gets, so that uneven records even out, but none so small
// that a thread's start costs more than its work.
constexpr std::size_t kPartsPerThread = 4;
constexpr std::size_t kMinPartBytes = 64 * 1024;

// A part up to this long is given the bound from its length alone, a longer
// one the capacity its records need.
constexpr std::size_t kBoundUpTo = OSTREL_KIT_BOUND_UP_TO;

// A part is written a piece of about this many bytes at a time: small, so
// that only the last few pieces of a measured part find less room left than
// their bound (an encrypting piece's bound is 8.5 times its length) and are
// measured again; a records call over it still takes hundreds of records.
constexpr std::size_t kPieceBytes = std::size_t{16} << 10;

constexpr std::size_t kNoFailure = std::numeric_limits<std::size_t>::max();

// The measured rooms of a fresh output are written whole, from start to
// end, so where the system maps huge pages on request, a span of them this
// large asks for them: its first touch then faults 2 MiB at a time rather
// than 4 KiB. Encrypting 4 M 20-byte lines into 196 MB spent 17.5 ns a
// record in the kernel with small pages and about 2 with huge ones. Rooms
// of the bound are not advised: their calls write a third of them or less,
// and a huge page is zeroed whole at its first touch (200,000 20-byte lines
// on 4 threads had the kernel zero 32 MB for 10 written, a tenth of the
// call's time). Only advice: the memory stays the binding's.
constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

void adviseHugePages(char* output, std::size_t span) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (span < 2 * kHugePageBytes) {
        return;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(output);
    const std::uintptr_t begin = (start + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
    const std::uintptr_t end = (start + span) & ~(kHugePageBytes - 1);
    if (end > begin) {
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
#else
    (void)output;
    (void)span;
#endif
}

// Consecutive whole records of the input, [begin, end), and what their call
// made of them.
struct Part {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t room = 0;    // the capacity its call is given
    std::size_t offset = 0;  // where its output starts
    std::size_t written = 0;
    std::size_t records = 0;
    std::size_t failed = 0;
    std::vector<ostrel_record_failure> failures;
    int status = OSTREL_OK;
    bool measured = false;  // its room is its records' need, not the bound
};

// Where the records from `begin` on, up to `end`, are cut: just after the
// first delimiter at least `target` bytes on, or at `end`.
std::size_t cutAfter(const char* in, std::size_t begin, std::size_t end, char delimiter,
                     std::size_t target) {
    if (end - begin <= target) {
        return end;
    }
    const void* found = std::memchr(in + begin + target - 1, delimiter, end - begin - target + 1);
    return found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - in) + 1
                            : end;
}

std::vector<Part> partsOf(const char* in, std::size_t length, char delimiter, std::size_t target) {
    std::vector<Part> parts;
    for (std::size_t begin = 0; begin < length;) {
        Part part;
        part.begin = begin;
        part.end = cutAfter(in, begin, length, delimiter, target);
        begin = part.end;
        parts.push_back(std::move(part));
    }
    return parts;
}

std::size_t boundOf(ostrel_kit_operation operation, unsigned flags, std::size_t length) {
    switch (operation) {
        case OSTREL_KIT_ENCRYPT:
            return ostrel_encrypt_records_bound(length);
        case OSTREL_KIT_DECRYPT:
            return ostrel_decrypt_records_bound(length);
        case OSTREL_KIT_RING_DECRYPT:
            return (flags & OSTREL_KEEP_INPUT) != 0 ? ostrel_rekey_records_bound(length)
                                                    : ostrel_decrypt_records_bound(length);
        default:
            return ostrel_rekey_records_bound(length);
    }
}

ostrel_records_result resultFor(std::vector<ostrel_record_failure>& failures) {
    ostrel_records_result result{};
    result.size = sizeof result;
    result.failures = failures.data();
    result.failures_capacity = failures.size();
    return result;
}

// The part's capacity: its bound, or its records' own need (the size query:
// no output, capacity 0; only a check before any record fails it).
void size(const ostrel_kit_call& call, const char* in, char delimiter, unsigned flags, Part& part) {
    const std::size_t length = part.end - part.begin;
    if (!part.measured) {
        part.room = boundOf(call.operation, flags, length);
        return;
    }
    std::vector<ostrel_record_failure> none;
    ostrel_records_result result = resultFor(none);
    std::size_t needed = 0;
    const int status = ostrel_kit_run_part(&call, in + part.begin, length, delimiter, flags,
                                           nullptr, 0, &needed, &result);
    if (status == OSTREL_E_TOO_SMALL) {
        part.room = needed;
    } else {
        part.status = status;
    }
}

// Turns the part's records into the room size() found for them, a piece of
// about kPieceBytes at a time written after the one before, each given what
// is left of the room: while that holds the piece's bound, the records call
// writes without measuring the piece, which a measured part's size() did
// already (a second pass over the records, 5 of the 50 ns a 20-byte record
// takes to encrypt on one thread). Too small now: the records changed in
// between (another writer's input).
void process(const ostrel_kit_call& call, const char* in, char delimiter, unsigned flags, char* out,
             Part& part) {
    std::size_t begin = part.begin;
    do {
        const std::size_t end = cutAfter(in, begin, part.end, delimiter, kPieceBytes);
        const std::size_t listed = std::min(part.failed, part.failures.size());
        ostrel_records_result result = resultFor(part.failures);
        result.failures += listed;
        result.failures_capacity -= listed;
        std::size_t written = 0;
        part.status = ostrel_kit_run_part(&call, in + begin, end - begin, delimiter, flags,
                                          out + part.offset + part.written,
                                          part.room - part.written, &written, &result);
        const std::size_t added = std::min(result.failed, result.failures_capacity);
        for (std::size_t i = 0; i < added; ++i) {
            result.failures[i].index += part.records;
            result.failures[i].offset += begin - part.begin;
        }
        part.records += result.records;
        part.failed += result.failed;
        if (part.status == OSTREL_OK) {
            part.written += written;  // a failing call's is 0, or the room it wanted
        }
        begin = end;
    } while (part.status == OSTREL_OK && begin < part.end);
    if (part.status == OSTREL_E_TOO_SMALL) {
        part.status = OSTREL_E_INPUT_CHANGED;
    }
}

// Moves the parts' outputs together at the start of `out`; returns their
// length. Every part starts at or after the end of those before it.
std::size_t compact(const std::vector<Part>& parts, char* out) {
    std::size_t end = 0;
    for (const Part& part : parts) {
        if (part.offset != end) {
            std::memmove(out + end, out + part.offset, part.written);
        }
        end += part.written;
    }
    return end;
}

// Wipes what the parts wrote past the first `length` bytes of `out`, the
// records moved together there: copies of them that the compaction left.
// Nothing else was written (each call wipes what its run leaves past its
// output), so the rest stays untouched: a bound-sized output is mostly
// memory never touched, and wiping all of it past the records made a 4 MB
// input's encryptLinesAsync in Node.js take 17 ms where it takes 6 to 9.
void wipeCopies(const std::vector<Part>& parts, char* out, std::size_t length) {
    for (const Part& part : parts) {
        const std::size_t end = part.offset + part.written;
        if (end > length) {
            const std::size_t from = std::max(part.offset, length);
            ostrel_kit_wipe(out + from, end - from);
        }
    }
}

// Gathers the parts' counts and failures, numbered in the whole input, into
// `result`; returns the first failing part's status, or OSTREL_OK.
int summarise(const std::vector<Part>& parts, ostrel_kit_records& result) {
    std::size_t before = 0;
    std::size_t listed = 0;
    for (const Part& part : parts) {
        const std::size_t kept = std::min(part.failed, part.failures.size());
        for (std::size_t i = 0; i < kept && listed < result.failures_capacity; ++i, ++listed) {
            ostrel_record_failure failure = part.failures[i];
            failure.index += before;
            failure.offset += part.begin;
            result.failures[listed] = failure;
        }
        if (part.failed != 0 && result.first_status == OSTREL_OK && !part.failures.empty()) {
            result.first_status = part.failures.front().status;
            result.first_index = before + part.failures.front().index;
        }
        result.failed += part.failed;
        before += part.records;
        if (part.status != OSTREL_OK) {
            // Without OSTREL_KEEP_GOING, the first failing record's; with
            // it, a check that failed the whole part.
            result.records = before;
            return part.status;
        }
    }
    result.records = before;
    return OSTREL_OK;
}

}  // namespace

extern "C" {

void ostrel_kit_wipe(void* data, std::size_t size) noexcept {
    if (size != 0) {
        ostrel::secureWipe(data, size);
    }
}

unsigned ostrel_kit_usable_cpus(void) noexcept {
#if defined(_WIN32)
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        unsigned count = 0;
        for (; process != 0; process &= process - 1) {
            ++count;
        }
        return count;
    }
#elif defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&set));
    }
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

std::size_t ostrel_kit_capacity(std::size_t bytes) noexcept {
    return std::max<std::size_t>(bytes, 1);
}

void ostrel_kit_for_each_piece(std::size_t count, std::size_t claim, unsigned threads,
                               ostrel_kit_piece_work work, void* context) noexcept {
    ostrel::kit::forEachPiece(count, claim, threads, [&](std::size_t i) { work(context, i); });
}

int ostrel_kit_run(const ostrel_kit_call* call, const char* in, std::size_t in_length, char* out,
                   std::size_t capacity, std::size_t* out_length, std::size_t* index) noexcept {
    if (call == nullptr) {
        return OSTREL_E_NULL_ARGUMENT;
    }
    std::size_t unused = 0;
    std::size_t* const place = index != nullptr ? index : &unused;
    switch (call->operation) {
        case OSTREL_KIT_ENCRYPT:
            return ostrel_encrypt(call->tokens, in, in_length, out, capacity, out_length);
        case OSTREL_KIT_DECRYPT:
            return ostrel_decrypt(call->tokens, in, in_length, out, capacity, out_length);
        case OSTREL_KIT_REKEY:
            return ostrel_rekey(call->tokens, call->to, in, in_length, out, capacity, out_length);
        case OSTREL_KIT_RING_DECRYPT:
            return ostrel_keyring_decrypt(call->ring, in, in_length, out, capacity, out_length,
                                          place);
        case OSTREL_KIT_RING_REKEY:
            return ostrel_keyring_rekey(call->ring, in, in_length, out, capacity, out_length,
                                        place);
    }
    return OSTREL_E_NULL_ARGUMENT;
}

std::size_t ostrel_kit_capacity_of(const ostrel_kit_call* call, std::size_t in_length) noexcept {
    switch (call->operation) {
        case OSTREL_KIT_ENCRYPT:
            return ostrel_token_capacity(in_length);
        case OSTREL_KIT_DECRYPT:
        case OSTREL_KIT_RING_DECRYPT:
            return ostrel_text_capacity(in_length);
        default:
            return ostrel_rekey_capacity(in_length);
    }
}

int ostrel_kit_run_part(const ostrel_kit_call* call, const char* in, std::size_t in_length,
                        char delimiter, unsigned flags, char* out, std::size_t capacity,
                        std::size_t* out_length, ostrel_records_result* result) noexcept {
    if (call == nullptr) {
        return OSTREL_E_NULL_ARGUMENT;
    }
    switch (call->operation) {
        case OSTREL_KIT_ENCRYPT:
            return ostrel_encrypt_records(call->tokens, in, in_length, delimiter, flags, out,
                                          capacity, out_length, result);
        case OSTREL_KIT_DECRYPT:
            return ostrel_decrypt_records(call->tokens, in, in_length, delimiter, flags, out,
                                          capacity, out_length, result);
        case OSTREL_KIT_REKEY:
            return ostrel_rekey_records(call->tokens, call->to, in, in_length, delimiter, flags,
                                        out, capacity, out_length, result);
        case OSTREL_KIT_RING_DECRYPT:
            return ostrel_keyring_decrypt_records(call->ring, in, in_length, delimiter, flags, out,
                                                  capacity, out_length, result, nullptr);
        case OSTREL_KIT_RING_REKEY:
            return ostrel_keyring_rekey_records(call->ring, in, in_length, delimiter, flags, out,
                                                capacity, out_length, result, nullptr);
    }
    return OSTREL_E_NULL_ARGUMENT;
}

int ostrel_kit_run_records(const ostrel_kit_call* call, const char* in, std::size_t in_length,
                           char delimiter, unsigned flags, unsigned threads,
                           ostrel_kit_allocate allocate, void* context, char** out,
                           std::size_t* out_length, ostrel_kit_records* result) noexcept {
    ostrel_kit_records ignored{};
    ostrel_kit_records& summary = result != nullptr ? *result : ignored;
    summary.records = summary.failed = 0;
    summary.first_status = OSTREL_OK;
    summary.first_index = kNoFailure;
    if (call == nullptr || allocate == nullptr || out == nullptr || out_length == nullptr ||
        (summary.failures == nullptr && summary.failures_capacity != 0)) {
        return OSTREL_E_NULL_ARGUMENT;
    }
    *out = nullptr;
    *out_length = 0;
    threads = std::max(threads, 1u);
    const bool keepGoing = (flags & OSTREL_KEEP_GOING) != 0;
    const bool measured = (flags & OSTREL_KIT_MEASURED) != 0;
    flags &= ~OSTREL_KIT_MEASURED;
    try {
        const std::size_t target = std::max(kMinPartBytes, in_length / (threads * kPartsPerThread));
        std::vector<Part> parts = partsOf(in, in_length, delimiter, target);
        // A part keeps the failures the caller wants listed, and the first.
        const std::size_t listed =
            keepGoing ? std::max<std::size_t>(summary.failures_capacity, 1) : 1;
        bool measuring = false;
        for (Part& part : parts) {
            part.failures.resize(listed);
            part.measured = measured || part.end - part.begin > kBoundUpTo;
            measuring = measuring || part.measured;
        }
        // Bounds take no time: threads only for measuring.
        ostrel::kit::forEachPiece(parts.size(), 1, measuring ? threads : 1, [&](std::size_t i) {
            size(*call, in, delimiter, flags, parts[i]);
        });
        std::size_t room = 0;
        // The measured rooms at the start: only the last part may be short.
        std::size_t measuredSpan = 0;
        for (Part& part : parts) {
            if (part.status != OSTREL_OK) {
                return part.status;  // a check before any record: the same in every part
            }
            if (part.room > std::numeric_limits<std::size_t>::max() - room) {
                return OSTREL_E_NO_MEMORY;
            }
            part.offset = room;
            room += part.room;
            if (part.measured && measuredSpan == part.offset) {
                measuredSpan = room;
            }
        }
        const std::size_t capacity = ostrel_kit_capacity(room);
        char* output = allocate(context, capacity);
        if (output == nullptr) {
            return OSTREL_E_NO_MEMORY;
        }
        *out = output;
        adviseHugePages(output, measuredSpan);
        if (parts.empty()) {
            // No record: the records call still makes its checks.
            Part none;
            none.room = capacity;
            none.failures.resize(1);
            process(*call, in, delimiter, flags, output, none);
            ostrel_kit_wipe(output, capacity);
            return none.status;
        }
        ostrel::kit::forEachPiece(parts.size(), 1, threads, [&](std::size_t i) {
            process(*call, in, delimiter, flags, output, parts[i]);
        });
        const int status = summarise(parts, summary);
        const std::size_t length = status == OSTREL_OK ? compact(parts, output) : 0;
        wipeCopies(parts, output, length);
        *out_length = length;
        return status;
    } catch (const std::exception&) {
        if (*out != nullptr) {
            ostrel_kit_wipe(*out, 1);
        }
        return OSTREL_E_NO_MEMORY;
    }
}

int ostrel_kit_census(const ostrel_keyring* ring, std::size_t keys, const char* in,
                      std::size_t in_length, char delimiter, unsigned threads,
                      std::size_t* sizes) noexcept {
    if (ring == nullptr || sizes == nullptr) {
        return OSTREL_E_NULL_ARGUMENT;
    }
    const std::size_t width = keys + 3;
    std::fill(sizes, sizes + width, std::size_t{0});
    threads = std::max(threads, 1u);
    try {
        const std::size_t target = std::max(kMinPartBytes, in_length / (threads * kPartsPerThread));
        std::vector<Part> parts = partsOf(in, in_length, delimiter, target);
        std::vector<std::size_t> counts(parts.size() * width, 0);
        ostrel::kit::forEachPiece(parts.size(), 1, threads, [&](std::size_t i) {
            Part& part = parts[i];
            const char* const start = in + part.begin;
            const std::size_t length = part.end - part.begin;
            std::vector<ostrel_record_failure> none;
            ostrel_records_result result = resultFor(none);
            std::size_t needed = 0;
            part.status =
                ostrel_keyring_decrypt_records(ring, start, length, delimiter, OSTREL_KEEP_GOING,
                                               nullptr, 0, &needed, &result, nullptr);
            if (part.status != OSTREL_E_TOO_SMALL) {
                return;
            }
            std::unique_ptr<char[]> scratch(new (std::nothrow) char[needed]);
            if (!scratch) {
                part.status = OSTREL_E_NO_MEMORY;
                return;
            }
            result = resultFor(none);
            part.status = ostrel_keyring_decrypt_records(
                ring, start, length, delimiter, OSTREL_KEEP_GOING, scratch.get(), needed,
                &part.written, &result, counts.data() + i * width);
            ostrel_kit_wipe(scratch.get(), needed);
        });
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (parts[i].status != OSTREL_OK) {
                return parts[i].status;
            }
            for (std::size_t k = 0; k < width; ++k) {
                sizes[k] += counts[i * width + k];
            }
        }
        return OSTREL_OK;
    } catch (const std::exception&) {
        return OSTREL_E_NO_MEMORY;
    }
}

}  // extern "C"
