-- SPDX-License-Identifier: MIT
-- Which key a token is under while a column moves from one key to another:
-- ostrel.key_file's (the primary) and ostrel.old_key_file's, told apart by
-- the class of texts ostrel.texts names. run.sh holds the same functions to
-- the library's keyring calls on a corpus of every class.
\getenv keydir OSTREL_TEST_KEYDIR
\getenv sqldir OSTREL_TEST_SQLDIR
\set a :keydir/a.key
\set b :keydir/b.key

SELECT name, context, vartype, boot_val, enumvals FROM pg_settings
WHERE name IN ('ostrel.old_key_file', 'ostrel.texts') ORDER BY 1;

-- Tokens under key a, ostrel.key_file's for now; some whose key does not
-- read them: a text outside the class, and foreign padding, which only a
-- lenient handle writes.
CREATE TABLE mixed (id int PRIMARY KEY, text text, token text);
INSERT INTO mixed
    SELECT g, 'customer-' || lpad(g::text, 8, '0'), ostrel_encrypt('customer-' || lpad(g::text, 8, '0'))
    FROM generate_series(1, 200) g;
SELECT ostrel_encrypt('x') AS x_under_a, ostrel_key_check() AS a_check,
       ostrel_encrypt(E'cust\x01mer') AS outside_printable \gset
SET ostrel.lenient = on;
SELECT ostrel_encrypt(E'custom\x01\x02') AS foreign_padding \gset
RESET ostrel.lenient;

-- Before a migration, the census under the old key alone: with
-- ostrel.old_key_file empty, the ring is ostrel.key_file's key.
SET ostrel.texts = printable;
SELECT ostrel_key_of(token) AS key_of, count(*) FROM mixed GROUP BY 1 ORDER BY 1;
SELECT ostrel_tokens_of('x') = ARRAY[:'x_under_a'] AS one_token,
       ostrel_key_of(:'outside_printable') AS outside_printable,
       ostrel_key_of(:'foreign_padding') AS foreign_padding;

-- The migration: the new key is ostrel.key_file's, the old one
-- ostrel.old_key_file's, and writers write under the new one.
ALTER SYSTEM SET ostrel.key_file = :'b';
ALTER SYSTEM SET ostrel.old_key_file = :'a';
SELECT pg_conf_load_time() AS before \gset
SELECT pg_reload_conf();
\i :sqldir/wait_for_reload.sql
SELECT ostrel_key_check() <> :'a_check' AS primary_is_new;
UPDATE mixed SET token = ostrel_encrypt(text) WHERE id % 4 = 0;
SELECT ostrel_key_of(token) AS key_of, count(*) FROM mixed GROUP BY 1 ORDER BY 1;

-- Read and look up by either key meanwhile; rekey to the primary.
SELECT count(*) FILTER (WHERE ostrel_decrypt(token, true) = text) AS read_mixed,
       count(*) FILTER (WHERE ostrel_rekey(token, true) = ostrel_encrypt(text)) AS rekeyed,
       count(*) FILTER (WHERE ostrel_key_of(token) = 'key' AND ostrel_rekey(token, true) = token) AS kept,
       count(*) FILTER (WHERE outcome(format('ostrel_decrypt(%L, false)', token)) = outcome(format('ostrel_decrypt(%L)', token))
                        AND outcome(format('ostrel_rekey(%L, false)', token)) = outcome(format('ostrel_rekey(%L)', token))) AS unmixed_as_before
FROM mixed WHERE ostrel_key_of(token) IN ('key', 'old_key');
SELECT id FROM mixed WHERE token = ANY(ostrel_tokens_of('customer-00000007'))
UNION ALL
SELECT id FROM mixed WHERE token = ANY(ostrel_tokens_of('customer-00000008'));
SELECT ostrel_tokens_of('x') = ARRAY[ostrel_encrypt('x'), :'x_under_a'] AS primary_then_old;

-- What is under no key, under both, or no token: answers of ostrel_key_of,
-- errors of the others.
SELECT t AS token, ostrel_key_of(t) AS key_of,
       outcome(format('ostrel_decrypt(%L, true)', t)) AS decrypt,
       outcome(format('ostrel_rekey(%L, true)', t)) AS rekey
