// SPDX-License-Identifier: MIT
#include "inputs.h"

#include <string.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace py = pybind11;

namespace ostrel::python {
namespace {

[[noreturn]] void refuseType(py::handle object, const char* expected) {
    PyErr_Format(PyExc_TypeError, "expected %s, not %.200s", expected,
                 Py_TYPE(object.ptr())->tp_name);
    throw py::error_already_set();
}

}  // namespace

Holds::~Holds() {
    for (std::size_t i = 0; i < objects_.size(); ++i) {
        // Only a copy no one else holds: codecs may hand out shared objects
        // (the one-byte bytes, for one).
        if (wiped_[i] && Py_REFCNT(objects_[i].ptr()) == 1) {
            explicit_bzero(PyBytes_AS_STRING(objects_[i].ptr()),
                           PyBytes_GET_SIZE(objects_[i].ptr()));
        }
    }
    for (Py_buffer& buffer : buffers_) {
        PyBuffer_Release(&buffer);
    }
}

void Holds::keep(py::object object, bool wipe) {
    objects_.push_back(std::move(object));
    wiped_.push_back(wipe);
}

Py_buffer& Holds::newBuffer() {
    return buffers_.emplace_back();
}

Span bufferOf(py::handle object, Holds& holds) {
    PyObject* raw = object.ptr();
    if (PyBytes_Check(raw)) {
        return {PyBytes_AS_STRING(raw), static_cast<std::size_t>(PyBytes_GET_SIZE(raw))};
    }
    if (!PyObject_CheckBuffer(raw)) {
        refuseType(object, "a bytes-like object");
    }
    Py_buffer& buffer = holds.newBuffer();
    if (PyObject_GetBuffer(raw, &buffer, PyBUF_SIMPLE) != 0) {
        buffer.obj = nullptr;  // nothing to release
        throw py::error_already_set();
    }
    return {static_cast<const char*>(buffer.buf), static_cast<std::size_t>(buffer.len)};
}

Span bytesOf(py::handle object, const Encoding& encoding, Holds& holds) {
    PyObject* raw = object.ptr();
    if (!PyUnicode_Check(raw)) {
        if (!PyObject_CheckBuffer(raw)) {
            refuseType(object, "str or a bytes-like object");
        }
        return bufferOf(object, holds);
    }
    if (encoding.name == nullptr) {
        // The str keeps its UTF-8 form (for ASCII, its own characters).
        Py_ssize_t size = 0;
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
    Span span{PyBytes_AS_STRING(encoded), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded))};
    holds.keep(py::reinterpret_steal<py::object>(encoded), encoding.wipe);
    return span;
}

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
