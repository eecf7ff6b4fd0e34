// SPDX-License-Identifier: MIT
// The token calls of the C interface, bound to their handle or keyring, and
// the Python objects they write their results into.
#ifndef OSTREL_PYTHON_CALLS_H
#define OSTREL_PYTHON_CALLS_H

#include <pybind11/pybind11.h>

#include <cstddef>

#include "inputs.h"
#include "kit/kit.h"
#include "ostrel/tokens.h"

namespace ostrel::python {

// Where a call writes its result.
struct Output {
    char* data;
    std::size_t capacity;
};

// One of the kit's operations (ostrel_encrypt, ostrel_decrypt and
// ostrel_rekey with its handles, ostrel_keyring_decrypt and _rekey with its
// keyring), or ostrel_keyring_attribute.
//
// A result is a Python object, str for tokens and bytes for texts, that the
// call writes in place without the GIL: made with room - 1 characters (it
// keeps a terminating zero of its own after them, so the whole room is the
// capacity), and cut to the result's length afterwards. An input that needs
// no more than one byte of room fails in every mode: its result is None, and
// the call gets a scratch byte with capacity 0. An attribution writes no
// object: its result is the key's index in the ring.
class Call {
public:
    static Call encrypt(const ostrel_tokens* tokens) {
        return Call({OSTREL_KIT_ENCRYPT, tokens, nullptr, nullptr});
    }
    static Call decrypt(const ostrel_tokens* tokens) {
        return Call({OSTREL_KIT_DECRYPT, tokens, nullptr, nullptr});
    }
    static Call rekey(const ostrel_tokens* from, const ostrel_tokens* to) {
        return Call({OSTREL_KIT_REKEY, from, to, nullptr});
    }
    // A keyring's attribution, the one call the kit's table has no
    // operation for.
    static Call attribute(const ostrel_keyring* ring) {
        return Call({OSTREL_KIT_RING_DECRYPT, nullptr, nullptr, ring}, true);
    }
    static Call decrypt(const ostrel_keyring* ring) {
        return Call({OSTREL_KIT_RING_DECRYPT, nullptr, nullptr, ring});
    }
    static Call rekey(const ostrel_keyring* ring) {
        return Call({OSTREL_KIT_RING_REKEY, nullptr, nullptr, ring});
    }

    // The capacity the call needs for an input of `size` bytes, its zero
    // included; 0 when no such input can be taken.
    std::size_t room(std::size_t size) const;

    // Runs the call on `input`; returns its status, and for a keyring's call
    // the index of the token's key in *index. Safe without the GIL.
    int run(Span input, Output output, std::size_t* length, std::size_t* index) const noexcept;

    // The kit's form of the call, for its records driver: every call but an
    // attribution.
    const ostrel_kit_call& kit() const noexcept { return kit_; }

    // Texts come back as bytes, tokens as str, attributions as int.
    bool givesText() const {
        return !attributes_ &&
               (kit_.operation == OSTREL_KIT_DECRYPT || kit_.operation == OSTREL_KIT_RING_DECRYPT);
    }
    bool givesIndex() const { return attributes_; }

    // A new result object for an input needing `room`, or None. Needs the GIL.
    pybind11::object newResult(std::size_t room) const;

    // Where the call writes into `result`; `scratch` for None. Safe without
    // the GIL while no other code holds the object.
    Output outputOf(PyObject* result, char* scratch) const noexcept;

    // The result, cut to `length` characters, or the index of an
    // attribution. Needs the GIL.
    pybind11::object finish(pybind11::object result, std::size_t length, std::size_t index) const;

private:
    explicit Call(const ostrel_kit_call& kit, bool attributes = false)
        : kit_(kit), attributes_(attributes) {}

    ostrel_kit_call kit_;
    bool attributes_;
};

}  // namespace ostrel::python

#endif
