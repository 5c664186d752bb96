#pragma once
// The grouped tree combo: a combo whose drop-down shows the application tree list view, with
// group rows (area rows) holding the selectable rows. The combo creates the tree once and keeps
// it; the tree belongs to the drop-down window only while that is open. The edit shows the
// caption of the tree's selection. Typing searches the visible rows by prefix and completes the
// text, or filters the tree (the tree's own word filter); rows may carry check boxes; a preview
// form beside the window follows the selection with the tree's preview timing; rows are loaded
// on demand, and a stored value can stand as a temporary row until the rows are loaded and is
// then found again by its key info.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "controls/ItemsFilter.h"
#include "controls/QuorTreeListView.h"
#include "controls/wincombo.h"

namespace quor {

class TQuorBaseGroupListCombo;

enum TListComboPreviewPosition { ppRightLeft, ppBottomTop };

// The window beside a combo's drop-down that holds the preview panel. The preview layer installs
// the maker of its preview form; without one a plain window shows the pictures rows give.
class IGroupComboPreviewWindow {
 public:
  virtual ~IGroupComboPreviewWindow() = default;
  virtual TForm* Form() = 0;
  // The panel the tree shows its rows in.
  virtual IListViewPreview* Panel() = 0;
  // Shows the form without taking the focus.
  virtual void ShowNoActivate() = 0;
  // Moves the panel into Parent, filling it (a tool-window combo shows it in its window); the
  // form stays hidden and keeps owning the panel. Answers the panel, nil when it is no control.
  virtual IListViewPreview* PlacePanelIn(TWinControl* Parent);
};
using TGroupComboPreviewFactory = std::function<std::unique_ptr<IGroupComboPreviewWindow>()>;
// Installs the maker (null: the plain window); returns the previous one.
TGroupComboPreviewFactory SetGroupComboPreviewFactory(TGroupComboPreviewFactory aFactory);

class TQuorBaseTreeListComboDropdownWnd : public TQuorComboDropdownWnd {
 public:
  TQuorBaseTreeListComboDropdownWnd(TQuorBaseGroupListCombo* ACombo, TQuorTreeListview* AListview);
  std::string ClassName() const override { return "TQuorBaseTreeListComboDropdownWnd"; }
  TQuorTreeListview* Listview() const { return fListview; }
  bool AddVScrollSpaceIfNeeded() const { return fAddVScrollSpaceIfNeeded; }
  void SetAddVScrollSpaceIfNeeded(bool Value) { fAddVScrollSpaceIfNeeded = Value; }
  void WndDropDownAtPos(TPoint Pos, int AWidth, int AHeight, bool DoShow) override;
  bool WndFocused() override;
  // The preview form beside the window and its panel (made once, with AutoPreview); a tool-window
  // combo shows the panel in the window's preview group box instead and has no form.
  TForm* PreviewForm() const { return fPreview && !fPreviewEmbedded ? fPreview->Form() : nullptr; }
  IListViewPreview* PreviewPanel() const { return fPreview ? fPreview->Panel() : nullptr; }
  // Makes the preview once (AutoPreview) and wires the tree to its panel again.
  void CreatePreview();
  // Hides the floating form (a row without a picture).
  void HidePreview();
  // AutoPreview switched off: the tree lets go of the panel; the form or the box is hidden.
  void SwitchPreviewOff();
  // A visible form whose panel is empty hides; a hidden one whose panel shows something appears.
  void SyncPreviewForm();

 protected:
  bool GetDroppedDown() const override;
  void KeyDown(uint16_t& Key, TShiftState Shift) override;

 private:
  TQuorBaseGroupListCombo* GroupCombo() const;
  // The preview window from the installed maker; a tool window takes its panel into the box.
  void MakePreviewWindow();
  // The box's height: PreviewHeight, or less when the rows would keep less than a row.
  int PreviewBoxHeight();
  bool fDropDownFinished = false;
  TQuorTreeListview* fListview;
  bool fAddVScrollSpaceIfNeeded = false;
  std::unique_ptr<IGroupComboPreviewWindow> fPreview;
  bool fPreviewEmbedded = false;
  bool fPreviewPlaced = false;
};

class TQuorBaseGroupListCombo : public TQuorCombo {
 public:
  explicit TQuorBaseGroupListCombo(TComponent* AOwner);
  ~TQuorBaseGroupListCombo() override;
  std::string ClassName() const override { return "TQuorBaseGroupListCombo"; }

