<?php // SPDX-License-Identifier: MIT
/*
 * The PHP extension beside its peers, ratios measured in one run:
 *
 *   OPENSSL_CONF=php/tests/openssl-legacy.cnf php -n \
 *       -d extension=build/release/php/modules/ostrel.so bench/php_bench.php \
 *       [COUNT [REPEAT]] [--cpu=N] [--baseline=MODULE]
 *
 * Per token, a 17-byte text: Tokens::encrypt and ostrel_encrypt against the
 * pipeline a PHP application writes with openssl_encrypt (padding to whole
 * blocks, Blowfish ECB from OpenSSL's legacy provider, bin2hex); goal: at
 * least 20 times. Then COUNT 20-byte records (a million by default):
 * encryptLines and encryptMany against a PHP loop of encrypt over the same
 * records, and the same for decrypting, on every CPU the process may use and
 * again on CPU N alone (`taskset -c N`; by default the last one it may use),
 * where the goal for encryptLines is at least 2 times the loop. With
 * --baseline, the Lines calls on every CPU against the same calls of another
 * build of the extension (such as main's), the two taking turns in PHPs of
 * their own; goal: no slower than it by more than 5 %. Prints the median of
 * REPEAT runs of each (5 by default); the runs take turns, so that a change
 * in the machine's load falls on all alike. Without the legacy provider its
 * row is left out, with the reason; without taskset, the one-core table.
 */

const KEY = 'ExampleKeyTextOfThirtyTwoLetters';
ini_set('memory_limit', '-1'); // a million records and their tokens

function fail(string $why): never
{
    fwrite(STDERR, "php_bench.php: $why\n");
    exit(1);
}

$options = [];
$positional = [];
foreach (array_slice($argv, 1) as $argument) {
    if (preg_match('/^--([a-z-]+)(?:=(.*))?$/', $argument, $m)) {
        $options[$m[1]] = $m[2] ?? true;
    } else {
        $positional[] = $argument;
    }
}
$count = (int) ($positional[0] ?? 1000000);
$repeat = (int) ($positional[1] ?? 5);

/** The PHP command line of this run up to its script: the same PHP, settings and extension. */
function php_command(): array
{
    $command = explode("\0", rtrim(file_get_contents('/proc/self/cmdline'), "\0"));
    $script = array_search($_SERVER['argv'][0], $command, true);
    if ($script === false) fail('cannot find the script in /proc/self/cmdline');
    return array_slice($command, 0, $script);
}

/** The output of this script run again with $arguments, by $command. */
function run_again(array $command, array $arguments): string
{
    $process = proc_open([...$command, __FILE__, ...$arguments], [1 => ['pipe', 'w']], $pipes);
    $out = stream_get_contents($pipes[1]);
    fclose($pipes[1]);
    if (proc_close($process) !== 0) fail('a run of ' . implode(' ', $arguments) . ' failed');
    return $out;
}

function openssl_token(string $text): string
{
    $pad = (8 - strlen($text) % 8) % 8;
    return bin2hex(openssl_encrypt($text . str_repeat(chr($pad), $pad), 'bf-ecb', substr(KEY, 0, 20),
                                   OPENSSL_RAW_DATA | OPENSSL_ZERO_PADDING));
}

/** The median seconds of each run, the runs taking turns. */
function median_seconds(array $runs, int $repeat): array
{
    $times = array_fill_keys(array_keys($runs), []);
    for ($i = 0; $i < $repeat; $i++) {
        foreach ($runs as $name => $run) {
            $begin = hrtime(true);
            $run();
            $times[$name][] = (hrtime(true) - $begin) / 1e9;
        }
    }
    return array_map('median', $times);
}

function median(array $values): float
{
    sort($values);
    return $values[intdiv(count($values), 2)];
}

function report(string $title, array $seconds, int $items, string $base, array $goals): void
{
    printf("%s (%s items)\n", $title, number_format($items));
    printf("  %-28s %12s %12s %8s\n", 'call', 'ns/item', 'M items/s', 'ratio');
    foreach ($seconds as $name => $taken) {
        $goal = isset($goals[$name]) ? sprintf(' (goal: %g)', $goals[$name]) : '';
        printf("  %-28s %12.1f %12.2f %8.2f%s\n", $name, $taken * 1e9 / $items, $items / $taken / 1e6,
               $seconds[$base] / $taken, $name === $base ? '' : $goal);
    }
}

/** COUNT 20-byte records: [the texts, their lines, their tokens, the tokens' lines]. */
function records(Ostrel\Tokens $tokens, int $count): array
{
    $texts = [];
    for ($i = 0; $i < $count; $i++) $texts[] = sprintf('customer-%011d', $i);
    $lines = implode("\n", $texts) . "\n";
    $made = $tokens->encryptMany($texts);
    $tokenLines = implode("\n", $made) . "\n";
    if ($tokens->encryptLines($lines) !== $tokenLines) fail('encryptLines makes other tokens');
    return [$texts, $lines, $made, $tokenLines];
}

