#include "forms/fatalerr.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTimer>
#include <atomic>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include "FormsTestSupport.h"
#include "base/Quor.Dependency.Container.h"
#include "base/winlog.h"
#include "forms/unStackFrames.h"
#include "platform/ui/StdCtrls.h"
#include "platform/ui/UiThread.h"
#include "support/AsNobody.h"
#include "support/TempDir.h"

namespace quor {
namespace {

// A log viewer of the test's own: the records sent to it, read once the senders are done.
class TTestLogViewer {
 public:
  TTestLogViewer() : fDir("fatalerr") {
    const std::string path = (fDir / "viewer").string();
    fFd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    bound = fFd >= 0 && bind(fFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    setenv("QUOR_LOG_VIEWER", path.c_str(), 1);
    CloseLogViewer();
    FindLogViewer();
  }
  ~TTestLogViewer() {
    CloseLogViewer();
    unsetenv("QUOR_LOG_VIEWER");
    if (fFd >= 0) close(fd());
  }
  int fd() const { return fFd; }
  // The texts of the records that arrived so far, one after another.
  std::string Texts() {
    std::string all;
    char buf[300];
    for (ssize_t n; (n = recv(fFd, buf, sizeof buf, MSG_DONTWAIT)) == 264;)
      all.append(buf + 9, static_cast<unsigned char>(buf[8]));
    return all;
  }
  bool bound = false;

 private:
  test::TempDir fDir;
  int fFd = -1;
};

class FatalErrorTest : public test::FormsTest {
 protected:
  void SetUp() override {
    test::FormsTest::SetUp();
    InitializeFatalErr();
    SetFatalProcessExit([this](int32_t c) { exitCodes.push_back(c); });
    SetDebuggerPresentTest([] { return false; });
  }
  void TearDown() override {
    SetFatalProcessExit(nullptr);
    SetStatusReportRoutine(nullptr);
    SetVCSClientTest(nullptr);
    SetDebuggerPresentTest(nullptr);
    SetStackFrameList(nullptr);
    SetFatalErrorHandler(nullptr);
    SetFatalExceptionMode(false);
    test::FormsTest::TearDown();
  }
  // Runs Step once the dialog is shown.
  void WhenShown(std::function<void(TFatalError&)> Step, int Tries = 500) {
    QTimer::singleShot(Tries == 500 ? 0 : 5, [this, Step, Tries] {
      if (CurrentFatalError() && CurrentFatalError()->Dialog()->Visible()) Step(*CurrentFatalError());
      else if (Tries > 0) WhenShown(Step, Tries - 1);
      else ADD_FAILURE() << "the dialog did not show";
    });
  }
  static std::vector<TButton*> Buttons(TForm& d) {
    std::vector<TButton*> r;
    for (int i = 0; i < d.ControlCount(); ++i)
      if (auto* b = dynamic_cast<TButton*>(d.Controls(i))) r.push_back(b);
    return r;
  }
  std::vector<int32_t> exitCodes;
};

TEST_F(FatalErrorTest, DialogShowsTextAndOneCentredOkThenEndsWithNonZeroCode) {
  std::string msg;
  std::vector<TButton*> buttons;
  int clientWidth = 0;
  bool activeDuring = false;
  WhenShown([&](TFatalError& f) {
    msg = f.Msg();
    buttons = Buttons(*f.Dialog());
    clientWidth = f.Dialog()->ClientWidth();
    activeDuring = FatalErrorActive() && FatalDialogShown();
    EXPECT_EQ(f.Dialog()->Caption(), "Fehler");
    buttons.at(0)->Click();
  });
  ReportFatalError("Zugriff verweigert", "Datei X");
  EXPECT_EQ(msg, "Zugriff verweigert\rDatei X\r\rThe program is aborted.");
  ASSERT_EQ(buttons.size(), 1u);
  EXPECT_EQ(exitCodes, (std::vector<int32_t>{1}));
  EXPECT_TRUE(activeDuring);
  EXPECT_FALSE(FatalErrorActive());
}

TEST_F(FatalErrorTest, ButtonLayoutAndEmptyDetail) {
  WhenShown([&](TFatalError& f) {
    EXPECT_EQ(f.Msg(), "Kaputt\r\rThe program is aborted.");
    auto b = Buttons(*f.Dialog());
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0]->Caption(), "&OK");
    EXPECT_EQ(b[0]->Width(), 75);
    EXPECT_EQ(b[0]->Left(), f.Dialog()->ClientWidth() / 2 - 37);
    EXPECT_EQ(b[0]->Top() + b[0]->Height() + 10, f.Dialog()->ClientHeight());
    f.Dialog()->Close();  // the close box ends the process as well
  });
  ReportFatalError("Kaputt");
  EXPECT_EQ(exitCodes.size(), 1u);
}

TEST_F(FatalErrorTest, StatusReportHandlerAddsItsButtonAndF11SendsTheReport) {
  int reports = 0;
  std::string reported;
  SetStatusReportRoutine([&](TDruckeScreenTyp typ, const std::string& m, const std::vector<std::string>* stack,
                             bool history, const TGUID&) {
    ++reports;
    reported = m;
    EXPECT_EQ(typ, dstFatalError);
    EXPECT_FALSE(history);
    EXPECT_TRUE(stack && !stack->empty());
  });
  WhenShown([&](TFatalError& f) {
    auto b = Buttons(*f.Dialog());
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0]->Caption(), "&Nicht senden");
    EXPECT_EQ(b[1]->Caption(), "Status-Report &senden");
    EXPECT_EQ(f.Dialog()->ClientWidth(), 340);
    EXPECT_EQ(b[0]->Left(), 340 - 5 - 80);
    EXPECT_EQ(b[1]->Left() + b[1]->Width(), b[0]->Left() - 5);
    EXPECT_EQ(f.Dialog()->ActiveControl(), b[1]);
    uint16_t key = VK_F11;
    f.Dialog()->KeyDown(key, 0);
    EXPECT_EQ(key, 0);
  });
  ReportFatalError("Fehler");
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(reported, "Fehler\r\rThe program is aborted.");
  EXPECT_EQ(exitCodes.size(), 1u);
}

