// SPDX-License-Identifier: MIT
// The module's exceptions: ostrel.Error (a ValueError) with the C interface's
// status and exact message, ostrel.KeyTextError for the key statuses, and
// MemoryError for memory.
#ifndef OSTREL_PYTHON_ERRORS_H
#define OSTREL_PYTHON_ERRORS_H

#include <pybind11/pybind11.h>

#include <cstddef>

namespace ostrel::python {

// Adds Error and KeyTextError to the module.
void addErrorTypes(pybind11::module_& module);

// Raise the error of a failed call. The Item and Line forms name the item
// (counted from 0, as Python indexes) or the line (counted from 1, as editors
// and the tool count) in the message and in .index or .line.
[[noreturn]] void raiseStatus(int status);
[[noreturn]] void raiseItemStatus(int status, std::size_t index);
[[noreturn]] void raiseLineStatus(int status, std::size_t line);

// A key file that cannot be read: KeyTextError naming `path` and the
// system's reason for `errnum`, caused by the OSError of `errnum` on `path`.
[[noreturn]] void raiseKeyFileStatus(int status, int errnum, pybind11::handle path);

// Adds "item N" as a note to `error`, so that an argument error inside a
// list names its place too.
void noteItem(pybind11::error_already_set& error, std::size_t index);

}  // namespace ostrel::python

#endif
