-- SPDX-License-Identifier: MIT
-- One look for wait_for_reload.sql; looks again, a tenth of a second later,
-- through itself.
SELECT pg_conf_load_time() > :'before' OR :tries >= 100 AS done, :tries + 1 AS tries \gset
\if :done
\else
SELECT pg_sleep(0.1) \gset
\i :sqldir/poll_reload.sql
\endif
