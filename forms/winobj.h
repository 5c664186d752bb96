#pragma once
// Small building blocks of the framework's edits, combos, panels and scroll boxes: the form
// wrapper that collects change events, the tab sheet that can be marked and brought to the
// front, the four-picture image button, the label drawn at one of eight angles, the window-less
// check box, the place-holder control that reports its destruction, and the unit's shared
// bitmaps.

#include <string>
#include <vector>

#include "forms/winbasics.h"
#include "platform/ui/ComCtrls.h"
#include "platform/ui/Controls.h"

namespace quor {

class TQuorCustomFormWrapper : public TComponent {
 public:
  struct TRegistration {
    TComponent* Component = nullptr;
    TNotifyEvent OnChange;
  };

  explicit TQuorCustomFormWrapper(TComponent* AOwner) : TComponent(AOwner) {}
  std::string ClassName() const override { return "TQuorCustomFormWrapper"; }

  // Appends a registration; returns the handler the component must install as its OnChange.
  TNotifyEvent RegisterComp(TComponent* Component, TNotifyEvent OnChange);
  // Returns the wrapper's handler; an OnChange that is not it becomes the component's own.
  TNotifyEvent UpdateComp(TComponent* Component, TNotifyEvent OnChange);
  // Returns the own OnChange of the component's first registration and clears that entry.
  TNotifyEvent UnregisterComp(TComponent* Component);
  // Moves Component from the wrapper in Slot to Value (either may be null): unregisters it and
  // gets its own OnChange back, then registers it with the new wrapper, whose handler OnChange
  // becomes; Slot follows, with the free notifications.
  static void Change(TComponent* Component, TQuorCustomFormWrapper*& Slot, TQuorCustomFormWrapper* Value,
                     TNotifyEvent& OnChange);

  int RegComponentCount() const { return static_cast<int>(FRegComponents.size()); }
  const TRegistration& RegComponents(int Index) const { return FRegComponents.at(static_cast<size_t>(Index)); }
  bool IsCheckingMultipleValues() const { return fIsCheckingMultipleValues; }
  void SetIsCheckingMultipleValues(bool Value) { fIsCheckingMultipleValues = Value; }

  // The handler registered components get.
  virtual void ComponentChanged(TObject* Sender);
  virtual bool IsPrimary(TWinControl*) { return false; }
  // Whether Handler is this wrapper's handler.
  bool IsWrapperHandler(const TNotifyEvent& Handler) const;

  TNotifyEvent OnComponentChange;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  TNotifyEvent WrapperHandler();
  std::vector<TRegistration> FRegComponents;
  bool fIsCheckingMultipleValues = false;
};

class TQuorTabSheet : public TTabSheet, public IQuorTabSheet {
 public:
  explicit TQuorTabSheet(TComponent* AOwner) : TTabSheet(AOwner) {}
  std::string ClassName() const override { return "TQuorTabSheet"; }

  bool Marked() const { return FMarked; }
  void SetMarked(bool Value);
  // Enables or disables every control on the sheet.
  void SetControlsEnabled(bool AEnabled);
  void MakeActive() override;
  bool IsTabVisible() override { return TabVisible(); }

 private:
  bool FMarked = false;
};

class TQuorImageButton : public TGraphicControl {
 public:
  explicit TQuorImageButton(TComponent* AOwner);
  std::string ClassName() const override { return "TQuorImageButton"; }

  // Pictures are referenced, not owned.
  TGraphic* NormalGlyph() const { return fNormalGlyph; }
  void SetNormalGlyph(TGraphic* Value) { SetGlyph(fNormalGlyph, Value); }
  TGraphic* PressedGlyph() const { return fPressedGlyph; }
  void SetPressedGlyph(TGraphic* Value) { SetGlyph(fPressedGlyph, Value); }
  TGraphic* MouseOverGlyph() const { return fMouseoverGlyph; }
  void SetMouseOverGlyph(TGraphic* Value) { SetGlyph(fMouseoverGlyph, Value); }
  TGraphic* DisabledGlyph() const { return fDisabledGlyph; }
  void SetDisabledGlyph(TGraphic* Value) { SetGlyph(fDisabledGlyph, Value); }
  int GlyphLeft() const { return fGlyphLeft; }
  void SetGlyphLeft(int Value);
  int GlyphTop() const { return fGlyphTop; }
  void SetGlyphTop(int Value);
  bool RoundRect() const { return fRoundRect; }
  void SetRoundRect(bool Value);
  TColor RoundRectColor() const { return fRoundRectColor; }
  void SetRoundRectColor(TColor Value);
  bool Pressed() const { return fPressed; }
  bool MouseOver() const { return fMouseOver; }
  // The picture Paint uses now; null when there is none.
  TGraphic* CurrentGlyph() const;

