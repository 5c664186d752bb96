#pragma once
// The framework's owner-drawn tree and multi-column list control. It holds the item model,
// the columns and two handlers that do the drawing and mouse work (the header handler and the
// report or icon layout of the view style); it collects change reports, recomputes sizes and
// the scroll range, paints through an off-screen bitmap, routes input to the handlers, keeps
// the focused item and drives on-demand loading of item data.

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "controls/ScrollingControl.h"
#include "controls/RowRoads.h"
#include "controls/TreeListColumns.h"
#include "controls/TreeListEvents.h"
#include "controls/TreeListItems.h"
#include "controls/TreeListLoading.h"

namespace quor {

class TBaseHandler;
class TListItemsHandlerBase;
class TListHeaderHandler;
class TCustomImageList;
class TPopupMenu;
class TMenuItem;
class TBitmap;
class TTimer;
class TApplicationEvents;
struct TMsg;

enum class TTreelistviewStyle { tvsReport, tvsIcon };
using enum TTreelistviewStyle;
enum class TDragAreaHighlightMode { Disabled, DrawSingleLine, DrawRectangle };

constexpr uint32_t WM_TREELIST_REDRAW = WM_USER + 20;
constexpr uint32_t WM_TREELIST_LOADDATA = WM_USER + 21;
constexpr uint32_t WM_KEYDOWN_TREELIST = 0x0100;

class TTreeListviewBase : public TScrollingCustomControl {
 public:
  explicit TTreeListviewBase(TComponent* AOwner);
  // Makes the root collection of a control (derived views use their own root class).
  using TRootFactory = std::function<std::unique_ptr<TTreeListItemsRootBase>(TTreeListviewBase* View)>;
  TTreeListviewBase(TComponent* AOwner, const TRootFactory& RootFactory);
  ~TTreeListviewBase() override;
  std::string ClassName() const override { return "TTreeListviewBase"; }

  // ---- model, columns, handlers
  TTreeListItemsRootBase* Items() const { return fItems.get(); }
  TTreeListColumns* Columns() const { return fColumns.get(); }
  TTreeListColumn* AddColumn(const std::string& Caption, int Width);
  TListHeaderHandler* HeaderHandler();
  TListItemsHandlerBase* ItemsHandler();
  // One call into the control (paint, measure, data, hint, key, mouse, selection, check,
  // type-ahead, ...). What event handlers free meanwhile is taken out of every list at once: an
  // items handler replaced by a view-style change and columns (no longer in Columns()) are freed
  // when the outermost call returns; rows by their last holder (the call holds those it handed
  // to application code, see TTreeListItemBase::Deleted).
  class TCallScope {
   public:
    explicit TCallScope(TTreeListviewBase* View) : fView(View) {
      ++fView->fCallDepth;
      fView->fItems->EnterCall();
    }
    ~TCallScope();
    TCallScope(const TCallScope&) = delete;
    TCallScope& operator=(const TCallScope&) = delete;

   private:
    TTreeListviewBase* fView;
  };
  // A call into the control or a hold on it stands.
  bool InCall() const { return fCallDepth > 0 || Held(this); }
  // Frees the retired items handlers and parked columns once no call or hold stands.
  void FreeRetired();
  // The items handler for one call: `CallItemsHandler()->Paint()` keeps it alive until the
  // call returns, whatever the call's event handlers do to the view style.
  class TItemsHandlerCall {
   public:
    explicit TItemsHandlerCall(TTreeListviewBase* View) : fScope(View), fHandler(View->ItemsHandler()) {}
    TListItemsHandlerBase* operator->() const { return fHandler; }

   private:
    TCallScope fScope;
    TListItemsHandlerBase* fHandler;
  };
  TItemsHandlerCall CallItemsHandler() { return TItemsHandlerCall(this); }
  // Replaced items handlers still waiting to be freed (tests).
  size_t RetiredHandlerCount() const { return fRetiredHandlers.size(); }
  bool IsReportWithColumns() const;
  bool HeaderVisible() const;
  TCanvas& DrawCanvas();

  // ---- updates
  virtual void BeginUpdate();
  virtual void EndUpdate();
  bool IsUpdating() const { return fUpdateCount != 0; }
  void ChangeParts(TTreeListParts Parts);
  void RepaintControl() { ChangeParts(tlp::Repaint); }
  void SetBounds(int ALeft, int ATop, int AWidth, int AHeight) override;
  void UpdateLayout();

