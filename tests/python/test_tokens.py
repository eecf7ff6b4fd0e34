# SPDX-License-Identifier: MIT
"""One text, token or key at a time: tokens, refusals, key sources."""
import copy
import ctypes
import ctypes.util
import errno
import inspect
import os
import pickle
import random
import signal
import subprocess
import threading
import time
import tracemalloc
from concurrent.futures import ThreadPoolExecutor

import pytest

import ostrel
from conftest import GOLDEN, KEY, OTHER_KEY
from make_golden_tokens import blowfish_ecb, token as gcrypt_token

libcrypto = ctypes.CDLL(ctypes.util.find_library("crypto"))


def openssl_key_check(key):
    """The key check value by OpenSSL's BF_set_key and BF_ecb_encrypt: the
    first 3 bytes of 8 zero bytes encrypted under `key`."""
    schedule = ctypes.create_string_buffer(4 * (18 + 4 * 256))  # a BF_KEY
    libcrypto.BF_set_key(schedule, len(key), key)
    block = ctypes.create_string_buffer(8)
    libcrypto.BF_ecb_encrypt(bytes(8), block, schedule, 1)
    return block.raw[:3].hex()

NOT_WHOLE = ("Text would not come back whole: it ends in a byte from 1 to 7 at a "
             "multiple of 8 bytes")
NOT_HEX = "Token holds a character that is not a lowercase hex digit"


@pytest.fixture(scope="module")
def strict():
    return ostrel.Tokens(KEY)


@pytest.fixture(scope="module")
def lenient():
    return ostrel.Tokens(KEY, lenient=True)


@pytest.mark.parametrize("key, text, token", GOLDEN)
def test_golden_tokens_both_ways_in_both_modes(key, text, token):
    for tokens in (ostrel.Tokens(key), ostrel.Tokens(key.encode(), lenient=True)):
        assert tokens.encrypt(text) == token
        assert tokens.decrypt(token) == text
        assert tokens.decrypt(token.encode()) == text


def test_random_keys_and_texts_equal_libgcrypt():
    rng = random.Random(7)
    for _ in range(200):
        key = bytes(rng.randrange(1, 256) for _ in range(rng.randrange(20, 40)))
        if key.startswith(b"\xef\xbb\xbf"):
            continue
        text = bytes(rng.randrange(1, 256) for _ in range(rng.randrange(1, 300)))
        tokens = ostrel.Tokens(key)
        if len(text) % 8 == 0 and 1 <= text[-1] <= 7:
            with pytest.raises(ostrel.Error, match="^Text would not come back whole"):
                tokens.encrypt(text)
            continue
        token = tokens.encrypt(text)
        assert token == gcrypt_token(key, text)
        assert tokens.decrypt(token) == text


def test_str_and_bytes_like_arguments_agree(strict):
    token = strict.encrypt(b"caf\xc3\xa9")
    for text in ("café", b"caf\xc3\xa9", bytearray(b"caf\xc3\xa9"), memoryview(b"xcaf\xc3\xa9")[1:]):
        assert strict.encrypt(text) == token
    assert strict.encrypt("café", encoding="latin-1") == strict.encrypt(b"caf\xe9")
    assert strict.encrypt("café", encoding="UTF_8") == token
    for given in (token, token.encode(), bytearray(token.encode())):
        assert strict.decrypt(given) == b"caf\xc3\xa9"
    assert isinstance(strict.encrypt(b"x"), str)
    assert isinstance(strict.decrypt(token), bytes)


@pytest.mark.parametrize("call, argument, error", [
    ("encrypt", 42, TypeError),
    ("encrypt", None, TypeError),
    ("encrypt", "\udc80", UnicodeEncodeError),
    ("decrypt", ["0123456789abcdef"], TypeError),
])
def test_arguments_of_other_types_are_refused(strict, call, argument, error):
    with pytest.raises(error):
        getattr(strict, call)(argument)


def test_texts_an_encoding_cannot_take_are_refused(strict):
    with pytest.raises(UnicodeEncodeError):
        strict.encrypt("café", encoding="ascii")
    with pytest.raises(LookupError):
        strict.encrypt("text", encoding="no-such-encoding")


