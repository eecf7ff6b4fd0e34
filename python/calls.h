// The three token calls of the C interface, bound to their handles, and the
// Python objects they write their results into.
#ifndef OSTREL_PYTHON_CALLS_H
#define OSTREL_PYTHON_CALLS_H

#include <pybind11/pybind11.h>

#include <cstddef>

#include "inputs.h"
#include "ostrel/tokens.h"

namespace ostrel::python {

// One of ostrel_encrypt, ostrel_decrypt and ostrel_rekey with its handles.
class Call {
public:
    enum class Kind { Encrypt, Decrypt, Rekey };

    static Call encrypt(const ostrel_tokens* tokens) { return {Kind::Encrypt, tokens, nullptr}; }
    static Call decrypt(const ostrel_tokens* tokens) { return {Kind::Decrypt, tokens, nullptr}; }
    static Call rekey(const ostrel_tokens* from, const ostrel_tokens* to) {
        return {Kind::Rekey, from, to};
    }

    // The capacity the call needs for an input of `size` bytes, its zero
    // included; 0 when no such input can be taken.
    std::size_t room(std::size_t size) const;

    // Runs the call on `input`, writing to the `capacity` bytes at `output`.
    // Returns its status; safe without the GIL.
    int run(Span input, char* output, std::size_t capacity, std::size_t* length) const noexcept;

    // Texts come back as bytes, tokens as str.
    bool givesText() const { return kind_ == Kind::Decrypt; }

private:
    Call(Kind kind, const ostrel_tokens* tokens, const ostrel_tokens* to)
        : kind_(kind), tokens_(tokens), to_(to) {}

    Kind kind_;
    const ostrel_tokens* tokens_;
    const ostrel_tokens* to_;
};

// The Python object one call writes its result into: a str (tokens) or
// bytes (texts) of room - 1 characters, written in place without the GIL and
// cut to the result's length afterwards. Inputs that need no more than one
// byte of room fail in every mode; they get a scratch byte and capacity 0.
class Result {
public:
    Result() = default;
    Result(const Call& call, std::size_t room);

    char* buffer() { return object_ ? data_ : &scratch_; }
    std::size_t capacity() const { return object_ ? capacity_ : 0; }

    // The finished object, `length` characters long. Needs the GIL.
    pybind11::object take(std::size_t length);

private:
    pybind11::object object_;
    char* data_ = nullptr;
    std::size_t capacity_ = 0;
    bool text_ = false;
    char scratch_ = 0;
};

}  // namespace ostrel::python

#endif
