#pragma once
// The framework's scroll box (reports every scroll movement, keeps a minimum content size,
// scrolls by pixels with the wheel) and the control panel: a side panel that stacks settings
// controls in its own scroll box, in pairs and in titled groups that can be minimised.

#include <memory>
#include <string>
#include <vector>

#include "forms/WinEdits.h"
#include "forms/winobj.Panels.h"
#include "forms/winobj.h"
#include "platform/ui/ScrollBox.h"

namespace quor {

// Framework message: the control panel arranges its controls (WM_USER + 5).
constexpr uint32_t QM_ARRANGECONTROLPANEL = 1029;

class TQuorWinScrollBox : public TScrollBox {
 public:
  explicit TQuorWinScrollBox(TComponent* AOwner);
  ~TQuorWinScrollBox() override;
  std::string ClassName() const override { return "TQuorWinScrollBox"; }

  int MinContentHeight() const { return fMinContentHeight; }
  int MinContentWidth() const { return fMinContentWidth; }
  void SetMinContentHeight(int Value) { SetMinContent(0, Value); }
  void SetMinContentWidth(int Value) { SetMinContent(1, Value); }
  virtual void SetMinContent(int Index, int Value);
  bool MouseWheelScrolling() const { return fMouseWheelScrolling; }
  void SetMouseWheelScrolling(bool Value) { fMouseWheelScrolling = Value; }
  // The empty control that stretches the range to the minimum content size.
  TControl* RangeControl() const { return fRangeControl; }
  TNotifyEvent OnScroll;

  virtual void ScrollToTop();
  void AutoScrollInView(TControl* AControl) override;
  bool DoMouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos) override;
  void ScaleBy(int M, int D) override;

 protected:
  virtual void DoScroll();
  void Scrolled() override { DoScroll(); }
  void AlignControls(TControl* AControl, TRect& R) override;
  // The range control's OnDestroy: forgets it.
  virtual void RangeControlDestroyed(TObject* Sender);

 private:
  int fMinContentHeight = 0;
  int fMinContentWidth = 0;
  TPlaceHolderControl* fRangeControl = nullptr;
  bool fMouseWheelScrolling = false;
};

class TQuorControlPanelScrollBox : public TQuorWinScrollBox {
 public:
  explicit TQuorControlPanelScrollBox(TComponent* AOwner);
  std::string ClassName() const override { return "TQuorControlPanelScrollBox"; }
  // A wheel message of the application's loop (screen point in LParam as x | y << 16, the
  // turn in the high word of WParam); ActiveControl: the control the event hub tracks.
  void DoHandleMessageEvent(TMessage& Msg, bool& Handled, TControl* ActiveControl = nullptr);
};

struct TQuorControlClass {
  TControl* Control = nullptr;
  TControl* Neighbour = nullptr;
  int Prio = 0;
  bool isAreaPanel = false;
};

class TQuorControlPanelArea : public TQuorPanel {
 public:
  explicit TQuorControlPanelArea(TComponent* AOwner) : TQuorPanel(AOwner) {}
  std::string ClassName() const override { return "TQuorControlPanelArea"; }
  std::vector<TControl*> Controls;
  void AddControl(TControl* C);
  void CalcHeight();
  void CalcControlsPositons();
  void InvalidateAll();
  int VisibleControlCount() const;
  void SetTitle(const std::string& Value) override;
};

class TquorControlPanel : public TQuorHighlightPanel {
 public:
  explicit TquorControlPanel(TComponent* AOwner);
  ~TquorControlPanel() override;
  std::string ClassName() const override { return "TquorControlPanel"; }
  // On a sized form the panel registers itself as that form's control panel.
  void SetParent(TWinControl* AParent) override;

  void AddControl(TControl* C, int Prio, TControl* Neighbour, TQuorControlPanelArea* AAreaPanel);
  void AddControl(TControl* C) { AddControl(C, 0, nullptr, nullptr); }
  TQuorWinBitBtn* AddBitBtn(int ButtonWidth, const std::string& ButtonCaption, TNotifyEvent ButtonClick,
                            TQuorControlPanelArea* AAreaPanel = nullptr);
  TQuorControlPanelArea* AddAreaPnl(const std::string& ACaption);
  void ClearControls();
  void BeginUpdate() { ++fUpdateCounter; }
  // Ending the last open update runs the save a group's minimising or restoring asked for meanwhile.
  void EndUpdate();
  int UpdateCounter() const { return fUpdateCounter; }
  TComponent* GetComponent(intptr_t Tag) const;
  TControl* GetControl(int Index) const { return fControls.at(static_cast<size_t>(Index))->Control; }
  TControl* GetNeighbour(int Index) const { return fControls.at(static_cast<size_t>(Index))->Neighbour; }
  int GetPriority(int Index) const { return fControls.at(static_cast<size_t>(Index))->Prio; }
  int EntryCount() const { return static_cast<int>(fControls.size()); }
  void arrange();
  void AssignControls();
  void ManageControl(TControl* C);
  void ManagePanel(TQuorPanel* C);
  void InvalidateAll();
  void OnShowConfigPopup(TObject* Sender);
  TPopupMenu* GetPopupMenu() const { return nullptr; }
  virtual void LoadConfig() {}
  virtual void SaveConfig() {}
  virtual void SetDefaults() {}
  bool ShowAdvancedConfigButton() const { return FShowAdvancedConfigButton; }
  void SetShowAdvancedConfigButton(bool Value) { FShowAdvancedConfigButton = Value; }
  bool ArrangeNeeded() const { return fArrangeNeeded; }
  TQuorControlPanelScrollBox* ScrollBox() const { return fScrollbox; }
  TQuorPanel* InnerPanel() const { return panel; }
  int PanelMargin() const { return FMargin; }
  TNotifyEvent OnConfigurationChanged;

 protected:
  void Resize() override;
  void WndProc(TMessage& Message) override;
  void RequestArrange();
  void AreaMinimized(TObject* Sender);
  // SaveConfig, then the autosave file is saved (the framework's one save of it).
  void SaveConfigAndAutosave();

 private:
  bool fShowOnlyAreasInPopup = false;
  std::vector<std::unique_ptr<TQuorControlClass>> fControls;
  bool FShowAdvancedConfigButton = false;
  bool fArrangeNeeded = false;
  TQuorPanel* panel = nullptr;
  int fAreapnlTop = 0;
  int fAreaBtnTop = 0;
  int fUpdateCounter = 0;
  bool fSaveDeferred = false;  // a group was minimised or restored while an update was open
  int FMargin;
  TQuorControlPanelScrollBox* fScrollbox = nullptr;
};

}  // namespace quor
