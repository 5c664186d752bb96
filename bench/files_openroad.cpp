// The main road of opens and copies: a record file opened for writing and closed (both back ends,
// the network-tolerant open too), a file copied and replaced through the network-tolerant
// operations, on a local disk.
#include "RecordBenchFile.h"
#include "files/FBasics.h"
#include "files/FCB.h"
#include "support/TempDir.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// One directory serves every benchmark here; it is made at the first call and then lives until the
// program ends.
quor::test::TempDir& Dir() {
    static quor::test::TempDir dir("quor-bench-openroad");
    return dir;
}

// The lambda runs only at the first call, so the 1000 records with keys 1 to 1000 are written once
// and later calls just return the folder. That first call comes from a benchmark that has already
// set UseMMF, so the file is written under that benchmark's setting.
const std::string& RecordDir() {
    static const std::string d = [] {
        const std::string dir = Dir().Path().string() + "/";
        quor::bench::BenchFile f(dir, "OPEN.DAT");
        f.IgnoreBackup = true;
        f.CreateFile();
        quor::bench::BenchRec r{};
        for (int32_t k = 1; k <= 1000; ++k) {
            r.key = k;
            f.AddEnt(&r);
        }
        f.Close();
        return dir;
    }();
    return d;
}

// Arg 1: the mapped back end, 0: the record-file objects; arg 2: the network-tolerant open.
void OpenForWritingAndClose(benchmark::State& state) {
    const bool saved = quor::UseMMF;
    // UseMMF is a program-wide switch. It is set before f is constructed, stays unchanged while f
    // is in use, and is put back after the loop so that later benchmarks start from the old value.
    quor::UseMMF = state.range(0) == 1;
    quor::bench::BenchFile f(RecordDir(), "OPEN.DAT");
    f.IgnoreBackup = true;
    for (auto _ : state) {
        if (state.range(1) == 1)
            f.NetOpen(false, false);
        else
            f.OpenRW();
        // The size query is timed along with the open and close; DoNotOptimize keeps its result
        // from being discarded.
        benchmark::DoNotOptimize(f.GetSize());
        f.Close();
    }
    quor::UseMMF = saved;
}
BENCHMARK(OpenForWritingAndClose)->Args({1, 0})->Args({1, 1})->Args({0, 0})->Args({0, 1})->Unit(benchmark::kMicrosecond);

void OpenForReadingAndClose(benchmark::State& state) {
    const bool saved = quor::UseMMF;
    quor::UseMMF = state.range(0) == 1;
    quor::bench::BenchFile f(RecordDir(), "OPEN.DAT");
    for (auto _ : state) {
        f.Open();
        benchmark::DoNotOptimize(f.GetSize());
        f.Close();
    }
    quor::UseMMF = saved;
}
BENCHMARK(OpenForReadingAndClose)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void CopyFileNet(benchmark::State& state) {
    // The source is written once, outside the timed loop. The destination stays between
    // iterations, so after the first copy each one meets an existing file.
    const std::string source = Dir().Write("copy/source.bin", std::string(size_t(state.range(0)), 'x')).string();
    const std::string dest = Dir().Path().string() + "/copy/dest.bin";
    for (auto _ : state) quor::CopyFileNet(source, dest);
    // Counts only the payload: 1000 iterations at 4096 bytes report 4,096,000 bytes.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(CopyFileNet)->Arg(4096)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

void ReplaceFileNet(benchmark::State& state) {
    const std::string bytes(size_t(state.range(0)), 'y');
    // The name is the same for both sizes, so the 1 MiB run can start on the file that the
    // 4096-byte run left.
    const std::string target = Dir().Path().string() + "/replaced.bin";
    for (auto _ : state) {
        uint32_t error = 0;
        benchmark::DoNotOptimize(quor::ReplaceFileNet(target, bytes, error));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(ReplaceFileNet)->Arg(4096)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
