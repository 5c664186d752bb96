#include "controls/QuorListView.h"

#include <QAbstractScrollArea>
#include <QFontMetrics>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

#include "base/Basics.Screen.h"
#include "controls/QuorListSource.h"
#include "controls/WinList.OGLStub.h"
#include "platform/ui/Environment.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Forms.h"
#include "platform/ui/QtBridge.h"
#include "platform/ui/StringUtils.h"
#include "xml/AutosaveXml.h"
#include "xml/quorxmlneu.h"

namespace quor {

namespace {

// The list's window: a scroll area whose viewport the control paints; the vertical bar scrolls
// by rows.
class QuorListArea : public TBridged<QAbstractScrollArea> {
public:
    using TBridged<QAbstractScrollArea>::TBridged;
    TQUORBaseListView* View() const { return static_cast<TQUORBaseListView*>(Control); }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!Control) return;
        DispatchScope scope;
        QPainter p(viewport());
        View()->PaintList(p, viewport()->width(), viewport()->height());
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (!Control || e->button() != Qt::LeftButton) return;
        DispatchScope scope;
        TShiftState shift = 0;
        if (e->modifiers() & Qt::ShiftModifier) shift |= ssShift;
        if (e->modifiers() & Qt::ControlModifier) shift |= ssCtrl;
        View()->ClickAt(static_cast<int>(e->position().x()), static_cast<int>(e->position().y()), shift);
    }
    void scrollContentsBy(int, int) override { viewport()->update(); }
};

std::string LookUpNormal(const std::string& S) { return FromQ(ToQ(S).trimmed().toUpper()); }

}  // namespace

TQUORBaseListView::TQUORBaseListView(TComponent* AOwner) : TCustomControl(AOwner) {
    FPreviewTimer = std::make_unique<TTimer>(nullptr);
    FPreviewTimer->SetEnabled(false);
    FPreviewTimer->SetInterval(static_cast<unsigned>(PreviewInterval));
    FPreviewTimer->SetOnTimer([this](TObject*) { PreviewTimerFired(); });
    SetTabStop(true);
}

void TQUORBaseListView::InitItems() {
    FMyListItems = CreateItems();
    FItems = FMyListItems.get();
    HookModel(FItems);
    StoreColumnSizes();
    ItemsChanged();
}

TQUORBaseListView::~TQUORBaseListView() {
    if (FAutoSave && !IsDesigning()) {
        try {
            DoAutoSave();
        } catch (const std::exception&) {
            // Saving the layout must never stop a form from closing.
        }
    }
    if (FSource) SetSource(nullptr);
    if (FItems) UnhookModel(FItems);
    FPreviewTimer.reset();
    FMyListItems.reset();
}

void TQUORBaseListView::HookModel(TQUORBaseListItems* Model) {
    Model->SetOwner(this);
    Model->OnChanged = [this](TObject*) { ItemsChanged(); };
    Model->OnSelectItem = [this](TObject*, TQUORBaseListItem* Item) {
        int i = FItems->IndexOf(Item);
        if (i >= 0) SelectIndex(i, !FMultiSelect);
    };
    Model->OnUnSelectItem = [this](TObject*, TQUORBaseListItem* Item) {
        int i = FItems->IndexOf(Item);
        if (i >= 0 && FSelection.erase(i)) {
            if (FItemIndex == i) FItemIndex = FSelection.empty() ? -1 : *FSelection.begin();
            SelectionChanged();
        }
    };
    Model->OnSelectedItem = [this](TObject*, TQUORBaseListItem*& Item) { Item = Selected(); };
    Model->OnIsItemSelected = [this](TObject*, TQUORBaseListItem* Item, bool& IsSelected) {
        int i = FItems->IndexOf(Item);
        IsSelected = i >= 0 && FSelection.count(i) > 0;
    };
}

void TQUORBaseListView::UnhookModel(TQUORBaseListItems* Model) {
    Model->OnChanged = nullptr;
    Model->OnSelectItem = nullptr;
    Model->OnUnSelectItem = nullptr;
    Model->OnSelectedItem = nullptr;
    Model->OnIsItemSelected = nullptr;
    Model->SetOwner(nullptr);
}

void TQUORBaseListView::SetItems(TQUORBaseListItems* Value) {
    if (!Value) Value = FMyListItems.get();
    if (Value == FItems) return;
    if (FItems) UnhookModel(FItems);
    FSelection.clear();
    FItemIndex = -1;
    FItems = Value;
    HookModel(FItems);
    try {
        ItemsChanged();
    } catch (const std::exception&) {
        // A model that fails while it loads leaves the list empty, not the form broken.
    }
}

