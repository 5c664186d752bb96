#pragma once
// The framework's input controls: an edit whose length limit counts UTF-8 bytes, a titled edit
// with a title label to its left and a unit label to its right and value binding to record
// fields, a check box with Boolean and bit binding, a bit button with a bare image and a hot
// key, a speed button painted from image lists, and a memo that keeps the Enter key.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "base/Basics.Types.h"
#include "base/System.h"
#include "forms/OfficeHint.h"
#include "forms/WinLabel.h"
#include "forms/winbasics.h"
#include "forms/winobj.h"
#include "platform/ui/Buttons.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/ImgList.h"
#include "platform/ui/Menus.h"
#include "platform/ui/StdCtrls.h"
#include "platform/ui/Themes.h"

namespace quor {

enum TPopupLocation { pulBottom, pulTop, pulLeft, pulRight };
enum class TBevelKind { bkNone, bkTile, bkSoft, bkFlat };

class TQuorBaseEdit : public TEdit {
 public:
  explicit TQuorBaseEdit(TComponent* AOwner);
  ~TQuorBaseEdit() override;
  std::string ClassName() const override { return "TQuorBaseEdit"; }

  // No border, no inner bevel, tile bevel, 15 pixels high.
  void SetSmall();
  bool IsSmall() const { return fIsSmall; }
  TBevelKind BevelKind() const { return fBevelKind; }
  void SetBevelKind(TBevelKind Value);
  TBevelCut BevelInner() const { return fBevelInner; }
  void SetBevelInner(TBevelCut Value);
  TBevelCut BevelOuter() const { return fBevelOuter; }
  void SetBevelOuter(TBevelCut Value);
  // The sunken single border.
  bool Border() const { return fBorder; }
  void SetBorder(bool Value);
  // The frame as drawn: width and colour of each side (left, top, right, bottom); width 0 where
  // no bevel is drawn (the border alone is the platform's own frame).
  struct TEdgeSide {
    int Width = 0;
    TColor Color = clNone;
  };
  std::array<TEdgeSide, 4> BevelEdges() const;
  // Font rules of the scaling: an own font follows the screen density, a parent font stays.
  void ScaleBy(int M, int D) override;
  bool utf8() const { return fUtf8; }
  void Setutf8(bool Value) { fUtf8 = Value; }
  double TagD() const { return fTagD; }
  void SetTagD(double Value) { fTagD = Value; }
  const TOfficeHintInfo& OfficeHint() const { return *FHintInfo; }
  void SetOfficeHint(const TOfficeHintInfo& Value) { *FHintInfo = Value; }

  // Nothing when the edit or a parent is disabled; a hidden edit is brought into view first.
  void SetFocus() override;
  void ApplyKey(char16_t Key);
  void ApplyKey(uint16_t Key);
  void ApplyStr(const std::string& S);
  void CaretToEnd();

 protected:
  void Change() override;
  void DoExit() override;
  virtual void LogExit();
  // The limit applies only while the user types (the edit has the focus).
  virtual bool LimitActive() const;

  void UpdateWidget() override;
  void WndProc(TMessage& Message) override;
  void ApplyFrameStyle();

  bool fIsSmall = false;
  bool fInChange = false;
  bool fUtf8 = true;
  TBevelKind fBevelKind = TBevelKind::bkNone;
  TBevelCut fBevelInner = bvRaised;
  TBevelCut fBevelOuter = bvLowered;
  bool fBorder = true;
  std::unique_ptr<TOfficeHintInfo> FHintInfo;
  double fTagD = 0;
};

class TQuorWinEdit : public TQuorBaseEdit {
 public:
  explicit TQuorWinEdit(TComponent* AOwner);
  ~TQuorWinEdit() override;
  std::string ClassName() const override { return "TQuorWinEdit"; }

  const std::string& Title() const { return FTitle; }
  virtual void SetTitle(const std::string& Value);
  const std::string& Extension() const { return FExtension; }
  virtual void SetExtension(const std::string& Value);
  int TitleDist() const { return FTitleDist; }
  virtual void SetTitleDist(int Value);
  bool AutoTitleDist() const { return FAutoTitleDist; }
  virtual void SetAutoTitleDist(bool Value);
  bool NeedEdit() const { return FNeedEdit; }
  void SetNeedEdit(bool Value) { FNeedEdit = Value; }
  bool NoValueExit() const { return FNoValueExit; }
  void SetNoValueExit(bool Value) { FNoValueExit = Value; }
  bool NotValidMessage() const { return FNotValidMessage; }
  void SetNotValidMessage(bool Value) { FNotValidMessage = Value; }
  const std::string& NotValidText() const { return FNotValidText; }
  TColor InactiveColor() const { return FInActiveColor; }
  void SetInactiveColor(TColor Value);
  TColor ActiveColor() const { return FActiveColor; }
  // The published Color: the normal background.
  void SetActiveColor(TColor Value);
  bool ShowReadonlyGray() const { return FShowReadonlyGray; }
  void SetShowReadonlyGray(bool Value);
  bool ViewEnabled() const { return FViewEnabled; }
  void SetViewEnabled(bool Value) { FViewEnabled = Value; }
  bool RightAlign() const { return FRightAlign; }
  void SetRightAlign(bool Value);
  bool CanAdoptBorderStyle() const { return fCanAdoptBorderStyle; }
  void SetCanAdoptBorderStyle(bool Value) { fCanAdoptBorderStyle = Value; }
  TControl* ConnLabel(int Index) const;
  void SetConnLabel(int Index, TControl* Value);
  TQuorWinTitleLabel* TitleLabel() const { return lbTitle; }
  TQuorWinLabel* ExtensionLabel() const { return lbExtension; }

