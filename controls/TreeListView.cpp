/*
 * The control stands between a model of rows, a set of columns and two handlers, one for the
 * header and one for the rows, which do the layout, the drawing and the input. Changes are
 * reported as bits to ChangeParts, which gathers them while an update is open and otherwise
 * measures, lays out, sorts, scrolls and notifies in a fixed order, then posts one redraw. Paint
 * draws into an off-screen bitmap with an update open, so what its handlers change is worked off
 * afterwards. The view style decides the kind of row handler; a change waits until running input
 * is over, and the replaced handler lives on until no call can still be inside it.
 */
#include "controls/TreeListView.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QToolTip>
#include <QWidget>
#include <algorithm>
#include <stdexcept>

#include "base/Basics.Colors.h"
#include "base/Basics.Screen.h"
#include "controls/ScrollingWidget.h"
#include "controls/TreeListIcon.h"
#include "controls/TreeListPaint.h"
#include "forms/QuorForm.h"
#include "controls/TreeListReport.h"
#include "platform/ui/NestedLoop.h"
#include "platform/ui/AppEvnts.h"
#include "platform/ui/DragDrop.h"
#include "platform/ui/SystemMetrics.h"
#include "platform/ui/Environment.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/ImgList.h"
#include "platform/ui/Menus.h"
#include "platform/ui/QtBridge.h"
#include "platform/ui/UiThread.h"

