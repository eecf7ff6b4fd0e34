-- SPDX-License-Identifier: MIT
-- The SQLite extension, keyed from OSTREL_KEY when it loads: a table of
-- tokens, a look-up by a text's token, and the text read back.
--
--     OSTREL_KEY=ExampleKeyTextOfThirtyTwoLetters \
--         sqlite3 -cmd ".load $OSTREL_SQLITE_EXTENSION" :memory: < sqlite.sql
CREATE TABLE customers (id INTEGER PRIMARY KEY, card TEXT NOT NULL);
INSERT INTO customers (card) VALUES (ostrel_encrypt('Hello, world'));
SELECT card FROM customers WHERE card = ostrel_encrypt('Hello, world');
SELECT ostrel_decrypt(card) = 'Hello, world' FROM customers;
