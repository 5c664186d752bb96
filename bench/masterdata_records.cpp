// Record master-data file: sequential reads, random key finds from several threads, sort-ins.
// Every case reports records per second ("records/s") and, as its label, the view policy it ran.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <random>

#include "RecordBenchFile.h"
#include "masterdata/st_base.h"
#include "support/TempDir.h"

using namespace quor;

namespace {

using bench::BenchFile;
using bench::BenchRec;

constexpr int32_t kRecords = 100000;

struct Shared {
    test::TempDir dir{"quor-bench-md"};
    std::unique_ptr<BenchFile> file;
    Shared() {
        file = std::make_unique<BenchFile>(dir.Path().string(), "BENCH.DAT");
        file->CreateFile();
        BenchRec r{};
        for (int32_t k = 1; k <= kRecords; ++k) {
            r.key = k * 2;
            file->AddEnt(&r);
        }
        file->Close();
    }
};

Shared& Data() {
    static Shared s;
    return s;
}

const char* PolicyName(TMappedFileViewPolicy p) {
    return p == TMappedFileViewPolicy::WholeFile ? "whole-file view" : "moving views";
}

void BM_SequentialReads(benchmark::State& state) {
    BenchFile& f = *Data().file;
    BenchRec r;
    for (auto _ : state) {
        const int32_t n = f.GetSize();
        for (int32_t i = 1; i <= n; ++i) f.ReadEnt(i, &r);
        benchmark::DoNotOptimize(r);
    }
    state.counters["records/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kRecords,
                                                     benchmark::Counter::kIsRate);
    state.SetLabel(PolicyName(MappedFileDefaultViewPolicy));
}
BENCHMARK(BM_SequentialReads)->Unit(benchmark::kMillisecond)->UseRealTime();

// Random key finds from several threads, each through its own mapped file and search state.
// BM_RandomFinds runs the programs' default view policy (a 64-bit build maps one view over the
// whole file); beside it the same with CacheWholeFile switched on, and with the moving views of
// granularity × 16 bytes that a 32-bit build uses, where nearly every deep probe maps a view.
void RandomFinds(benchmark::State& state, bool cacheWholeFile,
                 tEnumFileLockMode mode = tEnumFileLockMode::FileShareFlag) {
    BenchFile& f = *Data().file;
    f.ClearDictionary(CurrentThreadId());  // the thread's mapped file takes the policy in force
    if (cacheWholeFile) f.SetCacheWholeFile(true);
    f.GetThreadMappedFile().SetFileLockMode(mode);
    std::mt19937 rnd(static_cast<unsigned>(state.thread_index() + 1));
    constexpr int kFinds = 20000;
    int64_t found = 0;
    for (auto _ : state) {
        for (int i = 0; i < kFinds; ++i) {
            BenchRec s{};
            s.key = 2 * static_cast<int32_t>(1 + rnd() % kRecords);
            found += f.FindEnt(&s, false) != nullptr;
        }
    }
    if (found != static_cast<int64_t>(state.iterations()) * kFinds) state.SkipWithError("a key was not found");
    state.counters["records/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kFinds,
                                                     benchmark::Counter::kIsRate);
    if (state.thread_index() == 0)
        state.SetLabel(cacheWholeFile                         ? "CacheWholeFile"
                       : mode == tEnumFileLockMode::FileLock ? "FileLock (opens share writing)"
                                                              : PolicyName(MappedFileDefaultViewPolicy));
    f.ClearDictionary(CurrentThreadId());
}

const TMappedFileViewPolicy kProgramPolicy = MappedFileDefaultViewPolicy;
void ProgramPolicy(const benchmark::State&) { MappedFileDefaultViewPolicy = kProgramPolicy; }
void MovingViewPolicy(const benchmark::State&) { MappedFileDefaultViewPolicy = TMappedFileViewPolicy::MovingViews; }

void BM_RandomFinds(benchmark::State& state) { RandomFinds(state, false); }
void BM_RandomFindsWholeFileView(benchmark::State& state) { RandomFinds(state, true); }
void BM_RandomFindsMovingViews(benchmark::State& state) { RandomFinds(state, false); }
// Lock mode FileLock: each find takes the file's length shared and looks whether another process
// changed the file since the last one.
void BM_RandomFindsFileLock(benchmark::State& state) { RandomFinds(state, false, tEnumFileLockMode::FileLock); }
BENCHMARK(BM_RandomFindsFileLock)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RandomFinds)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RandomFindsWholeFileView)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RandomFindsMovingViews)
    ->Setup(MovingViewPolicy)
    ->Teardown(ProgramPolicy)
    ->Threads(1)
    ->Threads(2)
    ->Threads(4)
    ->Threads(8)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_SortIns(benchmark::State& state) {
    constexpr int kSortIns = 10000;
    for (auto _ : state) {
        state.PauseTiming();
        test::TempDir dir("quor-bench-sortin");
        BenchFile f(dir.Path().string(), "SORTIN.DAT");
        f.CreateFile();
        std::mt19937 rnd(7);
        state.ResumeTiming();
        BenchRec r{};
        for (int i = 0; i < kSortIns; ++i) {
            r.key = static_cast<int32_t>(rnd() % 1000000);
            f.SortinEnt(&r);
        }
        state.PauseTiming();
        f.Close();
        state.ResumeTiming();
    }
    state.counters["records/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kSortIns,
                                                     benchmark::Counter::kIsRate);
    state.SetLabel(PolicyName(MappedFileDefaultViewPolicy));
}
BENCHMARK(BM_SortIns)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
