/*
 * Runs a combo whose drop-down is a list view, from the window around that list to the exchange of
 * the selection with a caller's variables. Combo and list work on one row model: the list gets it
 * when the window is created and returns it on closing, after which the combo hooks the model's
 * events again. Choices by key, list, filter or code go through SetSelectedItem, which brings
 * FSelected, the open list and the edit text in line. Two flags keep the combo's own changes from
 * coming back as user input. Handlers may reload rows in between, so a selected row is checked
 * again after they ran.
 */
#include "controls/winlistcombo.h"

#include <QApplication>
#include <QAbstractScrollArea>
#include <QEvent>
#include <QFontMetrics>
#include <QLineEdit>
#include <QStyle>
#include <QString>
#include <algorithm>
#include <type_traits>

#include "base/Basics.CodeTables.h"
#include "base/Basics.Routines.h"
#include "base/Exception.h"
#include "base/Basics.Screen.h"
#include "base/TextRoutines.h"
#include "controls/QuorListView.h"
#include "forms/FormText.h"
#include "forms/SRProtectedControls.h"
#include "files/quorsystem.h"
#include "forms/winbasics.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Menus.h"
#include "xml/AutosaveXml.h"
#include "xml/quorxmlneu.h"
#include "platform/ui/ImgList.h"
#include "platform/ui/QtBridge.h"
#include "platform/ui/UiThread.h"

