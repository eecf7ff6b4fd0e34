# SPDX-License-Identifier: MIT
"""Text classes and keyrings: which key a token is under, held to a model of
the rule computed apart from Ostrel (tests/data/mixed_corpus.py)."""
import os
import pickle
import subprocess
import threading

import pytest

import ostrel
from conftest import KEY, OTHER_KEY
from make_golden_tokens import token as gcrypt_token
from mixed_corpus import attribution, corpus, read_golden

THIRD_KEY = "YetAnotherKeyTextOfThirtyTwoLetts"
KEYS = [KEY, OTHER_KEY]

TEXT_CLASS = 26
TOKEN_TEXT_CLASS = 27
SAME_KEY_TWICE = 28
NO_KEY = 29
AMBIGUOUS = 30
BAD_KEYRING = 31
MALFORMED = {15, 16, 17, 18}


def ring_of(texts, keys=KEYS):
    return ostrel.Keyring(*(ostrel.Tokens(k, texts=texts) for k in keys))


def outcome(call, *args):
    """What a call gives: its result, or the name of the attribution's failure."""
    try:
        return call(*args)
    except ostrel.Error as error:
        if error.status == NO_KEY:
            return "none"
        if error.status == AMBIGUOUS:
            return "ambiguous"
        if error.status in MALFORMED:
            return "malformed"
        raise


# --- Text classes ----------------------------------------------------------

UTF8_IN = [b"a", b"\t\n\r", b" ~", "é".encode(), "\u07ff".encode(), "\u0800".encode(),
           "\ud7ff".encode(), "\ue000".encode(), "\uffff".encode(), "\U00010000".encode(),
           "\U0010ffff".encode(), b"\xc2\x80"]
UTF8_OUT = [b"\x01", b"\x08", b"\x0b", b"\x1f", b"\x7f", b"a\x1bb",
            b"\xc0\x80", b"\xc1\xbf", b"\xe0\x80\x80", b"\xe0\x9f\xbf", b"\xf0\x8f\xbf\xbf",
            b"\xed\xa0\x80", b"\xed\xbf\xbf",            # surrogates
            b"\xf4\x90\x80\x80", b"\xf5\x80\x80\x80", b"\xff",  # above U+10FFFF
            b"\x80", b"a\xbf", b"\xe2\x82", b"\xc2", b"\xc2a", b"\xf0\x9f\x98"]
PRINTABLE_IN = [b" ", b"~", bytes(range(0x20, 0x7f))]
PRINTABLE_OUT = [b"\x1f", b"\x7f", b"\x80", b"\t", b"\n", "é".encode(), b"abc\xff"]


@pytest.mark.parametrize("texts, text, fits", [("utf8", t, True) for t in UTF8_IN]
                         + [("utf8", t, False) for t in UTF8_OUT]
                         + [("printable", t, True) for t in PRINTABLE_IN]
                         + [("printable", t, False) for t in PRINTABLE_OUT])
def test_a_class_takes_its_texts_and_refuses_the_others_both_ways(texts, text, fits):
    classed = ostrel.Tokens(KEY, texts=texts)
    made = ostrel.Tokens(KEY).encrypt(text)  # made without a class
    if fits:
        assert classed.encrypt(text) == made == gcrypt_token(KEY.encode(), text)
        assert classed.decrypt(made) == text
        return
    with pytest.raises(ostrel.Error) as refused:
        classed.encrypt(text)
    assert (refused.value.status, str(refused.value)) == (
        TEXT_CLASS, "Text is outside the handle's text class")
    with pytest.raises(ostrel.Error) as refused_token:
        classed.decrypt(made)
    assert (refused_token.value.status, str(refused_token.value)) == (
        TOKEN_TEXT_CLASS, "Token's text is outside the handle's text class")


def test_the_class_is_kept_by_every_way_of_keying(key_file, monkeypatch):
    monkeypatch.setenv("OSTREL_KEY", KEY)
    path = key_file(KEY.encode() + b"\n")
    for made in (ostrel.Tokens(KEY, texts="utf8"), ostrel.Tokens.from_env(texts="utf8"),
                 ostrel.Tokens.from_file(path, texts="utf8")):
        assert made.texts == "utf8"
        assert repr(made) == "<ostrel.Tokens texts=utf8>"
        with pytest.raises(ostrel.Error) as refused:
            made.encrypt(b"\x01")
        assert refused.value.status == TEXT_CLASS
    assert ostrel.Tokens(KEY).texts is None
    assert ostrel.Tokens(KEY, texts="printable").texts == "printable"


