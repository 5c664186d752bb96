#include "forms/FrameworkHooks.h"

#include <atomic>
#include <functional>

#include "base/Basics.Routines.h"
#include "base/winlog.h"
#include "files/FBasics.h"
#include "files/NetDialogTriggeringTask.h"
#include "files/quorsystem.h"
#include "forms/QuorMessageDlg.h"
#include "platform/os/ProcessInfo.h"
#include "platform/os/WinError.h"
#include "platform/ui/Forms.h"
#include "platform/ui/StdCtrls.h"
#include "platform/ui/UiThread.h"
#include "xml/translation/LanguageTr.h"
#include "xml/yqxml.h"

namespace quor {
namespace {

TForm* gNetProblemDialog = nullptr;  // user-interface thread only
std::atomic<int32_t> gCursor{crDefault};  // the cursor last asked for, for other threads

// Runs Fn on the user-interface thread: at once there, else queued (never waits, so that a
// worker that the user-interface thread waits for cannot deadlock).
void OnUiThread(std::function<void()> Fn) {
  if (IsUiThread()) {
    Fn();
  } else {
    QueueOnUiThread(std::move(Fn));
  }
}

void ShowNetProblem(const std::string& FileName, uint32_t ErrorCode, tFcbNetOpenAccessMode AccessMode,
                    const std::string& Message) {
  std::string text = NetProblemText(FileName, ErrorCode, AccessMode, Message);
  DebugLog(text, 99);
  OnUiThread([text = std::move(text)] {
    if (!Application) return;
    if (!gNetProblemDialog) {
      auto* form = new TForm(Application);
      form->SetName("fmNetProblem");
      form->SetBorderStyle(bsDialog);
      form->SetFormStyle(fsStayOnTop);
      form->SetPosition(poScreenCenter);
      form->SetCaption(TranslateText("Netzwerkproblem", 0, 0));
      form->SetClientWidth(480);
      form->SetClientHeight(120);
      auto* label = new TLabel(form);
      label->SetName("lblProblem");
      label->SetParent(form);
      label->SetWordWrap(true);
      label->SetBounds(16, 16, 448, 88);
      gNetProblemDialog = form;
    }
    if (auto* label = dynamic_cast<TLabel*>(gNetProblemDialog->FindComponent("lblProblem"))) label->SetCaption(text);
    gNetProblemDialog->Show();
  });
}

void CloseNetProblem() {
  OnUiThread([] {
    if (!gNetProblemDialog) return;
    TForm* form = gNetProblemDialog;
    gNetProblemDialog = nullptr;
    form->Hide();
    form->Release();
  });
}

}  // namespace

TForm* NetProblemDialog() { return gNetProblemDialog; }

std::string NetProblemText(const std::string& FileName, uint32_t ErrorCode, tFcbNetOpenAccessMode AccessMode,
                           const std::string& Message) {
  const std::string access = AccessMode == tFcbNetOpenAccessMode::Read    ? TranslateText("zum Lesen", 0, 0)
                             : AccessMode == tFcbNetOpenAccessMode::Write ? TranslateText("zum Schreiben", 0, 0)
                                                                          : std::string();
  std::string text = TranslateText("Auf die Datei \"#\" kann # nicht zugegriffen werden (#). Es wird weiter versucht …",
                                   0, 0, FileName, access.empty() ? TranslateText("zurzeit", 0, 0) : access,
                                   os::SysErrorMessage(ErrorCode));
  if (!Message.empty()) text += "\n" + Message;
  return text;
}

void InstallFrameworkHooks() {
  // Warnings of the settings layer (a settings file reset to its defaults) reach the user.
  SettingsWarningMessageHook = [](const std::string& Message) {
    DebugLog(Message, 99);
    QuorShowMessage(Message, mtWarning);
  };
  ShowNetProblemDialog = ShowNetProblem;
  CloseNetProblemDialog = CloseNetProblem;
  NetProblemProcessMessages = [] {
    if (Application && IsUiThread()) Application->ProcessMessages();
  };
  // Too many open files: the process may open as many as its hard limit allows.
  ReleaseFileHandlesHook = [] {
    if (os::RaiseOpenFileLimit()) DebugLog("ReleaseFileHandles: limit of open files raised", 99);
  };
  // The application lets go of its handlers and ends its message loop; the process ends next.
  EmergencyExitApplicationHook = [] {
    OnUiThread([] {
      if (!Application) return;
      Application->OnException = nullptr;
      Application->OnActivate = nullptr;
      Application->OnDeactivate = nullptr;
      Application->OnHelp = nullptr;
      Application->Terminate();
    });
  };
  // Off the user-interface thread the application counts as active, as without the hook.
  ApplicationActiveHook = [] { return !Application || !IsUiThread() || Application->Active(); };
  GetScreenCursorHook = [] { return Screen && IsUiThread() ? static_cast<int32_t>(Screen->Cursor()) : gCursor.load(); };
  SetScreenCursorHook = [](int32_t Cursor) {
    gCursor = Cursor;
    OnUiThread([Cursor] {
      if (Screen) Screen->SetCursor(Cursor);
    });
  };
}

}  // namespace quor
