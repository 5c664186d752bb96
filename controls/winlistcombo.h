#pragma once
// List combos: a combo over a list items model with one selected row whose text the edit shows.
// Typing searches the rows and completes the text; with check boxes the ticked rows form a bit
// set of their tags.

#include <cstdint>
#include <memory>

#include "controls/QuorListColumns.h"
#include "controls/QuorListItems.h"
#include "controls/QuorListSource.h"
#include "controls/QuorListView.h"
#include "controls/wincombo.h"
#include "base/TextRoutines.h"

namespace quor {

using TComboSelectEvent = std::function<void(TObject* Sender, TQUORBaseListItem* Selected)>;
using TQuorComboTextFromSelected = std::function<void(TObject* Sender, std::string& Text)>;
using TQuorComboSetSelectedTagEvent = std::function<void(TObject* Sender, int aTag)>;
using TComboGetItemTextEvent =
    std::function<void(TObject* Sender, TQUORBaseListItem* Item, std::string& Text)>;
using TItemNotifyEvent = std::function<void(TObject* Sender, TQUORBaseListItem* Item)>;

class TQUORListView;
class TQUORBaseListView;
class TQuorXMLNode;
class TQuorBaseListCombo;

// The drop-down window of a list combo: the combo's rows in a list view. It shrinks to few rows,
// widens to long texts and makes room for the scroll bar when the rows do not fit.
class TQuorBaseListComboDropdownWnd : public TQuorComboDropdownWnd {
 public:
  explicit TQuorBaseListComboDropdownWnd(TQuorBaseListCombo* ACombo);
  ~TQuorBaseListComboDropdownWnd() override;
  std::string ClassName() const override { return "TQuorBaseListComboDropdownWnd"; }

  TQUORListView* Listview() const { return fListview; }
  void WndDropDownAtPos(TPoint Pos, int AWidth, int AHeight, bool DoShow) override;
  // The window or its list view has the focus.
  bool WndFocused() override;
  void AdjustVSCROLLSpace(bool aKeepEqualWidth);
  bool VScrollSpaceAdded() const { return fVScrollSpaceAdded; }

  THanded<TItemNotifyEvent> OnCheckedItem;

 protected:
  void KeyDown(uint16_t& Key, TShiftState Shift) override;

 private:
  TQuorBaseListCombo* ListCombo() const;
  TQUORListView* fListview = nullptr;
  bool fVScrollSpaceAdded = false;
};


class TQuorBaseListCombo : public TQuorCombo {
 public:
  explicit TQuorBaseListCombo(TComponent* AOwner);
  ~TQuorBaseListCombo() override;
  std::string ClassName() const override { return "TQuorBaseListCombo"; }

  TQUORBaseListItems* Items() const { return FItems; }
  // value nil: the combo's own model again.
  virtual void SetItems(TQUORBaseListItems* Value);
  TQUORBaseListItem* Selected() const { return HandOut(FSelected); }
  void SelectItem(TQUORBaseListItem* Item) { SetSelectedItem(Item, true, false); }
  virtual void SetSelectedItem(TQUORBaseListItem* Item, bool UpdateText, bool Force);
  void SelectFirst();
  void Clear() override;
  void ClearItems();
  void BeginUpdate();
  void EndUpdate();

  bool Checkboxes() const { return FCheckBoxes; }
  void SetCheckboxes(bool Value) { FCheckBoxes = Value; }
  bool SetOwnMultiselectText() const { return FSetOwnMultiselectText; }
  void SetSetOwnMultiselectText(bool Value) { FSetOwnMultiselectText = Value; }
  int CheckedItemsCount();
  bool AutoSelectFirst() const { return FAutoSelectFirst; }
  void SetAutoSelectFirst(bool Value) { FAutoSelectFirst = Value; }
  bool DropDownOnKeyPressed() const { return fDropDownOnKeyPressed; }
  void SetDropDownOnKeyPressed(bool Value) { fDropDownOnKeyPressed = Value; }

  // Text of the ticked rows: empty, the one row's text, "Alle" or "<Mehrfachauswahl>".
  std::string MultiSelectText();

  void DropDown() override;
  TQuorBaseListComboDropdownWnd* ListDropDownWnd() const {
    return static_cast<TQuorBaseListComboDropdownWnd*>(DropDownWnd());
  }
  TQUORListView* DropDownListview() const;

  // Columns of the drop-down list; without any, one column as wide as the window.
  TQuorListColumns& Columns() { return FColumns; }
  bool ShowColumnHeaders() const { return FShowColumnHeaders; }
  void SetShowColumnHeaders(bool Value);
  bool SortColumnClick() const { return FSortColumnClick; }
  void SetSortColumnClick(bool Value);
  bool PerformCheckedItem() const { return FPerformCheckedItem; }
  void SetPerformCheckedItem(bool Value) { FPerformCheckedItem = Value; }
  TAlignment LvColumnAlignment() const { return fLvColumnAlignment; }
  void SetLvColumnAlignment(TAlignment Value) { fLvColumnAlignment = Value; }
  // A list source supplies the rows, columns and switches; nil: the combo's own rows again.
  TQuorBaseListSource* Source() const { return FSource; }
  void SetSource(TQuorBaseListSource* Value);
  // The combo frees its source when it goes.
  bool OwnsSource() const { return fOwnsSource; }
  void SetOwnsSource(bool Value) { fOwnsSource = Value; }