namespace quor {

TTreeListviewBase::TTreeListviewBase(TComponent* AOwner) : TTreeListviewBase(AOwner, nullptr) {}

// A null factory, or one that returns null, gives the default root. The events are wired before
// SetBounds, because that call already reports a size change and so creates the row handler and
// measures. Reports that come before fItems exists are dropped by the tests in SetBounds,
// FontChanged and ClampScrollPos.
TTreeListviewBase::TTreeListviewBase(TComponent* AOwner, const TRootFactory& RootFactory)
    : TScrollingCustomControl(AOwner), fCreateThreadID(std::this_thread::get_id()) {
  SetParentColor(false);
  SetColor(clWindow);
  SetShowHint(true);
  SetTabStop(true);
  fColumns = std::make_unique<TTreeListColumns>(this);
  fColumns->OnChange = [this](TObject*, TTreeListParts p) { ChangeParts(p); };
  fColumns->OnColumnFreeing = [this](TTreeListColumn* c) {
    // Retired row handlers are told as well: after a style change one may still be running further
    // up the stack with a pointer to this column.
    if (fHeaderHandler) fHeaderHandler->ColumnDestroyed(c);
    if (fItemsHandler) fItemsHandler->ColumnDestroyed(c);
    for (auto& h : fRetiredHandlers) h->ColumnDestroyed(c);
  };
  if (RootFactory) fItems = RootFactory(this);
  if (!fItems) fItems = std::make_unique<TTreeListItemsRoot>(this);
  fItems->OnCompare().push_back([this](TObject*, TTreeListItemBase* a, TTreeListItemBase* b, int& r) { DoCompare(a, b, r); });
  fItems->OnBeginUpdate = [this](TObject*) { BeginUpdate(); };
  fItems->OnEndUpdate = [this](TObject*) { EndUpdate(); };
  fItems->OnChange = [this](TObject*, TTreeListParts p) { ChangeParts(p); };
  // The root asks the view's own row checks itself (DoIsFocusAllowed, DoIsSelectAllowed,
  // DoSetExpanded): its events stay free for application code.
  fItems->OnSetSelected = [this](TObject*, TTreeListItemBase* i) { DoSetSelected(i); };
  fItems->OnSortBegin = [this](TObject*) { DoSortBegin(); };
  fItems->OnSortEnd = [this](TObject*) { DoSortEnd(); };
  fItems->OnSortLevelBegin = [this](TObject*, TTreeListItemsBase* l) { FillSortLevelData(l); };
  fItems->OnItemCreate = [this](TObject*, TTreeListItemBase* i) { DoItemCreated(i); };
  fItems->OnItemFree = [this](TObject*, TTreeListItemBase* i) { ItemFreed(i); };
  fItems->OnItemUpdate = [this](TObject*, TTreeListItemBase* i) { HandleItemUpdate(i); };
  fAutoCompleteTimer = std::make_unique<TTimer>(nullptr);
  SetBelongsTo(fAutoCompleteTimer.get(), this);
  fAutoCompleteTimer->SetEnabled(false);
  fAutoCompleteTimer->SetInterval(fAutoCompleteDelay);
  fAutoCompleteTimer->SetOnTimer([this](TObject*) { AutoCompleteTimerFired(); });
  fColumnsFont = std::make_unique<TFont>();
  fColumnsFont->OnChange = [this](TObject*) {
    // Remembers that the height of the columns font was changed on its own. ChangeScale reads this
    // mark while the form loads to decide whether this font is scaled too.
    if (fColumnsFont->Height() != fColumnsFontHeight) {
      fColumnsFontHeight = fColumnsFont->Height();
      fScaleColumnsFont = true;
    }
    ChangeParts(tlp::HeaderSize);
  };
  fImageListDummy = std::make_unique<TCustomImageList>(nullptr);
  fImageListDummy->SetDrawingStyle(dsTransparent);
  fLargeImagesDummy = std::make_unique<TCustomImageList>(nullptr);
  fLargeImagesDummy->SetDrawingStyle(dsTransparent);
  // Fixed sizes are given for 96 pixels per inch.
  fItemHeightMin = ScaleByDpi(17);
  fItemsBottomSpace = ScaleByDpi(5);
  fDragDistance = ScaleByDpi(5);
  fColumnTrackWidthMin = ScaleByDpi(5);
  SetBounds(Left(), Top(), 100, 200);
  fAppEvnts = std::make_unique<TApplicationEvents>(nullptr);
  SetBelongsTo(fAppEvnts.get(), this);
  fAppEvnts->OnMessage = [this](TMsg& Msg, bool& Handled) { AppMessage(Msg, Handled); };
}

// The order matters. Application messages and the timer go first, so neither calls into a
// half-destroyed control. fDestroyingControl then silences ChangeParts and EndUpdate. Clear runs
// while OnItemFree is still set, so the handlers forget each row, but OnDeletion is already empty
// and application code is not called. The handlers go before the columns and rows they point to.
TTreeListviewBase::~TTreeListviewBase() {
  fAppEvnts.reset();
  SetOnLoadItemData(nullptr);
  fAutoCompleteTimer.reset();
  OnDeletion = nullptr;
  fDestroyingControl = true;
  fItems->OnChange = nullptr;
  fItems->OnIsFocusAllowed = nullptr;
  fItems->OnIsSelectAllowed = nullptr;
  fItems->OnSetSelected = nullptr;
  fItems->OnBeginUpdate = nullptr;
  fItems->OnEndUpdate = nullptr;
  fItems->Clear();
  fItems->OnItemFree = nullptr;
  fHeaderHandler.reset();
  fItemsHandler.reset();
  fRetiredHandlers.clear();
  fAutoPopup.reset();
  fAutoPopupColumns.reset();
  fColumns->OnColumnFreeing = nullptr;
  fColumns->OnChange = nullptr;
  fColumns.reset();
  fItems.reset();
}

TTreeListColumn* TTreeListviewBase::AddColumn(const std::string& Caption, int Width) {
  fColumns->BeginUpdate();
  TTreeListColumn* c = fColumns->Add();
  c->SetCaption(Caption);
  c->SetWidth(Width);
  fColumns->EndUpdate();
  return c;
}

TListHeaderHandler* TTreeListviewBase::HeaderHandler() {
  if (!fHeaderHandler) fHeaderHandler = std::make_unique<TListHeaderHandler>(this);
  return fHeaderHandler.get();
}

// Scopes nest, and the one that brings the depth to zero frees what was retired meanwhile.
// LeaveCall follows for every scope, after the handlers are gone.
TTreeListviewBase::TCallScope::~TCallScope() {
  if (--fView->fCallDepth == 0) fView->FreeRetired();
  fView->fItems->LeaveCall();
}

// Retired handlers and parked columns may still be in use by code further up the stack. Inside a
// call scope nothing happens, since the last scope calls here again. Under a hold the work is
// queued for the hold's end. Otherwise both are freed at once.
void TTreeListviewBase::FreeRetired() {
  if (fCallDepth > 0) return;
  if (!Held(this)) {
    fRetiredHandlers.clear();
    fColumns->FreeParked();
    return;
  }
  const size_t depth = HoldCount();
  if (fRetiredHandlers.empty() && fColumns->ParkedCount() == 0) return;
  // One callback per hold depth is enough. Queued at depth 2, a second request at depth 2 returns
  // here; when the callback runs it strikes out the 2 and tries again, and if an outer hold
  // remains it queues itself under that depth.
  if (std::find(fRetiredQueued.begin(), fRetiredQueued.end(), depth) != fRetiredQueued.end()) return;
  fRetiredQueued.push_back(depth);
  AfterHold(
      [this, depth] {
        std::erase(fRetiredQueued, depth);
        FreeRetired();
      },
      AliveToken());
}

// Creates the handler for the current style on first use. ApplyViewStyle leaves fItemsHandler
// empty, so the next caller gets the new kind from here; a pointer kept across a style change
// would still be the old one. Styles other than tvsIcon use the report layout.
TListItemsHandlerBase* TTreeListviewBase::ItemsHandler() {
  if (!fItemsHandler) {
    if (fViewStyle == tvsIcon)
      fItemsHandler = std::make_unique<TListItemsHandlerVSIcon>(this);
    else
      fItemsHandler = std::make_unique<TListItemsHandlerVSReport>(this);
  }
  return fItemsHandler.get();
}

bool TTreeListviewBase::IsReportWithColumns() const { return fViewStyle == tvsReport && fColumns->Count() > 0; }
bool TTreeListviewBase::HeaderVisible() const { return fShowColumnHeaders && IsReportWithColumns(); }

TCanvas& TTreeListviewBase::DrawCanvas() {
  // While painting the off-screen bitmap's canvas; otherwise a measuring canvas.
  if (fDrawImg) return fDrawImg->Canvas();
  return Canvas();
}

TPoint TTreeListviewBase::CheckboxSize() const { return quor::CheckboxSize(); }

// ---- updates

void TTreeListviewBase::BeginUpdate() { ++fUpdateCount; }

void TTreeListviewBase::EndUpdate() {
  // A surplus call does not push the count below zero, though it still flushes below.
  if (fUpdateCount > 0) --fUpdateCount;
  if (fUpdateCount == 0 && !fDestroyingControl) {
    // Zero adds no new part; the call works off what was gathered while the update was open.
    // Loading comes second, so it starts from current sizes.
    ChangeParts(0);
    LoadPendingItemData();
  }
}

// Parts are gathered in fUpdateParts and worked off when no update is open. The set is copied and
// cleared before the work starts, so a handler that reports a change from inside starts a set of
// its own instead of having it wiped at the end. Sizes come first, as layout, sorting and
// scrolling build on them.
void TTreeListviewBase::ChangeParts(TTreeListParts Parts) {
  fUpdateParts |= Parts;
  if (IsUpdating() || fDestroyingControl) return;
  TTreeListParts p = fUpdateParts;
  fUpdateParts = 0;
  if (!p) return;
  constexpr TTreeListParts rowsChanged = tlp::ItemsSize | tlp::RowsAppended | tlp::RowHeights;
  try {
    if (p & tlp::HeaderSize) HeaderHandler()->RecalcContentSize();
    if ((p & tlp::ItemsSize) ||
        (fItemsHandler && fItemsHandler->ContentSizeDependsOnControlSize() && (p & tlp::ControlSize)))
      CallItemsHandler()->RecalcContentSize();
    if (p & tlp::ControlSize) CallItemsHandler()->RecalcContentSize();
    // Appending and measuring single rows again are the cheap paths. They are skipped when a full
    // recalculation has just run, as it covers them: ItemsSize with RowsAppended runs
    // RecalcContentSize alone.
    if (!(p & (tlp::ItemsSize | tlp::ControlSize))) {
      if (p & tlp::RowsAppended) CallItemsHandler()->RowsAppended();
      if (p & tlp::RowHeights) CallItemsHandler()->RowsRemeasure();
    }
    // A new control size changes the scroll range but does not lay out here; Paint and the hit
    // tests call UpdateLayout themselves.
    if (p & (tlp::ControlSize | tlp::HeaderSize | rowsChanged)) ContentSizeChanged();
    if (p & (tlp::HeaderSize | rowsChanged)) {
      UpdateLayout();
      HeaderHandler()->CalculateAutoSizeHeaderWidth();
    }
  } catch (...) {
    // A measure handler threw: the sizes are taken again with the next report.
    fUpdateParts |= p & (tlp::ControlSize | tlp::HeaderSize | tlp::ItemsSize);
    // An append or a single measurement that broke off may have left the rows half done, so the
    // next report takes the full path instead of repeating the cheap one.
    if (p & (tlp::RowsAppended | tlp::RowHeights)) fUpdateParts |= tlp::ItemsSize;
    throw;
  }
  if ((p & tlp::Sort) && !fOwnerData) DoSort(false);
  // Without a window there is nothing to scroll yet. The part stays set and fScrollToItem keeps
  // the target until CreateWnd reports it again.
  if ((p & tlp::FocusedItem) && fScrollToItem) {
    if (HandleAllocated())
      ScrollToItem(fScrollToItem);
    else
      fUpdateParts |= tlp::FocusedItem;
  }
  bool deferred = false;
  if (p & tlp::Selection) {
    // While a selection rectangle is being drawn the selection can change with each mouse move.
    // Unless fNotifyChangSelectionDuringMousRect is set, the part goes back into fUpdateParts and
    // the notice goes out with a later report, once the rectangle is finished.
    if (!fNotifyChangSelectionDuringMousRect && fItemsHandler && fItemsHandler->IsInRectSelection()) {
      fUpdateParts |= tlp::Selection;
      deferred = true;
    } else {
      DoChangeSelection();
    }
  }
  // A report whose selection notice was put off redraws just when Repaint was asked for as well.
  if (!deferred || (p & tlp::Repaint)) {
    if (HandleAllocated() && Visible()) {
      // Many changes share one message: ten reports in a row post a single redraw. The flag falls
      // when the message arrives or when a paint comes first.
      if (!fNeedRedrawPosted) {
        fNeedRedrawPosted = true;
        PostMessage(this, WM_TREELIST_REDRAW);
      }
    } else {
      Invalidate();
    }
  }
}

void TTreeListviewBase::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
  TScrollingCustomControl::SetBounds(ALeft, ATop, AWidth, AHeight);
  if (fItems) ChangeParts(tlp::Repaint | tlp::ControlSize);
}

