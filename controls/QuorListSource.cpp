/*
 * Fills a list items model on demand and keeps dialog records in memory per form and control.
 * Initialize makes the model and hooks its load event to LoadItems; Load then runs the factory's
 * model and the OnLoad handler inside one update of the rows, and AddItem checks a row before it
 * goes in. These methods work on FItems and FGroup, which LoadItemsTo points at another source's
 * rows for the length of one load. The record functions at the end are independent of the source
 * and share one map.
 */
#include "controls/QuorListSource.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <typeinfo>
#include <vector>

#include "controls/QuorListItems.h"

namespace quor {

TQuorBaseListSource::TQuorBaseListSource(TComponent* AOwner)
    : TComponent(AOwner), FColumns(std::make_unique<TQuorListColumns>(this)) {}

namespace {
// Reaches the protected notification of another component.
struct NotifyAccess : TComponent {
    // The member pointer is formed through NotifyAccess, since C++ allows access to the protected
    // member just through the derived class. The call stays virtual, so the override of Target
    // runs.
    static void Removed(TComponent* Target, TComponent* Gone) {
        (Target->*(&NotifyAccess::Notification))(Gone, opRemove);
    }
};
}  // namespace

TQuorBaseListSource::~TQuorBaseListSource() {
    Destroying();
    // The user is told here, while the model still exists: it drops the source, and an open
    // list gives the model back. The base destructor would tell it only after the model is gone.
    if (TComponent* ref = FReference) {
        // Cleared before the call, so a DoneReference made in reply finds null and does nothing
        // more.
        FReference = nullptr;
        ref->RemoveFreeNotification(this);
        NotifyAccess::Removed(ref, this);
    }
}

// A second call returns at the FOwnItems check. OnLoad is set before ReloadNeeded, so a load that
// follows from it reaches LoadItems.
void TQuorBaseListSource::Initialize() {
    if (FOwnItems) return;
    FOwnItems = CreateItems();
    FItems = FOwnItems.get();
    FItems->OnLoad = [this](TObject*) { LoadItems(); };
    FItems->SetInfoSize(17);
    ReloadNeeded();
}

// The same component passed twice raises too. The free notification lets Notification clear
// FReference when the user is freed before the source.
void TQuorBaseListSource::InitReference(TComponent* AComponent) {
    if (FReference)
        throw Exception("Source \"" + Name() + "\" referenziert bereits auf ein anderes Objekt:" + FReference->Name());
    FReference = AComponent;
    if (FReference) FReference->FreeNotification(this);
}

void TQuorBaseListSource::DoneReference() {
    if (FReference) FReference->RemoveFreeNotification(this);
    FReference = nullptr;
}

void TQuorBaseListSource::Notification(TComponent* AComponent, TOperation Operation) {
    TComponent::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == FReference) FReference = nullptr;
}

// Decides who owns the row afterwards: a valid one goes into FItems, a refused one is deleted, so
// the caller must not touch Item after false. A handler may put the row into the list itself;
// InList then prevents a second insert and the delete.
bool TQuorBaseListSource::AddItem(TQUORBaseListItem* Item) {
    bool valid = true;
    try {
        if (OnItemValid) OnItemValid(this, Item, valid);
        Item->Group = FGroup;
        if (valid && OnItemAdd) OnItemAdd(this, Item);
    } catch (...) {
        // The row is ours to keep or free: one a throwing handler left outside the list goes.
        if (!Item->InList) delete Item;
        throw;
    }
    if (valid) {
        if (!Item->InList) FItems->AddInList(Item);
    } else if (!Item->InList) {
        delete Item;
    }
    return valid;
}

void TQuorBaseListSource::Load() {
    if (!FItems) return;
    // The bracket is closed here again, so that the model sorts and reports its change once.
    FItems->BeginUpdate();
    try {
        // Group 0 replaces the rows, another group adds to them: LoadItemsTo(target, 2) keeps what
        // target has, LoadItemsTo(target, 0) empties it first.
        if (FGroup == 0) FItems->Clear();
        if (auto model = EnsureModel()) model->Load(this);
        if (OnLoad) OnLoad(this);
    } catch (...) {
        FItems->EndUpdate();
        throw;
    }
    FItems->EndUpdate();
}

void TQuorBaseListSource::LoadIfNeeded() {
    if (FItems && FItems->LoadNeeded()) LoadItems();
}