def nul_token(key, text):
    """A token whose text holds a zero byte: no Ostrel call makes one."""
    return blowfish_ecb(key.encode()[:20], text).hex()


# (mode, call, argument, status, message): every refusal of a text or token.
REFUSALS = [
    ("strict", "encrypt", b"", 11, "Text is empty"),
    ("strict", "encrypt", b"a\0b", 13, "Text holds a NUL byte"),
    ("strict", "encrypt", b"abcdefg\x07", 14, NOT_WHOLE),
    ("strict", "encrypt", b"abcdefghabcdefg\x01", 14, NOT_WHOLE),
    ("strict", "decrypt", "", 15, "Token is empty"),
    ("strict", "decrypt", "0123456789abcde", 16, "Token length is not a multiple of 16"),
    ("strict", "decrypt", "0123456789abcdef0", 16, "Token length is not a multiple of 16"),
    ("strict", "decrypt", "0123456789ABCDEF", 18, NOT_HEX),
    ("strict", "decrypt", "0123456789abcde ", 18, NOT_HEX),
    # A str token is counted in characters, and one beyond ASCII is no hex digit.
    ("strict", "decrypt", "0123456789abcdeé" * 2, 18, NOT_HEX),
    ("strict", "decrypt", "é" * 32, 18, NOT_HEX),
    ("strict", "decrypt", "\udc80" * 16, 18, NOT_HEX),
    ("strict", "decrypt", "0123456789abcdé", 16, "Token length is not a multiple of 16"),
    ("strict", "decrypt", nul_token(KEY, b"ab\0cdefg"), 19, "Token's text holds a NUL byte"),
    ("lenient", "encrypt", b"", 20, "Incorrect buffer length"),
    ("lenient", "encrypt", b"a\0b", 13, "Text holds a NUL byte"),
    ("lenient", "decrypt", "", 20, "Incorrect buffer length"),
    ("lenient", "decrypt", "0123456789abcde", 20, "Incorrect buffer length"),
    ("lenient", "decrypt", "0123456789abcdef01", 20, "Incorrect buffer length"),
]


@pytest.mark.parametrize("mode, call, argument, status, message", REFUSALS)
def test_refusals_raise_error_with_status_and_exact_message(
        strict, lenient, mode, call, argument, status, message):
    tokens = strict if mode == "strict" else lenient
    with pytest.raises(ostrel.Error) as caught:
        getattr(tokens, call)(argument)
    assert type(caught.value) is ostrel.Error
    assert isinstance(caught.value, ValueError)
    assert str(caught.value) == message
    assert caught.value.status == status
    assert caught.value.index is None and caught.value.line is None


def test_lenient_reads_as_the_library_always_did(strict, lenient):
    token = strict.encrypt(b"Hello, world")
    assert lenient.decrypt(token + "7") == b"Hello, world"  # odd last digit ignored
    assert lenient.decrypt(token + "é") == b"Hello, world"  # a character, as any other
    assert lenient.decrypt(token.upper()) != b"Hello, world"  # bad pairs skipped, no failure
    assert lenient.decrypt(nul_token(KEY, b"ab\0cdefg")) == b"ab"  # up to the first zero
    # A text that would not come back whole is made, and comes back shorter.
    look_alike = lenient.encrypt(b"abcdefg\x01")
    assert look_alike == gcrypt_token(KEY.encode(), b"abcdefg\x01")
    assert lenient.decrypt(look_alike) == b"abcdefg"
    with pytest.raises(ostrel.Error, match=f"^{NOT_WHOLE}$"):
        strict.encrypt(b"abcdefg\x01")


def test_rekey_equals_encrypt_under_the_new_key(strict):
    other = ostrel.Tokens(OTHER_KEY)
    for text in (b"a", b"Hello, world", b"x" * 1000):
        assert strict.rekey(strict.encrypt(text), other) == other.encrypt(text)
    with pytest.raises(ostrel.Error) as caught:
        strict.rekey("0123456789ABCDEF", other)
    assert (caught.value.status, str(caught.value)) == (18, NOT_HEX)
    with pytest.raises(TypeError):
        strict.rekey(strict.encrypt(b"a"), KEY)