/** The records' tables: the Many and Lines calls against PHP loops of single calls. */
function report_records(Ostrel\Tokens $tokens, int $count, int $repeat, string $where): void
{
    [$texts, $lines, $made, $tokenLines] = records($tokens, $count);
    $seconds = median_seconds([
        'PHP loop of encrypt' => function () use ($tokens, $texts) {
            $out = [];
            foreach ($texts as $t) $out[] = $tokens->encrypt($t);
        },
        'encryptMany' => fn () => $tokens->encryptMany($texts),
        'encryptLines' => fn () => $tokens->encryptLines($lines),
    ], $repeat);
    report("20-byte records, encrypting, $where", $seconds, $count, 'PHP loop of encrypt',
           $where === 'on every CPU' ? [] : ['encryptLines' => 2]);

    $seconds = median_seconds([
        'PHP loop of decrypt' => function () use ($tokens, $made) {
            $out = [];
            foreach ($made as $t) $out[] = $tokens->decrypt($t);
        },
        'decryptMany' => fn () => $tokens->decryptMany($made),
        'decryptLines' => fn () => $tokens->decryptLines($tokenLines),
    ], $repeat);
    report("20-byte records, decrypting, $where", $seconds, $count, 'PHP loop of decrypt', []);
}

$tokens = new Ostrel\Tokens(KEY);

// A run of this script in a PHP of its own: one turn of the Lines calls.
if (isset($options['lines-turn'])) {
    [, $lines, , $tokenLines] = records($tokens, $count);
    $seconds = median_seconds(['encryptLines' => fn () => $tokens->encryptLines($lines),
                               'decryptLines' => fn () => $tokens->decryptLines($tokenLines)], 1);
    echo json_encode($seconds);
    exit(0);
}
if (isset($options['records'])) {
    report_records($tokens, $count, $repeat, $options['records']);
    exit(0);
}

// Single tokens of a 17-byte text.
$keyFile = ini_get('ostrel.key_file');
$text = 'customer-00000017';
$single = max(1, intdiv($count, 2));
$runs = [];
$legacy = @openssl_encrypt('12345678', 'bf-ecb', substr(KEY, 0, 20), OPENSSL_RAW_DATA | OPENSSL_ZERO_PADDING);
if ($legacy !== false) {
    if (openssl_token($text) !== $tokens->encrypt($text)) fail('openssl_encrypt makes another token');
    $runs['openssl_encrypt pipeline'] = function () use ($text, $single) {
        for ($i = 0; $i < $single; $i++) openssl_token($text);
    };
} else {
    echo "openssl_encrypt: left out, the legacy provider does not load (set OPENSSL_CONF): ",
         openssl_error_string(), "\n";
}
$runs['Tokens::encrypt'] = function () use ($tokens, $text, $single) {
    for ($i = 0; $i < $single; $i++) $tokens->encrypt($text);
};
if ($keyFile) {
    $runs['ostrel_encrypt (php.ini key)'] = function () use ($text, $single) {
        for ($i = 0; $i < $single; $i++) ostrel_encrypt($text);
    };
}
$seconds = median_seconds($runs, $repeat);
report('one 17-byte text a call', $seconds, $single, array_key_first($seconds),
       ['Tokens::encrypt' => 20, 'ostrel_encrypt (php.ini key)' => 20]);

// Many 20-byte records, on every CPU, then on one.
report_records($tokens, $count, $repeat, 'on every CPU');
$command = php_command();
$taskset = trim((string) shell_exec('command -v taskset'));
if ($taskset === '') {
    echo "one CPU: left out, taskset (util-linux) is missing\n";
} else {
    $cpus = trim((string) shell_exec('taskset -cp ' . getmypid()));
    $last = preg_match('/(\d+)$/', $cpus, $m) ? $m[1] : '0';
    $cpu = (string) ($options['cpu'] ?? $last);
    echo run_again([$taskset, '-c', $cpu, ...$command], [(string) $count, (string) $repeat,
                                                         "--records=on CPU $cpu alone"]);
}

// The Lines calls against another build's, the two taking turns.
if (isset($options['baseline'])) {
    $baseline = array_map(fn ($a) => str_starts_with($a, 'extension=') ? "extension={$options['baseline']}" : $a,
                          $command);
    if ($baseline === $command) fail('no -d extension= to put the baseline in the place of');
    $turns = ['this build' => [], 'baseline' => []];
    for ($i = 0; $i < $repeat; $i++) {
        foreach (['this build' => $command, 'baseline' => $baseline] as $name => $php) {
            $turns[$name][] = json_decode(run_again($php, [(string) $count, '1', '--lines-turn']), true);
        }
    }
    printf("Lines calls on every CPU against %s (%s items)\n", $options['baseline'], number_format($count));
    printf("  %-28s %12s %12s %8s\n", 'call', 'ns/item', 'baseline', 'ratio');
    foreach (['encryptLines', 'decryptLines'] as $call) {
        $mine = median(array_column($turns['this build'], $call));
        $theirs = median(array_column($turns['baseline'], $call));
        printf("  %-28s %12.1f %12.1f %8.2f (goal: 0.95)\n", $call, $mine * 1e9 / $count,
               $theirs * 1e9 / $count, $theirs / $mine);
    }
}