  // ---- items and positions
  TTreeListItemBase* GetItemAt(int X, int Y);
  TRect ItemDisplayRect(TTreeListItemBase* Item, TDisplayCode Code);
  TTreeListItemBase* ItemUnderMouse();
  TPoint ItemPositionGet(TTreeListItemBase* Item);
  void ItemPositionSet(TTreeListItemBase* Item, TPoint Value);
  void GetDropInsertPosition(TObject* Source, TTreeListItemsBase*& Items, int& Index);
  void GetDropMovePosition(TTreeListItemsBase*& Items, int& DstIndex);
  int GetAllItemsHeight(bool WithHeader, bool WithItems);
  void ScrollToItem(TTreeListItemBase* Item);
  TTreeListItemBase* FocusedItem() const { return HandOut(fFocusedItem); }
  void SetFocusedItem(TTreeListItemBase* Item);
  TTreeListItemBase* Selected() const { return HandOut(fItems->Selected()); }
  void SetSelected(TTreeListItemBase* Value) { fItems->SetSelected(Value); }
  TTreeListItemBase* MultiSelStartItem() const { return HandOut(fMultiSelStartItem); }
  void SetMultiSelStartItem(TTreeListItemBase* Item) { fMultiSelStartItem = Item; }
  int VisibleRowCount();
  int UsedSubItemMargin();
  TPoint CheckboxSize() const;

  // ---- on-demand item data
  // not handed: a per-row walk; the walk holds the rows it walks (RowParking.h)
  TTreeListItemEvent OnLoadItemData() const { return fOnLoadItemData; }
  void SetOnLoadItemData(TTreeListItemEvent Value);
  bool LoadItemDataOnlyForVisible() const { return fLoadItemDataOnlyForVisible; }
  void SetLoadItemDataOnlyForVisible(bool Value) { fLoadItemDataOnlyForVisible = Value; }
  int LoadItemDataMaxCoexistent() const { return fLoadItemDataMaxCoexistent; }
  void SetLoadItemDataMaxCoexistent(int Value);
  // Reports a finished load; only on the thread that created the control.
  void LoadItemInfoFinished(TTreeListItemBase* Item, bool Handled);
  void LoadPendingItemData();
  TItemPrioList* ItemPrioList() const { return fItemPrioList.get(); }
  void AddPaintedItem(TTreeListItemBase* Item) { fPaintedItems.insert(Item); }
  // The items handler stopped a paint at rows its data or drawing steps changed: another
  // paint follows (a couple of times in a row at most).
  void PaintStopped();
  // not handed: the control's own bookkeeping
  const std::unordered_set<TTreeListItemBase*>& PaintedItems() const { return fPaintedItems; }

  // ---- selection notices
  bool IsSelectionNotifySuppressed() const { return fIgnoreNotifySelected > 0; }
  void IgnoreSelectionNotifyBegin() { ++fIgnoreNotifySelected; }
  void IgnoreSelectionNotifyEnd() { --fIgnoreNotifySelected; }

