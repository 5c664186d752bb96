// The article master file with 100,000 articles and their lists: the conversion from the
// 732-byte format up to today's (three format steps with the colour and labour-hour sub-files),
// the whole way down and up again with every record checked, finding an article by key, and
// reading every record.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "articles/Kfm.Entry.h"
#include "articles/Kfm.Registrations.h"
#include "articles/KfmConvertEnv.h"
#include "articles/KfmFixture.h"
#include "support/TempDir.h"

using namespace quor;
namespace fs = std::filesystem;

namespace {

constexpr int kArticles = 100000;

struct Shared {
    test::TempDir newest{"quor-bench-kfm114"};
    test::TempDir oldest{"quor-bench-kfm90"};
    std::vector<TKfmOverride> overrides;
    Shared() {
        InitializeKfmColorEntries();
        InitializeKfmEntries();
        test::ConvertEnv env;
        env.globalDefault = test::kKfmFixtureDefaultLength;
        tFileKfm f(newest.Path().string() + "/");
        test::BuildKfmFixture(f, kArticles);
        overrides = test::ReadOverrides(*f.OverrideStore());
        for (const auto& e : fs::directory_iterator(newest.Path())) fs::copy(e.path(), oldest.Path() / e.path().filename());
        tFileKfm old(oldest.Path().string() + "/");
        old.DowngradeFormat(11, 0, 0, 54);
        // The first downgrade keeps the sources under other names; only the old format stays.
        for (const auto& e : fs::directory_iterator(oldest.Path()))
            if (e.path().extension() != ".DAT") fs::remove(e.path());
    }
};

Shared& Data() {
    static Shared s;
    return s;
}

void CopyFolder(const fs::path& from, const fs::path& to) {
    for (const auto& e : fs::directory_iterator(from)) fs::copy(e.path(), to / e.path().filename());
}

// KFM90 -> KFM110 -> KFM113 -> KFM114, with the colour and labour-hour sub-files converted on
// the way and the customer overrides made again.
void BM_Kfm90To114(benchmark::State& state) {
    Shared& d = Data();
    test::ConvertEnv env;
    for (auto _ : state) {
        state.PauseTiming();
        test::TempDir work("quor-bench-kfmup");
        CopyFolder(d.oldest.Path(), work.Path());
        auto f = std::make_unique<tFileKfm>(work.Path().string() + "/");
        state.ResumeTiming();
        f->CheckOldFormats();
        f->CreateRelatedFilesIfNotExist();
        f->Close();
        state.PauseTiming();
        f.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kArticles);
}
BENCHMARK(BM_Kfm90To114)->Unit(benchmark::kMillisecond)->Iterations(3);

// Down to KFM90 and up again; the counter "identical" is 1 when every article record, every
// sub-file and every override came back as the older formats allow.
void BM_RoundTripChecked(benchmark::State& state) {
    Shared& d = Data();
    test::ConvertEnv env;
    int64_t identical = 1;
    for (auto _ : state) {
        state.PauseTiming();
        test::TempDir work("quor-bench-kfmround");
        CopyFolder(d.newest.Path(), work.Path());
        const std::string dir = work.Path().string() + "/";
        env.globalDefault = test::kKfmFixtureDefaultLength;
        state.ResumeTiming();
        {
            tFileKfm f(dir);
            for (const auto& o : d.overrides) f.OverrideStore()->Add(o);
            f.DowngradeFormat(11, 0, 0, 54);
        }
        tFileKfm f(dir);
        f.CheckOldFormats();
        f.CreateRelatedFilesIfNotExist();
        f.Close();
        state.PauseTiming();
        auto now = [&](const char* n) { return test::ReadWholeFile((work.Path() / n).string()); };
        auto was = [&](const char* n) { return test::ReadWholeFile((d.newest.Path() / n).string()); };
        bool ok = test::CompareKeptPrefix(now("KFM114.DAT"), was("KFM114.DAT"), sizeof(tStKfm), 683).empty() &&
                  test::CompareKeptPrefix(now("KFMC112.DAT"), was("KFMC112.DAT"), sizeof(TKfmColorEntryRec),
                                          tFileKfmColorEntry::OldRecordSize)
                      .empty() &&
                  test::CompareKeptPrefix(now("KFMLH110.DAT"), was("KFMLH110.DAT"), sizeof(TKfmLabourHourRec),
                                          TFileKfmLabourHour::OldRecordSize)
                      .empty();
        for (const char* same : {"KFMAUREF.DAT", "KFMREM.DAT", "KFMDGRP.DAT", "KFMSETS.DAT"})
            ok = ok && now(same) == was(same);
        const auto after = test::ReadOverrides(*f.OverrideStore());
        ok = ok && after.size() == d.overrides.size() && std::equal(after.begin(), after.end(), d.overrides.begin());
        if (!ok) identical = 0;
        state.ResumeTiming();
    }
    state.counters["identical"] = static_cast<double>(identical);
    state.counters["overrides"] = static_cast<double>(d.overrides.size());
    state.SetItemsProcessed(state.iterations() * kArticles);
}
BENCHMARK(BM_RoundTripChecked)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_FindEnt(benchmark::State& state) {
    Shared& d = Data();
    tFileKfm f(d.newest.Path().string() + "/");
    f.Open();
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pick(1, kArticles);
    std::vector<std::string> keys;
    for (int i = 0; i < 1024; ++i) keys.push_back(test::KfmFixtureKey(pick(rng)));
    std::size_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.FindEnt(keys[k++ & 1023], false));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindEnt);

