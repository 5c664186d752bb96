/*
 * Hides list columns without losing their widths, and manages the design-time column definitions.
 * A hidden column has Width 0 and carries both real widths packed in MaxWidth, where a nonzero
 * upper half marks it as hidden; the GetColumnReal and SetColumnReal functions work in either
 * state. TQuorListColumns owns its columns and reports changes through FireChange.
 */
#include "controls/QuorListColumns.h"

#include "controls/QuorListView.h"

namespace quor {

// Adding 3 lets small negative widths fit an unsigned half. Width 100 with MaxWidth 0 packs to
// (103 << 16) | 3 = 6750211. Each half has 16 bits, so values above 65532 wrap.
int32_t PackHiddenColumnWidths(int32_t Width, int32_t MaxWidth) {
    uint32_t hi = static_cast<uint16_t>(Width + 3);
    uint32_t lo = static_cast<uint16_t>(MaxWidth + 3);
    // A width of -3 would pack to 0 and read as visible: keep it representable as -2.
    if (hi == 0) hi = 1;
    return static_cast<int32_t>((hi << 16) | lo);
}

void UnpackHiddenColumnWidths(int32_t Packed, int32_t& Width, int32_t& MaxWidth) {
    // Unsigned, because a width of 32765 or more sets the top bit and a signed shift would return
    // it negative.
    uint32_t p = static_cast<uint32_t>(Packed);
    Width = static_cast<int32_t>(p >> 16) - 3;
    MaxWidth = static_cast<int32_t>(p & 0xFFFF) - 3;
}

// A visible column's MaxWidth must therefore stay within 0 to 65535.
bool IsColumnVisible(const TListColumn& Column) { return (static_cast<uint32_t>(Column.MaxWidth) >> 16) == 0; }

int32_t GetColumnRealWidth(const TListColumn& Column) {
    if (IsColumnVisible(Column)) return Column.Width;
    int32_t w, m;
    UnpackHiddenColumnWidths(Column.MaxWidth, w, m);
    return w;
}

int32_t GetColumnRealMaxWidth(const TListColumn& Column) {
    if (IsColumnVisible(Column)) return Column.MaxWidth;
    int32_t w, m;
    UnpackHiddenColumnWidths(Column.MaxWidth, w, m);
    return m;
}

void SetColumnRealWidth(TListColumn& Column, int32_t W) {
    if (IsColumnVisible(Column)) {
        Column.Width = W;
        return;
    }
    int32_t w, m;
    UnpackHiddenColumnWidths(Column.MaxWidth, w, m);
    // Only the packed value changes; Column.Width stays 0 while the column is hidden.
    Column.MaxWidth = PackHiddenColumnWidths(W, m);
}

void SetColumnRealMaxWidth(TListColumn& Column, int32_t M) {
    if (IsColumnVisible(Column)) {
        Column.MaxWidth = M;
        return;
    }
    int32_t w, m;
    UnpackHiddenColumnWidths(Column.MaxWidth, w, m);
    Column.MaxWidth = PackHiddenColumnWidths(w, M);
}

void SetColumnVisible(TListColumn& Column, bool Visible) {
    // Also guards against hiding twice, which would pack the already packed MaxWidth and lose the
    // real widths.
    if (IsColumnVisible(Column) == Visible) return;
    if (Visible) {
        int32_t w, m;
        UnpackHiddenColumnWidths(Column.MaxWidth, w, m);
        Column.MaxWidth = m;
        Column.Width = w;
    } else {
        Column.MinWidth = 0;
        // Both widths are read before Width is zeroed. MinWidth is not packed, so it is still 0
        // when the column is shown again.
        int32_t w = Column.Width, m = Column.MaxWidth;
        Column.Width = 0;
        Column.MaxWidth = PackHiddenColumnWidths(w, m);
    }
}

// --- design-time columns -----------------------------------------------------------------------

TQuorListColumn::TQuorListColumn(TQuorListColumns* ACollection, int32_t AOrderTag)
    : FCollection(ACollection), FOrderTag(AOrderTag) {}

int TQuorListColumn::Index() const { return FCollection ? FCollection->IndexOf(this) : -1; }

void TQuorListColumn::SetAlignment(TAlignment Value) {
    if (Index() != 0) FAlignment = Value;
}

void TQuorListColumn::SetMaxWidth(int32_t Value) {
    if (FMaxWidth == Value) return;
    FMaxWidth = Value;
    if (FCollection) FCollection->FireChange();
}

void TQuorListColumn::SetMinWidth(int32_t Value) {
    if (FMinWidth == Value) return;
    FMinWidth = Value;
    if (FCollection) FCollection->FireChange();
}

// With limits 50 and 200, 20 becomes 50 and 300 becomes 200. Negative values skip the minimum, and
// a maximum of 0 means no upper limit.
void TQuorListColumn::SetWidth(int32_t Value) {
    if (Value == FWidth) return;
    if (Value >= 0 && Value < FMinWidth) Value = FMinWidth;
    if (FMaxWidth > 0 && Value > FMaxWidth) Value = FMaxWidth;
    FWidth = Value;
}

void TQuorListColumn::Assign(const TQuorListColumn& Source) {
    SetAlignment(Source.Alignment());
    SetAutoSize(Source.AutoSize());
    SetCaption(Source.Caption());
    SetImageIndex(Source.ImageIndex());
    // The limits are set before the width because SetWidth clamps against them.
    SetMaxWidth(Source.MaxWidth());
    SetMinWidth(Source.MinWidth());
    SetWidth(Source.Width());
}

TQuorListColumn* TQuorListColumns::Add() {
    // Count() is read before the push, so the order tag equals the new column's position. The
    // returned pointer stays owned by the collection and survives later growth.
    FItems.push_back(std::make_unique<TQuorListColumn>(this, Count()));
    FireChange();
    return FItems.back().get();
}

void TQuorListColumns::SetItems(int i, const TQuorListColumn& Value) {
    Items(i)->Assign(Value);
    FireChange();
}

int TQuorListColumns::IndexOf(const TQuorListColumn* Column) const {
    for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i].get() == Column) return static_cast<int>(i);
    return -1;
}

void TQuorListColumns::FireChange() {
    Changed = true;
    if (OnChange) OnChange(FOwner);
}

void TQuorListColumns::Assign(const TQuorListColumns& Source) {
    // Without this test, clear() would destroy the columns about to be copied.
    if (&Source == this) return;
    FItems.clear();
    for (const auto& c : Source.FItems) {
        FItems.push_back(std::make_unique<TQuorListColumn>(this, Count()));
        // The column is already in the list here, so Index() finds it and the first one ignores
        // the source's alignment.
        FItems.back()->Assign(*c);
    }
    FireChange();
}

void TQuorListColumns::AssignToListview(TQUORBaseListView* ListView) const {
    if (!ListView) return;
    ListView->AssignColumnsFrom(*this);
}

}  // namespace quor