  // ---- properties
  bool AlphaSort() const { return fAlphaSort; }
  void SetAlphaSort(bool Value);
  bool AutoComplete() const { return fAutoComplete; }
  void SetAutoComplete(bool Value) { fAutoComplete = Value; }
  unsigned AutoCompleteDelay() const { return fAutoCompleteDelay; }
  void SetAutoCompleteDelay(unsigned Value) { fAutoCompleteDelay = Value; }
  bool AutoSizeColumnOnSizeDblClick() const { return fAutoSizeColumnOnSizeDblClick; }
  void SetAutoSizeColumnOnSizeDblClick(bool Value) { fAutoSizeColumnOnSizeDblClick = Value; }
  bool CalcHScrollOnEmptyColumns() const { return fCalcHScrollOnEmptyColumns; }
  void SetCalcHScrollOnEmptyColumns(bool Value);
  TColor ColorBGSelected() const { return fColorBGSelected; }
  void SetColorBGSelected(TColor Value) { fColorBGSelected = Value; }
  TColor ColorBGSelectedFocused() const { return fColorBGSelectedFocused; }
  void SetColorBGSelectedFocused(TColor Value) { fColorBGSelectedFocused = Value; }
  TColor ColorDisabled() const { return fColorDisabled; }
  void SetColorDisabled(TColor Value) { fColorDisabled = Value; }
  TColor ColorGridLines() const { return fColorGridLines; }
  void SetColorGridLines(TColor Value) { fColorGridLines = Value; }
  TColor ColorLines() const { return fColorLines; }
  void SetColorLines(TColor Value);
  TColor ColorMouseSelectRect() const { return fColorMouseSelectRect; }
  void SetColorMouseSelectRect(TColor Value) { fColorMouseSelectRect = Value; }
  TColor ColorTextSelected() const { return fColorTextSelected; }
  void SetColorTextSelected(TColor Value) { fColorTextSelected = Value; }
  TColor ColorTextSelectedFocused() const { return fColorTextSelectedFocused; }
  void SetColorTextSelectedFocused(TColor Value) { fColorTextSelectedFocused = Value; }
  bool ColumnClick() const { return fColumnClick; }
  void SetColumnClick(bool Value) { fColumnClick = Value; }
  TFont& ColumnsFont() { return *fColumnsFont; }
  int ColumnsFixed() const { return fColumnsFixed; }
  void SetColumnsFixed(int Value);
  TCustomImageList* ColumnsImageList() const { return fColumnsImageList; }
  void SetColumnsImageList(TCustomImageList* Value);
  const std::string& ColumnsLineBreak() const { return fColumnsLineBreak; }
  void SetColumnsLineBreak(const std::string& Value);
  int ColumnTrackWidthMin() const { return fColumnTrackWidthMin; }
  void SetColumnTrackWidthMin(int Value) { fColumnTrackWidthMin = Value; }
  int DefaultCheckboxColumn() const { return fDefaultCheckboxColumn; }
  void SetDefaultCheckboxColumn(int Value) { fDefaultCheckboxColumn = std::max(-1, Value); }
  int DragDistance() const { return fDragDistance; }
  TDragAreaHighlightMode DragAreaHighlightMode() const { return fDragAreaHighlightMode; }
  void SetDragAreaHighlightMode(TDragAreaHighlightMode Value) { fDragAreaHighlightMode = Value; }
  bool FullDrag() const { return fFullDrag; }
  void SetFullDrag(bool Value) { fFullDrag = Value; }
  bool HideFocused() const { return fHideFocused; }
  void SetHideFocused(bool Value);
  bool HideSelection() const { return fHideSelection; }
  void SetHideSelection(bool Value) { fHideSelection = Value; }
  TCustomImageList* ImageList() const { return fImageList; }
  void SetImageList(TCustomImageList* Value);
  TCustomImageList* LargeImages() const { return fLargeImages; }
  void SetLargeImages(TCustomImageList* Value);
  // Image lists given by handle: a wrapping list of the control shows the pictures of the list
  // with that handle; 0 removes the image list.
  uintptr_t ImageListHandle() const;
  void SetImageListHandle(uintptr_t Value);
  uintptr_t LargeImagesHandle() const;
  void SetLargeImagesHandle(uintptr_t Value);
  int ItemHeight() const { return fItemHeight; }
  void SetItemHeight(int Value);
  int ItemHeightMin() const { return fItemHeightMin; }
  void SetItemHeightMin(int Value);
  // Tile sizes of the icon view (0: the default tile size; the height falls back to ItemHeight,
  // the widths to ItemWidth). They belong to the control, so a change of view style keeps them.
  int ItemHeightIconOnly() const { return fItemHeightIconOnly; }
  void SetItemHeightIconOnly(int Value);
  int ItemWidth() const { return fItemWidth; }
  void SetItemWidth(int Value);
  int ItemWidthIconOnly() const { return fItemWidthIconOnly; }
  void SetItemWidthIconOnly(int Value);
  // List-view compatibility: changing the root's row count first creates the window.
  bool CompatibilityToListView() const { return fCompatibilityToListView; }
  void SetCompatibilityToListView(bool Value) { fCompatibilityToListView = Value; }
  bool IsDestroyingControl() const { return fDestroyingControl; }
  int ItemsBottomSpace() const { return fItemsBottomSpace; }
  bool LastColumnFull() const { return fLastColumnFull; }
  void SetLastColumnFull(bool Value) { fLastColumnFull = Value; }
  bool MultiSelect() const { return fItems->MultiSelect(); }
  void SetMultiSelect(bool Value) { fItems->SetMultiSelect(Value); }
  TTreeMultiSelectStyle MultiSelectStyle() const { return fItems->MultiSelectStyle(); }
  void SetMultiSelectStyle(TTreeMultiSelectStyle Value) { fItems->SetMultiSelectStyle(Value); }
  bool NotifyChangSelectionDuringMousRect() const { return fNotifyChangSelectionDuringMousRect; }
  void SetNotifyChangSelectionDuringMousRect(bool Value) { fNotifyChangSelectionDuringMousRect = Value; }
  bool OwnerData() const { return fOwnerData; }
  void SetOwnerData(bool Value) { fOwnerData = Value; }
  bool OwnerDraw() const { return fOwnerDraw; }
  void SetOwnerDraw(bool Value) { fOwnerDraw = Value; }
  bool ShowColumnHeaders() const { return fShowColumnHeaders; }
  void SetShowColumnHeaders(bool Value);
  bool ShowContentIfScrollbarsHidden() const { return fShowContentIfScrollbarsHidden; }
  void SetShowContentIfScrollbarsHidden(bool Value);
  bool HideScrollbarsOnMouseOut() const { return fHideScrollbarsOnMouseOut; }
  void SetHideScrollbarsOnMouseOut(bool Value);
  bool ShowScrollbarsForHiddenHeader() const { return fShowScrollbarsForHiddenHeader; }
  void SetShowScrollbarsForHiddenHeader(bool Value);
  // Shows the scroll bars while the cursor (screen point) lies on the control, with
  // HideScrollbarsOnMouseOut; without a known cursor they follow the property alone.
  void UpdateScrollbarVisibility(const TPoint* CursorScreenPos = nullptr);
  // The application's messages as the control sees them (every mouse move of the application).
  void AppMessage(TMsg& Msg, bool& Handled);
  // Scales the column widths (not auto-sized ones) and, when asked, the columns font by M/D.
  void ChangeScale(int M, int D, bool ScaleFont = true);
  double ScalingFactor() const { return fScalingFactor; }
  bool ScaleColumnsFont() const { return fScaleColumnsFont; }
  bool ShowExpandBtns() const { return fShowExpandBtns; }
  void SetShowExpandBtns(bool Value);
  bool ShowGridLines() const { return fShowGridLines; }
  void SetShowGridLines(bool Value);
  bool ShowItemCheckbox() const { return fShowItemCheckbox; }
  void SetShowItemCheckbox(bool Value);
  bool ShowItemHints() const { return fShowItemHints; }
  void SetShowItemHints(bool Value) { fShowItemHints = Value; }
  bool ShowLines() const { return fShowLines; }
  void SetShowLines(bool Value);
  bool ShowPopupColumnVisibility() const { return fShowPopupColumnVisibility; }
  void SetShowPopupColumnVisibility(bool Value) { fShowPopupColumnVisibility = Value; }
  int SortColumn() const { return fSortColumn; }
  void SetSortColumn(int Value);
  bool SortUp() const { return fSortUp; }
  void SetSortUp(bool Value);
  bool SortOnColumnClick() const { return fSortOnColumnClick; }
  void SetSortOnColumnClick(bool Value) { fSortOnColumnClick = Value; }
  int SubItemMargin() const { return fSubItemMargin; }
  void SetSubItemMargin(int Value);
  bool TouchOptimized() const { return fTouchOptimized; }
  void SetTouchOptimized(bool Value) { fTouchOptimized = Value; }
  bool UseFollowingColumnsIfEmpty() const { return fUseFollowingColumnsIfEmpty; }
  void SetUseFollowingColumnsIfEmpty(bool Value) { fUseFollowingColumnsIfEmpty = Value; }
  TTreelistviewStyle ViewStyle() const { return fViewStyle; }
  void SetViewStyle(TTreelistviewStyle Value);
  int ScrollIncrementY() const { return fScrollIncrementY; }
  void SetScrollIncrementY(int Value);