namespace quor {

namespace {
QLineEdit* LineEdit(TQuorBaseEdit* Edit) { return qobject_cast<QLineEdit*>(Edit->Handle()); }

// Without an application object there is no style to ask, so a fixed width of 17 stands in.
int ScrollBarWidth() {
  return qApp ? qApp->style()->pixelMetric(QStyle::PM_ScrollBarExtent) : 17;
}
}  // namespace

// --- drop-down window ----------------------------------------------------------------------------

TQuorBaseListComboDropdownWnd::TQuorBaseListComboDropdownWnd(TQuorBaseListCombo* ACombo)
    : TQuorComboDropdownWnd(ACombo) {
  fListview = new TQUORListView(this);
  fListview->SetAutoSave(false);
  fListview->SetParent(this);
  fListview->SetAlign(alClient);
  fListview->LastColumnFull = false;
  fListview->SetMultiSelect(false);
  fListview->SetShowColumnHeaders(false);
  fListview->Font().Assign(ACombo->Font());
  // Enter or a double click on a row: close and keep the selection.
  fListview->OnEditAction = [this](TObject*, TQUORBaseListItem*) {
    if (Combo()) PostMessage(Combo(), QM_COMBO_DROPUP, 0, 0);
  };
  fListview->OnChangeSelected = [this](TObject*, TQUORBaseListItem*) { DoSelect(); };
  fListview->OnChangeChecked = [this](TObject*, TQUORBaseListItem* Item) {
    if (!fListview->Checkboxes()) return;
    if (OnCheckedItem) OnCheckedItem(this, Item);
    DoSelect();
  };
  // The focus normally stays in the edit while the list is open. Giving the inactive selection the
  // highlight colours keeps the chosen row visible as chosen.
  fListview->InactiveColor = clHighlight;
  fListview->InactiveColorText = clHighlightText;
}

TQuorBaseListComboDropdownWnd::~TQuorBaseListComboDropdownWnd() = default;

TQuorBaseListCombo* TQuorBaseListComboDropdownWnd::ListCombo() const {
  return static_cast<TQuorBaseListCombo*>(Combo());
}

bool TQuorBaseListComboDropdownWnd::WndFocused() {
  // The list is a child with a focus of its own; counting it in keeps the window focused when the
  // user clicks into the rows.
  return TQuorComboDropdownWnd::WndFocused() || fListview->Focused();
}

void TQuorBaseListComboDropdownWnd::KeyDown(uint16_t& Key, TShiftState Shift) {
  // Esc asks for a close, which the combo turns into a close with abort.
  if (Key == VK_ESCAPE) {
    Key = 0;
    Close();
    return;
  }
  TQuorComboDropdownWnd::KeyDown(Key, Shift);
}

// Makes or takes back room for the vertical scroll bar when the row count crosses what fits. With
// a 17 wide bar, 30 rows and 20 visible, a last column of 200 shrinks to 183 if the window must
// stay as wide as the combo; once the rows fit again, w is -17 and the column returns to 200. In
// the other cases the window's own width changes. fVScrollSpaceAdded keeps a repeated call from
// adding the room twice.
void TQuorBaseListComboDropdownWnd::AdjustVSCROLLSpace(bool aKeepEqualWidth) {
  TQuorBaseListCombo* c = ListCombo();
  bool needed = fListview->PlatformCount() > fListview->VisibleRowCount();
  if (needed == fVScrollSpaceAdded) return;
  int w = needed ? ScrollBarWidth() : -ScrollBarWidth();
  if (Width() == c->Width() && aKeepEqualWidth) {
    int n = fListview->ColumnsCount();
    // Without a column nothing was adjusted, so the flag stays as it is and a later call can still
    // do the work.
    if (n == 0) return;
    fListview->SetColumnWidth(n - 1, std::max(1, fListview->Column(n - 1).Width - w));
  } else if (w < 0 && Width() <= c->Width()) {
    // never narrower than the combo
  } else if (w > 0 && c->DropdownWidthMax() > 0 && Width() + w > c->DropdownWidthMax()) {
    // no wider than allowed
  } else {
    SetWidth(Width() + w);
  }
  fVScrollSpaceAdded = needed;
}

void TQuorBaseListComboDropdownWnd::WndDropDownAtPos(TPoint Pos, int AWidth, int AHeight, bool DoShow) {
  if (DroppedDown()) return;
  // The base is told not to show the window yet: height, width and monitor position are settled
  // first and ShowWindow comes last, so the user does not see it jump.
  TQuorComboDropdownWnd::WndDropDownAtPos(Pos, AWidth, AHeight, false);
  TQuorBaseListCombo* c = ListCombo();
  int rows = fListview->PlatformCount();
  if (rows > 0) {
    // Height goes down in steps of 5 while both the full and the displayed row count are below the
    // rows that fit. The full count matters for a filtered list: with 100 rows of which 3 match,
    // the window keeps its height and has room when the filter is loosened.
    if (!c->ToolWindow() && c->AutoDropdownHeight()) {
      // Shrinks to the rows; the list's height follows the window through its alignment.
      while (Height() > 5 && c->Items()->GetAllCount() < fListview->VisibleRowCount() &&
             fListview->PlatformCount() < fListview->VisibleRowCount())
        SetHeight(Height() - 5);
    }
    if (Width() == c->Width() && fListview->ColumnsCount() == 1) {
      QFontMetrics fm(fListview->Handle()->font());
      int w = Width();
      // Data handlers may reload the rows: the count is read again for each row, and each row
      // is held while it is asked.
      TQUORBaseListItems* items = c->Items();
      TQUORBaseListItems::TCallGuard calls(items);
      for (int i = 0; i < rows && c->Items() == items; ++i) {
        TQUORBaseListItem* it = items->GetItem(i);
        if (!it) break;
        const TRowHold<TQUORBaseListItem> held(it);
        it->InUpdate = true;
        fListview->ItemNeedData(it);
        it->InUpdate = false;
        // The hold keeps the row object readable after a handler removed it from the model, so
        // Removed can be asked here; such a row does not count for the width.
        if (it->Removed()) continue;
        w = std::max(w, fm.horizontalAdvance(QString::fromStdString(it->Text())) + ScaleByDpi(5));
      }
      // Fits the window to the widest text, but to no more than twice the combo. With a combo of
      // 150 and a widest text of 400 the result is 300; a maximum of 200 makes it 200, and a
      // maximum of 100 gives 150, because the combo's own width is the lower bound.
      w = std::min(w + c->ExtraDropDownWidth(), 2 * c->Width());
      // The maximum width holds here too, not only for the scroll bar.
      if (c->DropdownWidthMax() > 0) w = std::max(c->Width(), std::min(w, c->DropdownWidthMax()));
      SetWidth(w);
      fListview->SetColumnWidth(0, Width() - ScaleByDpi(2));
      // False lets the window grow for the scroll bar instead of cutting into the column that was
      // just fitted to the texts.
      AdjustVSCROLLSpace(false);
    } else {
      AdjustVSCROLLSpace(true);
    }
    if (DoShow) {
      // The monitor is chosen by the parent form, not by the drop-down, so a list that reaches
      // over the screen edge is moved back to the screen the form is on.
      TCustomForm* form = GetParentForm(c);
      TRect ref = form ? form->BoundsRect() : BoundsRect();
      if (TMonitor* m = FindMonitorOfRect(ref)) {
        TRect r = FitDropDownOnMonitor(BoundsRect(), Pos, c->Width(), c->Height(), m->BoundsRect());
        SetBounds(r.Left, r.Top, r.Width(), r.Height());
      }
      if (TrimAndCollapseSpaces(Caption()).empty() && fListview->ColumnsCount() > 0)
        SetCaption(fListview->Column(0).Caption);
    }
  }
  if (DoShow) ShowWindow();
}

TQuorBaseListCombo::TQuorBaseListCombo(TComponent* AOwner) : TQuorCombo(AOwner) {
  // This model serves whenever no other one is set: SetItems(nullptr) falls back to it, so FItems
  // is not null from here on and the methods below use it without a check.
  FMyItems = std::make_unique<TQUORListItems>(nullptr, 0, 0);
  FMyItems->ItemOwner = this;
  FMyItems->OnItemClear = [this](TObject*) { SetSelectedItem(nullptr, false, false); };
  SetItems(nullptr);
  // Changes to the columns reach an open list at once; with a closed one they wait in FColumns
  // until CreateDropDownWnd assigns them.
  FColumns.OnChange = [this](TObject*) {
    if (TQUORListView* lv = DropDownListview()) {
      FColumns.AssignToListview(lv);
      FColumns.Changed = false;
    }
  };
}

TQuorBaseListCombo::~TQuorBaseListCombo() {
  Destroying();
  // Closed here while the model still exists: the list view gives it back.
  if (DropDownWnd()) {
    // The close handlers are cut off before the close, since they would otherwise run on a combo
    // that is already being destroyed.
    OnDropUp = nullptr;
    OnDropUpEx = nullptr;
    DropUp(true);
  }
  if (FSource) {
    // Detach first, delete second: SetSource gives the combo its own model back and withdraws the
    // free notification, so deleting the source no longer reaches this combo.
    TQuorBaseListSource* old = FSource;
    SetSource(nullptr);
    if (fOwnsSource) delete old;
  }
  if (FItems) {
    FItems->OnSelectItem = nullptr;
    FItems->OnLoadNeeded = nullptr;
    FItems->OnRemoveItem = nullptr;
  }
  // The own model dies after this body together with the other members; without its handlers its
  // clearing cannot call back into a half-destroyed combo.
  FMyItems->OnItemClear = nullptr;
  FMyItems->OnRemoveItem = nullptr;
  FSelected = nullptr;
}

void TQuorBaseListCombo::SetItems(TQUORBaseListItems* Value) {
  // Closing has to come before the unhooking below. The list returns the old model in
  // DropDownWndClosing, which hooks that model to the combo again; done the other way round, the
  // old model would keep handlers that point here.
  if (FDropDownWnd) DropUp(false);
  if (FItems) {
    FItems->OnLoadNeeded = nullptr;
    FItems->OnRemoveItem = nullptr;
    if (FItems != FMyItems.get()) FItems->OnSelectItem = nullptr;
  }
  FItems = Value ? Value : FMyItems.get();
  FSelected = nullptr;
  HookItems();
}

void TQuorBaseListCombo::SetSource(TQuorBaseListSource* Value) {
  if (Value == FSource) return;
  // A source that serves another control already raises here, before anything changed.
  if (Value) Value->InitReference(this);
  if (DropDownWnd()) DropUp(true);
  if (FSource) {
    FSource->DoneReference();
    FSource->RemoveFreeNotification(this);
  }
  FSource = Value;
  if (Value) {
    Value->FreeNotification(this);
    SetItems(Value->Items());
    FColumns.Assign(Value->Columns());
    SetSortColumnClick(Value->SortColumnClick);
    SetShowColumnHeaders(Value->ShowComboColumnHeaders);
    // A text handler the combo already has takes precedence over the one of the source.
    if (!OnGetItemText) OnGetItemText = Value->OnComboGetItemText;
    // The captured source stays valid for as long as this handler is set: when the source is
    // freed, Notification calls SetSource(nullptr), which clears OnAutoPopup.
    OnAutoPopup = [Value](TObject* Sender, TQUORBaseListItem* Item, TPopupMenu* Menu) {
      Value->ListviewAutoPopup(Sender, Item, Menu);
    };
    SetSelectedItem(nullptr, true, false);
  } else {
    SetItems(nullptr);
    FColumns.Clear();
    SetSortColumnClick(false);
    SetShowColumnHeaders(false);
    SetSelectedItem(nullptr, false, false);
    OnGetItemText = nullptr;
    OnAutoPopup = nullptr;
  }
}

void TQuorBaseListCombo::Notification(TComponent* AComponent, TOperation Operation) {
  TQuorCombo::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FSource) {
    // The source tells us while its model still exists: an open list closes with abort and gives
    // the model back; then the combo's own model again, nothing selected.
    SetSource(nullptr);
  }
}

