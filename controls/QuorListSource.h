#pragma once
// A non-visual source that fills a list items model on first use and carries the columns and
// preview options of the lists that show it; plus the small utilities of the list controls.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/System.h"
#include "controls/QuorListColumns.h"
#include "controls/QuorListItems.h"
#include "controls/RowRoads.h"
#include "controls/winlistsrc.ModelFactoryIF.h"

namespace quor {

using TItemNotifyEvent = std::function<void(TObject* Sender, TQUORBaseListItem* Item)>;
using TItemValidEvent = std::function<void(TObject* Sender, TQUORBaseListItem* Item, bool& Valid)>;
using TComboGetItemTextEvent = std::function<void(TObject* Sender, TQUORBaseListItem* Item, std::string& Text)>;
using TOnNeedPreviewEvent = std::function<void(TObject* Sender, TQUORBaseListItem* Item, bool& Handled)>;
using TItemFindCadEvent = std::function<void(TObject* Sender, TQUORBaseListItem* Item)>;
using TSourceNotifyEvent = std::function<void(TObject* Sender)>;

class TCustomImageList;
class TPopupMenu;

class TQuorBaseListSource : public TComponent {
public:
    explicit TQuorBaseListSource(TComponent* AOwner);
    ~TQuorBaseListSource() override;

    // Descendants create the model and then call Initialize once (the model cannot be made from
    // the base constructor).
    void Initialize();

    TQuorListColumns& Columns() { return *FColumns; }
    TQUORBaseListItems* Items() const { return FItems; }

    virtual bool GetIsReadonly() const { return IsReadonly; }
    virtual void LoadItemsTo(TQuorBaseListSource* Target, int32_t AGroup);
    virtual void LoadItems() { Load(); }
    virtual void InitForComponent(TComponent*) {}
    virtual void DoneForComponent(TComponent*) {}
    virtual void Load();
    virtual bool AddItem(TQUORBaseListItem* Item);
    virtual int CustomComparer(TQUORBaseListItem*, TQUORBaseListItem*) { return 0; }
    virtual void ReloadNeeded();
    // Lets the source add items to a list view's context menu for the row.
    virtual void ListviewAutoPopup(TObject*, TQUORBaseListItem*, TPopupMenu*) {}
    void LoadIfNeeded();

    // Raises when a reference is set already; the first one stays.
    void InitReference(TComponent* AComponent);
    void DoneReference();
    TComponent* Reference() const { return FReference; }

    std::shared_ptr<IWinlistSrcModel> EnsureModel();
    int32_t Group() const { return FGroup; }

    bool PreviewShowAllEnts = false;
    bool ShowComboColumnHeaders = false;
    bool SortColumnClick = false;
    bool AutoPreview = false;
    bool IsReadonly = false;
    bool UseCustomComparer = false;
    TCustomImageList* ImageList = nullptr;
    TSourceNotifyEvent OnLoad;
    // held while it runs and while the walk that calls it runs (TWalked, RowRoads.h)
    TWalked<TItemNotifyEvent> OnItemAdd;
    // held while it runs and while the walk that calls it runs (TWalked, RowRoads.h)
    TWalked<TItemValidEvent> OnItemValid;
    // held while it runs and while the walk that calls it runs (TWalked, RowRoads.h)
    TWalked<TComboGetItemTextEvent> OnComboGetItemText;
    THanded<TOnNeedPreviewEvent> OnNeedPreview;
    THanded<TItemFindCadEvent> OnItemFindCad;

protected:
    virtual std::unique_ptr<TQUORBaseListItems> CreateItems() = 0;
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    std::unique_ptr<TQuorListColumns> FColumns;
    std::unique_ptr<TQUORBaseListItems> FOwnItems;
    TQUORBaseListItems* FItems = nullptr;
    TComponent* FReference = nullptr;
    int32_t FGroup = 0;
    std::shared_ptr<IWinlistSrcModel> FModel;
    bool FModelAsked = false;
};

enum TQuorPreviewStreamTyp { pstNone = 0, pstJPG = 1, pstBMP = 2, pstCAD = 3 };
TQuorPreviewStreamTyp GetPreviewFileKind(const std::string& FileName);

enum TBaseListviewActions { lva_Insert, lva_Edit, lva_Delete, lva_Copy, lva_CutClipboard, lva_CopyClipboard,
                            lva_PasteClipboard };
std::string BaseListviewActionName(TBaseListviewActions Action);

// The last confirmed dialog record per form and control, keyed "<form>.<control>".
void* StoreControlRecord(const TComponent* Form, const TComponent* Control, int32_t Size, const void* Record);
void* FindControlRecord(const TComponent* Form, const TComponent* Control, int32_t Size);
void RemoveControlRecord(const TComponent* Form, const TComponent* Control);
void ClearControlRecords();

}  // namespace quor