  // ---- sorting, checks, look-up, menus, hints
  void Sort() { DoSort(true); }
  void ToggleCheckedForSelected() { ToggleChecks(false); }
  void ToggleChecks(bool ViaClick);
  virtual TTreeListItemBase* LookUp(const std::string& Text);
  // Cancels the current hint; unless Stop, the hint at the cursor is evaluated again.
  void UpdateHint(bool Stop);
  // The hint text the control shows now (empty: none).
  const std::string& CurrentHint() const { return fCurrentHint; }
  // Shows the hint for a client point as the hint machinery does (empty text: no hint).
  void ShowHintAt(TPoint P, TPoint ScreenPos);
  // Runs the typing look-up now (what the look-up timer does when it fires).
  void AutoCompleteTimerFired();
  const std::string& AutoCompleteText() const { return fAutoCompleteText; }
  // The context menu for a client point (both negative: asked by the keyboard); the menu that
  // would pop up is left in the control's menus.
  void DoContextPopup(TPoint MousePos, bool& Handled);
  // The context menu as the platform asks for it: DoContextPopup, then the menu pops up at
  // ContextPopupPosition when it was handled and has entries.
  void PopupContextMenu(TPoint MousePos);
  TPoint ContextPopupPosition(TPoint MousePos);
  TPopupMenu* AutoPopup() const { return fAutoPopup.get(); }
  TPopupMenu* AutoPopupColumns() const { return fAutoPopupColumns.get(); }
  bool GetHintAt(TPoint P, std::string& Text, TRect& HintRect) override;

