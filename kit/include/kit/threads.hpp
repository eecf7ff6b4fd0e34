// SPDX-License-Identifier: MIT
// The kit's one way to spread independent pieces of work over threads of a
// call's own, for C++ bindings (the records driver uses it too).
#ifndef OSTREL_KIT_THREADS_HPP
#define OSTREL_KIT_THREADS_HPP

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#include <signal.h>
#endif

namespace ostrel::kit {

// Calls work(i) once for every i below `count`, on up to `threads` threads
// (the calling one among them), which claim `claim` consecutive pieces at a
// time. `work` must not throw. The threads start with every signal blocked,
// so that the host's handlers run on its own threads; a thread the system
// refuses to start only leaves the work to fewer.
template <class Work>
void forEachPiece(std::size_t count, std::size_t claim, unsigned threads,
                  const Work& work) noexcept {
    std::atomic<std::size_t> next{0};
    auto run = [&]() noexcept {
        for (std::size_t begin; (begin = next.fetch_add(claim)) < count;) {
            const std::size_t end = std::min(begin + claim, count);
            for (std::size_t i = begin; i < end; ++i) {
                work(i);
            }
        }
    };
    const std::size_t claims = (count + claim - 1) / claim;
    const std::size_t helpers = std::min<std::size_t>(threads, claims);
    std::vector<std::thread> started;
#if defined(__unix__) || defined(__APPLE__)
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    const bool masked = helpers > 1 && pthread_sigmask(SIG_SETMASK, &all, &before) == 0;
#endif
    try {
        started.reserve(helpers);
        for (std::size_t i = 1; i < helpers; ++i) {
            started.emplace_back(run);
        }
    } catch (const std::exception&) {
        // Fewer threads: those that started, and this one, do it all.
    }
#if defined(__unix__) || defined(__APPLE__)
    if (masked) {
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
#endif
    run();
    for (std::thread& thread : started) {
        thread.join();
    }
}

}  // namespace ostrel::kit

#endif
