// SPDX-License-Identifier: MIT
// The native part of the Python package `ostrel`: Tokens, a thin layer over
// one handle of the C interface (include/ostrel/tokens.h).
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>

#include "bulk.h"
#include "calls.h"
#include "errors.h"
#include "inputs.h"
#include "ostrel/tokens.h"

namespace py = pybind11;
using namespace pybind11::literals;

namespace ostrel::python {
namespace {

// Single calls on inputs this long leave the GIL to other threads; shorter
// ones take less time than leaving and taking it back.
constexpr std::size_t kReleaseFrom = 64 * 1024;

// More threads than this for one call would only cost their start.
constexpr unsigned kMostThreads = 1024;

const Encoding kKeyEncoding{"utf-8", true};  // an encoded copy of a key is wiped
const Encoding kTokenEncoding{nullptr, false};

struct FreeHandle {
    void operator()(ostrel_tokens* tokens) const { ostrel_tokens_free(tokens); }
};

unsigned flagsOf(bool lenient) {
    return lenient ? OSTREL_LENIENT : 0u;
}

// The number of workers a bulk call uses: `threads`, or by default the CPUs
// this process may run on, as os.sched_getaffinity reports them.
unsigned workersOf(const py::object& threads) {
    if (threads.is_none()) {
        // Asked on every call: the affinity may change.
        const auto cpus = py::module_::import("os").attr("sched_getaffinity")(0);
        return static_cast<unsigned>(std::max<std::size_t>(py::len(cpus), 1));
    }
    if (!PyLong_Check(threads.ptr())) {
        throw py::type_error("threads must be an int or None");
    }
    int overflow = 0;
    const long long count = PyLong_AsLongLongAndOverflow(threads.ptr(), &overflow);
    if (overflow > 0) {
        return kMostThreads;
    }
    if (overflow < 0 || count < 1) {
        throw py::value_error("threads must be at least 1");
    }
    return count > kMostThreads ? kMostThreads : static_cast<unsigned>(count);
}

bool raisesOf(const std::string& errors) {
    if (errors == "raise") {
        return true;
    }
    if (errors == "none") {
        return false;
    }
    throw py::value_error("errors must be \"raise\" or \"none\", not \"" + errors + "\"");
}

class Tokens {
public:
    static Tokens fromKey(py::handle key, bool lenient) {
        Holds holds;
        const Span text = bytesOf(key, kKeyEncoding, holds);
        ostrel_tokens* tokens = nullptr;
        const int status = ostrel_tokens_new(&tokens, text.data, text.size, flagsOf(lenient));
        return made(status, tokens, lenient);
    }

    static Tokens fromEnv(bool lenient) {
        ostrel_tokens* tokens = nullptr;
        const int status = ostrel_tokens_from_env(&tokens, flagsOf(lenient));
        return made(status, tokens, lenient);
    }

    static Tokens fromFile(const py::object& path, bool lenient) {
        PyObject* encoded = nullptr;  // os.fsencode's bytes; refuses NUL bytes
        if (PyUnicode_FSConverter(path.ptr(), &encoded) == 0) {
            throw py::error_already_set();
        }
        const auto file = py::reinterpret_steal<py::bytes>(encoded);
        ostrel_tokens* tokens = nullptr;
        int status = OSTREL_OK;
        int errnum = 0;
        {
            py::gil_scoped_release release;  // the file may be slow to read
            status =
                ostrel_tokens_from_file(&tokens, PyBytes_AS_STRING(file.ptr()), flagsOf(lenient));
            errnum = errno;
        }
        if (status == OSTREL_E_KEY_FILE) {
            raiseKeyFileStatus(status, errnum, path);
        }
        return made(status, tokens, lenient);
    }

    bool lenient() const { return lenient_; }
    const ostrel_tokens* handle() const { return handle_.get(); }

private:
    Tokens(ostrel_tokens* tokens, bool lenient) : handle_(tokens), lenient_(lenient) {}

    static Tokens made(int status, ostrel_tokens* tokens, bool lenient) {
        if (status != OSTREL_OK) {
            raiseStatus(status);
        }
        return Tokens(tokens, lenient);
    }

