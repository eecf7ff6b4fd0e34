--TEST--
php.ini keys: while another process swaps the key file's symbolic link, or renames files over it, start-up keys from the file that passed the rule or refuses, never from the swapped-in file
--FILE--
<?php // SPDX-License-Identifier: MIT
require __DIR__ . '/support.inc';

$dir = scratch_dir();
$good = key_file($dir, 'good', EXAMPLE_KEY . "\n");
$evil = key_file($dir, 'evil', "AnAttackersKeyTextOfThirtyTwoLet\n", 0644);
$goodToken = (new Ostrel\Tokens(EXAMPLE_KEY))->encrypt('Hello, world');
$evilToken = (new Ostrel\Tokens('AnAttackersKeyTextOfThirtyTwoLet'))->encrypt('Hello, world');

// Each swap puts `good` and then `evil` at `key`, each time by one rename,
// for as long as the test needs it.
$swaps = [
    'a symbolic link swapped' => '@symlink("DIR/good", "DIR/next"); rename("DIR/next", "DIR/key");
        @symlink("DIR/evil", "DIR/next"); rename("DIR/next", "DIR/key");',
    'files renamed over it' => 'link("DIR/good", "DIR/next"); rename("DIR/next", "DIR/key");
        link("DIR/evil", "DIR/next"); rename("DIR/next", "DIR/key");',
];
foreach ($swaps as $what => $swap) {
    @unlink("$dir/key");
    $swapper = proc_open([PHP_BINARY, '-n', '-r', 'echo "ready\n";
        for ($end = microtime(true) + 30; microtime(true) < $end;) { '
        . str_replace('DIR', $dir, $swap) . ' }'], [1 => ['pipe', 'w']], $pipes);
    fgets($pipes[1]);
    $seen = ['good' => 0, 'refused' => 0, 'evil' => 0];
    for ($end = microtime(true) + 1.5; microtime(true) < $end;) {
        [$status, $out] = run_php('try { echo ostrel_encrypt("Hello, world"); }
            catch (Ostrel\KeyException $e) { echo "refused"; }', ['ostrel.key_file' => "$dir/key"]);
        $seen[$out === $goodToken ? 'good' : ($out === $evilToken ? 'evil' : 'refused')]++;
    }
    proc_terminate($swapper, 9);
    proc_close($swapper);
    echo "$what: the swapped-in key taken ", $seen['evil'], " times; ",
        $seen['good'] > 0 && $seen['refused'] > 0 ? 'both' : 'not both',
        " the good key and refusals seen\n";
}
?>
--EXPECT--
a symbolic link swapped: the swapped-in key taken 0 times; both the good key and refusals seen
files renamed over it: the swapped-in key taken 0 times; both the good key and refusals seen
