-- SPDX-License-Identifier: MIT
-- CALL ostrel_rekey_table: what it refuses, a run on a table whose names
-- need quoting, a second run that writes nothing, and the procedure in
-- another schema. run.sh cancels it at random points while another session
-- updates rows, and holds the column it ends in to the library's.
\getenv keydir OSTREL_TEST_KEYDIR
\getenv sqldir OSTREL_TEST_SQLDIR
\set a :keydir/a.key
\set b :keydir/b.key

-- Tokens under key a, then a the old key and b the primary.
ALTER SYSTEM SET ostrel.key_file = :'a';
ALTER SYSTEM RESET ostrel.old_key_file;
SELECT pg_conf_load_time() AS before \gset
SELECT pg_reload_conf();
\i :sqldir/wait_for_reload.sql
CREATE TABLE "Odd ""table""; --" (id int PRIMARY KEY, "the text" text, "token, quoted" text, n int);
INSERT INTO "Odd ""table""; --"
    SELECT g, 'customer-' || lpad(g::text, 8, '0'), ostrel_encrypt('customer-' || lpad(g::text, 8, '0')), 0
    FROM generate_series(1, 1000) g;
INSERT INTO "Odd ""table""; --" VALUES (1001, NULL, NULL, 0), (1002, 'x', 'not a token', 0);
SET ostrel.lenient = on;
INSERT INTO "Odd ""table""; --" VALUES (1003, 'foreign padding', ostrel_encrypt(E'custom\x01\x02'), 0);
RESET ostrel.lenient;

-- Refused while the old key is not set, and under ostrel.texts = any.
SET ostrel.texts = printable;
CALL ostrel_rekey_table('"Odd ""table""; --"', 'token, quoted');
ALTER SYSTEM SET ostrel.key_file = :'b';
ALTER SYSTEM SET ostrel.old_key_file = :'a';
SELECT pg_conf_load_time() AS before \gset
SELECT pg_reload_conf();
\i :sqldir/wait_for_reload.sql
SET ostrel.texts = 'any';
CALL ostrel_rekey_table('"Odd ""table""; --"', 'token, quoted');
SET ostrel.texts = printable;

-- Refused inside a transaction block, from a function, and on what is not a
-- text column of an ordinary table.
BEGIN;
CALL ostrel_rekey_table('"Odd ""table""; --"', 'token, quoted');
ROLLBACK;
CREATE FUNCTION rekey_from_a_function() RETURNS void LANGUAGE plpgsql AS $$
BEGIN
    CALL ostrel_rekey_table('"Odd ""table""; --"', 'token, quoted');
END $$;
SELECT rekey_from_a_function();
CREATE VIEW odd_view AS SELECT * FROM "Odd ""table""; --";
CALL ostrel_rekey_table('odd_view', 'token, quoted');
CREATE TABLE parted (token text) PARTITION BY HASH (token);
CALL ostrel_rekey_table('parted', 'token');
CALL ostrel_rekey_table('"Odd ""table""; --"', 'id');
CALL ostrel_rekey_table('"Odd ""table""; --"', 'no such column');
CALL ostrel_rekey_table('"Odd ""table""; --"', 'ctid');
CALL ostrel_rekey_table('"Odd ""table""; --"', 'token, quoted', 0);
SELECT ostrel_key_of("token, quoted") AS key_of, count(*) FROM "Odd ""table""; --" GROUP BY 1 ORDER BY 1;

-- A run in batches of about 300 rows: a NOTICE for each, the census, and a
-- WARNING for the rows it cannot attribute.
CALL ostrel_rekey_table('"Odd ""table""; --"', 'token, quoted', 300);
SELECT ostrel_key_of("token, quoted") AS key_of, count(*),
       count(*) FILTER (WHERE "token, quoted" = ostrel_encrypt("the text")) AS under_the_key
FROM "Odd ""table""; --" GROUP BY 1 ORDER BY 1;

-- A second run writes no row: every row keeps the version it has.
SELECT string_agg(ctid::text || xmin, ' ' ORDER BY id) AS versions FROM "Odd ""table""; --" \gset
SET client_min_messages = warning;
CALL ostrel_rekey_table('"Odd ""table""; --"', 'token, quoted', 300);
RESET client_min_messages;
SELECT string_agg(ctid::text || xmin, ' ' ORDER BY id) = :'versions' AS nothing_written
FROM "Odd ""table""; --";

-- The extension moved to another schema, out of the search path: the
-- procedure finds its functions there. It runs with its caller's rights.
UPDATE "Odd ""table""; --" SET "token, quoted" = (ostrel_tokens_of("the text"))[2] WHERE id <= 10;
CREATE SCHEMA "elsewhere";
ALTER EXTENSION ostrel SET SCHEMA "elsewhere";
CREATE ROLE ostrel_migrator;
GRANT USAGE ON SCHEMA "elsewhere" TO ostrel_migrator;
GRANT SELECT, UPDATE ON "Odd ""table""; --" TO ostrel_migrator;
GRANT EXECUTE ON PROCEDURE elsewhere.ostrel_rekey_table(regclass, name, integer) TO ostrel_migrator;
SET ROLE ostrel_migrator;
CALL elsewhere.ostrel_rekey_table('"Odd ""table""; --"', 'token, quoted');
RESET ROLE;
GRANT EXECUTE ON FUNCTION elsewhere.ostrel_rekey_table_check(regclass, name),
    elsewhere.ostrel_key_of(text), elsewhere.ostrel_rekey(text, boolean) TO ostrel_migrator;
SET ROLE ostrel_migrator;
SET client_min_messages = warning;
-- It runs under a session default of serializable too: its batches set read
-- committed for themselves.
SET default_transaction_isolation = serializable;
CALL elsewhere.ostrel_rekey_table('"Odd ""table""; --"', 'token, quoted');
RESET default_transaction_isolation;
RESET client_min_messages;
RESET ROLE;
SELECT count(*) FILTER (WHERE "token, quoted" = elsewhere.ostrel_encrypt("the text")) AS under_the_key
FROM "Odd ""table""; --";
ALTER EXTENSION ostrel SET SCHEMA public;
DROP OWNED BY ostrel_migrator;
DROP ROLE ostrel_migrator;
DROP SCHEMA "elsewhere";
DROP VIEW odd_view;
DROP TABLE parted, "Odd ""table""; --";
DROP FUNCTION rekey_from_a_function();

ALTER SYSTEM RESET ostrel.key_file;
ALTER SYSTEM RESET ostrel.old_key_file;
SELECT pg_reload_conf();
