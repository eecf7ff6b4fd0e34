// SPDX-License-Identifier: MIT
// The native part of the Python package `ostrel`: Tokens, a thin layer over
// one handle of the C interface (include/ostrel/tokens.h), and Keyring, over
// one keyring of such handles.
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// The name is spelt out, not null, although both mean UTF-8: a null name would make inputOf read
// the form that the str itself keeps, while a name gives a separate bytes object that HeldInputs
// can wipe.
const Encoding kKeyEncoding{"utf-8", true};  // an encoded copy of a key is wiped
// With `token` set, inputOf looks at neither the name nor the wipe flag; bytes-like tokens are
// read as they are.
const Encoding kTokenEncoding{nullptr, false, true};

// Lets unique_ptr free the handle through the C interface, which made it.
struct FreeHandle {
    void operator()(ostrel_tokens* tokens) const { ostrel_tokens_free(tokens); }
};

struct FreeRing {
    void operator()(ostrel_keyring* ring) const { ostrel_keyring_free(ring); }
};

// The classes of texts, as `texts` names them; None is every text but NUL.
enum class Texts { Any, Utf8, Printable };

// Names are matched exactly, so "UTF8" is refused. A str of another spelling and an object of
// another type fall through to the same ValueError, which shows the value's repr.
Texts textsOf(const py::object& texts) {
    if (texts.is_none()) {
        return Texts::Any;
    }
    if (PyUnicode_Check(texts.ptr())) {
        const std::string name = texts.cast<std::string>();
        if (name == "utf8") {
            return Texts::Utf8;
        }
        if (name == "printable") {
            return Texts::Printable;
        }
    }
    throw py::value_error("texts must be \"utf8\", \"printable\" or None, not " +
                          py::repr(texts).cast<std::string>());
}

// The reverse of textsOf: what it gives is accepted again as a `texts` argument.
py::object nameOf(Texts texts) {
    switch (texts) {
        case Texts::Utf8:
            return py::str("utf8");
        case Texts::Printable:
            return py::str("printable");
        case Texts::Any:
            break;
    }
    return py::none();
}

// The C interface refuses lenient=True with a class itself.
unsigned flagsOf(bool lenient, Texts texts) {
    unsigned flags = lenient ? OSTREL_LENIENT : 0u;
    if (texts == Texts::Utf8) {
        flags |= OSTREL_TEXTS_UTF8;
    } else if (texts == Texts::Printable) {
        flags |= OSTREL_TEXTS_PRINTABLE;
    }
    return flags;
}

// The object's value, and whether __init__ has made it: an object made by
// __new__ alone holds uninitialised memory, which pybind11 would hand out.
py::detail::value_and_holder holderOf(py::handle object) {
    // Casts without a test, so `object` must be an instance of a pybind11 class. heldOf tests that
    // first, and for makeOnce the method descriptor has tested the type of self.
    return reinterpret_cast<py::detail::instance*>(object.ptr())->get_value_and_holder();
}

// pybind11 constructs the holder after the value, once the maker has returned. An __init__ that
// raised therefore leaves the object unmade, and it may be called again.
bool isMade(py::handle object) {
    return holderOf(object).holder_constructed();
}

// The T that `object` holds. TypeError for another type, and for an object
// that no __init__ made.
template <class T>
const T& heldOf(py::handle object, const char* name) {
    // The type is tested before isMade, whose cast relies on it. For an int given as the new key
    // of a rekeying the message reads "new must be an ostrel.Tokens, not int".
    if (!py::isinstance<T>(object)) {
        throw py::type_error(std::string(name) + " must be an ostrel." + T::kName + ", not " +
                             Py_TYPE(object.ptr())->tp_name);
    }
    if (!isMade(object)) {
        throw py::type_error(T::kUnmade);
    }
    // The reference points into the Python object and is good only while that object lives;
    // callers hold it as an argument or in a tuple.
    return *holderOf(object).value_ptr<T>();
}

// The number of workers a bulk call uses: `threads`, or by default the CPUs
// this process may run on.
unsigned workersOf(const py::object& threads) {
    if (threads.is_none()) {
        return ostrel_kit_usable_cpus();  // asked on every call: the affinity may change
    }
    // A bool is an int to Python, so True passes and means one thread, while False is refused
    // below as 0.
    if (!PyLong_Check(threads.ptr())) {
        throw py::type_error("threads must be an int or None");
    }
    int overflow = 0;
    // Reports a number beyond long long through `overflow`, without a Python exception: 10**30
    // sets it to 1 and gives kMostThreads, -10**30 sets it to -1 and is refused like 0.
    const long long count = PyLong_AsLongLongAndOverflow(threads.ptr(), &overflow);
    if (overflow > 0) {
        return kMostThreads;
    }
    if (overflow < 0 || count < 1) {
        throw py::value_error("threads must be at least 1");
    }
    // A count within long long is cut the same way: 5000 gives 1024, and 8 stays 8. The cut comes
    // before the cast, so no high bits are lost.
    return count > kMostThreads ? kMostThreads : static_cast<unsigned>(count);
}

