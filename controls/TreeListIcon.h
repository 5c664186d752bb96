#pragma once
// Icon layout of the tree list control: items flow as tiles from left to right and wrap at the
// right edge; items with children (or full-row items) are area items that take a whole row as a
// header line with an expand button, their children flowing below, indented. The flow result
// is cached per bounds, tile size and model layout stamp, so hit tests, item rectangles, key
// moves and painting look rows up by binary search instead of laying out again.

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "controls/TreeListHandler.h"

namespace quor {

class TListItemsHandlerVSIcon : public TListItemsHandlerBase {
 public:
  // One laid-out item; Rect in client coordinates without scrolling.
  struct TTile {
    TTreeListItemBase* Item;
    TRect Rect;
    bool IsArea;
    int Indent;
  };
  struct TTileRow {
    int Top;
    int Bottom;
    int First;  // index into Tiles()
    int Last;   // inclusive
  };

  explicit TListItemsHandlerVSIcon(TTreeListviewBase* aOwner);

  void Paint() override;
  bool DoHintShow(TPoint P, std::string& Text, TRect& HintRect) override;
  void DoKeyDown(uint16_t& Key, TShiftState Shift) override;
  void RecalcContentSize() override;
  void RowsRemeasure() override;
  // One visible row of the view is a tile plus the gap below it.
  int GetDefaultItemHeight() override { return TileSize(nullptr).Y + fItemSpace.Y; }
  TTreeListColumn* GetColumnAt(int) override { return nullptr; }
  bool GetExpandBtnPos(TTreeListItemBase* aItem, int aIndent, int& aLeft) override;
  bool GetCheckboxRect(TTreeListItemBase* aItem, const TRect& aRowRect, TTreeListColumn* aColumn, int aIndent,
                       TRect& aRect) override;
  bool GetImagePos(TTreeListItemBase*, TTreeListColumn*, int, int&) override { return false; }
  void SelectInRect(const TPoint& aFrom, const TPoint& aTo) override;
  bool ContentSizeDependsOnControlSize() override { return true; }
  TTreeListItemBase* GetItemAt(int X, int Y) override;
  // not handed: tiles take no drop; it answers none
  void DropDataGetBestInsert(TObject*, TTreeListItemsBase*& aDropParent, int& aDropIndex) override {
    aDropParent = nullptr;
    aDropIndex = -1;
  }
  // not handed: tiles take no drop; it answers none
  void DropDataGetBestMove(TTreeListItemsBase*& aDropParent, int& aDropIndex, bool& aBeforeItem) override {
    aDropParent = nullptr;
    aDropIndex = -1;
    aBeforeItem = false;
  }
  void GetAllItemsSize(bool, bool, bool, TPoint& aSize) override { aSize = {0, 0}; }
  TRect GetItemRect(TTreeListItemBase* aItem, TDisplayCode aCode) override;
  int GetVerticalScrollIncrement() override { return TileSize(nullptr).Y + fItemSpace.Y; }

  // Tile size: the default size times the scaling factor, unless overridden (overrides are not
  // scaled); with an item, the control's measure hook may change the height.
  TPoint TileSize(TTreeListItemBase* aItem);
  bool IsAreaItem(TTreeListItemBase* aItem);
  void SelectFirst(bool aShiftSelect, bool aCtrlSelect);

  // The control's scaling factor.
  double ScalingFactor() const;
  TPoint ItemSpace() const { return fItemSpace; }
  TPoint StartPos() const { return fStartpos; }

  // The cached flow layout (rebuilt when stale); for tests and the bench.
  const std::vector<TTile>& Tiles();
  const std::vector<TTileRow>& TileRows();
  int LayoutRuns() const { return fLayoutRuns; }
  // Paints onto another canvas (an off-screen picture).
  void PaintTo(TCanvas& Canvas);

 protected:
  void CalcContentSize(TPoint& Size) override;

 private:
  void EnsureLayout();
  // True when a row the root lists measures differently from its tile (or is an area row).
  bool ListedTilesChanged();
  // False when the application's steps changed the rows meanwhile (the pass is stale).
  bool Layout(TTreeListItemsBase* aItems, int aPosX, int& aPosY, int aIndent);
  // Asks the measure and area answers of the tiles on screen again; true when one changed.
  bool VisibleAnswersChanged();
  int TileAtClient(int X, int Y);
  int IndexOf(TTreeListItemBase* aItem);
  TRect ToClient(const TTile& T) const;
  TTreeListItemBase* TargetByGeometry(TTreeListItemBase* aFrom, bool aUp);
  void PaintItem(TCanvas& C, TTreeListItemBase* aItem, const TRect& aRect, bool aIsArea);

  int fAreaHeightDefault = 25;
  TPoint fItemSizeDefault{150, 150};
  TPoint fItemSpace{10, 10};
  TPoint fStartpos{10, 2};
  TCanvas* fCanvas = nullptr;

  // Layout cache and its key.
  std::vector<TTile> fTiles;
  std::vector<TTileRow> fRows;
  std::unordered_map<TTreeListItemBase*, int> fIndex;
  int fLayoutBottom = 0;
  bool fLayoutValid = false;
  uint64_t fLayoutStamp = 0;
  TRect fLayoutBounds;
  TPoint fLayoutTile;
  int fLayoutAreaHeight = 0;
  int fLayoutRuns = 0;
  uint64_t fBuildStamp = 0;
};

}  // namespace quor
