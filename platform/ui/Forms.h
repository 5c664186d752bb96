#pragma once
// Forms, the screen with its monitors, and the application object.
//
// ShowModal runs a nested event loop that ends when ModalResult becomes non-zero (and the
// form agrees to close). Close on a modal form sets ModalResult to mrCancel; on a non-modal
// form it runs CloseQuery and OnClose and hides (or frees) the form.

#include <QImage>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ui/Controls.h"
#include "platform/ui/Environment.h"

class QEventLoop;

namespace quor {

enum class TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
using enum TFormBorderStyle;
enum class TFormStyle { fsNormal, fsMDIChild, fsMDIForm, fsStayOnTop };
using enum TFormStyle;
enum class TWindowState { wsNormal, wsMinimized, wsMaximized };
using enum TWindowState;
enum class TPosition { poDesigned, poDefault, poScreenCenter, poMainFormCenter, poOwnerFormCenter };
using enum TPosition;
enum class TCloseAction { caNone, caHide, caFree, caMinimize };
using enum TCloseAction;
enum class TMonitorDefaultTo { mdNearest, mdNull, mdPrimary };
using enum TMonitorDefaultTo;
enum class TBiDiMode { bdLeftToRight, bdRightToLeft, bdRightToLeftNoAlign, bdRightToLeftReadingOnly };
using enum TBiDiMode;

struct TControlScrollBar {
  int Range = 0;
  int Position = 0;
};

class TMonitor {
 public:
  TMonitor(int Num, const TMonitorInfo& Info) : fNum(Num), fInfo(Info) {}
  int MonitorNum() const { return fNum; }
  bool Primary() const { return fInfo.Primary; }
  TRect BoundsRect() const { return fInfo.Bounds; }
  TRect WorkareaRect() const { return fInfo.WorkArea; }
  int Left() const { return fInfo.Bounds.Left; }
  int Top() const { return fInfo.Bounds.Top; }
  int Width() const { return fInfo.Bounds.Width(); }
  int Height() const { return fInfo.Bounds.Height(); }

 private:
  int fNum;
  TMonitorInfo fInfo;
};

class TCustomForm : public TWinControl {
 public:
  explicit TCustomForm(TComponent* AOwner);
  ~TCustomForm() override;
  std::string ClassName() const override { return "TCustomForm"; }

  TFormBorderStyle BorderStyle() const { return fBorderStyle; }
  void SetBorderStyle(TFormBorderStyle Value);
  // A border the user can drag to size the window.
  bool HasSizingBorder() const { return fBorderStyle == bsSizeable || fBorderStyle == bsSizeToolWin; }
  // fsStayOnTop keeps the window above the normal ones; it can change while shown.
  TFormStyle FormStyle() const { return fFormStyle; }
  void SetFormStyle(TFormStyle Value);
  TWindowState WindowState() const { return fWindowState; }
  void SetWindowState(TWindowState Value);
  TPosition Position() const { return fPosition; }
  void SetPosition(TPosition Value) { fPosition = Value; }
  bool KeyPreview() const { return fKeyPreview; }
  void SetKeyPreview(bool Value) { fKeyPreview = Value; }
  // Reading order and alignment; right to left mirrors the window's layout.
  TBiDiMode BiDiMode() const { return fBiDiMode; }
  void SetBiDiMode(TBiDiMode Value);
  bool UseRightToLeftAlignment() const { return fBiDiMode == bdRightToLeft; }
  // The Close entry of the window's system menu (its close button).
  bool CloseButtonEnabled() const { return fCloseButtonEnabled; }
  void SetCloseButtonEnabled(bool Value);
  TControlScrollBar& HorzScrollBar() { return fHorzScrollBar; }
  TControlScrollBar& VertScrollBar() { return fVertScrollBar; }

  TModalResult ModalResult() const { return fModalResult; }
  void SetModalResult(TModalResult Value);
  bool Modal() const { return fModal; }
  virtual TModalResult ShowModal();
  void Close();
  virtual bool CloseQuery();
  // Hides the form and frees it back in an event loop once no code of its own runs: no hold on
  // it, on a control inside it or on a component it owns stands (FreeLater).
  void Release();
  // Released and waiting to be freed: waits for this form end, nothing shows it again.
  bool Released() const { return fReleased; }

  TWinControl* ActiveControl() const { return fActiveControl; }
  void SetActiveControl(TWinControl* Control);
  // The control that has the keyboard focus inside this form (ours or the platform's).
  TWinControl* FocusedControl() const;
  void FocusControl(TWinControl* Control);
  bool Active() const;

