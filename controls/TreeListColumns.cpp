/*
 * Keeps the columns of a tree list and runs its header: layout, painting, hit testing and the
 * mouse. Columns have two orders, the storage order of the collection and the display order given
 * by their sort indexes, which the code here keeps as the numbers 0 to Count - 1 without gaps. A
 * setter reports the affected parts through its column to the collection, which gathers them
 * during an update and passes them to OnChange. The header handler walks the display order, leaves
 * the first ColumnsFixed columns in place and shifts the rest by the scroll position. A mouse
 * press stores the column and the sizing state that later moves and the release rely on.
 */
#include "controls/TreeListColumns.h"

#include <algorithm>
#include <cstdlib>

#include "controls/TreeListPaint.h"
#include "controls/TreeListView.h"
#include "platform/ui/ImgList.h"
#include "platform/ui/SystemMetrics.h"
#include "platform/ui/Themes.h"

namespace quor {

// ---- column

TTreeListColumn::TTreeListColumn(TTreeListColumns* Owner) : fOwner(Owner) {}

TTreeListColumn::~TTreeListColumn() = default;

// Searches the collection each time, so the result follows every move; -1 for a column that has
// been detached from its collection.
int TTreeListColumn::Index() const { return fOwner ? fOwner->IndexOf(this) : -1; }

// A detached column changes silently, which lets code that still holds it call its setters.
void TTreeListColumn::Changed(TTreeListParts Parts) {
  if (fOwner) fOwner->Changed(Parts);
}

std::string TTreeListColumn::GetDisplayName() const { return fCaption.empty() ? "TTreeListColumn" : fCaption; }

// Fails, without a usable Value, for a detached column and for a hidden one.
bool TTreeListColumn::GetDrawPos(int& Value) const {
  TTreeListviewBase* lv = fOwner ? fOwner->Owner() : nullptr;
  return lv && lv->HeaderHandler()->GetColumnDrawPos(this, Value);
}

// Moves the column in storage order. The display position follows only while both orders are the
// same; once they differ, the display order is left alone.
void TTreeListColumn::SetIndex(int Value) {
  if (!fOwner) return;
  fOwner->BeginUpdate();
  bool identity = true;
  for (int i = 0; i < fOwner->Count(); ++i) identity = identity && fOwner->GetItem(i)->fSortIndex == i;
  // Must come before Move, while the orders still match. With sort indexes 0, 1, 2 and the last
  // column set to 0, the others become 1 and 2, and Move(2, 0) then makes both orders equal again.
  if (identity) SetSortIndex(Value);
  fOwner->Move(Index(), std::clamp(Value, 0, fOwner->Count() - 1));
  fOwner->EndUpdate();
}

// Copies through setters where the collection must hear of the change, and directly into the other
// fields.
void TTreeListColumn::Assign(const TTreeListColumn& S) {
  fAlignment = S.fAlignment;
  fAlignmentContent = S.fAlignmentContent;
  fAlignmentV = S.fAlignmentV;
  fAlignmentVContent = S.fAlignmentVContent;
  SetCaption(S.fCaption);
  fColorBG = S.fColorBG;
  SetContentType(S.fContentType);
  SetImageIndex(S.fImageIndex);
  // The limits have to be in place before SetWidth below, which clamps the new width to them.
  fMaxWidth = S.fMaxWidth;
  fMinWidth = S.fMinWidth;
  SetShowCheckboxes(S.fShowCheckboxes);
  fShowInMenu = S.fShowInMenu;
  fShowInMenuActive = S.fShowInMenuActive;
  fTag = S.fTag;
  SetVisible(S.fVisible);
  SetWidth(S.fWidth);
  // Shifts the sort indexes of the other columns in this collection, so no two columns end up with
  // the same one.
  SetSortIndex(S.fSortIndex);
}

void TTreeListColumn::SetAutoSizeMode(TAutoSizeMode V) {
  if (fAutoSizeMode == V) return;
  fAutoSizeMode = V;
  // The mode has no effect on the width while auto-sizing is off, so no new layout is requested
  // then.
  if (fAutoSize) Changed(tlp::HeaderSize);
}

void TTreeListColumn::SetCaption(const std::string& V) {
  if (fCaption == V) return;
  fCaption = V;
  Changed(tlp::HeaderSize);
}

void TTreeListColumn::SetContentType(TTreeListColumnContentType V) {
  if (fContentType == V) return;
  fContentType = V;
  Changed(tlp::Sort);
}

void TTreeListColumn::SetImageIndex(int V) {
  if (fImageIndex == V) return;
  fImageIndex = V;
  Changed(tlp::Repaint);
}

void TTreeListColumn::SetShowCheckboxes(bool V) {
  if (fShowCheckboxes == V) return;
  fShowCheckboxes = V;
  Changed(tlp::HeaderSize);
}

void TTreeListColumn::SetVisible(bool V) {
  if (fVisible == V) return;
  fVisible = V;
  Changed(tlp::HeaderSize);
}

// Limits below 1 mean no limit. With a minimum of 20 and a maximum of 100, 150 becomes 100 and 5
// becomes 20; a result that is still negative is ignored and the old width stays.
void TTreeListColumn::SetWidth(int V) {
  int w = V;
  if (fMaxWidth >= 1 && V > fMaxWidth)
    w = fMaxWidth;
  else if (fMinWidth >= 1 && V < fMinWidth)
    w = fMinWidth;
  if (w < 0 || w == fWidth) return;
  fWidth = w;
  Changed(tlp::HeaderSize);
}

// Moves the column to display position V and closes the gap it leaves. V is clamped to the
// existing positions, so a value that is too large means the last place.
void TTreeListColumn::SetSortIndex(int V) {
  int n = fOwner ? fOwner->Count() : 1;
  V = std::clamp(V, 0, std::max(0, n - 1));
  int p = fSortIndex;
  if (V == p) return;
  if (fOwner)
    for (auto& c : fOwner->fItems) {
      if (c.get() == this) continue;
      // Moving from 3 to 1 pushes the columns at 1 and 2 up to 2 and 3; the next line handles the
      // other direction, where moving from 1 to 3 pulls those at 2 and 3 down to 1 and 2.
      if (V < p && c->fSortIndex >= V && c->fSortIndex <= p - 1) ++c->fSortIndex;
      if (V > p && c->fSortIndex >= p + 1 && c->fSortIndex <= V) --c->fSortIndex;
    }
  fSortIndex = V;
  // The cached display order is sorted by these indexes and must be rebuilt after any change to
  // them.
  if (fOwner) fOwner->fOrderValid = false;
  Changed(tlp::Repaint);
}

// ---- collection

TTreeListColumns::~TTreeListColumns() {
  // Holds back OnChange during destruction, as if an update were open that never ends.
  fUpdateCount = 1;
  fItems.clear();
}

TTreeListColumn* TTreeListColumns::Insert(int Index) {
  Index = std::clamp(Index, 0, Count());
  auto c = std::make_unique<TTreeListColumn>(this);
  // A new column is displayed last, wherever Index puts it in storage. Count() is read before the
  // insertion, so it is the next free sort index.
  c->fSortIndex = Count();
  TTreeListColumn* r = c.get();
  fItems.insert(fItems.begin() + Index, std::move(c));
  fOrderValid = false;
  // Multi-line rows are as high as their highest column text: every row is measured again.
  Changed(tlp::HeaderSize | tlp::ItemsSize);
  return r;
}

// The order matters: the sort indexes are closed up and OnColumnFreeing runs while the column is
// still in the list; only then is it taken out and freed.
void TTreeListColumns::Delete(int Index) {
  TTreeListColumn* c = GetItem(Index);
  BeginUpdate();
  // Clamped to the last place, this closes the gap in advance: deleting sort index 1 of four
  // columns turns 2 and 3 into 1 and 2.
  c->SetSortIndex(Count());
  if (OnColumnFreeing) OnColumnFreeing(c);
  std::unique_ptr<TTreeListColumn> gone = std::move(fItems[static_cast<size_t>(Index)]);
  fItems.erase(fItems.begin() + Index);
  Free(std::move(gone));
  fOrderValid = false;
  Changed(tlp::HeaderSize | tlp::ItemsSize);
  EndUpdate();
}

// Removes from the back and announces each column while it is still listed. No sort indexes are
// shifted, because no column remains.
void TTreeListColumns::Clear() {
  BeginUpdate();
  while (Count() > 0) {
    if (OnColumnFreeing) OnColumnFreeing(fItems.back().get());
    std::unique_ptr<TTreeListColumn> gone = std::move(fItems.back());
    fItems.pop_back();
    Free(std::move(gone));
  }
  fOrderValid = false;
  Changed(tlp::HeaderSize | tlp::ItemsSize);
  EndUpdate();
}

// Takes over a column already removed from the list. If the owner is in the middle of a call, the
// column is parked instead of destroyed, since code further up the stack may still hold its
// pointer; otherwise it is destroyed on return.
void TTreeListColumns::Free(std::unique_ptr<TTreeListColumn> Column) {
  Column->fOwner = nullptr;
  if (fOwner && fOwner->InCall()) {
    fParked.push_back(std::move(Column));
    fOwner->FreeRetired();
  }
}

int TTreeListColumns::IndexOf(const TTreeListColumn* Item) const {
  for (int i = 0; i < Count(); ++i)
    if (fItems[static_cast<size_t>(i)].get() == Item) return i;
  return -1;
}

TTreeListColumn* TTreeListColumns::GetItemBySortIndex(int Index) const {
  for (auto& c : fItems)
    if (c->fSortIndex == Index) return c.get();
  return nullptr;
}

// Sorts only when fOrderValid has been cleared, so repeated painting and hit testing stay cheap.
// The result is a reference to the cache: a later rebuild changes it under a caller that kept it.
const std::vector<TTreeListColumn*>& TTreeListColumns::InDisplayOrder() const {
  if (!fOrderValid) {
    fOrder.clear();
    for (auto& c : fItems) fOrder.push_back(c.get());
    std::stable_sort(fOrder.begin(), fOrder.end(), [](auto* a, auto* b) { return a->fSortIndex < b->fSortIndex; });
    fOrderValid = true;
  }
  return fOrder;
}

// Searches display order or storage order, as asked; null when every column is hidden or there are
// none.
TTreeListColumn* TTreeListColumns::GetFirstVisibleColumn(bool BySortIndex) const {
  if (BySortIndex) {
    for (TTreeListColumn* c : InDisplayOrder())
      if (c->fVisible) return c;
    return nullptr;
  }
  for (auto& c : fItems)
    if (c->fVisible) return c.get();
  return nullptr;
}

TTreeListColumn* TTreeListColumns::GetLastVisibleColumn(bool BySortIndex) const {
  if (BySortIndex) {
    const auto& v = InDisplayOrder();
    for (auto it = v.rbegin(); it != v.rend(); ++it)
      if ((*it)->fVisible) return *it;
    return nullptr;
  }
  for (auto it = fItems.rbegin(); it != fItems.rend(); ++it)
    if ((*it)->fVisible) return it->get();
  return nullptr;
}

// Closing the outermost update delivers the gathered parts, then reports a separate repaint. In a
// nested update both calls only gather. A surplus call cannot push the count below zero.
void TTreeListColumns::EndUpdate() {
  if (fUpdateCount > 0) --fUpdateCount;
  if (fUpdateCount == 0) Changed(0);
  Changed(tlp::Repaint);
}

void TTreeListColumns::Changed(TTreeListParts Parts) {
  fUpdateParts |= Parts;
  if (fUpdateCount > 0) return;
  TTreeListParts p = fUpdateParts;
  // Cleared before the handler runs, so changes the handler makes are gathered afresh and the
  // parts now being delivered are not sent twice.
  fUpdateParts = 0;
  if (p && OnChange) OnChange(nullptr, p);
}

// Changes storage order only; sort indexes stay with their columns. Positions outside the list are
// ignored.
void TTreeListColumns::Move(int From, int To) {
  if (From == To || From < 0 || To < 0 || From >= Count() || To >= Count()) return;
  auto c = std::move(fItems[static_cast<size_t>(From)]);
  fItems.erase(fItems.begin() + From);
  // To is the final position, counted after the removal: Move(0, 2) on A, B, C leaves B, C and
  // gives B, C, A.
  fItems.insert(fItems.begin() + To, std::move(c));
  fOrderValid = false;
  Changed(tlp::Repaint);
}

// ---- header handler

int TListHeaderHandler::SizeZone() const { return fOwner->TouchOptimized() ? 10 : 5; }

// Turns each break text in the caption into a carriage return and line feed, the form in which the
// other methods count and split lines.
std::string TListHeaderHandler::ReplaceLineBreaks(const std::string& Caption) const {
  const std::string& lb = fOwner->ColumnsLineBreak();
  // An empty break text stands for nothing: replacing it would never advance.
  if (lb.empty()) return Caption;
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t f = Caption.find(lb, pos);
    if (f == std::string::npos) break;
    out.append(Caption, pos, f - pos);
    out += "\r\n";
    pos = f + lb.size();
  }
  out.append(Caption, pos, std::string::npos);
  return out;
}

