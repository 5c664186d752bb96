/*
 * Exercises the progress window: its bar arithmetic, delayed showing, time and transfer-rate
 * texts, taskbar state, abort question, and actions that run beside a marquee. The fixture
 * replaces the clocks with two variables, so waiting times and durations are simulated by changing
 * tick and now instead of sleeping. Position updates drive most of the behaviour, since they move
 * the bar, decide about showing the window and refresh the texts. Tests with a second thread use
 * promises or polling, because the user-interface thread must keep handling events for them to
 * finish. Hooks that outlive a test, such as the clock, the taskbar factory and the text listener,
 * are reset afterwards.
 */
#include "forms/WinStatus.h"

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "FormsTestSupport.h"
#include "files/ZipUnit.h"
#include "forms/QuorMessageDlg.h"
#include "forms/QuorMarquee.h"
#include "base/Conversions.h"

namespace quor {
namespace {

// Records what the window sends to the taskbar. Progress values keep just the latest pair, while
// states are appended so that a test can look at the last one. Setting init to false simulates an
// interface that cannot be initialised.
class FakeTaskbar : public ITaskbarList3 {
 public:
  bool init = true;
  std::vector<int> states;
  uint64_t completed = 0, total = 0;
  bool HrInit() override { return init; }
  void SetProgressValue(uint64_t C, uint64_t T) override { completed = C, total = T; }
  void SetProgressState(TTaskbarProgressState S) override { states.push_back(S); }
};

class WinStatusTest : public test::FormsTest {
 protected:
  void SetUp() override {
    FormsTest::SetUp();
    tick = 1000;
    now = 45000.0;
    // The lambdas capture the fixture, which is why TearDown must install an empty clock before
    // the fixture is destroyed.
    SetWinStatusClock({[this] { return tick.load(); }, [this] { return now.load(); }});
  }
  void TearDown() override {
    SetWinStatusClock({});
    SetTaskbarListFactory(nullptr);
    FormsTest::TearDown();
  }
  std::atomic<uint32_t> tick{0};
  std::atomic<double> now{0};
};

// The clock value now counts in days, so one second is 1/86400 of a day.
constexpr double kSecond = 1.0 / 86400.0;

// The factor is 100 / (Max - Min), and the bar shows position * factor, rounded and capped at 100.
// For 10 to 20 the factor is 10, so position 15 gives 150 and shows 100. For 0 to 200 the factor
// is 0.5: position 1 gives 0.5 and rounds to 0, position 3 gives 1.5 and rounds to 2.
TEST_F(WinStatusTest, BarArithmetic) {
  struct Case {
    const char* name;
    int min, max, position;
    int expectedMax;
    double factor;
    int bar;
  };
  const Case cases[] = {
      {"plain percent", 0, 100, 50, 100, 1.0, 50},
      {"Max 0 becomes Min + 1", 0, 0, 1, 1, 100.0, 100},
      {"Max equal to Min becomes Min + 1", 10, 10, 10, 11, 100.0, 100},
      {"position is scaled without taking Min off", 10, 20, 15, 20, 10.0, 100},
      {"half step rounds to even (down)", 0, 200, 1, 200, 0.5, 0},
      {"half step rounds to even (up)", 0, 200, 3, 200, 0.5, 2},
      {"thirds", 0, 3, 1, 3, 100.0 / 3, 33},
      {"beyond the maximum shows full", 0, 10, 25, 10, 10.0, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TWinStatus s("a", "b", false, nullptr);
    // A negative wait time keeps the window hidden, so the loop checks the numbers without opening
    // windows.
    s.SetWaitTime(-1);
    s.SetMin(c.min);
    s.SetMax(c.max);
    EXPECT_EQ(s.Max(), c.expectedMax);
    EXPECT_DOUBLE_EQ(s.StretchFactor(), c.factor);
    s.SetPosition(c.position);
    // Position returns the value as it was set, also beyond the maximum: 25 of 10 stays 25 while
    // the bar stops at 100.
    EXPECT_EQ(s.Position(), c.position);
    EXPECT_EQ(s.Form()->ProgressBar->Position(), c.bar);
    EXPECT_EQ(s.Form()->ProgressBar->Max(), 100) << "the bar's own maximum stays";
  }
}

// The window is shown from within a position update, not when the wait time is set or merely runs
// out. Each block uses a new window because the waiting period is measured per window.
TEST_F(WinStatusTest, WaitTimeDecidesWhenTheWindowShows) {
  {
    TWinStatus s("a", "", false, nullptr);
    s.SetWaitTime(0);
    EXPECT_FALSE(s.Form()->Visible());
    s.SetPosition(1);
    EXPECT_TRUE(s.Form()->Visible()) << "wait time 0 shows at the first update";
  }
  {
    TWinStatus s("a", "", false, nullptr);
    s.SetWaitTime(-1);
    tick += 100000;
    s.SetPosition(1);
    s.SetPosition(2);
    EXPECT_FALSE(s.Form()->Visible()) << "a negative wait time never shows";
  }
  {
    TWinStatus s("a", "", false, nullptr);
    s.SetWaitTime(500);
    // Exactly 500 elapsed ticks are not enough, as the comparison is strict. The extra tick makes
    // it 501, and the following update shows the window.
    tick += 500;
    s.SetPosition(1);
    EXPECT_FALSE(s.Form()->Visible()) << "not before the wait time is exceeded";
    tick += 1;
    s.SetPosition(2);
    EXPECT_TRUE(s.Form()->Visible());
  }
  {
    TWinStatus s("a", "", false, nullptr);
    s.SetWaitTime(0);
    s.SetIgnoreVisible(true);
    s.SetPosition(5);
    EXPECT_FALSE(s.Form()->Visible()) << "IgnoreVisible suppresses showing";
  }
}

// The remaining time is extrapolated from the share already done: elapsed * (100 - position) /
// position. Ten seconds for 25 percent leave 10 * 75 / 25 = 30 seconds, 90 seconds for 75 percent
// leave 90 * 25 / 75 = 30, and at 100 percent nothing is left.
TEST_F(WinStatusTest, RemainingTimeTexts) {
  struct Case {
    double elapsedSeconds;
    int position;
    const char* text;
  };
  const Case cases[] = {
      {10, 25, "00:00:30"},
      {3600, 50, "01:00:00"},
      {90, 75, "00:00:30"},
      {61, 100, "00:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The clock goes back to the start before the window is constructed, otherwise the time
    // advanced by the preceding case would enter this one's elapsed time.
    now = 45000.0;
    TWinStatus s("a", "", false, nullptr);
    s.SetWaitTime(-1);
    s.SetShowTimeNeeded(true);
    now = 45000.0 + c.elapsedSeconds * kSecond;
    s.SetPosition(c.position);
    EXPECT_EQ(s.Form()->lblTimeNeeded->Caption(), c.text);
  }
}

// Once Aborted is set, an update no longer moves the bar, so it stays at 10 instead of going to
// 50. It replaces both time texts with dashes.
TEST_F(WinStatusTest, AbortedUpdatesOnlyClearTheTimes) {
  TWinStatus s("a", "", false, nullptr);
  s.SetWaitTime(-1);
  s.SetShowTimeNeeded(true);
  s.SetPosition(10);
  s.SetAborted(true);
  s.SetPosition(50);
  EXPECT_EQ(s.Form()->ProgressBar->Position(), 10);
  EXPECT_EQ(s.Form()->lblTimeNeeded->Caption(), "-- : --");
  EXPECT_EQ(s.Form()->lblTimeLast->Caption(), "-- : --");
}

TEST_F(WinStatusTest, ShowHidesEmptyLinesAndMovesTheRestUp) {
  TWinStatus s("", "", false, nullptr);
  // Positions and heights are read before Show, because Show hides the two empty labels and moves
  // the bar up by the sum of their heights.
  const int barTop = s.Form()->ProgressBar->Top();
  const int h1 = s.Form()->Label1->Height(), h2 = s.Form()->Label2->Height();
  s.Show();
  EXPECT_FALSE(s.Form()->Label1->Visible());
  EXPECT_FALSE(s.Form()->Label2->Visible());
  EXPECT_EQ(s.Form()->ProgressBar->Top(), barTop - h1 - h2);
  s.Hide(false);
  EXPECT_FALSE(s.Form()->Visible());
}

// The listener gets both lines joined by a space, first from the constructor and then on a change.
// Setting "eins" a second time changes nothing and is not reported, hence three entries for four
// settings.
TEST_F(WinStatusTest, TextsReachTheListener) {
  std::vector<std::string> heard;
  StatusTextListener = [&](const std::string& t) { heard.push_back(t); };
  {
    TWinStatus s("one", "two", false, nullptr);
    s.SetText1("eins");
    s.SetText1("eins");
    s.SetText2("zwei");
    EXPECT_EQ(s.Text1(), "eins");
    EXPECT_EQ(s.Text2(), "zwei");
  }
  // The listener refers to the local vector, so it must be removed before the test returns.
  StatusTextListener = nullptr;
  EXPECT_EQ(heard, (std::vector<std::string>{"one two", "eins two", "eins zwei"}));
}

TEST_F(WinStatusTest, TaskbarStatesFollowTheWindow) {
  auto bar = std::make_shared<FakeTaskbar>();
  SetTaskbarListFactory([bar] { return bar; });
  {
    TWinStatus s("a", "", false, nullptr);
    s.SetWaitTime(0);
    s.SetPosition(40);
    EXPECT_EQ(bar->completed, 40u);
    EXPECT_EQ(bar->total, 100u);
    EXPECT_EQ(bar->states.back(), TBPF_NORMAL);
    // Switching to the marquee turns the taskbar state from normal to indeterminate, and hiding
    // the window clears it. The check after the block makes sure that destroying the window does
    // not bring a progress state back.
    s.SetUseThread(true);
    EXPECT_EQ(bar->states.back(), TBPF_INDETERMINATE);
    s.Hide(false);
    EXPECT_EQ(bar->states.back(), TBPF_NOPROGRESS);
  }
  EXPECT_EQ(bar->states.back(), TBPF_NOPROGRESS);
  auto failing = std::make_shared<FakeTaskbar>();
  failing->init = false;
  SetTaskbarListFactory([failing] { return failing; });
  TWinStatus s("a", "", false, nullptr);
  EXPECT_EQ(s.TaskbarList(), nullptr) << "an interface whose HrInit fails is dropped";
}

TEST_F(WinStatusTest, InvokeMarqueeActionReturnsTheResult) {
  TForm page(nullptr);
  page.Show();
  // The page is made active before the status window is created, because the window takes the
  // active form as the one to disable during the action.
  Screen->SetActive(&page, nullptr);
  auto s = CreateWinStatusMarquee("Suche", "", true);
  EXPECT_EQ(s->ActiveForm(), &page);
  int result = s->InvokeMarqueeFunction<int>([] { return 6 * 7; });
  EXPECT_EQ(result, 42);
  EXPECT_FALSE(s->Form()->Visible());
  EXPECT_TRUE(page.Enabled());
  EXPECT_EQ(s->Form()->ProgressBar->Style(), pbstMarquee);
}

// The action waits for a promise that only the timer fulfils, and the timer runs on the
// user-interface thread. The call can therefore return only if the action runs on another thread
// while events are still handled here. Otherwise the test would hang.
TEST_F(WinStatusTest, InvokeMarqueeActionKeepsTheUiRunningAndThePageDisabled) {
  TForm page(nullptr);
  page.SetBounds(100, 100, 600, 400);
  page.Show();
  Screen->SetActive(&page, nullptr);
  auto s = CreateWinStatusMarquee("Suche", "", true);
  std::promise<void> sampled;
  // Both flags start with the opposite of the expected value, so a sample that was never taken
  // makes the test fail.
  std::atomic<bool> pageEnabled{true}, windowVisible{false};
  QTimer::singleShot(30, [&] {
    pageEnabled = page.Enabled();
    windowVisible = s->Form()->Visible();
    sampled.set_value();
  });
  auto done = sampled.get_future();
  s->InvokeMarqueeAction([&done] { done.wait(); });
  EXPECT_FALSE(pageEnabled) << "the page takes no input while the action runs";
  EXPECT_TRUE(windowVisible);
  EXPECT_TRUE(page.Enabled());
  EXPECT_FALSE(s->Form()->Visible());
  // Centred on the host.
  EXPECT_EQ(s->Form()->Left(), 100 + 300 - s->Form()->Width() / 2);
}

TEST_F(WinStatusTest, InvokeMarqueeActionDisablesAnExplicitHostToo) {
  TForm host(nullptr);
  host.Show();
  std::atomic<bool> hostEnabled{true};
  std::promise<void> sampled;
  QTimer::singleShot(30, [&] {
    hostEnabled = host.Enabled();
    sampled.set_value();
  });
  auto done = sampled.get_future();
  TWinStatus s("a", "", true, nullptr);
  // Here the form to disable is passed with the call instead of being taken from the window's
  // active form. It must be enabled again once the call returns.
  s.InvokeMarqueeAction([&done] { done.wait(); }, &host);
  EXPECT_FALSE(hostEnabled);
  EXPECT_TRUE(host.Enabled());
}

// An exception thrown inside the action comes out of InvokeMarqueeAction with its type and text
// preserved. The checks in the handler show that the window was hidden and the page enabled before
// the caller sees it.
TEST_F(WinStatusTest, InvokeMarqueeActionRaisesTheActionsExceptionAfterCleanUp) {
  TForm page(nullptr);
  page.Show();
  Screen->SetActive(&page, nullptr);
  auto s = CreateWinStatusMarquee("a", "", true);
  try {
    s->InvokeMarqueeAction([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      throw std::runtime_error("Zip kaputt");
    });
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Zip kaputt");
    EXPECT_FALSE(s->Form()->Visible());
    EXPECT_TRUE(page.Enabled());
  }
}

// Showing the window disables the page, and destroying the window would enable it again. The page
// is freed in between, so the window has to drop its pointer, or its destruction would work on a
// deleted form.
TEST_F(WinStatusTest, ActiveFormFreedFirstIsForgotten) {
  auto page = std::make_unique<TForm>(nullptr);
  page->Show();
  Screen->SetActive(page.get(), nullptr);
  auto s = std::make_unique<TWinStatus>("a", "", true, nullptr);
  s->SetWaitTime(0);
  s->SetPosition(1);
  EXPECT_FALSE(page->Enabled());
  page.reset();
  EXPECT_EQ(s->ActiveForm(), nullptr);
  s.reset();  // nothing re-enabled, nothing touched
}

TEST_F(WinStatusTest, EscAsksOnlyWhenAbortIsAllowed) {
  TWinStatus s("a", "", false, nullptr);
  int asked = 0;
  int aborts = 0;
  s.AbortClicked = [&](TObject* Sender) {
    EXPECT_EQ(Sender, &s);
    ++aborts;
  };
  // The question is modal and blocks OnKeyPress, so the answer has to be queued beforehand. The
  // timer then fires inside the dialog's event loop, finds the visible message form and closes it
  // with Yes.
  auto answerYes = [&asked] {
    QTimer::singleShot(0, [&asked] {
      for (int i = 0; i < Screen->FormCount(); ++i)
        if (auto* f = dynamic_cast<TQuorMessageForm*>(Screen->Forms(i)); f && f->Visible()) {
          ++asked;
          f->SetModalResult(mrYes);
        }
    });
  };
  char16_t esc = 27;
  s.Form()->OnKeyPress(s.Form(), esc);
  // The key is passed by reference and set to 0 as consumed, even while aborting is not offered
  // and no question appears.
  EXPECT_EQ(esc, 0);
  EXPECT_FALSE(s.Aborted());
  EXPECT_FALSE(s.Form()->CloseButtonEnabled()) << "no close box while no abort is offered";
  s.SetAbortAllowed(true);
  EXPECT_TRUE(s.Form()->CloseButtonEnabled());
  answerYes();
  esc = 27;
  s.Form()->OnKeyPress(s.Form(), esc);
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(s.Aborted());
  EXPECT_EQ(aborts, 1);
  // After a Yes the status bar is switched on with the abort text and the button is disabled, so a
  // further Esc leads to no second question.
  EXPECT_EQ(s.StatusbarText(), "Vorgang wird abgebrochen...");
  EXPECT_TRUE(s.ShowStatusbar());
  EXPECT_FALSE(s.Form()->btnAbort->Enabled());
  esc = 27;
  s.Form()->OnKeyPress(s.Form(), esc);
  QCoreApplication::processEvents();
  EXPECT_EQ(asked, 1) << "no second question";
}

TEST_F(WinStatusTest, TransferRateFromTheBytesAndTheStopwatch) {
  int64_t counter = 0;
  // A frequency of 1000 makes one count equal to one millisecond. The source reads the local
  // counter by reference and is therefore reset at the end of the test.
  TStopwatchTimer::SetCounterSource({[](int64_t& f) { f = 1000; return true; },
                                     [&counter](int64_t& c) { c = counter; return true; }, nullptr});
  TWinStatus s("Kopiere", "", false, nullptr);
  s.SetIgnoreVisible(true);
  s.SetShowTransferrate(true);
  EXPECT_TRUE(s.Form()->lblTransferrate->Visible());
  s.setFileSize(3 * 1048576);
  counter = 2000;  // two seconds
  s.SetPosition(10);
  // Three megabytes of 1048576 bytes in two seconds give 1.5 MB/s.
  EXPECT_EQ(s.TransferRate(), FloatToDisplayStr(1.5, 4, 2) + " MB/s");
  s.setFileSize(1048576);
  counter = 0;  // no time at all counts as one millisecond
  s.SetPosition(20);
  // File sizes add up, so the rate now covers 3 + 1 = 4 megabytes. With the counter back at its
  // start the elapsed time is 0 and is raised to 0.001 seconds, which avoids a division by zero
  // and gives 4000 MB/s.
  EXPECT_EQ(s.TransferRate(), FloatToDisplayStr(4.0 / 0.001, 4, 2) + " MB/s");
  TStopwatchTimer::SetCounterSource({});
}

// The window is returned hidden although it is set up completely, as it appears only after an
// update beyond its wait time of 500.
TEST_F(WinStatusTest, ConversionStatusStaysOnTopAndWaitsHalfASecond) {
  std::unique_ptr<TWinStatus> s = ShowConvertStatus();
  EXPECT_EQ(s->Form()->FormStyle(), fsStayOnTop);
  EXPECT_EQ(s->WaitTime(), 500);
  EXPECT_EQ(s->Max(), 100);
  EXPECT_EQ(s->Text1(), "Konvertiere Datenbank...");
  EXPECT_FALSE(s->Form()->Visible());
}

TEST_F(WinStatusTest, ZipProgressFromAPoolThreadMovesTheBar) {
  TWinStatus s("a", "", false, nullptr);
  TProgressBar* bar = s.Form()->ProgressBar;
  std::thread worker([bar] {
    // The mover that the progress window installs, called as the zip code calls it.
    auto mover = SetZipProgressBarMover(nullptr);
    // Setting a mover returns the one installed before, so the mover is read by removing it and
    // must be put back at once.
    SetZipProgressBarMover(mover);
    mover(bar, 30, 60);
  });
  // Joining blocks the user-interface thread, so the mover must return without waiting for it. The
  // bar is changed later, when WaitFor handles events, and takes 30 and 60 unscaled.
  worker.join();
  EXPECT_TRUE(test::WaitFor([bar] { return bar->Position() == 30; }));
  EXPECT_EQ(bar->Max(), 60);
  // A bar that is gone is left alone.
  auto mover = SetZipProgressBarMover(nullptr);
  SetZipProgressBarMover(mover);
  auto* gone = new TProgressBar(nullptr);
  std::thread late([gone, mover] { mover(gone, 5, 10); });
  late.join();
  // The bar is deleted after the mover was called but before events are handled, so the pending
  // update meets a bar that no longer exists and must skip it.
  delete gone;
  QCoreApplication::processEvents();
}

TEST_F(WinStatusTest, UseThreadSwapsTheBarForAMarquee) {
  TWinStatus s("a", "", false, nullptr);
  s.SetUseThread(true);
  ASSERT_NE(s.MarqueeBar(), nullptr);
  EXPECT_FALSE(s.Form()->ProgressBar->Visible());
  EXPECT_EQ(s.MarqueeBar()->BoundsRect(), s.Form()->ProgressBar->BoundsRect());
  // The thread is fetched now because MarqueeBar returns null after the switch back, while its end
  // still has to be observed.
  auto thread = s.MarqueeBar()->Thread();
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(test::WaitFor([&] { return s.MarqueeBar()->Ready(); }));
  s.SetUseThread(false);
  EXPECT_EQ(s.MarqueeBar(), nullptr);
  EXPECT_TRUE(s.Form()->ProgressBar->Visible());
  EXPECT_TRUE(thread->Terminated());
  // Termination is requested at once, but the thread finishes in its own time, so this is polled
  // rather than checked directly.
  EXPECT_TRUE(test::WaitFor([&] { return thread->Finished(); }));
  EXPECT_FALSE(thread->MainWnd());
}

}  // namespace
}  // namespace quor
