/*
 * Lays out, paints and handles keys for a tree list shown as rows with columns. Visible rows are
 * kept in a flat index in display order, with top, height and indent; Rows() brings it up to date
 * by comparing layout stamps, and hit tests, rectangles and painting read it. Horizontal positions
 * come from shared helpers that add indent, expand area, check box and image in the same order, so
 * painting and measuring agree. Application handlers run in the middle of measuring, painting and
 * selecting and may change the rows, so stamps, held rows and destroy checks decide whether work
 * can go on.
 */
#include "controls/TreeListReport.h"

#include <algorithm>
#include <atomic>
#include <climits>

#include "controls/TreeListColumns.h"
#include "controls/TreeListLoading.h"
#include "controls/TreeListPaint.h"
#include "controls/TreeListView.h"
#include "platform/ui/ImgList.h"

namespace quor {

namespace {
// One counter for all handlers, so two indexes never carry the same number and a RowStamp written
// for one cannot match another.
std::atomic<uint64_t> gIndexStamps{1};

// "R&D" becomes "R&&D"; text without an ampersand comes back as it is. Painted text and the text
// measured for widths both go through here and must keep doing so, while hint text keeps single
// ampersands.
std::string DoubleAmp(const std::string& s) {
  if (s.find('&') == std::string::npos) return s;
  std::string o;
  for (char c : s) {
    o += c;
    if (c == '&') o += '&';
  }
  return o;
}
}  // namespace

TListItemsHandlerVSReport::TListItemsHandlerVSReport(TTreeListviewBase* aOwner) : TListItemsHandlerBase(aOwner) {}

// Besides the base work this drops the row index, so the next Rows() measures everything again.
// RowsAppended and RowsRemeasure call only the base and keep the index.
void TListItemsHandlerVSReport::RecalcContentSize() {
  TListItemsHandlerBase::RecalcContentSize();
  fRowsValid = false;
}

void TListItemsHandlerVSReport::CalcContentSize(TPoint& Size) {
  TListItemsHandlerBase::CalcContentSize(Size);
  // Row widths are asked for only when there are no columns and the owner wants a horizontal range
  // then. That path measures the text of each visible row instead of using the index.
  GetAllItemsSize(false, true, fOwner->CalcHScrollOnEmptyColumns() && fOwner->Columns()->Count() == 0, Size);
}

// Recalculated on each call, so the answer follows the current fonts and owner settings even when
// the row index has not been rebuilt.
int TListItemsHandlerVSReport::GetDefaultItemHeight() {
  CalcItemHeightAuto();
  return fItemHeightAuto;
}

// Each CR or LF counts as one break, except in the last position: "a\nb" gives 2 and "a\n" gives
// 1. The test is written as i + 1 < size because size - 1 would wrap around for empty text.
int TListItemsHandlerVSReport::CountTextLines(const std::string& Text) {
  int n = 1;
  for (size_t i = 0; i + 1 < Text.size(); ++i)
    if (Text[i] == '\r' || Text[i] == '\n') ++n;
  return n;
}

// Starts from the owner's font each time, so a custom font used for the previous row does not
// carry over to this one.
void TListItemsHandlerVSReport::PrepareFont(TCanvas& C, TTreeListItemBase* aItem) {
  C.Font().Assign(fOwner->Font());
  if (aItem && aItem->Font().CustomFont()) aItem->Font().AssignTo(C.Font());
}

// Two lines of 15 pixels give 34. One line gives 19, which becomes 20 when tree lines are shown:
// with even heights the row tops keep one parity, matching the dots DrawTreeLine sets on even
// pixels.
int TListItemsHandlerVSReport::CalcLinesHeight(int aLineCount, const TFontAccess* aFont) {
  TCanvas& C = fOwner->DrawCanvas();
  C.Font().Assign(fOwner->Font());
  if (aFont && aFont->CustomFont()) aFont->AssignTo(C.Font());
  int r = aLineCount * C.TextHeight("X") + 4;
  r = std::max(r, fOwner->ItemHeightMin());
  if (r % 2 == 1 && fOwner->ShowLines()) ++r;
  return r;
}

// One height for all single-line rows, taken from the tallest of the owner's font and the custom
// fonts in the pool, so a single row with a large font raises them all. Rounding to even comes
// last because the limits before it can be odd: the touch minimum of 33 becomes 34 with tree
// lines.
void TListItemsHandlerVSReport::CalcItemHeightAuto() {
  TCanvas& C = fOwner->DrawCanvas();
  C.Font().Assign(fOwner->Font());
  int h = C.TextHeight("X");
  TFontList& fl = fOwner->Items()->FontList();
  for (int i = 0; i < fl.Count(); ++i) {
    if (!fl.GetItem(i).CustomFont) continue;
    C.Font().Assign(fOwner->Font());
    fl.AssignTo(C.Font(), i);
    h = std::max(h, C.TextHeight("X"));
  }
  h += 4;
  h = std::max(h, fOwner->ItemHeightMin());
  if (fOwner->TouchOptimized()) h = std::max(h, 33);
  if (h % 2 == 1 && fOwner->ShowLines()) ++h;
  fItemHeightAuto = h;
}

// Without expand buttons the margin is the automatic row height, so CalcItemHeightAuto must have
// run first; RebuildRows and GetAllItemsSize keep that order.
void TListItemsHandlerVSReport::CalcSubItemMarginAuto() {
  fSubItemMarginAuto = HasExpandButtons() ? GetExpandBtnSize().X + fBtnRightMargin : fItemHeightAuto;
}

// A fixed owner height wins over the automatic one; otherwise a multi-line row grows to its
// tallest cell. In both cases the item and then the measure event may still change the result. The
// event can also change or free rows, so callers that hold a position must compare the layout
// stamp before touching the item again.
int TListItemsHandlerVSReport::GetItemHeight(TTreeListItemBase* aItem) {
  int h;
  if (fOwner->ItemHeight() != 0) {
    h = fOwner->ItemHeight();
  } else {
    h = fItemHeightAuto;
    if (!aItem->SingleLine()) {
      int cols = fOwner->Columns()->Count();
      if (aItem->HasSubItems() && cols > 0) {
        for (int i = 0; i < cols; ++i)
          h = std::max(h, CalcLinesHeight(CountTextLines(aItem->GetColText(i)), &aItem->Font()));
      } else {
        h = std::max(h, CalcLinesHeight(CountTextLines(aItem->Caption()), &aItem->Font()));
      }
    }
  }
  aItem->AdjustHeight(h);
  fOwner->DoMeasureItem(aItem, h);
  return h;
}

// ---- display-order index

void TListItemsHandlerVSReport::RebuildRows() {
  CalcItemHeightAuto();
  CalcSubItemMarginAuto();
  TTreeListItemsRootBase* root = fOwner->Items();
  // A measure handler that adds, moves or frees rows makes the pass stale: it starts again (a
  // few times; a handler that changes the rows at every row leaves no rows).
  TTreeListItemsRootBase::TCallScope call(root);
  // Every row is measured here; rows its measure steps change are listed again.
  root->TakeRemeasure();
  // Three passes at most. When the third fails too, the empty index still counts as valid, so it
  // is not tried again until the layout changes or the index is dropped.
  for (int pass = 0;; ++pass) {
    if (BuildRows()) break;
    if (pass == 2) {
      fRows.clear();
      fRowsTotal = 0;
      break;
    }
  }
  fRowsStamp = root->LayoutStamp();
  fRowsValid = true;
  ++fIndexRebuilds;
}

bool TListItemsHandlerVSReport::BuildRows() {
  fRows.clear();
  fRowsTotal = 0;
  fRowsRootCount = 0;
  // A new number makes the RowIndex values of the previous build stale at once, without visiting
  // the items that hold them.
  fIndexStamp = gIndexStamps.fetch_add(1);
  return AddRows(0);
}

// Walks depth first from root row FromRoot with its own stack, appending to fRows. It returns
// false as soon as a measure step changes the layout, leaving the rows added so far in place;
// BuildRows clears them on the next pass and ExtendRows cuts them off. The total and the root
// count are written only on success.
bool TListItemsHandlerVSReport::AddRows(int FromRoot) {
  TTreeListItemsRootBase* root = fOwner->Items();
  const uint64_t stamp = root->LayoutStamp();
  int top = fRowsTotal;
  struct Frame {
    TTreeListItemsBase* List;
    int Pos;
    int Indent;
  };
  std::vector<Frame> stack;
  stack.push_back({root, FromRoot, 0});
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.Pos >= f.List->Count()) {
      stack.pop_back();
      continue;
    }
    // The position moves on before any children are pushed, so once the child list is done the
    // walk resumes at the next sibling.
    TTreeListItemBase* item = f.List->Items()[static_cast<size_t>(f.Pos++)];
    if (!item->Visible()) continue;
    // Copied out of the frame because the push below may move the stack's storage; f must not be
    // used after it.
    const int indent = f.Indent;
    TTreeListItemsBase* list = f.List;
    int h = GetItemHeight(item);
    // Tested before the item is touched again, since the measure step may have freed it.
    if (root->LayoutStamp() != stamp) return false;
    item->RowIndex = static_cast<int>(fRows.size());
    item->RowStamp = fIndexStamp;
    // Tops add up from the rows before: heights 20, 30 and 20 give tops 0, 20 and 50 and a total
    // of 70.
    fRows.push_back({item, top, h, indent});
    top += h;
    if (item->Expanded() && item->HasChildren())
      stack.push_back({item->ChildrenIfAny(), 0, indent + GetSubItemMargin(list)});
  }
  fRowsTotal = top;
  fRowsRootCount = root->Count();
  return true;
}

