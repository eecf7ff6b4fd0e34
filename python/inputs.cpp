// SPDX-License-Identifier: MIT
#include "inputs.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "kit/kit.h"

namespace py = pybind11;

namespace ostrel::python {
namespace {

// Raises TypeError with the type's name cut to 200 bytes. It does not return, so callers need no
// branch after it.
[[noreturn]] void refuseType(py::handle object, const char* expected) {
    PyErr_Format(PyExc_TypeError, "expected %s, not %.200s", expected,
                 Py_TYPE(object.ptr())->tp_name);
    throw py::error_already_set();
}

// A byte that is no hex digit, for a character of a str token beyond ASCII.
constexpr char kNotHex = '?';

// Gives one byte for each character, so lengths and positions stay those of the str. A token of 16
// characters with one "é" among them gives 16 bytes with "?" in its place, where UTF-8 would give
// 17.
Span tokenCharactersOf(PyObject* token, HeldInputs& held) {
    const Py_ssize_t length = PyUnicode_GET_LENGTH(token);
    if (PyUnicode_IS_ASCII(token)) {
        return {static_cast<const char*>(PyUnicode_DATA(token)), static_cast<std::size_t>(length)};
    }
    PyObject* copy = PyBytes_FromStringAndSize(nullptr, length);
    if (copy == nullptr) {
        throw py::error_already_set();
    }
    // `held` takes over the one reference; `copy` and the bytes in it stay where they are and may
    // still be filled below.
    held.keep(py::reinterpret_steal<py::object>(copy), false);
    char* bytes = PyBytes_AS_STRING(copy);
    const int kind = PyUnicode_KIND(token);
    const void* data = PyUnicode_DATA(token);
    for (Py_ssize_t i = 0; i < length; ++i) {
        const Py_UCS4 character = PyUnicode_READ(kind, data, i);
        bytes[i] = character < 0x80 ? static_cast<char>(character) : kNotHex;
    }
    return {bytes, static_cast<std::size_t>(length)};
}

}  // namespace

// Wiping happens in the body, before the members are destroyed: each object still has the
// reference held here, so a count of 1 means that no one else has it. What is kept with `wipe` set
// must be a bytes object.
HeldInputs::~HeldInputs() {
    for (std::size_t i = 0; i < objects_.size(); ++i) {
        // Only a copy no one else holds: codecs may hand out shared objects
        // (the one-byte bytes, for one).
        if (wiped_[i] && Py_REFCNT(objects_[i].ptr()) == 1) {
            ostrel_kit_wipe(PyBytes_AS_STRING(objects_[i].ptr()),
                            static_cast<std::size_t>(PyBytes_GET_SIZE(objects_[i].ptr())));
        }
    }
    // Releasing a Py_buffer whose obj is null does nothing, so an entry whose PyObject_GetBuffer
    // failed may stay in the deque.
    for (Py_buffer& buffer : buffers_) {
        PyBuffer_Release(&buffer);
    }
}

// The two vectors grow together: wiped_[i] belongs to objects_[i].
void HeldInputs::keep(py::object object, bool wipe) {
    objects_.push_back(std::move(object));
    wiped_.push_back(wipe);
}

Py_buffer& HeldInputs::newBuffer() {
    return buffers_.emplace_back();
}

// A bytes object cannot change or move, so its span needs nothing in `held`; other objects are
// pinned by a buffer that stays until `held` is destroyed.
Span bufferInputOf(py::handle object, HeldInputs& held) {
    PyObject* raw = object.ptr();
    if (PyBytes_Check(raw)) {
        return {PyBytes_AS_STRING(raw), static_cast<std::size_t>(PyBytes_GET_SIZE(raw))};
    }
    if (!PyObject_CheckBuffer(raw)) {
        refuseType(object, "a bytes-like object");
    }
    Py_buffer& buffer = held.newBuffer();
    // PyBUF_SIMPLE asks for one contiguous run of bytes, so a memoryview with a step, such as
    // view[::2], raises BufferError here.
    if (PyObject_GetBuffer(raw, &buffer, PyBUF_SIMPLE) != 0) {
        buffer.obj = nullptr;  // nothing to release
        throw py::error_already_set();
    }
    return {static_cast<const char*>(buffer.buf), static_cast<std::size_t>(buffer.len)};
}

Span inputOf(py::handle object, const Encoding& encoding, HeldInputs& held) {
    PyObject* raw = object.ptr();
    if (!PyUnicode_Check(raw)) {
        if (!PyObject_CheckBuffer(raw)) {
            refuseType(object, "str or a bytes-like object");
        }
        return bufferInputOf(object, held);
    }
    // Tested before the name: a token's Encoding has a null name too, and would otherwise be read
    // as UTF-8.
    if (encoding.token) {
        return tokenCharactersOf(raw, held);
    }
    if (encoding.name == nullptr) {
        // The str keeps its UTF-8 form (for ASCII, its own characters).
        Py_ssize_t size = 0;
        // Fails for a str with a lone surrogate, which has no UTF-8 form. The data belongs to the
        // str and lives as long as it does.
        const char* data = PyUnicode_AsUTF8AndSize(raw, &size);
        if (data == nullptr) {
            throw py::error_already_set();
        }
        return {data, static_cast<std::size_t>(size)};
    }
    PyObject* encoded = PyUnicode_AsEncodedString(raw, encoding.name, "strict");
    if (encoded == nullptr) {
        throw py::error_already_set();
    }
    if (!PyBytes_Check(encoded)) {
        Py_DECREF(encoded);
        PyErr_Format(PyExc_TypeError, "encoding '%s' did not give bytes", encoding.name);
        throw py::error_already_set();
    }
    // Taken before the object is moved into `held`; the move passes on the reference, not the
    // bytes, so the span stays valid.
    Span span{PyBytes_AS_STRING(encoded), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded))};
    held.keep(py::reinterpret_steal<py::object>(encoded), encoding.wipe);
    return span;
}

// "UTF-8", "utf_8" and "Utf8" all fold to "utf8" and give the null name. Another name is passed on
// as it was spelt, pointing into `name`, so the string must outlive the Encoding.
Encoding encodingOf(const std::string& name, bool wipe) {
    std::string folded;
    for (char c : name) {
        if (c != '-' && c != '_') {
            folded.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        }
    }
    return {folded == "utf8" ? nullptr : name.c_str(), wipe};
}

}  // namespace ostrel::python
