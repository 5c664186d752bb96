#pragma once
// TQuorCombo: the panel every drop-down combo derives from. It holds an edit and a drop-down
// button and opens a borderless stay-on-top window below itself (TQuorComboDropdownWnd) whose
// content the descendants supply. Only one drop-down is open in the process at a time. While
// open, an application-wide event filter closes it on a click outside, and a 10 ms focus watch
// closes it when neither the combo nor the window has the focus any more.

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "forms/WinEdits.h"
#include "controls/RowRoads.h"
#include "forms/WinLabel.h"
#include "forms/winbase.h"
#include "platform/ui/Buttons.h"
#include "platform/ui/ExtCtrls.h"

namespace quor {

class TQuorCombo;
class TQuorComboMouseWatch;
class TQUORBaseListItem;
class TCustomImageList;
class TQuorCustomFormWrapper;
class TPopupMenu;
class TQuorComboContextWatch;

// Fills a context menu for the row (nil: no row).
using TAutoPopupEvent = std::function<void(TObject* Sender, TQUORBaseListItem* Item, TPopupMenu* Menu)>;

// Picture of a row (the handler keeps the bitmap), or an image list and index.
using TOnNeedItemImageEvent =
    std::function<void(TObject* Sender, TQUORBaseListItem* Item, int Column, bool Selected, TBitmap*& Image)>;
using TOnNeedItemImageListEvent = std::function<void(TObject* Sender, TQUORBaseListItem* Item, int Column,
                                                     bool Selected, TCustomImageList*& ImageList, int& ImageIndex)>;

// Framework messages of the combo.
constexpr uint32_t QM_COMBO_AUTODROPDOWN = 2025;
constexpr uint32_t QM_COMBO_DROPUP = 2026;  // LParam 1: with abort
constexpr uint32_t QM_COMBO_NEXTFIELD = 2027;

// Free text, or text only from the items.
enum TComboBoxStyle { csDropDown, csDropDownList };
// Only epEndEllipsis changes the shown text.
enum TEllipsisPosition { epNone, epPathEllipsis, epEndEllipsis, epWordEllipsis };

using TComboDropUpExEvent = std::function<void(TObject* Sender, bool Abort)>;
using TComboCheckAbortEvent = std::function<void(TObject* Sender, bool& aAbort)>;
using TQuorComboDropUpEvent = std::function<void(TObject* Sender, bool Abort)>;

// Where a drop-down window of Size goes when it opens at Pos (the combo's bottom-left corner)
// and must stay on Monitor: above the combo when it would reach into the last 30 pixels of the
// monitor, shifted left when it would leave the monitor on the right.
TRect FitDropDownOnMonitor(TRect Wnd, TPoint Pos, int ComboWidth, int ComboHeight,
                           const TRect& Monitor);

// The combo whose drop-down is open; nullptr when none.
TQuorCombo* OpenQuorCombo();

// Start of the unit: draws the button pictures "BTNCHECKPOPUP2" (arrow), "BTNCHECKPOPUP3" (arrow
// while dropped down) and "BTNDOTS" and keeps them. A combo made before it starts the unit itself.
void InitializeWinCombo();
void FinalizeWinCombo();
// One of the three kept pictures by its resource name; nullptr for another name.
const TBitmap* WinComboButtonBitmap(const std::string& Name);

class TQuorComboEdit : public TQuorEdit {
 public:
  explicit TQuorComboEdit(TComponent* AOwner) : TQuorEdit(AOwner) {}
  std::string ClassName() const override { return "TQuorComboEdit"; }
  TQuorCombo* Combo() const { return fCombo; }
  void SetCombo(TQuorCombo* Value) { fCombo = Value; }

 protected:
  void DoExit() override;

 private:
  TQuorCombo* fCombo = nullptr;
};

// A panel designed with controls that a combo shows under its drop-down's content.
class TQuorComboBottomControl : public TCustomPanel {
 public:
  explicit TQuorComboBottomControl(TComponent* AOwner);
  std::string ClassName() const override { return "TQuorComboBottomControl"; }
  TQuorCombo* Combo() const { return FCombo; }
  void SetCombo(TQuorCombo* Value) { FCombo = Value; }
  void SetName(const std::string& Value) override;

