// SPDX-License-Identifier: MIT
// The bytes of Python arguments, read in place: texts and tokens as str or
// any bytes-like object, without copies where Python allows it.
#ifndef OSTREL_PYTHON_INPUTS_H
#define OSTREL_PYTHON_INPUTS_H

#include <pybind11/pybind11.h>

#include <cstddef>
#include <deque>
#include <vector>

namespace ostrel::python {

struct Span {
    const char* data = nullptr;
    std::size_t size = 0;
};

// Keeps alive what spans point into, beyond the argument objects themselves:
// the encoded copies of str arguments and the buffers held on bytes-like
// objects (a held buffer also keeps a bytearray from being resized while the
// GIL is released). Destroy with the GIL held.
class HeldInputs {
public:
    HeldInputs() = default;
    HeldInputs(const HeldInputs&) = delete;
    HeldInputs& operator=(const HeldInputs&) = delete;
    ~HeldInputs();

    // Encoded copies that hold plaintext are wiped before they go.
    void keep(pybind11::object object, bool wipe);
    Py_buffer& newBuffer();

private:
    std::vector<pybind11::object> objects_;
    std::vector<bool> wiped_;
    std::deque<Py_buffer> buffers_;  // a deque: a held Py_buffer never moves
};

// What a str argument turns into: UTF-8 read in place (the fast path), a
// copy in another encoding, or for a token one byte a character.
struct Encoding {
    const char* name = nullptr;  // null: UTF-8
    bool wipe = false;           // wipe encoded copies (texts, keys)
    bool token = false;          // a token: characters, never encoded
};

// The bytes of `object`: a str encoded as `encoding` says, or any C-contiguous
// bytes-like object. Raises TypeError for anything else, and the codec's
// error for a str it cannot encode. A str token is its characters, one byte
// each: its ASCII read in place, and any other character as one byte that
// is no hex digit, so that the C interface counts its length in characters
// and refuses the character as it refuses any other. `object` must outlive
// the span.
Span inputOf(pybind11::handle object, const Encoding& encoding, HeldInputs& held);

// The bytes of a bytes-like object only (no str).
Span bufferInputOf(pybind11::handle object, HeldInputs& held);

// An encoding argument: null for the UTF-8 fast path.
Encoding encodingOf(const std::string& name, bool wipe);

}  // namespace ostrel::python

#endif
