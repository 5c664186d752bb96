#include "controls/winlistcombo.h"

#include <QLineEdit>
#include <QString>
#include <algorithm>

#include "base/Basics.Routines.h"
#include "forms/FormText.h"

namespace quor {

namespace {
QLineEdit* LineEdit(TQuorBaseEdit* Edit) { return qobject_cast<QLineEdit*>(Edit->Handle()); }
}  // namespace

TQuorBaseListCombo::TQuorBaseListCombo(TComponent* AOwner) : TQuorCombo(AOwner) {
  FMyItems = std::make_unique<TQUORListItems>(nullptr, 0, 0);
  FMyItems->ItemOwner = this;
  FMyItems->OnItemClear = [this](TObject*) { SetSelectedItem(nullptr, false, false); };
  SetItems(nullptr);
}

TQuorBaseListCombo::~TQuorBaseListCombo() {
  if (FItems) {
    FItems->OnSelectItem = nullptr;
    FItems->OnLoadNeeded = nullptr;
  }
  FMyItems->OnItemClear = nullptr;
  FSelected = nullptr;
}

void TQuorBaseListCombo::SetItems(TQUORBaseListItems* Value) {
  if (FDropDownWnd) DropUp(false);
  if (FItems) {
    FItems->OnLoadNeeded = nullptr;
    if (FItems != FMyItems.get()) FItems->OnSelectItem = nullptr;
  }
  FItems = Value ? Value : FMyItems.get();
  FSelected = nullptr;
  FItems->OnSelectItem = [this](TObject*, TQUORBaseListItem* Item) { SetSelectedItem(Item, true, false); };
  FItems->OnLoadNeeded = [this](TObject*) { ItemsLoadNeeded(); };
}

void TQuorBaseListCombo::SetSelectedItem(TQUORBaseListItem* Item, bool UpdateText, bool Force) {
  bool acts = Force || (Item != FSelected && (!Item || FItems->LoadNeeded() || FItems->IndexOf(Item) >= 0));
  if (!acts) {
    if (FCheckBoxes) {
      FSuspendChange = true;
      if (UpdateText) DoUpdateText();
      FSuspendChange = false;
      TextChanged();
    }
    return;
  }
  FSelected = Item;
  if (Item && OnSelect) OnSelect(this, Item);
  FSuspendChange = true;
  try {
    if (UpdateText) DoUpdateText();
  } catch (...) {
    FSuspendChange = false;
    throw;
  }
  FSuspendChange = false;
  if (!IsDestroying()) TextChanged();
}

void TQuorBaseListCombo::SelectFirst() {
  if (FItems->count() > 0 && !FSelected) SelectItem(FItems->GetItem(0));
}

void TQuorBaseListCombo::Clear() {
  TQuorCombo::Clear();
  FItems->Clear();
  SetSelectedItem(nullptr, false, false);
}

void TQuorBaseListCombo::ClearItems() {
  FSelected = nullptr;
  FItems->Clear();
}

void TQuorBaseListCombo::BeginUpdate() {
  ++FUpdateCount;
  FItems->BeginUpdate();
}

void TQuorBaseListCombo::EndUpdate() {
  FItems->EndUpdate();
  if (FUpdateCount > 0) --FUpdateCount;
  // The pending change is only a change notification; OnChange does not fire for it.
  if (FUpdateCount == 0) FChanged = false;
}

int TQuorBaseListCombo::CheckedItemsCount() {
  if (!FCheckBoxes) return 0;
  int n = 0;
  for (int i = 0; i < FItems->count(); ++i)
    if (FItems->GetItem(i)->Checked()) ++n;
  return n;
}

std::string TQuorBaseListCombo::MultiSelectText() {
  TQUORBaseListItem* one = nullptr;
  int ticked = 0, total = FItems->count();
  for (int i = 0; i < total; ++i)
    if (TQUORBaseListItem* it = FItems->GetItem(i); it->Checked()) {
      if (!one) one = it;
      ++ticked;
    }
  if (ticked == 0) return {};
  if (ticked == 1) return one->Text();
  if (ticked == total) return FormText("Alle", 2, 14763);
  return FormText("<Mehrfachauswahl>", 99, 19436);
}

void TQuorBaseListCombo::GetItemText(TQUORBaseListItem* Item, std::string& Text) {
  Text.clear();
  if (!Item) return;
  if (OnItemNeedData) {
    Item->InUpdate = true;
    try {
      OnItemNeedData(this, Item);
    } catch (...) {
      Item->InUpdate = false;
      throw;
    }
    Item->InUpdate = false;
  }
  if (OnGetItemText)
    OnGetItemText(this, Item, Text);
  else
    Text = !Item->DisplayCaption.empty() ? Item->DisplayCaption : Item->Text();
}

void TQuorBaseListCombo::DoUpdateText() {
  std::string text;
  GetItemText(FSelected, text);
  if (OnTextFromSelected)
    OnTextFromSelected(this, text);
  else if (FCheckBoxes && !FSetOwnMultiselectText)
    text = MultiSelectText();
  SetText(text);
}

void TQuorBaseListCombo::TextChanged() {
  if (FUpdateCount > 0) {
    FChanged = true;
    return;
  }
  TQuorCombo::TextChanged();
  FChanged = false;
}

TQUORBaseListItem* TQuorBaseListCombo::FindNearestItem(const std::string& Text, std::string& Nearest,
                                                       int Column, int Start) {
  return FItems->FindNearestFast(Text, Nearest, Column, Start);
}

void TQuorBaseListCombo::KeyPress(char16_t& Key) {
  TQuorCombo::KeyPress(Key);
  if (Key == 0 || Readonly() || Key == 3 || Key == 24) return;
  bool back = Key == 8;
  if (Key == 1 || Key == u'\t' || Key == u'\r' || Key == 27 || (back && Style() != csDropDownList))
    return;
  if (!fDropDownOnKeyPressed) {
    SetSelectedItem(nullptr, false, false);
    return;
  }
  if (!DroppedDown() && FItems->count() > 0) DropDown();
  if (!ItemAutoGoto()) return;
  QLineEdit* le = LineEdit(FEdit);
  QString all = le->text();
  int s0 = le->hasSelectedText() ? le->selectionStart() : le->cursorPosition();
  QString t = all;
  if (le->hasSelectedText()) t.remove(le->selectionStart(), le->selectedText().size());
  QString before = t;
  if (back) {
    if (!t.isEmpty()) t.chop(1);
  } else {
    t = t.left(s0) + QChar(Key) + t.mid(s0);
  }
  std::string nearest;
  TQUORBaseListItem* row = FindNearestItem(t.toStdString(), nearest, FItems->SortColumn, -1);
  if (row) {
    SetSelectedItem(row, Style() == csDropDownList, false);
    if (Style() == csDropDown) {
      QString shown = (t + QString::fromStdString(row->Text()).mid(t.size())).left(255);
      FSuspendChange = true;
      FEdit->SetText(shown.toStdString());
      FSuspendChange = false;
    }
    int start = back ? std::max(0, s0 - 1) : s0 + 1;
    int len = std::max(0, static_cast<int>(le->text().size()) - start);
    le->setSelection(start, len);
    Key = 0;
    return;
  }
  le->deselect();
  if (Style() == csDropDownList) {
    Key = 0;
    return;
  }
  SetSelectedItem(nullptr, false, false);
  if (le->text().compare(before, Qt::CaseInsensitive) != 0) le->setText(before);
  le->setCursorPosition(std::min(s0, static_cast<int>(le->text().size())));
  if (back && Style() == csDropDown) SetSelectedItem(nullptr, false, false);
}

void TQuorBaseListCombo::KeyDown(uint16_t& Key, TShiftState Shift) {
  TQuorCombo::KeyDown(Key, Shift);
  const uint16_t kPrior = 0x21, kNext = 0x22, kUp = 0x26, kDown = 0x28, kDelete = 0x2E;
  if (Key == VK_SPACE && FCheckBoxes && DroppedDown()) {
    if (FSelected) {
      FSelected->SetChecked(!FSelected->Checked());
      if (OnCheckedItem) OnCheckedItem(this, FSelected);
      SetSelectedItem(FSelected, true, false);
    }
    Key = 0;
  } else if (Key == kPrior || Key == kNext || Key == kUp || Key == kDown) {
    int n = FItems->count();
    if (n == 0) return;
    if (!DroppedDown()) DropDown();
    const int page = 10;  // rows of a drop-down page
    int i = FSelected ? FItems->IndexOf(FSelected) : -1;
    TQUORBaseListItem* r = nullptr;
    if (i < 0) r = FItems->GetItem(0);
    else if (Key == kPrior) r = FItems->GetItem(std::max(0, i - page));
    else if (Key == kNext) r = FItems->GetItem(std::min(n - 1, i + page));
    else if (Key == kUp) r = i > 0 ? FItems->GetItem(i - 1) : FSelected;
    else r = i < n - 1 ? FItems->GetItem(i + 1) : FSelected;
    SetSelectedItem(r, true, false);
    if (!FCheckBoxes) FEdit->SelectAll();
    Key = 0;
  } else if (Key == kDelete) {
    if (Style() == csDropDown) SetSelectedItem(nullptr, false, false);
    else Key = 0;
  }
}

void TQuorBaseListCombo::DropDown() {
  if (FAutoSelectFirst) SelectFirst();
  TQuorCombo::DropDown();
}

void TQuorBaseListCombo::CreateDropDownWnd() {
  FDropDownWnd = std::make_unique<TQuorComboDropdownWnd>(this);
  FDropDownWnd->SetName(Name().empty() ? std::string() : Name() + "_DropDownWnd");
  int w = DropdownWidth() != 0 ? DropdownWidth() : Width();
  if (DropdownWidthMax() > 0) w = std::min(w, DropdownWidthMax());
  FDropDownWnd->SetWidth(std::max(w, Width()));
}

// --- TQuorWinListCombo ---------------------------------------------------------------------------

void TQuorWinListCombo::SetSelectedTag(int Value) {
  if (Value == SelectedTag()) return;
  if (OnSetSelectedTag) OnSetSelectedTag(this, Value);
  SetSelectedItem(FItems->FindTag(Value), true, false);
}

void TQuorWinListCombo::SetSelectedTag2(int Value) {
  if (Value == SelectedTag2()) return;
  SetSelectedItem(FItems->FindTag2(Value), true, false);
}

int TQuorWinListCombo::Itemindex() const { return FSelected ? FItems->IndexOf(FSelected) : -1; }

void TQuorWinListCombo::SetItemindex(int Value) {
  TQUORBaseListItem* r = (Value < 0 || Value >= FItems->count()) ? nullptr : FItems->GetItem(Value);
  SetSelectedItem(r, true, false);
}

void TQuorWinListCombo::SetSelectedCaption(const std::string& Value) {
  if (Value == SelectedCaption()) return;
  SetSelectedItem(FItems->FindCaption(Value, false), true, false);
}

template <class T, class ValueOf>
void TQuorWinListCombo::UpdateCheckboxes(T& v, tUpdateDir Dir, bool Invers, ValueOf Value) {
  if (!FCheckBoxes) return;
  int n = FItems->GetAllCount();
  switch (Dir) {
    case ud_get:
      v = 0;
      for (int i = 0; i < n; ++i)
        if (TQUORBaseListItem* it = FItems->GetAllItem(i); it->Checked() != Invers) v |= Value(it);
      return;
    case ud_set: {
      bool allRow = false;
      if (v == T(-1))
        for (int i = 0; i < n && !allRow; ++i) allRow = Value(FItems->GetAllItem(i)) == T(-1);
      for (int i = 0; i < n; ++i) {
        TQUORBaseListItem* it = FItems->GetAllItem(i);
        T val = Value(it);
        bool on = allRow ? val == T(-1) : (val & v) == val;
        it->SetChecked(on != Invers);
      }
      break;
    }
    case ud_clear:
      v = 0;
      for (int i = 0; i < n; ++i) FItems->GetAllItem(i)->SetChecked(Invers);
      break;
  }
  DoUpdateText();
}

void TQuorWinListCombo::UpdateVarTagCheckboxes(int32_t& v, tUpdateDir Dir, bool Invers) {
  UpdateCheckboxes(v, Dir, Invers, [](TQUORBaseListItem* it) { return it->Tag; });
}

void TQuorWinListCombo::UpdateVarTag12Checkboxes(int64_t& v, tUpdateDir Dir, bool Invers) {
  UpdateCheckboxes(v, Dir, Invers, [](TQUORBaseListItem* it) { return MakeInt64(it->Tag, it->Tag2); });
}

}  // namespace quor