void TQUORBaseListView::ItemsChanged() {
    if (!FItems) return;
    int n = FItems->count();
    if (n != FCount) {
        FCount = n;
        for (auto it = FSelection.begin(); it != FSelection.end();)
            it = *it >= n ? FSelection.erase(it) : std::next(it);
        if (FItemIndex >= n) FItemIndex = FSelection.empty() ? -1 : *FSelection.begin();
        if (n == 0) SelectionChanged();
        if (FInUpdate == 0) UpdateColumnSizes();
    }
    UpdateScrollRange();
    Invalidate();
}

void TQUORBaseListView::BeginUpdate() {
    FItems->BeginUpdate();
    ++FInUpdate;
}

void TQUORBaseListView::EndUpdate() {
    if (FMultiSelect) FSelection.clear();
    FItems->EndUpdate();
    FInUpdate = std::max(FInUpdate - 1, 0);
    UpdateColumnSizes();
    if (FInUpdate == 0) ItemsChanged();
}

// --- selection ---------------------------------------------------------------------------------

TQUORBaseListItem* TQUORBaseListView::Selected() {
    if (FItemIndex < 0 || FItemIndex >= FItems->count()) return nullptr;
    TQUORBaseListItem* it = FItems->GetItem(FItemIndex);
    if (!it || it->IsHeadLine || it->IsEmpty) return nullptr;
    return it;
}

void TQUORBaseListView::SelectIndex(int i, bool Exclusive) {
    if (Exclusive) FSelection.clear();
    if (i >= 0 && i < FCount) {
        FSelection.insert(i);
        FItemIndex = i;
        MakeIndexVisible(i);
    } else if (Exclusive) {
        FItemIndex = -1;
    }
    SelectionChanged();
    Invalidate();
}

void TQUORBaseListView::SetSelected(TQUORBaseListItem* Item) {
    SelectIndex(Item ? FItems->IndexOf(Item) : -1, true);
}

int32_t TQUORBaseListView::SelectedTag() {
    TQUORBaseListItem* s = Selected();
    return s ? s->Tag : -1;
}

void TQUORBaseListView::SetSelectedTag(int32_t Value) {
    if (Value != SelectedTag()) SetSelected(FItems->FindTag(Value));
}

void TQUORBaseListView::DeselectAll() {
    FSelection.clear();
    FItemIndex = -1;
    SelectionChanged();
    Invalidate();
}

void TQUORBaseListView::ClearSelection() { DeselectAll(); }

void TQUORBaseListView::SaveSelection(std::vector<TQUORBaseListItem*>& List) {
    for (int i : FSelection)
        if (i < FItems->Realcount()) List.push_back(FItems->GetRealItem(i));
}

void TQUORBaseListView::RestoreSelection(const std::vector<TQUORBaseListItem*>& List) {
    FSelection.clear();
    for (TQUORBaseListItem* it : List) {
        int i = FItems->IndexOf(it);
        if (i >= 0) FSelection.insert(i);
    }
}

void TQUORBaseListView::SelectionChanged() {
    if (FInUpdate > 0) return;
    TQUORBaseListItem* sel = Selected();
    if (sel == FPreviewSelected) return;
    if (OnChangeSelected) OnChangeSelected(this, sel);
    FPreviewSelected = sel;
    if (!FPreview) return;
    if (!sel) {
        FPreview->SetNoPreview();
        FPreviewTimer->SetEnabled(false);
        FPreviewPending = nullptr;
    } else if (PreviewInterval == 0 || FPreview->GetUseThread()) {
        ShowPreview(sel);
    } else {
        FPreviewTimer->SetEnabled(false);
        FPreviewTimer->SetInterval(static_cast<unsigned>(PreviewInterval));
        FPreviewPending = sel;
        FPreviewTimer->SetEnabled(true);
    }
}

int TQUORBaseListView::CheckCount() {
    int n = 0;
    for (int i = 0; i < FItems->count(); ++i)
        if (FItems->GetItem(i)->Checked()) ++n;
    return n;
}

void TQUORBaseListView::CheckAll(bool Checked) {
    BeginUpdate();
    for (int i = 0; i < FItems->count(); ++i) FItems->GetItem(i)->SetChecked(Checked);
    EndUpdate();
}

void TQUORBaseListView::SetCheckboxes(bool Value) {
    FCheckboxes = Value;
    Invalidate();
}

