#pragma once
// The list items model behind the list view and the list combos: a flat list of rows, the rows
// currently shown, a favourites area ahead of them, lazy sorting, the word filter, deferred
// loading and the find operations.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "controls/ItemsFilter.h"
#include "controls/RowParking.h"
#include "controls/RowRoads.h"
#include "platform/ui/Listeners.h"
#include "base/StammBaseTypes.h"
#include "base/System.h"
#include "platform/ui/Graphics.h"

namespace quor {

class TQUORBaseListItem;
class TQUORBaseListItems;
class TKeyInterfacePool;
class TWinControl;
class TCustomForm;
enum class TCloseAction;

enum class TSortType { stColumn, stNone, stUser };
enum TQUORColumnType { ct_Unspecified, ct_Text, ct_Number, ct_Mixed };
enum TQUORColumnFirstSortDir { cs_Unspecified, cs_Up, cs_Down };
enum TItemColorStyle { ics_Default, ics_System, ics_Development, ics_DontShow, ics_Deleted, ics_Todo };
enum class TExtraItemAreaType { Favourites };

using TQUORListUserSortEvent = std::function<int(TQUORBaseListItem* Item1, TQUORBaseListItem* Item2)>;
using TQUORListColumnSortEvent =
    std::function<int(int Column, TQUORBaseListItem* Item1, TQUORBaseListItem* Item2, bool& Sorted)>;
using TQUORListItemSelectEvent = std::function<void(TObject* Sender, TQUORBaseListItem* Item)>;
using TQUORListItemSelectedEvent = std::function<void(TObject* Sender, TQUORBaseListItem*& Selected)>;
using TQUORListIsItemSelectedEvent = std::function<void(TObject* Sender, TQUORBaseListItem* Item, bool& IsSelected)>;
using TQuorListItemCloneKeyInfoEvent = std::function<void(const void* Source, void* Dest)>;
using TListNotifyEvent = std::function<void(TObject* Sender)>;
using TListCancelProc = std::function<void(TObject* Sender, TQUORBaseListItem* Item, bool& Cancel)>;
using TBlockCompare = std::function<int(const void* Item1, const void* Item2)>;
using TKeyInterfaceCompare =
    std::function<int(const std::shared_ptr<IInterface>& Item1, const std::shared_ptr<IInterface>& Item2)>;
// Called after each row that does not match in the long key searches (progress idle).
using TIdleProc = std::function<void()>;
// In-place editing: the handler creates the editor over the row's rectangle, and takes the
// edited value over when the edit ends (it may ask for the row to be deleted).
using TQUORListItemEditBeginEvent =
    std::function<void(TObject* Sender, TWinControl*& Edit, TRect R, TQUORBaseListItem* Item, int Column)>;
using TQUORListItemEditEndEvent = std::function<void(TObject* Sender, TWinControl*& Edit, TQUORBaseListItem* Item,
                                                     bool Abort, int Column, bool& DeleteItem)>;
// Click on a column hotspot of a row: the view and the column index.
using TQuorColumnHotspotEvent = std::function<void(TObject* Sender, int Column)>;

// What a row needs of the preview panel to show itself (the preview subsystem implements it).
class IListItemPreview {
public:
    using TCadTable = std::shared_ptr<std::vector<std::vector<std::string>>>;
    virtual ~IListItemPreview() = default;
    virtual void SetCadTable(TCadTable) {}
    virtual bool HasCadTable() const { return false; }
    virtual void SetCadAndTextlines(const std::string& /*Path*/, const std::string& /*Text*/, int32_t /*Layer*/) {}
    virtual void SetTextLines(const std::vector<std::string>&) {}
    virtual void CheckVisible() {}
    virtual void LoadFromFileOrZip(const std::string& /*FileName*/) {}
    // The drawing an article number keeps in the article master file, with a text under it.
    virtual void SetCadNummer(const std::string& /*Number*/, const std::string& /*Text*/) {}
    virtual void SetNoPreview() = 0;
};

// What the model asks of the view that shows it. The list view implements it.
class IListItemsView {
public:
    virtual ~IListItemsView() = default;
    virtual std::string ViewName() const = 0;
    virtual void ItemRedraw(TQUORBaseListItem* Item) = 0;
    virtual void ItemMakeVisible(TQUORBaseListItem* Item, bool PartialOK) = 0;
    virtual void ItemPreviewUpdate(TQUORBaseListItem* Item) = 0;
    virtual void ItemDestroying(TQUORBaseListItem* Item) = 0;
    virtual bool ItemEditDialog(TQUORBaseListItem* Item) = 0;
    virtual bool IsMultiSelect() const = 0;
    // not handed: the control's own bookkeeping
    virtual void SaveSelection(std::vector<TQUORBaseListItem*>& List) = 0;
    virtual void RestoreSelection(const std::vector<TQUORBaseListItem*>& List) = 0;
    virtual void ClearSelection() = 0;
    virtual int ColumnCount() const = 0;
    // A column's own comparer; false when the column has none.
    virtual bool ColumnCompare(int Column, TQUORBaseListItem* A, TQUORBaseListItem* B, int& Result) = 0;
    virtual bool HasItemNeedData() const = 0;
    virtual void ItemNeedData(TQUORBaseListItem* Item) = 0;
    virtual void ItemChecked(TQUORBaseListItem* Item) = 0;
    // The view as a control (sender of the edit events, parent of the editors); may be none.
    virtual TWinControl* ViewControl() { return nullptr; }
    // The row's rectangle in the view's client coordinates (empty when not shown).
    virtual TRect ItemRect(TQUORBaseListItem*) { return {}; }
    // An in-place editor was opened on the row / the edit ended.
    virtual void ItemEditStarted(TQUORBaseListItem*, TWinControl*) {}
    virtual void ItemEditEnded(TQUORBaseListItem*) {}
    // The view is being loaded from its form.
    virtual bool ViewLoading() const { return false; }
};

// A list of rows; sorting keeps rows that compare equal in their previous order.
class TItemList : public std::vector<TQUORBaseListItem*> {
public:
    void Sort(const TQUORListUserSortEvent& Compare);
    void Assign(const TItemList& Other) { *static_cast<std::vector<TQUORBaseListItem*>*>(this) = Other; }
    int IndexOf(const TQUORBaseListItem* Item) const;
    bool Remove(const TQUORBaseListItem* Item);
};

struct TExtraItemArea {
    TItemList VisibleItems;
    TItemList AllItems;
    TExtraItemAreaType ID = TExtraItemAreaType::Favourites;
    bool Show = false;
    bool Sort = true;
};

class TExtraItemAreas {
public:
    TExtraItemArea& Add(TExtraItemAreaType ID);
    int Count() const { return static_cast<int>(FAreas.size()); }
    TExtraItemArea& Area(int i) { return *FAreas.at(static_cast<size_t>(i)); }

private:
    std::vector<std::unique_ptr<TExtraItemArea>> FAreas;
};

// TEntStyle (colour and font-style bits of an entry) is the master-data one (base/StammBaseTypes.h):
// one type for both layers.

// Column texts live in plain string vectors; a change goes through the setters so that the two
// lists stay of equal length.
class TQUORBaseListItem : public TObject {
public:
    TQUORBaseListItem(TQUORBaseListItems* AOwner, int32_t AInfoSize, int32_t AKeyInfoSize);
    // The hold it was last handed to application code under (RowParking.h).
    THandedOut HandedOut;
    // What holds the row besides its list (RowParking.h): it is freed when the last lets it go.
    TRowHoldCount Holds;
    ~TQUORBaseListItem() override;
    TQUORBaseListItem(const TQUORBaseListItem&) = delete;
    TQUORBaseListItem& operator=(const TQUORBaseListItem&) = delete;

