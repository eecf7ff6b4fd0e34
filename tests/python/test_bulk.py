# SPDX-License-Identifier: MIT
"""The bulk calls: lists and lines, on threads of their own, off the GIL."""
import random
import subprocess
import sys
import threading
import time

import pytest

import ostrel
from conftest import KEY, OTHER_KEY, golden_by_key
from make_golden_tokens import token as gcrypt_token


@pytest.fixture(scope="module")
def strict():
    return ostrel.Tokens(KEY)


@pytest.fixture(scope="module")
def other():
    return ostrel.Tokens(OTHER_KEY)


def random_texts(count, seed, longest=80, forbidden=b""):
    """Texts any mode takes: no NUL, no padding look-alike, none of `forbidden`."""
    rng = random.Random(seed)
    allowed = [b for b in range(1, 256) if b not in forbidden]
    texts = []
    for _ in range(count):
        text = bytes(rng.choice(allowed) for _ in range(rng.randrange(1, longest)))
        texts.append(text + b"x" if len(text) % 8 == 0 and text[-1] < 8 else text)
    return texts


@pytest.mark.parametrize("lenient", [False, True])
@pytest.mark.parametrize("threads", [1, 3, None])
@pytest.mark.parametrize("key, pairs", golden_by_key())
def test_many_equal_golden_tokens_one_at_a_time(key, pairs, threads, lenient):
    tokens, other = ostrel.Tokens(key, lenient=lenient), ostrel.Tokens(OTHER_KEY)
    texts = [text for text, _ in pairs]
    golden = [token for _, token in pairs]
    assert tokens.encrypt_many(texts, threads) == golden
    assert tokens.encrypt_many(iter(texts), threads=threads) == golden
    assert tokens.decrypt_many(tuple(golden), threads) == texts
    assert tokens.rekey_many(golden, other, threads) == [other.encrypt(t) for t in texts]
    assert tokens.decrypt_many([t.encode() for t in golden], threads) == texts


@pytest.mark.parametrize("threads", [1, 4, None])
def test_lines_equal_lists_across_many_chunks(strict, other, threads):
    # About a megabyte of lines of very different lengths: many chunks.
    texts = random_texts(4000, seed=1, longest=500, forbidden=b"\n")
    tokens = strict.encrypt_many(texts, threads)
    assert tokens == [gcrypt_token(KEY.encode(), text) for text in texts]
    data = b"\n".join(texts)
    token_lines = "".join(token + "\n" for token in tokens).encode()
    assert strict.encrypt_lines(data, threads) == token_lines
    assert strict.encrypt_lines(data + b"\n", threads) == token_lines
    assert strict.decrypt_lines(token_lines, threads) == data + b"\n"
    assert strict.rekey_lines(token_lines, other, threads) == "".join(
        token + "\n" for token in other.encrypt_many(texts)).encode()
    assert strict.encrypt_lines(bytearray(data), threads) == token_lines
    assert strict.decrypt_lines(memoryview(token_lines), threads) == data + b"\n"


def test_lines_equal_the_tool(strict, tool, tmp_path):
    texts = random_texts(3000, seed=2, longest=200, forbidden=b"\n")
    source = tmp_path / "texts"
    source.write_bytes(b"\n".join(texts) + b"\n")
    made = subprocess.run([tool, "encrypt"], stdin=source.open("rb"), capture_output=True,
                          env={"OSTREL_KEY": KEY}, check=True).stdout
    assert strict.encrypt_lines(source.read_bytes()) == made
    assert strict.decrypt_lines(made) == source.read_bytes()


@pytest.mark.parametrize("data, expected", [
    (b"", []),
    (b"a", [b"a"]),
    (b"a\n", [b"a"]),
    (b"a\nbb", [b"a", b"bb"]),
    (b"a\r\nbb\r", [b"a\r", b"bb\r"]),  # "\r" belongs to the record, as in the tool
    (b"\r", [b"\r"]),
])
def test_lines_are_framed_as_the_tool_frames_records(strict, data, expected):
    assert strict.encrypt_lines(data) == "".join(
        strict.encrypt(text) + "\n" for text in expected).encode()
    assert strict.decrypt_lines(strict.encrypt_lines(data)) == b"".join(
        text + b"\n" for text in expected)


# (call, items, first failing index, status, message)
MANY_FAILURES = [
    ("encrypt_many", [b"a", b"", b"b\0", b"c"], 1, 11, "Text is empty"),
    ("encrypt_many", ["a", "b", "c\0"], 2, 13, "Text holds a NUL byte"),
    ("encrypt_many", [b"abcdefg\x02"], 0, 14, "Text would not come back whole: it ends in a "
                                              "byte from 1 to 7 at a multiple of 8 bytes"),
    ("decrypt_many", ["0123456789abcdef", "0123", ""], 1, 16,
     "Token length is not a multiple of 16"),
    ("rekey_many", ["0123456789abcdef", "0123456789abcdeF"], 1, 18,
     "Token holds a character that is not a lowercase hex digit"),
]