// The bulk methods call this before anything else, so a misspelt `errors` raises before the items
// are touched.
bool raisesOf(const std::string& errors) {
    if (errors == "raise") {
        return true;
    }
    if (errors == "none") {
        return false;
    }
    throw py::value_error("errors must be \"raise\" or \"none\", not \"" + errors + "\"");
}

// Owns one handle of the C interface together with the settings it was made with. The three static
// makers open the handle and end in made(), which turns a failed status into an exception, so an
// instance exists only for a key that was accepted. The unique_ptr makes the class movable but not
// copyable: pybind11 moves the maker's result into the Python object.
class Tokens {
public:
    // These three constants are what heldOf and makeOnce use of the class for their messages;
    // Keyring has the same three.
    static constexpr const char* kName = "Tokens";
    static constexpr const char* kUnmade =
        "Tokens object has no key: make it with Tokens(key), Tokens.from_env() or "
        "Tokens.from_file()";
    static constexpr const char* kMadeAlready =
        "Tokens object is keyed already: its key never changes; make a new Tokens";

    // The class name is judged first, so a wrong `texts` raises before the key is read.
    static Tokens fromKey(py::handle key, bool lenient, const py::object& texts) {
        const Texts kind = textsOf(texts);
        // Lives until the maker returns or throws, so the encoded copy of a str key is there for
        // ostrel_tokens_new and wiped on either way out.
        HeldInputs held;
        const Span text = inputOf(key, kKeyEncoding, held);
        ostrel_tokens* tokens = nullptr;
        const int status = ostrel_tokens_new(&tokens, text.data, text.size, flagsOf(lenient, kind));
        return made(status, tokens, lenient, kind);
    }

    // The GIL stays held during the call, so Python code in another thread does not change the
    // environment while it is read.
    static Tokens fromEnv(bool lenient, const py::object& texts) {
        const Texts kind = textsOf(texts);
        ostrel_tokens* tokens = nullptr;
        const int status = ostrel_tokens_from_env(&tokens, flagsOf(lenient, kind));
        return made(status, tokens, lenient, kind);
    }

    // Converts the path, then reads the file in a loop that ends on success, on a failure other
    // than an interrupted read, or on a signal handler's exception. A file that cannot be read is
    // reported with its path and errno; other failures go through made().
    static Tokens fromFile(const py::object& path, bool lenient, const py::object& texts) {
        const Texts kind = textsOf(texts);
        PyObject* encoded = nullptr;  // os.fsencode's bytes; refuses NUL bytes
        // Accepts str, bytes and path objects, and gives a new reference to a bytes object, which
        // `file` takes over.
        if (PyUnicode_FSConverter(path.ptr(), &encoded) == 0) {
            throw py::error_already_set();
        }
        const auto file = py::reinterpret_steal<py::bytes>(encoded);
        ostrel_tokens* tokens = nullptr;
        int status = OSTREL_OK;
        int errnum = 0;
        do {
            {
                // The path's characters may be read without the GIL: `file` holds the bytes
                // object, which cannot change.
                py::gil_scoped_release release;  // the file may be slow to read (a FIFO)
                status = ostrel_tokens_from_file(&tokens, PyBytes_AS_STRING(file.ptr()),
                                                 flagsOf(lenient, kind));
                // Copied inside the block: leaving it takes the GIL back, and that may overwrite
                // errno.
                errnum = errno;
            }
            // A signal that came meanwhile raises its handler's exception
            // (KeyboardInterrupt for Ctrl-C) as itself; when the handler
            // returns, an interrupted read starts again, as Python's own do.
            if (PyErr_CheckSignals() != 0) {
                // The read may have succeeded before the handler raised, and no Tokens owns the
                // handle yet, so it is freed by hand.
                ostrel_tokens_free(tokens);
                throw py::error_already_set();
            }
        } while (status == OSTREL_E_KEY_FILE && errnum == EINTR);
        // errnum has a meaning for this status alone, so the other statuses are raised without it.
        if (status == OSTREL_E_KEY_FILE) {
            raiseKeyFileStatus(status, errnum, path);
        }
        return made(status, tokens, lenient, kind);
    }

    bool lenient() const { return lenient_; }
    Texts texts() const { return texts_; }
    // Lent, not given: the pointer is good while this object lives.
    const ostrel_tokens* handle() const { return handle_.get(); }

    // The string is built from the reported length, not by looking for a terminating zero.
    std::string keyCheck() const {
        char value[OSTREL_KEY_CHECK_CAPACITY];
        std::size_t length = 0;
        const int status = ostrel_key_check(handle(), value, sizeof value, &length);
        if (status != OSTREL_OK) {
            raiseStatus(status);
        }
        return std::string(value, length);
    }