    virtual void Assign(const TQUORBaseListItem& Source);
    virtual std::string GetCol(int Index) const;
    virtual void CloneKeyInfo(const void* Source, void* Dest) const;

    TQUORBaseListItems* Owner() const { return FOwner; }

    const std::string& Text() const { return FText; }
    void SetText(const std::string& Value);
    const std::string& Caption() const { return FText; }
    const std::string& RightText() const { return FRightText; }
    void SetRightText(const std::string& Value);
    const std::string& TextDos() const { return FTextDos; }
    void SetTextDos(const std::string& Value);

    const std::vector<std::string>& SubItems() const { return FSubItems; }
    const std::vector<std::string>& SubItemsDos() const { return FSubItemsDos; }
    void SetSubItems(std::vector<std::string> Value);
    void AddSubItem(const std::string& Value);
    void SetSubItem(int Index, const std::string& Value);
    void SetSubItemsDos(std::vector<std::string> Value);
    int ColCount() const { return static_cast<int>(FSubItems.size()); }
    void SetColCount(int n);

    int32_t InfoSize() const { return FInfoSize; }
    int32_t KeyInfoSize() const { return FKeyInfoSize; }
    void SetInfo(const void* Block);
    void GetInfo(void* Block) const;
    const uint8_t* InfoBlock() const { return FInfo.empty() ? nullptr : FInfo.data(); }
    void SetkeyInfo(const void* Block);
    void GetKeyInfo(void* Block) const;
    const uint8_t* KeyInfoBlock() const { return FKeyInfo.empty() ? nullptr : FKeyInfo.data(); }
    void SetKeyInterface(std::shared_ptr<IInterface> Value) { FKeyInterface = std::move(Value); }
    std::shared_ptr<IInterface> GetKeyInterface() const { return FKeyInterface; }

