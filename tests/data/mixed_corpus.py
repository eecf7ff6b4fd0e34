#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Tokens of several keys mixed, and which key each is under, computed apart
from Ostrel: the cipher is libgcrypt's (make_golden_tokens.py), the rule of
attribution is written out here from the format.

A token reads under a key when, under it, it is a sequence of whole 16-digit
lowercase blocks whose text holds no NUL, fits the class, and ends in exactly
the padding the format writes (k bytes of value k, k from 1 to 7, or none).
It is attributed to a key when it reads under that key alone.

    mixed_corpus.py tokens SEED COUNT KEY...     prints COUNT tokens, one a line
    mixed_corpus.py attribute CLASS KEY...       for each token line of stdin,
        the index of its key in the order given, or ambiguous, none, malformed
    mixed_corpus.py golden                       writes mixed-tokens.txt beside
        this script: the fixture every interface's keyring tests share
CLASS is any, utf8 or printable.

mixed-tokens.txt holds tab-separated lines, each named by its first field:
"key", a key text, the ring's keys in order, the primary first; "message",
a status's name and its message, for each refusal the tokens meet; and
"token", a token, what a ring of those keys makes of it in the classes any,
utf8 and printable (the index of its key, or the name of the status a
single call refuses it with), the text in hex under the key it is
attributed to in some class, and that text's token under the primary (both
"-" when no class attributes it). A class never attributes a token to
another key than a wider class does: the readers under printable are among
those under utf8, and those among the readers under any.
"""
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_golden_tokens import blowfish_ecb, token  # noqa: E402

HEX = set("0123456789abcdef")


def blowfish_ecb_decrypt(key, data):
    return blowfish_ecb(key, data, decrypt=True)


def fits(text, texts):
    """Whether `text` (bytes without NUL) belongs to the class."""
    if texts == "printable":
        return all(0x20 <= byte <= 0x7e for byte in text)
    if texts == "utf8":
        try:
            decoded = text.decode("utf-8")  # refuses overlongs, surrogates, > U+10FFFF
        except UnicodeDecodeError:
            return False
        return not any((ord(c) < 0x20 and c not in "\t\n\r") or c == "\x7f" for c in decoded)
    return True


def well_formed(tok):
    return len(tok) > 0 and len(tok) % 16 == 0 and set(tok) <= HEX


def reads(key, tok, texts):
    plain = blowfish_ecb_decrypt(key[:20], bytes.fromhex(tok))
    if 0 in plain:
        return False
    pad = plain[-1]
    if 1 <= pad <= 7:
        if plain[-pad:] != bytes([pad]) * pad:
            return False
        plain = plain[:-pad]
    return fits(plain, texts)


def attribution(keys, tok, texts):
    """The index of the key `tok` is attributed to, or ambiguous, none, malformed."""
    if not well_formed(tok):
        return "malformed"
    readers = [i for i, key in enumerate(keys) if reads(key, tok, texts)]
    if len(readers) == 1:
        return readers[0]
    return "ambiguous" if readers else "none"


def text_of_kind(rng, kind, length):
    if kind == "printable":
        text = bytes(rng.randrange(0x20, 0x7f) for _ in range(length))
    elif kind == "utf8":
        chars = "aé€ß\t\n𝄞xyz-0123456789"
        text = "".join(rng.choice(chars) for _ in range(length)).encode()
    else:  # outside both classes: a control character among letters
        text = bytearray(rng.randrange(0x61, 0x7b) for _ in range(length))
        text[rng.randrange(length)] = rng.choice([0x01, 0x1b, 0x7f, 0xff])
        text = bytes(text)
    if len(text) % 8 == 0 and 1 <= text[-1] <= 7:
        text = text[:-1] + b"z"
    return text


def foreign_padding_token(rng, key):
    """A token whose last byte is 2 to 7 but whose other padding bytes are not
    that value: a strict decryption of one key takes it, attribution does not."""
    pad = rng.randrange(2, 8)
    body = bytearray(rng.randrange(0x61, 0x7b) for _ in range(8 * rng.randrange(1, 4)))
    body[-1] = pad
    body[-2] = 0x41
    return blowfish_ecb(key[:20], bytes(body)).hex()


def corpus(seed, count, keys):
    """`count` tokens under the keys at random: texts of every kind, 30 % of
    them 8, 16 or 24 bytes long, some with foreign padding, a few malformed."""
    rng = random.Random(seed)
    tokens = []
    for _ in range(count):
        key = rng.choice(keys)
        roll = rng.random()
        if roll < 0.02:
            tokens.append(rng.choice(["abc", "0123456789ABCDEF", "00" * 9, "zz" * 8]))
            continue
        if roll < 0.06:
            tokens.append(foreign_padding_token(rng, key))
            continue
        length = rng.choice([8, 16, 24]) if rng.random() < 0.3 else rng.randrange(1, 41)
        kind = rng.choices(["printable", "utf8", "other"], [6, 3, 1])[0]
        text = text_of_kind(rng, kind, length)
        tokens.append(token(key, text))
    return tokens


GOLDEN_KEYS = ["MixedCorpusPrimaryKeyOf32Letters", "MixedCorpusEarlierKeyOf32Letters"]
GOLDEN_SEED, GOLDEN_COUNT = 30, 1000
CLASSES = [None, "utf8", "printable"]
MESSAGES = {
    "OSTREL_E_TOKEN_EMPTY": "Token is empty",
    "OSTREL_E_TOKEN_LENGTH": "Token length is not a multiple of 16",
    "OSTREL_E_NOT_HEX": "Token holds a character that is not a lowercase hex digit",
    "OSTREL_E_UNDER_NO_KEY": "Token reads under none of the keys",
    "OSTREL_E_AMBIGUOUS": "Token reads under more than one key",
}


def refusal(tok, outcome):
    """The status a ring's single call refuses `tok` with, as the format's
    checks come: empty, then the length, then the digits."""
    if outcome == "ambiguous":
        return "OSTREL_E_AMBIGUOUS"
    if outcome == "none":
        return "OSTREL_E_UNDER_NO_KEY"
    if not tok:
        return "OSTREL_E_TOKEN_EMPTY"
    return "OSTREL_E_TOKEN_LENGTH" if len(tok) % 16 else "OSTREL_E_NOT_HEX"


def text_under(key, tok):
    plain = blowfish_ecb_decrypt(key[:20], bytes.fromhex(tok))
    pad = plain[-1]
    return plain[:-pad] if 1 <= pad <= 7 else plain


def golden_lines():
    keys = [k.encode() for k in GOLDEN_KEYS]
    lines = ["# Written by mixed_corpus.py golden, which says what each line holds."]
    lines += ["key\t" + key for key in GOLDEN_KEYS]
    tokens = []
    for tok in corpus(GOLDEN_SEED, GOLDEN_COUNT, keys):
        outcomes = [attribution(keys, tok, texts) for texts in CLASSES]
        under = next((o for o in outcomes if isinstance(o, int)), None)
        assert all(o == under for o in outcomes if isinstance(o, int))
        text = token_text = "-"
        if under is not None:
            plain = text_under(keys[under], tok)
            text, token_text = plain.hex(), token(keys[0], plain)
        fields = [str(o) if isinstance(o, int) else refusal(tok, o) for o in outcomes]
        tokens.append("\t".join(["token", tok] + fields + [text, token_text]))
    met = {field for line in tokens for field in line.split("\t")[2:5]}
    lines += [f"message\t{name}\t{text}" for name, text in MESSAGES.items() if name in met]
    return lines + tokens


def read_golden(path=None):
    """mixed-tokens.txt as (keys, messages, rows): the key texts, the primary
    first; each status's message by name; and for each token (token,
    {None: outcome, "utf8": outcome, "printable": outcome}, text, rekeyed),
    an outcome the key's index or a status's name, text bytes or None."""
    path = path or os.path.join(os.path.dirname(os.path.abspath(__file__)), "mixed-tokens.txt")
    keys, messages, rows = [], {}, []
    with open(path, encoding="ascii") as lines:
        for line in lines:
            fields = line.rstrip("\n").split("\t")
            if fields[0] == "key":
                keys.append(fields[1])
            elif fields[0] == "message":
                messages[fields[1]] = fields[2]
            elif fields[0] == "token":
                outcomes = {texts: int(o) if o.isdigit() else o
                            for texts, o in zip(CLASSES, fields[2:5])}
                text = None if fields[5] == "-" else bytes.fromhex(fields[5])
                rows.append((fields[1], outcomes, text, None if fields[6] == "-" else fields[6]))
    return keys, messages, rows


def main(argv):
    if argv[1] == "tokens":
        keys = [k.encode() for k in argv[4:]]
        for tok in corpus(int(argv[2]), int(argv[3]), keys):
            print(tok)
    elif argv[1] == "attribute":
        texts = None if argv[2] == "any" else argv[2]
        keys = [k.encode() for k in argv[3:]]
        for line in sys.stdin:
            print(attribution(keys, line.rstrip("\n"), texts))
    elif argv[1] == "golden":
        path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "mixed-tokens.txt")
        with open(path, "w", encoding="ascii") as out:
            out.write("\n".join(golden_lines()) + "\n")
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