  // ---- hooks (overridable; most fire the event of the same name)
  virtual void FillColumnVisibilityMenu(TPopupMenu* Menu);
  virtual void DoChangeSelection();
  virtual void DoCheckboxClick(TTreeListItemBase* Item, TTreeListColumn* Column);
  virtual void DoColumnClick(TTreeListColumn* Column);
  virtual void DoColumnPopup(TTreeListColumn* Column, TPopupMenu* Menu, bool& Handled);
  virtual void DoGetColumnHint(TTreeListColumn* Column, std::string& Text);
  virtual void DoColumnMove(TTreeListColumn* Column, int NewSortIndex, bool& Allowed);
  virtual void DoColumnRightClick(TTreeListColumn* Column);
  virtual void DoColumnAutoSize(TTreeListColumn* Column);
  virtual void DoCompare(TTreeListItemBase* Item1, TTreeListItemBase* Item2, int& Result);
  virtual void DoCustomDrawItem(TTreeListItemBase* Item, TCanvas& Canvas, const TRect& Rect, bool& DoDefault);
  virtual void AdjustExpandButtonSize(TPoint&) {}
  virtual void DoDrawExpandButton(TTreeListItemBase*, TCanvas&, bool& /*Handled*/, const TRect&) {}
  virtual void DoFocusedItemChanged() {}
  virtual void DoGetCellBGColor(TTreeListItemBase* Item, TTreeListColumn* Column, TColor& Color);
  virtual void DoGetDropPosition(TObject* Source, TTreeListItemsBase*& Items, int& Index);
  virtual void DoGetSubItemMargin(TTreeListItemsBase* Items, int& Value);
  virtual bool DoImageClick(TTreeListItemBase* Item, TTreeListColumn* Column);
  virtual void DoIsDragAllowed(TTreeListItemBase* Item, bool& Allow);
  virtual void DoItemCreated(TTreeListItemBase* Item);
  virtual void DoData(TTreeListItemBase* Item);
  virtual void DoDeletion(TTreeListItemBase* Item);
  virtual void DoOwnerDrawItem(TTreeListItemBase*, const TRect&, int /*Indent*/) {}
  virtual void DoItemDblClick(TTreeListItemBase* Item);
  virtual void DoItemDrawExtraContent(TTreeListItemBase* Item, TCanvas& Canvas, TTreeListColumn* Column, TRect& Rect);
  virtual void DoItemClick(TTreeListItemBase* Item);
  virtual void DoGetItemHint(TTreeListItemBase* Item, TTreeListColumn* Column, std::string& Text);
  virtual void DoItemRightClick(TTreeListItemBase* Item);
  // The view's row checks, asked by its root.
  void DoIsFocusAllowed(TTreeListItemBase* Item, bool& Allow);
  void DoIsSelectAllowed(TTreeListItemBase* Item, bool& Allow);
  virtual void DoSetExpanded(TTreeListItemBase*, bool& /*Allow*/) {}
  virtual void DoAutoPopupItems(TTreeListItemBase* Item, TPopupMenu* Menu, bool& Handled);
  virtual void DoIsCheckboxAllowed(TTreeListItemBase* Item, TTreeListColumn* Column, bool& Result);
  virtual void DoIsCheckboxEnabled(TTreeListItemBase* Item, TTreeListColumn* Column, bool& Result);
  virtual void IsLookUpMatch(const std::string& Text, TTreeListItemBase* Item, bool& Match);
  virtual void DoMeasureItem(TTreeListItemBase* Item, int& Height);
  virtual void DoSort(bool Force);
  virtual void DoSortBegin();
  virtual void DoSortEnd();
  virtual void DoChangeViewStyle();
  virtual bool HasDataEvent() const { return static_cast<bool>(OnData); }
  virtual bool IsCellEmpty(TTreeListItemBase* Item, TTreeListColumn* Column);
  virtual void DoSetSelected(TTreeListItemBase* Item);
  // The icon layout's group-row decision, asked before the item's own AdjustIsArea.
  virtual void DoAdjustIsArea(TTreeListItemBase*, bool& /*Result*/) {}

