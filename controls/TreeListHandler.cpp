/*
 * Tracks the mouse over the rows of a tree list and turns presses, moves and releases into
 * selection, focus, expanding, check clicks and dragging. A press stores its row and position,
 * which later moves and the release compare with the row now under the mouse. Stored positions and
 * row rectangles are in content coordinates, so they stay right when the view scrolls, and are
 * turned into client coordinates when needed. Row events can reload the list, so the code checks
 * whether a row still exists before it goes on with it. Text drawing and indentation helpers for
 * painting are here too.
 */
#include "controls/TreeListHandler.h"

#include <algorithm>
#include <cstdlib>
#include <unordered_set>

#include "controls/TreeListColumns.h"
#include "controls/TreeListPaint.h"
#include "controls/TreeListView.h"
#include "platform/ui/ImgList.h"
#include "platform/ui/SystemMetrics.h"

namespace quor {

// ---- TBaseHandler

TBaseHandler::TBaseHandler(TTreeListviewBase* aOwner) : fOwner(aOwner) {}

// Measures only when needed. The flag is cleared after the calculation, so one that throws is done
// again on the next call.
TPoint TBaseHandler::ContentSize() {
  if (fContentSizeNeeded) {
    CalcContentSize(fContentSize);
    fContentSizeNeeded = false;
  }
  return fContentSize;
}

// Reports success with an empty text, which gives handlers without hints of their own a default.
bool TBaseHandler::DoHintShow(TPoint, std::string& Text, TRect&) {
  Text.clear();
  return true;
}

// Keeps the press separately for each button. The position is stored with the scroll offset added:
// Y 30 in a view scrolled by 100 becomes 130, and still names the same spot after further
// scrolling.
void TBaseHandler::DoMouseDown(TMouseButton Button, TShiftState, int X, int Y) {
  SetMousePos({X, Y});
  TPoint sp = fOwner->ScrollPos();
  size_t b = Ix(Button);
  fMouseIsDown[b] = true;
  fMouseDownPos[b] = {X + sp.X, Y + sp.Y};
  fMouseDownScrollPos[b] = sp;
  fInBoundsOnMouseDown[b] = fBounds.Contains({X, Y});
}

// Only the pressed flag is reset. The stored position and the in-bounds flag stay, because the
// derived handler reads the latter after this call.
void TBaseHandler::DoMouseUp(TMouseButton Button, TShiftState, int X, int Y) {
  SetMousePos({X, Y});
  fMouseIsDown[Ix(Button)] = false;
}

// ---- TListItemsHandlerBase

TListItemsHandlerBase::TListItemsHandlerBase(TTreeListviewBase* aOwner) : TBaseHandler(aOwner) {}

// Does not set a size. It looks up the row under the mouse again, since a new layout may have put
// another one there.
void TListItemsHandlerBase::CalcContentSize(TPoint&) { UpdateItemUnderMouse(true); }

void TListItemsHandlerBase::SetMousePos(const TPoint& Pos) {
  TBaseHandler::SetMousePos(Pos);
  UpdateItemUnderMouse(false);
}

void TListItemsHandlerBase::SetBounds(const TRect& Value) {
  // Compared before the base call replaces fBounds. A rectangle that only moves asks for no new
  // item layout.
  bool sizeChanged = Value.Width() != fBounds.Width() || Value.Height() != fBounds.Height();
  TBaseHandler::SetBounds(Value);
  if (sizeChanged) fOwner->ChangeParts(tlp::ItemsSize);
}

// Drops the pointers to a row that is going away, so hover, pressed slots and drop target do not
// refer to freed memory.
void TListItemsHandlerBase::ItemDestroyed(TTreeListItemBase* aItem) {
  if (fItemInfoUnderMouse.Item == aItem) {
    fItemInfoUnderMouse.Item = nullptr;
    fOwner->UpdateHint(true);
  }
  // The pressed item of each button goes with it: the next mouse-up or move must not use it.
  for (auto& m : fMouseDownItem)
    if (m == aItem) m = nullptr;
  if (fDropParent && aItem->ChildrenIfAny() == fDropParent) {
    fDropParent = nullptr;
    fDropIndex = -1;
  }
}

void TListItemsHandlerBase::ColumnDestroyed(TTreeListColumn* Column) {
  if (fItemInfoUnderMouse.Column == Column) fItemInfoUnderMouse.Column = nullptr;
}

// Takes the scroll offset off again: a top of 130 in a view scrolled by 100 is drawn at 30.
TRect TListItemsHandlerBase::ContentToClient(const TRect& R) const {
  TPoint sp = fOwner->ScrollPos();
  return Rect(R.Left - sp.X, R.Top - sp.Y, R.Right - sp.X, R.Bottom - sp.Y);
}

bool TListItemsHandlerBase::FetchesData() const { return fOwner->HasDataEvent(); }
void TListItemsHandlerBase::FetchData(TTreeListItemBase* aItem) { fOwner->DoData(aItem); }
void TListItemsHandlerBase::Painted(TTreeListItemBase* aItem) { fOwner->AddPaintedItem(aItem); }

// With owner data the texts can be asked for again, so they are cleared here. Ordinary rows hold
// their own texts and must keep them.
void TListItemsHandlerBase::ReleaseData(TTreeListItemBase* aItem) {
  if (!fOwner->OwnerData()) return;
  aItem->SetCaption("");
  aItem->FreeSubItems();
}

// True means the row was deleted or the layout changed since the caller took aStamp. The
// rectangles worked out before are then out of date and the caller must stop painting.
bool TListItemsHandlerBase::PaintStale(TTreeListItemBase* aItem, uint64_t aStamp) {
  if (!aItem->Deleted() && fOwner->Items()->LayoutStamp() == aStamp) return false;
  // The change itself is not reported while the row ignores its changes.
  fOwner->PaintStopped();
  return true;
}

// Slot 0 is the left button. Both the flag set at the press and a press inside the bounds are
// needed, so dragging in from outside selects nothing.
bool TListItemsHandlerBase::IsInRectSelection() {
  return fOwner->MultiSelect() && fIsRangeSelectAllowed && fMouseIsDown[0] && fInBoundsOnMouseDown[0];
}

void TListItemsHandlerBase::DropDataSet(TTreeListItemsBase* aDropParent, int aDropIndex) {
  // Drag moves come in quick succession; an unchanged target must not cause a repaint each time.
  if (aDropParent == fDropParent && aDropIndex == fDropIndex) return;
  fDropParent = aDropParent;
  fDropIndex = aDropIndex;
  fOwner->ChangeParts(tlp::Repaint);
}

// A null parent stands for the top level.
int TListItemsHandlerBase::UsedSubItemMargin(TTreeListItemsBase* aParent) {
  return GetSubItemMargin(aParent ? aParent : fOwner->Items());
}

bool TListItemsHandlerBase::HasExpandButtons() {
  // The counts differ only when some row has children. With 5 rows in total and 5 at the top level
  // there is nothing to expand, so no room for buttons is needed.
  return fOwner->ShowExpandBtns() && fOwner->Items()->TotalItemCount() != fOwner->Items()->Count();
}

TPoint TListItemsHandlerBase::GetExpandBtnSize() {
  TPoint s = ExpandButtonSize();
  fOwner->AdjustExpandButtonSize(s);
  return s;
}

// A margin of 0 or more set on the control wins over the automatic one. The event comes last and
// can change the value for each list.
int TListItemsHandlerBase::GetSubItemMargin(TTreeListItemsBase* aItems) {
  int v = fOwner->SubItemMargin() >= 0 ? fOwner->SubItemMargin() : fSubItemMarginAuto;
  fOwner->DoGetSubItemMargin(aItems, v);
  return v;
}

// Adds one margin for each ancestor. With a margin of 16, a top-level row gets 0 and a row two
// levels down gets 32.
int TListItemsHandlerBase::GetItemIndent(TTreeListItemBase* aItem) {
  int indent = 0;
  for (TTreeListItemBase* a = aItem->Parent() ? aItem->Parent()->Owner() : nullptr; a;
       a = a->Parent() ? a->Parent()->Owner() : nullptr)
    indent += GetSubItemMargin(a->Parent());
  return indent;
}

// Allowed unless a handler says otherwise; IsCheckboxEnabled works the same way.
bool TListItemsHandlerBase::IsCheckboxAllowed(TTreeListItemBase* aItem, TTreeListColumn* aColumn) {
  bool r = true;
  fOwner->DoIsCheckboxAllowed(aItem, aColumn, r);
  return r;
}

bool TListItemsHandlerBase::IsCheckboxEnabled(TTreeListItemBase* aItem, TTreeListColumn* aColumn) {
  bool r = true;
  fOwner->DoIsCheckboxEnabled(aItem, aColumn, r);
  return r;
}

// The time limit is exclusive, the distances are inclusive. With a limit of 500 and a first press
// at 1000, a second at 1499 counts and one at 1500 does not.
bool TListItemsHandlerBase::IsDoubleClick(uint64_t aFirstTime, const TPoint& aFirstPos, const TPoint& aPos) {
  return GetTickCount() < aFirstTime + static_cast<uint64_t>(DoubleClickTime()) &&
         std::abs(aPos.X - aFirstPos.X) <= DoubleClickWidth() && std::abs(aPos.Y - aFirstPos.Y) <= DoubleClickHeight();
}

// Keeps the row found last as long as the mouse stays in its rectangle, which saves a search on
// every move. aForce searches again, for use after the layout changed.
void TListItemsHandlerBase::UpdateItemUnderMouse(bool aForce) {
  if (!fBounds.Contains(fMousePos)) {
    fItemInfoUnderMouse.Item = nullptr;
    return;
  }
  TPoint sp = fOwner->ScrollPos();
  // The kept rectangle is in content coordinates, so scrolling under a resting mouse is noticed as
  // leaving the row.
  TPoint content{fMousePos.X + sp.X, fMousePos.Y + sp.Y};
  if (aForce || !fItemInfoUnderMouse.Item) {
    fItemInfoUnderMouse.Item = GetItemAt(fMousePos.X, fMousePos.Y);
    if (!fItemInfoUnderMouse.Item) {
      if (aForce) fOwner->UpdateHint(!fOwner->ShowItemHints());
      return;
    }
    TRect r = GetItemRect(fItemInfoUnderMouse.Item, drBounds);
    fItemInfoUnderMouse.Rect = Rect(r.Left + sp.X, r.Top + sp.Y, r.Right + sp.X, r.Bottom + sp.Y);
    fItemInfoUnderMouse.Column = GetColumnAt(fMousePos.X);
    UpdateHintRect(fMousePos, true);
    return;
  }
  if (!fItemInfoUnderMouse.Rect.Contains(content)) {
    // Goes one level deep only, because the forced branch above returns in every case.
    UpdateItemUnderMouse(true);
    return;
  }
  fItemInfoUnderMouse.Column = GetColumnAt(fMousePos.X);
  UpdateHintRect(fMousePos, false);
}

// Keeps the area in which the current hint holds. While the mouse stays in it the hint is left
// alone, unless the area has smaller ones inside, which are then checked on each move.
void TListItemsHandlerBase::UpdateHintRect(const TPoint& aMousePos, bool aItemChanged) {
  TItemPosInfo& info = fItemInfoUnderMouse;
  TPoint sp = fOwner->ScrollPos();
  TPoint content{aMousePos.X + sp.X, aMousePos.Y + sp.Y};
  // The item works relative to its own top left corner, so the rectangle is shifted there and
  // back. For a row at top 200, an area from 205 to 215 is passed as 5 to 15.
  auto refine = [&](TRect& R) {
    TPoint o{info.Rect.Left, info.Rect.Top};
    TRect rel = Rect(R.Left - o.X, R.Top - o.Y, R.Right - o.X, R.Bottom - o.Y);
    // Needed for the call only; what counts here is the rectangle and the flag.
    std::string text;
    info.Item->GetHintAt(info.Column, {content.X - o.X, content.Y - o.Y}, rel, text, info.HintRectContainsRects);
    R = Rect(rel.Left + o.X, rel.Top + o.Y, rel.Right + o.X, rel.Bottom + o.Y);
  };
  if (!aItemChanged && info.Item) {
    if (info.HintRect.Contains(content)) {
      if (info.HintRectContainsRects) {
        TRect r = info.HintRect;
        refine(r);
        // Asks for a new hint only when the mouse went into a different inner area, which avoids
        // flicker.
        if (!(r == info.HintRect)) {
          info.HintRect = r;
          fOwner->UpdateHint(!fOwner->ShowItemHints());
        }
      }
      return;
    }
    aItemChanged = true;
  }
  if (info.Item) {
    int left = 0;
    // Starts from the cell of the column or, without a drawn column, from the whole row. The item
    // may then narrow it down.
    if (info.Column && info.Column->GetDrawPos(left))
      info.HintRect = Rect(fBounds.Left + left + sp.X, info.Rect.Top, fBounds.Left + left + sp.X + info.Column->Width(),
                           info.Rect.Bottom);
    else
      info.HintRect = info.Rect;
    info.HintRectContainsRects = false;
    refine(info.HintRect);
  } else {
    info.HintRect = TRect{};
  }
  fOwner->UpdateHint(!fOwner->ShowItemHints());
}

// Fixed columns stay in place while the others move with the scroll position and disappear beneath
// them. With one fixed column of 50, a second of 100 and a scroll of 30, the second starts at 20
// but is hit only from 50 to 119. Null means the point is past the columns.
TTreeListColumn* TListItemsHandlerBase::GetColumnAt(int X) {
  int x = fBounds.Left, fixedEnd = fBounds.Left;
  const int fixed = fOwner->ColumnsFixed();
  const int sx = fOwner->ScrollPos().X;
  for (TTreeListColumn* c : fOwner->Columns()->InDisplayOrder()) {
    if (!c->Visible()) continue;
    if (c->SortIndex() < fixed) {
      if (X >= x && X < x + c->Width()) return c;
      x += c->Width();
      // Needs the fixed columns to come first in display order, as they do when the list runs by
      // SortIndex.
      fixedEnd = x;
    } else {
      int l = x - sx;
      if (X >= l && X < l + c->Width() && X >= fixedEnd) return c;
      x += c->Width();
    }
  }
  return nullptr;
}

void TListItemsHandlerBase::PaintItemOwnerDraw(TTreeListItemBase* aItem, const TRect& aRowRect, int aIndent) {
  TCanvas& C = fOwner->DrawCanvas();
  // The handler's drawing is held to this row's height, and the old clip is put back for the rows
  // that follow.
  TCanvas::TClipState saved = C.SaveClip();
  C.SetClipRect(Rect(fBounds.Left, aRowRect.Top, fBounds.Right, aRowRect.Bottom));
  fOwner->DoOwnerDrawItem(aItem, aRowRect, aIndent);
  C.RestoreClip(saved);
}

// Item must be the row under the mouse, because its rectangle is taken from the hover info. A hit
// with HitColumn null means the item's own check box.
bool TListItemsHandlerBase::CheckboxHit(TTreeListItemBase* Item, TTreeListColumn* Column, int Indent, int X, int Y,
                                        TTreeListColumn*& HitColumn) {
  TRect row = ContentToClient(fItemInfoUnderMouse.Rect);
  TRect r;
  HitColumn = nullptr;
  if (fOwner->ShowItemCheckbox()) {
    TTreeListColumn* col = Item->FullRow() ? nullptr : Column;
    return GetCheckboxRect(Item, row, col, Indent, r) && r.Contains({X, Y});
  }
  auto tryCol = [&](TTreeListColumn* c) {
    if (c && GetCheckboxRect(Item, row, c, Indent, r) && r.Contains({X, Y})) {
      HitColumn = c;
      return true;
    }
    return false;
  };
  if (tryCol(Column)) return true;
  // A stretched last column also covers the space to its right, where GetColumnAt finds no column.
  if (!Column && fOwner->LastColumnFull() && tryCol(fOwner->Columns()->GetLastVisibleColumn(true))) return true;
  // A full-row item may show its boxes away from their usual columns, so the other visible columns
  // are tried as well.
  if (Item->FullRow()) {
    TTreeListColumns* cols = fOwner->Columns();
    for (int i = 0; i < cols->Count(); ++i) {
      TTreeListColumn* c = cols->GetItem(i);
      if (c != Column && c->Visible() && tryCol(c)) return true;
    }
  }
  return false;
}

// Handles a press in a fixed order: double-click, empty area, the item itself, expand button,
// check box or image, and then selection and focus. Steps that use up the press set fMouseDownTime
// to 0, so that it does not count as the first half of a double-click.
void TListItemsHandlerBase::DoMouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  fIsDragAllowed = true;
  // Shift and Ctrl extend the selection by clicking, so they rule out the selection rectangle.
  fIsRangeSelectAllowed = !(Shift & (ssShift | ssCtrl));
  fNeedItemSelectOnMouseUp = false;
  // Has to come before the row is read below, because it updates the row under the mouse.
  TBaseHandler::DoMouseDown(Button, Shift, X, Y);
  const size_t b = Ix(Button);
  if (!fBounds.Contains({X, Y})) {
    fMouseDownTime = 0;
    fMouseDownItem[b] = nullptr;
    fLastMouseDownPos = {X, Y};
    return;
  }
  // The row the input is about: its handlers (selection, expand, check) may wait while the rows
  // are reloaded, and this call reads it afterwards: held by the call.
  TTreeListItemBase* item = HandOut(fItemInfoUnderMouse.Item);
  fOwner->Items()->HoldForCall(item);
  if (Button == mbLeft && item && item == fMouseDownItem[0] && IsDoubleClick(fMouseDownTime, fLastMouseDownPos, {X, Y})) {
    fIsRangeSelectAllowed = false;
    fOwner->DoItemDblClick(item);
    // Cleared so that a third quick press starts a new click, and so that the release sent next
    // finds no pressed row to click.
    fMouseDownItem[0] = nullptr;
    fMouseDownTime = 0;
    fOwner->MouseUp(Button, Shift, X, Y);
    fLastMouseDownPos = {X, Y};
    return;
  }
  // At least 1, because 0 stands for no usable first press.
  fMouseDownTime = Button == mbLeft ? std::max<uint64_t>(1, GetTickCount()) : 0;
  fMouseDownItem[b] = item;
  fCheckboxClickPending = false;
  if (!item) {
    if (fOwner->MultiSelect()) fOwner->Items()->DeSelectAll();
    fLastMouseDownPos = {X, Y};
    return;
  }
  // Pressing a row that is already selected may begin a drag of the selection, so it must not open
  // a selection rectangle.
  if (item->Selected()) fIsRangeSelectAllowed = false;
  bool handled = false;
  TPoint sp = fOwner->ScrollPos();
  item->ItemMouseDown(Button, Shift, X + sp.X - fItemInfoUnderMouse.Rect.Left, Y + sp.Y - fItemInfoUnderMouse.Rect.Top,
                      handled);
  // Watches the row from here on; the image, check and selection handlers below may free it.
  TTreeListItemDestroyCheck alive(item);
  int indent = GetItemIndent(item);
  TTreeListColumn* column = GetColumnAt(X);
  int left = 0;
  if (!handled && Button == mbLeft && GetExpandBtnPos(item, indent, left) && X >= left &&
      X < left + GetExpandBtnSize().X) {
    // A press on the expand button ends here and leaves selection and focus unchanged.
    item->SetExpanded(!item->Expanded());
    fMouseDownTime = 0;
    fIsRangeSelectAllowed = false;
    fLastMouseDownPos = {X, Y};
    return;
  }
  bool checkHit = false;
  if (Button == mbLeft) {
    TTreeListColumn* hitCol = nullptr;
    checkHit = CheckboxHit(item, column, indent, X, Y, hitCol);
    if (checkHit) {
      // A disabled check box still uses up the press, so the lines after this apply to it too.
      if (IsCheckboxEnabled(item, hitCol)) fOwner->DoCheckboxClick(item, hitCol);
      fMouseDownTime = 0;
      fIsRangeSelectAllowed = false;
    } else if (GetImagePos(item, column, indent, left) && fOwner->ImageList() && X >= left &&
               X < left + fOwner->ImageList()->Width() && fOwner->DoImageClick(item, column)) {
      fMouseDownTime = 0;
    }
  }
  if (alive.Destroyed()) {
    fLastMouseDownPos = {X, Y};
    return;
  }
  if (item->IsSelectable()) {
    TTreeMultiSelectStyle style = fOwner->MultiSelectStyle();
    // Selects everything between the start row and this one. The start row is not moved, so a
    // further Shift click measures from the same place.
    if (fOwner->MultiSelect() && (Shift & ssShift) && !(style & NoShiftSelect)) {
      fOwner->BeginUpdate();
      TTreeListItemBaseList range;
      fOwner->Items()->GetSelectableInRange(fOwner->MultiSelStartItem(), item, range);
      SelectExactly(range);
      fOwner->EndUpdate();
    } else {
      bool ctrlSelect = (Shift & ssCtrl) && !(style & NoControlSelect);
      if (!checkHit && Button == mbLeft && fOwner->MultiSelect() && !ctrlSelect && fOwner->Items()->SelCount() > 1 &&
          item->Selected()) {
        // Pressing one of several selected rows may be the start of dragging them all. Reducing
        // the selection to this row therefore waits for the release, and DoMouseMove cancels it
        // once a drag begins.
        fNeedItemSelectOnMouseUp = true;
      } else if (!(fOwner->MultiSelect() && Button == mbRight && item->Selected())) {
        // Reached for every other press except a right click on a selected row with multi-select,
        // which keeps the selection for the context menu.
        fOwner->BeginUpdate();
        if (ctrlSelect && fOwner->MultiSelect()) {
          item->SetSelected(!item->Selected());
        } else if (!item->Selected()) {
          fOwner->Items()->DeSelectAll();
          // The old rows' handlers may have reloaded the rows, this one with them.
          if (!item->Deleted()) item->SetSelected(true);
        }
        // A selection handler may have reloaded the rows.
        if (!alive.Destroyed()) {
          fOwner->SetFocusedItem(item);
          // The next Shift selection is measured from this row.
          fOwner->SetMultiSelStartItem(item);
        }
        fOwner->EndUpdate();
      }
    }
  } else if (item->IsFocusable()) {
    // A row that cannot be selected can still take the focus, and the selection stays as it is.
    fOwner->SetFocusedItem(item);
  }
  if (checkHit || handled) {
    fMouseDownTime = 0;
    fIsRangeSelectAllowed = false;
    // The platform's button-up follows; a check-box click counts once, on that real release
    // (the synthetic one the original sent here raised a second click).
    fCheckboxClickPending = checkHit;
  }
  fLastMouseDownPos = {X, Y};
}

