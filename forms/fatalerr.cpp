#include "forms/fatalerr.h"

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>

#include "base/Basics.h"
#include "base/Quor.Dependency.Container.h"
#include "base/REDerevevad.ICrashReportProvider.h"
#include "base/winlog.h"
#include "forms/unStackFrames.h"
#include "forms/winbasics.h"
#include "platform/os/StackTrace.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/StdCtrls.h"
#include "platform/ui/UiThread.h"

namespace quor {

namespace {
TStatusReportRoutine gStatusReport;
std::string gAbortText;
std::function<bool()> gVCSClientTest;
std::function<bool()> gDebuggerTest;
std::function<void(int32_t)> gExit;
TFatalError* gCurrent = nullptr;
// How long a desktop lets a window not respond before it offers to end the program.
constexpr std::chrono::milliseconds kReportWaitBound{30000};
std::atomic<std::chrono::milliseconds> gReportWaitBound{kReportWaitBound};
std::mutex gAbortTextLock;

int S(int v) { return ScaleByDpiIfEnabled(v); }

std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

bool ProcessIsTraced() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("TracerPid:", 0) == 0) return std::atoi(line.c_str() + 10) != 0;
  return false;
}

void DefaultExit(int32_t Code) {
  std::fflush(nullptr);
  std::_Exit(Code);
}

// Sets and answers the abort text of this run.
std::string TakeAbortText() {
  std::lock_guard lock(gAbortTextLock);
  gAbortText = DialogLanguage == lg_Deutsch ? "Das Programm wird abgebrochen." : "The program is aborted.";
  return gAbortText;
}

// The end of a report once the dialog is done with it (or is not shown): a restart handler's
// turn, then the process ends. Only a replaced exit routine returns.
void EndAfterFatalError() {
  RestartAfterFatalError(0);
  (gExit ? gExit : DefaultExit)(FatalErrorExitCode());
}

// The error icon: a red disc with a white cross.
void PaintErrorIcon(TCanvas& C, int Size) {
  C.Pen().Color = RGB(196, 43, 28);
  C.Brush().Color = RGB(232, 17, 35);
  C.Brush().Style = bsSolid;
  C.Ellipse(Rect(0, 0, Size, Size));
  C.Pen().Color = clWhite;
  C.Pen().Width = std::max(2, Size / 10);
  int m = Size * 3 / 10;
  C.MoveTo(m, m);
  C.LineTo(Size - m, Size - m);
  C.MoveTo(Size - m, m);
  C.LineTo(m, Size - m);
}
}  // namespace

TStatusReportRoutine SetStatusReportRoutine(TStatusReportRoutine Routine) {
  std::swap(gStatusReport, Routine);
  return Routine;
}
TStatusReportRoutine StatusReportRoutine() { return gStatusReport; }
std::string FatalAbortText() {
  std::lock_guard lock(gAbortTextLock);
  return gAbortText;
}
std::chrono::milliseconds SetFatalReportWaitBound(std::chrono::milliseconds Bound) {
  return gReportWaitBound.exchange(Bound.count() > 0 ? Bound : kReportWaitBound);
}
void SetVCSClientTest(std::function<bool()> Test) { gVCSClientTest = std::move(Test); }
void SetDebuggerPresentTest(std::function<bool()> Test) { gDebuggerTest = std::move(Test); }
bool DebuggerPresent() { return gDebuggerTest ? gDebuggerTest() : ProcessIsTraced(); }
void SetFatalProcessExit(std::function<void(int32_t)> Exit) { gExit = std::move(Exit); }
int32_t FatalErrorExitCode() { return FatalExitCode() != 0 ? FatalExitCode() : 1; }
TFatalError* CurrentFatalError() { return gCurrent; }

// ---------------------------------------------------------------- TFatalError

