/* SPDX-License-Identifier: MIT */
/* A C99 host of OstrelTokens.dll, built twice: by MinGW-w64's gcc against
 * libOstrelTokens.dll.a, and in Microsoft's mode against OstrelTokens.lib.
 * It makes and reads back every token of the fixture, rekeys one, and meets
 * the strict refusals. It prints the golden tokens of the fixture's plain
 * texts and every refusal's status and message, and exits 0 when all held.
 * Run as tokens_host <golden-tokens.txt>. */
#include "ostrel/tokens.h"

#include "host_fixture.h"
#include "host_libc.h"

/* Runs the library's calls through a sequence of checks that goes on after a failure, so one run
   shows as much as it can. A failed check prints its line and raises a shared counter, and main
   turns that counter into the exit status. The steps share static buffers for the fixture line,
   the plain text, the token and the text read back, and each step overwrites what the one before
   it left there. A step fills a buffer before it reads it, so the steps rely on no results of one
   another. */
static int failures = 0;

/* Returns to the caller even when the check fails, so code that cannot go on without the condition
   has to test it again, as goldenTokens does for its file. Both strings go to %s: pass "" for a
   missing detail, not NULL. */
static void check(int holds, const char* what, const char* detail) {
    if (!holds) {
        printf("FAILED: %s %s\n", what, detail);
        ++failures;
    }
}

static int isPlain(const char* text, size_t n) {
    size_t i;
    for (i = 0; i < n; ++i) {
        /* Bytes from 0x80 up fail this test whether char is signed or not: as negative values they
           lie below the space, as positive ones above the tilde. */
        if (text[i] < ' ' || text[i] > '~') {
            return 0;
        }
    }
    /* An empty text counts as not plain. */
    return n > 0;
}

/* goldenTokens reads the fixture into this buffer, and keyFiles later builds its overlong key line
   in it. The fields of a split line point into it, so they hold only until the next read. */
static char line[20000];
static char text[5000];
static char token[10000];
static char back[5000];

/* The fields are the key text, the text in hex and the expected token. A handle is made for each
   line because the key may change from line to line. Should that fail, the handle stays NULL and
   the two calls below return a refusal, which adds failures to the count instead of ending the
   run. */
static void oneGoldenToken(char* fields[3]) {
    ostrel_tokens* tokens = NULL;
    const size_t n = bytesOfHex(fields[1], text);
    const size_t t = strlen(fields[2]);
    size_t length = 0, textLength = 0;
    check(ostrel_tokens_new(&tokens, fields[0], strlen(fields[0]), 0) == OSTREL_OK, "a handle for",
          fields[0]);
    /* The && order matters: length and token are looked at only after the call has succeeded. The
       capacity is the library's own figure for n, not the array's size, so this also shows that
       the figure is large enough; the array must hold at least that much. */
    check(ostrel_encrypt(tokens, text, n, token, ostrel_token_capacity(n), &length) == OSTREL_OK &&
              length == t && strcmp(token, fields[2]) == 0,
          "golden token of", fields[1]);
    /* Reads the fixture's token, not the one just made, so a fault in encrypting cannot hide one
       in decrypting. The last comparison checks the zero after the text, which textLength does not
       count. */
    check(ostrel_decrypt(tokens, fields[2], t, back, ostrel_text_capacity(t), &textLength) ==
                  OSTREL_OK &&
              textLength == n && memcmp(back, text, n) == 0 && back[n] == 0,
          "golden token read back:", fields[2]);
    if (isPlain(text, n)) {
        printf("golden: \"%s\" -> %s\n", text, token);
    }
    ostrel_tokens_free(tokens);
}

static void goldenTokens(const char* fixture) {
    FILE* file = fopen(fixture, "r");
    int count = 0;
    check(file != NULL, "the fixture opens:", fixture);
    /* The check above has only counted the failure; reading from a NULL file would be undefined. */
    if (file == NULL) {
        return;
    }
    /* A blank line would count as a failure, since its fields are empty and an empty text is
       refused. */
    while (fgets(line, sizeof line, file) != NULL) {
        char* fields[3];
        splitFixtureLine(line, fields);
        oneGoldenToken(fields);
        ++count;
    }
    fclose(file);
    /* Without this, an empty or cut-off fixture would pass, because the loop would find nothing
       wrong in the lines it never saw. At least 301 lines are needed. */
    check(count > 300, "the fixture holds the golden tokens", "");
    printf("golden tokens: %d made and read back\n", count);
}