// Gives the header its measured height at the top and the rows the rest. In a client area 100
// high, a header of 20 takes 0 to 20 and the rows 20 to 100. A hidden header gets a rectangle of
// no height, so its bounds hold no point. The limits with std::max keep an area smaller than a
// scroll bar from turning inside out. Call this before using the bounds of either handler.
void TTreeListviewBase::UpdateLayout() {
  TRect r = Rect(0, 0, ClientWidth(), ClientHeight());
  if (!ShowScrollbarsIfNeeded() && !fShowContentIfScrollbarsHidden) {
    // Hidden bars keep their room: the content does not run under where they would be.
    if (NeedsVerticalScrollbar()) r.Right = std::max(r.Left, r.Right - VerticalScrollBarWidth());
    if (NeedsHorizontalScrollbar()) r.Bottom = std::max(r.Top, r.Bottom - HorizontalScrollBarHeight());
  }
  if (HeaderVisible()) {
    int h = HeaderHandler()->ContentSize().Y;
    HeaderHandler()->SetBounds(Rect(r.Left, r.Top, r.Right, r.Top + h));
    r.Top += h;
  } else {
    HeaderHandler()->SetBounds(Rect(r.Left, r.Top, r.Right, r.Top));
  }
  CallItemsHandler()->SetBounds(r);
}

// While the visibility flag is being switched the test is turned round: a true flag then takes off
// the room of the bars, whereas outside the switch a false one does. With hidden bars, a client
// width of 200 and a needed vertical bar of 17, the content gets 183.
void TTreeListviewBase::GetContentClientRect(TRect& R) {
  R = ClientRect();
  // The scroll range stays the same whether the bars are visible or not: while they are hidden
  // (or about to be shown) the client area still counts their room.
  bool reduce = InSetShowScrollbarsIfNeeded() ? ShowScrollbarsIfNeeded() : !ShowScrollbarsIfNeeded();
  if (!reduce) return;
  if (NeedsVerticalScrollbar()) R.Right = std::max(R.Left, R.Right - VerticalScrollBarWidth());
  if (NeedsHorizontalScrollbar()) R.Bottom = std::max(R.Top, R.Bottom - HorizontalScrollBarHeight());
}

// The layout is brought up to date first, so the height of a visible header is already taken off.
int TTreeListviewBase::GetPageHeight() {
  UpdateLayout();
  return CallItemsHandler()->Bounds().Height();
}

// Header and rows lie on top of each other, so widths are compared and heights added: a header of
// 300 by 20 over rows of 250 by 400 gives 300 by 420. Without a window the size is zero, and
// CreateWnd measures again.
void TTreeListviewBase::CalcContentSize(TPoint& Size) {
  // Summed apart from Size: a measure handler that changes a row reports it at once, and the
  // nested report computes the same size into the same place.
  TPoint sum{0, 0};
  if (!HandleAllocated()) {
    Size = sum;
    return;
  }
  if (IsReportWithColumns()) {
    TPoint h = HeaderHandler()->ContentSize();
    if (HeaderVisible()) {
      sum.X = std::max(sum.X, h.X);
      // A hidden header can still widen the scroll range, but it never adds height.
      sum.Y += h.Y;
    } else if (fShowScrollbarsForHiddenHeader) {
      sum.X = std::max(sum.X, h.X);
    }
  }
  TPoint i = CallItemsHandler()->ContentSize();
  sum.X = std::max(sum.X, i.X);
  sum.Y += i.Y;
  Size = sum;
  // Done after the rows were measured, because the automatic step comes from the row handler; in
  // the report layout it is the automatic row height.
  RefreshScrollStep();
}

// A set increment wins; zero means the row handler's own step.
void TTreeListviewBase::RefreshScrollStep() {
  SetScrollStepY(fScrollIncrementY != 0 ? fScrollIncrementY : CallItemsHandler()->GetVerticalScrollIncrement());
}

void TTreeListviewBase::SetScrollIncrementY(int Value) {
  // Negative values end up as zero, which selects the automatic step: after -5 the control scrolls
  // by the handler's increment.
  fScrollIncrementY = std::max(Value, 0);
  RefreshScrollStep();
}

void TTreeListviewBase::ClampScrollPos(TPoint& Pos, bool Setting) {
  TScrollingCustomControl::ClampScrollPos(Pos, Setting);
  if (Setting && fItems) ChangeParts(tlp::Repaint);
}

void TTreeListviewBase::FontChanged() {
  TScrollingCustomControl::FontChanged();
  if (fItems) ChangeParts(tlp::ItemsSize);
}

// ---- paint

void TTreeListviewBase::CloseUpdatesTo(const TUpdateDepths& Depths) {
  fItems->CloseUpdatesTo(Depths.Items);
  // The count is lowered, never raised. Updates left open by code that threw are dropped without
  // going through EndUpdate, so nothing is flushed from inside the exception path.
  if (fUpdateCount > Depths.View) fUpdateCount = Depths.View;
}

// fDrawImg being set marks a running paint, and a nested call returns at once. The update opened
// here holds back what handlers report during the paint until the picture is on the screen.
// Clearing fNeedRedrawPosted lets this paint answer a redraw that is still in the queue; that
// message then finds nothing to do.
void TTreeListviewBase::Paint() {
  if (fDrawImg) return;
  TCallScope call(this);
  const TUpdateDepths depths = UpdateDepths();
  BeginUpdate();
  fNeedRedrawPosted = false;
  // At least one pixel each way, so a control without client area still gets a valid bitmap. The
  // buffer is kept between paints and resized when the client size differs.
  int w = std::max(1, ClientWidth()), h = std::max(1, ClientHeight());
  if (!fPaintBuffer) fPaintBuffer = std::make_unique<TBitmap>();
  if (fPaintBuffer->Width() != w || fPaintBuffer->Height() != h) fPaintBuffer->SetSize(w, h);
  TBitmap& img = *fPaintBuffer;
  TCanvas& C = img.Canvas();
  fDrawImg = &img;
  TCanvas::TClipState saved = C.SaveClip();
  try {
    std::unordered_set<TTreeListItemBase*> before;
    // fPaintedItems starts empty and gathers the rows of this paint. Comparing it with the earlier
    // set at the end finds the rows that went out of view, which are told through NoLongerPainted.
    before.swap(fPaintedItems);
    // The paint's handlers may free them: held until the paint is done.
    const TRowSnapshot<TTreeListItemBase> held(before);
    C.Brush() = TBrush{Enabled() ? Color() : fColorDisabled, bsSolid};
    C.FillRect(Rect(0, 0, img.Width(), img.Height()));
    UpdateLayout();
    if (fItemPrioList) fItemPrioList->ResetPrios();
    // Rows cut off at the top edge must not draw over the header, and the header has a clip of its
    // own further down.
    C.SetClipRect(CallItemsHandler()->Bounds());
    fPaintStopped = false;
    CallItemsHandler()->Paint();
    // A paint that ran through ends the series counted by PaintStopped.
    if (!fPaintStopped) fStoppedPaints = 0;
    C.RestoreClip(saved);
    if (HeaderVisible()) {
      C.SetClipRect(HeaderHandler()->Bounds());
      HeaderHandler()->Paint();
      C.RestoreClip(saved);
    }
    // Rows the paint's handlers freed answer Deleted() (held above).
    for (TTreeListItemBase* i : before)
      if (!i->Deleted() && !fPaintedItems.count(i)) i->NoLongerPainted();
  } catch (...) {
    // A throwing handler leaves the control as it was before the paint: it paints again, and
    // the update it opened is closed (the exception reaches the caller).
    C.RestoreClip(saved);
    fDrawImg = nullptr;
    CloseUpdatesTo(depths);
    throw;
  }
  // Cleared before the copy and before EndUpdate: from here on DrawCanvas hands out the measuring
  // canvas again, and a new paint is possible.
  fDrawImg = nullptr;
  // The bitmap canvas has to write out pending drawing before its image is copied.
  if (auto* tb = dynamic_cast<TBitmapCanvas*>(&C)) tb->Flush();
  Canvas().DrawImage(BorderSize(), BorderSize(), img.Image());
  PaintBorder(Canvas());
  // Comes last, as it works off the changes gathered during the paint. That can measure rows, post
  // the next redraw and load row data.
  EndUpdate();
}

