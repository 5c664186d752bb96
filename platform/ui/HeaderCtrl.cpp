/*
 * Keeps a row of sections laid end to end from x 0, paints them, and turns left-button input into
 * either a section click or a width drag. A press chooses between the two: near a divider it sets
 * fDragging, otherwise fPressed, and the release clears that state before it calls the handler.
 * Index and Left are derived from the vector order and the widths by UpdateLefts, so hit tests and
 * painting rely on it having run since the last change.
 */
#include "platform/ui/HeaderCtrl.h"

#include <algorithm>

namespace quor {

THeaderControl::THeaderControl(TComponent* AOwner) : TCustomControl(AOwner) {
  SetBounds(0, 0, 200, 17);
  SetAlign(alTop);
}

// The reference points into the vector, so a later AddSection or ClearSections can leave it
// dangling.
THeaderSection& THeaderControl::AddSection() {
  fSections.emplace_back();
  UpdateLefts();
  Invalidate();
  return fSections.back();
}

void THeaderControl::ClearSections() {
  fSections.clear();
  fPressed = fDragging = -1;
  Invalidate();
}

void THeaderControl::SetSectionWidth(int Index, int Width) {
  Sections(Index).Width = std::max(Width, 0);
  UpdateLefts();
  Invalidate();
}

void THeaderControl::UpdateLefts() {
  int x = 0;
  for (size_t i = 0; i < fSections.size(); ++i) {
    fSections[i].Index = static_cast<int>(i);
    fSections[i].Left = x;
    x += fSections[i].Width;
  }
}

int THeaderControl::SectionAt(int X) const {
  for (const THeaderSection& s : fSections)
    if (X >= s.Left && X < s.Right()) return s.Index;
  return -1;
}

int THeaderControl::DividerAt(int X) const {
  // The first match wins where bands overlap: with widths 50 and 2 the dividers are at 50 and 52,
  // and x 51 gives section 0.
  for (const THeaderSection& s : fSections)
    if (X >= s.Right() - 3 && X <= s.Right() + 3) return s.Index;
  return -1;
}

void THeaderControl::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  TCustomControl::MouseDown(Button, Shift, X, Y);
  if (Button != mbLeft) return;
  // Callers can change Width through Sections() without a new layout, so Left is refreshed before
  // the hit test.
  UpdateLefts();
  fDragging = DividerAt(X);
  if (fDragging >= 0) {
    fDragStartX = X;
    fDragStartWidth = Sections(fDragging).Width;
    return;
  }
  fPressed = SectionAt(X);
  Invalidate();
}

void THeaderControl::MouseMove(TShiftState Shift, int X, int Y) {
  TCustomControl::MouseMove(Shift, X, Y);
  if (fDragging < 0) return;
  // Measured from the press, not from the previous move, so clamping at 0 adds up no error: 100
  // wide, pressed at 98 and moved to 128, gives 130.
  SetSectionWidth(fDragging, fDragStartWidth + X - fDragStartX);
}

void THeaderControl::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
  TCustomControl::MouseUp(Button, Shift, X, Y);
  if (fDragging >= 0) {
    int i = fDragging;
    // Cleared before the handler runs, so a mouse move arriving meanwhile resizes nothing.
    fDragging = -1;
    SetSectionWidth(i, fDragStartWidth + X - fDragStartX);
    if (OnSectionResize) OnSectionResize(this, Sections(i));
    return;
  }
  int i = fPressed;
  fPressed = -1;
  Invalidate();
  // A click needs press and release in the same section; the test for i >= 0 keeps two misses (-1
  // and -1) from counting as a match.
  if (i >= 0 && i == SectionAt(X) && OnSectionClick) OnSectionClick(this, Sections(i));
}

void THeaderControl::Paint() {
  TCanvas& c = Canvas();
  c.Brush().Color = clBtnFace;
  c.FillRect(ClientRect());
  UpdateLefts();
  for (THeaderSection& s : fSections) {
    TRect r = Rect(s.Left, 0, s.Right(), ClientHeight());
    // An owner-drawn section without a handler falls through to the plain text drawing.
    if (s.Style == hsOwnerDraw && OnDrawSection) {
      OnDrawSection(this, s, r, s.Index == fPressed);
      continue;
    }
    c.Pen().Color = clBtnShadow;
    c.MoveTo(r.Right - 1, r.Top);
    c.LineTo(r.Right - 1, r.Bottom);
    TRect t = Rect(r.Left + 4, r.Top, r.Right - 4, r.Bottom);
    uint32_t align = s.Alignment == taRightJustify ? DT_RIGHT : s.Alignment == taCenter ? DT_CENTER : DT_LEFT;
    c.Brush().Style = bsClear;
    c.DrawText(s.Text, t, align | DT_VCENTER | DT_SINGLELINE);
    c.Brush().Style = bsSolid;
  }
}

}  // namespace quor
