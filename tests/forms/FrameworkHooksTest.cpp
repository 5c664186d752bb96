#include "forms/FrameworkHooks.h"

#include <QTimer>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "FormsTestSupport.h"
#include "files/NetDialogTriggeringTask.h"
#include "forms/QuorMessageDlg.h"
#include "forms/WinLabel.h"
#include "platform/ui/StdCtrls.h"
#include "support/FrameworkHooks.h"

namespace quor {
namespace {

class FrameworkHooksTest : public test::FormsTest {
 protected:
  void SetUp() override {
    FormsTest::SetUp();
    InstallFrameworkHooks();
  }
  test::SavedFrameworkHooks saved;
};

std::string ProblemText() {
  TForm* f = NetProblemDialog();
  auto* label = f ? dynamic_cast<TLabel*>(f->FindComponent("lblProblem")) : nullptr;
  return label ? label->Caption() : std::string();
}

TEST_F(FrameworkHooksTest, SettingsWarningReachesTheUser) {
  std::string shown;
  QTimer::singleShot(0, [&] {
    for (int i = 0; i < Screen->FormCount(); ++i)
      if (auto* f = dynamic_cast<TQuorMessageForm*>(Screen->Forms(i)); f && f->Visible()) {
        shown = f->lblMessage->Caption();
        f->SetModalResult(mrOk);
        return;
      }
    test::DialogMissing("the settings warning");
  });
  SettingsWarningMessageHook("YQGLB.XML was damaged and has been reset.");
  EXPECT_EQ(shown, "YQGLB.XML was damaged and has been reset.");
}

// The runner of a network-tolerant operation on a worker thread shows the dialog after its
// delay, and closes it when the operation succeeds.
TEST_F(FrameworkHooksTest, NetworkProblemDialogFollowsTheRetryRunner) {
  std::atomic<bool> release{false};
  // Virtual time that stands still past the dialog's delay until the test has seen the dialog.
  struct GateClock : INetTaskClock {
    explicit GateClock(std::atomic<bool>& Open) : open(Open) {}
    std::atomic<bool>& open;
    double now = 0;
    double Now() override { return now; }
    void Sleep(double s) override {
      now += s;
      const auto bound = std::chrono::steady_clock::now() + std::chrono::minutes(2);  // a hang
      while (now > 4.5 && !open && std::chrono::steady_clock::now() < bound) std::this_thread::yield();
    }
  };
  tNetDialogTriggeringTaskConfig::SetClock(std::make_shared<GateClock>(release));
  InitializeNetDialogTriggeringTask();
  std::atomic<int> tries{0};
  std::atomic<bool> done{false};
  std::thread worker([&] {
    tNetDialogTriggeringTask task;
    task.SetFileNameToBeShownInDlg("/mnt/share/STAMM.DAT");
    task.SetAccessMode(tFcbNetOpenAccessMode::Read);
    // Fails until the test has seen the dialog, then succeeds.
    task.SetOnDoTaskEvent([&]() -> uint32_t {
      ++tries;
      return release ? 0u : 53u;
    });
    task.Execute();
    done = true;
  });
  EXPECT_TRUE(test::WaitFor([] { return NetProblemDialog() && NetProblemDialog()->Visible(); }));
  const bool shownWhileTrying = !done;
  const std::string text = ProblemText();
  release = true;
  EXPECT_TRUE(test::WaitFor([&] { return done && !NetProblemDialog(); }));
  worker.join();
  tNetDialogTriggeringTaskConfig::SetClock(nullptr);
  EXPECT_TRUE(shownWhileTrying);
  EXPECT_NE(text.find("/mnt/share/STAMM.DAT"), std::string::npos) << text;
  EXPECT_NE(text.find("zum Lesen"), std::string::npos) << text;
  EXPECT_GT(tries, 3);
}

// The cursor follows the screen's; a worker thread reads the one last asked for and sets it
// through the user-interface thread.
TEST_F(FrameworkHooksTest, ScreenCursorFromAnyThread) {
  SetScreenCursorHook(crHourGlass);
  EXPECT_EQ(Screen->Cursor(), crHourGlass);
  EXPECT_EQ(GetScreenCursorHook(), crHourGlass);
  int fromWorker = 0;
  std::thread([&] {
    fromWorker = GetScreenCursorHook();
    SetScreenCursorHook(crDefault);
  }).join();
  EXPECT_EQ(fromWorker, crHourGlass);
  EXPECT_TRUE(test::WaitFor([] { return Screen->Cursor() == crDefault; }));
}

}  // namespace
}  // namespace quor
