// SPDX-License-Identifier: MIT
#include "tools/signals.h"

#if !defined(_WIN32)

#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <initializer_list>

namespace ostrel::tool {
namespace {

// One output per process, so one temporary at most. The flag is set only
// once the name is whole, and cleared before it changes.
std::atomic<bool> temporaryPending{false};
char temporaryName[PATH_MAX];
static_assert(std::atomic<bool>::is_always_lock_free, "read in a signal handler");

extern "C" void removeTemporaryAndDie(int signal) {
    if (temporaryPending.load()) {
        ::unlink(temporaryName);
    }
    // The signal is blocked while its handler runs: raised again under the
    // default action, it ends the process as it would have, once this returns.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

bool ignoredAtStart(int signal) {
    struct sigaction current;
    return ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

void removeTemporaryOn(int signal) {
    if (ignoredAtStart(signal)) {
        return;
    }
    struct sigaction action {};
    action.sa_handler = removeTemporaryAndDie;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
}

// The signals whose default action ends the process (SIGPIPE and SIGXFSZ
// apart), as POSIX and Linux have them, and the real-time ones.
constexpr int kEndingSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP,   SIGABRT, SIGBUS,  SIGFPE, SIGUSR1,
    SIGSEGV,   SIGUSR2, SIGALRM, SIGTERM, SIGVTALRM, SIGPROF, SIGXCPU, SIGSYS,
#if defined(SIGSTKFLT)
    SIGSTKFLT,
#endif
#if defined(SIGPOLL)
    SIGPOLL,
#elif defined(SIGIO)
    SIGIO,
#endif
#if defined(SIGPWR)
    SIGPWR,
#endif
};

}  // namespace

void guardOutputSignals() {
    static const bool guarded = [] {
        for (const int signal : kEndingSignals) {
            removeTemporaryOn(signal);
        }
#if defined(SIGRTMIN)
        for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
            removeTemporaryOn(signal);
        }
#endif
        for (const int signal : {SIGPIPE, SIGXFSZ}) {
            ::signal(signal, SIG_IGN);
        }
        return true;
    }();
    (void)guarded;
}

void setPendingTemporary(const char* path) {
    temporaryPending.store(false);
    const std::size_t length = std::strlen(path);
    if (length < sizeof temporaryName) {
        std::memcpy(temporaryName, path, length + 1);
        temporaryPending.store(true);
    }
}

void clearPendingTemporary() {
    temporaryPending.store(false);
}

SignalsHeld::SignalsHeld() {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &before_);
}

SignalsHeld::~SignalsHeld() {
    ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

}  // namespace ostrel::tool

#else

namespace ostrel::tool {

void guardOutputSignals() {}
void setPendingTemporary(const char*) {}
void clearPendingTemporary() {}
SignalsHeld::SignalsHeld() {}
SignalsHeld::~SignalsHeld() {}

}  // namespace ostrel::tool

#endif
