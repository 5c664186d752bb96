/*
 * Carries out the sorting, column clicks, check toggling, typed look-up and context menus of the
 * tree list, and passes its events on to the handlers that are set. Handlers may reload rows or
 * columns at nearly any point, so the methods hold what they use through call scopes and row
 * snapshots and ask again after a handler ran. Sort requests go through DoSort, which puts them
 * off while an update or another sort is running. A context menu is first filled by DoContextPopup
 * and then shown by PopupContextMenu.
 */
#include "controls/TreeListEvents.h"

#include <QCursor>
#include <algorithm>
#include <cctype>
#include <charconv>

#include "controls/TreeListHandler.h"
#include "controls/TreeListView.h"
#include "platform/ui/NestedLoop.h"
#include "platform/ui/Environment.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Menus.h"
#include "platform/ui/StringUtils.h"

namespace quor {

namespace {
// Reads the whole text as one integer, with spaces and tabs around it ignored. " 42 " gives 42.
// "42px", "+5", an empty text and a number too large for 64 bits all give 0.
int64_t IntOf(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return 0;
  size_t e = s.find_last_not_of(" \t");
  int64_t v = 0;
  auto r = std::from_chars(s.data() + b, s.data() + e + 1, v);
  // Checking the end pointer turns down a number followed by other characters, which from_chars
  // alone would accept.
  return r.ec == std::errc() && r.ptr == s.data() + e + 1 ? v : 0;
}

// Goes through Qt so that letters beyond ASCII are lowered as well.
std::string Lower(const std::string& s) {
  QString q = ToQ(s).toLower();
  return FromQ(q);
}

// Returns a negative, zero or positive number; only the sign has a meaning.
int CompareTextCI(const std::string& a, const std::string& b) {
  // ASCII texts compare byte by byte; others through Qt's case folding.
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // The casts to unsigned char are needed because tolower is undefined for negative values,
    // which a plain char can hold.
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 0x80 || y >= 0x80) return QString::compare(ToQ(a), ToQ(b), Qt::CaseInsensitive);
    int lx = std::tolower(x), ly = std::tolower(y);
    if (lx != ly) return lx - ly;
  }
  // The shared part is equal here, so only the tail of the longer text can still hold a byte
  // beyond ASCII. If it does, Qt has to decide about the whole texts.
  for (size_t i = n; i < a.size(); ++i)
    if (static_cast<unsigned char>(a[i]) >= 0x80) return QString::compare(ToQ(a), ToQ(b), Qt::CaseInsensitive);
  for (size_t i = n; i < b.size(); ++i)
    if (static_cast<unsigned char>(b[i]) >= 0x80) return QString::compare(ToQ(a), ToQ(b), Qt::CaseInsensitive);
  // With equal beginnings the shorter text comes first: "Item" against "itemA" gives -1.
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}
}  // namespace

// Compares instead of subtracting, because the difference of two 64-bit numbers can overflow.
int CompareNumberTexts(const std::string& A, const std::string& B) {
  int64_t a = IntOf(A), b = IntOf(B);
  return a < b ? -1 : a > b ? 1 : 0;
}

// A valid sort column decides first, by number or by text. Without one, alphabetical sorting
// compares the captions. If neither applies, Result keeps the value the caller gave it.
void TTreeListviewBase::DoCompare(TTreeListItemBase* Item1, TTreeListItemBase* Item2, int& Result) {
  if (fSortColumn >= 0 && fSortColumn < fColumns->Count()) {
    std::string t1 = Item1->GetColText(fSortColumn), t2 = Item2->GetColText(fSortColumn);
    if (fColumns->GetItem(fSortColumn)->ContentType() == TTreeListColumnContentType::Number)
      Result = CompareNumberTexts(t1, t2);
    else
      Result = CompareTextCI(t1, t2);
  } else if (fAlphaSort) {
    Result = CompareTextCI(Item1->Caption(), Item2->Caption());
  }
  // Runs last and gets the result found so far, so a handler can keep it or replace it.
  if (OnColumnSortCompare) {
    OnColumnSortCompare(this, Item1, Item2, Result);
  }
}

