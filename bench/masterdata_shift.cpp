// Record master-data file: a sort-in and a delete in a file of 60,000 records of 256 bytes (an
// article save and an article's deletion), each a shift of the records behind the place; an import
// of 20,000 such records into a new file, sorted in one by one in their order (each goes last) or
// appended.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "masterdata/st_base.h"
#include "support/TempDir.h"

using namespace quor;

namespace {

constexpr int32_t kRecords = 60000;

#pragma pack(push, 1)
struct WideRec {
    int32_t key;
    char body[252];
};
#pragma pack(pop)

class WideFile : public tStammFile {
public:
    WideFile(const std::string& dir, const std::string& name) : tStammFile(dir, name, sizeof(WideRec)) {}
    int32_t Gleich(const void* a, const void* b) override {
        int32_t x, y;
        std::memcpy(&x, a, 4);
        std::memcpy(&y, b, 4);
        return x == y ? 0 : (x < y ? -2 : 2);
    }
};

void BM_SortInThenDelete(benchmark::State& state) {
    const bool mapped = state.range(0) != 0;
    const bool savedMMF = UseMMF;
    UseMMF = mapped;
    {
        test::TempDir dir("quor-bench-shift");
        WideFile f(dir.Path().string() + "/", "WIDE.DAT");
        f.IgnoreBackup = true;
        f.CreateFile();
        WideRec r{};
        for (int32_t k = 1; k <= kRecords; ++k) {
            r.key = 2 * k;
            std::memset(r.body, static_cast<char>(k), sizeof r.body);
            f.AddEnt(&r);
        }
        f.Close();
        f.OpenRW();
        std::mt19937 rnd(7);
        for (auto _ : state) {
            r.key = 2 * static_cast<int32_t>(1 + rnd() % kRecords) + 1;  // between two records
            const int32_t at = f.SortinEnt(&r);
            f.DeleteEnt(at);
        }
        f.Close();
    }
    UseMMF = savedMMF;
    state.SetLabel(mapped ? "mapped, sort-in + delete" : "record-file objects, sort-in + delete");
}
BENCHMARK(BM_SortInThenDelete)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(60)->UseRealTime();

// range(0): mapped views or record-file objects; range(1): sorted in or appended.
void BM_Import20k(benchmark::State& state) {
    constexpr int32_t kImport = 20000;
    const bool mapped = state.range(0) != 0, sortIn = state.range(1) != 0;
    const bool savedMMF = UseMMF;
    UseMMF = mapped;
    for (auto _ : state) {
        state.PauseTiming();
        test::TempDir dir("quor-bench-import");
        WideFile f(dir.Path().string() + "/", "IMPORT.DAT");
        f.IgnoreBackup = true;
        f.CreateFile();
        f.OpenRW();
        WideRec r{};
        state.ResumeTiming();
        for (int32_t k = 1; k <= kImport; ++k) {
            r.key = k;
            std::memset(r.body, static_cast<char>(k), sizeof r.body);
            if (sortIn)
                f.SortinEnt(&r);
            else
                f.AddEnt(&r);
        }
        f.Close();
    }
    UseMMF = savedMMF;
    state.counters["records/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kImport, benchmark::Counter::kIsRate);
    state.SetLabel(std::string(mapped ? "mapped, " : "record-file objects, ") + (sortIn ? "sorted in" : "appended"));
}
BENCHMARK(BM_Import20k)
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
