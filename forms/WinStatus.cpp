/*
 * A progress window for long jobs that keep the user-interface thread busy. The job reports steps
 * through idle or UpdatePosition; these scale the value to the bar, show the window once the wait
 * time has passed and process pending events. Those events can run other code, so the form or the
 * TWinStatus itself may be gone after a step, which is why methods test Form() and an alive token
 * before they go on. The form that was active at the start can be disabled meanwhile and is
 * enabled again when the window hides, closes or is destroyed. InvokeMarqueeAction instead runs
 * the job on a pool thread and waits for it here.
 */
#include "forms/WinStatus.h"

#include <QCoreApplication>
#include <chrono>
#include <cmath>
#include <mutex>

#include "base/Basics.h"
#include "base/Conversions.h"
#include "files/ZipUnit.h"
#include "forms/QuorMessageDlg.h"
#include "platform/os/ThreadPool.h"
#include "platform/ui/NestedLoop.h"
#include "platform/ui/UiThread.h"
#include "xml/translation/LanguageTr.h"

namespace quor {

// Cursor helpers of the file layer (declared here: that header's key-event record clashes with
// the control tree's key-event type).
void SetHourglassCursor();
int32_t ScreenCursor();
void SetScreenCursor(int32_t Cursor);

// Receives both texts joined by a blank: once when a TWinStatus is constructed, later when a text
// differs from the shown one, and then before the label changes.
std::function<void(const std::string& Text)> StatusTextListener;

namespace {

constexpr int32_t kHourGlass = -11;
constexpr int32_t kDefaultCursor = 0;

// Guards gClock, which SetWinStatusClock may replace while another thread reads it.
std::mutex gClockMutex;
TWinStatusClock gClock;

// Hands out a copy, so that the clock functions are called without the mutex held.
TWinStatusClock Clock() {
  std::lock_guard lock(gClockMutex);
  return gClock;
}

uint32_t TickCount() {
  TWinStatusClock c = Clock();
  if (c.TickCount) return c.TickCount();
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

TDateTime NowDT() {
  TWinStatusClock c = Clock();
  if (c.Now) return c.Now();
  using namespace std::chrono;
  // Days since 30 December 1899, local time ignored (only differences are used here).
  double secs = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() / 1000.0;
  // 25569 is 1 January 1970 in this day count, the start of the system clock's epoch.
  return 25569.0 + secs / 86400.0;
}

// "hh:mm:ss" of a time span in days (hours within the day, as the platform decodes times).
std::string TimeText(TDateTime Span) {
  // A negative span, such as after the clock was set back, shows as zero. Whole days are dropped:
  // 1.25 days are 108000 seconds or 30 hours, shown as "06:00:00".
  if (Span < 0) Span = 0;
  auto ms = static_cast<int64_t>(std::llround(Span * 86400000.0));
  int64_t secs = ms / 1000;
  int h = static_cast<int>((secs / 3600) % 24);
  int m = static_cast<int>((secs / 60) % 60);
  int s = static_cast<int>(secs % 60);
  return IntToStrZero(h, 2) + ":" + IntToStrZero(m, 2) + ":" + IntToStrZero(s, 2);
}

TQuorWinLabel* MakeLabel(TfmStatus* Form, int L, int T, int W, int H, const std::string& Caption) {
  // The form owns the label and frees it.
  auto* l = new TQuorWinLabel(Form);
  l->SetParent(Form);
  l->SetBounds(L, T, W, H);
  l->SetCaption(Caption);
  return l;
}

}  // namespace

void SetWinStatusClock(TWinStatusClock Clock) {
  std::lock_guard lock(gClockMutex);
  gClock = std::move(Clock);
}

void InitializeWinStatus() {
  static std::once_flag once;
  // Each TWinStatus constructor comes through here, but the mover is installed once only.
  std::call_once(once, [] {
    // Zip work on a pool thread moves the bar through the user-interface thread; a bar that is
    // gone by then is left alone.
    SetZipProgressBarMover([](TProgressBar* Bar, int32_t Position, int32_t Max) {
      if (!Bar) return;
      auto apply = [Bar, Position, Max] {
        // Tested when the move runs, not when it is queued, because the bar can be freed in
        // between. A Max of 0 or less leaves the bar's range as it is.
        if (!TProgressBar::IsAlive(Bar)) return;
        if (Max > 0 && Bar->Max() != Max) Bar->SetMax(Max);
        Bar->SetPosition(Position);
      };
      if (IsUiThread())
        apply();
      else
        QueueOnUiThread(apply);
    });
  });
}

// ---- TfmStatus ----

TfmStatus::TfmStatus(TComponent* AOwner) : TQuorBaseForm(AOwner) {
  SetBorderStyle(bsDialog);
  SetTag(6016);
  SetCaption("Fortschritt...");
  Font().SetName("MS Sans Serif");
  Font().SetHeight(-11);
  SetClientWidth(382);
  SetClientHeight(149);

  Label1 = MakeLabel(this, 8, 8, 369, 33, "lblText");
  Label1->Font().SetStyle(fsBold);
  Label1->SetParentFont(false);
  Label1->SetAutoSize(false);
  Label1->SetWordWrap(true);
  // The caption above shrank the label while it still sized itself: give back the full width.
  Label1->SetBounds(8, 8, 369, 33);
  Label2 = MakeLabel(this, 8, 40, 37, 13, "lblText2");
  Label2->SetShowHint(true);
  ProgressBar = new TProgressBar(this);
  ProgressBar->SetParent(this);
  ProgressBar->SetBounds(8, 56, 369, 16);
  lblTransferrateText = MakeLabel(this, 8, 80, 60, 13, "Transferrate:");
  lblTransferrate = MakeLabel(this, 80, 80, 67, 13, "lblTransferrate");
  lblTimeNeeded1 = MakeLabel(this, 240, 80, 86, 13, "Verbleibende Zeit:");
  lblTimeNeeded1->SetVisible(false);
  lblTimeNeeded = MakeLabel(this, 334, 80, 42, 13, "00:00:00");
  lblTimeNeeded->SetVisible(false);
  lblTransfusedText = MakeLabel(this, 8, 96, 56, 13, "Übertragen:");
  lblTransfused = MakeLabel(this, 80, 96, 63, 13, "lblTransfused");
  lblTimeLast1 = MakeLabel(this, 240, 96, 67, 13, "Bisherige Zeit:");
  lblTimeLast = MakeLabel(this, 334, 96, 42, 13, "00:00:00");
  btnAbort = new TBitBtn(this);
  btnAbort->SetParent(this);
  btnAbort->SetBounds(159, 104, 75, 25);
  btnAbort->SetCaption("Abbrechen");
  lblMaxSizeText = MakeLabel(this, 8, 112, 66, 13, "Gesamtgröße:");
  lblMaxSize = MakeLabel(this, 80, 112, 50, 13, "lblMaxSize");
  StatusBar1 = new TQuorStatusBar(this);
  StatusBar1->SetParent(this);
  StatusBar1->SetBounds(0, 130, 382, 19);
  StatusBar1->AddPanel().Width = 300;
  Timer1 = new TTimer(this);
  Timer1->SetEnabled(false);
  Timer1->SetInterval(1000);
  Timer1->SetOnTimer([this](TObject* Sender) { Timer1Timer(Sender); });

  // FormCreate
  SetCaption(TranslateText("Fortschritt", 99, 19502));
  lblTimeNeeded1->SetCaption(TranslateText("Verbleibende Zeit:", 99, 15960));
  lblTransfusedText->SetCaption(TranslateText("Übertragen:", 99, 15959));
  lblTransferrateText->SetCaption(TranslateText("Transferrate:", 99, 19488));
  lblMaxSizeText->SetCaption(TranslateText("Gesamtgröße:", 99, 19489));
  lblTimeLast1->SetCaption(TranslateText("Bisherige Zeit:", 99, 19490));
  btnAbort->SetCaption(TranslateText("Abbrechen", 5, 8015));
  lblTimeNeeded->SetCaption("-- : --");
  lblTimeLast->SetCaption("-- : --");
  // Needs btnAbort, so it comes after the controls are created.
  SetAbort(false);
  OnDestroy = [](TObject*) { SetScreenCursor(kDefaultCursor); };
}

// Button, system menu and close button switch together, and CloseQuery reads the same flag: a
// window that does not offer an abort cannot be closed by the user either.
void TfmStatus::SetAbort(bool value) {
  btnAbort->SetVisible(value);
  FAbort = value;
  fSystemMenu = value;
  SetCloseButtonEnabled(value);
}

void TfmStatus::DoShow() {
  TQuorBaseForm::DoShow();
  FStartTime = NowDT();
  // The timer starts only if the elapsed-time label is visible at this moment, so SetTyp or
  // SetShowTimeLasr has to run before the window is shown.
  Timer1->SetEnabled(lblTimeLast->Visible());
}

void TfmStatus::Timer1Timer(TObject*) { lblTimeLast->SetCaption(TimeText(NowDT() - FStartTime)); }

bool TfmStatus::CloseQuery() {
  // Without permission to abort the window stays open, except while a fatal error is active.
  if (!FAbort && !FatalErrorActive()) return false;
  return TQuorBaseForm::CloseQuery();
}

// ---- TDestroyNotifier ----

TDestroyNotifier::~TDestroyNotifier() {
  // The notifier is a component owned by the watched form, so the form's destruction frees it and
  // triggers this call.
  if (fOnDestroy) fOnDestroy(this);
}

// ---- TWinStatus ----

TWinStatus::TWinStatus(const std::string& Text1, const std::string& Text2, bool aDisableParent,
                       TComponent* aOwner) {
  InitializeWinStatus();
  // SetMax divides this by the value range, so it is set before the first call of SetMax.
  fProgressBarMax = 100;
  fStretchValue = 0;
  SetMin(0);
  fActiveForm = Screen ? Screen->ActiveForm() : nullptr;
  if (fActiveForm) {
    // A form that was already disabled is left out, otherwise the end of the job would enable a
    // form that someone else had disabled.
    fDisableParent = aDisableParent && fActiveForm->Enabled();
    fDestroyNotifier = new TDestroyNotifier(fActiveForm);
    fDestroyNotifier->fOnDestroy = [this](TObject* Sender) { ActiveFormDestroyed(Sender); };
  }
  FForm = new TfmStatus(aOwner);
  fFormAlive = FForm->AliveToken();
  // A step or a marquee batch holds this object: that is a hold on its window.
  SetBelongsTo(this, FForm);
  OldCursor = ScreenCursor();
  SetMax(100);
  FForm->ProgressBar->SetMin(0);
  FForm->ProgressBar->SetMax(fProgressBarMax);
  // 100 / 100 gives a step of 1, the amount by which UpdatePosition overshoots.
  FForm->ProgressBar->SetStep(fProgressBarMax / 100);
  if (Screen) {
    FForm->SetLeft(Screen->Width() / 2 - FForm->Width() / 2);
    FForm->SetTop(Screen->Height() / 2 - FForm->Height() / 2);
  }
  FForm->Label1->SetCaption(Text1);
  FForm->Label2->SetCaption(Text2);
  FForm->Label2->SetHint(Text2);
  if (StatusTextListener) StatusTextListener(Text1 + " " + Text2);
  FForm->btnAbort->SetEnabled(false);
  FForm->btnAbort->OnClick = [this](TObject* Sender) { AbortClick(Sender); };
  FForm->OnKeyPress = [this](TObject* Sender, char16_t& Key) { FormKeyPress(Sender, Key); };
  FForm->SetKeyPreview(true);
  FForm->OnClose = [this](TObject* Sender, TCloseAction& Action) { FormClose(Sender, Action); };
  Last = TickCount();
  // The window stays hidden for the first 1500 ms after Last, so short jobs do not flash it. The
  // first step after that shows it.
  FWaitTime = 1500;
  SetAbortAllowed(false);
  FAborted = false;
  FStartTime = NowDT();
  AbortClicked = nullptr;
  FForm->lblTransferrate->SetCaption("-");
  FForm->lblTransfused->SetCaption("-");
  FForm->lblMaxSize->SetCaption("-");
  SetShowStatusbar(false);
  SetTyp(sta_normal);
  // SetUseThread returns early when the value does not change. Starting from true makes the call
  // with false take effect.
  fUseThread = true;
  SetUseThread(false);
  FTaskBarlist3 = CreateTaskbarList();
  fTransferrateFileSize = 0;
}

TWinStatus::~TWinStatus() {
  // The marquee bar sits on the form as a child, so it is freed before the form.
  delete MarqueeBar();
  fProgressThread = nullptr;
  if (TfmStatus* f = Form()) {
    // Hide processes no events here: nothing may free this window while it is being freed.
    if (f->Visible()) {
      f->ProgressBar->SetPosition(fProgressBarMax);
      // The parent is enabled before the window hides, so that it can take the activation back.
      EnableParent(true);
      if (FTaskBarlist3) FTaskBarlist3->SetProgressState(TBPF_NOPROGRESS);
      f->Hide();
      SetScreenCursor(OldCursor);
    }
    delete f;
  }
  FForm = nullptr;
  if (fDestroyNotifier) {
    // Without this, deleting the notifier would call ActiveFormDestroyed and clear fActiveForm,
    // and the EnableParent(true) below would then do nothing.
    fDestroyNotifier->fOnDestroy = nullptr;
    delete fDestroyNotifier;
    fDestroyNotifier = nullptr;
  }
  // Covers a window that was not visible: UpdatePosition disables the parent with the first
  // movement of the bar, even before Show.
  EnableParent(true);
  if (FTaskBarlist3) FTaskBarlist3->SetProgressState(TBPF_NOPROGRESS);
  FTaskBarlist3.reset();
  fTransferrateTimer.reset();
}

// Runs inside the notifier's destructor, so the pointer is only forgotten here and not deleted.
void TWinStatus::ActiveFormDestroyed(TObject*) {
  fActiveForm = nullptr;
  fDestroyNotifier = nullptr;
}

// Answers false when this object was freed by the events it handled. The caller must then return
// without touching a member.
bool TWinStatus::ProcessMessages() {
  auto alive = AliveToken();
  if (!Application) return true;
  {
    // One nested loop per step: the job's own code runs between the steps, and what it made
    // there is older than the next step.
    THold hold(this, TRoad::NestedLoop);
    TWaitLoop step;
    step.ProcessMessages();
  }
  return !alive.expired();
}

// The range must not be zero, since it is the divisor: with a minimum of 0, SetMax(0) counts as 1.
// SetMax(200) gives the factor 0.5, so the value 50 stands at 25 on the bar.
void TWinStatus::SetMax(int Value) {
  fStretchMax = Value;
  if (fStretchMax == 0 || fStretchMax == fStretchMin) fStretchMax = fStretchMin + 1;
  fStretchFactor = static_cast<double>(fProgressBarMax) / (fStretchMax - fStretchMin);
}

std::string TWinStatus::Text1() const { return Form() ? FForm->Label1->Caption() : std::string(); }

void TWinStatus::SetText1(const std::string& Value) {
  TfmStatus* f = Form();
  if (!f) return;
  if (f->Label1->Caption() != Value && StatusTextListener) StatusTextListener(Value + " " + Text2());
  // The listener is foreign code and may have closed the form, so f is confirmed before it is used
  // again.
  if (!Form()) return;
  f->Label1->SetCaption(Value);
}

std::string TWinStatus::Text2() const { return Form() ? FForm->Label2->Caption() : std::string(); }

// Handles events after the change; PutText2 is the variant for callers that process messages
// themselves.
void TWinStatus::SetText2(const std::string& Value) {
  auto alive = AliveToken();
  PutText2(Value);
  if (!alive.expired()) ProcessMessages();
}

void TWinStatus::PutText2(const std::string& Value) {
  TfmStatus* f = Form();
  if (!f) return;
  if (f->Label2->Caption() != Value && StatusTextListener) StatusTextListener(Text1() + " " + Value);
  if (!Form()) return;
  f->Label2->SetCaption(Value);
}

std::string TWinStatus::TransferRate() const { return Form() ? FForm->lblTransferrate->Caption() : std::string(); }
void TWinStatus::SetTransferRate(const std::string& Value) {
  if (Form()) FForm->lblTransferrate->SetCaption(Value);
}
std::string TWinStatus::MaxTransferSize() const { return Form() ? FForm->lblMaxSize->Caption() : std::string(); }
void TWinStatus::SetMaxTransferSize(const std::string& Value) {
  if (Form()) FForm->lblMaxSize->SetCaption(Value);
}
void TWinStatus::SetTransfered(const std::string& Value) {
  if (Form()) FForm->lblTransfused->SetCaption(Value);
}

// The flag is kept here for AbortClick and FormClose, and SetAbort passes it on to the form for
// CloseQuery.
void TWinStatus::SetAbortAllowed(bool Value) {
  FAbortAllowed = Value;
  if (TfmStatus* f = Form()) {
    f->btnAbort->SetEnabled(Value);
    f->SetAbort(Value);
  }
}

std::string TWinStatus::Caption() const { return Form() ? FForm->Caption() : std::string(); }
void TWinStatus::SetCaption(const std::string& Value) {
  if (Form()) FForm->SetCaption(Value);
}

bool TWinStatus::ShowTimeNeeded() const { return Form() && FForm->lblTimeNeeded->Visible(); }
void TWinStatus::SetShowTimeNeeded(bool Value) {
  if (!Form()) return;
  FForm->lblTimeNeeded->SetVisible(Value);
  FForm->lblTimeNeeded1->SetVisible(Value);
}

bool TWinStatus::ShowTimeLasr() const { return Form() && FForm->lblTimeLast->Visible(); }
void TWinStatus::SetShowTimeLasr(bool Value) {
  if (!Form()) return;
  FForm->lblTimeLast->SetVisible(Value);
  FForm->lblTimeLast1->SetVisible(Value);
}

void TWinStatus::SetShowStatusbar(bool Value) {
  fShowStatusbar = Value;
  if (!Form()) return;
  FForm->StatusBar1->SetVisible(Value);
  // Sized after the visibility is set, so that the form gains or loses the room of the status bar.
  FForm->SizeToControls(false, true, 8, 8);
}

std::string TWinStatus::StatusbarText() const {
  return Form() && FForm->StatusBar1->PanelCount() ? FForm->StatusBar1->Panels(0).Text : std::string();
}

// Also makes the status bar visible and handles events, after which this object may be gone.
void TWinStatus::SetStatusbarText(const std::string& Value) {
  if (!Form()) return;
  FForm->StatusBar1->SetPanelText(0, Value);
  SetShowStatusbar(true);
  ProcessMessages();
}

// Sets the visibility of the transfer and elapsed-time labels outright, so SetShowTransferrate and
// SetShowTimeLasr have to come after it to make a difference.
void TWinStatus::SetTyp(tQuorStatusTyp Value) {
  fTyp = Value;
  if (!Form()) return;
  bool inet = Value == sta_inet;
  for (TQuorWinLabel* l : {FForm->lblTransferrateText, FForm->lblTransferrate, FForm->lblTransfused,
                           FForm->lblTransfusedText, FForm->lblMaxSize, FForm->lblMaxSizeText,
                           FForm->lblTimeLast, FForm->lblTimeLast1})
    l->SetVisible(inet);
}

void TWinStatus::SetMaxSize(int Value) {
  if (!Form()) return;
  std::string s;
  ByteSizeToText(false, s, Value);
  FForm->lblMaxSize->SetCaption(s);
  ProcessMessages();
}

void TWinStatus::Setmarquee(bool Value) {
  if (Value == fmarquee || !Form()) return;
  FForm->ProgressBar->SetStyle(Value ? pbstMarquee : pbstNormal);
  FForm->ProgressBar->SetMarqueeInterval(Value ? 120 : 40);
  FForm->ProgressBar->Invalidate();
  // Read back from the bar, so the flag follows the style that the bar really has.
  fmarquee = FForm->ProgressBar->Style() == pbstMarquee;
}

// Swaps the normal bar for a TQuorMarqueeBar at the same place, or back. With a visible window it
// returns only when the new bar is ready, handling events meanwhile.
void TWinStatus::SetUseThread(bool Value) {
  if (Value == fUseThread) return;
  fUseThread = Value;
  if (!Value) {
    // MarqueeBar() is used rather than fProgressThread, because the form may already have freed
    // the bar as its child.
    delete MarqueeBar();
    fProgressThread = nullptr;
    fProgressThreadAlive.reset();
  }
  if (!Form()) return;
  TProgressBar* bar = FForm->ProgressBar;
  bar->SetVisible(!Value);
  if (!Value) return;
  fProgressThread = new TQuorMarqueeBar(nullptr);
  fProgressThreadAlive = fProgressThread->AliveToken();
  fProgressThread->SetBounds(bar->Left(), bar->Top(), bar->Width(), bar->Height());
  fProgressThread->SetTaskbarList(FTaskBarlist3);
  fProgressThread->SetParent(bar->Parent());
  if (FTaskBarlist3) FTaskBarlist3->SetProgressState(TBPF_INDETERMINATE);
  // Form and bar are tested again in each round, since the events handled in the last one may have
  // removed them.
  while (MarqueeBar() && !fProgressThread->Ready() && Form() && FForm->Visible())
    if (!ProcessMessages()) return;
}

// Each call with true starts a new stopwatch, so the rate is an average since the latest call.
void TWinStatus::SetShowTransferrate(bool Value) {
  fShowTransferrate = Value;
  fTransferrateTimer.reset();
  if (Value) fTransferrateTimer = std::make_unique<TStopwatchTimer>();
  if (!Form()) return;
  FForm->lblTransferrateText->SetVisible(Value);
  FForm->lblTransferrate->SetVisible(Value);
}

// Takes the job's position, not a percentage. In marquee mode the value is ignored and a hidden
// window is not shown from here. After an abort the position stays where it was. With ProcessMsgs
// false the caller handles the events, though a call of Show still handles some.
void TWinStatus::UpdatePosition(int Value, bool ProcessMsgs) {
  bool changed = false;
  if (!Form()) {
    // The count goes on without a form, so that Position() + 1 in idle keeps advancing.
    if (!fmarquee && !FAborted) fStretchValue = Value;
    return;
  }
  TProgressBar* bar = FForm->ProgressBar;
  if (FAborted) {
    FForm->lblTimeNeeded->SetCaption("-- : --");
    FForm->lblTimeLast->SetCaption("-- : --");
    return;
  }
  if (fmarquee) {
    changed = true;
  } else {
    fStretchValue = Value;
    // Rounded half to even, as the platform rounds.
    int scaled = static_cast<int>(std::nearbyint(fStretchValue * fStretchFactor));
    if (scaled != bar->Position()) {
      // The target is reached by a move backwards from one step beyond it, since native Windows
      // bars animate forward moves and jump on backward ones.
      if (scaled < bar->Max()) {
        bar->SetPosition(scaled + bar->Step());
        bar->SetPosition(scaled);
      } else {
        // At the end there is no room to overshoot, so the range grows for a moment: with 100 and
        // a step of 1, the maximum goes to 101, the position to 101 and back to 100, then the
        // maximum to 100. Values above the range end at the maximum as well.
        bar->SetMax(bar->Max() + bar->Step());
        bar->SetPosition(bar->Max());
        bar->SetPosition(bar->Position() - bar->Step());
        bar->SetMax(bar->Max() - bar->Step());
      }
      EnableParent(false);
      if (FTaskBarlist3 && scaled >= 0 && Max() >= 0 && !fmarquee) {
        FTaskBarlist3->SetProgressValue(static_cast<uint64_t>(scaled), static_cast<uint64_t>(bar->Max()));
        FTaskBarlist3->SetProgressState(TBPF_NORMAL);
      }
      changed = true;
    }
    if (FForm->lblTimeNeeded->Visible() && bar->Position() > 0) {
      // Assumes an even pace: at position 25 of 100 after 30 seconds, one unit took 1.2 seconds,
      // the whole takes 120, and 90 remain, shown as "00:01:30". Position 0 is excluded above
      // because it is the divisor.
      TDateTime elapsed = NowDT() - FStartTime;
      TDateTime perStep = elapsed / bar->Position();
      TDateTime remaining = bar->Max() * perStep - elapsed;
      FForm->lblTimeNeeded->SetCaption(TimeText(remaining));
      changed = true;
    }
    if (bar->Position() > 0 && fShowTransferrate && fTransferrateTimer) {
      double ms = fTransferrateTimer->GetTimeMs();
      // Avoids a division by zero when no measurable time has passed.
      if (ms == 0) ms = 1;
      // Mebibytes per second: 10485760 bytes in 4000 ms are 10 / 4 = 2.5.
      double rate = static_cast<double>(fTransferrateFileSize) / 1048576.0 / (ms / 1000.0);
      FForm->lblTransferrate->SetCaption(FloatToDisplayStr(rate, 4, 2) + " MB/s");
      changed = true;
    }
    if (!FForm->Visible() && !fIgnoreVisible) {
      auto alive = AliveToken();
      // The unsigned difference stays right when the tick counter wraps past its 32 bits. A wait
      // time of 0 shows the window with the first step; a value below zero matches neither branch.
      if (FWaitTime > 0 && static_cast<uint32_t>(TickCount() - Last) > static_cast<uint32_t>(FWaitTime))
        Show();
      else if (FWaitTime == 0)
        Show();
      // Showing handles events, in which the window or its form may go.
      if (alive.expired() || !Form()) return;
      changed = true;
    }
  }
  // Comes forward only while this application is the active one, so it does not cover other
  // programs.
  if (FForm->Visible() && Screen && Screen->ActiveForm() != FForm && IsApplicationActive()) {
    FForm->BringToFront();
    changed = true;
  }
  if (changed && ProcessMsgs) ProcessMessages();
}

// Handles events before it returns, so a caller that goes on using this object needs its own alive
// token, as UpdatePosition has.
void TWinStatus::Show() {
  if (!Form() || FForm->Visible()) return;
  EnableParent(false);
  // Saved before the hourglass is set; Hide and the destructor restore it.
  OldCursor = ScreenCursor();
  SetHourglassCursor();
  TQuorWinLabel* l1 = FForm->Label1;
  TQuorWinLabel* l2 = FForm->Label2;
  l1->SetVisible(!l1->Caption().empty());
  l2->SetVisible(!l2->Caption().empty());
  // An empty text leaves no gap: the controls move up by the label's height. Unscaled, a missing
  // first text takes the bar from 56 to 56 - 33 = 23.
  if (!l1->Visible())
    for (int i = 0; i < FForm->ControlCount(); ++i) {
      TControl* c = FForm->Controls(i);
      c->SetTop(c->Top() - l1->Height());
    }
  if (!l2->Visible())
    for (int i = 0; i < FForm->ControlCount(); ++i) {
      TControl* c = FForm->Controls(i);
      if (c != l1) c->SetTop(c->Top() - l2->Height());
    }
  // Follows the moves above, because the size depends on where the controls ended up.
  FForm->FitToControls(8, 8);
  FForm->Show();
  while (fUseThread && MarqueeBar() && !fProgressThread->Ready())
    if (!ProcessMessages()) return;
  ProcessMessages();
}

void TWinStatus::Hide(bool DoMax) {
  if (!Form() || !FForm->Visible()) {
    // The parent may be disabled although the window was not shown yet, so it is enabled in this
    // case too.
    EnableParent(true);
    return;
  }
  if (DoMax) {
    // Lets the user see a full bar before the window goes. Handling events here may free this
    // object or its form, hence both checks.
    FForm->ProgressBar->SetPosition(fProgressBarMax);
    FForm->ProgressBar->Repaint();
    if (!ProcessMessages()) return;
    if (!Form()) {
      EnableParent(true);
      return;
    }
  }
  EnableParent(true);
  if (FTaskBarlist3) FTaskBarlist3->SetProgressState(TBPF_NOPROGRESS);
  FForm->Hide();
  SetScreenCursor(OldCursor);
}

// Acts only on a real change of state and does not count nested calls: one call with true undoes
// several with false.
void TWinStatus::EnableParent(bool Enable) {
  if (fDisableParent && fActiveForm && fActiveForm->Enabled() != Enable) fActiveForm->SetEnabled(Enable);
}

void TWinStatus::idle() { UpdatePosition(Position() + 1, true); }

void TWinStatus::idle(const std::string& AText2) {
  // An empty text means a plain step that keeps the current second line.
  if (AText2.empty()) {
    idle();
    return;
  }
  // One step handles events once: the job's code gets control back after each wait.
  auto alive = AliveToken();
  PutText2(AText2);
  if (alive.expired()) return;
  // No events here, since the call at the end handles them once for text and position together.
  UpdatePosition(Position() + 1, false);
  if (alive.expired()) return;
  ProcessMessages();
}

void TWinStatus::SetProgressBarVisibility(bool aVisibility) {
  if (Form()) FForm->ProgressBar->SetVisible(aVisibility);
}

void TWinStatus::CenterTo(TCustomForm* aForm) {
  if (!aForm || !Form()) return;
  // Lines up the two middles: a form at 100 with a width of 800 and a window of width 400 give 100
  // + 400 - 200 = 300.
  FForm->SetLeft(aForm->Left() + aForm->Width() / 2 - FForm->Width() / 2);
  FForm->SetTop(aForm->Top() + aForm->Height() / 2 - FForm->Height() / 2);
}

void TWinStatus::AbortClick(TObject*) {
  // Once an abort is confirmed, further clicks and Escape are ignored.
  if (!FAbortAllowed || FAborted) return;
  // The question runs a modal loop: the operation may end and free this window meanwhile, and
  // AbortClicked may free it as well.
  auto alive = AliveToken();
  const bool yes = QuorMessageDlg(TranslateText("Soll der Vorgang wirklich abgebrochen werden?", 99, 5725),
                                  mtConfirmation, MsgDlgButtons({mbYes, mbNo}), 0, mbOK) == mrYes;
  if (alive.expired()) return;
  // Set before the status text, whose event handling may already run code that asks for the flag.
  FAborted = yes;
  SetScreenCursor(kHourGlass);
  if (FAborted) {
    SetStatusbarText(TranslateText("Vorgang wird abgebrochen...", 99, 5726));
    if (alive.expired()) return;
    if (AbortClicked) {
      // Called through a copy, because the handler may free this object and with it the
      // AbortClicked member.
      TNotifyEvent handler = AbortClicked;
      handler(this);
      if (alive.expired()) return;
    }
  }
  if (!ProcessMessages()) return;
  // After a "no" the button can be used again; after a "yes" it stays disabled.
  if (Form()) FForm->btnAbort->SetEnabled(!FAborted);
}

void TWinStatus::FormKeyPress(TObject* Sender, char16_t& Key) {
  // Escape works like the abort button. Clearing the key keeps it from the focused control, which
  // the form precedes through its key preview.
  if (Key == 27) {
    Key = 0;
    AbortClick(Sender);
  }
}

void TWinStatus::FormClose(TObject*, TCloseAction&) {
  // Closing the window counts as an abort, without the question and without a call of
  // AbortClicked.
  if (FAbortAllowed) FAborted = true;
  EnableParent(true);
}

// Blocks the caller until aProc has finished on a pool thread, while this thread keeps handling
// events. aProc must therefore not touch controls directly. An exception from it is rethrown here
// after the forms are enabled again.
void TWinStatus::InvokeMarqueeAction(std::function<void()> aProc, TCustomForm* aHostForm) {
  std::future<void> task = os::TThreadPool::Default().Run(std::move(aProc));
  TCustomForm* host = aHostForm ? aHostForm : fActiveForm;
  // The form the wizard waits on takes no input meanwhile, so that nothing is started twice;
  // a host other than the remembered active form is disabled here as well.
  TCustomForm* disabledHost = nullptr;
  std::weak_ptr<void> hostAlive;
  auto alive = AliveToken();
  // Used on the normal and on the failing path. It first finds out whether this object still
  // exists, since it may then use only the local variables.
  auto cleanUp = [&] {
    if (alive.expired()) {
      // The window went while the action ran: only the host it disabled is left to enable.
      if (disabledHost && !hostAlive.expired()) disabledHost->SetEnabled(true);
      return;
    }
    if (Form() && FForm->Visible()) FForm->Hide();
    EnableParent(true);
    if (disabledHost && !hostAlive.expired()) disabledHost->SetEnabled(true);
    disabledHost = nullptr;
  };
  try {
    EnableParent(false);
    if (aHostForm && aHostForm != fActiveForm && aHostForm->Enabled()) {
      // Noted before the form is disabled, so that cleanUp can enable it if a later step throws.
      disabledHost = aHostForm;
      hostAlive = aHostForm->AliveToken();
      aHostForm->SetEnabled(false);
    }
    if (Form()) {
      FForm->FitToControls(8, 8);
      if (host) CenterTo(host);
      FForm->ProgressBar->SetStyle(pbstMarquee);
      FForm->ProgressBar->SetVisible(true);
      // An action that ends within a millisecond does not show the window at all.
      if (task.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) FForm->Show();
    }
    THold hold(this, TRoad::NestedLoop);
    TWaitLoop wait;
    while (task.wait_for(std::chrono::milliseconds(16)) != std::future_status::ready) wait.ProcessMessages();
  } catch (...) {
    cleanUp();
    // The action may refer to variables of the caller, so the exception must not leave before the
    // action has ended.
    task.wait();
    throw;
  }
  cleanUp();
  // Passes on an exception of the action; the forms are enabled by then.
  task.get();
}

std::unique_ptr<TWinStatus> CreateWinStatusMax(const std::string& Text1, const std::string& Text2,
                                               int Max, bool aDisableParent, TComponent* aOwner) {
  auto s = std::make_unique<TWinStatus>(Text1, Text2, aDisableParent, aOwner);
  s->SetMax(Max);
  return s;
}

std::unique_ptr<TWinStatus> CreateWinStatusMarquee(const std::string& Text1, const std::string& Text2,
                                                   bool aDisableParent) {
  auto s = std::make_unique<TWinStatus>(Text1, Text2, aDisableParent, nullptr);
  // The value does not matter for a marquee; SetMax turns the empty range into 1.
  s->SetMax(0);
  // The window is still hidden, so this does not wait for the bar. Show does that, and the caller
  // has to call it because steps do not show a marquee window.
  s->SetUseThread(true);
  s->Setmarquee(true);
  return s;
}

// Returns a window that is still hidden: it appears with the first step after the wait time of 500
// ms. The second text is empty, so Show hides its label and closes the gap.
std::unique_ptr<TWinStatus> ShowConvertStatus() {
  auto s = std::make_unique<TWinStatus>(TranslateText("Konvertiere Datenbank...", 99, 19487), "", true,
                                        nullptr);
  s->SetMax(100);
  s->Form()->SetStayOnTop(true);
  s->SetWaitTime(500);
  return s;
}

}  // namespace quor
