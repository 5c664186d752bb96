/*
 * Drives top-level windows, the screen's record of forms and monitors, and the application's main
 * loop. Qt's window events enter through HandleWindowEvent and become messages, new bounds or
 * activation. A close request ends in Close, which runs CloseQuery and DoClose itself or, for a
 * modal form, sets a result and leaves both to the loop in ShowModal. Handlers may destroy the
 * form, so the closing code takes an AliveToken before calling out and tests it before touching
 * members again. The screen holds plain pointers to forms, which enter in their constructor and
 * leave in their destructor.
 */
#include "platform/ui/Forms.h"

#include <QApplication>
#include <QBuffer>
#include <QByteArray>
#include <QCloseEvent>
#include <QCursor>
#include <QEventLoop>
#include <QPixmap>
#include <algorithm>
#include <climits>
#include <clocale>
#include <iostream>

#include "platform/os/AtomicFile.h"
#include "platform/ui/NestedLoop.h"
#include "platform/ui/QtBridge.h"
#include "platform/ui/StringUtils.h"
#include "platform/ui/UiThread.h"

namespace quor {

// Both globals are null until Initialize runs, which is why the form code tests them before use.
TApplication* Application = nullptr;
TScreen* Screen = nullptr;

class QuorFormWidget : public QuorWidget {
 public:
  using QuorWidget::QuorWidget;