/* Keys are arrays, not pointers, so that sizeof gives their length: 33 with the closing zero, and
   32 after the "- 1" at the calls. */
static const char kFirstKey[] = "fMFhNehiJpYGqKVmxKqeOsFCbzGOnLHu";
static const char kSecondKey[] = "KpwpevURvGEoBkxACAgHkHuFjgebsOYM";

/* The fixture's token of "Hello, world" under the first key, moved to the
 * second and read back there. */
static void rekey(void) {
    ostrel_tokens* from = NULL;
    ostrel_tokens* to = NULL;
    size_t length = 0, textLength = 0;
    /* The status of both calls is left unread: a handle that could not be made is NULL, and the
       rekey below then fails its check. */
    ostrel_tokens_new(&from, kFirstKey, sizeof kFirstKey - 1, 0);
    ostrel_tokens_new(&to, kSecondKey, sizeof kSecondKey - 1, 0);
    /* The capacity of 33 is the 32 digits of the token and a zero. The decrypt must come second,
       as it reads the token and length that the rekey has written. */
    check(ostrel_rekey(from, to, "8ec7b73b1aca5240464485f9f528857a", 32, token, 33, &length) ==
                  OSTREL_OK &&
              ostrel_decrypt(to, token, length, back, sizeof back, &textLength) == OSTREL_OK &&
              strcmp(back, "Hello, world") == 0,
          "rekeyed", "");
    printf("rekeyed: %s\n", token);
    ostrel_tokens_free(from);
    ostrel_tokens_free(to);
}

/* The status table's names and kinds, the rekey capacity, the key check
 * value (OpenSSL's for the first key), and the overlap refusal. */
static void newerCalls(void) {
    ostrel_tokens* tokens = NULL;
    char value[OSTREL_KEY_CHECK_CAPACITY];
    size_t length = 0;
    ostrel_tokens_new(&tokens, kFirstKey, sizeof kFirstKey - 1, 0);
    /* The length of 6 leaves out the closing zero, for which value needs room as well. */
    check(ostrel_key_check(tokens, value, sizeof value, &length) == OSTREL_OK && length == 6 &&
              strcmp(value, "38b5a2") == 0,
          "the key check value", "");
    printf("key check: %s\n", value);
    /* An unknown status has no name and gives NULL, whereas ostrel_strerror gives a text even
       then. */
    check(strcmp(ostrel_status_name(OSTREL_E_OVERLAP), "OSTREL_E_OVERLAP") == 0 &&
              ostrel_status_name(-1) == NULL,
          "status names", "");
    check(ostrel_status_is_key_error(OSTREL_E_KEY_FILE) == 1 &&
              ostrel_status_is_key_error(OSTREL_E_NOT_HEX) == 0,
          "key statuses", "");
    check(ostrel_rekey_capacity(32) == 33, "the rekey capacity", "");
    {
        ostrel_records_result result;
        /* The size must be set before the call, which refuses a result smaller than its first
           version. With failures NULL the failures are counted but not listed. The two counts need
           no start value, as the call clears them. */
        result.size = sizeof result;
        result.failures = NULL;
        result.failures_capacity = 0;
        /* The 14 bytes are two records: "Hello, world" and an empty one, each ended by a newline.
           The first becomes 32 digits and a newline, 33 bytes; the second is refused as empty and
           leaves only its newline, 34 in all. Because of OSTREL_KEEP_GOING the call still returns
           OSTREL_OK, and the refusal shows only in result.failed. */
        check(ostrel_encrypt_records(tokens, "Hello, world\n\n", 14, '\n', OSTREL_KEEP_GOING, token,
                                     ostrel_encrypt_records_bound(14), &length,
                                     &result) == OSTREL_OK &&
                  length == 34 && memcmp(token, "8ec7b73b1aca5240464485f9f528857a\n\n", 34) == 0 &&
                  result.records == 2 && result.failed == 1,
              "records encrypted", "");
    }
    memset(token, 'a', 7);
    token[7] = '\0';
    /* The input is bytes 0 to 5 and the output starts at byte 1. The 17 bytes would be enough for
       the token of 6 bytes and its zero, so only the overlap can be the reason. The string must
       still be seven letters long: this refusal may not write even a zero into the output, which
       would damage the input. */
    check(ostrel_encrypt(tokens, token, 6, token + 1, 17, &length) == OSTREL_E_OVERLAP &&
              strcmp(token, "aaaaaaa") == 0,
          "overlapping buffers refused", "");
    ostrel_tokens_free(tokens);
}

