--TEST--
Errors: the refusals shared with the database extensions, the key statuses, PHP's own TypeError and ValueError, each with its class, code and message
--FILE--
<?php // SPDX-License-Identifier: MIT
require __DIR__ . '/support.inc';

// The table that every database function meets alike, under its key.
$tokens = new Ostrel\Tokens('fMFhNehiJpYGqKVmxKqeOsFCbzGOnLHu');
$methods = ['ostrel_encrypt' => 'encrypt', 'ostrel_decrypt' => 'decrypt',
            'ostrel_decrypt_blob' => 'decrypt'];
// A database refuses a text its encoding cannot hold; PHP's strings are
// bytes, so decrypt returns them.
$encoding = "Token's text is not valid in the database's encoding";
foreach (table_rows(getenv('OSTREL_ERROR_CASES')) as [$function, $kind, $hex, $message]) {
    $method = $methods[$function];
    try {
        $result = $tokens->$method(hex2bin($hex));
        $bytes = str_starts_with($message, $encoding) && !preg_match('//u', $result);
        echo "$method $hex: ", $bytes ? 'the bytes, not UTF-8' : 'no exception', "\n";
    } catch (Ostrel\Exception $e) {
        $same = $e->getMessage() === $message ? 'its message' : 'WRONG MESSAGE ' . $e->getMessage();
        printf("%s %s: %s %d, %s\n", $method, $hex, get_class($e), $e->getCode(), $same);
    }
}

echo "-- keys\n";
$dir = scratch_dir();
$long = key_file($dir, 'long', str_repeat('k', 4097) . "\n");
putenv('OSTREL_KEY');
$cases = [
    'empty' => fn () => new Ostrel\Tokens(''),
    'short' => fn () => new Ostrel\Tokens('nineteen-bytes-long'),
    'NUL' => fn () => new Ostrel\Tokens("ExampleKeyText\0OfThirtyTwoLetters"),
    'byte-order mark' => fn () => new Ostrel\Tokens("\xEF\xBB\xBFExampleKeyTextOfThirtyTwo"),
    'no file' => fn () => Ostrel\Tokens::fromFile("$dir/none"),
    'a directory' => fn () => Ostrel\Tokens::fromFile($dir),
    'long line' => fn () => Ostrel\Tokens::fromFile($long),
    'OSTREL_KEY unset' => fn () => Ostrel\Tokens::fromEnv(),
    'lenient too' => fn () => new Ostrel\Tokens('short', lenient: true),
];
foreach ($cases as $what => $call) {
    echo "$what: ", str_replace($dir, 'DIR', thrown($call)), "\n";
}
putenv('OSTREL_KEY=' . EXAMPLE_KEY);
echo "OSTREL_KEY set: ", Ostrel\Tokens::fromEnv()->encrypt('Hello, world'), "\n";
var_dump((new Ostrel\KeyException) instanceof RuntimeException);

