/*
 * Implements the copying, ordering and lookup of auxiliary-profile references. An entry holds one
 * packed record, which assign takes over whole. The list orders entries in memory by sort index,
 * while the file's Gleich orders records by article key first, so the references of one article
 * lie together. SetallSortIndexes relies on that grouping when it fills in missing indexes.
 */
#include "articles/Kfm.AuxProfileRefs.h"

#include "articles/Kfm.Text.h"
#include "xml/translation/LanguageTr.h"

namespace quor {

float TAuxProfileReference::RotationAngle(uint8_t aRotation) {
    // The position in the table is the code stored in the record: 4 gives 45, 10 gives 4.5 and 13
    // gives 337.5 degrees. Reordering the values would turn the profiles of existing records.
    static const float kAngles[16] = {0, 90, 180, 270, 45, 135, 120, 150, 225, 315, 4.5f, 7, 22.5f, 337.5f, 157.5f, 202.5f};
    return aRotation < 16 ? kAngles[aRotation] : 0.0f;
}

std::shared_ptr<ISubEntry> TAuxProfileReference::clone() {
    return CloneAs<TAuxProfileReference>();
}

void TAuxProfileReference::assign(const std::shared_ptr<ISubEntry>& srcEntry) {
    // The cast goes to the interface, so another implementation can be the source too. A null
    // source fails the cast as well and throws.
    auto src = std::dynamic_pointer_cast<IAuxProfileReference>(srcEntry);
    if (!src) throw EInvalidCast();
    fRec = src->GetAuxProfileReferenceRec();
}

bool TAuxProfileReference::equals(const std::shared_ptr<ISubEntry>& otherEntry) {
    // Unlike assign, this needs the same concrete class; null or another implementation is
    // unequal.
    auto* o = dynamic_cast<TAuxProfileReference*>(otherEntry.get());
    return o && SameBytes(*o);
}

void TAuxProfileReference::SetKfmKey(const std::string& aKey) { StoreFieldText(fRec.kfmKey, aKey); }
void TAuxProfileReference::SetKfmReferenceKey(const std::string& aKey) { StoreFieldText(fRec.kfmReferenceKey, aKey); }

void TAuxProfileRefList::SortEntries() {
    StableSortBy([](const TItem& a, const TItem& b) { return a->GetSortIndex() < b->GetSortIndex(); });
}

tFileAuxProfileReference::tFileAuxProfileReference(const std::string& aPath, const std::string& aFileName)
    : tTypedKfmSubEntryFile(aPath, aFileName.empty() ? DefaultName : aFileName) {}

int32_t tFileAuxProfileReference::Gleich(const void* v1, const void* v2) {
    auto* a = static_cast<const TAuxProfileReferenceRec*>(v1);
    auto* b = static_cast<const TAuxProfileReferenceRec*>(v2);
    // The sort index decides only between references of the same article.
    int32_t c = CompareSubEntryKeys(a->kfmKey, b->kfmKey);
    return c != 0 ? c : CompareSubEntryIndex(a->sortIndex, b->sortIndex);
}

std::string tFileAuxProfileReference::GetEntStr(const void* v) {
    auto* r = static_cast<const TAuxProfileReferenceRec*>(v);
    return r->kfmKey.Str() + ", " + r->kfmReferenceKey.Str();
}

void tFileAuxProfileReference::GetEntInfo(const void* v, TStEntInfo& info) {
    auto* r = static_cast<const TAuxProfileReferenceRec*>(v);
    FillSubEntryInfo(info, r->kfmKey.View(), static_cast<int32_t>(r->kfmReferenceKey.Length()), GetEntStr(v),
                     InfoFields({8, 12, 14}));
}

std::string tFileAuxProfileReference::GetItemName() { return TranslateText("Kfm-Referenz für Hilfsprofil ", 5, 49319); }

ShortString tFileAuxProfileReference::GetPrimary(const void* v) {
    auto* r = static_cast<const TAuxProfileReferenceRec*>(v);
    // For article "A100" and sort index 3 this gives "A100;3".
    return ShortString(r->kfmKey.Str() + ";" + std::to_string(r->sortIndex));
}

void* tFileAuxProfileReference::FindFirstEnt(const std::string& aKfmKey, bool aFatalErrorIfNotFound) {
    auto s = KeySearchRecord(aKfmKey);
    void* r = FindFirstWith(s, true);
    // Without the fatal flag a missing article comes back as null, which the caller has to test.
    if (!r && aFatalErrorIfNotFound) RaiseEntNotFound("Kfm-Referenz für Hilfsprofil \"" + aKfmKey + "\"", s.data());
    return r;
}

tStKey tFileAuxProfileReference::GetKfmKey(const void* rec) {
    return static_cast<const TAuxProfileReferenceRec*>(rec)->kfmKey;
}

bool tFileAuxProfileReference::SetallSortIndexes() {
    OpenRW();
    bool written = false;
    const int32_t n = GetSize();
    TAuxProfileReferenceRec rec, prev;
    int16_t counter = 1;
    for (int32_t i = 1; i <= n; ++i) {
        ReadEnt(i, &rec);
        // A new article starts again at 1. The test on i keeps prev from being read before the
        // first record has filled it.
        if (i > 1 && !(rec.kfmKey == prev.kfmKey)) counter = 1;
        // Only 0 counts as missing; existing indexes stay as they are.
        if (rec.sortIndex == 0) {
            rec.sortIndex = counter;
            WriteEnt(i, &rec);
            written = true;
        }
        // Advances for records that already had an index too, so the number is the position within
        // the article: indexes 0, 0, 7 become 1, 2, 7.
        ++counter;
        prev = rec;
    }
    // The sort index is part of the file's order, so changed records require a new sort; an
    // unchanged file is spared it.
    if (written) SortFile(true);
    Close();
    return written;
}

}  // namespace quor
