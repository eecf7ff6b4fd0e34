// SPDX-License-Identifier: MIT
#include "tools/pipeline.h"

#include <algorithm>

#include "tools/records.h"

namespace ostrel::tool {
namespace {

// Jobs in flight: enough that every worker has one while others wait to be
// written or read. The byte budget bounds their memory.
constexpr std::size_t kMaxJobs = 32;

// A job's buffers grown past what a piece of short records needs (by one long
// record) are given back, so that a few long records do not hold their
// memory for the rest of the run.
constexpr std::size_t kKeepBytes = std::size_t{2} << 20;
constexpr std::size_t kKeepRecords = kMaxPieceRecords;

void shrinkBuffer(ByteBuffer& buffer) {
    if (buffer.capacity() > kKeepBytes) {
        buffer.release();
    }
}

template <typename T>
void shrinkVector(std::vector<T>& items) {
    if (items.capacity() > kKeepRecords) {
        std::vector<T>().swap(items);
    }
}

template <typename T>
std::size_t bytesOfVector(const std::vector<T>& items) {
    return items.capacity() * sizeof(T);
}

}  // namespace

std::size_t Job::heldBytes() const {
    return input.capacity() + batch.output.capacity() + batch.fields.capacity() +
           batch.turned.capacity() + bytesOfVector(batch.records) + bytesOfVector(batch.slots) +
           bytesOfVector(batch.failures);
}

void Job::release() {
    input.release();
    batch.output.release();
    batch.fields.release();
    batch.turned.release();
    std::vector<std::string_view>().swap(batch.records);
    std::vector<FieldSlot>().swap(batch.slots);
    std::vector<Failure>().swap(batch.failures);
}

// A part of a record passed through stays one "record"; other pieces are cut
// into theirs.
void Pipeline::splitPiece(Job& job) const {
    const std::string_view bytes(job.input.data(), job.input.size());
    const bool passing = isPassing(job.batch.piece);
    job.batch.joined = !passing && !turner_.splitsPieces();
    if (passing || job.batch.joined) {
        job.batch.records.assign(1, bytes);
    } else {
        splitRecords(bytes.data(), bytes.size(), separator_, job.batch.records);
    }
}

Pipeline::Pipeline(const RecordTurner& turner, char separator, unsigned workers, std::size_t budget,
                   Deliver deliver)
    : turner_(turner),
      separator_(separator),
      maxWorkers_(std::max(1u, workers)),
      budget_(budget),
      deliver_(std::move(deliver)) {
    const std::size_t count = std::min<std::size_t>(std::size_t{maxWorkers_} + 4, kMaxJobs);
    for (std::size_t i = 0; i < count; ++i) {
        jobs_.push_back(std::make_unique<Job>());
        free_.push_back(jobs_.back().get());
    }
    queued_.assign(count, nullptr);
    done_.assign(count, nullptr);
    writer_ = std::thread([this] { write(); });
}

Pipeline::~Pipeline() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = shuttingDown_ = true;
    }
    jobQueued_.notify_all();
    jobDone_.notify_all();
    for (std::thread& worker : workers_) {
        worker.join();
    }
    writer_.join();
}

Job* Pipeline::acquire() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        jobFree_.wait(lock, [this] { return stopped_ || !free_.empty(); });
        if (stopped_) {
            return nullptr;
        }
        if (held_ > budget_) {
            releaseIdleJobs();
        }
        if (held_ <= budget_ || delivered_ == submitted_) {
            break;
        }
        const std::uint64_t delivered = delivered_;
        jobFree_.wait(lock, [&] { return stopped_ || delivered_ != delivered; });
    }
    Job* job = free_.back();
    free_.pop_back();
    return job;
}

void Pipeline::submit(Job* job) {
    std::lock_guard<std::mutex> lock(mutex_);
    account(*job, reservationOf(*job));
    job->sequence = submitted_++;
    queued_[(queueFront_ + queueCount_) % queued_.size()] = job;
    ++queueCount_;
    if (idleWorkers_ == 0 && workers_.size() < maxWorkers_) {
        workers_.emplace_back([this] { work(); });
    }
    jobQueued_.notify_one();
}

void Pipeline::finish() {
    std::unique_lock<std::mutex> lock(mutex_);
    jobFree_.wait(lock, [this] { return delivered_ == submitted_; });
    if (failure_) {
        std::rethrow_exception(failure_);
    }
}

void Pipeline::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        ++idleWorkers_;
        jobQueued_.wait(lock, [this] { return shuttingDown_ || queueCount_ > 0; });
        --idleWorkers_;
        if (shuttingDown_) {
            return;
        }
        Job* job = queued_[queueFront_];
        queueFront_ = (queueFront_ + 1) % queued_.size();
        --queueCount_;
        lock.unlock();
        std::exception_ptr failure;
        try {
            if (job->split) {
                splitPiece(*job);
            }
            turner_.turn(job->batch);
        } catch (...) {
            failure = std::current_exception();
        }
        if (turner_.readsTexts()) {
            job->input.wipe();  // the output holds all that is needed of it
        }
        const std::size_t held = job->heldBytes();
        lock.lock();
        account(*job, held);
        if (failure) {
            stopWith(failure);
        }
        done_[static_cast<std::size_t>(job->sequence % done_.size())] = job;
        jobDone_.notify_all();
    }
}

void Pipeline::write() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        Job*& next = done_[static_cast<std::size_t>(delivered_ % done_.size())];
        jobDone_.wait(lock, [&] { return shuttingDown_ || next != nullptr; });
        if (next == nullptr) {
            return;
        }
        Job* job = next;
        next = nullptr;
        const bool deliver = !stopped_;
        lock.unlock();
        std::exception_ptr failure;
        if (deliver) {
            try {
                deliver_(job->batch);
            } catch (...) {
                failure = std::current_exception();
            }
        }
        if (turner_.writesTexts()) {
            job->batch.output.wipe();
        }
        shrink(*job);
        const std::size_t held = job->heldBytes();
        lock.lock();
        account(*job, held);
        if (failure) {
            stopWith(failure);
        }
        ++delivered_;
        free_.push_back(job);
        jobFree_.notify_all();
    }
}

// Called with the lock held. The first failure is the one reported.
void Pipeline::stopWith(std::exception_ptr failure) {
    if (!failure_) {
        failure_ = failure;
    }
    stopped_ = true;
    jobFree_.notify_all();
}

// Called with the lock held.
void Pipeline::account(Job& job, std::size_t bytes) {
    held_ = held_ - job.accounted + bytes;
    job.accounted = bytes;
}

// Called with the lock held: the idle jobs give their memory back.
void Pipeline::releaseIdleJobs() {
    for (Job* job : free_) {
        job->release();
        account(*job, 0);
    }
}

// What a submitted job may come to hold once turned: its input's buffer, and
// the turner's bound for a piece of its size and records.
std::size_t Pipeline::reservationOf(const Job& job) const {
    const std::size_t bytes = job.input.size();
    const std::size_t records =
        job.split ? std::min(kMaxPieceRecords, bytes + 1) : job.batch.records.size();
    return job.input.capacity() + turner_.workBytesBound(bytes, records);
}

void Pipeline::shrink(Job& job) {
    shrinkBuffer(job.input);
    shrinkBuffer(job.batch.output);
    shrinkBuffer(job.batch.fields);
    shrinkBuffer(job.batch.turned);
    shrinkVector(job.batch.records);
    shrinkVector(job.batch.slots);
    shrinkVector(job.batch.failures);
}

}  // namespace ostrel::tool