bool TQUORBaseListView::CheckboxAllowedForItem(TQUORBaseListItem* Item) {
    bool allowed = true;
    if (OnCheckboxAllowedForItem) OnCheckboxAllowedForItem(this, Item, allowed);
    return allowed;
}

void TQUORBaseListView::ItemChecked(TQUORBaseListItem* Item) {
    Invalidate();
    if (OnChangeChecked && CheckboxAllowedForItem(Item) && (!FCheckboxes || PerformCheckedItem))
        OnChangeChecked(this, Item);
}

void TQUORBaseListView::ItemDestroying(TQUORBaseListItem* Item) {
    if (OnItemDeletion) OnItemDeletion(this, Item);
    if (FPreview && !FPreview->Empty()) FPreview->SetNoPreview();
    if (FPreviewSelected == Item) FPreviewSelected = nullptr;
    if (FPreviewPending == Item) {
        FPreviewTimer->SetEnabled(false);
        FPreviewPending = nullptr;
    }
}

void TQUORBaseListView::ItemMakeVisible(TQUORBaseListItem* Item, bool) {
    int i = FItems->IndexOf(Item);
    if (i >= 0) MakeIndexVisible(i);
}

void TQUORBaseListView::ItemNeedData(TQUORBaseListItem* Item) {
    if (!OnItemNeedData) return;
    Item->SetColCount(ColumnsCount() - 1);
    OnItemNeedData(this, Item);
}

// --- columns -----------------------------------------------------------------------------------

TListColumn& TQUORBaseListView::AddColumn(const std::string& Caption, int32_t Width) {
    FColumns.emplace_back();
    TListColumn& c = FColumns.back();
    SetColumnRealWidth(c, Width);
    c.Caption = Caption;
    StoreColumnSizes();
    Invalidate();
    return FColumns.back();
}

void TQUORBaseListView::UpdateColumn(int Index, const std::string& Caption, int32_t Width) {
    TListColumn& c = Column(Index);
    c.Caption = Caption;
    SetColumnRealWidth(c, Width);
    StoreColumnSizes();
}

void TQUORBaseListView::SetColumnWidth(int Index, int32_t Width) {
    SetColumnRealWidth(Column(Index), Width);
    StoreColumnSizes();
}

void TQUORBaseListView::DeleteColumn(int Index) {
    FColumns.erase(FColumns.begin() + Index);
    StoreColumnSizes();
}

void TQUORBaseListView::ClearColumns() {
    FColumns.clear();
    StoreColumnSizes();
}

void TQUORBaseListView::StoreColumnSizes() {
    FColumnSizes.clear();
    for (const TListColumn& c : FColumns) {
        int32_t w = GetColumnRealWidth(c);
        FColumnSizes.push_back(w < 0 ? 50 : w);
    }
}

void TQUORBaseListView::UpdateColumnSizes() {
    for (size_t i = 0; i < FColumnSizes.size() && i < FColumns.size(); ++i)
        SetColumnRealWidth(FColumns[i], FColumnSizes[i]);
}

void TQUORBaseListView::FlipColumns() {
    StoreColumnSizes();
    std::vector<std::string> captions;
    for (const TListColumn& c : FColumns) captions.push_back(c.Caption);
    size_t n = FColumns.size();
    std::vector<int32_t> sizes = FColumnSizes;
    for (size_t i = 0; i < n; ++i) {
        SetColumnRealWidth(FColumns[i], sizes[n - 1 - i]);
        FColumns[i].Caption = captions[n - 1 - i];
    }
    StoreColumnSizes();
}

void TQUORBaseListView::AssignColumnsFrom(const TQuorListColumns& Columns) {
    FColumns.clear();
    for (int i = 0; i < Columns.Count(); ++i) {
        const TQuorListColumn* src = Columns.Items(i);
        FColumns.emplace_back();
        TListColumn& c = FColumns.back();
        c.Alignment = src->Alignment();
        c.AutoSize = src->AutoSize();
        c.Caption = src->Caption();
        c.ImageIndex = src->ImageIndex();
        SetColumnRealMaxWidth(c, src->MaxWidth());
        c.MinWidth = src->MinWidth();
        SetColumnRealWidth(c, src->Width());
    }
    StoreColumnSizes();
}

void TQUORBaseListView::FitLastColumn() {
    if (!LastColumnFull || FColumns.empty()) return;
    int32_t a = 0;
    for (size_t i = 0; i + 1 < FColumns.size(); ++i) a += GetColumnRealWidth(FColumns[i]);
    int32_t free = ClientWidth() - ScaleByDpi(20);
    TListColumn& last = FColumns.back();
    if (a < free && GetColumnRealWidth(last) < free - a) SetColumnRealWidth(last, free - a);
}