void TListItemsHandlerBase::DoMouseMove(TShiftState Shift, int X, int Y) {
  TBaseHandler::DoMouseMove(Shift, X, Y);
  TCursor wanted = 0;
  if (IsInRectSelection()) {
    TPoint sp = fOwner->ScrollPos();
    // One update covers the whole move, so the rows are not repainted one by one.
    fOwner->BeginUpdate();
    TPoint from{fMouseDownPos[0].X - sp.X, fMouseDownPos[0].Y - sp.Y};
    SelectInRect(from, {X, Y});
    // The row where the drag began stays selected even if the rectangle does not include it.
    if (fMouseDownItem[0] && !fMouseDownItem[0]->Selected()) fMouseDownItem[0]->SetSelected(true);
    fOwner->ScrollToItem(nullptr);
    // Selecting moves the focus, which may scroll. The position read before is put back, so the
    // view does not jump during the drag.
    fOwner->SetScrollPos(sp);
    fOwner->EndUpdate();
  } else if (fBounds.Contains({X, Y})) {
    TTreeListItemBase* downItem = fMouseDownItem[0];
    if (fIsDragAllowed && fMouseIsDown[0] && downItem && fOwner->DragMode() == dmAutomatic) {
      TPoint sp = fOwner->ScrollPos();
      TPoint downClient{fMouseDownPos[0].X - sp.X, fMouseDownPos[0].Y - sp.Y};
      // With a threshold of 4, a move of 4 pixels does nothing and one of 5 on either axis starts
      // the drag.
      int th = DragThreshold();
      // Within the threshold on both axes (its edge included) nothing happens.
      if (std::abs(X - downClient.X) > th || std::abs(Y - downClient.Y) > th) {
        // Selectable rows may be dragged by default; the event can decide otherwise.
        bool allow = downItem->IsSelectable();
        fOwner->DoIsDragAllowed(downItem, allow);
        // A refusal lasts until the next press, so the handler is not asked again on every move.
        fIsDragAllowed = allow;
        if (allow) {
          fMouseDownTime = 0;
          // The release now ends a drag and must not reduce the selection to one row.
          fNeedItemSelectOnMouseUp = false;
          fOwner->BeginDrag(true);
        }
      }
    } else if (TTreeListItemBase* u = fItemInfoUnderMouse.Item) {
      TPoint sp = fOwner->ScrollPos();
      TPoint content{X + sp.X, Y + sp.Y};
      if (fItemInfoUnderMouse.Rect.Contains(content))
        u->GetCursorAt(wanted, {content.X - fItemInfoUnderMouse.Rect.Left, content.Y - fItemInfoUnderMouse.Rect.Top});
    }
  }
  // Stays 0 unless the item asked for a cursor, so one set on an earlier move does not linger.
  fCursor = wanted;
}

