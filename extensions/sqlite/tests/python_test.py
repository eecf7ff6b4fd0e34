#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The SQLite extension through Debian's Python and its sqlite3 module.

Usage: python_test.py EXTENSION GOLDEN_TOKENS ERROR_CASES
"""
import ctypes
import ctypes.util
import os
import random
import sqlite3
import sys
import unittest

EXTENSION, GOLDEN, ERROR_CASES = sys.argv[1:4]
TABLE_KEY = "fMFhNehiJpYGqKVmxKqeOsFCbzGOnLHu"


def golden_rows():
    with open(GOLDEN, encoding="ascii") as rows:
        for line in rows:
            key, text, token = line.rstrip("\n").split("\t")
            yield key, bytes.fromhex(text), token


def error_cases():
    with open(ERROR_CASES, encoding="ascii") as rows:
        for line in rows:
            if not line.startswith("#"):
                function, kind, argument, message, _ = line.rstrip("\n").split("\t")
                argument = bytes.fromhex(argument)
                yield function, argument if kind == "blob" else argument.decode(), message


def connect(key=TABLE_KEY, encoding="UTF-8"):
    """A connection to a new database of `encoding` with the extension
    loaded under `key` (None: unset)."""
    if key is None:
        os.environ.pop("OSTREL_KEY", None)
    else:
        os.environ["OSTREL_KEY"] = key
    connection = sqlite3.connect(":memory:")
    connection.execute(f"PRAGMA encoding = '{encoding}'")
    connection.enable_load_extension(True)
    try:
        connection.load_extension(EXTENSION)
    finally:
        connection.enable_load_extension(False)
    return connection


class Tokens(unittest.TestCase):
    def test_golden_tokens_under_every_key(self):
        rows = list(golden_rows())
        for key in sorted({key for key, _, _ in rows}):
            with self.subTest(key=key):
                db = connect(key)
                for _, text, token in (row for row in rows if row[0] == key):
                    self.assertEqual(db.execute("SELECT ostrel_encrypt(?)", (text,)).fetchone()[0],
                                     token)
                    self.assertEqual(
                        db.execute("SELECT ostrel_decrypt_blob(?)", (token,)).fetchone()[0], text)

    def test_texts_round_trip_as_text(self):
        db = connect()
        generator = random.Random(11)
        for length in [1, 7, 8, 9, 15, 16, 17, 100, 1000]:
            text = "".join(generator.choice("abcxyzäöü€ \t\n'\"") for _ in range(length))
            token, back = db.execute("SELECT t, ostrel_decrypt(t) FROM (SELECT ostrel_encrypt(?) t)",
                                     (text,)).fetchone()
            self.assertEqual(back, text)
            self.assertEqual(len(token) % 16, 0)
            # The text's UTF-8 bytes are what is encrypted, as a blob gives them.
            self.assertEqual(db.execute("SELECT ostrel_encrypt(?)", (text.encode(),)).fetchone()[0],
                             token)

    def test_only_utf8_comes_back_as_text_in_every_database_encoding(self):
        not_utf8 = [b"\xffA\xc3\xa9", b"\x80", b"\xc0\xaf", b"\xc1\xbf", b"\xe0\x9f\xbf",
                    b"\xed\xa0\x80", b"\xed\xbf\xbf", b"\xf0\x8f\xbf\xbf", b"\xf4\x90\x80\x80",
                    b"\xf5\x80\x80\x80", b"A\xe2\x82", b"\xe2\x28\xa1", b"abcdefg\xc3"]
        edges = ["\u0080", "\u07ff", "\u0800", "\ud7ff", "\ue000", "\ufffd", "\U00010000",
                 "\U0010ffff", "Grüße, 世界"]
        message = ("Token's text is not valid in the database's encoding; ostrel_decrypt_blob "
                   "returns its bytes")
        for encoding in ["UTF-8", "UTF-16le", "UTF-16be"]:
            db = connect(encoding=encoding)
            self.assertEqual(db.execute("PRAGMA encoding").fetchone()[0], encoding)
            for text in not_utf8:
                with self.subTest(encoding=encoding, text=text):
                    token = db.execute("SELECT ostrel_encrypt(?)", (text,)).fetchone()[0]
                    with self.assertRaises(sqlite3.OperationalError) as caught:
                        db.execute("SELECT ostrel_decrypt(?)", (token,)).fetchone()
                    self.assertEqual(str(caught.exception), message)
                    self.assertEqual(
                        db.execute("SELECT ostrel_decrypt_blob(?)", (token,)).fetchone()[0], text)
            for text in edges:
                with self.subTest(encoding=encoding, text=text):
                    self.assertEqual(db.execute("SELECT ostrel_decrypt(ostrel_encrypt(?))",
                                                (text,)).fetchone()[0], text)

    def test_key_check_equals_openssls(self):
        crypto = ctypes.CDLL(ctypes.util.find_library("crypto"))
        for key in ["ExampleKeyTextOfThirtyTwoLetters", TABLE_KEY, "KpwpevURvGEoBkxACAgHkHuFjgebsOYM"]:
            with self.subTest(key=key):
                schedule = ctypes.create_string_buffer(4 * (18 + 4 * 256))  # a BF_KEY
                block = ctypes.create_string_buffer(8)
                crypto.BF_set_key(schedule, 20, key.encode()[:20])
                crypto.BF_ecb_encrypt(bytes(8), block, schedule, 1)
                db = connect(key)
                self.assertEqual(db.execute("SELECT ostrel_key_check(), typeof(ostrel_key_check())")
                                 .fetchone(), (block.raw[:3].hex(), "text"))
        self.assertEqual(connect("ExampleKeyTextOfThirtyTwoLetters").execute(
            "SELECT ostrel_key_check()").fetchone()[0], "ea7ef6")

    def test_null_gives_null(self):
        db = connect()
        for function in ["ostrel_encrypt", "ostrel_decrypt", "ostrel_decrypt_blob"]:
            self.assertIsNone(db.execute(f"SELECT {function}(NULL)").fetchone()[0])

    def test_result_types(self):
        db = connect()
        token = db.execute("SELECT ostrel_encrypt('hello')").fetchone()[0]
        self.assertEqual(db.execute("SELECT typeof(ostrel_encrypt(x'68656c6c6f')), "
                                    "typeof(ostrel_decrypt(?)), typeof(ostrel_decrypt_blob(?))",
                                    (token, token)).fetchone(), ("text", "text", "blob"))

    def test_error_table(self):
        db = connect()
        for function, argument, message in error_cases():
            with self.subTest(function=function, argument=argument):
                with self.assertRaises(sqlite3.OperationalError) as caught:
                    db.execute(f"SELECT {function}(?)", (argument,)).fetchone()
                self.assertEqual(str(caught.exception), message)


class Loading(unittest.TestCase):
    def test_load_fails_with_the_key_message(self):
        for key, message in [(None, "Key text is not set"), ("", "Key text is not set"),
                             ("shortKey", "Key text is shorter than 20 bytes"),
                             ("\ufeffBeginsWithAByteOrderMark", "Key text starts with a byte-order mark")]:
            with self.subTest(key=key):
                with self.assertRaises(sqlite3.OperationalError) as caught:
                    connect(key)
                # SQLite puts its own words before the entry point's message.
                self.assertEqual(str(caught.exception), "error during initialization: " + message)

    def test_key_is_read_once_at_load(self):
        db = connect()
        before = db.execute("SELECT ostrel_encrypt('same text')").fetchone()[0]
        os.environ["OSTREL_KEY"] = "KpwpevURvGEoBkxACAgHkHuFjgebsOYM"
        self.assertEqual(db.execute("SELECT ostrel_encrypt('same text')").fetchone()[0], before)


class DirectOnly(unittest.TestCase):
    """A schema's views and triggers cannot call the functions."""

    def test_view_cannot_call(self):
        db = connect()
        db.execute("CREATE TABLE t (x TEXT)")
        db.execute("INSERT INTO t VALUES ('secret')")
        db.execute("CREATE VIEW v AS SELECT ostrel_encrypt(x) AS token FROM t")
        with self.assertRaises(sqlite3.OperationalError) as caught:
            db.execute("SELECT token FROM v").fetchall()
        self.assertEqual(str(caught.exception), "unsafe use of ostrel_encrypt()")

    def test_trigger_cannot_call(self):
        db = connect()
        token = db.execute("SELECT ostrel_encrypt('secret')").fetchone()[0]
        db.execute("CREATE TABLE t (token TEXT)")
        db.execute("CREATE TABLE leak (text TEXT)")
        db.execute("CREATE TRIGGER copy AFTER INSERT ON t BEGIN "
                   "INSERT INTO leak VALUES (ostrel_decrypt(new.token)); END")
        with self.assertRaises(sqlite3.OperationalError) as caught:
            db.execute("INSERT INTO t VALUES (?)", (token,))
        self.assertEqual(str(caught.exception), "unsafe use of ostrel_decrypt()")
        self.assertEqual(db.execute("SELECT count(*) FROM leak").fetchone()[0], 0)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
