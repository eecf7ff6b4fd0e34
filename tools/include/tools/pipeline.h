// SPDX-License-Identifier: MIT
// Reading, turning and writing at once: the reading thread hands pieces of
// input to a pool of workers, made once, and one writer puts the results out
// in input order.
#ifndef OSTREL_TOOLS_PIPELINE_H
#define OSTREL_TOOLS_PIPELINE_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tools/buffer.h"
#include "tools/turn.h"

namespace ostrel::tool {

// One piece of input on its way through, with everything it is turned in.
struct Job {
    ByteBuffer input;
    bool split = true;  // false when batch.records are already set (arguments)
    Batch batch;
    std::uint64_t sequence = 0;
    std::size_t accounted = 0;  // what the pipeline counts it as holding

    // The memory its buffers hold now.
    std::size_t heldBytes() const;
    // Frees its buffers, wiping them.
    void release();
};

class Pipeline {
public:
    // Runs on the writer thread, for every job in input order. An exception
    // from it stops the run: later jobs are dropped, and finish() rethrows it.
    using Deliver = std::function<void(const Batch&)>;

    // Starts the writer; workers start as work waits for them, up to `workers`.
    //
    // Memory is bounded by bytes, not jobs: a job counts as the memory its
    // buffers hold, and from its submission until it is turned as what its
    // input may need (RecordTurner::workBytesBound). A job is handed out only
    // while all jobs hold `budget` bytes or less, idle ones giving theirs back
    // first, or when none is in flight: then a piece larger than the budget
    // (one long record) is turned alone.
    Pipeline(const RecordTurner& turner, char separator, unsigned workers, std::size_t budget,
             Deliver deliver);
    // Stops every thread; finish() first, unless an exception is on its way.
    ~Pipeline();
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // A job to fill, waiting while every job is in use; null once the run has
    // stopped.
    Job* acquire();
    // Hands a filled job to the workers.
    void submit(Job* job);
    // Waits until every submitted job is delivered; rethrows what stopped the
    // run, if anything did.
    void finish();

private:
    void splitPiece(Job& job) const;
    void work();
    void write();
    void stopWith(std::exception_ptr failure);
    void account(Job& job, std::size_t bytes);
    void releaseIdleJobs();
    std::size_t reservationOf(const Job& job) const;
    static void shrink(Job& job);

    const RecordTurner& turner_;
    char separator_;
    unsigned maxWorkers_;
    std::size_t budget_;
    Deliver deliver_;

    std::mutex mutex_;
    std::condition_variable jobFree_;
    std::condition_variable jobQueued_;
    std::condition_variable jobDone_;
    std::vector<std::unique_ptr<Job>> jobs_;
    std::vector<Job*> free_;
    std::vector<Job*> queued_;  // a ring of submitted jobs, for the workers
    std::size_t queueFront_ = 0;
    std::size_t queueCount_ = 0;
    std::vector<Job*> done_;  // turned, by sequence modulo the job count
    std::uint64_t submitted_ = 0;
    std::uint64_t delivered_ = 0;
    std::size_t held_ = 0;  // the jobs' accounted bytes, all of them
    unsigned idleWorkers_ = 0;
    bool stopped_ = false;       // a delivery or a turn failed: deliver no more
    bool shuttingDown_ = false;  // the threads are to end
    std::exception_ptr failure_;

    std::vector<std::thread> workers_;
    std::thread writer_;
};

}  // namespace ostrel::tool

#endif