// The line count of the tallest visible caption, at least 1. Counting carriage returns alone makes
// each return and line feed pair one break.
int TListHeaderHandler::CaptionLineCount() {
  if (fSingleLine) return 1;
  int lines = 1;
  TTreeListColumns* cols = fOwner->Columns();
  for (int i = 0; i < cols->Count(); ++i) {
    TTreeListColumn* c = cols->GetItem(i);
    if (!c->Visible()) continue;
    std::string s = ReplaceLineBreaks(c->Caption());
    lines = std::max(lines, 1 + static_cast<int>(std::count(s.begin(), s.end(), '\r')));
  }
  return lines;
}

// The width is the sum of the visible columns, but 0 when all columns are fixed, as nothing can
// scroll then. The column font must be on the canvas before the text is measured: a text height of
// 15 with two lines gives 30 + 12 = 42.
void TListHeaderHandler::CalcContentSize(TPoint& Size) {
  TCanvas& c = fOwner->DrawCanvas();
  c.Font().Assign(fOwner->ColumnsFont());
  TTreeListColumns* cols = fOwner->Columns();
  int w = 0;
  if (fOwner->ColumnsFixed() < cols->Count())
    for (int i = 0; i < cols->Count(); ++i)
      if (cols->GetItem(i)->Visible()) w += cols->GetItem(i)->Width();
  int th = c.TextHeight("X");
  int h = (fSingleLine ? th : th * CaptionLineCount()) + 12;
  if (fOwner->TouchOptimized()) h = std::max(h, 33);
  Size = {w, h};
}

