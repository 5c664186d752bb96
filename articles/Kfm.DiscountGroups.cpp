/*
 * Implements the sub-file of an article's additional discount groups. An entry keeps its data in
 * one fixed record: the key setters write through StoreFieldText, and assign takes over the
 * source's whole record through GetRecord. The file class receives the same record as an untyped
 * pointer and gives it its order, its texts and its search. The search record built in
 * FindFirstEnt fills the same two keys that Gleich compares.
 */
#include "articles/Kfm.DiscountGroups.h"

#include "articles/Kfm.Text.h"
#include "xml/translation/LanguageTr.h"

namespace quor {

std::shared_ptr<ISubEntry> TKfmDiscountGroup::clone() {
    return CloneAs<TKfmDiscountGroup>();
}

void TKfmDiscountGroup::assign(const std::shared_ptr<ISubEntry>& srcEntry) { srcEntry->GetRecord(&fRec); }

// An entry of another class, or a null one, makes the cast fail and counts as different.
bool TKfmDiscountGroup::equals(const std::shared_ptr<ISubEntry>& otherEntry) {
    auto* o = dynamic_cast<TKfmDiscountGroup*>(otherEntry.get());
    return o && SameBytes(*o);
}

void TKfmDiscountGroup::SetKfmKey(const std::string& aKey) { StoreFieldText(fRec.kfmKey, aKey); }
void TKfmDiscountGroup::SetDiscountGroupKey(const std::string& aKey) { StoreFieldText(fRec.discountGroupKey, aKey); }

tFileKfmDiscountGroup::tFileKfmDiscountGroup(const std::string& aPath, const std::string& aFileName)
    : tTypedKfmSubEntryFile(aPath, aFileName.empty() ? DefaultName : aFileName) {}

// The discount-group key decides only between records of the same article, so one article's
// records stand next to each other.
int32_t tFileKfmDiscountGroup::Gleich(const void* v1, const void* v2) {
    auto* a = static_cast<const TKfmDiscountGroupRec*>(v1);
    auto* b = static_cast<const TKfmDiscountGroupRec*>(v2);
    int32_t c = CompareSubEntryKeys(a->kfmKey, b->kfmKey);
    return c != 0 ? c : CompareSubEntryKeys(a->discountGroupKey, b->discountGroupKey);
}

std::string tFileKfmDiscountGroup::GetEntStr(const void* v) {
    auto* r = static_cast<const TKfmDiscountGroupRec*>(v);
    return r->kfmKey.Str() + ", " + r->discountGroupKey.Str();
}

void tFileKfmDiscountGroup::GetEntInfo(const void* v, TStEntInfo& info) {
    auto* r = static_cast<const TKfmDiscountGroupRec*>(v);
    FillSubEntryInfo(info, r->discountGroupKey.View(), static_cast<int32_t>(r->discountGroupKey.Length()),
                     GetEntStr(v), InfoFields({8, 12, 14}));
}

std::string tFileKfmDiscountGroup::GetItemName() { return TranslateText("Kfm-Referenz für Preisklasse ", 5, 49358); }

ShortString tFileKfmDiscountGroup::GetPrimary(const void* v) {
    auto* r = static_cast<const TKfmDiscountGroupRec*>(v);
    return ShortString(r->kfmKey.Str() + ";" + r->discountGroupKey.Str());
}

void* tFileKfmDiscountGroup::FindFirstEnt(const std::string& aKfmKey, bool aFatalErrorIfNotFound) {
    auto s = KeySearchRecord(aKfmKey);
    // "*" stands in for a concrete group, because the first record of the article is wanted
    // whatever its group is.
    reinterpret_cast<TKfmDiscountGroupRec*>(s.data())->discountGroupKey = tStKey("*");
    void* r = FindFirstWith(s, true);
    if (!r && aFatalErrorIfNotFound) RaiseEntNotFound("Kfm-Referenz für Preisklasse \"" + aKfmKey + "\"", s.data());
    return r;
}

tStKey tFileKfmDiscountGroup::GetKfmKey(const void* rec) { return static_cast<const TKfmDiscountGroupRec*>(rec)->kfmKey; }

}  // namespace quor