void TListItemsHandlerBase::DoMouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
  TBaseHandler::DoMouseUp(Button, Shift, X, Y);
  fIsRangeSelectAllowed = false;
  const size_t b = Ix(Button);
  // Read and cleared before the early returns below, so the mark cannot carry over to a later
  // release.
  bool checkClick = fCheckboxClickPending && Button == mbLeft;
  fCheckboxClickPending = false;
  if (!fInBoundsOnMouseDown[b]) return;
  TTreeListItemBase* item = fMouseDownItem[b];
  // A click needs press and release on the same row. Sliding to another row before letting go does
  // nothing.
  if (!item || item != fItemInfoUnderMouse.Item) return;
  // A left release counts only once the button is really up. The MouseUp call from the
  // double-click branch, made while it is still down, thus raises no click.
  bool released = Button != mbLeft || !fOwner->PrimaryButtonDown();
  bool handled = false;
  if (released && !checkClick) {
    TPoint sp = fOwner->ScrollPos();
    item->ItemMouseUp(Button, Shift, X + sp.X - fItemInfoUnderMouse.Rect.Left, Y + sp.Y - fItemInfoUnderMouse.Rect.Top,
                      handled);
  }
  TTreeListItemDestroyCheck alive(item);
  if (!handled && released) {
    if (Button == mbLeft)
      fOwner->DoItemClick(item);
    else if (Button == mbRight)
      fOwner->DoItemRightClick(item);
  }
  if (alive.Destroyed()) return;
  // Carries out the selection put off in DoMouseDown, now that the press turned out to be a click
  // and not a drag.
  if (Button == mbLeft && fNeedItemSelectOnMouseUp && released) {
    fNeedItemSelectOnMouseUp = false;
    if (fOwner->MultiSelect()) {
      fOwner->BeginUpdate();
      fOwner->Items()->DeSelectAll();
      if (!item->Deleted()) item->SetSelected(true);
      fOwner->EndUpdate();
    } else {
      item->SetSelected(true);
    }
  }
}