// Works only if the root reports nothing but appends since the index was stamped; the walk then
// starts at the first root row the index has not seen, and existing rows are not measured. False
// means the caller has to rebuild.
bool TListItemsHandlerVSReport::ExtendRows() {
  TTreeListItemsRootBase* root = fOwner->Items();
  if (!root->OnlyAppendedSince(fRowsStamp) || root->Count() < fRowsRootCount) return false;
  TTreeListItemsRootBase::TCallScope call(root);
  const size_t rows = fRows.size();
  const int total = fRowsTotal;
  if (!AddRows(fRowsRootCount)) {
    // Cuts off the rows of the abandoned walk, so the index holds what it held before the call.
    fRows.resize(rows);
    fRowsTotal = total;
    return false;
  }
  fRowsStamp = root->LayoutStamp();
  return true;
}

// Measures again only the rows the root has listed. False means a measure step changed the layout;
// the list has been taken by then, which does no harm because the caller's rebuild measures all
// visible rows.
bool TListItemsHandlerVSReport::RemeasureRows() {
  TTreeListItemsRootBase* root = fOwner->Items();
  TTreeListItemsRootBase::TCallScope call(root);
  // Taken first: rows the measure steps change are listed for the next time.
  const std::vector<TTreeListItemBase*> listed = root->TakeRemeasure();
  const uint64_t stamp = root->LayoutStamp();
  // The topmost row whose height changed; the row count means none did. Rows above it keep their
  // tops.
  size_t from = fRows.size();
  for (TTreeListItemBase* item : listed) {
    // Rows the index does not hold (hidden, collapsed, not yet added) are measured when it takes them.
    const size_t r = static_cast<size_t>(item->RowIndex);
    if (item->RowStamp != fIndexStamp || item->RowIndex < 0 || r >= fRows.size() || fRows[r].Item != item) continue;
    const int h = GetItemHeight(item);
    if (root->LayoutStamp() != stamp) return false;
    if (h == fRows[r].Height) continue;
    fRows[r].Height = h;
    from = std::min(from, r);
  }
  if (from < fRows.size()) {
    // With three rows of 20, if the middle one grows to 35 the tops become 0, 20 and 55 and the
    // total 75.
    int top = fRows[from].Top;
    for (size_t r = from; r < fRows.size(); ++r) {
      fRows[r].Top = top;
      top += fRows[r].Height;
    }
    fRowsTotal = top;
  }
  return true;
}

void TListItemsHandlerVSReport::RowsAppended() {
  // The rows the index holds stay as they are; Rows() adds the new ones.
  TListItemsHandlerBase::RecalcContentSize();
}

void TListItemsHandlerVSReport::RowsRemeasure() {
  // The index stays; Rows() measures the listed rows again.
  TListItemsHandlerBase::RecalcContentSize();
}

// Returns the index itself, not a copy. A later call may rebuild it, so loops that run application
// handlers copy the row or hold the items first.
const std::vector<TListItemsHandlerVSReport::TRow>& TListItemsHandlerVSReport::Rows() {
  // A measure step that asks for rows while they are measured gets them as they are; none once
  // a measure step changed the rows (the index may name rows freed since).
  if (fInRows) {
    static const std::vector<TRow> kNone;
    return fOwner->Items()->LayoutStamp() == fInRowsStamp ? fRows : kNone;
  }
  const int total = fRowsTotal;
  ResolveRows();
  // Measured here, not for the content size (a paint, a hit test): the scroll range follows.
  if (fRowsTotal != total && !fContentSizeNeeded) fOwner->ChangeParts(tlp::RowHeights);
  return fRows;
}

// Chooses the cheapest repair: nothing when layout and heights are current, a new measure of the
// listed rows, an extension for appended rows, or a full rebuild. A cheaper step that fails
// halfway also ends in the rebuild.
void TListItemsHandlerVSReport::ResolveRows() {
  TTreeListItemsRootBase* root = fOwner->Items();
  const bool moved = !fRowsValid || fRowsStamp != root->LayoutStamp();
  if (!moved && !root->RemeasurePending()) return;
  // Clears the flag on every way out, exceptions included. If it stayed set, Rows() would keep
  // taking its nested branch and not refresh the index again.
  struct TGuard {
    bool& Flag;
    explicit TGuard(bool& F) : Flag(F) { Flag = true; }
    ~TGuard() { Flag = false; }
  } guard(fInRows);
  // Nested Rows() calls compare against this stamp to see whether the rows have changed since
  // measuring began.
  fInRowsStamp = root->LayoutStamp();
  // Invalid until done: after a throwing measure step the index is built again.
  const bool valid = fRowsValid;
  fRowsValid = false;
  // Rows the index holds are measured again before appended ones are added to it.
  const bool kept = valid && (!moved || root->OnlyAppendedSince(fRowsStamp)) &&
                    (!root->RemeasurePending() || RemeasureRows()) && (!moved || ExtendRows());
  if (kept)
    fRowsValid = true;
  else
    RebuildRows();
}

// Returns -1 for null and for items without a row, such as hidden ones or children of a collapsed
// parent. RowIndex is trusted only when the stamp, the range and the item stored there all agree.
// The item is read, so it must still exist.
int TListItemsHandlerVSReport::RowOf(TTreeListItemBase* aItem) {
  Rows();
  if (!aItem || aItem->RowStamp != fIndexStamp) return -1;
  int r = aItem->RowIndex;
  return r >= 0 && r < static_cast<int>(fRows.size()) && fRows[static_cast<size_t>(r)].Item == aItem ? r : -1;
}

int TListItemsHandlerVSReport::RowAtY(int ContentY) {
  const auto& rows = Rows();
  if (rows.empty() || ContentY < 0 || ContentY >= fRowsTotal) return -1;
  // Finds the first row that starts below ContentY and steps back one. With tops 0, 20 and 50, a y
  // of 20 gives row 1 and 49 gives row 1 too. The range test above ensures there is a row to step
  // back to, since the first top is 0.
  auto it = std::upper_bound(rows.begin(), rows.end(), ContentY, [](int y, const TRow& r) { return y < r.Top; });
  return static_cast<int>(it - rows.begin()) - 1;
}