echo "-- open_basedir: a file outside is never touched, so a missing one reads alike\n";
mkdir("$dir/inside", 0700);
$inside = key_file("$dir/inside", 'key', EXAMPLE_KEY);
$outside = key_file($dir, 'outside', EXAMPLE_KEY);
[$status, $out, $err] = run_php('require "' . __DIR__ . '/support.inc";
    foreach (["inside/key", "outside", "missing"] as $name) {
        echo thrown(fn () => print(Ostrel\Tokens::fromFile(getenv("DIR") . "/$name")->keyCheck() . " ")), "\n";
    }', ['open_basedir' => "$dir/inside" . PATH_SEPARATOR . __DIR__], ['DIR' => $dir]);
echo preg_replace('/ in Command line code on line \d+/', '', str_replace($dir, 'DIR', $out . $err));

echo "-- traces show no key and no text, whatever zend.exception_ignore_args says\n";
[$status, $out, $err] = run_php('
    $tokens = new Ostrel\Tokens("ExampleKeyTextOfThirtyTwoLetters");
    foreach ([fn () => new Ostrel\Tokens("ShortSecretKey!"),
              fn () => $tokens->encrypt("Secret\0Text"),
              fn () => $tokens->encryptMany(["SecretText", ""]),
              fn () => $tokens->encryptLines("SecretText\n\n"),
              fn () => ostrel_encrypt("SecretText")] as $call) {
        try { $call(); } catch (Ostrel\Exception $e) {
            $trace = $e->getTraceAsString();
            echo preg_match("/Secret|ExampleKey/", $trace) ? "SHOWN: $trace" : "hidden", " ",
                substr_count($trace, "Object(SensitiveParameterValue)"), "\n";
        }
    }', ['zend.exception_ignore_args' => '0']);
echo $out, $err;

echo "-- lenient rules\n";
$lenient = new Ostrel\Tokens(EXAMPLE_KEY, lenient: true);
echo thrown(fn () => $lenient->encrypt('')), "\n";
echo thrown(fn () => $lenient->decrypt('73a1b6f4df1224b')), "\n";
echo thrown(fn () => $lenient->encrypt("a\0b")), "\n";

echo "-- one of many, and one line of many\n";
$tokens = new Ostrel\Tokens(EXAMPLE_KEY);
$good = $tokens->encrypt('good');
echo thrown(fn () => $tokens->decryptMany(['a' => $good, 'b' => 'xyz'])), "\n";
echo thrown(fn () => $tokens->encryptMany(['x', ''])), "\n";
echo thrown(fn () => $tokens->rekeyMany([7 => 'Z' . substr($good, 1)], $tokens)), "\n";
// A failing item is named by its position, never by its key, which may be
// a text.
echo thrown(fn () => $tokens->encryptMany(['a secret text' => 'x', 'another secret' => ''])), "\n";
echo thrown(fn () => $tokens->decryptLines("$good\n$good\nxyz\n")), "\n";
echo thrown(fn () => $tokens->encryptLines("a\n\nb")), "\n";
// A text that holds the delimiter would read back as two records.
$newline = $tokens->encrypt("two\nlines");
echo thrown(fn () => $tokens->decryptLines("$good\n$newline\n")), "\n";
echo thrown(fn () => $lenient->decryptLines("$newline")), "\n";
var_dump($tokens->decrypt($newline), $tokens->rekeyLines($newline, $tokens) === "$newline\n");
echo thrown(fn () => $tokens->encryptLines("a\0b\n")), "\n";

echo "-- memory_limit: a long input's output is measured, and one past the limit is PHP's own fatal error\n";
// 1,048,576 texts of 7 bytes, 8 MiB: their tokens take 17 MiB, where the
// bound from the input's length alone would be 68 MiB.
$code = 'echo strlen((new Ostrel\Tokens("' . EXAMPLE_KEY . '"))->encryptLines(str_repeat("abcdefg\n", 1 << 20))), "\n";';
foreach (['48M', '16M'] as $limit) {
    [$status, $out, $err] = run_php($code, ['memory_limit' => $limit]);
    echo "$limit: $status ", preg_replace('/ in Command line code on line \d+/', '', trim($out . $err)), "\n";
}

echo "-- PHP's own errors for wrong arguments\n";
$wrong = [
    fn () => $tokens->encrypt([]),
    fn () => $tokens->rekey($good, new stdClass),
    fn () => $tokens->encryptMany(['a', 5]),
    fn () => $tokens->decryptMany([[]]),
    fn () => Ostrel\Tokens::fromFile("key\0file"),
    fn () => $tokens->encrypt(),
    fn () => $tokens->__construct(EXAMPLE_KEY),
    fn () => ostrel_encrypt(),
];
foreach ($wrong as $call) {
    echo thrown($call), "\n";
}
?>
--EXPECTF--
encrypt : Ostrel\Exception 11, its message
encrypt : Ostrel\Exception 11, its message
encrypt 610062: Ostrel\Exception 13, its message
encrypt 6162636465666701: Ostrel\Exception 14, its message
decrypt : Ostrel\Exception 15, its message
decrypt 373361316236663464663132323462: Ostrel\Exception 16, its message
decrypt 3733613162366634646631323234626462: Ostrel\Exception 16, its message
decrypt 37334131423646344446313232344244: Ostrel\Exception 18, its message
decrypt 37336131623666346466313232346220: Ostrel\Exception 18, its message
decrypt 39333333636665643762326466356265: Ostrel\Exception 19, its message
decrypt : Ostrel\Exception 15, its message
decrypt 3733613162366634646631323234626462: Ostrel\Exception 16, its message
decrypt 39333333636665643762326466356265: Ostrel\Exception 19, its message
decrypt 61363966646566346334323664643632: the bytes, not UTF-8
decrypt 39383566353465316339656530383363: the bytes, not UTF-8
decrypt 62613736393262343265333335613665: the bytes, not UTF-8
decrypt 32373539326337336239653738616465: the bytes, not UTF-8
decrypt 36353065626336333139656365316461: the bytes, not UTF-8
-- keys
empty: Ostrel\KeyException 3 Key text is not set
short: Ostrel\KeyException 4 Key text is shorter than 20 bytes
NUL: Ostrel\KeyException 5 Key text holds a NUL byte
byte-order mark: Ostrel\KeyException 6 Key text starts with a byte-order mark
no file: Ostrel\KeyException 7 Key file cannot be read: 'DIR/none': No such file or directory
a directory: Ostrel\KeyException 7 Key file cannot be read: 'DIR': Is a directory
long line: Ostrel\KeyException 8 Key file's first line is longer than 4096 bytes
OSTREL_KEY unset: Ostrel\KeyException 3 Key text is not set
lenient too: Ostrel\KeyException 4 Key text is shorter than 20 bytes
OSTREL_KEY set: 73a1b6f4df1224bdb48ed4b1c52067da
bool(true)
-- open_basedir: a file outside is never touched, so a missing one reads alike
ea7ef6 no exception

Warning: Ostrel\Tokens::fromFile(): open_basedir restriction in effect. File(DIR/outside) is not within the allowed path(s): (DIR/inside:%s)
Ostrel\KeyException 7 Key file cannot be read: 'DIR/outside': Operation not permitted

Warning: Ostrel\Tokens::fromFile(): open_basedir restriction in effect. File(DIR/missing) is not within the allowed path(s): (DIR/inside:%s)
Ostrel\KeyException 7 Key file cannot be read: 'DIR/missing': Operation not permitted
-- traces show no key and no text, whatever zend.exception_ignore_args says
hidden 1
hidden 1
hidden 1
hidden 1
hidden 1
-- lenient rules
Ostrel\Exception 20 Incorrect buffer length
Ostrel\Exception 20 Incorrect buffer length
Ostrel\Exception 13 Text holds a NUL byte
-- one of many, and one line of many
Ostrel\Exception 16 item 1: Token length is not a multiple of 16
Ostrel\Exception 11 item 1: Text is empty
Ostrel\Exception 18 item 0: Token holds a character that is not a lowercase hex digit
Ostrel\Exception 11 item 1: Text is empty
Ostrel\Exception 16 line 3: Token length is not a multiple of 16
Ostrel\Exception 11 line 2: Text is empty
Ostrel\Exception 24 line 2: Text holds the record delimiter
Ostrel\Exception 24 line 1: Text holds the record delimiter
string(9) "two
lines"
bool(true)
Ostrel\Exception 13 line 1: Text holds a NUL byte
-- memory_limit: a long input's output is measured, and one past the limit is PHP's own fatal error
48M: 0 17825792
16M: 255 Fatal error: Allowed memory size of 16777216 bytes exhausted (tried to allocate %d bytes)
-- PHP's own errors for wrong arguments
TypeError 0 Ostrel\Tokens::encrypt(): Argument #1 ($text) must be of type string, array given
TypeError 0 Ostrel\Tokens::rekey(): Argument #2 ($to) must be of type Ostrel\Tokens, stdClass given
TypeError 0 Ostrel\Tokens::encryptMany(): Argument #1 ($texts) must contain only strings, int given
TypeError 0 Ostrel\Tokens::decryptMany(): Argument #1 ($tokens) must contain only strings, array given
ValueError 0 Ostrel\Tokens::fromFile(): Argument #1 ($path) must not contain any null bytes
ArgumentCountError 0 Ostrel\Tokens::encrypt() expects exactly 1 argument, 0 given
Error 0 Ostrel\Tokens object is already keyed
ArgumentCountError 0 ostrel_encrypt() expects exactly 1 argument, 0 given
