// Price variants on 100,000 articles with three price variants: adding one article to the article
// file and every variant file (sorted in, with its lists), and rewriting every article record with
// the current variants merged in, and deleting one article from the article file and every variant file.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "articles/Kfm.Registrations.h"
#include "articles/KfmFixture.h"
#include "suppliers/Variants.h"
#include "support/TempDir.h"

using namespace quor;
namespace fs = std::filesystem;

namespace {

constexpr int kArticles = 100000;

// The master data set, built once and then only copied. The registrations come first, before any
// article file is created.
struct Shared {
    test::TempDir folder{"quor-bench-variants"};
    Shared() {
        InitializeKfmColorEntries();
        InitializeKfmEntries();
        const std::string dir = folder.Path().string() + "/";
        {
            // The inner scope destroys the article file object before its colour file is copied
            // for the variants below.
            auto f = tFileKfm::CreateWithoutCostumerKfm(dir);
            test::BuildKfmFixture(*f, kArticles);
        }
        // Each variant file holds every article, its colour file the articles' colours.
        std::vector<tStKfmPS> ps(kArticles);
        // Fixture keys count from 1, so index 0 gets the key of article 1. The memset leaves every
        // field not set here at zero.
        for (int i = 0; i < kArticles; ++i) {
            std::memset(static_cast<void*>(&ps[i]), 0, sizeof ps[i]);
            ps[i].Nummer = tStKey(test::KfmFixtureKey(i + 1));
            ps[i].Waehr = tStWaehrKey("EUR");
            ps[i].Version = 1;
        }
        test::WriteRecords(dir + "P80.DAT", ps);
        for (const char* ext : {"_P1", "_P2", "_P3"}) {
            test::WriteRecords(dir + tFileKfmPS::FileNameFor(ext), ps);
            fs::copy_file(dir + "KFMC112.DAT", dir + tFileKfmPS::ColorFileNameFor(ext));
            // Opening and closing the stream creates an empty discount group file.
            std::ofstream(dir + tFileKfmPS::DiscountGroupFileNameFor(ext)).close();
        }
        std::ofstream(dir + "VARIANTS.INI") << "[VARS]\nPREISVAR=2\n[COMMON]\nP1=A\nP2=B\nP3=C\n";
    }
};

// Built on the first call and kept until the program ends, so all benchmarks share one data set.
Shared& Data() {
    static Shared s;
    return s;
}

// A private copy of the master folder, because the benchmarks change the files and each pass has
// to start from the same state. The member order matters: variants is given a raw pointer to kfm,
// and both work in dir, so destruction in reverse order takes variants first and the folder last.
struct Work {
    test::TempDir dir{"quor-bench-variants-work"};
    std::unique_ptr<tFileKfm> kfm;
    std::unique_ptr<TVariants> variants;
    Work() {
        for (const auto& e : fs::directory_iterator(Data().folder.Path()))
            fs::copy(e.path(), dir.Path() / e.path().filename());
        kfm = tFileKfm::CreateWithoutCostumerKfm(dir.Path().string() + "/");
        variants = std::make_unique<TVariants>(dir.Path().string() + "/", kfm.get());
    }
};

void BM_AddOneArticleToMainAndThreeVariants(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Work w;
        auto e = std::make_shared<TKfmEntry>(ArticleFileHandlers(*w.kfm));
        tStKfm r = test::KfmFixtureRecord(kArticles / 2);
        // Record 50,000 serves as the template, and its key with an A appended becomes the new
        // key, which puts the insertion near the middle of the files rather than at the end.
        r.Nummer = tStKey(test::KfmFixtureKey(kArticles / 2) + "A");
        e->SetRecord(&r);
        // The entry then has exactly three colours, C1 to C3, at prices 1 to 3.
        e->ClearColorList();
        for (int c = 1; c <= 3; ++c) {
            auto ce = e->AddColor();
            ce->SetColorKey("C" + std::to_string(c));
            ce->SetPrice(static_cast<float>(c));
        }
        state.ResumeTiming();
        w.variants->KfmSortInEntToAllVariants(*e, false);
        // Closing is inside the measured part, so work put off until the files are closed is
        // counted as well.
        w.variants->KfmClose();
        state.PauseTiming();
        // Variants goes before kfm because it was constructed with a pointer to it.
        w.variants.reset();
        w.kfm.reset();
        state.ResumeTiming();
    }
}
// The count is fixed because each pass copies the whole folder with the clock stopped; the library
// chooses its own count from measured time alone and could repeat that copy many times.
BENCHMARK(BM_AddOneArticleToMainAndThreeVariants)->Unit(benchmark::kMillisecond)->Iterations(5);

// Deleting one article from the article file and every variant file.
void BM_DeleteOneArticleFromMainAndThreeVariants(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Work w;
        state.ResumeTiming();
        // Takes an entry from the middle, so about half of the articles lie behind it.
        w.variants->KfmDeleteEnt(kArticles / 2);
        w.variants->KfmClose();
        state.PauseTiming();
        w.variants.reset();
        w.kfm.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DeleteOneArticleFromMainAndThreeVariants)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_KfmCompleteKfmDat(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Work w;
        state.ResumeTiming();
        w.variants->KfmCompleteKfmDat();
        state.PauseTiming();
        w.variants.reset();
        w.kfm.reset();
        state.ResumeTiming();
    }
    // One pass handles all 100,000 articles, so the reported rate is articles per second.
    state.SetItemsProcessed(state.iterations() * kArticles);
}
BENCHMARK(BM_KfmCompleteKfmDat)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
