#pragma once
// A modal dialog left open while a refresh timer runs: what a long question or record dialog
// with a periodic reload behind it does to the controls that opened it.

#include <QObject>
#include <QTimer>

#include <functional>

#include "platform/ui/Forms.h"

namespace quor::test {

// Shows a modal dialog whose refresh timer calls Tick(1), Tick(2), ... Tick(Ticks), then
// closes it.
inline void RunModalDialogWithRefresh(int Ticks, const std::function<void(int)>& Tick) {
  TForm dialog(nullptr);
  QTimer refresh;
  int n = 0;
  QObject::connect(&refresh, &QTimer::timeout, [&] {
    if (++n > Ticks) {
      dialog.SetModalResult(mrOk);
      return;
    }
    Tick(n);
  });
  refresh.start(1);
  dialog.ShowModal();
}

}  // namespace quor::test