// Makes the selection match the given rows and focuses the last of them. With A and B selected and
// B and C wanted, A is switched off and C on, while B never loses its selection in between.
void TListItemsHandlerBase::SelectExactly(const TTreeListItemBaseList& aItems) {
  std::unordered_set<TTreeListItemBase*> keep(aItems.begin(), aItems.end());
  // Selection handlers may reload the rows: the walk holds both lists and skips rows taken out.
  const TRowSnapshot<TTreeListItemBase> wanted(aItems);
  // A copy is needed, because switching rows off changes the list being walked.
  const TRowSnapshot<TTreeListItemBase> snapshot(fOwner->Items()->SelectedItems().begin(),
                                                 fOwner->Items()->SelectedItems().end());
  for (TTreeListItemBase* i : snapshot)
    if (!i->Deleted() && !keep.count(i)) i->SetSelected(false);
  for (TTreeListItemBase* i : aItems)
    if (!i->Deleted()) i->SetSelected(true);
  if (!aItems.empty()) fOwner->SetFocusedItem(aItems.back());
}

// Without modifiers only the given row ends up selected. Shift selects the range from the start
// row, and Ctrl moves just the focus. A row that cannot be selected gets the focus in each case.
void TListItemsHandlerBase::SelectByKey(TTreeListItemBase* aItem, bool aShiftSelect, bool aCtrlSelect) {
  if (!aItem) return;
  // Selection handlers may reload the rows: the control's call (the key, the click) holds the
  // row and asks it afterwards.
  fOwner->Items()->HoldForCall(aItem);
  if (aItem->IsSelectable() && fOwner->MultiSelect()) {
    if (aShiftSelect) {
      // With nothing selected there is no range to extend, so the row is simply selected.
      if (fOwner->Items()->SelCount() == 0) {
        aItem->SetSelected(true);
        return;
      }
      fOwner->BeginUpdate();
      TTreeListItemBaseList range;
      fOwner->Items()->GetSelectableInRange(fOwner->MultiSelStartItem(), aItem, range);
      SelectExactly(range);
      fOwner->EndUpdate();
      return;
    }
    if (!aCtrlSelect) {
      fOwner->Items()->DeSelectAll();
      if (!aItem->Deleted()) fOwner->Items()->SetSelected(aItem);
      return;
    }
  } else if (aItem->IsSelectable() && !aItem->Selected()) {
    fOwner->Items()->SetSelected(aItem);
    return;
  }
  fOwner->SetFocusedItem(aItem);
}

