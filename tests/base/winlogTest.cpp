#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/winlog.h"
#include "support/TempDir.h"

namespace quor {
namespace {

// A log viewer stand-in: a datagram socket bound in a private folder, found through
// QUOR_LOG_VIEWER.
class LogViewer : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = (dir_ / "viewer").string();
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd_, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path_.c_str(), sizeof(addr.sun_path) - 1);
        ASSERT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        setenv("QUOR_LOG_VIEWER", path_.c_str(), 1);
        CloseLogViewer();
    }
    void TearDown() override {
        CloseLogViewer();
        unsetenv("QUOR_LOG_VIEWER");
        close(fd_);
    }

    // Every datagram waiting at the viewer, as raw bytes.
    std::vector<std::string> Received() {
        std::vector<std::string> out;
        char buf[1024];
        for (;;) {
            ssize_t n = recv(fd_, buf, sizeof(buf), MSG_DONTWAIT);
            if (n < 0) break;
            out.emplace_back(buf, static_cast<size_t>(n));
        }
        return out;
    }

    // A viewer's loop: "thread T line I" lines into got[T], Show after each record taken, until
    // everything is sent and nothing more comes.
    void ReadThreadLines(std::vector<std::vector<int>>& got, const std::atomic<bool>& sent,
                         const std::function<void()>& Show) {
        timeval wait{0, 200000};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        char buf[300];
        for (;;) {
            const ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n < 0) {
                if (sent) break;
                continue;
            }
            int t = -1, i = -1;
            if (n == 264 && std::sscanf(buf + 9, "thread %d line %d", &t, &i) == 2 && t >= 0 &&
                t < static_cast<int>(got.size()))
                got[static_cast<std::size_t>(t)].push_back(i);
            Show();
        }
    }

    static std::string Expected(int32_t category, const std::string& text) {
        std::string r(264, '\0');
        r[4] = static_cast<char>(category & 0xFF);
        r[5] = static_cast<char>((category >> 8) & 0xFF);
        r[6] = static_cast<char>((category >> 16) & 0xFF);
        r[7] = static_cast<char>((category >> 24) & 0xFF);
        r[8] = static_cast<char>(text.size());
        r.replace(9, text.size(), text);
        return r;
    }

    static bool WaitUntil(const std::function<bool()>& Done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);  // a hang
        while (!Done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    test::TempDir dir_{"winlog"};
    std::string path_;
    int fd_ = -1;
};

TEST_F(LogViewer, RecordIsExactBytes) {
    InitializeWinlog();
    ASSERT_TRUE(LogViewerFound());
    DebugLog("Hällo", 0x01020304);
    DebugLog("", 43);
    DebugLog("x", -1);
    auto got = Received();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], Expected(0x01020304, "H\xC3\xA4llo"));
    EXPECT_EQ(got[1], Expected(43, ""));
    EXPECT_EQ(got[2], Expected(-1, "x"));
}

TEST_F(LogViewer, LongTextGoesInPiecesOf255Characters) {
    ASSERT_TRUE(FindLogViewer());
    std::string text;
    for (int i = 0; i < 600; ++i) text += static_cast<char>('a' + i % 26);
    TLogRecord last{};
    DebugLog(text, 575, last);
    auto got = Received();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], Expected(575, text.substr(0, 255)));
    EXPECT_EQ(got[1], Expected(575, text.substr(255, 255)));
    EXPECT_EQ(got[2], Expected(575, text.substr(510)));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&last), sizeof(last)), got[2]);

    DebugLog(std::string(255, 'z'), 1);
    EXPECT_EQ(Received().size(), 1u);
}

TEST_F(LogViewer, TwoByteCharactersAreCountedAsCharactersAndCutAtByte255) {
    ASSERT_TRUE(FindLogViewer());
    std::string text;
    for (int i = 0; i < 255; ++i) text += "\xC3\xA4";  // 255 characters, 510 bytes
    DebugLog(text, 7);
    auto got = Received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], Expected(7, text.substr(0, 255)));
}

TEST_F(LogViewer, FinalizationTraces) {
    ASSERT_TRUE(FindLogViewer());
    TraceFinalizationStart("PATHES", 0);
    TraceFinalizationStart("TSingleton<TFoo>", 1);
    TraceFinalizationStart("x", 2);
    TraceFinalizationEnd("PATHES");
    auto got = Received();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], Expected(99, "Finalization (Unit) of PATHES - Start"));
    EXPECT_EQ(got[1], Expected(99, "Finalization (Class Destructor) of TSingleton<TFoo> - Start"));
    EXPECT_EQ(got[2], Expected(99, "Finalization (Not implemented) of x - Start"));
    EXPECT_EQ(got[3], Expected(99, "Finalization of PATHES - End"));
    EXPECT_EQ(FinalizationKindText(255), "Not implemented");
}