// Gives the left edge after scrolling. With widths 100, 80 and 60, one fixed column and a scroll
// of 30, the third column starts at -30 + 100 + 80 = 150. Hidden columns and those of another list
// fail.
bool TListHeaderHandler::GetColumnDrawPos(const TTreeListColumn* aColumn, int& aLeft) {
  if (!aColumn || !aColumn->Visible() || fOwner->Columns()->IndexOf(aColumn) < 0) return false;
  aLeft = aColumn->SortIndex() < fOwner->ColumnsFixed() ? 0 : -fOwner->ScrollPos().X;
  for (TTreeListColumn* c : fOwner->Columns()->InDisplayOrder())
    if (c->Visible() && c->SortIndex() < aColumn->SortIndex()) aLeft += c->Width();
  return true;
}

// Finds the column at a point, null outside the header or beyond the last column; aLeft is set
// only when a column is found. With aAskSizeRange, a sizeable column also answers for a strip just
// past its right edge, so a border can be grabbed from both sides.
TTreeListColumn* TListHeaderHandler::GetColumnAt(const TPoint& aPos, int& aLeft, bool& aInSizeRange,
                                                 bool aAskSizeRange) {
  aInSizeRange = false;
  if (aPos.Y < fBounds.Top || aPos.Y >= fBounds.Bottom) return nullptr;
  const int zone = SizeZone();
  int left = fBounds.Left, lowest = INT32_MIN;
  TTreeListColumn* result = nullptr;
  int pos = 0;
  for (TTreeListColumn* c : fOwner->Columns()->InDisplayOrder()) {
    if (pos == fOwner->ColumnsFixed()) {
      // The scrolling columns begin here. Whatever has scrolled to the left of this edge lies
      // beneath the fixed columns and must not be hit.
      lowest = left;
      left -= fOwner->ScrollPos().X;
    }
    // Hidden columns count toward ColumnsFixed too, so the position advances before the visibility
    // test.
    ++pos;
    if (!c->Visible()) continue;
    int z = c->Sizeable() && aAskSizeRange ? zone : 0;
    int W = c->Width();
    bool hit = aPos.X >= lowest && aPos.X >= left && aPos.X < left + W + z;
    if (hit) {
      bool inSize = c->Sizeable() && std::abs(aPos.X - (left + W)) < zone;
      // The first hit stays unless a later column has its own right edge in reach, which keeps
      // very narrow columns sizeable. With widths 100 and 80 and a zone of 5, X = 103 hits both,
      // but only the first is in its size range and it stays the result.
      if (!result || (aAskSizeRange && inSize)) {
        result = c;
        aLeft = left;
        aInSizeRange = aAskSizeRange && inSize;
      }
      if (!aAskSizeRange) break;
    } else if (result) {
      break;
    }
    left += W;
  }
  return result;
}

