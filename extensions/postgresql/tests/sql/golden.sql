-- SPDX-License-Identifier: MIT
-- Golden tokens, computed apart from Ostrel, under the server's key text
-- (fMFhNehiJpYGqKVmxKqeOsFCbzGOnLHu, in ostrel.key_file) and under another
-- key text that shares its first 20 bytes.
CREATE TABLE golden (key text, text_hex text, token text);
\copy golden FROM PROGRAM 'cat "$OSTREL_TEST_GOLDEN"'
CREATE TABLE ours AS
    SELECT decode(text_hex, 'hex') AS bytes, token FROM golden WHERE left(key, 20) = 'fMFhNehiJpYGqKVmxKqe';

-- Every text as bytes.
SELECT count(*) AS texts,
       count(*) FILTER (WHERE ostrel_encrypt(bytes) = token) AS encrypt_bytea,
       count(*) FILTER (WHERE ostrel_decrypt_bytea(token) = bytes) AS decrypt_bytea
FROM ours;

-- The texts that are valid UTF-8 also as text; the others cannot come back
-- as text and are refused.
CREATE FUNCTION utf8_or_null(b bytea) RETURNS text LANGUAGE plpgsql AS $$
BEGIN
    RETURN convert_from(b, 'UTF8');
EXCEPTION WHEN character_not_in_repertoire OR untranslatable_character THEN
    RETURN NULL;
END $$;
CREATE FUNCTION decrypt_error(token text) RETURNS text LANGUAGE plpgsql AS $$
BEGIN
    PERFORM ostrel_decrypt(token);
    RETURN NULL;
EXCEPTION WHEN OTHERS THEN
    RETURN SQLSTATE || ' ' || SQLERRM;
END $$;
SELECT utf8_or_null(bytes) IS NOT NULL AS valid_utf8, count(*) AS texts,
       count(*) FILTER (WHERE ostrel_encrypt(utf8_or_null(bytes)) = token) AS encrypt_text,
       count(*) FILTER (WHERE utf8_or_null(bytes) IS NOT NULL
                        AND ostrel_decrypt(token) = utf8_or_null(bytes)) AS decrypt_text,
       array_agg(DISTINCT decrypt_error(token)) FILTER (WHERE utf8_or_null(bytes) IS NULL) AS refusals
FROM ours GROUP BY 1 ORDER BY 1;

SELECT ostrel_decrypt(ostrel_encrypt('Grüße, 世界')) AS round_trip;
SELECT ostrel_encrypt(NULL::text) IS NULL AS strict, ostrel_decrypt(NULL) IS NULL AS strict;
