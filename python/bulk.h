// SPDX-License-Identifier: MIT
// The bulk calls: lists of items and newline-separated records, worked on
// without the GIL by threads of the call's own.
#ifndef OSTREL_PYTHON_BULK_H
#define OSTREL_PYTHON_BULK_H

#include <pybind11/pybind11.h>

#include "calls.h"
#include "inputs.h"

namespace ostrel::python {

// The call on every item of `items` (any iterable), in order. A failing
// item raises naming its index when `raise` is set, and gives None
// otherwise; memory that cannot be had always raises MemoryError.
pybind11::list callMany(const Call& call, pybind11::handle items, const Encoding& encoding,
                        unsigned threads, bool raise);

// The call on every line of the bytes-like `data`, as the tool reads and
// writes records: "\n" ends a record and is not part of it, a last record
// without one counts, and every output record ends with "\n". The first
// failing line raises, naming it.
pybind11::bytes callLines(const Call& call, pybind11::handle data, unsigned threads);

// How many of the lines of the bytes-like `data`, read as callLines reads
// them, the keyring attributes to each of its `keys` keys, how many are
// ambiguous, under no key and malformed: an ostrel.Census.
pybind11::object callCensus(const ostrel_keyring* ring, std::size_t keys, pybind11::handle data,
                            unsigned threads);

}  // namespace ostrel::python

#endif
