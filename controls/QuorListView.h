#pragma once
// The framework's report list view: an owner-data list that knows only a row count and asks its
// items model for each row it paints. Columns with hidden-column widths, header-click sorting,
// the saved column state in the autosave file, the preview hook and the keyboard search.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "controls/QuorListColumns.h"
#include "controls/QuorListItems.h"
#include "controls/RowRoads.h"
#include "controls/QuorListSource.h"
#include "platform/ui/Controls.h"

class QPainter;
class QImage;

namespace quor {

class TQuorBaseListSource;
class TQuorXMLNode;
class TTimer;
class TCustomImageList;
class TBitmap;
class TPopupMenu;
class TCustomEdit;
class TQuorCustomFormWrapper;
class TQuorListviewNavigator;
class THeaderControl;
class TQuorListHintWindow;
class TQUORBaseListView;

// The standard row actions of a list view (insert, edit, delete, copy, cut, copy and paste
// through the list clipboard): validity, running, the controls bound to them and the context
// menu. The list view asks it for everything action-related; without one the view offers only
// the edit action, through OnEditAction.
class IListViewActions {
public:
    virtual ~IListViewActions() = default;
    virtual bool ActionIsValid(TBaseListviewActions Action, bool WithSelection) = 0;
    virtual bool ActionIsPresent(TBaseListviewActions Action) = 0;
    virtual void RunAction(TBaseListviewActions Action) = 0;
    // Enables the bound buttons, menu items and tool buttons; the view then updates its
    // navigator and fires OnUpdateButtons itself.
    virtual void UpdateActionControls() = 0;
    // The view passes on the free notifications it asked for on the actions' behalf.
    virtual void ComponentFreed(TComponent*) {}
    // A context-menu request at a client position of the rows; Handled when a menu was shown.
    virtual void ContextPopup(TPoint MousePos, bool& Handled) = 0;
    // The record edit dialog for a row; true when the user confirmed.
    virtual bool EditItemDlg(TQUORBaseListItem*, bool /*Insert*/) { return false; }
};

// Makes the actions object of every new list view (set once by the actions unit's start).
using TListViewActionsFactory = std::function<std::unique_ptr<IListViewActions>(TQUORBaseListView* View)>;
void SetListViewActionsFactory(TListViewActionsFactory Factory);

// The framework's focus diagnostics: a list view that cannot be focused says so.
extern bool FocusDiagnostics;

// The mouse position on the screen as the list views read it (replaceable for tests).
TPoint ListCursorPos();
void SetListCursorPosHook(std::function<TPoint()> Hook);

// The drawing preview a list view feeds; the preview subsystem implements it.
class IListViewPreview : public IListItemPreview {
public:
    virtual bool GetUseThread() const = 0;
    virtual bool Empty() const = 0;
    virtual void SetShowAllEnts(bool Value) = 0;
    // Shows the row: by default the row draws itself into the preview.
    virtual void ShowItem(TQUORBaseListItem* Item) { Item->DrawToPreview(*this); }
    // Shows a picture (a swatch or texture a row drew).
    virtual void SetPicture(const TBitmap&) {}
};

using TListViewItemEvent = std::function<void(TObject* Sender, TQUORBaseListItem* Item)>;
using TListViewNeedPreviewEvent =
    std::function<void(TObject* Sender, TQUORBaseListItem* Item, IListViewPreview* Preview, bool& Handled)>;
using TListViewColumnEvent = std::function<void(TObject* Sender, TQUORBaseListItem* Item, int Column)>;
using TListViewAllowCheckboxEvent = std::function<void(TObject* Sender, TQUORBaseListItem* Item, bool& Allowed)>;
using TListViewActionValidEvent =
    std::function<void(TObject* Sender, TQUORBaseListItem* Item, TBaseListviewActions Action, bool& Valid)>;
using TListViewAutoPopupEvent = std::function<void(TObject* Sender, TQUORBaseListItem* Item, TPopupMenu* Menu)>;
using TListViewPasteValidEvent =
    std::function<void(TObject* Sender, const std::string& ClipboardName, const void* KeyBlock, bool& Valid)>;
using TListViewDblClickColumnEvent =
    std::function<void(TObject* Sender, TQUORBaseListItem* Item, int Column, bool& Done)>;
using TListViewShowHintEvent = std::function<void(TQUORBaseListItem* Item, int X, int Y, std::string& Hint)>;
using TFilesDropEvent = std::function<void(TObject* Sender, const std::vector<std::string>& Files)>;
using TListViewNeedItemImageEvent =
    std::function<void(TObject* Sender, TQUORBaseListItem* Item, int Column, bool Selected, TBitmap*& Bitmap)>;
using TListViewNeedItemImageListEvent = std::function<void(TObject* Sender, TQUORBaseListItem* Item, int Column,
                                                           bool Selected, TCustomImageList*& List, int& Index)>;
using TQuorListViewRemoveItemFromFavAllowed = std::function<bool(TQUORBaseListItem* Item)>;
using TItemSetFavouriteEvent = std::function<void(TObject* Sender, TQUORBaseListItem* Item, bool& Favourite)>;
using TQUORListViewCaptionForDeletion = std::function<std::string(TQUORBaseListItem* Item)>;

// What a column edit handler does for its column: its display text, its control in the record
// edit dialog, moving values between that control and the row, and the end of the dialog.
class IColumnEditHandler {
public:
    virtual ~IColumnEditHandler() = default;
    virtual void GetDisplayText(TQUORBaseListItem* Item, std::string& Text) = 0;
    virtual TWinControl* CreateEditControl(TWinControl* DialogForm) = 0;
    virtual void UpdateValues(int Dir, TQUORBaseListItem* Item, bool& Ok, void* Record) = 0;
    virtual void EditFinished() = 0;
};
// Optional: a handler that prepares its column.
class IColumnInitializer {
public:
    virtual ~IColumnInitializer() = default;
    virtual void InitializeColumn(int Column) = 0;
};
// Optional: a handler that sorts its column (the model's column sort asks it).
class IColumnComparer {
public:
    virtual ~IColumnComparer() = default;
    virtual int Compare(TQUORBaseListItem* Item1, TQUORBaseListItem* Item2) = 0;
};

// One edit handler per column of a list view; a handler lives as long as the map holds it.
class TColumnEditHandlers {
public:
    explicit TColumnEditHandlers(TQUORBaseListView* AParentListView) : ParentListView(AParentListView) {}
    // Raises for a column that has a handler already.
    void Add(int Column, std::shared_ptr<IColumnEditHandler> Handler);
    std::shared_ptr<IColumnEditHandler> Get(int Column) const;
    bool Has(int Column) const { return FHandlers.count(Column) > 0; }
    void Remove(int Column) { FHandlers.erase(Column); }
    void Clear() { FHandlers.clear(); }
    int Count() const { return static_cast<int>(FHandlers.size()); }
    const std::map<int, std::shared_ptr<IColumnEditHandler>>& Handlers() const { return FHandlers; }
    void InitializeColumns();

