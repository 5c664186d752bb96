// Small reads through the 128 KiB buffered stream against a plain file stream, record reads of a
// paged record file against unpaged ones, and the cost of case-insensitive path resolution.
#include "files/BufferedFileStream.h"
#include "files/FCB.h"
#include "platform/os/Files.h"
#include "platform/os/PathResolve.h"
#include "support/TempDir.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>

namespace {

quor::test::TempDir& Dir() {
    static quor::test::TempDir dir("quor-bench-files");
    return dir;
}

const std::string& DataFile() {
    static std::string f = Dir().Write("Data/Stream.BIN", std::string(4 << 20, 'x')).string();
    return f;
}

template <class Stream>
void SmallReads(benchmark::State& state) {
    char buf[16];
    for (auto _ : state) {
        Stream s(DataFile(), quor::os::fmOpenRead);
        int64_t total = 0;
        for (int32_t n; (n = s.Read(buf, sizeof buf)) > 0;) total += n;
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(state.iterations() * (4 << 20));
}
BENCHMARK_TEMPLATE(SmallReads, quor::TBufferedFileStream)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(SmallReads, quor::os::TFileStream)->Unit(benchmark::kMillisecond);

void RecordReads(benchmark::State& state) {
    const bool paged = state.range(0) != 0;
    static std::string f = Dir().Write("records.dat", std::string(50 * 20000, 'r')).string();
    quor::tObjectFCB fcb(f, true, 50);
    fcb.Open();
    if (paged) fcb.UseBigBuffer();
    std::mt19937 rng(1);
    char rec[50];
    int32_t at = 1;
    for (auto _ : state) {
        // Mostly near the last record, now and then far away: the access pattern of a list view.
        at = (rng() % 16 == 0) ? int32_t(rng() % 20000) + 1 : std::min(20000, std::max(1, at + int32_t(rng() % 21) - 10));
        fcb.ReadEnt(at, rec);
        benchmark::DoNotOptimize(rec);
    }
}
BENCHMARK(RecordReads)->Arg(0)->Arg(1);

void ResolvePath(benchmark::State& state) {
    DataFile();
    const std::string exact = (Dir().Path() / "Data/Stream.BIN").string();
    const std::string folded = (Dir().Path() / "DATA/stream.bin").string();
    const std::string& p = state.range(0) ? folded : exact;
    for (auto _ : state) benchmark::DoNotOptimize(quor::os::ResolvePath(p));
}
BENCHMARK(ResolvePath)->Arg(0)->Arg(1);

// An existing file opened and closed: what every open pays for its checks (a placement left
// under the name, the file's type, the share mode).
void OpenClose(benchmark::State& state) {
    const std::string& f = DataFile();
    for (auto _ : state) {
        const auto h = quor::os::CreateFile(f, quor::os::GENERIC_READ, quor::os::FILE_SHARE_READ, quor::os::OPEN_EXISTING);
        benchmark::DoNotOptimize(h);
        quor::os::CloseHandle(h);
    }
}
BENCHMARK(OpenClose);

}  // namespace

BENCHMARK_MAIN();