    bool Checked() const { return FChecked; }
    void SetChecked(bool Value);
    void SetColumnChecked(int i, bool Value);
    bool GetColumnChecked(int i) const { return GetColumnCheckedByte(i) == 1; }
    uint8_t GetColumnCheckedByte(int i) const;
    void SetImageindex(int i, int32_t Value);
    int32_t GetImageIndex(int i) const;

    void SetColorStyle(TItemColorStyle Style);
    TItemColorStyle ColorStyle() const { return FColorStyle; }
    void SetBkgColor(TColor c);
    void SetEntStyle(const TEntStyle& Style);
    TEntStyle GetEntStyle() const { return {Color, FontStyle}; }

    bool Favourite() const { return FFavourite; }
    void SetFavourite(bool Value);
    // The flag alone, without touching the favourites area (favourite copies).
    void SetFavouriteFlag(bool Value) { FFavourite = Value; }
    bool OnlyFavourite() const { return FOnlyFavourite; }
    void SetOnlyFavourite(bool Value);
    bool Visible() const { return FVisible; }
    void SetVisible(bool Value);
    bool Selected() const;
    void SetSelected(bool Value);
    bool HardSelected() const { return FHardSelected; }
    void SetHardSelected(bool Value);

    TObject* InfoObject() const { return FInfoObject; }
    void SetInfoObject(TObject* Value);
    TObject* StmObject() const { return FStmObject; }
    void SetStmObject(TObject* Value);

    bool IsKfmRef(int i) const;
    std::string GetKfmRef(int i) const;
    void AddKfmRef(const std::string& Number);

    int Index() const;
    void Update();
    void MakeVisible(bool PartialOK);
    void UpdatePreview();
    bool EditDialog();
    void Changed();

    // In-place editing over the row (OnEditBegin makes the editor, OnEditEnd takes the value).
    virtual void BeginEdit();
    virtual void EndEdit(bool Abort);
    // Begins an edit and processes messages until it ends.
    virtual bool EditAlt();
    bool Editing() const { return FEditing; }
    TWinControl* Editor() const { return FEditor; }
    TRect ItemRect() const;
    // Shows the row in the preview: its drawing file, its text lines or its picture.
    virtual void DrawToPreview(IListItemPreview& Preview);
    IListItemPreview::TCadTable CadTable;

    void SetOnColumnHotspot(int i, TQuorColumnHotspotEvent Handler);
    TQuorColumnHotspotEvent GetOnColumnHotspot(int i) const;
    bool HasColumnHotspot(int i) const { return static_cast<bool>(GetOnColumnHotspot(i)); }