// Uses the measuring mode of the painting code, so measured and drawn layout cannot drift apart.
int TListHeaderHandler::GetColumnBestSize(TTreeListColumn* aColumn) {
  return PaintColumnContent(fOwner->DrawCanvas(), aColumn, true, 0, 1, Rect(0, 0, INT32_MAX / 2, 100));
}

// Falls back to a plain bevelled button when no theme draws the section. State 3 is the pressed
// look, with a dark top left edge.
void TListHeaderHandler::PaintBackground(TCanvas& C, const TRect& R, int State) {
  if (DrawThemedHeaderSection(C, R, State)) return;
  C.Brush() = TBrush{clBtnFace, bsSolid};
  C.FillRect(R);
  C.Pen() = TPen{State == 3 ? clBtnShadow : clBtnHighlight, 1, psSolid};
  C.MoveTo(R.Left, R.Bottom - 1);
  C.LineTo(R.Left, R.Top);
  C.LineTo(R.Right - 1, R.Top);
  C.Pen().Color = clBtnShadow;
  C.LineTo(R.Right - 1, R.Bottom - 1);
  C.LineTo(R.Left - 1, R.Bottom - 1);
}

// Lays out sort arrow, image and caption from left to right. Measuring moves content.Left exactly
// as drawing does, but draws nothing and returns the width needed; drawing returns 0.
int TListHeaderHandler::PaintColumnContent(TCanvas& C, TTreeListColumn* Column, bool Measure, int Lines, int,
                                           TRect R) {
  if (Measure) {
    C.Font().Assign(fOwner->ColumnsFont());
    Lines = CaptionLineCount();
  }
  TRect content = Rect(R.Left + 6, R.Top, R.Right - 6, R.Bottom);
  if (Column->Index() == fOwner->SortColumn()) {
    TPoint ts = ThemedSortArrowSize();
    // A themed arrow of 3 pixels or less either way is not used; a triangle 9 wide and 5 high is
    // drawn instead and takes 14 pixels with its gap.
    if (ts.X > 3 && ts.Y > 3) {
      TRect a = quor::Bounds(content.Left, (content.Top + content.Bottom - ts.Y) / 2, ts.X, ts.Y);
      if (!Measure) DrawThemedSortArrow(C, a, fOwner->SortUp());
      content.Left = a.Right + 5;
    } else {
      if (!Measure) {
        int top = (content.Top + content.Bottom - 5) / 2;
        TPoint pts[3];
        if (fOwner->SortUp())
          pts[0] = {content.Left, top + 4}, pts[1] = {content.Left + 8, top + 4}, pts[2] = {content.Left + 4, top};
        else
          pts[0] = {content.Left, top}, pts[1] = {content.Left + 8, top}, pts[2] = {content.Left + 4, top + 4};
        C.Pen() = TPen{clBlack, 1, psSolid};
        C.Brush() = TBrush{clBlack, bsSolid};
        C.Polygon(pts, 3);
      }
      content.Left += 9 + 5;
    }
  }
  if (TCustomImageList* il = fOwner->ColumnsImageList();
      il && Column->ImageIndex() >= 0 && Column->ImageIndex() < il->Count()) {
    if (!Measure) il->Draw(C, content.Left, (content.Top + content.Bottom - il->Height()) / 2, Column->ImageIndex());
    content.Left += il->Width() + 6;
  }
  // Applied after the arrow and the image are placed, so it raises only the centred caption, by
  // one pixel.
  content.Bottom -= 2;
  std::string caption = ReplaceLineBreaks(Column->Caption());
  std::vector<std::string> lines;
  {
    size_t pos = 0;
    for (;;) {
      size_t f = caption.find('\r', pos);
      std::string line = caption.substr(pos, f == std::string::npos ? std::string::npos : f - pos);
      lines.push_back(line);
      if (f == std::string::npos) break;
      pos = f + 1;
      // Skips the line feed of a pair, so it does not become part of the next line.
      if (pos < caption.size() && caption[pos] == '\n') ++pos;
    }
  }
  // DrawText takes a single ampersand as a prefix mark, so it is doubled to appear as itself. This
  // happens after the text is shortened, so the extra characters do not count in its width.
  auto doubled = [](const std::string& s) {
    std::string o;
    for (char ch : s) {
      o += ch;
      if (ch == '&') o += '&';
    }
    return o;
  };
  uint32_t align = Column->Alignment() == taRightJustify ? uint32_t(DT_RIGHT) : Column->Alignment() == taCenter ? uint32_t(DT_CENTER) : uint32_t(DT_LEFT);
  C.Brush().Style = bsClear;
  int th = C.TextHeight("X");
  if (fSingleLine || lines.size() <= 1) {
    std::string one;
    // In single-line mode the lines are joined with nothing between them.
    for (auto& l : lines) one += l;
    // Text plus everything to its left plus a right margin of 6: a 40 pixel caption without arrow
    // or image needs 40 + 6 + 6 = 52.
    if (Measure) return C.TextWidth(one) + (content.Left - R.Left) + 6;
    std::string t = TGeneralPaint::GetPunktPunktText(one, C, content.Width());
    if (!t.empty()) {
      TRect tr = content;
      C.DrawText(doubled(t), tr, DT_SINGLELINE | DT_VCENTER | align);
    }
    return 0;
  }
  if (Measure) {
    int w = 0;
    for (auto& l : lines) w = std::max(w, C.TextWidth(l));
    return w + (content.Left - R.Left) + 6;
  }
  // All captions are aligned within a block as high as the tallest one, which is centred in the
  // header. With a line height of 15, three lines in the block and two of its own, a caption
  // starts 0, 7 or 15 pixels below the block's top for top, centre or bottom.
  int blockH = th * Lines;
  int blockTop = content.Top + (content.Height() - blockH) / 2;
  int ownH = th * static_cast<int>(lines.size());
  int y = Column->AlignmentV() == tlTop ? blockTop
          : Column->AlignmentV() == tlBottom ? blockTop + blockH - ownH
                                             : blockTop + (blockH - ownH) / 2;
  for (auto& l : lines) {
    std::string t = TGeneralPaint::GetPunktPunktText(l, C, content.Width());
    if (!t.empty()) {
      TRect tr = Rect(content.Left, y, content.Right, y + th);
      C.DrawText(doubled(t), tr, DT_SINGLELINE | align);
    }
    y += th;
  }
  return 0;
}