void TTreeListviewBase::PaintStopped() {
  fPaintStopped = true;
  // The first two broken-off paints in a row ask for new sizes and another paint. From the third
  // on nothing is asked, or a handler that changes rows in every paint would keep the control
  // painting without end. The request itself waits for the update opened by Paint.
  if (++fStoppedPaints <= 2) ChangeParts(tlp::Repaint | tlp::ItemsSize);
}

void TTreeListviewBase::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case WM_TREELIST_REDRAW:
      // A paint that came before this message has cleared the flag, and the message is then spent.
      if (fNeedRedrawPosted) {
        fNeedRedrawPosted = false;
        Invalidate();
        Update();
      }
      return;
    case WM_TREELIST_LOADDATA:
      // Cleared before loading, so that a load finishing later can post the next message.
      fLoadPosted = false;
      LoadPendingItemData();
      return;
    case CM_ENABLEDCHANGED:
      TScrollingCustomControl::WndProc(Message);
      ChangeParts(tlp::Repaint);
      return;
    case CM_MOUSEENTER:
      TScrollingCustomControl::WndProc(Message);
      if (fHideScrollbarsOnMouseOut) SetShowScrollbarsIfNeeded(true);
      return;
    case CM_MOUSELEAVE:
      TScrollingCustomControl::WndProc(Message);
      MouseLeft();
      if (fHideScrollbarsOnMouseOut) SetShowScrollbarsIfNeeded(false);
      return;
    case WM_KEYDOWN_TREELIST: {
      uint16_t key = static_cast<uint16_t>(Message.WParam);
      Message.Result = 0;
      KeyDown(key, static_cast<TShiftState>(Message.LParam));
      return;
    }
    default:
      TScrollingCustomControl::WndProc(Message);
  }
}

namespace {
// The control's window: context-menu requests go to the control.
class TreeListWidget : public TScrollingWidget {
 public:
  using TScrollingWidget::TScrollingWidget;

 protected:
  void contextMenuEvent(QContextMenuEvent* e) override {
    auto* lv = dynamic_cast<TTreeListviewBase*>(Control);
    if (!lv) return;
    const int b = lv->BorderSize();
    // A request from the keyboard has no mouse position and is passed on as -1, -1. Otherwise the
    // border is taken off, since the control counts from inside it: with a border of 2, the widget
    // point 10, 12 becomes 8, 10.
    TPoint p = e->reason() == QContextMenuEvent::Keyboard ? TPoint{-1, -1} : TPoint{e->pos().x() - b, e->pos().y() - b};
    THold hold(lv, TRoad::WindowEvent);
    SafeCall(lv, [&] { lv->PopupContextMenu(p); });
  }
};
}  // namespace

QWidget* TTreeListviewBase::CreateWidget(QWidget* ParentWidget) { return new TreeListWidget(ParentWidget); }

void TTreeListviewBase::CreateWnd() {
  TScrollingCustomControl::CreateWnd();
  // A redraw posted before this window existed may not arrive. A flag left set would keep
  // ChangeParts from posting another one.
  fNeedRedrawPosted = false;
  // CalcContentSize gave zero as long as there was no window, so header and rows are measured now.
  // Loading and a scroll target kept from earlier follow once the sizes are there.
  ChangeParts(tlp::HeaderSize | tlp::ItemsSize);
  ContentSizeChanged();
  LoadPendingItemData();
  if (fScrollToItem) ChangeParts(tlp::FocusedItem);
}

// ---- items and positions

TTreeListItemBase* TTreeListviewBase::GetItemAt(int X, int Y) {
  // The row handler works with the bounds of the last layout. Without this call a point could be
  // matched against an old header height or client size.
  UpdateLayout();
  return HandOut(CallItemsHandler()->GetItemAt(X, Y));
}

TRect TTreeListviewBase::ItemDisplayRect(TTreeListItemBase* Item, TDisplayCode Code) {
  UpdateLayout();
  return CallItemsHandler()->GetItemRect(Item, Code);
}

TTreeListItemBase* TTreeListviewBase::ItemUnderMouse() { return HandOut(CallItemsHandler()->ItemUnderMouse()); }

TPoint TTreeListviewBase::ItemPositionGet(TTreeListItemBase* Item) {
  TRect r = ItemDisplayRect(Item, drBounds);
  return {r.Left, r.Top};
}

void TTreeListviewBase::ItemPositionSet(TTreeListItemBase* Item, TPoint Value) {
  TRect r = ItemDisplayRect(Item, drBounds);
  TPoint sp = ScrollPos();
  SetScrollPos({sp.X + Value.X - r.Left, sp.Y + Value.Y - r.Top});
}

void TTreeListviewBase::GetDropInsertPosition(TObject* Source, TTreeListItemsBase*& Items, int& Index) {
  CallItemsHandler()->DropDataGetBestInsert(Source, Items, Index);
  HandOut(Items);
}

// The before flag stays here, and DstIndex is handed out as the handler gives it. DragOver, in
// contrast, adds one for a place after the item when it sets the drop marker.
void TTreeListviewBase::GetDropMovePosition(TTreeListItemsBase*& Items, int& DstIndex) {
  bool before = false;
  CallItemsHandler()->DropDataGetBestMove(Items, DstIndex, before);
  HandOut(Items);
}

int TTreeListviewBase::GetAllItemsHeight(bool WithHeader, bool WithItems) {
  int h = 0;
  if (WithItems) {
    TPoint s;
    // Measured as if every parent were open, so children of collapsed rows count. The width is not
    // asked for.
    CallItemsHandler()->GetAllItemsSize(true, false, false, s);
    h += s.Y;
  }
  if (WithHeader && HeaderVisible()) h += HeaderHandler()->ContentSize().Y;
  return h;
}

void TTreeListviewBase::ScrollToItem(TTreeListItemBase* Item) {
  // A row an event handler freed (still held by the running call) has no place.
  if (Item && Item->Deleted()) Item = nullptr;
  if (IsUpdating() || !HandleAllocated()) {
    // The target is kept and the scroll is made up for when the update ends or the window is
    // created. A later call replaces the target, and null drops it.
    fScrollToItem = Item;
    if (Item) ChangeParts(tlp::FocusedItem);
    return;
  }
  fScrollToItem = nullptr;
  if (!Item) return;
  // Opening the owners happens inside one update of the model. Each closed owner up to the root
  // level is opened, as a row under a collapsed parent has no rectangle.
  fItems->BeginUpdate();
  for (TTreeListItemBase* o = Item->Parent() ? Item->Parent()->Owner() : nullptr; o;
       o = o->Parent() ? o->Parent()->Owner() : nullptr)
    if (!o->Expanded()) o->SetExpanded(true);
  UpdateLayout();
  TRect r = CallItemsHandler()->GetItemRect(Item, drBounds);
  // An item that is not laid out (hidden, or below a collapsed owner that refused) has no
  // place to scroll to.
  if (!r.IsEmpty()) {
    TRect area = CallItemsHandler()->Bounds();
    TPoint pos = ScrollPos();
    // A row above the area, or one taller than the area, is aligned to the top; a row below it is
    // moved up just far enough. With an area from 20 to 120, a row from 130 to 150 scrolls by 30,
    // and a row starting at 5 scrolls back by 15. A row that is fully visible leaves the position
    // alone.
    if (r.Top < area.Top || r.Height() > area.Height())
      pos.Y -= area.Top - r.Top;
    else if (r.Bottom > area.Bottom)
      pos.Y += r.Bottom - area.Bottom;
    SetScrollPos(pos);
    ChangeParts(tlp::Repaint);
  }
  fItems->EndUpdate();
}