// The start point is kept in content coordinates and therefore moves along when the view scrolls,
// while the other corner follows the mouse.
void TListItemsHandlerBase::PaintSelectionRect() {
  if (!IsInRectSelection()) return;
  TPoint sp = fOwner->ScrollPos();
  TPoint a{fMouseDownPos[0].X - sp.X, fMouseDownPos[0].Y - sp.Y}, b = fMousePos;
  // The mouse can move in any direction, so the corners are put in order: from (80,60) to (20,90)
  // gives left 20, top 60, right 80, bottom 90.
  TRect r = Rect(std::min(a.X, b.X), std::min(a.Y, b.Y), std::max(a.X, b.X), std::max(a.Y, b.Y));
  TCanvas& C = fOwner->DrawCanvas();
  C.FillRectAlpha(r, fOwner->ColorMouseSelectRect(), 90);
  C.Pen() = TPen{fOwner->ColorMouseSelectRect(), 1, psSolid};
  C.MoveTo(r.Left, r.Top);
  C.LineTo(r.Right, r.Top);
  C.LineTo(r.Right, r.Bottom);
  C.LineTo(r.Left, r.Bottom);
  C.LineTo(r.Left, r.Top);
}

// Returns the full text width when only measuring, whatever the rectangle. When drawing, it
// returns 0.
int TListItemsHandlerBase::DrawTextLine(TCanvas& Canvas, const std::string& Text, TAlignment aHAlign,
                                        TTextLayout aVAlign, TRect aRect, bool aCalcOnly) {
  if (aCalcOnly) return Canvas.TextWidth(Text);
  std::string t = TGeneralPaint::GetPunktPunktText(Text, Canvas, aRect.Width());
  if (t.empty()) return 0;
  // DT_NOPREFIX shows an & in the text as it is, instead of underlining the letter after it.
  uint32_t flags = DT_SINGLELINE | DT_NOPREFIX;
  flags |= aVAlign == tlCenter ? uint32_t(DT_VCENTER) : aVAlign == tlBottom ? uint32_t(DT_BOTTOM) : 0u;
  flags |= aHAlign == taRightJustify ? uint32_t(DT_RIGHT) : aHAlign == taCenter ? uint32_t(DT_CENTER) : uint32_t(DT_LEFT);
  // A clear brush keeps the background already painted in the row visible behind the text.
  Canvas.Brush().Style = bsClear;
  Canvas.DrawText(t, aRect, flags);
  return 0;
}