void TListHeaderHandler::Paint() {
  TCanvas& C = fOwner->DrawCanvas();
  C.Font().Assign(fOwner->ColumnsFont());
  TCanvas::TClipState saved = C.SaveClip();
  C.SetClipRect(fBounds);
  int lines = CaptionLineCount();
  int x = fBounds.Left;
  const int zone = SizeZone();
  // Tests the hover a little to the left, so the sizing strip past a border lights the column it
  // would size: with a zone of 5 and a border at 100, the mouse at 103 counts as 98. At the far
  // left there is no such column, hence no shift.
  int hot = fMousePos.X - fBounds.Left > zone ? zone : 0;
  bool anyPressed = fMouseDownColumn[0] || fMouseDownColumn[1] || fMouseDownColumn[2];
  int pos = 0;
  for (TTreeListColumn* c : fOwner->Columns()->InDisplayOrder()) {
    if (pos == fOwner->ColumnsFixed()) {
      // Clips before x is shifted, so scrolled columns cannot paint over the fixed ones.
      C.SetClipRect(Rect(x, fBounds.Top, fBounds.Right, fBounds.Bottom));
      x -= fOwner->ScrollPos().X;
    }
    ++pos;
    if (!c->Visible()) continue;
    TRect r = Rect(x, fBounds.Top, x + c->Width(), fBounds.Bottom);
    if (r.Right > 0 && r.Left < fBounds.Right) {
      int state = 1;
      if (fOwner->ColumnClick()) {
        // The pressed column looks pressed, or hot while it is being sized; a held button keeps
        // other columns from lighting up under the mouse.
        if (c == fMouseDownColumn[0] && !fSizing)
          state = 3;
        else if (c == fMouseDownColumn[0] && fSizing)
          state = 2;
        else if (!anyPressed && fBounds.Contains(fMousePos) && r.Contains({fMousePos.X - hot, fMousePos.Y}))
          state = 2;
      }
      PaintBackground(C, r, state);
      PaintColumnContent(C, c, false, lines, state, r);
    }
    x += c->Width();
  }
  if (x < fBounds.Right) PaintBackground(C, Rect(x, fBounds.Top, fBounds.Right, fBounds.Bottom), 1);
  C.RestoreClip(saved);
}

