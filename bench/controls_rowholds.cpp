// A list of 2,000 rows reloaded while code of its form runs: a handler that took a row waits
// (one nested loop per wait) while a timer of the form reloads the list in each. Times a reload
// with no code running, a reload under the handler's wait, and reports the rows still parked and
// the memory the process grew by over 50 waits.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

#include "controls/QuorListView.h"
#include "platform/ui/Environment.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Forms.h"
#include "platform/ui/NestedLoop.h"

namespace {

using namespace quor;

struct ReloadFixture {
    explicit ReloadFixture(int n) : rows(n) {
        if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
        TApplication::Initialize();
        form = std::make_unique<TForm>(nullptr);
        view = new TQUORListView(form.get());
        view->SetParent(form.get());
        view->SetAutoSave(false);
        view->SetBounds(0, 0, 800, 600);
        view->AddColumn("Nummer", 120);
        view->AddColumn("Bezeichnung", 300);
        timer = new TTimer(form.get());
        timer->SetEnabled(false);
        Reload();
    }
    void Reload() {
        ++loads;
        view->Items()->BeginUpdate();
        view->Items()->Clear();
        for (int i = 0; i < rows; ++i)
            view->Items()->Add("A" + std::to_string(100000 + i))
                ->SetSubItems({"Artikel " + std::to_string(loads) + " / " + std::to_string(i)});
        view->Items()->EndUpdate();
    }
    // One wait of the handler in which the form's timer reloads the list.
    void WaitWithReload() {
        TNestedLoopScope wait;
        THold tick(timer, TRoad::Timer);
        Reload();
    }
    const int rows;
    int loads = 0;
    std::unique_ptr<TForm> form;
    TQUORListView* view = nullptr;
    TTimer* timer = nullptr;
};

long ResidentKiB() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void BM_ReloadWithNothingRunning(benchmark::State& state) {
    ReloadFixture f(static_cast<int>(state.range(0)));
    for (auto _ : state) f.Reload();
}
BENCHMARK(BM_ReloadWithNothingRunning)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_ReloadWhileAHandlerWaits(benchmark::State& state) {
    ReloadFixture f(static_cast<int>(state.range(0)));
    THold handler(f.view, TRoad::Handler);
    TQUORBaseListItem* row = f.view->Items()->GetItem(1);
    for (auto _ : state) f.WaitWithReload();
    benchmark::DoNotOptimize(row);
    state.counters["parked"] = static_cast<double>(f.view->Items()->ParkedCount());
}
BENCHMARK(BM_ReloadWhileAHandlerWaits)->Arg(2000)->Unit(benchmark::kMillisecond);

// 50 waits per run, each with a reload: the rows parked and the memory grown after the first
// ten waits and after all fifty.
void BM_FiftyWaitsBehindAHandler(benchmark::State& state) {
    double parked10 = 0, parked50 = 0, grown10 = 0, grown50 = 0;
    for (auto _ : state) {
        ReloadFixture f(static_cast<int>(state.range(0)));
        THold handler(f.view, TRoad::Handler);
        TQUORBaseListItem* row = f.view->Items()->GetItem(1);
        const long start = ResidentKiB();
        for (int w = 1; w <= 50; ++w) {
            f.WaitWithReload();
            if (w == 10) {
                parked10 = static_cast<double>(f.view->Items()->ParkedCount());
                grown10 = static_cast<double>(ResidentKiB() - start);
            }
        }
        parked50 = static_cast<double>(f.view->Items()->ParkedCount());
        grown50 = static_cast<double>(ResidentKiB() - start);
        benchmark::DoNotOptimize(row->Caption());
    }
    state.counters["parked_after_10"] = parked10;
    state.counters["parked_after_50"] = parked50;
    state.counters["KiB_grown_after_10"] = grown10;
    state.counters["KiB_grown_after_50"] = grown50;
}
BENCHMARK(BM_FiftyWaitsBehindAHandler)->Arg(2000)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
