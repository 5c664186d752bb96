// The article entry: writing one article with all its lists into sub-files that already hold
// 20,000 other articles; turning 100,000 article records into entries (record, key, number,
// description and the derived values a list view shows); and reading every record of a
// 100,000-article KFM114.DAT as an entry, alone and with its colours and labour hours loaded;
// deleting one article with all its lists (and its override) from a 20,000-article file; opening
// that file beside a deletion record that cannot be finished now.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <memory>
#include <string>
#include <vector>

#include "../tests/articles/KfmEntryFixture.h"
#include "articles/KfmConvertEnv.h"
#include "articles/KfmFixture.h"
#include "articles/SurfaceValue.h"

using namespace quor;

namespace {

constexpr int32_t kOtherArticles = 20000;
constexpr int32_t kRecords = 100000;

std::string Key(int32_t n) { return "ABC " + std::to_string(100000 + n); }

struct Shared {
    test::ArticleFiles files;
    Shared() {
        for (tFileKfmSubEntry* f : std::initializer_list<tFileKfmSubEntry*>{
                 files.colours.get(), files.groups.get(), files.sets.get(), files.refs.get(), files.hours.get(),
                 files.remarks.get(), files.subArticles.get(), files.ptpa.get(), files.bodies.get(),
                 files.placeholders.get()})
            f->IgnoreBackup = true;
        // Other articles around the one written: each with a colour and a labour hour.
        for (int32_t n = 0; n < kOtherArticles; n += 2) {
            auto e = files.Entry(test::Record(Key(n)));
            e->AddColor()->SetColor(MakeSurfaceColor(oa_RAL, "9016"));
            e->AddLabourHour()->SetTimeIndex(3);
            e->AddColorsToFile();
            e->AddLabourHoursToFile();
        }
        files.colours->SortFile(true);
        files.hours->SortFile(true);
    }
};

Shared& Data() {
    static Shared s;
    return s;
}

void BM_WriteOneArticleWithAllLists(benchmark::State& state) {
    Shared& d = Data();
    const TGUID g = "{11111111-2222-3333-4444-555555555555}"_guid;
    int32_t round = 0;
    for (auto _ : state) {
        auto e = d.files.Entry(test::Record(Key(kOtherArticles / 2 + 1)));
        for (const char* code : {"9016", "9010", "7016"}) e->AddColor()->SetColor(MakeSurfaceColor(oa_RAL, code));
        e->AddAdditionalDiscountGroup()->SetDiscountGroupKey("DG" + std::to_string(round % 7));
        e->AddSetArticle()->SetKfmSetArticleKey("SET 1");
        e->AddKfmReference()->SetKfmReferenceKey("ABC 7");
        e->AddKfmSubArticle()->SetKfmSubArticleKey("ABC 8");
        for (int t = 1; t <= 4; ++t) e->AddLabourHour()->SetTimeIndex(t);
        e->SetRemark(std::string(120, 'r'));
        e->GetPtPaInfo()->GetSkinInside().KfmKey.Assign("ABC SKIN");
        e->AddBaseBodyReplacement()->SetIgnoredBaseBody(g);
        auto p = std::make_shared<TKfmPlaceholderReplacement>();
        p->SetIgnoredPlaceholderGUID(g);
        e->AddPlaceholderReplacement(p);
        e->SaveColorsToFile();
        e->SaveDiscountGroupsToFile();
        e->SaveSetArticlesToFile();
        e->SaveKfmReferencesToFile();
        e->SaveKfmSubArticlesToFile();
        e->SaveLabourHoursToFile();
        e->SaveRemarkPartsToFile();
        e->SavePtPaInfoToFile();
        e->SaveBaseBodyReplacementsToFile();
        e->SavePlaceholderReplacementsToFile();
        ++round;
    }
    state.SetItemsProcessed(state.iterations());
}

// The same article saved with lists that grow and shrink in turn: each list's records move.
void BM_WriteOneArticleWhoseListsGrowAndShrink(benchmark::State& state) {
    Shared& d = Data();
    int32_t round = 0;
    for (auto _ : state) {
        auto e = d.files.Entry(test::Record(Key(kOtherArticles / 2 + 1)));
        const bool more = round % 2 == 0;
        for (const char* code : {"9016", "9010", "7016"})
            if (more || code[0] != '7') e->AddColor()->SetColor(MakeSurfaceColor(oa_RAL, code));
        for (int t = 1; t <= (more ? 4 : 2); ++t) e->AddLabourHour()->SetTimeIndex(t);
        e->SetRemark(std::string(more ? 120 : 70, 'r'));
        e->SaveColorsToFile();
        e->SaveLabourHoursToFile();
        e->SaveRemarkPartsToFile();
        ++round;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_RecordsAsEntries(benchmark::State& state) {
    std::vector<tStKfm> records(kRecords);
    for (int32_t n = 0; n < kRecords; ++n) {
        records[static_cast<std::size_t>(n)] = test::Record(Key(n), n % 3 == 0 ? taProfil : taZubehoerStk);
        records[static_cast<std::size_t>(n)].BezeichnungLang.Assign("Profil " + std::to_string(n));
    }
    TKfmEntry entry((TArticleSubEntryHandlers()));
    for (auto _ : state) {
        int64_t sum = 0;
        for (const tStKfm& r : records) {
            entry.SetRecord(&r);
            sum += static_cast<int64_t>(entry.getDisplayableNumber().size() + entry.GetDescriptionTextUntranslated().size());
            sum += entry.GetTeilart() + entry.canBeOptimized() + entry.GetArtAusdruckResolved();
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

struct ArticleFile {
    test::TempDir dir{"quor-bench-kfmentries"};
    ArticleFile() {
        InitializeKfmColorEntries();
        InitializeKfmEntrySetArticles();
        test::ConvertEnv env;
        env.globalDefault = test::kKfmFixtureDefaultLength;
        tFileKfm f(dir.Path().string() + "/");
        test::BuildKfmFixture(f, kRecords);
    }
};

ArticleFile& FileData() {
    static ArticleFile a;
    return a;
}

void ReadAllAsEntries(benchmark::State& state, bool withLists) {
    ArticleFile& d = FileData();
    tFileKfm f(d.dir.Path().string() + "/");
    f.Open();
    TKfmEntry entry(ArticleFileHandlers(f));
    tStKfm r;
    for (auto _ : state) {
        int64_t sum = 0;
        const int32_t n = f.GetSize();
        for (int32_t i = 1; i <= n; ++i) {
            f.ReadEnt(i, r);
            entry.SetRecord(&r);
            sum += static_cast<int64_t>(entry.getDisplayableNumber().size()) + entry.GetTeilart();
            if (withLists) sum += entry.GetColsCount() + entry.GetLabourHourCount();
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

// A folder with a 20,000-article file and every list kind the fixture writes.
struct ArticleFolder {
    test::TempDir dir;
    test::ConvertEnv env;
    std::string path;
    explicit ArticleFolder(const char* name) : dir{name}, path(dir.Path().string() + "/") {
        InitializeKfmColorEntries();
        InitializeKfmEntrySetArticles();
        env.globalDefault = test::kKfmFixtureDefaultLength;
        tFileKfm f(path);
        test::BuildKfmFixture(f, kOtherArticles);
    }
};

// Each round deletes another article that has colours, labour hours, auxiliary-profile
// references, a remark, base-body and placeholder replacements; with range(0) 1 also an override
// in the customer file. The file stays open, as in a program that deletes articles one by one.
void BM_DeleteOneArticleWithAllLists(benchmark::State& state) {
    const bool withOverride = state.range(0) != 0;
    const ArticleFolder folder{"quor-bench-kfmdelete"};
    const std::string& path = folder.path;
    std::vector<int> keys;  // every list kind; an override only where asked
    for (int i = 12; i <= kOtherArticles; i += 12) {
        const bool override = !test::KfmFixtureOverride(i).IsEmpty();
        if (i % 4 == 0 && override == withOverride) keys.push_back(i);
    }
    tFileKfm f(path);
    f.IgnoreBackup = true;
    f.OpenRW();
    std::size_t next = keys.size() / 4;
    for (auto _ : state) {
        if (next >= keys.size()) {
            state.SkipWithError("out of articles");
            break;
        }
        if (!f.FindEnt(test::KfmFixtureKey(keys[next++]), false)) {
            state.SkipWithError("article not found");
            break;
        }
        f.DeleteStammEntry(f.LastEnt());
    }
    f.Close();
    state.SetItemsProcessed(state.iterations());
}

// Opening and closing a 20,000-article file as a viewer does: range(0) 0 with nothing pending,
// 1 beside the record of a deletion a program ended half way while another program views the
// file (the record cannot be finished now; the open shows the article gone without waiting).
void BM_OpenBesideADeletionThatCannotBeFinishedNow(benchmark::State& state) {
    const bool record = state.range(0) != 0;
    const ArticleFolder folder{"quor-bench-kfmopen"};
    const std::string& path = folder.path;
    pid_t viewer = -1;
    if (record) {
        const pid_t deleter = fork();
        if (deleter == 0) {
            EntryDeletionStepHook = [](int step) {
                if (step == 2) _exit(0);  // the article deleted, its lists not yet
            };
            tFileKfm f(path);
            f.IgnoreBackup = true;
            f.OpenRW();
            if (f.FindEnt(test::KfmFixtureKey(60), false)) f.DeleteStammEntry(f.LastEnt());
            _exit(1);
        }
        int status = 0;
        waitpid(deleter, &status, 0);
        int ready[2];
        if (pipe(ready) != 0) return;
        viewer = fork();
        if (viewer == 0) {
            tFileKfm f(path);
            f.SetReadOnlyAccess(true);  // leaves the record as it is
            f.Open();
            (void)!write(ready[1], "v", 1);
            pause();
            _exit(0);
        }
        char c = 0;
        (void)!read(ready[0], &c, 1);
        close(ready[0]);
        close(ready[1]);
        if (!std::filesystem::exists(folder.dir.Path() / ".KFM114.DAT.delete")) state.SkipWithError("no record left");
    }
    for (auto _ : state) {
        tFileKfm f(path);
        f.Open();
        benchmark::DoNotOptimize(f.FindEnt(test::KfmFixtureKey(60), false));
        f.Close();
    }
    if (viewer > 0) {
        kill(viewer, SIGKILL);
        waitpid(viewer, nullptr, 0);
    }
}

void BM_ReadAllRecordsAsEntries(benchmark::State& state) { ReadAllAsEntries(state, false); }
void BM_ReadAllRecordsAsEntriesWithLists(benchmark::State& state) { ReadAllAsEntries(state, true); }

}  // namespace

BENCHMARK(BM_ReadAllRecordsAsEntries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAllRecordsAsEntriesWithLists)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_WriteOneArticleWithAllLists)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteOneArticleWhoseListsGrowAndShrink)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RecordsAsEntries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeleteOneArticleWithAllLists)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Iterations(100);
BENCHMARK(BM_OpenBesideADeletionThatCannotBeFinishedNow)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