    // Immutable once made, so any threads may use it at once; freed (and its
    // key-derived state wiped) when the Python object goes.
    std::unique_ptr<ostrel_tokens, FreeHandle> handle_;
    bool lenient_;
};

// One text, token or rekeying, written in place into its result object.
py::object callOne(const Call& call, py::handle input, const Encoding& encoding) {
    Holds holds;
    const Span span = bytesOf(input, encoding, holds);
    py::object result = call.newResult(call.room(span.size));
    char scratch = 0;
    std::size_t length = 0;
    int status = OSTREL_OK;
    {
        std::optional<py::gil_scoped_release> release;
        if (span.size >= kReleaseFrom) {
            release.emplace();
        }
        status = call.run(span, call.outputOf(result.ptr(), &scratch), &length);
    }
    if (status != OSTREL_OK) {
        raiseStatus(status);
    }
    return call.finish(std::move(result), length);
}

Call rekeyCall(const Tokens& from, const Tokens& to) {
    return Call::rekey(from.handle(), to.handle());
}

}  // namespace
}  // namespace ostrel::python

// Docstrings start with the signature in the interpreter's own form, which
// inspect.signature, help() and stubtest read. pybind11 passes `self` as the
// first argument, so the signatures name it plainly (not as $self).
PYBIND11_MODULE(_ostrel, module) {
    using namespace ostrel::python;
    py::options options;
    options.disable_function_signatures();
    module.doc() = "The native part of ostrel; import ostrel instead.";
    module.attr("__version__") = ostrel_version();
    addErrorTypes(module);

    // A plain type as the metaclass, so the class is what its stubs say; final,
    // since nothing in it is meant to be overridden.
    py::class_<Tokens> tokens(
        module, "Tokens", py::metaclass(reinterpret_cast<PyObject*>(&PyType_Type)), py::is_final(),
        R"(One key, keyed once, making and reading Ostrel tokens.

A token is the text padded to whole 8-byte blocks and encrypted with Blowfish
in ECB mode under the first 20 bytes of the key text, written as lowercase
hex: the tokens of the ostrel tool and of COstrel under the same key.

Strict by default: texts that would not come back whole and tokens that are
not exactly a sequence of 16-digit blocks are refused. lenient=True reads and
makes tokens exactly as COstrel does.

Texts are bytes-like, or str encoded as UTF-8 (or `encoding`); tokens are str
or bytes-like. A Tokens object may be used by any threads at once. It cannot
be pickled: a key never travels, so open one in each process.)");
    tokens.attr("__module__") = "ostrel";

    tokens
        .def(py::init(&Tokens::fromKey), "key"_a, py::kw_only(), "lenient"_a = false,
             "__init__(self, /, key, *, lenient=False)\n--\n\n"
             "Keys with the first 20 bytes of `key` (str as UTF-8, or bytes-like).")
        .def_static("from_env", &Tokens::fromEnv, py::kw_only(), "lenient"_a = false,
                    "from_env(*, lenient=False)\n--\n\n"
                    "Keys with the environment variable OSTREL_KEY, read now and never again.")
        .def_static("from_file", &Tokens::fromFile, "path"_a, py::kw_only(), "lenient"_a = false,
                    "from_file(path, *, lenient=False)\n--\n\n"
                    "Keys with the first line of the file at `path`, without its \"\\n\" or\n"
                    "\"\\r\\n\". A file that cannot be read raises KeyTextError caused by\n"
                    "the OSError.")
        .def_property_readonly("lenient", &Tokens::lenient,
                               "True when tokens are read and made as COstrel does.")
        .def(
            "encrypt",
            [](const Tokens& self, py::handle text, const std::string& encoding) {
                return callOne(Call::encrypt(self.handle()), text, encodingOf(encoding, true));
            },
            "text"_a, "encoding"_a = "utf-8",
            "encrypt(self, /, text, encoding='utf-8')\n--\n\n"
            "The token of `text`, a str.")
        .def(
            "decrypt",
            [](const Tokens& self, py::handle token) {
                return callOne(Call::decrypt(self.handle()), token, kTokenEncoding);
            },
            "token"_a,
            "decrypt(self, /, token)\n--\n\n"
            "The text of `token`, as bytes.")
        .def(
            "rekey",
            [](const Tokens& self, py::handle token, const Tokens& next) {
                return callOne(rekeyCall(self, next), token, kTokenEncoding);
            },
            "token"_a, "new"_a,
            "rekey(self, /, token, new)\n--\n\n"
            "The token under `new` of the text of `token`, which never leaves the library.")
        .def(
            "encrypt_many",
            [](const Tokens& self, py::handle texts, const py::object& threads,
               const std::string& errors, const std::string& encoding) {
                const bool raise = raisesOf(errors);
                return callMany(Call::encrypt(self.handle()), texts, encodingOf(encoding, true),
                                workersOf(threads), raise);
            },
            "texts"_a, "threads"_a = py::none(), "errors"_a = "raise", "encoding"_a = "utf-8",
            "encrypt_many(self, /, texts, threads=None, errors='raise', encoding='utf-8')\n"
            "--\n\n"
            "The tokens of `texts` (any iterable), in order, made without the GIL on\n"
            "`threads` threads (default: the CPUs this process may use). A failing text\n"
            "raises Error naming its index (\"item N: \", .index), or gives None with\n"
            "errors=\"none\".")
        .def(
            "decrypt_many",
            [](const Tokens& self, py::handle tokens, const py::object& threads,
               const std::string& errors) {
                const bool raise = raisesOf(errors);
                return callMany(Call::decrypt(self.handle()), tokens, kTokenEncoding,
                                workersOf(threads), raise);
            },
            "tokens"_a, "threads"_a = py::none(), "errors"_a = "raise",
            "decrypt_many(self, /, tokens, threads=None, errors='raise')\n--\n\n"
            "The texts of `tokens`, as bytes, as encrypt_many makes tokens.")
        .def(
            "rekey_many",
            [](const Tokens& self, py::handle tokens, const Tokens& next, const py::object& threads,
               const std::string& errors) {
                const bool raise = raisesOf(errors);
                return callMany(rekeyCall(self, next), tokens, kTokenEncoding, workersOf(threads),
                                raise);
            },
            "tokens"_a, "new"_a, "threads"_a = py::none(), "errors"_a = "raise",
            "rekey_many(self, /, tokens, new, threads=None, errors='raise')\n--\n\n"
            "The tokens under `new` of the texts of `tokens`, as encrypt_many makes tokens.")
        .def(
            "encrypt_lines",
            [](const Tokens& self, py::handle data, const py::object& threads) {
                return callLines(Call::encrypt(self.handle()), data, workersOf(threads));
            },
            "data"_a, "threads"_a = py::none(),
            "encrypt_lines(self, /, data, threads=None)\n--\n\n"
            "The tokens of the lines of the bytes-like `data`, one line each, as the\n"
            "ostrel tool reads and writes records: \"\\n\" ends a line and is not part of\n"
            "it, a last line without it counts, and every output line ends with it.\n"
            "Made without the GIL on `threads` threads, as encrypt_many. The first\n"
            "failing line raises Error naming it (\"line N: \", .line, from 1).")
        .def(
            "decrypt_lines",
            [](const Tokens& self, py::handle data, const py::object& threads) {
                return callLines(Call::decrypt(self.handle()), data, workersOf(threads));
            },
            "data"_a, "threads"_a = py::none(),
            "decrypt_lines(self, /, data, threads=None)\n--\n\n"
            "The texts of the token lines of `data`, as encrypt_lines works. A text\n"
            "holding a newline is refused, since it would not stay one line.")
        .def(
            "rekey_lines",
            [](const Tokens& self, py::handle data, const Tokens& next, const py::object& threads) {
                return callLines(rekeyCall(self, next), data, workersOf(threads));
            },
            "data"_a, "new"_a, "threads"_a = py::none(),
            "rekey_lines(self, /, data, new, threads=None)\n--\n\n"
            "The tokens under `new` of the token lines of `data`, as encrypt_lines works.")
        .def(
            "__reduce_ex__",
            [](const Tokens&, py::handle) -> py::object {
                throw py::type_error(
                    "Tokens cannot be pickled: a key never travels; open one in each process "
                    "from its key file or environment");
            },
            "protocol"_a,
            "__reduce_ex__(self, protocol, /)\n--\n\n"
            "Refuses: a Tokens object cannot be pickled or copied.")
        .def(
            "__repr__",
            [](const Tokens& self) {
                return std::string(self.lenient() ? "<ostrel.Tokens lenient>" : "<ostrel.Tokens>");
            },
            "__repr__(self, /)\n--\n\n");
}
