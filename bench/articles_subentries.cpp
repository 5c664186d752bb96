// Article sub-entries on a 100,000-record labour-hour file (25,000 articles with four rows each):
// loading one article's list, saving a list of unchanged size in place, and saving a list two
// entries longer (the two new records merged into their sorted places), sorting two new rows in,
// against the plain append-and-re-sort of the whole file for comparison.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "articles/Kfm.LabourHours.h"
#include "support/TempDir.h"

using namespace quor;

namespace {

constexpr int32_t kArticles = 25000;
constexpr int32_t kRows = 4;

std::string Key(int32_t article) { return "ABC " + std::to_string(100000 + article); }

class Article : public TObject, public IEntryWithColorList {
public:
    explicit Article(std::string key) : fKey(std::move(key)) {}
    tStKey GetNummer() override { return tStKey(fKey); }

private:
    std::string fKey;
};

std::shared_ptr<IKfmLabourHour> Row(const std::string& key, int32_t timeIndex) {
    auto e = std::make_shared<TKfmLabourHour>();
    e->SetKfmKey(key);
    e->SetTimeIndex(timeIndex);
    e->SetMinutesPerPiece(1.5f);
    return e;
}

struct Shared {
    test::TempDir dir{"quor-bench-articles"};
    std::unique_ptr<TFileKfmLabourHour> file;
    std::unique_ptr<TKfmLabourHoursHandler> handler;
    Shared() {
        file = std::make_unique<TFileKfmLabourHour>(dir.Path().string() + "/");
        file->IgnoreBackup = true;
        file->CreateFile();
        file->OpenRW();
        for (int32_t a = 0; a < kArticles; ++a)
            for (int32_t t = 1; t <= kRows; ++t) {
                TKfmLabourHourRec r = std::dynamic_pointer_cast<TKfmLabourHour>(Row(Key(a), t * 10))->Rec();
                file->AddEnt(&r);
            }
        handler = std::make_unique<TKfmLabourHoursHandler>(file.get());
    }
};

Shared& Data() {
    static Shared s;
    return s;
}

void BM_LoadOneArticle(benchmark::State& state) {
    Shared& d = Data();
    auto article = std::make_shared<Article>(Key(kArticles / 2));
    for (auto _ : state) {
        TKfmLabourHourList list;
        d.handler->FillSubEntryList(article, list);
        benchmark::DoNotOptimize(list.Count());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_SaveUnchangedSize(benchmark::State& state) {
    Shared& d = Data();
    const std::string key = Key(kArticles / 3);
    TKfmLabourHourList list;
    for (int32_t t = 1; t <= kRows; ++t) list.Add(Row(key, t * 10));
    for (auto _ : state) d.handler->SaveSubEntries(tStKey(key), list);
    state.SetItemsProcessed(state.iterations());
}

// Saves the article's list with two more rows (two records merged in); the list is cut back to
// four rows outside the timing.
void BM_SaveTwoMore(benchmark::State& state) {
    Shared& d = Data();
    const std::string key = Key(kArticles / 4);
    TKfmLabourHourList longer, back;
    for (int32_t t = 1; t <= kRows + 2; ++t) longer.Add(Row(key, t * 10));
    for (int32_t t = 1; t <= kRows; ++t) back.Add(Row(key, t * 10));
    for (auto _ : state) {
        d.handler->SaveSubEntries(tStKey(key), longer);
        state.PauseTiming();
        d.handler->SaveSubEntries(tStKey(key), back);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations());
}

// Two new rows of an article put into the file by `put`; cut back outside the timing.
template <class Put>
void TwoNewRows(benchmark::State& state, Put put) {
    Shared& d = Data();
    const std::string key = Key(kArticles / 4);
    TKfmLabourHourList two, back;
    for (int32_t t = kRows + 1; t <= kRows + 2; ++t) two.Add(Row(key, t * 10));
    for (int32_t t = 1; t <= kRows; ++t) back.Add(Row(key, t * 10));
    for (auto _ : state) {
        put(d, two);
        state.PauseTiming();
        d.handler->SaveSubEntries(tStKey(key), back);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations());
}

// Sorted in, as an article's save sorts in its lists.
void BM_SortInTwo(benchmark::State& state) {
    TwoNewRows(state, [](Shared& d, TKfmLabourHourList& two) { d.handler->SortInSubEntries(two); });
}

// For comparison: the two records appended and the whole file re-sorted.
void BM_AppendTwoAndResortWholeFile(benchmark::State& state) {
    TwoNewRows(state, [](Shared& d, TKfmLabourHourList& two) {
        d.handler->AddSubEntries(two);
        d.file->SortFile(true);
    });
}

BENCHMARK(BM_LoadOneArticle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveUnchangedSize)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveTwoMore)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SortInTwo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppendTwoAndResortWholeFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
