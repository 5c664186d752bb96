/*
 * Copies, compares, labels and looks up the records that tie an article key to a placeholder and
 * its replacement text. The entry class changes its own record, while the file class gets raw
 * record pointers and casts them to the record type. FindFirstEnt builds a search record from a
 * key and hands it to the base-class search. Gleich defines how two records compare, turning GUIDs
 * into text first.
 */
#include "articles/Kfm.PlaceholderReplacements.h"

#include "articles/Kfm.Text.h"
#include "base/Basics.CodeTables.h"
#include "base/Conversions.h"
#include "files/quorsystem.h"
#include "xml/translation/LanguageTr.h"

namespace quor {
namespace {

std::string GuidText(const uint8_t* p) { return GuidFromBytes(p).ToString(); }
std::string DecodedKey(const tStKey& k) { return DecodeFileText(k.View(), true, true); }

// The trailing space lets FindFirstEnt append the quoted key directly.
const char* const kPlaceholderItem = "Kfm-Referenz für Platzhalter Ersetzungen ";

}  // namespace

// ---- placeholder replacements --------------------------------------------------------------

void TKfmPlaceholderReplacement::assign(const std::shared_ptr<ISubEntry>& srcEntry) {
    auto src = std::dynamic_pointer_cast<IKfmPlaceholderReplacement>(srcEntry);
    // A null source or one of another entry type ends here, before the own record is touched.
    if (!src) throw EInvalidCast();
    fRec = src->GetKfmPlaceholderReplacementRec();
}
void TKfmPlaceholderReplacement::SetKfmKey(const std::string& aKey) { StoreFieldText(fRec.KfmKey, aKey); }
void TKfmPlaceholderReplacement::SetReplacement(const std::string& aText) { StoreFieldText(fRec.Replacement, aText); }

TFileKfmPlaceholderReplacement::TFileKfmPlaceholderReplacement(const std::string& aPath, const std::string& aFileName)
    : tFileKfmSubEntry(aPath, aFileName.empty() ? DefaultName : aFileName, sizeof(TKfmPlaceholderReplacementRec)) {}

int32_t TFileKfmPlaceholderReplacement::Gleich(const void* v1, const void* v2) {
    auto* a = static_cast<const TKfmPlaceholderReplacementRec*>(v1);
    auto* b = static_cast<const TKfmPlaceholderReplacementRec*>(v2);
    int32_t r = CompareSubEntryKeys(a->KfmKey, b->KfmKey);
    // An empty GUID in the second record leaves the decision to the article key alone. With a GUID
    // there, two records of one key and kinds 1 and 4 are decided by kind, and the GUID texts
    // count just when the kinds tie too.
    if (GuidBytesEmpty(b->IgnoredPlaceholderGUID)) return r;
    if (r == 0) r = CompareSubEntryIndex(a->IgnoredPlaceholder, b->IgnoredPlaceholder);
    if (r != 0) return r;
    return CompareKeyWildcardAnsi(GuidText(a->IgnoredPlaceholderGUID), GuidText(b->IgnoredPlaceholderGUID));
}

std::string TFileKfmPlaceholderReplacement::GetEntStr(const void* v) {
    auto* r = static_cast<const TKfmPlaceholderReplacementRec*>(v);
    return DecodedKey(r->KfmKey) + ", " + IntToStrZero(r->IgnoredPlaceholder, 3) + ", " +
           GuidText(r->IgnoredPlaceholderGUID);
}

void TFileKfmPlaceholderReplacement::GetEntInfo(const void* v, TStEntInfo& info) {
    auto* r = static_cast<const TKfmPlaceholderReplacementRec*>(v);
    FillSubEntryInfo(info, r->KfmKey.View(), static_cast<int32_t>(r->KfmKey.Length()), {}, InfoFields({8, 12}));
}

std::string TFileKfmPlaceholderReplacement::GetItemName() { return TranslateText(kPlaceholderItem, 99, 2112002); }
ShortString TFileKfmPlaceholderReplacement::GetPrimary(const void* v) { return FieldText<255>(GetEntStr(v)); }

void* TFileKfmPlaceholderReplacement::FindFirstEnt(const std::string& aKfmKey, bool aFatalErrorIfNotFound) {
    auto s = KeySearchRecord(aKfmKey);
    void* r = FindFirstWith(s, true);
    // Without the flag a missing key gives a null pointer, which the caller has to check.
    if (!r && aFatalErrorIfNotFound)
        RaiseFindEntError(std::string(kPlaceholderItem) + "\"" + DecodeFileText(aKfmKey, true, true) + "\"", aKfmKey);
    return r;
}

tStKey TFileKfmPlaceholderReplacement::GetKfmKey(const void* rec) {
    return static_cast<const TKfmPlaceholderReplacementRec*>(rec)->KfmKey;
}

}  // namespace quor