void TQuorBaseListCombo::HookItems() {
  FItems->OnSelectItem = [this](TObject*, TQUORBaseListItem* Item) { SetSelectedItem(Item, true, false); };
  FItems->OnLoadNeeded = [this](TObject*) { ItemsLoadNeeded(); };
  // A handler that reloads or deletes rows (drop-down, close, data, selection) takes the
  // selected row with it: the combo forgets it.
  FItems->OnRemoveItem = [this](TObject*, TQUORBaseListItem* Item) {
    if (Item == FSelected) FSelected = nullptr;
  };
}

TQUORListView* TQuorBaseListCombo::DropDownListview() const {
  return DropDownWnd() ? ListDropDownWnd()->Listview() : nullptr;
}

void TQuorBaseListCombo::SetShowColumnHeaders(bool Value) {
  FShowColumnHeaders = Value;
  if (TQUORListView* lv = DropDownListview()) lv->SetShowColumnHeaders(Value);
}

void TQuorBaseListCombo::SetSortColumnClick(bool Value) {
  FSortColumnClick = Value;
  if (TQUORListView* lv = DropDownListview()) lv->SetSortColumnClick(Value);
}

void TQuorBaseListCombo::UpdateDropdownheight() {
  if (DropDownWnd()) DropDownWnd()->SetHeight(DropDownHeight());
}

// The one place where the selection changes. A row is accepted when it differs from the current
// one and belongs to the model; while a load is pending, membership is not checked, and null is
// accepted as "nothing selected". Force skips these tests, for a caller that needs the whole
// sequence to run even for the row already selected. UpdateText false leaves the edit as the user
// typed it.
void TQuorBaseListCombo::SetSelectedItem(TQUORBaseListItem* Item, bool UpdateText, bool Force) {
  bool acts = Force || (Item != FSelected && (!Item || FItems->LoadNeeded() || FItems->IndexOf(Item) >= 0));
  if (!acts) {
    // Ticking a box changes the text without changing the selected row, so a call that selects
    // nothing new still rebuilds the text and reports a change when there are check boxes.
    if (FCheckBoxes) {
      FSuspendChange = true;
      if (UpdateText) DoUpdateText();
      FSuspendChange = false;
      TextChanged();
    }
    return;
  }
  // Set before OnSelect runs, so that the handler sees the new row and the comparison after it can
  // tell whether a nested call chose another one.
  FSelected = Item;
  LogControlEventText(this, "SetSelected",
                      Item ? Item->Text() + (Item->Tag > 0 ? " Tag: " + std::to_string(Item->Tag) : std::string())
                           : std::string());
  if (Item && OnSelect) {
    OnSelect(this, Item);
    // The handler chose another row or reloaded the rows (freeing this one): the nested
    // selection has done the rest.
    if (FSelected != Item) return;
  }
  if (TQUORListView* lv = DropDownListview()) {
    // Selecting in the list makes it report the change to DropDownWndSelect, which would enter
    // this method again; the flag makes it return at once. It is reset on an exception too, or the
    // combo would ignore the user's clicks from then on.
    fInListviewSync = true;
    try {
      lv->SetSelected(Item);
      if (Item) lv->ItemMakeVisible(Item, false);
    } catch (...) {
      fInListviewSync = false;
      throw;
    }
    fInListviewSync = false;
  }
  // The edit's own change events are held back while the text is set. The explicit TextChanged
  // further down then reports the selection once, whether or not the text differs from before.
  FSuspendChange = true;
  try {
    if (UpdateText) {
      DoUpdateText();
      if (FFilterList) FEdit->SelectAll();
    }
  } catch (...) {
    FSuspendChange = false;
    throw;
  }
  FSuspendChange = false;
  if (!IsDestroying()) TextChanged();
  if (HasItemImages()) Invalidate();
}

void TQuorBaseListCombo::Paint() {
  TQuorCombo::Paint();
  if (!HasItemImages()) return;
  TCanvas& c = Canvas();
  TRect r = ClientRect();
  // Images are centred on this line: in a client area from 0 to 24 the middle is 12, and a picture
  // 16 high starts at 4.
  int mid = (r.Top + r.Bottom) / 2;
  if (OnNeedItemImage()) {
    TBitmap* bmp = nullptr;
    if (FSelected) OnNeedItemImage()(this, FSelected, 0, true, bmp);
    if (bmp && !bmp->Empty()) {
      c.Draw(r.Left + 2, mid - bmp->Height() / 2, *bmp);
      return;
    }
  } else {
    TCustomImageList* list = nullptr;
    int index = -1;
    if (FSelected) OnNeedItemImageList()(this, FSelected, 0, true, list, index);
    if (list && index >= 0) {
      list->Draw(c, r.Left + 2, mid - list->Height() / 2, index, Enabled());
      return;
    }
  }
  // Reached when nothing is selected or the handler gave no picture. The strip at the left edge is
  // painted over so that the image of the previous row does not stay there.
  c.Brush().Color = Color();
  c.FillRect(Rect(r.Left + 1, r.Top + 1, r.Left + 1 + 14, r.Bottom - 1));
}

void TQuorBaseListCombo::SelectFirst() {
  // An existing selection is kept; the first row is taken only when there is none.
  if (FItems->count() > 0 && !FSelected) SelectItem(FItems->GetItem(0));
}

void TQuorBaseListCombo::Clear() {
  TQuorCombo::Clear();
  FItems->Clear();
  SetSelectedItem(nullptr, false, false);
}

void TQuorBaseListCombo::ClearItems() {
  // Forgetting the row first keeps this quieter than Clear: when the own model reports its
  // clearing, SetSelectedItem finds null already selected and, without check boxes, leaves the
  // text alone and reports no change.
  FSelected = nullptr;
  FItems->Clear();
}

void TQuorBaseListCombo::BeginUpdate() {
  ++FUpdateCount;
  FItems->BeginUpdate();
}

void TQuorBaseListCombo::EndUpdate() {
  // The model ends its update while FUpdateCount is still above zero, so a change it triggers now
  // is merely noted in FChanged and then dropped with it. Calls may nest; the outermost one resets
  // the flag.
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

// Text for the ticked rows among those currently listed. Of 5 rows, no tick gives an empty text,
// one tick that row's text, five ticks the word for all, and two to four the multiple-choice text.
// The test for one comes before the test for all, so a list with a single ticked row shows that
// row's text.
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
  if (!Item || Item->Removed()) return;
  TQUORBaseListItems::TCallGuard calls(FItems);
  if (OnItemNeedData) {
    Item->InUpdate = true;
    try {
      OnItemNeedData(this, Item);
    } catch (...) {
      Item->InUpdate = false;
      throw;
    }
    Item->InUpdate = false;
    // The handler reloaded the rows: the row has no text any more.
    if (Item->Removed()) return;
  }
  // With a handler, Text arrives empty and its answer stands alone. Otherwise a non-empty
  // DisplayCaption wins over the row's text.
  if (OnGetItemText)
    OnGetItemText(this, Item, Text);
  else
    Text = !Item->DisplayCaption.empty() ? Item->DisplayCaption : Item->Text();
}

