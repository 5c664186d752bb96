/*
 * Builds the program's windows: a form that stores its placement, moves the focus with Enter,
 * translates its controls and shows other forms over itself, and on top of it a dialog that edits
 * a record held as bytes. Modal display runs nested event loops, and forms linked through
 * fChildforms, fModalParent and helperparent may be freed meanwhile, so alive tokens are checked
 * after handlers ran. A close first asks the modal children, innermost first, and ends them once
 * they agree. The dialog's execute fills the controls, shows the form and writes the record back
 * on mrOk.
 */
#include "forms/QuorForm.h"

#include "platform/ui/NestedLoop.h"

#include <QApplication>
#include <QWidget>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/Basics.Colors.h"
#include "base/Basics.Languages.h"
#include "base/Basics.Screen.h"
#include "base/Quor.Dependency.Container.h"
#include "files/PATHES.h"
#include "files/PerformanceTracker.h"
#include "forms/OnlineHelpProcessor.h"
#include "forms/QuorMessageDlg.h"
#include "forms/WinForm.h"
#include "forms/winobj.ScrollBox.h"
#include "base/winlog.h"
#include "platform/ui/Buttons.h"
#include "forms/WinEdits.h"
#include "forms/winobj.BottomPanel.h"
#include "forms/winobj.Panels.h"
#include "platform/ui/ComCtrls.h"
#include "platform/ui/ComboBox.h"
#include "platform/ui/StdCtrls.h"
#include "platform/ui/UiThread.h"
#include "xml/quorxmlneu.h"
#include "xml/translation/LanguageTr.h"

namespace quor {

namespace {

// Held while IsEnterKeyControl calls the predicates, so a predicate must not register, clear or
// query the classes itself: std::mutex is not recursive.
std::mutex gEnterKeyMutex;
std::vector<std::function<bool(const TControl*)>>& EnterKeyClasses() {
  // Built at first use, so a registration during another file's static initialisation finds a
  // ready list.
  static std::vector<std::function<bool(const TControl*)>> classes;
  return classes;
}

// An empty hook switches its feature off: no placement is loaded or saved, no status bar is
// created, nothing is printed.
TAutosaveRootFunc gAutosaveRoot;
TStatusBarClassFunc gStatusBarClass;
TCustomForm* gProgramForm = nullptr;
TScreenPrintRoutine gScreenPrint;

// Under the default rounding mode halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4.
int RoundEven(double V) { return static_cast<int>(std::nearbyint(V)); }

}  // namespace

// One accepting predicate is enough. An accepted control handles Enter itself: KeyPress does not
// move the focus away from it.
void RegisterEnterKeyControlPredicate(std::function<bool(const TControl*)> IsOfClass) {
  std::lock_guard lock(gEnterKeyMutex);
  EnterKeyClasses().push_back(std::move(IsOfClass));
}

bool IsEnterKeyControl(const TControl* Control) {
  if (!Control) return false;
  std::lock_guard lock(gEnterKeyMutex);
  for (auto& f : EnterKeyClasses())
    if (f(Control)) return true;
  return false;
}

void ClearEnterKeyControlClasses() {
  std::lock_guard lock(gEnterKeyMutex);
  EnterKeyClasses().clear();
}

// Swaps the new function in and hands the old one back, so that a caller can restore it later.
// SetStatusBarClass, SetScreenPrintRoutine and SetSaveChangesQuestion work the same way.
TAutosaveRootFunc SetAutosaveRoot(TAutosaveRootFunc Func) {
  std::swap(gAutosaveRoot, Func);
  return Func;
}

TQuorXMLNode* AutosaveRoot() { return gAutosaveRoot ? gAutosaveRoot() : nullptr; }

TStatusBarClassFunc SetStatusBarClass(TStatusBarClassFunc Func) {
  std::swap(gStatusBarClass, Func);
  return Func;
}

TScreenPrintRoutine SetScreenPrintRoutine(TScreenPrintRoutine Routine) {
  std::swap(gScreenPrint, Routine);
  return Routine;
}

// LoadPlacement takes the monitor of this form as the reference for placements stored as relative;
// while it is null, such a placement does not load.
void SetProgramForm(TCustomForm* Form) { gProgramForm = Form; }
TCustomForm* ProgramForm() { return gProgramForm; }

// ---- construction ----

TQuorSizedForm::TQuorSizedForm(TComponent* AOwner) : TQuorBaseForm(AOwner) { Init(); }

TQuorSizedForm::TQuorSizedForm(TComponent* AOwner, TCreateNew, int Dummy)
    : TQuorBaseForm(AOwner, TCreateNew{}, Dummy) {
  Init();
}

// Shared by both constructors. The event object has no owner because the form holds it by
// unique_ptr. Its handlers capture this, so it must not outlive the form. Key preview lets KeyDown
// and KeyPress of the form see a key before the focused control does.
void TQuorSizedForm::Init() {
  fAppEvnts = std::make_unique<TApplicationEvents>(nullptr);
  fAppEvnts->OnActivate = [this](TObject* Sender) { ApplicationActivated(Sender); };
  fAppEvnts->OnDeactivate = [this](TObject* Sender) { ApplicationDeactivated(Sender); };
  SetKeyPreview(true);
  SetPosition(poMainFormCenter);
  fContextHelpProcessor = std::make_shared<TOnlineHelpProcessor>();
}

// Expects the controls to exist already. The source texts are German, so mirroring and translation
// run for the other languages only. DoCreate comes last, so that OnCreate and the stored placement
// meet translated and mirrored controls.
void TQuorSizedForm::FinishCreate() {
  if (ProgramLanguage != lg_Deutsch) {
    ApplyRightToLeft();
    Translate();
  }
  if (!TCustomForm::ActiveControl()) {
    TWinControl* pick = nullptr;
    // The visitor overwrites pick at each match, so with several visible bottom panels the one
    // visited last supplies the button that gets the focus.
    VisitControls(this, nullptr, nullptr, [&pick](TControl* c, void*) {
      TBitBtn* btn = nullptr;
      if (auto* p = dynamic_cast<TQuorBottomPanel*>(c)) {
        if (p->Visible() && p->Enabled()) btn = p->ActiveBitBtn();
      } else if (auto* p2 = dynamic_cast<TQuorBottomPanelV2*>(c)) {
        if (p2->Visible() && p2->Enabled()) btn = p2->ActiveBitBtn();
      }
      if (btn && btn->Enabled()) pick = btn;
    });
    if (pick) TCustomForm::SetActiveControl(pick);
  }
  CheckForScrollBars(false);
  DoCreate();
}

// Destroying marks the form first, so that a partner told below clears its links without hiding or
// reparenting a half-destroyed window. The modal parent drops the form from its fChildforms, and
// the children hide and clear fModalParent.
TQuorSizedForm::~TQuorSizedForm() {
  Destroying();
  fControlPanel = nullptr;
  FMyHelper.reset();
  FHelper = nullptr;
  SetCaptureForm(nullptr);
  if (fModalParent) fModalParent->Notification(this, opRemove);
  // Walks a copy, since a child hides itself in its Notification and the handlers that run then
  // may change fChildforms.
  for (TQuorSizedForm* c : std::vector<TQuorSizedForm*>(fChildforms))
    if (c != this) c->Notification(this, opRemove);
  fChildforms.clear();
  GlobalKeyEvent = nullptr;
  // Goes last, because SetCaptureForm above still uses it to take off the message handler.
  fAppEvnts.reset();
}

// The stored placement is read after OnCreate and so overrides a size that the handler set. With
// user number 0 nothing is loaded. The last argument leaves a stored maximised state unapplied.
void TQuorSizedForm::DoCreate() {
  if (OnCreate) OnCreate(this);
  if (GetCurrentUserNr(false) != 0) AutoLoad(true, true, false);
}

// ---- properties ----

void TQuorSizedForm::SetLeftTitle(const std::string& V) {
  if (V == fleftTitle) return;
  fleftTitle = V;
  Invalidate();
}

// The bar is created at the first showing; afterwards just its visibility changes, so controls
// placed on it survive hiding.
void TQuorSizedForm::SetShowBottomControlBar(bool Value) {
  fShowBottomControlBar = Value;
  if (Value && !fBottomControlBar) {
    fBottomControlBar = new TQuorPanel(this);
    fBottomControlBar->SetParent(this);
    fBottomControlBar->SetAlign(alBottom);
    fBottomControlBar->SetTop(10);
    fBottomControlBar->SetFrame(false);
    fBottomControlBar->SetHeight(ScaleByDpi(45));
    fBottomControlBar->SetParentColor(false);
    fBottomControlBar->SetParentBackground(false);
    fBottomControlBar->SetColor(static_cast<TColor>(TPavilexColors::BottomBarColor));
  }
  if (fBottomControlBar) fBottomControlBar->SetVisible(Value);
}

// The flag is stored before the bar is looked for. The bar's class must therefore be set before
// the first call: a second call with the same value returns at once and does not try again.
void TQuorSizedForm::SetShowStatusBar(bool Value) {
  if (Value == fShowStatusBar) return;
  fShowStatusBar = Value;
  if (!FStatusBar) {
    if (!gStatusBarClass) return;
    FStatusBar = gStatusBarClass(this);
    if (!FStatusBar) return;
  }
  FStatusBar->SetParent(this);
  FStatusBar->SetTop(IsColorStyle2016() ? 25 : 20);
  FStatusBar->SetVisible(Value);
  FStatusBar->SetAlign(alBottom);
  if (fBottomControlBar) fBottomControlBar->SetTop(10);
}

// FreeNotification makes Notification clear the pointer once that form is freed. The helper is
// created with the tool-window flag, which ShowModal reads to choose its road; a helper that
// exists already keeps its host.
void TQuorSizedForm::SetHelpForm(TQuorSizedForm* Value) {
  fHelpForm = Value;
  if (Value) Value->FreeNotification(this);
  if (Value && !FMyHelper) {
    FMyHelper = std::make_unique<TQuorHelperModal>(Value, true);
    FHelper = FMyHelper.get();
  }
}

// The helper's host is the form around the panel. If the panel lies on no sized form, this call
// creates no helper.
void TQuorSizedForm::SetHelpPanel(TQuorPanel* Value) {
  FHelpPanel = Value;
  if (Value) Value->FreeNotification(this);
  if (Value && !FMyHelper) {
    if (auto* host = dynamic_cast<TQuorSizedForm*>(GetParentForm(Value))) {
      FMyHelper = std::make_unique<TQuorHelperModal>(host, false);
      FHelper = FMyHelper.get();
    }
  }
}

void TQuorSizedForm::SetRightParent(TCustomForm* Value) {
  FRightParent = Value;
  if (Value) Value->FreeNotification(this);
  // Gives up the centred position from Init, which would otherwise compete with the docked one.
  SetPosition(poDesigned);
  ApplyRightDocking();
}

void TQuorSizedForm::SetRightLeft(int V) {
  if (V == FRightLeft) return;
  FRightLeft = V;
  ApplyRightDocking();
}

void TQuorSizedForm::SetRightTop(int V) {
  if (V == FRightTop) return;
  FRightTop = V;
  ApplyRightDocking();
}

// FRightLeft is the distance kept from the right edge, plus 4 pixels: in a parent 800 wide, a form
// 200 wide with FRightLeft 10 gets Left 800 - 10 - 200 - 4 = 586. With a parent its client area
// counts, without one the screen position of FRightParent. A null FRightParent means no docking.
void TQuorSizedForm::ApplyRightDocking() {
  if (!FRightParent) return;
  if (Parent()) {
    SetLeft(Parent()->ClientWidth() - FRightLeft - Width() - 4);
    SetTop(FRightTop);
  } else {
    SetLeft(FRightParent->Left() + FRightParent->Width() - FRightLeft - Width() - 4);
    SetTop(FRightParent->ClientToScreen({0, FRightTop}).Y);
  }
}

namespace {

// Mirrors the children of Parent: positions inside the parent, left and right alignment and
// anchors; with AllLevels the children's children too.
void FlipChildren(TWinControl* Parent, bool AllLevels) {
  const int width = Parent->ClientWidth();
  // Alignment stays off during the loop; otherwise a swapped alLeft or alRight would move siblings
  // that are not mirrored yet.
  Parent->DisableAlign();
  for (int i = 0; i < Parent->ControlCount(); ++i) {
    TControl* c = Parent->Controls(i);
    if (c->Align() == alLeft) {
      c->SetAlign(alRight);
    } else if (c->Align() == alRight) {
      c->SetAlign(alLeft);
    } else if (c->Align() == alNone || c->Align() == alCustom) {
      TAnchors a = c->Anchors();
      // Both sides are read before either is cleared, so a control anchored left and right keeps
      // both anchors.
      const bool left = a & akLeft, right = a & akRight;
      a = static_cast<TAnchors>(a & ~(akLeft | akRight));
      if (left) a = static_cast<TAnchors>(a | akRight);
      if (right) a = static_cast<TAnchors>(a | akLeft);
      // A child at Left 10 and 50 wide in a parent 300 wide goes to 300 - 10 - 50 = 240.
      c->SetLeft(width - c->Left() - c->Width());
      c->SetAnchors(a);
    }
  }
  Parent->EnableAlign();
  // The deeper levels follow after EnableAlign, because realigning can still change the client
  // widths they are mirrored against.
  if (AllLevels)
    for (int i = 0; i < Parent->ControlCount(); ++i)
      if (auto* w = dynamic_cast<TWinControl*>(Parent->Controls(i))) FlipChildren(w, true);
}

}  // namespace

// Mirroring twice restores the first layout, so this has to run once per form; FinishCreate does
// it before the form is shown.
void TQuorSizedForm::ApplyRightToLeft() {
  if (!IsRightToLeftLanguage()) return;
  SetBiDiMode(bdRightToLeft);
  if (UseRightToLeftAlignment()) FlipChildren(this, true);
}

void TQuorSizedForm::ApplyBiDiModeToControls() {
  // The window's layout direction reaches every child window, also ones created since.
  SetBiDiMode(BiDiMode());
}

void TQuorSizedForm::SetControlPanel(TquorControlPanel* Value) {
  if (fControlPanel == Value) return;
  if (fControlPanel) fControlPanel->RemoveFreeNotification(this);
  fControlPanel = Value;
  if (Value) Value->FreeNotification(this);
}

// OnMessage sees the messages of the whole application, so the handler is attached just while a
// capture form is set. An old capture form that is being destroyed is not called any more.
void TQuorSizedForm::SetCaptureForm(TQuorSizedForm* V) {
  if (FCaptureForm && FCaptureForm != V && !FCaptureForm->IsDestroying()) FCaptureForm->RemoveFreeNotification(this);
  FCaptureForm = V;
  if (V) V->FreeNotification(this);
  if (!fAppEvnts) return;
  if (V)
    fAppEvnts->OnMessage = [this](TMsg& Msg, bool& Handled) { CaptureMessage(Msg, Handled); };
  else
    fAppEvnts->OnMessage = nullptr;
}

// Reports mouse messages that fall on the capture form and outside this window to the OnCapture
// handlers, in the capture form's client coordinates. Handled stays untouched, so the message
// still goes on to its own control.
void TQuorSizedForm::CaptureMessage(TMsg& Msg, bool&) {
  TQuorSizedForm* capture = FCaptureForm;
  if (!capture) return;
  const uint32_t m = Msg.message;
  if (m != WM_MOUSEMOVE && m != WM_LBUTTONDOWN && m != WM_LBUTTONUP && m != WM_RBUTTONDOWN && m != WM_RBUTTONUP)
    return;
  if (GetBoundsRectScreen().Contains(Msg.pt) || !capture->GetBoundsRectScreen().Contains(Msg.pt)) return;
  TWinControl* wnd = Msg.hwnd;
  // The position alone is not enough: another window may lie over the capture form at that point.
  if (!wnd || (wnd != capture && !capture->ContainsControl(wnd))) return;
  char handle[32];
  std::snprintf(handle, sizeof handle, "%p", static_cast<const void*>(wnd));
  DebugLog("CaptureForm:" + std::to_string(Msg.pt.X) + "," + std::to_string(Msg.pt.Y) + " wnd:" + handle, 1);
  const TPoint p = capture->ScreenToClient(Msg.pt);
  TShiftState shift = Msg.Shift;
  if (Msg.wParam & MK_LBUTTON) shift |= ssLeft;
  if (Msg.wParam & MK_RBUTTON) shift |= ssRight;
  if (Msg.wParam & MK_MBUTTON) shift |= ssMiddle;
  switch (m) {
    case WM_MOUSEMOVE:
      if (OnCaptureMouseMove) OnCaptureMouseMove(this, shift, p.X, p.Y);
      break;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
      if (OnCaptureMouseDown) OnCaptureMouseDown(this, m == WM_LBUTTONDOWN ? mbLeft : mbRight, shift, p.X, p.Y);
      break;
    // The filter at the top leaves just the two button-up messages for this branch.
    default:
      if (OnCaptureMouseUp) OnCaptureMouseUp(this, m == WM_LBUTTONUP ? mbLeft : mbRight, shift, p.X, p.Y);
      break;
  }
}

// The caller owns the bitmap; ScreenPrint puts it into a unique_ptr.
TBitmap* TQuorSizedForm::MakeScreenshot() {
  auto* b = new TBitmap();
  b->Assign(GrabImage());
  return b;
}

void TQuorSizedForm::ScreenPrint(bool OnlyClient) {
  if (!gScreenPrint) return;
  // The platform draws no frame of its own: the window's copy is its client area.
  std::unique_ptr<TBitmap> b(MakeScreenshot());
  gScreenPrint(*b, OnlyClient);
}

// A null Parent starts at the form and writes the heading; the recursion passes the inner control
// and so adds none. A line names the direct parent alone: label L in panel P reads "P.L". Fonts
// other than AppFontName in size 8 are marked with exclamation marks.
std::vector<std::string> TQuorSizedForm::CreateFontLog(TWinControl* Parent) {
  std::vector<std::string> log;
  if (!Parent) {
    Parent = this;
    log.push_back(Name());
    log.push_back(std::string(80, '='));
  }
  auto upper = [](std::string v) {
    for (char& c : v) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return v;
  };
  for (int i = 0; i < Parent->ControlCount(); ++i) {
    TControl* c = Parent->Controls(i);
    std::string name = !c->Name().empty() ? c->Name() : !c->Caption().empty() ? c->Caption() : c->ClassName();
    if (Parent != this && !Parent->Name().empty()) name = Parent->Name() + "." + name;
    const TFont& f = c->Font();
    const bool appFont = upper(f.Name()) == upper(AppFontName) && f.Size() == 8;
    log.push_back(std::string(appFont ? "" : "!!!!! ") + name + ".Font = " + f.Name() +
                  ", size=" + std::to_string(f.Size()));
    if (auto* w = dynamic_cast<TWinControl*>(c)) {
      std::vector<std::string> inner = CreateFontLog(w);
      log.insert(log.end(), inner.begin(), inner.end());
    }
  }
  return log;
}

// Turns hits on an edge that must not move into harmless ones. With both dimensions fixed the
// range test relies on the edge codes being consecutive. With one fixed, its edges become plain
// border and a corner falls back to the edge that may still move: HTTOPLEFT becomes HTLEFT with a
// fixed height, HTTOP with a fixed width.
intptr_t TQuorSizedForm::FixedSizeHitTest(intptr_t Hit) const {
  if (!fFixedWidth && !fFixedHeight) return Hit;
  if (fFixedWidth && fFixedHeight) {
    if (Hit >= HTLEFT && Hit <= HTBOTTOMRIGHT) return HTBORDER;
    return Hit;
  }
  switch (Hit) {
    case HTLEFT:
    case HTRIGHT:
      return fFixedWidth ? HTBORDER : Hit;
    case HTTOP:
    case HTBOTTOM:
      return fFixedHeight ? HTBORDER : Hit;
    case HTTOPLEFT:
      return fFixedHeight ? HTLEFT : HTTOP;
    case HTTOPRIGHT:
      return fFixedHeight ? HTRIGHT : HTTOP;
    case HTBOTTOMLEFT:
      return fFixedHeight ? HTLEFT : HTBOTTOM;
    case HTBOTTOMRIGHT:
      return fFixedHeight ? HTRIGHT : HTBOTTOM;
    default:
      return Hit;
  }
}

void TQuorSizedForm::SetFixedFormWidth(bool V) {
  fFixedWidth = V;
  ApplyFixedSize();
}

void TQuorSizedForm::SetFixedFormHeight(bool V) {
  fFixedHeight = V;
  ApplyFixedSize();
}

// The window manager does the edge hit testing: a fixed dimension is held by the window's
// minimum and maximum size instead, released while the program itself sets the bounds.
void TQuorSizedForm::ApplyFixedSize() {
  if (!HandleAllocated() || fApplyingFixedSize) return;
  QWidget* w = Handle();
  // 0 and QWIDGETSIZE_MAX mean no limit to Qt, so a dimension that is not fixed can be resized
  // freely.
  w->setMinimumSize(fFixedWidth ? Width() : 0, fFixedHeight ? Height() : 0);
  w->setMaximumSize(fFixedWidth ? Width() : QWIDGETSIZE_MAX, fFixedHeight ? Height() : QWIDGETSIZE_MAX);
}

// Qt clamps a resize to the limits, so they are lifted first; ApplyFixedSize then pins the size
// that was reached.
void TQuorSizedForm::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
  const bool fixed = HandleAllocated() && (fFixedWidth || fFixedHeight);
  if (fixed) {
    Handle()->setMinimumSize(0, 0);
    Handle()->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  }
  TQuorBaseForm::SetBounds(ALeft, ATop, AWidth, AHeight);
  if (fixed) ApplyFixedSize();
}

