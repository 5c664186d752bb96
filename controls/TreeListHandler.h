#pragma once
// Handler bases of the tree list control. TBaseHandler owns an area of the control, a cached
// content size and the mouse bookkeeping per button; the header handler and the item layouts
// derive from it. TListItemsHandlerBase adds the item under the mouse and its hint area, mouse
// selection (click, Ctrl-click, Shift-click, rectangle), double clicks, clicks on check boxes,
// expand buttons and images, the drag start, the drop marker, keyboard selection, indents and
// the text drawing shared by the layouts.

#include <array>
#include <string>

#include "controls/TreeListItems.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Types.h"

namespace quor {

class TTreeListviewBase;
class TTreeListColumn;
class TTreeListItemsBase;

class TBaseHandler {
 public:
  TBaseHandler(TTreeListviewBase* aOwner);
  virtual ~TBaseHandler() = default;
  TBaseHandler(const TBaseHandler&) = delete;
  TBaseHandler& operator=(const TBaseHandler&) = delete;

  TPoint ContentSize();
  const TRect& Bounds() const { return fBounds; }
  virtual void SetBounds(const TRect& Value) { fBounds = Value; }
  virtual void SetMousePos(const TPoint& Pos) { fMousePos = Pos; }
  TPoint MousePos() const { return fMousePos; }
  virtual void ItemDestroyed(TTreeListItemBase*) {}
  virtual void Paint() = 0;
  virtual void RecalcContentSize() { fContentSizeNeeded = true; }
  // Rows were only appended at the root's end: a layout that can extend what it keeps does.
  virtual void RowsAppended() { RecalcContentSize(); }
  // Rows the root lists may measure differently: a layout that can measure just them does.
  virtual void RowsRemeasure() { RecalcContentSize(); }
  virtual bool DoHintShow(TPoint, std::string& Text, TRect& HintRect);
  virtual void DoKeyDown(uint16_t&, TShiftState) {}
  virtual void DoMouseDown(TMouseButton Button, TShiftState Shift, int X, int Y);
  virtual void DoMouseMove(TShiftState, int X, int Y) { SetMousePos({X, Y}); }
  virtual void DoMouseUp(TMouseButton Button, TShiftState Shift, int X, int Y);
  virtual void DoDragDrop(TObject*, int X, int Y) { SetMousePos({X, Y}); }
  virtual void DoDragOver(TObject*, int X, int Y, TDragState, bool&) { SetMousePos({X, Y}); }
  TCursor Cursor() const { return fCursor; }

  TPoint MouseDownPos(TMouseButton B) const { return fMouseDownPos[Ix(B)]; }
  TPoint MouseDownScrollPos(TMouseButton B) const { return fMouseDownScrollPos[Ix(B)]; }
  bool MouseIsDown(TMouseButton B) const { return fMouseIsDown[Ix(B)]; }
  bool InBoundsOnMouseDown(TMouseButton B) const { return fInBoundsOnMouseDown[Ix(B)]; }

 protected:
  static size_t Ix(TMouseButton B) { return static_cast<size_t>(B); }
  virtual void CalcContentSize(TPoint& Size) = 0;
  TPoint fContentSize;
  bool fContentSizeNeeded = true;
  TRect fBounds;
  TPoint fMousePos{-1, -1};
  std::array<TPoint, 3> fMouseDownPos{};
  std::array<TPoint, 3> fMouseDownScrollPos{};
  std::array<bool, 3> fMouseIsDown{};
  TTreeListviewBase* fOwner;
  TCursor fCursor = 0;
  std::array<bool, 3> fInBoundsOnMouseDown{};
};

class TListItemsHandlerBase : public TBaseHandler {
 public:
  struct TItemPosInfo {
    TTreeListItemBase* Item = nullptr;
    TTreeListColumn* Column = nullptr;
    TRect Rect;
    TRect HintRect;
    bool HintRectContainsRects = false;
  };

  explicit TListItemsHandlerBase(TTreeListviewBase* aOwner);

  void SetMousePos(const TPoint& Pos) override;
  void SetBounds(const TRect& Value) override;
  void ItemDestroyed(TTreeListItemBase* aItem) override;
  void DoMouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void DoMouseMove(TShiftState Shift, int X, int Y) override;
  void DoMouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;

  virtual TTreeListColumn* GetColumnAt(int X);
  virtual int GetDefaultItemHeight() = 0;
  virtual bool GetExpandBtnPos(TTreeListItemBase* aItem, int aIndent, int& aLeft) = 0;
  virtual bool GetCheckboxRect(TTreeListItemBase* aItem, const TRect& aRowRect, TTreeListColumn* aColumn,
                               int aIndent, TRect& aRect) = 0;
  virtual bool GetImagePos(TTreeListItemBase* aItem, TTreeListColumn* aColumn, int aIndent, int& aLeft) = 0;
  virtual void PaintItemOwnerDraw(TTreeListItemBase* aItem, const TRect& aRowRect, int aIndent);
  virtual void SelectInRect(const TPoint& aFrom, const TPoint& aTo) = 0;
  virtual bool ContentSizeDependsOnControlSize() { return false; }
  // not handed: an items handler slot; the control's road marks what it answers
  virtual TTreeListItemBase* GetItemAt(int X, int Y) = 0;
  // not handed: an items handler slot; the control's road marks what it answers
  virtual void DropDataGetBestInsert(TObject* Source, TTreeListItemsBase*& aDropParent, int& aDropIndex) = 0;
  // not handed: an items handler slot; the control's road marks what it answers
  virtual void DropDataGetBestMove(TTreeListItemsBase*& aDropParent, int& aDropIndex, bool& aBeforeItem) = 0;
  virtual void GetAllItemsSize(bool aAllExpanded, bool aOnlyVisible, bool aNeedWidth, TPoint& aSize) = 0;
  virtual TRect GetItemRect(TTreeListItemBase* aItem, TDisplayCode aCode) = 0;
  virtual int GetVerticalScrollIncrement() = 0;
  virtual int GetColumnBestSize(TTreeListColumn*) { return -1; }

