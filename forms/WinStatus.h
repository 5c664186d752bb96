#pragma once
// TWinStatus: the framework's progress window. Long operations create one, feed it texts and
// positions and free it when done. It shows itself only after a wait time, can disable the form
// that was active when it was created, mirrors its progress on the taskbar (when a taskbar
// interface exists), can replace its bar by a marquee, and can run a procedure on the thread
// pool while the user-interface thread keeps handling events (InvokeMarqueeAction).

#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "forms/QuorMarquee.h"
#include "forms/WinLabel.h"
#include "forms/winbase.h"
#include "platform/ui/Buttons.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/NestedLoop.h"
#include "platform/ui/ProgressBar.h"

namespace quor {

using TDateTime = double;

enum tQuorStatusTyp { sta_normal, sta_inet };

// The clock of the progress window: tick count in milliseconds and the current date-time (days).
struct TWinStatusClock {
  std::function<uint32_t()> TickCount;
  std::function<TDateTime()> Now;
};
// Installs a clock (tests); empty members fall back to the system clock.
void SetWinStatusClock(TWinStatusClock Clock);

// Start of the unit: installs the mover through which zip work on other threads moves a bar.
void InitializeWinStatus();

// Receives Text1 + " " + Text2 whenever a line changes; none by default.
extern std::function<void(const std::string& Text)> StatusTextListener;

class TfmStatus : public TQuorBaseForm {
 public:
  explicit TfmStatus(TComponent* AOwner);
  std::string ClassName() const override { return "TfmStatus"; }

  TQuorWinLabel* Label1 = nullptr;
  TQuorWinLabel* Label2 = nullptr;
  TProgressBar* ProgressBar = nullptr;
  TBitBtn* btnAbort = nullptr;
  TQuorWinLabel* lblTimeNeeded1 = nullptr;
  TQuorWinLabel* lblTimeNeeded = nullptr;
  TQuorStatusBar* StatusBar1 = nullptr;
  TQuorWinLabel* lblTransfusedText = nullptr;
  TQuorWinLabel* lblTransferrate = nullptr;
  TQuorWinLabel* lblTransferrateText = nullptr;
  TQuorWinLabel* lblTransfused = nullptr;
  TQuorWinLabel* lblMaxSizeText = nullptr;
  TQuorWinLabel* lblMaxSize = nullptr;
  TQuorWinLabel* lblTimeLast1 = nullptr;
  TQuorWinLabel* lblTimeLast = nullptr;
  TTimer* Timer1 = nullptr;

  void SetAbort(bool value);
  // Kept above other windows (the conversion status).
  bool StayOnTop() const { return FormStyle() == fsStayOnTop; }
  void SetStayOnTop(bool Value) { SetFormStyle(Value ? fsStayOnTop : fsNormal); }
  bool AbortOffered() const { return FAbort; }
  // Whether the window offers the system menu (and with it the close box).
  bool HasSystemMenu() const { return fSystemMenu; }
  void Timer1Timer(TObject* Sender);

 protected:
  void DoShow() override;
  bool CloseQuery() override;

 private:
  TDateTime FStartTime = 0;
  bool FAbort = false;
  bool fSystemMenu = true;
};

// Owned by the remembered active form; tells the progress window when that form goes.
class TDestroyNotifier : public TComponent {
 public:
  explicit TDestroyNotifier(TComponent* AOwner) : TComponent(AOwner) {}
  ~TDestroyNotifier() override;
  std::string ClassName() const override { return "TDestroyNotifier"; }
  TNotifyEvent fOnDestroy;
};

class TWinStatus : public TObject {
 public:
  TWinStatus(const std::string& Text1, const std::string& Text2, bool aDisableParent,
             TComponent* aOwner);
  ~TWinStatus() override;
  std::string ClassName() const override { return "TWinStatus"; }