    TQUORBaseListView* ParentListView;

private:
    std::map<int, std::shared_ptr<IColumnEditHandler>> FHandlers;
};

class TQUORBaseListView : public TCustomControl, public IListItemsView {
public:
    explicit TQUORBaseListView(TComponent* AOwner);
    ~TQUORBaseListView() override;
    std::string ClassName() const override { return "TQUORBaseListView"; }

    // Model
    TQUORBaseListItems* Items() const { return FItems; }
    void SetItems(TQUORBaseListItems* Value);
    void ItemsChanged();
    int PlatformCount() const { return FCount; }
    void BeginUpdate();
    void EndUpdate();
    int InUpdate() const { return FInUpdate; }
    void clear() { FItems->Clear(); }
    void Sort() { FItems->Sort(); }
    bool OwnsObjects() const { return FItems && FItems->OwnsObjects; }
    bool ShowFavourites() const { return FItems && FItems->ShowFavourites(); }
    void SetShowFavourites(bool Value);
    // Deletes every selected row (from the last to the first); OnChangeItems when one went.
    void DeleteSelected();
    void DoChangeItems();

    // Selection (platform indexes are the model's visible positions)
    TQUORBaseListItem* Selected();
    void SetSelected(TQUORBaseListItem* Item);
    int ItemIndex() const { return FItemIndex; }
    int32_t SelectedTag();
    void SetSelectedTag(int32_t Value);
    int32_t SelectedTag2();
    void SetSelectedTag2(int32_t Value);
    bool MultiSelect() const { return FMultiSelect; }
    void SetMultiSelect(bool Value);
    int SelCount() const { return static_cast<int>(FSelection.size()); }
    bool IsIndexSelected(int i) const { return FSelection.count(i) > 0; }
    // Selects or unselects one platform row as a click would (no model event).
    void SetIndexSelected(int i, bool Value);
    void DeselectAll();
    void SelectedSave(std::vector<TQUORBaseListItem*>& List);
    void SelectedRestore(const std::vector<TQUORBaseListItem*>& List);
    bool SetKeyInfo(const void* Record, const TBlockCompare& Compare);
    bool GetKeyInfo(void* Record);
    std::shared_ptr<IInterface> GetSelectedKeyInterface();
    int CheckCount();
    void CheckAll(bool Checked);
    bool IsAllChecked();
    void SetIsAllChecked(bool Value) { CheckAll(Value); }
    bool Checkboxes() const { return FCheckboxes; }
    void SetCheckboxes(bool Value);
    virtual bool CheckboxAllowedForItem(TQUORBaseListItem* Item);
    int TopIndex() const { return FTopIndex; }
    TQUORBaseListItem* TopItem();
    void SetTopItem(TQUORBaseListItem* Item);

