-- SPDX-License-Identifier: MIT
-- Waits, up to ten seconds, until this session has taken in the reload
-- that pg_reload_conf() asked for: a backend reads its configuration again
-- only between statements. Echo is off, so the output is the same however
-- long it takes; a WARNING that the reload gives goes to the server log
-- only, since its place here would vary. Set :before first, to
-- pg_conf_load_time().
\set ECHO none
SET client_min_messages = error;
\set tries 0
\i :sqldir/poll_reload.sql
RESET client_min_messages;
SELECT pg_conf_load_time() > :'before' AS reloaded;
\set ECHO all
