-- SPDX-License-Identifier: MIT
-- The extension's objects: its functions, STRICT, STABLE, PARALLEL SAFE but
-- for the online rekey's, and its procedure, none executable by PUBLIC; and
-- its settings.
CREATE EXTENSION ostrel;

-- What a call gives: 'ok' and its result, or its SQLSTATE and message.
CREATE FUNCTION outcome(call text) RETURNS text LANGUAGE plpgsql AS $$
DECLARE
    result text;
BEGIN
    EXECUTE 'SELECT ' || call INTO result;
    RETURN 'ok ' || result;
EXCEPTION WHEN OTHERS THEN
    RETURN SQLSTATE || ' ' || SQLERRM;
END $$;

SELECT p.oid::regprocedure AS function, p.prokind AS kind, p.prorettype::regtype AS returns,
       p.proisstrict AS strict, p.provolatile AS volatility, p.proparallel AS parallel,
       has_function_privilege('pg_database_owner', p.oid, 'EXECUTE') AS others_may_call,
       EXISTS (SELECT FROM aclexplode(p.proacl) a WHERE a.grantee = 0) AS public_may_call
FROM pg_proc p
JOIN pg_depend d ON d.classid = 'pg_proc'::regclass AND d.objid = p.oid AND d.deptype = 'e'
JOIN pg_extension e ON e.oid = d.refobjid AND e.extname = 'ostrel'
ORDER BY 1;

SELECT name, context, vartype, boot_val FROM pg_settings WHERE name LIKE 'ostrel.%' ORDER BY 1;

-- Its settings hold paths, not keys.
SELECT current_setting('ostrel.key_file') LIKE '%/current.key' AS key_file,
       current_setting('ostrel.new_key_file') LIKE '%/new.key' AS new_key_file;

-- It must be preloaded.
SELECT setting LIKE '%ostrel%' AS preloaded FROM pg_settings WHERE name = 'shared_preload_libraries';
