-- SPDX-License-Identifier: MIT
-- Version 1.2 of the ostrel extension: which key a token is under, while a
-- column moves from ostrel.old_key_file's key to ostrel.key_file's, told
-- apart by the class of texts that ostrel.texts names; and the procedure
-- that moves a column online.
\echo Use "ALTER EXTENSION ostrel UPDATE TO '1.2'" to load this file. \quit

-- 'key', 'old_key', 'ambiguous', 'none' or 'malformed'.
CREATE FUNCTION ostrel_key_of(token text) RETURNS text
    AS 'MODULE_PATHNAME', 'ostrel_key_of_text'
    LANGUAGE C STRICT STABLE PARALLEL SAFE;

-- With mixed, the text of a token under either key; without, ostrel_decrypt(token).
CREATE FUNCTION ostrel_decrypt(token text, mixed boolean) RETURNS text
    AS 'MODULE_PATHNAME', 'ostrel_decrypt_mixed_text'
    LANGUAGE C STRICT STABLE PARALLEL SAFE;

-- With mixed, the token under ostrel.key_file's key of a token under either
-- key (one under that key already comes back as it is); without,
-- ostrel_rekey(token).
CREATE FUNCTION ostrel_rekey(token text, mixed boolean) RETURNS text
    AS 'MODULE_PATHNAME', 'ostrel_rekey_mixed_text'
    LANGUAGE C STRICT STABLE PARALLEL SAFE;

-- The text's tokens under ostrel.key_file's key and ostrel.old_key_file's.
CREATE FUNCTION ostrel_tokens_of(text text) RETURNS text[]
    AS 'MODULE_PATHNAME', 'ostrel_tokens_of_text'
    LANGUAGE C STRICT STABLE PARALLEL SAFE;

-- ostrel_rekey_table's checks before its first batch.
CREATE FUNCTION ostrel_rekey_table_check(tab regclass, col name) RETURNS void
    AS 'MODULE_PATHNAME', 'ostrel_rekey_table_check'
    LANGUAGE C STRICT VOLATILE PARALLEL UNSAFE;