@pytest.mark.parametrize("texts", ["utf8", "printable"])
def test_a_class_with_lenient_is_unknown_flags(texts):
    with pytest.raises(ostrel.Error) as refused:
        ostrel.Tokens(KEY, lenient=True, texts=texts)
    assert refused.value.status == 2
    assert str(refused.value) == "Unknown flags"


@pytest.mark.parametrize("texts", ["ascii", "UTF8", "", b"utf8", 4])
def test_an_unknown_class_name_is_a_value_error(texts):
    with pytest.raises(ValueError, match='^texts must be "utf8", "printable" or None'):
        ostrel.Tokens(KEY, texts=texts)


# --- Attribution ------------------------------------------------------------

# (a token's blocks, padded as the format pads when they are not whole, by
# libgcrypt; under which key; the ring's class; what the ring makes of it)
ATTRIBUTION_CASES = [
    (b"customer-00012345", KEY, "printable", 0),
    (b"customer-00012345", OTHER_KEY, "printable", 1),
    (b"customer", KEY, "printable", 0),                    # a full block, no padding
    (b"customer-0001234", OTHER_KEY, "utf8", 1),           # two full blocks
    (b"custome\x01", KEY, "printable", 0),                 # "custome" and its padding
    (b"custom\x02\x02", OTHER_KEY, "printable", 1),
    (b"custom\x01\x02", KEY, "printable", "none"),         # foreign padding
    (b"customerc" + b"\x07" * 7, KEY, "printable", 0),
    (b"customerc\x06" + b"\x07" * 6, KEY, "printable", "none"),  # foreign, 7 long
    (b"cust\x01mer", KEY, "printable", "none"),            # a text outside the class
    (b"cust\x01mer", KEY, "utf8", "none"),
    (b"caf\xc3\xa9\x03\x03\x03", KEY, "utf8", 0),
    (b"caf\xc3\xa9\x03\x03\x03", KEY, "printable", "none"),
    (b"cust\x00mer", KEY, "printable", "none"),            # a NUL in the text
]


@pytest.mark.parametrize("plain, key, texts, expected", ATTRIBUTION_CASES)
def test_attribution_cases(plain, key, texts, expected):
    ring = ring_of(texts)
    tok = gcrypt_token(key.encode(), plain)
    assert attribution([k.encode() for k in KEYS], tok, texts) == expected  # the model agrees
    assert outcome(ring.attribute, tok) == expected


@pytest.mark.parametrize("tok", ["", "abc", "0123456789ABCDEF", "zz" * 8, "00" * 9, "é" * 16])
def test_malformed_tokens_are_refused_as_one_key_refuses_them(tok):
    ring = ring_of("printable")
    with pytest.raises(ostrel.Error) as ring_refused:
        ring.attribute(tok)
    with pytest.raises(ostrel.Error) as one_refused:
        ostrel.Tokens(KEY).decrypt(tok)
    assert ring_refused.value.status == one_refused.value.status
    assert str(ring_refused.value) == str(one_refused.value)


@pytest.fixture(scope="module")
def mixed():
    return corpus(20270103, 3000, [k.encode() for k in KEYS])


@pytest.mark.parametrize("texts", [None, "utf8", "printable"])
def test_every_token_of_a_mixed_corpus_is_attributed_as_the_rule_says(mixed, texts):
    ring = ring_of(texts)
    keys = [k.encode() for k in KEYS]
    expected = [attribution(keys, tok, texts) for tok in mixed]
    assert [outcome(ring.attribute, tok) for tok in mixed] == expected
    indexes = ring.attribute_many(mixed, errors="none", threads=4)
    assert indexes == [e if isinstance(e, int) else None for e in expected]
    census = ring.census("".join(tok + "\n" for tok in mixed).encode(), threads=3)
    assert census == ostrel.Census(
        keys=(expected.count(0), expected.count(1)), ambiguous=expected.count("ambiguous"),
        none=expected.count("none"), malformed=expected.count("malformed"), total=len(mixed))
    if texts is None:
        assert census.ambiguous > len(mixed) / 2  # what the docs warn of
    else:
        assert census.ambiguous < 10


STATUSES = {"OSTREL_E_TOKEN_LENGTH": 16, "OSTREL_E_NOT_HEX": 18, "OSTREL_E_UNDER_NO_KEY": NO_KEY,
            "OSTREL_E_AMBIGUOUS": AMBIGUOUS}


