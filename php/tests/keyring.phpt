--TEST--
Text classes and keyrings: a mixed corpus of two keys' tokens attributed as the rule computed apart from Ostrel says, the shared fixture of every interface answered alike, decrypt and rekey following it, the lists and lines equal to the single calls, and every refusal with its class, code and message
--SKIPIF--
<?php
if (!is_executable('/usr/bin/python3')) die('skip Debian\'s /usr/bin/python3 is missing');
?>
--FILE--
<?php // SPDX-License-Identifier: MIT
require __DIR__ . '/support.inc';

const OTHER_KEY = 'AnotherKeyTextOfThirtyTwoLetters';
const KEYS = [EXAMPLE_KEY, OTHER_KEY];

/** The lines that tests/data/mixed_corpus.py prints for $args, given $input. */
function mixed_corpus(array $args, string $input = ''): array
{
    $process = proc_open(['/usr/bin/python3', data_file('mixed_corpus.py'), ...$args],
                         [0 => ['pipe', 'r'], 1 => ['pipe', 'w']], $pipes);
    fwrite($pipes[0], $input);
    fclose($pipes[0]);
    $out = stream_get_contents($pipes[1]);
    fclose($pipes[1]);
    if (proc_close($process) !== 0) exit("mixed_corpus.py @{implode(' ', $args)} failed\n");
    return explode("\n", rtrim($out, "\n"));
}

/** The rule's answer for each token under the ring's class: an index, or ambiguous, none, malformed. */
function rule(array $tokens, ?string $texts): array
{
    $said = mixed_corpus(['attribute', $texts ?? 'any', ...KEYS], implode("\n", $tokens) . "\n");
    return array_map(fn ($s) => preg_match('/^\d+$/', $s) ? (int) $s : $s, $said);
}

function ring_of(?string $texts, array $keys = KEYS): Ostrel\Keyring
{
    return new Ostrel\Keyring(...array_map(fn ($k) => new Ostrel\Tokens($k, texts: $texts), $keys));
}

/** What a call gives: its result, or the name of the attribution's failure. */
function outcome(callable $call)
{
    try {
        return $call();
    } catch (Ostrel\Exception $e) {
        $names = [29 => 'none', 30 => 'ambiguous', 15 => 'malformed', 16 => 'malformed',
                  17 => 'malformed', 18 => 'malformed'];
        return $names[$e->getCode()] ?? throw $e;
    }
}

echo "-- text classes, both ways\n";
$any = new Ostrel\Tokens(EXAMPLE_KEY);
$cases = [
    'utf8' => [["a", "\t\n\r", " ~", "é", "\u{7ff}", "\u{800}", "\u{d7ff}", "\u{e000}", "\u{10ffff}"],
               ["\x01", "\x1f", "\x7f", "a\x1bb", "\xc0\x80", "\xe0\x9f\xbf", "\xed\xa0\x80",
                "\xf4\x90\x80\x80", "\xff", "\x80", "\xe2\x82", "\xf0\x9f\x98"]],
    'printable' => [[" ", "~", implode('', array_map('chr', range(0x20, 0x7e)))],
                    ["\x1f", "\x7f", "\x80", "\t", "\n", "é"]],
];
foreach ($cases as $texts => [$inside, $outside]) {
    $classed = new Ostrel\Tokens(EXAMPLE_KEY, texts: $texts);
    $wrong = [];
    foreach ($inside as $text) {
        if ($classed->encrypt($text) !== $any->encrypt($text)
            || $classed->decrypt($any->encrypt($text)) !== $text) $wrong[] = bin2hex($text);
    }
    $refusals = [];
    foreach ($outside as $text) {
        $refusals[thrown(fn () => $classed->encrypt($text))] = true;
        $refusals[thrown(fn () => $classed->decrypt($any->encrypt($text)))] = true;
    }
    printf("%s: %d inside, %d outside; wrong: [%s]; %s\n", $texts, count($inside), count($outside),
           implode(' ', $wrong), implode('; ', array_keys($refusals)));
}
$dir = scratch_dir();
$file = key_file($dir, 'key', EXAMPLE_KEY . "\n");
putenv('OSTREL_KEY=' . EXAMPLE_KEY);
foreach ([new Ostrel\Tokens(EXAMPLE_KEY, texts: 'utf8'), Ostrel\Tokens::fromEnv(texts: 'utf8'),
          Ostrel\Tokens::fromFile($file, texts: 'utf8'), Ostrel\Tokens::fromFile($file, false, 'printable'),
          new Ostrel\Tokens(EXAMPLE_KEY, lenient: true)] as $made) {
    var_dump($made->texts());
}
var_dump(new Ostrel\Tokens(EXAMPLE_KEY, texts: 'printable'));
echo thrown(fn () => new Ostrel\Tokens(EXAMPLE_KEY, lenient: true, texts: 'utf8')), "\n";
foreach (['ascii', 'UTF8', ''] as $name) {
    echo thrown(fn () => new Ostrel\Tokens(EXAMPLE_KEY, texts: $name)), "\n";
}
echo thrown(fn () => Ostrel\Tokens::fromEnv(texts: 'latin1')), "\n";

