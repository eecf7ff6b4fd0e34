#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""ostrel_rekey_table against a real server, as run.sh's step `online` runs it.

1. Attribution: ostrel_key_of on a corpus of tokens under two keys mixed at
   random (texts of every class, 8, 16 and 24 bytes among them, some that
   their own key does not read) equals, for every class, the rule computed
   apart from Ostrel (tests/data/mixed_corpus.py), the Python Keyring over
   the C calls, and the tool's census where the tool has one.
2. The online rekey: the procedure is cancelled at random points, and once
   its session is ended, while another session updates rows (moving them,
   writing new tokens under either key); then it runs to its end. The column
   must end as the keyring's rekey (and the tool's `rekey --mixed`) makes it
   of what each row last held, and a second run must write no row. Then a
   run stopped by a crash of the server (an immediate stop), finished by the
   next run.

Usage: rekey_online.py KEYDIR TOOL PYTHON_PACKAGE_DIR TEST_DATA_DIR
"""
import os
import random
import subprocess
import sys
import tempfile
import threading
import time

keydir, tool, package_dir, data_dir = sys.argv[1:5]
sys.path[:0] = [package_dir, data_dir]
import ostrel  # noqa: E402
from mixed_corpus import attribution, corpus  # noqa: E402

DATABASE = "ostrel_online"
CLASSES = [None, "utf8", "printable"]
NAMES = {0: "key", 1: "old_key"}
rng = random.Random()
seed = rng.randrange(1 << 32)
print(f"seed {seed}")
rng.seed(seed)


def read_key(name):
    with open(os.path.join(keydir, name)) as file:
        return file.readline().rstrip("\n")


OLD, NEW = read_key("a.key"), read_key("b.key")
ring_keys = [NEW.encode(), OLD.encode()]  # the primary first


def psql(*commands, database=DATABASE, stdin=None, check=True):
    args = ["psql", "-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", "-d", database]
    for command in commands:
        args += ["-c", command]
    run = subprocess.run(args, input=stdin, capture_output=True, text=True, timeout=120)
    if check and run.returncode != 0:
        sys.exit(f"psql {commands}: {run.stderr}")
    return run


def fail(message):
    sys.exit(f"FAILED: {message} (seed {seed})")


def tool_has(*words):
    help_text = subprocess.run([tool, "--help"], capture_output=True, text=True).stdout
    return all(word in help_text for word in words)


def ring(texts):
    return ostrel.Keyring(*(ostrel.Tokens(k, texts=texts) for k in ring_keys))


def python_outcome(keyring, tok):
    try:
        return keyring.attribute(tok)
    except ostrel.Error as error:
        return {29: "none", 30: "ambiguous"}.get(error.status, "malformed")


def pg_name(outcome):
    return NAMES.get(outcome, outcome)


# --- Set up: the new key is the primary, the old key ostrel.old_key_file's.
psql(f"CREATE DATABASE {DATABASE}", database="postgres")
psql("CREATE EXTENSION ostrel",
     f"ALTER SYSTEM SET ostrel.key_file = '{keydir}/b.key'",
     f"ALTER SYSTEM SET ostrel.old_key_file = '{keydir}/a.key'",
     "SELECT pg_reload_conf()")
for _ in range(100):
    if psql("SHOW ostrel.old_key_file").stdout.strip():
        break
    time.sleep(0.1)
else:
    fail("the reload never came")

# --- 1. The same attribution everywhere.
tokens = corpus(seed, 6000, ring_keys)
psql("CREATE TABLE corpus (id int PRIMARY KEY, token text)")
psql("COPY corpus FROM STDIN", stdin="".join(f"{i}\t{t}\n" for i, t in enumerate(tokens)))
census_in_tool = tool_has("census")
for texts in CLASSES:
    setting = texts or "any"
    in_sql = psql(f"SET ostrel.texts = '{setting}'",
                  "SELECT ostrel_key_of(token) FROM corpus ORDER BY id").stdout.split()
    model = [pg_name(attribution(ring_keys, t, texts)) for t in tokens]
    keyring = ring(texts)
    in_python = [pg_name(python_outcome(keyring, t)) for t in tokens]
    if in_sql != model or in_python != model:
        wrong = next(i for i in range(len(tokens)) if not in_sql[i] == in_python[i] == model[i])
        fail(f"texts {setting}: token {tokens[wrong]}: SQL {in_sql[wrong]}, "
             f"Python {in_python[wrong]}, the rule {model[wrong]}")
    if census_in_tool:
        checks = {t.key_check: NAMES[i] for i, t in enumerate(keyring.tokens)}
        run = subprocess.run([tool, "census", "-k", f"{keydir}/b.key", "--also-key-file",
                              f"{keydir}/a.key", "--texts", setting, "--per-record"],
                             input="".join(t + "\n" for t in tokens), capture_output=True,
                             text=True, timeout=120)
        in_tool = [checks.get(line, line) for line in run.stdout.splitlines()]
        if run.returncode not in (0, 1) or in_tool != model:
            fail(f"texts {setting}: the tool's census differs ({run.stderr.strip()})")
    counts = {name: model.count(name) for name in sorted(set(model))}
    print(f"texts {setting}: {len(tokens)} tokens attributed alike by SQL, Python, the rule"
          f"{' and the tool' if census_in_tool else ''}: {counts}")

# A backend starts no threads: one that has rekeyed and attributed a long
# token (for which the keyring builds its table for long buffers) still
# runs on its one.
long_token = ring("utf8").tokens[1].encrypt("long text " * 10000)
script = f"""SET ostrel.texts = utf8;
SELECT ostrel_key_of('{long_token}'), length(ostrel_rekey('{long_token}', true));
SELECT count(*) FROM pg_ls_dir('/proc/' || pg_backend_pid() || '/task');
"""
run = subprocess.run(["psql", "-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", "-d", DATABASE],
                     input=script, capture_output=True, text=True, timeout=120)
if run.returncode != 0 or run.stdout.split() != ["old_key|" + str(len(long_token)), "1"]:
    fail(f"a backend's threads after a long token: {run.stdout!r} {run.stderr!r}")
print("a backend that attributed and rekeyed a long token runs on one thread")

# --- 2. The online rekey.
keyring = ring("utf8")
primary, old = keyring.tokens
def rekeyed_or_kept(tok):
    """What the procedure makes of a token: the keyring's rekey, or the token
    itself where the keyring attributes it to no key."""
    try:
        return keyring.rekey(tok)
    except ostrel.Error:
        return tok


expected = [rekeyed_or_kept(t) for t in tokens]
if tool_has("--mixed"):
    run = subprocess.run([tool, "rekey", "--mixed", "--texts", "utf8", "-q", "-k",
                          f"{keydir}/a.key", "--new-key-file", f"{keydir}/b.key"],
                         input="".join(t + "\n" for t in tokens), capture_output=True,
                         text=True, timeout=120)
    if run.stdout.splitlines() != expected:
        fail(f"rekey --mixed differs from the keyring's rekey ({run.stderr.strip()})")
    print("rekey --mixed gives the keyring's rekey of every token")
# Five copies of the corpus, so that the first run takes seconds.
rows = list(zip(tokens, expected)) * 5
psql("CREATE TABLE online (id int PRIMARY KEY, token text, expected text, touched int DEFAULT 0)")
psql("COPY online (id, token, expected) FROM STDIN",
     stdin="".join(f"{i}\t{t}\t{e}\n" for i, (t, e) in enumerate(rows)))
psql("ANALYZE online")


def writer(stop, written):
    """Another session: one-row updates, each its own transaction, that move
    rows, write new texts' tokens under the primary, and now and then under
    the old key, as a writer would that has not reloaded yet."""
    errors = tempfile.TemporaryFile(mode="w+")
    session = subprocess.Popen(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", DATABASE],
                               stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=errors,
                               text=True)
    choose = random.Random(seed + 1)
    count = 0
    while not stop.is_set():
        row = choose.randrange(len(rows))
        roll = choose.random()
        if roll < 0.5:
            statement = f"UPDATE online SET touched = touched + 1 WHERE id = {row};"
        else:
            text = f"written-{count}-{choose.randrange(10**6)}"
            under = (primary if roll < 0.9 else old).encrypt(text)
            statement = (f"UPDATE online SET token = '{under}', "
                         f"expected = '{rekeyed_or_kept(under)}' WHERE id = {row};")
        try:
            session.stdin.write(statement + "\n")
            session.stdin.flush()
        except BrokenPipeError:
            break
        count += 1
        time.sleep(0.002)
    try:
        session.stdin.close()
    except BrokenPipeError:
        pass
    errors.seek(0)
    written.append((count, session.wait(timeout=60), errors.read()))


# Small batches, so that a run takes seconds and a cancel finds it busy.
CALL = "CALL ostrel_rekey_table('online', 'token', 50)"


IS_ACTIVE = "state = 'active' AND query LIKE 'CALL ostrel_rekey_table(%'"
ACTIVE = f"SELECT count(*) FROM pg_stat_activity WHERE {IS_ACTIVE}"


def start_rekey(call=CALL):
    """A run in a session of its own, writing to a file: a pipe that nobody
    reads meanwhile would fill with its NOTICEs and hold psql open."""
    output = tempfile.TemporaryFile(mode="w+")
    running = subprocess.Popen(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", DATABASE,
                                "-c", "SET ostrel.texts = utf8", "-c", call],
                               stdout=output, stderr=subprocess.STDOUT, text=True)
    running.output = output
    return running


def wait_until_busy(running):
    """Until the run's CALL is active, or the run has ended; a minute at most."""
    deadline = time.monotonic() + 60
    while running.poll() is None and psql(ACTIVE).stdout.strip() == "0":
        if time.monotonic() > deadline:
            fail("a run never became active")
        time.sleep(0.01)


