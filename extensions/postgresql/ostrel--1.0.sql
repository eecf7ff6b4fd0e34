-- SPDX-License-Identifier: MIT
-- The functions of the ostrel extension. They read the key named by the
-- settings ostrel.key_file and ostrel.new_key_file, which may change at a
-- reload: hence STABLE, not IMMUTABLE.
\echo Use "CREATE EXTENSION ostrel" to load this file. \quit

CREATE FUNCTION ostrel_encrypt(text) RETURNS text
    AS 'MODULE_PATHNAME', 'ostrel_encrypt_text'
    LANGUAGE C STRICT STABLE PARALLEL SAFE;

CREATE FUNCTION ostrel_encrypt(bytea) RETURNS text
    AS 'MODULE_PATHNAME', 'ostrel_encrypt_bytea'
    LANGUAGE C STRICT STABLE PARALLEL SAFE;

CREATE FUNCTION ostrel_decrypt(text) RETURNS text
    AS 'MODULE_PATHNAME', 'ostrel_decrypt_text'
    LANGUAGE C STRICT STABLE PARALLEL SAFE;

CREATE FUNCTION ostrel_decrypt_bytea(text) RETURNS bytea
    AS 'MODULE_PATHNAME', 'ostrel_decrypt_bytea'
    LANGUAGE C STRICT STABLE PARALLEL SAFE;

CREATE FUNCTION ostrel_rekey(text) RETURNS text
    AS 'MODULE_PATHNAME', 'ostrel_rekey_text'
    LANGUAGE C STRICT STABLE PARALLEL SAFE;

-- Only the roles granted EXECUTE may make or read tokens.
REVOKE EXECUTE ON FUNCTION
    ostrel_encrypt(text), ostrel_encrypt(bytea), ostrel_decrypt(text),
    ostrel_decrypt_bytea(text), ostrel_rekey(text)
    FROM PUBLIC;
