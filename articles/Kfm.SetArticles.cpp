/*
 * Implements the link between a set and one member article, and the file that stores these links.
 * Entries hold a copy of the stored record, and keys are decoded from file text before they are
 * compared. Looking up by set key uses the file's search, since records are ordered by set key
 * first. Looking up by member key cannot use that order and reads the file record by record.
 */
#include "articles/Kfm.SetArticles.h"

#include "articles/Kfm.Text.h"
#include "base/Basics.CodeTables.h"
#include "base/TextRoutines.h"
#include "masterdata/st_base.keys.h"
#include "xml/translation/LanguageTr.h"

namespace quor {
namespace {

std::string Decoded(const tStKey& k) { return DecodeFileText(k.View(), true, true); }
// Only the stored key is decoded here; the text it is compared with must already be decoded.
bool SameKeyText(const tStKey& a, const std::string& b) { return StringsEqual(Decoded(a), b, true); }
const char* const kItemName = "Kfm-Referenz für Set-Artikel ";

}  // namespace

std::shared_ptr<ISubEntry> TKfmSetArticle::clone() {
    return CloneAs<TKfmSetArticle>(fParent);
}

// Takes over the record only; this entry keeps its own parent. A null source, or one that is not a
// set article, throws EInvalidCast.
void TKfmSetArticle::assign(const std::shared_ptr<ISubEntry>& srcEntry) {
    auto src = std::dynamic_pointer_cast<IKfmSetArticle>(srcEntry);
    if (!src) throw EInvalidCast();
    fRec = src->GetKfmSetArticleRec();
}

// Two entries are equal when set key and member key agree. Amount, weight, description and option
// are not compared, so entries that differ only there count as the same link.
bool TKfmSetArticle::equals(const std::shared_ptr<ISubEntry>& otherEntry) {
    auto* o = dynamic_cast<TKfmSetArticle*>(otherEntry.get());
    return o && SameKeyText(fRec.KfmSetKey, Decoded(o->fRec.KfmSetKey)) &&
           SameKeyText(fRec.KfmSetArticleKey, Decoded(o->fRec.KfmSetArticleKey));
}

void TKfmSetArticle::SetKfmKey(const std::string& aKey) { StoreFieldText(fRec.KfmSetKey, aKey); }
void TKfmSetArticle::SetKfmSetArticleKey(const std::string& aKey) { StoreFieldText(fRec.KfmSetArticleKey, aKey); }
void TKfmSetArticle::SetShortDescription(const std::string& aText) { StoreFieldText(fRec.ShortDescription, aText); }

// Besides two valid keys, the option must be one of the two named values; a record with any other
// value there is not valid.
bool TKfmSetArticle::GetIsValid() {
    return IsValidPrimaryKey(fRec.KfmSetKey.View()) && IsValidPrimaryKey(fRec.KfmSetArticleKey.View()) &&
           (fRec.SetArticleOption == tSetArticleOption::CanBeInSet ||
            fRec.SetArticleOption == tSetArticleOption::OnlyInSet);
}

bool TKfmSetArticle::GetIsInSet() { return IsValidPrimaryKey(fRec.KfmSetKey.View()); }

// Both keys must be valid before they are compared, so two invalid keys with the same text do not
// count as a match. The argument is expected as stored file text and is decoded here.
bool TKfmSetArticle::GetIsInSetWithKfmKey(const std::string& aKfmKey) {
    return IsValidPrimaryKey(aKfmKey) && IsValidPrimaryKey(fRec.KfmSetKey.View()) &&
           SameKeyText(fRec.KfmSetKey, DecodeFileText(aKfmKey, true, true));
}

TFileKfmSetArticle::TFileKfmSetArticle(const std::string& aPath, const std::string& aFileName)
    : tTypedKfmSubEntryFile(aPath, aFileName.empty() ? DefaultName : aFileName) {}

// Defines the file order: the member key counts only when the set keys are equal. FindFirstEnt
// relies on the records of one set lying together.
int32_t TFileKfmSetArticle::Gleich(const void* v1, const void* v2) {
    auto* a = static_cast<const TKfmSetArticleRec*>(v1);
    auto* b = static_cast<const TKfmSetArticleRec*>(v2);
    int32_t c = CompareSubEntryKeys(a->KfmSetKey, b->KfmSetKey);
    return c != 0 ? c : CompareSubEntryKeys(a->KfmSetArticleKey, b->KfmSetArticleKey);
}

std::string TFileKfmSetArticle::GetEntStr(const void* v) {
    auto* r = static_cast<const TKfmSetArticleRec*>(v);
    return Decoded(r->KfmSetKey) + ", " + Decoded(r->KfmSetArticleKey);
}

void TFileKfmSetArticle::GetEntInfo(const void* v, TStEntInfo& info) {
    auto* r = static_cast<const TKfmSetArticleRec*>(v);
    FillSubEntryInfo(info, r->KfmSetKey.View(), static_cast<int32_t>(r->KfmSetKey.Length()), GetEntStr(v),
                     InfoFields({8, 12, 14}));
}

std::string TFileKfmSetArticle::GetItemName() { return TranslateText(kItemName, 99, 209664); }

ShortString TFileKfmSetArticle::GetPrimary(const void* v) { return FieldText<255>(GetEntStr(v)); }

void* TFileKfmSetArticle::FindFirstEnt(const std::string& aKfmKey, bool aFatalErrorIfNotFound) {
    auto s = KeySearchRecord(aKfmKey);
    // The search record is a raw byte buffer, viewed here as the file's record type to put the
    // pattern into the member key, so that the set key alone selects the record.
    reinterpret_cast<TKfmSetArticleRec*>(s.data())->KfmSetArticleKey = tStKey("*");
    void* r = FindFirstWith(s, false);  // the member-key pattern alone finds the first record
    if (!r && aFatalErrorIfNotFound)
        RaiseFindEntError(std::string(kItemName) + "\"" + DecodeFileText(aKfmKey, true, true) + "\"", aKfmKey);
    return r;
}

tStKey TFileKfmSetArticle::GetKfmKey(const void* rec) { return static_cast<const TKfmSetArticleRec*>(rec)->KfmSetKey; }

// Compares the member key of each record until one matches, so the cost grows with the file. The
// result is a new entry with a copy of the record and no parent; without a match and without the
// error flag it is null.
std::shared_ptr<IKfmSetArticle> TFileKfmSetArticle::FindFirstSetArticle(const std::string& aKfmSetArticleKey,
                                                                        bool aFatalErrorIfNotFound) {
    const std::string wanted = DecodeFileText(aKfmSetArticleKey, true, true);
    TKfmSetArticleRec r;
    const int32_t n = GetSize();
    // Record numbers start at 1: with three records 1, 2 and 3 are read, with an empty file none.
    for (int32_t i = 1; i <= n; ++i) {
        ReadEnt(i, &r);
        if (SameKeyText(r.KfmSetArticleKey, wanted)) return std::make_shared<TKfmSetArticle>(r);
    }
    if (aFatalErrorIfNotFound) RaiseFindEntError(std::string(kItemName) + "\"" + wanted + "\"", aKfmSetArticleKey);
    return nullptr;
}

// Appends to the list without emptying it first, so results of several calls can be collected. The
// set keys are added as stored, not decoded, and once for each matching record. A null list is
// ignored.
void TFileKfmSetArticle::FillListWithAllSetKeysForSetArticleKey(const std::string& aKfmSetArticleKey,
                                                                std::vector<std::string>* aSetKeys) {
    if (!aSetKeys) return;
    const std::string wanted = DecodeFileText(aKfmSetArticleKey, true, true);
    TKfmSetArticleRec r;
    const int32_t n = GetSize();
    for (int32_t i = 1; i <= n; ++i) {
        ReadEnt(i, &r);
        if (SameKeyText(r.KfmSetArticleKey, wanted)) aSetKeys->push_back(r.KfmSetKey.Str());
    }
}

void TFileKfmSetArticle::FillListWithAllSetKeysForSetArticle(const std::shared_ptr<IKfmSetArticle>& aKfmSetArticle,
                                                             std::vector<std::string>* aSetKeys) {
    if (aKfmSetArticle && aSetKeys)
        FillListWithAllSetKeysForSetArticleKey(aKfmSetArticle->GetKfmSetArticleKey().Str(), aSetKeys);
}

}  // namespace quor
