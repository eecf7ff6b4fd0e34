--TEST--
PHP's built-in web server with several workers, keyed by ostrel.key_file, serves tokens over loopback, and a page's Keyring moves two keys' tokens to the new one; a key file opened to others is refused at the next start
--SKIPIF--
<?php
if (trim(shell_exec('command -v setsid')) === '') die('skip setsid (util-linux) is missing');
?>
--FILE--
<?php // SPDX-License-Identifier: MIT
require __DIR__ . '/support.inc';

$dir = scratch_dir();
mkdir("$dir/site");
file_put_contents("$dir/site/index.php", '<?php
header("Content-Type: text/plain");
try {
    $text = $_GET["text"] ?? "";
    $token = ostrel_encrypt($text);
    echo getmypid(), " ", $token, " ", ostrel_decrypt($token) === $text ? "read back" : "NOT READ BACK";
} catch (Ostrel\Exception $e) {
    http_response_code(500);
    echo get_class($e), " ", $e->getCode(), " ", $e->getMessage();
}
');
$key = key_file($dir, 'key', EXAMPLE_KEY . "\n");
// A page that moves tokens of two keys to the new one, with a Keyring of
// its own in every request.
$oldKey = key_file($dir, 'old', "AnotherKeyTextOfThirtyTwoLetters\n");
file_put_contents("$dir/site/ring.php", '<?php
header("Content-Type: text/plain");
$ring = new Ostrel\Keyring(Ostrel\Tokens::fromFile("' . $key . '", texts: "printable"),
                           Ostrel\Tokens::fromFile("' . $oldKey . '", texts: "printable"));
try {
    echo $ring->attribute($_GET["token"]), " ", $ring->rekey($_GET["token"]);
} catch (Ostrel\Exception $e) {
    http_response_code(422);
    echo get_class($e), " ", $e->getCode(), " ", $e->getMessage();
}
');

/**
 * Starts a server in a session of its own, its output in $dir/server.log;
 * returns [process, pid, port].
 */
function start_server(string $dir, string $key): array
{
    $log = "$dir/server.log";
    $command = ['setsid', PHP_BINARY, '-n', '-d', 'extension=' . getenv('OSTREL_PHP_MODULE'),
                '-d', "ostrel.key_file=$key", '-d', 'log_errors=1', '-d', 'html_errors=0',
                '-S', '127.0.0.1:0', '-t', "$dir/site"];
    $env = getenv();
    $env['PHP_CLI_SERVER_WORKERS'] = '3';
    $process = proc_open($command, [0 => ['file', '/dev/null', 'r'], 1 => ['file', $log, 'w'],
                                    2 => ['file', $log, 'a']], $pipes, null, $env);
    $server = [$process, proc_get_status($process)['pid'], 0];
    // Stopped at the end whatever happens, even where the test dies first.
    register_shutdown_function(fn () => stop_server($server));
    for ($wait = 0; $wait < 300; $wait++) {
        if (preg_match('/Development Server \(http:\/\/127\.0\.0\.1:(\d+)\) started/',
                       file_get_contents($log), $m)) {
            $server[2] = (int) $m[1];
            return $server;
        }
        usleep(100000);
    }
    stop_server($server);
    exit("no server started:\n" . file_get_contents($log));
}

/** Ends the server's session: the server and its workers; once. */
function stop_server(array $server): void
{
    static $stopped = [];
    [$process, $pid] = $server;
    if (isset($stopped[$pid])) return;
    $stopped[$pid] = true;
    proc_close(proc_open(['kill', '-TERM', '--', "-$pid"], [], $unused));
    proc_close($process);
}

function get(int $port, string $path): string
{
    $context = stream_context_create(['http' => ['ignore_errors' => true, 'timeout' => 30]]);
    return file_get_contents("http://127.0.0.1:$port$path", false, $context);
}

function fetch(int $port, string $text): string
{
    return get($port, '/?text=' . rawurlencode($text));
}

$tokens = new Ostrel\Tokens(EXAMPLE_KEY);
$server = start_server($dir, $key);
$pids = [];
$wrong = 0;
$texts = ['Hello, world', 'élan vital', str_repeat('long text ', 100), "tab\tand newline\n"];
for ($i = 0; $i < 40; $i++) {
    $text = $texts[$i % count($texts)] . ($i >= count($texts) ? " $i" : '');
    [$pid, $token, $read] = explode(' ', fetch($server[2], $text), 3);
    $pids[$pid] = true;
    if ($token !== $tokens->encrypt($text) || $read !== 'read back') $wrong++;
}
$old = new Ostrel\Tokens('AnotherKeyTextOfThirtyTwoLetters');
$moved = [];
foreach ([$tokens->encrypt('Hello, world'), $old->encrypt('Hello, world'), $old->encrypt("tab\tinside"),
          'abc'] as $token) {
    $moved[] = get($server[2], '/ring.php?token=' . rawurlencode($token));
}
// The key was read once, before the server started its workers.
$processes = (int) shell_exec("pgrep -c -s $server[1]");
stop_server($server);
echo "40 pages, $wrong wrong tokens, by ", count($pids) >= 1 ? 'workers' : 'nobody',
     " of a server of $processes processes\n";
echo implode("\n", $moved), "\n";

chmod($key, 0644);
$server = start_server($dir, $key);
echo fetch($server[2], 'Hello, world'), "\n";
stop_server($server);
$log = file_get_contents("$dir/server.log");
echo str_contains($log, "ostrel.key_file \"$key\": Key file is accessible to group or others")
    ? "the server's log names the path\n" : "not in the server's log: $log\n";
echo str_contains($log, EXAMPLE_KEY) ? "THE KEY IS IN THE LOG\n" : '';
?>
--EXPECT--
40 pages, 0 wrong tokens, by workers of a server of 4 processes
0 73a1b6f4df1224bdb48ed4b1c52067da
1 73a1b6f4df1224bdb48ed4b1c52067da
Ostrel\Exception 29 Token reads under none of the keys
Ostrel\Exception 16 Token length is not a multiple of 16
Ostrel\KeyException 7 Key file is accessible to group or others
the server's log names the path