TFatalError::TFatalError(TDruckeScreenTyp ATyp, const std::string& Msg, int, int32_t X, int32_t Y,
                         const std::exception* aException)
    : FTyp(ATyp), FCrashReportCreationResult(TCrashReportCreationResult::Empty()) {
  fSendHistory = false;
  bool firstButton = !(gVCSClientTest && gVCSClientTest());

  fDialog = new TForm(nullptr);
  TForm& d = *fDialog;
  d.SetName("fmFatalError");
  d.SetCaption("Fehler");
  d.SetBorderStyle(bsDialog);
  d.SetKeyPreview(true);
  d.OnKeyDown = [this](TObject* Sender, uint16_t& Key, TShiftState Shift) { FormKeyDown(Sender, Key, Shift); };

  auto* icon = new TPaintBox(&d);
  icon->SetName("Image");
  icon->SetParent(&d);
  icon->SetBounds(S(10), S(10), S(32), S(32));
  icon->OnPaint = [icon](TObject*) { PaintErrorIcon(icon->Canvas(), icon->Width()); };

  std::string shown = Msg;
  std::replace(shown.begin(), shown.end(), '\r', '\n');
  auto* message = new TLabel(&d);
  message->SetName("Message");
  message->SetParent(&d);
  message->SetShowAccelChar(false);
  message->SetBounds(icon->Left() + icon->Width() + S(10), S(10), 0, 0);
  message->SetCaption(shown);
  if (message->Width() > S(480)) {
    message->SetWordWrap(true);
    message->SetWidth(S(480));
  }
  int textBottom = std::max(message->Top() + message->Height(), icon->Top() + icon->Height());
  d.SetClientWidth(std::max(message->Left() + message->Width() + S(10), S(150)));
  d.SetClientHeight(textBottom + S(10) + S(25) + S(10));

  if (X >= 0) d.SetLeft(X);
  if (Y >= 0) d.SetTop(Y);
  if (X < 0 && Y < 0) d.SetPosition(poScreenCenter);

  int nextRight = 0;
  if (firstButton) {
    auto* ok = new TButton(&d);
    ok->SetName("OK");
    ok->SetParent(&d);
    ok->SetHeight(S(25));
    ok->SetModalResult(mrOk);
    if (gStatusReport) {
      ok->SetCaption("&Nicht senden");
      ok->SetWidth(S(80));
      if (d.ClientWidth() < S(320)) d.SetClientWidth(S(340));
      ok->SetLeft(d.ClientWidth() - S(5) - ok->Width());
      nextRight = ok->Left() - S(5);
    } else {
      ok->SetCaption("&OK");
      ok->SetWidth(S(75));
      ok->SetLeft(d.ClientWidth() / 2 - ok->Width() / 2);
    }
    ok->SetTop(d.ClientHeight() - ok->Height() - S(10));
    ok->SetDefault(true);
    d.SetActiveControl(ok);
  } else {
    if (d.ClientWidth() < S(310)) d.SetClientWidth(S(310));
    nextRight = d.ClientWidth() - S(5);
  }
  if (gStatusReport) {
    auto* report = new TButton(&d);
    report->SetName("Report");
    report->SetParent(&d);
    report->SetCaption("Status-Report &senden");
    report->SetBounds(nextRight - S(150), d.ClientHeight() - S(25) - S(10), S(150), S(25));
    report->OnClick = [this](TObject* Sender) { ProtokollClick(Sender); };
    for (int i = 0; i < d.ControlCount(); ++i)
      if (auto* b = dynamic_cast<TButton*>(d.Controls(i))) b->SetDefault(b == report);
    d.SetActiveControl(report);
  }
  FMsg = Msg;

  std::shared_ptr<ICrashReportProvider> provider;
  TQuorDIContainer::Instance().Resolve<ICrashReportProvider>(provider);
  if (provider) {
    if (aException) {
      FCrashReportCreationResult = provider->CreateReportForException(*aException);
    } else {
      TFatalException temporary(Msg);
      FCrashReportCreationResult = provider->CreateReportForException(temporary);
    }
  }
}

TFatalError::~TFatalError() { delete fDialog; }

bool TFatalError::execute() { return fDialog->ShowModal() != mrAbort; }

void TFatalError::ProtokollClick(TObject*) {
  TForm& d = *fDialog;
  int left = d.Left(), top = d.Top();
  d.SetBounds(Screen ? Screen->Width() : 4000, Screen ? Screen->Height() : 4000, d.Width(), d.Height());
  if (Application) Application->ProcessMessages();
  if (gStatusReport) {
    std::shared_ptr<std::vector<std::string>> list = StackFrameList();
    TGUID guid = FCrashReportCreationResult.GUID;  // the result record is packed
    gStatusReport(FTyp, FMsg, list.get(), fSendHistory, guid);
  }
  d.SetBounds(left, top, d.Width(), d.Height());
  if (Application) Application->ProcessMessages();
  d.SetModalResult(mrOk);
}

void TFatalError::FormKeyDown(TObject*, uint16_t& Key, TShiftState Shift) {
  bool alt = (Shift & ssAlt) != 0;
  if (Key == VK_F7 && alt) {
    ShowStackFrames();
  } else if (Key == VK_F11) {
    if (gStatusReport) ProtokollClick(fDialog);
    Key = 0;
  } else if (Key == VK_F9 && alt && DebuggerPresent()) {
    fDialog->SetModalResult(mrAbort);
  }
}

// ---------------------------------------------------------------- the routine

void RestartAfterFatalError(int32_t Code) {
  std::shared_ptr<IRestartHandler> handler;
  TQuorDIContainer::Instance().Resolve<IRestartHandler>(handler);
  if (handler) handler->Restart(Code);
}

void FatalErrorHandler(const std::string& Msg, const std::string& Detail, const std::exception* E) {
  FatalErrorRoutine(dstFatalError, Msg, Detail, E);
}

