/*
 * Stores, orders and finds the numbered pieces of an article's remark. Gleich compares by article
 * key and then piece index, whereas SortEntries looks at the index alone, which suits a list
 * holding one article's pieces. The setters write into the entry's own record; the file methods
 * work on raw records.
 */
#include "articles/Kfm.RemarkParts.h"

#include "articles/Kfm.Text.h"
#include "xml/translation/LanguageTr.h"

namespace quor {

void TKfmRemarkPart::SetKfmKey(const std::string& aKey) { StoreFieldText(fRec.kfmKey, aKey); }
void TKfmRemarkPart::SetPartContents(const std::string& aText) { StoreFieldText(fRec.partContents, aText); }

void TKfmRemarkPartsList::SortEntries() {
    // Compares numbers, so piece 2 comes before piece 10; pieces with the same index keep their
    // order.
    StableSortBy([](const TItem& a, const TItem& b) { return a->GetPartIndex() < b->GetPartIndex(); });
}

tFileKfmRemarkPart::tFileKfmRemarkPart(const std::string& aPath, const std::string& aFileName)
    : tFileKfmSubEntry(aPath, aFileName.empty() ? DefaultName : aFileName, sizeof(TKfmRemarkPartRec)) {}

int32_t tFileKfmRemarkPart::Gleich(const void* v1, const void* v2) {
    auto* a = static_cast<const TKfmRemarkPartRec*>(v1);
    auto* b = static_cast<const TKfmRemarkPartRec*>(v2);
    int32_t c = CompareSubEntryKeys(a->kfmKey, b->kfmKey);
    // The index counts just when the keys tie.
    return c != 0 ? c : CompareSubEntryIndex(a->partIndex, b->partIndex);
}

std::string tFileKfmRemarkPart::GetEntStr(const void* v) {
    auto* r = static_cast<const TKfmRemarkPartRec*>(v);
    return r->kfmKey.Str() + ", " + std::to_string(r->partIndex);
}

void tFileKfmRemarkPart::GetEntInfo(const void* v, TStEntInfo& info) {
    auto* r = static_cast<const TKfmRemarkPartRec*>(v);
    const std::string nummer = std::to_string(r->partIndex);
    // The piece index, not the key, is the leading text here, passed with its length: index 12
    // gives "12" and 2.
    FillSubEntryInfo(info, nummer, static_cast<int32_t>(nummer.size()), r->kfmKey.Str() + ", " + nummer,
                     InfoFields({8, 12}));
}

std::string tFileKfmRemarkPart::GetItemName() { return TranslateText("Kfm-Referenz für Hinweis ", 99, 201585); }

ShortString tFileKfmRemarkPart::GetPrimary(const void* v) {
    auto* r = static_cast<const TKfmRemarkPartRec*>(v);
    // Joined with a semicolon, unlike GetEntStr: key K and index 3 give "K;3" here and "K, 3"
    // there.
    return ShortString(r->kfmKey.Str() + ";" + std::to_string(r->partIndex));
}

void* tFileKfmRemarkPart::FindFirstEnt(const std::string& aKfmKey, bool aFatalErrorIfNotFound) {
    auto s = KeySearchRecord(aKfmKey);
    void* r = FindFirstWith(s, true);
    // Without the flag, null is the answer for an article that has no remark.
    if (!r && aFatalErrorIfNotFound) RaiseEntNotFound("Kfm-Referenz für Hinweis \"" + aKfmKey + "\"", s.data());
    return r;
}

tStKey tFileKfmRemarkPart::GetKfmKey(const void* rec) { return static_cast<const TKfmRemarkPartRec*>(rec)->kfmKey; }

}  // namespace quor