// ---- geometry

bool TListItemsHandlerVSReport::FirstColumnFixed() {
  // ColumnsFixed is compared with SortIndex, so hidden columns use up places. With one fixed
  // column that is hidden, the first visible column has index 1 and scrolls.
  if (fOwner->ColumnsFixed() < 1) return false;
  TTreeListColumn* c = fOwner->Columns()->GetFirstVisibleColumn(true);
  return c && c->SortIndex() < fOwner->ColumnsFixed();
}

// Left edge in client coordinates; only columns that are not fixed move with the scroll position.
// Widths 100, 80 and 60 with one fixed column and a scroll of 30 give 0, 70 and 150 from the left
// bound. Null stands for the single cell of a list without columns.
int TListItemsHandlerVSReport::CellLeft(TTreeListColumn* aColumn) {
  int x = fBounds.Left;
  bool fixed = aColumn && aColumn->SortIndex() < fOwner->ColumnsFixed();
  if (!fixed) x -= fOwner->ScrollPos().X;
  if (aColumn)
    for (TTreeListColumn* c : fOwner->Columns()->InDisplayOrder())
      if (c->Visible() && c->SortIndex() < aColumn->SortIndex()) x += c->Width();
  return x;
}

bool TListItemsHandlerVSReport::IsFirstCell(TTreeListColumn* aColumn) {
  return !aColumn || aColumn == fOwner->Columns()->GetFirstVisibleColumn(true);
}

// Reserved in each row whether or not it has children, so the texts of one level line up.
int TListItemsHandlerVSReport::ExpandArea() {
  return fOwner->ShowLines() || HasExpandButtons() ? GetExpandBtnSize().X + fBtnRightMargin : 0;
}

// There are two modes. With ShowItemCheckbox the row has one box in its first cell, and the
// permission checks get a null column; otherwise a visible column shows its own boxes. In both
// modes the item and the handler must allow the box.
bool TListItemsHandlerVSReport::ShowsCheckbox(TTreeListItemBase* aItem, TTreeListColumn* aColumn) {
  if (fOwner->ShowItemCheckbox())
    return IsFirstCell(aColumn) && aItem->CheckboxAllowed(nullptr) && IsCheckboxAllowed(aItem, nullptr);
  return aColumn && aColumn->ShowCheckboxes() && aColumn->Visible() && aItem->CheckboxAllowed(aColumn) &&
         IsCheckboxAllowed(aItem, aColumn);
}

bool TListItemsHandlerVSReport::ShowsImage(TTreeListItemBase* aItem, TTreeListColumn* aColumn) {
  TCustomImageList* il = fOwner->ImageList();
  if (!il) return false;
  // Index, not display position, selects the image, so it stays with its column when columns are
  // reordered. Column 0 uses the item's own image and column k uses sub item k - 1.
  int k = aColumn ? aColumn->Index() : 0;
  if (k == 0) return aItem->ImageIndex() >= 0 && aItem->ImageIndex() < il->Count();
  TTreeListSubItems* s = aItem->SubItemsIfAny();
  if (!s || s->Count() < k) return false;
  int ii = s->Peek(k - 1)->ImageIndex();
  return ii >= 0 && ii < il->Count();
}

bool TListItemsHandlerVSReport::GetExpandBtnPos(TTreeListItemBase* aItem, int aIndent, int& aLeft) {
  if (!HasExpandButtons() || !(aItem->HasVisibleChildren() || aItem->AlwaysHasExpandButton())) return false;
  aLeft = fBounds.Left + 6 + aIndent;
  // The item adjusts the position before scrolling is taken off, so it works with values that do
  // not depend on the scroll position.
  aItem->AdjustExpandBtnLeft(aLeft);
  if (!FirstColumnFixed()) aLeft -= fOwner->ScrollPos().X;
  return true;
}

// Sets only Left; PaintItem fills in the other sides. With a button 9 pixels wide, no indent and
// no scrolling the line is 10 pixels from the left bound, the middle of a button that covers 6 to
// 14.
bool TListItemsHandlerVSReport::GetTreeLinePos(TTreeListItemBase*, int aIndent, TRect& aRect) {
  if (!fOwner->ShowLines()) return false;
  aRect.Left = fBounds.Left + 6 - (FirstColumnFixed() ? 0 : fOwner->ScrollPos().X) + aIndent + GetExpandBtnSize().X / 2;
  return true;
}

bool TListItemsHandlerVSReport::GetCheckboxRect(TTreeListItemBase* aItem, const TRect& aRowRect,
                                                TTreeListColumn* aColumn, int aIndent, TRect& aRect) {
  if (!ShowsCheckbox(aItem, aColumn)) return false;
  int left = CellLeft(aColumn);
  if (IsFirstCell(aColumn)) left += aIndent + ExpandArea();
  left += 6;
  TPoint cs = fOwner->CheckboxSize();
  aRect = Rect(left, aRowRect.Top, left + cs.X, aRowRect.Top + cs.Y);
  TGeneralPaint::AlignRect(Rect(left, aRowRect.Top, left + cs.X, aRowRect.Bottom), aRect, taLeftJustify,
                           aColumn ? aColumn->AlignmentVContent() : tlCenter);
  // The item sees the box relative to the row's corner, and its changes are converted back
  // afterwards. GetCheckboxRect's callers therefore receive client coordinates with the item's
  // adjustment included.
  TRect rel = Rect(aRect.Left - aRowRect.Left, aRect.Top - aRowRect.Top, aRect.Right - aRowRect.Left,
                   aRect.Bottom - aRowRect.Top);
  aItem->AdjustCheckboxRect(rel, fOwner->ShowItemCheckbox() ? nullptr : aColumn);
  aRect = Rect(rel.Left + aRowRect.Left, rel.Top + aRowRect.Top, rel.Right + aRowRect.Left, rel.Bottom + aRowRect.Top);
  return true;
}

bool TListItemsHandlerVSReport::GetImagePos(TTreeListItemBase* aItem, TTreeListColumn* aColumn, int aIndent,
                                            int& aLeft) {
  if (!ShowsImage(aItem, aColumn)) return false;
  aLeft = CellLeft(aColumn);
  if (IsFirstCell(aColumn)) aLeft += aIndent + ExpandArea();
  if (ShowsCheckbox(aItem, aColumn)) aLeft += fOwner->CheckboxSize().X + fCheckboxRightMargin;
  aLeft += 6;
  return true;
}

// Adds the parts in the order they are drawn, counting only those shown. In a cell at 100 that is
// not the first, with a 16-pixel image and no check box, the text starts at 100 + 18 + 6 = 124.
bool TListItemsHandlerVSReport::GetTextPos(TTreeListItemBase* aItem, TTreeListColumn* aColumn, int aIndent,
                                           int& aLeft) {
  aLeft = CellLeft(aColumn);
  if (IsFirstCell(aColumn)) aLeft += aIndent + ExpandArea();
  if (ShowsCheckbox(aItem, aColumn)) aLeft += fOwner->CheckboxSize().X + fCheckboxRightMargin;
  if (ShowsImage(aItem, aColumn)) aLeft += fOwner->ImageList()->Width() + 2;
  aLeft += 6;
  return true;
}

// The item decides whether its texts belong to a column's Index or to a display place. In the
// second case painting passes its own position, and other callers leave aPaintPos negative to use
// SortIndex.
std::string TListItemsHandlerVSReport::CellText(TTreeListItemBase* aItem, TTreeListColumn* aColumn, int aPaintPos) {
  if (!aColumn) return aItem->GetColText(0);
  if (aItem->ColTextByColumnIndex()) return aItem->GetColText(aColumn->Index());
  return aItem->GetColText(aPaintPos >= 0 ? aPaintPos : aColumn->SortIndex());
}