    // Columns
    TListColumn& AddColumn(const std::string& Caption, int32_t Width);
    TListColumn& AddColumn(const std::string& Caption, int32_t Width, std::shared_ptr<IColumnEditHandler> Handler);
    void UpdateColumn(int Index, const std::string& Caption, int32_t Width);
    void SetColumnWidth(int Index, int32_t Width);
    void DeleteColumn(int Index);
    void ClearColumns();
    void StoreColumnSizes();
    void UpdateColumnSizes();
    void FlipColumns();
    int ColumnsCount() const { return static_cast<int>(FColumns.size()); }
    TListColumn& Column(int i) { return FColumns.at(static_cast<size_t>(i)); }
    const std::vector<int32_t>& ColumnSizes() const { return FColumnSizes; }
    void AssignColumnsFrom(const TQuorListColumns& Columns);
    void FitLastColumn();
    TColumnEditHandlers& ColumnEditHandlers() { return *FColumnEditHandlers; }
    bool ColumnNoDblClick(int i) const { return i >= 0 && i <= 100 && FColumnNoDblClick[static_cast<size_t>(i)]; }
    void SetColumnNoDblClick(int i, bool Value);
    // Window x of a column's left edge (hidden columns are 0 wide).
    int ColumnLeft(int Column) const;
    // End of a drag of a header divider: hidden columns cannot be dragged, minimum 20 pixels.
    void HeaderDragEnd(int Column, int32_t Width);
    // The column whose divider lies under x in the header, -1 when none may be grabbed there.
    int HeaderDividerAt(int X) const;
    bool ShowColumnHeaders() const { return FShowColumnHeaders; }
    void SetShowColumnHeaders(bool Value);