static void report(int status, const char* message) {
    const char* said = ostrel_strerror(status);
    check(strcmp(said, message) == 0, "message of status", message);
    printf("status %2d: %s\n", status, said);
}

/* Writes a key file holding `content` and makes a handle from it. */
static int fromKeyFile(const char* content, ostrel_tokens** tokens) {
    static const char path[] = "tokens_host_key.txt";
    /* Binary mode keeps the line ends as given; text mode on Windows would write the LF of a CR LF
       as another CR LF. */
    FILE* file = fopen(path, "wb");
    int status;
    /* The file has to be closed before the library opens it, or the content could still sit in the
       stream's buffer. */
    check(file != NULL && fputs(content, file) >= 0 && fclose(file) == 0, "a key file written",
          path);
    /* The key is taken during this call, so the file can be removed before the handle is used. */
    status = ostrel_tokens_from_file(tokens, path, 0);
    remove(path);
    return status;
}

/* A key file's first line without its CR LF, and one past the longest. */
static void keyFiles(void) {
    ostrel_tokens* tokens = NULL;
    size_t length = 0;
    /* This is the token of "Hello, world" under kFirstKey, so it matches only if neither the CR LF
       nor the second line became part of the key. */
    check(
        fromKeyFile("fMFhNehiJpYGqKVmxKqeOsFCbzGOnLHu\r\nsecond line\r\n", &tokens) == OSTREL_OK &&
            ostrel_encrypt(tokens, "Hello, world", 12, token, 33, &length) == OSTREL_OK &&
            strcmp(token, "8ec7b73b1aca5240464485f9f528857a") == 0,
        "a key file's first line keys the handle", "");
    /* The variable keeps the freed handle's address, so the NULL expected from the next call must
       have been written by that call. */
    ostrel_tokens_free(tokens);
    /* Bytes 0 to 4096 make 4097 letters, one over the limit; the newline and the zero that fputs
       needs follow at 4097 and 4098. */
    memset(line, 'k', 4097);
    line[4097] = '\n';
    line[4098] = 0;
    check(fromKeyFile(line, &tokens) == OSTREL_E_KEY_LINE_LONG && tokens == NULL,
          "a key line over 4096 bytes refused", "");
    report(OSTREL_E_KEY_LINE_LONG, "Key file's first line is longer than 4096 bytes");
}

enum Call { kNewHandle, kFromFile, kEncrypt, kDecrypt, kLenientEncrypt };

/* The length is given apart from the input because an input may be NULL or hold a zero byte.
   kFromFile does not use it. */
struct Refusal {
    enum Call call;
    const char* input;
    size_t length;
    int status;
    const char* message;
};

/* ostrel_token_capacity and ostrel_text_capacity say 0 for lengths past the
 * limits; the calls refuse them before reading a byte. */
#define HUGE_LENGTH ((size_t)-1)

/* The lengths count embedded zeros: 11 letters, the zero and 14 letters make 26. The empty text
   stands here twice, since a strict and a lenient handle refuse it with different statuses. */
static const struct Refusal kRefusals[] = {
    {kNewHandle, NULL, 0, OSTREL_E_KEY_NOT_SET, "Key text is not set"},
    {kNewHandle, "ShortKeyText", 12, OSTREL_E_KEY_SHORT, "Key text is shorter than 20 bytes"},
    {kNewHandle, "KeyTextWith\0ANulByteInside", 26, OSTREL_E_KEY_NUL, "Key text holds a NUL byte"},
    {kNewHandle,
     "\xEF\xBB\xBF"
     "KeyTextAfterAByteOrderMark",
     29, OSTREL_E_KEY_BOM, "Key text starts with a byte-order mark"},
    {kFromFile, "no-such-directory/key.txt", 0, OSTREL_E_KEY_FILE, "Key file cannot be read"},
    {kEncrypt, NULL, 1, OSTREL_E_TEXT_NULL, "Text is null"},
    {kEncrypt, "", 0, OSTREL_E_TEXT_EMPTY, "Text is empty"},
    {kEncrypt, "x", HUGE_LENGTH, OSTREL_E_TEXT_LONG, "Text is too long"},
    {kEncrypt, "a\0b", 3, OSTREL_E_TEXT_NUL, "Text holds a NUL byte"},
    {kEncrypt, "abcdefg\3", 8, OSTREL_E_NOT_WHOLE,
     "Text would not come back whole: it ends in a byte from 1 to 7 at a multiple of 8 bytes"},
    {kDecrypt, NULL, 16, OSTREL_E_TOKEN_NULL, "Token is null"},
    {kDecrypt, "", 0, OSTREL_E_TOKEN_EMPTY, "Token is empty"},
    {kDecrypt, "x", HUGE_LENGTH, OSTREL_E_TOKEN_LONG, "Token is too long"},
    {kDecrypt, "34164a7b2d00994", 15, OSTREL_E_TOKEN_LENGTH,
     "Token length is not a multiple of 16"},
    {kDecrypt, "34164A7B2D009941", 16, OSTREL_E_NOT_HEX,
     "Token holds a character that is not a lowercase hex digit"},
    /* Under the first key, the block "abc", a zero byte, "defg". */
    {kDecrypt, "aa28816ba40f5008", 16, OSTREL_E_TOKEN_TEXT_NUL, "Token's text holds a NUL byte"},
    {kLenientEncrypt, "", 0, OSTREL_E_BUFFER_LENGTH, "Incorrect buffer length"},
};