def finished(running, timeout):
    """What the run wrote, once it has ended."""
    running.wait(timeout=timeout)
    running.output.seek(0)
    return running.output.read()


stop, written = threading.Event(), []
thread = threading.Thread(target=writer, args=(stop, written))
thread.start()
interrupted = 0
try:
    # Runs until four were interrupted (one of them by ending its session),
    # twenty at most: a run may end before its cancel comes.
    attempts = 0
    while interrupted < 4 and attempts < 20:
        attempts += 1
        running = start_rekey()
        wait_until_busy(running)
        time.sleep(rng.uniform(0, 0.25))
        end = "pg_terminate_backend" if interrupted == 1 else "pg_cancel_backend"
        psql(f"SELECT {end}(pid) FROM pg_stat_activity WHERE {IS_ACTIVE}")
        err = finished(running, 120)
        if running.returncode != 0:
            interrupted += 1
            if not any(reason in err for reason in ("canceling statement", "terminat",
                                                    "connection")):
                fail(f"the rekey failed other than by its cancel: {err}")
finally:
    stop.set()
    thread.join()
count, status, errors = written[0]
if status != 0:
    fail(f"the writing session failed: {errors}")
if interrupted == 0:
    fail("no run was interrupted")
print(f"{interrupted} of {attempts} runs interrupted at random points while {count} one-row "
      "updates ran in another session")

