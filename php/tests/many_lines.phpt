--TEST--
Lists and lines: keys and order kept, null for a failing item on request, records framed as the tool frames them
--FILE--
<?php // SPDX-License-Identifier: MIT
require __DIR__ . '/support.inc';

$tokens = new Ostrel\Tokens(EXAMPLE_KEY);
$other = new Ostrel\Tokens('fMFhNehiJpYGqKVmxKqeOsFCbzGOnLHu');
$hello = $tokens->encrypt('Hello, world');

echo "-- lists\n";
$texts = ['z' => 'Hello, world', 3 => 'a', 'b' => ''];
var_dump($tokens->encryptMany($texts, nullOnError: true));
var_dump($tokens->encryptMany([]), $tokens->decryptMany(['x' => $hello, 'bad'], true));
$text = 'Hello, world';
$withReference = [&$text];
var_dump($tokens->encryptMany($withReference) === [$hello]);
var_dump($tokens->rekeyMany([$hello, 'y' => $hello], $other) === [$other->encrypt('Hello, world'), 'y' => $other->encrypt('Hello, world')]);

echo "-- lines\n";
$cases = ["", "a", "a\n", "a\nb", "a\r\nb\n", "\xff\x01 some bytes\n"];
foreach ($cases as $data) {
    $lines = $tokens->encryptLines($data);
    $records = $data === '' ? [] : explode("\n", rtrim($data, "\n") === $data ? $data : substr($data, 0, -1));
    $expected = implode('', array_map(fn ($r) => $tokens->encrypt($r) . "\n", $records));
    printf("\"%s\": %d records, %s, back %s\n", addcslashes($data, "\0..\37\177..\377"), substr_count($lines, "\n"),
           $lines === $expected ? 'each as encrypt makes it' : 'WRONG',
           $tokens->decryptLines($lines) === implode('', array_map(fn ($r) => "$r\n", $records)) ? 'whole' : 'WRONG');
}
var_dump($tokens->rekeyLines("$hello\n$hello", $other) === str_repeat($other->encrypt('Hello, world') . "\n", 2));

// Many records, several MiB, which go to several records calls on threads
// of their own: the lines and the lists agree, and a failure names its line
// in the whole input.
mt_srand(7);
$many = [];
for ($i = 0; $i < 200000; $i++) {
    $many[] = substr(str_shuffle(str_repeat('abcdefghijklmnopqrstuvwxyz0123456789 ', 3)), 0, mt_rand(1, 40));
}
$made = $tokens->encryptLines(implode("\n", $many));
var_dump($made === implode("\n", $tokens->encryptMany($many)) . "\n");
var_dump($tokens->decryptLines($made) === implode("\n", $many) . "\n");
var_dump($tokens->rekeyLines($made, $other) === implode("\n", $other->encryptMany($many)) . "\n");
$broken = $many;
$broken[176543] = '';
echo thrown(fn () => $tokens->encryptLines(implode("\n", $broken))), "\n";
$brokenTokens = explode("\n", $made);
$brokenTokens[199999] = 'not a token';
echo thrown(fn () => $tokens->decryptLines(implode("\n", $brokenTokens))), "\n";
$brokenTokens[3] = 'not a token either';
echo thrown(fn () => $tokens->rekeyLines(implode("\n", $brokenTokens), $other)), "\n";
?>
--EXPECT--
-- lists
array(3) {
  ["z"]=>
  string(32) "73a1b6f4df1224bdb48ed4b1c52067da"
  [3]=>
  string(16) "0371064e29110197"
  ["b"]=>
  NULL
}
array(0) {
}
array(2) {
  ["x"]=>
  string(12) "Hello, world"
  [0]=>
  NULL
}
bool(true)
bool(true)
-- lines
"": 0 records, each as encrypt makes it, back whole
"a": 1 records, each as encrypt makes it, back whole
"a\n": 1 records, each as encrypt makes it, back whole
"a\nb": 2 records, each as encrypt makes it, back whole
"a\r\nb\n": 2 records, each as encrypt makes it, back whole
"\377\001 some bytes\n": 1 records, each as encrypt makes it, back whole
bool(true)
bool(true)
bool(true)
bool(true)
Ostrel\Exception 11 line 176544: Text is empty
Ostrel\Exception 16 line 200000: Token length is not a multiple of 16
Ostrel\Exception 16 line 4: Token length is not a multiple of 16