echo "-- a mixed corpus, attributed as the rule says\n";
$mixed = mixed_corpus(['tokens', '20270103', '3000', ...KEYS]);
foreach ([null, 'utf8', 'printable'] as $texts) {
    $ring = ring_of($texts);
    $expected = rule($mixed, $texts);
    $got = array_map(fn ($t) => outcome(fn () => $ring->attribute($t)), $mixed);
    $many = $ring->attributeMany($mixed, nullOnError: true);
    $census = $ring->census(implode("\n", $mixed) . "\n");
    $counts = array_count_values(array_map('strval', $expected)) + ['ambiguous' => 0, 'none' => 0, 'malformed' => 0];
    printf("%s: %s; attributeMany %s; census %s; %s ambiguous\n", $texts ?? 'any',
           $got === $expected ? 'each token as the rule says' : 'WRONG',
           $many === array_map(fn ($e) => is_int($e) ? $e : null, $expected) ? 'agrees' : 'WRONG',
           $census === ['keys' => [$counts['0'], $counts['1']], 'ambiguous' => $counts['ambiguous'],
                        'none' => $counts['none'], 'malformed' => $counts['malformed'], 'total' => count($mixed)]
               ? 'agrees' : 'WRONG ' . json_encode($census),
           $texts === null ? ($census['ambiguous'] > count($mixed) / 2 ? 'most' : 'FEW')
                           : ($census['ambiguous'] < 10 ? 'few' : 'MANY'));
}

echo "-- the fixture every interface's keyrings answer: tests/data/mixed-tokens.txt\n";
$keys = $messages = $rows = [];
foreach (file(data_file('mixed-tokens.txt'), FILE_IGNORE_NEW_LINES) as $line) {
    $fields = explode("\t", $line);
    match ($fields[0]) {
        'key' => $keys[] = $fields[1],
        'message' => $messages[$fields[1]] = $fields[2],
        'token' => $rows[] = $fields,
        default => null,
    };
}
$wrong = [];
foreach ([null, 'utf8', 'printable'] as $column => $texts) {
    $ring = ring_of($texts, $keys);
    foreach ($rows as [, $token, $inAny, $inUtf8, $inPrintable, $text, $rekeyed]) {
        $expected = [$inAny, $inUtf8, $inPrintable][$column];
        $answers = [fn () => $ring->attribute($token), fn () => $ring->decrypt($token), fn () => $ring->rekey($token)];
        $got = array_map(function ($call) {
            try {
                return $call();
            } catch (Ostrel\Exception $e) {
                return $e->getMessage();
            }
        }, $answers);
        $want = preg_match('/^\d+$/', $expected) ? [(int) $expected, hex2bin($text), $rekeyed]
                                                  : array_fill(0, 3, $messages[$expected]);
        if ($got !== $want) $wrong[] = ($texts ?? 'any') . " $token";
    }
}
printf("%d keys, %d tokens in three classes; wrong: [%s]\n", count($keys), count($rows), implode(', ', $wrong));