TEST_F(FatalErrorTest, VersionControlClientWithoutHandlerGetsNoButton) {
  SetVCSClientTest([] { return true; });
  WhenShown([&](TFatalError& f) {
    EXPECT_TRUE(Buttons(*f.Dialog()).empty());
    EXPECT_GE(f.Dialog()->ClientWidth(), 310);
    uint16_t key = VK_F11;  // nothing without a status-report handler
    f.Dialog()->KeyDown(key, 0);
    EXPECT_TRUE(f.Dialog()->Visible());
    f.Dialog()->Close();
  });
  ReportFatalError("Fehler");
  EXPECT_EQ(exitCodes.size(), 1u);
}

TEST_F(FatalErrorTest, AltF7ShowsTheStackFramesOfTheReport) {
  std::vector<std::string> lines;
  WhenShown([&](TFatalError& f) {
    QTimer::singleShot(0, [&] {
      ASSERT_NE(StackFrameWindow(), nullptr);
      EXPECT_EQ(StackFrameWindow()->Caption(), "Stack Frames");
      lines = StackFrameWindow()->mmLog->Lines();
      StackFrameWindow()->Close();
      Buttons(*CurrentFatalError()->Dialog()).at(0)->Click();
    });
    uint16_t key = VK_F7;
    f.Dialog()->KeyDown(key, ssAlt);
  });
  ReportFatalError("Fehler");
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("0x"), std::string::npos);
}

TEST_F(FatalErrorTest, StackFrameWindowWithoutAListSaysSo) {
  SetStackFrameList(nullptr);
  std::vector<std::string> lines;
  int selected = -1;
  QTimer::singleShot(0, [&] {
    TfmStackFrame* w = StackFrameWindow();
    ASSERT_NE(w, nullptr);
    lines = w->mmLog->Lines();
    EXPECT_EQ(w->ClientWidth(), 426);
    EXPECT_FALSE(w->Button1->Visible());
    uint16_t key = 'A';
    w->mmLogKeyDown(w->mmLog, key, ssCtrl);
    EXPECT_EQ(key, 0);
    selected = w->mmLog->SelLength();
    w->Close();
  });
  ShowStackFrames();
  EXPECT_EQ(lines, (std::vector<std::string>{cNoStackFrameList}));
  EXPECT_EQ(selected, static_cast<int>(std::string(cNoStackFrameList).size()));
}

