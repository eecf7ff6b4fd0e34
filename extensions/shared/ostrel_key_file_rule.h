/* SPDX-License-Identifier: MIT */
/* The rule a server's key file must meet before an extension keys from it,
 * the rule PostgreSQL applies to its SSL key: a regular file that group and
 * others cannot open (no permission bit of theirs set: kit/key_file.h's
 * predicate, which the tool's warning uses too), owned by the server's user,
 * or by root where the server reads it as root before it drops its
 * privileges (PHP's module start-up in php-fpm's or Apache's master
 * process). One rule for the PostgreSQL and PHP extensions; each names the
 * owner it allows in its own message, since that differs between them.
 *
 * The file is judged on the descriptor that is read, so that nobody can
 * swap another file in between the check and the read: ostrel_key_file_open
 * resolves symbolic links first, checks the folders on the way to both the
 * given path and the resolved one and the file as its folder lists it, opens
 * the resolved path once without following a link and without waiting (a
 * FIFO is refused at once, never read), and judges the open file by fstat,
 * which must be the file whose folders were checked. The caller then reads the key from that
 * descriptor (ostrel_tokens_from_fd) and closes it.
 *
 * Every folder up to the root must be owned by root or the reader (the
 * effective user) and writable by neither group nor others, as OpenSSH's
 * strict modes require: whoever may write a folder may replace what it
 * holds. One exception: a folder with the sticky bit (/tmp, mode 1777) lets
 * only an entry's owner, its own owner and root rename or remove the entry,
 * so it is accepted where the entry on the way, the key file or the folder
 * that leads to it, belongs to root or the reader; a key in a folder of
 * one's own under /tmp is safe, a key that anyone may have put there is not.
 */
#ifndef OSTREL_KEY_FILE_RULE_H
#define OSTREL_KEY_FILE_RULE_H

#include <errno.h>
#include <fcntl.h>
#include <stdbool.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kit/key_file.h"

typedef enum ostrel_key_file_refusal {
    OSTREL_KEY_FILE_ACCEPTED,
    OSTREL_KEY_FILE_NOT_REGULAR,
    OSTREL_KEY_FILE_NOT_OWNED,
    OSTREL_KEY_FILE_GROUP_OR_OTHERS,
    OSTREL_KEY_FILE_FOLDER_OPEN_TO_OTHERS,
    OSTREL_KEY_FILE_SWAPPED,
    OSTREL_KEY_FILE_UNREADABLE, /* errno says why */
} ostrel_key_file_refusal;

#define OSTREL_KEY_FILE_NOT_REGULAR_MESSAGE "Key file is not a regular file"
#define OSTREL_KEY_FILE_GROUP_OR_OTHERS_MESSAGE OSTREL_KIT_KEY_FILE_OPEN_MESSAGE
#define OSTREL_KEY_FILE_FOLDER_OPEN_TO_OTHERS_MESSAGE \
    "Key file is in a folder that others may change"
#define OSTREL_KEY_FILE_SWAPPED_MESSAGE "Key file was replaced while it was checked"

/* Why the file `st` describes may not hold a key, or OSTREL_KEY_FILE_ACCEPTED.
 * `root_may_own`: root's files are accepted beside the effective user's. */
static inline ostrel_key_file_refusal ostrel_key_file_refusal_of(const struct stat* st,
                                                                 bool root_may_own) {
    if (!S_ISREG(st->st_mode))
        return OSTREL_KEY_FILE_NOT_REGULAR;
    if (st->st_uid != geteuid() && !(root_may_own && st->st_uid == 0))
        return OSTREL_KEY_FILE_NOT_OWNED;
    if (ostrel_kit_key_file_open_to_others(st->st_mode))
        return OSTREL_KEY_FILE_GROUP_OR_OTHERS;
    return OSTREL_KEY_FILE_ACCEPTED;
}

static inline bool ostrel_key_file_owned_by_root_or_reader(const struct stat* st) {
    return st->st_uid == 0 || st->st_uid == geteuid();
}

