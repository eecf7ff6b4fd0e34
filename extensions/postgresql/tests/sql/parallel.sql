-- SPDX-License-Identifier: MIT
-- A plan forced parallel gives what a serial one gives: the workers read the
-- same key files, and hold them to their leader's keys.
\getenv sqldir OSTREL_TEST_SQLDIR
CREATE TABLE texts AS
    SELECT g AS id, repeat(md5(g::text), g % 3 + 1) AS text FROM generate_series(1, 5000) g;
ANALYZE texts;
SET max_parallel_workers_per_gather = 0;
CREATE TABLE serial_tokens AS
    SELECT id, ostrel_encrypt(text) AS token, ostrel_decrypt(ostrel_encrypt(text)) AS back,
           ostrel_rekey(ostrel_encrypt(text)) AS rekeyed
    FROM texts;

\i :sqldir/force_parallel.sql

CREATE FUNCTION plan_of(query text) RETURNS SETOF text LANGUAGE plpgsql AS $$
DECLARE
    line text;
BEGIN
    FOR line IN EXECUTE 'EXPLAIN (ANALYZE, COSTS OFF, TIMING OFF, SUMMARY OFF) ' || query LOOP
        IF line ~ 'Gather|Parallel|Workers Planned' THEN
            RETURN NEXT regexp_replace(line, '\(actual.*\)', '');
        ELSIF line ~ 'Workers Launched' THEN
            RETURN NEXT regexp_replace(line, '\d+', CASE WHEN substring(line, '\d+')::int > 0
                                                         THEN 'some' ELSE 'none' END);
        END IF;
    END LOOP;
END $$;

SELECT plan_of($$SELECT id, ostrel_encrypt(text), ostrel_decrypt(ostrel_encrypt(text)),
                        ostrel_rekey(ostrel_encrypt(text)) FROM texts$$);

CREATE TABLE parallel_tokens AS
    SELECT id, ostrel_encrypt(text) AS token, ostrel_decrypt(ostrel_encrypt(text)) AS back,
           ostrel_rekey(ostrel_encrypt(text)) AS rekeyed
    FROM texts;
SELECT count(*) AS rows,
       count(*) FILTER (WHERE s.token = p.token AND s.back = p.back AND s.rekeyed = p.rekeyed) AS equal,
       count(*) FILTER (WHERE p.back = t.text) AS came_back
FROM serial_tokens s JOIN parallel_tokens p USING (id) JOIN texts t USING (id);

-- A key file changed in place, with no reload yet: the leader keeps the key
-- it read, its workers would read the new one. They refuse the query
-- instead, and the table that would have mixed two keys is never made.
\! cp "$OSTREL_TEST_KEYDIR/b.key" "$OSTREL_TEST_KEYDIR/current.key"
CREATE TABLE mixed_tokens AS SELECT id, ostrel_rekey(token) AS token FROM serial_tokens;
SELECT to_regclass('mixed_tokens') IS NULL AS not_made;
BEGIN;
SET LOCAL force_parallel_mode = off;
SET LOCAL max_parallel_workers_per_gather = 0;
SELECT bool_and(ostrel_encrypt(text) = token) AS leader_keeps_its_key
FROM texts JOIN serial_tokens USING (id);
COMMIT;

-- After a reload, leader and workers use the new key.
SELECT pg_conf_load_time() AS before \gset
SELECT pg_reload_conf();
\i :sqldir/wait_for_reload.sql
CREATE TABLE new_key_tokens AS SELECT id, ostrel_encrypt(text) AS token FROM texts;
SELECT count(*) FILTER (WHERE n.token = s.rekeyed) AS made_under_new_key
FROM new_key_tokens n JOIN serial_tokens s USING (id);

-- The same for the new key file, which only ostrel_rekey reads.
\! cp "$OSTREL_TEST_KEYDIR/a.key" "$OSTREL_TEST_KEYDIR/new.key"
CREATE TABLE mixed_tokens AS SELECT id, ostrel_rekey(token) AS token FROM new_key_tokens;
SELECT to_regclass('mixed_tokens') IS NULL AS not_made;

-- A leader that found no usable file, while its workers find one.
\! cp "$OSTREL_TEST_KEYDIR/a.key" "$OSTREL_TEST_KEYDIR/current.key"
\! cp "$OSTREL_TEST_KEYDIR/b.key" "$OSTREL_TEST_KEYDIR/new.key"
\! chmod 640 "$OSTREL_TEST_KEYDIR/current.key"
\c
SELECT outcome($$ostrel_encrypt('x')$$) AS leader_has_no_key;
\! chmod 600 "$OSTREL_TEST_KEYDIR/current.key"
\i :sqldir/force_parallel.sql
CREATE TABLE mixed_tokens AS SELECT id, ostrel_encrypt(text) AS token FROM texts;
SELECT to_regclass('mixed_tokens') IS NULL AS not_made;

RESET ALL;