    // Shows the settings and nothing derived from the key. Strict Tokens for UTF-8 texts read
    // "ostrel.Tokens texts=utf8" between the angle brackets; with the defaults the name stands
    // alone.
    std::string repr() const {
        std::string described = "<ostrel.Tokens";
        if (lenient_) {
            described += " lenient";
        }
        if (texts_ != Texts::Any) {
            described += " texts=" + nameOf(texts_).cast<std::string>();
        }
        return described + ">";
    }

    // `name` is what the error message calls the argument: "self", "new" or "every key".
    static const Tokens& of(py::handle object, const char* name) {
        return heldOf<Tokens>(object, name);
    }

private:
    // Takes ownership of `tokens`. Private, so that made() has checked the status before a handle
    // gets here.
    Tokens(ostrel_tokens* tokens, bool lenient, Texts texts)
        : handle_(tokens), lenient_(lenient), texts_(texts) {}

    // raiseStatus does not return, so a handle is wrapped only when the status is OSTREL_OK.
    static Tokens made(int status, ostrel_tokens* tokens, bool lenient, Texts texts) {
        if (status != OSTREL_OK) {
            raiseStatus(status);
        }
        return Tokens(tokens, lenient, texts);
    }

    // Immutable once made, so any threads may use it at once; freed (and its
    // key-derived state wiped) when the Python object goes.
    std::unique_ptr<ostrel_tokens, FreeHandle> handle_;
    // Kept for the properties, __repr__ and nothing else: the handle got the same settings as
    // flags when it was opened, so changing these fields would not change how it works.
    bool lenient_;
    Texts texts_;
};

// An ordered ring of Tokens of one class, the first the primary: which key a
// token is under, its text, and its token under the primary.
class Keyring {
public:
    static constexpr const char* kName = "Keyring";
    static constexpr const char* kUnmade =
        "Keyring object has no keys: make it with Keyring(primary, *others)";
    static constexpr const char* kMadeAlready =
        "Keyring object is made already: its keys never change; make a new Keyring";

    // Builds the ring in two passes: first it takes a reference to each argument, then it collects
    // their handles. The references keep the handles valid until ostrel_keyring_new has returned.
    static Keyring make(py::handle primary, const py::args& others) {
        // The primary goes in first, which gives it index 0; the others follow as 1, 2 and so on,
        // the indexes that an attribution returns.
        std::vector<py::object> members{py::reinterpret_borrow<py::object>(primary)};
        for (py::handle other : others) {
            members.push_back(py::reinterpret_borrow<py::object>(other));
        }
        std::vector<const ostrel_tokens*> handles;
        for (const py::object& member : members) {
            // Refuses an argument that is no Tokens object, or one that no __init__ made, before
            // the ring is created, so there is nothing to free when it throws.
            handles.push_back(Tokens::of(member, "every key").handle());
        }
        ostrel_keyring* ring = nullptr;
        // How many keys there are and whether they fit together is not tested in this method; a
        // status other than OSTREL_OK is raised as an Error.
        const int status = ostrel_keyring_new(&ring, handles.data(), handles.size(), 0);
        if (status != OSTREL_OK) {
            raiseStatus(status);
        }
        // Moving the vector passes on the references without touching their counts. `handles` ends
        // with this call.
        return Keyring(ring, std::move(members));
    }

    const ostrel_keyring* ring() const { return ring_.get(); }

    // The Tokens objects, in ring order: tokens_of encrypts with each.
    py::tuple members() const {
        // A new tuple on each call, with references of its own, so a caller cannot change the
        // ring's list through it.
        py::tuple tuple(members_.size());
        for (std::size_t i = 0; i < members_.size(); ++i) {
            tuple[i] = members_[i];
        }
        return tuple;
    }

    // Equals the number of handles the ring was made from; census passes it on as the number of
    // keys to count for.
    std::size_t size() const { return members_.size(); }

    // A Keyring is not taken as an argument by the methods of either class, so the name in the
    // message can be fixed as "self".
    static const Keyring& of(py::handle object) { return heldOf<Keyring>(object, "self"); }

private:
    // Takes ownership of `ring` and of the references in `members`, which are in the same order as
    // the ring's keys.
    Keyring(ostrel_keyring* ring, std::vector<py::object> members)
        : ring_(ring), members_(std::move(members)) {}

    // Immutable once made and independent of the handles it was made from;
    // the Tokens objects are kept only for tokens_of.
    std::unique_ptr<ostrel_keyring, FreeRing> ring_;
    // A Tokens holds no Python objects in turn, so these references cannot form a cycle.
    std::vector<py::object> members_;
};

// pybind11's __init__ of each class, which makes an object; kept for the
// life of the process, as the class is.
template <class T>
PyObject* makingInit = nullptr;

