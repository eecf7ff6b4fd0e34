// SPDX-License-Identifier: MIT
#include "calls.h"

namespace py = pybind11;

namespace ostrel::python {

// An attribution writes no characters, so its room is 0 whatever the input's size; here 0 does not
// mean that the input is refused.
std::size_t Call::room(std::size_t size) const {
    return attributes_ ? 0 : ostrel_kit_capacity_of(&kit_, size);
}

int Call::run(Span input, Output output, std::size_t* length, std::size_t* index) const noexcept {
    if (attributes_) {
        *length = 0;
        // This test has to come first: an attribution carries the operation
        // OSTREL_KIT_RING_DECRYPT in kit_, so ostrel_kit_run would decrypt the token instead.
        return ostrel_keyring_attribute(kit_.ring, input.data, input.size, index);
    }
    return ostrel_kit_run(&kit_, input.data, input.size, output.data, output.capacity, length,
                          index);
}

py::object Call::newResult(std::size_t room) const {
    if (room <= 1 || givesIndex()) {
        return py::none();
    }
    // A room of 17 makes an object of 16 characters, and outputOf adds the one back to give the
    // capacity 17.
    const auto size = static_cast<Py_ssize_t>(room - 1);
    // The largest character 127 makes a compact ASCII str of one byte a character, which is why
    // outputOf may hand out its data as plain chars.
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

// For a run that succeeded: unless the call is an attribution, `result` is read as a bytes or str
// object, which None is not.
py::object Call::finish(py::object result, std::size_t length, std::size_t index) const {
    if (givesIndex()) {
        return py::int_(index);
    }
    // Both resize functions take the object by address, since they may move it, and need its one
    // reference; so the reference is held by hand from here on.
    PyObject* object = result.release().ptr();
    const auto size = static_cast<Py_ssize_t>(length);
    if (givesText()) {
        // On failure the object is gone already.
        if (size != PyBytes_GET_SIZE(object) && _PyBytes_Resize(&object, size) != 0) {
            throw py::error_already_set();
        }
    } else if (size != PyUnicode_GET_LENGTH(object) && PyUnicode_Resize(&object, size) != 0) {
        // Unlike _PyBytes_Resize, a failed PyUnicode_Resize leaves the object alive, so its
        // reference is dropped here.
        Py_DECREF(object);
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::object>(object);
}

}  // namespace ostrel::python
