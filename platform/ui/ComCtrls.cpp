/*
 * Shows the active one of several sheets and draws the tabs above it. There is no separate page
 * list: sheets are found by scanning the child controls, so page indexes follow child order.
 * Changes to a sheet's parent or tab visibility are reported to SheetChanged, which repairs the
 * active page, while SetActivePage does the switching. Painting and mouse hits both rely on
 * TabRect.
 */
#include "platform/ui/ComCtrls.h"

#include <algorithm>

namespace quor {

// Starts hidden; SetActivePage shows the sheet once it becomes active.
TTabSheet::TTabSheet(TComponent* AOwner) : TWinControl(AOwner) { SetVisible(false); }

TTabSheet::~TTabSheet() {
  Destroying();
  if (TPageControl* pc = PageControl()) {
    // Detaching comes first: SheetChanged then finds that the active sheet has left and drops its
    // pointer, which would otherwise dangle.
    SetParent(nullptr);
    pc->SheetChanged(nullptr);
  }
}

TPageControl* TTabSheet::PageControl() const { return dynamic_cast<TPageControl*>(Parent()); }

void TTabSheet::SetPageControl(TPageControl* Value) {
  TPageControl* old = PageControl();
  SetParent(Value);
  // Told after the move, since the old page control recognises a departed sheet by its new parent.
  if (old) old->SheetChanged(nullptr);
  if (Value) Value->SheetChanged(this);
}

void TTabSheet::SetTabVisible(bool Value) {
  if (Value == fTabVisible) return;
  fTabVisible = Value;
  if (TPageControl* pc = PageControl()) pc->SheetChanged(this);
}

int TTabSheet::PageIndex() const {
  TPageControl* pc = PageControl();
  if (!pc) return -1;
  for (int i = 0; i < pc->PageCount(); ++i)
    if (pc->Pages(i) == this) return i;
  return -1;
}

TPageControl::TPageControl(TComponent* AOwner) : TWinControl(AOwner) {
  SetBounds(0, 0, 289, 193);
  SetTabStop(true);
}

int TPageControl::PageCount() const {
  int n = 0;
  for (int i = 0; i < ControlCount(); ++i)
    if (dynamic_cast<TTabSheet*>(Controls(i))) ++n;
  return n;
}

// Counts only the children that are sheets. An index out of range gives null, so
// SetActivePageIndex(-1) leaves no page active.
TTabSheet* TPageControl::Pages(int Index) const {
  int n = 0;
  for (int i = 0; i < ControlCount(); ++i)
    if (auto* s = dynamic_cast<TTabSheet*>(Controls(i))) {
      if (n == Index) return s;
      ++n;
    }
  return nullptr;
}

int TPageControl::ActivePageIndex() const { return fActivePage ? fActivePage->PageIndex() : -1; }

void TPageControl::SetActivePageIndex(int Index) { SetActivePage(Pages(Index)); }

void TPageControl::SetActivePage(TTabSheet* Page) {
  // A sheet of another page control is ignored; null is allowed and hides all sheets.
  if (Page && Page->PageControl() != this) return;
  if (Page == fActivePage) return;
  fActivePage = Page;
  for (int i = 0; i < PageCount(); ++i) Pages(i)->SetVisible(Pages(i) == Page);
  Realign();
  Invalidate();
  // Also fires for changes made by code, including those SheetChanged makes.
  if (OnChange) OnChange(this);
}

// The order matters: first forget an active sheet that has left, then adopt the reported sheet if
// none is active, then leave an active sheet whose tab was hidden for the first visible one, or
// for none. A null Sheet, as sent on removal, selects no replacement.
void TPageControl::SheetChanged(TTabSheet* Sheet) {
  if (fActivePage && fActivePage->PageControl() != this) fActivePage = nullptr;
  if (!fActivePage && Sheet && Sheet->TabVisible()) SetActivePage(Sheet);
  if (fActivePage && !fActivePage->TabVisible()) {
    TTabSheet* next = nullptr;
    for (int i = 0; i < PageCount() && !next; ++i)
      if (Pages(i)->TabVisible()) next = Pages(i);
    SetActivePage(next);
  }
  Realign();
  Invalidate();
}

void TPageControl::SetOwnerDraw(bool Value) {
  fOwnerDraw = Value;
  Invalidate();
}

void TPageControl::AdjustClientRect(TRect& R) const {
  R.Top += fTabHeight;
  R.Left += 2;
  R.Right -= 2;
  R.Bottom -= 2;
}

void TPageControl::AlignControls(TControl* AControl, TRect& R) {
  // Hidden sheets are sized too, so a sheet already fits when it is shown.
  for (int i = 0; i < PageCount(); ++i) Pages(i)->SetBoundsRect(R);
  TWinControl::AlignControls(AControl, R);
}

// Adds up the widths of the visible tabs before Index. Captions 30 and 40 pixels wide give tabs
// from 2 to 48 and from 48 to 104; a hidden tab takes no room.
TRect TPageControl::TabRect(int Index) {
  int x = 2;
  for (int i = 0; i < PageCount(); ++i) {
    TTabSheet* s = Pages(i);
    if (!s->TabVisible()) {
      if (i == Index) return {};
      continue;
    }
    int w = Canvas().TextWidth(s->Caption()) + 16;
    if (i == Index) return Rect(x, 2, x + w, fTabHeight);
    x += w;
  }
  return {};
}

void TPageControl::PaintWindow(TCanvas& C) {
  TWinControl::PaintWindow(C);
  C.Pen().Color = clBtnShadow;
  C.Brush().Style = bsClear;
  // The frame starts one row above the tabs' lower bound, so they join it.
  C.Rectangle(Rect(0, fTabHeight - 1, Width(), Height()));
  for (int i = 0; i < PageCount(); ++i) {
    TRect r = TabRect(i);
    if (r.IsEmpty()) continue;
    bool active = Pages(i) == fActivePage;
    // The handler replaces the whole drawing of the tab; the frame is already there.
    if (fOwnerDraw && OnDrawTab) {
      OnDrawTab(this, i, r, active);
      continue;
    }
    C.Brush().Style = bsSolid;
    C.Brush().Color = active ? clWindow : clBtnFace;
    C.Rectangle(r);
    C.Brush().Style = bsClear;
    TRect tr = r;
    C.DrawText(Pages(i)->Caption(), tr, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
  }
}

void TPageControl::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  TWinControl::MouseDown(Button, Shift, X, Y);
  if (Button != mbLeft) return;
  for (int i = 0; i < PageCount(); ++i)
    if (TabRect(i).Contains({X, Y})) {
      SetActivePage(Pages(i));
      // Stops here because OnChange has run and may have changed the sheets.
      return;
    }
}

}  // namespace quor