@pytest.mark.parametrize("texts", [None, "utf8", "printable"])
def test_the_shared_mixed_tokens_in_every_class(texts):
    """The fixture every interface's keyring tests share (mixed-tokens.txt):
    each token's key, text and rekeyed token, or its refusal by status and
    message."""
    keys, messages, rows = read_golden()
    ring = ring_of(texts, keys)
    for tok, outcomes, text, rekeyed in rows:
        expected = outcomes[texts]
        for call, result in ((ring.attribute, expected), (ring.decrypt, text),
                             (ring.rekey, rekeyed)):
            if isinstance(expected, int):
                assert call(tok) == result
                continue
            with pytest.raises(ostrel.Error) as refused:
                call(tok)
            assert (refused.value.status, str(refused.value)) == (STATUSES[expected],
                                                                  messages[expected])


def test_decrypt_and_rekey_follow_the_attribution(mixed):
    ring = ring_of("utf8")
    primary, old = ring.tokens
    keys = [k.encode() for k in KEYS]
    for tok in mixed:
        expected = attribution(keys, tok, "utf8")
        if not isinstance(expected, int):
            assert outcome(ring.decrypt, tok) == outcome(ring.rekey, tok) == expected
            continue
        text = ring.tokens[expected].decrypt(tok)
        assert ring.decrypt(tok) == text
        assert ring.rekey(tok) == (tok if expected == 0 else primary.encrypt(text))
    rekeyed = ring.rekey_many(mixed, errors="none")
    assert rekeyed == [ring.rekey(tok) if isinstance(attribution(keys, tok, "utf8"), int)
                       else None for tok in mixed]
    # A second run changes nothing: each token comes back as it is, or fails
    # (a primary's token that happens to read under the old key too).
    done = [r for r in rekeyed if r is not None]
    again = ring.rekey_many(done, errors="none")
    assert all(a in (d, None) for a, d in zip(again, done))
    assert again.count(None) < 3
    assert ring.decrypt_many(mixed, errors="none") == [
        ring.decrypt(tok) if isinstance(attribution(keys, tok, "utf8"), int) else None
        for tok in mixed]


def test_lines_forms_equal_the_single_calls(mixed):
    ring = ring_of("printable")
    readable = [tok for tok in mixed if isinstance(outcome(ring.attribute, tok), int)
                and b"\n" not in ring.decrypt(tok)]
    data = "".join(tok + "\n" for tok in readable).encode()
    assert ring.rekey_lines(data, threads=3) == "".join(ring.rekey(t) + "\n" for t in readable).encode()
    assert ring.decrypt_lines(data) == b"".join(ring.decrypt(t) + b"\n" for t in readable)
    unreadable = next(tok for tok in mixed if outcome(ring.attribute, tok) == "none")
    with pytest.raises(ostrel.Error) as refused:
        ring.rekey_lines(data + unreadable.encode() + b"\n" + data)
    assert refused.value.status == NO_KEY
    assert refused.value.line == len(readable) + 1
    assert str(refused.value).startswith(f"line {len(readable) + 1}: ")


def test_many_forms_name_the_failing_item(mixed):
    ring = ring_of("printable")
    unreadable = next(tok for tok in mixed if outcome(ring.attribute, tok) == "none")
    for call in (ring.attribute_many, ring.decrypt_many, ring.rekey_many):
        with pytest.raises(ostrel.Error) as refused:
            call([mixed[0], unreadable])
        assert (refused.value.status, refused.value.index) == (NO_KEY, 1)
        assert str(refused.value).startswith("item 1: ")


def test_census_of_empty_and_unterminated_data():
    ring = ring_of("printable")
    tok = ring.tokens[1].encrypt("x")
    assert ring.census(b"") == ostrel.Census((0, 0), 0, 0, 0, 0)
    assert ring.census(tok.encode()) == ostrel.Census((0, 1), 0, 0, 0, 1)
    assert ring.census(tok.encode() + b"\n\nabc\n") == ostrel.Census((0, 1), 0, 0, 2, 3)


def test_tokens_of_a_text_under_every_key_in_ring_order():
    ring = ring_of("utf8", [KEY, OTHER_KEY, THIRD_KEY])
    assert ring.tokens_of("café") == [gcrypt_token(k.encode(), "café".encode())
                                      for k in (KEY, OTHER_KEY, THIRD_KEY)]
    for outside in ("tab\x01", b"caf\xe9"):
        with pytest.raises(ostrel.Error) as refused:
            ring.tokens_of(outside)
        assert refused.value.status == TEXT_CLASS
    with pytest.raises(ostrel.Error) as refused:
        ring.tokens_of("café", encoding="latin-1")
    assert refused.value.status == TEXT_CLASS


