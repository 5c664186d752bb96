#pragma once
// The framework's panels: an optional one-pixel frame on chosen sides, a title bar with text,
// picture, minimise button and check box, a gradient or a scaled background picture, inner
// spaces, sizing to the children, highlighting of a child, and a per-user memory of size,
// minimised state and check-box state.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "forms/WinEdits.h"
#include "forms/winobj.h"
#include "platform/ui/ExtCtrls.h"

namespace quor {

using TOnChangeMinimized = std::function<void(TObject* Sender, bool Minimized, int HeightDiff, bool& Handled)>;
enum TBackgroundScale { bgsReduce, bgsExpand };

// Frame sides as FrameFlags bits.
enum TFrameFlag : uint8_t { ffTop = 1, ffRight = 2, ffLeft = 4, ffBottom = 8 };

// Extra title buttons; nil entries are separators.
class TQuorPanelTitleButtons : public std::vector<TControl*> {
 public:
  bool RightMargin = true;
};

// Places a control X pixels from the left, or from the right in a right-to-left language.
void SetLeftMirrored(TControl* Control, int X);

class TQuorCustomPanelBase : public TCustomPanel {
 public:
  explicit TQuorCustomPanelBase(TComponent* AOwner);
  ~TQuorCustomPanelBase() override;
  std::string ClassName() const override { return "TQuorCustomPanelBase"; }

  TRect ClientRect() const override;
  void SetBounds(int ALeft, int ATop, int AWidth, int AHeight) override;

  // Frame and fill.
  bool Frame() const { return fFrame; }
  void SetFrame(bool Value);
  uint8_t FrameFlags() const { return fFrameFlags; }
  void SetFrameFlags(uint8_t Value);
  TColor FrameColor() const { return fFrameColor; }
  void SetFrameColor(TColor Value);
  bool FillBack() const { return fFillBack; }
  void SetFillBack(bool Value);
  int SpaceTop() const { return fSpaceTop; }
  int SpaceLeft() const { return fSpaceLeft; }
  int SpaceRight() const { return fSpaceRight; }
  int SpaceBottom() const { return fSpaceBottom; }
  void SetSpaceTop(int Value);
  void SetSpaceLeft(int Value);
  void SetSpaceRight(int Value);
  void SetSpaceBottom(int Value);

  // Gradient and background.
  bool Farbverlauf() const { return FFarbverlauf; }
  void SetFarbverlauf(bool Value);
  bool FarbverlaufVertical() const { return FFarbverlaufVertical; }
  void SetFarbverlaufVertical(bool Value);
  TColor EndColor() const { return FEndColor; }
  void SetEndColor(TColor Value);
  bool PaviStyle() const { return FPaviStyle; }
  void SetPaviStyle(bool Value);
  TBitmap* Background() const { return FBackground.get(); }
  void SetBackground(const TBitmap* Value);
  TBackgroundScale BackgroundScale() const { return FBackgroundScale; }
  void SetBackgroundScale(TBackgroundScale Value);
  TColor BackgroundColor(int Side) const { return FBackgroundColors[Side & 3]; }
  // Side 0 left, 1 top, 2 right, 3 bottom.
  void SetBackgroundColor(int Side, TColor Value);
  TColor TitleStartColor() const { return fTitleStartColor; }
  void SetTitleStartColor(TColor Value) { fTitleStartColor = Value; }
  TColor TitleEndColor() const { return fTitleEndColor; }
  void SetTitleEndColor(TColor Value) { fTitleEndColor = Value; }
  TColor TitleBK() const { return fTitleBK; }
  void SetTitleBK(TColor Value);

