/*
 * Checks the marquee bar with its worker thread, the stopwatch, and how the status bar's height
 * reacts to scaling. The bar has no thread until it gets a parent, and deleting it only asks the
 * thread to end, so whatever the thread does on its own is polled through test::WaitFor. The
 * stopwatch tests swap its static counter source for lambdas and must set it back to the empty
 * one, as those lambdas refer to locals of the test.
 */
#include "forms/QuorMarquee.h"

#include "FormsTestSupport.h"
#include "base/Conversions.h"
#include "platform/ui/Forms.h"

namespace quor {
namespace {

using MarqueeTest = test::FormsTest;

TEST_F(MarqueeTest, BarOnAFormStartsItsThreadAndStopsWithoutWaiting) {
  TForm form(nullptr);
  auto* bar = new TQuorMarqueeBar(&form);
  EXPECT_EQ(bar->Width(), 150);
  EXPECT_EQ(bar->Height(), 17);
  EXPECT_EQ(bar->Thread(), nullptr);
  bar->SetParent(&form);
  // The test keeps its own handle, because the thread is still queried after the bar is deleted.
  auto thread = bar->Thread();
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(test::WaitFor([&] { return thread->Ready(); }));
  EXPECT_TRUE(thread->MainWnd());
  EXPECT_EQ(thread->Size().X, 150);
  // Resizing reaches the thread under its lock; its window keeps the size it was made with.
  bar->SetBounds(0, 0, 200, 20);
  EXPECT_EQ(thread->Size().X, 200);
  EXPECT_EQ(thread->Size().Y, 20);
  EXPECT_TRUE(thread->NeedResize());
  // Terminated is expected at once, but Finished and the closed window only after polling, since
  // the delete does not wait for the thread.
  delete bar;
  EXPECT_TRUE(thread->Terminated());
  EXPECT_TRUE(test::WaitFor([&] { return thread->Finished(); }));
  EXPECT_FALSE(thread->MainWnd());
}

TEST_F(MarqueeTest, StoppedBeforeCreationCreatesNothing) {
  // Stop races the thread's start; either way it ends Ready without a window left.
  for (int i = 0; i < 20; ++i) {
    auto t = TQuorMarqueeThread::Start(nullptr, nullptr);
    t->Stop();
    EXPECT_TRUE(test::WaitFor([&] { return t->Finished(); }));
    EXPECT_TRUE(t->Ready());
    EXPECT_FALSE(t->MainWnd());
  }
}

TEST_F(MarqueeTest, StopwatchWithoutCounterReportsZero) {
  TStopwatchTimer::SetCounterSource({[](int64_t&) { return false; }, [](int64_t&) { return false; },
                                     [] { return true; }});
  {
    TStopwatchTimer w;
    EXPECT_FALSE(w.Ok());
    EXPECT_EQ(w.GetTimeMs(), 0.0);
    EXPECT_EQ(w.ResetAndPrint("x"), "");
  }
  TStopwatchTimer::SetCounterSource({});
}

TEST_F(MarqueeTest, StopwatchPrintsOnlyWithAConsoleAndRestarts) {
  int64_t counter = 0;
  bool console = false;
  // At 1000 ticks a second one tick is one millisecond, so a counter of 1500 reads as 1500 ms.
  TStopwatchTimer::SetCounterSource({[](int64_t& f) { f = 1000; return true; },
                                     [&](int64_t& c) { c = counter; return true; },
                                     [&] { return console; }});
  {
    TStopwatchTimer w;
    counter = 1500;  // 1.5 s
    EXPECT_DOUBLE_EQ(w.GetTimeMs(), 1500.0);
    EXPECT_EQ(w.GetMsString(), "1500.00ms");
    EXPECT_EQ(w.ResetAndPrint("Schritt"), "");
    EXPECT_DOUBLE_EQ(w.GetTimeMs(), 0.0) << "restarted without a console too";
    console = true;
    counter = 1750;
    // The silent call above restarted the watch at 1500, so 1750 leaves 250 ms.
    EXPECT_EQ(w.ResetAndPrint("Schritt"), "Schritt " + FloatToDisplayStr(250.0, 8, 2) + " ms");
    console = false;
  }
  TStopwatchTimer::SetCounterSource({});
}

TEST_F(MarqueeTest, StatusBarKeepsTheSystemFontHeightWhenScaled) {
  TForm form(nullptr);
  auto* bar = new TQuorStatusBar(&form);
  bar->SetParent(&form);
  bar->SetUseSystemFont(true);
  const int systemHeight = bar->Height();
  bar->ScaleBy(3, 2);
  EXPECT_EQ(bar->Height(), systemHeight) << "the system font decides, not the scale";
  bar->SetUseSystemFont(false);
  bar->SetHeight(20);
  bar->ScaleBy(3, 2);
  EXPECT_EQ(bar->Height(), 30) << "an own font scales as any control";
}

}  // namespace
}  // namespace quor