    // External header control used instead of the list's own header
    THeaderControl* HeaderControl() const { return FHeaderControl; }
    void SetHeaderControl(THeaderControl* Value);
    void UpdateHeaderSections();
    std::string HederColumonESPTitle;

    // Sorting by header
    int SortColumn() const;
    void SetSortColumn(int Value);
    bool SortColumnClick() const { return FSortColumnClick; }
    void SetSortColumnClick(bool Value) { FSortColumnClick = Value; }
    void ColumnClick(int Column);
    void ApplySort(int OldColumn, int NewColumn, bool Up);

    // Saved state under the autosave document's root
    void LoadColumnState(TQuorXMLNode* Root);
    void SaveColumnState(TQuorXMLNode* Root);
    void DoAutoLoad();
    void DoAutoSave();
    bool AutoSave() const { return FAutoSave; }
    // Loaded has run once (a reload of the form keeps some settings).
    bool LoadedCalled() const { return FLoadedCalled; }
    void SetAutoSave(bool Value);

    // Source and preview
    TQuorBaseListSource* Source() const { return FSource; }
    void SetSource(TQuorBaseListSource* Value);
    IListViewPreview* Preview() const { return FPreview; }
    void SetPreview(IListViewPreview* Value);
    virtual void ShowPreview(TQUORBaseListItem* Item);
    void UpdatePreview();
    // Runs the preview timer's work (the timer calls it).
    void PreviewTimerFired();
    TQUORBaseListItem* PendingPreviewItem() const { return HandOut(FPreviewPending); }

    // Actions (the actions object decides; see IListViewActions)
    IListViewActions* Actions() const { return FActions.get(); }
    void SetActions(std::unique_ptr<IListViewActions> Value);
    bool ActionIsValid(TBaseListviewActions Action, bool WithSelection);
    bool ActionIsPresent(TBaseListviewActions Action);
    void RunAction(TBaseListviewActions Action);
    void UpdateActionControls();
    void PopupContextMenu(TPoint MousePos);
    // Rows the selection-based actions work on: SelCount with MultiSelect, else 0 or 1.
    int ActionSelectionCount();
    bool Aktiv() const { return FAktiv; }
    void SetAktiv(bool Value);
    bool IsReadOnly() const;
    void SetIsReadOnly(bool Value);
    bool DontChange() const { return FDontChange; }
    void SetDontChange(bool Value);
    virtual void UpdateColor();
    // The 50 ms timer that runs the edit action after Enter.
    bool EditTimerRunning() const;
    void EditTimerFired();
    bool IsInInsertItemLoop = false;
    // Captions of the actions, indexed by TBaseListviewActions.
    std::array<std::string, 7> Captions;

    // Form wrapper and navigator
    TQuorCustomFormWrapper* Wrapper() const { return FWrapper; }
    void SetWrapper(TQuorCustomFormWrapper* Value);
    TQuorListviewNavigator* Navigator() const { return FNavigator; }
    void SetNavigator(TQuorListviewNavigator* Value);

    // Images
    TCustomImageList* Imagelist() const { return FImagelist; }
    void SetImagelist(TCustomImageList* Value);

