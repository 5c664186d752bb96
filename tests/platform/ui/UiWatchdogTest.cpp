// The watchdog of the window tests (tests/support/ui) on a modal form that nobody answers.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QTimer>
#include <chrono>

#include "platform/ui/Forms.h"
#include "support/UiTest.h"

namespace quor {
namespace {

TEST(UiWatchdog, FailsTheTestAndClosesAModalFormNobodyAnswers) {
  test::EnsureUi();
  TForm form(nullptr);
  TModalResult result = mrNone;
  EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(
      {
        test::SetUiWatchdogBound(std::chrono::milliseconds(100));
        result = form.ShowModal();
      },
      "watchdog: the test still runs after 100 ms");
  EXPECT_EQ(result, mrCancel);
  EXPECT_FALSE(form.Visible());
}

TEST(UiWatchdog, AMissingDialogFailsAndEndsTheModalLoopAtOnce) {
  test::EnsureUi();
  TForm form(nullptr);
  TModalResult result = mrNone;
  EXPECT_NONFATAL_FAILURE(
      {
        QTimer::singleShot(0, [] { test::DialogMissing("the question"); });
        result = form.ShowModal();
      },
      "the question did not open");
  EXPECT_EQ(result, mrCancel);
}

}  // namespace
}  // namespace quor