// T.__init__ as the class has it: pybind11's, but an object made already is
// refused, where pybind11 would leave it as it is without a word. A key
// never changes under the feet of those who hold the object.
template <class T>
PyObject* makeOnce(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    // Objects from from_env and from_file count as made too, although they come from pybind11
    // without an __init__ call, so calling __init__ on them is refused as well.
    if (isMade(self)) {
        PyErr_SetString(PyExc_TypeError, T::kMadeAlready);
        return nullptr;
    }
    // The kept __init__ was fetched from the class and is not bound to an object, so self has to
    // be put in front: for Tokens(key) the arguments arrive as (key) and go on as (self, key).
    const Py_ssize_t count = PyTuple_GET_SIZE(args);
    PyObject* withSelf = PyTuple_New(count + 1);
    if (withSelf == nullptr) {
        return nullptr;
    }
    // PyTuple_SET_ITEM takes over a reference, and self is only borrowed here; without the
    // increment, destroying the tuple would drop a reference that belongs to the caller.
    Py_INCREF(self);
    PyTuple_SET_ITEM(withSelf, 0, self);
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* argument = PyTuple_GET_ITEM(args, i);
        // Borrowed from `args` in the same way, so it needs a reference of its own for the new
        // tuple.
        Py_INCREF(argument);
        PyTuple_SET_ITEM(withSelf, i + 1, argument);
    }
    // `kwargs` is null when no keywords were given, which PyObject_Call accepts. A null result
    // comes with the Python exception set and is passed on as it is.
    PyObject* result = PyObject_Call(makingInit<T>, withSelf, kwargs);
    Py_DECREF(withSelf);
    return result;
}

// The descriptor keeps a pointer to this definition, so it has to have static storage.
// METH_KEYWORDS makes the interpreter call with three arguments, which is why makeOnce is cast to
// PyCFunction. The text before "--" is the signature that the interpreter splits off the
// docstring.
PyMethodDef tokensInitDefinition = {
    "__init__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(makeOnce<Tokens>)),
    METH_VARARGS | METH_KEYWORDS,
    "__init__($self, /, key, *, lenient=False, texts=None)\n--\n\n"
    "Keys with the first 20 bytes of `key` (str as UTF-8, or bytes-like).\n"
    "An object is keyed once: calling __init__ again raises TypeError."};

// Uses makeOnce<Keyring>, which calls the __init__ kept for Keyring; the definition, like that of
// Tokens, must outlive the class.
PyMethodDef keyringInitDefinition = {
    "__init__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(makeOnce<Keyring>)),
    METH_VARARGS | METH_KEYWORDS,
    "__init__($self, primary, /, *others)\n--\n\n"
    "The ring of `primary` and `others`, strict Tokens of one class, in that\n"
    "order. An object is made once: calling __init__ again raises TypeError."};

// Puts makeOnce in place of the class's __init__, a method descriptor, as
// the types of the interpreter have theirs.
template <class T>
void makeOnlyOnce(py::class_<T>& type, PyMethodDef& definition) {
    // Has to be read before the attribute is replaced below: otherwise makeOnce would fetch and
    // call itself without end. The released reference is what keeps pybind11's __init__ alive.
    makingInit<T> = py::object(type.attr("__init__")).release().ptr();
    // A method descriptor checks that self is an instance of `type` before it calls the function,
    // and isMade depends on that check.
    PyObject* descriptor =
        PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(type.ptr()), &definition);
    if (descriptor == nullptr) {
        throw py::error_already_set();
    }
    type.attr("__init__") = py::reinterpret_steal<py::object>(descriptor);
}

// One text, token or rekeying, written in place into its result object.
py::object callOne(const Call& call, py::handle input, const Encoding& encoding) {
    // Declared outside the block that gives up the GIL, so it outlasts the run and is destroyed
    // when the GIL is held again.
    HeldInputs held;
    const Span span = inputOf(input, encoding, held);
    // Needs no branch for an input that cannot be taken: its room is 0, the result is None, and
    // the run below reports the status that is raised.
    py::object result = call.newResult(call.room(span.size));
    // Gives the call a valid address to point at when there is no result object; its capacity is
    // 0.
    char scratch = 0;
    std::size_t length = 0;
    std::size_t index = 0;
    int status = OSTREL_OK;
    {
        // An optional, so that one block serves both cases: an input of 65,535 bytes keeps the
        // GIL, one of 65,536 gives it up. The end of the block takes it back before an exception
        // or a result is made.
        std::optional<py::gil_scoped_release> release;
        if (span.size >= kReleaseFrom) {
            release.emplace();
        }
        // outputOf may run without the GIL here because the new result object is not yet known to
        // other code.
        status = call.run(span, call.outputOf(result.ptr(), &scratch), &length, &index);
    }
    // Raising drops `result` as it stands, uncut, so nothing of a failed run reaches the caller.
    if (status != OSTREL_OK) {
        raiseStatus(status);
    }
    // For an attribution `length` is not used and `index` becomes the int; for the other calls it
    // is the other way round.
    return call.finish(std::move(result), length, index);
}