void TQuorBaseListCombo::DoUpdateText() {
  std::string text;
  GetItemText(FSelected, text);
  // The handler receives the selected row's text and may replace it; it also takes precedence over
  // the summary of ticked rows. With FSetOwnMultiselectText the row's text stays in the edit
  // despite check boxes.
  if (OnTextFromSelected)
    OnTextFromSelected(this, text);
  else if (FCheckBoxes && !FSetOwnMultiselectText)
    text = MultiSelectText();
  SetText(text);
}

void TQuorBaseListCombo::TextChanged() {
  // Between BeginUpdate and EndUpdate the change is noted but neither reported nor used to filter.
  if (FUpdateCount > 0) {
    FChanged = true;
    return;
  }
  TQuorCombo::TextChanged();
  if (FFilterList && FJetztFiltern) {
    // KeyPress and KeyDown set this flag, so typing filters while a text set by code does not. It
    // is cleared before the filtering because SetSelectedItem calls TextChanged again, which would
    // otherwise start a second filter run inside the first.
    FJetztFiltern = false;
    if (CanFilter()) {
      QLineEdit* le = LineEdit(FEdit);
      QString text = le->text();
      // Caret and marked range are remembered here because the selection change below may touch
      // the edit; they are restored after the rows are filtered, so the user can go on typing at
      // the same place.
      int selStart = le->hasSelectedText() ? le->selectionStart() : le->cursorPosition();
      int selLen = static_cast<int>(le->selectedText().size());
      TQUORListView* lv = DropDownListview();
      if (lv) lv->StoreColumnSizes();
      FItems->Filtern(ift_filter, text.toStdString(), {});
      if (!lv || !lv->Selected()) FSelected = nullptr;
      if (FItems->count() > 0 && fSelectFirstOnFilter && CanSelectFirstOnFilter()) {
        // The nearest match is tried first if wanted, then the first remaining row. The call
        // forces the selection because that row may be the selected one already, and it leaves the
        // text alone because the edit holds the filter word.
        TQUORBaseListItem* row = nullptr;
        if (fSelectBestFilterItem) {
          std::string nearest;
          row = FindNearestItem(text.toStdString(), nearest, FItems->SortColumn, 0);
        }
        if (!row) row = FItems->GetItem(0);
        SetSelectedItem(row, false, true);
      } else {
        SetSelectedItem(nullptr, false, false);
        if (lv && FItems->count() > 0) lv->MakeIndexVisible(0);
      }
      // The typed text stays as it was.
      FSuspendChange = true;
      if (le->text() != text) le->setText(text);
      if (selLen > 0) le->setSelection(selStart, selLen);
      else le->setCursorPosition(selStart);
      FSuspendChange = false;
      // Filtering changes the number of rows: going from 40 to 3 can make the scroll bar
      // disappear, and its room goes back to the last column or the window.
      if (DropDownWnd()) ListDropDownWnd()->AdjustVSCROLLSpace(true);
    }
  }
  FChanged = false;
}

void TQuorBaseListCombo::DropUp(bool Abort) {
  TQUORBaseListItems::TCallGuard calls(FItems);
  // Asked before the base closes the window, since both the saving of the widths and the text
  // update below depend on whether there was one.
  bool hadWindow = DropDownWnd() != nullptr;
  if (FAutoSave && hadWindow)
    if (TAutosaveXml* xml = GetAutosaveXml()) SaveColumnWidths(xml->DocumentNode());
  TQuorCombo::DropUp(Abort);
  if (FFilterList) {
    // In the fixed-list style the edit may still hold the typed filter word, which is no value;
    // the text of the selected row replaces it. The filter is then lifted, so the next opening
    // starts with all rows.
    if (Style() == csDropDownList && hadWindow) DoUpdateText();
    FItems->Filtern(ift_alle, {}, {});
  }
}

void TQuorBaseListCombo::ComboExit() {
  // A filter word must not remain as the value of a fixed list: the selected row's text comes back
  // before the value is checked. When the check fails, the focus returns to the edit.
  if (FFilterList && Style() == csDropDownList && FItems->count() > 0) {
    DoUpdateText();
    if (!CheckValueOnExit() && FEdit->CanFocus()) FEdit->SetFocus();
  }
  TQuorCombo::ComboExit();
}

void TQuorBaseListCombo::SetAllItemsVisibility(bool Visible) {
  for (int i = FItems->GetAllCount() - 1; i >= 0; --i) FItems->GetAllItem(i)->SetVisible(Visible);
}

void TQuorBaseListCombo::SetSelectedInfoText(const std::string& Value) {
  SetSelectedItem(FItems->FindInfoText(Value), true, false);
}

namespace {
// The combo's node under the autosave document: owner (or form) name, combo name.
TQuorXMLNode* ColumnsNode(TQuorXMLNode* Root, const std::string& OwnerName, const std::string& Name,
                          bool Create) {
  // A node without both names could not be found again, so nothing is read or written for it.
  // Reading passes Create as false and leaves the document unchanged.
  if (!Root || OwnerName.empty() || Name.empty()) return nullptr;
  if (Create)
    return Root->GetElementByTagNameorCreate(OwnerName)
        ->GetElementByTagNameorCreate(Name)
        ->GetElementByTagNameorCreate("COLUMNS");
  TQuorXMLNode* o = Root->GetElementByTagName(OwnerName);
  TQuorXMLNode* c = o ? o->GetElementByTagName(Name) : nullptr;
  return c ? c->GetElementByTagName("COLUMNS") : nullptr;
}
}  // namespace

void TQuorBaseListCombo::SaveColumnWidths(TQuorXMLNode* Root) {
  TQUORListView* lv = DropDownListview();
  if (!lv) return;
  TQuorXMLNode* cols = ColumnsNode(Root, Owner() ? Owner()->Name() : std::string(), Name(), true);
  if (!cols) return;
  cols->SetIntAttribute("COUNT", lv->ColumnsCount());
  for (int i = 0; i < lv->ColumnsCount(); ++i)
    cols->GetElementByTagNameorCreate("COLUMN" + std::to_string(i))->SetIntAttribute("WIDTH", lv->Column(i).Width);
}

// Stored widths are used only when the stored number of columns equals the present one: a combo
// that now has 4 columns ignores an entry with 3. If one column's node is absent, that column
// keeps its width.
void TQuorBaseListCombo::LoadColumnWidths(TQuorXMLNode* Root) {
  TCustomForm* form = GetParentForm(this);
  if (!form) return;
  TQuorXMLNode* cols = ColumnsNode(Root, form->Name(), Name(), false);
  if (!cols) return;
  // A missing attribute is a damaged file: the XML layer's error reaches the caller.
  if (cols->GetIntAttributeThrowing("COUNT", true) != FColumns.Count()) return;
  for (int i = 0; i < FColumns.Count(); ++i)
    if (TQuorXMLNode* c = cols->GetElementByTagName("COLUMN" + std::to_string(i)))
      FColumns.Items(i)->SetWidth(c->GetIntAttributeThrowing("WIDTH", true));
}