final = start_rekey()
err = finished(final, 300)
if final.returncode != 0:
    fail(f"the last run failed: {err}")
census = [line for line in err.splitlines() if "census" in line][-1]
print(f"last run: {census.split('ostrel_rekey_table: ')[1]}")
differ = psql("SELECT count(*) FROM online WHERE token IS DISTINCT FROM expected").stdout.strip()
if differ != "0":
    sample = psql("SELECT id, token, expected, ostrel_key_of(token) FROM online "
                  "WHERE token IS DISTINCT FROM expected LIMIT 5").stdout
    fail(f"{differ} rows differ from the keyring's rekey:\n{sample}")
print(f"all {len(rows)} rows as the keyring's rekey makes them of what they last held")

versions = "SELECT string_agg(ctid::text || xmin, ' ' ORDER BY id) FROM online"
before = psql(versions).stdout
again = start_rekey()
finished(again, 300)
if again.returncode != 0 or psql(versions).stdout != before:
    fail("a second run wrote rows")
print("a second run wrote no row")

# A server that stops at once in the middle of a run, as in a crash: the
# batches committed before it stay, and the next run finishes the rest. A
# run may reach its census before the crash: then again, five times at most.
CRASH_CALL = "CALL ostrel_rekey_table('crash', 'token', 50)"
version, cluster = subprocess.run(["pg_lsclusters", "-h"], capture_output=True, text=True,
                                  check=True).stdout.split()[:2]
for attempt in range(5):
    psql("DROP TABLE IF EXISTS crash",
         "CREATE TABLE crash (id int PRIMARY KEY, token text, expected text)")
    psql("COPY crash FROM STDIN",
         stdin="".join(f"{i}\t{t}\t{e}\n" for i, (t, e) in enumerate(rows)))
    running = start_rekey(CRASH_CALL)
    wait_until_busy(running)
    time.sleep(rng.uniform(0, 0.05))
    for action in (["stop", "-m", "immediate"], ["start"]):
        subprocess.run(["pg_ctlcluster", version, cluster, *action], check=True, timeout=120,
                       capture_output=True)
    finished(running, 120)
    left_over = psql("SET ostrel.texts = utf8", "SELECT count(*) FROM crash "
                     "WHERE ostrel_key_of(token) = 'old_key'").stdout.strip()
    if running.returncode != 0 and left_over != "0":
        break
else:
    fail("every run reached its census before its crash")
final = subprocess.run(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", DATABASE, "-c",
                        "SET ostrel.texts = utf8", "-c", CRASH_CALL],
                       capture_output=True, text=True, timeout=300)
differ = psql("SELECT count(*) FROM crash WHERE token IS DISTINCT FROM expected").stdout.strip()
if final.returncode != 0 or differ != "0":
    fail(f"after a crash: {differ} rows differ ({final.stderr.strip()[-300:]})")
print(f"a run stopped by a crash with {left_over} rows under the old key left, finished by the "
      "next run")
psql(f"DROP DATABASE {DATABASE}", "ALTER SYSTEM RESET ostrel.key_file",
     "ALTER SYSTEM RESET ostrel.old_key_file", "SELECT pg_reload_conf()", database="postgres")