  int Min() const { return fStretchMin; }
  void SetMin(int Value) { fStretchMin = Value; }
  int Max() const { return fStretchMax; }
  void SetMax(int Value);
  int Position() const { return fStretchValue; }
  void SetPosition(int Value) { UpdatePosition(Value, true); }
  double StretchFactor() const { return fStretchFactor; }
  int WaitTime() const { return FWaitTime; }
  void SetWaitTime(int Value) { FWaitTime = Value; }
  std::string Text1() const;
  void SetText1(const std::string& Value);
  std::string Text2() const;
  void SetText2(const std::string& Value);
  std::string TransferRate() const;
  void SetTransferRate(const std::string& Value);
  std::string MaxTransferSize() const;
  void SetMaxTransferSize(const std::string& Value);
  std::string Transfered() const { return {}; }
  void SetTransfered(const std::string& Value);
  bool AbortAllowed() const { return FAbortAllowed; }
  void SetAbortAllowed(bool Value);
  bool Aborted() const { return FAborted; }
  void SetAborted(bool Value) { FAborted = Value; }
  std::string Caption() const;
  void SetCaption(const std::string& Value);
  // The progress form; null once its owner freed it (the window then goes on as an empty shell).
  TfmStatus* Form() const { return fFormAlive.expired() ? nullptr : FForm; }
  bool ShowTimeNeeded() const;
  void SetShowTimeNeeded(bool Value);
  bool ShowTimeLasr() const;
  void SetShowTimeLasr(bool Value);
  bool ShowStatusbar() const { return fShowStatusbar; }
  void SetShowStatusbar(bool Value);
  std::string StatusbarText() const;
  void SetStatusbarText(const std::string& Value);
  tQuorStatusTyp Typ() const { return fTyp; }
  void SetTyp(tQuorStatusTyp Value);
  int MaxSize() const { return 0; }
  void SetMaxSize(int Value);
  TNotifyEvent AbortClicked;
  bool marquee() const { return fmarquee; }
  void Setmarquee(bool Value);
  int progressBarSteps() const { return fProgressBarMax; }
  void SetprogressBarSteps(int Value) { fProgressBarMax = Value; }
  bool UseThread() const { return fUseThread; }
  void SetUseThread(bool Value);
  bool IgnoreVisible() const { return fIgnoreVisible; }
  void SetIgnoreVisible(bool Value) { fIgnoreVisible = Value; }
  bool ShowTransferrate() const { return fShowTransferrate; }
  void SetShowTransferrate(bool Value);
  TQuorMarqueeBar* MarqueeBar() const { return fProgressThreadAlive.expired() ? nullptr : fProgressThread; }
  TCustomForm* ActiveForm() const { return fActiveForm; }
  std::shared_ptr<ITaskbarList3> TaskbarList() const { return FTaskBarlist3; }

  void Show();
  void Hide(bool DoMax);
  void idle();
  void idle(const std::string& AText2);
  void StepIt() { idle(); }
  void setFileSize(int64_t aCurrentStammfileSize) { fTransferrateFileSize += aCurrentStammfileSize; }
  void SetProgressBarVisibility(bool aVisibility);
  void CenterTo(TCustomForm* aForm);

  // Runs aProc on the thread pool; the window shows a marquee meanwhile and the user-interface
  // thread handles events in steps of at most 16 ms. aProc must not touch controls. An exception
  // of aProc is raised again here, after the window was hidden and the parent re-enabled.
  void InvokeMarqueeAction(std::function<void()> aProc, TCustomForm* aHostForm = nullptr);
  // The same, answering the procedure's result.
  template <class R>
  R InvokeMarqueeFunction(std::function<R()> aFunc, TCustomForm* aHostForm = nullptr) {
    std::optional<R> result;
    InvokeMarqueeAction([&result, &aFunc] { result.emplace(aFunc()); }, aHostForm);
    return std::move(*result);
  }

  // Abort by the user (button and Esc).
  void AbortClick(TObject* Sender);

 private:
  void UpdatePosition(int Value, bool ProcessMessages);
  // Text2 without handling events.
  void PutText2(const std::string& Value);
  void EnableParent(bool Enable);
  void ActiveFormDestroyed(TObject* Sender);
  void FormKeyPress(TObject* Sender, char16_t& Key);
  void FormClose(TObject* Sender, TCloseAction& Action);
  // Handles pending events in a nested loop of their own; false when this window was freed
  // meanwhile.
  bool ProcessMessages();

  bool fmarquee = false;
  std::shared_ptr<ITaskbarList3> FTaskBarlist3;
  tQuorStatusTyp fTyp = sta_normal;
  int32_t fTransfused = 0;
  int32_t fMaxSize = 0;
  int32_t fStretchMin = 0;
  int32_t fStretchMax = 100;
  int32_t fStretchValue = 0;
  double fStretchFactor = 1;
  int32_t fProgressBarMax = 100;
  // Owned by the caller's owner when one is given, which may free it first.
  TfmStatus* FForm = nullptr;
  std::weak_ptr<void> fFormAlive;
  uint32_t Last = 0;
  int32_t FWaitTime = 1500;
  bool FAbortAllowed = false;
  bool FAborted = false;
  TDateTime FStartTime = 0;
  int OldCursor = 0;
  bool fDisableParent = false;
  bool fShowStatusbar = false;
  TCustomForm* fActiveForm = nullptr;
  // On the progress form: freed with it.
  TQuorMarqueeBar* fProgressThread = nullptr;
  std::weak_ptr<void> fProgressThreadAlive;
  TDestroyNotifier* fDestroyNotifier = nullptr;
  bool fUseThread = false;
  bool fIgnoreVisible = false;
  int64_t fTransferrateFileSize = 0;
  bool fShowTransferrate = false;
  std::unique_ptr<TStopwatchTimer> fTransferrateTimer;
};

std::unique_ptr<TWinStatus> CreateWinStatusMax(const std::string& Text1, const std::string& Text2, int Max,
                               bool aDisableParent, TComponent* aOwner);
std::unique_ptr<TWinStatus> CreateWinStatusMarquee(const std::string& Text1, const std::string& Text2,
                                   bool aDisableParent);
std::unique_ptr<TWinStatus> ShowConvertStatus();

}  // namespace quor