TQUORBaseListItem* TQuorBaseListCombo::FindNearestItem(const std::string& Text, std::string& Nearest,
                                                       int Column, int Start) {
  return FItems->FindNearestFast(Text, Nearest, Column, Start);
}

void TQuorBaseListCombo::KeyPress(char16_t& Key) {
  TQuorCombo::KeyPress(Key);
  if (Key == 0 || Readonly() || Key == 3 || Key == 24) return;
  if (FFilterList && Key != 1 && Key != u'\t' && Key != u'\r' && Key != 27) {
    // The key goes on to the edit; the change of the text filters.
    if (!DroppedDown() && FItems->count() > 0) DropDown();
    FJetztFiltern = true;
    return;
  }
  // Backspace in an editable combo is left to the edit; in the fixed-list style it goes on to the
  // search, which shortens the typed part.
  bool back = Key == 8;
  if (Key == 1 || Key == u'\t' || Key == u'\r' || Key == 27 || (back && Style() != csDropDownList))
    return;
  // Without opening on a key press there is no search either: the typed text stands for itself, so
  // the selection is dropped and the text kept.
  if (!fDropDownOnKeyPressed) {
    SetSelectedItem(nullptr, false, false);
    return;
  }
  // The first function looks for a row that fits the typed text, selects it and hands its text
  // back for the completion; the second is for a text without a match and drops the selection. The
  // edit text is set by the selection only in the fixed-list style.
  TypeAhead(
      Key, FItems->count() > 0,
      [this](const std::string& Typed, std::string& RowText) {
        std::string nearest;
        TQUORBaseListItem* row = FindNearestItem(Typed, nearest, FItems->SortColumn, -1);
        if (!row) return false;
        SetSelectedItem(row, Style() == csDropDownList, false);
        RowText = row->Text();
        return true;
      },
      [this] { SetSelectedItem(nullptr, false, false); });
}

void TQuorBaseListCombo::KeyDown(uint16_t& Key, TShiftState Shift) {
  TQuorCombo::KeyDown(Key, Shift);
  const uint16_t kPrior = 0x21, kNext = 0x22, kUp = 0x26, kDown = 0x28, kDelete = 0x2E, kF2 = 0x71;
  if (Key == VK_SPACE && FCheckBoxes && DroppedDown()) {
    // The list view reports the change back (checked-item event, then the selection).
    if (TQUORListView* lv = DropDownListview())
      if (TQUORBaseListItem* s = lv->Selected()) s->SetChecked(!s->Checked());
    Key = 0;
  } else if (Key == kPrior || Key == kNext || Key == kUp || Key == kDown) {
    TQUORBaseListItems::TCallGuard calls(FItems);
    int n = FItems->count();
    if (n == 0) return;
    // A navigation key opens a closed list first and then moves the selection in the same stroke.
    if (!DroppedDown()) DropDown();
    // The drop-down handler may have reloaded the rows.
    n = FItems->count();
    if (n == 0) return;
    TQUORListView* lv = DropDownListview();
    int page = lv ? lv->VisibleRowCount() : 10;
    TQUORBaseListItem* cur = lv ? lv->Selected() : FSelected;
    int i = cur ? FItems->IndexOf(cur) : -1;
    TQUORBaseListItem* r = nullptr;
    // Without a current row, or with one the filter hides, the move starts at the top visible row.
    // Otherwise the target is held inside the list: with 50 rows and a page of 8, Page Up from
    // index 3 gives max(0, -5) = 0 and Page Down from 46 gives min(49, 54) = 49. At either end the
    // arrows keep the current row.
    if (i < 0) r = FItems->GetItem(lv ? std::min(lv->TopIndex(), n - 1) : 0);
    else if (Key == kPrior) r = FItems->GetItem(std::max(0, i - page));
    else if (Key == kNext) r = FItems->GetItem(std::min(n - 1, i + page));
    else if (Key == kUp) r = i > 0 ? FItems->GetItem(i - 1) : cur;
    else r = i < n - 1 ? FItems->GetItem(i + 1) : cur;
    SetSelectedItem(r, true, false);
    if (!FCheckBoxes) FEdit->SelectAll();
    // The key is used up, so the edit does not move its caret as well and undo the marking.
    Key = 0;
  } else if (Key == kDelete) {
    // Delete has three meanings: with a filter the edit removes text and the change filters again;
    // in an editable combo the selection goes and the edit handles the key; in a fixed list the
    // key is swallowed so the shown text cannot be damaged.
    if (FFilterList) {
      if (!DroppedDown() && FItems->count() > 0) DropDown();
      FJetztFiltern = true;
    } else if (Style() == csDropDown) {
      SetSelectedItem(nullptr, false, false);
    } else {
      Key = 0;
    }
  } else if (Key == kF2 && (Shift & ssAlt)) {
    Key = 0;
    SetSelectedItem(FItems->count() > 0 ? FItems->GetItem(0) : nullptr, true, false);
  }
}

void TQuorBaseListCombo::DropDown() {
  TQUORBaseListItems::TCallGuard calls(FItems);
  if (FAutoSelectFirst) SelectFirst();
  // Stored widths have to be in FColumns before the base creates the window, because
  // CreateDropDownWnd copies them into the list.
  if (FAutoSave && !DropDownWnd())
    if (TAutosaveXml* xml = GetAutosaveXml()) LoadColumnWidths(xml->DocumentNode());
  TQuorCombo::DropDown();
  TQUORListView* lv = DropDownListview();
  if (!lv) return;
  lv->OnRemoveFromFavAllowed = OnRemoveFromFavAllowed;
  // Check boxes are worked from the keyboard in the list itself, so here the focus moves into the
  // window; without them it stays in the edit for typing.
  if (FCheckBoxes && lv->CanFocus()) {
    if (QWidget* w = DropDownWnd()->Handle()) w->activateWindow();
    lv->SetFocus();
  }
  // The row is looked up again because opening may have reloaded or filtered the rows. The flag
  // keeps this selection in the list from being taken for a choice by the user.
  if (FSelected && FItems->IndexOf(FSelected) >= 0) {
    fInListviewSync = true;
    lv->SetSelected(FSelected);
    lv->ItemMakeVisible(FSelected, false);
    fInListviewSync = false;
  }
}

void TQuorBaseListCombo::SetShowFavourites(bool Value) {
  FShowFavourites = Value;
  if (TQUORListView* lv = DropDownListview()) lv->SetShowFavourites(Value);
  else FItems->SetShowFavourites(Value);
}

