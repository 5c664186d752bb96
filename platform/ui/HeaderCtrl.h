#pragma once
// Header control: a strip of sections that the user clicks and resizes by their dividers;
// sections may be drawn by the owner.

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/Controls.h"

namespace quor {

class THeaderControl;

enum class THeaderSectionStyle { hsText, hsOwnerDraw };
using enum THeaderSectionStyle;

struct THeaderSection {
  std::string Text;
  int Width = 50;
  TAlignment Alignment = taLeftJustify;
  THeaderSectionStyle Style = hsText;
  int Index = 0;
  int Left = 0;
  int Right() const { return Left + Width; }
};

using TSectionNotifyEvent = std::function<void(THeaderControl* HeaderControl, THeaderSection& Section)>;
using TDrawSectionEvent =
    std::function<void(THeaderControl* HeaderControl, THeaderSection& Section, const TRect& Rect, bool Pressed)>;

class THeaderControl : public TCustomControl {
 public:
  explicit THeaderControl(TComponent* AOwner);
  std::string ClassName() const override { return "THeaderControl"; }

  int SectionCount() const { return static_cast<int>(fSections.size()); }
  THeaderSection& Sections(int Index) { return fSections.at(static_cast<size_t>(Index)); }
  THeaderSection& AddSection();
  void ClearSections();
  void SetSectionWidth(int Index, int Width);
  // Section under client x, -1 when none.
  int SectionAt(int X) const;
  // Section whose right divider lies within 3 pixels of x, -1 when none.
  int DividerAt(int X) const;

  TSectionNotifyEvent OnSectionClick;
  TSectionNotifyEvent OnSectionResize;
  TDrawSectionEvent OnDrawSection;

  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void MouseMove(TShiftState Shift, int X, int Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  int PressedSection() const { return fPressed; }

 protected:
  void Paint() override;

 private:
  void UpdateLefts();
  std::vector<THeaderSection> fSections;
  int fPressed = -1;
  int fDragging = -1;
  int fDragStartX = 0;
  int fDragStartWidth = 0;
};

}  // namespace quor