TEST_F(FatalErrorTest, FatalExceptionModeRaisesWithoutTheAbortText) {
  EnableFatalExceptionMode();
  try {
    ReportFatalError("Cannot open", "x.dat");
    FAIL() << "no exception";
  } catch (const TFatalException& e) {
    EXPECT_EQ(e.Message(), "Cannot open\rx.dat\r");
  }
  EXPECT_FALSE(FatalErrorActive());
  EXPECT_TRUE(exitCodes.empty());
}

// A worker's report in fatal-exception mode raises on the worker at once, also while the
// user-interface thread waits for that worker without handling events.
TEST_F(FatalErrorTest, FatalExceptionModeRaisesOnTheWorkerTheUiThreadWaitsFor) {
  EnableFatalExceptionMode();
  std::promise<std::string> raised;
  std::future<std::string> answer = raised.get_future();
  std::thread worker([&] {
    try {
      ReportFatalError("Cannot open", "x.dat");
      raised.set_value("no exception");
    } catch (const TFatalException& e) {
      raised.set_value(e.Message());
    }
  });
  const bool done = answer.wait_for(std::chrono::milliseconds(test::kHangMs)) == std::future_status::ready;
  // Otherwise the report waits for this thread: let it through so that the worker ends.
  if (!done) test::WaitFor([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  worker.join();
  EXPECT_TRUE(done) << "the worker waited for the user-interface thread";
  EXPECT_EQ(answer.get(), "Cannot open\rx.dat\r");
  EXPECT_FALSE(FatalErrorActive());
  EXPECT_EQ(CurrentFatalError(), nullptr);
  EXPECT_TRUE(exitCodes.empty());
}

TEST_F(FatalErrorTest, DeveloperKeyReturnsToTheCaller) {
  SetDebuggerPresentTest([] { return true; });
  TForm status(nullptr);
  status.SetName("fmStatusWindow");
  status.Show();
  WhenShown([&](TFatalError& f) {
    Screen->SetActive(&status, nullptr);  // the progress window was active
    uint16_t key = VK_F9;
    f.Dialog()->KeyDown(key, ssAlt);
  });
  ReportFatalError("Fehler");
  EXPECT_TRUE(exitCodes.empty());
  EXPECT_FALSE(status.Visible());
  EXPECT_FALSE(FatalErrorActive());
  EXPECT_FALSE(FatalDialogShown());
}

TEST_F(FatalErrorTest, ReportFromAnotherThreadShowsOnTheUiThread) {
  std::thread::id uiThread = std::this_thread::get_id(), shownOn;
  bool done = false;
  WhenShown([&](TFatalError& f) {
    shownOn = std::this_thread::get_id();
    Buttons(*f.Dialog()).at(0)->Click();
  });
  std::thread worker([&] {
    ReportFatalError("Fehler im Hintergrund");
    done = true;
  });
  EXPECT_TRUE(test::WaitFor([&] { return done; }));
  worker.join();
  EXPECT_EQ(shownOn, uiThread);
  EXPECT_EQ(exitCodes.size(), 1u);
}

// A worker's report while the user-interface thread waits for that worker (a join, handling no
// events): the worker does not wait for it, whether the report came before the join or during
// it; the report is shown once the user-interface thread handles events again.
TEST_F(FatalErrorTest, WorkersReportWhileTheUiThreadJoinsItIsShownAfterwards) {
  for (const bool reportFirst : {true, false}) {
    SCOPED_TRACE(reportFirst ? "report, then the join" : "the join, then the report");
    exitCodes.clear();
    std::string shown;
    std::promise<void> returned;
    std::future<void> answer = returned.get_future();
    std::promise<void> joining;
    std::thread worker([&, started = joining.get_future()]() mutable {
      if (!reportFirst) started.wait();
      ReportFatalError("Fehler im Hintergrund", "Zeichnung 7");
      returned.set_value();
    });
    bool done;
    {
      if (reportFirst) std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the report waits
      TUiThreadWaits join;
      joining.set_value();
      done = answer.wait_for(std::chrono::milliseconds(test::kHangMs)) == std::future_status::ready;
    }
    WhenShown([&](TFatalError& f) {
      shown = f.Msg();
      Buttons(*f.Dialog()).at(0)->Click();
    });
    // Otherwise the worker still waits for this thread: let it through so that it ends.
    if (!done) test::WaitFor([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    worker.join();
    EXPECT_TRUE(done) << "the report waited for the user-interface thread that joins its worker";
    EXPECT_TRUE(test::WaitFor([&] { return !exitCodes.empty(); }));
    EXPECT_EQ(shown, "Fehler im Hintergrund\rZeichnung 7\r\rThe program is aborted.");
    EXPECT_EQ(exitCodes.size(), 1u);
  }
}

TEST_F(FatalErrorTest, FilteredReportIsDroppedButLogged) {
  TTestLogViewer viewer;
  ASSERT_TRUE(viewer.bound);
  ReportFatalError("Fehler: eOsError 5", "Zugriff");  // any case
  EXPECT_TRUE(exitCodes.empty());
  EXPECT_FALSE(FatalErrorActive());
  EXPECT_NE(viewer.Texts().find("eOsError 5"), std::string::npos);
}

struct TRecordingRestartHandler : TObject, IRestartHandler {
  static inline std::vector<int32_t> codes;
  void Restart(int32_t Code) override { codes.push_back(Code); }
};

// A worker's report while the user-interface thread waits for that worker without marking so (a
// plain join, the future of its task, a lock it holds, a future it was to fulfil): the report is
// logged and the program ends as after the dialog (the restart handler, then the exit), without
// waiting for the bound a user-interface thread that does not answer has; no dialog shows later.
TEST_F(FatalErrorTest, WorkersReportWhileTheUiThreadWaitsForItIsLoggedAndEndsTheProgram) {
  TTestLogViewer viewer;
  ASSERT_TRUE(viewer.bound);
  auto& container = TQuorDIContainer::Instance();
  container.RegisterComponent<TRecordingRestartHandler>().Implements<IRestartHandler>();
  const auto before = SetFatalReportWaitBound(std::chrono::minutes(10));  // never reached here
  auto report = [] { ReportFatalError("Fehler im Hintergrund", "Zeichnung 7"); };
  const std::vector<std::pair<const char*, std::function<void()>>> waits = {
      {"a join", [&] { std::thread(report).join(); }},
      {"the future of its task", [&] { std::async(std::launch::async, report).get(); }},
      {"a lock it holds",
       [&] {
         std::mutex m;
         std::promise<void> locked;
         std::thread worker([&] {
           std::lock_guard lock(m);
           locked.set_value();
           report();
         });
         locked.get_future().wait();
         { std::lock_guard lock(m); }
         worker.join();
       }},
      {"a future it was to fulfil",
       [&] {
         std::promise<int> result;
         std::future<int> answer = result.get_future();
         std::thread worker([&] {
           report();
           result.set_value(1);
         });
         answer.get();
         worker.join();
       }},
  };
  for (const auto& [name, wait] : waits) {
    SCOPED_TRACE(name);
    exitCodes.clear();
    TRecordingRestartHandler::codes.clear();
    std::vector<int32_t> restartsAtExit;
    SetFatalProcessExit([&](int32_t c) {
      restartsAtExit = TRecordingRestartHandler::codes;
      exitCodes.push_back(c);
    });
    wait();
    // A report that ended the program must not show once this thread handles events again.
    bool shownLater = false;
    QTimer::singleShot(50, [&] {
      if (CurrentFatalError()) {
        shownLater = true;
        CurrentFatalError()->Dialog()->Close();
      }
    });
    test::WaitFor([] { return false; }, 100);
    EXPECT_FALSE(shownLater);
    EXPECT_EQ(exitCodes, (std::vector<int32_t>{1}));
    EXPECT_EQ(restartsAtExit, (std::vector<int32_t>{0}));
    EXPECT_FALSE(FatalErrorActive());
    const std::string log = viewer.Texts();
    EXPECT_NE(log.find("Fatal error of another thread: Fehler im Hintergrund\rZeichnung 7\r\rThe program is aborted."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("waits for the reporting thread: the program ends without the dialog"), std::string::npos)
        << log;
  }
  SetFatalReportWaitBound(before);
  container.UnregisterInterface<IRestartHandler>();
}

// A worker's report while the user-interface thread is busy with work of its own (not waiting for
// the worker): the report is in the log at once; the dialog shows once that thread is free, and
// the program ends after OK. Only a thread that does not answer within the bound ends the program
// without the dialog. The same while that thread shows a modal dialog: the report shows over it.
TEST_F(FatalErrorTest, WorkersReportWhileTheUiThreadIsBusyShowsOnceItIsFree) {
  TTestLogViewer viewer;
  ASSERT_TRUE(viewer.bound);
  struct TCase {
    const char* name;
    int busyMs;
    int boundMs;
    bool modal;
    bool shown;
  };
  const TCase cases[] = {
      {"busy, then free", 600, test::kHangMs, false, true},
      {"a modal dialog", 0, test::kHangMs, true, true},
      {"busy past the bound", 1500, 300, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    exitCodes.clear();
    const auto before = SetFatalReportWaitBound(std::chrono::milliseconds(c.boundMs));
    std::string shown;
    bool modalUnder = false;
    TForm other(nullptr);
    std::atomic<bool> reported = false;
    std::thread worker;
    auto startWorker = [&] {
      worker = std::thread([&] {
        reported = true;
        ReportFatalError("Fehler im Hintergrund", "Zeichnung 7");
      });
    };
    std::string logWhileBusy;
    if (c.modal) {
      WhenShown([&](TFatalError& f) {
        shown = f.Msg();
        modalUnder = other.Modal();
        Buttons(*f.Dialog()).at(0)->Click();
        other.SetModalResult(mrOk);
      });
      QTimer::singleShot(0, startWorker);
      other.ShowModal();
    } else {
      startWorker();
      // Busy: no event is handled meanwhile; the log is read as it goes. Busy for a while, and
      // until the report is logged (and the bound has run out, where the case is about that)
      // however long a busy machine keeps the worker waiting.
      const auto start = std::chrono::steady_clock::now();
      const auto end = start + std::chrono::milliseconds(c.busyMs);
      const auto hang = start + std::chrono::milliseconds(test::kHangMs);
      const auto logged = [&](const char* text) { return logWhileBusy.find(text) != std::string::npos; };
      while (std::chrono::steady_clock::now() < hang &&
             (std::chrono::steady_clock::now() < end || !logged("Fatal error of another thread") ||
              (!c.shown && !logged("did not answer within")))) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        logWhileBusy += viewer.Texts();
      }
      if (c.shown)
        WhenShown([&](TFatalError& f) {
          shown = f.Msg();
          Buttons(*f.Dialog()).at(0)->Click();
        });
    }
    EXPECT_TRUE(test::WaitFor([&] { return !exitCodes.empty(); }));
    worker.join();
    QTimer::singleShot(0, [&] {
      if (CurrentFatalError()) CurrentFatalError()->Dialog()->Close();
    });
    test::WaitFor([] { return false; }, 50);
    EXPECT_EQ(exitCodes, (std::vector<int32_t>{1}));
    if (c.shown) {
      EXPECT_EQ(shown, "Fehler im Hintergrund\rZeichnung 7\r\rThe program is aborted.");
      EXPECT_EQ(modalUnder, c.modal);
    } else {
      EXPECT_EQ(shown, "");
      EXPECT_NE((logWhileBusy + viewer.Texts()).find("did not answer within 300 ms"), std::string::npos);
    }
    if (!c.modal)
      EXPECT_NE(logWhileBusy.find("Fatal error of another thread: Fehler im Hintergrund\rZeichnung 7"),
                std::string::npos)
          << "the report waits for the user-interface thread to be logged";
    SetFatalReportWaitBound(before);
  }
}

// The same in a program of its own with the real end: the process ends with the fatal exit code
// while its user-interface thread still joins the worker, and the log holds the report.
TEST_F(FatalErrorTest, WorkersReportWhileTheUiThreadJoinsItEndsTheProcess) {
  TTestLogViewer viewer;
  ASSERT_TRUE(viewer.bound);
  while (!test::OtherThreadsAsleep()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    SetFatalProcessExit(nullptr);
    SetFatalReportWaitBound(std::chrono::minutes(10));  // the join ends it, not the bound
    std::thread([] { ReportFatalError("Fehler im Hintergrund", "Zeichnung 7"); }).join();
    _exit(70);  // the report returned: the program went on
  }
  int status = 0;
  pid_t reaped = 0;
  for (int i = 0; i < test::kHangMs / 10 && (reaped = waitpid(pid, &status, WNOHANG)) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (reaped == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "the program hung";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(viewer.Texts().find("Fehler im Hintergrund\rZeichnung 7\r\rThe program is aborted."), std::string::npos);
}

}  // namespace
}  // namespace quor