// Remembers the column under the mouse with its rectangle, and returns early while the mouse stays
// inside it. The rectangle includes the scroll offset, so the mouse position has to be converted
// before the test.
void TListHeaderHandler::UpdateColumnUnderMouse(bool Force) {
  if (!fBounds.Contains(fMousePos)) {
    fColumnInfoUnderMouse = {};
    return;
  }
  if (fColumnInfoUnderMouse.Column && !Force) {
    TPoint content{fMousePos.X + fOwner->ScrollPos().X, fMousePos.Y};
    if (fColumnInfoUnderMouse.Rect.Contains(content)) return;
    // The mouse has left the remembered column, so the hint must be refreshed even if no column is
    // found now.
    Force = true;
  }
  int left = 0;
  bool sz = false;
  TTreeListColumn* c = GetColumnAt(fMousePos, left, sz, false);
  if (c) {
    fColumnInfoUnderMouse.Column = c;
    fColumnInfoUnderMouse.Rect = Rect(left + fOwner->ScrollPos().X, fBounds.Top,
                                      left + fOwner->ScrollPos().X + c->Width(), fBounds.Bottom);
    fOwner->UpdateHint(false);
  } else {
    fColumnInfoUnderMouse = {};
    if (Force) fOwner->UpdateHint(false);
  }
}

