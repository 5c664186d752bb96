/*
 * Runs posted jobs on a fixed set of threads. Post queues a job and wakes one worker; each worker
 * loops in Work, takes the oldest job under mutex_ and runs it unlocked, so a job may itself call
 * Post. The queue, the running count and the stop flag are touched only under mutex_.
 */
#include "platform/os/ThreadPool.h"

#include <algorithm>

namespace quor::os {

TThreadPool::TThreadPool(unsigned threads) {
    if (threads == 0) threads = std::max(2u, std::thread::hardware_concurrency());
    workers_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { Work(); });
}

TThreadPool::~TThreadPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : workers_) t.join();
}

void TThreadPool::Post(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(job));
    }
    wake_.notify_one();
}

std::size_t TThreadPool::Pending() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size() + running_;
}

void TThreadPool::Work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // An empty queue gets past the wait only when stopping_ is set, so jobs still queued
            // at destruction run before the workers end.
            if (queue_.empty()) return;
            job = std::move(queue_.front());
            queue_.pop_front();
            // Counted under the same lock as the pop, so Pending never misses a job on its way
            // from queued to running.
            ++running_;
        }
        try {
            job();
        } catch (...) {
            // Post() jobs have nobody to hand an exception to; Run() tasks keep theirs in the future.
        }
        std::lock_guard<std::mutex> lock(mutex_);
        --running_;
    }
}

TThreadPool& TThreadPool::Default() {
    static TThreadPool pool;
    return pool;
}

}  // namespace quor::os
