#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The SQLite extension through Debian's Python and its sqlite3 module.

Usage: python_test.py EXTENSION GOLDEN_TOKENS ERROR_CASES
"""
import ctypes
import ctypes.util
import json
import os
import random
import sqlite3
import sys
import tempfile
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


KEY_VARIABLES = ("OSTREL_KEY", "OSTREL_KEY_FILE", "OSTREL_OLD_KEY", "OSTREL_OLD_KEY_FILE",
                 "OSTREL_TEXTS")


def connect(key=TABLE_KEY, encoding="UTF-8", **variables):
    """A connection to a new database of `encoding` with the extension
    loaded under `key` (None: unset) and the other variables given (the
    others unset)."""
    for name in KEY_VARIABLES:
        os.environ.pop(name, None)
    if key is not None:
        os.environ["OSTREL_KEY"] = key
    os.environ.update(variables)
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


OLD_KEY = "OldTableKeyOfThirtyTwoLettersOld"
THIRD_KEY = "ThirdTableKeyOfThirtyTwoLettersT"


class Keyring(unittest.TestCase):
    """Attribution between the key and the old key, as PostgreSQL's."""

    def setUp(self):
        self.db = connect(OSTREL_OLD_KEY=OLD_KEY, OSTREL_TEXTS="printable")
        self.old = connect(OLD_KEY)
        self.third = connect(THIRD_KEY)

    def one(self, sql, *arguments):
        return self.db.execute(sql, arguments).fetchone()[0]

    def test_tokens_are_attributed_to_their_key(self):
        texts = [f"customer-{n:08d}" for n in range(300)] + ["12345678", "A" * 16, "x" * 24]
        for text in texts:
            with self.subTest(text=text):
                new = self.one("SELECT ostrel_encrypt(?)", text)
                old = self.old.execute("SELECT ostrel_encrypt(?)", (text,)).fetchone()[0]
                self.assertEqual(self.one("SELECT ostrel_key_of(?)", new), "key")
                self.assertEqual(self.one("SELECT ostrel_key_of(?)", old), "old_key")
                self.assertEqual(self.one("SELECT ostrel_rekey(?)", old), new)
                self.assertEqual(self.one("SELECT ostrel_rekey(?)", new), new)
                self.assertEqual(self.one("SELECT ostrel_decrypt(?, 1)", old), text)
                self.assertEqual(self.one("SELECT ostrel_decrypt(?, true)", new), text)
                self.assertEqual(json.loads(self.one("SELECT ostrel_tokens_of(?)", text)),
                                 [new, old])

    def test_a_mixed_corpus_is_attributed_as_the_rule_says(self):
        sys.path.insert(0, os.path.dirname(os.path.abspath(GOLDEN)))
        from mixed_corpus import attribution, corpus  # pylint: disable=import-outside-toplevel
        keys = [TABLE_KEY.encode(), OLD_KEY.encode()]
        tokens = corpus(20270103, 2000, keys)
        names = {0: "key", 1: "old_key"}
        for texts in [None, "utf8", "printable"]:
            with self.subTest(texts=texts):
                db = connect(OSTREL_OLD_KEY=OLD_KEY, OSTREL_TEXTS=texts or "any")
                expected = [names.get(attribution(keys, tok, texts), attribution(keys, tok, texts))
                            for tok in tokens]
                got = [db.execute("SELECT ostrel_key_of(?)", (tok,)).fetchone()[0]
                       for tok in tokens]
                self.assertEqual(got, expected)

    def test_the_shared_mixed_tokens_in_every_class(self):
        """The fixture every interface's keyring tests share (mixed-tokens.txt):
        each token's key, text and rekeyed token, or the same refusal."""
        sys.path.insert(0, os.path.dirname(os.path.abspath(GOLDEN)))
        from mixed_corpus import read_golden  # pylint: disable=import-outside-toplevel
        keys, messages, rows = read_golden()
        words = {0: "key", 1: "old_key", "OSTREL_E_AMBIGUOUS": "ambiguous",
                 "OSTREL_E_UNDER_NO_KEY": "none"}
        not_in_encoding = ("Token's text is not valid in the database's encoding; "
                           "ostrel_decrypt_blob returns its bytes")
        for texts in [None, "utf8", "printable"]:
            db = connect(keys[0], OSTREL_OLD_KEY=keys[1], OSTREL_TEXTS=texts or "any")
            for tok, outcomes, text, rekeyed in rows:
                expected = outcomes[texts]
                if isinstance(expected, int):
                    try:
                        read = text.decode()
                    except UnicodeDecodeError:
                        read = not_in_encoding
                    wanted = [words[expected], read, rekeyed]
                else:
                    wanted = [words.get(expected, "malformed")] + [messages[expected]] * 2
                got = []
                for sql in ["SELECT ostrel_key_of(?)", "SELECT ostrel_decrypt(?, 1)",
                            "SELECT ostrel_rekey(?)"]:
                    try:
                        got.append(db.execute(sql, (tok,)).fetchone()[0])
                    except sqlite3.OperationalError as error:
                        got.append(str(error))
                self.assertEqual(got, wanted, f"texts {texts}, token {tok}")

    def test_what_no_key_reads(self):
        third = self.third.execute("SELECT ostrel_encrypt('printable text')").fetchone()[0]
        for token, answer in [(third, "none"), ("00112233445566778", "malformed"),
                              ("zz", "malformed"), ("", "malformed"), (None, None)]:
            with self.subTest(token=token):
                self.assertEqual(self.one("SELECT ostrel_key_of(?)", token), answer)
        for sql, message in [("SELECT ostrel_decrypt(?, 1)", "Token reads under none of the keys"),
                             ("SELECT ostrel_rekey(?)", "Token reads under none of the keys")]:
            with self.subTest(sql=sql):
                with self.assertRaises(sqlite3.OperationalError) as caught:
                    self.db.execute(sql, (third,)).fetchone()
                self.assertEqual(str(caught.exception), message)

    def test_a_text_outside_the_class_has_no_tokens_to_look_up(self):
        """As in PostgreSQL: ostrel_tokens_of takes the class, the functions
        of one key do not."""
        for texts, outside in [("printable", "tab\there"), ("utf8", b"caf\xe9"),
                               ("utf8", "bell\x07")]:
            with self.subTest(texts=texts, text=outside):
                db = connect(OSTREL_OLD_KEY=OLD_KEY, OSTREL_TEXTS=texts)
                with self.assertRaises(sqlite3.OperationalError) as caught:
                    db.execute("SELECT ostrel_tokens_of(?)", (outside,)).fetchone()
                self.assertEqual(str(caught.exception), "Text is outside the handle's text class")
                token = db.execute("SELECT ostrel_encrypt(?)", (outside,)).fetchone()[0]
                self.assertEqual(db.execute("SELECT ostrel_decrypt_blob(?)", (token,)).fetchone()[0],
                                 outside if isinstance(outside, bytes) else outside.encode())
        tokens = connect(OSTREL_OLD_KEY=OLD_KEY).execute("SELECT ostrel_tokens_of('tab\there')")
        self.assertEqual(len(json.loads(tokens.fetchone()[0])), 2)

    def test_look_up_while_a_column_holds_both_keys(self):
        self.db.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, card TEXT)")
        for n in range(20):
            db = self.db if n % 2 else self.old
            token = db.execute("SELECT ostrel_encrypt(?)", (f"card-{n}",)).fetchone()[0]
            self.db.execute("INSERT INTO t (card) VALUES (?)", (token,))
        found = self.db.execute(
            "SELECT id FROM t WHERE card IN (SELECT value FROM json_each(ostrel_tokens_of(?)))",
            ("card-7",)).fetchall()
        self.assertEqual(found, [(8,)])
        self.db.execute("UPDATE t SET card = ostrel_rekey(card) WHERE ostrel_key_of(card) = 'old_key'")
        counts = dict(self.db.execute("SELECT ostrel_key_of(card), count(*) FROM t GROUP BY 1"))
        self.assertEqual(counts, {"key": 20})

    def test_one_key_alone(self):
        db = connect()
        token = db.execute("SELECT ostrel_encrypt('alone')").fetchone()[0]
        self.assertEqual(db.execute("SELECT ostrel_key_of(?)", (token,)).fetchone()[0], "key")
        self.assertEqual(json.loads(db.execute("SELECT ostrel_tokens_of('alone')").fetchone()[0]),
                         [token])
        with self.assertRaises(sqlite3.OperationalError) as caught:
            db.execute("SELECT ostrel_rekey(?)", (token,)).fetchone()
        self.assertEqual(str(caught.exception),
                         "ostrel_rekey needs the old key: OSTREL_OLD_KEY or OSTREL_OLD_KEY_FILE was "
                         "not set when the extension was loaded")

    def test_load_refusals(self):
        with tempfile.TemporaryDirectory() as folder:
            key_file = os.path.join(folder, "key")
            with open(key_file, "w", encoding="ascii") as out:
                out.write(TABLE_KEY + "\n")
            db = connect(None, OSTREL_KEY_FILE=key_file)
            self.assertEqual(db.execute("SELECT ostrel_encrypt('x')").fetchone()[0],
                             connect().execute("SELECT ostrel_encrypt('x')").fetchone()[0])
            for variables, message in [
                    ({"OSTREL_KEY_FILE": key_file}, "Set OSTREL_KEY or OSTREL_KEY_FILE, not both"),
                    ({"OSTREL_OLD_KEY_FILE": key_file + ".none"},
                     "OSTREL_OLD_KEY_FILE: Key file cannot be read"),
                    ({"OSTREL_OLD_KEY": "short"},
                     "OSTREL_OLD_KEY: Key text is shorter than 20 bytes"),
                    ({"OSTREL_OLD_KEY": TABLE_KEY}, "Keyring holds one key twice"),
                    ({"OSTREL_TEXTS": "ascii"}, "OSTREL_TEXTS must be any, utf8 or printable")]:
                with self.subTest(variables=variables):
                    with self.assertRaises(sqlite3.OperationalError) as caught:
                        connect(TABLE_KEY, **variables)
                    self.assertEqual(str(caught.exception),
                                     "error during initialization: " + message)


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