void TQUORBaseListView::BoundsChanged() {
    TCustomControl::BoundsChanged();
    FitLastColumn();
    UpdateScrollRange();
}

void TQUORBaseListView::HeaderDragEnd(int Index, int32_t Width) {
    if (Index < 0 || Index >= ColumnsCount() || !IsColumnVisible(Column(Index))) return;
    Column(Index).Width = std::max(Width, 20);
    StoreColumnSizes();
    Invalidate();
}

// --- sorting -----------------------------------------------------------------------------------

int TQUORBaseListView::SortColumn() const {
    return FItems->SortType != TSortType::stColumn ? -1 : FItems->SortColumn;
}

void TQUORBaseListView::SetSortColumn(int Value) {
    if (Value >= 0 && Value < ColumnsCount()) ApplySort(FItems->LastSortColumn, Value, true);
}

void TQUORBaseListView::ApplySort(int OldColumn, int NewColumn, bool Up) {
    if (OldColumn != NewColumn && OldColumn >= 0 && OldColumn < ColumnsCount()) Column(OldColumn).ImageIndex = -1;
    if (NewColumn < 0)
        FItems->SetNoSort();
    else
        FItems->SetColumnSort(NewColumn);
    FItems->SetSortUp(Up);
    if (NewColumn >= 0 && NewColumn < ColumnsCount()) Column(NewColumn).ImageIndex = Up ? 0 : 1;
    Invalidate();
}

void TQUORBaseListView::ColumnClick(int i) {
    if (!FSortColumnClick || i < 0 || i >= ColumnsCount()) return;
    int last = FItems->LastSortColumn;
    // The model remembers the last sorted column only when it sorts; make it current first.
    if (!FItems->SortValid()) FItems->count(), FItems->GetItem(0), last = FItems->LastSortColumn;
    if (i == last) {
        if (FItems->SortType != TSortType::stColumn)
            ApplySort(last, i, true);
        else if (FItems->SortUp())
            ApplySort(last, i, false);
        else
            ApplySort(last, -1, false);
    } else {
        TQUORColumnFirstSortDir dir = i < TQUORBaseListItems::MaxColumns ? FItems->ColumnFirstSortDir(i) : cs_Unspecified;
        if (dir == cs_Unspecified) dir = cs_Up;
        ApplySort(last, i, dir == cs_Up);
    }
    // Sort now, so that the next click compares with this one.
    if (FItems->count() > 0) FItems->GetItem(0);
    FItems->LastSortColumn = FItems->SortType == TSortType::stColumn ? i : FItems->LastSortColumn;
    Invalidate();
}

// --- saved state -------------------------------------------------------------------------------

bool TQUORBaseListView::OwnerNames(std::string& OwnerName) const {
    if (Name().empty()) return false;
    const TComponent* owner = Owner();
    if (!owner) owner = GetParentForm(this);
    if (!owner || owner->Name().empty()) return false;
    OwnerName = owner->Name();
    return true;
}

void TQUORBaseListView::LoadColumnState(TQuorXMLNode* Root) {
    std::string ownerName;
    if (!Root || !OwnerNames(ownerName)) return;
    // Anything missing or malformed in the saved state counts as no saved state.
    try {
        TQuorXMLNode* ownerNode = Root->GetElementByTagName(ownerName);
        TQuorXMLNode* ctrlNode = ownerNode ? ownerNode->GetElementByTagName(Name()) : nullptr;
        TQuorXMLNode* cols = ctrlNode ? ctrlNode->GetElementByTagName("COLUMNS") : nullptr;
        if (!cols) return;
        int32_t dpi = 0, count = 0;
        if (!cols->GetIntAttribute("DPI", dpi) || !cols->GetIntAttribute("COUNT", count)) return;
        if (count == ColumnsCount()) {
            int32_t desktop = 0;
            for (const TMonitorInfo& m : ScreenProvider().Monitors()) desktop += m.Bounds.Width();
            if (desktop <= 0) desktop = 1920;
            for (int i = 0; i < count; ++i) {
                TQuorXMLNode* col = cols->GetElementByTagName("COLUMN" + std::to_string(i));
                int32_t w = 0;
                if (!col || !col->GetIntAttribute("WIDTH", w)) continue;
                if (static_cast<int64_t>(w) >= 4LL * desktop) continue;
                if (dpi > 0) w = ScaleByDpi(MulDiv(w, 96, dpi));
                if (w < -2) w = -2;
                SetColumnRealWidth(Column(i), w);
            }
        }
        if (TQuorXMLNode* items = ctrlNode->GetElementByTagName("ITEMS"); items && FSortColumnClick) {
            int32_t sortColumn = items->GetIntAttributeDef("SORTCOLUMN", -1);
            bool up = true;
            if (!items->GetAttribute("SORTUP", up)) up = true;
            ApplySort(FItems->SortColumn, sortColumn, up);
        }
    } catch (const std::exception&) {
        // Keep what was applied; the rest stays as designed.
    }
    StoreColumnSizes();
}