// A forced sort runs at once, even inside an update and without any sort setting. An unforced one
// is noted while updating and otherwise runs only if there is something to sort by.
void TTreeListviewBase::DoSort(bool Force) {
  // A handler of a running sort (a compare, data on demand) that changed the rows asks for a sort
  // again: it waits for the next change, never runs inside this one (a sort per reload inside a
  // compare that reloads would not end).
  if (fSorting) {
    fUpdateParts |= tlp::Sort;
    return;
  }
  // Resets the flag on every way out. If a throwing compare handler left it set, each later sort
  // would only be put off.
  struct TSorting {
    bool& Flag;
    explicit TSorting(bool& F) : Flag(F) { Flag = true; }
    ~TSorting() { Flag = false; }
  };
  if (Force) {
    // This sort serves what was asked before it; one asked for while it runs stays pending.
    fUpdateParts &= static_cast<TTreeListParts>(~tlp::Sort);
    TSorting sorting(fSorting);
    fItems->Sort(fSortUp);
    return;
  }
  // Changes made in one update lead to one noted request, not to a sort for each of them.
  if (IsUpdating()) {
    ChangeParts(tlp::Sort);
    return;
  }
  // A single OnCompare handler is not taken as a reason to sort; it takes a second one, a sort
  // column or alphabetical sorting.
  if (fAlphaSort || fItems->OnCompare().size() > 1 || fSortColumn >= 0) {
    TSorting sorting(fSorting);
    fItems->Sort(fSortUp);
  }
}

void TTreeListviewBase::SetSortColumn(int Value) {
  // Every negative value becomes -1, the value for no sort column, so the comparison below sees -5
  // and -1 as the same.
  Value = std::max(-1, Value);
  if (Value == fSortColumn) return;
  // Must be set before DoSort, which reads it to decide whether to sort and, through DoCompare,
  // how.
  fSortColumn = Value;
  ChangeParts(tlp::HeaderSize);
  DoSort(false);
}

void TTreeListviewBase::SetSortUp(bool Value) {
  if (Value == fSortUp) return;
  fSortUp = Value;
  ChangeParts(tlp::Repaint);
  DoSort(false);
}

// Asks OnData for the rows of one level so that their texts are there to compare. Lists with owner
// data, or without a data event, are left alone.
void TTreeListviewBase::FillSortLevelData(TTreeListItemsBase* Items) {
  if (fOwnerData || !HasDataEvent()) return;
  // OnData may reload the rows: it is asked for the rows of the level as it was, held until the
  // walk ends, and rows it took out of the list are skipped.
  const TRowSnapshot<TTreeListItemBase> rows(Items->begin(), Items->end());
  for (TTreeListItemBase* i : rows) {
    if (i->Deleted()) continue;
    // Texts set by the data handler would otherwise count as changes to the row. Begin and End
    // must balance, which is why the catch block closes it before passing the exception on.
    i->IgnoreChangesBegin();
    try {
      DoData(i);
    } catch (...) {
      i->IgnoreChangesEnd();
      throw;
    }
    i->IgnoreChangesEnd();
  }
}

// Clicks on one column step through ascending, descending and unsorted. Starting unsorted, a click
// on column 2 sets column 2 upwards, the next one turns it downwards, and the third sets the
// column to -1 and the direction back to up.
void TTreeListviewBase::DoColumnClick(TTreeListColumn* Column) {
  TCallScope call(this);
  if (fSortOnColumnClick) {
    // Inside the update DoSort only notes the request, so changing column and direction does not
    // sort twice.
    BeginUpdate();
    int idx = Column->Index();
    if (idx != fSortColumn) {
      // Set directly, because SetSortColumn on the next line already asks for the sort.
      fSortUp = true;
      SetSortColumn(idx);
    } else if (fSortUp) {
      SetSortUp(false);
    } else {
      SetSortColumn(-1);
      fSortUp = true;
    }
    EndUpdate();
  }
  // A sort handler that rebuilt the columns parked this one: it is no longer a column here.
  if (OnColumnClick && fColumns->IndexOf(Column) >= 0) OnColumnClick(this, Column);
}

