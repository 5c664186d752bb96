/*
 * Gives a control a scrollable content area inside an optional frame. The content size and the
 * scroll position decide, in UpdateScrollbars, which of two child scroll bars are needed, their
 * ranges and their places. Scroll messages, wheel turns, pans and moved bars all end in
 * SetScrollPos, which clamps the position and then updates the bars again. The bars exist once
 * CreateWnd has run; a content change reported earlier is remembered and worked out there. The
 * client area starts at (0, 0) inside the frame, so an event filter moves mouse positions by the
 * frame's width.
 */
#include "controls/ScrollingControl.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QScrollBar>
#include <QWidget>
#include <algorithm>

#include "controls/ScrollingWidget.h"
#include "platform/ui/SystemMetrics.h"

namespace quor {

namespace {

// The window's mouse events arrive in window coordinates; with a frame the client area starts
// inside it, so the events are handed on shifted into client coordinates.
class MouseOffsetFilter : public QObject {
 public:
  explicit MouseOffsetFilter(TScrollingCustomControl* Owner) : fOwner(Owner) {}
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    const int b = fOwner->BorderSize();
    // The shifted event is sent to the same widget and so comes through this filter again;
    // fForwarding lets it pass, where a second shift and endless recursion would follow.
    if (fForwarding || b == 0) return false;
    switch (Event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove: {
        auto* e = static_cast<QMouseEvent*>(Event);
        // With a border of 1, a press at (10, 5) is handed on as (9, 4). The scene and global
        // positions stay, as they do not depend on the client origin.
        QPointF local = e->position() - QPointF(b, b);
        QMouseEvent shifted(e->type(), local, e->scenePosition(), e->globalPosition(), e->button(), e->buttons(),
                            e->modifiers());
        fForwarding = true;
        QCoreApplication::sendEvent(Watched, &shifted);
        fForwarding = false;
        // The receiver answered the copy, so its answer is carried back to the event Qt is
        // delivering.
        e->setAccepted(shifted.isAccepted());
        return true;
      }
      case QEvent::ToolTip: {
        auto* h = static_cast<QHelpEvent*>(Event);
        QHelpEvent shifted(QEvent::ToolTip, h->pos() - QPoint(b, b), h->globalPos());
        fForwarding = true;
        QCoreApplication::sendEvent(Watched, &shifted);
        fForwarding = false;
        return true;
      }
      default: return false;
    }
  }

 private:
  TScrollingCustomControl* fOwner;
  bool fForwarding = false;
};

}  // namespace

TScrollingCustomControl::TScrollingCustomControl(TComponent* AOwner) : TCustomControl(AOwner) {}

TScrollingCustomControl::~TScrollingCustomControl() = default;

void TScrollingCustomControl::SetBorderStyle(TBorderStyle Value) {
  if (fBorderStyle == Value) return;
  fBorderStyle = Value;
  // The client area changes size: lay out as after a resize of the window.
  if (HasWindow()) SetBounds(Left(), Top(), Width(), Height());
  Invalidate();
}

// A clear brush makes Rectangle draw the outline alone and leaves the content under it. The canvas
// goes back with a solid brush, but with the pen as set here.
void TScrollingCustomControl::PaintBorder(TCanvas& C) {
  if (BorderSize() == 0) return;
  C.Brush().Style = bsClear;
  C.Pen().Color = clWindowFrame;
  C.Pen().Width = 1;
  C.Rectangle(Rect(0, 0, Width(), Height()));
  C.Brush().Style = bsSolid;
}