void TQuorSizedForm::SetFocus() {
  if (!(Screen && Screen->ActiveForm() == this) && ModalChild) {
    // Pulls the focus back into this window through a tiny form of its own.
    auto helper = std::make_unique<TForm>(nullptr);
    helper->SetBorderStyle(bsNone);
    const TPoint origin = ClientToScreen({-20, -20});
    helper->SetBounds(origin.X, origin.Y, 10, 10);
    helper->Show();
    if (helper->CanFocus()) helper->TWinControl::SetFocus();
    helper.reset();
    BringToFront();
  }
  if (Visible() && Enabled()) TQuorBaseForm::SetFocus();
}

// A form that becomes active without a focused control gets one: with nothing current, the search
// in FindNextFieldControl starts at the first control.
void TQuorSizedForm::ActiveChanged() {
  TQuorBaseForm::ActiveChanged();
  if (Screen && Screen->ActiveForm() == this && Visible() && !TCustomForm::ActiveControl() && !IsDestroying())
    SelectNextField();
}

// Creating the platform window can change the bounds. A placement loaded from the XML is put back
// whole; otherwise a fixed width or height is restored and the rest keeps what the platform chose.
void TQuorSizedForm::CreateWnd() {
  if (fGotPosFromXML && Position() == poDefault) {
    const TRect keep = BoundsRect();
    TQuorBaseForm::CreateWnd();
    if (BoundsRect() != keep) SetBoundsRect(keep);
  } else {
    const int w = Width(), h = Height();
    TQuorBaseForm::CreateWnd();
    int nw = fFixedWidth ? w : Width(), nh = fFixedHeight ? h : Height();
    if (nw != Width() || nh != Height()) SetBounds(Left(), Top(), nw, nh);
  }
  ApplyFixedSize();
  // Lists on hidden tab sheets get their windows at once.
  VisitControls(this, nullptr, nullptr, [](TControl* c, void*) {
    if (auto* pc = dynamic_cast<TPageControl*>(c))
      for (int i = 0; i < pc->ControlCount(); ++i)
        if (auto* sheet = dynamic_cast<TWinControl*>(pc->Controls(i))) sheet->HandleNeeded();
  });
  CheckForScrollBars(false);
}

// Left and Top of a form inside a parent are relative to that parent and need converting; those of
// a top-level form are screen coordinates already.
TRect TQuorSizedForm::GetBoundsRectScreen() const {
  TRect r = BoundsRect();
  if (Parent()) {
    TPoint p = Parent()->ClientToScreen({r.Left, r.Top});
    r = Bounds(p.X, p.Y, r.Width(), r.Height());
  }
  return r;
}

// ---- virtual operations ----

void TQuorSizedForm::Run() {
  if (OnRun) OnRun(this);
  ApplyBiDiModeToControls();
  BringToFront();
}

void TQuorSizedForm::DoAltF9() {
  if (OnAltF9) OnAltF9(this);
}

void TQuorSizedForm::DoAltF8() {
  if (OnAltF8) OnAltF8(this);
}

// When the program comes back to the front, the focus belongs to the modal child that covers this
// form.
void TQuorSizedForm::ApplicationActivated(TObject*) {
  if (Screen && Screen->ActiveForm() == this && ModalChild && ModalChild->Visible() &&
      ModalChild->Enabled() && ModalChild->CanFocus())
    ModalChild->SetFocus();
}

// Posted instead of called, so Run starts after the current handler has returned.
void TQuorSizedForm::ReRun() { PostMessage(this, QM_RUN); }

// WndProc takes one entry from the front per QM_RUNMETHOD message, so the methods run in the order
// they were queued. A null method adds neither entry nor message, which keeps the two paired.
void TQuorSizedForm::RunMethod(TObject* Sender, TNotifyEvent AMethod) {
  if (!AMethod) return;
  fPostedMethods.emplace_back(Sender, std::move(AMethod));
  PostMessage(this, QM_RUNMETHOD);
}

// ---- placement ----

TQuorXMLNode* TQuorSizedForm::GetParentConfigNode(bool Create, TQuorXMLNode* Xml) {
  // Placements are stored in two levels: an element named after the outermost form and inside it
  // one with the name from GetConfigName. An unnamed outermost form has no element, so nothing is
  // loaded or saved for it.
  if (!Xml) return nullptr;
  TCustomForm* top = GetParentForm(this, true);
  if (!top) top = this;
  if (top->Name().empty()) return nullptr;
  return Create ? Xml->GetElementByTagNameorCreate(top->Name()) : Xml->GetElementByTagName(top->Name());
}

