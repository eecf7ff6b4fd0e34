-- SPDX-License-Identifier: MIT
-- Version 1.1 of the ostrel extension: the key check values of the two keys,
-- the public six-digit fingerprints that tell whether two systems hold the
-- same key (the tool's `ostrel key-check` gives the same), without showing it.
\echo Use "ALTER EXTENSION ostrel UPDATE TO '1.1'" to load this file. \quit

CREATE FUNCTION ostrel_key_check() RETURNS text
    AS 'MODULE_PATHNAME', 'ostrel_key_check_text'
    LANGUAGE C STRICT STABLE PARALLEL SAFE;

CREATE FUNCTION ostrel_new_key_check() RETURNS text
    AS 'MODULE_PATHNAME', 'ostrel_new_key_check_text'
    LANGUAGE C STRICT STABLE PARALLEL SAFE;

-- Granted as the other functions are.
REVOKE EXECUTE ON FUNCTION ostrel_key_check(), ostrel_new_key_check() FROM PUBLIC;
