#pragma once
// List combos: a combo over a list items model with one selected row whose text the edit shows.
// Typing searches the rows and completes the text; with check boxes the ticked rows form a bit
// set of their tags.

#include <cstdint>
#include <memory>

#include "controls/QuorListColumns.h"
#include "controls/QuorListItems.h"
#include "controls/wincombo.h"

namespace quor {

using TComboSelectEvent = std::function<void(TObject* Sender, TQUORBaseListItem* Selected)>;
using TQuorComboTextFromSelected = std::function<void(TObject* Sender, std::string& Text)>;
using TQuorComboSetSelectedTagEvent = std::function<void(TObject* Sender, int aTag)>;
using TComboGetItemTextEvent =
    std::function<void(TObject* Sender, TQUORBaseListItem* Item, std::string& Text)>;
using TItemNotifyEvent = std::function<void(TObject* Sender, TQUORBaseListItem* Item)>;

class TQUORListView;
class TQUORBaseListView;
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

  TItemNotifyEvent OnCheckedItem;

 protected:
  void KeyDown(uint16_t& Key, TShiftState Shift) override;

 private:
  TQuorBaseListCombo* ListCombo() const;
  TQUORListView* fListview = nullptr;
  bool fVScrollSpaceAdded = false;
  std::unique_ptr<QObject> fDblClickWatch;
};


class TQuorBaseListCombo : public TQuorCombo {
 public:
  explicit TQuorBaseListCombo(TComponent* AOwner);
  ~TQuorBaseListCombo() override;
  std::string ClassName() const override { return "TQuorBaseListCombo"; }

  TQUORBaseListItems* Items() const { return FItems; }
  // value nil: the combo's own model again.
  virtual void SetItems(TQUORBaseListItems* Value);
  TQUORBaseListItem* Selected() const { return FSelected; }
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
  // Added to the automatic width of the drop-down.
  virtual int ExtraDropDownWidth() { return 0; }
  // An open drop-down window gets DropDownHeight as its height.
  void UpdateDropdownheight();

  TComboSelectEvent OnSelect;
  TQuorComboSetSelectedTagEvent OnSetSelectedTag;
  TQuorComboTextFromSelected OnTextFromSelected;
  TComboGetItemTextEvent OnGetItemText;
  TItemNotifyEvent OnItemNeedData;
  TItemNotifyEvent OnCheckedItem;

 protected:
  virtual void GetItemText(TQUORBaseListItem* Item, std::string& Text);
  virtual TQUORBaseListItem* FindNearestItem(const std::string& Text, std::string& Nearest,
                                             int Column, int Start);
  void ItemsLoadNeeded() { FSelected = nullptr; }
  // The combo's handlers on the model in use (again after the list view had it).
  void HookItems();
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
};

class TQuorWinListCombo : public TQuorBaseListCombo {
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

  // Bit set of the ticked rows' tags (Tag and Tag2 as one 64-bit value for the second form).
  void UpdateVarTagCheckboxes(int32_t& v, tUpdateDir Dir, bool Invers);
  void UpdateVarTag12Checkboxes(int64_t& v, tUpdateDir Dir, bool Invers);

 private:
  template <class T, class ValueOf>
  void UpdateCheckboxes(T& v, tUpdateDir Dir, bool Invers, ValueOf Value);
};

}  // namespace quor