void TQUORBaseListView::SaveColumnState(TQuorXMLNode* Root) {
    std::string ownerName;
    if (!Root || !OwnerNames(ownerName)) return;
    TQuorXMLNode* ownerNode = Root->GetElementByTagNameorCreate(ownerName);
    TQuorXMLNode* ctrlNode = ownerNode->GetElementByTagNameorCreate(Name());
    TQuorXMLNode* cols = ctrlNode->GetElementByTagNameorCreate("COLUMNS");
    cols->SetIntAttribute("COUNT", ColumnsCount());
    cols->SetIntAttribute("DPI", ScreenProvider().PixelsPerInch());
    for (int i = 0; i < ColumnsCount(); ++i)
        cols->GetElementByTagNameorCreate("COLUMN" + std::to_string(i))
            ->SetIntAttribute("WIDTH", GetColumnRealWidth(Column(i)));
    TQuorXMLNode* items = ctrlNode->GetElementByTagNameorCreate("ITEMS");
    items->SetIntAttribute("SORTCOLUMN", SortColumn());
    items->SetAttribute("SORTUP", std::string(FItems->SortUp() ? "1" : "0"));
}

void TQUORBaseListView::DoAutoLoad() {
    if (TAutosaveXml* xml = GetAutosaveXml()) LoadColumnState(xml->DocumentNode());
}

void TQUORBaseListView::DoAutoSave() {
    if (TAutosaveXml* xml = GetAutosaveXml()) SaveColumnState(xml->DocumentNode());
}

void TQUORBaseListView::SetAutoSave(bool Value) {
    FAutoSave = Value;
    if (Value && !IsDesigning()) DoAutoLoad();
}

void TQUORBaseListView::Loaded() {
    TCustomControl::Loaded();
    StoreColumnSizes();
    ItemsChanged();
    if (!FLoadedCalled && !IsDesigning()) DoAutoLoad();
    FLoadedCalled = true;
}

// --- source and preview ------------------------------------------------------------------------

void TQUORBaseListView::SetSource(TQuorBaseListSource* Value) {
    if (Value == FSource) return;
    if (FSource) {
        FSource->DoneReference();
        FSource->RemoveFreeNotification(this);
        if (FSource->Items()) UnhookModel(FSource->Items());
        FSource->DoneForComponent(this);
    }
    FSource = Value;
    if (FSource) {
        FSource->InitReference(this);
        FSource->FreeNotification(this);
        SetItems(FSource->Items());
        FSortColumnClick = FSource->SortColumnClick;
        if (ColumnsFromSource && FSource->Columns().Count() > 0) {
            AssignColumnsFrom(FSource->Columns());
            FitLastColumn();
        }
        FSource->InitForComponent(this);
    } else {
        SetItems(nullptr);
        FColumns.clear();
        StoreColumnSizes();
        FSortColumnClick = false;
    }
    DeselectAll();
    if (FPreview) {
        FPreview->SetNoPreview();
        if (FSource) FPreview->SetShowAllEnts(FSource->PreviewShowAllEnts);
    }
}

void TQUORBaseListView::Notification(TComponent* AComponent, TOperation Operation) {
    TCustomControl::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == FSource) {
        if (FItems == FSource->Items()) {
            UnhookModel(FItems);
            FItems = nullptr;
        }
        FSource = nullptr;
        SetItems(nullptr);
    }
}

void TQUORBaseListView::SetPreview(IListViewPreview* Value) {
    FPreview = Value;
    if (FPreview && Selected()) ShowPreview(Selected());
}

void TQUORBaseListView::ShowPreview(TQUORBaseListItem* Item) {
    if (!FPreview || !Item) return;
    bool handled = false;
    if (OnNeedPreview) OnNeedPreview(this, Item, FPreview, handled);
    if (!handled) FPreview->ShowItem(Item);
}