  void SetParent(TWinControl* AParent) override;
  void SetBounds(int ALeft, int ATop, int AWidth, int AHeight) override;
  // The labels follow the font scaling; the title distance scales by M / D.
  void ScaleBy(int M, int D) override;
  // Read-only also changes the colour.
  void SetReadOnly(bool Value);

  // Leaving an empty edit: allowed with NoValueExit, else the user is told and it stays.
  virtual bool FocusCanInNextField();
  virtual bool IntGetValid();
  bool Valid();
  // The wrapper's verdict; false without a wrapper.
  virtual bool IsPrimary() { return fWrapper && fWrapper->IsPrimary(this); }
  // Registration with a form wrapper, which takes over the change event.
  TQuorCustomFormWrapper* Wrapper() const { return fWrapper; }
  void SetWrapper(TQuorCustomFormWrapper* Value);
  bool CanUpdateValue(tUpdateDir Dir, TDialogState DlgState);

  // Binding. Short strings are byte strings cut to MaxLen bytes.
  void UpdateVarStr(std::string& V, tUpdateDir Dir, TDialogState DlgState = dsNone);
  void UpdateVar(std::string& V, tUpdateDir Dir, TDialogState DlgState = dsNone) { UpdateVarStr(V, Dir, DlgState); }
  void UpdateVarSS(std::string& S, int MaxLen, tUpdateDir Dir, TDialogState DlgState = dsNone);
  // UTF-8 bytes out; OEM-decoded text in ("#" for 0xFC).
  void UpdateVarUTF8(std::string& V, tUpdateDir Dir, TDialogState DlgState = dsNone);
  void UpdateVarDos(std::string& V, tUpdateDir Dir, TDialogState DlgState = dsNone) { UpdateVarUTF8(V, Dir, DlgState); }
  void UpdateVarDosSS(std::string& S, int MaxLen, tUpdateDir Dir, TDialogState DlgState = dsNone);
  void UpdateVarUTF8SS(std::string& S, int MaxLen, tUpdateDir Dir, bool aOem, TDialogState DlgState = dsNone);
  void UpdateVarUTF8SSWin(std::string& S, int MaxLen, tUpdateDir Dir, TDialogState DlgState = dsNone);
  void UpdateVarKey(std::string& S, int MaxLen, tUpdateDir Dir, TDialogState DlgState = dsNone);
  virtual std::string UpdateString(const std::string& aValue, tUpdateDir Dir, TDialogState DlgState = dsNone);
  virtual std::string UpdateUTF8String(const std::string& aValue, tUpdateDir Dir, TDialogState DlgState = dsNone);

  void LayoutLabels();

 protected:
  void WndProc(TMessage& Message) override;
  void Notification(TComponent* AComponent, TOperation Operation) override;
  void Loaded() override;
  void LogExit() override;
  void VisibleChanged() override;
  void EnsureLabels();
  void UpdateEditColor();
  void ApplyEditStyle();
  void UpdateLabelStates();