echo "-- decrypt and rekey follow the attribution\n";
$ring = ring_of('utf8');
[$primary, $old] = $ring->tokens();
$expected = rule($mixed, 'utf8');
$wrong = 0;
$readable = [];
foreach ($mixed as $i => $token) {
    $e = $expected[$i];
    if (!is_int($e)) {
        if (outcome(fn () => $ring->decrypt($token)) !== $e || outcome(fn () => $ring->rekey($token)) !== $e) $wrong++;
        continue;
    }
    $text = $ring->tokens()[$e]->decrypt($token);
    if ($ring->decrypt($token) !== $text || $ring->rekey($token) !== ($e === 0 ? $token : $primary->encrypt($text))) $wrong++;
    $readable[$i] = $token;
}
printf("%d tokens, %d attributed, %d wrong\n", count($mixed), count($readable), $wrong);
$rekeyed = $ring->rekeyMany($mixed, true);
$decrypted = $ring->decryptMany($mixed, true);
var_dump($rekeyed === array_map(fn ($t, $e) => is_int($e) ? $ring->rekey($t) : null, $mixed, $expected),
         $decrypted === array_map(fn ($t, $e) => is_int($e) ? $ring->decrypt($t) : null, $mixed, $expected));
// A second run changes nothing: each token comes back as it is, or fails (a
// primary's token that happens to read under the old key too).
$done = array_filter($rekeyed, 'is_string');
$again = $ring->rekeyMany($done, true);
printf("rekeyed again: %d unchanged, %d refused\n", count(array_intersect_assoc($again, $done)),
       count(array_filter($again, 'is_null')));
var_dump(array_keys($ring->rekeyMany(['x' => $primary->encrypt('a'), 7 => $old->encrypt('b')])) === ['x', 7]);

echo "-- lines equal the single calls, and a failure names its line\n";
$ring = ring_of('printable');
$lines = [];
foreach ($mixed as $token) {
    if (is_int(outcome(fn () => $ring->attribute($token)))) $lines[] = $token;
}
$data = implode("\n", $lines) . "\n";
$long = str_repeat($data, 40); // several MiB: parts on several threads
var_dump($ring->rekeyLines($data) === implode('', array_map(fn ($t) => $ring->rekey($t) . "\n", $lines)),
         $ring->decryptLines($data) === implode('', array_map(fn ($t) => $ring->decrypt($t) . "\n", $lines)),
         $ring->rekeyLines($long) === str_repeat($ring->rekeyLines($data), 40),
         $ring->decryptLines($long) === str_repeat($ring->decryptLines($data), 40),
         $ring->rekeyLines('') === '');
$unreadable = $mixed[array_search('none', rule($mixed, 'printable'), true)];
$broken = $long . "$unreadable\n" . $data;
echo str_replace((string) (40 * count($lines) + 1), 'AFTER', thrown(fn () => $ring->rekeyLines($broken))), "\n";
echo thrown(fn () => $ring->decryptLines("{$lines[0]}\n\n")), "\n";
$utf8 = ring_of('utf8');
echo thrown(fn () => $utf8->decryptLines($utf8->tokens()[1]->encrypt('one line') . "\n" . $utf8->tokens()[1]->encrypt("two\nlines") . "\n")), "\n";

echo "-- a failing item is named by its place\n";
foreach (['attributeMany', 'decryptMany', 'rekeyMany'] as $method) {
    echo "$method: ", thrown(fn () => $ring->$method(['k' => $lines[0], 'secret' => $unreadable])), "\n";
}
echo thrown(fn () => $ring->attributeMany([$lines[0], 3])), "\n";

echo "-- tokensOf\n";
$three = ring_of('utf8', [EXAMPLE_KEY, OTHER_KEY, 'YetAnotherKeyTextOfThirtyTwoLetts']);
var_dump($three->tokensOf('café') === array_map(fn ($t) => $t->encrypt('café'), $three->tokens()));
echo thrown(fn () => $three->tokensOf("tab\x01")), "\n";
echo thrown(fn () => $three->tokensOf("caf\xe9")), "\n";
echo thrown(fn () => $three->tokensOf('')), "\n";

echo "-- a ring of one key\n";
$one = ring_of('printable', [EXAMPLE_KEY]);
$token = $any->encrypt('text');
var_dump($one->attribute($token), $one->rekey($token) === $token, $one->census("$token\n\nabc\n"));