void TTreeListviewBase::DoColumnAutoSize(TTreeListColumn* Column) {
  if (!fAutoSizeColumnOnSizeDblClick) return;
  // The width has to fit both the header and the cells, so the larger of the two wins.
  int best = std::max(HeaderHandler()->GetColumnBestSize(Column), CallItemsHandler()->GetColumnBestSize(Column));
  // A negative size leaves the column as it is. Sizes from 0 to 5 become 6, so the column does not
  // shrink to nothing: 3 gives 6, while 80 stays 80.
  if (best >= 0) Column->SetWidth(best <= 5 ? 6 : best);
  ChangeParts(tlp::Repaint | tlp::HeaderSize);
}

// Without a column, for column 0 or with item check boxes, the item's own check is toggled. Any
// other column uses the sub-item one place lower, so column 3 toggles sub-item 2. The event comes
// after the change and sees the new state.
void TTreeListviewBase::DoCheckboxClick(TTreeListItemBase* Item, TTreeListColumn* Column) {
  if (fShowItemCheckbox || !Column || Column->Index() == 0)
    Item->SetChecked(!Item->Checked());
  else {
    TTreeListSubItem* s = Item->SubItems()->GetItem(Column->Index() - 1);
    s->SetChecked(!s->Checked());
  }
  if (OnCheckboxClick) OnCheckboxClick(this, Item, Column);
}

// Toggles the focused row or the selected rows. ViaClick decides whether OnCheckboxClick is raised
// too. In the mode without item check boxes, the default check-box column is used or, if that is
// negative, the first column that shows check boxes.
void TTreeListviewBase::ToggleChecks(bool ViaClick) {
  TTreeListColumn* column = nullptr;
  int index = 0;
  if (!fShowItemCheckbox) {
    index = fDefaultCheckboxColumn;
    if (index < 0)
      for (int i = 0; i < fColumns->Count(); ++i)
        if (fColumns->GetItem(i)->ShowCheckboxes()) {
          index = i;
          break;
        }
    // No column shows check boxes, or the default column lies beyond the present ones, so there is
    // nothing to toggle.
    if (index < 0 || index >= fColumns->Count()) return;
    column = fColumns->GetItem(index);
  }
  // Check handlers may reload the rows or the columns: a row or column gone meanwhile is
  // skipped (both are kept until this call returns).
  TCallScope call(this);
  auto gone = [&](TTreeListItemBase* item) {
    return item->Deleted() || (column && fColumns->IndexOf(column) < 0);
  };
  // The item, the allowed event and the enabled event must all agree before a check changes. Each
  // event may take the row or column away, so that is asked again after each of them.
  auto toggle = [&](TTreeListItemBase* item) {
    if (gone(item)) return;
    bool allowed = item->CheckboxAllowed(nullptr), a2 = true, e = true;
    DoIsCheckboxAllowed(item, column, a2);
    if (gone(item)) return;
    DoIsCheckboxEnabled(item, column, e);
    if (gone(item) || !(allowed && a2 && e)) return;
    if (ViaClick) {
      DoCheckboxClick(item, column);
    } else if (index > 0) {
      TTreeListSubItem* s = item->SubItems()->GetItem(index - 1);
      s->SetChecked(!s->Checked());
    } else {
      item->SetChecked(!item->Checked());
    }
  };
  // The nesting depth is noted before BeginUpdate, so that the catch block can close this update
  // and any that a throwing handler left open.
  const TUpdateDepths depths = UpdateDepths();
  BeginUpdate();
  try {
    if (MultiSelect() || !fFocusedItem) {
      // A focused row outside the selection is toggled here. A selected one is left to the walk
      // below, as toggling it twice would undo the change.
      if (fFocusedItem && !fFocusedItem->Selected()) toggle(fFocusedItem);
      // Check handlers may reload the rows: the walk holds them.
      const TRowSnapshot<TTreeListItemBase> sel(fItems->SelectedItems().begin(), fItems->SelectedItems().end());
      for (TTreeListItemBase* i : sel) toggle(i);
    } else {
      toggle(fFocusedItem);
    }
  } catch (...) {
    CloseUpdatesTo(depths);
    throw;
  }
  EndUpdate();
}