// A viewer that reads as a real one does, spending time on every line, while several threads
// log: every line arrives, and the lines of each thread in their order.
TEST_F(LogViewer, BusyViewerLosesNothingFromSeveralThreads) {
    ASSERT_TRUE(FindLogViewer());
    constexpr int kThreads = 4, kLines = 1500;
    std::vector<std::vector<int>> got(kThreads);
    std::atomic<bool> sent{false};
    std::thread viewer([&] {
        ReadThreadLines(got, sent, [] {
            // Showing the line (not a verdict).
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
            while (std::chrono::steady_clock::now() < until) {}
        });
    });
    std::vector<std::thread> loggers;
    for (int t = 0; t < kThreads; ++t)
        loggers.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) DebugLog("thread " + std::to_string(t) + " line " + std::to_string(i), 1);
        });
    for (auto& l : loggers) l.join();
    sent = true;
    viewer.join();
    std::vector<int> all(kLines);
    for (int i = 0; i < kLines; ++i) all[i] = i;
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(got[t].size(), size_t(kLines)) << "thread " << t;
        EXPECT_EQ(got[t], all) << "thread " << t;
    }
}

// A viewer that keeps up but pauses now and then (a busy machine), while several threads wait
// for it at once: the pauses are not a stalled viewer, and every line arrives.
TEST_F(LogViewer, ViewerPausedNowAndThenWhileThreadsWaitLosesNothing) {
    ASSERT_TRUE(FindLogViewer());
    struct Case {
        int pauses, pauseMs;
    };
    // One pause shorter than the bound that four threads wait through at once; pauses that
    // together last longer than the bound, with the viewer keeping up in between.
    for (const Case k : {Case{1, 600}, Case{3, 450}}) {
        SCOPED_TRACE(std::to_string(k.pauses) + " pauses of " + std::to_string(k.pauseMs) + " ms");
        constexpr int kThreads = 4, kLines = 1500;
        std::vector<std::vector<int>> got(kThreads);
        std::atomic<bool> sent{false};
        std::thread viewer([&] {
            int taken = 0;
            ReadThreadLines(got, sent, [&] {
                if (++taken % (kThreads * kLines / (k.pauses + 1)) == 0 && taken < kThreads * kLines)
                    std::this_thread::sleep_for(std::chrono::milliseconds(k.pauseMs));
            });
        });
        const uint64_t before = LogViewerWaitsRunOut();
        std::vector<std::thread> loggers;
        for (int t = 0; t < kThreads; ++t)
            loggers.emplace_back([t] {
                for (int i = 0; i < kLines; ++i) DebugLog("thread " + std::to_string(t) + " line " + std::to_string(i), 1);
            });
        for (auto& l : loggers) l.join();
        sent = true;
        viewer.join();
        EXPECT_EQ(LogViewerWaitsRunOut() - before, 0u);
        for (int t = 0; t < kThreads; ++t) EXPECT_EQ(got[t].size(), size_t(kLines)) << "thread " << t;
    }
}

// A viewer that stops reading, or ends, never holds the program: a flood goes through within a
// bounded time, and once the viewer reads again it gets every line again.
TEST_F(LogViewer, HungOrEndedViewerDoesNotHoldTheProgram) {
    ASSERT_TRUE(FindLogViewer());
    const auto start = std::chrono::steady_clock::now();
    const uint64_t before = LogViewerWaitsRunOut();
    for (int i = 0; i < 2000; ++i) DebugLog("flood", 1);
    // Waiting for every line would take 2000 bounds (over half an hour); the program waits once.
    EXPECT_LE(LogViewerWaitsRunOut() - before, 1u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(5));
    EXPECT_FALSE(Received().empty());

    // Reading again: nothing more is lost.
    std::atomic<bool> sent{false};
    int lines = 0;
    std::thread viewer([&] {
        timeval wait{0, 200000};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        char buf[300];
        for (;;) {
            if (recv(fd_, buf, sizeof buf, 0) >= 0) ++lines;
            else if (sent) break;
        }
    });
    for (int i = 0; i < 500; ++i) DebugLog("again", 1);
    sent = true;
    viewer.join();
    EXPECT_EQ(lines, 500);

    // The viewer ends: nothing waits.
    close(fd_);
    fd_ = -1;
    const auto ended = std::chrono::steady_clock::now();
    const uint64_t beforeEnd = LogViewerWaitsRunOut();
    for (int i = 0; i < 2000; ++i) DebugLog("after the end", 1);
    EXPECT_LE(LogViewerWaitsRunOut() - beforeEnd, 1u);
    EXPECT_LT(std::chrono::steady_clock::now() - ended, std::chrono::minutes(5));
}

