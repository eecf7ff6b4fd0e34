--TEST--
php.ini keys: a key file owned by another user is refused; root's passes the rule where PHP runs as another user
--SKIPIF--
<?php
if (trim(shell_exec('id -u')) !== '0') die('skip only root can give a file to another user');
if (trim(shell_exec('command -v setpriv')) === '') die('skip setpriv (util-linux) is missing');
?>
--FILE--
<?php // SPDX-License-Identifier: MIT
require __DIR__ . '/support.inc';

$dir = scratch_dir();
chmod($dir, 0711);
$nobodys = key_file($dir, 'nobody', EXAMPLE_KEY);
chown($nobodys, 65534);
$roots = key_file($dir, 'root', EXAMPLE_KEY);
$code = 'require "' . __DIR__ . '/support.inc";
    echo thrown(function () { echo ostrel_encrypt("Hello, world"), " "; });';

// As root: root's file is read, nobody's refused.
foreach (['nobody' => $nobodys, 'root' => $roots] as $owner => $path) {
    [$status, $out, $err] = run_php($code, ['ostrel.key_file' => $path]);
    echo "root, $owner's file: ", str_replace([$dir, 'PHP Startup: ', ' in Unknown on line 0'], ['DIR', '', ''], trim("$out$err")), "\n";
}

// A link that another user may have put in a sticky folder open to all
// leads to root's own file: refused, since that user may also replace it.
mkdir("$dir/sticky");
chmod("$dir/sticky", 01777);
symlink($roots, "$dir/sticky/link");
lchown("$dir/sticky/link", 65534);
[$status, $out, $err] = run_php($code, ['ostrel.key_file' => "$dir/sticky/link"]);
echo "root, nobody's link: ", str_replace([$dir, 'PHP Startup: ', ' in Unknown on line 0'], ['DIR', '', ''], trim("$out$err")), "\n";

// As nobody: its own file is read; root's passes the rule, and the system
// then refuses to open it. Nobody may not reach the build tree, so it gets
// a copy of the module and code of its own.
copy(getenv('OSTREL_PHP_MODULE'), "$dir/ostrel.so");
chmod("$dir/ostrel.so", 0644);
$own = 'try { echo ostrel_encrypt("Hello, world"), " no exception"; }
    catch (Throwable $e) { echo get_class($e), " ", $e->getCode(), " ", $e->getMessage(); }';
foreach (['nobody' => $nobodys, 'root' => $roots] as $owner => $path) {
    $command = ['setpriv', '--reuid=65534', '--regid=65534', '--clear-groups', PHP_BINARY, '-n',
                '-d', "extension=$dir/ostrel.so", '-d', "ostrel.key_file=$path",
                '-d', 'display_startup_errors=1', '-r', $own];
    $process = proc_open($command, [1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes, $dir);
    $out = stream_get_contents($pipes[1]) . stream_get_contents($pipes[2]);
    proc_close($process);
    echo "nobody, $owner's file: ", str_replace([$dir, 'PHP Startup: ', ' in Unknown on line 0'], ['DIR', '', ''], trim($out)), "\n";
}
?>
--EXPECT--
root, nobody's file: Warning: ostrel.key_file "DIR/nobody": Key file is not owned by root or by PHP's user
Ostrel\KeyException 7 Key file is not owned by root or by PHP's user
root, root's file: 73a1b6f4df1224bdb48ed4b1c52067da no exception
root, nobody's link: Warning: ostrel.key_file "DIR/sticky/link": Key file is in a folder that others may change
Ostrel\KeyException 7 Key file is in a folder that others may change
nobody, nobody's file: 73a1b6f4df1224bdb48ed4b1c52067da no exception
nobody, root's file: Warning: ostrel.key_file "DIR/root": Key file cannot be read: Permission denied
Ostrel\KeyException 7 Key file cannot be read