def test_rekey_reads_as_decrypt_under_the_old_handle(lenient):
    # The lenient old handle drops the padding look-alike, as its decrypt
    # does; the strict new one takes what is left.
    strict_other = ostrel.Tokens(OTHER_KEY)
    token = lenient.encrypt(b"abcdefg\x01")
    assert lenient.rekey(token, strict_other) == strict_other.encrypt(b"abcdefg")


def test_an_over_long_token_is_refused_before_its_room_is_made(strict):
    """Rekey's capacity is the C interface's: none for a token too long to
    take, which once cost an allocation of its own size before the refusal."""
    other = ostrel.Tokens(OTHER_KEY)
    token = b"0" * (2 * ((1 << 29) - 8) + 2)  # a character over the longest token
    for call in (lambda: strict.rekey(token, other), lambda: strict.rekey_many([token], other),
                 lambda: strict.decrypt(token)):
        tracemalloc.start()
        try:
            with pytest.raises(ostrel.Error, match="^(item 0: )?Token is too long$"):
                call()
            peak = tracemalloc.get_traced_memory()[1]
        finally:
            tracemalloc.stop()
        assert peak < 1 << 20


def test_key_check_equals_openssls_over_the_keys_twenty_bytes(key_file, monkeypatch):
    rng = random.Random(25)
    for _ in range(50):
        key = bytes(rng.randrange(1, 256) for _ in range(rng.randrange(20, 40)))
        if key.startswith(b"\xef\xbb\xbf"):
            continue
        expected = openssl_key_check(key[:20])
        assert ostrel.Tokens(key).key_check == expected
        assert ostrel.Tokens(key[:20] + b"another tail", lenient=True).key_check == expected
    assert ostrel.Tokens(KEY).key_check == "ea7ef6"
    assert ostrel.Tokens(OTHER_KEY).key_check != "ea7ef6"
    assert ostrel.Tokens.from_file(key_file(KEY.encode() + b"\r\n")).key_check == "ea7ef6"
    monkeypatch.setenv("OSTREL_KEY", KEY)
    assert ostrel.Tokens.from_env().key_check == "ea7ef6"


def test_key_check_equals_the_tools(tool):
    said = subprocess.run([tool, "key-check"], env={"OSTREL_KEY": OTHER_KEY},
                          capture_output=True, text=True)
    assert said.stdout == ostrel.Tokens(OTHER_KEY).key_check + "\n"


def test_long_texts_round_trip(strict):
    text = bytes(range(1, 256)) * 5000  # over the size where the GIL is left
    token = strict.encrypt(text)
    assert token == gcrypt_token(KEY.encode(), text)
    assert strict.decrypt(token) == text


# (key text, status, message): the key refusals, in the order they are checked.
KEY_REFUSALS = [
    (b"", 3, "Key text is not set"),
    (b"ShortKeyText", 4, "Key text is shorter than 20 bytes"),
    (b"NineteenCharacters.", 4, "Key text is shorter than 20 bytes"),
    (b"KeyText\0WithANulInside", 5, "Key text holds a NUL byte"),
    (b"\xef\xbb\xbfExampleKeyTextOfThirtyTwo", 6, "Key text starts with a byte-order mark"),
]


@pytest.mark.parametrize("key, status, message", KEY_REFUSALS)
def test_key_refusals_raise_key_text_error(key, status, message):
    for given in (key, key.decode()):
        with pytest.raises(ostrel.KeyTextError) as caught:
            ostrel.Tokens(given)
        assert (caught.value.status, str(caught.value)) == (status, message)
        assert isinstance(caught.value, ostrel.Error)


def test_only_the_first_20_bytes_of_the_key_count():
    assert ostrel.Tokens(KEY[:20] + "AnythingElse").encrypt("x") == ostrel.Tokens(KEY).encrypt("x")
    assert ostrel.Tokens(KEY[:20]).encrypt("x") == ostrel.Tokens(KEY).encrypt("x")
    assert ostrel.Tokens(KEY[:19] + "Z").encrypt("x") != ostrel.Tokens(KEY).encrypt("x")


