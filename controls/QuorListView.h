#pragma once
// The framework's report list view: an owner-data list that knows only a row count and asks its
// items model for each row it paints. Columns with hidden-column widths, header-click sorting,
// the saved column state in the autosave file, the preview hook and the keyboard search.

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "controls/QuorListColumns.h"
#include "controls/QuorListItems.h"
#include "platform/ui/Controls.h"

class QPainter;

namespace quor {

class TQuorBaseListSource;
class TQuorXMLNode;
class TTimer;

// The drawing preview a list view feeds; the preview subsystem implements it.
class IListViewPreview {
public:
    virtual ~IListViewPreview() = default;
    virtual void SetNoPreview() = 0;
    virtual bool GetUseThread() const = 0;
    virtual bool Empty() const = 0;
    virtual void SetShowAllEnts(bool Value) = 0;
    // Shows the row (the row's own drawing, picture or text lines).
    virtual void ShowItem(TQUORBaseListItem* Item) = 0;
};

using TListViewItemEvent = std::function<void(TObject* Sender, TQUORBaseListItem* Item)>;
using TListViewNeedPreviewEvent =
    std::function<void(TObject* Sender, TQUORBaseListItem* Item, IListViewPreview* Preview, bool& Handled)>;
using TListViewColumnEvent = std::function<void(TObject* Sender, TQUORBaseListItem* Item, int Column)>;
using TListViewAllowCheckboxEvent = std::function<void(TObject* Sender, TQUORBaseListItem* Item, bool& Allowed)>;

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
    void clear() { FItems->Clear(); }
    void Sort() { FItems->Sort(); }

    // Selection (platform indexes are the model's visible positions)
    TQUORBaseListItem* Selected();
    void SetSelected(TQUORBaseListItem* Item);
    int ItemIndex() const { return FItemIndex; }
    int32_t SelectedTag();
    void SetSelectedTag(int32_t Value);
    bool MultiSelect() const { return FMultiSelect; }
    void SetMultiSelect(bool Value) { FMultiSelect = Value; }
    int SelCount() const { return static_cast<int>(FSelection.size()); }
    bool IsIndexSelected(int i) const { return FSelection.count(i) > 0; }
    void DeselectAll();
    int CheckCount();
    void CheckAll(bool Checked);
    bool Checkboxes() const { return FCheckboxes; }
    void SetCheckboxes(bool Value);
    virtual bool CheckboxAllowedForItem(TQUORBaseListItem* Item);
    int TopIndex() const { return FTopIndex; }
    bool ShowColumnHeaders() const { return FShowColumnHeaders; }
    void SetShowColumnHeaders(bool Value) { FShowColumnHeaders = Value; Invalidate(); }

    // Columns
    TListColumn& AddColumn(const std::string& Caption, int32_t Width);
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
    // End of a drag of a header divider: hidden columns cannot be dragged, minimum 20 pixels.
    void HeaderDragEnd(int Column, int32_t Width);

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
    TQUORBaseListItem* PendingPreviewItem() const { return FPreviewPending; }

    // Input and search
    void MoveCursor(bool Up);
    bool LookUp(const std::string& Text);
    TQUORBaseListItem* FindCaption(int Start, const std::string& Value, bool Partial, bool Inclusive, bool Wrap);
    TQUORBaseListItem* FindData(int Start, const void* Value, bool Inclusive, bool Wrap);
    void KeyDown(uint16_t& Key, TShiftState Shift) override;
    void KeyPress(char16_t& Key) override;
    void ClickAt(int X, int Y, TShiftState Shift);
    virtual void ClickItemColumn(TQUORBaseListItem* Item, int Column);
    virtual void ItemNeedData(TQUORBaseListItem* Item) override;
    const std::string& AutoGotoText() const { return FAutoGotoStr; }

    // Geometry of the owner-drawn area
    int RowHeight() const;
    int HeaderHeight() const { return FShowColumnHeaders ? RowHeight() + 4 : 0; }
    int VisibleRowCount() const;
    void MakeIndexVisible(int i);
    void PaintList(QPainter& P, int Width, int Height);