// With the update open, ScrollToItem just notes the target. DoFocusedItemChanged therefore runs
// first, with the new item already in place, and the scroll follows at EndUpdate. Setting the same
// item again does nothing, and a deleted one is refused.
void TTreeListviewBase::SetFocusedItem(TTreeListItemBase* Item) {
  if (Item && Item->Deleted()) return;
  if (fFocusedItem == Item) return;
  fFocusedItem = Item;
  BeginUpdate();
  if (Item) ScrollToItem(Item);
  DoFocusedItemChanged();
  ChangeParts(tlp::Repaint);
  EndUpdate();
}

int TTreeListviewBase::VisibleRowCount() {
  UpdateLayout();
  // An estimate from the default height, rounded down: 105 pixels at 20 per row give 5. Rows with
  // heights of their own are not considered. The lower limit of 1 keeps the division valid.
  int h = std::max(1, CallItemsHandler()->DefaultItemHeight());
  return CallItemsHandler()->Bounds().Height() / h;
}

int TTreeListviewBase::UsedSubItemMargin() { return CallItemsHandler()->UsedSubItemMargin(nullptr); }

// ---- on-demand loading

void TTreeListviewBase::SetOnLoadItemData(TTreeListItemEvent Value) {
  bool had = static_cast<bool>(fOnLoadItemData);
  fOnLoadItemData = std::move(Value);
  if (fOnLoadItemData) {
    if (!fItemPrioList) {
      fItemPrioList = std::make_unique<TItemPrioList>();
      fItemPrioList->SetMaxProgressItems(fLoadItemDataMaxCoexistent);
    }
    // Existing rows are queued when the first handler is set. Replacing a handler keeps the queue
    // and its state, while clearing the handler drops the queue altogether.
    if (!had) QueueAllItems();
  } else {
    fItemPrioList.reset();
  }
}

void TTreeListviewBase::SetLoadItemDataMaxCoexistent(int Value) {
  fLoadItemDataMaxCoexistent = std::max(0, Value);
  if (fItemPrioList) fItemPrioList->SetMaxProgressItems(fLoadItemDataMaxCoexistent);
}

void TTreeListviewBase::QueueAllItems() {
  if (!fItemPrioList) return;
  fItemPrioList->Reset();
  // Parents are queued before their children, in the order of the tree.
  fItems->WalkPreOrder([this](TTreeListItemBase* Item) {
    fItemPrioList->AddItem(Item);
    return TTreeListItemsBase::TWalk::Continue;
  });
}

void TTreeListviewBase::LoadPendingItemData() {
  // A load handler may finish its row at once and so come back here through LoadItemInfoFinished
  // or EndUpdate. The flag turns that inner call away, and the loop below takes the next row. It
  // also falls on an exception, otherwise loading would stop for good.
  if (!fItemPrioList || !fOnLoadItemData || fInLoadPending) return;
  fInLoadPending = true;
  try {
    // Both are tested again in each round, as the load handler can clear OnLoadItemData and with
    // it the queue.
    while (fItemPrioList && fOnLoadItemData) {
      TTreeListItemBase* item = fItemPrioList->GetNextItem(fLoadItemDataOnlyForVisible);
      if (!item) break;
      fOnLoadItemData(this, item);
    }
  } catch (...) {
    fInLoadPending = false;
    throw;
  }
  fInLoadPending = false;
}

void TTreeListviewBase::LoadItemInfoFinished(TTreeListItemBase* Item, bool Handled) {
  // The queue and the posted flag have no lock, so calls from other threads are refused with an
  // exception before anything is touched.
  if (std::this_thread::get_id() != fCreateThreadID)
    throw std::runtime_error("LoadItemInfoFinished called outside creation thread");
  if (!fItemPrioList) return;
  if (fItemPrioList->ItemLoadFinished(Item) && Handled) ChangeParts(tlp::Repaint | tlp::ItemsSize);
  // Loads finished inside the pump continue in its loop; otherwise one posted message
  // continues loading, however many loads finish before it arrives.
  if (HandleAllocated() && !fInLoadPending && !fLoadPosted) {
    fLoadPosted = true;
    PostMessage(this, WM_TREELIST_LOADDATA);
  }
}

void TTreeListviewBase::DoItemCreated(TTreeListItemBase* Item) {
  if (!fItemPrioList) return;
  fItemPrioList->AddItem(Item);
  // During an update the row just waits in the queue; EndUpdate starts the loading.
  if (!IsUpdating()) LoadPendingItemData();
}

void TTreeListviewBase::HandleItemUpdate(TTreeListItemBase* Item) {
  if (fItemPrioList) {
    // Taken out and added again, so the changed row counts as a new entry for loading.
    fItemPrioList->RemoveItem(Item);
    fItemPrioList->AddItem(Item);
    if (!IsUpdating()) LoadPendingItemData();
  }
  ChangeParts(tlp::Repaint);
}

// Handlers, retired handlers, the load queue and the painted set drop the row before DoDeletion
// runs, so code called from there cannot reach it through them. Focus, scroll target and selection
// start are cleared afterwards, and also when DoDeletion throws; a pointer left behind would
// outlive the row.
void TTreeListviewBase::ItemFreed(TTreeListItemBase* Item) {
  if (fHeaderHandler) fHeaderHandler->ItemDestroyed(Item);
  if (fItemsHandler) fItemsHandler->ItemDestroyed(Item);
  for (auto& h : fRetiredHandlers) h->ItemDestroyed(Item);
  if (fItemPrioList) fItemPrioList->RemoveItem(Item);
  fPaintedItems.erase(Item);
  auto forget = [&] {
    if (fFocusedItem == Item) fFocusedItem = nullptr;
    if (fScrollToItem == Item) fScrollToItem = nullptr;
    if (fMultiSelStartItem == Item) fMultiSelStartItem = nullptr;
  };
  try {
    DoDeletion(Item);
  } catch (...) {
    forget();
    throw;
  }
  forget();
}

// ---- property writers

void TTreeListviewBase::SetAlphaSort(bool Value) {
  if (fAlphaSort == Value) return;
  fAlphaSort = Value;
  // Switching the option off leaves the rows in the order they have.
  if (Value) ChangeParts(tlp::Sort);
}

void TTreeListviewBase::SetCalcHScrollOnEmptyColumns(bool Value) {
  fCalcHScrollOnEmptyColumns = Value;
  if (fColumns->Count() == 0) ChangeParts(tlp::ItemsSize);
}

void TTreeListviewBase::SetColorLines(TColor Value) {
  fColorLines = Value;
  ChangeParts(tlp::Repaint);
}

void TTreeListviewBase::SetColumnsFixed(int Value) {
  fColumnsFixed = std::max(0, Value);
  ChangeParts(tlp::Repaint | tlp::HeaderSize);
}

void TTreeListviewBase::SetColumnsImageList(TCustomImageList* Value) {
  if (fColumnsImageList) fColumnsImageList->RemoveFreeNotification(this);
  fColumnsImageList = Value;
  if (Value) Value->FreeNotification(this);
  ChangeParts(tlp::Repaint);
}