/* Whether nobody but root and the reader can replace `entry` in `folder`. */
static inline bool ostrel_key_file_entry_kept(const struct stat* folder, const struct stat* entry) {
    if (!ostrel_key_file_owned_by_root_or_reader(folder))
        return false;
    if ((folder->st_mode & (S_IWGRP | S_IWOTH)) == 0)
        return true;
    return (folder->st_mode & S_ISVTX) != 0 && ostrel_key_file_owned_by_root_or_reader(entry);
}

/* Checks every folder on the way to the absolute `path` (written to, but
 * left as it was), each with the entry it holds on the way; *last is the
 * path's own entry, not followed if it is a link. */
static inline ostrel_key_file_refusal ostrel_key_file_check_folders(char* path, struct stat* last) {
    size_t length = strlen(path);
    size_t start = 0;

    while (start < length) {
        struct stat folder;
        size_t end;
        char kept;
        int failed;

        while (start < length && path[start] == '/')
            ++start;
        if (start == length)
            break;
        for (end = start; end < length && path[end] != '/'; ++end) {
        }
        kept = path[start];
        path[start] = '\0';
        failed = stat(path, &folder);
        path[start] = kept;
        kept = path[end];
        path[end] = '\0';
        failed = failed || lstat(path, last);
        path[end] = kept;
        if (failed)
            return OSTREL_KEY_FILE_UNREADABLE;
        if (!ostrel_key_file_entry_kept(&folder, last))
            return OSTREL_KEY_FILE_FOLDER_OPEN_TO_OTHERS;
        start = end;
    }
    return OSTREL_KEY_FILE_ACCEPTED;
}

/* `path` made absolute (from the working folder), without resolving it, in
 * memory to free(); null with errno set when that fails. */
static inline char* ostrel_key_file_absolute(const char* path) {
    char* folder;
    char* absolute;

    if (path[0] == '/')
        return strdup(path);
    folder = getcwd(NULL, 0);
    if (folder == NULL)
        return NULL;
    absolute = malloc(strlen(folder) + strlen(path) + 2);
    if (absolute != NULL) {
        strcpy(absolute, folder);
        strcat(absolute, "/");
        strcat(absolute, path);
    }
    free(folder);
    return absolute;
}

/* Opens the key file at `path` by the rule above: a descriptor to read the
 * key from and close, or -1 with *refusal set (OSTREL_KEY_FILE_UNREADABLE
 * with errno as the system set it). */
static inline int ostrel_key_file_open(const char* path, bool root_may_own,
                                       ostrel_key_file_refusal* refusal) {
    char* given = ostrel_key_file_absolute(path);
    char* resolved = realpath(path, NULL);
    struct stat checked;
    struct stat opened;
    int fd = -1;
    int error;

    *refusal = OSTREL_KEY_FILE_UNREADABLE;
    if (given != NULL && resolved != NULL) {
        *refusal = ostrel_key_file_check_folders(given, &checked);
        if (*refusal == OSTREL_KEY_FILE_ACCEPTED)
            *refusal = ostrel_key_file_check_folders(resolved, &checked);
    }
    /* The file as its folder shows it first, for a refusal that says why
     * rather than that it cannot be opened; then the file opened. */
    if (*refusal == OSTREL_KEY_FILE_ACCEPTED)
        *refusal = ostrel_key_file_refusal_of(&checked, root_may_own);
    if (*refusal == OSTREL_KEY_FILE_ACCEPTED) {
        fd = open(resolved, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        *refusal = fd < 0 || fstat(fd, &opened) != 0
                       ? OSTREL_KEY_FILE_UNREADABLE
                       : ostrel_key_file_refusal_of(&opened, root_may_own);
    }
    if (*refusal == OSTREL_KEY_FILE_ACCEPTED &&
        (opened.st_dev != checked.st_dev || opened.st_ino != checked.st_ino))
        *refusal = OSTREL_KEY_FILE_SWAPPED;
    error = errno;
    if (*refusal != OSTREL_KEY_FILE_ACCEPTED && fd >= 0) {
        close(fd);
        fd = -1;
    }
    free(given);
    free(resolved);
    errno = error;
    return fd;
}

#endif