  TQuorTreeListview* Tree() const { return fTree.get(); }
  // The tree's rows; loads them first when a reload is pending.
  TQuorTreeListItemsRoot* Items() const { return fTree->Items(); }
  // A group row: the tree's area rows.
  static bool IsGroupRow(const TTreeListItemBase* Item) { return dynamic_cast<const TQuorAreaItem*>(Item); }
  TTreeListColumns* Columns() const { return fTree->Columns(); }
  TQuorBaseTreeListComboDropdownWnd* GetDropDownWnd() const {
    return static_cast<TQuorBaseTreeListComboDropdownWnd*>(DropDownWnd());
  }

  void BeginUpdate() { fTree->BeginUpdate(); }
  void EndUpdate() { fTree->EndUpdate(); }
  void Clear() override;
  void ReLoadNeeded() { fTree->ReloadNeeded(); }
  void SelectFirst();
  void SelectItem(TTreeListItemBase* Item, bool UpdateText);
  // Shows a stored value before the rows are loaded (see the unit's comment); on loaded rows it
  // selects the row whose key info compares equal (nil when none or of another class).
  TTreeListItemBase* SelectOrAddTemporary(const std::string& aCaption, const void* aKeyInfo,
                                          const TTreeDataCompareEvent& aKeyInfoCompare, const TNotifyEvent& aOnLoad,
                                          const TTreeListItemFactory& aItemClass = nullptr,
                                          const std::function<bool(TTreeListItemBase*)>& aIsItemClass = nullptr);

  TTreeListItemBase* Selected() const { return fTree->Selected(); }
  virtual void SetSelected(TTreeListItemBase* Item) { SelectItem(Item, true); }
  intptr_t SelectedTag() const { return Selected() ? Selected()->Tag() : -1; }
  void SetSelectedTag(intptr_t Value);

  bool AutoPreview() const { return fAutoPreview; }
  void SetAutoPreview(bool Value);
  // A preview of the form's own: it becomes the tree's preview instead of the drop-down's.
  IListViewPreview* Preview() const { return fPreview; }
  // Not owned; forgotten when it is freed.
  void SetPreview(IListViewPreview* Value);
  bool AutoSelectFirst() const { return fAutoSelectFirst; }
  void SetAutoSelectFirst(bool Value) { fAutoSelectFirst = Value; }
  bool FilterList() const { return fFilterList; }
  virtual void SetFilterList(bool Value) { fFilterList = Value; }
  bool DropDownOnKeyPressed() const { return fDropDownOnKeyPressed; }
  void SetDropDownOnKeyPressed(bool Value) { fDropDownOnKeyPressed = Value; }
  bool SelectFirstOnFilter() const { return fSelectFirstOnFilter; }
  void SetSelectFirstOnFilter(bool Value) { fSelectFirstOnFilter = Value; }
  TListComboPreviewPosition PreviewPosition() const { return fPreviewPosition; }
  void SetPreviewPosition(TListComboPreviewPosition Value) { fPreviewPosition = Value; }
  int PreviewWidth() const { return fPreviewWidth; }
  void SetPreviewWidth(int Value) { fPreviewWidth = Value; }
  int PreviewHeight() const { return fPreviewHeight; }
  void SetPreviewHeight(int Value) { fPreviewHeight = Value; }
  bool ShowColumnHeaders() const { return fShowColumnHeaders; }
  void SetShowColumnHeaders(bool Value);
  bool ShowItemCheckbox() const { return fTree->ShowItemCheckbox(); }
  void SetShowItemCheckbox(bool Value) { fTree->SetShowItemCheckbox(Value); }
  TCustomImageList* ImageList() const { return fTree->ImageList(); }
  void SetImageList(TCustomImageList* Value) { fTree->SetImageList(Value); }
  bool SortColumnClick() const { return fTree->SortOnColumnClick() && fTree->ColumnClick(); }
  void SetSortColumnClick(bool Value) {
    fTree->SetSortOnColumnClick(Value);
    fTree->SetColumnClick(Value);
  }
  int InfoSize() const { return Items()->InfoSize(); }
  void SetInfoSize(int Value);
  int KeyInfoSize() const { return Items()->KeyInfoSize(); }
  void SetKeyInfoSize(int Value);
  int DropdownWidthMaxItems() const { return fDropDownWidthMaxItems; }
  void SetDropdownWidthMaxItems(int Value) { fDropDownWidthMaxItems = Value; }