def test_from_env_reads_the_variable_once(monkeypatch):
    monkeypatch.setenv("OSTREL_KEY", KEY)
    tokens = ostrel.Tokens.from_env()
    monkeypatch.setenv("OSTREL_KEY", OTHER_KEY)
    assert tokens.encrypt("x") == ostrel.Tokens(KEY).encrypt("x")
    assert ostrel.Tokens.from_env(lenient=True).lenient
    monkeypatch.delenv("OSTREL_KEY")
    with pytest.raises(ostrel.KeyTextError, match="^Key text is not set$"):
        ostrel.Tokens.from_env()


@pytest.mark.parametrize("content", [
    KEY.encode(), KEY.encode() + b"\n", KEY.encode() + b"\r\n",
    KEY.encode() + b"\nsecond line\n", KEY.encode() + b"\r\nsecond line",
])
def test_key_file_first_line(key_file, content):
    path = key_file(content)
    expected = ostrel.Tokens(KEY).encrypt("x")
    for given in (path, str(path), os.fsencode(path)):
        assert ostrel.Tokens.from_file(given).encrypt("x") == expected


@pytest.mark.parametrize("content, status, message", [
    (b"", 3, "Key text is not set"),
    (b"\n" + KEY.encode(), 3, "Key text is not set"),
    (b"ShortKeyText\n", 4, "Key text is shorter than 20 bytes"),
    (b"\xef\xbb\xbf" + KEY.encode(), 6, "Key text starts with a byte-order mark"),
    (b"k" * 4097 + b"\n", 8, "Key file's first line is longer than 4096 bytes"),
    (b"k" * 5000, 8, "Key file's first line is longer than 4096 bytes"),
])
def test_key_file_refusals(key_file, content, status, message):
    with pytest.raises(ostrel.KeyTextError) as caught:
        ostrel.Tokens.from_file(key_file(content))
    assert (caught.value.status, str(caught.value)) == (status, message)


def test_key_file_of_4096_bytes_is_taken(key_file):
    line = KEY.encode() * 128
    assert len(line) == 4096
    for content in (line, line + b"\n", line + b"\r\n"):
        assert ostrel.Tokens.from_file(key_file(content)).encrypt("x") == ostrel.Tokens(KEY).encrypt("x")


def test_unreadable_key_file_names_the_path_and_is_caused_by_the_os_error(tmp_path, tool):
    missing = tmp_path / "missing"
    with pytest.raises(ostrel.KeyTextError) as caught:
        ostrel.Tokens.from_file(missing)
    assert (caught.value.status, str(caught.value)) == (
        7, f"Key file cannot be read: '{missing}': No such file or directory")
    cause = caught.value.__cause__
    assert isinstance(cause, FileNotFoundError)
    assert (cause.errno, cause.filename) == (errno.ENOENT, missing)
    with pytest.raises(ostrel.KeyTextError) as caught:
        ostrel.Tokens.from_file(os.fsencode(tmp_path))
    assert (caught.value.status, str(caught.value)) == (
        7, f"Key file cannot be read: '{tmp_path}': Is a directory")
    assert isinstance(caught.value.__cause__, IsADirectoryError)
    # The path and the reason as the tool gives them.
    said = subprocess.run([tool, "encrypt", "-k", missing, "x"], capture_output=True, text=True)
    assert said.stderr == f"ostrel: key file '{missing}': No such file or directory\n"


def test_a_key_file_path_that_is_not_utf8_is_named_as_python_decodes_it(tmp_path):
    missing = os.fsencode(tmp_path) + b"/caf\xe9"
    with pytest.raises(ostrel.KeyTextError) as caught:
        ostrel.Tokens.from_file(missing)
    assert str(caught.value) == (
        f"Key file cannot be read: '{os.fsdecode(missing)}': No such file or directory")


@pytest.fixture
def fifo(tmp_path):
    path = tmp_path / "fifo"
    os.mkfifo(path)
    return path


