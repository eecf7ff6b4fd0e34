// SPDX-License-Identifier: MIT
#include "calls.h"

namespace py = pybind11;

namespace ostrel::python {

ostrel_kit_call Call::kit() const noexcept {
    switch (kind_) {
        case Kind::Encrypt:
            return {OSTREL_KIT_ENCRYPT, tokens_, nullptr, nullptr};
        case Kind::Decrypt:
            return {OSTREL_KIT_DECRYPT, tokens_, nullptr, nullptr};
        case Kind::Rekey:
            return {OSTREL_KIT_REKEY, tokens_, to_, nullptr};
        case Kind::RingDecrypt:
            return {OSTREL_KIT_RING_DECRYPT, nullptr, nullptr, ring_};
        case Kind::RingRekey:
        case Kind::Attribute:
            break;
    }
    return {OSTREL_KIT_RING_REKEY, nullptr, nullptr, ring_};
}

std::size_t Call::room(std::size_t size) const {
    if (kind_ == Kind::Attribute) {
        return 0;
    }
    const ostrel_kit_call call = kit();
    return ostrel_kit_capacity_of(&call, size);
}

int Call::run(Span input, Output output, std::size_t* length, std::size_t* index) const noexcept {
    if (kind_ == Kind::Attribute) {
        *length = 0;
        return ostrel_keyring_attribute(ring_, input.data, input.size, index);
    }
    const ostrel_kit_call call = kit();
    return ostrel_kit_run(&call, input.data, input.size, output.data, output.capacity, length,
                          index);
}

py::object Call::newResult(std::size_t room) const {
    if (room <= 1 || givesIndex()) {
        return py::none();
    }
    const auto size = static_cast<Py_ssize_t>(room - 1);
    PyObject* result =
        givesText() ? PyBytes_FromStringAndSize(nullptr, size) : PyUnicode_New(size, 127);
    if (result == nullptr) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::object>(result);
}

Output Call::outputOf(PyObject* result, char* scratch) const noexcept {
    if (result == Py_None) {
        return {scratch, 0};
    }
    if (givesText()) {
        return {PyBytes_AS_STRING(result), static_cast<std::size_t>(PyBytes_GET_SIZE(result)) + 1};
    }
    return {static_cast<char*>(PyUnicode_DATA(result)),
            static_cast<std::size_t>(PyUnicode_GET_LENGTH(result)) + 1};
}

py::object Call::finish(py::object result, std::size_t length, std::size_t index) const {
    if (givesIndex()) {
        return py::int_(index);
    }
    PyObject* object = result.release().ptr();
    const auto size = static_cast<Py_ssize_t>(length);
    if (givesText()) {
        // On failure the object is gone already.
        if (size != PyBytes_GET_SIZE(object) && _PyBytes_Resize(&object, size) != 0) {
            throw py::error_already_set();
        }
    } else if (size != PyUnicode_GET_LENGTH(object) && PyUnicode_Resize(&object, size) != 0) {
        Py_DECREF(object);
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::object>(object);
}

}  // namespace ostrel::python