    // Plain fields, as the callers use them.
    bool Temporary = false;
    bool InList = false;
    bool ChangedFlag = false;
    bool FullRow = false;
    bool AllowUnCheck = true;
    bool IsHeadLine = false;
    bool IsEmpty = false;
    std::string Value;
    std::string DisplayCaption;
    std::string Infotext;
    std::vector<std::string> TextPreview;
    // The article whose drawing the row shows (through the article master file); before CadPath.
    std::string CadKey;
    std::string CadPath;
    bool IsMultiSelectPlaceholder = false;
    int32_t CadLayer = 0;
    std::string CadText;
    std::string Preview;
    TColor Color = clBlack;
    TFontStyles FontStyle = 0;
    bool ParentStyles = true;
    bool ParentBkgColor = true;
    TColor BkgColor = clNone;
    bool Invalid = false;
    bool Highlighted = false;
    bool CanEdit = false;
    int32_t Tag2 = 0;
    int32_t Tag = 0;
    // The identity of the row's record, given by the application (empty: none): a confirmed
    // action finds its record again by it after a reload.
    std::string RecordKey;
    uint8_t BitIndex = 0;
    bool BitIsNegative = false;
    void* Data = nullptr;
    TQUORBaseListItem* Parent = nullptr;
    TQuorListItemCloneKeyInfoEvent OnCloneKeyInfo;
    TListNotifyEvent OnCangeKeyInfo;
    THanded<TQUORListItemEditBeginEvent> OnEditBegin;
    THanded<TQUORListItemEditEndEvent> OnEditEnd;
    int32_t Group = 0;
    std::string Hint;
    std::vector<std::string> Refs;
    bool OwnsObject = false;
    bool InUpdate = false;

    // The row was taken out of its list while something held it: it is no row of the list any
    // more, but stays readable until its last holder lets it go.
    bool Removed() const { return FRemoved; }

private:
    friend class TQUORBaseListItems;
    friend void HoldForRunningCall(TQUORBaseListItem* Row);
    void SubItemsChanged();
    // Leaves the list: ends an edit, tells the view, forgets the owner.
    void Detach();

    TQUORBaseListItems* FOwner;
    bool FRemoved = false;
    bool FOwnsStm = false;
    std::string FText, FRightText, FTextDos;
    std::vector<std::string> FSubItems, FSubItemsDos;
    int32_t FInfoSize, FKeyInfoSize;
    std::vector<uint8_t> FInfo, FKeyInfo;
    std::shared_ptr<IInterface> FKeyInterface;
    bool FChecked = false;
    bool FVisible = true;
    bool FFavourite = false;
    bool FOnlyFavourite = false;
    bool FHardSelected = false;
    TItemColorStyle FColorStyle = ics_Default;
    std::vector<int32_t> FImageIndexes;
    std::vector<uint8_t> FColumnChecks;
    TObject* FInfoObject = nullptr;
    TObject* FStmObject = nullptr;
    std::vector<TQuorColumnHotspotEvent> FHotspots;
    bool FEditing = false;
    TWinControl* FEditor = nullptr;
    // The parent form's close, listened to while editing: it ends the edit.
    TListeners<TObject*, TCloseAction&>::TToken FEditFormClose;
};

class TQUORListItem : public TQUORBaseListItem {
public:
    using TQUORBaseListItem::TQUORBaseListItem;
};

// Calls into a list in progress, with the rows each handed out, and the rows the list let go
// that something still holds; shared with the guards so that it outlives a list freed inside a
// call.
struct TListItemsCallState {
    TRowCalls<TQUORBaseListItem> Calls;
    TRowsOut Out = MakeRowsOut();
};

class TQUORBaseListItems : public TObject {
public:
    static constexpr int MaxColumns = 100;

    // Held by the views around every call that may run a handler (paint, data, hint, key,
    // mouse, selection, check, search, export, preview): the rows the call hands to application
    // code stay held until it ends, so a row held across a handler can be tested with Removed()
    // instead of being read after it was freed.
    class TCallGuard {
    public:
        explicit TCallGuard(TQUORBaseListItems* Items);
        TCallGuard(TCallGuard&& Other) noexcept : FState(std::move(Other.FState)) {}
        TCallGuard(const TCallGuard&) = delete;
        TCallGuard& operator=(const TCallGuard&) = delete;
        TCallGuard& operator=(TCallGuard&&) = delete;
        ~TCallGuard();

