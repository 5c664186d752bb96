#pragma once
// The process's pool of worker threads for long operations. A task's result or exception is
// handed back through its future; the caller may wait in short steps (wait_for) and keep its
// own event loop running meanwhile.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace quor::os {

class TThreadPool {
public:
    // threads 0: one per processor, at least 2.
    explicit TThreadPool(unsigned threads = 0);
    // Finishes the queued tasks, then joins the workers.
    ~TThreadPool();
    TThreadPool(const TThreadPool&) = delete;
    TThreadPool& operator=(const TThreadPool&) = delete;

    // Queues fn; its result (or the exception it throws) arrives through the future.
    template <class F>
    auto Run(F&& fn) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
        using R = std::invoke_result_t<std::decay_t<F>>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
        auto future = task->get_future();
        Post([task] { (*task)(); });
        return future;
    }
    // Queues a job without a result; an exception it throws is dropped.
    void Post(std::function<void()> job);

    std::size_t ThreadCount() const { return workers_.size(); }
    // Tasks queued or running.
    std::size_t Pending() const;

    // The process-wide pool, created on first use.
    static TThreadPool& Default();

private:
    void Work();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::size_t running_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace quor::os
