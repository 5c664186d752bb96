/*
 * Keeps the columns of a tree list in an owning collection and declares the handler that works on
 * them from the header. Each column points back to its collection. The collection gives access by
 * index and by display order, the latter from a cached list, and it counts nested updates. The
 * header handler keeps plain pointers to columns between mouse events, so it has to hear through
 * ColumnDestroyed when one goes.
 */
#pragma once
// Columns of the tree list control and the handler of their header. A column's Index selects
// the item text it shows; its SortIndex decides where it is drawn. The header handler
// measures, paints and hit-tests the header, sizes columns by dragging or double-clicking
// their borders, moves them by dragging, reports clicks and computes auto-sized widths.

#include <memory>
#include <string>
#include <vector>

#include "controls/TreeListHandler.h"
#include "controls/TreeListItems.h"

namespace quor {

class TTreeListColumns;

enum class TAutoSizeMode { fill, caption, items };
// Number makes the sort compare the column's texts as integers, Text compares them without regard
// to case.
enum class TTreeListColumnContentType { Text, Number };

// A column cannot be copied, because its collection and the header handler know it by its address.
// Assign takes its values from another column instead.
class TTreeListColumn {
 public:
  explicit TTreeListColumn(TTreeListColumns* Owner);
  virtual ~TTreeListColumn();
  TTreeListColumn(const TTreeListColumn&) = delete;
  TTreeListColumn& operator=(const TTreeListColumn&) = delete;

  static constexpr int DefaultWidth = 100;
  int Index() const;
  void SetIndex(int Value);
  void Assign(const TTreeListColumn& Source);
  std::string GetDisplayName() const;
  // The position counts only when the result is true. The hint code, for one, falls back to the
  // whole row when it is false.
  bool GetDrawPos(int& Value) const;
  TTreeListColumns* Collection() const { return fOwner; }

  TAlignment Alignment() const { return fAlignment; }
  // Setters written out in this class, like this one, store the value and report nothing, so a
  // caller who wants the control to follow must trigger that separately.
  void SetAlignment(TAlignment V) { fAlignment = V; }
  TAlignment AlignmentContent() const { return fAlignmentContent; }
  void SetAlignmentContent(TAlignment V) { fAlignmentContent = V; }
  TTextLayout AlignmentV() const { return fAlignmentV; }
  void SetAlignmentV(TTextLayout V) { fAlignmentV = V; }
  TTextLayout AlignmentVContent() const { return fAlignmentVContent; }
  void SetAlignmentVContent(TTextLayout V) { fAlignmentVContent = V; }
  bool AutoSize() const { return fAutoSize; }
  void SetAutoSize(bool V) { fAutoSize = V; }
  TAutoSizeMode AutoSizeMode() const { return fAutoSizeMode; }
  void SetAutoSizeMode(TAutoSizeMode V);
  const std::string& Caption() const { return fCaption; }
  void SetCaption(const std::string& V);
  TColor ColorBG() const { return fColorBG; }
  void SetColorBG(TColor V) { fColorBG = V; }
  TTreeListColumnContentType ContentType() const { return fContentType; }
  void SetContentType(TTreeListColumnContentType V);
  int ImageIndex() const { return fImageIndex; }
  void SetImageIndex(int V);
  int MaxWidth() const { return fMaxWidth; }
  // Storing a limit does not touch fWidth, so a column that is already wider keeps its width at
  // this point.
  void SetMaxWidth(int V) { fMaxWidth = V; }
  int MinWidth() const { return fMinWidth; }
  void SetMinWidth(int V) { fMinWidth = V; }
  int SortIndex() const { return fSortIndex; }
  void SetSortIndex(int V);
  bool ShowCheckboxes() const { return fShowCheckboxes; }
  void SetShowCheckboxes(bool V);
  bool ShowInMenu() const { return fShowInMenu; }
  void SetShowInMenu(bool V) { fShowInMenu = V; }
  bool ShowInMenuActive() const { return fShowInMenuActive; }
  void SetShowInMenuActive(bool V) { fShowInMenuActive = V; }
  bool Sizeable() const { return fSizeable; }
  void SetSizeable(bool V) { fSizeable = V; }
  int Tag() const { return fTag; }
  void SetTag(int V) { fTag = V; }
  bool Visible() const { return fVisible; }
  void SetVisible(bool V);
  int Width() const { return fWidth; }
  void SetWidth(int V);