 protected:
  bool event(QEvent* e) override {
    if (auto* f = dynamic_cast<TCustomForm*>(Control)) {
      // A handler may release the form during its own event; the hold delays the freeing until
      // this call is over.
      THold hold(f, TRoad::FormEvent);
      bool done = false;
      SafeCall(f, [&] { done = f->HandleWindowEvent(e); });
      if (done) return true;
    }
    return QuorWidget::event(e);
  }
};

namespace {
// Sends a message to every control below Root, depth first, until one answers non-zero.
intptr_t Broadcast(TWinControl* Root, uint32_t Msg, intptr_t W) {
  // The count is read again on each pass, since a handler may remove controls.
  for (int i = 0; i < Root->ControlCount(); ++i) {
    TControl* c = Root->Controls(i);
    // A hidden control is skipped with everything inside it, so a button on a hidden panel cannot
    // answer Enter or Esc.
    if (!c->Visible()) continue;
    if (intptr_t r = c->Perform(Msg, W, 0)) return r;
    if (auto* w = dynamic_cast<TWinControl*>(c))
      if (intptr_t r = Broadcast(w, Msg, W)) return r;
  }
  return 0;
}
}  // namespace

// ---------------------------------------------------------------- TCustomForm

TCustomForm::TCustomForm(TComponent* AOwner) : TWinControl(AOwner) {
  SetVisible(false);
  SetBounds(0, 0, 320, 240);
  SetParentFont(false);
  Font().SetName("MS Sans Serif");
  Font().SetSize(8);
  Font().SetColor(clWindowText);
  SetTabStop(false);
  // A form created before the screen exists is not listed, so it gets no display-change message.
  if (Screen) Screen->AddForm(this);
}

TCustomForm::~TCustomForm() {
  Destroying();
  if (OnDestroy) SafeCall(this, [&] { OnDestroy(this); });
  // ShowModal may still be running further up the stack. Its loop is told to end, and it then
  // finds its token expired and returns mrCancel without touching the form.
  if (fModalLoop) fModalLoop->exit();
  if (Screen) Screen->RemoveForm(this);
  if (Application && Application->MainForm() == this) Application->SetMainForm(nullptr);
}

// The parent widget is ignored: a form is a top-level window whatever its owner.
QWidget* TCustomForm::CreateWidget(QWidget*) {
  auto* w = new QuorFormWidget(nullptr, Qt::Window);
  return w;
}

void TCustomForm::CreateWnd() {
  TWinControl::CreateWnd();
  QWidget* w = Widget();
  // The form decides when its widget goes; a close in Qt must not delete it underneath.
  w->setAttribute(Qt::WA_DeleteOnClose, false);
  w->setFocusPolicy(Qt::StrongFocus);
}

void TCustomForm::UpdateWidget() {
  TWinControl::UpdateWidget();
  QWidget* w = Widget();
  if (!w) return;
  w->setWindowTitle(ToQ(Caption()));
  Qt::WindowFlags flags = Qt::Window;
  // Dialog and tool styles replace the window type, while the borderless style adds to it.
  // Stay-on-top and the close button are worked in afterwards, so they apply to every style.
  switch (fBorderStyle) {
    case bsNone: flags |= Qt::FramelessWindowHint; break;
    case bsDialog: flags = Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint; break;
    case bsToolWindow: case bsSizeToolWin: flags = Qt::Tool; break;
    default: break;
  }
  if (fFormStyle == fsStayOnTop) flags |= Qt::WindowStaysOnTopHint;
  if (!fCloseButtonEnabled) {
    // Qt honours the removal of a single title-bar button when CustomizeWindowHint is set, and
    // that flag drops the default decorations, so those to be kept are named again.
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
             Qt::WindowMinMaxButtonsHint;
    flags &= ~Qt::WindowCloseButtonHint;
  }
  // Setting flags hides a shown window, so this is left to hidden ones. SetFormStyle and
  // SetCloseButtonEnabled have their own path for a window on the screen.
  if (w->windowFlags() != flags && !w->isVisible()) w->setWindowFlags(flags);
  // All three right-to-left modes mirror the layout, although UseRightToLeftAlignment is true for
  // bdRightToLeft alone.
  w->setLayoutDirection(fBiDiMode == bdLeftToRight ? Qt::LeftToRight : Qt::RightToLeft);
}

void TCustomForm::SetBiDiMode(TBiDiMode Value) {
  fBiDiMode = Value;
  UpdateWidget();
}

void TCustomForm::SetCloseButtonEnabled(bool Value) {
  if (fCloseButtonEnabled == Value) return;
  fCloseButtonEnabled = Value;
  QWidget* w = Widget();
  if (w && w->isVisible()) {
    // Changing the flags of a shown window hides it; show it again where it was.
    Qt::WindowFlags f = w->windowFlags();
    if (Value) {
      f |= Qt::WindowCloseButtonHint;
    } else {
      f |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint;
      f &= ~Qt::WindowCloseButtonHint;
    }
    w->setWindowFlags(f);
    w->show();
  } else {
    UpdateWidget();
  }
}

bool TCustomForm::IsShortCut(uint16_t Key, TShiftState Shift) {
  // Without a handler the key counts as not taken and goes on to the other receivers.
  bool handled = false;
  if (OnShortCut) OnShortCut(this, Key, Shift, handled);
  return handled;
}

void TCustomForm::SetFormStyle(TFormStyle Value) {
  if (fFormStyle == Value) return;
  fFormStyle = Value;
  QWidget* w = Widget();
  if (!w) return;
  if (!w->isVisible()) {
    UpdateWidget();
    return;
  }
  // New flags hide a shown window: shown again, active only when it was.
  bool wasActive = w->isActiveWindow();
  // The attribute is changed for a single show, so its former value is kept and put back
  // afterwards.
  bool noActivate = w->testAttribute(Qt::WA_ShowWithoutActivating);
  w->setAttribute(Qt::WA_ShowWithoutActivating, !wasActive);
  w->setWindowFlag(Qt::WindowStaysOnTopHint, Value == fsStayOnTop);
  w->show();
  w->setAttribute(Qt::WA_ShowWithoutActivating, noActivate);
  if (wasActive) w->activateWindow();
}

void TCustomForm::SetBorderStyle(TFormBorderStyle Value) {
  fBorderStyle = Value;
  UpdateWidget();
}

void TCustomForm::SetWindowState(TWindowState Value) {
  // Stored even without a widget: VisibleChanged applies it when the form is shown.
  fWindowState = Value;
  if (QWidget* w = Widget()) {
    Qt::WindowStates s = Value == wsMaximized   ? Qt::WindowMaximized
                         : Value == wsMinimized ? Qt::WindowMinimized
                                                : Qt::WindowNoState;
    w->setWindowState(s);
  }
}

void TCustomForm::BoundsChanged() {
  TWinControl::BoundsChanged();
  // fLastPos starts far outside any screen, so the first call counts as a move even at 0,0. A
  // change of size alone sends no WM_MOVE.
  if (Left() != fLastPos.X || Top() != fLastPos.Y) {
    fLastPos = {Left(), Top()};
    Perform(WM_MOVE);
  }
}

void TCustomForm::PlaceOnShow() {
  if (fPlaced) return;
  // Set before the position is worked out, so a form is placed at its first showing and later
  // showings keep it where the user moved it.
  fPlaced = true;
  TRect area;
  if (fPosition == poScreenCenter || fPosition == poDefault) {
    TMonitor* m = Screen ? Screen->PrimaryMonitor() : nullptr;
    if (!m) return;
    area = m->WorkareaRect();
  } else if (fPosition == poMainFormCenter || fPosition == poOwnerFormCenter) {
    TCustomForm* ref = dynamic_cast<TCustomForm*>(Owner());
    // An owner that is not a form falls back to the main form; with no main form, or when this is
    // the main form, the screen's work area is used.
    if (fPosition == poMainFormCenter || !ref) ref = Application ? Application->MainForm() : nullptr;
    if (!ref || ref == this) {
      TMonitor* m = Screen ? Screen->PrimaryMonitor() : nullptr;
      if (!m) return;
      area = m->WorkareaRect();
    } else {
      area = ref->BoundsRect();
    }
  } else {
    return;
  }
  // Centres the form and keeps its size. In a work area of 1920 by 1040 at 0,0 a form of 320 by
  // 240 goes to 800,400. A form wider than the area starts left of it: a width of 2000 gives -40.
  SetBounds(area.Left + (area.Width() - Width()) / 2, area.Top + (area.Height() - Height()) / 2,
            Width(), Height());
}

void TCustomForm::VisibleChanged() {
  if (IsDestroying()) return;
  if (Visible()) {
    // The order matters: the widget must exist before it can be placed, and position and window
    // state are set before show so that the window does not jump. OnShow comes last and finds the
    // form visible with its focus set.
    HandleNeeded();
    PlaceOnShow();
    SetWidgetGeometry();
    QWidget* w = Widget();
    SetWindowState(fWindowState);
    w->show();
    w->raise();
    w->activateWindow();
    if (fActiveControl && fActiveControl->CanFocus()) FocusControl(fActiveControl);
    DoShow();
  } else {
    if (QWidget* w = Widget()) w->hide();
    // Activation moves to the previous form before OnHide runs, so that handler already sees the
    // new active form.
    if (Screen) Screen->FormHidden(this);
    DoHide();
  }
}

void TCustomForm::DoShow() {
  if (OnShow) OnShow(this);
}
void TCustomForm::DoHide() {
  if (OnHide) OnHide(this);
}
void TCustomForm::Activate() {
  if (OnActivate) OnActivate(this);
}
void TCustomForm::Deactivate() {
  if (OnDeactivate) OnDeactivate(this);
}

void TCustomForm::WndProc(TMessage& Message) {
  if (Message.Msg == CM_TEXTCHANGED) {
    if (QWidget* w = Widget()) w->setWindowTitle(ToQ(Caption()));
  }
  if (Message.Msg == WM_CLOSE) {
    // Close may run code that destroys the form, so nothing of it is used afterwards and the
    // message does not go on to the base class.
    Close();
    return;
  }
  TWinControl::WndProc(Message);
}

bool TCustomForm::HandleWindowEvent(QEvent* Event) {
  QWidget* w = Widget();
  switch (Event->type()) {
    case QEvent::Close:
      // The platform's close request (a window manager's close button) is the close message.
      Event->ignore();
      Perform(WM_CLOSE);
      return true;
    case QEvent::Resize:
    case QEvent::Move:
      // Takes over moves and sizes made by the user or the window manager. The flag marks an
      // update in progress, so window events caused by the update do not come back in here.
      if (w && !fSettingGeometry && w->isVisible()) {
        QRect g = w->geometry();
        if (g.x() != Left() || g.y() != Top() || g.width() != Width() || g.height() != Height()) {
          fSettingGeometry = true;
          TControl::SetBounds(g.x(), g.y(), g.width(), g.height());
          fSettingGeometry = false;
        }
      }
      return false;
    case QEvent::WindowActivate:
      // The screen is told first, so OnActivate already finds this form as the active one.
      if (Screen) Screen->SetActive(this, FocusedControl());
      Activate();
      return false;
    case QEvent::WindowDeactivate:
      Deactivate();
      return false;
    default:
      return false;
  }
}

void TCustomForm::SetModalResult(TModalResult Value) {
  if (Value != mrNone) {
    // What runs modally under the form is asked first; a refusal keeps it and clears the result.
    auto alive = AliveToken();
    const bool agreed = ResultEndsModalChildren();
    // The question may have destroyed the form, in which case fModalResult no longer exists.
    if (alive.expired()) return;
    if (!agreed) Value = mrNone;
  }
  fModalResult = Value;
  if (Value == mrNone) return;
  // This just wakes the loop. ShowModal then asks CloseQuery and may set the result back to
  // mrNone.
  if (fModalLoop) fModalLoop->exit();
}

namespace {
// The running loops of ShowModal, innermost last: the end of the program wakes each.
std::vector<QEventLoop*> gModalLoops;
}  // namespace

TModalResult TCustomForm::ShowModal() {
  if (Visible() || fModal) throw EInvalidOperation("Cannot make a visible window modal");
  // Keeps a released form from being freed while this function is still using it.
  THold hold(this, TRoad::NestedLoop);
  auto alive = AliveToken();
  fModal = true;
  fModalResult = mrNone;
  HandleNeeded();
  // Must precede the showing: Qt does not apply a new modality to a window that is already
  // visible.
  Widget()->setWindowModality(Qt::ApplicationModal);
  SetVisible(true);
  QEventLoop loop;
  fModalLoop = &loop;
  gModalLoops.push_back(&loop);
  // Takes the loop off the list on every way out, exceptions included, so Terminate cannot reach a
  // loop that has left the stack.
  struct TLoopEntry {
    QEventLoop* Loop;
    ~TLoopEntry() { std::erase(gModalLoops, Loop); }
  } entry{&loop};
  // After a refused close the loop handles events again before it looks at the end again.
  bool refused = false;
  bool freeAfter = false;
  for (;;) {
    const bool terminating = Application && Application->Terminated();
    // A result set while showing, for instance in OnShow, skips the wait altogether. When the
    // program is ending, the first pass also skips it and asks to close with mrCancel. If that is
    // refused, refused lets the loop wait again, so the user can go on working until the loop is
    // next woken.
    if (fModalResult == mrNone && !fReleased && (!terminating || refused)) {
      TNestedLoopScope nested;
      loop.exec(QEventLoop::AllEvents);
    }
    refused = false;
    // From here on the form may be gone, so just local variables may be used before this test.
    if (alive.expired()) return mrCancel;
    // A released form ends without CloseQuery or OnClose, since it can no longer refuse.
    if (fReleased) {
      // A form that set its result and went answers with that result.
      if (fModalResult == mrNone) fModalResult = mrCancel;
      break;
    }
    if (Application && Application->Terminated() && fModalResult == mrNone) fModalResult = mrCancel;
    // The loop can be woken without a result; it then simply waits again.
    if (fModalResult == mrNone) continue;
    // The form may still refuse to close.
    if (!CloseQuery()) {
      // With a result of mrOk and a refusal in CloseQuery, the result returns to mrNone and the
      // form stays open as if nothing had been chosen.
      fModalResult = mrNone;
      refused = true;
      continue;
    }
    TCloseAction action = caHide;
    DoClose(action);
    if (alive.expired()) return mrCancel;
    if (action == caNone) {
      fModalResult = mrNone;
      refused = true;
      continue;
    }
    // Of the four actions just caNone keeps a modal form open; caMinimize ends it like caHide.
    freeAfter = action == caFree;
    break;
  }
  fModalLoop = nullptr;
  // Read before hiding, because OnHide could set another result.
  TModalResult result = fModalResult;
  SetVisible(false);
  if (QWidget* w = Widget()) w->setWindowModality(Qt::NonModal);
  fModal = false;
  // A close action of "free" frees the form once its caller's code is done with it.
  if (freeAfter) Release();
  return result;
}

bool TCustomForm::CloseQuery() {
  bool canClose = true;
  if (OnCloseQuery) OnCloseQuery(this, canClose);
  return canClose;
}

void TCustomForm::DoClose(TCloseAction& Action) {
  // The listeners first end what they hooked (an edit, a drop-down): the form's own handler
  // sees them ended.
  auto alive = AliveToken();
  // The listeners are a member of the form, so the calls must stop as soon as one of them destroys
  // it.
  CloseListeners.CallWhile([&alive] { return !alive.expired(); }, this, Action);
  if (alive.expired()) return;
  if (OnClose) OnClose(this, Action);
}

void TCustomForm::Close() {
  // A Close called from within OnCloseQuery or OnClose is dropped instead of asking the same
  // question again.
  if (fClosing) return;
  {
    auto alive = AliveToken();
    // Everything modal beneath must agree before any of it is ended; one refusal leaves the whole
    // stack open.
    const bool agreed = ModalChildrenMayClose();
    if (alive.expired() || !agreed) return;
    EndModalChildren(true);
    if (alive.expired()) return;
  }
  if (fModal) {
    // The modal loop runs CloseQuery and OnClose when it sees the result.
    SetModalResult(mrCancel);
    return;
  }
  if (EndsInItsOwnLoop()) {
    // A result that is already set is kept, since that loop is about to ask about it.
    if (fModalResult == mrNone) SetModalResult(mrCancel);
    return;
  }
  fClosing = true;
  auto alive = AliveToken();
  bool ok = CloseQuery();
  if (alive.expired()) return;
  if (ok) {
    TCloseAction action = caHide;
    DoClose(action);
    if (alive.expired()) return;
    switch (action) {
      case caHide: SetVisible(false); break;
      case caMinimize: SetWindowState(wsMinimized); break;
      // Returns early, so the flag is cleared here and not at the end of the function.
      case caFree: fClosing = false; Release(); return;
      case caNone: break;
    }
    if (action != caNone && Application && Application->MainForm() == this) Application->Terminate();
  }
  fClosing = false;
}

void TCustomForm::Release() {
  if (fReleased) return;
  // Set before anything else, so a second Release from code called below returns at once.
  fReleased = true;
  FreeLater(this);
  EndModalChildren(true);
  // Waits for this form end now, not when it is freed.
  if (fModalLoop) {
    // A modal form is not hidden here: ShowModal does that on its way out, once it sees fReleased.
    fModalLoop->exit();
  } else if (Visible() && !IsDestroying()) {
    SetVisible(false);
  }
}

void TCustomForm::SetActiveTo(TWinControl* Control) {
  const bool changed = Control != fActiveControl;
  // Stored before ActiveChanged is called, so an override reads the new control.
  fActiveControl = Control;
  if (changed) ActiveChanged();
}

void TCustomForm::SetActiveControl(TWinControl* Control) {
  SetActiveTo(Control);
  // On a form that is not showing the control is just remembered, and VisibleChanged gives it the
  // focus later.
  if (Control && Showing() && Control->CanFocus()) FocusControl(Control);
}

TWinControl* TCustomForm::FocusedControl() const {
  // The platform's focus wins when it lies inside this form. Otherwise the remembered control
  // answers, which lets an inactive form still name where its focus was.
  if (QWidget* fw = QApplication::focusWidget()) {
    TWinControl* c = ControlOfWidget(fw);
    if (c && ContainsControl(c)) return c;
  }
  return fFocusedControl;
}

void TCustomForm::FocusControl(TWinControl* Control) {
  fFocusedControl = Control;
  // Focus on the form itself counts as having no active control.
  SetActiveTo(Control == this ? nullptr : Control);
  if (Control && Control->HandleAllocated()) Control->Handle()->setFocus(Qt::OtherFocusReason);
  if (Screen) Screen->SetActive(this, Control);
}

void TCustomForm::FocusChanged(TWinControl* Control) {
  fFocusedControl = Control;
  SetActiveTo(Control);
  if (Screen) Screen->SetActive(this, Control);
  // Broadcast stops at the first non-zero answer, so a control handling this message must answer
  // zero if the rest are to hear of it.
  Broadcast(this, CM_FOCUSCHANGED, 0);
}

void TCustomForm::ControlRemoved(TControl* Control) {
  auto inside = [&](TWinControl* c) {
    // Walks up the parents, so removing a panel also forgets a focused edit inside it. Without
    // this the form would keep a pointer to a control that may be freed.
    for (const TControl* p = c; p; p = p->Parent())
      if (p == Control) return true;
    return false;
  };
  if (fActiveControl && inside(fActiveControl)) fActiveControl = nullptr;
  if (fFocusedControl && inside(fFocusedControl)) fFocusedControl = nullptr;
  if (Screen) Screen->SetActive(Screen->ActiveForm(), nullptr);
}

bool TCustomForm::Active() const {
  return Screen && Screen->ActiveForm() == this;
}

TMonitor* TCustomForm::Monitor() const {
  return Screen ? Screen->MonitorFromRect(BoundsRect(), mdNearest) : nullptr;
}

QImage TCustomForm::GrabImage() {
  QWidget* w = Handle();
  // Gives the widget the form's bounds first, so a form not yet shown is drawn at its proper size.
  SetWidgetGeometry();
  return w->grab().toImage();
}

bool TCustomForm::SaveToPng(const std::string& FileName) {
  // Encoded in memory and written through the platform, which makes the file as every new file.
  QByteArray bytes;
  QBuffer buffer(&bytes);
  // A failed encoding returns before the file is touched.
  if (!buffer.open(QIODevice::WriteOnly) || !GrabImage().save(&buffer, "PNG")) return false;
  return os::WriteFileAtomically(FileName, std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

bool TCustomForm::DialogKey(uint16_t Key, TShiftState Shift) {
  // Shift is allowed, Alt and Ctrl are not: Shift+Enter reaches the default button, Ctrl+Enter
  // does not.
  if ((Key == VK_ESCAPE || Key == VK_RETURN) && !(Shift & (ssAlt | ssCtrl)))
    return Broadcast(this, CM_DIALOGKEY, Key) != 0;
  if ((Shift & ssAlt) && ((Key >= 'A' && Key <= 'Z') || (Key >= '0' && Key <= '9')))
    return Broadcast(this, CM_DIALOGCHAR, Key) != 0;
  return false;
}

// ---------------------------------------------------------------- TScreen

TScreen::TScreen() : TComponent(nullptr) {}

void TScreen::AddForm(TCustomForm* Form) { fForms.push_back(Form); }

void TScreen::RemoveForm(TCustomForm* Form) {
  std::erase(fForms, Form);
  std::erase(fActivation, Form);
  // Both pointers are cleared together and no change event is called while the form is being
  // destroyed.
  if (fActiveForm == Form) {
    fActiveForm = nullptr;
    fActiveControl = nullptr;
  }
}

void TScreen::FormHidden(TCustomForm* Form) {
  // Removed first so the search below cannot find it. If A, B and C became active in that order
  // and C hides, B is chosen when visible, else A.
  std::erase(fActivation, Form);
  if (fActiveForm != Form) return;
  TCustomForm* previous = nullptr;
  for (auto it = fActivation.rbegin(); it != fActivation.rend() && !previous; ++it)
    if ((*it)->Visible()) previous = *it;
  SetActive(previous, previous ? previous->FocusedControl() : nullptr);
}

void TScreen::SetActive(TCustomForm* Form, TWinControl* Control) {
  if (Form) {
    // Each form stands in the list once, with the latest at the end; FormHidden relies on that
    // order.
    std::erase(fActivation, Form);
    fActivation.push_back(Form);
  }
  bool formChanged = Form != fActiveForm;
  bool controlChanged = Control != fActiveControl;
  // Both fields change before either event runs, so a handler for the form change already reads
  // the new control too.
  fActiveForm = Form;
  fActiveControl = Control;
  if (formChanged && OnActiveFormChange) OnActiveFormChange(this);
  if (controlChanged && OnActiveControlChange) OnActiveControlChange(this);
}

TCustomForm* TScreen::ActiveForm() const {
  if (fActiveForm) return fActiveForm;
  // Until a form has been recorded as active, Qt's active window is asked.
  if (QWidget* w = QApplication::activeWindow())
    return dynamic_cast<TCustomForm*>(ControlOfWidget(w));
  return nullptr;
}

TWinControl* TScreen::ActiveControl() const {
  if (TCustomForm* f = ActiveForm())
    if (TWinControl* c = f->FocusedControl()) return c;
  return fActiveControl;
}

void TScreen::Refresh() const {
  std::vector<TMonitorInfo> infos = ScreenProvider().Monitors();
  bool same = infos.size() == fInfos.size();
  for (size_t i = 0; same && i < infos.size(); ++i)
    same = infos[i].Bounds == fInfos[i].Bounds && infos[i].WorkArea == fInfos[i].WorkArea &&
           infos[i].Primary == fInfos[i].Primary;
  // The monitor objects survive as long as the layout is unchanged. A change frees them all, so a
  // TMonitor pointer must not be kept across calls that may refresh.
  if (same && !fMonitors.empty()) return;
  fInfos = infos;
  fMonitors.clear();
  for (size_t i = 0; i < infos.size(); ++i)
    fMonitors.push_back(std::make_unique<TMonitor>(static_cast<int>(i), infos[i]));
}

int TScreen::MonitorCount() const {
  Refresh();
  return static_cast<int>(fMonitors.size());
}

TMonitor* TScreen::Monitors(int Index) const {
  Refresh();
  // An index out of range throws; a negative one becomes a huge unsigned value and throws as well.
  return fMonitors.at(static_cast<size_t>(Index)).get();
}

TMonitor* TScreen::PrimaryMonitor() const {
  Refresh();
  for (auto& m : fMonitors)
    if (m->Primary()) return m.get();
  // Without a monitor marked primary the first one serves; null means there is none.
  return fMonitors.empty() ? nullptr : fMonitors.front().get();
}

int TScreen::Width() const {
  TMonitor* m = PrimaryMonitor();
  return m ? m->Width() : 0;
}

int TScreen::Height() const {
  TMonitor* m = PrimaryMonitor();
  return m ? m->Height() : 0;
}

TRect TScreen::WorkAreaRect() const {
  TMonitor* m = PrimaryMonitor();
  return m ? m->WorkareaRect() : TRect{};
}

TMonitor* TScreen::MonitorFromRect(const TRect& R, TMonitorDefaultTo Default) const {
  Refresh();
  TMonitor* best = nullptr;
  int64_t bestArea = 0;
  for (auto& m : fMonitors) {
    TRect b = m->BoundsRect();
    int64_t w = std::min(R.Right, b.Right) - std::max(R.Left, b.Left);
    int64_t h = std::min(R.Bottom, b.Bottom) - std::max(R.Top, b.Top);
    // The largest overlap wins, and on a tie the earlier monitor. With screens at 0 to 1920 and
    // 1920 to 3840, a window from 1800 to 2200 and 100 high overlaps them by 12000 and 28000, so
    // the second is chosen.
    if (w > 0 && h > 0 && w * h > bestArea) {
      bestArea = w * h;
      best = m.get();
    }
  }
  if (best || Default == mdNull) return best;
  if (Default == mdPrimary) return PrimaryMonitor();
  // Nearest: the smallest distance between the rectangles.
  int64_t bestDist = INT64_MAX;
  for (auto& m : fMonitors) {
    TRect b = m->BoundsRect();
    // The gap on each axis, zero where the ranges overlap. Squares are compared, which gives the
    // same order without a root: gaps of 30 and 40 make 2500.
    int64_t dx = std::max({0, b.Left - R.Right, R.Left - b.Right});
    int64_t dy = std::max({0, b.Top - R.Bottom, R.Top - b.Bottom});
    int64_t d = dx * dx + dy * dy;
    if (d < bestDist) {
      bestDist = d;
      best = m.get();
    }
  }
  return best;
}

TMonitor* TScreen::MonitorFromPoint(TPoint P, TMonitorDefaultTo Default) const {
  // One pixel in size, because an empty rectangle has no overlap area. A point at x 1920 thus
  // belongs to the screen that starts there.
  return MonitorFromRect(Rect(P.X, P.Y, P.X + 1, P.Y + 1), Default);
}

void TScreen::NotifyDisplayChange() {
  Refresh();
  // Goes through a copy, since a handler that creates a form adds to fForms; that new form is not
  // told in this pass.
  for (TCustomForm* f : std::vector<TCustomForm*>(fForms)) f->Perform(WM_DISPLAYCHANGE);
}

void TScreen::SetCursor(int Value) {
  if (Value == fCursor) return;
  if (qApp) {
    // Qt stacks override cursors, so the former one is taken off before the next is set and at
    // most one of ours is in place.
    if (fCursor != 0) QApplication::restoreOverrideCursor();
    if (Value == -11) QApplication::setOverrideCursor(Qt::WaitCursor);
    else if (Value != 0) QApplication::setOverrideCursor(Qt::ArrowCursor);
  }
  fCursor = Value;
}

// ---------------------------------------------------------------- TApplication

TApplication::TApplication() : TComponent(nullptr) {
  ShowException = [](const std::string& Message) { std::cerr << Message << std::endl; };
}

TApplication::~TApplication() {
  if (Application == this) Application = nullptr;
}

void TApplication::Initialize() {
  if (!qApp) {
    // Static because QApplication keeps references to both for as long as it lives.
    static int argc = 1;
    static char arg0[] = "quor";
    static char* argv[] = {arg0, nullptr};
    new QApplication(argc, argv);
    // Qt has set the process locale from the environment; numbers the C library writes and reads
    // keep the point whatever the user's regional settings.
    setlocale(LC_NUMERIC, "C");
    // Hiding the last window must not end the program; Run ends on Terminate alone.
    QApplication::setQuitOnLastWindowClosed(false);
  }
  if (!Screen) Screen = new TScreen();
  if (!Application) Application = new TApplication();
  if (IsUiThread()) NoteUiThread();
}

void TApplication::SetTitle(const std::string& Value) {
  // Kept here only: as Qt's display name it would be appended to every window title
  // ("Sprache / Language — Quorvane Backup 1.19"), while each window shows exactly its caption.
  fTitle = Value;
}

void TApplication::Run() {
  if (fMainForm && fShowMainForm) fMainForm->Show();
  while (!fTerminated) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  // Nothing released stays pending once the program's loop has ended.
  FreePending();
}

void TApplication::Terminate() {
  fTerminated = true;
  ++fTerminateAttempts;
  // Every modal form's loop looks at the end (innermost first); the other loops wake.
  for (auto it = gModalLoops.rbegin(); it != gModalLoops.rend(); ++it) (*it)->exit();
  // An empty queued call makes a waiting processEvents return, so Run gets to look at fTerminated.
  if (qApp) QMetaObject::invokeMethod(qApp, [] {}, Qt::QueuedConnection);
}

void TApplication::ProcessMessages() { ProcessMessagesOnce(); }

void TApplication::HandleMessage() {
  TNestedLoopScope nested;
  QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

bool TApplication::Active() const { return QApplication::activeWindow() != nullptr; }

bool TApplication::HelpContext(int Context, const std::string& HelpFile) {
  return OnHelp && OnHelp(HelpFile, Context);
}

void TApplication::BringToFront() {
  // The active window comes first, so an open dialog is raised and not the main form behind it.
  if (QWidget* w = QApplication::activeWindow()) {
    w->raise();
    w->activateWindow();
  } else if (fMainForm && fMainForm->HandleAllocated()) {
    fMainForm->Handle()->raise();
    fMainForm->Handle()->activateWindow();
  }
}

void TApplication::HandleException(TObject* Sender) {
  try {
    // Rethrows the exception being handled to find its type, so this must be called from inside a
    // catch block; anywhere else the program would be terminated.
    throw;
  } catch (const std::exception& e) {
    try {
      if (OnException) OnException(Sender, e);
      else if (ShowException) ShowException(e.what());
    } catch (...) {
      std::cerr << "exception in the exception handler" << std::endl;
    }
  } catch (...) {
    // Something thrown that is not a std::exception is wrapped, so OnException receives one in
    // either case.
    std::runtime_error e("unknown exception");
    try {
      if (OnException) OnException(Sender, e);
      else if (ShowException) ShowException(e.what());
    } catch (...) {
      std::cerr << "exception in the exception handler" << std::endl;
    }
  }
}

void TApplication::SetHintPause(int Value) {
  fHintPause = Value;
}

void TApplication::SetHintHidePause(int Value) { fHintHidePause = Value; }

}  // namespace quor