// ---- hit tests and rectangles

TTreeListItemBase* TListItemsHandlerVSReport::GetItemAt(int, int Y) {
  // X is ignored, so a row is hit across the whole width. Positions outside the bounds give
  // nullptr even if a partly visible row reaches past them.
  if (Y < fBounds.Top || Y >= fBounds.Bottom) return nullptr;
  int r = RowAtY(Y - fBounds.Top + fOwner->ScrollPos().Y);
  return r < 0 ? nullptr : HandOut(Rows()[static_cast<size_t>(r)].Item);
}

// Gives an empty rectangle for an item without a row, and for drIcon when no image is shown. The
// rectangle may lie outside the bounds when the row is scrolled away. fRows is read directly
// because RowOf has just refreshed it.
TRect TListItemsHandlerVSReport::GetItemRect(TTreeListItemBase* aItem, TDisplayCode aCode) {
  int r = RowOf(aItem);
  if (r < 0) return TRect{};
  const TRow& row = fRows[static_cast<size_t>(r)];
  int top = fBounds.Top - fOwner->ScrollPos().Y + row.Top;
  TRect rect = Rect(-fOwner->ScrollPos().X, top, fBounds.Right, top + row.Height);
  TTreeListColumn* first = fOwner->Columns()->GetFirstVisibleColumn(true);
  if (aCode == drIcon) {
    int l = 0;
    if (!GetImagePos(aItem, first, row.Indent, l)) return TRect{};
    return Rect(l, rect.Top, l + fOwner->ImageList()->Width(), rect.Bottom);
  }
  if (aCode == drLabel) {
    int l = 0;
    GetTextPos(aItem, first, row.Indent, l);
    return Rect(l, rect.Top, fBounds.Right, rect.Bottom);
  }
  return rect;
}

// The index answers only for visible rows in their current expansion without widths; other
// requests walk the tree and measure each row. aSize is reset first, so earlier contents are lost.
void TListItemsHandlerVSReport::GetAllItemsSize(bool aAllExpanded, bool aOnlyVisible, bool aNeedWidth, TPoint& aSize) {
  aSize = {0, 0};
  if (!aAllExpanded && aOnlyVisible && !aNeedWidth) {
    // The display order is exactly this walk: take its total from the index.
    Rows();
    aSize.Y = fRowsTotal;
  } else {
    CalcItemHeightAuto();
    CalcSubItemMarginAuto();
    TCanvas& C = fOwner->DrawCanvas();
    std::vector<std::pair<TTreeListItemsBase*, int>> stack{{fOwner->Items(), 0}};
    while (!stack.empty()) {
      auto [list, indent] = stack.back();
      stack.pop_back();
      for (int i = list->Count() - 1; i >= 0; --i) {
        // Pushed in reverse so that the walk stays in display order.
        TTreeListItemBase* item = list->Items()[static_cast<size_t>(i)];
        if (aOnlyVisible && !item->Visible()) continue;
        if (item->HasChildren() && (aAllExpanded || item->Expanded()))
          stack.push_back({item->ChildrenIfAny(), indent + GetSubItemMargin(list)});
      }
      // A list is measured as a whole before its children come off the stack. The sum of heights
      // and the largest width do not depend on that order.
      for (TTreeListItemBase* item : list->Items()) {
        if (aOnlyVisible && !item->Visible()) continue;
        int h = GetItemHeight(item);
        aSize.Y += h;
        if (aNeedWidth) {
          int t = 0;
          GetTextPos(item, nullptr, indent, t);
          // The right edge is practically unlimited, yet half of INT_MAX leaves room for further
          // additions. Extra content may then move Left, which counts toward the width.
          TRect r = Rect(t, 0, INT_MAX / 2, h);
          fOwner->DoItemDrawExtraContent(item, C, nullptr, r);
          PrepareFont(C, item);
          std::string cap = DoubleAmp(item->Caption());
          int w = 0;
          if (item->SingleLine()) {
            w = C.TextWidth(cap);
          } else {
            // Splits at each CR or LF and keeps the widest piece; the last piece ends at the end
            // of the text.
            size_t pos = 0;
            for (;;) {
              size_t f = cap.find_first_of("\r\n", pos);
              w = std::max(w, C.TextWidth(cap.substr(pos, f == std::string::npos ? std::string::npos : f - pos)));
              if (f == std::string::npos) break;
              pos = f + 1;
            }
          }
          aSize.X = std::max(aSize.X, r.Left + w);
        }
      }
    }
  }
  // The extra space is added only when there are root rows, so an empty list has no height.
  if (fOwner->Items()->Count() > 0) aSize.Y += fOwner->ItemsBottomSpace();
}

// Returns the width at which the widest text fits, or 0 when no row has text there. aColumn must
// not be null, because its width is read.
int TListItemsHandlerVSReport::GetColumnBestSize(TTreeListColumn* aColumn) {
  int best = 0;
  int cellLeft = CellLeft(aColumn);
  TCanvas& C = fOwner->DrawCanvas();
  // Data on demand may reload the rows (and rebuild the row list): the rows are held for the walk
  // and a row taken out meanwhile is skipped.
  TRowSnapshot<TTreeListItemBase> held;
  std::vector<int> indents;
  for (const TRow& row : Rows()) {
    held.Add(row.Item);
    indents.push_back(row.Indent);
  }
  for (size_t k = 0; k < held.size(); ++k) {
    TTreeListItemBase* item = held[k];
    if (item->Deleted()) continue;
    bool fetched = fOwner->HasDataEvent();
    // On-demand data is loaded for one row at a time, and the pair of IgnoreChanges calls must
    // enclose both the loading and the clearing below.
    if (fetched) {
      item->IgnoreChangesBegin();
      fOwner->DoData(item);
    }
    std::string text = DoubleAmp(CellText(item, aColumn));
    if (!text.empty()) {
      int t = 0;
      GetTextPos(item, aColumn, indents[k], t);
      PrepareFont(C, item);
      TRect r = Rect(t, 0, INT_MAX / 2, fItemHeightAuto);
      int w = DrawCellText(C, {aColumn->Width(), aColumn}, item, text, r, true);
      // Text starting at 106 in a cell at 100 and 50 wide needs 106 + 50 - 100 + 6 = 62; the last
      // 6 is the right margin.
      best = std::max(best, t + w - cellLeft + 6);
    }
    if (fetched) {
      // When the owner keeps the data, the fetched texts are dropped again, so measuring a column
      // does not leave them in all the rows.
      if (fOwner->OwnerData()) {
        item->SetCaption("");
        item->FreeSubItems();
      }
      item->IgnoreChangesEnd();
    }
  }
  return best;
}

// Text that ends exactly at the right edge does not count as fitting. In a column at 100 with
// width 80 the limit is 174: text from 106 fits with width 60 but not with 68. Full rows and a
// stretched last column use the view's right edge if that is further out.
bool TListItemsHandlerVSReport::TextFitsInCell(TTreeListItemBase* aItem, TTreeListColumn* aColumn) {
  int l = 0;
  GetTextPos(aItem, aColumn, GetItemIndent(aItem), l);
  int right = aColumn ? CellLeft(aColumn) + aColumn->Width() - 6 : fBounds.Right;
  if (aItem->FullRow() || (aColumn && fOwner->LastColumnFull() && aColumn == fOwner->Columns()->GetLastVisibleColumn(true)))
    right = std::max(right, fBounds.Right);
  TCanvas& C = fOwner->DrawCanvas();
  PrepareFont(C, aItem);
  TRect r = Rect(l, 0, right, 100);
  fOwner->DoItemDrawExtraContent(aItem, C, aColumn, r);
  return C.TextWidth(DoubleAmp(CellText(aItem, aColumn))) + r.Left < right;
}

