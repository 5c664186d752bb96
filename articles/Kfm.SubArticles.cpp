/*
 * Implements the auxiliary articles of an article and the limits on the systems they may be used
 * in. An entry holds its record and, once asked, a list of permitted systems read from a second
 * file through a program-wide pointer. Changes to the entry's keys only mark that list as out of
 * date; the next access reads it again. The sub-article file itself is ordered and searched by
 * article key, then sub-article key.
 */
#include "articles/Kfm.SubArticles.h"

#include <atomic>

#include "articles/Kfm.Text.h"
#include "files/quorsystem.h"
#include "masterdata/st_base.h"
#include "masterdata/st_base.keys.h"
#include "xml/translation/LanguageTr.h"

namespace quor {
namespace {
// Atomic so that the pointer can be set and read from different threads. This covers the pointer
// only, not access to the file behind it.
std::atomic<tStammFile*> gAuxiliarySystemFile{nullptr};
}

// Only stores the two keys; the list starts without items and is filled by its user.
TStAuxiliarySystemList::TStAuxiliarySystemList(const std::string& aKfmKey, const std::string& aKfmArticleKey)
    : fkfmKey(FieldText<16>(aKfmKey)), fkfmArticleKey(FieldText<16>(aKfmArticleKey)) {}

void TStAuxiliarySystemList::ChangeArticleKey(const std::string& aNewKfmKey, const std::string& aNewKfmArticleKey) {
    fkfmKey = FieldText<16>(aNewKfmKey);
    fkfmArticleKey = FieldText<16>(aNewKfmArticleKey);
    for (auto& item : Items) {
        // Each item is built anew from zero, so that only the system is carried over and the
        // reserve bytes are cleared. This changes the list in memory; nothing is written to the
        // file.
        tStAuxiliarySystem n{};
        n.kfmKey = fkfmKey;
        n.kfmArticleKey = fkfmArticleKey;
        n.system = item.system;
        item = n;
    }
}

void SetAuxiliarySystemFile(tStammFile* aFile) { gAuxiliarySystemFile = aFile; }
tStammFile* AuxiliarySystemFile() { return gAuxiliarySystemFile; }

// Starts a walk over the systems of one article pair. No position is handed out:
// FindNextAuxiliarySystem continues from the state kept in the file object, so both calls must use
// the same one. Returns null when nothing is found and no error is asked for.
void* FindFirstAuxiliarySystem(tStammFile& aFile, const std::string& aKfmKey, const std::string& aKfmArticleKey,
                               bool aFatal) {
    tStAuxiliarySystem s{};
    s.kfmKey = tStKey(aKfmKey);
    s.kfmArticleKey = tStKey(aKfmArticleKey);
    aFile.SearchFirst = true;
    void* r = aFile.FindEnt(&s, false);
    if (!r && aFatal)
        aFile.RaiseEntNotFound("Hilfsartikel Serien für Artikel nicht gefunden: Kfm Eintrag: \"" +
                                   aFile.FormatNumberForFatalError(aKfmKey) + "\" Kfm Artikel: \"" +
                                   aFile.FormatNumberForFatalError(aKfmArticleKey) + "\" ",
                               &s);
    return r;
}

void* FindNextAuxiliarySystem(tStammFile& aFile) { return aFile.FindNextEnt(); }

// The new record may carry other keys, so a list read for the old ones must not be used any
// longer.
void TKfmSubArticle::SetRecord(const void* rec) {
    TKfmSubEntryBase::SetRecord(rec);
    fReloadNeeded = true;
}
void TKfmSubArticle::clear() {
    TKfmSubEntryBase::clear();
    fReloadNeeded = true;
}
// Copies the record but not the cached systems; the copy reads its own list when first asked.
std::shared_ptr<ISubEntry> TKfmSubArticle::clone() {
    auto c = std::make_shared<TKfmSubArticle>();
    c->fRec = fRec;
    return c;
}
// Copies the record from any implementation of the interface and marks the list for reading again.
// A null source or another kind of entry throws EInvalidCast.
void TKfmSubArticle::assign(const std::shared_ptr<ISubEntry>& srcEntry) {
    auto src = std::dynamic_pointer_cast<IKfmSubArticle>(srcEntry);
    if (!src) throw EInvalidCast();
    fRec = src->GetKfmSubArticleRec();
    fReloadNeeded = true;
}
// The systems are looked up by article key and sub-article key together, so a change to either one
// makes the list out of date.
void TKfmSubArticle::SetKfmKey(const std::string& aKey) {
    StoreFieldText(fRec.kfmKey, aKey);
    fReloadNeeded = true;
}
void TKfmSubArticle::SetKfmSubArticleKey(const std::string& aKey) {
    StoreFieldText(fRec.kfmSubArticleKey, aKey);
    fReloadNeeded = true;
}

// Creates the list at the first call and refills the same object later, so the returned reference
// stays valid as long as the entry lives, though a reload replaces the items.
TStAuxiliarySystemList& TKfmSubArticle::GetAuxiliarySystemList() {
    if (!fCache) {
        fCache = std::make_unique<TStAuxiliarySystemList>(fRec.kfmKey.Str(), fRec.kfmSubArticleKey.Str());
        fReloadNeeded = true;
    }
    if (fReloadNeeded) {
        fCache->Items.clear();
        // With no file assigned or present the list stays empty and still counts as loaded. A file
        // assigned later is therefore noticed only after the list has been marked again, for
        // instance by InvalidateAuxiliarySystemList.
        tStammFile* file = AuxiliarySystemFile();
        if (file && file->Exist()) {
            void* r = FindFirstAuxiliarySystem(*file, fRec.kfmKey.Str(), fRec.kfmSubArticleKey.Str(), false);
            while (r) {
                fCache->Items.push_back(*static_cast<const tStAuxiliarySystem*>(r));
                r = FindNextAuxiliarySystem(*file);
            }
        }
        fReloadNeeded = false;
    }
    return *fCache;
}

// Compares the stored bytes exactly, without decoding or ignoring case. If the supplier key taken
// from the system is "ABC", an item "ABC" permits it just as an item with the full system key
// does. An empty list also results when there is no systems file, and then everything is
// permitted.
bool TKfmSubArticle::IsAllowedForSystem(const std::string& aSystem) {
    const auto& list = GetAuxiliarySystemList();
    if (list.Items.empty()) return true;
    const std::string supplier = ExtractSupplierKey(aSystem);
    for (const auto& item : list.Items)
        if (item.system.View() == aSystem || item.system.View() == supplier) return true;
    return false;
}

tFileSubArticle::tFileSubArticle(const std::string& aPath, const std::string& aFileName)
    : tTypedKfmSubEntryFile(aPath, aFileName.empty() ? DefaultName : aFileName) {}

// Defines the file order. Records of one article lie together, sorted by sub-article key within
// it.
int32_t tFileSubArticle::Gleich(const void* v1, const void* v2) {
    auto* a = static_cast<const TKfmSubArticleRec*>(v1);
    auto* b = static_cast<const TKfmSubArticleRec*>(v2);
    const int32_t c = CompareSubEntryKeys(a->kfmKey, b->kfmKey);
    return c != 0 ? c : CompareSubEntryKeys(a->kfmSubArticleKey, b->kfmSubArticleKey);
}

// Joins the keys as stored, without decoding them. GetPrimary builds a similar text but with a
// semicolon, so the two are not interchangeable.
std::string tFileSubArticle::GetEntStr(const void* v) {
    auto* r = static_cast<const TKfmSubArticleRec*>(v);
    return r->kfmKey.Str() + ", " + r->kfmSubArticleKey.Str();
}

void tFileSubArticle::GetEntInfo(const void* v, TStEntInfo& info) {
    auto* r = static_cast<const TKfmSubArticleRec*>(v);
    FillSubEntryInfo(info, r->kfmKey.View(), static_cast<int32_t>(r->kfmSubArticleKey.Length()), GetEntStr(v),
                     InfoFields({8, 12, 14}));
}

std::string tFileSubArticle::GetItemName() { return TranslateText("Kfm-Referenz für Hilfsartikel ", 99, 204177); }

ShortString tFileSubArticle::GetPrimary(const void* v) {
    auto* r = static_cast<const TKfmSubArticleRec*>(v);
    return ShortString(r->kfmKey.Str() + ";" + r->kfmSubArticleKey.Str());
}

void* tFileSubArticle::FindFirstEnt(const std::string& aKfmKey, bool aFatalErrorIfNotFound) {
    auto s = KeySearchRecord(aKfmKey);
    // The pattern stands in for the sub-article key, so that the article key alone selects the
    // record. The buffer holds raw bytes and is viewed as the file's record type to set the field.
    reinterpret_cast<TKfmSubArticleRec*>(s.data())->kfmSubArticleKey = tStKey("*");
    void* r = FindFirstWith(s, true);
    if (!r && aFatalErrorIfNotFound) RaiseEntNotFound("Kfm-Referenz für Hilfsartikel \"" + aKfmKey + "\"", s.data());
    return r;
}

tStKey tFileSubArticle::GetKfmKey(const void* rec) { return static_cast<const TKfmSubArticleRec*>(rec)->kfmKey; }

}  // namespace quor