void TQUORBaseListView::UpdatePreview() {
    if (TQUORBaseListItem* s = Selected()) ShowPreview(s);
}

void TQUORBaseListView::PreviewTimerFired() {
    FPreviewTimer->SetEnabled(false);
    TQUORBaseListItem* item = FPreviewPending;
    FPreviewPending = nullptr;
    if (item) ShowPreview(item);
}

// --- input and search --------------------------------------------------------------------------

void TQUORBaseListView::MoveCursor(bool Up) {
    if (FCount == 0) return;
    int i = FItemIndex < 0 ? 0 : (Up ? std::max(FItemIndex - 1, 0) : std::min(FItemIndex + 1, FCount - 1));
    SelectIndex(i, true);
}

bool TQUORBaseListView::LookUp(const std::string& Text) {
    std::string search = LookUpNormal(Text);
    int n = FItems->count();
    int start = FItemIndex < 0 ? 0 : FItemIndex;
    for (int k = 0; k < n; ++k) {
        int i = (start + k) % n;
        TQUORBaseListItem* it = FItems->GetItem(i);
        ItemNeedData(it);
        int from = LookUpColumn < 0 ? 0 : LookUpColumn;
        int to = LookUpColumn < 0 ? it->ColCount() : LookUpColumn;
        for (int c = from; c <= to; ++c)
            if (LookUpNormal(it->GetCol(c)).find(search) != std::string::npos) {
                SelectIndex(i, true);
                return true;
            }
    }
    SelectIndex(-1, true);
    return false;
}

TQUORBaseListItem* TQUORBaseListView::FindCaption(int Start, const std::string& Value, bool Partial, bool Inclusive,
                                                  bool Wrap) {
    auto cut = [](const std::string& s) { return FromQ(ToQ(s).left(255).toUpper()); };
    std::string v = cut(Value);
    int n = FItems->count();
    int first = Inclusive ? Start : Start + 1;
    auto match = [&](int i) {
        TQUORBaseListItem* it = FItems->GetItem(i);
        return Partial ? cut(it->Text()).find(v) != std::string::npos : ListCompareText(it->Text(), Value) == 0;
    };
    for (int i = std::max(first, 0); i < n; ++i)
        if (match(i)) return FItems->GetItem(i);
    if (Wrap)
        for (int i = 0; i < std::min(Start, n); ++i)
            if (match(i)) return FItems->GetItem(i);
    return nullptr;
}

TQUORBaseListItem* TQUORBaseListView::FindData(int Start, const void* Value, bool Inclusive, bool Wrap) {
    int n = FItems->count();
    for (int i = std::max(Inclusive ? Start : Start + 1, 0); i < n; ++i)
        if (FItems->GetItem(i)->Data == Value) return FItems->GetItem(i);
    if (Wrap)
        for (int i = 0; i < std::min(Start, n); ++i)
            if (FItems->GetItem(i)->Data == Value) return FItems->GetItem(i);
    return nullptr;
}

void TQUORBaseListView::KeyDown(uint16_t& Key, TShiftState Shift) {
    TCustomControl::KeyDown(Key, Shift);
    switch (Key) {
        case VK_UP:
        case VK_DOWN:
            MoveCursor(Key == VK_UP);
            Key = 0;
            break;
        case VK_PRIOR:
        case VK_NEXT: {
            if (FCount == 0) break;
            int page = std::max(VisibleRowCount() - 1, 1);
            int i = FItemIndex < 0 ? 0 : FItemIndex + (Key == VK_PRIOR ? -page : page);
            SelectIndex(std::clamp(i, 0, FCount - 1), true);
            Key = 0;
            break;
        }
        case VK_HOME:
        case VK_END:
            if (FCount > 0) SelectIndex(Key == VK_HOME ? 0 : FCount - 1, true);
            Key = 0;
            break;
        case VK_SPACE:
            if (FMultiSelect) {
                BeginUpdate();
                std::vector<TQUORBaseListItem*> rows;
                for (int i : FSelection) rows.push_back(FItems->GetItem(i));
                for (TQUORBaseListItem* it : rows) it->SetChecked(!it->Checked());
                FInUpdate = std::max(FInUpdate - 1, 0);
                FItems->EndUpdate();
                Invalidate();
            } else if (TQUORBaseListItem* s = Selected(); s && !s->Invalid) {
                s->SetChecked(!s->Checked());
            }
            break;
        case VK_RETURN:
            if (Selected() && OnEditAction) {
                OnEditAction(this, Selected());
                Key = 0;
            }
            break;
        default: break;
    }
}