 protected:
  // The combo asks for free notification both ways: a freed combo is forgotten.
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  TQuorCombo* FCombo = nullptr;
};

class TQuorComboDropdownWnd : public TQuorBaseForm {
 public:
  explicit TQuorComboDropdownWnd(TQuorCombo* ACombo);
  ~TQuorComboDropdownWnd() override;
  std::string ClassName() const override { return "TQuorComboDropdownWnd"; }

  TQuorCombo* Combo() const { return FCombo; }
  TPanel* Bottom() const { return fBottom; }
  // Holds the preview of a tool-window combo above the bottom panel; 0 high until a preview is made.
  TGroupBox* PreviewGroupBox() const { return fPreviewGb; }
  bool DroppedDown() const { return GetDroppedDown(); }
  bool DontActivate() const { return fDontActivate; }
  void SetDontActivate(bool Value) { fDontActivate = Value; }

  virtual void WndDropDownAtPos(TPoint Pos, int AWidth, int AHeight, bool DoShow);
  virtual void WndDropDownAt(TRect r, int AWidth, int AHeight, bool DoShow);
  virtual void WndDropUp(bool Abort);
  virtual bool WndFocused();
  // The screen point lies in the window.
  virtual bool PointInWindow(int X, int Y);

  TQuorComboDropUpEvent OnDropUp;
  TNotifyEvent OnDropDown;
  TNotifyEvent OnSelect;

  virtual void DoDropUp(bool Abort);
  virtual void DoSelect();

 protected:
  virtual bool GetDroppedDown() const { return fDroppedDown; }
  virtual void DoDropDown();
  void UpdateWidget() override;
  void ShowWindow();

 private:
  bool fDroppedDown = false;
  TQuorCombo* FCombo;
  TPanel* fBottom = nullptr;
  TGroupBox* fPreviewGb = nullptr;
  bool fDontActivate = false;
};

class TQuorCombo : public TCustomPanel {
 public:
  explicit TQuorCombo(TComponent* AOwner);
  ~TQuorCombo() override;
  std::string ClassName() const override { return "TQuorCombo"; }

  virtual void DropDown();
  virtual void DropUp(bool Abort);
  bool DroppedDown() const { return GetDroppedDown(); }
  TQuorComboDropdownWnd* DropDownWnd() const { return FDropDownWnd.get(); }
  void UpdateText() { DoUpdateText(); }
  // The application is active and the edit or the drop-down window has the focus.
  bool ComboFocused();
  void ApplyKey(char16_t Key) { KeyPress(Key); }

  TControl* AddBottomCont(TControl* Cont);
  void DelBottomCont(TControl* Cont);
  bool HasBottomCont(TControl* Cont) const;
  TControl* GetBottomCont(int Index) const { return FBottomConts.at(static_cast<size_t>(Index)); }
  int BottomContCount() const { return static_cast<int>(FBottomConts.size()); }
  void ArrangeBottomConts();

  TQuorBaseEdit* Edit() const { return FEdit; }
  // A TQuorImageButton in the flat (XP) style, else a TSpeedButton.
  TControl* Button() const { return FButton; }
  // Flat frame style with an image button; fixed at creation.
  bool XPStyle() const { return fXPStyle; }
  std::string Text() const { return GetText(); }
  virtual void SetText(const std::string& Value);
  virtual void Clear();

