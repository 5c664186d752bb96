#pragma once
// A scroll box: a windowed container whose content can be larger than its client area. The
// range follows the children (auto scroll); scrolling moves the children by the position.

#include "platform/ui/Controls.h"

namespace quor {

constexpr uint32_t WM_HSCROLL = 0x0114;
constexpr uint32_t WM_VSCROLL = 0x0115;
constexpr uint32_t WM_MOUSEWHEEL = 0x020A;
enum TScrollCode : int { SB_LINEUP = 0, SB_LINEDOWN = 1, SB_PAGEUP = 2, SB_PAGEDOWN = 3, SB_THUMBPOSITION = 4,
                         SB_THUMBTRACK = 5, SB_TOP = 6, SB_BOTTOM = 7 };
// Width of a vertical and height of a horizontal scroll bar.
constexpr int cScrollBarSize = 17;

enum class TScrollBarKind { sbHorizontal, sbVertical };
using enum TScrollBarKind;

class TScrollBox;

class TScrollBoxBar {
 public:
  int Range() const { return fRange; }
  int Position() const { return fPosition; }
  void SetPosition(int Value);
  bool Tracking() const { return fTracking; }
  void SetTracking(bool Value) { fTracking = Value; }
  int Increment() const { return fIncrement; }
  void SetIncrement(int Value) { fIncrement = Value; }
  // Shown when the range exceeds the visible part.
  bool IsScrollBarVisible() const;

 private:
  friend class TScrollBox;
  TScrollBox* fOwner = nullptr;
  TScrollBarKind fKind = sbVertical;
  int fRange = 0;
  int fPosition = 0;
  bool fTracking = false;
  int fIncrement = 8;
};

class TScrollBox : public TWinControl {
 public:
  explicit TScrollBox(TComponent* AOwner);
  std::string ClassName() const override { return "TScrollBox"; }

  TScrollBoxBar& HorzScrollBar() { return fHorz; }
  TScrollBoxBar& VertScrollBar() { return fVert; }
  const TScrollBoxBar& HorzScrollBar() const { return fHorz; }
  const TScrollBoxBar& VertScrollBar() const { return fVert; }
  bool AutoScroll() const { return fAutoScroll; }
  void SetAutoScroll(bool Value);
  bool BorderSingle() const { return fBorderSingle; }
  void SetBorderSingle(bool Value);

  TRect ClientRect() const override;
  // Scrolls so that the control lies in the client area.
  void ScrollInView(TControl* AControl);
  virtual void AutoScrollInView(TControl* AControl) { ScrollInView(AControl); }
  void ScrollBy(int DeltaX, int DeltaY);

 protected:
  void AlignControls(TControl* AControl, TRect& R) override;
  void WndProc(TMessage& Message) override;
  void PaintWindow(TCanvas& Canvas) override;
  void Resize() override;
  // Range from the children.
  virtual void CalcAutoRange();
  void UpdateRange();
  // After every scroll movement.
  virtual void Scrolled() {}
  void SetBarPosition(TScrollBoxBar& Bar, int Value);

 private:
  friend class TScrollBoxBar;
  int VisibleExtent(const TScrollBoxBar& Bar) const;
  TScrollBoxBar fHorz;
  TScrollBoxBar fVert;
  bool fAutoScroll = true;
  bool fBorderSingle = true;
  bool fUpdatingRange = false;
};

}  // namespace quor