// The handle of the Tokens object `self`.
const ostrel_tokens* handleOf(py::handle self) {
    // The handle is lent by the object, which has to stay alive until the call that uses it is
    // over; the interpreter holds self for the length of a method.
    return Tokens::of(self, "self").handle();
}

// Self is checked in a statement of its own, so that when both objects are wrong the error names
// self. "new" is the name of the parameter in Python.
Call rekeyCall(py::handle self, py::handle next) {
    const ostrel_tokens* from = handleOf(self);
    return Call::rekey(from, Tokens::of(next, "new").handle());
}

// The keyring of the Keyring object `self`.
const ostrel_keyring* ringOf(py::handle self) {
    // Like handleOf, lends a pointer that is good while the Python object lives.
    return Keyring::of(self).ring();
}

// The text's token under every key of the ring, in its order.
py::list tokensOf(py::handle self, py::handle text, const Encoding& encoding) {
    // The tuple holds references to the Tokens objects, so their handles stay valid through the
    // loop.
    const py::tuple members = Keyring::of(self).members();
    py::list tokens;
    for (py::handle member : members) {
        // The text is read anew for each key: three keys mean three calls of callOne. The first
        // that fails raises, and the tokens made so far are dropped with the list.
        tokens.append(callOne(Call::encrypt(handleOf(member)), text, encoding));
    }
    return tokens;
}

}  // namespace
}  // namespace ostrel::python