echo "-- keyrings that cannot be made\n";
$utf8 = new Ostrel\Tokens(EXAMPLE_KEY, texts: 'utf8');
$cases = [
    'one key twice' => fn () => new Ostrel\Keyring($utf8, new Ostrel\Tokens(EXAMPLE_KEY . 'differs after twenty', texts: 'utf8')),
    'a lenient handle' => fn () => new Ostrel\Keyring(new Ostrel\Tokens(EXAMPLE_KEY, lenient: true)),
    'classes differ' => fn () => new Ostrel\Keyring($utf8, new Ostrel\Tokens(OTHER_KEY, texts: 'printable')),
    'a class and none' => fn () => new Ostrel\Keyring($utf8, new Ostrel\Tokens(OTHER_KEY)),
    '17 keys' => fn () => new Ostrel\Keyring(...array_map(fn ($i) => new Ostrel\Tokens(sprintf('%02d', $i) . EXAMPLE_KEY, texts: 'utf8'), range(1, 17))),
    'no key' => fn () => new Ostrel\Keyring(),
    'a string' => fn () => new Ostrel\Keyring($utf8, EXAMPLE_KEY),
    'another object' => fn () => new Ostrel\Keyring($utf8, new stdClass),
];
foreach ($cases as $what => $call) {
    echo "$what: ", thrown($call), "\n";
}
echo '16 keys: ', count((new Ostrel\Keyring(...array_map(fn ($i) => new Ostrel\Tokens(sprintf('%02d', $i) . EXAMPLE_KEY), range(1, 16))))->tokens()), "\n";

