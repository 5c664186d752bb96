#pragma once
// List combos: a combo over a list items model with one selected row whose text the edit shows.
// Typing searches the rows and completes the text; with check boxes the ticked rows form a bit
// set of their tags.

#include <cstdint>
#include <memory>

#include "controls/QuorListItems.h"
#include "controls/wincombo.h"

namespace quor {

using TComboSelectEvent = std::function<void(TObject* Sender, TQUORBaseListItem* Selected)>;
using TQuorComboTextFromSelected = std::function<void(TObject* Sender, std::string& Text)>;
using TQuorComboSetSelectedTagEvent = std::function<void(TObject* Sender, int aTag)>;
using TComboGetItemTextEvent =
    std::function<void(TObject* Sender, TQUORBaseListItem* Item, std::string& Text)>;
using TItemNotifyEvent = std::function<void(TObject* Sender, TQUORBaseListItem* Item)>;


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
  void DoUpdateText() override;
  void TextChanged() override;
  void KeyPress(char16_t& Key) override;
  void KeyDown(uint16_t& Key, TShiftState Shift) override;
  // The window without its list: the rows are not shown yet.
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