    // Input and search
    void MoveCursor(bool Up);
    bool LookUp(const std::string& Text);
    TQUORBaseListItem* FindCaption(int Start, const std::string& Value, bool Partial, bool Inclusive, bool Wrap);
    TQUORBaseListItem* FindData(int Start, const void* Value, bool Inclusive, bool Wrap);
    void KeyDown(uint16_t& Key, TShiftState Shift) override;
    void KeyPress(char16_t& Key) override;
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseMove(TShiftState Shift, int X, int Y) override;
    void DblClick() override;
    void Click() override;
    // The mouse left the control.
    void MouseLeave();
    // A left click at a client position (header or rows).
    void ClickAt(int X, int Y, TShiftState Shift);
    virtual void ClickItemColumn(TQUORBaseListItem* Item, int Column);
    virtual void ItemNeedData(TQUORBaseListItem* Item) override;
    // The row at a visible position with its data asked for; when the data handler reloaded the
    // rows, the row now at that position (asked once more), nil when there is none. Quiet: the
    // row ignores its changes meanwhile (a paint).
    TQUORBaseListItem* RowWithData(int Index, bool Quiet = false);
    // Held around every call that may run a handler: rows freed meanwhile are kept readable
    // (Removed()) until the outermost call returns.
    TQUORBaseListItems::TCallGuard CallGuard() const { return TQUORBaseListItems::TCallGuard(FItems); }
    const std::string& AutoGotoText() const { return FAutoGotoStr; }
    // Keys of an edit that steers the list: paging and cursor keys go to the list.
    void ProcessKey(uint16_t& Key, TShiftState Shift);
    void ProcessKeyDown(uint16_t& Key, TShiftState Shift);
    void ProcessKeyUP(uint16_t& Key, TShiftState Shift);
    TCustomEdit* LookUpEdit() const { return FLookUpEdit; }
    void SetLookUpEdit(TCustomEdit* Value);
    void SetFocus() override;
    // Row and column under a client position; false away from the rows.
    bool ItemColumnAt(int X, int Y, int& Row, int& Column);
    bool MouseOver() const { return FMouse.over; }
    int MouseItem() const { return FMouse.item; }
    int MouseColumn() const { return FMouse.column; }
    // Whether the hand cursor shows (over a column hotspot).
    bool HotspotCursor() const { return FHandCursor; }
    void SetOnDropFiles(TFilesDropEvent Value);
    const TFilesDropEvent& OnDropFiles() const { return FOnDropFiles; }
    // A drop of files on the control (the window's drop handling calls it).
    void DropFiles(const std::vector<std::string>& Files);

    // Own row hints
    bool ShowOwnHint() const { return FShowOwnHint; }
    void SetShowOwnHint(bool Value);
    void ShowItemHintTimerFired();
    void HideItemHintTimerFired();
    bool ItemHintShowing() const;
    std::string ItemHintText() const;
    TRect ItemHintBounds() const;
    bool ItemHintTimerRunning() const;
    bool ItemHintHideTimerRunning() const;

    // Geometry of the owner-drawn area
    int RowHeight() const;
    int HeaderHeight() const { return FShowColumnHeaders && !FHeaderControl ? RowHeight() + 4 : 0; }
    int GetHeaderHeight() const { return HeaderHeight(); }
    int GetItemHeight(TQUORBaseListItem*) const { return RowHeight(); }
    int GetAllItemsHeight(bool WithHeader, bool WithItems) const;
    int VisibleRowCount() const;
    void MakeIndexVisible(int i);
    void PaintList(QPainter& P, int Width, int Height);
    // Where column 0's check box of the last drawn row was drawn.
    TRect CheckBoxRect() const { return FCheckBoxRect; }
    // Check-box span of column 0 that clicks test (x only).
    TRect CheckBoxHitRect() const;

    // IListItemsView
    std::string ViewName() const override { return Name(); }
    void ItemRedraw(TQUORBaseListItem*) override { Invalidate(); }
    void ItemMakeVisible(TQUORBaseListItem* Item, bool PartialOK) override;
    void ItemPreviewUpdate(TQUORBaseListItem* Item) override { ShowPreview(Item); }
    void ItemDestroying(TQUORBaseListItem* Item) override;
    bool ItemEditDialog(TQUORBaseListItem* Item) override { return FActions && FActions->EditItemDlg(Item, false); }
    bool IsMultiSelect() const override { return FMultiSelect; }
    void SaveSelection(std::vector<TQUORBaseListItem*>& List) override;
    void RestoreSelection(const std::vector<TQUORBaseListItem*>& List) override;
    void ClearSelection() override;
    int ColumnCount() const override { return ColumnsCount(); }
    bool ColumnCompare(int Column, TQUORBaseListItem* A, TQUORBaseListItem* B, int& Result) override;
    bool HasItemNeedData() const override { return static_cast<bool>(OnItemNeedData); }
    void ItemChecked(TQUORBaseListItem* Item) override;
    TWinControl* ViewControl() override { return this; }
    TRect ItemRect(TQUORBaseListItem* Item) override;
    void ItemEditStarted(TQUORBaseListItem* Item, TWinControl* Editor) override;
    void ItemEditEnded(TQUORBaseListItem* Item) override;
    bool ViewLoading() const override { return IsLoading(); }