void TTreeListviewBase::SetColumnsLineBreak(const std::string& Value) {
  fColumnsLineBreak = Value;
  ChangeParts(tlp::HeaderSize);
}

void TTreeListviewBase::SetHideFocused(bool Value) {
  fHideFocused = Value;
  ChangeParts(tlp::Repaint);
}

void TTreeListviewBase::SetImageList(TCustomImageList* Value) {
  // The dummy list belongs to the control and wraps a bare handle. It gives the handle up when
  // another list takes its place, and it needs no free notification because the control destroys
  // it itself. Lists from outside are watched, so that Notification can drop the pointer when they
  // go.
  if (fImageList == fImageListDummy.get() && Value != fImageList) fImageListDummy->SetHandle(0);
  if (fImageList && fImageList != fImageListDummy.get()) fImageList->RemoveFreeNotification(this);
  fImageList = Value;
  if (Value && Value != fImageListDummy.get()) Value->FreeNotification(this);
  ChangeParts(tlp::Repaint | tlp::ItemsSize);
}

void TTreeListviewBase::SetLargeImages(TCustomImageList* Value) {
  if (fLargeImages == fLargeImagesDummy.get() && Value != fLargeImages) fLargeImagesDummy->SetHandle(0);
  if (fLargeImages && fLargeImages != fLargeImagesDummy.get()) fLargeImages->RemoveFreeNotification(this);
  fLargeImages = Value;
  if (Value && Value != fLargeImagesDummy.get()) Value->FreeNotification(this);
  ChangeParts(tlp::Repaint);
}

uintptr_t TTreeListviewBase::ImageListHandle() const { return fImageList ? fImageList->Handle() : 0; }

// The handle is put into the dummy first, then the dummy is made the current list. If it already
// is, SetImageList sees no change of list and leaves the new handle alone. Zero means no list.
void TTreeListviewBase::SetImageListHandle(uintptr_t Value) {
  fImageListDummy->SetHandle(Value);
  SetImageList(Value == 0 ? nullptr : fImageListDummy.get());
}

uintptr_t TTreeListviewBase::LargeImagesHandle() const { return fLargeImages ? fLargeImages->Handle() : 0; }

void TTreeListviewBase::SetLargeImagesHandle(uintptr_t Value) {
  fLargeImagesDummy->SetHandle(Value);
  SetLargeImages(Value == 0 ? nullptr : fLargeImagesDummy.get());
}

void TTreeListviewBase::Notification(TComponent* AComponent, TOperation Operation) {
  TScrollingCustomControl::Notification(AComponent, Operation);
  if (Operation != opRemove || !AComponent) return;
  // The same list may serve in several places, so each pointer is tested on its own. The setters
  // also ask for the repaint.
  if (AComponent == fImageList) SetImageList(nullptr);
  if (AComponent == fLargeImages) SetLargeImages(nullptr);
  if (AComponent == fColumnsImageList) SetColumnsImageList(nullptr);
}

void TTreeListviewBase::SetItemHeight(int Value) {
  fItemHeight = Value;
  ChangeParts(tlp::ItemsSize);
}

void TTreeListviewBase::SetItemHeightMin(int Value) {
  fItemHeightMin = Value;
  ChangeParts(tlp::ItemsSize);
}

void TTreeListviewBase::SetItemHeightIconOnly(int Value) {
  fItemHeightIconOnly = Value;
  ChangeParts(tlp::ItemsSize);
}

void TTreeListviewBase::SetItemWidth(int Value) {
  fItemWidth = Value;
  ChangeParts(tlp::ItemsSize);
}

void TTreeListviewBase::SetItemWidthIconOnly(int Value) {
  fItemWidthIconOnly = Value;
  ChangeParts(tlp::ItemsSize);
}

void TTreeListviewBase::SetShowColumnHeaders(bool Value) {
  fShowColumnHeaders = Value;
  ChangeParts(tlp::HeaderSize);
}

void TTreeListviewBase::SetShowExpandBtns(bool Value) {
  fShowExpandBtns = Value;
  ChangeParts(tlp::ItemsSize);
}

void TTreeListviewBase::SetShowGridLines(bool Value) {
  fShowGridLines = Value;
  ChangeParts(tlp::Repaint);
}

void TTreeListviewBase::SetShowItemCheckbox(bool Value) {
  fShowItemCheckbox = Value;
  ChangeParts(tlp::Repaint);
}

void TTreeListviewBase::SetShowLines(bool Value) {
  fShowLines = Value;
  ChangeParts(tlp::ControlSize);
}

void TTreeListviewBase::SetSubItemMargin(int Value) {
  fSubItemMargin = Value;
  ChangeParts(tlp::ItemsSize);
}

// The wanted style is noted in fNewViewStyle and applied at once unless something holds the style.
// During a hold the last value written wins, and returning to the current style before the release
// changes nothing.
void TTreeListviewBase::SetViewStyle(TTreelistviewStyle Value) {
  fNewViewStyle = Value;
  // A mouse-up the control never saw (a modal dialog took it): the button is found up.
  if (fMouseHold && !AnyButtonDown()) EndMouseHold();
  if (fViewStyleLockCount == 0) ApplyViewStyle();
}

// GetKeyState gives a negative value while a button is down. Either source is enough to count as
// pressed.
bool TTreeListviewBase::AnyButtonDown() const {
  // The application's own messages count too: events handed to a window directly (not through
  // the platform's input queue) leave the platform's button state up.
  return fAppButtons != 0 || GetKeyState(VK_LBUTTON) < 0 || GetKeyState(VK_RBUTTON) < 0 ||
         GetKeyState(VK_MBUTTON) < 0;
}

// Keeps one bit per button. Left and middle down give 1 + 4 = 5, and releasing the left leaves 4.
// A mouse move carries the state of all three buttons and replaces the bits, which repairs a
// release that was missed.
void TTreeListviewBase::TrackAppButtons(const TMsg& Msg) {
  constexpr uint8_t L = 1, R = 2, M = 4;
  switch (Msg.message) {
    case WM_MOUSEMOVE:
      fAppButtons = static_cast<uint8_t>(((Msg.wParam & MK_LBUTTON) ? L : 0) | ((Msg.wParam & MK_RBUTTON) ? R : 0) |
                                         ((Msg.wParam & MK_MBUTTON) ? M : 0));
      break;
    case WM_LBUTTONDOWN: case WM_LBUTTONDBLCLK: fAppButtons |= L; break;
    case WM_RBUTTONDOWN: case WM_RBUTTONDBLCLK: fAppButtons |= R; break;
    case WM_MBUTTONDOWN: case WM_MBUTTONDBLCLK: fAppButtons |= M; break;
    case WM_LBUTTONUP: fAppButtons &= static_cast<uint8_t>(~L); break;
    case WM_RBUTTONUP: fAppButtons &= static_cast<uint8_t>(~R); break;
    case WM_MBUTTONUP: fAppButtons &= static_cast<uint8_t>(~M); break;
    default: break;
  }
}

void TTreeListviewBase::ApplyViewStyle() {
  if (fNewViewStyle == fViewStyle) return;
  fViewStyle = fNewViewStyle;
  // The update keeps the new handler from measuring until the old one is retired and the load
  // queue is refilled. DoChangeViewStyle comes after EndUpdate, when the control already has its
  // new layout.
  BeginUpdate();
  // The next use creates the other kind; the old one may still be running below us.
  if (fItemsHandler) fRetiredHandlers.push_back(std::move(fItemsHandler));
  FreeRetired();
  QueueAllItems();
  ChangeParts(tlp::Repaint | tlp::ItemsSize);
  EndUpdate();
  DoChangeViewStyle();
}