void BM_FindEntHash(benchmark::State& state) {
    Shared& d = Data();
    tFileKfm f(d.newest.Path().string() + "/");
    f.Open();
    for (auto _ : state) benchmark::DoNotOptimize(f.FindEntHash("ABC", "0054321"));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindEntHash);

void BM_ReadAllRecords(benchmark::State& state) {
    Shared& d = Data();
    tFileKfm f(d.newest.Path().string() + "/");
    f.Open();
    tStKfm r;
    for (auto _ : state) {
        const int32_t n = f.GetSize();
        for (int32_t i = 1; i <= n; ++i) f.ReadEnt(i, r);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * kArticles);
}
BENCHMARK(BM_ReadAllRecords)->Unit(benchmark::kMillisecond);

// Every record read as an article entry with the file's handlers (lists stay unread until asked).
void BM_ReadAllAsEntries(benchmark::State& state) {
    Shared& d = Data();
    InitializeKfmEntrySetArticles();
    tFileKfm f(d.newest.Path().string() + "/");
    f.Open();
    SetGlobalKfmFile(&f);
    for (auto _ : state) {
        const int32_t n = f.GetSize();
        for (int32_t i = 1; i <= n; ++i) benchmark::DoNotOptimize(f.ReadKfmEntry(i));
    }
    SetGlobalKfmFile(nullptr);
    state.SetItemsProcessed(state.iterations() * kArticles);
}
BENCHMARK(BM_ReadAllAsEntries)->Unit(benchmark::kMillisecond);

// One article with colours, labour hours, remarks, replacements and its override written back
// in place, in the middle of the 100,000-article file.
void BM_WriteOneArticleWithAllLists(benchmark::State& state) {
    Shared& d = Data();
    test::ConvertEnv env;
    InitializeKfmEntrySetArticles();
    test::TempDir work("quor-bench-kfmwrite");
    CopyFolder(d.newest.Path(), work.Path());
    tFileKfm f(work.Path().string() + "/");
    f.OpenRW();
    SetGlobalKfmFile(&f);
    const std::string key = test::KfmFixtureKey(60000);  // an article with every list and an override
    auto e = std::dynamic_pointer_cast<TKfmEntry>(f.findStammEntry(key, true));
    const int32_t n = f.LastEnt();
    e->EnsureSubEntriesAreLoaded();
    for (auto _ : state) f.WriteKfmEntry(n, *e);
    SetGlobalKfmFile(nullptr);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteOneArticleWithAllLists)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