// Returns true on each path; an empty Text means no hint. A hint appears when the item or the
// handler changed the text, or when the cell is too narrow to show it all.
bool TListItemsHandlerVSReport::DoHintShow(TPoint, std::string& Text, TRect& HintRect) {
  Text.clear();
  const TItemPosInfo& info = ItemInfoUnderMouse();
  if (!fOwner->ShowItemHints() || !info.Item) return true;
  TTreeListItemBase* item = info.Item;
  TTreeListColumn* column = info.Column;
  std::string text = CellText(item, column), orig = text;
  TPoint sp = fOwner->ScrollPos();
  TRect rel = Rect(info.HintRect.Left - info.Rect.Left, info.HintRect.Top - info.Rect.Top,
                   info.HintRect.Right - info.Rect.Left, info.HintRect.Bottom - info.Rect.Top);
  bool contains = false;
  // Copied: the handlers may reload the rows or the columns, which clears what is under the mouse.
  const TRect hintRect = info.HintRect;
  item->GetHintAt(column, {fMousePos.X + sp.X - info.Rect.Left, fMousePos.Y + sp.Y - info.Rect.Top}, rel, text, contains);
  fOwner->DoGetItemHint(item, column, text);
  HintRect = ContentToClient(hintRect);
  if (text.empty()) return true;
  const bool gone = item->Deleted() || (column && fOwner->Columns()->IndexOf(column) < 0);
  // A row or column gone meanwhile is not measured; the handler's own text is still shown.
  if (text != orig || (!gone && !TextFitsInCell(item, column))) Text = text;
  return true;
}

// ---- painting

void TListItemsHandlerVSReport::Paint() {
  // Column backgrounds come first, so row and cell colours go over them; rows, drop marks, grid
  // lines, the fixed-column border and the selection rectangle follow. The clip saved here is
  // restored at the end and before an exception is passed on.
  TCanvas& C = fOwner->DrawCanvas();
  TCanvas::TClipState saved = C.SaveClip();
  C.SetClipRect(fBounds);
  const TPoint sp = fOwner->ScrollPos();
  // Collected anew for each paint from the visible columns in display order; PaintItem uses the
  // position in this list as the display place.
  fColInfos.clear();
  for (TTreeListColumn* c : fOwner->Columns()->InDisplayOrder()) {
    if (!c->Visible()) continue;
    fColInfos.push_back({c->Width(), c});
    if (c->ColorBG() != clNone) {
      int l = CellLeft(c);
      C.Brush() = TBrush{c->ColorBG(), bsSolid};
      C.FillRect(Rect(l, fBounds.Top, l + c->Width(), fBounds.Bottom));
    }
  }
  if (fOwner->Columns()->Count() == 0) fColInfos.push_back({fOwner->GetMaxScrollPos().X + fBounds.Width(), nullptr});

  const auto& rows = Rows();
  int first = RowAtY(sp.Y);
  // A negative scroll position finds no row, although the rows then simply start further down, so
  // painting begins with the first one.
  if (first < 0 && !rows.empty() && sp.Y < 0) first = 0;
  int y = fBounds.Top;
  if (first >= 0) {
    // The application's data and drawing steps may add, move or free rows: the rest of this
    // index is stale then, and the change asks for another paint.
    const uint64_t stamp = fOwner->Items()->LayoutStamp();
    for (size_t r = static_cast<size_t>(first); r < rows.size(); ++r) {
      // Copied: a handler may make the index rebuild.
      const TRow row = rows[r];
      int top = fBounds.Top - sp.Y + row.Top;
      if (top >= fBounds.Bottom) break;
      TTreeListItemBase* item = row.Item;
      TRect rowRect = Rect(fBounds.Left - sp.X, top, fBounds.Right, top + row.Height);
      bool go;
      try {
        go = PaintRow(item, stamp, [&] {
          if (fOwner->OwnerDraw())
            PaintItemOwnerDraw(item, rowRect, row.Indent);
          else
            PaintItem(item, rowRect, row.Indent);
        });
      } catch (...) {
        C.RestoreClip(saved);
        throw;
      }
      // Stopping here leaves y at the bottom of the last finished row.
      if (!go) break;
      if (fDropParent && fDropParent == item->Parent() && fDropIndex == item->Index()) {
        if (fOwner->DragAreaHighlightMode() == TDragAreaHighlightMode::DrawSingleLine) {
          DrawDropLine(top);
        } else if (fOwner->DragAreaHighlightMode() == TDragAreaHighlightMode::DrawRectangle) {
          C.Brush().Style = bsClear;
          C.Rectangle(rowRect);
        }
      }
      if (fOwner->ShowGridLines()) {
        C.Pen() = TPen{fOwner->ColorGridLines(), 1, psSolid};
        C.MoveTo(fBounds.Left, top + row.Height - 1);
        C.LineTo(fBounds.Right, top + row.Height - 1);
      }
      y = top + row.Height;
    }
    // A drop position after the last child of a list: below that list's last row.
    if (fDropParent && fDropIndex == fDropParent->Count() && fDropParent->Count() > 0 &&
        fOwner->Items()->Count() > 0 && fOwner->DragAreaHighlightMode() != TDragAreaHighlightMode::DrawRectangle) {
      // Follows the last children of expanded items down, because the line belongs below the whole
      // branch and not below its top row.
      TTreeListItemBase* last = fDropParent->Last();
      while (last->Expanded() && last->HasChildren()) last = last->ChildrenIfAny()->Last();
      int rr = RowOf(last);
      if (rr >= 0) DrawDropLine(fBounds.Top - sp.Y + rows[static_cast<size_t>(rr)].Top + rows[static_cast<size_t>(rr)].Height);
    }
  } else {
    y = fBounds.Top - sp.Y + fRowsTotal;
  }
  if (fOwner->ShowGridLines() && y < fBounds.Bottom) {
    // At least 1, because a step of zero would make the loop below endless. Each line sits on the
    // last pixel of an imagined row: from y = 70 with a step of 20 they fall on 89 and 109.
    int step = std::max(1, GetDefaultItemHeight());
    C.Pen() = TPen{fOwner->ColorGridLines(), 1, psSolid};
    for (int yy = std::max(y, fBounds.Top); yy < fBounds.Bottom; yy += step) {
      C.MoveTo(fBounds.Left, yy + step - 1);
      C.LineTo(fBounds.Right, yy + step - 1);
    }
  }
  if (fOwner->ShowGridLines()) {
    C.Pen() = TPen{fOwner->ColorGridLines(), 1, psSolid};
    // x runs along the column edges, and scrolling is taken off at the first column that is not
    // fixed, hidden or not. With a fixed column of 100, a second of 80 and a scroll of 30, lines
    // are at 99 and 149. At a scroll of 90 the second edge would be 90, under the fixed part, and
    // is left out.
    int x = 0, fixedEnd = INT_MIN;
    for (TTreeListColumn* c : fOwner->Columns()->InDisplayOrder()) {
      if (c->SortIndex() == fOwner->ColumnsFixed()) {
        fixedEnd = x;
        x -= sp.X;
      }
      if (!c->Visible()) continue;
      x += c->Width();
      if (x >= fixedEnd) {
        C.MoveTo(x - 1, fBounds.Top);
        C.LineTo(x - 1, fBounds.Bottom);
      }
    }
  }
  int fixed = fOwner->ColumnsFixed();
  // The border is drawn only if there are both fixed columns and columns beyond them, and w stays
  // 0 when all the fixed ones are hidden.
  if (fixed > 0 && fixed < fOwner->Columns()->Count()) {
    int w = 0;
    for (TTreeListColumn* c : fOwner->Columns()->InDisplayOrder())
      if (c->Visible() && c->SortIndex() < fixed) w += c->Width();
    if (w > 0) {
      C.Pen() = TPen{clBlack, 1, psSolid};
      C.MoveTo(fBounds.Left + w - 1, fBounds.Top);
      C.LineTo(fBounds.Left + w - 1, fBounds.Bottom);
    }
  }
  PaintSelectionRect();
  C.RestoreClip(saved);
}

