#include "articles/Kfm.DiscountGroups.h"

#include "articles/Kfm.Text.h"
#include "xml/translation/LanguageTr.h"

namespace quor {

std::shared_ptr<ISubEntry> TKfmDiscountGroup::clone() {
    auto e = std::make_shared<TKfmDiscountGroup>();
    e->fRec = fRec;
    return e;
}

void TKfmDiscountGroup::assign(const std::shared_ptr<ISubEntry>& srcEntry) { srcEntry->GetRecord(&fRec); }

bool TKfmDiscountGroup::equals(const std::shared_ptr<ISubEntry>& otherEntry) {
    auto* o = dynamic_cast<TKfmDiscountGroup*>(otherEntry.get());
    return o && SameBytes(*o);
}

void TKfmDiscountGroup::SetKfmKey(const std::string& aKey) { StoreFieldText(fRec.kfmKey, aKey); }
void TKfmDiscountGroup::SetDiscountGroupKey(const std::string& aKey) { StoreFieldText(fRec.discountGroupKey, aKey); }

tFileKfmDiscountGroup::tFileKfmDiscountGroup(const std::string& aPath, const std::string& aFileName)
    : tFileKfmSubEntry(aPath, aFileName.empty() ? DefaultName : aFileName, sizeof(TKfmDiscountGroupRec)) {}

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
    info = TStEntInfo{};
    info.nummer = r->discountGroupKey.View();
    info.lengthnummer = static_cast<int32_t>(r->discountGroupKey.Length());
    info.description = GetEntStr(v);
    info.fields = (1u << 8) | (1u << 12) | (1u << 14);
}

std::string tFileKfmDiscountGroup::GetItemName() { return TranslateText("Kfm-Referenz für Preisklasse ", 5, 49358); }

ShortString tFileKfmDiscountGroup::GetPrimary(const void* v) {
    auto* r = static_cast<const TKfmDiscountGroupRec*>(v);
    return ShortString(r->kfmKey.Str() + ";" + r->discountGroupKey.Str());
}

void* tFileKfmDiscountGroup::FindFirstEnt(const std::string& aKfmKey, bool aFatalErrorIfNotFound) {
    auto s = KeySearchRecord(aKfmKey);
    reinterpret_cast<TKfmDiscountGroupRec*>(s.data())->discountGroupKey = tStKey("*");
    void* r = FindFirstWith(s, true);
    if (!r && aFatalErrorIfNotFound) RaiseEntNotFound("Kfm-Referenz für Preisklasse \"" + aKfmKey + "\"", s.data());
    return r;
}

tStKey tFileKfmDiscountGroup::GetKfmKey(const void* rec) { return static_cast<const TKfmDiscountGroupRec*>(rec)->kfmKey; }

}  // namespace quor
