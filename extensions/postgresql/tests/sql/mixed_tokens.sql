-- SPDX-License-Identifier: MIT
-- The fixture every interface's keyring tests share (mixed-tokens.txt,
-- written apart from Ostrel): under its two keys, ostrel_key_of,
-- ostrel_decrypt(x, true) and ostrel_rekey(x, true) give each token's key,
-- text and rekeyed token, or its refusal with the fixture's message, in
-- every class. run.sh writes the two keys' files.
\getenv keydir OSTREL_TEST_KEYDIR
\getenv sqldir OSTREL_TEST_SQLDIR
\set primary :keydir/mixed-primary.key
\set earlier :keydir/mixed-earlier.key

CREATE TABLE mixed_lines (line text);
\copy mixed_lines FROM PROGRAM 'cat "$OSTREL_TEST_MIXED"' WITH (DELIMITER E'\x01')
CREATE TABLE mixed_fixture AS
    SELECT split_part(line, E'\t', 2) AS token,
           ARRAY[split_part(line, E'\t', 3), split_part(line, E'\t', 4),
                 split_part(line, E'\t', 5)] AS outcomes,
           nullif(split_part(line, E'\t', 6), '-') AS text_hex,
           nullif(split_part(line, E'\t', 7), '-') AS rekeyed
    FROM mixed_lines WHERE split_part(line, E'\t', 1) = 'token';
CREATE TABLE mixed_messages AS
    SELECT split_part(line, E'\t', 2) AS status, split_part(line, E'\t', 3) AS message
    FROM mixed_lines WHERE split_part(line, E'\t', 1) = 'message';

-- What ostrel_decrypt gives of a text: 'ok' and the text, or, for one that
-- is not UTF-8, the message of its refusal.
CREATE FUNCTION mixed_text(text_hex text) RETURNS text LANGUAGE plpgsql AS $$
BEGIN
    RETURN 'ok ' || convert_from(decode(text_hex, 'hex'), 'UTF8');
EXCEPTION WHEN character_not_in_repertoire OR untranslatable_character THEN
    RETURN 'Token''s text is not valid in the database''s encoding; ostrel_decrypt_bytea returns its bytes';
END $$;

ALTER SYSTEM SET ostrel.key_file = :'primary';
ALTER SYSTEM SET ostrel.old_key_file = :'earlier';
SELECT pg_conf_load_time() AS before \gset
SELECT pg_reload_conf();
\i :sqldir/wait_for_reload.sql

-- Each class: every call whose outcome differs from the fixture's (a
-- refusal by its message, the SQLSTATE aside), and the SQLSTATEs refusals
-- come with.
CREATE FUNCTION mixed_outcomes(class int) RETURNS TABLE (token text, status text, call text, got text, wanted text)
LANGUAGE sql AS $$
    SELECT f.token, f.outcomes[class], c.call, c.got,
           CASE WHEN f.outcomes[class] IN ('0', '1') THEN
                    CASE c.call WHEN 'key_of' THEN 'ok ' || CASE f.outcomes[class] WHEN '0' THEN 'key' ELSE 'old_key' END
                                WHEN 'decrypt' THEN mixed_text(f.text_hex)
                                ELSE 'ok ' || f.rekeyed END
                WHEN c.call = 'key_of' THEN
                    'ok ' || CASE f.outcomes[class] WHEN 'OSTREL_E_AMBIGUOUS' THEN 'ambiguous'
                                                    WHEN 'OSTREL_E_UNDER_NO_KEY' THEN 'none'
                                                    ELSE 'malformed' END
                ELSE m.message END
    FROM mixed_fixture f LEFT JOIN mixed_messages m ON m.status = f.outcomes[class],
    LATERAL (VALUES
        ('key_of', outcome(format('ostrel_key_of(%L)', f.token))),
        ('decrypt', outcome(format('ostrel_decrypt(%L, true)', f.token))),
        ('rekey', outcome(format('ostrel_rekey(%L, true)', f.token)))) AS c(call, got)
$$;
CREATE FUNCTION mixed_differences(class int) RETURNS TABLE (token text, call text, got text, wanted text)
LANGUAGE sql AS $$
    SELECT token, call, got, wanted FROM mixed_outcomes(class)
    WHERE CASE WHEN wanted LIKE 'ok %' THEN got ELSE substr(got, 7) END IS DISTINCT FROM wanted
$$;
CREATE FUNCTION mixed_states(class int) RETURNS TABLE (refusal text, call text, sqlstate text, calls bigint)
LANGUAGE sql AS $$
    SELECT CASE WHEN status IN ('0', '1') THEN 'text not UTF-8' ELSE status END, call, left(got, 5), count(*)
    FROM mixed_outcomes(class) WHERE wanted NOT LIKE 'ok %'
    GROUP BY 1, 2, 3 ORDER BY 1, 2, 3
$$;

SELECT count(*) AS tokens, (SELECT count(*) FROM mixed_messages) AS messages FROM mixed_fixture;
SET ostrel.texts = 'any';
SELECT * FROM mixed_differences(1);
SELECT * FROM mixed_states(1);
SET ostrel.texts = utf8;
SELECT * FROM mixed_differences(2);
SELECT * FROM mixed_states(2);
SET ostrel.texts = printable;
SELECT * FROM mixed_differences(3);
SELECT * FROM mixed_states(3);
RESET ostrel.texts;

DROP FUNCTION mixed_differences(int), mixed_states(int), mixed_outcomes(int), mixed_text(text);
DROP TABLE mixed_lines, mixed_fixture, mixed_messages;
ALTER SYSTEM RESET ostrel.key_file;
ALTER SYSTEM RESET ostrel.old_key_file;
SELECT pg_reload_conf();