    // Hooks of the record dialogs and the context menu (empty here).
    virtual void AddPopupItems(TPopupMenu*) {}
    virtual void SearchDlg() {}
    // Per-column compare rule and first sort direction, kept by the model.
    TQUORColumnType ColumnType(int i) const { return FItems->ColumnType(i); }
    void SetColumnType(int i, TQUORColumnType Value) { FItems->SetColumnType(i, Value); }
    TQUORColumnFirstSortDir ColumnFirstSortDir(int i) const { return FItems->ColumnFirstSortDir(i); }
    void SetColumnFirstSortDir(int i, TQUORColumnFirstSortDir Value) { FItems->SetColumnFirstSortDir(i, Value); }

    bool AutoGotoKey = false;
    int AutoGotoColumn = 0;
    int LookUpColumn = 0;
    bool LookUpKeyProcess = false;
    bool ColumnsFromSource = true;
    bool LastColumnFull = false;
    bool HideItems = false;
    bool HideEnabled = false;
    bool InvalidIfNotChecked = false;
    bool PerformCheckedItem = true;
    bool ColumnHotspot = false;
    TAlignment FirstColumnAlignment = taLeftJustify;
    int PreviewInterval = 200;
    int ItemImageWidth = 12;
    TColor InactiveColor;
    TColor InactiveColorText;
    // Action settings read by the actions object.
    bool AutoItemEdit = false;
    bool AutoItemClipboard = false;
    bool DontChangeFocus = false;
    bool DeleteRequest = true;
    bool InsertItemLoop = false;
    bool AutoSelectPastedItems = false;
    bool ShowItemCaptionOnDelete = true;
    bool AutoFavourites = false;
    bool AllowArticleInfo = true;
    int32_t MaxItems = 0;
    std::string ClipboardID;
    // Handlers may reload, delete or filter the rows, open modal dialogs or throw: a row freed
    // meanwhile is never used afterwards, and state set up for a paint is undone before the
    // exception goes on to the caller. Freeing the list view itself (or its form) inside one of
    // its handlers is the caller's error: a form closes itself with Release instead.
    // held while it runs and while the walk that calls it runs (TWalked, RowRoads.h)
    TWalked<TListViewItemEvent> OnItemNeedData;
    THanded<TListViewItemEvent> OnChangeSelected;
    THanded<TListViewItemEvent> OnChangeChecked;
    // not handed: a per-row walk; the walk holds the rows it walks (RowParking.h)
    TListViewItemEvent OnItemDeletion;
    THanded<TListViewNeedPreviewEvent> OnNeedPreview;
    // held while it runs and while the walk that calls it runs (TWalked, RowRoads.h)
    TWalked<TListViewNeedItemImageEvent> OnNeedItemImage;
    // held while it runs and while the walk that calls it runs (TWalked, RowRoads.h)
    TWalked<TListViewNeedItemImageListEvent> OnNeedItemImageList;
    THanded<TListViewColumnEvent> OnClickItemColumn;
    THanded<TListViewDblClickColumnEvent> OnDblClickItemColumn;
    // held while it runs and while the walk that calls it runs (TWalked, RowRoads.h)
    TWalked<TListViewShowHintEvent> OnShowHint;
    // held while it runs and while the walk that calls it runs (TWalked, RowRoads.h)
    TWalked<TListViewAllowCheckboxEvent> OnCheckboxAllowedForItem;
    // Draws a row's background through Canvas() (else the row is filled); the control then
    // draws the texts and pictures.
    // held while it runs and while the walk that calls it runs (TWalked, RowRoads.h)
    TWalked<std::function<void(TObject* Sender, TQUORBaseListItem* Item, const TRect& Rect, bool Selected)>> OnDrawItem;
    // Action events.
    TNotifyEvent OnInsertAction;
    THanded<TListViewItemEvent> OnEditAction;
    THanded<TListViewItemEvent> OnDeleteAction;
    THanded<TListViewItemEvent> OnCopyAction;
    THanded<TListViewItemEvent> OnCutClipboard;
    THanded<TListViewItemEvent> OnCopyClipboard;
    TNotifyEvent OnPasteClipboard;
    THanded<TListViewActionValidEvent> OnActionValid;
    TListViewPasteValidEvent OnAutoPasteValid;
    THanded<TListViewAutoPopupEvent> OnAutoPopup;
    TNotifyEvent OnUpdateButtons;
    TNotifyEvent OnChangeItems;
    THanded<TQUORListViewCaptionForDeletion> OnCaptionForDeletion;
    THanded<TQuorListViewRemoveItemFromFavAllowed> OnRemoveFromFavAllowed;
    THanded<TItemSetFavouriteEvent> OnSetFavourite;

protected:
    virtual std::unique_ptr<TQUORBaseListItems> CreateItems() = 0;
    // Call from the most derived constructor: makes the own model and shows it.
    void InitItems();
    // Another model is shown now.
    virtual void ModelChanged() {}
    QWidget* CreateWidget(QWidget* ParentWidget) override;
    void Notification(TComponent* AComponent, TOperation Operation) override;
    void Loaded() override;
    void BoundsChanged() override;
    void WndProc(TMessage& Message) override;

private:
    friend class QuorListAreaAccess;
    void HookModel(TQUORBaseListItems* Model);
    void UnhookModel(TQUORBaseListItems* Model);
    void SelectIndex(int i, bool Exclusive);
    // RowWithData for the control's own walks (paint, lookups): not handed out, the walk's call
    // holds the rows it reads.
    TQUORBaseListItem* RowFilled(int Index, bool Quiet = false);
    void SelectionChanged();
    bool OwnerNames(std::string& OwnerName) const;
    void UpdateScrollRange();
    void DrawItem(QPainter& P, int Index, const QRect& R, int ClientWidth);
    void SetMouseItem(bool Over, int Row, int Column);
    void HideItemHint();
    void EditorKey(TQUORBaseListItem* Item, uint16_t Key);

