-- SPDX-License-Identifier: MIT
-- The versions made by ALTER EXTENSION ostrel UPDATE, as an installation of
-- an older one gets them: 1.1 from 1.0 (the key check functions), 1.2 from
-- 1.1 (attribution and the online rekey), revoked from PUBLIC like the
-- others. CREATE EXTENSION makes the newest the same way, through the
-- upgrade scripts.
\getenv keydir OSTREL_TEST_KEYDIR
SELECT extversion FROM pg_extension WHERE extname = 'ostrel';
DROP EXTENSION ostrel;
CREATE EXTENSION ostrel VERSION '1.0';
SELECT extversion FROM pg_extension WHERE extname = 'ostrel';
SELECT outcome($$ostrel_key_check()$$) AS not_in_1_0;
ALTER EXTENSION ostrel UPDATE;
SELECT extversion FROM pg_extension WHERE extname = 'ostrel';

SELECT p.oid::regprocedure AS function, p.prorettype::regtype AS returns,
       p.proisstrict AS strict, p.provolatile AS volatility, p.proparallel AS parallel,
       EXISTS (SELECT FROM aclexplode(p.proacl) a WHERE a.grantee = 0) AS public_may_call
FROM pg_proc p
JOIN pg_depend d ON d.classid = 'pg_proc'::regclass AND d.objid = p.oid AND d.deptype = 'e'
JOIN pg_extension e ON e.oid = d.refobjid AND e.extname = 'ostrel'
WHERE p.proname LIKE '%key_check'
ORDER BY 1;

-- The values of the two keys, as OpenSSL's BF_set_key gives them (run.sh
-- checks them against it and against the tool): fMFhNehiJpYGqKVmxKqe... and
-- KpwpevURvGEoBkxACAgH....
SELECT ostrel_key_check() AS key_check, ostrel_new_key_check() AS new_key_check;
SET ostrel.lenient = on;
SELECT ostrel_key_check() AS lenient_key_check;
RESET ostrel.lenient;

-- Only roles granted EXECUTE may call them.
CREATE ROLE ostrel_checker;
SET ROLE ostrel_checker;
SELECT outcome($$ostrel_key_check()$$) AS not_granted;
RESET ROLE;
GRANT EXECUTE ON FUNCTION ostrel_key_check() TO ostrel_checker;
SET ROLE ostrel_checker;
SELECT ostrel_key_check() AS granted;
RESET ROLE;
DROP OWNED BY ostrel_checker;
DROP ROLE ostrel_checker;

-- Without a new key file, the new key's value is the key error.
ALTER SYSTEM SET ostrel.new_key_file = '';
SELECT pg_reload_conf();
\c
SELECT ostrel_new_key_check();
ALTER SYSTEM RESET ostrel.new_key_file;
SELECT pg_reload_conf();

-- 1.2 from 1.1.
DROP EXTENSION ostrel;
CREATE EXTENSION ostrel VERSION '1.1';
SELECT outcome($$ostrel_key_of('00')$$) AS not_in_1_1;
ALTER EXTENSION ostrel UPDATE;
SELECT extversion FROM pg_extension WHERE extname = 'ostrel';
SELECT p.oid::regprocedure AS function, p.prokind AS kind, p.prorettype::regtype AS returns,
       p.proisstrict AS strict, p.provolatile AS volatility, p.proparallel AS parallel,
       p.prosecdef AS definer, p.proconfig AS settings,
       EXISTS (SELECT FROM aclexplode(p.proacl) a WHERE a.grantee = 0) AS public_may_call
FROM pg_proc p
JOIN pg_depend d ON d.classid = 'pg_proc'::regclass AND d.objid = p.oid AND d.deptype = 'e'
JOIN pg_extension e ON e.oid = d.refobjid AND e.extname = 'ostrel'
WHERE p.proname IN ('ostrel_key_of', 'ostrel_tokens_of', 'ostrel_rekey_table', 'ostrel_rekey_table_check')
   OR p.pronargs = 2
ORDER BY 1;
SELECT ostrel_key_of(ostrel_encrypt('updated')) AS key_of, ostrel_rekey(ostrel_encrypt('updated'), true) = ostrel_encrypt('updated') AS rekey_mixed;