TQuorXMLNode* TQuorSizedForm::GetFormConfigNode(bool Create, TQuorXMLNode* Xml) {
  TQuorXMLNode* outer = GetParentConfigNode(Create, Xml);
  if (!outer) return nullptr;
  std::string name;
  GetConfigName(name);
  if (name.empty()) return nullptr;
  return Create ? outer->GetElementByTagNameorCreate(name) : outer->GetElementByTagName(name);
}

// False means there was no usable placement: no element, a VERSION below fAutoSaveVersion, a
// relative one without a program form or monitor, or an exception. Raising fAutoSaveVersion
// therefore makes the form ignore placements stored before.
bool TQuorSizedForm::LoadPlacement(TQuorXMLNode* Xml, bool ReadWidth, bool ReadHeight,
                                   bool HandleWindowState) {
  try {
    TQuorXMLNode* outer = GetParentConfigNode(false, Xml);
    if (!outer) return false;
    if (outer->GetIntAttributeDef("VERSION", 0) < fAutoSaveVersion) return false;
    TQuorXMLNode* node = GetFormConfigNode(false, Xml);
    if (!node) return false;
    TMonitor* ref = nullptr;
    if (node->GetBoolAttributeDef("RELATIVE", false)) {
      TCustomForm* pf = ProgramForm();
      if (!pf || !Screen) return false;
      ref = Screen->MonitorFromRect(pf->BoundsRect());
      if (!ref) return false;
    }
    int dpi = node->GetIntAttributeDef("DPI", 96);
    // MulDiv below divides by this value, so a stored zero or negative DPI is replaced.
    if (dpi <= 0) dpi = 96;
    // The stored size is brought to 96 dpi and then to the current scale: 1200 saved at 144 dpi
    // becomes 1200 * 96 / 144 = 800 before ScaleByDpi.
    double w = ScaleByDpi(MulDiv(RoundEven(node->GetDoubAttributeThrowing("WIDTH", true)), 96, dpi));
    double h = ScaleByDpi(MulDiv(RoundEven(node->GetDoubAttributeThrowing("HEIGHT", true)), 96, dpi));
    int state = node->HasAttribute("WINDOWSTATE") ? node->GetIntAttribute("WINDOWSTATE")
                                                   : static_cast<int>(WindowState());
    int l = Left(), t = Top(), cw = Width(), ch = Height();
    if (node->HasAttribute("LEFT")) {
      double v = node->GetDoubAttribute("LEFT");
      // With a reference monitor the value is a percentage: LEFT 25 on a monitor that starts at 0
      // and is 1920 wide gives 480. Without one it is a pixel position.
      l = ref ? RoundEven(ref->Left() + ref->Width() / 100.0 * v) : RoundEven(v);
    }
    if (node->HasAttribute("TOP")) {
      double v = node->GetDoubAttribute("TOP");
      t = ref ? RoundEven(ref->Top() + ref->Height() / 100.0 * v) : RoundEven(v);
    }
    // Without a sizing border the form keeps its designed size and takes just the position. A
    // stored size of 0 counts as not given.
    if (HasSizingBorder()) {
      if (ReadWidth && std::fabs(w) > 1e-5) cw = ref ? RoundEven(ref->Width() / 100.0 * w) : RoundEven(w);
      if (ReadHeight && std::fabs(h) > 1e-5) ch = ref ? RoundEven(ref->Height() / 100.0 * h) : RoundEven(h);
    }
    if (fFixedWidth) cw = Width();
    if (fFixedHeight) ch = Height();
    // A maximised form first gets the work area of the monitor that holds the stored rectangle, so
    // that it maximises there.
    if (HandleWindowState && state == 2) {
      if (TMonitor* m = Screen ? Screen->MonitorFromRect(Bounds(l, t, cw, ch)) : nullptr)
        SetBoundsRect(m->WorkareaRect());
      SetWindowState(wsMaximized);
    } else {
      ClampToWorkArea(l, t, cw, ch);
      // Compared after clamping, so a placement that changes nothing sets no bounds.
      if (l != Left() || t != Top() || cw != Width() || ch != Height()) SetBounds(l, t, cw, ch);
    }
    // From here TrySetStdPos leaves the form where it is, and CreateWnd puts these bounds back if
    // the position is poDefault.
    fGotPosFromXML = true;
    return true;
  } catch (...) {
    return false;
  }
}

// Stores pixels together with the DPI they belong to and RELATIVE false, so that LoadPlacement
// rescales the size and reads no percentages. An exception is swallowed: a placement that cannot
// be stored must not disturb DoHide, which saves through AutoSave.
void TQuorSizedForm::SavePlacement(TQuorXMLNode* Xml) {
  try {
    TQuorXMLNode* outer = GetParentConfigNode(true, Xml);
    if (!outer) return;
    TQuorXMLNode* node = GetFormConfigNode(true, Xml);
    if (!node) return;
    outer->SetIntAttribute("VERSION", fAutoSaveVersion);
    node->SetIntAttribute("DPI", Screen ? Screen->PixelsPerInch() : 96);
    node->SetDoubAttribute("WIDTH", Width());
    node->SetDoubAttribute("HEIGHT", Height());
    node->SetDoubAttribute("LEFT", Left());
    node->SetDoubAttribute("TOP", Top());
    node->SetBoolAttribute("RELATIVE", false);
    node->SetIntAttribute("WINDOWSTATE", static_cast<int>(WindowState()));
  } catch (...) {
  }
}

bool TQuorSizedForm::AutoLoad(bool ReadWidth, bool ReadHeight, bool HandleWindowState) {
  TQuorXMLNode* root = AutosaveRoot();
  return root && LoadPlacement(root, ReadWidth, ReadHeight, HandleWindowState);
}

void TQuorSizedForm::AutoSave() {
  if (TQuorXMLNode* root = AutosaveRoot()) SavePlacement(root);
}

// The fallback for a form without a stored placement. Without a help panel it moves to 0, 0 if it
// sticks out of the main form or of the screen, else it stays. With one it is laid over that
// panel.
void TQuorSizedForm::TrySetStdPos() {
  if (fGotPosFromXML || WindowState() == wsMaximized) return;
  bool place = false;
  if (!FHelpPanel) {
    TRect r = BoundsRect();
    auto inside = [&r](const TRect& o) {
      return r.Left >= o.Left && r.Top >= o.Top && r.Right <= o.Right && r.Bottom <= o.Bottom;
    };
    TCustomForm* main = Application ? Application->MainForm() : nullptr;
    if (main && main != this && !inside(main->BoundsRect())) place = true;
    TRect desktop = Rect(0, 0, Screen ? Screen->Width() : 0, Screen ? Screen->Height() : 0);
    if (Screen && !inside(desktop)) place = true;
    if (place) SetBounds(0, 0, Width(), Height());
    return;
  }
  TPoint p = FHelpPanel->ClientToScreen({0, 0});
  int l = p.X - (IsRightToLeftLanguage() ? 20 : 0);
  int t = p.Y - 20;
  // A panel 400 wide and 300 high gives, without a default height, a window of 440 by 285.
  int w = fFixedWidth ? Width() : FHelpPanel->Width() + 40;
  int h = fFixedHeight ? Height() : (fDefaultHeight > 0 ? fDefaultHeight : FHelpPanel->Height() - 15);
  SetBounds(l, t, w, h);
}

// Makes a form without a sizing border usable on a small screen: the window shrinks to the work
// area while the scroll ranges keep the full client size. A screen of at least 1024 by 768,
// scaled, needs no check unless it is forced. Sizable and borderless forms get their ranges
// cleared.
void TQuorSizedForm::CheckForScrollBars(bool aForceCheck) {
  if (!HandleAllocated() || InLoading()) return;
  if (!Screen) return;
  if (!aForceCheck && Screen->Width() >= ScaleByDpi(1024) && Screen->Height() >= ScaleByDpi(768)) return;
  if (BorderStyle() == bsNone || HasSizingBorder()) {
    HorzScrollBar().Range = 0;
    VertScrollBar().Range = 0;
    return;
  }
  bool rangeSet = HorzScrollBar().Range > 0 || VertScrollBar().Range > 0;
  // The size is the one this method left behind, so the ranges still fit.
  if (rangeSet && fSizeForScrollbar.X == Width() && fSizeForScrollbar.Y == Height()) return;
  if (rangeSet) {
    // The new range is the old one plus the change in window size, for growth and shrinking alike:
    // a range of 600 with a window now 50 narrower becomes 550.
    int dw = Width() - fSizeForScrollbar.X, dh = Height() - fSizeForScrollbar.Y;
    if (dw < 0 || dh < 0) {
      dw += HorzScrollBar().Range;
      dh += VertScrollBar().Range;
      HorzScrollBar().Range = 0;
      VertScrollBar().Range = 0;
    }
    HorzScrollBar().Range += dw;
    VertScrollBar().Range += dh;
  } else {
    VertScrollBar().Range = ClientHeight();
    HorzScrollBar().Range = ClientWidth();
  }
  TRect wa = Screen->WorkAreaRect();
  int waW = std::min(wa.Width(), Screen->Width()), waH = std::min(wa.Height(), Screen->Height());
  constexpr int kScrollBarSize = 17;
  // A cut width brings a horizontal scroll bar, which takes 17 pixels of height; the window grows
  // by as much, up to the work area. The height below is treated in the same way.
  if (Width() > waW) {
    SetWidth(waW);
    if (Height() <= waH) SetHeight(std::min(waH, Height() + kScrollBarSize));
  }
  if (Height() > waH) {
    SetHeight(waH);
    if (Width() <= waW) SetWidth(std::min(waW, Width() + kScrollBarSize));
  }
  // Taken after the adjustments, so the next call does not mistake this method's own resizing for
  // a change.
  fSizeForScrollbar = {Width(), Height()};
}

// ---- focus and keys ----

TWinControl* TQuorSizedForm::ActiveControl() const {
  // With a parent form set, that form keeps the active control, here and in SetActiveControl. Code
  // that means this form's own control calls the TCustomForm version.
  if (fParentForm) return fParentForm->ActiveControl();
  return TCustomForm::ActiveControl();
}

// A visible form ignores a target that is disabled or hidden; before the form is shown such a
// target is accepted. The flag set at the end tells KeyDown and KeyPress that a handler has moved
// the focus itself, so that Enter does not move it a second time.
void TQuorSizedForm::SetActiveControl(TWinControl* Value) {
  if (Visible() && Value && !(ControlIsEnabled(Value) && ControlIsVisible(Value))) return;
  if (Value) ShowAndFocusControl(Value, false);
  if (fParentForm)
    fParentForm->SetActiveControl(Value);
  else
    TCustomForm::SetActiveControl(Value);
  if (fModalParent && Value && Value->CanFocus()) ShowAndFocusControl(Value, true);
  FIgnoreFocusInNextField = true;
}

// AskKeepsKey asks registered controls even when they do not have the focus. Notification takes a
// freed control out of the list.
void TQuorSizedForm::RegisterKeyControl(TWinControl* AControl) {
  if (!AControl) return;
  FKeyControls.push_back(AControl);
  AControl->FreeNotification(this);
}

void TQuorSizedForm::SetContextHelpFowardedForm(TQuorSizedForm* V) {
  fContextHelpFowardedForm = V;
  if (V) V->FreeNotification(this);
}

void TQuorSizedForm::SetParentForm(TQuorSizedForm* V) {
  fParentForm = V;
  if (V) V->FreeNotification(this);
}

void TQuorSizedForm::UnregisterKeyControl(TWinControl* Item) {
  std::erase(FKeyControls, Item);
}

// Lists the windowed controls depth first in tab order and searches from the one after Current,
// round the end to the start: in A, B, C with Current B it tries C, then A. Current itself is
// never returned. A Current that is null or not in the list starts the search at the front; null
// comes back when no other control qualifies.
TWinControl* TQuorSizedForm::FindNextFieldControl(TWinControl* Current) {
  std::vector<TWinControl*> order;
  std::function<void(TWinControl*)> collect = [&](TWinControl* p) {
    std::vector<TWinControl*> kids;
    for (int i = 0; i < p->ControlCount(); ++i)
      if (auto* w = dynamic_cast<TWinControl*>(p->Controls(i))) kids.push_back(w);
    // Stable, so that controls with the same TabOrder keep their order in the parent.
    std::stable_sort(kids.begin(), kids.end(),
                     [](TWinControl* a, TWinControl* b) { return a->TabOrder() < b->TabOrder(); });
    for (TWinControl* k : kids) {
      order.push_back(k);
      collect(k);
    }
  };
  collect(this);
  if (order.empty()) return nullptr;
  size_t start = 0;
  for (size_t i = 0; i < order.size(); ++i)
    if (order[i] == Current) start = i + 1;
  for (size_t n = 0; n < order.size(); ++n) {
    TWinControl* c = order[(start + n) % order.size()];
    if (c == Current) continue;
    if (c->TabStop() && ControlIsVisible(c) && ControlIsEnabled(c)) return c;
  }
  return nullptr;
}

