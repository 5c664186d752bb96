#pragma once
// The grouped tree combo: a combo whose drop-down shows a tree with group rows holding the
// selectable rows. The combo creates the tree once and keeps it; the tree belongs to the
// drop-down window only while that is open. The edit shows the caption of the tree's selection.
// Typing searches the visible rows by prefix and completes the text, or filters the tree; rows
// may carry check boxes; rows are loaded on demand, and a stored value can stand as a temporary
// row until the rows are loaded and is then found again by its key info.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "controls/ItemsFilter.h"
#include "controls/TreeListView.h"
#include "controls/wincombo.h"

namespace quor {

class TQuorBaseGroupListCombo;

// Draws a row into the preview bitmap; Handled: something was drawn.
using TTreeListPreviewEvent =
    std::function<void(TObject* Sender, TTreeListItemBase* Item, TBitmap* Preview, bool& Handled)>;

enum TListComboPreviewPosition { ppRightLeft, ppBottomTop };

// A group row: focusable, never selectable, drawn over the full row.
class TQuorComboGroupItem : public TTreeListItem {
 public:
  explicit TQuorComboGroupItem(TTreeListItemsBase* Parent);
};

// The combo's tree: the tree list control with deferred loading, the word filter over its rows
// and the edit action (Enter or a double click on a row).
class TQuorGroupComboTree : public TTreeListviewBase {
 public:
  explicit TQuorGroupComboTree(TComponent* AOwner);
  ~TQuorGroupComboTree() override;
  std::string ClassName() const override { return "TQuorGroupComboTree"; }

  // Marks the rows as stale; they are loaded (OnLoad) when next needed.
  void ReloadNeeded() { fReloadNeeded = true; }
  bool ReloadNeededState() const { return fReloadNeeded; }
  void SetReloadNeededState(bool Value) { fReloadNeeded = Value; }
  // Fires OnLoad once when the rows are stale; never while the tree is being destroyed.
  void LoadIfNeeded();

  // Word filter over the rows (every blank-separated word in one column text, ignoring case):
  // group rows stay visible, expanded, when a row below them matches. ift_alle shows every row,
  // ift_keine hides them all.
  void Filtern(TItemsFiltertyp Filtertyp, const std::string& FilterText);
  static bool IsGroupRow(const TTreeListItemBase* Item) {
    return dynamic_cast<const TQuorComboGroupItem*>(Item) != nullptr;
  }

  TNotifyEvent OnLoad;
  TTreeListItemEvent OnActionEdit;
  TTreeListItemEvent OnFocusedChanged;
  // The caption of the edit action, for the combos that name it.
  const std::string& EditActionCaption() const { return fEditActionCaption; }
  void SetEditActionCaption(const std::string& Value) { fEditActionCaption = Value; }

  void DoFocusedItemChanged() override {
    if (OnFocusedChanged) OnFocusedChanged(this, FocusedItem());
  }
  void KeyDown(uint16_t& Key, TShiftState Shift) override;
  void DoItemDblClick(TTreeListItemBase* Item) override;

 private:
  bool fReloadNeeded = false;
  bool fLoading = false;
  bool fDestroyingTree = false;
  std::string fEditActionCaption;
};

// The window beside a combo's drop-down that shows the preview picture. A later layer installs
// the application's preview window; without one a plain borderless window with an image serves.
class IGroupComboPreviewWindow {
 public:
  virtual ~IGroupComboPreviewWindow() = default;
  virtual TForm* Form() = 0;
  // Shows the picture (unscaled in proportion) without taking the focus.
  virtual void ShowPicture(const TBitmap& aPicture) = 0;
};
using TGroupComboPreviewFactory = std::function<std::unique_ptr<IGroupComboPreviewWindow>()>;
// Installs the factory (null: the plain window); returns the previous one.
TGroupComboPreviewFactory SetGroupComboPreviewFactory(TGroupComboPreviewFactory aFactory);

class TQuorBaseTreeListComboDropdownWnd : public TQuorComboDropdownWnd {
 public:
  TQuorBaseTreeListComboDropdownWnd(TQuorBaseGroupListCombo* ACombo, TQuorGroupComboTree* AListview);
  std::string ClassName() const override { return "TQuorBaseTreeListComboDropdownWnd"; }
  TQuorGroupComboTree* Listview() const { return fListview; }
  bool AddVScrollSpaceIfNeeded() const { return fAddVScrollSpaceIfNeeded; }
  void SetAddVScrollSpaceIfNeeded(bool Value) { fAddVScrollSpaceIfNeeded = Value; }
  void WndDropDownAtPos(TPoint Pos, int AWidth, int AHeight, bool DoShow) override;
  bool WndFocused() override;
  // The preview form beside the window (created on demand with AutoPreview).
  TForm* PreviewForm() const { return fPreview ? fPreview->Form() : nullptr; }
  TBitmap* PreviewBitmap() const { return fPreviewBitmap.get(); }
  void CreatePreview();
  void HidePreview();
  // Draws the row's preview; the form is shown when something was drawn, else hidden.
  void ShowPreview(TTreeListItemBase* Item);

 protected:
  bool GetDroppedDown() const override;
  void KeyDown(uint16_t& Key, TShiftState Shift) override;

 private:
  TQuorBaseGroupListCombo* GroupCombo() const;
  bool fDropDownFinished = false;
  TQuorGroupComboTree* fListview;
  bool fAddVScrollSpaceIfNeeded = false;
  std::unique_ptr<IGroupComboPreviewWindow> fPreview;
  std::unique_ptr<TBitmap> fPreviewBitmap;
};

class TQuorBaseGroupListCombo : public TQuorCombo {
 public:
  explicit TQuorBaseGroupListCombo(TComponent* AOwner);
  ~TQuorBaseGroupListCombo() override;
  std::string ClassName() const override { return "TQuorBaseGroupListCombo"; }

  TQuorGroupComboTree* Tree() const { return fTree.get(); }
  TTreeListItemsRootBase* Items() const { return fTree->Items(); }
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

  TTreeListItemPopupEvent OnAutoPopup;
  TTreeListItemColumnEvent OnCheckboxClick;
  TTreeListItemCheckColumnEvent OnIsCheckboxEnabled;
  TNotifyEvent OnLoad;
  TTreeListPreviewEvent OnNeedPreview;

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
  virtual void DoNeedPreview(TTreeListItemBase* aItem, TBitmap* aPreview, bool& aHandled);

 protected:
  void CreateDropDownWnd() override;
  void DoMouseWheel(int WheelDelta) override;
  void KeyPress(char16_t& Key) override;
  void KeyDown(uint16_t& Key, TShiftState Shift) override;
  void TextChanged() override;
  void ComboExit() override;
  // The width the drop-down wants for its rows (0: no fitting).
  int FitDropDownWidth();
  // First selectable, visible row in tree order whose caption begins with Text.
  TTreeListItemBase* FindPrefix(const std::string& Text);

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
  std::unique_ptr<TQuorGroupComboTree> fTree;
  bool fShowColumnHeaders = false;
  int fDropDownWidthMaxItems = 19;
};

}  // namespace quor
