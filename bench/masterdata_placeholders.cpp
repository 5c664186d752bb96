// Placeholder replacement over 100,000 description texts, and record reads through the
// record-file-object back end against the mapped back end. Reports texts per second and, for
// the record reads, records per second of each back end and their ratio ("fcb/mapped", the time
// of the object back end over the time of the mapped one: above 1 means slower).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <random>

#include "files/FCB.h"
#include "masterdata/placeholders.lamination.h"
#include "masterdata/placeholders.pavilex.h"
#include "RecordBenchFile.h"
#include "masterdata/st_base.h"
#include "support/TempDir.h"

using namespace quor;

namespace {

constexpr int32_t kTexts = 100000;

// Article descriptions as the master data holds them: mostly plain text, many with a colour or a
// country, some with lot texts, end markers, unknown names and lone markers.
const std::vector<std::string>& Descriptions() {
    static const std::vector<std::string> texts = [] {
        const char* colours[] = {"&RAL9016", "&RAL7016", "&RAL9005", "&RAL6006", "&RAL3000", "&RAL8019"};
        const char* countries[] = {"&DE", "&AT", "&CH", "&NL", "&FR", "&IT"};
        std::mt19937 rnd(42);
        std::vector<std::string> r;
        r.reserve(kTexts);
        for (int32_t i = 0; i < kTexts; ++i) {
            std::string t = "Fensterprofil " + std::to_string(i) + " Aluminium 70 mm";
            switch (rnd() % 8) {
                case 0: t += " " + std::string(colours[rnd() % 6]) + " matt"; break;
                case 1: t = std::string(colours[rnd() % 6]) + "\\/" + colours[rnd() % 6] + " " + t; break;
                case 2: t += ", hergestellt in " + std::string(countries[rnd() % 6]); break;
                case 3: t += " je &1176 (&1281\\n)"; break;
                case 4: t += " &XYZ & Co"; break;
                default: break;  // no placeholder
            }
            r.push_back(std::move(t));
        }
        return r;
    }();
    return texts;
}

void BM_ReplaceDescriptions(benchmark::State& state) {
    const auto& texts = Descriptions();
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (const auto& t : texts) {
            std::string out = TPavilexPlaceHolderHandler::ReplacePlaceholders(t);
            bytes += out.size();
            benchmark::DoNotOptimize(out);
        }
    }
    state.counters["texts/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kTexts, benchmark::Counter::kIsRate);
    benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_ReplaceDescriptions)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LaminationPatterns(benchmark::State& state) {
    const std::string pattern = "%BO\\-%FI\\-%FO\\/%GA %SL\\12";
    for (auto _ : state) {
        for (int32_t i = 0; i < kTexts; ++i) {
            TLaminationPlaceholderTools t;
            std::string out = t.ReplacePlaceholders(pattern);
            benchmark::DoNotOptimize(out);
        }
    }
    state.counters["texts/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kTexts, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LaminationPatterns)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- record reads on both back ends ------------------------------------------------------------

using bench::BenchFile;
using bench::BenchRec;

constexpr int32_t kRecords = 100000;

// The same file of 100,000 records opened once through each back end.
struct Files {
    test::TempDir dir{"quor-bench-fcb"};
    std::unique_ptr<BenchFile> mapped, fcb;
    Files() {
        {
            BenchFile w(dir.Path().string(), "BENCH.DAT");
            w.CreateFile();
            BenchRec r{};
            for (int32_t k = 1; k <= kRecords; ++k) {
                r.key = k * 2;
                w.AddEnt(&r);
            }
        }
        mapped = std::make_unique<BenchFile>(dir.Path().string(), "BENCH.DAT");
        const bool saved = UseMMF.load();
        UseMMF = false;
        fcb = std::make_unique<BenchFile>(dir.Path().string(), "BENCH.DAT");
        UseMMF = saved;
    }
};

Files& Data() {
    static Files f;
    return f;
}

// The switch must match the file in use (a search checks it), so it follows the file being read.
struct BackEndOf {
    explicit BackEndOf(BenchFile& f) : saved(UseMMF.load()) { UseMMF = f.FcbBackEnd() == nullptr; }
    ~BackEndOf() { UseMMF = saved; }
    bool saved;
};

double SequentialSeconds(BenchFile& f) {
    BackEndOf backEnd(f);
    BenchRec r;
    auto t0 = std::chrono::steady_clock::now();
    const int32_t n = f.GetSize();
    for (int32_t i = 1; i <= n; ++i) f.ReadEnt(i, &r);
    benchmark::DoNotOptimize(r);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double FindSeconds(BenchFile& f, uint32_t seed) {
    BackEndOf backEnd(f);
    std::mt19937 rnd(seed);
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 20000; ++i) {
        BenchRec s{};
        s.key = static_cast<int32_t>(rnd() % kRecords + 1) * 2;
        benchmark::DoNotOptimize(f.FindEnt(&s, false));
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Both back ends in the same iteration, so that the load of the machine weighs on both alike.
void BM_SequentialReadsFcbAgainstMapped(benchmark::State& state) {
    Files& d = Data();
    double fcb = 0, mapped = 0;
    for (auto _ : state) {
        mapped += SequentialSeconds(*d.mapped);
        fcb += SequentialSeconds(*d.fcb);
    }
    const double n = static_cast<double>(state.iterations()) * kRecords;
    state.counters["mapped records/s"] = n / mapped;
    state.counters["fcb records/s"] = n / fcb;
    state.counters["fcb/mapped"] = fcb / mapped;
}
BENCHMARK(BM_SequentialReadsFcbAgainstMapped)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RandomFindsFcbAgainstMapped(benchmark::State& state) {
    Files& d = Data();
    double fcb = 0, mapped = 0;
    uint32_t seed = 1;
    for (auto _ : state) {
        mapped += FindSeconds(*d.mapped, seed);
        fcb += FindSeconds(*d.fcb, seed);
        ++seed;
    }
    const double n = static_cast<double>(state.iterations()) * 20000;
    state.counters["mapped finds/s"] = n / mapped;
    state.counters["fcb finds/s"] = n / fcb;
    state.counters["fcb/mapped"] = fcb / mapped;
}
BENCHMARK(BM_RandomFindsFcbAgainstMapped)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