// The row is opened or closed first, so the double-click handler already sees the new state.
void TTreeListviewBase::DoItemDblClick(TTreeListItemBase* Item) {
  if (Item->HasChildren()) Item->SetExpanded(!Item->Expanded());
  if (OnItemDblClick) OnItemDblClick(this, Item);
  DblClick();
}

// Keeps the start row for Shift selection in step. The only selected row becomes the start, and a
// start row that loses its selection is dropped.
void TTreeListviewBase::DoSetSelected(TTreeListItemBase* Item) {
  if (Item->Selected()) {
    if (fItems->SelCount() == 1) fMultiSelStartItem = Item;
  } else if (fMultiSelStartItem == Item) {
    fMultiSelStartItem = nullptr;
  }
  // The handler may reload the rows and free this one.
  TTreeListItemDestroyCheck alive(Item);
  if (!IsSelectionNotifySuppressed() && OnSetSelected) OnSetSelected(this, Item);
  // Focus follows a newly selected row, unless the handler freed it or took the selection away
  // again.
  if (!alive.Destroyed() && Item->Selected()) SetFocusedItem(Item);
}

bool TTreeListviewBase::IsCellEmpty(TTreeListItemBase* Item, TTreeListColumn* Column) {
  int pos = Column->SortIndex();
  if (!Item->GetColText(pos).empty() || Column->ShowCheckboxes()) return false;
  if (pos == 0) return Item->ImageIndex() < 0;
  // A missing sub-item has no image; asking must not create it.
  TTreeListSubItems* s = Item->SubItemsIfAny();
  return !s || s->Count() < pos || s->Peek(pos - 1)->ImageIndex() < 0;
}

// Text must already be in lower case, as only the caption is lowered here. A match may lie
// anywhere in the caption, so "port" finds "Report".
void TTreeListviewBase::IsLookUpMatch(const std::string& Text, TTreeListItemBase* Item, bool& Match) {
  Match = Lower(Item->Caption()).find(Text) != std::string::npos;
}

TTreeListItemBase* TTreeListviewBase::LookUp(const std::string& Text) {
  if (fItems->VisibleCount() == 0) return nullptr;
  TCallScope call(this);
  std::string t = Lower(Text);
  // Visible items only, each before its children (expanded or not).
  TTreeListItemBase* found = nullptr;
  fItems->WalkPreOrder([&](TTreeListItemBase* Item) {
    using W = TTreeListItemsBase::TWalk;
    // Leaving out the children as well keeps rows under a hidden parent from being found.
    if (!Item->Visible()) return W::SkipChildren;
    bool match = false;
    IsLookUpMatch(t, Item, match);
    if (!match) return W::Continue;
    found = Item;
    return W::Stop;
  });
  // Selecting waits until the walk is over, because its handlers may change the rows being walked.
  if (found) SetSelected(found);
  // A selection handler may have reloaded the rows: a freed row is not handed back.
  return found && !found->Deleted() ? HandOut(found) : nullptr;
}

// Collects typed characters until there is a pause and then looks them up. With a delay of 500,
// "a" at 1000 and "b" at 1300 give "ab". A "c" at 1900 first looks up "ab", if the timer has not
// done so, and then starts a new text.
void TTreeListviewBase::KeyPress(char16_t& Key) {
  WithViewStyleHeld([&] {
    TScrollingCustomControl::KeyPress(Key);
    if (!fAutoComplete) return;
    // Stopped first so that it cannot fire for the old text while this key is handled; a printable
    // key starts it again below.
    fAutoCompleteTimer->SetEnabled(false);
    uint64_t now = UiClock().TickCount();
    // The look-up timer: a key after the delay first looks up what was typed before.
    if (!fAutoCompleteText.empty() && now >= fAutoCompleteLastKey + fAutoCompleteDelay) AutoCompleteTimerFired();
    // Codes below 32 are control keys such as Backspace (8), Enter (13) and Escape (27). They drop
    // the typed text without a look-up.
    if (Key < 32) {
      fAutoCompleteText.clear();
    } else {
      fAutoCompleteText += FromQ(QString(QChar(Key)));
      fAutoCompleteTimer->SetInterval(fAutoCompleteDelay);
      fAutoCompleteTimer->SetEnabled(true);
    }
    fAutoCompleteLastKey = now;
  });
}

