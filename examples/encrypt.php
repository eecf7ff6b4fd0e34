<?php
// SPDX-License-Identifier: MIT
// The PHP extension: an Ostrel\Tokens object keyed once from OSTREL_KEY.
//
//     OSTREL_KEY=ExampleKeyTextOfThirtyTwoLetters php -d extension=ostrel encrypt.php 'Hello, world'
$text = $argv[1] ?? 'Hello, world';
try {
    $tokens = Ostrel\Tokens::fromEnv();
    $token = $tokens->encrypt($text);
} catch (Ostrel\Exception $error) { // getCode() is the status
    fwrite(STDERR, "encrypt.php: {$error->getMessage()}\n");
    exit(1);
}
echo $token, "\n";
exit($tokens->decrypt($token) === $text ? 0 : 1);
