// The test helper that runs a body as uid 65534 in a forked child (tests/support/AsNobody.h).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "support/AsNobody.h"

namespace quor {
namespace {

using test::AsNobody;

TEST(AsNobody, AnswersWhatTheBodyWroteAsTheUnprivilegedUser) {
    EXPECT_EQ(AsNobody([] { return std::to_string(::geteuid()) + "/" + std::to_string(::getegid()); }),
              "65534/65534");
    EXPECT_EQ(AsNobody([] { return std::string(100000, 'x'); }), std::string(100000, 'x'));
}

// A child that never ends fails the test with a text that names the hang, and is gone after.
TEST(AsNobody, KillsAChildThatDoesNotEndWithinTheBoundAndSaysSo) {
    const std::string out = AsNobody(
        [] {
            for (;;) ::pause();
            return std::string();
        },
        std::chrono::milliseconds(300));  // not a verdict: the bound under test
    EXPECT_EQ(out.rfind("hung: the child as 65534 did not end within 300 ms and was killed", 0), 0u) << out;
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// A thread of the test that runs (starts, or finishes a task) when the child is forked may hold
// a lock of the allocator that the child then waits for forever: the fork waits until it sleeps.
TEST(AsNobody, ForksOnlyOnceTheOtherThreadsOfTheTestSleep) {
    std::mutex m;
    std::condition_variable cv;
    bool asleep = false, quit = false;
    std::thread busy([&] {  // busy for a while (not a verdict)
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (std::chrono::steady_clock::now() < until) {
        }
        std::unique_lock lock(m);
        asleep = true;
        cv.wait(lock, [&] { return quit; });
    });
    // The child sees the thread as it was when it was forked.
    EXPECT_EQ(AsNobody([&] { return asleep ? std::string() : std::string("forked while the other thread ran"); }), "");
    {
        std::lock_guard lock(m);
        quit = true;
    }
    cv.notify_all();
    busy.join();
}

// A program the body starts and leaves running must not hold the answer open: it would keep the
// test waiting until the program ends.
TEST(AsNobody, AProgramTheBodyLeavesRunningDoesNotHoldTheAnswer) {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);  // the orphaned program comes back to be reaped
    const std::string out = AsNobody([] {
        char sleep[] = "sleep", seconds[] = "20";
        char* argv[] = {sleep, seconds, nullptr};
        pid_t pid = 0;
        if (::posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ) != 0) return std::string("no sleep");
        return std::to_string(pid);
    });
    const pid_t program = static_cast<pid_t>(std::atol(out.c_str()));
    ASSERT_GT(program, 0) << out;
    int status = 0;
    // Still running: the answer came without waiting for it.
    EXPECT_EQ(::waitpid(program, &status, WNOHANG), 0);
    ::kill(program, SIGKILL);
    EXPECT_EQ(::waitpid(program, &status, 0), program);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
}  // namespace quor
