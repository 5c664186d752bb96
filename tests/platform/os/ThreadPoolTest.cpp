/*
 * Checks that a task's result or exception reaches the caller through the future from Run, and
 * that destroying a pool first finishes the tasks queued with Post.
 */
#include "platform/os/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace quor::os {
namespace {

TEST(ThreadPool, ResultsAndExceptionsComeBackThroughTheFuture) {
    TThreadPool pool(2);
    auto ok = pool.Run([] { return 6 * 7; });
    auto bad = pool.Run([]() -> int { throw std::runtime_error("boom"); });
    EXPECT_EQ(ok.get(), 42);
    try {
        bad.get();
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "boom");
    }
}

TEST(ThreadPool, RunsEveryQueuedTaskBeforeItEnds) {
    std::atomic<int> count{0};
    {
        // The inner scope destroys the pool before count is read, so no task is still running
        // then.
        TThreadPool pool(3);
        for (int i = 0; i < 200; ++i) pool.Post([&] { ++count; });
    }
    EXPECT_EQ(count.load(), 200);
    EXPECT_GE(TThreadPool::Default().ThreadCount(), 2u);
}

}  // namespace
}  // namespace quor::os