    private:
        std::shared_ptr<TListItemsCallState> FState;
    };
    bool InCall() const { return FCalls->Calls.InCall(); }
    // The running call handed Row to application code: it holds Row until it returns.
    void HoldForCall(TQUORBaseListItem* Row) { FCalls->Calls.HoldForCall(Row); }
    // Rows taken out of the list that something still holds (alive, answering Removed()).
    size_t ParkedCount() const { return FCalls->Out->size(); }

    TQUORBaseListItems(IListItemsView* AOwner, int32_t AInfoSize, int32_t AKeyInfoSize);
    ~TQUORBaseListItems() override;
    TQUORBaseListItems(const TQUORBaseListItems&) = delete;
    TQUORBaseListItems& operator=(const TQUORBaseListItems&) = delete;

    IListItemsView* Owner() const { return FOwner; }
    void SetOwner(IListItemsView* Value) { FOwner = Value; }

    // not handed: the caller's new row
    TQUORBaseListItem* Add();
    // not handed: the caller's new row
    TQUORBaseListItem* AddNotInList();
    void AddInList(TQUORBaseListItem* Item);
    // not handed: the caller's new row
    TQUORBaseListItem* Insert(int Index);
    // not handed: the caller's new row
    TQUORBaseListItem* AddHeadline(const std::string& Caption, TColor BkgColor);
    // not handed: the caller's new row
    TQUORBaseListItem* AddEmpty(const std::string& Caption);
    // not handed: the caller's new row
    TQUORBaseListItem* AddFavourite();
    void Delete(TQUORBaseListItem* Item);
    void Clear();

    int count();
    int Realcount() const;
    int SelectedCount();
    int FavouritesCount() const;
    int GetAllCount() const { return static_cast<int>(FAllItems.size()); }
    // not handed: a row by position, walked by every reload (RowRoads.h)
    TQUORBaseListItem* GetAllItem(int i) const { return FAllItems.at(static_cast<size_t>(i)); }
    // The row at position i; not handed out (HandOut): positions are walked by every reload and
    // search, only the selection, events and finds hand a row to code.
    // not handed: a row by position, walked by every reload (RowRoads.h)
    TQUORBaseListItem* GetItem(int i);
    // not handed: a row by position, walked by every reload (RowRoads.h)
    TQUORBaseListItem* GetRealItem(int i);
    int IndexOf(const TQUORBaseListItem* Item);
    int IndexOf(const std::string& Caption);
    int IndexOfIgnoreCase(const std::string& Caption);

    void BeginUpdate();
    void EndUpdate();
    int InUpdate() const { return FInUpdate; }
    void ItemChanged(TQUORBaseListItem* Item);

    void Sort();
    void SortOnce(const TQUORListUserSortEvent& Compare);
    int CompareItems(TQUORBaseListItem* A, TQUORBaseListItem* B);
    static int CompareNumberTexts(const std::string& A, const std::string& B);
    void SetColumnSort(int Column);
    void SetTextSort() { SetColumnSort(0); }
    void SetUserSort(TQUORListUserSortEvent Handler);
    void SetNoSort();
    void SetNoSortFast() { SortType = TSortType::stNone; }
    bool SortUp() const { return FSortUp; }
    void SetSortUp(bool Value);
    void SetOnDefaultSort(TQUORListUserSortEvent Handler);
    TQUORColumnType ColumnType(int i) const;
    void SetColumnType(int i, TQUORColumnType Value);
    TQUORColumnFirstSortDir ColumnFirstSortDir(int i) const;
    void SetColumnFirstSortDir(int i, TQUORColumnFirstSortDir Value);
    bool SortValid() const { return FSortValid; }

    int32_t InfoSize() const { return FInfoSize; }
    int32_t KeyInfoSize() const { return FKeyInfoSize; }
    void SetInfoSize(int32_t n);
    void SetKeyInfoSize(int32_t n);

    bool ShowFavourites() const;
    void SetShowFavourites(bool Value);
    bool SortFavs() const;
    void SetSortFavs(bool Value);
    TExtraItemArea& Favourites() { return FExtraAreas.Add(TExtraItemAreaType::Favourites); }
    const TExtraItemArea& Favourites() const { return *FFavourites; }