    std::unique_ptr<TQUORBaseListItems> FMyListItems;
    TQUORBaseListItems* FItems = nullptr;
    int FCount = 0;
    int FInUpdate = 0;
    int FItemIndex = -1;
    std::set<int> FSelection;
    bool FMultiSelect = false;
    bool FCheckboxes = false;
    bool FShowColumnHeaders = true;
    int FTopIndex = 0;
    std::vector<TListColumn> FColumns;
    std::vector<int32_t> FColumnSizes;
    std::unique_ptr<TColumnEditHandlers> FColumnEditHandlers;
    std::vector<bool> FColumnNoDblClick = std::vector<bool>(101, false);
    bool FSortColumnClick = false;
    bool FAutoSave = true;
    bool FLoadedCalled = false;
    TQuorBaseListSource* FSource = nullptr;
    TQuorBaseListSource* FLoadedSource = nullptr;
    IListViewPreview* FPreview = nullptr;
    TComponent* FPreviewComponent = nullptr;
    TQUORBaseListItem* FPreviewSelected = nullptr;
    TQUORBaseListItem* FPreviewPending = nullptr;
    std::unique_ptr<TTimer> FPreviewTimer;
    std::unique_ptr<TTimer> FRunActionEditTimer;
    std::unique_ptr<TTimer> FShowItemHintTimer;
    std::unique_ptr<TTimer> FShowItemHintHideTimer;
    std::unique_ptr<TQuorListHintWindow> FShowItemHintWindow;
    TPoint FShowItemHintMousePos;
    bool FShowOwnHint = false;
    std::string FAutoGotoStr;
    uint64_t FLastAutoGoto = 0;
    bool FHasAutoGoto = false;
    TRect FCheckBoxRect;
    std::unique_ptr<IListViewActions> FActions;
    bool FAktiv = true;
    bool FReadOnly = false;
    bool FDontChange = false;
    bool FAktivAmUmschalten = false;
    TColor FEnabledColor;
    TColor FDisabledColor;
    TQuorCustomFormWrapper* FWrapper = nullptr;
    TQuorListviewNavigator* FNavigator = nullptr;
    THeaderControl* FHeaderControl = nullptr;
    TCustomImageList* FImagelist = nullptr;
    TCustomImageList* FMyImagelist = nullptr;
    TCustomEdit* FLookUpEdit = nullptr;
    TFilesDropEvent FOnDropFiles;
    struct {
        bool over = false;
        int item = -1;
        int column = -1;
    } FMouse;
    bool FHandCursor = false;
    TQUORBaseListItem* FEditItem = nullptr;
    // Header divider being dragged: column and the x where the drag started.
    int FDragColumn = -1;
    int FDragStartX = 0;
    int32_t FDragStartWidth = 0;
    TPoint FLastMouse;
    bool FSingleColumnFitPosted = false;
};

class TQUORListView : public TQUORBaseListView {
public:
    explicit TQUORListView(TComponent* AOwner);
    std::string ClassName() const override { return "TQUORListView"; }
    TQUORListItems* Items() const { return static_cast<TQUORListItems*>(TQUORBaseListView::Items()); }
    TQUORListItem* Selected() { return static_cast<TQUORListItem*>(TQUORBaseListView::Selected()); }
    bool SetInfo(const void* Record, const TBlockCompare& Compare);
    bool GetInfo(void* Record);
    // Check marks standing for a bit mask: Dir 0 get, 1 set, 2 clear (tUpdateDir).
    void UpdateVarTagCheckboxes(int32_t& Mask, int Dir, bool Invers);
    void UpdateVarTagCheckboxes(int32_t& MaskLo, int32_t& MaskHi, int Dir, bool Value);
    bool SelectedMoveable(bool Up);
    int32_t InfoSize = 0;
    int32_t KeyInfoSize = 0;
    // Set the sizes of the rows' blocks, here and in the model.
    void SetInfoSize(int32_t Value);
    void SetKeyInfoSize(int32_t Value);

protected:
    std::unique_ptr<TQUORBaseListItems> CreateItems() override;
    void ModelChanged() override;
};

// Registers the list view unit's services (the empty OpenGL stub factory, the check-mark and
// navigator pictures, the shared small image list).
void InitializeListViewUnit();
// Frees what the unit holds process-wide: the list-entry clipboard, the shared pictures and
// image list, the control record store.
void FinalizeListViewUnit();

// Check-mark pictures of the unit: "CHECKED" / "NOTCHECKED", and their variants for selected rows.
const QImage& ListCheckImage(bool Checked, bool SelectedVariant);
// A copy in which pure white takes Color and every other pixel becomes black.
QImage MakeSelectedCheckBitmap(const QImage& Bitmap, TColor Color);
// The shared small image list (9 x 10): image 0 the ascending, 1 the descending sort arrow.
TCustomImageList* ListViewSmallImages();

// Top-left corner of a row in its list view, in client coordinates.
TPoint GetListItemTopLeft(TQUORBaseListView* View, TQUORBaseListItem* Item);

}  // namespace quor
