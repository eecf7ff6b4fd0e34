// libgcrypt wants one initialisation per process before its first use.
#ifndef OSTREL_TESTS_GCRYPT_READY_H
#define OSTREL_TESTS_GCRYPT_READY_H

#include <gcrypt.h>

namespace ostrel::test {

inline void gcryptReady() {
    static const bool ready = [] {
        gcry_check_version(nullptr);
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        return true;
    }();
    (void)ready;
}

}  // namespace ostrel::test

#endif