 private:
  void FreeLabels();
  TControl* FConnLabels[5] = {};
  TColor FInActiveColor = clBtnFace;
  bool FAutoTitleDist = false;
  TColor FActiveColor = clWindow;
  bool FNeedEdit = false;
  bool FNotValidMessage = true;
  std::string FNotValidText;
  std::string FExtension;
  std::string FTitle;
  TQuorWinTitleLabel* lbTitle = nullptr;
  TQuorWinLabel* lbExtension = nullptr;
  int FTitleDist;
  bool FNoValueExit = true;
  TColor FTitleColor;
  bool FRightAlign = false;
  bool FViewEnabled = false;
  bool FShowReadonlyGray = true;
  bool fCanAdoptBorderStyle = true;
  bool fInLayout = false;
  TQuorCustomFormWrapper* fWrapper = nullptr;
};

class TQuorEdit : public TQuorWinEdit {
 public:
  explicit TQuorEdit(TComponent* AOwner) : TQuorWinEdit(AOwner) { SetSmall(); }
  std::string ClassName() const override { return "TQuorEdit"; }
};

// Check state as the multi-selection interface reports it.
enum TCheckBoxState { cbUnchecked, cbChecked, cbGrayed };

// A control of a dialog that edits several records at once.
class IMultiSelectComponent : public virtual IInterface {
 public:
  static constexpr TGUID IID = "{0D46C58F-CD21-4789-865D-7FDFC2FF32E3}"_guid;
  // The value as text.
  virtual std::string GetValueText() = 0;
  // On: the records differ in this value.
  virtual void SetDifferentValuesMode(bool Value) = 0;
  virtual TWinControl* GetParentControl() = 0;
  virtual void SetParentControl(TWinControl* Value) = 0;
};

class TQuorWinCheckbox : public TCheckBox, public IMultiSelectComponent {
 public:
  explicit TQuorWinCheckbox(TComponent* AOwner);
  ~TQuorWinCheckbox() override;
  std::string ClassName() const override { return "TQuorWinCheckbox"; }

  TCheckBoxState State() const { return fGrayed ? cbGrayed : (Checked() ? cbChecked : cbUnchecked); }
  void SetState(TCheckBoxState Value);
  bool DifferentValuesMode() const { return fDifferentValuesMode; }
  // Multi-selection: the value as text ("0", "1", "2") and the mode (on: state grey).
  std::string GetValueText() override { return std::to_string(static_cast<int>(State())); }
  void SetDifferentValuesMode(bool Value) override;
  TWinControl* GetParentControl() override { return Parent(); }
  void SetParentControl(TWinControl* Value) override { SetParent(Value); }
  const TOfficeHintInfo& OfficeHint() const { return *FHintInfo; }
  void SetOfficeHint(const TOfficeHintInfo& Value) { *FHintInfo = Value; }
  // Registration with a form wrapper, which takes over the click event.
  TQuorCustomFormWrapper* Wrapper() const { return fWrapper; }
  void SetWrapper(TQuorCustomFormWrapper* Value);

  void UpdateVar(bool& V, tUpdateDir Dir);
  void UpdateVar(bool& V, bool Invers, tUpdateDir Dir);
  void UpdateVar(uint8_t& V, uint8_t Bit, tUpdateDir Dir);
  void UpdateVar(uint16_t& V, uint16_t Bit, tUpdateDir Dir);
  void UpdateVar(int32_t& V, uint16_t Bit, tUpdateDir Dir);
  void UpdateVar(int16_t& V, uint16_t Bit, tUpdateDir Dir);
  virtual bool UpdateBoolean(bool aValue, tUpdateDir aDirection);
  virtual bool UpdateBooleanInverse(bool aValue, tUpdateDir aDirection);
  virtual uint8_t UpdateBitValue(uint8_t aValue, uint8_t aBit, tUpdateDir aDirection);

  void Click() override;
  // Only the strip of the box and its caption takes clicks when the box is at the left and the
  // caption is on one line; elsewhere the point is "nowhere".
  bool HitTest(int X, int Y);

  // taRightJustify: the box left of the caption; taLeftJustify: the box at the right.
  TAlignment Alignment() const { return fAlignment; }
  void SetAlignment(TAlignment Value);
  bool WordWrap() const { return fWordWrap; }
  void SetWordWrap(bool Value);
  // Painted by the control itself (the 2016 colour styles with styled painting on), decided when
  // the window is made; otherwise the platform's check box paints.
  bool OwnPainted() const { return fOwnPainted; }
  // Places of the box and of the caption in the client area.
  bool BoxAtLeft() const;
  TRect BoxRect();
  TRect TextRect();
  TCheckBoxMouseState MouseState() const;
  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void MouseMove(TShiftState Shift, int X, int Y) override;
  void KeyDown(uint16_t& Key, TShiftState Shift) override;
  void KeyUp(uint16_t& Key, TShiftState Shift) override;

 protected:
  void Loaded() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;
  bool CheckDifferentValuesCase(tUpdateDir aDir) const;
  QWidget* CreateWidget(QWidget* ParentWidget) override;
  void CreateWnd() override;
  void UpdateWidget() override;
  void PaintWindow(TCanvas& Canvas) override;
  void WndProc(TMessage& Message) override;
  void DoEnter() override;
  void DoExit() override;

