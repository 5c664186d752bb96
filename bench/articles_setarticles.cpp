// The reverse set-article search (in which sets is an article a member?) over a 100,000-record
// set-article file: 25,000 sets of four members each, the members drawn from 5,000 articles.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "articles/Kfm.SetArticles.h"
#include "support/TempDir.h"

using namespace quor;

namespace {

constexpr int32_t kSets = 25000;
constexpr int32_t kMembers = 4;
constexpr int32_t kArticles = 5000;

std::string SetKey(int32_t s) { return "SET " + std::to_string(100000 + s); }
std::string MemberKey(int32_t m) { return "ART " + std::to_string(100000 + m); }

struct Shared {
    test::TempDir dir{"quor-bench-setarticles"};
    std::unique_ptr<TFileKfmSetArticle> file;
    Shared() {
        file = std::make_unique<TFileKfmSetArticle>(dir.Path().string() + "/");
        file->IgnoreBackup = true;
        file->CreateFile();
        file->OpenRW();
        for (int32_t s = 0; s < kSets; ++s)
            for (int32_t m = 0; m < kMembers; ++m) {
                TKfmSetArticle a;
                a.SetKfmKey(SetKey(s));
                a.SetKfmSetArticleKey(MemberKey((s * kMembers + m) % kArticles));
                a.SetSetArticleOption(tSetArticleOption::CanBeInSet);
                TKfmSetArticleRec r = a.Rec();
                file->AddEnt(&r);
            }
    }
};

Shared& Data() {
    static Shared s;
    return s;
}

// Every set key that holds one article (20 hits spread over the whole file).
void BM_AllSetKeysForSetArticleKey(benchmark::State& state) {
    Shared& d = Data();
    int32_t i = 0;
    for (auto _ : state) {
        std::vector<std::string> keys;
        d.file->FillListWithAllSetKeysForSetArticleKey(MemberKey(i++ % kArticles), &keys);
        benchmark::DoNotOptimize(keys.data());
    }
    state.SetItemsProcessed(state.iterations() * kSets * kMembers);
}
BENCHMARK(BM_AllSetKeysForSetArticleKey)->Unit(benchmark::kMillisecond);

// The first set holding an article that is in none: the whole file is read.
void BM_FirstSetArticleMissing(benchmark::State& state) {
    Shared& d = Data();
    for (auto _ : state) benchmark::DoNotOptimize(d.file->FindFirstSetArticle("NONE", false));
    state.SetItemsProcessed(state.iterations() * kSets * kMembers);
}
BENCHMARK(BM_FirstSetArticleMissing)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
