#pragma once
// TQuorBaseForm: the root of every framework form. Adds the colour style's form colour and the
// application font, forwarding of mouse-wheel, move and key events to the application-wide form
// events, keeping the window inside the work area of its monitor (also after a display change),
// and a switch that turns off the window manager's open and close animations.

#include "platform/ui/Forms.h"

namespace quor {

class TQuorBaseForm : public TForm {
 public:
  // An owner that is the application object is replaced by none.
  explicit TQuorBaseForm(TComponent* AOwner);
  // CreateNew: the colour only; NoFadeEffects and RedrawActive both start false.
  struct TCreateNew {};
  TQuorBaseForm(TComponent* AOwner, TCreateNew, int Dummy = 0);
  std::string ClassName() const override { return "TQuorBaseForm"; }

  bool NoFadeEffects() const { return fNoFadeEffects; }
  void SetNoFadeEffects(bool Value);
  bool RedrawActive() const { return fRedrawActive; }
  // The transition setting last applied to the window: -1 (off), 0 (on), or 1 before any.
  int AppliedTransitionSetting() const { return fAppliedTransitions; }

  virtual bool GetBaseOption() { return false; }
  // Keeps a proposed window rectangle inside the work area of its monitor.
  virtual void ClampToWorkArea(int& ALeft, int& ATop, int& AWidth, int& AHeight);
  // Sizes the form to its child controls.
  virtual void SizeToControls(bool AdjustWidth, bool AdjustHeight, int MarginX, int MarginY);
  // SizeToControls both ways, then limited to the work area and kept above the minimum size.
  void FitToControls(int MarginX, int MarginY);

  bool DoMouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos) override;
  void KeyDown(uint16_t& Key, TShiftState Shift) override;
  void KeyPress(char16_t& Key) override;

 protected:
  void Loaded() override;
  void CreateWnd() override;
  void WndProc(TMessage& Message) override;
  // Hands the no-fade setting to the window (when it exists).
  virtual void ApplyNoFadeEffects();

 private:
  bool fNoFadeEffects = false;
  bool fRedrawActive = false;
  int fAppliedTransitions = 1;
};

}  // namespace quor