  // The monitor nearest to the form.
  TMonitor* Monitor() const;

  // Renders the form (with its children) into an image, as it would show on the screen.
  QImage GrabImage();
  bool SaveToPng(const std::string& FileName);

  // Form keys: Esc and Enter reach Cancel and Default buttons, Alt+letter the accelerators.
  virtual bool DialogKey(uint16_t Key, TShiftState Shift);
  // Asked for every key pressed in the form before anyone else sees it: true takes the key.
  // The default asks OnShortCut.
  virtual bool IsShortCut(uint16_t Key, TShiftState Shift);
  std::function<void(TObject* Sender, uint16_t Key, TShiftState Shift, bool& Handled)> OnShortCut;

  TNotifyEvent OnCreate;
  TNotifyEvent OnDestroy;
  TNotifyEvent OnShow;
  TNotifyEvent OnHide;
  TNotifyEvent OnActivate;
  TNotifyEvent OnDeactivate;
  std::function<void(TObject* Sender, bool& CanClose)> OnCloseQuery;
  std::function<void(TObject* Sender, TCloseAction& Action)> OnClose;
  // Others' interest in the form's close (an in-place edit, an open drop-down): each runs once
  // per close, before the form's own OnClose, for as long as its token lives.
  TListeners<TObject*, TCloseAction&> CloseListeners;

  // Internal: called by the control tree.
  void FocusChanged(TWinControl* Control);
  void ControlRemoved(TControl* Control);

 protected:
  QWidget* CreateWidget(QWidget* ParentWidget) override;
  void CreateWnd() override;
  void UpdateWidget() override;
  void VisibleChanged() override;
  void BoundsChanged() override;
  void WndProc(TMessage& Message) override;
  virtual void DoShow();
  virtual void DoHide();
  virtual void DoClose(TCloseAction& Action);
  virtual void Activate();
  virtual void Deactivate();
  // The active control changed.
  virtual void ActiveChanged() {}
  // The form is asked to close (Close, its close button) or is released: what runs modally
  // under it ends. Nothing here.
  virtual void EndModalChildren(bool Closing) { (void)Closing; }
  // A result is set on the form: what runs modally under it is asked and, when all agree, ends;
  // false keeps them and clears the result. Nothing here.
  virtual bool ResultEndsModalChildren() { return true; }
  // A close request asks what runs modally under the form whether it may end; false keeps the
  // form and all under it open. Nothing here.
  virtual bool ModalChildrenMayClose() { return true; }
  // The form runs a loop of its own (besides ShowModal's) that asks its close when it sees a
  // result: Close then only sets the result (Cancel when none) and that loop asks, once.
  virtual bool EndsInItsOwnLoop() const { return false; }
  void PlaceOnShow();
  friend class TWinControl;
  friend class TScreen;

 private:
  bool HandleWindowEvent(QEvent* Event);
  friend class QuorFormWidget;
  void SetActiveTo(TWinControl* Control);
  TFormBorderStyle fBorderStyle = bsSizeable;
  TFormStyle fFormStyle = fsNormal;
  TBiDiMode fBiDiMode = bdLeftToRight;
  bool fCloseButtonEnabled = true;
  TWindowState fWindowState = wsNormal;
  TPosition fPosition = poDesigned;
  bool fKeyPreview = false;
  TControlScrollBar fHorzScrollBar;
  TControlScrollBar fVertScrollBar;
  TModalResult fModalResult = mrNone;
  bool fModal = false;
  bool fClosing = false;
  bool fReleased = false;
  bool fPlaced = false;
  QEventLoop* fModalLoop = nullptr;
  TWinControl* fActiveControl = nullptr;
  TWinControl* fFocusedControl = nullptr;
  TPoint fLastPos{-1 << 30, -1 << 30};
};

class TForm : public TCustomForm {
 public:
  explicit TForm(TComponent* AOwner) : TCustomForm(AOwner) {}
  std::string ClassName() const override { return "TForm"; }
};

class TScreen : public TComponent {
 public:
  TScreen();
  std::string ClassName() const override { return "TScreen"; }

  int FormCount() const { return static_cast<int>(fForms.size()); }
  TCustomForm* Forms(int Index) const { return fForms.at(static_cast<size_t>(Index)); }
  TCustomForm* ActiveForm() const;
  TCustomForm* ActiveCustomForm() const { return ActiveForm(); }
  TWinControl* ActiveControl() const;

