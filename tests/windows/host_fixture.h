/* SPDX-License-Identifier: MIT */
/* Lines of the golden-token fixture for the Windows test hosts, C and C++
 * alike: key text, TAB, the text in hex, TAB, the token. */
#ifndef OSTREL_TESTS_WINDOWS_HOST_FIXTURE_H
#define OSTREL_TESTS_WINDOWS_HOST_FIXTURE_H

#include "host_libc.h"

/* Cuts `line` at its tabs and newline into its three fields. */
static void splitFixtureLine(char* line, char* fields[3]) {
    char* at;
    int field = 1;
    fields[0] = line;
    fields[1] = fields[2] = line + strlen(line);
    for (at = line; *at != 0; ++at) {
        if (*at == '\t' || *at == '\n') {
            *at = 0;
            if (field < 3) {
                fields[field++] = at + 1;
            }
        }
    }
}

static int hexDigitValue(char digit) {
    return digit <= '9' ? digit - '0' : digit - 'a' + 10;
}

/* Writes the bytes of the lowercase `hex` and a zero after them to `bytes`;
 * returns their number. */
static size_t bytesOfHex(const char* hex, char* bytes) {
    size_t n = 0;
    for (; hex[0] != 0 && hex[1] != 0; hex += 2) {
        bytes[n++] = (char)(hexDigitValue(hex[0]) * 16 + hexDigitValue(hex[1]));
    }
    bytes[n] = 0;
    return n;
}

#endif
