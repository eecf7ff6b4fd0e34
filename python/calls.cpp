#include "calls.h"

namespace py = pybind11;

namespace ostrel::python {

std::size_t Call::room(std::size_t size) const {
    switch (kind_) {
        case Kind::Encrypt:
            return ostrel_token_capacity(size);
        case Kind::Decrypt:
            return ostrel_text_capacity(size);
        case Kind::Rekey:
            // Rekey works in the new token's buffer: the old token's length and
            // the zero (a Python object is never SIZE_MAX bytes long).
            return size + 1;
    }
    return 0;
}

int Call::run(Span input, char* output, std::size_t capacity, std::size_t* length) const noexcept {
    switch (kind_) {
        case Kind::Encrypt:
            return ostrel_encrypt(tokens_, input.data, input.size, output, capacity, length);
        case Kind::Decrypt:
            return ostrel_decrypt(tokens_, input.data, input.size, output, capacity, length);
        case Kind::Rekey:
            return ostrel_rekey(tokens_, to_, input.data, input.size, output, capacity, length);
    }
    return OSTREL_E_NULL_ARGUMENT;
}

Result::Result(const Call& call, std::size_t room) : text_(call.givesText()) {
    if (room <= 1) {
        return;
    }
    const auto size = static_cast<Py_ssize_t>(room - 1);
    // Both have a terminating zero of their own after `size` characters, so
    // the call's zero fits: the capacity is the whole room.
    PyObject* object = text_ ? PyBytes_FromStringAndSize(nullptr, size) : PyUnicode_New(size, 127);
    if (object == nullptr) {
        throw py::error_already_set();
    }
    object_ = py::reinterpret_steal<py::object>(object);
    data_ = text_ ? PyBytes_AS_STRING(object) : static_cast<char*>(PyUnicode_DATA(object));
    capacity_ = room;
}

py::object Result::take(std::size_t length) {
    if (!object_) {
        // Only failures have no object, and they are never taken.
        return py::none();
    }
    PyObject* object = object_.release().ptr();
    const auto size = static_cast<Py_ssize_t>(length);
    if (length == capacity_ - 1) {
        return py::reinterpret_steal<py::object>(object);
    }
    if (text_) {
        // On failure the object is gone already.
        if (_PyBytes_Resize(&object, size) != 0) {
            throw py::error_already_set();
        }
    } else if (PyUnicode_Resize(&object, size) != 0) {
        Py_DECREF(object);
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::object>(object);
}

}  // namespace ostrel::python