def signal_later(signum, fifo, then_write=b""):
    """Holds `fifo` open for writing, so that a reader waits on it; sends
    `signum` to this process meanwhile, then writes `then_write` and closes
    it, so that no wait lasts."""
    writer = os.open(fifo, os.O_RDWR)  # never waits for a reader, as O_WRONLY would

    def run():
        time.sleep(0.3)
        os.kill(os.getpid(), signum)
        time.sleep(0.3)
        os.write(writer, then_write)
        os.close(writer)
    thread = threading.Thread(target=run)
    thread.start()
    return thread


def test_a_fifo_without_a_writer_reads_as_empty_at_once(fifo):
    with pytest.raises(ostrel.KeyTextError, match="^Key text is not set$"):
        ostrel.Tokens.from_file(fifo)


def test_ctrl_c_while_a_key_file_is_awaited_is_raised_as_itself(fifo):
    thread = signal_later(signal.SIGINT, fifo)
    try:
        with pytest.raises(KeyboardInterrupt) as caught:
            ostrel.Tokens.from_file(fifo)
        assert type(caught.value) is KeyboardInterrupt
    finally:
        thread.join()


def test_a_signal_whose_handler_returns_lets_the_key_file_be_read(fifo):
    seen = []
    previous = signal.signal(signal.SIGUSR1, lambda signum, frame: seen.append(signum))
    thread = signal_later(signal.SIGUSR1, fifo, KEY.encode() + b"\n")
    try:
        tokens = ostrel.Tokens.from_file(fifo)
    finally:
        thread.join()
        signal.signal(signal.SIGUSR1, previous)
    assert seen == [signal.SIGUSR1]
    assert tokens.encrypt("x") == ostrel.Tokens(KEY).encrypt("x")


def test_key_file_paths_holding_nul_are_refused():
    with pytest.raises(ValueError, match="null"):
        ostrel.Tokens.from_file("/etc/passwd\0ignored")


def uses_of(tokens, other):
    """Every way to use a Tokens object, `tokens`, beside a keyed `other`."""
    token = other.encrypt(b"x")
    return {
        "repr": lambda: repr(tokens),
        "lenient": lambda: tokens.lenient,
        "encrypt": lambda: tokens.encrypt("x"),
        "decrypt": lambda: tokens.decrypt(token),
        "rekey": lambda: tokens.rekey(token, other),
        "rekey to it": lambda: other.rekey(token, tokens),
        "encrypt_many": lambda: tokens.encrypt_many(["x"]),
        "decrypt_many": lambda: tokens.decrypt_many([token]),
        "rekey_many": lambda: tokens.rekey_many([token], other),
        "rekey_many to it": lambda: other.rekey_many([token], tokens),
        "encrypt_lines": lambda: tokens.encrypt_lines(b"x\n"),
        "decrypt_lines": lambda: tokens.decrypt_lines(token.encode()),
        "rekey_lines": lambda: tokens.rekey_lines(token.encode(), other),
        "rekey_lines to it": lambda: other.rekey_lines(token.encode(), tokens),
    }


def test_an_object_that_init_never_keyed_refuses_every_use(strict):
    for _ in range(200):  # once its memory was left uninitialised, and read
        unkeyed = ostrel.Tokens.__new__(ostrel.Tokens)
        for use, call in uses_of(unkeyed, strict).items():
            with pytest.raises(TypeError, match="^Tokens object has no key: make it with") as caught:
                call()
            assert type(caught.value) is TypeError, use
    # Its own __init__ keys it, once.
    unkeyed.__init__(KEY, lenient=True)
    assert unkeyed.lenient and unkeyed.encrypt("x") == strict.encrypt("x")
    assert all(call() is not None for call in uses_of(unkeyed, strict).values())


def test_a_key_never_changes_under_its_holders(strict):
    token = strict.encrypt("x")
    for again in (lambda: strict.__init__(OTHER_KEY), lambda: strict.__init__(KEY),
                  lambda: ostrel.Tokens.__init__(strict, OTHER_KEY, lenient=True)):
        with pytest.raises(TypeError, match="^Tokens object is keyed already: its key never "
                                            "changes; make a new Tokens$"):
            again()
    assert strict.encrypt("x") == token and not strict.lenient


