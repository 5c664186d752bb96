/*
 * Implements the file side of the base-body replacements together with the copying of an entry.
 * Gleich defines the record order and also what a lookup matches, so a change there affects both.
 * Article keys are decoded for texts people read, while searching and comparing work on the stored
 * form.
 */
#include "articles/Kfm.BaseBodyReplacements.h"

#include "articles/Kfm.Text.h"
#include "base/Basics.CodeTables.h"
#include "files/quorsystem.h"
#include "xml/translation/LanguageTr.h"

namespace quor {
namespace {

std::string GuidText(const uint8_t* p) { return GuidFromBytes(p).ToString(); }
std::string DecodedKey(const tStKey& k) { return DecodeFileText(k.View(), true, true); }

const char* const kBaseBodyItem = "Kfm-Referenz für nicht passende Grundkörper ";

}  // namespace

// ---- base-body replacements ----------------------------------------------------------------

void TKfmBaseBodyReplacement::assign(const std::shared_ptr<ISubEntry>& srcEntry) {
    // Accepts any implementation of the interface; null or another kind of entry ends in the
    // exception.
    auto src = std::dynamic_pointer_cast<IKfmBaseBodyReplacement>(srcEntry);
    if (!src) throw EInvalidCast();
    fRec = src->GetKfmBaseBodyReplacementRec();
}
void TKfmBaseBodyReplacement::SetKfmKey(const std::string& aKey) { StoreFieldText(fRec.KfmKey, aKey); }

TFileKfmBaseBodyReplacement::TFileKfmBaseBodyReplacement(const std::string& aPath, const std::string& aFileName)
    : tFileKfmSubEntry(aPath, aFileName.empty() ? DefaultName : aFileName, sizeof(TKfmBaseBodyReplacementRec)) {}

int32_t TFileKfmBaseBodyReplacement::Gleich(const void* v1, const void* v2) {
    auto* a = static_cast<const TKfmBaseBodyReplacementRec*>(v1);
    auto* b = static_cast<const TKfmBaseBodyReplacementRec*>(v2);
    const int32_t c = CompareSubEntryKeys(a->KfmKey, b->KfmKey);
    if (c != 0) return c;
    // A second record without an ignored base body equals every record of the same article. Only
    // v2 is tested, so the arguments are not interchangeable: a filled GUID in v2 is compared even
    // when the one in v1 is empty.
    if (GuidBytesEmpty(b->IgnoredBaseBody)) return 0;
    // Compares the GUIDs as text, so the order follows the written form and not the bytes in the
    // record.
    return CompareKeyWildcardAnsi(GuidText(a->IgnoredBaseBody), GuidText(b->IgnoredBaseBody));
}

std::string TFileKfmBaseBodyReplacement::GetEntStr(const void* v) {
    auto* r = static_cast<const TKfmBaseBodyReplacementRec*>(v);
    return DecodedKey(r->KfmKey) + ", " + GuidText(r->IgnoredBaseBody);
}

void TFileKfmBaseBodyReplacement::GetEntInfo(const void* v, TStEntInfo& info) {
    auto* r = static_cast<const TKfmBaseBodyReplacementRec*>(v);
    FillSubEntryInfo(info, r->KfmKey.View(), static_cast<int32_t>(r->KfmKey.Length()), {}, InfoFields({8, 12}));
}

std::string TFileKfmBaseBodyReplacement::GetItemName() { return TranslateText(kBaseBodyItem, 99, 210417); }
ShortString TFileKfmBaseBodyReplacement::GetPrimary(const void* v) { return FieldText<255>(GetEntStr(v)); }

void* TFileKfmBaseBodyReplacement::FindFirstEnt(const std::string& aKfmKey, bool aFatalErrorIfNotFound) {
    auto s = KeySearchRecord(aKfmKey);
    // The result is null when the article has no replacement and the caller did not ask for an
    // error.
    void* r = FindFirstWith(s, true);
    if (!r && aFatalErrorIfNotFound)
        RaiseFindEntError(std::string(kBaseBodyItem) + "\"" + DecodeFileText(aKfmKey, true, true) + "\"", aKfmKey);
    // The message shows the decoded key, while the key handed over beside it stays as the caller
    // gave it.
    return r;
}

tStKey TFileKfmBaseBodyReplacement::GetKfmKey(const void* rec) {
    return static_cast<const TKfmBaseBodyReplacementRec*>(rec)->KfmKey;
}

}  // namespace quor