@pytest.mark.parametrize("call, items, index, status, message", MANY_FAILURES)
def test_many_raise_naming_the_first_failing_item_or_give_none(
        strict, other, call, items, index, status, message):
    run = getattr(strict, call)
    extra = (other,) if call == "rekey_many" else ()
    for threads in (1, 2):
        with pytest.raises(ostrel.Error) as caught:
            run(items, *extra, threads=threads)
        assert str(caught.value) == f"item {index}: {message}"
        assert (caught.value.status, caught.value.index, caught.value.line) == (status, index, None)
    single = getattr(strict, call.replace("_many", ""))
    expected = []
    for item in items:
        try:
            expected.append(single(item, *extra))
        except ostrel.Error:
            expected.append(None)
    assert run(items, *extra, errors="none") == expected
    assert expected[index] is None


@pytest.mark.parametrize("lenient", [False, True])
def test_decrypted_text_with_a_newline_fails_in_lines_only(lenient):
    tokens = ostrel.Tokens(KEY, lenient=lenient)
    token = tokens.encrypt(b"two\nlines")
    assert tokens.decrypt_many([token]) == [b"two\nlines"]
    with pytest.raises(ostrel.Error) as caught:
        tokens.decrypt_lines(tokens.encrypt_lines(b"one") + token.encode() + b"\n")
    assert str(caught.value) == "line 2: Text holds the record delimiter"
    assert (caught.value.status, caught.value.line) == (24, 2)
    # Rekeying never shows the text, so it may hold anything.
    assert tokens.rekey_lines(token.encode(), tokens) == token.encode() + b"\n"


def test_lines_raise_naming_the_first_failing_line(strict, other):
    texts = random_texts(20000, seed=3, longest=40, forbidden=b"\n")  # several chunks
    for bad in (0, 7, 12345, 19999):
        data = b"\n".join(texts[:bad] + [b"", b"b\0"] + texts[bad:])
        for threads in (1, 4):
            with pytest.raises(ostrel.Error) as caught:
                strict.encrypt_lines(data, threads)
            assert str(caught.value) == f"line {bad + 1}: Text is empty"
            assert (caught.value.status, caught.value.line, caught.value.index) == (11, bad + 1, None)
    tokens = strict.encrypt_lines(b"\n".join(texts)).split(b"\n")
    tokens[15000] = tokens[15000].upper()
    tokens[16000] = b""
    for call, extra in (("decrypt_lines", ()), ("rekey_lines", (other,))):
        with pytest.raises(ostrel.Error) as caught:
            getattr(strict, call)(b"\n".join(tokens), *extra, threads=4)
        assert str(caught.value) == (
            "line 15001: Token holds a character that is not a lowercase hex digit")


@pytest.mark.parametrize("call, arguments, keywords, error, message", [
    ("encrypt_many", [["a"]], {"threads": 0}, ValueError, "threads must be at least 1"),
    ("encrypt_many", [["a"]], {"threads": -3}, ValueError, "threads must be at least 1"),
    ("encrypt_many", [["a"]], {"threads": "2"}, TypeError, "threads must be an int or None"),
    ("encrypt_lines", [b"a"], {"threads": 2.0}, TypeError, "threads must be an int or None"),
    ("decrypt_many", [["a"]], {"errors": "ignore"}, ValueError, 'errors must be "raise" or "none"'),
    ("encrypt_many", [42], {}, TypeError, "not iterable"),
    ("encrypt_lines", ["text\n"], {}, TypeError, "expected a bytes-like object, not str"),
    ("decrypt_lines", [None], {}, TypeError, "expected a bytes-like object, not NoneType"),
])
def test_bulk_arguments_are_checked(strict, call, arguments, keywords, error, message):
    with pytest.raises(error, match=message):
        getattr(strict, call)(*arguments, **keywords)


def test_an_item_of_another_type_is_named(strict):
    with pytest.raises(TypeError) as caught:
        strict.encrypt_many([b"a", b"b", 3])
    assert caught.value.__notes__ == ["item 2"]
    with pytest.raises(UnicodeEncodeError) as caught:
        strict.encrypt_many(["a", "é"], encoding="ascii")
    assert caught.value.__notes__ == ["item 1"]
    assert strict.encrypt_many(["é"], encoding="latin-1") == [strict.encrypt(b"\xe9")]


def test_many_threads_at_once_on_one_object(strict):
    texts = random_texts(5000, seed=4)
    expected = strict.encrypt_many(texts, threads=1)
    results = [None] * 6

    def work(i):
        results[i] = strict.encrypt_many(texts, threads=3)

    workers = [threading.Thread(target=work, args=(i,)) for i in range(6)]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    assert results == [expected] * 6


