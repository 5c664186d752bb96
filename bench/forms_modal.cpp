// The modal roads of forms: a modal form's and a modal child's round (shown, its result set by a
// queued call, closed), a plain form's close, and the user-interface thread test.
#include <benchmark/benchmark.h>

#include <QTimer>

#include "forms/QuorForm.h"
#include "platform/ui/Forms.h"
#include "platform/ui/UiThread.h"
#include "support/UiTest.h"

namespace quor {
namespace {

void BM_ShowModalRound(benchmark::State& State) {
  test::EnsureUi();
  TForm form(nullptr);
  for (auto _ : State) {
    QTimer::singleShot(0, [&] { form.SetModalResult(mrOk); });
    benchmark::DoNotOptimize(form.ShowModal());
  }
}
BENCHMARK(BM_ShowModalRound);

void BM_ModalChildRound(benchmark::State& State) {
  test::EnsureUi();
  TQuorForm parent(nullptr, TQuorBaseForm::TCreateNew{});
  TQuorForm child(nullptr, TQuorBaseForm::TCreateNew{});
  TQuorForm grandchild(nullptr, TQuorBaseForm::TCreateNew{});
  parent.Show();
  for (auto _ : State) {
    // A child showing its own child, both ended by the parent's close (caNone keeps the parent).
    parent.OnClose = [](TObject*, TCloseAction& A) { A = caNone; };
    QTimer::singleShot(0, [&] {
      QTimer::singleShot(0, [&] { grandchild.SetModalResult(mrOk); child.SetModalResult(mrOk); });
      benchmark::DoNotOptimize(child.ShowModalChild(&grandchild, false, true));
    });
    benchmark::DoNotOptimize(parent.ShowModalChild(&child, false, true));
  }
}
BENCHMARK(BM_ModalChildRound);

void BM_CloseShownForm(benchmark::State& State) {
  test::EnsureUi();
  TForm form(nullptr);
  for (auto _ : State) {
    form.Show();
    form.Close();
  }
}
BENCHMARK(BM_CloseShownForm);

void BM_IsUiThread(benchmark::State& State) {
  test::EnsureUi();
  for (auto _ : State) benchmark::DoNotOptimize(IsUiThread());
}
BENCHMARK(BM_IsUiThread);

}  // namespace
}  // namespace quor

BENCHMARK_MAIN();
