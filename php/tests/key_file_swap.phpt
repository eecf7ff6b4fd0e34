--TEST--
php.ini keys: while another process swaps the key file's symbolic link, or renames files over it, start-up keys from the file that passed the rule or refuses, never from the swapped-in file, and never waits on a FIFO swapped in
--FILE--
<?php // SPDX-License-Identifier: MIT
require __DIR__ . '/support.inc';

$dir = scratch_dir();
$good = key_file($dir, 'good', EXAMPLE_KEY . "\n");
$evil = key_file($dir, 'evil', "AnAttackersKeyTextOfThirtyTwoLet\n", 0644);
exec('mkfifo -m 600 ' . escapeshellarg("$dir/fifo"));
$goodToken = (new Ostrel\Tokens(EXAMPLE_KEY))->encrypt('Hello, world');
$evilToken = (new Ostrel\Tokens('AnAttackersKeyTextOfThirtyTwoLet'))->encrypt('Hello, world');

// A start of PHP keyed by $path, given 20 s (its start-up is where a read
// of the key file would wait): [exit status, what ostrel_encrypt gives].
function start_keyed_by(string $path): array
{
    $process = proc_open(['timeout', '20', PHP_BINARY, '-n', '-d',
        'extension=' . getenv('OSTREL_PHP_MODULE'), '-d', "ostrel.key_file=$path", '-r',
        'try { echo ostrel_encrypt("Hello, world"); } catch (Ostrel\KeyException $e) { echo "refused"; }'],
        [1 => ['pipe', 'w'], 2 => ['file', '/dev/null', 'w']], $pipes);
    $out = stream_get_contents($pipes[1]);
    fclose($pipes[1]);
    return [proc_close($process), $out];
}

// Each swap puts `good` and then `evil` at `key`, each time by one rename,
// for as long as the test needs it.
$swaps = [
    'a symbolic link swapped' => '@symlink("DIR/good", "DIR/next"); rename("DIR/next", "DIR/key");
        @symlink("DIR/evil", "DIR/next"); rename("DIR/next", "DIR/key");',
    'files renamed over it' => 'link("DIR/good", "DIR/next"); rename("DIR/next", "DIR/key");
        link("DIR/evil", "DIR/next"); rename("DIR/next", "DIR/key");',
    // The swapper holds the FIFO open for writing and never writes: a read
    // of it would wait for ever.
    'a FIFO with a silent writer renamed over it' => '$silent ??= fopen("DIR/fifo", "r+");
        link("DIR/good", "DIR/next"); rename("DIR/next", "DIR/key");
        link("DIR/fifo", "DIR/next"); rename("DIR/next", "DIR/key");',
];
foreach ($swaps as $what => $swap) {
    @unlink("$dir/key");
    $swapper = proc_open([PHP_BINARY, '-n', '-r', 'echo "ready\n";
        for ($end = microtime(true) + 30; microtime(true) < $end;) { '
        . str_replace('DIR', $dir, $swap) . ' }'], [1 => ['pipe', 'w']], $pipes);
    fgets($pipes[1]);
    $seen = ['good' => 0, 'refused' => 0, 'evil' => 0, 'hung' => 0];
    for ($end = microtime(true) + 1.5; microtime(true) < $end;) {
        [$status, $out] = start_keyed_by("$dir/key");
        $seen[$out === $goodToken ? 'good' : ($out === $evilToken ? 'evil'
            : ($status !== 0 ? 'hung' : 'refused'))]++;
    }
    proc_terminate($swapper, 9);
    proc_close($swapper);
    echo "$what: the swapped-in key taken ", $seen['evil'], " times, hung ", $seen['hung'], " times; ",
        $seen['good'] > 0 && $seen['refused'] > 0 ? 'both' : 'not both',
        " the good key and refusals seen\n";
}
?>
--EXPECT--
a symbolic link swapped: the swapped-in key taken 0 times, hung 0 times; both the good key and refusals seen
files renamed over it: the swapped-in key taken 0 times, hung 0 times; both the good key and refusals seen
a FIFO with a silent writer renamed over it: the swapped-in key taken 0 times, hung 0 times; both the good key and refusals seen