void TScrollingCustomControl::CreateWnd() {
  TCustomControl::CreateWnd();
  QWidget* w = Widget();
  // The control owns the filter. Qt drops a destroyed filter object from the widget's list, so a
  // window that outlives the control no longer calls it.
  fMouseOffsetFilter = std::make_unique<MouseOffsetFilter>(this);
  w->installEventFilter(fMouseOffsetFilter.get());
  fHBar = new QuorScrollBar(Qt::Horizontal, w);
  fVBar = new QuorScrollBar(Qt::Vertical, w);
  fHBar->hide();
  fVBar->hide();
  // The window may outlive the control (it is deleted once no hold stands); a moved bar then
  // reaches nothing.
  std::weak_ptr<void> alive = AliveToken();
  for (QScrollBar* bar : {fHBar, fVBar}) {
    const bool horizontal = bar == fHBar;
    QObject::connect(bar, &QScrollBar::valueChanged, w, [this, alive, horizontal](int v) {
      // UpdateScrollbars moves the bars itself; reacting to that would call SetScrollPos with one
      // bar updated and the other not.
      if (alive.expired() || fSyncingBars) return;
      THold hold(this, TRoad::Signal);
      SafeCall(this, [&] { SetScrollPos(horizontal ? TPoint{v, fScrollPos.Y} : TPoint{fScrollPos.X, v}); });
    });
    QObject::connect(bar, &QScrollBar::sliderPressed, w, [this, alive] {
      if (!alive.expired()) fDraggingSB = true;
    });
    QObject::connect(bar, &QScrollBar::sliderReleased, w, [this, alive] {
      if (!alive.expired()) fDraggingSB = false;
    });
  }
  if (fNeedContentSizeChangedOnCreateWnd)
    ContentSizeChanged();
  else
    UpdateScrollbars();
}

void TScrollingCustomControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
  TCustomControl::SetBounds(ALeft, ATop, AWidth, AHeight);
  UpdateScrollbars();
}

// The right and bottom edges alone move, as client coordinates begin inside the frame. With a
// width of 200, a border of 1 and a vertical bar 17 wide, Right goes 200, 198, 181. The max calls
// keep a tiny control from getting a negative size.
void TScrollingCustomControl::AdjustClientRect(TRect& R) const {
  const int b = BorderSize();
  R.Right = std::max(R.Left, R.Right - 2 * b);
  R.Bottom = std::max(R.Top, R.Bottom - 2 * b);
  if (fHasVBar) R.Right = std::max(R.Left, R.Right - VerticalScrollBarWidth());
  if (fHasHBar) R.Bottom = std::max(R.Top, R.Bottom - HorizontalScrollBarHeight());
}

void TScrollingCustomControl::GetContentClientRect(TRect& R) { R = ClientRect(); }

int TScrollingCustomControl::GetPageHeight() {
  TRect r;
  GetContentClientRect(r);
  return r.Height();
}

void TScrollingCustomControl::CalcContentSize(TPoint& Size) { Size = {0, 0}; }

// The upper limit is applied first and is at least 0, so the result lies in 0..max, and is 0 when
// the content fits.
void TScrollingCustomControl::ClampScrollPos(TPoint& Pos, bool) {
  TPoint m = GetMaxScrollPos();
  Pos.X = std::max(std::min(Pos.X, m.X), 0);
  Pos.Y = std::max(std::min(Pos.Y, m.Y), 0);
}

TPoint TScrollingCustomControl::GetMaxScrollPos() {
  TRect r;
  GetContentClientRect(r);
  return {std::max(0, fContentSize.X - r.Width()), std::max(0, fContentSize.Y - r.Height())};
}

// Clamps a copy and leaves fScrollPos alone: with 300 stored, a window grown until the maximum is
// 250 reads 250, and reads 300 again once it shrinks back, unless SetScrollPos ran in between.
TPoint TScrollingCustomControl::ScrollPos() {
  TPoint p = fScrollPos;
  ClampScrollPos(p, false);
  return p;
}

void TScrollingCustomControl::SetScrollPos(TPoint Value) {
  fScrollPos = Value;
  ClampScrollPos(fScrollPos, true);
  UpdateScrollbars();
}

void TScrollingCustomControl::ContentSizeChanged() {
  if (!HasWindow()) {
    fNeedContentSizeChangedOnCreateWnd = true;
    return;
  }
  fNeedContentSizeChangedOnCreateWnd = false;
  CalcContentSize(fContentSize);
  UpdateScrollbars();
}

void TScrollingCustomControl::SetShowScrollbarsIfNeeded(bool Value) {
  if (fShowScrollbarsIfNeeded == Value) return;
  fInSetShowScrollbarsIfNeeded = true;
  fShowScrollbarsIfNeeded = Value;
  UpdateScrollbars();
  fInSetShowScrollbarsIfNeeded = false;
}

