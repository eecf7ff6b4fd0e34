#!/bin/bash
# SPDX-License-Identifier: MIT
# SELECT count(ostrel_encrypt(t)) beside SELECT count(md5(t)) over the same
# rows, in one session of one server, serial plans only; prints the medians
# of five runs each and their ratio (the goal: within 2 times md5).
#
# Usage: bench.sh [ROWS]   (default 1000000; the server from PGHOST etc.,
# with the extension created in the database and a key file set)
set -euo pipefail
rows=${1:-1000000}
runs=5

psql -X -q -v ON_ERROR_STOP=1 -v SHOW_CONTEXT=never -v rows="$rows" -v runs="$runs" <<'SQL'
SET max_parallel_workers_per_gather = 0;
SET client_min_messages = notice;
SET bench.runs = :runs;
-- Texts of 6 to 38 bytes, like names and e-mail addresses.
CREATE TEMP TABLE ostrel_bench AS
    SELECT left(md5(g::text) || md5((g * 7)::text), 6 + g % 33) AS t
    FROM generate_series(1, :rows) g;
VACUUM ANALYZE ostrel_bench;

DO $$
DECLARE
    runs int := current_setting('bench.runs')::int;
    queries text[] := ARRAY['SELECT count(md5(t)) FROM ostrel_bench',
                            'SELECT count(ostrel_encrypt(t)) FROM ostrel_bench',
                            'SELECT count(ostrel_decrypt(ostrel_encrypt(t))) FROM ostrel_bench'];
    times float8[];
    medians float8[] := '{}';
    started timestamptz;
    q int;
    n bigint;
BEGIN
    -- Warm the cache and the key before timing.
    EXECUTE queries[2] INTO n;
    FOR q IN 1 .. array_length(queries, 1) LOOP
        times := '{}';
        FOR i IN 1 .. runs LOOP
            started := clock_timestamp();
            EXECUTE queries[q] INTO n;
            times := times || extract(epoch FROM clock_timestamp() - started)::float8 * 1000;
        END LOOP;
        medians := medians || (SELECT percentile_disc(0.5) WITHIN GROUP (ORDER BY x) FROM unnest(times) x);
        RAISE NOTICE '%: median % ms of % runs over % rows', queries[q], round(medians[q]::numeric, 1), runs, n;
    END LOOP;
    RAISE NOTICE 'ostrel_encrypt / md5: % (goal: at most 2)', round((medians[2] / medians[1])::numeric, 2);
    RAISE NOTICE 'ostrel_decrypt(ostrel_encrypt) / md5: %', round((medians[3] / medians[1])::numeric, 2);
END $$;
SQL