void TQuorSizedForm::SelectNextField() {
  TWinControl* next = FindNextFieldControl(ActiveControl());
  if (!next) return;
  // A control that cannot take the focus yet, as on a form not shown, is just noted as active. The
  // TCustomForm call avoids the override, which would set FIgnoreFocusInNextField.
  if (next->CanFocus())
    next->SetFocus();
  else
    TCustomForm::SetActiveControl(next);
}

// The handler may do the move itself, and an edit may refuse to be left. Otherwise the focus moves
// on until it rests on something other than a page control, since stopping on a tab strip would
// not help a user who fills in fields.
void TQuorSizedForm::FocusInNextField() {
  bool handled = false;
  if (OnFocusInNextField) OnFocusInNextField(this, handled);
  if (handled) return;
  if (auto* e = dynamic_cast<TQuorEdit*>(ActiveControl()); e && !e->FocusCanInNextField()) return;
  TWinControl* first = nullptr;
  do {
    SelectNextField();
    TWinControl* now = ActiveControl();
    if (!dynamic_cast<TPageControl*>(now)) break;
    if (now == first) break;  // nothing but page controls: stop
    if (!first) first = now;
  } while (true);
  // If the move ended on a button, this setting presses it at once, so that Enter in the last
  // field can trigger it.
  if (FButtonClickDirekt)
    if (auto* b = dynamic_cast<TCustomButton*>(ActiveControl())) b->Click();
}

// Asks the focused control first, then the registered ones; an answer above 0 leaves the key with
// them. The loop runs on a copy because a control may register or unregister while it answers.
bool TQuorSizedForm::AskKeepsKey(uint32_t Msg) {
  if (TWinControl* a = ActiveControl(); a && a->Perform(Msg) > 0) return true;
  for (TWinControl* k : std::vector<TWinControl*>(FKeyControls))
    if (k->Perform(Msg) > 0) return true;
  return false;
}

void TQuorSizedForm::RunContextHelp() {
  std::shared_ptr<IContextHelpIF> help;
  try {
    TQuorDIContainer::Instance().Resolve<IContextHelpIF>(help);
  } catch (...) {
    // Help is optional: without a registered service F1 opens nothing and shows no error.
    help.reset();
  }
  if (!help) return;
  help->ShowContextHelp(fContextHelpFowardedForm ? fContextHelpFowardedForm : this, fContextHelpProcessor);
}

// The flag is cleared before the inherited handling and read after it: a handler that called
// SetActiveControl meanwhile has chosen the next field, and Ctrl+Enter then moves nothing. Setting
// Key to 0 marks a key as used.
void TQuorSizedForm::KeyDown(uint16_t& Key, TShiftState Shift) {
  FIgnoreFocusInNextField = false;
  TQuorBaseForm::KeyDown(Key, Shift);
  const TShiftState mods = Shift & (ssShift | ssAlt | ssCtrl);
  if (Key == VK_RETURN && (Shift & ssCtrl) && FEnterInNextField && !FIgnoreFocusInNextField) {
    Key = 0;
    FocusInNextField();
  } else if (Key == VK_F8 && (Shift & ssAlt)) {
    Key = 0;
    DoAltF8();
  } else if (Key == VK_F9 && (Shift & ssAlt)) {
    Key = 0;
    DoAltF9();
  } else if (Key == VK_F7 && (Shift & ssAlt)) {
    Key = 0;
    SetTranslationLog2Suspended(true);
  } else if (Key == VK_F1 && mods == 0) {
    RunContextHelp();
    Key = 0;
  }
  FIgnoreFocusInNextField = false;
}

// Works in stages: inherited handling, hotkeys, the edit's own handler, then Enter and Escape. A
// stage that sets Key to 0 has used the key, and the later ones no longer match it.
void TQuorSizedForm::KeyPress(char16_t& Key) {
  FIgnoreFocusInNextField = false;
  TQuorBaseForm::KeyPress(Key);
  if (Key == 0) return;
  TWinControl* active = ActiveControl();
  // Hotkeys.
  if (!FNoHotkeys && Key != 13 && Key != 27 &&
      !dynamic_cast<TEdit*>(Screen ? Screen->ActiveControl() : nullptr) &&
      !dynamic_cast<TComboBox*>(Screen ? Screen->ActiveControl() : nullptr)) {
    // Goes through owned components depth first and stops at the first one that uses the key. The
    // form's own button classes are tested with an ampersand put before their caption, which makes
    // its first letter a hotkey: "Drucken" answers to D. Typing in an edit or combo box does not
    // get here, as letters are text there.
    std::function<bool(TComponent*)> search = [&](TComponent* owner) -> bool {
      for (int i = 0; i < owner->ComponentCount(); ++i) {
        TComponent* c = owner->Components(i);
        if (auto* l = dynamic_cast<TLabel*>(c); l && IsAccelChar(l->Caption(), Key)) {
          if (auto* b = dynamic_cast<TCustomButton*>(l->FocusControl())) {
            b->Click();
            Key = 0;
          }
          if (fAllowLabelHotkeys) {
            l->Click();
            Key = 0;
          }
        } else if (auto* bb = dynamic_cast<TQuorWinBitBtn*>(c);
                   bb && bb->Visible() && bb->Enabled() && IsAccelChar("&" + bb->Caption(), Key)) {
          Key = 0;
          bb->Click();
        } else if (auto* sb = dynamic_cast<TQuorWinSpeedButton*>(c);
                   sb && sb->Visible() && sb->Enabled() && IsAccelChar("&" + sb->Caption(), Key)) {
          Key = 0;
          sb->Click();
        }
        if (Key == 0) return true;
        if (search(c)) return true;
      }
      return false;
    };
    if (search(this)) {
      FIgnoreFocusInNextField = false;
      return;
    }
  }
  // An edit or combo box with a key handler of its own gets the key here as well.
  if ((dynamic_cast<TEdit*>(active) || dynamic_cast<TComboBox*>(active)) && active->OnKeyPress)
    active->OnKeyPress(active, Key);
  if (Key == 13) {
    if (FEnterInNextField) {
      // A handler has set the focus during this very key press, so Enter is used up without a
      // further move.
      if (FIgnoreFocusInNextField) {
        Key = 0;
      } else if (active && !IsEnterKeyControl(active)) {
        if (!AskKeepsKey(QM_KEEPSENTER)) {
          Key = 0;
          // With a result set the form is about to close, and moving the focus could trigger a
          // button.
          if (ModalResult() == mrNone) FocusInNextField();
        }
      }
    } else if (active && !IsEnterKeyControl(active)) {
      // Without Enter navigation the key is swallowed, unless the active control belongs to the
      // registered Enter classes.
      Key = 0;
    }
  } else if (Key == 27 && FESCAbort && Visible()) {
    Key = 0;
    // Escape is used up either way; a control that takes it just keeps the form from closing.
    if (!AskKeepsKey(QM_TAKESESCAPE)) {
      // The form shown through its helper in this one ends, else this one: one attempt either way.
      if (helperparent)
        helperparent->CloseByEscape();
      else
        CloseByEscape();
    }
  }
  FIgnoreFocusInNextField = false;
}

void TQuorSizedForm::CloseByEscape() {
  SetModalResult(mrAbort);
  // Its loop asks its close once it sees the result; a modal child that refused keeps the form.
  if (fModalParent || fOwnLoops > 0 || ModalResult() == mrNone) return;
  // Reached by a form without a loop, where nothing else would act on the result.
  Close();
}

// Finds the form that runs its own loop through a helper with this form as host. The pointer alone
// does not prove that: the guest must still be in its loop, not be ending already, and its helper
// must still name this form.
TQuorSizedForm* TQuorSizedForm::HelperGuest() const {
  TQuorSizedForm* g = helperparent;
  if (!g || g == this || g->fOwnLoops == 0 || g->fEndedByParent || !g->FHelper || g->FHelper->Form() != this)
    return nullptr;
  return g;
}

// A tool window closed without a result counts as cancelled. A refusal clears the result again,
// since a result left standing would look like a new close request to the loop. While the form is
// loading it refuses to close.
bool TQuorSizedForm::CloseQuery() {
  bool result = TQuorBaseForm::CloseQuery() && !InLoading();
  if (fIsToolWindow) {
    if (ModalResult() == mrNone) SetModalResult(mrCancel);
    if (!result) SetModalResult(mrNone);
  }
  return result;
}

// ---- showing ----

void TQuorSizedForm::Show() {
  TCustomForm::Show();
  ApplyBiDiModeToControls();
  BringToFront();
}

void TQuorSizedForm::DoShow() {
  TQuorBaseForm::DoShow();
  // The trackers stand still while the form is shown; DoClose starts them again.
  TPerformanceTracker::PauseAllTrackers();
  if (fIsToolWindow) {
    // A tool window takes its stored placement at each showing; TrySetStdPos steps in if none was
    // loaded.
    AutoLoad(true, true, false);
    TrySetStdPos();
  }
  if (fModalParent && CanFocus()) SetFocus();
  // Both messages are posted, so Run and the modal procedure start once the loop handles messages,
  // Run first.
  if (OnRun || (FModalProc && !FHelper)) PostMessage(this, QM_RUN);
  if (FModalProc && !FInModalProc && ModalResult() == mrNone) PostMessage(this, QM_MODALPROC);
  ApplyRightDocking();
}

// Counterpart of DoShow: a tool window stores its placement, and a modal child gives the focus
// back to the form it covered.
void TQuorSizedForm::DoHide() {
  TQuorBaseForm::DoHide();
  if (fIsToolWindow) AutoSave();
  if (fModalParent) {
    if (fModalParent->CanFocus()) fModalParent->SetFocus();
    Modalhidden = true;
  }
}

void TQuorSizedForm::DoClose(TCloseAction& Action) {
  TQuorBaseForm::DoClose(Action);
  TPerformanceTracker::ResumeAllTrackers();
}

void TQuorSizedForm::Resize() {
  TQuorBaseForm::Resize();
  if (ModalChild) ModalChild->SetBounds(0, 0, ClientWidth(), ClientHeight());
}

void TQuorSizedForm::Activate() {
  TQuorBaseForm::Activate();
  if (FCaptureForm) FCaptureForm->SetEnabled(true);
}

// Reached when a component announces its removal and directly from the destructor of a linked
// form. A form that is merely removed is hidden and unparented here; one being destroyed loses its
// links and is otherwise left alone.
void TQuorSizedForm::Notification(TComponent* AComponent, TOperation Operation) {
  TQuorBaseForm::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  if (auto* f = dynamic_cast<TQuorSizedForm*>(AComponent)) {
    auto it = std::find(fChildforms.begin(), fChildforms.end(), f);
    if (it != fChildforms.end() && f != this) {
      if (!f->IsDestroying()) {
        f->Hide();
        f->SetParent(nullptr);
      }
      f->fModalParent = nullptr;
      fChildforms.erase(it);
      // The child added last is the innermost, so the one before it becomes the current one again.
      ModalChild = fChildforms.empty() ? nullptr : fChildforms.back();
    }
    if (f == fModalParent) {
      if (!IsDestroying()) {
        Hide();
        SetParent(nullptr);
      }
      fModalParent = nullptr;
    }
  }
  // Compared as components: a form being freed no longer answers as a sized form.
  if (AComponent == fHelpForm) fHelpForm = nullptr;
  if (AComponent == FHelpPanel) FHelpPanel = nullptr;
  if (AComponent == FCaptureForm) SetCaptureForm(nullptr);
  if (AComponent == fContextHelpFowardedForm) fContextHelpFowardedForm = nullptr;
  if (AComponent == fParentForm) fParentForm = nullptr;
  if (AComponent == FRightParent) FRightParent = nullptr;
  if (AComponent == fControlPanel) fControlPanel = nullptr;
  if (AComponent == FStatusBar) FStatusBar = nullptr;
  if (AComponent == fBottomControlBar) fBottomControlBar = nullptr;
  std::erase(FKeyControls, AComponent);
}

// Ends children that ModalChildrenMayClose has asked before; it puts no question itself.
// fEndedByParent tells their loops to close without asking again, and is set before the recursion
// so that a child met a second time is skipped.
void TQuorSizedForm::EndModalChildren(bool Closing) {
  (void)Closing;
  TQuorSizedForm* guest = HelperGuest();
  if (fChildforms.empty() && !guest) return;
  // Innermost first, the form shown through its helper last; a child may be freed, or show or
  // end others, meanwhile.
  std::vector<std::pair<TQuorSizedForm*, std::weak_ptr<void>>> children;
  if (guest) children.emplace_back(guest, guest->AliveToken());
  for (TQuorSizedForm* c : fChildforms)
    if (c != this && c != guest) children.emplace_back(c, c->AliveToken());
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    TQuorSizedForm* c = it->first;
    // The list is a copy: an entry may by now be freed, already ending, or no longer shown in this
    // form.
    if (it->second.expired() || c->fEndedByParent || (c->fModalParent != this && c != guest)) continue;
    c->fEndedByParent = true;
    c->EndModalChildren(true);
    if (it->second.expired()) continue;
    // A child that answered its close question by saving (its own result) keeps that result.
    if (c->ModalResult() != mrNone) continue;
    c->SetModalResult(mrCancel);
    if (it->second.expired()) continue;
    c->ModalChildCancelled();
  }
  // The innermost loop may wait for an event: wake it to look.
  QueueOnUiThread([] {});
}