// ---- input

bool TTreeListviewBase::PrimaryButtonDown() const { return fPrimaryDown; }

// The counterpart of HoldViewStyle. The last release applies a style that was written meanwhile,
// and a release without a hold has no effect.
void TTreeListviewBase::ReleaseViewStyle() {
  if (fViewStyleLockCount > 0 && --fViewStyleLockCount == 0) ApplyViewStyle();
}

void TTreeListviewBase::EndMouseHold() {
  if (!fMouseHold) return;
  // Cleared before the release, because applying the style runs application code that may come
  // back here; the mouse's one hold must not be given back twice.
  fMouseHold = false;
  ReleaseViewStyle();
}

void TTreeListviewBase::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  // A view style written while a button is down applies at mouse up, so the click that
  // follows is handled by the handler that saw the button go down.
  if (!fMouseHold) {
    fMouseHold = true;
    HoldViewStyle();
  }
  WithViewStyleHeld([&] {
    if (Button == mbLeft) fPrimaryDown = true;
    TScrollingCustomControl::MouseDown(Button, Shift, X, Y);
    // Noted before the handlers run. The focus is taken after them, so they see the press while
    // the control still has its earlier focus state.
    bool hadFocus = Focused();
    UpdateLayout();
    if (HeaderVisible()) HeaderHandler()->DoMouseDown(Button, Shift, X, Y);
    CallItemsHandler()->DoMouseDown(Button, Shift, X, Y);
    if (!hadFocus && CanFocus()) SetFocus();
    ChangeParts(tlp::Repaint);
  });
}

void TTreeListviewBase::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
  WithViewStyleHeld([&] {
    // The mouse-down hold ends here; the outer hold keeps the change waiting until the
    // handlers saw the button go up.
    if (fMouseHold) {
      // Two holds are active here, the one from the mouse press and the one around this call.
      // Lowering the count directly takes it from 2 to 1 without applying anything; the end of the
      // outer hold then applies a waiting style.
      fMouseHold = false;
      --fViewStyleLockCount;
    }
    if (Button == mbLeft) fPrimaryDown = false;
    TScrollingCustomControl::MouseUp(Button, Shift, X, Y);
    if (HeaderVisible()) HeaderHandler()->DoMouseUp(Button, Shift, X, Y);
    CallItemsHandler()->DoMouseUp(Button, Shift, X, Y);
    ChangeParts(tlp::Repaint);
  });
}

void TTreeListviewBase::DoEndDrag(TObject* Target, int X, int Y) {
  // A started drag takes the mouse-up: the drag's end ends the mouse-down hold.
  TScrollingCustomControl::DoEndDrag(Target, X, Y);
  fPrimaryDown = false;
  EndMouseHold();
}

void TTreeListviewBase::DoExit() {
  TScrollingCustomControl::DoExit();
  EndMouseHold();
}

void TTreeListviewBase::MouseMove(TShiftState Shift, int X, int Y) {
  // A button released where the control did not see it (outside the window, a modal loop).
  if (fMouseHold && !(Shift & (ssLeft | ssRight | ssMiddle))) EndMouseHold();
  WithViewStyleHeld([&] {
    TScrollingCustomControl::MouseMove(Shift, X, Y);
    // A repeated position stops here, so layout, hit tests and repaint do not run again for a
    // mouse that stands still. MouseLeft resets the stored point, so coming back at the same place
    // counts as a move.
    if (fLastMouseMovePos == TPoint{X, Y}) return;
    fLastMouseMovePos = {X, Y};
    UpdateLayout();
    if (HeaderVisible()) HeaderHandler()->DoMouseMove(Shift, X, Y);
    CallItemsHandler()->DoMouseMove(Shift, X, Y);
    // A cursor asked for by a visible header goes before that of the rows.
    TCursor c = HeaderVisible() && HeaderHandler()->Cursor() != 0 ? HeaderHandler()->Cursor() : CallItemsHandler()->Cursor();
    SetCursor(c);
    ChangeParts(tlp::Repaint);
  });
}

void TTreeListviewBase::MouseLeft() {
  // The control lost the mouse: no mouse-up comes for the hold taken at mouse down.
  if (fMouseHold && !AnyButtonDown()) EndMouseHold();
  WithViewStyleHeld([&] {
    // The point -1, -1 lies outside both areas, which lets the handlers end whatever they show for
    // the row or column under the mouse.
    if (HeaderVisible()) HeaderHandler()->DoMouseMove(0, -1, -1);
    CallItemsHandler()->DoMouseMove(0, -1, -1);
    fLastMouseMovePos = {-1, -1};
    SetCursor(0);
    ChangeParts(tlp::Repaint);
  });
}

void TTreeListviewBase::KeyDown(uint16_t& Key, TShiftState Shift) {
  // A key handler can run a message loop, for instance by opening a dialog. Keys that reach the
  // control meanwhile are swallowed by setting Key to zero. The scope object lowers the flag even
  // when a handler throws.
  if (fInWMKeyDown) {
    Key = 0;
    return;
  }
  struct TKeyScope {
    TTreeListviewBase* Self;
    explicit TKeyScope(TTreeListviewBase* S) : Self(S) { Self->fInWMKeyDown = true; }
    ~TKeyScope() { Self->fInWMKeyDown = false; }
  } scope(this);
  if (fMouseHold && !AnyButtonDown()) EndMouseHold();
  WithViewStyleHeld([&] { HandleKeyDown(Key, Shift); });
}

void TTreeListviewBase::HandleKeyDown(uint16_t& Key, TShiftState Shift) {
  TScrollingCustomControl::KeyDown(Key, Shift);
  // The base class runs first and can use up the key by setting it to zero; the handlers then do
  // not see it.
  if (Key == 0) return;
  UpdateLayout();
  if (HeaderVisible()) HeaderHandler()->DoKeyDown(Key, Shift);
  CallItemsHandler()->DoKeyDown(Key, Shift);
}

void TTreeListviewBase::DragOver(TObject* Source, int X, int Y, TDragState State, bool& Accept) {
  WithViewStyleHeld([&] {
    UpdateLayout();
    if (HeaderVisible()) HeaderHandler()->DoDragOver(Source, X, Y, State, Accept);
    CallItemsHandler()->DoDragOver(Source, X, Y, State, Accept);
    TScrollingCustomControl::DragOver(Source, X, Y, State, Accept);
    // Acceptance is settled after both handlers and the base class had their say. A refused or
    // leaving drag takes the marker away.
    if (!Accept || State == dsDragLeave) {
      CallItemsHandler()->DropDataSet(nullptr, -1);
      return;
    }
    if (fDragAreaHighlightMode == TDragAreaHighlightMode::Disabled) return;
    TTreeListItemsBase* parent = nullptr;
    int index = -1;
    if (Source == this) {
      bool before = false;
      CallItemsHandler()->DropDataGetBestMove(parent, index, before);
      // For a move inside the control the handler names a row and says on which side of it. The
      // marker needs an insert position: row 3 with the drop after it gives 4, before it 3. Drags
      // from elsewhere get an insert position directly.
      if (parent && !before) ++index;
    } else {
      CallItemsHandler()->DropDataGetBestInsert(Source, parent, index);
    }
    CallItemsHandler()->DropDataSet(parent, index);
  });
}

