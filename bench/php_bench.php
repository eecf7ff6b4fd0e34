<?php // SPDX-License-Identifier: MIT
/*
 * The PHP extension beside its peers, ratios measured in one run:
 *
 *   OPENSSL_CONF=php/tests/openssl-legacy.cnf php -n \
 *       -d extension=build/release/php/modules/ostrel.so bench/php_bench.php [COUNT [REPEAT]]
 *
 * Per token, a 17-byte text: Tokens::encrypt and ostrel_encrypt against the
 * pipeline a PHP application writes with openssl_encrypt (padding to whole
 * blocks, Blowfish ECB from OpenSSL's legacy provider, bin2hex); goal: at
 * least 20 times. Then COUNT 20-byte records (a million by default):
 * encryptLines and encryptMany against a PHP loop of encrypt over the same
 * records (goal for encryptLines: at least 2 times), and the same for
 * decrypting. Prints the median of REPEAT runs of each (5 by default); the
 * runs take turns, so that a change in the machine's load falls on all alike.
 * Without the legacy provider its row is left out, with the reason.
 */

const KEY = 'ExampleKeyTextOfThirtyTwoLetters';
ini_set('memory_limit', '-1'); // a million records and their tokens

$count = (int) ($argv[1] ?? 1000000);
function fail(string $why): never
{
    fwrite(STDERR, "php_bench.php: $why\n");
    exit(1);
}
$repeat = (int) ($argv[2] ?? 5);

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
    return array_map(function (array $taken) {
        sort($taken);
        return $taken[intdiv(count($taken), 2)];
    }, $times);
}

function report(string $title, array $seconds, int $items, string $base, array $goals): void
{
    printf("%s (%s items)\n", $title, number_format($items));
    printf("  %-28s %12s %12s %8s\n", 'call', 'ns/item', 'M items/s', 'ratio');
    foreach ($seconds as $name => $taken) {
        $goal = isset($goals[$name]) ? sprintf(' (goal: %g)', $goals[$name]) : '';
        printf("  %-28s %12.1f %12.2f %8.1f%s\n", $name, $taken * 1e9 / $items, $items / $taken / 1e6,
               $seconds[$base] / $taken, $name === $base ? '' : $goal);
    }
}

$tokens = new Ostrel\Tokens(KEY);
$keyFile = ini_get('ostrel.key_file');

// Single tokens of a 17-byte text.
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

// Many 20-byte records.
$texts = [];
for ($i = 0; $i < $count; $i++) $texts[] = sprintf('customer-%011d', $i);
$lines = implode("\n", $texts) . "\n";
$made = $tokens->encryptMany($texts);
$tokenLines = implode("\n", $made) . "\n";
if ($tokens->encryptLines($lines) !== $tokenLines) fail('encryptLines makes other tokens');

$seconds = median_seconds([
    'PHP loop of encrypt' => function () use ($tokens, $texts) {
        $out = [];
        foreach ($texts as $t) $out[] = $tokens->encrypt($t);
    },
    'encryptMany' => fn () => $tokens->encryptMany($texts),
    'encryptLines' => fn () => $tokens->encryptLines($lines),
], $repeat);
report('20-byte records, encrypting', $seconds, $count, 'PHP loop of encrypt', ['encryptLines' => 2]);

$seconds = median_seconds([
    'PHP loop of decrypt' => function () use ($tokens, $made) {
        $out = [];
        foreach ($made as $t) $out[] = $tokens->decrypt($t);
    },
    'decryptMany' => fn () => $tokens->decryptMany($made),
    'decryptLines' => fn () => $tokens->decryptLines($tokenLines),
], $repeat);
report('20-byte records, decrypting', $seconds, $count, 'PHP loop of decrypt', []);