  // OnClick fires on the press of the left button, not on its release.
  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;

 protected:
  void Paint() override;
  void WndProc(TMessage& Message) override;

 private:
  void SetGlyph(TGraphic*& Field, TGraphic* Value);
  TGraphic* fNormalGlyph = nullptr;
  TGraphic* fPressedGlyph = nullptr;
  TGraphic* fMouseoverGlyph = nullptr;
  TGraphic* fDisabledGlyph = nullptr;
  bool fMouseOver = false;
  bool fPressed = false;
  int fGlyphLeft = 0;
  int fGlyphTop = 0;
  bool fRoundRect = false;
  TColor fRoundRectColor = 13158600;
};

enum TQuorVerticalLabelAngle { ag0, ag45, ag90, ag135, ag180, ag225, ag270, ag315 };

class TQuorCustomVerticalLabel : public TGraphicControl {
 public:
  explicit TQuorCustomVerticalLabel(TComponent* AOwner);
  ~TQuorCustomVerticalLabel() override;
  std::string ClassName() const override { return "TQuorCustomVerticalLabel"; }

  bool Transparent() const { return fTransparent; }
  void SetTransparent(bool Value);
  bool Text3D() const { return FText3D; }
  void SetText3D(bool Value) { FText3D = Value; }
  TQuorVerticalLabelAngle Angle() const { return FAngle; }
  void SetAngle(TQuorVerticalLabelAngle Value);
  int AngleMul() const { return FAngleMul; }
  const std::string& LabelCaption() const { return fCaption; }
  void SetLabelCaption(const std::string& Value);
  // Degrees 0, 45 ... 315 set Angle; other values are ignored.
  void IntToAngle(int Value);

  // A run of the caption as painted: its text, start point and size (7 for the "®").
  struct TRun {
    std::string Text;
    int X = 0, Y = 0;
    bool Small = false;
  };
  std::vector<TRun> LayoutRuns();

 protected:
  void Paint() override;
  void WndProc(TMessage& Message) override;
  void ApplyAutoSize();

 private:
  TColor Krec = clNone;
  TFont* tf = nullptr;
  int FAngleMul = 450;
  bool FText3D = false;
  TQuorVerticalLabelAngle FAngle = ag45;
  std::string fCaption;
  bool fTransparent = false;
};

class TQuorVerticalLabel : public TQuorCustomVerticalLabel {
 public:
  using TQuorCustomVerticalLabel::TQuorCustomVerticalLabel;
  std::string ClassName() const override { return "TQuorVerticalLabel"; }
};

class TTransparentCheckbox : public TGraphicControl {
 public:
  explicit TTransparentCheckbox(TComponent* AOwner);
  std::string ClassName() const override { return "TTransparentCheckbox"; }

  // taRightJustify: the box left of the text; taLeftJustify: the box at the right end.
  TAlignment Alignment() const { return fAlignment; }
  void SetAlignment(TAlignment Value);
  bool Checked() const { return fChecked; }
  // Outside a click, fires OnClick when the value changes.
  void SetChecked(bool Value);
  void SetAutoSize(bool Value) override;
  // The box's place in the control.
  TRect BoxRect();

  void Click() override;
  void DblClick() override;

 protected:
  void Paint() override;
  void WndProc(TMessage& Message) override;
  bool CanAutoSize(int& NewWidth, int& NewHeight) override;

 private:
  TAlignment fAlignment = taRightJustify;
  bool fChecked = false;
  bool fInClick = false;
  bool fMouseEntered = false;
};

class TPlaceHolderControl : public TCustomControl {
 public:
  explicit TPlaceHolderControl(TComponent* AOwner) : TCustomControl(AOwner) {}
  ~TPlaceHolderControl() override;
  std::string ClassName() const override { return "TPlaceHolderControl"; }
  TNotifyEvent OnDestroy;
};

// Size of the system's check-box glyph (13 x 13 here).
TPoint CheckBoxGlyphSize();

// The unit's shared bitmaps ("PFEILLINKS", "BOTTOMPANEL_HELP", ...), loaded at start-up; null
// for another name.
TBitmap* WinObjBitmap(const std::string& Name);

// Start-up: registers the framework's bitmap resources and loads the shared bitmaps. Shutdown
// frees them.
void InitializeWinObj();
void FinalizeWinObj();

}  // namespace quor