void TQUORBaseListView::KeyPress(char16_t& Key) {
    TCustomControl::KeyPress(Key);
    if (!AutoGotoKey) return;
    uint64_t now = UiClock().TickCount();
    if (FHasAutoGoto && now - FLastAutoGoto > 500) FAutoGotoStr.clear();
    FLastAutoGoto = now;
    FHasAutoGoto = true;
    bool typed = false;
    if (Key == 27) {
        FAutoGotoStr.clear();
    } else if (Key == u' ' || (Key >= u'0' && Key <= u'9') || (Key >= u'a' && Key <= u'z') ||
               (Key >= u'A' && Key <= u'Z')) {
        FAutoGotoStr.push_back(static_cast<char>(Key));
        typed = true;
    }
    if (!typed || FAutoGotoStr.empty()) return;
    Key = 0;
    int n = FItems->count();
    int start = FItemIndex < 0 ? 0 : FItemIndex;
    std::string typedText = FAutoGotoStr;
    for (int k = 0; k < n; ++k) {
        int i = (start + k) % n;
        TQUORBaseListItem* it = FItems->GetItem(i);
        ItemNeedData(it);
        std::string col = it->GetCol(AutoGotoColumn);
        if (ListCompareText(col.substr(0, typedText.size()), typedText) == 0) {
            SelectIndex(i, true);
            FAutoGotoStr = typedText;
            return;
        }
    }
}

void TQUORBaseListView::ClickAt(int X, int Y, TShiftState Shift) {
    if (Y < HeaderHeight()) {
        int x = 0;
        for (int c = 0; c < ColumnsCount(); ++c) {
            int w = std::max(Column(c).Width, 0);
            if (X >= x && X <= x + w) {
                ColumnClick(c);
                return;
            }
            x += w;
        }
        return;
    }
    int row = FTopIndex + (Y - HeaderHeight()) / RowHeight();
    if (row < 0 || row >= FCount) return;
    if (FMultiSelect && (Shift & ssCtrl)) {
        if (!FSelection.erase(row)) FSelection.insert(row);
        FItemIndex = row;
        SelectionChanged();
        Invalidate();
    } else {
        SelectIndex(row, true);
    }
    TQUORBaseListItem* it = FItems->GetItem(row);
    int x = 0;
    for (int c = 0; c < ColumnsCount(); ++c) {
        int w = std::max(Column(c).Width, 0);
        if (X >= x && X <= x + w) {
            if (c == 0 && FCheckboxes && X >= FCheckBoxLeft && X < FCheckBoxLeft + 16 && it->AllowUnCheck &&
                !it->Invalid && CheckboxAllowedForItem(it))
                it->SetChecked(!it->Checked());
            ClickItemColumn(it, c);
            break;
        }
        x += w;
    }
}

void TQUORBaseListView::ClickItemColumn(TQUORBaseListItem* Item, int Col) {
    if (OnClickItemColumn) OnClickItemColumn(this, Item, Col);
}

// --- geometry and painting ---------------------------------------------------------------------

int TQUORBaseListView::RowHeight() const { return 18; }

int TQUORBaseListView::VisibleRowCount() const {
    int h = ClientHeight() - HeaderHeight();
    return std::max(h / RowHeight(), 1);
}

void TQUORBaseListView::MakeIndexVisible(int i) {
    int rows = VisibleRowCount();
    if (i < FTopIndex)
        FTopIndex = i;
    else if (i >= FTopIndex + rows)
        FTopIndex = i - rows + 1;
    FTopIndex = std::clamp(FTopIndex, 0, std::max(FCount - 1, 0));
    if (auto* area = dynamic_cast<QAbstractScrollArea*>(Widget())) area->verticalScrollBar()->setValue(FTopIndex);
}

void TQUORBaseListView::UpdateScrollRange() {
    auto* area = dynamic_cast<QAbstractScrollArea*>(Widget());
    if (!area) return;
    QScrollBar* bar = area->verticalScrollBar();
    bar->setRange(0, std::max(FCount - VisibleRowCount(), 0));
    bar->setPageStep(VisibleRowCount());
}

QWidget* TQUORBaseListView::CreateWidget(QWidget* ParentWidget) {
    auto* area = new QuorListArea(ParentWidget);
    area->Control = this;
    QObject::connect(area->verticalScrollBar(), &QScrollBar::valueChanged, area, [this, area](int v) {
        FTopIndex = v;
        area->viewport()->update();
    });
    return area;
}