// A viewer that takes a line now and then, and never all that waits: the program waits for it
// once (the first record that runs out of time), not once a line; lines it has no room for are
// dropped meanwhile. Once it has taken everything it was sent, it gets every line again. The
// viewer takes a line when the test lets it, so that no thread's speed decides the order.
TEST_F(LogViewer, ViewerThatTakesALineNowAndThenCostsOneBoundInAll) {
    ASSERT_TRUE(FindLogViewer());
    const int oldBound = SetLogViewerWaitBound(150);
    std::atomic<bool> slow{true}, stop{false};
    std::atomic<int> taken{0}, allowed{0}, again{0};
    std::thread viewer([&] {
        timeval wait{0, 20000};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        char buf[300];
        while (!stop) {
            if (slow && taken >= allowed) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            const ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n < 0) continue;
            ++taken;
            if (n == 264 && std::strncmp(buf + 9, "again", 5) == 0) ++again;
        }
    });
    // One line in five is taken: the channel fills up all the same and a record runs out of time.
    const uint64_t before = LogViewerWaitsRunOut();
    int lines = 0;
    for (; lines < 40 || (LogViewerWaitsRunOut() == before && lines < 100000); ++lines) {
        DebugLog("line " + std::to_string(lines), 1);
        if (lines % 5 == 4) {
            ++allowed;
            if (!WaitUntil([&] { return taken == allowed; })) {
                ADD_FAILURE() << "the viewer did not take its line";
                break;
            }
        }
    }
    EXPECT_EQ(LogViewerWaitsRunOut() - before, 1u);
    EXPECT_LT(taken.load(), lines);

    // The viewer keeps up again: once it has taken all it was sent, no line is lost (the program
    // waits as long as a busy machine keeps the viewer from its socket).
    SetLogViewerWaitBound(120000);
    slow = false;
    char probe;
    ASSERT_TRUE(WaitUntil([&] { return recv(fd_, &probe, 1, MSG_PEEK | MSG_DONTWAIT) < 0; }));
    for (int i = 0; i < 300; ++i) DebugLog("again " + std::to_string(i), 1);
    EXPECT_TRUE(WaitUntil([&] { return again == 300; }));
    stop = true;
    viewer.join();
    EXPECT_EQ(again.load(), 300);
    EXPECT_EQ(LogViewerWaitsRunOut() - before, 1u);
    SetLogViewerWaitBound(oldBound);
}

TEST_F(LogViewer, NothingIsSentWithoutAViewerAtStartUp) {
    setenv("QUOR_LOG_VIEWER", (dir_ / "nobody").c_str(), 1);
    InitializeWinlog();
    EXPECT_FALSE(LogViewerFound());
    // A viewer that appears later is not used until the channel looks again.
    setenv("QUOR_LOG_VIEWER", path_.c_str(), 1);
    DebugLog("lost", 1);
    EXPECT_TRUE(Received().empty());
}

TEST_F(LogViewer, OnlyASocketOfTheSameUserIsUsed) {
    // A regular file and a link to the real socket are not taken.
    dir_.Write("plain", "");
    setenv("QUOR_LOG_VIEWER", (dir_ / "plain").c_str(), 1);
    EXPECT_FALSE(FindLogViewer());
    ASSERT_EQ(symlink(path_.c_str(), (dir_ / "link").c_str()), 0);
    setenv("QUOR_LOG_VIEWER", (dir_ / "link").c_str(), 1);
    EXPECT_FALSE(FindLogViewer());

    if (geteuid() != 0) GTEST_SKIP() << "changing a socket's owner needs root";
    ASSERT_EQ(chown(path_.c_str(), 65534, 65534), 0);
    setenv("QUOR_LOG_VIEWER", path_.c_str(), 1);
    EXPECT_FALSE(FindLogViewer());
}

TEST(LogViewerPath, DefaultsToTheRuntimeFolder) {
    unsetenv("QUOR_LOG_VIEWER");
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    std::string old = run ? run : "";
    setenv("XDG_RUNTIME_DIR", "/run/user/1234", 1);
    EXPECT_EQ(LogViewerSocketPath(), "/run/user/1234/TfmQuorLog");
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(LogViewerSocketPath(), "/tmp/TfmQuorLog-" + std::to_string(geteuid()));
    if (run) setenv("XDG_RUNTIME_DIR", old.c_str(), 1);
}

}  // namespace
}  // namespace quor
