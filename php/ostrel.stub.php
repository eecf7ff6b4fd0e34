<?php /** SPDX-License-Identifier: MIT
 *
 * The signatures of the ostrel extension, for IDEs and static analysers, and
 * the source of ostrel_arginfo.h (see gen_arginfo.sh beside this file).
 * Keys and texts are #[\SensitiveParameter]s: a trace that shows arguments
 * (zend.exception_ignore_args off, as PHP's own default is) shows none of
 * them.
 *
 * @generate-class-entries
 */

namespace Ostrel {
    /**
     * Tokens under one key, keyed once: the text padded to whole 8-byte
     * blocks, encrypted with Blowfish in ECB mode under the first 20 bytes of
     * the key text, every byte as two lowercase hex digits. Strict unless
     * made lenient, where tokens are read and made exactly as COstrel does.
     * Cannot be cloned or serialised; shows no key.
     *
     * @strict-properties
     * @not-serializable
     */
    final class Tokens
    {
        /** @throws KeyException */
        public function __construct(#[\SensitiveParameter] string $key, bool $lenient = false) {}

        /** Keyed with OSTREL_KEY, read now. @throws KeyException */
        public static function fromEnv(bool $lenient = false): Tokens {}

        /** Keyed with the first line of the file. @throws KeyException */
        public static function fromFile(string $path, bool $lenient = false): Tokens {}

        public function isLenient(): bool {}

        /**
         * The key check value: six hex digits that tell whether two objects,
         * or two systems, hold the same key, without showing it.
         */
        public function keyCheck(): string {}

        /** @throws Exception */
        public function encrypt(#[\SensitiveParameter] string $text): string {}

        /** @throws Exception */
        public function decrypt(string $token): string {}

        /** The token under $to of the text of $token. @throws Exception */
        public function rekey(string $token, Tokens $to): string {}

        /**
         * @param string[] $texts
         * @return array<int|string, string|null> the tokens, under the keys of $texts
         * @throws Exception
         */
        public function encryptMany(#[\SensitiveParameter] array $texts, bool $nullOnError = false): array {}

        /**
         * @param string[] $tokens
         * @return array<int|string, string|null>
         * @throws Exception
         */
        public function decryptMany(array $tokens, bool $nullOnError = false): array {}

        /**
         * @param string[] $tokens
         * @return array<int|string, string|null>
         * @throws Exception
         */
        public function rekeyMany(array $tokens, Tokens $to, bool $nullOnError = false): array {}

        /** Records ended by "\n", each turned, each ended by "\n". @throws Exception */
        public function encryptLines(#[\SensitiveParameter] string $data): string {}

        /** @throws Exception */
        public function decryptLines(string $data): string {}

        /** @throws Exception */
        public function rekeyLines(string $data, Tokens $to): string {}
    }

    /** A refusal: getCode() is the status, getMessage() its exact message. */
    class Exception extends \RuntimeException
    {
    }

    /** A key that cannot be had: not set, too short, unreadable, refused. */
    class KeyException extends Exception
    {
    }
}

namespace {
    /** The token of $text under the key of ostrel.key_file. @throws Ostrel\Exception */
    function ostrel_encrypt(#[\SensitiveParameter] string $text): string {}

    /** @throws Ostrel\Exception */
    function ostrel_decrypt(string $token): string {}

    /** From the key of ostrel.key_file to that of ostrel.new_key_file. @throws Ostrel\Exception */
    function ostrel_rekey(string $token): string {}
}