// Returns the width of the widest line when measuring. An empty text still counts as one line, and
// an empty line in between takes up its height.
int TListItemsHandlerBase::DrawTextLines(TCanvas& Canvas, const std::string& Text, TAlignment aHAlign,
                                         TTextLayout aVAlign, TRect aRect, bool aCalcOnly) {
  int lh = Canvas.TextHeight("X");
  std::vector<std::string> lines;
  size_t pos = 0;
  for (;;) {
    size_t f = Text.find_first_of("\r\n", pos);
    lines.push_back(Text.substr(pos, f == std::string::npos ? std::string::npos : f - pos));
    if (f == std::string::npos) break;
    pos = f + 1;
    // Carriage return and line feed together are one break, so "a\r\nb" gives two lines and not
    // three.
    if (Text[f] == '\r' && pos < Text.size() && Text[pos] == '\n') ++pos;
  }
  // The lines are aligned vertically as one block, three lines of 15 making 45. Each line is then
  // drawn from its own top, which is why tlTop is passed below.
  TRect block = Rect(aRect.Left, aRect.Top, aRect.Right, aRect.Top + lh * static_cast<int>(lines.size()));
  TGeneralPaint::AlignRect(aRect, block, aHAlign, aVAlign);
  int result = 0;
  int y = block.Top;
  for (auto& l : lines) {
    result = std::max(result, DrawTextLine(Canvas, l, aHAlign, tlTop, Rect(aRect.Left, y, aRect.Right, y + lh), aCalcOnly));
    y += lh;
  }
  return result;
}

void TListItemsHandlerBase::PaintExpandButton(TCanvas& C, TTreeListItemBase* aItem, const TRect& aBtn,
                                              bool aSelected) {
  bool handled = false;
  // A handler that draws the button itself sets handled, and nothing more is painted here.
  fOwner->DoDrawExpandButton(aItem, C, handled, aBtn);
  if (handled) return;
  C.Pen() = TPen{aSelected ? clWhite : clSilver, 1, psSolid};
  // The connecting lines run through the button's place, so it is filled first to keep them from
  // showing inside it.
  if (fOwner->ShowLines()) {
    C.Brush().Style = bsSolid;
    C.Brush().Color = aSelected ? C.Brush().Color : fOwner->Color();
    C.FillRect(aBtn);
  }
  TGeneralPaint::DrawExpandBtn(C, aBtn, aItem->Expanded());
}

}  // namespace quor