  int PixelsPerInch() const { return ScreenProvider().PixelsPerInch(); }
  int Width() const;
  int Height() const;
  int MonitorCount() const;
  TMonitor* Monitors(int Index) const;
  TMonitor* PrimaryMonitor() const;
  TMonitor* MonitorFromRect(const TRect& R, TMonitorDefaultTo Default = mdNearest) const;
  TMonitor* MonitorFromPoint(TPoint P, TMonitorDefaultTo Default = mdNearest) const;
  TRect WorkAreaRect() const;

  // Tells every form that the display changed (WM_DISPLAYCHANGE).
  void NotifyDisplayChange();

  int Cursor() const { return fCursor; }
  void SetCursor(int Value);

  TNotifyEvent OnActiveFormChange;
  TNotifyEvent OnActiveControlChange;

  void AddForm(TCustomForm* Form);
  void RemoveForm(TCustomForm* Form);
  void SetActive(TCustomForm* Form, TWinControl* Control);
  // A form hid: activation returns to the form that was active before it.
  void FormHidden(TCustomForm* Form);

 private:
  void Refresh() const;
  std::vector<TCustomForm*> fForms;
  std::vector<TCustomForm*> fActivation;  // forms in the order they became active
  mutable std::vector<std::unique_ptr<TMonitor>> fMonitors;
  mutable std::vector<TMonitorInfo> fInfos;
  TCustomForm* fActiveForm = nullptr;
  TWinControl* fActiveControl = nullptr;
  int fCursor = 0;
};

class TApplication : public TComponent {
 public:
  TApplication();
  ~TApplication() override;
  std::string ClassName() const override { return "TApplication"; }

  // Creates the Qt application when none exists and the global Application and Screen.
  static void Initialize();

  const std::string& Title() const { return fTitle; }
  void SetTitle(const std::string& Value);
  TCustomForm* MainForm() const { return fMainForm; }
  void SetMainForm(TCustomForm* Form) { fMainForm = Form; }
  bool ShowMainForm() const { return fShowMainForm; }
  void SetShowMainForm(bool Value) { fShowMainForm = Value; }

  // Runs the message loop until Terminate.
  void Run();
  // Each call is one attempt to end the program: every form's loop asks its close question once
  // per attempt (a refusal keeps the form until the next attempt).
  void Terminate();
  bool Terminated() const { return fTerminated; }
  // How often Terminate was called.
  uint64_t TerminateAttempts() const { return fTerminateAttempts; }
  // Handles every pending event, then returns.
  void ProcessMessages();
  // Waits for one event and handles it.
  void HandleMessage();
  bool Active() const;
  void BringToFront();

  // Exception handling of events: OnException when assigned, else ShowException.
  std::function<void(TObject* Sender, const std::exception& E)> OnException;
  void HandleException(TObject* Sender);
  // Default presentation: the message on standard error (dialogs are the framework's job).
  std::function<void(const std::string& Message)> ShowException;

  // Hint settings.
  bool ShowHint() const { return fShowHint; }
  void SetShowHint(bool Value) { fShowHint = Value; }
  int HintPause() const { return fHintPause; }
  void SetHintPause(int Value);
  int HintHidePause() const { return fHintHidePause; }
  void SetHintHidePause(int Value);
  int HintShortPause() const { return fHintShortPause; }
  void SetHintShortPause(int Value) { fHintShortPause = Value; }
  TColor HintColor() const { return fHintColor; }
  void SetHintColor(TColor Value) { fHintColor = Value; }

  TNotifyEvent OnActivate;
  TNotifyEvent OnDeactivate;

  // The application's help: OnHelp shows a help context of a help file and answers whether it
  // did. Without a handler no help is installed and HelpContext answers false.
  std::function<bool(const std::string& HelpFile, int Context)> OnHelp;
  bool HelpContext(int Context, const std::string& HelpFile = {});

 private:
  std::string fTitle;
  TCustomForm* fMainForm = nullptr;
  bool fShowMainForm = true;
  bool fTerminated = false;
  uint64_t fTerminateAttempts = 0;
  bool fShowHint = true;
  int fHintPause = 500;
  int fHintHidePause = 2500;
  int fHintShortPause = 50;
  TColor fHintColor = clInfoBk;
};

extern TApplication* Application;
extern TScreen* Screen;

}  // namespace quor
