--TEST--
Tokens objects: no clone, no serialisation either way, no key in any dump, no object without a key
--FILE--
<?php // SPDX-License-Identifier: MIT
require __DIR__ . '/support.inc';

$tokens = new Ostrel\Tokens(EXAMPLE_KEY, lenient: true);
echo thrown(fn () => clone $tokens), "\n";
echo thrown(fn () => serialize($tokens)), "\n";
echo thrown(fn () => unserialize('O:13:"Ostrel\Tokens":0:{}')), "\n";
echo thrown(fn () => unserialize('C:13:"Ostrel\Tokens":0:{}')), "\n";
echo thrown(fn () => (new ReflectionClass(Ostrel\Tokens::class))->newInstanceWithoutConstructor()), "\n";
echo thrown(function () use ($tokens) { $tokens->key = 'x'; }), "\n";

// Nothing of the key text shows, in any of PHP's ways of showing an object.
ob_start();
var_dump($tokens);
print_r($tokens);
var_export($tokens);
debug_zval_dump($tokens);
echo json_encode($tokens), serialize((array) $tokens), serialize(get_object_vars($tokens));
$shown = ob_get_clean();
echo $shown, "\n";
var_dump(str_contains($shown, substr(EXAMPLE_KEY, 0, 6)));

var_dump($tokens->isLenient(), (new Ostrel\Tokens(EXAMPLE_KEY))->isLenient());
$rc = new ReflectionClass(Ostrel\Tokens::class);
var_dump($rc->isFinal(), $rc->getProperties());

// A handle outlives nothing: objects made and dropped in a loop, and one
// object as both ends of a rekey.
for ($i = 0; $i < 1000; $i++) {
    $t = new Ostrel\Tokens(EXAMPLE_KEY);
}
echo $t->rekey($t->encrypt('Hello, world'), $t), "\n";
?>
--EXPECTF--
Error 0 Trying to clone an uncloneable object of class Ostrel\Tokens
Exception 0 Serialization of 'Ostrel\Tokens' is not allowed
Exception 0 Unserialization of 'Ostrel\Tokens' is not allowed
Exception 0 Unserialization of 'Ostrel\Tokens' is not allowed
ReflectionException 0 Class Ostrel\Tokens is an internal class marked as final that cannot be instantiated without invoking its constructor
Error 0 Cannot create dynamic property Ostrel\Tokens::$key
object(Ostrel\Tokens)#%d (2) {
  ["lenient"]=>
  bool(true)
  ["keyCheck"]=>
  string(6) "ea7ef6"
}
Ostrel\Tokens Object
(
    [lenient] => 1
    [keyCheck] => ea7ef6
)
\Ostrel\Tokens::__set_state(array(
))object(Ostrel\Tokens)#%d (2) refcount(%d){
  ["lenient"]=>
  bool(true)
  ["keyCheck"]=>
  string(6) "ea7ef6" %s
}
{}a:0:{}a:0:{}
bool(false)
bool(true)
bool(false)
bool(true)
array(0) {
}
73a1b6f4df1224bdb48ed4b1c52067da