void TListItemsHandlerVSReport::DrawDropLine(int Y) {
  TCanvas& C = fOwner->DrawCanvas();
  TCanvas::TClipState saved = C.SaveClip();
  // The mark reaches from Y - 2 to Y + 3, so at the edge of a row or of the view part of it would
  // be cut off by the current clip.
  C.RemoveClip();
  C.Pen() = TPen{clBlack, 1, psSolid};
  C.Brush() = TBrush{clBlack, bsSolid};
  const int L = fBounds.Left, R = fBounds.Right;
  auto line = [&](int x1, int y1, int x2, int y2) {
    C.MoveTo(x1, y1);
    C.LineTo(x2 - (x2 > x1), y2 - (y2 > y1));
  };
  line(L + 1, Y - 2, L + 1, Y + 4);
  line(L + 2, Y - 1, L + 2, Y + 3);
  line(R - 2, Y - 2, R - 2, Y + 4);
  line(R - 3, Y - 1, R - 3, Y + 3);
  line(L + 1, Y, R - 1, Y);
  line(L + 1, Y + 1, R - 1, Y + 1);
  C.RestoreClip(saved);
}

// Serves both painting and measuring, so GetColumnBestSize counts what is really drawn. The result
// is the space taken by extra content plus the text: if Left moves from 106 to 126 and the text is
// 50 wide, it is 70. When the item paints the cell itself, only the shift counts. aRect is changed
// for the caller too.
int TListItemsHandlerVSReport::DrawCellText(TCanvas& Canvas, const TColumnDrawInfo& aColInfo, TTreeListItemBase* aItem,
                                            const std::string& Text, TRect& aRect, bool aCalcOnly) {
  int left0 = aRect.Left;
  fOwner->DoItemDrawExtraContent(aItem, Canvas, aColInfo.Column, aRect);
  bool def = true;
  aItem->CustomPaintCell(Canvas, aColInfo.Column, aCalcOnly, aRect, def);
  int result = aRect.Left - left0;
  if (def) {
    TAlignment ha = aColInfo.Column ? aColInfo.Column->AlignmentContent() : taLeftJustify;
    TTextLayout va = aColInfo.Column ? aColInfo.Column->AlignmentVContent() : tlCenter;
    result += aItem->SingleLine() ? DrawTextLine(Canvas, Text, ha, va, aRect, aCalcOnly)
                                  : DrawTextLines(Canvas, Text, ha, va, aRect, aCalcOnly);
  }
  return result;
}