-- Rekeys the text column `col` of `tab` from the old key to ostrel.key_file's,
-- online: block range after block range, each batch of about `batch_rows`
-- rows committed on its own. Each UPDATE rekeys in its own expression, with
-- the attribution in its condition: a row that another session changes
-- meanwhile is evaluated again as it is then, and only rows under the old key
-- are written. A census of the column follows each pass; while rows under the
-- old key remain (moved behind the pass by other sessions' updates), up to
-- two further passes. Run again after a cancel or a crash, it finishes the
-- work and leaves what is done as it is.
--
-- Names reach SQL only through format()'s %I, and the extension's functions
-- are called in the extension's schema, found at each call: the extension
-- is relocatable. No SET clause: a procedure with one cannot commit.
CREATE PROCEDURE ostrel_rekey_table(tab regclass, col name, batch_rows integer DEFAULT 10000)
    LANGUAGE plpgsql SECURITY INVOKER
AS $procedure$
DECLARE
    most_passes constant integer := 3;
    highest_block constant bigint := 4294967295;
    block_bytes constant bigint := pg_catalog.current_setting('block_size')::bigint;
    ext name;
    target text;
    rekey_batch text;
    census text;
    pass integer := 0;
    blocks_per_batch bigint;
    first_block bigint;
    end_block bigint;
    blocks bigint;
    batch_written bigint;
    pass_written bigint;
    under_key bigint;
    under_old_key bigint;
    ambiguous bigint;
    under_none bigint;
    malformed bigint;
    rows_per_block double precision;
BEGIN
    IF batch_rows < 1 THEN
        RAISE EXCEPTION 'batch_rows must be at least 1, not %', batch_rows
            USING ERRCODE = 'invalid_parameter_value';
    END IF;
    SELECT n.nspname INTO STRICT ext
    FROM pg_catalog.pg_extension AS e
    JOIN pg_catalog.pg_namespace AS n ON n.oid = e.extnamespace
    WHERE e.extname OPERATOR(pg_catalog.=) 'ostrel';
    EXECUTE pg_catalog.format('SELECT %I.ostrel_rekey_table_check($1, $2)', ext) USING tab, col;
    SELECT pg_catalog.format('%I.%I', n.nspname, c.relname) INTO STRICT target
    FROM pg_catalog.pg_class AS c
    JOIN pg_catalog.pg_namespace AS n ON n.oid = c.relnamespace
    WHERE c.oid OPERATOR(pg_catalog.=) tab;
    rekey_batch := pg_catalog.format(
        'UPDATE %1$s SET %2$I = %3$I.ostrel_rekey(%2$I, true) '
        'WHERE ctid OPERATOR(pg_catalog.>=) $1 AND ctid OPERATOR(pg_catalog.<) $2 '
        'AND %3$I.ostrel_key_of(%2$I) OPERATOR(pg_catalog.=) ''old_key''',
        target, col, ext);
    census := pg_catalog.format(
        'SELECT pg_catalog.count(*) FILTER (WHERE k OPERATOR(pg_catalog.=) ''key''), '
        'pg_catalog.count(*) FILTER (WHERE k OPERATOR(pg_catalog.=) ''old_key''), '
        'pg_catalog.count(*) FILTER (WHERE k OPERATOR(pg_catalog.=) ''ambiguous''), '
        'pg_catalog.count(*) FILTER (WHERE k OPERATOR(pg_catalog.=) ''none''), '
        'pg_catalog.count(*) FILTER (WHERE k OPERATOR(pg_catalog.=) ''malformed'') '
        'FROM (SELECT %1$I.ostrel_key_of(%2$I) AS k FROM %3$s) AS attributed',
        ext, col, target);
    -- Fails here, before any work, where the caller cannot commit (a
    -- function, or a DO block). Then read committed, kept by each COMMIT AND
    -- CHAIN, so that a row changed by another session since a batch began
    -- is evaluated again as it is now.
    COMMIT;
    SET TRANSACTION ISOLATION LEVEL READ COMMITTED;

    LOOP
        pass := pass + 1;
        -- Block ranges of about batch_rows rows, by the planner's statistics
        -- or, without them, by the rows of the first blocks.
        SELECT CASE WHEN c.relpages > 0 AND c.reltuples > 0
                    THEN c.reltuples / c.relpages END
        INTO rows_per_block FROM pg_catalog.pg_class AS c WHERE c.oid OPERATOR(pg_catalog.=) tab;
        IF rows_per_block IS NULL THEN
            EXECUTE pg_catalog.format(
                'SELECT pg_catalog.count(*) / 16.0 FROM %s '
                'WHERE ctid OPERATOR(pg_catalog.<) ''(16,0)''::pg_catalog.tid', target)
                INTO rows_per_block;
        END IF;
        blocks_per_batch := greatest(1, pg_catalog.ceil(
            batch_rows / greatest(rows_per_block, 1)))::bigint;
        -- The blocks the pass began with: the rows it rekeys, and those that
        -- writers add, land after them under the new key already. A row
        -- that another session moves there under the old key is left to the
        -- next pass, which the census calls for.
        blocks := pg_catalog.pg_relation_size(tab) / block_bytes;
        first_block := 0;
        pass_written := 0;
        LOOP
            EXIT WHEN first_block >= blocks;
            end_block := least(first_block + blocks_per_batch, highest_block);
            EXECUTE rekey_batch USING pg_catalog.format('(%s,0)', first_block)::pg_catalog.tid,
                                      pg_catalog.format('(%s,0)', end_block)::pg_catalog.tid;
            GET DIAGNOSTICS batch_written = ROW_COUNT;
            COMMIT AND CHAIN;
            pass_written := pass_written + batch_written;
            RAISE NOTICE 'ostrel_rekey_table: pass %, blocks % to % of %: % rows rekeyed, % in this pass',
                pass, first_block, least(end_block, blocks) - 1, blocks, batch_written,
                pass_written;
            first_block := end_block;
        END LOOP;

        EXECUTE census INTO under_key, under_old_key, ambiguous, under_none, malformed;
        COMMIT AND CHAIN;
        RAISE NOTICE 'ostrel_rekey_table: census of %.%: % under the key, % under the old key, % ambiguous, % under no key, % malformed',
            target, pg_catalog.quote_ident(col), under_key, under_old_key, ambiguous, under_none,
            malformed;
        EXIT WHEN under_old_key = 0 OR pass >= most_passes;
    END LOOP;

    IF under_old_key > 0 THEN
        RAISE WARNING 'ostrel_rekey_table: % rows of %.% are still under the old key after % passes',
            under_old_key, target, pg_catalog.quote_ident(col), pass
            USING HINT = 'Other sessions keep moving or writing them: call ostrel_rekey_table again.';
    END IF;
    IF ambiguous + under_none + malformed > 0 THEN
        RAISE WARNING 'ostrel_rekey_table: % rows of %.% are under no key or under both, and were left as they are',
            ambiguous + under_none + malformed, target, pg_catalog.quote_ident(col)
            USING HINT = 'SELECT ostrel_key_of(c), count(*) ... GROUP BY 1 tells them apart.';
    END IF;
END
$procedure$;

-- Granted as the other functions are.
REVOKE EXECUTE ON FUNCTION
    ostrel_key_of(text), ostrel_decrypt(text, boolean), ostrel_rekey(text, boolean),
    ostrel_tokens_of(text), ostrel_rekey_table_check(regclass, name)
    FROM PUBLIC;
REVOKE EXECUTE ON PROCEDURE ostrel_rekey_table(regclass, name, integer) FROM PUBLIC;