    virtual void Filtern(TItemsFiltertyp Filtertyp, const std::string& FilterText, const TListCancelProc& CancelProc);
    bool ItemMatchesWords(TQUORBaseListItem* Item, const std::vector<std::string>& Words) const;
    void ExtraFilterAdd(TQUORListIsItemSelectedEvent Handler, const void* Id);
    void ExtraFilterRemove(const void* Id);
    void SetFilterFast();
    void SetFilterNormal() { ClearedForFilter = false; }

    void ReloadItems();
    virtual void ReLoadNeeded();
    bool LoadNeeded() const { return FLoadNeeded; }

    TQUORBaseListItem* FindTag(int32_t Tag);
    TQUORBaseListItem* FindTag2(int32_t Tag);
    TQUORBaseListItem* FindTag12(int32_t Tag1, int32_t Tag2);
    TQUORBaseListItem* FindTagInAllItems(int32_t Tag) const;
    TQUORBaseListItem* FindCaption(const std::string& Caption, bool Partial = false);
    TQUORBaseListItem* FindSubitem(int Subitem, const std::string& Text, bool Partial = false);
    TQUORBaseListItem* FindInfo(const void* Info, const TBlockCompare& Compare, const TIdleProc& Status = {});
    TQUORBaseListItem* FindKeyInfo(const void* Info, const TBlockCompare& Compare, const TIdleProc& Status = {});
    TQUORBaseListItem* FindKeyInterfaceItem(const std::shared_ptr<IInterface>& Intf, const TKeyInterfaceCompare& Compare,
                                            const TIdleProc& Status = {});
    TQUORBaseListItem* FindData(const void* Data, const TBlockCompare& Compare = {});
    TQUORBaseListItem* FindInfoText(const std::string& Text);
    TQUORBaseListItem* FindInfoObject(const TObject* Object);
    TQUORBaseListItem* FindStmObject(const TObject* Object);
    TQUORBaseListItem* FindNearest(const std::string& S, std::string& Nearest, int Column);
    TQUORBaseListItem* FindNearestFast(const std::string& S, std::string& Nearest, int Column, int Start);
    TQUORBaseListItem* GotoCaption(const std::string& Caption, bool Partial = false);
    TQUORBaseListItem* GotoInfo(const void* Info, const TBlockCompare& Compare);
    TQUORBaseListItem* GotoKeyInfo(const void* Info, const TBlockCompare& Compare);
    TQUORBaseListItem* GotoKeyInterface(const std::shared_ptr<IInterface>& Intf, const TKeyInterfaceCompare& Compare);

    void Swap(TQUORBaseListItem* Item1, TQUORBaseListItem* Item2);
    void InsertIntoVisible(TQUORBaseListItem* Item);
    void InsertIntoVisibleFast(TQUORBaseListItem* Item);
    void DeleteFromVisible(TQUORBaseListItem* Item);
    void DeleteFromFavourite(TQUORBaseListItem* Item);
    void RemoveFavouriteCopy(TQUORBaseListItem* Item);
    TQUORBaseListItem* FindFavouriteCopy(TQUORBaseListItem* Item);
    virtual void AddFavouriteCopy(TQUORBaseListItem* Item) = 0;

    TKeyInterfacePool* KeyInfoPool = nullptr;