void TTreeListviewBase::AutoCompleteTimerFired() {
  TCallScope call(this);
  fAutoCompleteTimer->SetEnabled(false);
  std::string t = fAutoCompleteText;
  // Emptied before the look-up, so keys handled while a selection handler runs start a new text.
  fAutoCompleteText.clear();
  if (!t.empty()) LookUp(t);
}

// Fills the menu that fits the position and sets Handled when there is something to show. Two
// negative coordinates stand for a call from the keyboard, which is never taken as a click on the
// header.
void TTreeListviewBase::DoContextPopup(TPoint MousePos, bool& Handled) {
  if (Handled) return;
  WithViewStyleHeld([&] {
    bool keyboard = MousePos.X < 0 && MousePos.Y < 0;
    // Hit tests need up-to-date bounds, and changes may still be waiting to be laid out.
    UpdateLayout();
    if (!keyboard && HeaderVisible() && HeaderHandler()->Bounds().Contains(MousePos)) {
      int left = 0;
      bool sz = false;
      TTreeListColumn* c = HeaderHandler()->GetColumnAt(MousePos, left, sz, false);
      // Made on first use and then kept, so its entries have to be cleared before each filling.
      if (!fAutoPopupColumns) {
        fAutoPopupColumns = std::make_unique<TPopupMenu>(nullptr);
        SetBelongsTo(fAutoPopupColumns.get(), this);
      }
      DoColumnPopup(c, fAutoPopupColumns.get(), Handled);
      // The built-in list of columns appears only if DoColumnPopup has not handled the call, and
      // it replaces any entries made there.
      if (!Handled && fShowPopupColumnVisibility) {
        FillColumnVisibilityMenu(fAutoPopupColumns.get());
        Handled = true;
      }
      return;
    }
    TTreeListItemBase* item =
        keyboard ? (Selected() ? Selected() : fFocusedItem) : CallItemsHandler()->GetItemAt(MousePos.X, MousePos.Y);
    if (!fAutoPopup) {
      fAutoPopup = std::make_unique<TPopupMenu>(nullptr);
      SetBelongsTo(fAutoPopup.get(), this);
    }
    // Entries from the last popup would otherwise stay and count as new ones in DoAutoPopupItems.
    fAutoPopup->Items()->Clear();
    DoAutoPopupItems(item, fAutoPopup.get(), Handled);
  });
}

// Returns screen coordinates. A keyboard call has no mouse position, so the menu goes to the
// selected row or, failing that, the focused one.
TPoint TTreeListviewBase::ContextPopupPosition(TPoint MousePos) {
  if (MousePos.X >= 0 || MousePos.Y >= 0) return ClientToScreen(MousePos);
  TTreeListItemBase* item = Selected() ? Selected() : fFocusedItem;
  if (!item) {
    // The cursor position is already in screen coordinates and needs no conversion.
    QPoint c = QCursor::pos();
    return {c.x(), c.y()};
  }
  TRect r = ItemDisplayRect(item, drLabel);
  // The menu opens below the label, or at its top if the label runs past the control. With a
  // height of 200, a label from 100 to 120 gives 120, and one from 190 to 210 gives 190.
  return ClientToScreen({r.Left, r.Bottom > Height() ? r.Top : r.Bottom});
}

void TTreeListviewBase::PopupContextMenu(TPoint MousePos) {
  bool handled = false;
  DoContextPopup(MousePos, handled);
  if (!handled) return;
  bool keyboard = MousePos.X < 0 && MousePos.Y < 0;
  // Repeats the header test of DoContextPopup so that the menu filled there is the one shown.
  TPopupMenu* menu = !keyboard && HeaderVisible() && HeaderHandler()->Bounds().Contains(MousePos)
                         ? fAutoPopupColumns.get()
                         : fAutoPopup.get();
  if (!menu || menu->Items()->Count() == 0) return;
  TPoint at = ContextPopupPosition(MousePos);
  menu->Popup(at.X, at.Y);
}