void TListHeaderHandler::SetMousePos(const TPoint& Pos) {
  TBaseHandler::SetMousePos(Pos);
  UpdateColumnUnderMouse(false);
}

bool TListHeaderHandler::DoHintShow(TPoint, std::string& Text, TRect& HintRect) {
  Text.clear();
  fOwner->DoGetColumnHint(fColumnInfoUnderMouse.Column, Text);
  HintRect = fColumnInfoUnderMouse.Rect;
  // The stored rectangle includes the scroll offset; the hint needs it relative to the visible
  // header.
  HintRect.Left -= fOwner->ScrollPos().X;
  HintRect.Right -= fOwner->ScrollPos().X;
  return true;
}

// Drops every pointer to the column that the handler keeps between events. It has to run before
// the column is destroyed, or the next mouse event would use a dead pointer.
void TListHeaderHandler::ColumnDestroyed(TTreeListColumn* Column) {
  if (fColumnInfoUnderMouse.Column == Column) fColumnInfoUnderMouse = {};
  for (auto& c : fMouseDownColumn)
    if (c == Column) c = nullptr;
  if (fLastMouseDownColumn == Column) {
    fLastMouseDownColumn = nullptr;
    fLastMouseDownTime = 0;
  }
}

void TListHeaderHandler::DoMouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  TBaseHandler::DoMouseDown(Button, Shift, X, Y);
  int left = 0;
  bool inSize = false;
  TTreeListColumn* c = GetColumnAt({X, Y}, left, inSize);
  fMouseDownColumn[Ix(Button)] = c;
  fSizing = c && inSize;
  if (Button == mbLeft) {
    uint64_t now = GetTickCount();
    // A double click counts only if both presses hit the sizing strip of the same column within
    // the double-click time.
    if (fLastMouseDownColumn && fLastMouseDownSizing && fSizing &&
        now < fLastMouseDownTime + static_cast<uint64_t>(DoubleClickTime()) && fLastMouseDownColumn == c) {
      // Time 0 tells DoMouseUp that this release is no click.
      fLastMouseDownTime = 0;
      fLastMouseDownColumn = nullptr;
      if (c->Sizeable()) {
        fSizing = true;
        fOwner->DoColumnAutoSize(c);
        // Ends sizing at once, so moving the mouse before the release does not drag the border
        // just set.
        fSizing = false;
      }
    } else {
      // 0 is reserved for "no click", so a tick count of 0 is stored as 1.
      fLastMouseDownTime = now == 0 ? 1 : now;
      fLastMouseDownColumn = c;
      fLastMouseDownSizing = fSizing;
    }
  } else {
    // Pressing another button also cancels the click of a left button still held.
    fLastMouseDownTime = 0;
  }
}