  // ---- input
  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void MouseMove(TShiftState Shift, int X, int Y) override;
  // Every key-down enters here: one arriving while another is handled is dropped (Key 0), and
  // view-style changes wait until the key is handled. Descendants extend HandleKeyDown.
  void KeyDown(uint16_t& Key, TShiftState Shift) final;
  void KeyPress(char16_t& Key) override;
  void DragOver(TObject* Source, int X, int Y, TDragState State, bool& Accept) override;
  void DragDrop(TObject* Source, int X, int Y) override;
  // A started drag takes the mouse-up; its end also ends the mouse-down hold of view styles.
  void DoEndDrag(TObject* Target, int X, int Y) override;
  // Losing the focus (a modal dialog opened from a handler) also ends the mouse-down hold.
  void DoExit() override;
  void MouseLeft();
  // Test entry: a mouse-up window message while the button may still be down (the handlers
  // send one after a check-box click).
  bool PrimaryButtonDown() const;

  // ---- events
  // A handler may reload the rows or the columns, open a modal dialog or throw: rows and
  // columns it frees are kept until the control's outermost call returns, and an exception
  // reaches the caller with the control usable. Freeing the control itself from inside one
  // of its handlers stays the caller's error: a form closes with Release, which frees it
  // after the handler has returned.
  THanded<TTreeListItemPopupEvent> OnAutoPopupItems;
  TNotifyEvent OnChangeSelection;
  TNotifyEvent OnChangeViewStyle;
  THanded<TTreeListItemColumnEvent> OnCheckboxClick;
  TTreeListColumnEvent OnColumnClick;
  TTreeListColumnMoveEvent OnColumnMove;
  TTreeListColumnEvent OnColumnRightClick;
  // held while it runs (TCompared, RowRoads.h)
  TCompared<TTreeListItemCompareEvent> OnColumnSortCompare;
  // held while it runs and while the walk that calls it runs (TWalked, RowRoads.h)
  TWalked<TTreeListItemDrawEvent> OnCustomDrawItem;
  // held while it runs and while the walk that calls it runs (TWalked, RowRoads.h)
  TWalked<TTreeListItemEvent> OnData;
  // not handed: a per-row walk; the walk holds the rows it walks (RowParking.h)
  TTreeListItemEvent OnDeletion;
  // held while it runs and while the walk that calls it runs (TWalked, RowRoads.h)
  TWalked<TTreeListItemColumnColEvent> OnGetCellBGColor;
  TTreeListColumnTextEvent OnGetColumnHint;
  THanded<TTreeListItemInsertEvent> OnGetDropPosition;
  // held while it runs and while the walk that calls it runs (TWalked, RowRoads.h)
  TWalked<TTreeListItemColumnTextEvent> OnGetItemHint;
  // not handed: a per-row walk; the walk holds the rows it walks (RowParking.h)
  TTreeListItemsGetIntEvent OnGetSubItemMargin;
  THanded<TTreeListItemColumnEvent> OnImageClick;
  // held while it runs and while the walk that calls it runs (TWalked, RowRoads.h)
  TWalked<TTreeListItemCheckColumnEvent> OnIsCheckboxAllowed;
  // held while it runs and while the walk that calls it runs (TWalked, RowRoads.h)
  TWalked<TTreeListItemCheckColumnEvent> OnIsCheckboxEnabled;
  THanded<TTreeListItemCheckEvent> OnIsDragAllowed;
  // held while it runs and while the walk that calls it runs (TWalked, RowRoads.h)
  TWalked<TTreeListItemCheckEvent> OnIsFocusAllowed;
  // held while it runs and while the walk that calls it runs (TWalked, RowRoads.h)
  TWalked<TTreeListItemCheckEvent> OnIsSelectAllowed;
  THanded<TTreeListItemEvent> OnItemClick;
  THanded<TTreeListItemEvent> OnItemDblClick;
  // held while it runs and while the walk that calls it runs (TWalked, RowRoads.h)
  TWalked<TTreeListItemColumnDrawEvent> OnItemDrawExtraContent;
  THanded<TTreeListItemEvent> OnItemRightClick;
  // held while it runs and while the walk that calls it runs (TWalked, RowRoads.h)
  TWalked<TTreeListItemMeasureEvent> OnMeasureItem;
  THanded<TTreeListItemEvent> OnSetSelected;
  TNotifyEvent OnSortBegin;
  TNotifyEvent OnSortEnd;