    // IListItemsView
    std::string ViewName() const override { return Name(); }
    void ItemRedraw(TQUORBaseListItem*) override { Invalidate(); }
    void ItemMakeVisible(TQUORBaseListItem* Item, bool PartialOK) override;
    void ItemPreviewUpdate(TQUORBaseListItem* Item) override { ShowPreview(Item); }
    void ItemDestroying(TQUORBaseListItem* Item) override;
    bool ItemEditDialog(TQUORBaseListItem*) override { return false; }
    bool IsMultiSelect() const override { return FMultiSelect; }
    void SaveSelection(std::vector<TQUORBaseListItem*>& List) override;
    void RestoreSelection(const std::vector<TQUORBaseListItem*>& List) override;
    void ClearSelection() override;
    int ColumnCount() const override { return ColumnsCount(); }
    bool ColumnCompare(int, TQUORBaseListItem*, TQUORBaseListItem*, int&) override { return false; }
    bool HasItemNeedData() const override { return static_cast<bool>(OnItemNeedData); }
    void ItemChecked(TQUORBaseListItem* Item) override;

    bool AutoGotoKey = false;
    int AutoGotoColumn = 0;
    int LookUpColumn = 0;
    bool ColumnsFromSource = true;
    bool LastColumnFull = false;
    bool HideItems = false;
    bool PerformCheckedItem = true;
    int PreviewInterval = 200;
    int ItemImageWidth = 12;
    TListViewItemEvent OnItemNeedData;
    TListViewItemEvent OnChangeSelected;
    TListViewItemEvent OnChangeChecked;
    TListViewItemEvent OnItemDeletion;
    TListViewItemEvent OnEditAction;
    TListViewNeedPreviewEvent OnNeedPreview;
    TListViewColumnEvent OnClickItemColumn;
    TListViewAllowCheckboxEvent OnCheckboxAllowedForItem;

protected:
    virtual std::unique_ptr<TQUORBaseListItems> CreateItems() = 0;
    // Call from the most derived constructor: makes the own model and shows it.
    void InitItems();
    QWidget* CreateWidget(QWidget* ParentWidget) override;
    void Notification(TComponent* AComponent, TOperation Operation) override;
    void Loaded() override;
    void BoundsChanged() override;

private:
    void HookModel(TQUORBaseListItems* Model);
    void UnhookModel(TQUORBaseListItems* Model);
    void SelectIndex(int i, bool Exclusive);
    void SelectionChanged();
    bool OwnerNames(std::string& OwnerName) const;
    void UpdateScrollRange();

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
    bool FSortColumnClick = false;
    bool FAutoSave = true;
    bool FLoadedCalled = false;
    TQuorBaseListSource* FSource = nullptr;
    IListViewPreview* FPreview = nullptr;
    TQUORBaseListItem* FPreviewSelected = nullptr;
    TQUORBaseListItem* FPreviewPending = nullptr;
    std::unique_ptr<TTimer> FPreviewTimer;
    std::string FAutoGotoStr;
    uint64_t FLastAutoGoto = 0;
    bool FHasAutoGoto = false;
    int FCheckBoxLeft = 0;
};

class TQUORListView : public TQUORBaseListView {
public:
    explicit TQUORListView(TComponent* AOwner);
    std::string ClassName() const override { return "TQUORListView"; }
    TQUORListItems* Items() const { return static_cast<TQUORListItems*>(TQUORBaseListView::Items()); }
    int32_t InfoSize = 0;
    int32_t KeyInfoSize = 0;

protected:
    std::unique_ptr<TQUORBaseListItems> CreateItems() override;
};

// Registers the list view unit's services (the empty OpenGL stub factory).
void InitializeListViewUnit();

// Top-left corner of a row in its list view, in client coordinates.
TPoint GetListItemTopLeft(TQUORBaseListView* View, TQUORBaseListItem* Item);

}  // namespace quor