  // Title.
  const std::string& Title() const { return fTitle; }
  virtual void SetTitle(const std::string& Value);
  bool SmallTitle() const { return fSmalltitle; }
  void SetSmallTitle(bool Value);
  bool UpperCaseTitle() const { return fUpperCaseTitle; }
  void SetUpperCaseTitle(bool Value);
  TBitmap& TitlePicture() { return *fTitlePicture; }
  void SetTitlePicture(const TBitmap& Value);
  int titleHeight() const;
  int MinimizedHeight() const;
  virtual int GetTitleTextLeft() { return 10; }
  virtual void SetTitleFont(TFont& AFont) const;
  TQuorPanelTitleButtons& CustomTitleButtons() { return fCustomTitleButtons; }
  bool ShowConfigPanel() const { return fShowConfigPanel; }
  void SetShowConfigPanel(bool Value);
  const TNotifyEvent& onConfigClick() const { return fOnConfigClick; }
  void SetonConfigClick(TNotifyEvent Value);
  TQuorWinSpeedButton* ConfigButton() const { return fConfigBtn; }

  // Minimising.
  bool Minimizeable() const { return fMinimizeable; }
  void SetMinimizeable(bool Value);
  bool Minimized() const { return fMinimized; }
  void SetMinimized(bool Value);
  void OverrideMinimizedStateManually(bool& aValue);
  int OriginalHeight() const { return fOrigHeight != 0 ? fOrigHeight : Height(); }
  bool Marked() const { return fMarked; }
  void SetMarked(bool Value);
  TQuorWinSpeedButton* MinimizeButton() const { return fBtnMinimize; }
  void DrawGlyph(int Direction);
  bool Scaled() const { return fScaled; }
  void SetScaled(bool Value) { fScaled = Value; }
  void ScaleBy(int M, int D) override;
  TNotifyEvent OnMinimize;
  TNotifyEvent OnMinimizeBtnClick;
  TOnChangeMinimized OnChangeMinimized;

  // Check box in the title.
  bool Checkable() const { return fCheckable; }
  void SetCheckable(bool Value);
  bool checked() const;
  void Setchecked(bool Value);
  bool CheckBoxEnabled() const;
  void SetCheckBoxEnabled(bool Value);
  bool DisableOnCheck() const { return fDisableOnCheck; }
  void SetDisableOnCheck(bool Value);
  bool CheckboxChanged() const { return fCheckboxChanged; }
  TTransparentCheckbox* TitleCheckBox() const { return fCheckBox; }
  TNotifyEvent OnCheckboxClick;

  // Highlight of a child.
  bool Highlight() const { return FHighlight; }
  void SetHighlight(bool Value);
  TColor HighlightColor() const { return FHighlightColor; }
  void SetHighlightColor(TColor Value);
  bool Pfeile() const { return FPfeile; }
  void SetPfeile(bool Value);
  bool keepHighlight() const { return fKeepHighlight; }
  void SetkeepHighlight(bool Value) { fKeepHighlight = Value; }
  TControl* HighlightControl() const { return fHighlightControl; }
  void SetHighlightControl(TControl* Value);
  // Follows the screen's active control: run after every message the panel gets.
  void UpdateHighlight();
  // The mouse highlights the control under it (a 20 ms timer watches the mouse).
  bool MouseHighlight() const { return FMouseHighlight; }
  void SetMouseHighlight(bool Value);
  TTimer* MouseTimer() const { return FTimer.get(); }
  // One tick of that timer with the mouse at a screen point.
  void MouseHighlightTick(TPoint ScreenPos);

  // Sizing to the children.
  bool FitWidthToControls() const { return fFitWidthToControls; }
  bool FitHeightToControls() const { return fFitHeightToControls; }
  virtual void SetFitToControls(int Index, bool Value);
  int FitWidthMargin() const { return fFitMarginWidth; }
  int FitHeightMargin() const { return fFitMarginHeight; }
  virtual void SetFitMargin(int Index, int Value);
  bool FitToControls(bool FitWidth, bool FitHeight, int marginx, int marginy);
  bool ArrangeControls(bool Vertical, bool Horizontal, int maxsize, int margin);
  void SetControlsEnabled(bool AEnabled);

  // Saved state in the autosave document: <owner name>/<panel name> with WIDTH, HEIGHT,
  // MINIMIZED and CHECKED.
  void AutoLoad(bool ReadWidth, bool ReadHeight);
  void AutoSave();
  bool IsMinimizedStateFromAutosave() const { return fIsMinimizedStateFromAutosaveXML; }