  bool Readonly() const { return FReadonly; }
  void SetReadonly(bool Value);
  bool Dots() const { return FDots; }
  void SetDots(bool Value);
  int DropDownHeight() const { return FDropDownHeight; }
  void SetDropDownHeight(int Value) { FDropDownHeight = Value; }
  int DropdownWidth() const { return FDropdownWidth; }
  void SetDropdownWidth(int Value) { FDropdownWidth = Value; }
  int DropdownWidthMax() const { return FDropdownWidthMax; }
  void SetDropdownWidthMax(int Value) { FDropdownWidthMax = Value; }
  int DropdownLeft() const { return FDropdownLeft; }
  void SetDropdownLeft(int Value) { FDropdownLeft = Value; }
  int DropDownTop() const { return FDropDownTop; }
  void SetDropDownTop(int Value) { FDropDownTop = Value; }
  const std::string& DropDownCaption() const { return FDropDownCaption; }
  void SetDropDownCaption(const std::string& Value) { FDropDownCaption = Value; }
  TComboBoxStyle Style() const { return FStyle; }
  void SetStyle(TComboBoxStyle Value) { FStyle = Value; }
  bool NoValueExit() const { return FNoValueExit; }
  void SetNoValueExit(bool Value) { FNoValueExit = Value; }
  bool DropDownOnEditClicked() const { return fDropDownOnEditClicked; }
  void SetDropDownOnEditClicked(bool Value) { fDropDownOnEditClicked = Value; }
  bool DoSelectAllOnClick() const { return fDoSelectAllOnClick; }
  void SetDoSelectAllOnClick(bool Value) { fDoSelectAllOnClick = Value; }
  bool AutoDropdownHeight() const { return FAutoDropdownHeight; }
  void SetAutoDropdownHeight(bool Value) { FAutoDropdownHeight = Value; }
  // Free-text mode: typing does not search the rows (a-z upper case with EditModeUpcase).
  bool EditMode() const { return FEditMode; }
  void SetEditMode(bool Value) { FEditMode = Value; }
  bool EditModeUpcase() const { return FEditModeUpcase; }
  void SetEditModeUpcase(bool Value) { FEditModeUpcase = Value; }
  // Small mode: 15 high with a narrower button.
  bool Small() const { return fSmall; }
  void SetSmall(bool Value);
  // The drop-down is a tool window; the button shows dots.
  bool ToolWindow() const { return FToolWindow; }
  void SetToolWindow(bool Value);
  // A designed bottom panel, shown under the drop-down's content.
  TQuorComboBottomControl* BottomControl() const { return FBottomControl; }
  void SetBottomControl(TQuorComboBottomControl* Value);
  bool ItemAutoGoto() const { return FItemAutoGoto; }
  void SetItemAutoGoto(bool Value) { FItemAutoGoto = Value; }
  int ButtonWidth() const { return fButtonWidth; }

  // A text too wide for the edit ends in "..." with epEndEllipsis.
  TEllipsisPosition EllipsisPosition() const { return fEllipsisPosition; }
  void SetEllipsisPosition(TEllipsisPosition Value) { fEllipsisPosition = Value; }
  // Setting the text also makes it the hint.
  bool ShowTextAsHint() const { return fShowTextAsHint; }
  void SetShowTextAsHint(bool Value) { fShowTextAsHint = Value; }
  // The combo's office-style hint; its edit shows the same one.
  const TOfficeHintInfo& OfficeHint() const { return FHintInfo; }
  void SetOfficeHint(const TOfficeHintInfo& Value) {
    FHintInfo = Value;
    if (FEdit) FEdit->SetOfficeHint(Value);
  }
  // The text with its first "#" read as "ü" (and written back the other way).
  std::string Dostext() const;
  void SetDostext(const std::string& Value);
  // Label in front of the edit, inside the panel.
  std::string PrevText() const;
  virtual void SetPrevText(const std::string& Value);
  TQuorWinLabel* PrevTextLabel() const { return FPrevText; }
  bool ShowReadonlyGray() const { return FShowReadonlyGray; }
  void SetShowReadonlyGray(bool Value);
  // Title label left of the combo and extension label right of it, on the combo's parent.
  const std::string& Title() const { return FTitle; }
  void SetTitle(const std::string& Value);
  const std::string& Extension() const { return FExtension; }
  void SetExtension(const std::string& Value);
  int TitleDist() const { return FTitleDist; }
  void SetTitleDist(int Value);
  bool AutoTitleDist() const { return FAutoTitleDist; }
  void SetAutoTitleDist(bool Value);
  TColor TitleColor() const { return FTitleColor; }
  void SetTitleColor(TColor Value);
  TQuorWinTitleLabel* TitleLabel() const { return lbTitle; }
  TQuorWinLabel* ExtensionLabel() const { return lbExtension; }
  // Connected labels (1..5) show and enable with the combo.
  TControl* ConnLabel(int Index) const { return FConnLabels.at(static_cast<size_t>(Index - 1)); }
  void SetConnLabel(int Index, TControl* Value);
  // The drop-down opens by itself once the combo has the focus.
  bool AutoDropDown() const { return FAutoDropDown; }
  void SetAutoDropDown(bool Value) { FAutoDropDown = Value; }
  bool InAutoDropdown() const { return fInAutoDropDown; }
  // The caller's info block of InfoSize bytes, zero-filled when made.
  int InfoSize() const { return static_cast<int>(FInfo.size()); }
  void SetInfoSize(int Value) { FInfo.assign(static_cast<size_t>(std::max(Value, 0)), 0); }
  void SetInfo(const void* e);
  void GetInfo(void* e) const;
  void ClearInfo() { std::fill(FInfo.begin(), FInfo.end(), 0); }
  void SetName(const std::string& Value) override;
  void SetParent(TWinControl* AParent) override;
  void SetFocus() override;