// Paints one row from back to front: selection, row colour, then each cell with its background,
// tree lines, button, check box, image and text, and last the focus frame. The event and the item
// may each replace the cell drawing, but the focus frame is still drawn.
void TListItemsHandlerVSReport::PaintItem(TTreeListItemBase* aItem, const TRect& Row, int aIndent) {
  TCanvas& C = fOwner->DrawCanvas();
  // Puts the row among those loaded first, so data for what is on screen arrives before the rest.
  if (TItemPrioList* pl = fOwner->ItemPrioList()) pl->SetToPrio(aItem);
  TCanvas::TClipState remembered = C.SaveClip();
  // The application's colour, drawing and check-box steps may free the row: painting stops.
  TTreeListItemDestroyCheck alive(aItem);
  // Looks only at the destroy check, not at the item, and puts the clip back, so each early return
  // leaves the canvas clip as it was found.
  auto freed = [&] {
    if (!alive.Destroyed()) return false;
    C.RestoreClip(remembered);
    return true;
  };
  const bool focused = fOwner->Focused();
  const bool showSel = aItem->Selected() && (!fOwner->HideSelection() || focused);
  const TPoint sp = fOwner->ScrollPos();
  if (showSel) {
    C.Brush() = TBrush{focused ? fOwner->ColorBGSelectedFocused() : fOwner->ColorBGSelected(), bsSolid};
    C.FillRect(Rect(fBounds.Left, Row.Top, fBounds.Right, Row.Bottom));
  }
  TColor rowColor = clNone;
  // A null column asks for the colour of the whole row; the cells are asked one by one further
  // down and paint over it.
  fOwner->DoGetCellBGColor(aItem, nullptr, rowColor);
  if (freed()) return;
  if (rowColor != clNone) {
    C.Brush() = TBrush{rowColor, bsSolid};
    C.FillRect(Row);
  }
  PrepareFont(C, aItem);
  if (showSel) {
    C.Font().SetColor(focused ? fOwner->ColorTextSelectedFocused() : fOwner->ColorTextSelected());
    // Applied again after the selection colour, so what the custom font sets has the last word.
    if (aItem->Font().CustomFont()) aItem->Font().AssignTo(C.Font());
  }
  C.IntersectClipRect(Rect(fBounds.Left, Row.Top, fBounds.Right, Row.Bottom));
  bool def = true;
  fOwner->DoCustomDrawItem(aItem, C, Row, def);
  if (freed()) return;
  if (def) aItem->CustomPaint(C, Row, def);
  if (freed()) return;
  if (def) {
    const int fixedCount = fOwner->ColumnsFixed();
    // The right edge of the fixed columns. Scrolled cells are clipped to the right of it, which
    // keeps them from painting over the fixed ones.
    int fixedRight = fBounds.Left;
    if (fixedCount > 0 && fOwner->Columns()->Count() > 0)
      for (auto& ci : fColInfos)
        if (ci.Column && ci.Column->SortIndex() < fixedCount) fixedRight += ci.Width;
    const int rowRight = fBounds.Right;
    int x = Row.Left;
    for (size_t i = 0; i < fColInfos.size(); ++i) {
      if (freed()) return;
      const TColumnDrawInfo& ci = fColInfos[i];
      TTreeListColumn* col = ci.Column;
      const bool isFixed = col && col->SortIndex() < fixedCount;
      const int colIndex = col ? col->Index() : 0;
      std::string text = DoubleAmp(CellText(aItem, col, static_cast<int>(i)));
      // x starts at the scrolled left edge, and a fixed cell gets the scroll offset back. With
      // widths 100 and 80, one fixed column and a scroll of 30, x is -30 and 70 and the cells
      // start at 0 and 70, as CellLeft computes.
      int cx = x + (isFixed ? sp.X : 0);
      TRect cell = Rect(cx + 6, Row.Top, cx + ci.Width - 6, Row.Bottom);
      if (i == 0) cell.Left += aIndent;
      bool last = i + 1 == fColInfos.size();
      if (last && cell.Right < rowRight && (!col || col->Alignment() == taLeftJustify) && fOwner->LastColumnFull())
        cell.Right = rowRight;
      // Intersecting can only shrink the clip, so each cell starts again from the clip the row
      // began with.
      C.RestoreClip(remembered);
      C.IntersectClipRect(Rect(fBounds.Left, Row.Top, fBounds.Right, Row.Bottom));
      if (fixedCount > 0) {
        if (isFixed)
          C.IntersectClipRect(Rect(INT_MIN / 2, Row.Top, fixedRight, Row.Bottom));
        else
          C.IntersectClipRect(Rect(fixedRight, Row.Top, INT_MAX / 2, Row.Bottom));
      }
      TCanvas::TClipState cellClip = C.SaveClip();
      TColor cellColor = clNone;
      fOwner->DoGetCellBGColor(aItem, col, cellColor);
      if (cellColor != clNone) {
        C.Brush() = TBrush{cellColor, bsSolid};
        C.FillRect(Rect(cx, Row.Top, cx + ci.Width, Row.Bottom));
      }
      // How far right the contents may reach. Empty columns that follow lend their width until the
      // first one with content: from 94, with an empty column of 80 and then a filled one, the
      // limit is 174. It does not pass the view's edge when widened this way.
      int limit = cell.Right;
      if (aItem->FullRow() || (fOwner->LastColumnFull() && last)) {
        limit = rowRight;
      } else if (fOwner->UseFollowingColumnsIfEmpty()) {
        for (size_t k = i + 1; k < fColInfos.size() && fColInfos[k].Column; ++k) {
          if (!fOwner->IsCellEmpty(aItem, fColInfos[k].Column)) break;
          limit += fColInfos[k].Width;
        }
        limit = std::min(limit, rowRight);
      }
      if (i == 0 && fOwner->ShowLines()) {
        C.IntersectClipRect(Rect(INT_MIN / 2, Row.Top, limit, Row.Bottom));
        C.Pen() = TPen{fOwner->ColorLines(), 1, psSolid};
        // The first visible root row has nothing above it, so its line must not go up.
        TTreeListItemBase* firstTop = nullptr;
        for (TTreeListItemBase* t : *fOwner->Items())
          if (t->Visible()) {
            firstTop = t;
            break;
          }
        const int half = GetExpandBtnSize().X / 2;
        // Draws a piece of line for the row and for each ancestor, each at its own indent. An
        // ancestor with a later visible sibling gets a full vertical line and one without gets
        // none. The row itself gets the branch to the right, a line up unless it is the first root
        // row, and a line down only if a sibling follows.
        for (TTreeListItemBase* a = aItem; a; a = a->Parent() ? a->Parent()->Owner() : nullptr) {
          TRect line = Row;
          GetTreeLinePos(a, GetItemIndent(a), line);
          line.Right = line.Left + half + fBtnRightMargin - 1;
          line.Top = Row.Top;
          line.Bottom = Row.Bottom;
          bool hasNext = a->GetNextSibling(true) != nullptr;
          bool lineRight = a == aItem;
          bool lineUp = !((a == firstTop && a == aItem) || (!hasNext && a != aItem));
          TGeneralPaint::DrawTreeLine(C, line, lineUp, hasNext, lineRight, col ? col->AlignmentVContent() : tlCenter);
        }
        // Undoes the narrowing made for the lines; the contents get a clip of their own next.
        C.RestoreClip(cellClip);
      }
      C.IntersectClipRect(Rect(cell.Left, cell.Top, limit, cell.Bottom));
      int l = 0;
      if (i == 0 && GetExpandBtnPos(aItem, aIndent, l)) {
        TPoint bs = GetExpandBtnSize();
        TRect btn = Rect(l, Row.Top, l + bs.X, Row.Top + bs.Y);
        TGeneralPaint::AlignRect(Rect(l, Row.Top, l + bs.X, Row.Bottom), btn, taLeftJustify,
                                 col ? col->AlignmentVContent() : tlCenter);
        PaintExpandButton(C, aItem, btn, showSel);
      }
      TRect cb;
      if (GetCheckboxRect(aItem, Row, col, aIndent, cb)) {
        bool enabled = fOwner->ShowItemCheckbox() ? IsCheckboxEnabled(aItem, nullptr) : IsCheckboxEnabled(aItem, col);
        bool checked = false;
        // Check state follows Index as the images do: the item holds it for column 0 and sub item
        // colIndex - 1 for the others. A missing sub item shows as unchecked.
        if (fOwner->ShowItemCheckbox() || colIndex == 0)
          checked = aItem->Checked();
        else if (TTreeListSubItems* s = aItem->SubItemsIfAny(); s && s->Count() >= colIndex)
          checked = s->Peek(colIndex - 1)->Checked();
        TGeneralPaint::DrawCheckbox(C, cb, checked, enabled);
      }
      if (GetImagePos(aItem, col, aIndent, l)) {
        TCustomImageList* il = fOwner->ImageList();
        TRect ir = Rect(l, Row.Top, l + il->Width(), Row.Top + il->Height());
        TGeneralPaint::AlignRect(Rect(l, Row.Top, l + il->Width(), Row.Bottom), ir, taLeftJustify,
                                 col ? col->AlignmentVContent() : tlCenter);
        // The sub item can be used without a test because GetImagePos succeeds only when it exists
        // and its image index is valid.
        int idx = colIndex > 0 ? aItem->SubItemsIfAny()->Peek(colIndex - 1)->ImageIndex() : aItem->ImageIndex();
        il->Draw(C, ir.Left, ir.Top, idx, true);
      }
      // Replaces the left edge that the clip was based on with the position after button, check
      // box and image.
      GetTextPos(aItem, col, aIndent, cell.Left);
      // Widens the text rectangle by the same cases as limit above; the two must change together,
      // or text would be aligned in one area and clipped to another.
      if (aItem->FullRow())
        cell.Right = std::max(cell.Right, rowRight);
      else if (fOwner->LastColumnFull())
        cell.Right = last ? std::max(cell.Right, rowRight)
                          : (fOwner->UseFollowingColumnsIfEmpty() ? std::max(cell.Right, limit) : cell.Right);
      else if (fOwner->UseFollowingColumnsIfEmpty())
        cell.Right = std::max(cell.Right, limit);
      DrawCellText(C, ci, aItem, text, cell, false);
      x += ci.Width;
    }
  }
  if (freed()) return;
  C.RestoreClip(remembered);
  // In single selection a selected row is already marked by its colour, so the frame is left out;
  // with multiple selection the focused row needs its own mark.
  if (aItem == fOwner->FocusedItem() && (fOwner->MultiSelect() || !aItem->Selected()) &&
      (focused || !fOwner->HideFocused())) {
    C.Pen() = TPen{clGray, 1, psSolid};
    int l = fBounds.Left - sp.X, r = fBounds.Right - 1, t = Row.Top, b = Row.Bottom - 1;
    C.MoveTo(l, t);
    C.LineTo(r, t);
    C.LineTo(r, b);
    C.LineTo(l, b);
    C.LineTo(l, t);
  }
}

// ---- keyboard

void TListItemsHandlerVSReport::PageMove(bool aUp, bool aShiftSelect, bool aCtrlSelect) {
  // Finds the first and last fully shown rows. If the focus is not yet on the one in the direction
  // of the key, it becomes the target without scrolling; otherwise the view moves by a page and
  // the target is looked up again.
  TTreeListItemsRootBase* items = fOwner->Items();
  TTreeListItemBase* topItem = GetItemAt(fBounds.Left, fBounds.Top);
  if (!topItem) topItem = items->GetFirst(false, false, true);
  if (!topItem) return;
  if (GetItemRect(topItem, drBounds).Top < fBounds.Top)
    if (TTreeListItemBase* n = topItem->GetNextItem(true, false, true, false)) topItem = n;
  TTreeListItemBase* bottomItem = GetItemAt(fBounds.Left, fBounds.Bottom - 1);
  if (!bottomItem) bottomItem = items->GetLast(true, false, true);
  // A row that ends exactly at the lower bound counts as cut off, so the one before it is taken.
  if (bottomItem && GetItemRect(bottomItem, drBounds).Bottom >= fBounds.Bottom)
    if (TTreeListItemBase* p = bottomItem->GetPreviousItem(true, false, true, false)) bottomItem = p;
  TTreeListItemBase* focused = fOwner->FocusedItem();
  TRect fr = focused ? GetItemRect(focused, drBounds) : TRect{};
  TTreeListItemBase* target;
  TPoint sp = fOwner->ScrollPos();
  if (aUp) {
    target = focused && fr.Top < fBounds.Top && !fr.IsEmpty() ? focused : topItem;
    if (target == focused && focused) {
      // Brings the focused row to the lower end. In a view 0..200 scrolled to 500 with the row at
      // 0..20, the new position is 500 + 20 - 200 + 1 = 321, which puts the row at 179..199 and so
      // passes the test for a full row.
      fOwner->SetScrollPos({sp.X, sp.Y + (fr.Bottom - fBounds.Bottom + 1)});
      if (TTreeListItemBase* t = GetItemAt(fBounds.Left, fBounds.Top)) {
        if (GetItemRect(t, drBounds).Top < fBounds.Top)
          if (TTreeListItemBase* n = t->GetNextItem(true, false, true, false)) t = n;
        target = t;
      }
    }
  } else {
    target = focused && fr.Bottom > fBounds.Bottom && !fr.IsEmpty() ? focused : bottomItem;
    if (target == focused && focused) {
      // The reverse of page up: the focused row becomes the top row of the next page.
      fOwner->SetScrollPos({sp.X, sp.Y + (fr.Top - fBounds.Top)});
      if (TTreeListItemBase* b = GetItemAt(fBounds.Left, fBounds.Bottom - 1)) {
        if (GetItemRect(b, drBounds).Bottom >= fBounds.Bottom)
          if (TTreeListItemBase* p = b->GetPreviousItem(true, false, true, false)) b = p;
        target = b;
      }
    }
  }
  if (!target) return;
  fOwner->BeginUpdate();
  SelectByKey(target, aShiftSelect, aCtrlSelect);
  // A selection handler may have reloaded the rows.
  if (!target->Deleted()) fOwner->ScrollToItem(target);
  fOwner->EndUpdate();
}

