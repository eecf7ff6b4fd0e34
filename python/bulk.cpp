// SPDX-License-Identifier: MIT
#include "bulk.h"

#include <string.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "errors.h"
#include "kit/threads.hpp"

namespace py = pybind11;

namespace ostrel::python {
namespace {

// The most bytes a bytes object can hold.
constexpr auto kMostBytes = static_cast<std::size_t>(PY_SSIZE_T_MAX);

// Trivial, so that a million of them are not cleared before they are filled.
struct Item {
    Span input;
    std::size_t length;
    std::size_t index;  // a keyring's call: the token's key
    int status;
};

// The driver's output: a bytes object made, with the GIL, at the capacity
// the driver asks for, and kept alive here.
struct LinesOutput {
    py::object bytes;
};

char* allocateBytes(void* context, std::size_t capacity) {
    if (capacity > kMostBytes) {
        return nullptr;  // more than a bytes object can hold
    }
    py::gil_scoped_acquire acquire;
    PyObject* bytes = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(capacity));
    if (bytes == nullptr) {
        PyErr_Clear();  // "Out of memory", raised as MemoryError by the caller
        return nullptr;
    }
    auto& output = *static_cast<LinesOutput*>(context);
    output.bytes = py::reinterpret_steal<py::object>(bytes);
    return PyBytes_AS_STRING(bytes);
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
        kit::forEachPiece(count, OSTREL_KIT_ITEMS_PER_CLAIM, threads, [&](std::size_t i) {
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
    const ostrel_kit_call kit = call.kit();
    LinesOutput output;
    ostrel_kit_records result{};
    char* bytes = nullptr;
    std::size_t length = 0;
    int status;
    {
        py::gil_scoped_release release;
        status = ostrel_kit_run_records(&kit, input.data, input.size, '\n', 0, threads,
                                        allocateBytes, &output, &bytes, &length, &result);
    }
    if (status != OSTREL_OK) {
        if (result.first_status != OSTREL_OK) {
            raiseLineStatus(status, result.first_index + 1);
        }
        raiseStatus(status);
    }
    if (length == 0) {
        return py::bytes();
    }
    PyObject* raw = output.bytes.release().ptr();
    if (_PyBytes_Resize(&raw, static_cast<Py_ssize_t>(length)) != 0) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::bytes>(raw);
}

py::object callCensus(const ostrel_keyring* ring, std::size_t keys, py::handle data,
                      unsigned threads) {
    HeldInputs held;
    const Span input = bufferInputOf(data, held);
    std::vector<std::size_t> totals(keys + 3, 0);  // the keys, ambiguous, none, malformed
    int status;
    {
        py::gil_scoped_release release;
        status =
            ostrel_kit_census(ring, keys, input.data, input.size, '\n', threads, totals.data());
    }
    if (status != OSTREL_OK) {
        raiseStatus(status);
    }
    std::size_t total = 0;
    py::tuple perKey(keys);
    for (std::size_t k = 0; k < totals.size(); ++k) {
        total += totals[k];
        if (k < keys) {
            perKey[k] = totals[k];
        }
    }
    const py::object census = py::module_::import("ostrel").attr("Census");
    return census(perKey, totals[keys], totals[keys + 1], totals[keys + 2], total);
}

}  // namespace ostrel::python
