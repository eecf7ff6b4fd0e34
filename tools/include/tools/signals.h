// SPDX-License-Identifier: MIT
// Signals while -o writes its temporary: a named temporary holds output (for
// decrypt, plaintext) that a signal must not leave behind, and writes that
// fail must end the run with a message rather than kill it.
#ifndef OSTREL_TOOLS_SIGNALS_H
#define OSTREL_TOOLS_SIGNALS_H

#if !defined(_WIN32)
#include <signal.h>
#endif

namespace ostrel::tool {

// For the rest of the run: every signal whose default action ends the
// process removes the pending temporary (below) first, and SIGPIPE and
// SIGXFSZ are ignored, so that writing to a closed pipe or past the file size
// limit fails with EPIPE or EFBIG, as any write error does. A signal ignored
// when the run began stays ignored (nohup's SIGHUP, a background job's
// SIGINT). Idempotent; does nothing on Windows.
void guardOutputSignals();

// The name a signal is to remove, copied (it must be shorter than PATH_MAX),
// until clearPendingTemporary().
void setPendingTemporary(const char* path);
void clearPendingTemporary();

// Holds off every signal from the calling thread while it lives, so that a
// file can be made and its name set pending as one step: a signal between
// the two would leave the file, or remove another's when making it failed.
// A signal sent meanwhile comes once it ends. Does nothing on Windows.
class SignalsHeld {
public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
#if !defined(_WIN32)
    sigset_t before_;
#endif
};

}  // namespace ostrel::tool

#endif
