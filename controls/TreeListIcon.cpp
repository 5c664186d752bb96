/*
 * Arranges tree rows as tiles that flow from left to right and wrap at the right edge, while rows
 * with children or marked as full rows normally take a full-width line with their children flowing
 * below. EnsureLayout builds the tiles, the runs of tiles that share a top, and the lookup from
 * item to tile; hit tests, painting, hints and keyboard moves all read these. Tiles are kept in
 * content coordinates, and ToClient takes the scroll position off when they are used. Measure,
 * area and paint steps run application code that may change the rows, so layout stamps are
 * compared after such steps and stale results are dropped.
 */
#include "controls/TreeListIcon.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unordered_set>

#include "controls/TreeListLoading.h"
#include "controls/TreeListPaint.h"
#include "controls/TreeListView.h"

namespace quor {

namespace {

// "R&D" becomes "R&&D"; PaintItem passes captions through here just before handing them to the
// text drawing.
std::string DoubleAmps(const std::string& S) {
  std::string r;
  r.reserve(S.size());
  for (char c : S) {
    r += c;
    if (c == '&') r += '&';
  }
  return r;
}

// The division drops a half: edges 10 and 15 give 12. TargetByGeometry compares such centres in
// content coordinates, so scrolling has no effect on them.
int CentreX(const TRect& R) { return (R.Left + R.Right) / 2; }

// A one-pixel outline along R (right and bottom edges at Right - 1 and Bottom - 1).
void Outline(TCanvas& C, const TRect& R, TColor Color) {
  C.Pen() = TPen{Color, 1, psSolid};
  C.MoveTo(R.Left, R.Top);
  C.LineTo(R.Right - 1, R.Top);
  C.LineTo(R.Right - 1, R.Bottom - 1);
  C.LineTo(R.Left, R.Bottom - 1);
  C.LineTo(R.Left, R.Top);
}

}  // namespace

TListItemsHandlerVSIcon::TListItemsHandlerVSIcon(TTreeListviewBase* aOwner) : TListItemsHandlerBase(aOwner) {
  fSubItemMarginAuto = 20;
}

double TListItemsHandlerVSIcon::ScalingFactor() const { return fOwner->ScalingFactor(); }

// Drops the tiles as well as the cached size, so the next EnsureLayout runs a full pass even if
// stamp, bounds and tile size are unchanged.
void TListItemsHandlerVSIcon::RecalcContentSize() {
  TListItemsHandlerBase::RecalcContentSize();
  fLayoutValid = false;
}

void TListItemsHandlerVSIcon::RowsRemeasure() {
  // The layout stays unless a listed tile measures differently (EnsureLayout asks).
  TListItemsHandlerBase::RecalcContentSize();
}

// Works from general to particular: the scaled default, then for each axis the icon-only size or
// else the common size, then the measure step for one item. The owner's sizes are taken as they
// are, without scaling here. With a null item no application code runs, which lets EnsureLayout
// use the result as a cheap key for its cached layout.
TPoint TListItemsHandlerVSIcon::TileSize(TTreeListItemBase* aItem) {
  // Halves go to the even neighbour.
  const double f = ScalingFactor();
  // With the usual rounding mode a default of 75 at factor 1.5 gives 112.5 and so 112, while 77
  // gives 115.5 and so 116.
  TPoint s{static_cast<int>(std::nearbyint(fItemSizeDefault.X * f)),
           static_cast<int>(std::nearbyint(fItemSizeDefault.Y * f))};
  if (fOwner->ItemHeightIconOnly() > 0)
    s.Y = fOwner->ItemHeightIconOnly();
  else if (fOwner->ItemHeight() > 0)
    s.Y = fOwner->ItemHeight();
  if (fOwner->ItemWidthIconOnly() > 0)
    s.X = fOwner->ItemWidthIconOnly();
  else if (fOwner->ItemWidth() > 0)
    s.X = fOwner->ItemWidth();
  // The measure step is given the height alone, so all flowing tiles keep one common width.
  if (aItem) fOwner->DoMeasureItem(aItem, s.Y);
  return s;
}

// The owner may overrule the default answer, and the item has the last word. Both steps can run
// application code, so callers that hold layout data compare the layout stamp afterwards.
bool TListItemsHandlerVSIcon::IsAreaItem(TTreeListItemBase* aItem) {
  bool r = aItem->HasChildren() || aItem->FullRow();
  fOwner->DoAdjustIsArea(aItem, r);
  aItem->AdjustIsArea(r);
  return r;
}

// ---- flow layout

void TListItemsHandlerVSIcon::EnsureLayout() {
  // The font's text height is measured only when laying out: a font change reaches the handler
  // as RecalcContentSize, which drops the layout.
  const TPoint tile = TileSize(nullptr);
  TTreeListItemsRootBase* root = fOwner->Items();
  // The bottom bound is left out because tiles wrap at the right edge and grow downwards, so a
  // change of height alone moves nothing. The listed tiles are asked last, since that takes the
  // pending list and runs measure steps, which is wasted work if a cheaper test already calls for
  // a new layout.
  if (fLayoutValid && root->LayoutStamp() == fLayoutStamp && fLayoutBounds.Left == fBounds.Left &&
      fLayoutBounds.Right == fBounds.Right && fLayoutBounds.Top == fBounds.Top && tile == fLayoutTile &&
      (!root->RemeasurePending() || !ListedTilesChanged()))
    return;
  TCanvas& C = fCanvas ? *fCanvas : fOwner->DrawCanvas();
  C.Font().Assign(fOwner->Font());
  const int areaHeight = C.TextHeight("X") + 4;
  fLayoutBounds = fBounds;
  fLayoutTile = tile;
  fLayoutAreaHeight = areaHeight;
  // A measure or area step that adds, moves or frees rows makes the pass stale: it starts
  // again (a few times; a handler that changes the rows at every step leaves no tiles).
  TTreeListItemsRootBase::TCallScope call(root);
  // Every tile is measured here; rows its measure steps change are listed again.
  root->TakeRemeasure();
  // At most three passes run, numbered 0 to 2. If the third is stale too, the tiles are emptied
  // and the bottom goes back to the start position, so no pointer to a possibly freed row is kept.
  for (int pass = 0;; ++pass) {
    ++fLayoutRuns;
    fTiles.clear();
    fRows.clear();
    fIndex.clear();
    // Layout compares against this stamp after the steps of each item. It is taken anew for each
    // pass, as the previous pass may have ended because the rows changed.
    fBuildStamp = root->LayoutStamp();
    int y = fBounds.Top + fStartpos.Y;
    // The second comparison catches a change made after Layout's own last check, for instance
    // while the height of the final area line was adjusted.
    const bool done = Layout(root, fBounds.Left + fStartpos.X, y, 0) && root->LayoutStamp() == fBuildStamp;
    fLayoutBottom = y;
    if (done) break;
    if (pass == 2) {
      fTiles.clear();
      fLayoutBottom = fBounds.Top + fStartpos.Y;
      break;
    }
  }
  // Taken after the layout: changes made by its own steps are in it.
  fLayoutStamp = root->LayoutStamp();
  // Rows: runs of tiles with the same top, in layout order.
  for (int i = 0; i < static_cast<int>(fTiles.size()); ++i) {
    const TRect& r = fTiles[static_cast<size_t>(i)].Rect;
    if (fRows.empty() || fRows.back().Top != r.Top)
      fRows.push_back({r.Top, r.Bottom, i, i});
    else {
      // The tallest tile sets the bottom of the run: heights 80 and 100 at top 0 give 100. Runs
      // stay in order from top to bottom, which the binary searches in TileAtClient,
      // VisibleAnswersChanged and Paint depend on.
      fRows.back().Bottom = std::max(fRows.back().Bottom, r.Bottom);
      fRows.back().Last = i;
    }
    fIndex[fTiles[static_cast<size_t>(i)].Item] = i;
  }
  fLayoutValid = true;
}

// Answers whether the rows reported for measuring force a new layout. It stops at the first
// difference, because the full pass that follows measures all tiles anyway.
bool TListItemsHandlerVSIcon::ListedTilesChanged() {
  TTreeListItemsRootBase* root = fOwner->Items();
  TTreeListItemsRootBase::TCallScope call(root);
  const std::vector<TTreeListItemBase*> listed = root->TakeRemeasure();
  const uint64_t stamp = root->LayoutStamp();
  for (TTreeListItemBase* item : listed) {
    auto it = fIndex.find(item);
    // A row without a tile, such as one under a collapsed parent, takes no space now and is
    // measured when it is next laid out.
    if (it == fIndex.end()) continue;
    // Copied: a handler may make the layout rebuild.
    const TTile t = fTiles[static_cast<size_t>(it->second)];
    // Area rows are few: one that changed is laid out again with the rest.
    if (t.IsArea || IsAreaItem(item)) return true;
    const TPoint size = TileSize(item);
    // Here the handler itself changed the rows or dropped the layout, so comparing this one size
    // would no longer settle the question.
    if (root->LayoutStamp() != stamp || !fLayoutValid) return true;
    if (size.X != t.Rect.Width() || size.Y != t.Rect.Height()) return true;
  }
  return false;
}

// Places one list and calls itself for the children of expanded area lines. aPosY runs through all
// levels by reference and ends below what was placed, while aPosX stays fixed and the indent grows
// by the margin of each level. False means the rows changed under the pass, and each level returns
// at once.
bool TListItemsHandlerVSIcon::Layout(TTreeListItemsBase* aItems, int aPosX, int& aPosY, int aIndent) {
  const int margin = GetSubItemMargin(aItems);
  const int rowStart = aPosX + aIndent;
  int x = rowStart, rowHeight = 0;
  bool afterTiles = false;
  // Closes the current run: the next one starts below its tallest tile, with the vertical space
  // added if asked for.
  auto newRow = [&](bool Gap) {
    x = rowStart;
    aPosY += rowHeight + (Gap ? fItemSpace.Y : 0);
    rowHeight = 0;
  };
  TTreeListItemsRootBase* root = fOwner->Items();
  // Walks by index and reads the list again each time, since the steps below can change it and
  // would invalidate iterators.
  for (size_t k = 0; k < aItems->Items().size(); ++k) {
    TTreeListItemBase* item = aItems->Items()[k];
    if (!item->Visible()) continue;
    const bool isArea = IsAreaItem(item);
    TPoint size = TileSize(item);
    // The application's steps changed the rows: this pass is stale.
    if (root->LayoutStamp() != fBuildStamp) return false;
    // The first tile of a run never wraps, so a tile wider than the control still gets a place.
    // With a start of 0, a right edge of 300, width 100 and space 5, tiles land at 0 and 105; the
    // third would end at 310 and wraps. After a collapsed area line no gap is added, so lines
    // stack closely.
    if (x != rowStart && (isArea || x + size.X > fBounds.Right)) newRow(afterTiles);
    if (isArea) {
      // Area lines start at the left bound whatever their level; the indent is only recorded in
      // the tile and reaches the owner-draw step from there.
      x = fBounds.Left;
      int h = fLayoutAreaHeight;
      if (item->Font().CustomFont()) {
        TCanvas& C = fCanvas ? *fCanvas : fOwner->DrawCanvas();
        C.Font().Assign(fOwner->Font());
        item->Font().AssignTo(C.Font());
        h = C.TextHeight("X") + 4;
      }
      size = {fBounds.Width(), h};
      // For an area line the measured tile size has been replaced by the full width and the text
      // height, and the item may still adjust that height.
      item->AdjustHeight(size.Y);
    }
    rowHeight = std::max(rowHeight, size.Y);
    fTiles.push_back({item, Rect(x, aPosY, x + size.X, aPosY + size.Y), isArea, aIndent});
    x += size.X + fItemSpace.X;
    afterTiles = !isArea;
    if (isArea && item->Expanded()) {
      newRow(true);
      // The child call leaves aPosY below the last child, and x is already back at the row start,
      // so the next sibling continues from there.
      if (TTreeListItemsBase* ch = item->ChildrenIfAny())
        if (!Layout(ch, aPosX, aPosY, aIndent + margin)) return false;
      afterTiles = true;
    }
  }
  // Runs even when nothing is open, so each nested level adds its own gap: with a space of 5, a
  // root list ending in an expanded row has 10 below the last child.
  newRow(true);
  return true;
}

// The reference is to the live vector, so its contents change with the next layout.
const std::vector<TListItemsHandlerVSIcon::TTile>& TListItemsHandlerVSIcon::Tiles() {
  EnsureLayout();
  return fTiles;
}

const std::vector<TListItemsHandlerVSIcon::TTileRow>& TListItemsHandlerVSIcon::TileRows() {
  EnsureLayout();
  return fRows;
}

void TListItemsHandlerVSIcon::CalcContentSize(TPoint& Size) {
  TListItemsHandlerBase::CalcContentSize(Size);
  EnsureLayout();
  // The width is 0 because tiles wrap to fit the control. The height is counted from the top
  // bound: a bottom of 520 with bounds starting at 20 gives 500.
  Size = {0, fLayoutBottom - fBounds.Top};
}

TRect TListItemsHandlerVSIcon::ToClient(const TTile& T) const {
  const TPoint sp = fOwner->ScrollPos();
  // Header lines ignore the horizontal scroll.
  int dx = T.IsArea ? 0 : sp.X;
  return Rect(T.Rect.Left - dx, T.Rect.Top - sp.Y, T.Rect.Right - dx, T.Rect.Bottom - sp.Y);
}

// Returns the index of the tile at a client point, or -1. Only Y is turned into content
// coordinates for the search; X is tested per tile through ToClient, because area lines and tiles
// treat the horizontal scroll differently.
int TListItemsHandlerVSIcon::TileAtClient(int X, int Y) {
  EnsureLayout();
  const int y = Y + fOwner->ScrollPos().Y;
  // Finds the first run starting below y, so the one before it is the candidate. With runs at 0 to
  // 100 and 105 to 205, y = 102 picks the first run, and the bottom test then rejects it as lying
  // in the gap.
  auto it = std::upper_bound(fRows.begin(), fRows.end(), y, [](int v, const TTileRow& r) { return v < r.Top; });
  if (it == fRows.begin()) return -1;
  const TTileRow& row = *(it - 1);
  if (y >= row.Bottom) return -1;
  for (int i = row.First; i <= row.Last; ++i) {
    const TTile& t = fTiles[static_cast<size_t>(i)];
    TRect r = ToClient(t);
    // Y is tested again because a tile may be shorter than the tallest one in its run.
    if (X >= r.Left && X < r.Right && Y >= r.Top && Y < r.Bottom) return i;
  }
  return -1;
}

// Gives -1 for a row that has no tile. The layout is brought up to date first, as a rebuild
// replaces both the map and the indexes in it.
int TListItemsHandlerVSIcon::IndexOf(TTreeListItemBase* aItem) {
  EnsureLayout();
  auto it = fIndex.find(aItem);
  return it == fIndex.end() ? -1 : it->second;
}

TTreeListItemBase* TListItemsHandlerVSIcon::GetItemAt(int X, int Y) {
  int i = TileAtClient(X, Y);
  return i < 0 ? nullptr : HandOut(fTiles[static_cast<size_t>(i)].Item);
}

TRect TListItemsHandlerVSIcon::GetItemRect(TTreeListItemBase* aItem, TDisplayCode) {
  int i = IndexOf(aItem);
  return i < 0 ? TRect{} : ToClient(fTiles[static_cast<size_t>(i)]);
}

// ---- decorations

bool TListItemsHandlerVSIcon::GetExpandBtnPos(TTreeListItemBase* aItem, int, int& aLeft) {
  // The area question comes last because it may run application code; a flowing tile gets no
  // expand button.
  if (!HasExpandButtons() || !aItem->HasVisibleChildren() || !IsAreaItem(aItem)) return false;
  aLeft = fBounds.Left + 6;
  aItem->AdjustExpandBtnLeft(aLeft);
  return true;
}

bool TListItemsHandlerVSIcon::GetCheckboxRect(TTreeListItemBase* aItem, const TRect& aRowRect, TTreeListColumn*, int,
                                              TRect& aRect) {
  if (!fOwner->ShowItemCheckbox() || !aItem->CheckboxAllowed(nullptr) || !IsCheckboxAllowed(aItem, nullptr))
    return false;
  const TPoint cs = fOwner->CheckboxSize();
  // The item adjusts the box relative to its tile, and the tile's corner is added after that. A 13
  // by 13 box in a tile at 200, 100 ends up at 210, 110 to 223, 123.
  TRect rel = Rect(10, 10, 10 + cs.X, 10 + cs.Y);
  aItem->AdjustCheckboxRect(rel, nullptr);
  aRect = Rect(aRowRect.Left + rel.Left, aRowRect.Top + rel.Top, aRowRect.Left + rel.Right, aRowRect.Top + rel.Bottom);
  return true;
}

// ---- hints

bool TListItemsHandlerVSIcon::DoHintShow(TPoint P, std::string& Text, TRect& HintRect) {
  if (!fOwner->ShowItemHints()) return false;
  TTreeListItemBase* item = GetItemAt(P.X, P.Y);
  if (!item) return false;
  Text.clear();
  const TRect r = GetItemRect(item, drBounds);
  // The item sees its rectangle relative to itself; the caller gets it back in client coordinates.
  TRect rel = Rect(0, 0, r.Width(), r.Height());
  bool contains = false;
  item->GetHintAt(nullptr, {P.X - r.Left, P.Y - r.Top}, rel, Text, contains);
  HintRect = Rect(rel.Left + r.Left, rel.Top + r.Top, rel.Right + r.Left, rel.Bottom + r.Top);
  // The owner is asked after the item, so it sees the item's text and can change it. No hint is
  // shown if the text is still empty then.
  fOwner->DoGetItemHint(item, nullptr, Text);
  return !Text.empty();
}

// ---- painting

void TListItemsHandlerVSIcon::PaintTo(TCanvas& Canvas) {
  // The canvas is borrowed for the length of Paint. Layout and painting both prefer it to the
  // owner's, so text is measured on the same canvas it is drawn on.
  fCanvas = &Canvas;
  Paint();
  fCanvas = nullptr;
}

bool TListItemsHandlerVSIcon::VisibleAnswersChanged() {
  // The application's measure and area answers may change without a report; those of the
  // tiles on screen are asked again (one measure call per tile), the rest follow when laid out.
  TTreeListItemsRootBase* root = fOwner->Items();
  const uint64_t stamp = root->LayoutStamp();
  const int sy = fOwner->ScrollPos().Y;
  // Finds the first run whose bottom lies below the top of the view, so a run that is cut by the
  // upper edge is included.
  auto it = std::upper_bound(fRows.begin(), fRows.end(), fBounds.Top + sy,
                             [](int v, const TTileRow& r) { return v < r.Bottom; });
  for (; it != fRows.end() && it->Top - sy < fBounds.Bottom; ++it)
    for (int i = it->First; i <= it->Last; ++i) {
      // Copied: a handler may make the layout rebuild.
      const TTile t = fTiles[static_cast<size_t>(i)];
      const bool area = IsAreaItem(t.Item);
      if (root->LayoutStamp() != stamp || !fLayoutValid) return true;
      if (area != t.IsArea) return true;
      // The size is not asked for area lines, since the layout does not use the measured size for
      // them.
      if (area) continue;
      const TPoint size = TileSize(t.Item);
      if (root->LayoutStamp() != stamp || !fLayoutValid) return true;
      if (size.X != t.Rect.Width() || size.Y != t.Rect.Height()) return true;
    }
  return false;
}

void TListItemsHandlerVSIcon::Paint() {
  // Laid out only when something the layout depends on changed (rows, sizes, full rows, the
  // width, or a measure or area answer of a tile on screen).
  EnsureLayout();
  // The second layout is not checked again, so an application whose answers differ at each call
  // cannot keep the paint looping.
  if (VisibleAnswersChanged()) {
    fLayoutValid = false;
    EnsureLayout();
  }
  // When the content height moved, the scroll range follows.
  if (!fContentSizeNeeded && fContentSize.Y != fLayoutBottom - fBounds.Top) fOwner->ChangeParts(tlp::ItemsSize);
  TCanvas& C = fCanvas ? *fCanvas : fOwner->DrawCanvas();
  TCanvas::TClipState saved = C.SaveClip();
  C.SetClipRect(fBounds);
  const int sy = fOwner->ScrollPos().Y;
  // The visible tiles are taken first: the application's drawing and data steps may make the
  // layout rebuild while they are painted.
  std::vector<TTile> visible;
  auto it = std::upper_bound(fRows.begin(), fRows.end(), fBounds.Top + sy,
                             [](int v, const TTileRow& r) { return v < r.Bottom; });
  for (; it != fRows.end() && it->Top - sy < fBounds.Bottom; ++it)
    visible.insert(visible.end(), fTiles.begin() + it->First, fTiles.begin() + it->Last + 1);
  const uint64_t stamp = fOwner->Items()->LayoutStamp();
  try {
    for (const TTile& t : visible) {
      const TRect r = ToClient(t);
      const bool go = PaintRow(t.Item, stamp, [&] {
        if (fOwner->OwnerDraw())
          PaintItemOwnerDraw(t.Item, r, t.Indent);
        else
          PaintItem(C, t.Item, r, t.IsArea);
      });
      // The remaining copies may point to rows that are gone, so none of them is touched after a
      // stop.
      if (!go) break;
    }
  } catch (...) {
    C.RestoreClip(saved);
    throw;
  }
  C.RestoreClip(saved);
  PaintSelectionRect();
}

// Draws in layers: the selection fill clipped to the tile, then the contents, then the focus
// outline. Each clip starts from the remembered one, because intersecting can only make a clip
// smaller.
void TListItemsHandlerVSIcon::PaintItem(TCanvas& C, TTreeListItemBase* aItem, const TRect& R, bool aIsArea) {
  if (TItemPrioList* pl = fOwner->ItemPrioList()) pl->SetToPrio(aItem);
  TCanvas::TClipState remembered = C.SaveClip();
  C.IntersectClipRect(R);
  C.IntersectClipRect(fBounds);
  const bool focused = fOwner->Focused();
  const bool showSel = aItem->Selected() && (!fOwner->HideSelection() || focused);
  if (showSel) {
    C.Brush() = TBrush{focused ? fOwner->ColorBGSelectedFocused() : fOwner->ColorBGSelected(), bsSolid};
    C.FillRect(R);
  }
  C.RestoreClip(remembered);
  // The contents may run past the tile to the left and right, up to the bounds, but not above or
  // below the row.
  C.IntersectClipRect(Rect(fBounds.Left, R.Top, fBounds.Right, R.Bottom));
  C.Font().Assign(fOwner->Font());
  if (showSel) C.Font().SetColor(focused ? fOwner->ColorTextSelectedFocused() : fOwner->ColorTextSelected());
  if (aItem->Font().CustomFont()) aItem->Font().AssignTo(C.Font());
  // CustomPaint can clear this to replace the default contents; the selection fill and the focus
  // outline are drawn either way.
  bool def = true;
  aItem->CustomPaint(C, R, def);
  if (def) {
    TRect text = Rect(R.Left + 6, R.Top, R.Right, R.Bottom);
    int bl = 0;
    if (GetExpandBtnPos(aItem, 0, bl)) {
      const TPoint bs = GetExpandBtnSize();
      const int top = R.Top + (R.Height() - bs.Y) / 2;
      TRect btn = Rect(bl, top, bl + bs.X, top + bs.Y);
      PaintExpandButton(C, aItem, btn, showSel);
      // With the bounds and the row at 0, an unadjusted button 9 wide spans 6 to 15, and a right
      // margin of 5 puts the text at 20. Without a button the text starts at 6.
      text.Left = btn.Right + fBtnRightMargin;
    }
    TRect cb;
    if (GetCheckboxRect(aItem, R, nullptr, 0, cb))
      TGeneralPaint::DrawCheckbox(C, cb, aItem->Checked(), IsCheckboxEnabled(aItem, nullptr));
    if (aIsArea) {
      std::string caption = aItem->DisplayCaption();
      if (caption.empty()) caption = aItem->Caption();
      caption = DoubleAmps(caption);
      C.Brush().Style = bsClear;
      if (aItem->SingleLine())
        DrawTextLine(C, caption, taLeftJustify, tlCenter, text, false);
      else
        DrawTextLines(C, caption, taLeftJustify, tlCenter, text, false);
    } else if (aItem->ShowIconFrame()) {
      Outline(C, R, clBlack);
    }
  }
  C.RestoreClip(remembered);
  // With single selection a selected row gets no outline, as the selection already marks it as
  // focused.
  if (aItem == fOwner->FocusedItem() && (fOwner->MultiSelect() || !aItem->Selected()) &&
      (focused || !fOwner->HideFocused())) {
    Outline(C, R, clGray);
  }
}

// ---- keyboard and selection

void TListItemsHandlerVSIcon::SelectFirst(bool aShiftSelect, bool aCtrlSelect) {
  if (TTreeListItemBase* f = fOwner->Items()->GetFirst(true, true, true)) SelectByKey(f, aShiftSelect, aCtrlSelect);
}

// The tile in the row above (below) whose horizontal centre is nearest to aFrom's.
TTreeListItemBase* TListItemsHandlerVSIcon::TargetByGeometry(TTreeListItemBase* aFrom, bool aUp) {
  // Works on the tiles rather than the tree, so the target may belong to another parent. Null
  // means that there is no row in that direction, and the selection then stays as it is.
  const int from = IndexOf(aFrom);
  if (from < 0) return nullptr;
  const TRect fr = fTiles[static_cast<size_t>(from)].Rect;
  const int fc = CentreX(fr);
  const int n = static_cast<int>(fTiles.size());
  const int step = aUp ? -1 : 1;
  int i = from + step;
  // Skip what is still in aFrom's row; the first tile beyond fixes the row.
  while (i >= 0 && i < n &&
         (aUp ? fTiles[static_cast<size_t>(i)].Rect.Bottom > fr.Top : fTiles[static_cast<size_t>(i)].Rect.Top < fr.Bottom))
    i += step;
  if (i < 0 || i >= n) return nullptr;
  int target = i;
  const int rowTop = fTiles[static_cast<size_t>(i)].Rect.Top;
  for (int j = i + step; j >= 0 && j < n && fTiles[static_cast<size_t>(j)].Rect.Top == rowTop; j += step) {
    // Centres in a row run in one direction, so the distance falls and then grows, and the first
    // larger one ends the search. Equal distances move on: from centre 150 with candidates 100 and
    // 200, going up takes 100 and going down takes 200.
    if (std::abs(CentreX(fTiles[static_cast<size_t>(j)].Rect) - fc) >
        std::abs(CentreX(fTiles[static_cast<size_t>(target)].Rect) - fc))
      break;
    target = j;
  }
  return fTiles[static_cast<size_t>(target)].Item;
}

void TListItemsHandlerVSIcon::DoKeyDown(uint16_t& Key, TShiftState Shift) {
  const TTreeMultiSelectStyle style = fOwner->MultiSelectStyle();
  const bool shiftSel = (Shift & ssShift) && !(style & NoShiftSelect);
  const bool ctrlSel = (Shift & ssCtrl) && !(style & NoControlSelect);
  TTreeListItemBase* f = fOwner->FocusedItem();
  constexpr uint16_t VK_ADD = 0x6B, VK_SUBTRACT = 0x6D;
  switch (Key) {
    case VK_UP:
    case VK_DOWN: {
      if (!f) {
        SelectFirst(shiftSel, ctrlSel);
        break;
      }
      TTreeListItemBase* target;
      // A row with children spans the full width, so its centre says nothing useful about a
      // column; the move follows tree order instead.
      if (f->HasChildren())
        target = Key == VK_UP ? f->GetPreviousItem(true, false, true, true) : f->GetNextItem(true, false, true, true);
      else
        target = TargetByGeometry(f, Key == VK_UP);
      if (target) SelectByKey(target, shiftSel, ctrlSel);
      break;
    }
    case VK_LEFT:
    case VK_RIGHT:
      // On a row with children the arrows expand or collapse and the focus stays; on other rows
      // they move in tree order.
      if (f && f->HasChildren())
        f->SetExpanded(Key == VK_RIGHT);
      else if (!f)
        SelectFirst(shiftSel, ctrlSel);
      else if (TTreeListItemBase* t = Key == VK_LEFT ? f->GetPreviousItem(true, false, true, true)
                                                    : f->GetNextItem(true, false, true, true))
        SelectByKey(t, shiftSel, ctrlSel);
      break;
    case VK_ADD:
    case VK_SUBTRACT:
      if (f) f->SetExpanded(Key == VK_ADD);
      break;
    case VK_HOME:
      // Home and End move the view alone; focus and selection are untouched.
      fOwner->SetScrollPos({fOwner->ScrollPos().X, 0});
      break;
    case VK_END:
      fOwner->SetScrollPos({fOwner->ScrollPos().X, fOwner->GetMaxScrollPos().Y});
      break;
    case VK_SPACE:
      // If the style rules out control selection, ctrlSel is false and Ctrl+Space toggles the
      // checks just as a plain Space does.
      if (!ctrlSel)
        fOwner->ToggleChecks(true);
      else if (fOwner->MultiSelect() && f && f->IsSelectable())
        f->SetSelected(!f->Selected());
      break;
    case 'A':
      // Tests the Ctrl key itself, so select-all also works when the style rules out control
      // selection.
      if ((Shift & ssCtrl) && fOwner->MultiSelect()) {
        fOwner->BeginUpdate();
        fOwner->Items()->SelectAll(false);
        fOwner->EndUpdate();
      }
      break;
    default:
      break;
  }
}

void TListItemsHandlerVSIcon::SelectInRect(const TPoint& aFrom, const TPoint& aTo) {
  // Sorts the corners so that a drag in any direction works: from 200, 150 to 50, 40 gives 50, 40
  // to 200, 150.
  const TRect q = Rect(std::min(aFrom.X, aTo.X), std::min(aFrom.Y, aTo.Y), std::max(aFrom.X, aTo.X),
                       std::max(aFrom.Y, aTo.Y));
  auto inside = [&](int X, int Y) { return X >= q.Left && X < q.Right && Y >= q.Top && Y < q.Bottom; };
  EnsureLayout();
  // The hits are gathered before any selection changes, so the walk below does not depend on the
  // tiles staying as they are.
  std::unordered_set<TTreeListItemBase*> hit;
  for (const TTile& t : fTiles) {
    TRect r = ToClient(t);
    if (inside(r.Left, r.Top) || inside(r.Right, r.Top) || inside(r.Right, r.Bottom) || inside(r.Left, r.Bottom))
      hit.insert(t.Item);
  }
  fOwner->BeginUpdate();
  TTreeListItemBase* focused = fOwner->FocusedItem();
  // Walks the whole tree, not just the tiles, so rows under collapsed parents lose their selection
  // too. The lists still to visit are kept in a vector instead of recursing.
  std::vector<TTreeListItemsBase*> lists{fOwner->Items()};
  while (!lists.empty()) {
    TTreeListItemsBase* l = lists.back();
    lists.pop_back();
    for (TTreeListItemBase* item : *l) {
      item->SetSelected(hit.count(item) != 0);
      if (TTreeListItemsBase* ch = item->ChildrenIfAny()) lists.push_back(ch);
    }
  }
  // The focus read before the walk is set again, so a move of focus while selecting does not last.
  fOwner->SetFocusedItem(focused);
  fOwner->EndUpdate();
}

}  // namespace quor
