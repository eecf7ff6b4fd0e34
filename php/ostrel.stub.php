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
     * $texts declares the class of every text, "utf8" or "printable" (null:
     * every text but NUL): a text outside it is refused, and a token whose
     * text is outside it; a Keyring tells keys apart by it. Cannot be cloned
     * or serialised; shows no key.
     *
     * @strict-properties
     * @not-serializable
     */
    final class Tokens
    {
        /** @throws KeyException */
        public function __construct(#[\SensitiveParameter] string $key, bool $lenient = false,
                                    ?string $texts = null) {}

        /** Keyed with OSTREL_KEY, read now. @throws KeyException */
        public static function fromEnv(bool $lenient = false, ?string $texts = null): Tokens {}

        /** Keyed with the first line of the file. @throws KeyException */
        public static function fromFile(string $path, bool $lenient = false, ?string $texts = null): Tokens {}

        public function isLenient(): bool {}

        /** The text class, "utf8" or "printable", or null for every text but NUL. */
        public function texts(): ?string {}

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

    /**
     * Which of several keys a token is under, for a column or file that holds
     * tokens of more than one key while it moves to a new one: 1 to 16
     * strict Tokens of one text class, the first the primary, the key tokens
     * move to. A token is attributed to a key when it reads under that key
     * and no other (its text fits the class, holds no NUL, and ends in
     * exactly the padding the format writes); one under none of the keys or
     * under several is refused (29, 30), never guessed. Outlives the Tokens
     * it was made from; cannot be cloned or serialised; shows no key.
     *
     * @strict-properties
     * @not-serializable
     */
    final class Keyring
    {
        /** @throws Exception */
        public function __construct(Tokens $primary, Tokens ...$others) {}

        /** @return Tokens[] the primary first */
        public function tokens(): array {}

        /** The index, in ring order, of the key $token is under. @throws Exception */
        public function attribute(string $token): int {}

        /** The text of $token, under the key it is attributed to. @throws Exception */
        public function decrypt(string $token): string {}

        /**
         * The primary's token of the text of $token: a primary's token comes
         * back as it is; the text never leaves the library. @throws Exception
         */
        public function rekey(string $token): string {}

        /**
         * The tokens of $text under every key, in ring order, for look-ups
         * while a column holds tokens of several keys.
         * @return string[]
         * @throws Exception
         */
        public function tokensOf(#[\SensitiveParameter] string $text): array {}

        /**
         * @param string[] $tokens
         * @return array<int|string, int|null>
         * @throws Exception
         */
        public function attributeMany(array $tokens, bool $nullOnError = false): array {}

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
        public function rekeyMany(array $tokens, bool $nullOnError = false): array {}

        /** Token records ended by "\n" to their texts. @throws Exception */
        public function decryptLines(string $data): string {}

        /** Token records ended by "\n" to the primary's. @throws Exception */
        public function rekeyLines(string $data): string {}

        /**
         * How the token records of $data are attributed; no text is kept.
         * @return array{keys: int[], ambiguous: int, none: int, malformed: int, total: int}
         * @throws Exception
         */
        public function census(string $data): array {}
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