 protected:
  void Paint() override;
  void Resize() override;
  void AlignControls(TControl* AControl, TRect& R) override;
  void Loaded() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;
  void WndProc(TMessage& Message) override;
  void CreateWnd() override;
  virtual void MinimizeButtonClick(TObject* Sender);
  virtual void CheckBoxClick(TObject* Sender);
  void UpdateGlyph();
  void PlaceTitleControls();
  void PlaceCheckBox();
  void PaintTitle(TCanvas& C, const TRect& R);
  void PaintHighlight(TCanvas& C, TControl* Control, TColor Color);
  void DrawGlyphDirection(int Direction);
  // Width of the minimise button's picture (glyph or image list).
  int MinimizeGlyphWidth() const;
  // The panel's element; null when it has none (and Create is false) or no name.
  class TQuorXMLNode* StateElement(bool Create);

  bool fIsMinimizedStateFromAutosaveXML = false;
  bool fMinimizeableChanged = false;
  bool fSizeChanged = false;

 private:
  bool fMinimized = false;
  TQuorWinSpeedButton* fConfigBtn = nullptr;
  bool fKeepHighlight = false;
  bool fMinimizeable = false;
  bool fCheckable = false;
  int fFitMarginWidth = 8, fFitMarginHeight = 8;
  bool fFitWidthToControls = false, fFitHeightToControls = false;
  bool fDisableOnCheck = false;
  TNotifyEvent fOnConfigClick;
  TColor fTitleBK = clNone;
  bool fUpperCaseTitle = false, fMarked = false;
  uint8_t fFrameFlags = 255;
  int fSpaceTop = 0, fSpaceLeft = 0, fSpaceRight = 0, fSpaceBottom = 0;
  bool fShowConfigPanel = false, fFrame = false, fFillBack = false;
  TColor fFrameColor;
  std::string fTitle;
  std::unique_ptr<TBitmap> fTitlePicture;
  bool fSmalltitle = false, FHighlight = false, FPfeile = false;
  TColor FHighlightColor = clRed;
  TControl* fHighlightControl = nullptr;
  // Compared only, never used: the active control seen last.
  const TControl* FActiveControl = nullptr;
  bool FMouseHighlight = false;
  std::unique_ptr<TTimer> FTimer;
  TPoint MousePos{-1, -1};
  TControl* FMouseControl = nullptr;
  bool fUpdatingHighlight = false;
  TColor FEndColor = clBlack;
  bool FPaviStyle = false, FFarbverlauf = false, FFarbverlaufVertical = false;
  std::unique_ptr<TBitmap> FBackground;
  std::unique_ptr<TBitmap> FBackgroundBmp;
  TBackgroundScale FBackgroundScale = bgsExpand;
  TColor FBackgroundColors[4] = {clBlack, clBlack, clBlack, clBlack};
  TColor fTitleStartColor = 14059353, fTitleEndColor = 9841920;
  int fOrigHeight = 0;
  TQuorWinSpeedButton* fBtnMinimize = nullptr;
  bool fDrawGlyphManual = false;
  int fLastGlyphDirection = 0;
  TTransparentCheckbox* fCheckBox = nullptr;
  TQuorPanelTitleButtons fCustomTitleButtons;
  bool fScaled = true, fCheckboxChanged = false;
  bool fFitting = false;
};

class TQuorCustomPanel : public TQuorCustomPanelBase {
 public:
  explicit TQuorCustomPanel(TComponent* AOwner) : TQuorCustomPanelBase(AOwner) {}
  std::string ClassName() const override { return "TQuorCustomPanel"; }
};

class TQuorPanel : public TQuorCustomPanel {
 public:
  explicit TQuorPanel(TComponent* AOwner);
  std::string ClassName() const override { return "TQuorPanel"; }
};

class TQuorHighlightPanel : public TQuorPanel {
 public:
  explicit TQuorHighlightPanel(TComponent* AOwner);
  std::string ClassName() const override { return "TQuorHighlightPanel"; }
};

}  // namespace quor
