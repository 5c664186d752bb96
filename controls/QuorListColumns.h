/*
 * Models list view columns in two forms: TListColumn is the plain record that the free functions
 * read and change, and TQuorListColumns owns a set of TQuorListColumn objects that can be assigned
 * to a view. A column keeps a plain pointer to its collection, and the collection one to its
 * owner.
 */
#pragma once
// Columns of the list view: the view's own columns with hidden-column width packing, and the
// design-time columns that a list source copies into the views it serves.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/System.h"
#include "platform/ui/Types.h"

namespace quor {

class TQUORBaseListView;

// A column of the list view. Hidden when the high 16 bits of MaxWidth are set; the window width
// of a hidden column is 0 and MaxWidth holds its remembered widths.
struct TListColumn {
    std::string Caption;
    int32_t Width = 50;
    // While the column is hidden this is a packed value and no limit, so go through
    // GetColumnRealMaxWidth and SetColumnRealMaxWidth instead of reading it directly.
    int32_t MaxWidth = 0;
    int32_t MinWidth = 0;
    TAlignment Alignment = taLeftJustify;
    bool AutoSize = false;
    int32_t ImageIndex = -1;
    int32_t Tag = 0;
};

int32_t PackHiddenColumnWidths(int32_t Width, int32_t MaxWidth);
void UnpackHiddenColumnWidths(int32_t Packed, int32_t& Width, int32_t& MaxWidth);
bool IsColumnVisible(const TListColumn& Column);
int32_t GetColumnRealWidth(const TListColumn& Column);
int32_t GetColumnRealMaxWidth(const TListColumn& Column);
void SetColumnRealWidth(TListColumn& Column, int32_t W);
void SetColumnRealMaxWidth(TListColumn& Column, int32_t M);
void SetColumnVisible(TListColumn& Column, bool Visible);

class TQuorListColumns;

class TQuorListColumn {
public:
    TQuorListColumn(TQuorListColumns* ACollection, int32_t AOrderTag);

    void Assign(const TQuorListColumn& Source);
    // A column without a caption shows the class name, so it still has something to be listed
    // under.
    std::string GetDisplayName() const { return Caption().empty() ? "TQuorListColumn" : Caption(); }

    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment Value);
    bool AutoSize() const { return FAutoSize; }
    void SetAutoSize(bool Value) { FAutoSize = Value; }
    const std::string& Caption() const { return FCaption; }
    void SetCaption(const std::string& Value) { FCaption = Value; }
    int32_t MaxWidth() const { return FMaxWidth; }
    void SetMaxWidth(int32_t Value);
    int32_t MinWidth() const { return FMinWidth; }
    void SetMinWidth(int32_t Value);
    int32_t ImageIndex() const { return FImageIndex; }
    void SetImageIndex(int32_t Value) { FImageIndex = Value; }
    int32_t Width() const { return FWidth; }
    int32_t WidthType() const { return FWidth; }
    void SetWidth(int32_t Value);
    int32_t OrderTag() const { return FOrderTag; }
    int32_t Tag = 0;
    int Index() const;

private:
    TQuorListColumns* FCollection;
    TAlignment FAlignment = taLeftJustify;
    bool FAutoSize = false;
    std::string FCaption;
    int32_t FMaxWidth = 0;
    int32_t FMinWidth = 0;
    int32_t FImageIndex = -1;
    int32_t FWidth = 50;
    // It has neither a default nor a setter, so the constructor has to give it its value.
    int32_t FOrderTag;
};

class TQuorListColumns {
public:
    explicit TQuorListColumns(TObject* AOwner) : FOwner(AOwner) {}

    TQuorListColumn* Add();
    int Count() const { return static_cast<int>(FItems.size()); }
    // The range is checked: at() throws std::out_of_range, also for -1, which the cast turns into
    // a huge index.
    TQuorListColumn* Items(int i) const { return FItems.at(static_cast<size_t>(i)).get(); }
    void SetItems(int i, const TQuorListColumn& Value);
    // This destroys the columns, so pointers got from Items or Add dangle afterwards. OnChange is
    // not called from here.
    void Clear() { FItems.clear(); }
    void Assign(const TQuorListColumns& Source);
    void AssignToListview(TQUORBaseListView* ListView) const;
    TObject* Owner() const { return FOwner; }
    int IndexOf(const TQuorListColumn* Column) const;
    void FireChange();

    std::function<void(TObject* Sender)> OnChange;
    bool Changed = false;

private:
    TObject* FOwner;
    // Columns are held by unique_ptr, so a column's address stays the same when the vector grows.
    std::vector<std::unique_ptr<TQuorListColumn>> FItems;
};

}  // namespace quor
