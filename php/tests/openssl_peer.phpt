--TEST--
Random texts and keys: tokens and key check values equal those of OpenSSL's Blowfish (legacy provider) through PHP's openssl_encrypt
--ENV--
OPENSSL_CONF={PWD}/openssl-legacy.cnf
--SKIPIF--
<?php
if (!extension_loaded('openssl')) die('skip the openssl extension is not loaded');
if (@openssl_encrypt('12345678', 'bf-ecb', str_repeat('k', 20), OPENSSL_RAW_DATA | OPENSSL_ZERO_PADDING) === false)
    die('skip OpenSSL\'s legacy provider does not load: ' . openssl_error_string());
?>
--FILE--
<?php // SPDX-License-Identifier: MIT
require __DIR__ . '/support.inc';

// The format through OpenSSL: padding to whole blocks (none for a multiple
// of 8), Blowfish ECB under the first 20 bytes of the key text, hex.
function peer_token(string $key, string $text): string
{
    $pad = (8 - strlen($text) % 8) % 8;
    $padded = $text . str_repeat(chr($pad), $pad);
    $cipher = openssl_encrypt($padded, 'bf-ecb', substr($key, 0, 20),
                              OPENSSL_RAW_DATA | OPENSSL_ZERO_PADDING);
    return bin2hex($cipher);
}

mt_srand(20261225);
function random_bytes_seeded(int $n, int $low = 1): string
{
    $s = '';
    for ($i = 0; $i < $n; $i++) $s .= chr(mt_rand($low, 255));
    return $s;
}

$lengths = [1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 64, 255, 1000, 4096, 20000];
$mismatches = 0;
$checked = 0;
for ($k = 0; $k < 8; $k++) {
    $key = random_bytes_seeded(20 + mt_rand(0, 20));
    $tokens = new Ostrel\Tokens($key);
    $texts = [];
    foreach ($lengths as $length) {
        $text = random_bytes_seeded($length);
        // Strict tokens take no text that would come back short.
        if ($length % 8 === 0 && ord($text[$length - 1]) < 8) $text[$length - 1] = 'x';
        $texts[] = $text;
    }
    $expected = array_map(fn ($t) => peer_token($key, $t), $texts);
    foreach ($texts as $i => $text) {
        $token = $tokens->encrypt($text);
        if ($token !== $expected[$i] || $tokens->decrypt($token) !== $text) $mismatches++;
        $checked++;
    }
    if ($tokens->encryptMany($texts) !== $expected) $mismatches++;
    // The key check value: the first 3 bytes of a block of 8 zero bytes.
    $zeros = openssl_encrypt(str_repeat("\0", 8), 'bf-ecb', substr($key, 0, 20),
                             OPENSSL_RAW_DATA | OPENSSL_ZERO_PADDING);
    if ($tokens->keyCheck() !== substr(bin2hex($zeros), 0, 6)
        || (new Ostrel\Tokens($key, lenient: true))->keyCheck() !== $tokens->keyCheck()) $mismatches++;
}
echo "$checked texts, $mismatches mismatches\n";
?>
--EXPECT--
120 texts, 0 mismatches
