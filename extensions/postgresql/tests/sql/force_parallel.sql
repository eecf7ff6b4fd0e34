-- SPDX-License-Identifier: MIT
-- Plans forced parallel, whose workers do all the work.
SET force_parallel_mode = on;
SET max_parallel_workers_per_gather = 4;
SET parallel_setup_cost = 0;
SET parallel_tuple_cost = 0;
SET min_parallel_table_scan_size = 0;
SET parallel_leader_participation = off;
