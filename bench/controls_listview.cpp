// The list view over 100,000 rows: painting a screen of rows (owner data: cost independent of
// the row count) into an image and through the shown window's paint event, a typed jump that
// runs to the end, and a lookup without a match.
#include <benchmark/benchmark.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <cstdlib>
#include <string>

#include "controls/QuorListView.h"
#include "platform/ui/Environment.h"
#include "platform/ui/Forms.h"

namespace {

using namespace quor;

struct ListFixture {
    ListFixture(int n) {
        if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
        TApplication::Initialize();
        form.SetName("BenchForm");
        view = std::make_unique<TQUORListView>(&form);
        view->SetName("List");
        view->SetAutoSave(false);
        view->SetBounds(0, 0, 800, 600);
        view->AddColumn("Nummer", 120);
        view->AddColumn("Bezeichnung", 300);
        view->AddColumn("Preis", 80);
        view->SetCheckboxes(true);
        view->BeginUpdate();
        for (int i = 0; i < n; ++i) {
            TQUORListItem* r = view->Items()->Add("A" + std::to_string(100000 + i));
            r->SetSubItems({"Artikel Nummer " + std::to_string(i), std::to_string(i % 977) + ",50"});
            r->SetChecked(i % 3 == 0);
        }
        view->EndUpdate();
    }
    TComponent form{nullptr};
    std::unique_ptr<TQUORListView> view;
};

void BM_PaintScreenOfRows(benchmark::State& state) {
    ListFixture f(static_cast<int>(state.range(0)));
    QImage canvas(800, 600, QImage::Format_ARGB32);
    int top = 0;
    for (auto _ : state) {
        // Scroll a page each time so that different rows are painted.
        f.view->MakeIndexVisible(top);
        top = (top + 30) % f.view->Items()->count();
        QPainter p(&canvas);
        f.view->PaintList(p, 800, 600);
    }
}
BENCHMARK(BM_PaintScreenOfRows)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The same screen painted as the shown window paints it (the viewport's paint event).
void BM_RepaintShownList(benchmark::State& state) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    TApplication::Initialize();
    TForm form(nullptr);
    form.SetBounds(0, 0, 820, 620);
    auto* view = new TQUORListView(&form);
    view->SetParent(&form);
    view->SetAutoSave(false);
    view->SetBounds(0, 0, 800, 600);
    view->AddColumn("Nummer", 120);
    view->AddColumn("Bezeichnung", 300);
    view->AddColumn("Preis", 80);
    view->SetCheckboxes(true);
    view->BeginUpdate();
    const int n = static_cast<int>(state.range(0));
    for (int i = 0; i < n; ++i) {
        TQUORListItem* r = view->Items()->Add("A" + std::to_string(100000 + i));
        r->SetSubItems({"Artikel Nummer " + std::to_string(i), std::to_string(i % 977) + ",50"});
        r->SetChecked(i % 3 == 0);
    }
    view->EndUpdate();
    form.Show();
    QApplication::processEvents();
    QWidget* viewport = static_cast<QAbstractScrollArea*>(view->Handle())->viewport();
    int top = 0;
    for (auto _ : state) {
        view->MakeIndexVisible(top);
        top = (top + 30) % n;
        viewport->repaint();
    }
}
BENCHMARK(BM_RepaintShownList)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_TypedJumpToTheLastRow(benchmark::State& state) {
    ListFixture f(static_cast<int>(state.range(0)));
    f.view->AutoGotoKey = true;
    f.view->AutoGotoColumn = 1;
    auto clock = std::make_shared<TManualClock>();
    SetUiClock(clock);
    for (auto _ : state) {
        f.view->SetSelected(nullptr);
        clock->Advance(1000);  // a fresh typed text each time
        // "Artikel Nummer 99999" is the last row: the search walks every row.
        for (char c : std::string("Artikel Nummer 99999")) {
            char16_t k = static_cast<char16_t>(c);
            f.view->KeyPress(k);
        }
        benchmark::DoNotOptimize(f.view->Selected());
    }
    SetUiClock(nullptr);
}
BENCHMARK(BM_TypedJumpToTheLastRow)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_LookUpWithoutMatch(benchmark::State& state) {
    ListFixture f(static_cast<int>(state.range(0)));
    f.view->LookUpColumn = -1;
    for (auto _ : state) benchmark::DoNotOptimize(f.view->LookUp("no such text"));
}
BENCHMARK(BM_LookUpWithoutMatch)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
