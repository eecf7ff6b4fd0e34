// SPDX-License-Identifier: MIT
#include "bulk.h"

#include <string.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "errors.h"
#include "parallel.h"

namespace py = pybind11;

namespace ostrel::python {
namespace {

// Items a thread claims at a time: the shared counter is rarely touched, and
// a list still spreads evenly.
constexpr std::size_t kItemsPerClaim = 256;

// Lines are worked on in parts of consecutive whole lines, one records call
// each, several per thread so that uneven lines even out, but none so small
// that a thread's start costs more than its work.
constexpr std::size_t kPartsPerThread = 4;
constexpr std::size_t kMinPartBytes = 64 * 1024;

// The most bytes a bytes object can hold.
constexpr auto kMostBytes = static_cast<std::size_t>(PY_SSIZE_T_MAX);

// Trivial, so that a million of them are not cleared before they are filled.
struct Item {
    Span input;
    std::size_t length;
    std::size_t index;  // a keyring's call: the token's key
    int status;
};

// Consecutive whole lines of the input, [begin, end), and what their call
// made of them.
struct Part {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t room = 0;       // the capacity its call needs
    std::size_t offset = 0;     // where its output starts
    std::size_t written = 0;    // output bytes written
    std::size_t records = 0;    // records done
    bool recordFailed = false;  // false: the call itself failed, at no record
    ostrel_record_failure failure{};
    int status = OSTREL_OK;

    Span of(Span data) const { return {data.data + begin, end - begin}; }
};

// Splits `data` just after newlines into parts of at least `target` bytes,
// as the C interface's header says a caller spreads records over threads.
std::vector<Part> partsOf(Span data, std::size_t target) {
    std::vector<Part> parts;
    for (std::size_t begin = 0; begin < data.size;) {
        std::size_t end = data.size;
        if (data.size - begin > target) {
            const void* newline =
                std::memchr(data.data + begin + target - 1, '\n', data.size - begin - target + 1);
            if (newline != nullptr) {
                end = static_cast<std::size_t>(static_cast<const char*>(newline) - data.data) + 1;
            }
        }
        Part part;
        part.begin = begin;
        part.end = end;
        parts.push_back(part);
        begin = end;
    }
    return parts;
}

ostrel_records_result resultFor(Part& part) {
    ostrel_records_result result{};
    result.size = sizeof result;
    result.failures = &part.failure;
    result.failures_capacity = 1;
    return result;
}

// Asks the call for the capacity the part's records need (the size query:
// no output, capacity 0). Only a check made before any record fails it.
void measure(const Call& call, Span data, Part& part) {
    ostrel_records_result result = resultFor(part);
    std::size_t needed = 0;
    const int status = call.runLines(part.of(data), Output{nullptr, 0}, &needed, &result);
    if (status == OSTREL_E_TOO_SMALL) {
        part.room = needed;
    } else {
        part.status = status;
    }
}

// Turns the part's records into the room that measure() found for them: too
// small now, the records changed in between.
void process(const Call& call, Span data, Part& part, char* output) {
    ostrel_records_result result = resultFor(part);
    part.status = call.runLines(part.of(data), Output{output, part.room}, &part.written, &result);
    if (part.status == OSTREL_E_TOO_SMALL) {
        part.status = OSTREL_E_INPUT_CHANGED;
        part.written = 0;
    }
    part.records = result.records;
    part.recordFailed = result.failed > 0;
}

// Moves the parts' outputs together at the start of `output`; returns their
// length. Every part starts at or after the end of those before it.
std::size_t gather(const std::vector<Part>& parts, char* output) {
    std::size_t end = 0;
    for (const Part& part : parts) {
        if (part.offset != end) {
            std::memmove(output + end, output + part.offset, part.written);
        }
        end += part.written;
    }
    return end;
}

// The first part that failed, and its failing line's number (from 1), 0 when
// the call failed at no line (its input changed under it); the parts before
// it succeeded, so their records are all theirs.
const Part* firstFailure(const std::vector<Part>& parts, std::size_t& line) {
    std::size_t before = 0;
    for (const Part& part : parts) {
        if (part.status != OSTREL_OK) {
            line = part.recordFailed ? before + part.failure.index + 1 : 0;
            return &part;
        }
        before += part.records;
    }
    return nullptr;
}

// Counts the records of `part` by the keys they are under, in `counts`
// (the keyring's keys, then ambiguous, under no key, malformed): the
// keyring's decryption of them all, kept going past failing records, into a
// buffer of the part's own that is wiped and dropped. Safe without the GIL.
void countPart(const ostrel_keyring* ring, Span data, Part& part, std::size_t* counts) {
    constexpr char kDelimiter = '\n';
    const Span input = part.of(data);
    ostrel_records_result result = resultFor(part);
    std::size_t needed = 0;
    part.status =
        ostrel_keyring_decrypt_records(ring, input.data, input.size, kDelimiter, OSTREL_KEEP_GOING,
                                       nullptr, 0, &needed, &result, nullptr);
    if (part.status != OSTREL_E_TOO_SMALL) {
        return;
    }
    std::unique_ptr<char[]> output(new (std::nothrow) char[needed]);
    if (!output) {
        part.status = OSTREL_E_NO_MEMORY;
        return;
    }
    result = resultFor(part);
    part.status =
        ostrel_keyring_decrypt_records(ring, input.data, input.size, kDelimiter, OSTREL_KEEP_GOING,
                                       output.get(), needed, &part.written, &result, counts);
    part.records = result.records;
    explicit_bzero(output.get(), needed);
}

// Puts `item` in place i of `list`, taking its reference.
void setItem(const py::list& list, std::size_t i, PyObject* item) {
    PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), item);
}

}  // namespace

