# SPDX-License-Identifier: MIT
"""Ostrel tokens: texts to lowercase-hex Blowfish-ECB tokens and back.

    import ostrel
    tokens = ostrel.Tokens.from_file("/etc/ostrel/key")
    token = tokens.encrypt("some text")
    assert tokens.decrypt(token) == b"some text"

See help(ostrel.Tokens).
"""

from ostrel._ostrel import Error, KeyTextError, Tokens, __version__

__all__ = ["Error", "KeyTextError", "Tokens", "__version__"]
