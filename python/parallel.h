// SPDX-License-Identifier: MIT
// Spreads independent pieces of work over threads of this call's own.
#ifndef OSTREL_PYTHON_PARALLEL_H
#define OSTREL_PYTHON_PARALLEL_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

namespace ostrel::python {

// Calls work(i) once for every i below `count`, on up to `threads` threads
// (the calling one among them), which claim `claim` consecutive pieces at a
// time. `work` must not throw. A thread the system refuses to start only
// leaves the work to fewer threads.
template <class Work>
void forEachPiece(std::size_t count, std::size_t claim, unsigned threads, const Work& work) {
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
    try {
        for (std::size_t i = 1; i < helpers; ++i) {
            started.emplace_back(run);
        }
    } catch (const std::exception&) {
        // Fewer threads: the ones that started, and this one, do it all.
    }
    run();
    for (std::thread& thread : started) {
        thread.join();
    }
}

}  // namespace ostrel::python

#endif
