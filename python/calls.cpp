// SPDX-License-Identifier: MIT
#include "calls.h"

namespace py = pybind11;

namespace ostrel::python {

std::size_t Call::room(std::size_t size) const {
    switch (kind_) {
        case Kind::Encrypt:
            return ostrel_token_capacity(size);
        case Kind::Decrypt:
        case Kind::RingDecrypt:
            return ostrel_text_capacity(size);
        case Kind::Rekey:
        case Kind::RingRekey:
            return ostrel_rekey_capacity(size);
        case Kind::Attribute:
            return 0;
    }
    return 0;
}

int Call::run(Span input, Output output, std::size_t* length, std::size_t* index) const noexcept {
    switch (kind_) {
        case Kind::Encrypt:
            return ostrel_encrypt(tokens_, input.data, input.size, output.data, output.capacity,
                                  length);
        case Kind::Decrypt:
            return ostrel_decrypt(tokens_, input.data, input.size, output.data, output.capacity,
                                  length);
        case Kind::Rekey:
            return ostrel_rekey(tokens_, to_, input.data, input.size, output.data, output.capacity,
                                length);
        case Kind::Attribute:
            *length = 0;
            return ostrel_keyring_attribute(ring_, input.data, input.size, index);
        case Kind::RingDecrypt:
            return ostrel_keyring_decrypt(ring_, input.data, input.size, output.data,
                                          output.capacity, length, index);
        case Kind::RingRekey:
            return ostrel_keyring_rekey(ring_, input.data, input.size, output.data, output.capacity,
                                        length, index);
    }
    return OSTREL_E_NULL_ARGUMENT;
}

int Call::runLines(Span input, Output output, std::size_t* length,
                   ostrel_records_result* result) const noexcept {
    constexpr char kDelimiter = '\n';
    switch (kind_) {
        case Kind::Encrypt:
            return ostrel_encrypt_records(tokens_, input.data, input.size, kDelimiter, 0,
                                          output.data, output.capacity, length, result);
        case Kind::Decrypt:
            return ostrel_decrypt_records(tokens_, input.data, input.size, kDelimiter, 0,
                                          output.data, output.capacity, length, result);
        case Kind::Rekey:
            return ostrel_rekey_records(tokens_, to_, input.data, input.size, kDelimiter, 0,
                                        output.data, output.capacity, length, result);
        case Kind::RingDecrypt:
            return ostrel_keyring_decrypt_records(ring_, input.data, input.size, kDelimiter, 0,
                                                  output.data, output.capacity, length, result,
                                                  nullptr);
        case Kind::RingRekey:
            return ostrel_keyring_rekey_records(ring_, input.data, input.size, kDelimiter, 0,
                                                output.data, output.capacity, length, result,
                                                nullptr);
        case Kind::Attribute:
            break;
    }
    return OSTREL_E_NULL_ARGUMENT;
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
