--TEST--
Golden tokens: made, read back, and the same through the lists and the lines
--FILE--
<?php // SPDX-License-Identifier: MIT
require __DIR__ . '/support.inc';

$byKey = [];
foreach (golden_cases() as [$key, $text, $token]) {
    $byKey[$key][] = [$text, $token];
}
$checked = 0;
foreach ($byKey as $key => $cases) {
    $tokens = new Ostrel\Tokens($key);
    $lenient = new Ostrel\Tokens($key, lenient: true);
    $texts = array_column($cases, 0);
    $expected = array_column($cases, 1);
    foreach ($cases as [$text, $token]) {
        if ($tokens->encrypt($text) !== $token || $tokens->decrypt($token) !== $text
            || $lenient->encrypt($text) !== $token) {
            echo "wrong: ", bin2hex($text), "\n";
        }
        $checked++;
    }
    var_dump($tokens->encryptMany($texts) === $expected,
             $tokens->decryptMany($expected) === $texts);
    // The lines carry the texts that hold no newline.
    $lines = array_values(array_filter($cases, fn ($c) => !str_contains($c[0], "\n")));
    $tokenLines = implode("\n", array_column($lines, 1)) . "\n";
    var_dump($tokens->encryptLines(implode("\n", array_column($lines, 0))) === $tokenLines,
             $tokens->decryptLines($tokenLines) === implode("\n", array_column($lines, 0)) . "\n");
}
echo "$checked golden tokens\n";
echo (new Ostrel\Tokens(EXAMPLE_KEY))->encrypt('Hello, world'), "\n";
?>
--EXPECT--
bool(true)
bool(true)
bool(true)
bool(true)
bool(true)
bool(true)
bool(true)
bool(true)
bool(true)
bool(true)
bool(true)
bool(true)
bool(true)
bool(true)
bool(true)
bool(true)
313 golden tokens
73a1b6f4df1224bdb48ed4b1c52067da
