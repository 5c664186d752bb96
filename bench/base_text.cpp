// Costs of the debug-log channel and of the most used conversions.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "base/Conversions.h"
#include "base/TextRoutines.h"
#include "base/winlog.h"
#include "support/TempDir.h"

namespace {

using namespace quor;

// A viewer's socket, found by the channel for the life of the object.
struct ViewerSocket {
    test::TempDir dir{"bench-winlog"};
    int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    ViewerSocket() {
        const std::string path = (dir / "viewer").string();
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
        bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        setenv("QUOR_LOG_VIEWER", path.c_str(), 1);
        CloseLogViewer();
        FindLogViewer();
    }
    ~ViewerSocket() {
        CloseLogViewer();
        unsetenv("QUOR_LOG_VIEWER");
        close(fd);
    }
};

void BM_DebugLogNoViewer(benchmark::State& state) {
    CloseLogViewer();
    for (auto _ : state) DebugLog("TQuorDSAdminADO.Connect", 73);
}
BENCHMARK(BM_DebugLogNoViewer);

// A viewer that reads everything it gets, so that each call really sends.
void BM_DebugLogToViewer(benchmark::State& state) {
    ViewerSocket viewerSocket;
    const int fd = viewerSocket.fd;
    std::string text(static_cast<size_t>(state.range(0)), 'x');
    char buf[300];
    for (auto _ : state) {
        DebugLog(text, 42);
        while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
        }
    }
}
BENCHMARK(BM_DebugLogToViewer)->Arg(40)->Arg(600);

// A viewer that reads in a thread of its own, as a viewer program does: lines per second the
// program logs, and how many of them the viewer got.
void BM_DebugLogToReadingViewer(benchmark::State& state) {
    ViewerSocket viewerSocket;
    const int fd = viewerSocket.fd;
    std::atomic<bool> stop{false};
    std::atomic<int64_t> got{0};
    std::thread viewer([&] {
        timeval wait{0, 100000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        char buf[300];
        while (!stop)
            if (recv(fd, buf, sizeof buf, 0) > 0) ++got;
    });
    int64_t sent = 0;
    for (auto _ : state) {
        DebugLog("TQuorDSAdminADO.Connect", 73);
        ++sent;
    }
    CloseLogViewer();
    ::usleep(200000);
    stop = true;
    viewer.join();
    state.counters["received"] = double(got) / double(sent ? sent : 1);
}
BENCHMARK(BM_DebugLogToReadingViewer)->UseRealTime();

// A viewer that takes one line every 1.2 s while one thread logs 40 lines 50 ms apart (2 s of its
// own work): how long the thread takes in all, and its longest single call.
void BM_DebugLogSlowViewer(benchmark::State& state) {
    for (auto _ : state) {
        ViewerSocket viewerSocket;
        const int fd = viewerSocket.fd;
        std::atomic<bool> stop{false};
        std::thread viewer([&] {
            char buf[300];
            while (!stop) {
                if (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0)
                    for (int i = 0; i < 120 && !stop; ++i) ::usleep(10000);
                else
                    ::usleep(1000);
            }
        });
        double longest = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 40; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            DebugLog("line " + std::to_string(i), 1);
            longest = std::max(longest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
            ::usleep(50000);
        }
        const double total = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        stop = true;
        viewer.join();
        state.counters["total_ms"] = total;
        state.counters["longest_call_ms"] = longest;
    }
}
BENCHMARK(BM_DebugLogSlowViewer)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LongToStr(benchmark::State& state) {
    int32_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(LongToStr(i++ * 7919));
}
BENCHMARK(BM_LongToStr);

void BM_ValInt(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(ValInt(" -1234567"));
}
BENCHMARK(BM_ValInt);

void BM_TryValDouble(benchmark::State& state) {
    double v;
    for (auto _ : state) benchmark::DoNotOptimize(TryValDouble("1234,5678", v));
}
BENCHMARK(BM_TryValDouble);

void BM_FloatToFixedStr(benchmark::State& state) {
    std::string s;
    for (auto _ : state) {
        FloatToFixedStr(0, -6, false, s, 0, 1234.5678);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_FloatToFixedStr);

void BM_Base64RoundTrip(benchmark::State& state) {
    std::string data(static_cast<size_t>(state.range(0)), '\0');
    std::mt19937 rng(1);
    for (char& c : data) c = static_cast<char>(rng());
    for (auto _ : state) benchmark::DoNotOptimize(DecodeBase64(EncodeBase64(data)));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Base64RoundTrip)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