FROM unnest(ARRAY[:'outside_printable', :'foreign_padding', '', 'abc', '0123456789ABCDEF']) AS t;
SET ostrel.texts = utf8;
SELECT ostrel_key_of(:'outside_printable') AS outside_utf8;
SET ostrel.texts = 'any';
SELECT ostrel_key_of(token) AS key_of_any, count(*) FROM mixed GROUP BY 1 ORDER BY 1;
SELECT outcome($$ostrel_decrypt(ostrel_encrypt('customer-00000001'), true)$$) AS ambiguous_decrypt;
SET ostrel.texts = printable;
SELECT outcome($$ostrel_tokens_of(E'tab\x01')$$) AS outside_class;

-- ostrel.texts changes nothing for the functions of one key.
SELECT ostrel_decrypt(ostrel_encrypt(E'cust\x01mer')) = E'cust\x01mer' AS one_key_ignores_class;

-- Parallel workers attribute as their leader does, holding the old key to
-- the leader's too.
CREATE TABLE serial_key_of AS SELECT id, ostrel_key_of(token) AS key_of, ostrel_rekey(token, true) AS rekeyed
    FROM mixed WHERE ostrel_key_of(token) IN ('key', 'old_key');
ANALYZE mixed;
\i :sqldir/force_parallel.sql
SELECT plan_of($$SELECT id, ostrel_key_of(token), ostrel_rekey(token, true) FROM mixed$$);
CREATE TABLE parallel_key_of AS SELECT id, ostrel_key_of(token) AS key_of, ostrel_rekey(token, true) AS rekeyed
    FROM mixed WHERE ostrel_key_of(token) IN ('key', 'old_key');
\i :sqldir/serial.sql
SELECT count(*) AS rows, count(*) FILTER (WHERE s.key_of = p.key_of AND s.rekeyed = p.rekeyed) AS equal
FROM serial_key_of s JOIN parallel_key_of p USING (id);

-- The settings: ostrel.texts for superusers and roles granted it; the old
-- key's file and fingerprint hidden as the others are.
CREATE ROLE ostrel_reader;
GRANT EXECUTE ON FUNCTION ostrel_key_of(text) TO ostrel_reader;
SET ROLE ostrel_reader;
SELECT outcome($$set_config('ostrel.texts', 'any', false)$$) AS set_texts;
SELECT outcome($$current_setting('ostrel.old_key_file')$$) AS old_key_file;
SELECT ostrel_key_of(:'x_under_a') AS granted;
SELECT ostrel_tokens_of('x') AS not_granted;
RESET ROLE;
DROP OWNED BY ostrel_reader;
DROP ROLE ostrel_reader;
SET ostrel.old_key_fingerprint = '0123456789abcdef';

-- The keys as attribution takes them: strict, two, and apart.
SET ostrel.lenient = on;
SELECT ostrel_key_of(ostrel_encrypt('x'));
RESET ostrel.lenient;
ALTER SYSTEM SET ostrel.old_key_file = :'b';
SELECT pg_conf_load_time() AS before \gset
SELECT pg_reload_conf();
\i :sqldir/wait_for_reload.sql
SELECT ostrel_key_of(ostrel_encrypt('x'));
\! cp -p "$OSTREL_TEST_KEYDIR/a.key" "$OSTREL_TEST_KEYDIR/old.key" && chmod 640 "$OSTREL_TEST_KEYDIR/old.key"
\set old :keydir/old.key
ALTER SYSTEM SET ostrel.old_key_file = :'old';
SELECT pg_conf_load_time() AS before \gset
SELECT pg_reload_conf();
\i :sqldir/wait_for_reload.sql
\c
SET ostrel.texts = printable;
SELECT ostrel_key_of(ostrel_encrypt('x'));
SELECT ostrel_encrypt('x') IS NOT NULL AS one_key_functions_go_on;
\! rm -f "$OSTREL_TEST_KEYDIR/old.key"

ALTER SYSTEM SET ostrel.old_key_file = :'a';
SELECT pg_reload_conf();
