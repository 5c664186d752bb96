/*
 * Implements lookup, ordering and the empty check for the records that list a composite article's
 * parts. The article key alone decides order and search: Gleich and SortEntries look at nothing
 * else in the record. Part data is reached through references into the entry's record, so IsEmpty
 * sees changes made that way at once.
 */
#include "articles/Kfm.PtPaInfo.h"

#include "articles/Kfm.Text.h"
#include "files/quorsystem.h"
#include "xml/translation/LanguageTr.h"

namespace quor {

void TKfmPtPaInfo::SetKfmKey(const std::string& aKey) { StoreFieldText(fRec.KfmKey, aKey); }

TIsolatorInfo& TKfmPtPaInfo::GetIsolator(int32_t aIndex) {
    // Bars count from 1, the array from 0: index 5 gives Isolators[4], while 0 and 6 throw. The
    // reference is valid as long as the entry lives.
    if (aIndex < 1 || aIndex > 5) throw ERangeError("Isolator index out of range (" + std::to_string(aIndex) + ")");
    return fRec.Isolators[aIndex - 1];
}

bool TKfmPtPaInfo::IsEmpty() {
    auto empty = std::make_shared<TKfmPtPaInfo>();
    // With the key copied over, the comparison with a fresh entry can differ just in the other
    // fields.
    empty->fRec.KfmKey = fRec.KfmKey;
    return equals(empty);
}

void TKfmPtPaInfoList::SortEntries() {
    StableSortBy([](const TItem& a, const TItem& b) {
        const int32_t c = CompareKeyWildcardAnsi(a->GetKfmKey().Str(), b->GetKfmKey().Str());
        return c != 1 && c < 0;
    });
}

TFileKfmPtPaInfo::TFileKfmPtPaInfo(const std::string& aPath, const std::string& aFileName)
    : tTypedKfmSubEntryFile(aPath, aFileName.empty() ? DefaultName : aFileName) {}

int32_t TFileKfmPtPaInfo::Gleich(const void* v1, const void* v2) {
    return CompareSubEntryKeys(static_cast<const TKfmPtPaRec*>(v1)->KfmKey, static_cast<const TKfmPtPaRec*>(v2)->KfmKey);
}

std::string TFileKfmPtPaInfo::GetEntStr(const void* v) { return static_cast<const TKfmPtPaRec*>(v)->KfmKey.Str(); }

void TFileKfmPtPaInfo::GetEntInfo(const void* v, TStEntInfo& info) {
    auto* r = static_cast<const TKfmPtPaRec*>(v);
    FillSubEntryInfo(info, r->KfmKey.View(), 0, r->KfmKey.Str(), InfoFields({6, 8}));
}

std::string TFileKfmPtPaInfo::GetItemName() { return TranslateText("PA-, PT-Stege und Schalen", 99, 206536); }
ShortString TFileKfmPtPaInfo::GetPrimary(const void* v) { return ShortString(GetEntStr(v)); }

void* TFileKfmPtPaInfo::FindFirstEnt(const std::string& aKfmKey, bool aFatalErrorIfNotFound) {
    // The key starts at byte 1, behind the flag, so the search record needs that offset.
    auto s = KeySearchRecord(aKfmKey, offsetof(TKfmPtPaRec, KfmKey));
    void* r = FindFirstWith(s, true);
    if (!r && aFatalErrorIfNotFound) RaiseEntNotFound("Kfm-Referenz für PT-PA-Stege \"" + aKfmKey + "\"", s.data());
    return r;
}

tStKey TFileKfmPtPaInfo::GetKfmKey(const void* rec) { return static_cast<const TKfmPtPaRec*>(rec)->KfmKey; }

}  // namespace quor
