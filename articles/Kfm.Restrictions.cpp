/*
 * Keeps a supplier's restrictions on the surfaces its articles may have, in a record file reached
 * through a global pointer. SetKfmRestrictionsFile has to come first: without a file Load leaves
 * an empty list and Save throws. Load fills the list, IsArticleAllowed answers from it without
 * touching the file, and Save replaces the supplier's records with it. Gleich defines the key
 * order of the file.
 */
#include "articles/Kfm.Restrictions.h"

#include <atomic>
#include <cstring>

#include "articles/SurfaceValue.h"
#include "base/Exception.h"
#include "base/TextRoutines.h"

namespace quor {

namespace {

// Just the pointer is atomic; use of the file object is not guarded by it, and the file is not
// deleted here.
std::atomic<tStammFile*> gRestrictionsFile{nullptr};

// Reduces a comparison result to -2, 0 or 2, so 17 becomes 2.
int32_t Order(int c) { return c == 0 ? 0 : (c < 0 ? -2 : 2); }

template <std::size_t N>
int CompareShort(const TShortString<N>& a, const TShortString<N>& b) {
    return a.View().compare(b.View());
}

// The article-number form that Load compares: trimmed, upper-cased with the umlauts.
std::string LoadKey(std::string_view aNumber) { return UpperTrimOemAnsi(aNumber); }

}  // namespace

tStKfmRestrictionsFile::tStKfmRestrictionsFile(const std::string& aPath, const std::string& aName)
    : tStammFile(aPath, aName, sizeof(tStKfmRestrictions)) {}

int32_t tStKfmRestrictionsFile::Gleich(const void* v1, const void* v2) {
    tStKfmRestrictions a, b;
    std::memcpy(static_cast<void*>(&a), v1, sizeof a);
    std::memcpy(static_cast<void*>(&b), v2, sizeof b);
    if (int c = CompareShort(a.Hersteller, b.Hersteller)) return Order(c);
    if (int c = CompareShort(a.Nummer, b.Nummer)) return Order(c);
    if (a.Farbe.art != b.Farbe.art) return a.Farbe.art < b.Farbe.art ? -2 : 2;
    // The colour bytes compare over the full array. Einschraenkung takes no part, so records that
    // differ in it alone count as equal.
    return Order(std::memcmp(a.Farbe.data, b.Farbe.data, sizeof a.Farbe.data));
}

ShortString tStKfmRestrictionsFile::GetPrimary(const void* v) {
    tStKfmRestrictions r;
    std::memcpy(static_cast<void*>(&r), v, sizeof r);
    return ShortString(r.Hersteller.Str() + r.Nummer.Str());
}

void SetKfmRestrictionsFile(tStammFile* aFile) { gRestrictionsFile = aFile; }
tStammFile* KfmRestrictionsFile() { return gRestrictionsFile; }

void tStKfmRestrictionsList::Load(const std::string& aSupplierKey, const std::string& aArticleNumber) {
    fHerst = tStHerstKey(aSupplierKey).Str();
    fItems.clear();
    tStammFile* f = KfmRestrictionsFile();
    if (!f || !f->Exist()) return;
    const tStHerstKey herst(aSupplierKey);
    // An empty article number switches the article filter below off, and the supplier alone
    // decides.
    const std::string number = aArticleNumber.empty() ? std::string() : LoadKey(tStKey(aArticleNumber).View());
    int32_t n = f->GetSize();
    for (int32_t i = 1; i <= n; ++i) {
        tStKfmRestrictions r;
        f->ReadEnt(i, &r);
        if (!(r.Hersteller == herst)) continue;
        if (!aArticleNumber.empty() && LoadKey(r.Nummer.View()) != number) continue;
        fItems.push_back(r);
    }
}

void tStKfmRestrictionsList::Save() {
    tStammFile* f = KfmRestrictionsFile();
    if (!f) throw Exception("No article-restrictions file is assigned.");
    // A list that was filled without Load takes its supplier from the first item.
    if (fHerst.empty() && !fItems.empty()) fHerst = fItems.front().Hersteller.Str();
    const tStHerstKey herst(fHerst);
    f->CreateIfNotExists();
    f->OpenRW();
    try {
        // Runs backwards so that a gap closed by a deletion moves no record still to be checked.
        // If 2 and 3 both match, a forward loop would find the old 3 at place 2 and pass over it.
        for (int32_t i = f->GetSize(); i >= 1; --i) {
            tStKfmRestrictions r;
            f->ReadEnt(i, &r);
            if (r.Hersteller == herst) f->DeleteEnt(i);
        }
        for (tStKfmRestrictions& r : fItems) f->AddEnt(&r);
        // Appended records need not belong at the end: the file is kept in key order.
        if (!fItems.empty() && f->GetSize() > 1) f->SortFile(true);
    } catch (...) {
        f->Close();
        throw;
    }
    f->Close();
}

// Without a matching record the answer is yes. An equal colour settles it at once; a different one
// sets the opposite of its rule as the answer so far. With include records for A and B, asking for
// B gives false after A, then true at B, while C ends at false. With one exclude record for A, C
// is allowed.
bool tStKfmRestrictionsList::IsArticleAllowed(const std::string& aArticleNumber, const t1Oberfl& aValue) const {
    bool result = true;
    // No article number, or a surface whose first data byte is 0, means there is nothing to
    // restrict.
    if (aArticleNumber.empty() || aValue.data[0] == 0) return true;
    const tStKey number(aArticleNumber);
    for (const tStKfmRestrictions& r : fItems) {
        if (!(r.Nummer == number) || r.Farbe.art != aValue.art) continue;
        bool include = r.Einschraenkung == tKfmEinschraenkung::Include;
        if (CompareSurfaceColour(r.Farbe, aValue) == 0) return include;
        result = !include;
    }
    return result;
}

}  // namespace quor