void TListItemsHandlerVSReport::DoKeyDown(uint16_t& Key, TShiftState Shift) {
  TTreeMultiSelectStyle style = fOwner->MultiSelectStyle();
  bool shiftSel = (Shift & ssShift) && !(style & NoShiftSelect);
  bool ctrlSel = (Shift & ssCtrl) && !(style & NoControlSelect);
  TTreeListItemsRootBase* items = fOwner->Items();
  TTreeListItemBase* focused = fOwner->FocusedItem();
  // Handlers may reload the rows: the key's call holds the row it started from.
  items->HoldForCall(focused);
  constexpr uint16_t VK_ADD = 0x6B, VK_SUBTRACT = 0x6D;
  switch (Key) {
    case VK_UP:
    case VK_DOWN: {
      // Without a focused row both keys start at the first row.
      TTreeListItemBase* target = !focused ? items->GetFirst(true, true, true)
                                  : Key == VK_UP ? focused->GetPreviousItem(true, false, true, true)
                                                 : focused->GetNextItem(true, false, true, true);
      if (target) {
        fOwner->BeginUpdate();
        SelectByKey(target, shiftSel, ctrlSel);
        // A selection handler may have reloaded the rows.
        if (!target->Deleted()) fOwner->SetFocusedItem(target);
        fOwner->EndUpdate();
      }
      break;
    }
    case VK_LEFT:
    case VK_SUBTRACT:
      if (focused) focused->SetExpanded(false);
      break;
    case VK_RIGHT:
    case VK_ADD:
      if (focused) focused->SetExpanded(true);
      break;
    case VK_PRIOR:
    case VK_NEXT:
      PageMove(Key == VK_PRIOR, shiftSel, ctrlSel);
      break;
    case VK_HOME:
      if (TTreeListItemBase* f = items->GetFirst(true, true, true)) SelectByKey(f, false, false);
      fOwner->SetScrollPos({fOwner->ScrollPos().X, 0});
      break;
    case VK_END:
      if (TTreeListItemBase* l = items->GetLast(true, false, true)) SelectByKey(l, false, false);
      fOwner->SetScrollPos({fOwner->ScrollPos().X, fOwner->GetMaxScrollPos().Y});
      break;
    case VK_SPACE:
      // ctrlSel is false when the style rules out Ctrl selection, so Ctrl+Space then toggles the
      // checks like a plain Space.
      if (!ctrlSel)
        fOwner->ToggleChecks(true);
      else if (fOwner->MultiSelect() && focused && focused->IsSelectable())
        focused->SetSelected(!focused->Selected());
      break;
    case 'A':
      // Tests the Ctrl key itself, so select all still works when the style turns off Ctrl
      // selection.
      if ((Shift & ssCtrl) && fOwner->MultiSelect()) {
        fOwner->BeginUpdate();
        items->SelectAll(true);
        fOwner->EndUpdate();
      }
      break;
    default:
      break;
  }
}

void TListItemsHandlerVSReport::DoDragDrop(TObject* Source, int X, int Y) {
  TListItemsHandlerBase::DoDragDrop(Source, X, Y);
  // Dropping on itself may have moved rows beneath a mouse that stands still, so the item under it
  // is looked up again.
  if (Source == fOwner) UpdateItemUnderMouse(true);
}

// Only the vertical range matters. A row is taken when its top or bottom edge lies in it: with
// rows 0..20, 20..40 and 40..60, a drag from 10 to 30 selects the first two, and the third is
// deselected.
void TListItemsHandlerVSReport::SelectInRect(const TPoint& aFrom, const TPoint& aTo) {
  int minY = std::min(aFrom.Y, aTo.Y), maxY = std::max(aFrom.Y, aTo.Y);
  fOwner->BeginUpdate();
  // Selection handlers may reload the rows: what is in the rectangle is worked out first, and
  // the rows are held while they are selected; a row taken out meanwhile is skipped.
  const TRowHold<TTreeListItemBase> focused(fOwner->FocusedItem());
  int base = fBounds.Top - fOwner->ScrollPos().Y;
  TRowSnapshot<TTreeListItemBase> rows;
  std::vector<bool> inside;
  for (const TRow& row : Rows()) {
    int top = base + row.Top, bottom = top + row.Height;
    rows.Add(row.Item);
    inside.push_back((top >= minY && top < maxY) || (bottom >= minY && bottom < maxY));
  }
  for (size_t i = 0; i < rows.size(); ++i)
    if (!rows[i]->Deleted()) rows[i]->SetSelected(inside[i]);
  if (!focused || !focused->Deleted()) fOwner->SetFocusedItem(focused.get());
  fOwner->EndUpdate();
}

void TListItemsHandlerVSReport::DropDataGetBestInsert(TObject* Source, TTreeListItemsBase*& aDropParent,
                                                      int& aDropIndex) {
  // A drag from this list is not an insertion and gets no position here; DropDataGetBestMove deals
  // with moves.
  if (Source == fOwner) {
    aDropParent = nullptr;
    aDropIndex = -1;
    return;
  }
  if (TTreeListItemBase* u = ItemUnderMouse()) {
    aDropParent = u->Parent();
    aDropIndex = u->Index();
  } else {
    aDropParent = fOwner->Items();
    // Off the rows, a mouse above the bounds means the first place and otherwise the end of the
    // root list. The owner's handler may still replace parent and index.
    aDropIndex = fMousePos.Y < fBounds.Top ? 0 : fOwner->Items()->Count();
  }
  fOwner->DoGetDropPosition(Source, aDropParent, aDropIndex);
  HandOut(aDropParent);
}

// Offers a move only in single selection and only between two different items of the same list; in
// other cases the parent stays null and the index -1.
void TListItemsHandlerVSReport::DropDataGetBestMove(TTreeListItemsBase*& aDropParent, int& aDropIndex,
                                                    bool& aBeforeItem) {
  aDropParent = nullptr;
  aDropIndex = -1;
  aBeforeItem = false;
  TTreeListItemBase* u = ItemUnderMouse();
  TTreeListItemBase* s = fOwner->Items()->Selected();
  if (fOwner->MultiSelect() || !u || !s || u == s || u->Parent() != s->Parent()) return;
  aDropParent = u->Parent();
  // Dragging item 4 onto item 1 gives index 1 with aBeforeItem true; dragging 1 onto 4 gives index
  // 4 with false, so the flag tells an upward move from a downward one.
  aBeforeItem = u->Index() < s->Index();
  aDropIndex = u->Index();
  HandOut(aDropParent);
}

}  // namespace quor