  // Typing filters the rows (every typed word in a column) instead of searching them.
  bool FilterList() const { return FFilterList; }
  void SetFilterList(bool Value) { FFilterList = Value; }
  bool SelectFirstOnFilter() const { return fSelectFirstOnFilter; }
  void SetSelectFirstOnFilter(bool Value) { fSelectFirstOnFilter = Value; }
  bool SelectBestFilterItem() const { return fSelectBestFilterItem; }
  void SetSelectBestFilterItem(bool Value) { fSelectBestFilterItem = Value; }
  // Column widths of the drop-down kept in the autosave file under the form's and combo's names.
  bool AutoSave() const { return FAutoSave; }
  void SetAutoSave(bool Value) { FAutoSave = Value; }
  // The column widths under Root (the autosave document's root): saved from the open list,
  // loaded into Columns when the saved count matches.
  void SaveColumnWidths(TQuorXMLNode* Root);
  void LoadColumnWidths(TQuorXMLNode* Root);
  void DropUp(bool Abort) override;
  // Every row of the model, from the last to the first, shown or hidden.
  void SetAllItemsVisibility(bool Visible);
  std::string SelectedInfoText() const { return FSelected ? FSelected->Infotext : std::string(); }
  void SetSelectedInfoText(const std::string& Value);
  // Favourites area of the model; the switches reach an open list at once.
  bool ShowFavourites() const { return FShowFavourites; }
  void SetShowFavourites(bool Value);
  bool AutoFavourites() const { return FAutoFavourites; }
  void SetAutoFavourites(bool Value);
  THanded<TItemSetFavouriteEvent> OnSetFavourite;
  THanded<TQuorListViewRemoveItemFromFavAllowed> OnRemoveFromFavAllowed;
  // Without a PopupMenu: FillAutoPopup and OnAutoPopup fill the automatic menu; an empty one is
  // not shown (handled only in a csDropDownList combo, else the edit shows its own).
  void ContextPopup(TPoint ScreenPos, bool& Handled) override;
  // Added to the automatic width of the drop-down.
  virtual int ExtraDropDownWidth() { return 0; }
  // An open drop-down window gets DropDownHeight as its height.
  void UpdateDropdownheight();

  // Handlers (these, the drop-down's open and close, the list's) may reload or delete the rows:
  // the combo forgets a selected row that goes. Freeing the combo or its form inside one of
  // them is the caller's error; a form closes itself with Release.
  THanded<TComboSelectEvent> OnSelect;
  TQuorComboSetSelectedTagEvent OnSetSelectedTag;
  TQuorComboTextFromSelected OnTextFromSelected;
  // held while it runs and while the walk that calls it runs (TWalked, RowRoads.h)
  TWalked<TComboGetItemTextEvent> OnGetItemText;
  // held while it runs and while the walk that calls it runs (TWalked, RowRoads.h)
  TWalked<TItemNotifyEvent> OnItemNeedData;
  THanded<TItemNotifyEvent> OnCheckedItem;

 protected:
  virtual void GetItemText(TQUORBaseListItem* Item, std::string& Text);
  virtual TQUORBaseListItem* FindNearestItem(const std::string& Text, std::string& Nearest,
                                             int Column, int Start);
  void ItemsLoadNeeded() { FSelected = nullptr; }
  // The combo's handlers on the model in use (again after the list view had it).
  void HookItems();
  virtual void FillAutoPopup(TPopupMenu*) {}
  virtual bool CanFilter() { return true; }
  virtual bool CanSelectFirstOnFilter() { return true; }
  void ComboExit() override;
  // The selection's picture in front of the text.
  void Paint() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

  void DropDownWndSelect() override;
  void DropDownWndClosing() override;
  void DoMouseWheel(int WheelDelta) override;
  void DoUpdateText() override;
  void TextChanged() override;
  void KeyPress(char16_t& Key) override;
  void KeyDown(uint16_t& Key, TShiftState Shift) override;
  void CreateDropDownWnd() override;

