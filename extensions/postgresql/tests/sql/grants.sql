-- SPDX-License-Identifier: MIT
-- Only roles granted EXECUTE may call the functions, and only superusers
-- (and members of pg_read_all_settings) may see where the keys are.
CREATE ROLE ostrel_outsider;
CREATE ROLE ostrel_app;
GRANT EXECUTE ON FUNCTION ostrel_encrypt(text), ostrel_decrypt(text) TO ostrel_app;
CREATE TABLE grant_check AS SELECT ostrel_encrypt('granted') AS token;
GRANT SELECT ON grant_check TO ostrel_outsider, ostrel_app;

SET ROLE ostrel_outsider;
SELECT ostrel_encrypt('not granted');
SELECT ostrel_decrypt(token) FROM grant_check;
SELECT ostrel_encrypt('\x41'::bytea);
SELECT ostrel_rekey(token) FROM grant_check;
SELECT outcome($$ostrel_encrypt('not granted')$$), outcome($$current_setting('ostrel.key_file')$$);
SELECT outcome($$current_setting('ostrel.key_fingerprint')$$);
SHOW ostrel.key_file;
SELECT current_setting('ostrel.new_key_file');
SELECT count(*) AS visible FROM pg_settings WHERE name IN ('ostrel.key_file', 'ostrel.new_key_file');
SHOW ostrel.lenient;
SET ostrel.lenient = on;
RESET ROLE;

SET ROLE ostrel_app;
SELECT ostrel_decrypt(token) FROM grant_check;
SELECT ostrel_decrypt_bytea(token) FROM grant_check;
SHOW ostrel.key_file;
RESET ROLE;

-- pg_read_all_settings shows the paths (never a key), and not the
-- fingerprints that a leader publishes to its parallel workers.
GRANT pg_read_all_settings TO ostrel_app;
SET ROLE ostrel_app;
SELECT current_setting('ostrel.key_file') LIKE '%/current.key' AS path_visible,
       current_setting('ostrel.key_fingerprint') AS fingerprint;
RESET ROLE;

-- PostgreSQL 15 can grant ostrel.lenient to a role.
GRANT SET ON PARAMETER ostrel.lenient TO ostrel_app;
SET ROLE ostrel_app;
SET ostrel.lenient = on;
SHOW ostrel.lenient;
RESET ostrel.lenient;
RESET ROLE;

-- Only the extension sets the fingerprints: not a superuser, nor a file.
SHOW ostrel.new_key_fingerprint;
SET ostrel.key_fingerprint = '0123456789abcdef';
SET ostrel.new_key_fingerprint = 'none';
ALTER SYSTEM SET ostrel.key_fingerprint = '0123456789abcdef';
ALTER ROLE CURRENT_USER SET ostrel.key_fingerprint = 'none';
SELECT count(*) AS listed FROM pg_settings WHERE name LIKE 'ostrel.%fingerprint';

DROP TABLE grant_check;
REVOKE SET ON PARAMETER ostrel.lenient FROM ostrel_app;
DROP OWNED BY ostrel_app, ostrel_outsider;
DROP ROLE ostrel_app, ostrel_outsider;