  // The last hint the control decided (for the hint entry and tests).
  bool HasHintFor(TPoint P) { std::string t; TRect r; return GetHintAt(P, t, r) && !t.empty(); }

 protected:
  virtual void HandleKeyDown(uint16_t& Key, TShiftState Shift);
  void Paint() override;
  // The whole window is painted from the off-screen bitmap: no background fill first.
  void PaintWindow(TCanvas&) override { Paint(); }
  QWidget* CreateWidget(QWidget* ParentWidget) override;
  void CreateWnd() override;
  void WndProc(TMessage& Message) override;
  void GetContentClientRect(TRect& R) override;
  int GetPageHeight() override;
  void CalcContentSize(TPoint& Size) override;
  void ClampScrollPos(TPoint& Pos, bool Setting) override;
  void FontChanged() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  friend class TListItemsHandlerBase;
  friend class TListHeaderHandler;
  friend class TTreeListItemsRootBase;
  void ItemFreed(TTreeListItemBase* Item);
  void HandleItemUpdate(TTreeListItemBase* Item);
  void QueueAllItems();
  void RefreshScrollStep();
  void FillSortLevelData(TTreeListItemsBase* Items);
  void ColumnMenuItemClick(TObject* Sender);
  void ApplyViewStyle();
  // Counts a hold on view-style changes; the outermost release applies a waiting change.
  void HoldViewStyle() { ++fViewStyleLockCount; }
  void ReleaseViewStyle();
  // Runs F as one call with view-style changes held. A change asked for meanwhile is applied
  // afterwards, also when F throws; an exception from applying it (OnChangeViewStyle,
  // OnLoadItemData) reaches the caller.
  template <class Fn>
  void WithViewStyleHeld(Fn&& F) {
    TCallScope call(this);
    const TUpdateDepths depths = UpdateDepths();
    HoldViewStyle();
    try {
      F();
    } catch (...) {
      CloseUpdatesTo(depths);
      ReleaseViewStyle();
      throw;
    }
    ReleaseViewStyle();
  }
  // The updates open on entry to a call; a throwing handler's call closes what it left open.
  struct TUpdateDepths {
    int View;
    int Items;
  };
  TUpdateDepths UpdateDepths() const { return {fUpdateCount, fItems->UpdateDepth()}; }
  void CloseUpdatesTo(const TUpdateDepths& Depths);
  // Ends the hold taken at mouse down (at mouse up, or when the button was released unseen).
  void EndMouseHold();
  bool AnyButtonDown() const;
  // The mouse buttons the application's messages (any window's) left down.
  void TrackAppButtons(const TMsg& Msg);