// Docstrings start with the signature in the interpreter's own form, which
// inspect.signature, help() and stubtest read. pybind11 passes `self` as the
// first argument, so the signatures name it plainly (not as $self).
PYBIND11_MODULE(_ostrel, module) {
    using namespace ostrel::python;
    // Its settings hold as long as this object lives, so it is declared before the first
    // definition and stays until the module is complete.
    py::options options;
    options.disable_function_signatures();
    module.doc() = "The native part of ostrel; import ostrel instead.";
    module.attr("__version__") = ostrel_version();
    // Sets the exception types that raiseStatus and its relatives use.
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

Strict decryption refuses what it can see, and one case it cannot: the
format reads only the last byte for padding, so a token that COstrel or
lenient mode made for a text whose length is a multiple of 8 and whose last
byte is 1 to 7 reads, strict too, as a shorter text: that last byte, taken
for padding, drops as many bytes (and rekey carries the shorter text on).

texts="utf8" or "printable" declares the class of every text: well-formed
UTF-8 without control characters but tab, line feed and carriage return, or
the bytes 0x20 to 0x7e. A text outside it is refused, and so is a token whose
text is outside it. A Keyring of such Tokens tells their keys apart by it.

Texts are bytes-like, or str encoded as UTF-8 (or `encoding`); tokens are str
or bytes-like. A Tokens object may be used by any threads at once. It cannot
be pickled: a key never travels, so open one in each process.)");
    // The class is created in the module _ostrel; this makes its repr and help() show the
    // package's name, under which users import it.
    tokens.attr("__module__") = "ostrel";

    // The methods take self as a plain handle, not as a const Tokens&: pybind11 would convert an
    // object made by __new__ alone without a word, while Tokens::of refuses it with kUnmade. The
    // two static makers return a Tokens by value, which pybind11 wraps in a new Python object.
    tokens
        .def(py::init(&Tokens::fromKey), "key"_a, py::kw_only(), "lenient"_a = false,
             "texts"_a = py::none())
        .def_static("from_env", &Tokens::fromEnv, py::kw_only(), "lenient"_a = false,
                    "texts"_a = py::none(),
                    "from_env(*, lenient=False, texts=None)\n--\n\n"
                    "Keys with the environment variable OSTREL_KEY, read now and never again.")
        .def_static("from_file", &Tokens::fromFile, "path"_a, py::kw_only(), "lenient"_a = false,
                    "texts"_a = py::none(),
                    "from_file(path, *, lenient=False, texts=None)\n--\n\n"
                    "Keys with the first line of the file at `path`, without its \"\\n\" or\n"
                    "\"\\r\\n\". A file that cannot be read raises KeyTextError naming the\n"
                    "path and the system's reason, caused by the OSError. A signal that\n"
                    "arrives while the file is read raises its handler's exception, such as\n"
                    "KeyboardInterrupt, as itself.")
        .def_property_readonly(
            "lenient", [](py::handle self) { return Tokens::of(self, "self").lenient(); },
            "True when tokens are read and made as COstrel does.")
        .def_property_readonly(
            "texts", [](py::handle self) { return nameOf(Tokens::of(self, "self").texts()); },
            "The class of texts: \"utf8\", \"printable\", or None for every text but NUL.")
        .def_property_readonly(
            "key_check", [](py::handle self) { return Tokens::of(self, "self").keyCheck(); },
            "The key check value: six lowercase hex digits, the first 3 bytes of the\n"
            "Blowfish encryption of 8 zero bytes under the key. A public fingerprint\n"
            "that tells whether two systems hold the same key, without showing it;\n"
            "the same as the ostrel tool's key-check and the database functions'.")
        .def(
            "encrypt",
            [](py::handle self, py::handle text, const std::string& encoding) {
                // `encoding` outlives the call, as the Encoding may point into it. With the
                // default "utf-8" the name becomes null and the str is read without a copy; for
                // another encoding the copy is plaintext, hence the true for wiping.
                return callOne(Call::encrypt(handleOf(self)), text, encodingOf(encoding, true));
            },
            "text"_a, "encoding"_a = "utf-8",
            "encrypt(self, /, text, encoding='utf-8')\n--\n\n"
            "The token of `text`, a str.")
        .def(
            "decrypt",
            [](py::handle self, py::handle token) {
                // The result is bytes, since the call gives a text; there is no encoding argument,
                // and turning the bytes into a str is up to the caller.
                return callOne(Call::decrypt(handleOf(self)), token, kTokenEncoding);
            },
            "token"_a,
            "decrypt(self, /, token)\n--\n\n"
            "The text of `token`, as bytes. A str token is read character by character:\n"
            "one outside ASCII is not a lowercase hex digit. Strict decryption cannot\n"
            "tell padding from a text's last bytes 1 to 7 (see help(Tokens)).")
        .def(
            "rekey",
            [](py::handle self, py::handle token, py::handle next) {
                // Both objects are arguments of this method, so the two lent handles stay valid
                // while the GIL is given up.
                return callOne(rekeyCall(self, next), token, kTokenEncoding);
            },
            "token"_a, "new"_a,
            "rekey(self, /, token, new)\n--\n\n"
            "The token under `new` of the text of `token`, which never leaves the library.")
        .def(
            "encrypt_many",
            [](py::handle self, py::handle texts, const py::object& threads,
               const std::string& errors, const std::string& encoding) {
                // Evaluated before the call below, so an error in `errors` comes ahead of one in
                // `threads` or in the items.
                const bool raise = raisesOf(errors);
                // The thread count is judged while the arguments are prepared, so threads=0 raises
                // before callMany takes the first item from the iterable.
                return callMany(Call::encrypt(handleOf(self)), texts, encodingOf(encoding, true),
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
            [](py::handle self, py::handle items, const py::object& threads,
               const std::string& errors) {
                // With errors="none" a failing token gives None, which cannot be mistaken for a
                // text, since texts are bytes.
                const bool raise = raisesOf(errors);
                return callMany(Call::decrypt(handleOf(self)), items, kTokenEncoding,
                                workersOf(threads), raise);
            },
            "tokens"_a, "threads"_a = py::none(), "errors"_a = "raise",
            "decrypt_many(self, /, tokens, threads=None, errors='raise')\n--\n\n"
            "The texts of `tokens`, as bytes, as encrypt_many makes tokens.")
        .def(
            "rekey_many",
            [](py::handle self, py::handle items, py::handle next, const py::object& threads,
               const std::string& errors) {
                const bool raise = raisesOf(errors);
                // One pair of handles serves all items: both keys are checked once, here, and not
                // again for each token.
                return callMany(rekeyCall(self, next), items, kTokenEncoding, workersOf(threads),
                                raise);
            },
            "tokens"_a, "new"_a, "threads"_a = py::none(), "errors"_a = "raise",
            "rekey_many(self, /, tokens, new, threads=None, errors='raise')\n--\n\n"
            "The tokens under `new` of the texts of `tokens`, as encrypt_many makes tokens.")
        .def(
            "encrypt_lines",
            [](py::handle self, py::handle data, const py::object& threads) {
                // Has no `errors` choice, unlike the _many methods: a None could not stand among
                // output lines, and the first failing line raises.
                return callLines(Call::encrypt(handleOf(self)), data, workersOf(threads));
            },
            "data"_a, "threads"_a = py::none(),
            "encrypt_lines(self, /, data, threads=None)\n--\n\n"
            "The tokens of the lines of the bytes-like `data`, one line each, as the\n"
            "ostrel tool reads and writes records: \"\\n\" ends a line and is not part of\n"
            "it, a last line without it counts, and every output line ends with it.\n"
            "Made without the GIL on `threads` threads, as encrypt_many. The first\n"
            "failing line raises Error naming it (\"line N: \", .line, from 1). A\n"
            "writable `data` (bytearray, mmap) is read in place, not copied: another\n"
            "writer meanwhile may give mixed results or \"Input changed during the\n"
            "call\", never damage.")
        .def(
            "decrypt_lines",
            [](py::handle self, py::handle data, const py::object& threads) {
                // The same driver as encrypt_lines with another Call; the direction lies in the
                // Call alone.
                return callLines(Call::decrypt(handleOf(self)), data, workersOf(threads));
            },
            "data"_a, "threads"_a = py::none(),
            "decrypt_lines(self, /, data, threads=None)\n--\n\n"
            "The texts of the token lines of `data`, as encrypt_lines works. A text\n"
            "holding a newline is refused (\"Text holds the record delimiter\"), since\n"
            "it would not stay one line.")
        .def(
            "rekey_lines",
            [](py::handle self, py::handle data, py::handle next, const py::object& threads) {
                // `new` is checked before a line is read, as rekeyCall runs while the arguments
                // are prepared.
                return callLines(rekeyCall(self, next), data, workersOf(threads));
            },
            "data"_a, "new"_a, "threads"_a = py::none(),
            "rekey_lines(self, /, data, new, threads=None)\n--\n\n"
            "The tokens under `new` of the token lines of `data`, as encrypt_lines works.")
        .def(
            "__reduce_ex__",
            [](py::handle, py::handle) -> py::object {
                // Both pickle and the copy module ask for __reduce_ex__, so this one method
                // refuses both. It does not look at self, so an object that was not made gets the
                // same message.
                throw py::type_error(
                    "Tokens cannot be pickled: a key never travels; open one in each process "
                    "from its key file or environment");
            },
            "protocol"_a,
            "__reduce_ex__(self, protocol, /)\n--\n\n"
            "Refuses: a Tokens object cannot be pickled or copied.")
        .def(
            "__repr__", [](py::handle self) { return Tokens::of(self, "self").repr(); },
            "__repr__(self, /)\n--\n\n");
    // Comes after the definitions above, because it takes the __init__ that py::init has put on
    // the class and replaces it.
    makeOnlyOnce(tokens, tokensInitDefinition);

    // Set up like Tokens, with a plain metaclass and final, so the checks of heldOf and makeOnce
    // work on both classes alike.
    py::class_<Keyring> keyring(
        module, "Keyring", py::metaclass(reinterpret_cast<PyObject*>(&PyType_Type)), py::is_final(),
        R"(Which of several keys a token is under, for a column or file that holds
tokens of more than one key while it moves to a new one.

Keyring(primary, *others) takes 1 to 16 strict Tokens of one class, the first
the primary, the key that tokens move to. A token is attributed to a key when
it reads under that key and no other: under it, its text fits the class, holds
no NUL, and ends in exactly the padding that the format writes. A token that
reads under none of the keys, or under more than one, is never guessed: it is
an Error with status 29 or 30.

Attribution is only as good as the class: with texts=None almost any token
reads under several keys; with "utf8" or "printable", few do. A token that its
own key does not read (a text outside the class, or foreign padding) may, with
a small probability, be attributed to another key: a census under the old key
alone, showing no token under none, comes before a migration.

A Keyring may be used by any threads at once, and outlives nothing: the
Tokens it was made from may go. It cannot be pickled.)");
    keyring.attr("__module__") = "ostrel";
    // The other keys come in through the py::args of Keyring::make, so they are positional and
    // only `primary` has a name here.
    keyring.def(py::init(&Keyring::make), "primary"_a)
        .def_property_readonly(
            "tokens", [](py::handle self) { return Keyring::of(self).members(); },
            "The Tokens objects of the ring, the primary first.")
        .def(
            "attribute",
            [](py::handle self, py::handle token) {
                // Returns an int: the Call is marked as an attribution, so no result object is
                // made and finish gives the index.
                return callOne(Call::attribute(ringOf(self)), token, kTokenEncoding);
            },
            "token"_a,
            "attribute(self, /, token)\n--\n\n"
            "The index, in ring order, of the key that `token` is under. A token\n"
            "under none of the keys, or under several, raises Error (status 29 or 30).")
        .def(
            "decrypt",
            [](py::handle self, py::handle token) {
                // The pointer's type picks the overload: a keyring gives the ring's decryption,
                // which finds the key itself, where a handle would give that of one key.
                return callOne(Call::decrypt(ringOf(self)), token, kTokenEncoding);
            },
            "token"_a,
            "decrypt(self, /, token)\n--\n\n"
            "The text of `token`, as bytes, under the key it is attributed to.")
        .def(
            "rekey",
            [](py::handle self, py::handle token) {
                // Takes no `new`, unlike Tokens.rekey: the target is the ring's primary.
                return callOne(Call::rekey(ringOf(self)), token, kTokenEncoding);
            },
            "token"_a,
            "rekey(self, /, token)\n--\n\n"
            "The primary's token of the text of `token`: a token under the primary\n"
            "comes back as it is, one under another key as the primary's token of\n"
            "its text, which never leaves the library.")
        .def(
            "tokens_of",
            [](py::handle self, py::handle text, const std::string& encoding) {
                // The Encoding points into `encoding`, which lives until the tokens under all keys
                // are made.
                return tokensOf(self, text, encodingOf(encoding, true));
            },
            "text"_a, "encoding"_a = "utf-8",
            "tokens_of(self, /, text, encoding='utf-8')\n--\n\n"
            "The tokens of `text` under every key, in ring order, for equality\n"
            "look-ups while a column holds tokens of several keys\n"
            "(WHERE c = ANY(%s)).")
        .def(
            "attribute_many",
            [](py::handle self, py::handle items, const py::object& threads,
               const std::string& errors) {
                // With errors="none" a failing token gives None, and one under the primary gives
                // 0. Both are false in Python, so results have to be compared with None by `is`.
                const bool raise = raisesOf(errors);
                return callMany(Call::attribute(ringOf(self)), items, kTokenEncoding,
                                workersOf(threads), raise);
            },
            "tokens"_a, "threads"_a = py::none(), "errors"_a = "raise",
            "attribute_many(self, /, tokens, threads=None, errors='raise')\n--\n\n"
            "The key indexes of `tokens`, as Tokens.encrypt_many works.")
        .def(
            "decrypt_many",
            [](py::handle self, py::handle items, const py::object& threads,
               const std::string& errors) {
                const bool raise = raisesOf(errors);
                // One Call with the ring serves all items, though they may be under different
                // keys: each token is attributed on its own.
                return callMany(Call::decrypt(ringOf(self)), items, kTokenEncoding,
                                workersOf(threads), raise);
            },
            "tokens"_a, "threads"_a = py::none(), "errors"_a = "raise",
            "decrypt_many(self, /, tokens, threads=None, errors='raise')\n--\n\n"
            "The texts of `tokens`, as bytes, as Tokens.encrypt_many works.")
        .def(
            "rekey_many",
            [](py::handle self, py::handle items, const py::object& threads,
               const std::string& errors) {
                const bool raise = raisesOf(errors);
                // The results are str, tokens under the primary, in the order of the items,
                // whichever key each came from.
                return callMany(Call::rekey(ringOf(self)), items, kTokenEncoding,
                                workersOf(threads), raise);
            },
            "tokens"_a, "threads"_a = py::none(), "errors"_a = "raise",
            "rekey_many(self, /, tokens, threads=None, errors='raise')\n--\n\n"
            "The primary's tokens of the texts of `tokens`, as Tokens.encrypt_many\n"
            "works.")
        .def(
            "decrypt_lines",
            [](py::handle self, py::handle data, const py::object& threads) {
                // Lines under different keys may be mixed in `data`; the output does not say which
                // key a line was under, which is what attribute_many and census are for.
                return callLines(Call::decrypt(ringOf(self)), data, workersOf(threads));
            },
            "data"_a, "threads"_a = py::none(),
            "decrypt_lines(self, /, data, threads=None)\n--\n\n"
            "The texts of the token lines of `data`, as Tokens.decrypt_lines works.")
        .def(
            "rekey_lines",
            [](py::handle self, py::handle data, const py::object& threads) {
                // The ring is lent by self, which the interpreter holds until the threads of the
                // call are done.
                return callLines(Call::rekey(ringOf(self)), data, workersOf(threads));
            },
            "data"_a, "threads"_a = py::none(),
            "rekey_lines(self, /, data, threads=None)\n--\n\n"
            "The primary's tokens of the token lines of `data`, as\n"
            "Tokens.encrypt_lines works.")
        .def(
            "census",
            [](py::handle self, py::handle data, const py::object& threads) {
                // Checked once, and the reference is used for both the ring and its size. It stays
                // valid during the count, since the caller holds self.
                const Keyring& ring = Keyring::of(self);
                // The number of keys goes along so that the result can hold one count for each, in
                // ring order; for a ring of three keys that is 3.
                return callCensus(ring.ring(), ring.size(), data, workersOf(threads));
            },
            "data"_a, "threads"_a = py::none(),
            "census(self, /, data, threads=None)\n--\n\n"
            "How many token lines of `data` are under each key, and how many are\n"
            "ambiguous, under no key or malformed: an ostrel.Census. Lines as\n"
            "Tokens.encrypt_lines reads them, without the GIL on `threads` threads.")
        .def(
            "__reduce_ex__",
            [](py::handle, py::handle) -> py::object {
                // Refuses pickling and copying, as in Tokens, without looking at self. To share a
                // ring with another process, build it there from Tokens opened there.
                throw py::type_error(
                    "Keyring cannot be pickled: a key never travels; open one in each process "
                    "from its key files or environment");
            },
            "protocol"_a,
            "__reduce_ex__(self, protocol, /)\n--\n\n"
            "Refuses: a Keyring object cannot be pickled or copied.")
        .def(
            "__repr__",
            [](py::handle self) {
                // Gives the number of keys and nothing about them, such as "ostrel.Keyring of 3
                // keys" between the angle brackets.
                return "<ostrel.Keyring of " + std::to_string(Keyring::of(self).size()) + " keys>";
            },
            "__repr__(self, /)\n--\n\n");
    // makingInit<Keyring> is a variable of its own, so this does not disturb the __init__ kept for
    // Tokens. As there, it has to follow the py::init definition.
    makeOnlyOnce(keyring, keyringInitDefinition);
}