  // Pictures in front of the text; setting one makes room for it.
  // not handed: a per-row walk; the walk holds the rows it walks (RowParking.h)
  const TOnNeedItemImageEvent& OnNeedItemImage() const { return FOnNeedItemImage; }
  void SetOnNeedItemImage(TOnNeedItemImageEvent Value);
  // not handed: a per-row walk; the walk holds the rows it walks (RowParking.h)
  const TOnNeedItemImageListEvent& OnNeedItemImageList() const { return fOnNeedItemImageList; }
  void SetOnNeedItemImageList(TOnNeedItemImageListEvent Value);
  bool HasItemImages() const { return FOnNeedItemImage || fOnNeedItemImageList; }
  // Change tracking of a record dialog: the wrapper takes OnChange over and hands it back.
  TQuorCustomFormWrapper* Wrapper() const { return fWrapper; }
  void SetWrapper(TQuorCustomFormWrapper* Value);

  // Value check on leaving: true with NoValueExit or a text; else a message and false.
  bool CheckValueOnExit();

  // Tick source of the double-click rule (milliseconds); replaceable for tests.
  static std::function<uint64_t()> TickCount;
  // Double-click time of the desktop in milliseconds.
  static int DoubleClickTime();

  TNotifyEvent OnChange;
  TNotifyEvent OnDropDown;
  TNotifyEvent OnBeforeDropDown;
  TNotifyEvent OnDropUp;
  TComboDropUpExEvent OnDropUpEx;
  TComboCheckAbortEvent OnBeforeDropupBecauseOfMouseDown;

  // Reports the leaving to the user-action log: the text and "Exit".
  virtual void LogExit();

  // Bridge entry of the mouse watch: a mouse button went down at a screen point.
  void MouseWatch(bool NonClient, TPoint ScreenPos);
  // One tick of the focus watch.
  void FocusWatch();

  // The context menu asked for at screen position ScreenPos (the edit's request comes here).
  // Handled: the edit shows no menu of its own.
  virtual void ContextPopup(TPoint ScreenPos, bool& Handled);
  // A menu of the caller's own (not owned; forgotten when it is freed); without one the
  // descendants fill AutoPopup.
  TPopupMenu* PopupMenu() const { return FPopupMenu; }
  void SetPopupMenu(TPopupMenu* Value);
  TPopupMenu* AutoPopup() const { return FAutoPopup.get(); }
  THanded<TAutoPopupEvent> OnAutoPopup;

  // bsNone: no bevel; bsSingle: a lowered one.
  TFormBorderStyle BorderStyle() const { return fBorderStyle; }
  void SetBorderStyle(TFormBorderStyle Value);
  // Title distance and drop-down height scale with the combo; the font keeps its height.
  void ScaleBy(int M, int D) override;

 protected:
  virtual void DropDownWndDropUp(bool Abort);
  virtual void DropDownWndSelect() { DoUpdateText(); }
  virtual void EditClick();
  virtual void EditDblClick();
  virtual void ButtonClick();
  virtual bool GetDroppedDown() const;
  virtual void CreateEdit();
  virtual void DoMouseWheel(int WheelDelta);
  void KeyPress(char16_t& Key) override;
  void KeyDown(uint16_t& Key, TShiftState Shift) override;
  virtual void TextChanged();
  // Typing into a list combo: the drop-down opens when there are rows; in edit mode the key is
  // only upper-cased when asked; else, with ItemAutoGoto, the text with the key applied (Backspace takes the last character)
  // searched by FindAndSelect, which selects the row it finds and gives its text; a csDropDown
  // combo completes the typed text with it. Without a row a drop-down list keeps its text and a
  // drop-down combo drops its selection (SelectNone). Consumes the key when the combo handled it.
  void TypeAhead(char16_t& Key, bool HasRows,
                 const std::function<bool(const std::string& Typed, std::string& RowText)>& FindAndSelect,
                 const std::function<void()>& SelectNone);
  virtual void DoDropDown();
  virtual void DoDropUp(bool Abort);
  // Creates and sizes the window into FDropDownWnd.
  virtual void CreateDropDownWnd() = 0;
  virtual void DropDownWndClosing() {}
  virtual void DoUpdateText() {}
  virtual bool ButtonEnabled() const { return Enabled() && !FReadonly; }
  // Whether the flat style applies: not while designing, and with a known colour scheme.
  virtual bool UseXPStyle();
  virtual void UpdateButtonGlyphs();
  void Paint() override;
  std::string GetText() const override;
  void WndProc(TMessage& Message) override;
  void BoundsChanged() override;
  void CreateWnd() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;
  void LayoutControls();
  void LayoutLabels();
  void UpdateColor();
  // Posts the automatic drop-down request when AutoDropDown asks for it.
  void RequestAutoDropDown();
  void UpdateGlyph();
  void EditExit();
  // Leaving the combo: the user-action log entry; descendants check their value first.
  virtual void ComboExit() { LogExit(); }