def test_a_ring_of_one_key_attributes_under_it_alone():
    ring = ring_of("printable", [KEY])
    assert ring.attribute(gcrypt_token(KEY.encode(), b"text")) == 0
    assert ring.rekey(gcrypt_token(KEY.encode(), b"text")) == gcrypt_token(KEY.encode(), b"text")


# --- Making keyrings ------------------------------------------------------

def test_keyrings_that_cannot_be_made():
    same = ostrel.Tokens(KEY, texts="utf8")
    with pytest.raises(ostrel.KeyTextError) as twice:
        ostrel.Keyring(same, ostrel.Tokens(KEY + "differs after twenty", texts="utf8"))
    assert (twice.value.status, str(twice.value)) == (SAME_KEY_TWICE, "Keyring holds one key twice")
    for members in ([ostrel.Tokens(KEY, lenient=True)],
                    [same, ostrel.Tokens(OTHER_KEY, texts="printable")],
                    [same, ostrel.Tokens(OTHER_KEY)],
                    [ostrel.Tokens(f"{i:02d}" + KEY, texts="utf8") for i in range(17)]):
        with pytest.raises(ostrel.Error) as refused:
            ostrel.Keyring(*members)
        assert (refused.value.status, str(refused.value)) == (
            BAD_KEYRING, "Keyring needs 1 to 16 strict handles of one text class")
        assert not isinstance(refused.value, ostrel.KeyTextError)
    assert len(ostrel.Keyring(*[ostrel.Tokens(f"{i:02d}" + KEY) for i in range(16)]).tokens) == 16


def test_keyring_takes_only_keyed_tokens():
    with pytest.raises(TypeError, match="must be an ostrel.Tokens, not str"):
        ostrel.Keyring(ostrel.Tokens(KEY), KEY)
    with pytest.raises(TypeError):
        ostrel.Keyring()
    with pytest.raises(TypeError, match="Tokens object has no key"):
        ostrel.Keyring(ostrel.Tokens.__new__(ostrel.Tokens))


def test_a_keyring_is_made_once_and_never_travels():
    ring = ring_of("utf8")
    with pytest.raises(TypeError, match="Keyring object is made already"):
        ring.__init__(ostrel.Tokens(THIRD_KEY, texts="utf8"))
    assert ring.tokens[0].key_check == ostrel.Tokens(KEY).key_check
    unmade = ostrel.Keyring.__new__(ostrel.Keyring)
    for use in (lambda: unmade.attribute("00" * 8), lambda: repr(unmade), lambda: unmade.tokens):
        with pytest.raises(TypeError, match="Keyring object has no keys"):
            use()
    with pytest.raises(TypeError, match="Keyring cannot be pickled"):
        pickle.dumps(ring)
    assert repr(ring) == "<ostrel.Keyring of 2 keys>"


def test_a_keyring_outlives_its_tokens_and_serves_threads_at_once(mixed):
    ring = ring_of("utf8")
    expected = ring.rekey_many(mixed, errors="none")
    lone = ostrel.Keyring(ostrel.Tokens(KEY, texts="utf8"), ostrel.Tokens(OTHER_KEY, texts="utf8"))
    results = []

    def work():
        results.append(lone.rekey_many(mixed, errors="none", threads=2))
    workers = [threading.Thread(target=work) for _ in range(4)]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    assert results == [expected] * 4


# --- The same attribution as the tool -----------------------------------

def test_the_tool_census_gives_the_same_attribution(tool, tmp_path, mixed):
    help_text = subprocess.run([tool, "--help"], capture_output=True, text=True).stdout
    if "census" not in help_text:
        pytest.skip("this ostrel tool has no census command")
    keys = []
    for name, key in (("new", KEY), ("old", OTHER_KEY)):
        keys.append(tmp_path / f"{name}.key")
        keys[-1].write_text(key + "\n")
        os.chmod(keys[-1], 0o600)
    ring = ring_of("printable")
    checks = [t.key_check for t in ring.tokens]
    data = "".join(tok + "\n" for tok in mixed)
    run = subprocess.run([tool, "census", "-k", str(keys[0]), "--also-key-file", str(keys[1]),
                          "--texts", "printable", "--per-record"],
                         input=data, capture_output=True, text=True, timeout=60)
    assert run.returncode in (0, 1), run.stderr
    per_record = run.stdout.splitlines()
    expected = [checks[o] if isinstance(o, int) else o
                for o in (outcome(ring.attribute, tok) for tok in mixed)]
    assert per_record == expected