// Asks the whole chain of children and ends nothing; EndModalChildren follows once the answer is
// true. The first refusal stops the questions. False also comes back when this form itself was
// freed meanwhile, as the caller must not go on with it then.
bool TQuorSizedForm::ModalChildrenMayClose() {
  TQuorSizedForm* guest = HelperGuest();
  if (fChildforms.empty() && !guest) return true;
  // A close asked for while the children answer an earlier one closes nothing: each close asks
  // once.
  if (fAskingChildren) return false;
  auto alive = AliveToken();
  fAskingChildren = true;
  std::vector<std::pair<TQuorSizedForm*, std::weak_ptr<void>>> children;
  if (guest) children.emplace_back(guest, guest->AliveToken());
  for (TQuorSizedForm* c : fChildforms)
    if (c != this && c != guest) children.emplace_back(c, c->AliveToken());
  bool agreed = true;
  // Innermost first, as they would end, the form shown through its helper last; a child that
  // went meanwhile has nothing to lose.
  for (auto it = children.rbegin(); agreed && it != children.rend(); ++it) {
    TQuorSizedForm* c = it->first;
    if (it->second.expired() || c->fEndedByParent || (c->fModalParent != this && c != guest)) continue;
    if (!c->ModalChildrenMayClose()) {
      // A refusal further in counts as long as this child exists; if the child was freed while it
      // was asked, nothing is left to protect.
      agreed = it->second.expired();
      continue;
    }
    if (it->second.expired()) continue;
    try {
      agreed = c->CloseQuery();
    } catch (...) {
      // An exception in the question counts as a refusal and goes to the application, unless the
      // child is gone, which the check below turns into consent.
      agreed = false;
      if (Application) Application->HandleException(it->second.expired() ? nullptr : c);
    }
    if (it->second.expired()) agreed = true;
  }
  // The token comes first: the flag below is a member and may be written just while the form
  // exists.
  if (alive.expired()) return false;
  fAskingChildren = false;
  return agreed;
}

// True lets a result set on this form stand: there is no child, the form runs in no loop, a form
// around it is already asking, or the children agreed and were ended. False means that a child
// refused or that this form was freed by a handler.
bool TQuorSizedForm::ResultEndsModalChildren() {
  if (fChildforms.empty() && !HelperGuest()) return true;
  // A result set outside a loop of its own ends nothing.
  if (!Modal() && !fModalParent && fOwnLoops == 0) return true;
  // Set while a close of a form around it asks: its children were asked first and end with it.
  // (The form a helper shows it in counts as around it.)
  auto outer = [](const TQuorSizedForm* f) -> TQuorSizedForm* {
    if (f->fModalParent) return f->fModalParent;
    return f->fOwnLoops > 0 && f->FHelper ? f->FHelper->Form() : nullptr;
  };
  for (TQuorSizedForm* p = outer(this); p; p = outer(p))
    if (p->fAskingChildren) return true;
  auto alive = AliveToken();
  const bool agreed = ModalChildrenMayClose();
  if (alive.expired() || !agreed) return false;
  EndModalChildren(true);
  return !alive.expired();
}

// One look of a nested loop at its form; true ends the loop. A result is a close request:
// CloseQuery is asked, then DoClose runs. A refusal, caNone and an exception clear the result, so
// the form stays open. The token is checked after handlers ran, before a member is touched again.
bool TQuorSizedForm::LoopEnds(uint64_t& TerminateSeen) {
  auto alive = AliveToken();
  if (Application && Application->Terminated() && Application->TerminateAttempts() != TerminateSeen) {
    // Remembering the attempt makes one request to end the program ask once; after a refusal the
    // next message would otherwise ask again.
    TerminateSeen = Application->TerminateAttempts();
    if (ModalResult() == mrNone) SetModalResult(mrCancel);
    if (alive.expired()) return true;
  }
  if (Released()) return true;
  if (ModalResult() != mrNone) {
    try {
      if (CloseQuery()) {
        if (alive.expired()) return true;
        TCloseAction action = caHide;
        DoClose(action);
        if (alive.expired()) return true;
        // Release defers the freeing, so the members read at the end still exist.
        if (action == caFree) Release();
        if (action == caNone) SetModalResult(mrNone);
      } else if (!alive.expired()) {
        SetModalResult(mrNone);
      }
    } catch (...) {
      if (!alive.expired()) SetModalResult(mrNone);
      if (Application) Application->HandleException(alive.expired() ? nullptr : this);
    }
  }
  if (alive.expired()) return true;
  return ModalResult() != mrNone || !Visible() || Released();
}

void TQuorSizedForm::WndProc(TMessage& Message) {
  // This message switches the drawing of keyboard cues; dropping it leaves them as they are.
  if (Message.Msg == WM_CHANGEUISTATE) return;
  // A close request asks the modal children first: one that refuses keeps this form and the
  // whole chain open; when all agree they end, whatever this form's close then does.
  if (Message.Msg == WM_CLOSE) {
    auto alive = AliveToken();
    const bool agreed = ModalChildrenMayClose();
    if (alive.expired() || !agreed) return;
    EndModalChildren(true);
    if (alive.expired()) return;
  }
  TQuorBaseForm::WndProc(Message);
  switch (Message.Msg) {
    case WM_NCHITTEST:
      Message.Result = FixedSizeHitTest(Message.Result);
      break;
    case WM_DRAWCLIPBOARD:
      ClipboardDataChanged();
      if (ModalChild) ModalChild->ClipboardDataChanged();
      if (TEventOBJ* hub = EventObj(); hub && hub->NextClipboardHandle)
        hub->NextClipboardHandle->Perform(Message.Msg, Message.WParam, Message.LParam);
      break;
    case WM_CHANGECBCHAIN:
      // In the clipboard viewer chain WParam names the window that leaves and LParam its
      // successor. If the next viewer leaves, the link moves to the successor; otherwise the
      // message is passed along the chain.
      if (TEventOBJ* hub = EventObj()) {
        if (reinterpret_cast<TWinControl*>(Message.WParam) == hub->NextClipboardHandle)
          hub->NextClipboardHandle = reinterpret_cast<TWinControl*>(Message.LParam);
        else if (hub->NextClipboardHandle)
          hub->NextClipboardHandle->Perform(Message.Msg, Message.WParam, Message.LParam);
      }
      break;
    case QM_RUN:
      Message.Result = 0;
      Run();
      break;
    case QM_RUNMETHOD: {
      if (fPostedMethods.empty()) break;
      // Copied out and removed before the call, so a method that queues another one or runs a
      // nested loop finds the queue in order.
      auto [sender, method] = fPostedMethods.front();
      fPostedMethods.erase(fPostedMethods.begin());
      method(sender);
      break;
    }
    case QM_FOCUSNEXTFIELD:
      FocusInNextField();
      break;
    case QM_MODALPROC: {
      if (!FModalProc) break;
      FInModalProc = true;
      try {
        FModalProc(FModalInfo);
      } catch (...) {
        // Cleared on an exception too, because DoShow starts a modal procedure just while this
        // flag is off.
        FInModalProc = false;
        throw;
      }
      FInModalProc = false;
      // The procedure has finished, so an OnCloseQuery handler gets no chance to keep the form
      // open. mrOk is set after Close and so replaces a result left by closing.
      OnCloseQuery = nullptr;
      Close();
      SetModalResult(mrOk);
      break;
    }
    case QM_MODALOK:
      SetModalResult(mrOk);
      break;
    case QM_COLORSTYLECHANGED:
      if (fBottomControlBar) fBottomControlBar->SetColor(static_cast<TColor>(TPavilexColors::BottomBarColor));
      break;
    default:
      break;
  }
}


// ---- TQuorForm ----

TQuorForm::TQuorForm(TComponent* AOwner) : TQuorSizedForm(AOwner) {}

TQuorForm::TQuorForm(TComponent* AOwner, TCreateNew, int Dummy) : TQuorSizedForm(AOwner, TCreateNew{}, Dummy) {}

bool TQuorForm::IsShortCut(uint16_t Key, TShiftState Shift) {
  if (TQuorSizedForm::IsShortCut(Key, Shift)) return true;
  // The main menu is asked after the inherited handling has declined the key.
  return fMainMenu && fMainMenu->IsShortCut(Key, Shift);
}

}  // namespace quor

// ---- modal display ----
//
// The platform's forms are always top-level windows. A modal child, and a form shown inside a
// control, is therefore a borderless window laid exactly over the parent's client area (or the
// control) instead of a child window; the loops and the bookkeeping are the same.

