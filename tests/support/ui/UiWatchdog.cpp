// Watchdog of the window tests, linked into every test program that has windows: a test that
// still turns the event loop after a bound (QUOR_UI_WATCHDOG_SECONDS, 240 s by default: two thirds
// of the least test time-out, far beyond what a case takes on a busy machine) fails, and its open
// modal forms, Qt dialogs and pop-ups are closed, again every half second (then hiding every
// form), so that a loop waiting for a dialog that never comes ends instead of hanging until the
// test time-out. It is a timer of the event loop, not a thread: the
// tests fork children that allocate and start threads, which a thread of the watchdog caught
// inside the allocator (while it started, say) would leave waiting on a lock nobody releases.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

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
  return std::chrono::seconds(240);
}

// Every call comes on the user-interface thread: gtest's events and the bound run on the thread
// that made the application, and the timer fires in its event loop.
class UiWatchdog : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override {
    ++fGeneration;
    fArmed = true;
    SetBound(WatchdogBound());
  }

  void SetBound(std::chrono::milliseconds Bound) {
    fBound = Bound;
    fDeadline = std::chrono::steady_clock::now() + Bound;
    Arm();
  }

  void OnTestEnd(const ::testing::TestInfo&) override {
    ++fGeneration;
    fArmed = false;
    if (fTimer) fTimer->stop();
  }

  // Starts the timer for the running test's deadline once there is an application (also called
  // when one is made, which is mostly within the test).
  void Arm() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!fArmed || !app) return;
    if (!fTimer) {
      fTimer = new QTimer(app);
      fTimer->setSingleShot(true);
      fTimer->setTimerType(Qt::PreciseTimer);  // a coarse timer may fire before the bound
      QObject::connect(fTimer, &QTimer::timeout, [this] { Check(); });
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(fDeadline - std::chrono::steady_clock::now());
    fTimer->start(std::max(left, std::chrono::milliseconds(0)));
  }

 private:
  // Fires only while the test turns the event loop past its bound (waiting for a dialog or a
  // form); a long computation that handles no events is left to the test time-out.
  void Check() {
    if (!fArmed) return;
    if (std::chrono::steady_clock::now() < fDeadline) return Arm();
    const bool first = fReportedGeneration != fGeneration;
    fReportedGeneration = fGeneration;
    if (first) ADD_FAILURE() << "watchdog: the test still runs after " << fBound.count() << " ms; closing its open dialogs";
    fTimer->start(500);
    CloseOpenModals(!first);
  }

  QPointer<QTimer> fTimer;
  std::chrono::steady_clock::time_point fDeadline;
  std::chrono::milliseconds fBound{0};
  unsigned fGeneration = 0;
  unsigned fReportedGeneration = 0;
  bool fArmed = false;
};

// Registered before main: gtest calls the listener around every test of the program.
UiWatchdog* const gWatchdog = [] {
  auto* watchdog = new UiWatchdog;
  ::testing::UnitTest::GetInstance()->listeners().Append(watchdog);
  return watchdog;
}();

// The application is mostly made inside a test, after the test started.
void ArmWatchdogForNewApplication() { gWatchdog->Arm(); }
Q_COREAPP_STARTUP_FUNCTION(ArmWatchdogForNewApplication)

}  // namespace

void SetUiWatchdogBound(std::chrono::milliseconds Bound) { gWatchdog->SetBound(Bound); }

}  // namespace quor::test