void TQUORBaseListView::PaintList(QPainter& P, int W, int H) {
    P.fillRect(0, 0, W, H, Qt::white);
    int rh = RowHeight();
    int hh = HeaderHeight();
    QFontMetrics fm(P.font());
    if (hh > 0) {
        int x = 0;
        for (const TListColumn& c : FColumns) {
            int w = std::max(c.Width, 0);
            if (w > 0) {
                QRect r(x, 0, w, hh);
                P.fillRect(r, QColor(240, 240, 240));
                P.setPen(QColor(160, 160, 160));
                P.drawLine(r.right(), r.top(), r.right(), r.bottom());
                P.setPen(Qt::black);
                QString cap = ToQ(c.Caption);
                if (c.ImageIndex == 0) cap += QString::fromUtf8(" \u25B2");
                if (c.ImageIndex == 1) cap += QString::fromUtf8(" \u25BC");
                P.drawText(r.adjusted(4, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft, cap);
            }
            x += w;
        }
    }
    if (HideItems || !FItems) return;
    int n = FItems->count();
    for (int i = FTopIndex, y = hh; i < n && y < H; ++i, y += rh) {
        TQUORBaseListItem* it = FItems->GetItem(i);
        it->InUpdate = true;
        ItemNeedData(it);
        it->InUpdate = false;
        bool sel = FSelection.count(i) > 0 || it->HardSelected();
        QColor bg = Qt::white, fg = Qt::black;
        if (!it->ParentBkgColor && it->BkgColor != clNone) bg = QColor(it->BkgColor & 0xFF, (it->BkgColor >> 8) & 0xFF, (it->BkgColor >> 16) & 0xFF);
        if (it->IsHeadLine && it->ParentStyles) {
            if (!it->ParentBkgColor) bg = QColor(192, 192, 192);
        } else if (Enabled()) {
            if (sel)
                bg = Focused() || it->HardSelected() ? QColor(204, 232, 255) : QColor(217, 217, 217);
            else if (!it->ParentStyles)
                fg = QColor(it->Color & 0xFF, (it->Color >> 8) & 0xFF, (it->Color >> 16) & 0xFF);
            else if (it->Invalid)
                fg = QColor(192, 192, 192);
        } else {
            fg = QColor(192, 192, 192);
        }
        P.fillRect(0, y, W, rh, bg);
        P.setPen(fg);
        int x = 0;
        int cols = (it->IsHeadLine || it->IsEmpty || it->FullRow) ? 1 : ColumnsCount();
        for (int c = 0; c < cols && x < W; ++c) {
            int w = (it->IsHeadLine || it->IsEmpty || it->FullRow) ? W : std::max(Column(c).Width, 0);
            int e = x + 2;
            if (c == 0 && FCheckboxes && CheckboxAllowedForItem(it)) {
                FCheckBoxLeft = e;
                QRect box(e, y + (rh - 12) / 2, 12, 12);
                P.drawRect(box);
                if (it->Checked()) P.drawText(box, Qt::AlignCenter, QStringLiteral("\u2713"));
                e += 18;
            }
            TAlignment al = c == 0 ? taLeftJustify : Column(c).Alignment;
            int flags = Qt::AlignVCenter | (al == taRightJustify ? Qt::AlignRight : al == taCenter ? Qt::AlignHCenter : Qt::AlignLeft);
            P.drawText(QRect(e, y, std::max(x + w - e - 2, 0), rh), flags | Qt::TextSingleLine, ToQ(it->GetCol(c)));
            x += w;
        }
        if (!it->RightText().empty()) P.drawText(QRect(0, y, x, rh), Qt::AlignRight | Qt::AlignVCenter, ToQ(it->RightText()));
    }
}

// --- TQUORListView -----------------------------------------------------------------------------

TQUORListView::TQUORListView(TComponent* AOwner) : TQUORBaseListView(AOwner) { InitItems(); }

std::unique_ptr<TQUORBaseListItems> TQUORListView::CreateItems() {
    return std::make_unique<TQUORListItems>(this, InfoSize, KeyInfoSize);
}

void InitializeListViewUnit() { TOGLDummyStubFactory::InitializeDIContainer(); }

TPoint GetListItemTopLeft(TQUORBaseListView* View, TQUORBaseListItem* Item) {
    if (!View || !Item || !View->Items()) return {};
    int i = View->Items()->IndexOf(Item);
    if (i < 0) return {};
    return {0, View->HeaderHeight() + (i - View->TopIndex()) * View->RowHeight()};
}

}  // namespace quor