namespace quor {

// File-layer calls (that header's key-event record clashes with the control tree's type).
void RestoreCursor();
void ClearKeyEventQueue();

namespace {

void CoverClientArea(TCustomForm* Form, TWinControl* Host) {
  TPoint origin = Host->ClientToScreen({0, 0});
  Form->SetBounds(origin.X, origin.Y, Host->ClientWidth(), Host->ClientHeight());
}

}  // namespace

TQuorHelperModal::TQuorHelperModal(TQuorSizedForm* AForm, bool AsToolWindow)
    : FForm(AForm), fFormAlive(AForm ? AForm->AliveToken() : std::weak_ptr<void>()), fAsToolWindow(AsToolWindow) {}

// A loop of the form's own that ends on its result, while it runs.
struct TOwnLoop {
  // Counts the loop for as long as this object lives, so an exception lowers the count as well.
  // CloseByEscape, HelperGuest and ResultEndsModalChildren rely on it. The token keeps the
  // destructor away from a form that its own loop has freed.
  explicit TOwnLoop(TQuorSizedForm* F) : Form(F), Alive(F->AliveToken()) { ++F->fOwnLoops; }
  ~TOwnLoop() {
    if (!Alive.expired()) --Form->fOwnLoops;
  }
  TQuorSizedForm* Form;
  std::weak_ptr<void> Alive;
};

// Loops until the modal form has a final result. The order of the checks matters: a freed form
// first, then one ended by its host, then a host that has closed, then the form's own result or
// hiding, and the end of the program last.
TModalResult TQuorHelperModal::ShowModal(TQuorSizedForm* AModalForm) {
  // The helper belongs to the modal form: once that is freed, so is this; the result is kept here.
  TModalResult result = mrNone;
  FModalResult = mrNone;
  const bool hosted = FForm != nullptr;
  if (TQuorSizedForm* host = Form()) host->SetModalResult(mrNone);
  AModalForm->SetModalResult(mrNone);
  auto formAlive = AModalForm->AliveToken();
  THold hold(AModalForm, TRoad::NestedLoop);
  TWaitLoop wait;
  // Its loop counts from here: what the first redraw's events end goes through it.
  TOwnLoop own(AModalForm);
  AModalForm->fEndedByParent = false;
  if (ResumeRedrawOnly(AModalForm, false)) {
    wait.ProcessMessages();
    RestoreCursor();
  }
  // Its close, once agreed: OnClose runs ("free" releases the form; "none" keeps a shown form
  // open with its result cleared). True when the loop ends.
  auto Closes = [&]() {
    TCloseAction action = caHide;
    AModalForm->DoClose(action);
    if (formAlive.expired()) {
      result = mrCancel;
      return true;
    }
    if (action == caNone && AModalForm->Visible() && !AModalForm->fEndedByParent) {
      AModalForm->SetModalResult(mrNone);
      return false;
    }
    // A close without a result answers mrCancel, since mrNone would keep the loop below running.
    result = AModalForm->ModalResult() != mrNone ? AModalForm->ModalResult() : mrCancel;
    if (action == caFree) AModalForm->Release();
    return true;
  };
  // One close request (a result, Close, Esc, hidden, the end of the program): asked once; agreed,
  // it closes; refused, the result clears.
  auto AskEnds = [&]() {
    bool agreed = false;
    try {
      agreed = AModalForm->CloseQuery();
    } catch (...) {
      // The result is cleared before the exception leaves, so the failed close does not stand as
      // an answer.
      if (!formAlive.expired()) AModalForm->SetModalResult(mrNone);
      throw;
    }
    if (formAlive.expired()) {
      result = mrCancel;
      return true;
    }
    if (agreed) return Closes();
    AModalForm->SetModalResult(mrNone);
    return false;
  };
  uint64_t terminateSeen = 0;
  // What the first redraw's events did is looked at before the loop waits.
  bool first = true;
  while (result == mrNone && !formAlive.expired()) {
    if (!first) wait.HandleMessage();
    first = false;
    if (formAlive.expired() || AModalForm->Released()) {
      result = mrCancel;
      break;
    }
    // Ended with the form it shows in, whose close asked it: it closes without a second question.
    if (AModalForm->fEndedByParent) {
      if (AModalForm->ModalResult() == mrNone) AModalForm->SetModalResult(mrCancel);
      // With fEndedByParent set, Closes does not honour caNone: a form whose host is closing
      // cannot stay open.
      if (formAlive.expired() || Closes()) break;
    }
    // hosted was taken at the start, so a null host here means one that has gone, not one that was
    // missing from the beginning.
    if (hosted) {
      // A host that is gone has closed as well.
      TQuorSizedForm* host = Form();
      if (!host || host->Released()) {
        result = mrCancel;
        break;
      }
      // A host that is hidden or has a result takes this form along without a question, and its
      // result is passed on: mrOk on the host gives mrOk here.
      if (!host->Visible() || host->ModalResult() != mrNone) {
        result = host->ModalResult() != mrNone ? host->ModalResult() : mrCancel;
        break;
      }
    }
    if (!AModalForm->Visible() || AModalForm->ModalResult() != mrNone) {
      if (AskEnds()) break;
    }
    // The end of the program is one close request per attempt: refused, the form stays.
    if (Application && Application->Terminated() && Application->TerminateAttempts() != terminateSeen) {
      terminateSeen = Application->TerminateAttempts();
      if (AModalForm->ModalResult() == mrNone) AModalForm->SetModalResult(mrCancel);
      if (formAlive.expired()) {
        result = mrCancel;
        break;
      }
      if (AskEnds()) break;
    }
  }
  // Still mrNone when the form was freed inside the loop; the caller gets mrCancel.
  if (result == mrNone) result = mrCancel;
  if (!formAlive.expired()) {
    FModalResult = result;
    AModalForm->fEndedByParent = false;
  }
  return result;
}

// Without a helper this is the ordinary modal loop. With one the form shows as a tool window, on
// the help panel or as a plain window, and FHelper->ShowModal runs the loop; finish then undoes
// the preparations, after an exception too.
TModalResult TQuorSizedForm::ShowModal() {
  CheckForScrollBars(false);
  // A helper whose host form is gone shows nothing: the form shows as an ordinary modal form.
  if (FHelper && !FHelper->Form()) {
    FHelper = nullptr;
    FMyHelper.reset();
  }
  if (!FHelper) {
    RestoreCursor();
    ClearKeyEventQueue();
    TModalResult r = TQuorBaseForm::ShowModal();
    // Lets pending events, such as repaints of windows that were covered, run before the caller
    // goes on.
    if (Application && !Application->Terminated()) Application->ProcessMessages();
    return r;
  }
  // The loop below may free this form (Release), its host, the help panel and the temporary
  // panel on it: everything used afterwards is held here with its token.
  auto selfAlive = AliveToken();
  TQuorSizedForm* host = FHelper->Form();
  auto hostAlive = host->AliveToken();
  host->helperparent = this;
  TQuorPanel* helpPanel = FHelpPanel;
  auto helpPanelAlive = helpPanel ? helpPanel->AliveToken() : std::weak_ptr<void>();
  const bool hasHelpForm = fHelpForm != nullptr;
  TQuorPanel* tempPanel = nullptr;
  std::weak_ptr<void> tempPanelAlive;
  std::string helpTitle;
  bool helpFrame = false;
  // Does its work once: tempPanel is null afterwards. The temporary panel may already have gone
  // with the help panel, hence the token before delete. Title and frame come back if no help form
  // was set and the help panel still exists.
  auto restorePanel = [&] {
    if (!tempPanel) return;
    if (!tempPanelAlive.expired()) delete tempPanel;
    tempPanel = nullptr;
    if (!hasHelpForm && !helpPanelAlive.expired()) {
      helpPanel->SetFrame(helpFrame);
      helpPanel->SetTitle(helpTitle);
    }
  };
  if (FHelper->AsToolWindow()) {
    ShowAsToolWindow(fHelpForm);
  } else if (helpPanel) {
    // Has no owner, so restorePanel is responsible for deleting it. It fills the help panel and
    // carries this form's caption as its title.
    tempPanel = new TQuorPanel(nullptr);
    tempPanelAlive = tempPanel->AliveToken();
    tempPanel->SetParent(helpPanel);
    tempPanel->SetAlign(alClient);
    tempPanel->SetSmallTitle(true);
    tempPanel->SetTitle(Caption());
    if (IsColorStyle2016()) {
      tempPanel->SetColor(clWhite);
      tempPanel->SetFrame(true);
      tempPanel->SetUpperCaseTitle(true);
      tempPanel->SetTitleBK(clWhite);
      SetColor(tempPanel->Color());
    }
    // Saved before they are emptied; the temporary panel shows a title and frame of its own in
    // their place.
    helpTitle = helpPanel->Title();
    helpFrame = helpPanel->Frame();
    helpPanel->SetTitle("");
    helpPanel->SetFrame(false);
    Show(tempPanel, alClient);
  } else {
    TCustomForm::Show();
  }
  if (CanFocus()) ShowAndFocusControl(this, true);
  auto* ownerForm = dynamic_cast<TQuorSizedForm*>(Owner());
  auto ownerAlive = ownerForm ? ownerForm->AliveToken() : std::weak_ptr<void>();
  // An owner that has a help form is disabled while this form runs, and finish enables it again.
  bool disableOwner = ownerForm && ownerForm->HelpForm();
  if (disableOwner) ownerForm->SetEnabled(false);
  // The owner is enabled before this form hides, so that the focus can return to it. This form,
  // the owner, the panels and the host are touched just while their tokens hold.
  auto finish = [&](TModalResult r) {
    if (disableOwner && !ownerAlive.expired()) ownerForm->SetEnabled(true);
    if (!selfAlive.expired()) {
      SetModalResult(r);
      Hide();
    }
    restorePanel();
    // Another form may have become the host's guest meanwhile; its entry must stay.
    if (!hostAlive.expired() && host->helperparent == this) host->helperparent = nullptr;
  };
  TModalResult r = mrCancel;
  try {
    r = FHelper->ShowModal(this);
  } catch (...) {
    finish(selfAlive.expired() ? mrCancel : ModalResult());
    throw;
  }
  if (selfAlive.expired()) r = mrCancel;
  finish(r);
  return r;
}

// Keeps the procedure for the time of ShowModal: DoShow posts QM_MODALPROC, and WndProc calls the
// procedure and closes the form with mrOk. AModalInfo is passed on as it is and must stay valid
// until this returns. Both are cleared afterwards, so that a later plain ShowModal does not run
// the procedure again.
TModalResult TQuorSizedForm::ShowModalProc(TLoopProc AModalProc, void* AModalInfo) {
  FModalProc = std::move(AModalProc);
  FModalInfo = AModalInfo;
  TModalResult r;
  try {
    r = ShowModal();
  } catch (...) {
    FModalProc = nullptr;
    FModalInfo = nullptr;
    throw;
  }
  FModalProc = nullptr;
  FModalInfo = nullptr;
  return r;
}

void TQuorSizedForm::Show(TWinControl* AParent, TAlign) {
  if (!AParent) return;
  SetBorderStyle(bsNone);
  // The parent takes the form's width first and the form then covers the parent, so the parent
  // decides just the height.
  AParent->SetClientWidth(ClientWidth());
  CoverClientArea(this, AParent);
  TCustomForm::Show();
  if (!FMyHelper)
    if (auto* host = dynamic_cast<TQuorSizedForm*>(GetParentForm(AParent))) {
      // With this helper a following ShowModal runs its loop with the surrounding form as host.
      FMyHelper = std::make_unique<TQuorHelperModal>(host, false);
      FHelper = FMyHelper.get();
    }
}

void TQuorSizedForm::ShowAsToolWindow(TCustomForm* f) {
  SetBorderStyle(bsSizeToolWin);
  // Must be set before Show: DoShow reads it to load the placement, and DoHide later to store it.
  fIsToolWindow = true;
  // CreateWnd restores loaded bounds under poDefault, so the centred position from Init has to go.
  SetPosition(poDefault);
  TCustomForm::Show();
  BringToFront();
  if (f && !FMyHelper)
    if (auto* host = dynamic_cast<TQuorSizedForm*>(f)) {
      FMyHelper = std::make_unique<TQuorHelperModal>(host, true);
      FHelper = FMyHelper.get();
      if (host->fHelpForm && host->fHelpForm->IsToolWindow()) host->fHelpForm->SetEnabled(false);
    }
}

// ShowModalChild, ShowModalParent and ShowModalParentProc differ in the side that starts and in
// their defaults; they all end in ShowModalChildProc.
TModalResult TQuorSizedForm::ShowModalChild(TQuorSizedForm* ChildForm, bool DontHide, bool aFinalRedraw) {
  return ShowModalChildProc(ChildForm, nullptr, nullptr, DontHide, aFinalRedraw);
}

TModalResult TQuorSizedForm::ShowModalParent(TQuorSizedForm* ParentForm) {
  bool redraw = true;
  return ShowModalParent(ParentForm, redraw);
}

TModalResult TQuorSizedForm::ShowModalParent(TQuorSizedForm* ParentForm, bool& aFinalRedraw) {
  return ParentForm->ShowModalChild(this, false, aFinalRedraw);
}

TModalResult TQuorSizedForm::ShowModalParentProc(TQuorSizedForm* ParentForm, TLoopProc Proc, void* Info) {
  return ParentForm->ShowModalChildProc(this, std::move(Proc), Info, false, true);
}

// Lays ChildForm over this form's client area and waits until it has a result, is hidden or freed,
// or ends with this form. With Proc no loop runs here: Proc does the work while the child shows,
// and the child's result is returned as it stands. Caption, key preview, OnActivate and cursor are
// saved, and restore puts them back, after an exception too.
TModalResult TQuorSizedForm::ShowModalChildProc(TQuorSizedForm* ChildForm, TLoopProc Proc, void* Info,
                                                bool DontHide, bool aFinalRedraw) {
  if (!ChildForm) return mrNone;
  // A form that is ending with the form it shows in shows no more children.
  if (fEndedByParent) return mrCancel;
  THold hold(this, TRoad::NestedLoop);  // a wait of this form: freed once its child returned
  if (OnModalChild) OnModalChild(this);
  // The hidden child may be freed while this one shows.
  TQuorSizedForm* hiddenChild = nullptr;
  std::weak_ptr<void> hiddenAlive;
  if (ModalChild && ModalChild->Visible()) {
    // An earlier child steps aside for the new one; restore shows it again if it still exists and
    // is not released.
    hiddenChild = ModalChild;
    hiddenAlive = hiddenChild->AliveToken();
    ModalChild->Hide();
  }
  // The close questions need both links, this entry and fModalParent below; they skip a child that
  // has just one of them.
  fChildforms.push_back(ChildForm);
  RestoreCursor();
  ClearKeyEventQueue();
  ChildForm->fModalParent = this;
  // Position and border are settled before CoverClientArea; a centred position or a frame would
  // shift the child off the client area.
  ChildForm->SetPosition(poDesigned);
  ChildForm->SetBorderStyle(bsNone);
  CoverClientArea(ChildForm, this);
  ChildForm->BeforeModalChildShow();
  const std::string savedCaption = Caption();
  const bool savedKeyPreview = KeyPreview();
  SetKeyPreview(ChildForm->KeyPreview());
  TNotifyEvent savedActivate = OnActivate;
  // While the child shows, activating this form passes the focus on to the child that covers it.
  OnActivate = [this](TObject*) {
    if (ModalChild && ModalChild->Visible() && ModalChild->Enabled() && Active() && ModalChild->CanFocus())
      ModalChild->SetFocus();
  };
  const int savedCursor = Screen ? Screen->Cursor() : 0;
  if (Screen) Screen->SetCursor(0);
  // A result left from an earlier showing would end the loop at once, so both forms start without
  // one.
  SetModalResult(mrNone);
  ChildForm->SetModalResult(mrNone);
  ChildForm->fEndedByParent = false;
  auto childAlive = ChildForm->AliveToken();
  auto selfAlive = AliveToken();
  ModalChild = ChildForm;

  // Nearly everything here belongs to this form, so if it was freed nothing is put back. What
  // concerns the child depends on the child's own token, since it may have gone alone.
  auto restore = [&] {
    if (selfAlive.expired()) return;
    std::erase(fChildforms, ChildForm);
    // A child released meanwhile is no longer the one shown.
    ModalChild = nullptr;
    for (auto it = fChildforms.rbegin(); it != fChildforms.rend() && !ModalChild; ++it)
      if (!(*it)->Released()) ModalChild = *it;
    if (!childAlive.expired()) {
      ChildForm->AfterModalChildShow();
      if (!DontHide) {
        SuspendRedraw(ChildForm);
        ChildForm->Hide();
      }
      ChildForm->fModalParent = nullptr;
      ChildForm->fEndedByParent = false;
    }
    SetCaption(savedCaption);
    if (Screen) Screen->SetCursor(savedCursor);
    OnActivate = savedActivate;
    SetKeyPreview(savedKeyPreview);
    if (hiddenChild && !hiddenAlive.expired() && !hiddenChild->Released()) {
      hiddenChild->SetIgnoreLoadConfig(true);
      hiddenChild->TCustomForm::Show();
    }
    if (Visible() && CanFocus()) SetFocus();
    if (aFinalRedraw && !childAlive.expired()) ResumeRedraw(ChildForm, false);
    // The calls above run handlers that may free this form, hence another look at the token.
    if (!selfAlive.expired()) ResumeRedraw(this, false);
  };

  TModalResult result = mrNone;
  try {
    ChildForm->TCustomForm::Show();
    if (ChildForm->CanFocus()) ChildForm->SetFocus();
    if (Proc) {
      ResumeRedraw(nullptr, false);
      Proc(Info);
    } else {
      bool first = true;
      uint64_t terminateSeen = 0;
      THold hold(ChildForm, TRoad::NestedLoop);
      TWaitLoop wait;
      TOwnLoop own(ChildForm);
      while (!childAlive.expired() && !ChildForm->Released()) {
        wait.HandleMessage();
        if (first) {
          first = false;
          if (ResumeRedrawOnly(nullptr, false)) {
            wait.ProcessMessages();
            RestoreCursor();
          }
        }
        if (childAlive.expired() || ChildForm->Released()) break;
        if (ChildForm->fEndedByParent) {
          // This form closes: the child ends with mrCancel (or the result it set when asked)
          // whatever its own close says.
          if (ChildForm->ModalResult() == mrNone) ChildForm->SetModalResult(mrCancel);
          try {
            TCloseAction action = caHide;
            ChildForm->DoClose(action);
            // DoClose still runs so that OnClose can release the child; other close actions have
            // no effect in this branch.
            if (action == caFree && !childAlive.expired()) ChildForm->Release();
          } catch (...) {
            if (Application) Application->HandleException(ChildForm);
          }
          break;
        }
        if (ChildForm->LoopEnds(terminateSeen)) break;
      }
    }
    // A child that set its result and went answers with that result; one ended with this form
    // with the result it set when asked (else mrCancel), one hidden without one with mrCancel.
    result = childAlive.expired() ? mrCancel : ChildForm->ModalResult();
    if (result == mrNone && !childAlive.expired() && ChildForm->Released()) result = mrCancel;
  } catch (...) {
    restore();
    throw;
  }
  restore();
  return result;
}

// Shows the form and waits in a loop here, and this code disables no other window meanwhile.
// LoopEnds decides about the close, as for a modal child. A freed form or an exception answers 0.
TModalResult TQuorSizedForm::ShowButNotModal() {
  RestoreCursor();
  ClearKeyEventQueue();
  const std::string caption = Caption();
  const int savedCursor = Screen ? Screen->Cursor() : 0;
  if (Screen) Screen->SetCursor(0);
  SetModalResult(mrNone);
  auto alive = AliveToken();
  TModalResult result = 0;
  try {
    TCustomForm::Show();
    if (CanFocus()) SetFocus();
    THold hold(this, TRoad::NestedLoop);
    TWaitLoop wait;
    TOwnLoop own(this);
    uint64_t terminateSeen = 0;
    while (!alive.expired() && !Released() && Visible()) {
      wait.HandleMessage();
      if (alive.expired() || LoopEnds(terminateSeen)) break;
    }
    if (alive.expired()) return 0;
    result = ModalResult();
    if (!Released()) {
      SetCaption(caption);
      Hide();
    }
  } catch (...) {
    result = 0;
  }
  if (Screen) Screen->SetCursor(savedCursor);
  return result;
}

}  // namespace quor

