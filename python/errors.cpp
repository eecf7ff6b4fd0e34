// SPDX-License-Identifier: MIT
#include "errors.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "ostrel/tokens.h"

namespace py = pybind11;

namespace ostrel::python {
namespace {

// Created once at import and kept for the life of the process, as the module
// object itself is.
PyObject* errorType = nullptr;
PyObject* keyTextErrorType = nullptr;

PyObject* newErrorType(const char* name, const char* doc, PyObject* base) {
    // Defaults on the class, so that an Error made by hand has them too.
    py::dict attributes;
    attributes["status"] = py::none();
    attributes["index"] = py::none();
    attributes["line"] = py::none();
    PyObject* type = PyErr_NewExceptionWithDoc(name, doc, base, attributes.ptr());
    if (type == nullptr) {
        throw py::error_already_set();
    }
    return type;
}

// The exception object of `status`, not yet raised, with `message`.
py::object newErrorSaying(int status, const py::str& message) {
    if (status == OSTREL_E_NO_MEMORY) {
        throw std::bad_alloc();
    }
    PyObject* type = ostrel_status_is_key_error(status) ? keyTextErrorType : errorType;
    py::object error = py::reinterpret_borrow<py::object>(type)(message);
    error.attr("status") = status;
    return error;
}

py::object newError(int status, const std::string& prefix) {
    return newErrorSaying(status, py::str(prefix + ostrel_strerror(status)));
}

[[noreturn]] void raise(const py::object& error) {
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

}  // namespace

void addErrorTypes(py::module_& module) {
    errorType =
        newErrorType("ostrel.Error",
                     "A text or token that Ostrel refuses.\n\n"
                     "str(error) is the C interface's exact message, after \"item N: \" or\n"
                     "\"line N: \" in a bulk call, and followed by the path and the system's\n"
                     "reason for a key file that cannot be read. .status is the C interface's\n"
                     "status; .index is the failing item's index (from 0) in a _many call, and\n"
                     ".line the failing line (from 1) in a _lines call.",
                     PyExc_ValueError);
    keyTextErrorType =
        newErrorType("ostrel.KeyTextError",
                     "A key text or key file that cannot key a Tokens object.", errorType);
    module.add_object("Error", py::handle(errorType));
    module.add_object("KeyTextError", py::handle(keyTextErrorType));
}

void raiseStatus(int status) {
    raise(newError(status, ""));
}

void raiseItemStatus(int status, std::size_t index) {
    py::object error = newError(status, "item " + std::to_string(index) + ": ");
    error.attr("index") = index;
    raise(error);
}

void raiseLineStatus(int status, std::size_t line) {
    py::object error = newError(status, "line " + std::to_string(line) + ": ");
    error.attr("line") = line;
    raise(error);
}

void raiseKeyFileStatus(int status, int errnum, py::handle path) {
    // Named as the tool names it: the message, the path, the system's reason.
    const py::str named = py::module_::import("os").attr("fsdecode")(path);
    py::object error = newErrorSaying(
        status,
        py::str("{}: '{}': {}").format(ostrel_strerror(status), named, std::strerror(errnum)));
    errno = errnum;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.ptr());
    py::error_already_set cause;
    // Takes a reference of its own: the cause outlives `cause`.
    PyException_SetCause(error.ptr(), cause.value().inc_ref().ptr());
    raise(error);
}

void noteItem(py::error_already_set& error, std::size_t index) {
    error.value().attr("add_note")("item " + std::to_string(index));
}

}  // namespace ostrel::python
