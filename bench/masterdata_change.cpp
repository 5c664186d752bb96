// Record master-data file: what a plain open costs, a sort of 400,000 records, and the upgrade of
// an older file at its first open.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <vector>

#include "RecordBenchFile.h"
#include "masterdata/st_base.h"
#include "support/TempDir.h"

using namespace quor;

namespace {

using bench::BenchFile;
using bench::BenchRec;

// Writes the file directly, without BenchFile: n raw records back to back, with keys 1 to n each
// occurring once. The generator is seeded with the constant 7, so repeated calls with the same n
// produce the same order and the rounds stay comparable.
void WriteShuffled(const std::string& name, int32_t n) {
    std::vector<int32_t> keys(static_cast<std::size_t>(n));
    std::iota(keys.begin(), keys.end(), 1);
    std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
    std::vector<BenchRec> recs(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // The records go out as raw memory, so every byte besides the key is set to zero first,
        // padding included.
        std::memset(&recs[i], 0, sizeof recs[i]);
        recs[i].key = keys[i];
    }
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(recs.data()), static_cast<std::streamsize>(recs.size() * sizeof(BenchRec)));
}

void BM_OpenClose(benchmark::State& state) {
    test::TempDir dir("quor-bench-open");
    WriteShuffled((dir.Path() / "BENCH.DAT").string(), 1000);
    BenchFile f(dir.Path().string() + "/", "BENCH.DAT");
    for (auto _ : state) {
        f.Open();
        f.Close();
    }
}
BENCHMARK(BM_OpenClose)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Sort400k(benchmark::State& state) {
    test::TempDir dir("quor-bench-sort");
    const std::string name = (dir.Path() / "BENCH.DAT").string();
    for (auto _ : state) {
        state.PauseTiming();
        // The previous iteration left the file sorted, so the shuffled one is written again,
        // untimed, to give each sort the same work.
        WriteShuffled(name, 400000);
        BenchFile f(dir.Path().string() + "/", "BENCH.DAT");
        f.IgnoreBackup = true;
        state.ResumeTiming();
        f.Sort();
        // The close is timed with the sort, and so is the destruction of f at the end of the loop
        // body.
        f.Close();
    }
}
// The count is fixed at 5 because the untimed rewriting would otherwise be repeated for as many
// iterations as the library chose.
BENCHMARK(BM_Sort400k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The older layout: the key and 28 bytes; the current one is the bench record.
class UpgradedFile : public BenchFile {
public:
    // The old format is registered during construction, so it is known before the first Open.
    explicit UpgradedFile(const std::string& dir) : BenchFile(dir, "BENCH.DAT") {
        AddOldFormat("BENCHOLD.DAT", 32, "tOld");
        IgnoreBackup = true;
    }
};

void BM_Upgrade100k(benchmark::State& state) {
    test::TempDir dir("quor-bench-upgrade");
    std::vector<uint8_t> old(100000 * 32, 0);
    for (int32_t k = 0; k < 100000; ++k) {
        // Keys run downwards: k = 0 stores 100000 at offset 0, and k = 99999 stores 1 at offset
        // 3,199,968. The other 28 bytes of each record stay zero.
        const int32_t key = 100000 - k;
        std::memcpy(old.data() + static_cast<std::size_t>(k) * 32, &key, 4);
    }
    for (auto _ : state) {
        state.PauseTiming();
        // Clears what the previous iteration left, so that each Open meets only the old-format
        // file.
        for (const auto& e : std::filesystem::directory_iterator(dir.Path())) std::filesystem::remove(e.path());
        {
            // The inner block closes the stream, so all bytes are written out before the file is
            // opened below.
            std::ofstream out(dir.Path() / "BENCHOLD.DAT", std::ios::binary);
            out.write(reinterpret_cast<const char*>(old.data()), static_cast<std::streamsize>(old.size()));
        }
        UpgradedFile f(dir.Path().string() + "/");
        state.ResumeTiming();
        f.Open();
        f.Close();
    }
}
BENCHMARK(BM_Upgrade100k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
