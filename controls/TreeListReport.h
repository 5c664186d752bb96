#pragma once
// Report layout of the tree list control: one row per visible item, one cell per visible
// column, children below their expanded parent and indented, with tree lines, expand buttons,
// check boxes, images, grid lines, fixed leading columns, a drop marker and the selection
// rectangle. The display order is kept as an index of rows with cumulative tops, rebuilt only
// when the model's layout stamp or a size-relevant setting changes (rows the model lists as
// changed are measured again alone), so painting, hit tests, item rectangles and key moves find
// rows by binary search.

#include <vector>

#include "controls/TreeListHandler.h"

namespace quor {

class TListItemsHandlerVSReport : public TListItemsHandlerBase {
 public:
  struct TColumnDrawInfo {
    int Width = 0;
    TTreeListColumn* Column = nullptr;
  };
  struct TRow {
    TTreeListItemBase* Item;
    int Top;  // content y of the row, relative to the bounds' top
    int Height;
    int Indent;
  };

  explicit TListItemsHandlerVSReport(TTreeListviewBase* aOwner);

  void Paint() override;
  bool DoHintShow(TPoint P, std::string& Text, TRect& HintRect) override;
  void DoKeyDown(uint16_t& Key, TShiftState Shift) override;
  void DoDragDrop(TObject* Source, int X, int Y) override;
  void RecalcContentSize() override;
  void RowsAppended() override;
  void RowsRemeasure() override;
  int GetDefaultItemHeight() override;
  bool GetExpandBtnPos(TTreeListItemBase* aItem, int aIndent, int& aLeft) override;
  bool GetCheckboxRect(TTreeListItemBase* aItem, const TRect& aRowRect, TTreeListColumn* aColumn, int aIndent,
                       TRect& aRect) override;
  bool GetImagePos(TTreeListItemBase* aItem, TTreeListColumn* aColumn, int aIndent, int& aLeft) override;
  void SelectInRect(const TPoint& aFrom, const TPoint& aTo) override;
  TTreeListItemBase* GetItemAt(int X, int Y) override;
  void DropDataGetBestInsert(TObject* Source, TTreeListItemsBase*& aDropParent, int& aDropIndex) override;
  void DropDataGetBestMove(TTreeListItemsBase*& aDropParent, int& aDropIndex, bool& aBeforeItem) override;
  void GetAllItemsSize(bool aAllExpanded, bool aOnlyVisible, bool aNeedWidth, TPoint& aSize) override;
  TRect GetItemRect(TTreeListItemBase* aItem, TDisplayCode aCode) override;
  int GetVerticalScrollIncrement() override { return fItemHeightAuto; }
  int GetColumnBestSize(TTreeListColumn* aColumn) override;

  void CalcItemHeightAuto();
  void CalcSubItemMarginAuto();
  int CalcLinesHeight(int aLineCount, const TFontAccess* aFont);
  static int CountTextLines(const std::string& Text);
  int GetItemHeight(TTreeListItemBase* aItem);
  bool GetTextPos(TTreeListItemBase* aItem, TTreeListColumn* aColumn, int aIndent, int& aLeft);
  bool GetTreeLinePos(TTreeListItemBase* aItem, int aIndent, TRect& aRect);
  bool FirstColumnFixed();
  bool TextFitsInCell(TTreeListItemBase* aItem, TTreeListColumn* aColumn);
  void PageMove(bool aUp, bool aShiftSelect, bool aCtrlSelect);
  std::string CellText(TTreeListItemBase* aItem, TTreeListColumn* aColumn, int aPaintPos = -1);

  // The display-order index (rebuilt when stale); for tests and the bench.
  const std::vector<TRow>& Rows();
  int RowOf(TTreeListItemBase* aItem);
  int IndexRebuilds() const { return fIndexRebuilds; }

 protected:
  void CalcContentSize(TPoint& Size) override;

 private:
  void RebuildRows();
  // One pass of RebuildRows; false when a measure step changed the rows.
  bool BuildRows();
  // Adds the rows of the root's items from FromRoot on (and their open children) to the
  // index; false when a measure step changed the rows.
  bool AddRows(int FromRoot);
  // Extends the index by the rows appended at the root's end since it was built; false when
  // more than that changed.
  bool ExtendRows();
  // Measures the rows the root lists again that the index holds and moves the rows below a
  // changed one; false when a measure step changed the rows.
  bool RemeasureRows();
  // Brings the index up to date (Rows without reporting a changed total).
  void ResolveRows();
  int RowAtY(int ContentY);
  int CellLeft(TTreeListColumn* aColumn);
  bool ShowsCheckbox(TTreeListItemBase* aItem, TTreeListColumn* aColumn);
  bool ShowsImage(TTreeListItemBase* aItem, TTreeListColumn* aColumn);
  int ExpandArea();
  bool IsFirstCell(TTreeListColumn* aColumn);
  void PaintItem(TTreeListItemBase* aItem, const TRect& aRowRect, int aIndent);
  void DrawDropLine(int Y);
  int DrawCellText(TCanvas& Canvas, const TColumnDrawInfo& aColInfo, TTreeListItemBase* aItem,
                   const std::string& Text, TRect& aRect, bool aCalcOnly);
  void PrepareFont(TCanvas& C, TTreeListItemBase* aItem);

  std::vector<TColumnDrawInfo> fColInfos;
  int fCheckboxRightMargin = 5;
  int fItemHeightAuto = 0;
  std::vector<TRow> fRows;
  uint64_t fRowsStamp = 0;      // model layout stamp the rows were built from
  uint64_t fIndexStamp = 0;     // our own stamp, written into the items (RowStamp)
  bool fRowsValid = false;
  int fRowsTotal = 0;
  int fRowsRootCount = 0;       // root items the index covers
  bool fInRows = false;         // the index is being built, extended or measured again
  uint64_t fInRowsStamp = 0;    // the layout stamp then
  int fIndexRebuilds = 0;
};

}  // namespace quor