void TTreeListviewBase::DoColumnPopup(TTreeListColumn*, TPopupMenu* Menu, bool&) { Menu->Items()->Clear(); }

void TTreeListviewBase::FillColumnVisibilityMenu(TPopupMenu* Menu) {
  Menu->Items()->Clear();
  TMenuItem* firstActive = nullptr;
  // Set by a visible column without entry and by every inactive entry.
  bool flag = false;
  for (int i = 0; i < fColumns->Count(); ++i) {
    TTreeListColumn* c = fColumns->GetItem(i);
    if (!c->ShowInMenu()) {
      if (c->Visible()) flag = true;
      continue;
    }
    auto* mi = new TMenuItem(Menu);
    std::string cap;
    // A single & marks the access key in a menu caption. Doubling it shows the character itself,
    // so "R&D" is passed as "R&&D".
    for (char ch : c->Caption()) {
      cap += ch;
      if (ch == '&') cap += '&';
    }
    mi->SetCaption(cap);
    mi->SetChecked(c->Visible());
    mi->SetEnabled(c->ShowInMenuActive());
    // ColumnMenuItemClick finds the column again by this index.
    mi->SetTag(i);
    mi->OnClick = [this](TObject* s) { ColumnMenuItemClick(s); };
    Menu->Items()->Add(mi);
    if (!c->ShowInMenuActive())
      flag = true;
    else if (!firstActive)
      firstActive = mi;
  }
  // When no visible column lacks an entry and no entry is inactive, the first entry is disabled.
  // Its column then cannot be switched from the menu.
  if (!flag && firstActive) firstActive->SetEnabled(false);
}

void TTreeListviewBase::ColumnMenuItemClick(TObject* Sender) {
  auto* mi = dynamic_cast<TMenuItem*>(Sender);
  if (!mi) return;
  int i = static_cast<int>(mi->Tag());
  // The columns may have changed since the menu was filled, so the stored index is checked again.
  if (i < 0 || i >= fColumns->Count()) return;
  TTreeListColumn* c = fColumns->GetItem(i);
  // Never hide the last visible column.
  if (c->Visible()) {
    int visible = 0;
    for (int k = 0; k < fColumns->Count(); ++k) visible += fColumns->GetItem(k)->Visible();
    if (visible <= 1) return;
  }
  c->SetVisible(!c->Visible());
}

