// SPDX-License-Identifier: MIT
// Uses every declaration of index.d.ts as a caller would; tsc --noEmit
// checks it, and the lines marked @ts-expect-error must stay errors.
import { KeyTextError, Keyring, OstrelError, Tokens, version } from 'ostrel';
import type { Census, ManyOptions, Texts } from 'ostrel';
import type { Transform } from 'node:stream';

const key: Buffer = Buffer.from('ExampleKeyTextOfThirtyTwoLetters');
const tokens: Tokens = new Tokens(key, { lenient: false });
const fromEnv: Tokens = Tokens.fromEnv();
const fromFile: Tokens = Tokens.fromFile(new URL('file:///etc/ostrel/key'), { lenient: true });
const lenient: boolean = fromFile.lenient;
const check: string = tokens.keyCheck();
const classed: Tokens = new Tokens(key, { texts: 'utf8' });
const texts: Texts = classed.texts;

const ring: Keyring = new Keyring(classed, new Tokens('AnotherKeyTextOfThirtyTwoLetters', { texts: 'utf8' }));
const members: readonly Tokens[] = ring.tokens;
const index: number = ring.attribute('00'.repeat(8));
const ringText: Buffer = ring.decrypt('00'.repeat(8));
const ringString: string = ring.decryptString('00'.repeat(8));
const ringToken: string = ring.rekey(Buffer.from('00'.repeat(8)));
const candidates: string[] = ring.tokensOf('text');
const indexes: number[] = ring.attributeMany(candidates);
const maybeIndexes: (number | null)[] = ring.attributeMany(candidates, { errors: 'null' });
const ringTexts: (Buffer | null)[] = ring.decryptMany(candidates, { errors: 'null' });
const ringTokens: string[] = ring.rekeyMany(candidates);
const ringLines: Buffer[] = [ring.decryptLines('a\n'), ring.rekeyLines(Buffer.from('a\n'))];
async function ringAsync(): Promise<Buffer[]> {
    return [await ring.decryptLinesAsync('a\n'), await ring.rekeyLinesAsync('a\n')];
}
const ringStreams: Transform[] = [ring.decryptStream(), ring.rekeyStream()];
const census: Census = ring.census('a\n');
const perKey: number[] = census.keys;
const counted: number = census.ambiguous + census.none + census.malformed + census.total;

const token: string = tokens.encrypt('text');
const fromBytes: string = tokens.encrypt(new Uint8Array([65]));
const text: Buffer = tokens.decrypt(token);
const textString: string = tokens.decryptString(Buffer.from(token));
const rekeyed: string = tokens.rekey(token, fromEnv);

const many: string[] = tokens.encryptMany(['a', Buffer.from('b')]);
const manyThrowing: string[] = tokens.encryptMany(['a'], { errors: 'throw' });
const manyNulls: (string | null)[] = tokens.encryptMany(['a'], { errors: 'null' });
const chosen: ManyOptions = { errors: Math.random() < 0.5 ? 'throw' : 'null' };
const maybe: (string | null)[] = tokens.encryptMany(['a'], chosen);
const decrypted: Buffer[] = tokens.decryptMany(many);
const decryptedNulls: (Buffer | null)[] = tokens.decryptMany(many, { errors: 'null' });
const rekeyedMany: (string | null)[] = tokens.rekeyMany(many, fromEnv, { errors: 'null' });

const lines: Buffer = tokens.encryptLines('a\nb\n');
const back: Buffer = tokens.decryptLines(lines);
const moved: Buffer = tokens.rekeyLines(lines, fromEnv);
async function asyncCalls(): Promise<Buffer[]> {
    return [
        await tokens.encryptLinesAsync(lines),
        await tokens.decryptLinesAsync(lines),
        await tokens.rekeyLinesAsync(lines, fromEnv),
    ];
}
const streams: Transform[] = [tokens.encryptStream(), tokens.decryptStream(), tokens.rekeyStream(fromEnv)];

function describe(error: unknown): string {
    if (error instanceof KeyTextError) {
        return error.code;
    }
    if (error instanceof OstrelError) {
        const status: number = error.status;
        const line: number | undefined = error.line;
        const index: number | undefined = error.index;
        return `${status} ${line} ${index} ${error.message}`;
    }
    return String(error);
}

// @ts-expect-error: a number is no text
tokens.encrypt(5);
// @ts-expect-error: with errors: 'null' an item may be null
const notNull: string[] = tokens.encryptMany(['a'], { errors: 'null' });
// @ts-expect-error: no such option
new Tokens(key, { strict: true });
// @ts-expect-error: rekey needs a Tokens
tokens.rekey(token, 'key');
// @ts-expect-error: immutable
tokens.lenient = true;
// @ts-expect-error: no such class
new Tokens(key, { texts: 'ascii' });
// @ts-expect-error: a ring takes Tokens
new Keyring('key');
// @ts-expect-error: a ring rekeys to its primary, no other
ring.rekey(token, tokens);

export {
    version, lenient, check, fromBytes, text, textString, rekeyed, manyThrowing, manyNulls, decrypted,
    decryptedNulls, rekeyedMany, maybe, back, moved, asyncCalls, streams, notNull, describe,
    texts, members, index, ringText, ringString, ringToken, indexes, maybeIndexes, ringTexts, ringTokens,
    ringLines, ringAsync, ringStreams, perKey, counted,
};
