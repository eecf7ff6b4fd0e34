--TEST--
php.ini keys: ostrel.key_file and ostrel.new_key_file read at start-up by the key-file rules, settable by the system alone, shown in phpinfo() without a key
--FILE--
<?php // SPDX-License-Identifier: MIT
require __DIR__ . '/support.inc';

$dir = scratch_dir();
$key = key_file($dir, 'key', EXAMPLE_KEY . "\n");
$newKey = key_file($dir, 'new-key', "fMFhNehiJpYGqKVmxKqeOsFCbzGOnLHu\r\n");
$hello = (new Ostrel\Tokens(EXAMPLE_KEY))->encrypt('Hello, world');
$helloNew = (new Ostrel\Tokens('fMFhNehiJpYGqKVmxKqeOsFCbzGOnLHu'))->encrypt('Hello, world');

// What a process keyed by $ini says: its start-up warnings, then what
// ostrel_encrypt('Hello, world') gives, or the refusal.
function keyed_by(array $ini): string
{
    global $dir;
    [$status, $out, $err] = run_php('require "' . __DIR__ . '/support.inc";
        echo thrown(function () { echo ostrel_encrypt("Hello, world"), " "; });', $ini);
    return trim(str_replace([$dir, 'PHP Startup: ', ' in Unknown on line 0'], ['DIR', '', ''], "$out$err"));
}

echo "-- accepted\n";
[$status, $out, $err] = run_php('
    $token = ostrel_encrypt("Hello, world");
    echo $token, "\n", ostrel_decrypt($token), "\n", ostrel_rekey($token), "\n";
    var_dump(ini_set("ostrel.key_file", "/elsewhere"), ini_get("ostrel.key_file") === getenv("KEY"));
    ob_start(); phpinfo(INFO_MODULES); $info = ob_get_clean();
    echo implode("\n", preg_grep("/ostrel/", explode("\n", $info))), "\n";
    var_dump(str_contains($info, "ExampleKey"), str_contains($info, "fMFhNe"));',
    ['ostrel.key_file' => $key, 'ostrel.new_key_file' => $newKey], ['KEY' => $key]);
echo str_replace($dir, 'DIR', $out), $err;
var_dump(explode("\n", $out)[0] === $hello, explode("\n", $out)[2] === $helloNew);

echo "-- a symbolic link to an accepted file\n";
symlink($key, "$dir/link");
echo keyed_by(['ostrel.key_file' => "$dir/link"]), "\n";

echo "-- folders: others may change none on the way, but for a sticky one's entries that are one's own\n";
mkdir("$dir/sticky");
chmod("$dir/sticky", 01777);
$sticky = key_file("$dir/sticky", 'key', EXAMPLE_KEY . "\n");
mkdir("$dir/group");
chmod("$dir/group", 0770);
$group = key_file("$dir/group", 'key', EXAMPLE_KEY . "\n");
symlink($group, "$dir/link-into-group");
foreach (["sticky/key", "group/key", "link-into-group"] as $name) {
    echo "$name: ", keyed_by(['ostrel.key_file' => "$dir/$name"]), "\n";
}

echo "-- refused at start-up, then by every call\n";
mkdir("$dir/a-directory", 0700);
exec("mkfifo -m 600 " . escapeshellarg("$dir/a-fifo"));
$refused = [
    'unset' => [],
    'empty' => ['ostrel.key_file' => ''],
    'no such file' => ['ostrel.key_file' => "$dir/none"],
    'a directory' => ['ostrel.key_file' => "$dir/a-directory"],
    'a FIFO, without waiting for a writer' => ['ostrel.key_file' => "$dir/a-fifo"],
    'readable by others' => ['ostrel.key_file' => key_file($dir, 'k644', EXAMPLE_KEY, 0644)],
    'readable by the group' => ['ostrel.key_file' => key_file($dir, 'k640', EXAMPLE_KEY, 0640)],
    'writable by others' => ['ostrel.key_file' => key_file($dir, 'k602', EXAMPLE_KEY, 0602)],
    'a short key, not shown' => ['ostrel.key_file' => key_file($dir, 'short', "secretkey\n")],
    'a byte-order mark' => ['ostrel.key_file' => key_file($dir, 'bom', "\xEF\xBB\xBF" . EXAMPLE_KEY)],
];
foreach ($refused as $what => $ini) {
    echo "$what:\n", keyed_by($ini), "\n";
}
echo "-- rekey without ostrel.new_key_file\n";
[$status, $out] = run_php('require "' . __DIR__ . '/support.inc";
    echo thrown(fn () => ostrel_rekey(ostrel_encrypt("Hello, world")));', ['ostrel.key_file' => $key]);
echo $out, "\n";
?>
--EXPECTF--
-- accepted
73a1b6f4df1224bdb48ed4b1c52067da
Hello, world
%x
bool(false)
bool(true)
ostrel
ostrel support => enabled
Key check value of ostrel.key_file => ea7ef6
Key check value of ostrel.new_key_file => %x
ostrel.key_file => DIR/key => DIR/key
ostrel.new_key_file => DIR/new-key => DIR/new-key
bool(false)
bool(false)
bool(true)
bool(true)
-- a symbolic link to an accepted file
73a1b6f4df1224bdb48ed4b1c52067da no exception
-- folders: others may change none on the way, but for a sticky one's entries that are one's own
sticky/key: 73a1b6f4df1224bdb48ed4b1c52067da no exception
group/key: Warning: ostrel.key_file "DIR/group/key": Key file is in a folder that others may change
Ostrel\KeyException 7 Key file is in a folder that others may change
link-into-group: Warning: ostrel.key_file "DIR/link-into-group": Key file is in a folder that others may change
Ostrel\KeyException 7 Key file is in a folder that others may change
-- refused at start-up, then by every call
unset:
Ostrel\KeyException 3 Key text is not set
empty:
Ostrel\KeyException 3 Key text is not set
no such file:
Warning: ostrel.key_file "DIR/none": Key file cannot be read: No such file or directory
Ostrel\KeyException 7 Key file cannot be read
a directory:
Warning: ostrel.key_file "DIR/a-directory": Key file is not a regular file
Ostrel\KeyException 7 Key file is not a regular file
a FIFO, without waiting for a writer:
Warning: ostrel.key_file "DIR/a-fifo": Key file is not a regular file
Ostrel\KeyException 7 Key file is not a regular file
readable by others:
Warning: ostrel.key_file "DIR/k644": Key file is accessible to group or others
Ostrel\KeyException 7 Key file is accessible to group or others
readable by the group:
Warning: ostrel.key_file "DIR/k640": Key file is accessible to group or others
Ostrel\KeyException 7 Key file is accessible to group or others
writable by others:
Warning: ostrel.key_file "DIR/k602": Key file is accessible to group or others
Ostrel\KeyException 7 Key file is accessible to group or others
a short key, not shown:
Warning: ostrel.key_file "DIR/short": Key text is shorter than 20 bytes
Ostrel\KeyException 4 Key text is shorter than 20 bytes
a byte-order mark:
Warning: ostrel.key_file "DIR/bom": Key text starts with a byte-order mark
Ostrel\KeyException 6 Key text starts with a byte-order mark
-- rekey without ostrel.new_key_file
Ostrel\KeyException 3 Key text is not set
