/*
 * Scrolls by moving the child controls themselves: each bar keeps a range and a position, and
 * SetBarPosition clamps a requested position, stores it and shifts the children by the difference.
 * Bar setters, scroll messages and ScrollInView go through it. Aligning or resizing leads to
 * CalcAutoRange, which takes the ranges from the children and then clamps both positions again.
 * Bar visibility and ClientRect are derived from the ranges, so the ranges must be current before
 * the client size is used.
 */
#include "platform/ui/ScrollBox.h"

#include <algorithm>

namespace quor {

bool TScrollBoxBar::IsScrollBarVisible() const {
  return fOwner && fRange > fOwner->VisibleExtent(*this);
}

void TScrollBoxBar::SetPosition(int Value) {
  if (fOwner) fOwner->SetBarPosition(*this, Value);
}

TScrollBox::TScrollBox(TComponent* AOwner) : TWinControl(AOwner) {
  SetBounds(0, 0, 185, 41);
  fHorz.fOwner = this;
  fHorz.fKind = sbHorizontal;
  fVert.fOwner = this;
  fVert.fKind = sbVertical;
  SetTabStop(false);
}

void TScrollBox::SetAutoScroll(bool Value) {
  fAutoScroll = Value;
  Realign();
}

void TScrollBox::SetBorderSingle(bool Value) {
  fBorderSingle = Value;
  Realign();
  Invalidate();
}

// Works from the raw ranges because IsScrollBarVisible calls this method; asking it here would
// recurse without end.
int TScrollBox::VisibleExtent(const TScrollBoxBar& Bar) const {
  int border = fBorderSingle ? 2 : 0;
  if (Bar.fKind == sbVertical) {
    int h = Height() - border;
    // One bar can bring up the other: in a bordered box of 185 x 41, ranges of 200 across and 30
    // down give h = 39, but 200 > 183 takes off 17, and 30 > 22 then shows the vertical bar too.
    if (fHorz.fRange > Width() - border - (fVert.fRange > h ? cScrollBarSize : 0)) h -= cScrollBarSize;
    return h;
  }
  int w = Width() - border;
  if (fVert.fRange > Height() - border) w -= cScrollBarSize;
  return w;
}

TRect TScrollBox::ClientRect() const {
  TRect r = Rect(0, 0, Width(), Height());
  if (fBorderSingle) r = Rect(1, 1, Width() - 1, Height() - 1);
  if (fVert.IsScrollBarVisible()) r.Right -= cScrollBarSize;
  if (fHorz.IsScrollBarVisible()) r.Bottom -= cScrollBarSize;
  // In a box too small for its border and bars this leaves an empty rectangle instead of a
  // negative size.
  if (r.Right < r.Left) r.Right = r.Left;
  if (r.Bottom < r.Top) r.Bottom = r.Top;
  return r;
}

void TScrollBox::AlignControls(TControl* AControl, TRect& R) {
  // Aligned children lie on the scrolled content.
  R.Left -= fHorz.fPosition;
  R.Top -= fVert.fPosition;
  TWinControl::AlignControls(AControl, R);
  CalcAutoRange();
}

void TScrollBox::CalcAutoRange() {
  // SetBarPosition moves children, which can lead back here through AlignControls; the flag ends
  // such a nested call and also keeps SetBarPosition from recomputing the ranges.
  if (fUpdatingRange) return;
  fUpdatingRange = true;
  UpdateRange();
  // A shrunken range pulls the position back.
  SetBarPosition(fVert, fVert.fPosition);
  SetBarPosition(fHorz, fHorz.fPosition);
  fUpdatingRange = false;
}

void TScrollBox::UpdateRange() {
  int right = 0, bottom = 0, rightAligned = 0, bottomAligned = 0;
  TRect client = ClientRect();
  if (fAutoScroll) {
    for (int i = 0; i < ControlCount(); ++i) {
      TControl* c = Controls(i);
      if (!c->Visible()) continue;
      switch (c->Align()) {
        // Edge-aligned children count with their size, since their position follows the box and
        // not the content.
        case alBottom: bottomAligned += c->Height(); break;
        case alRight: rightAligned += c->Width(); break;
        case alClient: break;
        default:
          // Adding the position undoes the scroll: a child at Left -20, 100 wide, with position 50
          // and client.Left 1 reaches to 129 on the content.
          right = std::max(right, c->Left() + c->Width() + fHorz.fPosition - client.Left);
          bottom = std::max(bottom, c->Top() + c->Height() + fVert.fPosition - client.Top);
          break;
      }
    }
    fHorz.fRange = right + rightAligned;
    fVert.fRange = bottom + bottomAligned;
  }
}

void TScrollBox::SetBarPosition(TScrollBoxBar& Bar, int Value) {
  // Children may have moved since the last alignment.
  if (!fUpdatingRange) UpdateRange();
  TRect client = ClientRect();
  int visible = Bar.fKind == sbVertical ? client.Height() : client.Width();
  int maxPos = std::max(0, Bar.fRange - visible);
  Value = std::clamp(Value, 0, maxPos);
  // Old minus new, so going from 0 to 20 moves the children by -20.
  int delta = Bar.fPosition - Value;
  if (delta == 0) return;
  Bar.fPosition = Value;
  if (Bar.fKind == sbVertical)
    ScrollBy(0, delta);
  else
    ScrollBy(delta, 0);
  Invalidate();
}

void TScrollBox::ScrollBy(int DeltaX, int DeltaY) {
  // Holds alignment back until all children have moved; a pass in between would combine the new
  // position with old child bounds.
  DisableAlign();
  for (int i = 0; i < ControlCount(); ++i) {
    TControl* c = Controls(i);
    c->SetBounds(c->Left() + DeltaX, c->Top() + DeltaY, c->Width(), c->Height());
  }
  EnableAlign();
}

void TScrollBox::ScrollInView(TControl* AControl) {
  if (!AControl || AControl->Parent() != this) return;
  TRect client = ClientRect();
  // When the child ends below the view, the smaller distance wins, so one taller than the view
  // shows its top: with a client of 1 to 40, a child at 50 that is 100 high scrolls by min(49,
  // 110) = 49.
  if (AControl->Top() < client.Top)
    SetBarPosition(fVert, fVert.fPosition + AControl->Top() - client.Top);
  else if (AControl->Top() + AControl->Height() > client.Bottom)
    SetBarPosition(fVert, fVert.fPosition + std::min(AControl->Top() - client.Top,
                                                     AControl->Top() + AControl->Height() - client.Bottom));
  if (AControl->Left() < client.Left)
    SetBarPosition(fHorz, fHorz.fPosition + AControl->Left() - client.Left);
  else if (AControl->Left() + AControl->Width() > client.Right)
    SetBarPosition(fHorz, fHorz.fPosition + std::min(AControl->Left() - client.Left,
                                                     AControl->Left() + AControl->Width() - client.Right));
}

void TScrollBox::WndProc(TMessage& Message) {
  if (Message.Msg == WM_VSCROLL || Message.Msg == WM_HSCROLL) {
    TScrollBoxBar& bar = Message.Msg == WM_VSCROLL ? fVert : fHorz;
    TRect client = ClientRect();
    int page = Message.Msg == WM_VSCROLL ? client.Height() : client.Width();
    int pos = bar.fPosition;
    switch (static_cast<int>(Message.WParam & 0xFFFF)) {
      case SB_LINEUP: pos -= bar.fIncrement; break;
      case SB_LINEDOWN: pos += bar.fIncrement; break;
      case SB_PAGEUP: pos -= page; break;
      case SB_PAGEDOWN: pos += page; break;
      case SB_THUMBPOSITION:
      case SB_THUMBTRACK: pos = static_cast<int>((Message.WParam >> 16) & 0xFFFF); break;
      case SB_TOP: pos = 0; break;
      case SB_BOTTOM: pos = bar.fRange; break;
      default: break;
    }
    SetBarPosition(bar, pos);
    Message.Result = 0;
    Scrolled();
    return;
  }
  TWinControl::WndProc(Message);
}

void TScrollBox::Resize() {
  TWinControl::Resize();
  CalcAutoRange();
}

void TScrollBox::PaintWindow(TCanvas& C) {
  TWinControl::PaintWindow(C);
  if (fBorderSingle) {
    C.Brush().Color = clBtnShadow;
    C.FrameRect(Rect(0, 0, Width(), Height()));
  }
  TRect client = ClientRect();
  auto drawBar = [&](const TScrollBoxBar& bar, TRect track) {
    C.Brush().Color = clBtnFace;
    C.Brush().Style = bsSolid;
    C.FillRect(track);
    int len = bar.fKind == sbVertical ? track.Height() : track.Width();
    int visible = bar.fKind == sbVertical ? client.Height() : client.Width();
    if (bar.fRange <= 0 || len <= 0) return;
    // With a track and view of 100 and a range of 400 the thumb is 25 long; position 150 of 300
    // puts it at 75 * 150 / 300 = 37.
    int thumb = std::max(8, len * visible / bar.fRange);
    int at = (len - thumb) * bar.fPosition / std::max(1, bar.fRange - visible);
    C.Brush().Color = clBtnShadow;
    if (bar.fKind == sbVertical)
      C.FillRect(Rect(track.Left + 3, track.Top + at, track.Right - 3, track.Top + at + thumb));
    else
      C.FillRect(Rect(track.Left + at, track.Top + 3, track.Left + at + thumb, track.Bottom - 3));
  };
  if (fVert.IsScrollBarVisible()) drawBar(fVert, Rect(client.Right, client.Top, client.Right + cScrollBarSize, client.Bottom));
  if (fHorz.IsScrollBarVisible()) drawBar(fHorz, Rect(client.Left, client.Bottom, client.Right, client.Bottom + cScrollBarSize));
}

}  // namespace quor