  int DefaultItemHeight() { return GetDefaultItemHeight(); }
  TTreeListItemBase* ItemUnderMouse() const { return HandOut(fItemInfoUnderMouse.Item); }
  const TItemPosInfo& ItemInfoUnderMouse() const { return fItemInfoUnderMouse; }
  bool IsInRectSelection();
  void DropDataSet(TTreeListItemsBase* aDropParent, int aDropIndex);
  TTreeListItemsBase* DropParent() const { return HandOut(fDropParent); }
  int DropIndex() const { return fDropIndex; }
  int UsedSubItemMargin(TTreeListItemsBase* aParent);
  bool HasExpandButtons();
  TPoint GetExpandBtnSize();
  int GetSubItemMargin(TTreeListItemsBase* aItems);
  int GetItemIndent(TTreeListItemBase* aItem);
  bool IsCheckboxAllowed(TTreeListItemBase* aItem, TTreeListColumn* aColumn);
  bool IsCheckboxEnabled(TTreeListItemBase* aItem, TTreeListColumn* aColumn);
  bool IsDoubleClick(uint64_t aFirstTime, const TPoint& aFirstPos, const TPoint& aPos);
  void UpdateItemUnderMouse(bool aForce);
  void UpdateHintRect(const TPoint& aMousePos, bool aItemChanged);
  void SelectExactly(const TTreeListItemBaseList& aItems);
  void SelectByKey(TTreeListItemBase* aItem, bool aShiftSelect, bool aCtrlSelect);
  void PaintSelectionRect();
  // The control's expand-button hook, else the plain button (filled with ShowLines).
  void PaintExpandButton(TCanvas& C, TTreeListItemBase* aItem, const TRect& aBtn, bool aSelected);
  int DrawTextLine(TCanvas& Canvas, const std::string& Text, TAlignment aHAlign, TTextLayout aVAlign, TRect aRect,
                   bool aCalcOnly);
  int DrawTextLines(TCanvas& Canvas, const std::string& Text, TAlignment aHAlign, TTextLayout aVAlign, TRect aRect,
                    bool aCalcOnly);
  TTreeListItemBase* MouseDownItem(TMouseButton B) const { return HandOut(fMouseDownItem[Ix(B)]); }
  // Paints one row through the application's data step and aPaint (its drawing steps). False
  // when a step freed the row or changed the layout (against aStamp): the paint stops there
  // and asks for another. The row's ignore-changes mark is undone also when a step throws.
  template <class Fn>
  bool PaintRow(TTreeListItemBase* aItem, uint64_t aStamp, Fn&& aPaint);
  // Called by the control when a column goes: pointers to it are dropped.
  void ColumnDestroyed(TTreeListColumn* Column);

 protected:
  void CalcContentSize(TPoint& Size) override;
  TRect ContentToClient(const TRect& R) const;
  // Pieces of PaintRow (the control's header is not included here).
  bool FetchesData() const;
  void FetchData(TTreeListItemBase* aItem);
  void Painted(TTreeListItemBase* aItem);
  void ReleaseData(TTreeListItemBase* aItem);
  bool PaintStale(TTreeListItemBase* aItem, uint64_t aStamp);
  bool CheckboxHit(TTreeListItemBase* Item, TTreeListColumn* Column, int Indent, int X, int Y,
                   TTreeListColumn*& HitColumn);

  int fBtnRightMargin = 5;
  int fDropIndex = -1;
  TTreeListItemsBase* fDropParent = nullptr;
  bool fIsDragAllowed = false;
  bool fIsRangeSelectAllowed = true;
  TItemPosInfo fItemInfoUnderMouse;
  TPoint fLastMouseDownPos;
  std::array<TTreeListItemBase*, 3> fMouseDownItem{};
  uint64_t fMouseDownTime = 0;
  bool fNeedItemSelectOnMouseUp = false;
  int fSubItemMarginAuto = 0;
  bool fCheckboxClickPending = false;  // a check box was clicked: the next item click is the only one
};

template <class Fn>
bool TListItemsHandlerBase::PaintRow(TTreeListItemBase* aItem, uint64_t aStamp, Fn&& aPaint) {
  // Its handlers may reload the rows: the row painted is held until its paint is over.
  const TRowHold<TTreeListItemBase> held(aItem);
  struct TIgnoring {
    TTreeListItemBase* Item = nullptr;
    ~TIgnoring() {
      if (Item) Item->IgnoreChangesEnd();
    }
  } ignoring;
  const bool fetched = FetchesData();
  if (fetched) {
    aItem->IgnoreChangesBegin();
    ignoring.Item = aItem;
    FetchData(aItem);
    if (PaintStale(aItem, aStamp)) return false;
  }
  Painted(aItem);
  aPaint();
  if (PaintStale(aItem, aStamp)) return false;
  if (fetched) ReleaseData(aItem);
  return true;
}

}  // namespace quor
