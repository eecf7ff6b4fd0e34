/* SPDX-License-Identifier: MIT */
/* The rule a server's key file must meet before an extension keys from it,
 * the rule PostgreSQL applies to its SSL key: a regular file that group and
 * others cannot open, owned by the server's user, or by root where the
 * server reads it as root before it drops its privileges (PHP's module
 * start-up in php-fpm's or Apache's master process). One rule for the
 * PostgreSQL and PHP extensions; each names the owner it allows in its own
 * message, since that differs between them.
 */
#ifndef OSTREL_KEY_FILE_RULE_H
#define OSTREL_KEY_FILE_RULE_H

#include <stdbool.h>
#include <sys/stat.h>
#include <unistd.h>

typedef enum ostrel_key_file_refusal {
    OSTREL_KEY_FILE_ACCEPTED,
    OSTREL_KEY_FILE_NOT_REGULAR,
    OSTREL_KEY_FILE_NOT_OWNED,
    OSTREL_KEY_FILE_GROUP_OR_OTHERS,
} ostrel_key_file_refusal;

#define OSTREL_KEY_FILE_NOT_REGULAR_MESSAGE "Key file is not a regular file"
#define OSTREL_KEY_FILE_GROUP_OR_OTHERS_MESSAGE "Key file is accessible to group or others"

/* Why the file `st` describes may not hold a key, or OSTREL_KEY_FILE_ACCEPTED.
 * `root_may_own`: root's files are accepted beside the effective user's. */
static inline ostrel_key_file_refusal ostrel_key_file_refusal_of(const struct stat* st,
                                                                 bool root_may_own) {
    if (!S_ISREG(st->st_mode))
        return OSTREL_KEY_FILE_NOT_REGULAR;
    if (st->st_uid != geteuid() && !(root_may_own && st->st_uid == 0))
        return OSTREL_KEY_FILE_NOT_OWNED;
    if ((st->st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return OSTREL_KEY_FILE_GROUP_OR_OTHERS;
    return OSTREL_KEY_FILE_ACCEPTED;
}

#endif