// Without a pressed column it only updates the cursor; otherwise it sizes the column, or starts
// and continues a drag.
void TListHeaderHandler::DoMouseMove(TShiftState Shift, int X, int Y) {
  TBaseHandler::DoMouseMove(Shift, X, Y);
  SetMousePos({X, Y});
  TTreeListColumn* down = fMouseDownColumn[0];
  if (!fMouseIsDown[0] || !down) {
    int left = 0;
    bool inSize = false;
    GetColumnAt({X, Y}, left, inSize);
    fCursor = inSize ? crHSplit : 0;
    return;
  }
  if (fSizing) {
    int left = fBounds.Left - (down->SortIndex() < fOwner->ColumnsFixed() ? 0 : fOwner->ScrollPos().X);
    for (TTreeListColumn* c : fOwner->Columns()->InDisplayOrder())
      if (c->Visible() && c->SortIndex() < down->SortIndex()) left += c->Width();
    // The new width is the distance from the column's left edge to the mouse: an edge at 100 and X
    // = 180 give 80. SetWidth then applies the column's own limits.
    down->SetWidth(std::max(X - left, fOwner->ColumnTrackWidthMin()));
    return;
  }
  if (!fDragging && fOwner->FullDrag()) {
    int pressX = fMouseDownPos[0].X;
    if (std::abs((X + fOwner->ScrollPos().X) - pressX) > fOwner->DragDistance()) {
      fDragging = true;
      // Starting from its own position, the drag asks for no move until the mouse reaches another
      // column.
      fDraggingLastPos = down->SortIndex();
      fCursor = crDrag;
    }
  }
  if (fDragging && fOwner->FullDrag()) {
    int left = 0;
    bool inSize = false;
    TTreeListColumn* target = GetColumnAt({X, Y}, left, inSize, false);
    // The width test stops columns from swapping back and forth. Drag a 50 wide column over a 200
    // wide neighbour at X = 60: they swap, the neighbour now starts at 0, and 60 is not below 0 +
    // 50, so the next move does not undo it.
    if (target && target->SortIndex() != fDraggingLastPos && X < left + down->Width()) {
      bool allowed = true;
      // Read before the handler runs, because target may be gone afterwards.
      const int to = target->SortIndex();
      fOwner->DoColumnMove(down, to, allowed);
      // The handler may have rebuilt the columns: the drag ends with the columns it held.
      TTreeListColumns* cols = fOwner->Columns();
      if (cols->IndexOf(down) < 0) {
        fDragging = false;
        fCursor = 0;
        return;
      }
      if (allowed) down->SetSortIndex(to);
      // Recorded after a refusal too, so the handler is not asked again on each move over the same
      // place.
      fDraggingLastPos = to;
    }
  }
}

// A click needs press and release on the same column, with no drag, sizing or auto-size in
// between.
void TListHeaderHandler::DoMouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
  TBaseHandler::DoMouseUp(Button, Shift, X, Y);
  TTreeListColumn* pressed = fMouseDownColumn[Ix(Button)];
  bool click = fOwner->ColumnClick() && !fDragging && !fSizing && pressed &&
               (Button != mbLeft || fLastMouseDownTime != 0);
  if (click) {
    int left = 0;
    bool sz = false;
    click = GetColumnAt({X, Y}, left, sz, false) == pressed;
  }
  // The press state is reset before the click handlers run, so a handler that changes the columns
  // meets no half-finished press.
  fMouseDownColumn[Ix(Button)] = nullptr;
  fSizing = false;
  fDragging = false;
  fCursor = 0;
  if (!click) return;
  if (Button == mbLeft)
    fOwner->DoColumnClick(pressed);
  else if (Button == mbRight)
    fOwner->DoColumnRightClick(pressed);
}

// Sizes caption and item columns by their content first, then shares what is left of the header
// among the fill columns.
void TListHeaderHandler::CalculateAutoSizeHeaderWidth() {
  // While the user drags a border, automatic widths would work against the mouse.
  if (fSizing && fMouseIsDown[0]) return;
  TTreeListColumns* cols = fOwner->Columns();
  fOwner->BeginUpdate();
  TTreeListColumn* last = cols->GetLastVisibleColumn(true);
  int used = 0, n = 0;
  const int headerW = fBounds.Width();
  for (int i = 0; i < cols->Count(); ++i) {
    TTreeListColumn* c = cols->GetItem(i);
    if (!c->Visible()) continue;
    if (c->AutoSize()) {
      int extra = 0;
      int best = GetColumnBestSize(c);
      if (fOwner->LastColumnFull() && c == last) extra = std::max(std::max(headerW - used, 0), best);
      switch (c->AutoSizeMode()) {
        // This continue belongs to the outer loop: it skips the addition to used, so fill columns
        // do not reduce the space they will share.
        case TAutoSizeMode::fill: ++n; continue;
        case TAutoSizeMode::caption: c->SetWidth(std::max(6, std::max(best, extra))); break;
        case TAutoSizeMode::items: {
          int items = fOwner->CallItemsHandler()->GetColumnBestSize(c);
          c->SetWidth(std::max(6, std::max({best, extra, items})));
          break;
        }
      }
    }
    used += c->Width();
  }
  if (n > 0) {
    int rest = std::max(headerW - used, 0);
    for (int i = 0; i < cols->Count(); ++i) {
      TTreeListColumn* c = cols->GetItem(i);
      if (!c->Visible() || !c->AutoSize() || c->AutoSizeMode() != TAutoSizeMode::fill) continue;
      // The last fill column takes the remainder, so rounding loses nothing: 301 pixels for three
      // columns give 100, 100 and 101.
      int w = n == 1 ? rest : std::max(6, rest / n);
      c->SetWidth(w);
      --n;
      rest -= w;
    }
  }
  fOwner->EndUpdate();
}

}  // namespace quor