py::list callMany(const Call& call, py::handle items, const Encoding& encoding, unsigned threads,
                  bool raise) {
    // A tuple of our own: the items stay alive and in place without the GIL,
    // whatever other threads do to the caller's list.
    auto tuple = py::reinterpret_steal<py::tuple>(PySequence_Tuple(items.ptr()));
    if (!tuple) {
        throw py::error_already_set();
    }
    const std::size_t count = tuple.size();
    HeldInputs held;
    std::unique_ptr<Item[]> work(new Item[count]);
    // The results, written in place; the list is no one else's until returned.
    py::list results(count);
    for (std::size_t i = 0; i < count; ++i) {
        Span& input = work[i].input;
        try {
            input = inputOf(PyTuple_GET_ITEM(tuple.ptr(), i), encoding, held);
        } catch (py::error_already_set& error) {
            noteItem(error, i);
            throw;
        }
        setItem(results, i, call.newResult(call.room(input.size)).release().ptr());
    }
    {
        py::gil_scoped_release release;
        forEachPiece(count, kItemsPerClaim, threads, [&](std::size_t i) {
            char scratch = 0;
            Item& item = work[i];
            item.length = 0;
            const Output output = call.outputOf(PyList_GET_ITEM(results.ptr(), i), &scratch);
            item.status = call.run(item.input, output, &item.length, &item.index);
        });
    }
    for (std::size_t i = 0; i < count; ++i) {
        const Item& item = work[i];
        if (item.status != OSTREL_OK && (raise || item.status == OSTREL_E_NO_MEMORY)) {
            raiseItemStatus(item.status, i);
        }
        // Out of the list and back: finishing may move the object.
        auto result = py::reinterpret_steal<py::object>(PyList_GET_ITEM(results.ptr(), i));
        setItem(results, i, nullptr);
        result = item.status == OSTREL_OK ? call.finish(std::move(result), item.length, item.index)
                                          : py::none();
        setItem(results, i, result.release().ptr());
    }
    return results;
}

py::bytes callLines(const Call& call, py::handle data, unsigned threads) {
    HeldInputs held;
    const Span input = bufferInputOf(data, held);
    std::vector<Part> parts;
    {
        py::gil_scoped_release release;
        const std::size_t target =
            std::max(kMinPartBytes, input.size / (threads * kPartsPerThread));
        parts = partsOf(input, target);
        forEachPiece(parts.size(), 1, threads,
                     [&](std::size_t i) { measure(call, input, parts[i]); });
    }
    std::size_t room = 0;
    for (Part& part : parts) {
        if (part.status != OSTREL_OK) {
            raiseStatus(part.status);
        }
        if (part.room > kMostBytes - room) {
            throw std::bad_alloc();  // more than a bytes object can hold
        }
        part.offset = room;
        room += part.room;
    }
    // One byte at least, so that even a call that fails has a place to point.
    auto output = py::reinterpret_steal<py::object>(PyBytes_FromStringAndSize(
        nullptr, static_cast<Py_ssize_t>(std::max<std::size_t>(room, 1))));
    if (!output) {
        throw py::error_already_set();
    }
    char* bytes = PyBytes_AS_STRING(output.ptr());
    const Part* failed = nullptr;
    std::size_t line = 0;
    std::size_t length = 0;
    {
        py::gil_scoped_release release;
        forEachPiece(parts.size(), 1, threads, [&](std::size_t i) {
            process(call, input, parts[i], bytes + parts[i].offset);
        });
        failed = firstFailure(parts, line);
        length = failed ? 0 : gather(parts, bytes);
        // What lies past the records may be copies of them, texts included.
        explicit_bzero(bytes + length, std::max<std::size_t>(room, 1) - length);
    }
    if (failed != nullptr && line == 0) {
        raiseStatus(failed->status);
    }
    if (failed != nullptr) {
        raiseLineStatus(failed->status, line);
    }
    if (length == 0) {
        return py::bytes();
    }
    PyObject* raw = output.release().ptr();
    if (_PyBytes_Resize(&raw, static_cast<Py_ssize_t>(length)) != 0) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::bytes>(raw);
}

py::object callCensus(const ostrel_keyring* ring, std::size_t keys, py::handle data,
                      unsigned threads) {
    HeldInputs held;
    const Span input = bufferInputOf(data, held);
    std::vector<Part> parts;
    std::vector<std::size_t> counts;
    const std::size_t width = keys + 3;  // the keys, ambiguous, none, malformed
    {
        py::gil_scoped_release release;
        const std::size_t target =
            std::max(kMinPartBytes, input.size / (threads * kPartsPerThread));
        parts = partsOf(input, target);
        counts.assign(parts.size() * width, 0);
        forEachPiece(parts.size(), 1, threads, [&](std::size_t i) {
            countPart(ring, input, parts[i], counts.data() + i * width);
        });
    }
    std::vector<std::size_t> totals(width, 0);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // Failing records are counted; a part fails only as a whole.
        if (parts[i].status == OSTREL_E_NO_MEMORY || parts[i].status == OSTREL_E_NULL_ARGUMENT) {
            raiseStatus(parts[i].status);
        }
        for (std::size_t k = 0; k < width; ++k) {
            totals[k] += counts[i * width + k];
        }
    }
    std::size_t total = 0;
    py::tuple perKey(keys);
    for (std::size_t k = 0; k < width; ++k) {
        total += totals[k];
        if (k < keys) {
            perKey[k] = totals[k];
        }
    }
    const py::object census = py::module_::import("ostrel").attr("Census");
    return census(perKey, totals[keys], totals[keys + 1], totals[keys + 2], total);
}

}  // namespace ostrel::python
