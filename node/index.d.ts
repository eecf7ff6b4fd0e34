// SPDX-License-Identifier: MIT
// Ostrel tokens for Node.js.
/// <reference types="node" />
import type { Transform } from 'node:stream';

/**
 * A text, key or token: a text's or key's string is taken as its UTF-8 bytes
 * (a lone surrogate is refused), a token's as its characters (one byte each,
 * any beyond ASCII no hex digit).
 */
export type Bytes = string | Uint8Array;

/**
 * A class of texts: 'utf8', well-formed UTF-8 without C0 controls but tab,
 * line feed and carriage return, and without DEL; 'printable', the bytes
 * 0x20 to 0x7e; null, every text but NUL.
 */
export type Texts = 'utf8' | 'printable' | null;

export interface TokensOptions {
    /** Read and make tokens exactly as COstrel does (default false: strict). */
    lenient?: boolean;
    /**
     * The class every text is of (default null): texts outside it are
     * refused, both ways. A Keyring tells keys apart by it. Strict only:
     * with lenient it is 'Unknown flags'.
     */
    texts?: Texts;
}

export interface ManyOptions {
    /** 'throw' (the default): the first failing item throws, naming it; 'null': it gives null. */
    errors?: 'throw' | 'null';
}

export interface ThrowingManyOptions extends ManyOptions {
    errors?: 'throw';
}

export interface NullManyOptions extends ManyOptions {
    errors: 'null';
}

/**
 * A text, token or key that Ostrel refuses. The message is the C interface's
 * exact one, after "line N: " in a Lines call or stream and "item N: " in a
 * Many call.
 */
export class OstrelError extends Error {
    /** The C interface's status, such as 16. */
    readonly status: number;
    /** The status's name, such as 'OSTREL_E_TOKEN_LENGTH'. */
    readonly code: string;
    /** The failing line, from 1, in a Lines call or stream. */
    readonly line?: number;
    /** The failing item, from 0, in a Many call. */
    readonly index?: number;
}

/** A key text or key file that cannot key a Tokens object; a file's system error is its cause. */
export class KeyTextError extends OstrelError {}

/**
 * One key, keyed once: immutable, usable by any number of calls at once.
 * Each worker thread opens its own. Keys are the first 20 bytes of the key text.
 */
export class Tokens {
    /** Keyed with a key text: a string (UTF-8) or the bytes of a Buffer or Uint8Array. */
    constructor(key: Bytes, options?: TokensOptions);
    /** Keyed with the environment variable OSTREL_KEY, read now (in a worker, from its process.env). */
    static fromEnv(options?: TokensOptions): Tokens;
    /** Keyed with the first line of a key file. */
    static fromFile(path: string | Uint8Array | URL, options?: TokensOptions): Tokens;

    readonly lenient: boolean;
    readonly texts: Texts;

    /**
     * The key's check value: six lowercase hex digits, the same for every
     * handle of one key, strict or lenient, that show nothing of the key.
     */
    keyCheck(): string;

    /** The token; a text whose token no string can hold throws OSTREL_E_TEXT_LONG. */
    encrypt(text: Bytes): string;
    decrypt(token: Bytes): Buffer;
    /** The text as UTF-8; bytes that are not valid UTF-8 throw a TypeError. */
    decryptString(token: Bytes): string;
    /** The token of the same text under `other`. */
    rekey(token: Bytes, other: Tokens): string;

    encryptMany(texts: readonly Bytes[], options?: ThrowingManyOptions): string[];
    encryptMany(texts: readonly Bytes[], options: NullManyOptions | ManyOptions): (string | null)[];
    decryptMany(tokens: readonly Bytes[], options?: ThrowingManyOptions): Buffer[];
    decryptMany(tokens: readonly Bytes[], options: NullManyOptions | ManyOptions): (Buffer | null)[];
    rekeyMany(tokens: readonly Bytes[], other: Tokens, options?: ThrowingManyOptions): string[];
    rekeyMany(tokens: readonly Bytes[], other: Tokens, options: NullManyOptions | ManyOptions): (string | null)[];

    /** Records separated by '\n' in, each result followed by '\n' out; the first failing line throws. */
    encryptLines(input: Bytes): Buffer;
    decryptLines(input: Bytes): Buffer;
    rekeyLines(input: Bytes, other: Tokens): Buffer;

    /** As the Lines calls, on libuv's thread pool, the input split at lines over its threads. */
    encryptLinesAsync(input: Bytes): Promise<Buffer>;
    decryptLinesAsync(input: Bytes): Promise<Buffer>;
    rekeyLinesAsync(input: Bytes, other: Tokens): Promise<Buffer>;

    /** Lines in, lines out; a failing line destroys the stream with its error. */
    encryptStream(): Transform;
    decryptStream(): Transform;
    rekeyStream(other: Tokens): Transform;
}

/** What Keyring.census counted in token lines. */
export interface Census {
    /** The lines attributed to each key, in ring order. */
    keys: number[];
    /** Lines under more than one key (OSTREL_E_AMBIGUOUS). */
    ambiguous: number;
    /** Lines under none (OSTREL_E_UNDER_NO_KEY). */
    none: number;
    /** Lines that are no token (empty, not whole blocks, not lowercase hex). */
    malformed: number;
    total: number;
}

/**
 * Which of several keys a token is under, while tokens of more than one key
 * are mixed: 1 to 16 strict Tokens of one class, the first the primary, the
 * key tokens move to. A token is attributed to a key when it reads under
 * that key alone; one under none or several is refused
 * (OSTREL_E_UNDER_NO_KEY, OSTREL_E_AMBIGUOUS), never guessed. Immutable.
 */
export class Keyring {
    constructor(primary: Tokens, ...others: Tokens[]);

    /** The ring's Tokens, the primary first. */
    readonly tokens: readonly Tokens[];

    /** The index, in ring order, of the key the token is under. */
    attribute(token: Bytes): number;
    /** The token's text under the key it is attributed to. */
    decrypt(token: Bytes): Buffer;
    decryptString(token: Bytes): string;
    /** The primary's token of the token's text: a primary's token comes back as it is. */
    rekey(token: Bytes): string;
    /** The text's token under every key, in ring order. */
    tokensOf(text: Bytes): string[];

    attributeMany(tokens: readonly Bytes[], options?: ThrowingManyOptions): number[];
    attributeMany(tokens: readonly Bytes[], options: NullManyOptions | ManyOptions): (number | null)[];
    decryptMany(tokens: readonly Bytes[], options?: ThrowingManyOptions): Buffer[];
    decryptMany(tokens: readonly Bytes[], options: NullManyOptions | ManyOptions): (Buffer | null)[];
    rekeyMany(tokens: readonly Bytes[], options?: ThrowingManyOptions): string[];
    rekeyMany(tokens: readonly Bytes[], options: NullManyOptions | ManyOptions): (string | null)[];

    decryptLines(input: Bytes): Buffer;
    rekeyLines(input: Bytes): Buffer;
    decryptLinesAsync(input: Bytes): Promise<Buffer>;
    rekeyLinesAsync(input: Bytes): Promise<Buffer>;
    decryptStream(): Transform;
    rekeyStream(): Transform;

    /** How many token lines of `input` are under each key, ambiguous, under none, malformed. */
    census(input: Bytes): Census;
}

/** The C library's version, such as "1.2.0". */
export const version: string;
