-- A plan forced parallel gives what a serial one gives: the workers read the
-- same key files.
CREATE TABLE texts AS
    SELECT g AS id, repeat(md5(g::text), g % 3 + 1) AS text FROM generate_series(1, 5000) g;
ANALYZE texts;
SET max_parallel_workers_per_gather = 0;
CREATE TABLE serial_tokens AS
    SELECT id, ostrel_encrypt(text) AS token, ostrel_decrypt(ostrel_encrypt(text)) AS back,
           ostrel_rekey(ostrel_encrypt(text)) AS rekeyed
    FROM texts;

SET force_parallel_mode = on;
SET max_parallel_workers_per_gather = 4;
SET parallel_setup_cost = 0;
SET parallel_tuple_cost = 0;
SET min_parallel_table_scan_size = 0;
SET parallel_leader_participation = off;

CREATE FUNCTION plan_of(query text) RETURNS SETOF text LANGUAGE plpgsql AS $$
DECLARE
    line text;
BEGIN
    FOR line IN EXECUTE 'EXPLAIN (ANALYZE, COSTS OFF, TIMING OFF, SUMMARY OFF) ' || query LOOP
        IF line ~ 'Gather|Parallel|Workers Planned' THEN
            RETURN NEXT regexp_replace(line, '\(actual.*\)', '');
        ELSIF line ~ 'Workers Launched' THEN
            RETURN NEXT regexp_replace(line, '\d+', CASE WHEN substring(line, '\d+')::int > 0
                                                         THEN 'some' ELSE 'none' END);
        END IF;
    END LOOP;
END $$;

SELECT plan_of($$SELECT id, ostrel_encrypt(text), ostrel_decrypt(ostrel_encrypt(text)),
                        ostrel_rekey(ostrel_encrypt(text)) FROM texts$$);

CREATE TABLE parallel_tokens AS
    SELECT id, ostrel_encrypt(text) AS token, ostrel_decrypt(ostrel_encrypt(text)) AS back,
           ostrel_rekey(ostrel_encrypt(text)) AS rekeyed
    FROM texts;
SELECT count(*) AS rows,
       count(*) FILTER (WHERE s.token = p.token AND s.back = p.back AND s.rekeyed = p.rekeyed) AS equal,
       count(*) FILTER (WHERE p.back = t.text) AS came_back
FROM serial_tokens s JOIN parallel_tokens p USING (id) JOIN texts t USING (id);

RESET ALL;