  bool fAlphaSort = false;
  bool fSorting = false;  // a sort runs: one asked for meanwhile waits for the next change
  bool fAutoComplete = false;
  unsigned fAutoCompleteDelay = 500;
  std::string fAutoCompleteText;
  uint64_t fAutoCompleteLastKey = 0;
  std::unique_ptr<TTimer> fAutoCompleteTimer;
  std::unique_ptr<TPopupMenu> fAutoPopup;
  std::unique_ptr<TPopupMenu> fAutoPopupColumns;
  bool fAutoSizeColumnOnSizeDblClick = true;
  bool fCalcHScrollOnEmptyColumns = false;
  std::thread::id fCreateThreadID;
  bool fColumnClick = true;
  bool fCompatibilityToListView = false;
  int fDragDistance = 5;
  TBitmap* fDrawImg = nullptr;
  std::unique_ptr<TBitmap> fPaintBuffer;  // kept between paints, resized with the control
  bool fFullDrag = false;
  TColor fColorBGSelected = clInactiveCaption;
  TColor fColorBGSelectedFocused = clHighlight;
  TColor fColorDisabled = clWindow;
  TColor fColorGridLines = clSilver;
  TColor fColorLines = clGray;
  TColor fColorMouseSelectRect = 0xFF9933;
  TColor fColorTextSelected = clInactiveCaptionText;
  TColor fColorTextSelectedFocused = clHighlightText;
  std::unique_ptr<TTreeListColumns> fColumns;
  int fColumnsFontHeight = 0;
  int fColumnsFixed = 0;
  std::unique_ptr<TFont> fColumnsFont;
  TCustomImageList* fColumnsImageList = nullptr;
  std::string fColumnsLineBreak;
  int fColumnTrackWidthMin = 5;
  int fDefaultCheckboxColumn = -1;
  TTreeListItemBase* fFocusedItem = nullptr;
  std::unique_ptr<TListHeaderHandler> fHeaderHandler;
  bool fHideFocused = true;
  bool fHideScrollbarsOnMouseOut = false;
  std::string fCurrentHint;
  bool fEvaluatingHint = false;
  bool fShowScrollbarsForHiddenHeader = false;
  bool fScaleColumnsFont = false;
  double fScalingFactor = 1.0;
  std::unique_ptr<TApplicationEvents> fAppEvnts;
  bool fHideSelection = false;
  int fIgnoreNotifySelected = 0;
  std::unique_ptr<TTreeListItemsRootBase> fItems;
  TCustomImageList* fImageList = nullptr;
  std::unique_ptr<TCustomImageList> fImageListDummy;
  TCustomImageList* fLargeImages = nullptr;
  std::unique_ptr<TCustomImageList> fLargeImagesDummy;
  int fItemHeight = 0;
  int fItemHeightMin = 17;
  int fItemHeightIconOnly = 0;
  int fItemsBottomSpace = 5;
  int fItemWidth = 0;
  int fItemWidthIconOnly = 0;
  std::unique_ptr<TListItemsHandlerBase> fItemsHandler;
  bool fLastColumnFull = true;
  TPoint fLastMouseMovePos{-1, -1};
  bool fLoadItemDataOnlyForVisible = false;
  int fLoadItemDataMaxCoexistent = 0;
  bool fNeedRedrawPosted = false;
  bool fNotifyChangSelectionDuringMousRect = false;
  bool fOwnerData = false;
  bool fOwnerDraw = false;
  int fScrollIncrementY = 0;
  TTreeListItemBase* fScrollToItem = nullptr;
  bool fShowPopupColumnVisibility = false;
  bool fShowContentIfScrollbarsHidden = true;
  bool fShowColumnHeaders = true;
  bool fShowExpandBtns = true;
  bool fShowGridLines = false;
  TDragAreaHighlightMode fDragAreaHighlightMode = TDragAreaHighlightMode::Disabled;
  bool fShowItemCheckbox = false;
  bool fShowItemHints = false;
  bool fShowLines = false;
  int fSortColumn = -1;
  bool fSortUp = true;
  bool fSortOnColumnClick = true;
  int fSubItemMargin = -1;
  bool fTouchOptimized = false;
  int fUpdateCount = 0;
  TTreeListParts fUpdateParts = 0;
  bool fUseFollowingColumnsIfEmpty = false;
  TTreelistviewStyle fViewStyle = tvsReport;
  TTreeListItemEvent fOnLoadItemData;
  bool fInWMKeyDown = false;
  std::unique_ptr<TItemPrioList> fItemPrioList;
  TTreeListItemBase* fMultiSelStartItem = nullptr;
  std::unordered_set<TTreeListItemBase*> fPaintedItems;
  TTreelistviewStyle fNewViewStyle = tvsReport;
  int fViewStyleLockCount = 0;
  bool fMouseHold = false;
  uint8_t fAppButtons = 0;  // left 1, right 2, middle 4
  int fCallDepth = 0;
  std::vector<size_t> fRetiredQueued;  // hold depths at whose end FreeRetired runs again
  std::vector<std::unique_ptr<TListItemsHandlerBase>> fRetiredHandlers;
  bool fDestroyingControl = false;
  bool fPrimaryDown = false;
  bool fPaintStopped = false;
  int fStoppedPaints = 0;
  bool fInLoadPending = false;
  bool fLoadPosted = false;
};

// Unit start: registers the form translator's hook for the control (application font on the
// control and its header font; column i's caption under "<Name>.COLUMNS<i>.CAPTION").
void InitializeTreeListViewUnit();

}  // namespace quor
