#pragma once
// Test helpers for the user-interface layer: a Qt application on the offscreen platform, a
// fixed screen, and waiting on the event loop with a bound.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/Environment.h"
#include "platform/ui/Forms.h"

namespace quor::test {

// From support/ui/UiWatchdog.cpp, which every test program with windows links: its watchdog
// fails a test that still turns the event loop after a bound and closes its dialogs.
// Closes open pop-ups, Qt dialogs and modal forms (HideAllForms: hides every visible form too).
void CloseOpenModals(bool HideAllForms = false);
// For a lambda that drives a dialog and does not find it: fails the test and closes what is
// open, so that the modal loop that waits for the dialog ends.
void DialogMissing(const std::string& What);
// The running test's bound, from now on (tests of the watchdog itself).
void SetUiWatchdogBound(std::chrono::milliseconds Bound);

inline void EnsureUi() {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  TApplication::Initialize();
}

// One monitor of the given size with a work area that leaves a task bar of 40 pixels at the
// bottom; 96 pixels per inch.
inline std::shared_ptr<TStaticScreenProvider> UseFixedScreen(int W = 1920, int H = 1080,
                                                             int Ppi = 96) {
  auto p = std::make_shared<TStaticScreenProvider>(
      std::vector<TMonitorInfo>{{Bounds(0, 0, W, H), Bounds(0, 0, W, H - 40), true}}, Ppi);
  SetScreenProvider(p);
  return p;
}

// A bound only a hang reaches: a busy machine may starve the thread or process waited for
// (an idle-priority worker gets next to no time beside a busy loop) for many seconds.
constexpr int kHangMs = 120000;

// Handles events until Done() is true or the bound (milliseconds) has passed. Between checks it
// sleeps until the next event or for at most 2 ms (a condition another thread sets without an
// event is seen that late), instead of spinning: a spinning wait costs a core for as long as the
// thread it waits for is slowed by the load. Wait for the event itself with the default bound;
// a shorter bound only as a pause (Done always false), never as a verdict.
inline bool WaitFor(const std::function<bool()>& Done, int BoundMs = kHangMs) {
  QElapsedTimer t;
  t.start();
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  tick.start(2);
  while (!Done()) {
    if (t.elapsed() > BoundMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// Number of distinct colours in an image (a blank grab has one).
inline int DistinctColors(const QImage& Image, int Limit = 16) {
  std::vector<QRgb> seen;
  for (int y = 0; y < Image.height(); ++y)
    for (int x = 0; x < Image.width(); ++x) {
      QRgb p = Image.pixel(x, y);
      if (std::find(seen.begin(), seen.end(), p) == seen.end()) {
        seen.push_back(p);
        if (static_cast<int>(seen.size()) >= Limit) return Limit;
      }
    }
  return static_cast<int>(seen.size());
}

}  // namespace quor::test
