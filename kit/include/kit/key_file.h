/* SPDX-License-Identifier: MIT */
/* The key-file rule's mode bits, decided once: a key file is for its owner
 * alone, so it is open to others when any permission bit of group or others
 * is set, read, write or execute alike (the bits 077, which `chmod 600`
 * clears). Whoever may read the file has the key; whoever may write it can
 * put a key of their own in its place and read what is made under it; and
 * an execute bit on a key says its mode was set carelessly. These are the
 * bits an SSH client and PostgreSQL's SSL key demand clear, the ones an
 * operator knows.
 *
 * Two uses of one predicate: the PHP and PostgreSQL extensions refuse such a
 * file, with OSTREL_KIT_KEY_FILE_OPEN_MESSAGE (their whole rule, owner and
 * folders included, is extensions/shared/ostrel_key_file_rule.h); the tool
 * warns of it and reads it anyway, since migrations often run from
 * operators' own accounts. C and C++, header only, on every platform (the
 * tool asks it nothing on Windows, where files have no such bits). */
#ifndef OSTREL_KIT_KEY_FILE_H
#define OSTREL_KIT_KEY_FILE_H

/* The permission bits of group and others: S_IRWXG | S_IRWXO. */
#define OSTREL_KIT_KEY_FILE_OTHERS_BITS 0077u

#define OSTREL_KIT_KEY_FILE_OPEN_MESSAGE "Key file is accessible to group or others"

/* Whether a file of mode `mode` (st_mode) is open to group or others. */
static inline int ostrel_kit_key_file_open_to_others(unsigned long mode) {
    return (mode & OSTREL_KIT_KEY_FILE_OTHERS_BITS) != 0;
}

#endif