  std::unique_ptr<TQUORListItems> FMyItems;
  TQUORBaseListItems* FItems = nullptr;
  TQUORBaseListItem* FSelected = nullptr;
  bool FCheckBoxes = false;
  bool FSetOwnMultiselectText = false;
  bool FAutoSelectFirst = false;
  bool fDropDownOnKeyPressed = true;
  int FUpdateCount = 0;
  bool FChanged = false;
  bool FShowColumnHeaders = false;
  bool FSortColumnClick = false;
  bool FPerformCheckedItem = true;
  TAlignment fLvColumnAlignment = taLeftJustify;
  TQuorListColumns FColumns{this};
  // Set while the combo hands its selection to the list view: its echo is not a new choice.
  bool fInListviewSync = false;
  bool FFilterList = false;
  bool FJetztFiltern = false;
  bool fSelectFirstOnFilter = true;
  bool fSelectBestFilterItem = false;
  bool FAutoSave = false;
  TQuorBaseListSource* FSource = nullptr;
  bool fOwnsSource = false;
  bool FShowFavourites = false;
  bool FAutoFavourites = true;
};

class TQuorWinListCombo : public TQuorBaseListCombo, public IMultiSelectComponent {
 public:
  explicit TQuorWinListCombo(TComponent* AOwner) : TQuorBaseListCombo(AOwner) {}
  std::string ClassName() const override { return "TQuorWinListCombo"; }

  int SelectedTag() const { return FSelected ? FSelected->Tag : -1; }
  void SetSelectedTag(int Value);
  int SelectedTag2() const { return FSelected ? FSelected->Tag2 : -1; }
  void SetSelectedTag2(int Value);
  int Itemindex() const;
  void SetItemindex(int Value);
  std::string SelectedCaption() const { return FSelected ? FSelected->Text() : std::string(); }
  void SetSelectedCaption(const std::string& Value);
  void SetSelected(TQUORBaseListItem* Item) { SetSelectedItem(Item, true, false); }

  // Value binding: get reads the selection into v, set selects by v, clear empties both.
  void UpdateVarTag(uint8_t& v, tUpdateDir Dir, bool SetFirstIfClear = false);
  void UpdateVarTag(int16_t& v, tUpdateDir Dir, bool SetFirstIfClear = false);
  void UpdateVarTag(int32_t& v, tUpdateDir Dir, bool SetFirstIfClear = false);
  int UpdateTag(int aValue, tUpdateDir aDirection, bool aSelectFirstItemOnClear = false);
  void UpdateVarTag12(int32_t& t1, int32_t& t2, tUpdateDir Dir, bool SetFirstIfClear = false);
  // Raises ERangeError for a tag outside 0..255.
  void UpdateVarTag12(uint8_t& t1, uint8_t& t2, tUpdateDir Dir, bool SetFirstIfClear = false);
  void UpdateVarCaption(std::string& v, tUpdateDir Dir);
  void UpdateVarInfoText(std::string& v, tUpdateDir Dir);
  void UpdateVar(std::string& v, tUpdateDir Dir);
  void UpdateVarEnum(uint8_t& v, tUpdateDir Dir);
  // The text as a record key (tStKey of the master data): at most 16 bytes, cut between
  // characters.
  void UpdateVar(TShortString<16>& v, tUpdateDir Dir);
  // v holds UTF-8; a set decodes older single-byte texts too.
  void UpdateVarUTF8(std::string& v, tUpdateDir Dir);
  // As UpdateVarUTF8 into a short string of at most MaxLength bytes, cut between characters.
  template <std::size_t N>
  void UpdateVarUTF8SS(TShortString<N>& v, tUpdateDir Dir, std::size_t MaxLength = N) {
    std::string s = v.Str();
    UpdateVarUTF8Cut(s, Dir, std::min(MaxLength, N));
    if (Dir != ud_set) v.Assign(s);
  }

  // Shows a stored value (key info Value, caption ItemCaption) as a temporary row before the rows
  // are loaded; after the load the row with that key info is selected. With rows loaded already
  // it only selects the row whose key info compares equal (nil when none).
  TQUORBaseListItem* SetValuePreload(const std::string& ItemCaption, const void* Value,
                                     const TBlockCompare& Compare, const TListNotifyEvent& OnLoad);

  // Editing several records at once: a first row "<Auswahl beibehalten>" (tags -10) keeps the
  // records' own values.
  bool DifferentValuesMode() const { return fDifferentValuesMode; }
  void SetDifferentValuesMode(bool Value) override;
  TNotifyEvent DifferentValuesModeChanged;
  // "<SelectedTag>,<SelectedTag2>".
  std::string GetValueText() override;
  TWinControl* GetParentControl() override { return Parent(); }
  void SetParentControl(TWinControl* Value) override { SetParent(Value); }

  // Bit set of the ticked rows' tags (Tag and Tag2 as one 64-bit value for the second form).
  void UpdateVarTagCheckboxes(int32_t& v, tUpdateDir Dir, bool Invers);
  void UpdateVarTag12Checkboxes(int64_t& v, tUpdateDir Dir, bool Invers);

 private:
  template <class T, class ValueOf>
  void UpdateCheckboxes(T& v, tUpdateDir Dir, bool Invers, ValueOf Value);
  template <class T>
  void UpdateVarTagOf(T& v, tUpdateDir Dir, bool SetFirstIfClear);
  void UpdateVarUTF8Cut(std::string& v, tUpdateDir Dir, std::size_t MaxLength);
  void PreloadStarted();
  void PreloadFinished();
  bool fDifferentValuesMode = false;
  std::vector<uint8_t> Preload;
  TBlockCompare PreloadComp;
};

}  // namespace quor
