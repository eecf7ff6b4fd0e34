# SPDX-License-Identifier: MIT
"""Ostrel tokens: texts to lowercase-hex Blowfish-ECB tokens and back.

    import ostrel
    tokens = ostrel.Tokens.from_file("/etc/ostrel/key")
    token = tokens.encrypt("some text")
    assert tokens.decrypt(token) == b"some text"

While tokens of an old key and a new one are mixed, a Keyring of the two,
under the class of the texts, tells which key each token is under:

    new = ostrel.Tokens.from_file("/etc/ostrel/new.key", texts="utf8")
    old = ostrel.Tokens.from_file("/etc/ostrel/old.key", texts="utf8")
    ring = ostrel.Keyring(new, old)
    token = ring.rekey(token)  # now under the new key, whichever it was under

See help(ostrel.Tokens) and help(ostrel.Keyring).
"""
from typing import NamedTuple

from ostrel._ostrel import Error, Keyring, KeyTextError, Tokens, __version__


class Census(NamedTuple):
    """What Keyring.census counted: the tokens under each key, in ring order,
    those under several keys (ambiguous), under none, and malformed ones."""

    keys: tuple[int, ...]
    ambiguous: int
    none: int
    malformed: int
    total: int


__all__ = ["Census", "Error", "KeyTextError", "Keyring", "Tokens", "__version__"]
