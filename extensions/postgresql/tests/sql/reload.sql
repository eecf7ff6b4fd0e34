-- SPDX-License-Identifier: MIT
-- Every reload reads the key files again, even under an unchanged path; a
-- file that cannot be used then keeps the old key, with a WARNING whose path
-- only the server log sees. A session that never had a key gets the error.
\getenv keydir OSTREL_TEST_KEYDIR
\getenv sqldir OSTREL_TEST_SQLDIR
\set current :keydir/current.key
\set a :keydir/a.key
\set b :keydir/b.key
\set new :keydir/new.key

CREATE TABLE reload_golden (key text, text_hex text, token text);
\copy reload_golden FROM PROGRAM 'cat "$OSTREL_TEST_GOLDEN"'
CREATE FUNCTION golden_ok(key_text text) RETURNS boolean LANGUAGE sql AS $$
    SELECT bool_and(ostrel_encrypt(decode(text_hex, 'hex')) = token) FROM reload_golden WHERE key = key_text
$$;

SELECT golden_ok('fMFhNehiJpYGqKVmxKqeOsFCbzGOnLHu') AS key_a;
SELECT ostrel_encrypt('reload me') AS token_a \gset
SELECT ostrel_rekey(:'token_a') AS rekeyed_a \gset

-- New contents under the same path take effect at the reload.
\! cp "$OSTREL_TEST_KEYDIR/b.key" "$OSTREL_TEST_KEYDIR/current.key"
SELECT pg_conf_load_time() AS before \gset
SELECT pg_reload_conf();
\i :sqldir/wait_for_reload.sql
SELECT golden_ok('KpwpevURvGEoBkxACAgHkHuFjgebsOYM') AS key_b;
SELECT ostrel_encrypt('reload me') = :'rekeyed_a' AS made_under_b;

-- A file that cannot be used at a reload leaves key b in use. Each case:
-- break the file, reload, check, mend it.
\! chmod 640 "$OSTREL_TEST_KEYDIR/current.key"
SELECT pg_conf_load_time() AS before \gset
SELECT pg_reload_conf();
\i :sqldir/wait_for_reload.sql
SELECT golden_ok('KpwpevURvGEoBkxACAgHkHuFjgebsOYM') AS still_b;
\! chmod 600 "$OSTREL_TEST_KEYDIR/current.key"

\! chown root "$OSTREL_TEST_KEYDIR/current.key"
SELECT pg_conf_load_time() AS before \gset
SELECT pg_reload_conf();
\i :sqldir/wait_for_reload.sql
SELECT golden_ok('KpwpevURvGEoBkxACAgHkHuFjgebsOYM') AS still_b;
\! chown "$(cat "$OSTREL_TEST_KEYDIR/owner")" "$OSTREL_TEST_KEYDIR/current.key"

\! mv "$OSTREL_TEST_KEYDIR/current.key" "$OSTREL_TEST_KEYDIR/away.key"
SELECT pg_conf_load_time() AS before \gset
SELECT pg_reload_conf();
\i :sqldir/wait_for_reload.sql
SELECT golden_ok('KpwpevURvGEoBkxACAgHkHuFjgebsOYM') AS still_b;

-- A new session keys from what is there now: nothing usable.
\c
SELECT outcome($$ostrel_encrypt('x')$$) AS missing_file;
\! mv "$OSTREL_TEST_KEYDIR/away.key" "$OSTREL_TEST_KEYDIR/current.key"

-- Key lines the C interface refuses, in a fresh session each.
\! printf 'shortKey\n' > "$OSTREL_TEST_KEYDIR/current.key"
\c
SELECT outcome($$ostrel_encrypt('x')$$) AS short_key;
\! printf '\357\273\277fMFhNehiJpYGqKVmxKqeOsFCbzGOnLHu\n' > "$OSTREL_TEST_KEYDIR/current.key"
\c
SELECT outcome($$ostrel_encrypt('x')$$) AS byte_order_mark;
\! head -c 5000 /dev/zero | tr '\0' k > "$OSTREL_TEST_KEYDIR/current.key"
\c
SELECT outcome($$ostrel_encrypt('x')$$) AS long_line;
\! : > "$OSTREL_TEST_KEYDIR/current.key"
\c
SELECT outcome($$ostrel_encrypt('x')$$) AS empty_file;
\! cp "$OSTREL_TEST_KEYDIR/a.key" "$OSTREL_TEST_KEYDIR/current.key"
-- A folder that others may write: they could replace the file in it.
\! chmod 775 "$OSTREL_TEST_KEYDIR"
\c
SELECT outcome($$ostrel_encrypt('x')$$) AS folder_open_to_others;
\! chmod 755 "$OSTREL_TEST_KEYDIR"
ALTER SYSTEM SET ostrel.key_file = :'keydir';
SELECT pg_reload_conf();
\c
SELECT outcome($$ostrel_encrypt('x')$$) AS directory;

-- The error in full: the path stays out of what the client sees.
SELECT ostrel_encrypt('x');

-- Unset, each setting has its own message.
ALTER SYSTEM SET ostrel.key_file = '';
SELECT pg_reload_conf();
\c
SELECT ostrel_encrypt('x');
ALTER SYSTEM SET ostrel.key_file = :'a';
ALTER SYSTEM SET ostrel.new_key_file = '';
SELECT pg_reload_conf();
\c
SELECT ostrel_encrypt('reload me') = :'token_a' AS under_a_again;
SELECT ostrel_rekey(:'token_a');

-- A changed path takes effect at the reload, in the same session.
ALTER SYSTEM SET ostrel.new_key_file = :'b';
SELECT pg_conf_load_time() AS before \gset
SELECT pg_reload_conf();
\i :sqldir/wait_for_reload.sql
SELECT ostrel_rekey(:'token_a') = :'rekeyed_a' AS rekeyed_to_b;

ALTER SYSTEM RESET ostrel.key_file;
ALTER SYSTEM RESET ostrel.new_key_file;
SELECT pg_reload_conf();