void TQuorBaseListCombo::SetAutoFavourites(bool Value) {
  FAutoFavourites = Value;
  if (TQUORListView* lv = DropDownListview()) lv->AutoFavourites = Value;
}

void TQuorBaseListCombo::ContextPopup(TPoint ScreenPos, bool& Handled) {
  // A menu assigned to the combo replaces the automatic one completely.
  if (PopupMenu()) {
    TQuorCombo::ContextPopup(ScreenPos, Handled);
    return;
  }
  TPopupMenu* menu = AutoPopup();
  menu->Items()->Clear();
  FillAutoPopup(menu);
  if (OnAutoPopup) OnAutoPopup(this, FSelected, menu);
  // An empty menu is not shown. In the fixed-list style the request still counts as handled, so no
  // default menu appears; in an editable combo it is left open for the edit's own menu.
  if (menu->Items()->Count() == 0) {
    Handled = Style() == csDropDownList;
    return;
  }
  menu->Popup(ScreenPos.X, ScreenPos.Y);
  Handled = true;
}

void TQuorBaseListCombo::CreateDropDownWnd() {
  auto* w = new TQuorBaseListComboDropdownWnd(this);
  FDropDownWnd.reset(w);
  if (ToolWindow()) w->SetBorderStyle(bsToolWindow);
  if (!Name().empty()) {
    w->SetName(Name() + "_DropDownWnd");
    w->Listview()->SetName(w->Name() + "_ListView");
  }
  TQUORListView* lv = w->Listview();
  lv->SetCheckboxes(FCheckBoxes);
  lv->SetShowColumnHeaders(FShowColumnHeaders);
  lv->SetSortColumnClick(FSortColumnClick);
  // Data and image events are connected only if the combo has a handler at this moment; a first
  // handler set later takes effect with the next window. The wrappers pass the combo as sender, so
  // handlers do not see the inner list.
  if (OnItemNeedData) lv->OnItemNeedData = [this](TObject*, TQUORBaseListItem* Item) { OnItemNeedData(this, Item); };
  if (OnNeedItemImage())
    lv->OnNeedItemImage = [this](TObject*, TQUORBaseListItem* Item, int Column, bool Sel, TBitmap*& Bmp) {
      OnNeedItemImage()(this, Item, Column, Sel, Bmp);
    };
  if (OnNeedItemImageList())
    lv->OnNeedItemImageList = [this](TObject*, TQUORBaseListItem* Item, int Column, bool Sel,
                                     TCustomImageList*& List, int& Index) {
      OnNeedItemImageList()(this, Item, Column, Sel, List, Index);
    };
  lv->AutoFavourites = FAutoFavourites;
  if (OnSetFavourite)
    lv->OnSetFavourite = [this](TObject*, TQUORBaseListItem* Item, bool& Fav) { OnSetFavourite(this, Item, Fav); };
  lv->OnAutoPopup = [this](TObject*, TQUORBaseListItem* Item, TPopupMenu* Menu) {
    if (OnAutoPopup) OnAutoPopup(this, Item, Menu);
  };
  w->OnCheckedItem = [this](TObject*, TQUORBaseListItem* Item) {
    if (FCheckBoxes && FPerformCheckedItem && OnCheckedItem) OnCheckedItem(this, Item);
  };
  FColumns.AssignToListview(lv);
  // A combo without columns of its own gets one, since the rows need a column to appear in; its
  // width covers the wider of drop-down and combo.
  if (lv->ColumnsCount() == 0) {
    TListColumn& col = lv->AddColumn("", std::max(DropdownWidth(), Width()));
    col.Alignment = fLvColumnAlignment;
  }
  lv->SetItems(FItems);
  lv->SetShowFavourites(FShowFavourites);
  int width;
  if (DropdownWidth() != 0) {
    width = DropdownWidth();
    if (DropdownWidthMax() > 0) width = std::min(width, DropdownWidthMax());
  } else {
    // Without a fixed width, several columns decide: 120 and 80 plus the border give 202, which
    // beats a combo of 150. A maximum of 180 reduces that to 180, and a maximum of 100 ends at
    // 150, as the window does not get narrower than the combo. A single column is not summed;
    // WndDropDownAtPos fits it to the texts.
    int s = 0;
    if (lv->ColumnsCount() > 1)
      for (int i = 0; i < lv->ColumnsCount(); ++i) s += std::max(lv->Column(i).Width, 0);
    s += 2;  // the list's single border
    int x = std::max({s, Width(), 0});
    if (DropdownWidthMax() > 0) x = std::min(DropdownWidthMax(), x);
    width = std::max(Width(), x);
  }
  w->SetWidth(width);
}

void TQuorBaseListCombo::DropDownWndSelect() {
  if (fInListviewSync) return;
  TQUORListView* lv = DropDownListview();
  TQUORBaseListItem* s = lv ? lv->Selected() : nullptr;
  // A fixed list keeps its value when the list has no selected row, for instance after a filter;
  // an editable combo takes this as a cleared selection.
  if (Style() == csDropDownList && !s) return;
  SetSelectedItem(s, true, false);
}

void TQuorBaseListCombo::DropDownWndClosing() {
  TQUORListView* lv = DropDownListview();
  if (!lv) return;
  // Widths the user dragged are carried back so that the next opening shows them again. With
  // differing counts the columns cannot be matched by index and FColumns stays as it was.
  if (lv->ColumnsCount() == FColumns.Count())
    for (int i = 0; i < FColumns.Count(); ++i) FColumns.Items(i)->SetWidth(lv->Column(i).Width);
  // The list gives the model back: it takes its own again and the combo hooks the model anew.
  lv->OnChangeSelected = nullptr;
  lv->OnChangeChecked = nullptr;
  lv->SetItems(nullptr);
  HookItems();
}

void TQuorBaseListCombo::DoMouseWheel(int WheelDelta) {
  // The wheel acts as an arrow key, with all that KeyDown does for it: one row per call, and a
  // closed list that has rows opens. A delta of 0 counts as down.
  uint16_t key = WheelDelta < 1 ? 0x28 : 0x26;  // Down, Up
  KeyDown(key, 0);
}

// --- TQuorWinListCombo ---------------------------------------------------------------------------

void TQuorWinListCombo::SetSelectedTag(int Value) {
  if (Value == SelectedTag()) return;
  // Raised before the lookup, so a row the handler adds for this tag can still be found. An
  // unchanged tag returned above and raises nothing.
  if (OnSetSelectedTag) OnSetSelectedTag(this, Value);
  SetSelectedItem(FItems->FindTag(Value), true, false);
}

void TQuorWinListCombo::SetSelectedTag2(int Value) {
  if (Value == SelectedTag2()) return;
  SetSelectedItem(FItems->FindTag2(Value), true, false);
}

int TQuorWinListCombo::Itemindex() const { return FSelected ? FItems->IndexOf(FSelected) : -1; }