void TTreeListviewBase::DoChangeSelection() {
  if (OnChangeSelection) OnChangeSelection(this);
}
void TTreeListviewBase::DoGetColumnHint(TTreeListColumn* Column, std::string& Text) {
  if (OnGetColumnHint) OnGetColumnHint(this, Column, Text);
}
// Like the other hooks with a reference argument, this one leaves the caller's value alone when no
// handler is set, so the caller must fill in the default first.
void TTreeListviewBase::DoColumnMove(TTreeListColumn* Column, int NewSortIndex, bool& Allowed) {
  if (OnColumnMove) OnColumnMove(this, Column, NewSortIndex, Allowed);
}
void TTreeListviewBase::DoColumnRightClick(TTreeListColumn* Column) {
  if (OnColumnRightClick) OnColumnRightClick(this, Column);
}
void TTreeListviewBase::DoCustomDrawItem(TTreeListItemBase* Item, TCanvas& Canvas, const TRect& Rect, bool& DoDefault) {
  if (OnCustomDrawItem) {
    OnCustomDrawItem(this, Item, Canvas, Rect, DoDefault);
  }
}
void TTreeListviewBase::DoGetCellBGColor(TTreeListItemBase* Item, TTreeListColumn* Column, TColor& Color) {
  if (OnGetCellBGColor) {
    OnGetCellBGColor(this, Item, Column, Color);
  }
}
void TTreeListviewBase::DoGetDropPosition(TObject* Source, TTreeListItemsBase*& Items, int& Index) {
  if (OnGetDropPosition) OnGetDropPosition(this, Source, Items, Index);
  HandOut(Items);
}
void TTreeListviewBase::DoGetSubItemMargin(TTreeListItemsBase* Items, int& Value) {
  if (OnGetSubItemMargin) OnGetSubItemMargin(this, Items, Value);
}
// The result tells whether a handler is set, not what it did. DoMouseDown then no longer counts
// the press towards a double-click.
bool TTreeListviewBase::DoImageClick(TTreeListItemBase* Item, TTreeListColumn* Column) {
  if (!OnImageClick) return false;
  OnImageClick(this, Item, Column);
  return true;
}
void TTreeListviewBase::DoIsDragAllowed(TTreeListItemBase* Item, bool& Allow) {
  if (OnIsDragAllowed) {
    OnIsDragAllowed(this, Item, Allow);
  }
}
void TTreeListviewBase::DoIsFocusAllowed(TTreeListItemBase* Item, bool& Allow) {
  if (OnIsFocusAllowed) {
    OnIsFocusAllowed(this, Item, Allow);
  }
}
void TTreeListviewBase::DoIsSelectAllowed(TTreeListItemBase* Item, bool& Allow) {
  if (OnIsSelectAllowed) {
    OnIsSelectAllowed(this, Item, Allow);
  }
}
void TTreeListviewBase::DoData(TTreeListItemBase* Item) {
  if (OnData) {
    OnData(this, Item);
  }
}
void TTreeListviewBase::DoDeletion(TTreeListItemBase* Item) {
  if (OnDeletion) OnDeletion(this, Item);
}
void TTreeListviewBase::DoItemDrawExtraContent(TTreeListItemBase* Item, TCanvas& Canvas, TTreeListColumn* Column,
                                               TRect& Rect) {
  if (OnItemDrawExtraContent) {
    OnItemDrawExtraContent(this, Canvas, Item, Column, Rect);
  }
}
void TTreeListviewBase::DoItemClick(TTreeListItemBase* Item) {
  if (OnItemClick) OnItemClick(this, Item);
}
void TTreeListviewBase::DoGetItemHint(TTreeListItemBase* Item, TTreeListColumn* Column, std::string& Text) {
  if (OnGetItemHint) OnGetItemHint(this, Item, Column, Text);
}
void TTreeListviewBase::DoItemRightClick(TTreeListItemBase* Item) {
  if (OnItemRightClick) OnItemRightClick(this, Item);
}
void TTreeListviewBase::DoAutoPopupItems(TTreeListItemBase* Item, TPopupMenu* Menu, bool& Handled) {
  if (OnAutoPopupItems) OnAutoPopupItems(this, Item, Menu);
  // Handled is only ever switched on here; an empty menu leaves it as it was.
  if (Menu->Items()->Count() > 0) Handled = true;
}
void TTreeListviewBase::DoIsCheckboxAllowed(TTreeListItemBase* Item, TTreeListColumn* Column, bool& Result) {
  if (OnIsCheckboxAllowed) {
    OnIsCheckboxAllowed(this, Item, Column, Result);
  }
}
void TTreeListviewBase::DoIsCheckboxEnabled(TTreeListItemBase* Item, TTreeListColumn* Column, bool& Result) {
  if (OnIsCheckboxEnabled) {
    OnIsCheckboxEnabled(this, Item, Column, Result);
  }
}
void TTreeListviewBase::DoMeasureItem(TTreeListItemBase* Item, int& Height) {
  if (OnMeasureItem) {
    OnMeasureItem(this, Item, Height);
  }
}
void TTreeListviewBase::DoSortBegin() {
  if (OnSortBegin) OnSortBegin(this);
}
void TTreeListviewBase::DoSortEnd() {
  if (OnSortEnd) OnSortEnd(this);
}
void TTreeListviewBase::DoChangeViewStyle() {
  if (OnChangeViewStyle) OnChangeViewStyle(this);
}

}  // namespace quor
