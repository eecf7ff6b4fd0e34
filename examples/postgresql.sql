-- SPDX-License-Identifier: MIT
-- The PostgreSQL extension, keyed from the file that ostrel.key_file names
-- in the server's configuration: a table of tokens, a look-up by a text's
-- token, and the text read back.
--
--     psql -X -q -At -v ON_ERROR_STOP=1 -f postgresql.sql
CREATE EXTENSION IF NOT EXISTS ostrel;
CREATE TEMPORARY TABLE customers (id serial PRIMARY KEY, card text NOT NULL);
INSERT INTO customers (card) VALUES (ostrel_encrypt('Hello, world'));
SELECT card FROM customers WHERE card = ostrel_encrypt('Hello, world');
SELECT ostrel_decrypt(card) = 'Hello, world' FROM customers;