void TQuorWinListCombo::SetItemindex(int Value) {
  // An index outside the listed rows, such as -1, means no selection rather than an error.
  TQUORBaseListItem* r = (Value < 0 || Value >= FItems->count()) ? nullptr : FItems->GetItem(Value);
  SetSelectedItem(r, true, false);
}

void TQuorWinListCombo::SetSelectedCaption(const std::string& Value) {
  if (Value == SelectedCaption()) return;
  SetSelectedItem(FItems->FindCaption(Value, false), true, false);
}

// Moves the selected tag into a variable or back. Reading without a selection gives 0, and for a
// byte variable a tag outside 0 to 255 gives 0 too, so 300 is not cut to 44. Clearing sets the
// variable to 0 and selects either the first row or the row with tag 0; the variable stays 0 even
// if the first row has another tag.
template <class T>
void TQuorWinListCombo::UpdateVarTagOf(T& v, tUpdateDir Dir, bool SetFirstIfClear) {
  switch (Dir) {
    case ud_get: {
      int t = FSelected ? FSelected->Tag : 0;
      if constexpr (std::is_same_v<T, uint8_t>)
        v = (t < 0 || t > 255) ? 0 : static_cast<uint8_t>(t);
      else
        v = static_cast<T>(t);
      break;
    }
    case ud_set: SetSelectedTag(v); break;
    case ud_clear:
      v = 0;
      if (SetFirstIfClear) SetItemindex(0);
      else SetSelectedTag(0);
      break;
  }
}

void TQuorWinListCombo::UpdateVarTag(uint8_t& v, tUpdateDir Dir, bool SetFirstIfClear) {
  UpdateVarTagOf(v, Dir, SetFirstIfClear);
}
void TQuorWinListCombo::UpdateVarTag(int16_t& v, tUpdateDir Dir, bool SetFirstIfClear) {
  UpdateVarTagOf(v, Dir, SetFirstIfClear);
}
void TQuorWinListCombo::UpdateVarTag(int32_t& v, tUpdateDir Dir, bool SetFirstIfClear) {
  UpdateVarTagOf(v, Dir, SetFirstIfClear);
}

// For callers that have no variable to pass: reading answers the selected tag, the other
// directions act on a local copy and hand aValue back.
int TQuorWinListCombo::UpdateTag(int aValue, tUpdateDir aDirection, bool aSelectFirstItemOnClear) {
  if (aDirection == ud_get) return FSelected ? FSelected->Tag : 0;
  int32_t v = aValue;
  UpdateVarTagOf(v, aDirection, aSelectFirstItemOnClear);
  return aValue;
}

void TQuorWinListCombo::UpdateVarTag12(int32_t& t1, int32_t& t2, tUpdateDir Dir, bool SetFirstIfClear) {
  switch (Dir) {
    case ud_get:
      t1 = FSelected ? FSelected->Tag : 0;
      t2 = FSelected ? FSelected->Tag2 : 0;
      break;
    // Both tags must match the same row, so rows that share the first tag are told apart by the
    // second.
    case ud_set: SetSelectedItem(FItems->FindTag12(t1, t2), true, false); break;
    case ud_clear:
      t1 = t2 = 0;
      if (SetFirstIfClear) SetItemindex(0);
      else SetSelectedItem(nullptr, true, false);
      break;
  }
}

void TQuorWinListCombo::UpdateVarTag12(uint8_t& t1, uint8_t& t2, tUpdateDir Dir, bool SetFirstIfClear) {
  int32_t a = t1, b = t2;
  UpdateVarTag12(a, b, Dir, SetFirstIfClear);
  if (Dir == ud_set) return;
  // Unlike the single byte version, a tag that does not fit raises an error. Both values are
  // tested before either is written, so the caller's variables stay unchanged when it does.
  if (a < 0 || a > 255 || b < 0 || b > 255) throw ERangeError("Range check error");
  t1 = static_cast<uint8_t>(a);
  t2 = static_cast<uint8_t>(b);
}

void TQuorWinListCombo::UpdateVarCaption(std::string& v, tUpdateDir Dir) {
  switch (Dir) {
    case ud_get: v = SelectedCaption(); break;
    case ud_set: SetSelectedCaption(v); break;
    case ud_clear:
      v.clear();
      SetSelectedCaption({});
      break;
  }
}

void TQuorWinListCombo::UpdateVarInfoText(std::string& v, tUpdateDir Dir) {
  switch (Dir) {
    case ud_get: v = SelectedInfoText(); break;
    case ud_set: SetSelectedInfoText(v); break;
    case ud_clear:
      v.clear();
      SetSelectedInfoText({});
      break;
  }
}

// Exchanges the edit's text itself, which need not belong to a row; the caption and info text
// versions above go through the selection.
void TQuorWinListCombo::UpdateVar(std::string& v, tUpdateDir Dir) {
  switch (Dir) {
    case ud_get: v = Text(); break;
    case ud_set: SetText(v); break;
    case ud_clear:
      v.clear();
      SetText({});
      break;
  }
}

namespace {
// The longest head of Text of at most MaxLength bytes that ends between two characters.
std::string CutUtf8(const std::string& Text, std::size_t MaxLength) {
  if (Text.size() <= MaxLength) return Text;
  // Text is longer than MaxLength here, so Text[n] exists. It is the first byte to be cut off;
  // while it continues a character, the cut moves left. For the bytes 61 C3 A9 and a maximum of 2,
  // n goes from 2 to 1, where C3 starts a character, and "61" alone remains.
  std::size_t n = MaxLength;
  while (n > 0 && (static_cast<uint8_t>(Text[n]) & 0xC0) == 0x80) --n;
  return Text.substr(0, n);
}
}  // namespace

void TQuorWinListCombo::UpdateVar(TShortString<16>& v, tUpdateDir Dir) {
  switch (Dir) {
    case ud_get: v.Assign(CutUtf8(Text(), TShortString<16>::MaxLength)); break;
    case ud_set: SetText(v.Str()); break;
    case ud_clear:
      v = TShortString<16>();
      SetText({});
      break;
  }
}

void TQuorWinListCombo::UpdateVarUTF8(std::string& v, tUpdateDir Dir) {
  // The largest possible length means that nothing is cut.
  UpdateVarUTF8Cut(v, Dir, std::string::npos);
}

void TQuorWinListCombo::UpdateVarUTF8Cut(std::string& v, tUpdateDir Dir, std::size_t MaxLength) {
  switch (Dir) {
    case ud_get: v = CutUtf8(Text(), MaxLength); break;
    case ud_set: SetText(DecodeFileText(v, true, true)); break;
    case ud_clear:
      SetText({});
      v.clear();
      break;
  }
}