@pytest.mark.parametrize("call, arguments, message", [
    ("encrypt", (42, "x"), "self must be an ostrel.Tokens, not int"),
    ("rekey", ("00", "0123456789abcdef", KEY), "self must be an ostrel.Tokens, not str"),
    ("__init__", (42, KEY), "'__init__' .* 'int'"),
])
def test_unbound_calls_check_their_objects(call, arguments, message):
    with pytest.raises(TypeError, match=message):
        getattr(ostrel.Tokens, call)(*arguments)


def test_rekey_takes_only_a_tokens_object_as_new(strict):
    token = strict.encrypt("x")
    for call in (lambda: strict.rekey(token, KEY), lambda: strict.rekey_many([token], None),
                 lambda: strict.rekey_lines(token.encode(), 3)):
        with pytest.raises(TypeError, match="^new must be an ostrel.Tokens, not "):
            call()


def test_tokens_never_travel_nor_show_their_key(strict):
    for copier in (pickle.dumps, copy.copy, copy.deepcopy):
        with pytest.raises(TypeError, match="cannot be pickled"):
            copier(strict)
    assert KEY not in repr(strict) and repr(strict) == "<ostrel.Tokens>"
    assert repr(ostrel.Tokens(KEY, lenient=True)) == "<ostrel.Tokens lenient>"


def test_errors_survive_pickling(strict):
    """Dask carries a worker's exception back to the client."""
    for call in (lambda: strict.encrypt(b""), lambda: strict.encrypt_many(["a", ""]),
                 lambda: strict.encrypt_lines(b"a\n\n"), lambda: ostrel.Tokens("short")):
        with pytest.raises(ostrel.Error) as caught:
            call()
        copied = pickle.loads(pickle.dumps(caught.value))
        assert type(copied) is type(caught.value)
        assert str(copied) == str(caught.value)
        assert (copied.status, copied.index, copied.line) == (
            caught.value.status, caught.value.index, caught.value.line)


def test_one_object_serves_many_threads(strict):
    rng = random.Random(3)
    texts = [bytes(rng.randrange(1, 256) for _ in range(rng.randrange(1, 64))) + b"x"
             for _ in range(2000)]
    expected = [gcrypt_token(KEY.encode(), text) for text in texts]
    barrier = threading.Barrier(8)

    def work(part):
        barrier.wait()
        return [(strict.encrypt(text), strict.decrypt(strict.encrypt(text))) for text in part]

    with ThreadPoolExecutor(8) as pool:
        parts = list(pool.map(work, [texts[i::8] for i in range(8)]))
    for i, part in enumerate(parts):
        assert part == list(zip(expected[i::8], texts[i::8]))


def test_version():
    assert ostrel.__version__.count(".") == 2


def test_signatures_name_the_parameters_the_calls_take(strict, key_file, monkeypatch):
    """help() and stubtest read the signatures in the docstrings; every
    parameter they name is taken by that name."""
    monkeypatch.setenv("OSTREL_KEY", KEY)
    other = ostrel.Tokens(OTHER_KEY)
    token = strict.encrypt(b"x")
    values = {"key": KEY, "path": key_file(KEY.encode()), "lenient": False,
              "text": b"x", "token": token, "new": other, "texts": [b"x"], "tokens": [token],
              "data": token.encode() + b"\n", "threads": 1, "errors": "raise",
              "encoding": "utf-8"}
    # The class of texts where a handle is made; the texts themselves elsewhere.
    making = {"__init__", "from_env", "from_file"}
    ring = ostrel.Keyring(strict)
    for made, type_ in ((strict, ostrel.Tokens), (ring, ostrel.Keyring)):
        calls = {name: getattr(made, name) for name in dir(type_)
                 if not name.startswith("_")
                 and name not in ("lenient", "key_check", "texts", "tokens")}
        calls["__init__"] = type_
        for name, call in calls.items():
            signature = inspect.signature(getattr(type_, name))
            keywords = {parameter.name: None if (name, parameter.name) in
                        {(m, "texts") for m in making} else values[parameter.name]
                        for parameter in signature.parameters.values()
                        if parameter.kind in (parameter.POSITIONAL_OR_KEYWORD,
                                              parameter.KEYWORD_ONLY)}
            positional = [strict] if type_ is ostrel.Keyring and name == "__init__" else []
            call(*positional, **keywords)