# --- The GIL is released -------------------------------------------------

def counted_while(call):
    """Runs call() while another Python thread counts; returns (count, seconds)."""
    count = 0
    stop = threading.Event()
    started = threading.Event()

    def counter():
        nonlocal count
        started.set()
        while not stop.is_set():
            count += 1

    thread = threading.Thread(target=counter)
    thread.start()
    started.wait()
    before, begin = count, time.perf_counter()
    call()
    counted, seconds = count - before, time.perf_counter() - begin
    stop.set()
    thread.join()
    return counted, seconds


def share_of_counting(make_call):
    """How much of its own pace a counting thread keeps while the call runs.

    The call grows until it takes a quarter of a second. A call that holds
    the GIL lets the counter run only between switch intervals (set to 1 ms
    here): a share near 0. A call that releases it lets the counter run
    throughout: a share near 1, less what the call does under the GIL.
    """
    alone, seconds = counted_while(lambda: time.sleep(0.1))
    pace = alone / seconds
    size = 1 << 12
    while True:
        call = make_call(size)
        counted, seconds = counted_while(call)
        if seconds >= 0.25 or size >= 1 << 24:
            return counted / (pace * seconds)
        size *= 2


@pytest.fixture
def short_switch_interval():
    interval = sys.getswitchinterval()
    sys.setswitchinterval(0.001)
    yield
    sys.setswitchinterval(interval)


def bulk_calls(tokens, other):
    # Long records: the GIL-free work outweighs what each call does under
    # the GIL (converting its items).
    text = bytes(range(32, 127)) * 10
    token = tokens.encrypt(text)
    return {
        "encrypt_many": lambda n: lambda: tokens.encrypt_many([text] * (n // 64), threads=1),
        "decrypt_many": lambda n: lambda: tokens.decrypt_many([token] * (n // 64), threads=1),
        "rekey_many": lambda n: lambda: tokens.rekey_many([token] * (n // 64), other, threads=1),
        "encrypt_lines": lambda n: lambda: tokens.encrypt_lines((text + b"\n") * (n // 64), 1),
        "decrypt_lines": lambda n: lambda: tokens.decrypt_lines(
            (token + "\n").encode() * (n // 64), 1),
        "rekey_lines": lambda n: lambda: tokens.rekey_lines(
            (token + "\n").encode() * (n // 64), other, 1),
    }


def keyring_calls():
    ring = ostrel.Keyring(ostrel.Tokens(KEY, texts="printable"),
                          ostrel.Tokens(OTHER_KEY, texts="printable"))
    token = ring.tokens[1].encrypt(bytes(range(32, 127)) * 10)
    return {
        "Keyring.attribute_many": lambda n: lambda: ring.attribute_many([token] * (n // 64), 1),
        "Keyring.decrypt_many": lambda n: lambda: ring.decrypt_many([token] * (n // 64), 1),
        "Keyring.rekey_many": lambda n: lambda: ring.rekey_many([token] * (n // 64), 1),
        "Keyring.rekey_lines": lambda n: lambda: ring.rekey_lines(
            (token + "\n").encode() * (n // 64), 1),
        "Keyring.census": lambda n: lambda: ring.census((token + "\n").encode() * (n // 64), 1),
    }


@pytest.mark.parametrize("call", ["Keyring.attribute_many", "Keyring.decrypt_many",
                                  "Keyring.rekey_many", "Keyring.rekey_lines",
                                  "Keyring.census"])
def test_keyring_calls_let_other_threads_run(short_switch_interval, call):
    make_call = keyring_calls()[call]
    assert any(share_of_counting(make_call) > 0.2 for _ in range(3))


@pytest.mark.parametrize("call", ["encrypt_many", "decrypt_many", "rekey_many",
                                  "encrypt_lines", "decrypt_lines", "rekey_lines"])
def test_bulk_calls_let_other_threads_run(strict, other, short_switch_interval, call):
    # Any of three tries above a fifth: a call that holds the GIL keeps the
    # counter near 0.02 every time, while one that releases it keeps about
    # 0.9 on a quiet machine and has been seen at 0.25 on a loaded one.
    make_call = bulk_calls(strict, other)[call]
    assert any(share_of_counting(make_call) > 0.2 for _ in range(3))


def test_the_measure_sees_a_call_that_holds_the_gil(short_switch_interval):
    # Sorting a list of ints never leaves the GIL.
    def make_sort(size):
        rng = random.Random(size)
        numbers = [rng.random() for _ in range(size * 4)]
        return lambda: sorted(numbers)
    # Any of three tries below a tenth, as above: a loaded machine has
    # brought this call up to 0.108 once.
    assert any(share_of_counting(make_sort) < 0.1 for _ in range(3))