// Works out the view from the size without bars, since each bar takes room from the other
// direction. With 200 by 100 inside, bars of 17 and content of 190 by 300, the width fits at
// first; the vertical bar cuts it to 183, so the horizontal one is needed too and the height drops
// to 83.
void TScrollingCustomControl::UpdateScrollbars() {
  if (!HasWindow() || !fHBar) return;
  TPoint pos = ScrollPos();
  const int hh = HorizontalScrollBarHeight(), vw = VerticalScrollBarWidth();
  int w = std::max(0, ClientWidth()), h = std::max(0, ClientHeight());
  const int inner = 2 * BorderSize();
  // ClientHeight and ClientWidth leave out the bars shown now, so their room is added back, but
  // not beyond the inside of the frame.
  if (fHasHBar && h + hh <= Height() - inner) h += hh;
  if (fHasVBar && w + vw <= Width() - inner) w += vw;
  bool needH = false;
  if (w < fContentSize.X) {
    needH = true;
    h -= hh;
  }
  if (h < fContentSize.Y) w -= vw;
  // A second look at the width is enough: it shrinks only when the vertical bar is needed already,
  // so losing more height changes nothing there.
  if (w < fContentSize.X && !needH) {
    needH = true;
    h -= hh;
  }
  // Need is kept apart from showing: the wheel goes by these two, so it still scrolls when the
  // bars are switched off.
  fNeedsHorizontalScrollbar = w < fContentSize.X;
  fNeedsVerticalScrollbar = h < fContentSize.Y;
  bool showH = fShowScrollbarsIfNeeded && fNeedsHorizontalScrollbar;
  bool showV = fShowScrollbarsIfNeeded && fNeedsVerticalScrollbar;
  bool changed = showH != fHasHBar || showV != fHasVBar;
  fHasHBar = showH;
  fHasVBar = showV;
  fSyncingBars = true;
  fHBar->setRange(0, std::max(0, fContentSize.X - std::max(w, 0)));
  fHBar->setPageStep(std::max(w, 1));
  fHBar->setSingleStep(fScrollStepX);
  fHBar->setValue(pos.X);
  fVBar->setRange(0, std::max(0, fContentSize.Y - std::max(h, 0)));
  fVBar->setPageStep(std::max(h, 1));
  fVBar->setSingleStep(fScrollStepY);
  fVBar->setValue(pos.Y);
  fSyncingBars = false;
  PlaceScrollbars();
  if (changed) Invalidate();
}

// The bars are children of the whole window, so their places count the frame. When both show, each
// stops short of the shared corner: at 200 by 100 with no border and bars of 17, the horizontal
// one is 183 long and the vertical one 83.
void TScrollingCustomControl::PlaceScrollbars() {
  const int hh = HorizontalScrollBarHeight(), vw = VerticalScrollBarWidth();
  fHBar->setVisible(fHasHBar);
  fVBar->setVisible(fHasVBar);
  const int b = BorderSize(), w = Width() - 2 * b, h = Height() - 2 * b;
  if (fHasHBar) fHBar->setGeometry(b, b + h - hh, w - (fHasVBar ? vw : 0), hh);
  if (fHasVBar) fVBar->setGeometry(b + w - vw, b, vw, h - (fHasHBar ? hh : 0));
}

void TScrollingCustomControl::ScrollMessage(bool Horizontal, int Code, int Pos) {
  TPoint pos = ScrollPos();
  TRect r;
  GetContentClientRect(r);
  int max = Horizontal ? std::max(0, fContentSize.X - r.Width()) : std::max(0, fContentSize.Y - r.Height());
  int step = Horizontal ? fScrollStepX : fScrollStepY;
  int v = Horizontal ? pos.X : pos.Y;
  // Any code other than SB_THUMBTRACK ends a drag. A value out of range needs no check here, as
  // SetScrollPos clamps it.
  fDraggingSB = false;
  switch (Code) {
    case SB_LINEUP: v -= step; break;
    case SB_LINEDOWN: v += step; break;
    case SB_PAGEUP: v -= GetPageHeight(); break;
    case SB_PAGEDOWN: v += GetPageHeight(); break;
    case SB_THUMBTRACK: fDraggingSB = true; v = Pos; break;
    case SB_THUMBPOSITION: v = Pos; break;
    case SB_TOP: v = 0; break;
    case SB_BOTTOM: v = max; break;
    default: break;
  }
  if (Horizontal)
    pos.X = v;
  else
    pos.Y = v;
  SetScrollPos(pos);
}