// Load and AddItem write through FItems and FGroup, so both are swapped for the call and put back
// on either way out. Without that the source would go on filling the rows of Target.
void TQuorBaseListSource::LoadItemsTo(TQuorBaseListSource* Target, int32_t AGroup) {
    if (!Target || !Target->FItems) return;
    TQUORBaseListItems* own = FItems;
    FItems = Target->FItems;
    FGroup = AGroup;
    try {
        LoadItems();
    } catch (...) {
        FItems = own;
        FGroup = 0;
        throw;
    }
    FItems = own;
    FGroup = 0;
}

void TQuorBaseListSource::ReloadNeeded() {
    if (FItems) FItems->ReLoadNeeded();
}

std::shared_ptr<IWinlistSrcModel> TQuorBaseListSource::EnsureModel() {
    if (!FModelAsked) {
        // Set before the factory is asked, so a null answer is remembered and a call that comes
        // back here from CreateModel does not recurse. typeid(*this) gives the descendant's type,
        // so this is not for the base constructor.
        FModelAsked = true;
        if (auto factory = WinListSourceModelFactory()) FModel = factory->CreateModel(typeid(*this), this);
    }
    return FModel;
}

// --- utilities ---------------------------------------------------------------------------------

TQuorPreviewStreamTyp GetPreviewFileKind(const std::string& FileName) {
    // A dot counts after the last slash: "a.b/file" has its dot at 1 and its slash at 3 and gives
    // pstNone, while "PLAN.CAD" is lowered to ".cad" and gives pstCAD.
    size_t slash = FileName.find_last_of("/\\");
    size_t dot = FileName.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return pstNone;
    std::string ext = FileName.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == ".cad" || ext == ".qcd") return pstCAD;
    if (ext == ".bmp") return pstBMP;
    if (ext == ".jpg") return pstJPG;
    return pstNone;
}

std::string BaseListviewActionName(TBaseListviewActions Action) {
    // The enum value is the index, so the order must match TBaseListviewActions: lva_Copy is 3 and
    // gives "Copy".
    static const char* const names[] = {"Insert", "Edit", "Delete", "Copy", "CutClipboard", "CopyClipboard",
                                        "PasteClipboard"};
    return names[static_cast<int>(Action)];
}

namespace {

std::map<std::string, std::vector<uint8_t>>*& RecordStore() {
    static std::map<std::string, std::vector<uint8_t>>* store = nullptr;
    return store;
}

bool RecordKey(const TComponent* Form, const TComponent* Control, std::string& Key) {
    if (!Form || !Control || Form->Name().empty() || Control->Name().empty()) return false;
    Key = Form->Name() + "." + Control->Name();
    return true;
}

}  // namespace

// A null Record returns the present block, or a new zeroed one. The store owns the block; the
// pointer ends with RemoveControlRecord or ClearControlRecords. With a block of 16 bytes, a Size
// of 24 copies 16 and a Size of 8 leaves the last 8 as they were.
void* StoreControlRecord(const TComponent* Form, const TComponent* Control, int32_t Size, const void* Record) {
    std::string key;
    if (!RecordKey(Form, Control, key) || Size <= 0) return nullptr;
    auto*& store = RecordStore();
    if (!store) store = new std::map<std::string, std::vector<uint8_t>>();
    std::vector<uint8_t>& block = (*store)[key];
    // A block keeps the size it was made with; a larger record is cut to it, never written past it.
    if (block.empty()) block.assign(static_cast<size_t>(Size), 0);
    if (Record) std::memcpy(block.data(), Record, std::min(block.size(), static_cast<size_t>(Size)));
    return block.data();
}

void* FindControlRecord(const TComponent* Form, const TComponent* Control, int32_t Size) {
    std::string key;
    auto* store = RecordStore();
    if (!RecordKey(Form, Control, key) || Size <= 0 || !store) return nullptr;
    auto it = store->find(key);
    return it == store->end() ? nullptr : it->second.data();
}

void RemoveControlRecord(const TComponent* Form, const TComponent* Control) {
    std::string key;
    auto* store = RecordStore();
    if (RecordKey(Form, Control, key) && store) store->erase(key);
}

void ClearControlRecords() {
    auto*& store = RecordStore();
    delete store;
    store = nullptr;
}

}  // namespace quor
