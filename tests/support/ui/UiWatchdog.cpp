// Watchdog of the window tests, linked into every test program that has windows: a test that
// still turns the event loop after a bound (QUOR_UI_WATCHDOG_SECONDS, 60 s by default, half the
// test time-out) fails, and its open modal forms, Qt dialogs and pop-ups are closed on the
// user-interface thread, again every half second (then hiding every form), so that a loop
// waiting for a dialog that never comes ends instead of hanging until the test time-out.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QMetaObject>
#include <QWidget>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "platform/ui/Forms.h"
#include "support/UiTest.h"

namespace quor::test {

void CloseOpenModals(bool HideAllForms) {
  if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
  while (QWidget* modal = QApplication::activeModalWidget()) {
    if (auto* dialog = qobject_cast<QDialog*>(modal)) {
      dialog->reject();
    } else {
      modal->close();
    }
    if (QApplication::activeModalWidget() == modal) break;
  }
  if (!Screen) return;
  for (int i = Screen->FormCount() - 1; i >= 0; --i) {
    TCustomForm* form = Screen->Forms(i);
    if (!form->Visible()) continue;
    if (form->Modal()) {
      form->SetModalResult(mrCancel);
    } else if (HideAllForms) {
      form->Hide();  // ends loops of our own that wait for a shown form
    }
  }
}

void DialogMissing(const std::string& What) {
  ADD_FAILURE() << What << " did not open";
  CloseOpenModals(false);
}

namespace {

std::chrono::milliseconds WatchdogBound() {
  if (const char* s = std::getenv("QUOR_UI_WATCHDOG_SECONDS"); s && std::atoi(s) > 0)
    return std::chrono::seconds(std::atoi(s));
  return std::chrono::seconds(60);
}

class UiWatchdog : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override {
    std::lock_guard lock(fLock);
    ++fGeneration;
    fArmed = true;
    fBound = WatchdogBound();
    fDeadline = std::chrono::steady_clock::now() + fBound;
    if (!fThread.joinable()) fThread = std::thread([this] { Run(); });
    fWake.notify_all();
  }

  void SetBound(std::chrono::milliseconds Bound) {
    std::lock_guard lock(fLock);
    fBound = Bound;
    fDeadline = std::chrono::steady_clock::now() + Bound;
    fWake.notify_all();
  }

  void OnTestEnd(const ::testing::TestInfo&) override {
    std::lock_guard lock(fLock);
    ++fGeneration;
    fArmed = false;
    fWake.notify_all();
  }

  void OnTestProgramEnd(const ::testing::UnitTest&) override {
    {
      std::lock_guard lock(fLock);
      fQuit = true;
      fWake.notify_all();
    }
    if (fThread.joinable()) fThread.join();
  }

 private:
  void Run() {
    std::unique_lock lock(fLock);
    while (!fQuit) {
      if (!fArmed) {
        fWake.wait(lock);
        continue;
      }
      if (fWake.wait_until(lock, fDeadline) != std::cv_status::timeout) continue;
      if (!fArmed || fQuit || std::chrono::steady_clock::now() < fDeadline) continue;
      const unsigned generation = fGeneration;
      const auto bound = fBound;
      fDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
      lock.unlock();
      // The check runs on the user-interface thread: only a test that still turns the event
      // loop past its bound (waiting for a dialog or a form) is hung there; a long computation
      // that handles no events is left to the test time-out.
      if (QCoreApplication* app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(app, [this, generation, bound] {
          if (Current() != generation) return;
          const bool first = fReportedGeneration != generation;
          fReportedGeneration = generation;
          if (first)
            ADD_FAILURE() << "watchdog: the test still runs after " << bound.count()
                          << " ms; closing its open dialogs";
          CloseOpenModals(!first);
        }, Qt::QueuedConnection);
      }
      lock.lock();
    }
  }

  unsigned Current() {
    std::lock_guard lock(fLock);
    return fGeneration;
  }

  std::mutex fLock;
  std::condition_variable fWake;
  std::thread fThread;
  std::chrono::steady_clock::time_point fDeadline;
  std::chrono::milliseconds fBound{0};
  unsigned fGeneration = 0;
  unsigned fReportedGeneration = 0;  // user-interface thread only
  bool fArmed = false;
  bool fQuit = false;
};

// Registered before main: gtest calls the listener around every test of the program.
UiWatchdog* const gWatchdog = [] {
  auto* watchdog = new UiWatchdog;
  ::testing::UnitTest::GetInstance()->listeners().Append(watchdog);
  return watchdog;
}();

}  // namespace

void SetUiWatchdogBound(std::chrono::milliseconds Bound) { gWatchdog->SetBound(Bound); }

}  // namespace quor::test