echo "-- the object: made once, never travels, shows no key, outlives its Tokens\n";
$ring = new Ostrel\Keyring(new Ostrel\Tokens(EXAMPLE_KEY, texts: 'printable'), new Ostrel\Tokens(OTHER_KEY, texts: 'printable'));
echo thrown(fn () => clone $ring), "\n";
echo thrown(fn () => serialize($ring)), "\n";
echo thrown(fn () => unserialize('O:14:"Ostrel\Keyring":0:{}')), "\n";
echo thrown(fn () => (new ReflectionClass(Ostrel\Keyring::class))->newInstanceWithoutConstructor()), "\n";
echo thrown(function () use ($ring) { $ring->keys = []; }), "\n";
echo thrown(fn () => $ring->__construct(new Ostrel\Tokens(OTHER_KEY, texts: 'printable'))), "\n";
ob_start();
var_dump($ring);
print_r($ring);
var_export($ring);
echo json_encode($ring);
$shown = ob_get_clean();
echo $shown, "\n";
var_dump(str_contains($shown, substr(EXAMPLE_KEY, 0, 6)) || str_contains($shown, substr(OTHER_KEY, 0, 6)));
$token = (new Ostrel\Tokens(OTHER_KEY))->encrypt('Hello, world');
$lone = new Ostrel\Keyring(new Ostrel\Tokens(EXAMPLE_KEY, texts: 'printable'), new Ostrel\Tokens(OTHER_KEY, texts: 'printable'));
gc_collect_cycles();
var_dump($lone->attribute($token), $lone->rekey($token) === $any->encrypt('Hello, world'));
?>
--EXPECTF--
-- text classes, both ways
utf8: 9 inside, 12 outside; wrong: []; Ostrel\Exception 26 Text is outside the handle's text class; Ostrel\Exception 27 Token's text is outside the handle's text class
printable: 3 inside, 6 outside; wrong: []; Ostrel\Exception 26 Text is outside the handle's text class; Ostrel\Exception 27 Token's text is outside the handle's text class
string(4) "utf8"
string(4) "utf8"
string(4) "utf8"
string(9) "printable"
NULL
object(Ostrel\Tokens)#%d (3) {
  ["lenient"]=>
  bool(false)
  ["texts"]=>
  string(9) "printable"
  ["keyCheck"]=>
  string(6) "ea7ef6"
}
Ostrel\Exception 2 Unknown flags
ValueError 0 Ostrel\Tokens::__construct(): Argument #3 ($texts) must be "utf8", "printable" or null
ValueError 0 Ostrel\Tokens::__construct(): Argument #3 ($texts) must be "utf8", "printable" or null
ValueError 0 Ostrel\Tokens::__construct(): Argument #3 ($texts) must be "utf8", "printable" or null
ValueError 0 Ostrel\Tokens::fromEnv(): Argument #2 ($texts) must be "utf8", "printable" or null
-- a mixed corpus, attributed as the rule says
any: each token as the rule says; attributeMany agrees; census agrees; most ambiguous
utf8: each token as the rule says; attributeMany agrees; census agrees; few ambiguous
printable: each token as the rule says; attributeMany agrees; census agrees; few ambiguous
-- the fixture every interface's keyrings answer: tests/data/mixed-tokens.txt
2 keys, %d tokens in three classes; wrong: []
-- decrypt and rekey follow the attribution
3000 tokens, %d attributed, 0 wrong
bool(true)
bool(true)
rekeyed again: %d unchanged, %r[0-2]%r refused
bool(true)
-- lines equal the single calls, and a failure names its line
bool(true)
bool(true)
bool(true)
bool(true)
bool(true)
Ostrel\Exception 29 line AFTER: Token reads under none of the keys
Ostrel\Exception 15 line 2: Token is empty
Ostrel\Exception 24 line 2: Text holds the record delimiter
-- a failing item is named by its place
attributeMany: Ostrel\Exception 29 item 1: Token reads under none of the keys
decryptMany: Ostrel\Exception 29 item 1: Token reads under none of the keys
rekeyMany: Ostrel\Exception 29 item 1: Token reads under none of the keys
TypeError 0 Ostrel\Keyring::attributeMany(): Argument #1 ($tokens) must contain only strings, int given
-- tokensOf
bool(true)
Ostrel\Exception 26 Text is outside the handle's text class
Ostrel\Exception 26 Text is outside the handle's text class
Ostrel\Exception 11 Text is empty
-- a ring of one key
int(0)
bool(true)
array(5) {
  ["keys"]=>
  array(1) {
    [0]=>
    int(1)
  }
  ["ambiguous"]=>
  int(0)
  ["none"]=>
  int(0)
  ["malformed"]=>
  int(2)
  ["total"]=>
  int(3)
}
-- keyrings that cannot be made
one key twice: Ostrel\KeyException 28 Keyring holds one key twice
a lenient handle: Ostrel\Exception 31 Keyring needs 1 to 16 strict handles of one text class
classes differ: Ostrel\Exception 31 Keyring needs 1 to 16 strict handles of one text class
a class and none: Ostrel\Exception 31 Keyring needs 1 to 16 strict handles of one text class
17 keys: Ostrel\Exception 31 Keyring needs 1 to 16 strict handles of one text class
no key: ArgumentCountError 0 Ostrel\Keyring::__construct() expects at least 1 argument, 0 given
a string: TypeError 0 Ostrel\Keyring::__construct(): Argument #2 must be of type Ostrel\Tokens, string given
another object: TypeError 0 Ostrel\Keyring::__construct(): Argument #2 must be of type Ostrel\Tokens, stdClass given
16 keys: 16
-- the object: made once, never travels, shows no key, outlives its Tokens
Error 0 Trying to clone an uncloneable object of class Ostrel\Keyring
Exception 0 Serialization of 'Ostrel\Keyring' is not allowed
Exception 0 Unserialization of 'Ostrel\Keyring' is not allowed
ReflectionException 0 Class Ostrel\Keyring is an internal class marked as final that cannot be instantiated without invoking its constructor
Error 0 Cannot create dynamic property Ostrel\Keyring::$keys
Error 0 Ostrel\Keyring object is already made
object(Ostrel\Keyring)#%d (1) {
  ["keyChecks"]=>
  array(2) {
    [0]=>
    string(6) "ea7ef6"
    [1]=>
    string(6) "%x"
  }
}
Ostrel\Keyring Object
(
    [keyChecks] => Array
        (
            [0] => ea7ef6
            [1] => %x
        )

)
\Ostrel\Keyring::__set_state(array(
)){}
bool(false)
int(1)
bool(true)