// ---- form translation ----

namespace quor {

namespace {

// Works byte by byte: ASCII names compare without regard to case, while letters beyond ASCII stay
// as they are in the C locale.
std::string Upper(const std::string& S) {
  std::string u = S;
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

// Written in upper case because the name is converted with Upper before the comparison. Walk
// applies this list to single texts; properties with lines are translated without it.
const char* const kTranslatableNames[] = {"CAPTION", "HINT",      "TEXT",       "ITEMS",
                                          "LINES",   "TITLE",     "EXTZAEHLER", "EXTNENNER",
                                          "TABS",    "EXTENSION", "SIMPLETEXT", "ROOTNAME"};

std::vector<TTranslatableProperty>& PropertyTable() {
  static std::vector<TTranslatableProperty> table = [] {
    std::vector<TTranslatableProperty> t;
    // Edits and memos are left out here because their content is reached through the Text and
    // Lines entries.
    auto isCaptioned = [](TComponent* c) {
      return dynamic_cast<TControl*>(c) && !dynamic_cast<TCustomEdit*>(c) && !dynamic_cast<TMemo*>(c);
    };
    // An entry fills either Get and Set or GetLines and SetLines. The casts inside are unchecked;
    // they hold because Walk calls them after Applies has accepted the component.
    t.push_back({"Caption", isCaptioned,
                 [](TComponent* c) { return static_cast<TControl*>(c)->Caption(); },
                 [](TComponent* c, const std::string& v) { static_cast<TControl*>(c)->SetCaption(v); },
                 nullptr, nullptr});
    t.push_back({"Hint", [](TComponent* c) { return dynamic_cast<TControl*>(c) != nullptr; },
                 [](TComponent* c) { return static_cast<TControl*>(c)->Hint(); },
                 [](TComponent* c, const std::string& v) { static_cast<TControl*>(c)->SetHint(v); },
                 nullptr, nullptr});
    t.push_back({"Text", [](TComponent* c) { return dynamic_cast<TCustomEdit*>(c) != nullptr; },
                 [](TComponent* c) { return static_cast<TControl*>(c)->Text(); },
                 [](TComponent* c, const std::string& v) { static_cast<TControl*>(c)->SetText(v); },
                 nullptr, nullptr});
    t.push_back({"Lines", [](TComponent* c) { return dynamic_cast<TMemo*>(c) != nullptr; }, nullptr, nullptr,
                 [](TComponent* c) { return static_cast<TMemo*>(c)->Lines(); },
                 [](TComponent* c, const std::vector<std::string>& v) { static_cast<TMemo*>(c)->SetLines(v); }});
    return t;
  }();
  return table;
}

}  // namespace

namespace {
std::vector<TTranslatorComponentHook>& ComponentHooks() {
  static std::vector<TTranslatorComponentHook> hooks;
  return hooks;
}
}  // namespace

void RegisterTranslatorComponentHook(TTranslatorComponentHook Hook) { ComponentHooks().push_back(std::move(Hook)); }

// An added property with a single text is translated only if its name is in kTranslatableNames;
// one with lines needs no listed name.
void RegisterTranslatableProperty(TTranslatableProperty Property) {
  PropertyTable().push_back(std::move(Property));
}

bool IsTranslatablePropertyName(const std::string& Name) {
  const std::string u = Upper(Name);
  for (const char* n : kTranslatableNames)
    if (u == n) return true;
  return false;
}

// The tag must match exactly, the field name without regard to case, and the first match wins. The
// item still belongs to the list, so the pointer is good just as long as the list keeps it.
TFormTranslationItem* TFormTranslationItemList::GetTranslationItem(int aFormTag,
                                                                   const std::string& aComponentFieldName) const {
  const std::string key = Upper(aComponentFieldName);
  for (const auto& item : *this)
    if (item->fFormTag == aFormTag && Upper(item->fComponentFieldName) == key) return item.get();
  return nullptr;
}

TQuorTranslator::TQuorTranslator(TCustomForm* AForm) : FForm(AForm) {
  LogTranslationSource("Form:" + (AForm ? AForm->Caption() : std::string()));
}

TQuorTranslator::~TQuorTranslator() { LogTranslationSource("PREV"); }

void TQuorTranslator::SetTransForm(TCustomForm* Value) {
  FTransForm = Value;
  if (Value) FTag = static_cast<int>(Value->Tag());
}

void TQuorTranslator::SetTransFrame(TWinControl* Value) {
  FTransFrame = Value;
  if (Value) FTag = static_cast<int>(Value->Tag());
}

tLanguageEnum TQuorTranslator::Getlang() { return ProgramLanguage; }

// The tag is part of the lookup, so it is read again before each walk; otherwise the Set call made
// last would decide for the frame and the form alike.
void TQuorTranslator::Translate() {
  if (FTransFrame) {
    FTag = static_cast<int>(FTransFrame->Tag());
    Walk(FTransFrame, true);
  }
  if (FTransForm) {
    FTag = static_cast<int>(FTransForm->Tag());
    Walk(FTransForm, true);
  }
}

// The full key is logged, but the search uses its first 255 bytes. If an item list is set, it
// alone decides: a missing entry gives an empty string, which Walk takes as leaving the text
// alone, and the general translation is not asked.
std::string TQuorTranslator::Lookup(const std::string& Key, const std::string& Text) {
  LogFormTranslation(FTag, Key);
  std::string key = Key.size() > 255 ? Key.substr(0, 255) : Key;
  if (fFormTranslationItemList) {
    TFormTranslationItem* item = fFormTranslationItemList->GetTranslationItem(FTag, key);
    return item ? item->fTranslation : std::string();
  }
  return TranslateFormText(Text, FTag, 0, key);
}

// Translates one component and then those it owns. The root uses the bare property name as key,
// such as "Caption"; others put their own name before it, as in "btnStart.Caption", without the
// owners further out. Lines add their index: "mmInfo.Lines0".
void TQuorTranslator::Walk(TComponent* C, bool Root) {
  // Leaves out such a control together with everything it owns.
  if (Upper(C->ClassName()).find("TWEBBROWSER") != std::string::npos) return;
  const std::string prefix = Root ? std::string() : C->Name() + ".";
  if (auto* ctl = dynamic_cast<TControl*>(C); ctl && !C->IsDesigning()) ApplyAppFont(ctl->Font());
  for (const TTranslatableProperty& p : PropertyTable()) {
    if (!p.Applies || !p.Applies(C)) continue;
    if (p.GetLines && p.SetLines) {
      std::vector<std::string> lines = p.GetLines(C);
      bool changed = false;
      for (size_t i = 0; i < lines.size(); ++i) {
        std::string t = Lookup(prefix + p.Name + std::to_string(i), lines[i]);
        // An empty answer means there is no translation. SetLines is called only if a line really
        // changed.
        if (!t.empty() && t != lines[i]) {
          lines[i] = t;
          changed = true;
        }
      }
      if (changed) p.SetLines(C, lines);
    } else if (p.Get && p.Set && IsTranslatablePropertyName(p.Name)) {
      std::string v = p.Get(C);
      // A caption equal to the component's name is the default of the form designer, not a text
      // meant for users.
      if (v.empty() || v == C->Name()) continue;
      std::string t = Lookup(prefix + p.Name, v);
      if (!t.empty()) p.Set(C, t);
    }
  }
  // Menu items are no controls, so the property table does not reach them.
  if (auto* mi = dynamic_cast<TMenuItem*>(C)) {
    std::string t = Lookup(C->Name() + ".caption", mi->Caption());
    if (!t.empty()) mi->SetCaption(t);
  }
  // The callback captures this translator, so a hook must use it during the call and not keep it.
  for (const TTranslatorComponentHook& hook : ComponentHooks())
    hook(C, [this](const std::string& Key, const std::string& Text) { return Lookup(Key, Text); });
  if (auto* cb = dynamic_cast<TCheckBox*>(C)) {
    TCanvas& canvas = FForm ? FForm->Canvas() : cb->Canvas();
    canvas.Font().Assign(cb->Font());
    int tw = canvas.TextWidth(cb->Caption());
    // The box takes 19 pixels beside the text and 5 are added as spare: for a text 100 wide, a
    // check box narrower than 119 becomes 124.
    if (cb->Width() - 19 < tw) cb->SetWidth(tw + 19 + 5);
  }
  // Follows ownership, not parents: a control with a different owner is not reached from here.
  for (int i = 0; i < C->ComponentCount(); ++i) Walk(C->Components(i), false);
}

void TQuorSizedForm::Translate() {
  TQuorTranslator t(this);
  t.SetTransForm(this);
  t.Translate();
}

}  // namespace quor

// ---- record dialog ----

namespace quor {

namespace {
TSaveChangesQuestion gSaveChangesQuestion;
}

TSaveChangesQuestion SetSaveChangesQuestion(TSaveChangesQuestion Question) {
  std::swap(gSaveChangesQuestion, Question);
  return Question;
}

TQuorSizedDialogForm::TQuorSizedDialogForm(TComponent* AOwner) : TQuorSizedForm(AOwner) { InitDialog(); }

TQuorSizedDialogForm::TQuorSizedDialogForm(TComponent* AOwner, TCreateNew, int Dummy)
    : TQuorSizedForm(AOwner, TCreateNew{}, Dummy) {
  fOKButtonClosesDialog = true;
}

void TQuorSizedDialogForm::InitDialog() {
  fState = dsNone;
  FChanged = false;
  fOKButtonClosesDialog = true;
}

TQuorSizedDialogForm::~TQuorSizedDialogForm() {
  FPtr.clear();
  FLastPtr.clear();
  entryToEdit.reset();
}

// The primary fields are open while a record is inserted or copied, and in other states if both
// flags are set. OnCheckEnabled runs first, so what it changes in those flags counts at once.
void TQuorSizedDialogForm::UpdatePrimaryControls() {
  if (OnCheckEnabled) OnCheckEnabled(this);
  const bool open = fState == dsInsert || fState == dsCopy || (FPrimaryEnabledIsOK && FPrimaryEnabled);
  for (TWinControl* c : fPrimarys)
    if (c) c->SetEnabled(open);
}

// Changing the size discards both records: the buffers come back zeroed, or empty for a size below
// 1, and the last record no longer serves as a template.
void TQuorSizedDialogForm::SetRecSize(int Value) {
  FPtr.clear();
  FLastPtr.clear();
  FLastValid = false;
  FRecSize = Value;
  if (Value > 0) {
    FPtr.assign(static_cast<size_t>(Value), 0);
    FLastPtr.assign(static_cast<size_t>(Value), 0);
  }
}

// An unchanged state returns at once, without touching the enabling or the focus. Otherwise the
// focus goes to the first enabled primary field, else to the control from GetFirstEditControl,
// else to the first real field after the primaries.
void TQuorSizedDialogForm::SetDialogState(TDialogState AState, bool NoFocus) {
  if (AState == fState) return;
  fState = AState;
  UpdatePrimaryControls();
  if (!NoFocus && (AState == dsEdit || AState == dsInsert || AState == dsCopy)) {
    // Slot number of the last primary field in use, from 1 to 5; with 0 the form has none and the
    // focus is not chosen here.
    int highest = 0;
    for (int i = 1; i <= 5; ++i)
      if (fPrimarys[i - 1]) highest = i;
    if (highest > 0) {
      TWinControl* pick = nullptr;
      for (int i = 1; i <= 5 && !pick; ++i)
        if (TWinControl* c = fPrimarys[i - 1]; c && c->Enabled()) pick = c;
      if (!pick) pick = GetFirstEditControl(AState);
      if (!pick) {
        TWinControl* cur = fPrimarys[highest - 1];
        // No primary field is enabled at this point, so the start control does not come round
        // again; the limit ends a circle made up of page controls, tab sheets and panels alone.
        for (int guard = 0; guard < 1000; ++guard) {
          TWinControl* next = FindNextFieldControl(cur);
          if (!next || next == fPrimarys[highest - 1]) break;
          if (!dynamic_cast<TPageControl*>(next) && !dynamic_cast<TTabSheet*>(next) &&
              !dynamic_cast<TCustomPanel*>(next)) {
            pick = next;
            break;
          }
          cur = next;
        }
      }
      if (pick) SetActiveControl(pick);
    }
  }
  // The last resort for a form that still has no active control.
  if (FDialogControl && !TQuorSizedForm::ActiveControl()) SetActiveControl(FDialogControl);
}

// Takes over the button's OnClick; a handler it had before is replaced. SetAbortBtn does the same,
// and SetCloseBtn does it for a new button.
void TQuorSizedDialogForm::SetOkBtn(TBitBtn* Value) {
  FOkBtn = Value;
  if (Value) Value->OnClick = [this](TObject* Sender) { OkBtnClicked(Sender); };
  UpdatePrimaryControls();
}

void TQuorSizedDialogForm::SetAbortBtn(TBitBtn* Value) {
  FAbortBtn = Value;
  if (Value) Value->OnClick = [this](TObject* Sender) { AbortBtnClicked(Sender); };
  UpdatePrimaryControls();
}

void TQuorSizedDialogForm::SetCloseBtn(TBitBtn* Value) {
  if (Value != FCloseBtn) {
    FCloseBtn = Value;
    if (Value) Value->OnClick = [this](TObject* Sender) { CloseBtnClicked(Sender); };
  }
  UpdatePrimaryControls();
}

// OnChange fires at each call with true, also if the flag was set already. The call ends in
// OnCheckEnabled, so that handler must not call SetChanged itself, or the two would call each
// other without end.
void TQuorSizedDialogForm::SetChanged(bool Value) {
  FChanged = Value;
  if (Value && OnChange) OnChange(this);
  UpdatePrimaryControls();
}

TWinControl* TQuorSizedDialogForm::GetPrimary(int Index) const {
  return Index >= 1 && Index <= 5 ? fPrimarys[Index - 1] : nullptr;
}

// Slots count from 1 to 5; another index is ignored here and answers null in GetPrimary.
void TQuorSizedDialogForm::SetPrimary(int Index, TWinControl* Value) {
  if (Index >= 1 && Index <= 5) fPrimarys[Index - 1] = Value;
}

void TQuorSizedDialogForm::SetPrimaryEnabled(bool V) {
  if (V == FPrimaryEnabled) return;
  FPrimaryEnabled = V;
  UpdatePrimaryControls();
}

void TQuorSizedDialogForm::SetPrimaryEnabledIsOK(bool V) {
  if (V == FPrimaryEnabledIsOK) return;
  FPrimaryEnabledIsOK = V;
  UpdatePrimaryControls();
}

bool TQuorSizedDialogForm::Editing() { return fState == dsEdit || fState == dsInsert || fState == dsCopy; }

// Filling and clearing the controls covers the primary fields in each state; reading them back
// into the record is allowed for a new or copied one alone.
bool TQuorSizedDialogForm::CanUpdatePrimaries(tUpdateDir dir, TDialogState dlgstate) const {
  if (dir == ud_set || dir == ud_clear) return true;
  return dlgstate == dsInsert || dlgstate == dsCopy;
}

bool TQuorSizedDialogForm::execute(bool ANewrec) { return execute(ANewrec ? dsInsert : dsEdit); }

bool TQuorSizedDialogForm::execute(TDialogState AState) { return execute(AState, nullptr); }

// Takes the record through the dialog: the state is set, the controls are loaded from Ptr() or
// cleared, the form shows, and on mrOk the controls are written to Ptr(). Without a record or with
// dsNone, CanExecute decides whether the form shows. True comes back for mrOk alone.
bool TQuorSizedDialogForm::execute(TDialogState AState, TQuorSizedForm* AParent) {
  SetDialogState(AState, false);
  if (Ptr() && AState != dsNone) {
    FLoading = true;
    if (AState == dsInsert) {
      // An insert may start from the record confirmed last instead of an empty one, once there is
      // a valid one.
      if (FFromLast && FLastValid)
        LoadValues(LastPtr());
      else
        NewValues(Ptr());
    } else {
      LoadValues(Ptr());
    }
    FLoading = false;
  } else if (!CanExecute()) {
    return false;
  }
  UpdatePrimaryControls();
  // Filling the controls may have fired change handlers; the user starts with an unchanged record.
  SetChanged(false);
  TModalResult r = AParent ? ShowModalParent(AParent) : ShowModal();
  const bool ok = r == mrOk;
  if (ok && Ptr() && AState != dsNone) {
    // DoOk tried the values on a copy; here they go into the real record.
    WriteValues(Ptr());
    if (FFromLast) {
      CloneValues(Ptr(), LastPtr());
      FLastValid = true;
    }
  }
  // Back to dsNone, because SetDialogState would skip a following execute with the same state.
  SetDialogState(dsNone, false);
  return ok;
}

// Tries the write on a copy: GetValues copies the record there and WriteValues puts the control
// values over it, so a refused value leaves the real record as it was. Without a record there is
// nothing to check, and true comes back without a result being set.
bool TQuorSizedDialogForm::DoOk() {
  if (FRecSize < 1) return true;
  std::vector<uint8_t> check(static_cast<size_t>(FRecSize), 0);
  // Lets handlers tell this trial from the real write in execute; it is taken back on an exception
  // as well, or later writes would pass for trials.
  fStates |= DialogStateBit(dsCheck);
  bool result = false;
  try {
    GetValues(check.data());
    result = WriteValues(check.data());
  } catch (...) {
    fStates &= static_cast<TDialogStates>(~DialogStateBit(dsCheck));
    throw;
  }
  if (result) {
    FChanged = false;
    // Needed when CloseQuery saves on the user's answer: execute writes the record back on mrOk
    // alone.
    SetModalResult(mrOk);
  }
  fStates &= static_cast<TDialogStates>(~DialogStateBit(dsCheck));
  return result;
}

void TQuorSizedDialogForm::OkBtnClicked(TObject*) {
  if (!DoOk()) return;
  if (fOKButtonClosesDialog) {
    SetModalResult(mrOk);
  } else {
    SetChanged(false);
    // DoOk has set mrOk, which would close the dialog; clearing it keeps the dialog open for
    // further changes.
    SetModalResult(mrNone);
  }
}

void TQuorSizedDialogForm::AbortBtnClicked(TObject*) {
  // Cleared first, so that CloseQuery does not ask about changes the user has just given up.
  FChanged = false;
  SetModalResult(mrAbort);
}

void TQuorSizedDialogForm::CloseBtnClicked(TObject*) { Close(); }

void TQuorSizedDialogForm::ReLoadValues() {
  FLoading = true;
  LoadValues(Ptr());
  FLoading = false;
}

bool TQuorSizedDialogForm::ReWriteValues() { return WriteValues(Ptr()); }

void TQuorSizedDialogForm::GetValues(void* e) {
  if (Ptr()) CloneValues(Ptr(), e);
}

void TQuorSizedDialogForm::SetValues(void* e) {
  if (!Ptr()) return;
  SetChanged(false);
  CloneValues(e, Ptr());
}

void TQuorSizedDialogForm::SetLastValues(void* e) {
  if (!LastPtr()) return;
  CloneValues(e, LastPtr());
  // Makes these values the starting point of the next insert if FFromLast is set.
  FLastValid = true;
}

void TQuorSizedDialogForm::GetLastValues(void* e) {
  if (LastPtr()) CloneValues(LastPtr(), e);
}

void TQuorSizedDialogForm::LoadValues(void* e) {
  SetChanged(false);
  // A handler for this step goes before the general OnUpdateValues, which learns from the
  // direction what to do. WriteValues and NewValues choose in the same way.
  if (OnLoadValues)
    OnLoadValues(this, e);
  else
    UpdateValues(ud_set, e);
}

bool TQuorSizedDialogForm::WriteValues(void* e) {
  if (OnWriteValues) {
    // Starts as true, so a handler has to act just to refuse; without a handler the write counts
    // as done.
    bool result = true;
    OnWriteValues(this, e, result);
    return result;
  }
  return UpdateValues(ud_get, e);
}

void TQuorSizedDialogForm::NewValues(void* e) {
  if (!Ptr()) return;
  // The buffer must hold FRecSize bytes. Zeroing it first gives fields that the handler leaves out
  // a defined value.
  std::memset(e, 0, static_cast<size_t>(FRecSize));
  if (OnNewValues)
    OnNewValues(this, e);
  else
    UpdateValues(ud_clear, e);
  SetChanged(false);
}

bool TQuorSizedDialogForm::UpdateValues(tUpdateDir dir, void* e) {
  bool result = true;
  if (OnUpdateValues) OnUpdateValues(this, dir, e, result);
  return result;
}

// Without a handler the bytes are copied as they are, so a record that holds pointers or strings
// needs OnCloneValues for a real copy. Null pointers and equal addresses copy nothing, and memmove
// allows overlapping buffers.
void TQuorSizedDialogForm::CloneValues(const void* src, void* dest) {
  if (OnCloneValues) {
    OnCloneValues(this, src, dest);
    return;
  }
  if (src && dest && src != dest && FRecSize > 0) std::memmove(dest, src, static_cast<size_t>(FRecSize));
}

bool TQuorSizedDialogForm::CloseQuery() {
  // mrOk comes from values already checked, so neither the inherited question nor the one about
  // saving follows.
  if (ModalResult() == mrOk) return true;
  bool result = TQuorSizedForm::CloseQuery();
  // Asked while a changed record is being edited and FChangeRequest is set. Yes saves through
  // DoOk, and a refused value keeps the dialog open; No drops the changes and closes; another
  // answer keeps it open.
  if (result && Editing() && FChanged && FChangeRequest) {
    int answer;
    if (gSaveChangesQuestion)
      answer = gSaveChangesQuestion();
    else
      answer = QuorMessageDlgHead(TranslateText("Frage", 99, 41888), TranslateText("Änderungen speichern ?", 99, 47760),
                                  mtConfirmation, MsgDlgButtons({mbYes, mbNo, mbAbort}), 0, mbYes);
    if (answer == mrYes) {
      result = DoOk();
    } else if (answer == mrNo) {
      FChanged = false;
      result = true;
    } else {
      result = false;
    }
  }
  return result;
}

void TQuorSizedDialogForm::KeyDown(uint16_t& Key, TShiftState Shift) {
  TQuorSizedForm::KeyDown(Key, Shift);
  if (fAltOEnter && (Key == 'O') && (Shift & ssAlt) && FOkBtn && FOkBtn->Enabled() && FOkBtn->Visible()) {
    // Focusing the button first makes the edited field lose the focus, so it can finish its input
    // before the click reads the values.
    if (FOkBtn->CanFocus()) FOkBtn->SetFocus();
    FOkBtn->Click();
    Key = 0;
  }
}

}  // namespace quor