// Moves one step per message, whatever the size of the delta, and along one axis: vertical by
// default, horizontal when Shift alone is held or when only the width overflows. Answers 1 if the
// position changed, 0 at an edge.
intptr_t TScrollingCustomControl::WheelMessage(int WheelDelta, bool ShiftOnly, TPoint MousePos) {
  TPoint before = ScrollPos(), pos = before;
  if ((!ShiftOnly || !fNeedsHorizontalScrollbar) && fNeedsVerticalScrollbar) {
    if (WheelDelta < 0) pos.Y += fScrollStepY;
    if (WheelDelta > 0) pos.Y -= fScrollStepY;
  }
  if ((!fNeedsVerticalScrollbar || ShiftOnly) && fNeedsHorizontalScrollbar) {
    if (WheelDelta < 0) pos.X += fScrollStepX;
    if (WheelDelta > 0) pos.X -= fScrollStepX;
  }
  SetScrollPos(pos);
  intptr_t result = ScrollPos() == before ? 0 : 1;
  bool handled = result == 1;
  // The handler runs after the scrolling. It can turn a 0 into 1, but clearing handled does not
  // take back a 1.
  if (OnMouseWheel) {
    OnMouseWheel(this, 0, WheelDelta, MousePos, handled);
    if (handled) result = 1;
  }
  return result;
}

intptr_t TScrollingCustomControl::HWheelMessage(int WheelDelta) {
  if (!fNeedsHorizontalScrollbar) return 0;
  TPoint before = ScrollPos(), pos = before;
  if (WheelDelta < 0) pos.X -= fScrollStepX;
  if (WheelDelta > 0) pos.X += fScrollStepX;
  SetScrollPos(pos);
  return ScrollPos() == before ? 0 : 1;
}

bool TScrollingCustomControl::RouteWheelEvent(int QtDeltaX, int QtDeltaY) {
  if (QtDeltaX == 0) return false;
  // Windows counts a turn to the right as positive, Qt as negative.
  Perform(WM_MOUSEHWHEEL, -QtDeltaX, 0);
  // A slanted turn scrolls sideways here and still answers false, so that its vertical part is not
  // taken as dealt with.
  return QtDeltaY == 0;
}


QWidget* TScrollingCustomControl::CreateWidget(QWidget* ParentWidget) { return new TScrollingWidget(ParentWidget); }

bool TScrollingCustomControl::DoMouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos) {
  // The mask drops mouse button states; Shift together with Ctrl or Alt does not count as Shift
  // alone.
  return WheelMessage(WheelDelta, (Shift & (ssShift | ssCtrl | ssAlt)) == ssShift, MousePos) != 0;
}

void TScrollingCustomControl::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case WM_HSCROLL:
    case WM_VSCROLL:
      // The code is the low word of WParam; the position comes whole in LParam, not in WParam's
      // high word as in the Windows message.
      ScrollMessage(Message.Msg == WM_HSCROLL, static_cast<int>(Message.WParam & 0xFFFF),
                    static_cast<int>(Message.LParam));
      Message.Result = 0;
      return;
    case WM_MOUSEWHEEL:
      // WParam: wheel delta; LParam: 1 when Shift alone is held.
      Message.Result = WheelMessage(static_cast<int>(Message.WParam), Message.LParam == 1, {0, 0});
      return;
    case WM_MOUSEHWHEEL:
      Message.Result = HWheelMessage(static_cast<int>(Message.WParam));
      return;
    default:
      TCustomControl::WndProc(Message);
  }
}

void TScrollingCustomControl::PanBegin(TPoint Location) {
  fPanning = PanGestureEnabled();
  if (!fPanning) return;
  fPanGestureStartLocation = Location;
  fPanGestureStartScrollPos = ScrollPos();
}

void TScrollingCustomControl::PanMove(TPoint Location) {
  if (!fPanning) return;
  // Counts from where the pan began, not from the last move, so clamping at an edge adds up no
  // error. From scroll position 100, a touch at 50 moved to 30 gives 120.
  SetScrollPos({fPanGestureStartScrollPos.X + fPanGestureStartLocation.X - Location.X,
                fPanGestureStartScrollPos.Y + fPanGestureStartLocation.Y - Location.Y});
}

}  // namespace quor