void TTreeListviewBase::DragDrop(TObject* Source, int X, int Y) {
  WithViewStyleHeld([&] {
    TScrollingCustomControl::DragDrop(Source, X, Y);
    if (fShowColumnHeaders) HeaderHandler()->DoDragDrop(Source, X, Y);
    CallItemsHandler()->DoDragDrop(Source, X, Y);
    CallItemsHandler()->DropDataSet(nullptr, -1);
  });
}

// The header is asked first, then the rows if item hints are on. A point that hits neither returns
// true with empty text, which ShowHintAt treats as no hint. The mouse position is handed over
// before the question, so the handler answers for this point.
bool TTreeListviewBase::GetHintAt(TPoint P, std::string& Text, TRect& HintRect) {
  TCallScope call(this);
  Text.clear();
  UpdateLayout();
  if (HeaderVisible() && HeaderHandler()->Bounds().Contains(P)) {
    HeaderHandler()->SetMousePos(P);
    return HeaderHandler()->DoHintShow(P, Text, HintRect);
  }
  if (fShowItemHints && CallItemsHandler()->Bounds().Contains(P)) {
    CallItemsHandler()->SetMousePos(P);
    return CallItemsHandler()->DoHintShow(P, Text, HintRect);
  }
  return true;
}

void TTreeListviewBase::UpdateHint(bool Stop) {
  fCurrentHint.clear();
  // The tooltip functions need a QApplication; with a plain core application the hint text is
  // still worked out and kept, but not shown.
  const bool gui = qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
  if (gui && QToolTip::isVisible()) QToolTip::hideText();
  // The evaluation below moves the handlers' mouse position, which asks for an update again:
  // the running evaluation answers that one.
  if (Stop || !HandleAllocated() || fEvaluatingHint) return;
  TPoint screen;
  if (!GetCursorPos(screen)) return;
  TPoint p = ScreenToClient(screen);
  // Handlers count from inside the border, while ScreenToClient includes it. ShowHintAt adds the
  // border again for the tooltip's rectangle, which is in widget coordinates.
  p.X -= BorderSize();
  p.Y -= BorderSize();
  if (!Rect(0, 0, ClientWidth(), ClientHeight()).Contains(p)) return;
  ShowHintAt(p, screen);
}

void TTreeListviewBase::ShowHintAt(TPoint P, TPoint ScreenPos) {
  std::string text;
  TRect r;
  fCurrentHint.clear();
  const bool gui = qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
  bool got;
  {
    // A throwing hint handler must not stop hints for good.
    struct TEvaluating {
      bool& Flag;
      explicit TEvaluating(bool& F) : Flag(F) { Flag = true; }
      ~TEvaluating() { Flag = false; }
    } evaluating(fEvaluatingHint);
    got = GetHintAt(P, text, r);
  }
  if (!got || text.empty()) {
    if (gui) QToolTip::hideText();
    return;
  }
  fCurrentHint = text;
  if (!gui || !HandleAllocated()) return;
  const int b = BorderSize();
  // Qt hides the tip when the mouse leaves the given rectangle, so a hint lasts as long as the
  // pointer stays on the part it describes.
  QToolTip::showText(QPoint(ScreenPos.X, ScreenPos.Y), QString::fromStdString(text), Widget(),
                     QRect(r.Left + b, r.Top + b, r.Width(), r.Height()));
}

void TTreeListviewBase::SetShowContentIfScrollbarsHidden(bool Value) {
  if (fShowContentIfScrollbarsHidden == Value) return;
  fShowContentIfScrollbarsHidden = Value;
  ChangeParts(tlp::Repaint);
}

void TTreeListviewBase::SetShowScrollbarsForHiddenHeader(bool Value) {
  if (fShowScrollbarsForHiddenHeader == Value) return;
  fShowScrollbarsForHiddenHeader = Value;
  ChangeParts(tlp::ControlSize);
}

void TTreeListviewBase::SetHideScrollbarsOnMouseOut(bool Value) {
  fHideScrollbarsOnMouseOut = Value;
  UpdateScrollbarVisibility();
}

void TTreeListviewBase::UpdateScrollbarVisibility(const TPoint* CursorScreenPos) {
  if (fHideScrollbarsOnMouseOut && HandleAllocated() && CursorScreenPos) {
    TPoint p = ScreenToClient(*CursorScreenPos);
    // Tested against the whole control, border and scroll bars included, so moving onto a bar does
    // not hide it. Without a cursor position the bars stay hidden as long as the option is on.
    SetShowScrollbarsIfNeeded(Rect(0, 0, Width(), Height()).Contains(p));
  } else {
    SetShowScrollbarsIfNeeded(!fHideScrollbarsOnMouseOut);
  }
  ChangeParts(tlp::Repaint);
}

void TTreeListviewBase::AppMessage(TMsg& Msg, bool&) {
  TrackAppButtons(Msg);
  // Application-wide messages are watched, not just those of this window, so a move over another
  // window hides the bars too. The point is in screen coordinates.
  if (Msg.message == WM_MOUSEMOVE && fHideScrollbarsOnMouseOut) UpdateScrollbarVisibility(&Msg.pt);
}

void TTreeListviewBase::ChangeScale(int M, int D, bool ScaleFont) {
  if (M == D || D == 0) return;
  // While the form loads, the columns font follows only when it was set on its own.
  bool scaleColumnsFont = ScaleFont;
  if (IsLoading()) {
    scaleColumnsFont = fScaleColumnsFont;
    fScaleColumnsFont = false;
  }
  BeginUpdate();
  fColumns->BeginUpdate();
  for (int i = 0; i < fColumns->Count(); ++i) {
    TTreeListColumn* c = fColumns->GetItem(i);
    // Scaled by M / D, so from 96 to 144 a width of 100 becomes 150. Columns that size themselves
    // are left out, since a scaled value would not be their own result.
    if (!c->AutoSize()) c->SetWidth(MulDiv(c->Width(), M, D));
  }
  fColumns->EndUpdate();
  SetBounds(MulDiv(Left(), M, D), MulDiv(Top(), M, D), MulDiv(Width(), M, D), MulDiv(Height(), M, D));
  if (ScaleFont) Font().SetHeight(MulDiv(Font().Height(), M, D));
  if (scaleColumnsFont) fColumnsFont->SetHeight(MulDiv(fColumnsFont->Height(), M, D));
  fScalingFactor = fScalingFactor / D * M;
  ChangeParts(tlp::HeaderSize | tlp::ItemsSize | tlp::Repaint);
  EndUpdate();
}

void InitializeTreeListViewUnit() {
  static bool done = false;
  // The hook must be registered once; a second call would translate every list twice.
  if (done) return;
  done = true;
  RegisterTranslatorComponentHook([](TComponent* C, const TTranslatorLookup& Lookup) {
    auto* lv = dynamic_cast<TTreeListviewBase*>(C);
    if (!lv) return;
    ApplyAppFont(lv->Font());
    if (!C->IsDesigning()) ApplyAppFont(lv->ColumnsFont());
    for (int i = 0; i < lv->Columns()->Count(); ++i) {
      TTreeListColumn* col = lv->Columns()->GetItem(i);
      // The key is built from the control's name and the column's position, counted from 0, as in
      // "List1.COLUMNS0.CAPTION". Moving a column therefore changes its key. The present caption
      // goes along as the default, and an empty answer leaves it in place.
      std::string t = Lookup(C->Name() + ".COLUMNS" + std::to_string(i) + ".CAPTION", col->Caption());
      if (!t.empty()) col->SetCaption(t);
    }
  });
}

}  // namespace quor