  std::unique_ptr<TQuorComboDropdownWnd> FDropDownWnd;
  TQuorBaseEdit* FEdit = nullptr;
  TControl* FButton = nullptr;
  bool FSuspendChange = false;

 private:
  friend class TQuorComboEdit;
  void FormMouseWheel(TObject* Sender, TShiftState Shift, int WheelDelta, TPoint MousePos,
                      bool& Handled);
  void FormClose(TObject* Sender, TCloseAction& Action);

  bool fDoSelectAllOnClick = true;
  bool FNoValueExit = false;
  bool FItemAutoGoto = true;
  bool FAutoDropdownHeight = true;
  int fButtonWidth = 17;
  bool FReadonly = false;
  bool FDots = false;
  TComboBoxStyle FStyle = csDropDownList;
  std::string FDropDownCaption;
  int FDropdownWidth = 0, FDropdownWidthMax = 0;
  int FDropDownHeight = 200;
  int FDropdownLeft = -1, FDropDownTop = -1;
  std::vector<TControl*> FBottomConts;
  TTimer* FTimer = nullptr;
  std::unique_ptr<TQuorComboMouseWatch> FMouseWatch;
  std::unique_ptr<TPopupMenu> FAutoPopup;
  TPopupMenu* FPopupMenu = nullptr;
  std::unique_ptr<TQuorComboContextWatch> fContextWatch;
  TFormBorderStyle fBorderStyle = TFormBorderStyle::bsNone;
  // The parent form's wheel and close while the drop-down is open, listened to by reference.
  TListeners<TObject*, TShiftState, int, TPoint, bool&>::TToken fFormWheel;
  TListeners<TObject*, TCloseAction&>::TToken fFormClose;
  TCustomForm* fHookedForm = nullptr;
  // The same form as a component: asked whether it is being freed once its form part may be gone.
  TComponent* fHookedFormComponent = nullptr;
  uint64_t fDropDownTime = 0;
  bool fInDropDown = false;
  bool fDropDownOnEditClicked = true;
  bool DontDropUp = false;
  // The parent form was stay-on-top when the drop-down opened; the other stay-on-top forms that
  // were made normal meanwhile.
  TOnNeedItemImageEvent FOnNeedItemImage;
  TOnNeedItemImageListEvent fOnNeedItemImageList;
  int fItemImageWidth = 15;
  TQuorCustomFormWrapper* fWrapper = nullptr;
  bool FEditMode = false;
  bool FEditModeUpcase = false;
  bool FToolWindow = false;
  TQuorComboBottomControl* FBottomControl = nullptr;
  bool fXPStyle = false;
  bool fSmall = false;
  TQuorWinLabel* FPrevText = nullptr;
  TEllipsisPosition fEllipsisPosition = epNone;
  bool fShowTextAsHint = false;
  TOfficeHintInfo FHintInfo;
  bool FShowReadonlyGray = false;
  std::string FTitle, FExtension;
  int FTitleDist = 96;
  bool FAutoTitleDist = false;
  TColor FTitleColor = clWindowText;
  TQuorWinTitleLabel* lbTitle = nullptr;
  TQuorWinLabel* lbExtension = nullptr;
  bool fInLabelLayout = false;
  std::vector<TControl*> FConnLabels = std::vector<TControl*>(5, nullptr);
  bool FAutoDropDown = false;
  bool DropDownMsgSended = false;
  bool fInAutoDropDown = false;
  std::vector<uint8_t> FInfo;
  bool fParentStayOnTop = false;
  std::vector<TCustomForm*> fParentsStayOnTop;
};

}  // namespace quor
