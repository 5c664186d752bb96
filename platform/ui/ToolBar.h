#pragma once
// A tool bar: a strip of small buttons with a picture from the bar's image list and, when the
// bar shows captions, a text below it. The buttons stand left to right in the order they were
// put on the bar; hidden buttons take no room.

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Controls.h"

namespace quor {

class TCustomImageList;
class TToolBar;

class TToolButton : public TGraphicControl {
 public:
  explicit TToolButton(TComponent* AOwner);
  ~TToolButton() override;
  std::string ClassName() const override { return "TToolButton"; }

  // The bar the button stands on (its parent), or null.
  TToolBar* ToolBar() const;
  void SetParent(TWinControl* AParent) override;
  // Picture in the bar's image list; negative: none.
  int ImageIndex() const { return fImageIndex; }
  void SetImageIndex(int Value);
  bool Pressed() const { return fPressed; }

  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void Paint() override;

 protected:
  void SetTextBuf(const std::string& Value) override;
  void VisibleChanged() override;

 private:
  int fImageIndex = -1;
  bool fPressed = false;
};

class TToolBar : public TCustomControl {
 public:
  explicit TToolBar(TComponent* AOwner);
  ~TToolBar() override;
  std::string ClassName() const override { return "TToolBar"; }

  // The buttons on the bar, in layout order.
  int ButtonCount() const { return static_cast<int>(fButtons.size()); }
  TToolButton* Buttons(int Index) const { return fButtons.at(static_cast<size_t>(Index)); }

  TCustomImageList* Images() const;
  void SetImages(TCustomImageList* Value);
  int ButtonWidth() const { return fButtonWidth; }
  int ButtonHeight() const { return fButtonHeight; }
  void SetButtonSize(int AWidth, int AHeight);
  bool ShowCaptions() const { return fShowCaptions; }
  void SetShowCaptions(bool Value);
  // Space before the first button.
  int Indent() const { return fIndent; }
  void SetIndent(int Value);

  // Places the visible buttons left to right.
  void ArrangeButtons();

 private:
  friend class TToolButton;
  void AddButton(TToolButton* Button);
  void RemoveButton(TToolButton* Button);
  int ButtonWidthFor(TToolButton* Button);

  std::vector<TToolButton*> fButtons;
  TCustomImageList* fImages = nullptr;
  std::weak_ptr<void> fImagesAlive;
  int fButtonWidth = 23;
  int fButtonHeight = 22;
  int fIndent = 0;
  bool fShowCaptions = false;
};

}  // namespace quor