namespace {
void Routine(TDruckeScreenTyp Typ, const std::string& Msg, const std::string& Detail, const std::exception* E,
             bool Logged);

// A report of a thread other than the user-interface thread. It is logged at once; the dialog
// shows as soon as that thread handles events (however long it is busy first), and the caller
// waits for it as a report on that thread would. When that thread marks that it waits for others
// (a panel joining its worker), the report shows once it handles events again and the caller goes
// on. Only when it waits for the caller (a join, the future of its task, a lock the caller holds)
// or does not answer for as long as a desktop lets a window not respond does the program end
// without the dialog.
void ReportFromAnotherThread(TDruckeScreenTyp Typ, const std::string& Msg, const std::string& Detail,
                             const std::exception* E, const std::string& Text) {
  {
    const std::string report = Text + "\r" + TakeAbortText();
    DebugLog("Fatal error of another thread: " + report, 0);
    std::string shown = report;
    std::replace(shown.begin(), shown.end(), '\r', '\n');
    std::cerr << shown << std::endl;
  }
  std::shared_ptr<const TFatalException> copy = E ? std::make_shared<TFatalException>(E->what()) : nullptr;
  const std::chrono::milliseconds bound = gReportWaitBound;
  const TUiCall call = RunOnUiThreadUnlessItWaits(
      [Typ, Msg, Detail, copy] { Routine(Typ, Msg, Detail, copy.get(), true); }, bound);
  if (call == TUiCall::Ran) return;
  if (call == TUiCall::Later) {
    DebugLog("The user-interface thread waits for others: the report shows once it handles events again", 0);
    return;
  }
  SetFatalErrorActive(true);
  if (auto notify = GetFatalErrorNotification()) notify(Msg, Detail, nullptr);
  const std::string why =
      call == TUiCall::WaitsForCaller
          ? "The user-interface thread waits for the reporting thread: the program ends without the dialog"
          : "The user-interface thread did not answer within " + std::to_string(bound.count()) +
                " ms: the program ends without the dialog";
  DebugLog(why, 0);
  std::cerr << why << std::endl;
  EndAfterFatalError();
  SetFatalErrorActive(false);
}
}  // namespace

void FatalErrorRoutine(TDruckeScreenTyp Typ, const std::string& Msg, const std::string& Detail,
                       const std::exception* E) {
  Routine(Typ, Msg, Detail, E, false);
}

namespace {
void Routine(TDruckeScreenTyp Typ, const std::string& Msg, const std::string& Detail, const std::exception* E,
             bool Logged) {
  std::string text = Msg + "\r";
  if (!Detail.empty()) text += Detail + "\r";
  if (Upper(Msg + Detail).find("EOSERROR") != std::string::npos) {
    // Dropped as before, but no longer without a trace.
    DebugLog("Fatal error report dropped: " + text, 0);
    return;
  }
  // Fatal-exception mode raises on the calling thread, which may be one the user-interface
  // thread waits for: handing the report over first would hang both.
  if (FatalExceptionMode()) {
    SetFatalErrorActive(true);
    if (auto notify = GetFatalErrorNotification()) notify(Msg, Detail, nullptr);
    SetFatalErrorActive(false);
    throw TFatalException(text);
  }
  if (!IsUiThread()) {
    ReportFromAnotherThread(Typ, Msg, Detail, E, text);
    return;
  }
  if (gCurrent) {
    // One dialog at a time: a report during the dialog's own message loop is logged only.
    DebugLog("Fatal error while the fatal-error dialog is shown: " + text, 0);
    return;
  }
  SetFatalErrorActive(true);
  if (auto notify = GetFatalErrorNotification()) notify(Msg, Detail, nullptr);
  const std::string abortText = TakeAbortText();
  SetFatalDialogShown(true);
  text += "\r" + abortText;
  if (!Logged) DebugLog(text, 0);
  SetStackFrameList(std::make_shared<std::vector<std::string>>(StackFrameLines(CaptureStackFrames(1))));

  bool finished = true;
  if (QCoreApplication::instance()) {
    TFatalError dialog(Typ, text, 1, -1, -1, E);
    gCurrent = &dialog;
    try {
      finished = dialog.execute();
    } catch (...) {
      gCurrent = nullptr;
      throw;
    }
    gCurrent = nullptr;
  } else {
    std::cerr << text << std::endl;
  }

  if (finished) {
    if (Application) Application->OnException = nullptr;
    EndAfterFatalError();
    // Only a replaced exit routine returns here.
    SetFatalDialogShown(false);
    SetFatalErrorActive(false);
    return;
  }
  if (Screen) {
    TCustomForm* active = Screen->ActiveForm();
    if (active && active->Name().find("fmStatus") != std::string::npos) active->Close();
  }
  SetFatalDialogShown(false);
  SetFatalErrorActive(false);
}
}  // namespace

void InitializeFatalErr() { SetFatalErrorHandler(FatalErrorHandler); }

}  // namespace quor
