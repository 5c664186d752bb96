/*
 * Gives forms a common colour and font, reports their input and moves to the form-event master,
 * and keeps them on the screen. The overrides run the inherited handling first and then notify
 * listeners, who see the key or handled flag as the form left it. The sizing methods rest on
 * GetControlsExtent(). The no-fade setting may be changed before a window exists; CreateWnd()
 * applies it then.
 */
#include "forms/winbase.h"

#include <QApplication>
#include <QWidget>
#include <algorithm>

#include "base/Basics.h"
#include "forms/formevents.h"
#include "forms/winbasics.h"

namespace quor {

namespace {
TComponent* OwnerOrNone(TComponent* AOwner) {
  return AOwner && AOwner == Application ? nullptr : AOwner;
}
}  // namespace

TQuorBaseForm::TQuorBaseForm(TComponent* AOwner) : TForm(OwnerOrNone(AOwner)) {
  fNoFadeEffects = false;
  fRedrawActive = true;
  SetColor(static_cast<TColor>(TPavilexColors::FormColor));
  if (!IsDesigning()) ApplyAppFont(Font());
}

TQuorBaseForm::TQuorBaseForm(TComponent* AOwner, TCreateNew, int) : TForm(OwnerOrNone(AOwner)) {
  SetColor(static_cast<TColor>(TPavilexColors::FormColor));
}

void TQuorBaseForm::Loaded() {
  // Overwrites a colour that was changed after the constructor set it.
  SetColor(static_cast<TColor>(TPavilexColors::FormColor));
  TForm::Loaded();
}

void TQuorBaseForm::CreateWnd() {
  // Has to come first: ApplyNoFadeEffects() returns without effect while there is no handle.
  TForm::CreateWnd();
  if (Visible()) fRedrawActive = true;
  if (fNoFadeEffects) ApplyNoFadeEffects();
}

void TQuorBaseForm::SetNoFadeEffects(bool Value) {
  if (Value == fNoFadeEffects) return;
  fNoFadeEffects = Value;
  ApplyNoFadeEffects();
}

void TQuorBaseForm::ApplyNoFadeEffects() {
  // Window managers here take no per-window transition switch; the value is kept on the window
  // so that a manager that honours it could read it.
  if (!HandleAllocated()) return;
  fAppliedTransitions = fNoFadeEffects ? -1 : 0;
  Handle()->setProperty("quorNoTransitions", fNoFadeEffects);
}

void TQuorBaseForm::ClampToWorkArea(int& ALeft, int& ATop, int& AWidth, int& AHeight) {
  if (WindowState() == wsMaximized) return;
  TMonitor* m = Screen ? Screen->MonitorFromRect(Rect(ALeft, ATop, ALeft + AWidth, ATop + AHeight),
                                                 mdNearest)
                       : nullptr;
  if (!m) return;
  TRect wa = m->WorkareaRect();
  // Shrinking comes before moving, so the new position is worked out from the final size. Forms
  // without a sizing border keep their size and are only moved.
  if (HasSizingBorder()) {
    if (AWidth > wa.Width()) AWidth = wa.Width();
    if (AHeight > wa.Height()) AHeight = wa.Height();
  }
  // With a work area from 0 to 1920, left 1800 and width 400 become left 1520. On the near side
  // the form moves only when it lies wholly outside: left -500 becomes 0, left -100 stays.
  if (ALeft + AWidth > wa.Right) ALeft = wa.Right - AWidth;
  else if (ALeft + AWidth < wa.Left) ALeft = wa.Left;
  if (ATop + AHeight > wa.Bottom) ATop = wa.Bottom - AHeight;
  else if (ATop + AHeight < wa.Top) ATop = wa.Top;
}

void TQuorBaseForm::SizeToControls(bool AdjustWidth, bool AdjustHeight, int MarginX, int MarginY) {
  TPoint extent;
  int rightWidth = 0, bottomHeight = 0;
  GetControlsExtent(this, extent, rightWidth, bottomHeight);
  if (AdjustWidth) {
    if (HorzScrollBar().Range > 0) HorzScrollBar().Range = 0;
    // The extent already contains the form's own frame. With margin 8, controls reaching to 300, a
    // frame of 16 and 50 of right-aligned controls, the width is 8 + 316 + 50 = 374.
    SetWidth(MarginX + extent.X + rightWidth);
  }
  if (AdjustHeight) {
    if (VertScrollBar().Range > 0) VertScrollBar().Range = 0;
    SetHeight(MarginY + extent.Y + bottomHeight);
  }
}

void TQuorBaseForm::FitToControls(int MarginX, int MarginY) {
  SizeToControls(true, true, MarginX, MarginY);
  TMonitor* m = Monitor();
  if (!m) return;
  TRect wa = m->WorkareaRect();
  // The work area is applied last and wins over the minimum: a MinWidth of 2000 on a 1920 wide
  // area gives 1920.
  SetWidth(std::min(wa.Width(), std::max(Width(), Constraints().MinWidth)));
  SetHeight(std::min(wa.Height(), std::max(Height(), Constraints().MinHeight)));
}

bool TQuorBaseForm::DoMouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos) {
  bool handled = TForm::DoMouseWheel(Shift, WheelDelta, MousePos);
  FormEventsMaster().DoMouseWheel(this, Shift, WheelDelta, MousePos, handled);
  return handled;
}

void TQuorBaseForm::KeyDown(uint16_t& Key, TShiftState Shift) {
  TForm::KeyDown(Key, Shift);
  FormEventsMaster().DoKeyDown(this, Key, Shift);
}

void TQuorBaseForm::KeyPress(char16_t& Key) {
  TForm::KeyPress(Key);
  FormEventsMaster().DoKeyPress(this, Key);
}

void TQuorBaseForm::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case WM_SETREDRAW:
      if (!Visible()) {
        // Hidden: nothing to suspend; the window paints when it shows.
        fRedrawActive = true;
        return;
      }
      fRedrawActive = Message.WParam != 0;
      break;
    case WM_DISPLAYCHANGE: {
      TForm::WndProc(Message);
      int l = Left(), t = Top(), w = Width(), h = Height();
      ClampToWorkArea(l, t, w, h);
      // Compares first, so a form that already fits gets no needless SetBounds().
      if (l != Left() || t != Top() || w != Width() || h != Height()) SetBounds(l, t, w, h);
      return;
    }
    case WM_MOVE:
      TForm::WndProc(Message);
      FormEventsMaster().DoMove(this);
      return;
    case CM_ENABLEDCHANGED: {
      TForm::WndProc(Message);
      // Concerns a form embedded in a parent: when it is enabled again and no widget has the Qt
      // focus, the focus goes back to the active control if that lies in this form.
      if (Enabled() && Screen && Screen->ActiveForm() == this && !QApplication::focusWidget() &&
          Parent()) {
        TWinControl* active = Screen->ActiveControl();
        if (active && ContainsControl(active) && active->HandleAllocated())
          active->Handle()->setFocus(Qt::OtherFocusReason);
      }
      return;
    }
    default:
      break;
  }
  TForm::WndProc(Message);
}

}  // namespace quor