  void DropDown() override;
  void DropUp(bool Abort) override;

  // Handlers may reload the rows or free the preview panel they are given; freeing the combo or
  // its form inside one of them is the caller's error (a form closes itself with Release).
  THanded<TTreeListItemPopupEvent> OnAutoPopup;
  THanded<TTreeListItemColumnEvent> OnCheckboxClick;
  THanded<TTreeListItemCheckColumnEvent> OnIsCheckboxEnabled;
  TNotifyEvent OnLoad;
  THanded<TTreeListPreviewEvent> OnNeedPreview;

  // Hooks of the tree's events and the combo's rules; descendants override them.
  virtual void TreeAutoPopup(TTreeListItemBase* aItem, TPopupMenu* aPopupmenu);
  virtual void TreeActionEdit(TTreeListItemBase* aItem);
  virtual void TreeItemDeletion(TTreeListItemBase* aItem) { (void)aItem; }
  virtual void TreeSetSelected(TTreeListItemBase* aItem);
  virtual void TreeIsSelectAllowed(TTreeListItemBase* aItem, bool& aAllow);
  virtual void DoCheckboxClick(TTreeListItemBase* aItem, TTreeListColumn* aColumn);
  virtual void DoIsCheckboxEnabled(TTreeListItemBase* aItem, TTreeListColumn* aColumn, bool& aResult);
  virtual void ReloadKeepSelection();
  virtual void GetItemText(TTreeListItemBase* Item, std::string& Text);
  virtual bool CanFilter() { return true; }
  virtual bool IsItemSelectable(TTreeListItemBase*) { return true; }
  virtual void DoNeedPreview(TTreeListItemBase* aItem, IListViewPreview* aPreview, bool& aHandled);

 protected:
  void CreateDropDownWnd() override;
  void DoMouseWheel(int WheelDelta) override;
  void KeyPress(char16_t& Key) override;
  void KeyDown(uint16_t& Key, TShiftState Shift) override;
  void TextChanged() override;
  void ComboExit() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;
  // The width the drop-down wants for its rows (0: no fitting).
  int FitDropDownWidth();
  // First selectable, visible row in tree order whose caption begins with Text.
  TTreeListItemBase* FindPrefix(const std::string& Text);
  // The tree's preview handler: the row into the panel, the preview form in line with it.
  void TreeNeedPreview(TTreeListItemBase* aItem, IListViewPreview* aPreview, bool& aHandled);

 private:
  friend class TQuorBaseTreeListComboDropdownWnd;
  TNotifyEvent fTempItemInfo;
  TTreeDataCompareEvent fTempKeyInfoCompare;
  bool fAutoPreview = false;
  bool fAutoSelectFirst = false;
  bool fFilterList = false;
  bool fDropDownOnKeyPressed = true;
  bool fJetztFiltern = false;
  TListComboPreviewPosition fPreviewPosition = ppRightLeft;
  int fPreviewWidth = 220, fPreviewHeight = 220;
  bool fSelectFirstOnFilter = true;
  IListViewPreview* fPreview = nullptr;
  TComponent* fPreviewComponent = nullptr;
  std::unique_ptr<TQuorTreeListview> fTree;
  bool fShowColumnHeaders = false;
  int fDropDownWidthMaxItems = 19;
};

}  // namespace quor
