// SPDX-License-Identifier: MIT
#include "bulk.h"

#include <string.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "errors.h"
#include "parallel.h"

namespace py = pybind11;

namespace ostrel::python {
namespace {

// Items a thread claims at a time: the shared counter is rarely touched, and
// a list still spreads evenly.
constexpr std::size_t kItemsPerClaim = 256;

// Lines are worked on in chunks of consecutive lines, several per thread so
// that uneven lines even out, but none so small that a thread's start costs
// more than its work.
constexpr std::size_t kChunksPerThread = 4;
constexpr std::size_t kMinChunkBytes = 64 * 1024;

// Trivial, so that a million of them are not cleared before they are filled.
struct Item {
    Span input;
    std::size_t length;
    int status;
};

// Consecutive whole lines of the input, [begin, end), and what became of them.
struct Chunk {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t room = 0;     // output bytes its lines may need
    std::size_t offset = 0;   // where its output starts
    std::size_t written = 0;  // output bytes written
    std::size_t lines = 0;    // lines done; the failing one is the next
    int status = OSTREL_OK;   // of its first failing line
};

// Splits `data` after newlines into chunks of at least `target` bytes.
std::vector<Chunk> chunksOf(Span data, std::size_t target) {
    std::vector<Chunk> chunks;
    for (std::size_t begin = 0; begin < data.size;) {
        std::size_t end = data.size;
        if (data.size - begin > target) {
            const void* newline =
                std::memchr(data.data + begin + target - 1, '\n', data.size - begin - target + 1);
            if (newline != nullptr) {
                end = static_cast<const char*>(newline) - data.data + 1;
            }
        }
        Chunk chunk;
        chunk.begin = begin;
        chunk.end = end;
        chunks.push_back(chunk);
        begin = end;
    }
    return chunks;
}

// Calls each(record) on the chunk's lines, in order, while it returns true.
template <class Each>
void forEachLine(Span data, const Chunk& chunk, const Each& each) {
    for (std::size_t begin = chunk.begin; begin < chunk.end;) {
        const char* start = data.data + begin;
        const void* newline = std::memchr(start, '\n', chunk.end - begin);
        const std::size_t size =
            newline != nullptr ? static_cast<const char*>(newline) - start : chunk.end - begin;
        if (!each(Span{start, size})) {
            return;
        }
        begin += size + 1;
    }
}

void measure(const Call& call, Span data, Chunk& chunk) {
    std::size_t room = 0;
    forEachLine(data, chunk, [&](Span record) {
        room += call.room(record.size);
        return true;
    });
    chunk.room = room;
}

// Writes the chunk's output records at `output`. Every record fits its own
// room, so a chunk never writes past the sum of its lines' rooms. Counts in
// locals: chunks share cache lines, and other threads write theirs.
void process(const Call& call, Span data, Chunk& chunk, char* output) {
    std::size_t written = 0;
    std::size_t lines = 0;
    int status = OSTREL_OK;
    forEachLine(data, chunk, [&](Span record) {
        char* out = output + written;
        std::size_t length = 0;
        status = call.run(record, Output{out, call.room(record.size)}, &length);
        if (status == OSTREL_OK && call.givesText() && std::memchr(out, '\n', length)) {
            explicit_bzero(out, length);
            status = kTextHoldsNewline;
        }
        if (status != OSTREL_OK) {
            return false;
        }
        out[length] = '\n';  // over the call's terminating zero
        written += length + 1;
        ++lines;
        return true;
    });
    chunk.written = written;
    chunk.lines = lines;
    chunk.status = status;
}

// Moves the chunks' outputs together at the start of `output`; returns their
// length. Every chunk starts at or after the end of those before it.
std::size_t gather(const std::vector<Chunk>& chunks, char* output) {
    std::size_t end = 0;
    for (const Chunk& chunk : chunks) {
        if (chunk.offset != end) {
            std::memmove(output + end, output + chunk.offset, chunk.written);
        }
        end += chunk.written;
    }
    return end;
}

const Chunk* firstFailure(const std::vector<Chunk>& chunks, std::size_t& line) {
    line = 1;
    for (const Chunk& chunk : chunks) {
        line += chunk.lines;
        if (chunk.status != OSTREL_OK) {
            return &chunk;
        }
    }
    return nullptr;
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
        PyList_SET_ITEM(results.ptr(), i, call.newResult(call.room(input.size)).release().ptr());
    }
    {
        py::gil_scoped_release release;
        forEachPiece(count, kItemsPerClaim, threads, [&](std::size_t i) {
            char scratch = 0;
            Item& item = work[i];
            item.length = 0;
            const Output output = call.outputOf(PyList_GET_ITEM(results.ptr(), i), &scratch);
            item.status = call.run(item.input, output, &item.length);
        });
    }
    for (std::size_t i = 0; i < count; ++i) {
        const Item& item = work[i];
        if (item.status != OSTREL_OK && (raise || item.status == OSTREL_E_NO_MEMORY)) {
            raiseItemStatus(item.status, i);
        }
        // Out of the list and back: finishing may move the object.
        auto result = py::reinterpret_steal<py::object>(PyList_GET_ITEM(results.ptr(), i));
        PyList_SET_ITEM(results.ptr(), i, nullptr);
        result =
            item.status == OSTREL_OK ? call.finish(std::move(result), item.length) : py::none();
        PyList_SET_ITEM(results.ptr(), i, result.release().ptr());
    }
    return results;
}

py::bytes callLines(const Call& call, py::handle data, unsigned threads) {
    HeldInputs held;
    const Span input = bufferInputOf(data, held);
    std::vector<Chunk> chunks;
    {
        py::gil_scoped_release release;
        const std::size_t target =
            std::max(kMinChunkBytes, input.size / (threads * kChunksPerThread));
        chunks = chunksOf(input, target);
        forEachPiece(chunks.size(), 1, threads,
                     [&](std::size_t i) { measure(call, input, chunks[i]); });
    }
    std::size_t room = 0;
    for (Chunk& chunk : chunks) {
        chunk.offset = room;
        room += chunk.room;
    }
    // One byte at least, so that even a call that fails has a place to point.
    auto output = py::reinterpret_steal<py::object>(PyBytes_FromStringAndSize(
        nullptr, static_cast<Py_ssize_t>(std::max<std::size_t>(room, 1))));
    if (!output) {
        throw py::error_already_set();
    }
    char* bytes = PyBytes_AS_STRING(output.ptr());
    std::size_t line = 0;
    const Chunk* failed = nullptr;
    std::size_t length = 0;
    {
        py::gil_scoped_release release;
        forEachPiece(chunks.size(), 1, threads, [&](std::size_t i) {
            process(call, input, chunks[i], bytes + chunks[i].offset);
        });
        failed = firstFailure(chunks, line);
        length = failed ? 0 : gather(chunks, bytes);
        // What lies past the records may be copies of them, texts included.
        explicit_bzero(bytes + length, std::max<std::size_t>(room, 1) - length);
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

}  // namespace ostrel::python
