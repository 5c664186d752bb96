/*
 * Checks that a lock lasts as long as some handle to it exists, nests within one thread, and is
 * released by stack unwinding.
 */
#include "xml/SyncBarrier.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace quor {
namespace {

// Probes from a second thread because the section is re-entrant: try_lock on the owning thread
// would succeed and prove nothing. A lock it gets is given back before the join.
bool TakenByAnotherThread(TCriticalSection& cs) {
    std::atomic<bool> got{false};
    std::thread t([&] {
        if (cs.try_lock()) {
            got = true;
            cs.unlock();
        }
    });
    t.join();
    return got;
}

TEST(SyncBarrierTest, HoldsWhileReferencedAndIsReentrant) {
    TCriticalSection cs;
    {
        auto outer = tSyncBarrier::Create(&cs);
        auto copy = outer;
        auto inner = tSyncBarrier::Create(&cs);  // same thread: re-entrant
        EXPECT_FALSE(TakenByAnotherThread(cs));
        inner.reset();
        outer.reset();
        EXPECT_FALSE(TakenByAnotherThread(cs)) << "the copy still holds the lock";
    }
    EXPECT_TRUE(TakenByAnotherThread(cs));
}

TEST(SyncBarrierTest, ReleasedWhenAnExceptionLeavesTheScope) {
    TXmlResourceBarrier barrier;
    try {
        auto lock = barrier.Lock();
        auto again = barrier.Lock();
        // Both nested handles are destroyed before the handler runs, so the two levels are
        // released.
        throw std::runtime_error("x");
    } catch (const std::runtime_error&) {
    }
    // A second thread can take and release the barrier now.
    std::atomic<bool> done{false};
    // Were a level still held, Lock would block here and the join would hang instead of the
    // expectation failing.
    std::thread t([&] {
        auto l = barrier.Lock();
        done = true;
    });
    t.join();
    EXPECT_TRUE(done);
}

TEST(SyncBarrierTest, NullSectionLocksNothing) {
    auto b = tSyncBarrier::Create(nullptr);
    EXPECT_NE(b, nullptr);
}

}  // namespace
}  // namespace quor
