#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The Python package: a Tokens object keyed once from OSTREL_KEY.

    OSTREL_KEY=ExampleKeyTextOfThirtyTwoLetters python3 encrypt.py 'Hello, world'
"""
import sys

import ostrel

text = sys.argv[1] if len(sys.argv) > 1 else "Hello, world"
try:
    tokens = ostrel.Tokens.from_env()
    token = tokens.encrypt(text)
except ostrel.Error as error:  # its message, and error.status
    sys.exit(f"encrypt.py: {error}")
print(token)
assert tokens.decrypt(token) == text.encode()
