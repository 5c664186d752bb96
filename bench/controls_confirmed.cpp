// A confirmed delete in the list view: one row asked about and deleted, and 100 rows of 10,000
// deleted at once after a reload behind the question replaced every row (each named row found
// again in the reloaded list).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "controls/QuorListView.h"
#include "controls/QuorListViewActions.h"
#include "platform/ui/Environment.h"
#include "platform/ui/Forms.h"

namespace {

using namespace quor;

// One form with a two-column list whose delete action is wired up. The view is created with the
// form as its owner, hence the plain pointer. The delete handler captures this, so a fixture must
// stay where it was built.
struct TConfirmedFixture {
    explicit TConfirmedFixture(bool Multi) {
        if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
        TApplication::Initialize();
        form = std::make_unique<TForm>(nullptr);
        view = new TQUORListView(form.get());
        view->SetName("List");
        view->SetAutoSave(false);
        view->SetParent(form.get());
        view->SetBounds(0, 0, 800, 600);
        view->AddColumn("Nummer", 120);
        view->AddColumn("Bezeichnung", 300);
        view->SetActions(std::make_unique<TQuorListViewActions>(view));
        view->SetMultiSelect(Multi);
        view->DeleteRequest = true;
        view->OnDeleteAction = [this](TObject*, TQUORBaseListItem* R) { view->Items()->Delete(R); };
    }
    // The message function outlives a benchmark, and the one used for 100 rows refers to the
    // fixture, so it has to go with it.
    ~TConfirmedFixture() { SetListViewMessageFunc(nullptr); }
    // Replaces every row by a new object with the same text and Tag: row 5 is again "Satz 5" with
    // Tag 5, but a pointer taken earlier no longer stands for it.
    void Load(int N) {
        view->Items()->BeginUpdate();
        view->Items()->Clear();
        for (int i = 0; i < N; ++i) {
            TQUORListItem* r = view->Items()->Add("Satz " + std::to_string(i));
            r->SetSubItems({"Artikel Nummer " + std::to_string(i)});
            r->Tag = i;
        }
        view->Items()->EndUpdate();
    }
    std::unique_ptr<TForm> form;
    TQUORListView* view = nullptr;
};

void BM_ConfirmedDeleteOfOneRow(benchmark::State& state) {
    TConfirmedFixture f(false);
    SetListViewMessageFunc([](const std::string&, int, bool) { return int(mrYes); });
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        // Each run deletes a row, so the list is refilled to n outside the timing.
        state.PauseTiming();
        f.Load(n);
        f.view->SetSelected(f.view->Items()->GetItem(n / 2));
        state.ResumeTiming();
        f.view->RunAction(lva_Delete);
    }
}
BENCHMARK(BM_ConfirmedDeleteOfOneRow)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_ConfirmedDeleteOf100RowsAfterAReload(benchmark::State& state) {
    TConfirmedFixture f(true);
    const int n = static_cast<int>(state.range(0));
    SetListViewMessageFunc([&f, n](const std::string&, int, bool YesNo) {
        // Runs inside RunAction, between the question and its answer, so the rows selected before
        // are already replaced when the delete goes on. This reload is part of the measured time.
        if (YesNo) f.Load(n);
        return int(mrYes);
    });
    for (auto _ : state) {
        state.PauseTiming();
        f.Load(n);
        // Picks every seventh row from a quarter down: 2,500 to 3,193 for n = 10,000. n must be at
        // least 925 for the last index to exist.
        for (int i = 0; i < 100; ++i) f.view->Items()->GetItem(n / 4 + i * 7)->SetSelected(true);
        state.ResumeTiming();
        f.view->RunAction(lva_Delete);
    }
    // Shows 9,900 for n = 10,000 if exactly the 100 chosen rows were deleted in the last run.
    state.counters["left"] = f.view->Items()->count();
}
BENCHMARK(BM_ConfirmedDeleteOf100RowsAfterAReload)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