 private:
  template <class T>
  void UpdateBits(T& V, uint16_t Bit, tUpdateDir Dir);
  bool fDifferentValuesMode = false;
  bool fGrayed = false;
  std::unique_ptr<TOfficeHintInfo> FHintInfo;
  TQuorCustomFormWrapper* fWrapper = nullptr;
  TAlignment fAlignment = taRightJustify;
  bool fWordWrap = false;
  bool fOwnPainted = false;
  bool fMouseInside = false;
  bool fButtonDown = false;
  bool fSpaceDown = false;
};

// Takes "~X" out of a caption: X becomes the hot key. Answers the hot key (empty when none).
std::string ExtractHotkey(std::string& Caption);
// The character after the first "&"; the first character without one; 0 when empty or the
// caption ends with the "&".
char32_t CaptionShortCut(const std::string& Caption);

class TQuorWinBitBtn : public TBitBtn {
 public:
  explicit TQuorWinBitBtn(TComponent* AOwner);
  ~TQuorWinBitBtn() override;
  std::string ClassName() const override { return "TQuorWinBitBtn"; }

  const std::string& Hotkey() const { return fHotkey; }
  char32_t ShortCut() const { return CaptionShortCut(Caption()); }
  int ImageIndexDisabled() const { return fImageIndexDisabled; }
  void SetImageIndexDisabled(int Value);
  int ImageIndex() const { return fImageIndex; }
  void SetImageIndex(int Value);
  TCustomImageList* Images() const { return fImages; }
  void SetImages(TCustomImageList* Value);
  int Tag2() const { return fTag2; }
  void SetTag2(int Value) { fTag2 = Value; }
  const TOfficeHintInfo& OfficeHint() const { return *FHintInfo; }
  void SetOfficeHint(const TOfficeHintInfo& Value) { *FHintInfo = Value; }

  // The popup's place: the button's top-left corner on the screen, moved one button size.
  TPoint PopupPoint(TPopupLocation Location) const;
  void ShowPopup(TPopupMenu* pm, TPopupLocation Location);
  void Click() override;
  // Where the bare image goes; false when none is drawn.
  bool ImageOnlyPlace(int& Index, TPoint& At) const;

 protected:
  void Loaded() override;
  void AfterPaint(TCanvas& Canvas) override;
  virtual void DrawImageOnly(TCanvas& Canvas);
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  std::unique_ptr<TOfficeHintInfo> FHintInfo;
  int fImageIndexDisabled = -1;
  int fImageIndex = -1;
  TCustomImageList* fImages = nullptr;
  std::string fHotkey;
  int fTag2 = -1;
};

class TQuorWinSpeedButton : public TSpeedButton {
 public:
  explicit TQuorWinSpeedButton(TComponent* AOwner);
  ~TQuorWinSpeedButton() override;
  std::string ClassName() const override { return "TQuorWinSpeedButton"; }

  const std::string& Hotkey() const { return fHotkey; }
  int MarginEx() const { return fMargin; }
  void SetMarginEx(int Value);
  TPoint Origin() const { return FOrigin; }
  void SetOrigin(TPoint Value);
  TCustomImageList* ImageList() const { return fImgList; }
  void SetImageList(TCustomImageList* Value) { fImgList = Value; }
  TCustomImageList* ImageListDisabled() const { return fImageListDisabled; }
  void SetImageListDisabled(TCustomImageList* Value) { fImageListDisabled = Value; }
  TCustomImageList* ImageListSelected() const { return fImageListSelected; }
  void SetImageListSelected(TCustomImageList* Value) { fImageListSelected = Value; }
  int ImageIndex() const { return fImageIndex; }
  void SetImageIndex(int Value);
  int ImageIndexDisabled() const { return fImageIndexDisabled; }
  void SetImageIndexDisabled(int Value) { fImageIndexDisabled = Value; }
  void ShowPopup(TPopupMenu* pm, TPopupLocation Location);

 protected:
  void Loaded() override;
  void Paint() override;
  void Resize() override;
  virtual void LayoutChanged() {}

 private:
  TCustomImageList* fImgList = nullptr;
  int fImageIndex = -1;
  int fImageIndexDisabled = -1;
  TPoint FOrigin;
  std::unique_ptr<TOfficeHintInfo> FOfficeHint;
  TCustomImageList* fImageListSelected = nullptr;
  TCustomImageList* fImageListDisabled = nullptr;
  std::string fHotkey;
  int fMargin = 4;
};

class TQuorCustomWinMemo : public TMemo {
 public:
  explicit TQuorCustomWinMemo(TComponent* AOwner) : TMemo(AOwner) {}
  std::string ClassName() const override { return "TQuorCustomWinMemo"; }

 protected:
  void WndProc(TMessage& Message) override;
};

class TQuorWinMemo : public TQuorCustomWinMemo {
 public:
  explicit TQuorWinMemo(TComponent* AOwner) : TQuorCustomWinMemo(AOwner) {}
  std::string ClassName() const override { return "TQuorWinMemo"; }
};

}  // namespace quor
