/*
 * Implements a timer on top of QTimer and three controls that draw through TCanvas. The timer's
 * setters lead to UpdateTimer, which alone decides whether the QTimer runs. The panel and the
 * group box pair AdjustClientRect, which keeps room for the frame, with Paint, which draws it, so
 * a change to one usually needs a matching change in the other.
 */
#include "platform/ui/ExtCtrls.h"

#include <QFontMetrics>
#include <QTimer>

#include "platform/ui/NestedLoop.h"

namespace quor {

TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner) {}
TTimer::~TTimer() {
  if (fTimer) fTimer->stop();
}

void TTimer::SetEnabled(bool Value) {
  if (Value == fEnabled) return;
  fEnabled = Value;
  UpdateTimer();
}

void TTimer::SetInterval(unsigned Value) {
  if (Value == fInterval) return;
  fInterval = Value;
  UpdateTimer();
}

void TTimer::SetOnTimer(TNotifyEvent Value) {
  fOnTimer = std::move(Value);
  UpdateTimer();
}

bool TTimer::Running() const { return fTimer && fTimer->isActive(); }

void TTimer::UpdateTimer() {
  // Stopping first means that a new interval or handler starts the wait afresh, and that the timer
  // stays off when a condition below fails.
  if (fTimer) fTimer->stop();
  if (!fEnabled || fInterval == 0 || !fOnTimer) return;
  // Created at the first start and then reused, so the callback is connected only once.
  if (!fTimer) {
    fTimer = std::make_unique<QTimer>();
    fTimer->callOnTimeout([this] {
      THold hold(this, TRoad::Timer);
      SafeCall(this, [this] { Timer(); });
    });
  }
  fTimer->start(static_cast<int>(fInterval));
}

void TTimer::Timer() {
  if (fOnTimer) {
    TNotifyEvent handler = fOnTimer;  // the handler may replace or free the timer's event
    handler(this);
  }
}

TCustomPanel::TCustomPanel(TComponent* AOwner) : TCustomControl(AOwner) {
  SetBounds(0, 0, 185, 41);
}

// The bevel and the border take room from the client area, so their setters realign the children
// as well; alignment and caption only need a repaint.
void TCustomPanel::SetBevelOuter(TBevelCut Value) {
  fBevelOuter = Value;
  Realign();
  Invalidate();
}
void TCustomPanel::SetBevelWidth(int Value) {
  fBevelWidth = Value;
  Realign();
  Invalidate();
}
void TCustomPanel::SetBorderWidth(int Value) {
  fBorderWidth = Value;
  Realign();
  Invalidate();
}
void TCustomPanel::SetAlignment(TAlignment Value) {
  fAlignment = Value;
  Invalidate();
}
void TCustomPanel::SetShowCaption(bool Value) {
  fShowCaption = Value;
  Invalidate();
}

void TCustomPanel::AdjustClientRect(TRect& R) const {
  // With a border of 3 and a raised bevel of 2 the inset is 5, and a 185 by 41 rectangle shrinks
  // to 175 by 31. Any style but bvNone takes up the bevel width, though Paint draws edges only for
  // bvLowered and bvRaised.
  int inset = fBorderWidth + (fBevelOuter != bvNone ? fBevelWidth : 0);
  R.Left += inset;
  R.Top += inset;
  R.Right -= inset;
  R.Bottom -= inset;
}

void TCustomPanel::Paint() {
  TCanvas& c = Canvas();
  TRect r = Rect(0, 0, Width(), Height());
  if (fBevelOuter == bvLowered || fBevelOuter == bvRaised) {
    TColor tl = fBevelOuter == bvRaised ? clBtnHighlight : clBtnShadow;
    TColor br = fBevelOuter == bvRaised ? clBtnShadow : clBtnHighlight;
    // Each pass draws one ring, a pixel further in than the last: up the left side and along the
    // top in one colour, then down the right side and back along the bottom in the other.
    for (int i = 0; i < fBevelWidth; ++i) {
      c.Pen().Color = tl;
      c.MoveTo(r.Left + i, r.Bottom - 1 - i);
      c.LineTo(r.Left + i, r.Top + i);
      c.LineTo(r.Right - 1 - i, r.Top + i);
      c.Pen().Color = br;
      c.LineTo(r.Right - 1 - i, r.Bottom - 1 - i);
      c.LineTo(r.Left + i, r.Bottom - 1 - i);
    }
  }
  if (fShowCaption && !Caption().empty()) {
    c.Brush().Style = bsClear;
    c.Font().Assign(Font());
    uint32_t flags = DT_SINGLELINE | DT_VCENTER |
                     (fAlignment == taCenter ? DT_CENTER : fAlignment == taRightJustify ? DT_RIGHT : DT_LEFT);
    TRect tr = ClientRect();
    c.DrawText(Caption(), tr, flags);
  }
}

TGroupBox::TGroupBox(TComponent* AOwner) : TCustomControl(AOwner) { SetBounds(0, 0, 185, 105); }

int TGroupBox::CaptionHeight() const {
  QFontMetrics fm(Font().ToQFont());
  return fm.height();
}

void TGroupBox::AdjustClientRect(TRect& R) const {
  R.Left += 2;
  // The caption's full height is kept free at the top; without one, 2 pixels leave room for the
  // two frame lines.
  R.Top += Caption().empty() ? 2 : CaptionHeight();
  R.Right -= 2;
  R.Bottom -= 2;
}

void TGroupBox::Paint() {
  TCanvas& c = Canvas();
  // Puts the frame's top line at the caption's middle: a caption 16 high gives 8.
  const int top = Caption().empty() ? 0 : CaptionHeight() / 2;
  // An etched frame: a shadow line with a highlight line inside it.
  c.Brush().Style = bsClear;
  c.Pen().Color = clBtnShadow;
  c.Rectangle(Rect(0, top, Width() - 1, Height() - 1));
  c.Pen().Color = clBtnHighlight;
  c.Rectangle(Rect(1, top + 1, Width(), Height()));
  if (Caption().empty()) return;
  c.Font().Assign(Font());
  // The caption goes over the frame line, hence a solid brush in the control's own colour. The
  // font is set before measuring so that the width fits the text.
  c.Brush().Style = bsSolid;
  c.Brush().Color = Color();
  const int w = c.TextWidth(Caption());
  TRect tr = Rect(8, 0, 8 + w, CaptionHeight());
  c.DrawText(Caption(), tr, DT_SINGLELINE | DT_LEFT | DT_NOPREFIX);
}

TPaintBox::TPaintBox(TComponent* AOwner) : TGraphicControl(AOwner) { SetBounds(0, 0, 105, 105); }

void TPaintBox::Paint() {
  if (OnPaint) OnPaint(this);
}

}  // namespace quor