/* Gives -1, which matches no row, when a refused call has still set a handle. The output buffers
   are passed at full size, so that a lack of room does not become the reason for a refusal. */
static int statusOf(const struct Refusal* refusal, ostrel_tokens* strict, ostrel_tokens* lenient) {
    ostrel_tokens* made = NULL;
    size_t length = 0;
    int status;
    switch (refusal->call) {
        case kNewHandle:
            status = ostrel_tokens_new(&made, refusal->input, refusal->length, 0);
            return made == NULL ? status : -1;
        case kFromFile:
            status = ostrel_tokens_from_file(&made, refusal->input, 0);
            return made == NULL ? status : -1;
        case kEncrypt:
        case kLenientEncrypt:
            return ostrel_encrypt(refusal->call == kEncrypt ? strict : lenient, refusal->input,
                                  refusal->length, token, sizeof token, &length);
        case kDecrypt:
            return ostrel_decrypt(strict, refusal->input, refusal->length, back, sizeof back,
                                  &length);
    }
    return -1;
}

static void refusals(void) {
    ostrel_tokens* strict = NULL;
    ostrel_tokens* lenient = NULL;
    ostrel_tokens* made = NULL;
    size_t i, length = 0;
    ostrel_tokens_new(&strict, kFirstKey, sizeof kFirstKey - 1, 0);
    ostrel_tokens_new(&lenient, kFirstKey, sizeof kFirstKey - 1, OSTREL_LENIENT);

    /* This case stands outside the table because statusOf passes a valid place for the handle. */
    check(ostrel_tokens_new(NULL, kFirstKey, sizeof kFirstKey - 1, 0) == OSTREL_E_NULL_ARGUMENT,
          "a null handle place refused", "");
    report(OSTREL_E_NULL_ARGUMENT, "Argument is null");
    check(ostrel_tokens_new(&made, kFirstKey, sizeof kFirstKey - 1, 2u) == OSTREL_E_BAD_FLAGS &&
              made == NULL,
          "unknown flags refused", "");
    report(OSTREL_E_BAD_FLAGS, "Unknown flags");
    for (i = 0; i < sizeof kRefusals / sizeof kRefusals[0]; ++i) {
        check(statusOf(&kRefusals[i], strict, lenient) == kRefusals[i].status, "refused with",
              kRefusals[i].message);
        report(kRefusals[i].status, kRefusals[i].message);
    }
    /* The token of a 1-byte text and its zero need 17 bytes. */
    check(ostrel_encrypt(strict, "A", 1, token, 16, &length) == OSTREL_E_TOO_SMALL && length == 17,
          "a buffer one byte short refused", "");
    /* The refused call above still gave 17 as the length, which tells a caller how large a buffer
       to bring. */
    report(OSTREL_E_TOO_SMALL, "Output buffer is too small");
    /* Running out of memory is not provoked here; only its message is checked. */
    report(OSTREL_E_NO_MEMORY, "Out of memory");
    check(strcmp(ostrel_strerror(999), "Unknown status") == 0, "an unknown status", "");

    ostrel_tokens_free(strict);
    ostrel_tokens_free(lenient);
}

int main(int argc, char** argv) {
    check(argc == 2, "usage:", "tokens_host <golden-tokens.txt>");
    printf("OstrelTokens %s\n", ostrel_version());
    /* Without the fixture's path the other steps still run, but the failed usage check makes the
       exit status 1. */
    if (argc == 2) {
        goldenTokens(argv[1]);
    }
    rekey();
    newerCalls();
    refusals();
    keyFiles();
    printf("%s\n", failures == 0 ? "all held" : "SOME FAILED");
    return failures == 0 ? 0 : 1;
}
