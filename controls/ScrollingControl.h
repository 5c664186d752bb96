#pragma once
// A custom control that scrolls a virtual content area: its descendants say how large the
// content is and paint it shifted by the scroll position. Scroll bars are shown when needed
// (or only counted, with ShowScrollbarsIfNeeded off); wheel, scroll-bar messages and panning
// move the position, which is always clamped to the content.

#include <memory>

#include "platform/ui/Controls.h"
#include "platform/ui/ScrollBox.h"

class QScrollBar;

namespace quor {

enum class TBorderStyle { bsNone, bsSingle };

// Scroll-bar requests beyond those of the scroll box (WM_HSCROLL / WM_VSCROLL codes): the
// horizontal names of the same codes, and the end of a scroll.
constexpr int SB_LINELEFT = SB_LINEUP, SB_LINERIGHT = SB_LINEDOWN, SB_PAGELEFT = SB_PAGEUP,
              SB_PAGERIGHT = SB_PAGEDOWN, SB_LEFT = SB_TOP, SB_RIGHT = SB_BOTTOM, SB_ENDSCROLL = 8;
constexpr uint32_t WM_MOUSEHWHEEL = 0x020E;

class TScrollingCustomControl : public TCustomControl {
 public:
  explicit TScrollingCustomControl(TComponent* AOwner);
  ~TScrollingCustomControl() override;
  std::string ClassName() const override { return "TScrollingCustomControl"; }

  TBorderStyle BorderStyle() const { return fBorderStyle; }
  void SetBorderStyle(TBorderStyle Value);
  // Width of the frame bsSingle draws around the client area (0 without a frame).
  int BorderSize() const { return fBorderStyle == TBorderStyle::bsSingle ? 1 : 0; }
  TPoint ScrollPos();
  void SetScrollPos(TPoint Value);
  TPoint ContentSize() const { return fContentSize; }
  void ContentSizeChanged();
  TPoint GetMaxScrollPos();
  bool ShowScrollbarsIfNeeded() const { return fShowScrollbarsIfNeeded; }
  void SetShowScrollbarsIfNeeded(bool Value);
  bool IsVerticalScrollbarHidden() const { return !fShowScrollbarsIfNeeded && fNeedsVerticalScrollbar; }
  bool NeedsHorizontalScrollbar() const { return fNeedsHorizontalScrollbar; }
  bool NeedsVerticalScrollbar() const { return fNeedsVerticalScrollbar; }
  // The scroll bars the window shows now (WS_HSCROLL / WS_VSCROLL).
  bool HasHorizontalScrollbar() const { return fHasHBar; }
  bool HasVerticalScrollbar() const { return fHasVBar; }
  bool DraggingScrolblar() const { return fDraggingSB; }
  int ScrollStepX() const { return fScrollStepX; }
  int ScrollStepY() const { return fScrollStepY; }
  void SetScrollStepX(int Value) { fScrollStepX = Value; }
  void SetScrollStepY(int Value) { fScrollStepY = Value; }

  void SetBounds(int ALeft, int ATop, int AWidth, int AHeight) override;
  bool DoMouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos) override;
  // The window's wheel event: a horizontal turn (Qt's sign, positive to the left) goes out as
  // the horizontal wheel message; true when the event is used up (no vertical turn left).
  bool RouteWheelEvent(int QtDeltaX, int QtDeltaY);
  // A pan gesture: begin at Location, then move to later locations (client coordinates).
  // The gesture is offered only while a scroll bar is needed; PanEnd finishes it.
  bool PanGestureEnabled() const { return fNeedsHorizontalScrollbar || fNeedsVerticalScrollbar; }
  void PanBegin(TPoint Location);
  void PanMove(TPoint Location);
  void PanEnd() { fPanning = false; }

 protected:
  virtual void GetContentClientRect(TRect& R);
  virtual int GetPageHeight();
  virtual void UpdateScrollbars();
  virtual void CalcContentSize(TPoint& Size);
  virtual void ClampScrollPos(TPoint& Pos, bool Setting);

  QWidget* CreateWidget(QWidget* ParentWidget) override;
  void CreateWnd() override;
  void AdjustClientRect(TRect& R) const override;
  void WndProc(TMessage& Message) override;
  // The wheel with the key state of the message: Shift alone scrolls sideways.
  intptr_t WheelMessage(int WheelDelta, bool ShiftOnly, TPoint MousePos);
  intptr_t HWheelMessage(int WheelDelta);
  void ScrollMessage(bool Horizontal, int Code, int Pos);
  bool HasWindow() const { return HandleAllocated(); }
  bool InSetShowScrollbarsIfNeeded() const { return fInSetShowScrollbarsIfNeeded; }
  // Draws the frame of bsSingle on the window canvas (window coordinates).
  void PaintBorder(TCanvas& C);

 private:
  void PlaceScrollbars();
  std::unique_ptr<QObject> fMouseOffsetFilter;
  TPoint fContentSize;
  TBorderStyle fBorderStyle = TBorderStyle::bsSingle;
  bool fInSetShowScrollbarsIfNeeded = false;
  bool fNeedContentSizeChangedOnCreateWnd = false;
  bool fNeedsHorizontalScrollbar = false;
  bool fNeedsVerticalScrollbar = false;
  TPoint fPanGestureStartLocation;
  TPoint fPanGestureStartScrollPos;
  TPoint fScrollPos;
  int fScrollStepX = 2;
  int fScrollStepY = 10;
  bool fDraggingSB = false;
  bool fShowScrollbarsIfNeeded = true;
  bool fHasHBar = false;
  bool fHasVBar = false;
  bool fSyncingBars = false;
  bool fPanning = false;
  QScrollBar* fHBar = nullptr;
  QScrollBar* fVBar = nullptr;
};

}  // namespace quor