TQUORBaseListItem* TQuorWinListCombo::SetValuePreload(const std::string& ItemCaption, const void* Value,
                                                      const TBlockCompare& Compare,
                                                      const TListNotifyEvent& OnLoad) {
  TQUORBaseListItems* items = Items();
  TQUORBaseListItem* only = items->GetAllCount() == 1 ? items->GetAllItem(0) : nullptr;
  if (items->LoadNeeded() || (only && only->Temporary)) {
    items->BeginUpdate();
    TQUORBaseListItem* row = nullptr;
    try {
      // The combo lets go of its row before the earlier temporary row is deleted, so FSelected
      // does not point to a freed row in between.
      FSelected = nullptr;
      // The row of an earlier preload gives way to the new one.
      if (only && only->Temporary) items->Delete(only);
      row = items->Add();
      row->Temporary = true;
      row->SetText(ItemCaption);
      row->SetkeyInfo(Value);
    } catch (...) {
      items->EndUpdate();
      throw;
    }
    items->EndUpdate();
    // These handlers carry the value over the later load: PreloadStarted saves the key of the
    // selected row, PreloadFinished looks for it among the new rows.
    items->OnLoad = OnLoad;
    items->OnLoadStarted = [this](TObject*) { PreloadStarted(); };
    items->OnLoadFinished = [this](TObject*) { PreloadFinished(); };
    PreloadComp = Compare;
    SetSelectedItem(row, true, true);
    return HandOut(row);
  }
  TQUORBaseListItem* row = items->FindKeyInfo(Value, Compare);
  SetSelectedItem(row, true, false);
  // The rows are there, so what an earlier preload left behind is dropped; otherwise a later
  // reload would select that old value again.
  items->OnLoadStarted = nullptr;
  items->OnLoadFinished = nullptr;
  PreloadComp = nullptr;
  Preload.clear();
  return HandOut(row);
}

void TQuorWinListCombo::PreloadStarted() {
  // The key is copied out now because loading replaces the temporary row that holds it. With a key
  // size of 0 or less the buffer stays empty, and PreloadFinished then searches for nothing.
  Preload.assign(static_cast<std::size_t>(std::max(Items()->KeyInfoSize(), 0)), 0);
  if (FSelected && !Preload.empty()) FSelected->GetKeyInfo(Preload.data());
  if (Screen) Screen->SetCursor(crHourGlass);
}

void TQuorWinListCombo::PreloadFinished() {
  if (Screen) Screen->SetCursor(0);
  TQUORBaseListItems* items = Items();
  // The handlers serve one load. Later reloads do not run them again and so cannot bring back the
  // stored key over a newer choice.
  items->OnLoadStarted = nullptr;
  items->OnLoadFinished = nullptr;
  TQUORBaseListItem* row = Preload.empty() ? nullptr : items->FindKeyInfo(Preload.data(), PreloadComp);
  SetSelectedItem(row, true, false);
}

// The row index is the value. No selection is -1 and becomes 255 in the byte; setting 255 on a
// list of fewer than 256 rows is out of range and selects nothing again. Clearing has no effect
// here.
void TQuorWinListCombo::UpdateVarEnum(uint8_t& v, tUpdateDir Dir) {
  if (Dir == ud_get) v = static_cast<uint8_t>(Itemindex());
  else if (Dir == ud_set) SetItemindex(v);
}

void TQuorWinListCombo::SetDifferentValuesMode(bool Value) {
  bool old = fDifferentValuesMode;
  BeginUpdate();
  try {
    TQUORBaseListItem* first = FItems->count() > 0 ? FItems->GetItem(0) : nullptr;
    // The placeholder is recognised by both tags being -10, not by its text or the mode flag, so
    // one that is already in the list is not inserted a second time.
    bool hasPlaceholder = first && first->Tag == -10 && first->Tag2 == -10;
    if (Value && !old && !hasPlaceholder) {
      SetSelectedItem(nullptr, false, false);
      TQUORBaseListItem* row = FItems->Insert(0);
      row->SetText(FormText("<Auswahl beibehalten>", 99, 209941));
      row->Tag = row->Tag2 = -10;
      hasPlaceholder = true;
    } else if (!Value && hasPlaceholder) {
      // The selection is released before its row is deleted. It stays if another row is selected,
      // until the first row is chosen below.
      if (FSelected == first) SetSelectedItem(nullptr, false, false);
      FItems->Delete(first);
      hasPlaceholder = false;
    }
    // In both directions the first row ends up selected: the placeholder when the mode is on, the
    // first real row when it is off.
    if (FItems->count() > 0) SetSelectedItem(FItems->GetItem(0), true, false);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
  // The flag and its event follow the completed update, so a handler finds rows and selection in
  // their new state. Setting the same mode again raises no event.
  fDifferentValuesMode = Value;
  if (Value != old && DifferentValuesModeChanged) DifferentValuesModeChanged(this);
}

std::string TQuorWinListCombo::GetValueText() {
  return std::to_string(SelectedTag()) + "," + std::to_string(SelectedTag2());
}

// Treats each row's value as a set of bits, over all rows including those a filter hides. With
// Invers the unticked rows count instead of the ticked ones, for reading, setting and clearing
// alike. Reading leaves early, as it changes no tick and the text can stay.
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
      // A row whose value has all bits set stands for "everything". If v has all bits set and such
      // a row exists, that row is ticked alone; without one, all bits set ticks every row.
      bool allRow = false;
      if (v == T(-1))
        for (int i = 0; i < n && !allRow; ++i) allRow = Value(FItems->GetAllItem(i)) == T(-1);
      for (int i = 0; i < n; ++i) {
        TQUORBaseListItem* it = FItems->GetAllItem(i);
        T val = Value(it);
        // A row is on when all its bits are in v: for v = 5 the rows 1 and 4 are on, 2 is off, and
        // 3 is off because 3 & 5 is only 1. A row with value 0 is on for any v unless the row for
        // everything applies.
        bool on = allRow ? val == T(-1) : (val & v) == val;
        it->SetChecked(on != Invers);
      }
      break;
    }
    case ud_clear:
      v = 0;
      // Ticks are set to Invers so that reading afterwards gives 0 again: inverted, a ticked row
      // adds nothing.
      for (int i = 0; i < n; ++i) FItems->GetAllItem(i)->SetChecked(Invers);
      break;
  }
  DoUpdateText();
}

void TQuorWinListCombo::UpdateVarTagCheckboxes(int32_t& v, tUpdateDir Dir, bool Invers) {
  UpdateCheckboxes(v, Dir, Invers, [](TQUORBaseListItem* it) { return it->Tag; });
}

void TQuorWinListCombo::UpdateVarTag12Checkboxes(int64_t& v, tUpdateDir Dir, bool Invers) {
  // Both tags together form one 64-bit value, so the bit tests cover the pair at once.
  UpdateCheckboxes(v, Dir, Invers, [](TQUORBaseListItem* it) { return MakeInt64(it->Tag, it->Tag2); });
}

}  // namespace quor