    bool InSort = false;
    TSortType SortType = TSortType::stNone;
    int32_t SortColumn = 0;
    int32_t LastSortColumn = -1;
    bool AvoidSort = false;
    // held while it runs (TCompared, RowRoads.h)
    TCompared<TQUORListUserSortEvent> OnUserSort;
    // held while it runs (TCompared, RowRoads.h)
    TCompared<TQUORListColumnSortEvent> OnColumnSort;
    TListNotifyEvent OnChanged;
    // not handed: the model's notification to its list view, for that one call
    TQUORListItemSelectEvent OnSelectItem, OnUnSelectItem;
    // A row leaves the list for good (deleted or cleared, freed now or by its last holder); for
    // holders of a row besides the view, such as a combo's selection.
    // not handed: the model's notification to its list view, for that one call
    TQUORListItemSelectEvent OnRemoveItem;
    // not handed: the model's notification to its list view, for that one call
    TQUORListItemSelectedEvent OnSelectedItem;
    // held while it runs and while the walk that calls it runs (TWalked, RowRoads.h)
    TWalked<TQUORListIsItemSelectedEvent> OnIsItemSelected;
    TListNotifyEvent OnItemClear, OnLoad, OnLoadNeeded, OnLoadFinished, OnLoadStarted, OnEndUpdate;
    TQuorListItemCloneKeyInfoEvent OnCloneKeyInfo;
    // held while it runs and while the walk that calls it runs (TWalked, RowRoads.h)
    TWalked<TQUORListIsItemSelectedEvent> OnFilterItemVisible;
    bool OwnsObjects = false;
    TObject* ItemOwner = nullptr;
    bool SortSaveSelected = true;
    bool ClearedForFilter = false;
    double LastupdateTime = 0;

protected:
    virtual TQUORBaseListItem* CreateItem(int32_t AKeyInfoSize);
    virtual void DoLoadFinished();
    virtual void DoLoad();
    void LoadIfNeeded();
    void InsertRow(TQUORBaseListItem* Item, int Index);
    TItemList& VisibleList() { return FVisible; }
    TItemList& AllList() { return FAllItems; }

private:
    friend class TQUORBaseListItem;
    template <class Pred>
    TQUORBaseListItem* FindVisible(Pred Match, const TIdleProc& Idle = {});
    void MarkStale();
    // Lets go of a row that is out of every list: freed now, or by its last holder.
    void FreeRow(TQUORBaseListItem* Item);
    // Locates a row of the visible sequence: the list it sits in and its index there.
    TItemList* VisibleSlot(int i, int& Local);

    IListItemsView* FOwner;
    bool FNeedSortOnFilter = false;
    std::array<TQUORColumnType, MaxColumns> FColumnTypes{};
    std::array<TQUORColumnFirstSortDir, MaxColumns> FColumnFirstSortDirs{};
    TQUORListUserSortEvent FOnDefaultSort;
    bool FSortUp = true;
    bool FSortOnEndUpdate = false;
    bool FFilteringNow = false;
    int FFindNearestPos = 0;
    std::vector<std::pair<const void*, TQUORListIsItemSelectedEvent>> FExtraFilters;
    bool FLoadNeeded = false;
    bool FSortValid = true;
    TItemList FVisible;
    TItemList FAllItems;
    TExtraItemAreas FExtraAreas;
    TExtraItemArea* FFavourites = nullptr;
    int32_t FInfoSize, FKeyInfoSize;
    int FInUpdate = 0;
    std::shared_ptr<TListItemsCallState> FCalls = std::make_shared<TListItemsCallState>();
};

class TQUORListItems : public TQUORBaseListItems {
public:
    using TQUORBaseListItems::TQUORBaseListItems;

    // not handed: the caller's new row
    TQUORListItem* Add();
    // not handed: the caller's new row
    TQUORListItem* Add(const std::string& Text);
    // not handed: the caller's new row
    TQUORListItem* Add(const std::string& Text, const void* Info);
    // not handed: a row by position, walked by every reload (RowRoads.h)
    TQUORListItem* GetItem(int i);
    void FillListWithSelectedItems(std::vector<TQUORBaseListItem*>* List);
    void AddFavouriteCopy(TQUORBaseListItem* Item) override;

protected:
    TQUORBaseListItem* CreateItem(int32_t AKeyInfoSize) override;
};

// Comparisons of info blocks that callers pass to FindInfo: 16-character keys as text without
// regard to case (a length byte and up to 16 characters), designations ordinally, profile-list
// keys trimmed, upper-cased and cut to 49 characters.
int CompareByStkey(const void* Item1, const void* Item2);
int CompareByStHerstkey(const void* Item1, const void* Item2);
int CompareByStBezeich(const void* Item1, const void* Item2);
int CompareByProflistKey(const void* Item1, const void* Item2);
int CompareByProflistKeyPartial(const void* Item1, const void* Item2);

}  // namespace quor