 private:
  friend class TTreeListColumns;
  void Changed(TTreeListParts Parts);
  TAlignment fAlignment = taLeftJustify;
  TAlignment fAlignmentContent = taLeftJustify;
  TTextLayout fAlignmentV = tlTop;
  TTextLayout fAlignmentVContent = tlCenter;
  bool fAutoSize = false;
  TAutoSizeMode fAutoSizeMode = TAutoSizeMode::fill;
  std::string fCaption;
  TColor fColorBG = clNone;
  TTreeListColumnContentType fContentType = TTreeListColumnContentType::Text;
  int fImageIndex = -1;
  int fMaxWidth = 0;
  int fMinWidth = 0;
  int fSortIndex = 0;
  bool fShowCheckboxes = false;
  bool fShowInMenu = true;
  bool fShowInMenuActive = true;
  bool fSizeable = true;
  int fTag = 0;
  bool fVisible = true;
  int fWidth = DefaultWidth;
  // Not owned, and without a default value, so the constructor has to set it.
  TTreeListColumns* fOwner;
};

class TTreeListColumns {
 public:
  explicit TTreeListColumns(TTreeListviewBase* Owner) : fOwner(Owner) {}
  ~TTreeListColumns();
  // Appends, since the insert position equals the count: with three columns the new one goes in at
  // index 3.
  TTreeListColumn* Add() { return Insert(Count()); }
  TTreeListColumn* Insert(int Index);
  void Clear();
  // Frees a column (its display position is given up first).
  void Delete(int Index);
  int Count() const { return static_cast<int>(fItems.size()); }
  // An index outside the list throws std::out_of_range. That holds for -1 too, because the cast
  // turns it into a huge unsigned number. The collection keeps ownership of the column.
  TTreeListColumn* GetItem(int Index) const { return fItems.at(static_cast<size_t>(Index)).get(); }
  TTreeListColumn* operator[](int Index) const { return GetItem(Index); }
  int IndexOf(const TTreeListColumn* Item) const;
  TTreeListviewBase* Owner() const { return fOwner; }
  TTreeListColumn* GetItemBySortIndex(int Index) const;
  TTreeListColumn* GetFirstVisibleColumn(bool BySortIndex) const;
  TTreeListColumn* GetLastVisibleColumn(bool BySortIndex) const;
  // The columns in display order (kept until a column moves, comes or goes).
  const std::vector<TTreeListColumn*>& InDisplayOrder() const;
  // Calls nest through a counter, so each one needs its own EndUpdate.
  void BeginUpdate() { ++fUpdateCount; }
  void EndUpdate();
  void Changed(TTreeListParts Parts);
  void Move(int From, int To);
  // Columns freed while the control is inside a call leave the collection at once and are
  // freed when the outermost call returns (FreeParked).
  void FreeParked() { fParked.clear(); }
  size_t ParkedCount() const { return fParked.size(); }

  TTreeListNotifyChangedEvent OnChange;
  // Tells the handlers that a column is about to go.
  std::function<void(TTreeListColumn*)> OnColumnFreeing;

 private:
  friend class TTreeListColumn;
  // Takes over ownership, so the caller's pointer is empty afterwards.
  void Free(std::unique_ptr<TTreeListColumn> Column);
  // The position in this vector is the index that GetItem takes.
  std::vector<std::unique_ptr<TTreeListColumn>> fItems;
  // Parked columns can still be read through old pointers, but they are no longer in fItems. Code
  // that ran a handler therefore asks IndexOf before it uses its column again.
  std::vector<std::unique_ptr<TTreeListColumn>> fParked;
  // Mutable because the const InDisplayOrder fills it on demand. It holds plain pointers into
  // fItems, so it must not outlive a change to the columns.
  mutable std::vector<TTreeListColumn*> fOrder;
  mutable bool fOrderValid = false;
  TTreeListviewBase* fOwner;
  int fUpdateCount = 0;
  TTreeListParts fUpdateParts = 0;
};

class TListHeaderHandler : public TBaseHandler {
 public:
  struct TColumnPosInfo {
    TTreeListColumn* Column = nullptr;
    TRect Rect;
  };
  explicit TListHeaderHandler(TTreeListviewBase* aOwner) : TBaseHandler(aOwner) {}

  void SetMousePos(const TPoint& Pos) override;
  void Paint() override;
  bool DoHintShow(TPoint P, std::string& Text, TRect& HintRect) override;
  void DoMouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void DoMouseMove(TShiftState Shift, int X, int Y) override;
  void DoMouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;

  void CalculateAutoSizeHeaderWidth();
  // With aAskSizeRange false the caller wants only the column at the point, as the context menu
  // does.
  TTreeListColumn* GetColumnAt(const TPoint& aPos, int& aLeft, bool& aInSizeRange, bool aAskSizeRange = true);
  // A negative result means there is no size to offer. DoColumnAutoSize takes the larger of this
  // and the width found for the items.
  int GetColumnBestSize(TTreeListColumn* aColumn);
  bool GetColumnDrawPos(const TTreeListColumn* aColumn, int& aLeft);
  int CaptionLineCount();
  bool SingleLine() const { return fSingleLine; }
  void SetSingleLine(bool V) { fSingleLine = V; }
  bool Sizing() const { return fSizing; }
  bool Dragging() const { return fDragging; }
  TTreeListColumn* ColumnUnderMouse() const { return fColumnInfoUnderMouse.Column; }
  // The hover info, the last pressed column and the three pressed slots are plain pointers that
  // would dangle once the column is freed.
  void ColumnDestroyed(TTreeListColumn* Column);
  int SizeZone() const;

 protected:
  void CalcContentSize(TPoint& Size) override;

 private:
  std::string ReplaceLineBreaks(const std::string& Caption) const;
  int PaintColumnContent(TCanvas& C, TTreeListColumn* Column, bool Measure, int Lines, int State, TRect R);
  void PaintBackground(TCanvas& C, const TRect& R, int State);
  void UpdateColumnUnderMouse(bool Force);
  TColumnPosInfo fColumnInfoUnderMouse;
  bool fDragging = false;
  int fDraggingLastPos = 0;
  TTreeListColumn* fLastMouseDownColumn = nullptr;
  uint64_t fLastMouseDownTime = 0;
  bool fLastMouseDownSizing = false;
  // The braces set all three slots to null.
  std::array<TTreeListColumn*, 3> fMouseDownColumn{};
  bool fSingleLine = false;
  bool fSizing = false;
};

}  // namespace quor
