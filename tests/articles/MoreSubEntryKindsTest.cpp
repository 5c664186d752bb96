// Remark parts, sub-articles, PT/PA bars and shells, base-body and placeholder replacements: their
// file orders, the saved order of their lists and their own rules.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <future>
#include <thread>

#include "articles/Kfm.BaseBodyReplacements.h"
#include "articles/Kfm.PlaceholderReplacements.h"
#include "articles/Kfm.PtPaInfo.h"
#include "articles/Kfm.RemarkParts.h"
#include "articles/Kfm.SubArticles.h"
#include "masterdata/st_base.h"
#include "support/TempDir.h"

using namespace quor;

namespace {

// Tests the sub-entry kinds of an article mostly by the same path: a list goes through its handler
// into a sub-file, and is then read back through the handler or record by record from the file.
// Opened supplies a fresh folder with a created and opened file, and FakeArticle supplies the one
// thing loading asks of an article here, its key. Lists are filled out of order on purpose, so the
// order found afterwards shows whether the save sorted. The auxiliary-systems file is set through
// a global pointer, which tests that set it clear again before they end.
class FakeArticle : public TObject, public IEntryWithColorList {
public:
    explicit FakeArticle(std::string key) : key_(std::move(key)) {}
    tStKey GetNummer() override { return tStKey(key_); }

private:
    std::string key_;
};

// Takes a single digit only: eleven zeros and the digit fill the twelve places of the last group,
// so G(3) ends in 000000000003.
TGUID G(int n) { return TGUID::Parse("{00000000-0000-0000-0000-" + std::string(11, '0') + std::to_string(n) + "}"); }

// Opens a sub-file of kind TFile in a fresh folder.
template <class TFile>
struct Opened {
    // Declared before the file, so it is destroyed after it and the folder outlives the open file.
    test::TempDir tmp{"articles-kinds"};
    TFile file{tmp.Path().string() + "/"};
    Opened() {
        file.CreateIfNotExists();
        file.OpenRW();
    }
};

TEST(RemarkParts, SavedByIndexLoadedInFileOrderAndCutAt50) {
    Opened<tFileKfmRemarkPart> f;
    TKfmRemarkPartsHandler h(&f.file);
    TKfmRemarkPartsList list;
    // Added as 3, 1, 2 so that a save in list order would be noticed below.
    for (int16_t i : {3, 1, 2}) {
        auto p = std::make_shared<TKfmRemarkPart>();
        p->SetKfmKey("A");
        p->SetPartIndex(i);
        // One character more than is kept. The letter follows the index, 'b' for 1 up to 'd' for
        // 3, so contents and index can be checked as a pair.
        p->SetPartContents(std::string(51, static_cast<char>('a' + i)));
        list.Add(p);
    }
    h.SaveSubEntries(tStKey("A"), list);
    TKfmRemarkPartsList loaded;
    h.FillSubEntryList(std::make_shared<FakeArticle>("A"), loaded);
    ASSERT_EQ(loaded.Count(), 3);
    for (int16_t i = 1; i <= 3; ++i) {
        EXPECT_EQ(loaded[i - 1]->GetPartIndex(), i);
        EXPECT_EQ(loaded[i - 1]->GetPartContents(), std::string(50, static_cast<char>('a' + i)));
    }
    TKfmRemarkPartRec r{};
    r.kfmKey = tStKey("A");
    r.partIndex = 2;
    // The primary key is article key and part index joined by a semicolon.
    EXPECT_EQ(f.file.GetPrimary(&r).Str(), "A;2");
    // With true as second argument a missing key is an error and not an empty result.
    EXPECT_THROW(f.file.FindFirstEnt("B", true), EFindEntNotFoundFatal);
}

TEST(SubArticles, AppendedAndResortedAndEverySystemAllowedWithoutAFile) {
    Opened<tFileSubArticle> f;
    TKfmSubArticlesHandler h(&f.file);
    TKfmSubArticleList list;
    // The list stays Z, A in memory; only the file is sorted, so list[0] further down is still the
    // entry for Z.
    for (const char* k : {"Z", "A"}) {
        auto s = std::make_shared<TKfmSubArticle>();
        s->SetKfmKey("ART");
        s->SetKfmSubArticleKey(k);
        s->SetAmount(2);
        list.Add(s);
    }
    h.SaveSubEntries(tStKey("ART"), list);
    TKfmSubArticleRec r;
    f.file.ReadEnt(1, &r);
    // Read by number straight from the file, which shows the stored order without the handler.
    EXPECT_EQ(r.kfmSubArticleKey.Str(), "A");
    EXPECT_EQ(f.file.GetEntStr(&r), "ART, A");

    // Without a file the list of systems stays empty, and an empty list restricts nothing.
    SetAuxiliarySystemFile(nullptr);
    EXPECT_TRUE(list[0]->IsAllowedForSystem("ABCX1"));
    // A list holding a supplier key allows that supplier's systems only.
    auto& cache = list[0]->GetAuxiliarySystemList();
    tStAuxiliarySystem item{};
    item.system = tStKey("ABC");
    cache.Items.push_back(item);
    // A system is allowed when it starts with a listed key, whatever the case: abcX1 starts with
    // ABC, XYZ1 does not.
    EXPECT_TRUE(list[0]->IsAllowedForSystem("abcX1"));
    EXPECT_FALSE(list[0]->IsAllowedForSystem("XYZ1"));
    list[0]->SetKfmSubArticleKey("B");  // a key change reads the (absent) file again
    EXPECT_TRUE(list[0]->GetAuxiliarySystemList().Items.empty());

    cache.ChangeArticleKey("N", "M");
    EXPECT_EQ(cache.fkfmKey.Str(), "N");
}

// An auxiliary-systems file ordered by article key, then sub-article key.
class AuxSystemsFile : public tStammFile {
public:
    explicit AuxSystemsFile(const std::string& dir) : tStammFile(dir, "AUXSYS.DAT", sizeof(tStAuxiliarySystem)) {}
    int32_t Gleich(const void* v1, const void* v2) override {
        auto* a = static_cast<const tStAuxiliarySystem*>(v1);
        auto* b = static_cast<const tStAuxiliarySystem*>(v2);
        // The article key decides first, and the sub-article key only between records of the same
        // article. This keeps the rows of one pair next to each other.
        const int32_t c = CompareSubEntryKeys(a->kfmKey, b->kfmKey);
        return c != 0 ? c : CompareSubEntryKeys(a->kfmArticleKey, b->kfmArticleKey);
    }
};

TEST(SubArticles, AllowedSystemsComeFromTheAuxiliarySystemsFile) {
    test::TempDir tmp{"articles-auxsys"};
    AuxSystemsFile f(tmp.Path().string() + "/");
    f.CreateIfNotExists();
    f.OpenRW();
    // One short and one long key for the same pair, to tell a prefix match from a chance one.
    for (const char* sys : {"ABC", "XYZ77"}) {
        tStAuxiliarySystem r{};
        r.kfmKey = tStKey("ART");
        r.kfmArticleKey = tStKey("SUB");
        r.system = tStKey(sys);
        f.AddEnt(&r);
    }
    // Sets a global pointer to a local object, so it has to be cleared before f goes out of scope.
    SetAuxiliarySystemFile(&f);
    TKfmSubArticle s;
    s.SetKfmKey("ART");
    s.SetKfmSubArticleKey("SUB");
    EXPECT_EQ(s.GetAuxiliarySystemList().Items.size(), 2u);
    // ABC12 is longer than the listed ABC and passes as its prefix matches; XYZ78 differs from the
    // listed XYZ77 in the last character and is refused.
    EXPECT_TRUE(s.IsAllowedForSystem("ABC12"));
    EXPECT_TRUE(s.IsAllowedForSystem("XYZ77"));
    EXPECT_FALSE(s.IsAllowedForSystem("XYZ78"));
    // The new key drops the two systems already loaded. The file has no rows for OTHER, so the
    // list read next is empty.
    s.SetKfmSubArticleKey("OTHER");
    EXPECT_TRUE(s.GetAuxiliarySystemList().Items.empty());
    try {
        // Asked for as required, so the missing pair raises an error whose text names both keys.
        FindFirstAuxiliarySystem(f, "ART", "OTHER", true);
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()).find(
                      "Hilfsartikel Serien für Artikel nicht gefunden: Kfm Eintrag: \"ART\" Kfm Artikel: \"OTHER\""),
                  std::string::npos)
            << e.what();
    }
    SetAuxiliarySystemFile(nullptr);
}

TEST(PtPaInfo, EmptinessAndShellsInPlaceKeyAtOffsetOne) {
    TKfmPtPaInfo p;
    p.SetKfmKey("PROFILE");
    // The key alone does not count as content; the first flag set does.
    EXPECT_TRUE(p.IsEmpty());
    p.SetSplitDualColoredProfile(true);
    EXPECT_FALSE(p.IsEmpty());
    // The getters hand out the shells inside the record itself, so a count set through them shows
    // in Rec() without a setter.
    p.GetSkinOutside().Count = 2;
    p.GetIsolator(5).Count = 1;
    EXPECT_EQ(p.Rec().SkinOutside.Count, 2);
    // Pins the record's layout: the count set through GetIsolator(5) must be the byte at 18 + 4 *
    // 35 = 158.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&p.Rec())[18 + 4 * 35], 1);
    // Five is the highest isolator number; the next is refused instead of reaching into the bytes
    // behind.
    EXPECT_THROW(p.GetIsolator(6), ERangeError);

    Opened<TFileKfmPtPaInfo> f;
    TKfmPtPaInfoHandler h(&f.file);
    TKfmPtPaInfoList list;
    // clone() returns the general entry type, so the copy is cast back to the interface that the
    // list holds.
    list.Add(std::dynamic_pointer_cast<IKfmPtPaInfo>(p.clone()));
    auto second = std::make_shared<TKfmPtPaInfo>();
    second->SetKfmKey("PROFILE");
    list.Add(second);
    h.SaveSubEntries(tStKey("PROFILE"), list);
    TKfmPtPaInfoList loaded;
    h.FillSubEntryList(std::make_shared<FakeArticle>("PROFILE"), loaded);
    ASSERT_EQ(loaded.Count(), 2);
    // Both entries have the same key, and the one with the flag was added first: equal keys keep
    // their list order.
    EXPECT_TRUE(loaded[0]->GetSplitDualColoredProfile());
    h.DeleteSubEntries(tStKey("PROFILE"));
    // One call removes both records of the article, not just the first.
    EXPECT_EQ(f.file.GetSize(), 0);
    try {
        f.file.FindFirstEnt("MISSING", true);
        FAIL();
    } catch (const EFindEntNotFoundFatal& e) {
        EXPECT_NE(std::string(e.what()).find("Kfm-Referenz für PT-PA-Stege \"MISSING\""), std::string::npos) << e.what();
    }
}

// The sub-article and PT/PA files read, write and sort in their records typed.
TEST(TypedSubEntryFiles, SubArticlesAndPtPaRecordsPassThrough) {
    Opened<tFileSubArticle> sub;
    TKfmSubArticleRec a{}, b{}, back{};
    a.kfmKey = tStKey("B");
    a.amount = 2;
    b.kfmKey = tStKey("A");
    EXPECT_EQ(sub.file.SortinEnt(a), 1);
    // SortinEnt returns the place taken. A goes before B and gets 1 as well, which moves B to
    // number 2, the number written and read below.
    EXPECT_EQ(sub.file.SortinEnt(b), 1);
    a.amount = 7;
    sub.file.WriteEnt(2, a);
    sub.file.ReadEnt(2, back);
    EXPECT_EQ(back.kfmKey.Str(), "B");
    EXPECT_EQ(int32_t{back.amount}, 7);  // a copy: the record is packed

    Opened<TFileKfmPtPaInfo> ptpa;
    TKfmPtPaRec p{}, q{};
    p.KfmKey = tStKey("P");
    p.SkinMiddle.Count = 3;
    EXPECT_EQ(ptpa.file.SortinEnt(p), 1);
    p.SkinMiddle.Count = 4;
    ptpa.file.WriteEnt(1, p);
    ptpa.file.ReadEnt(1, q);
    EXPECT_EQ(q.SkinMiddle.Count, 4);
}

TEST(BaseBodyReplacements, EmptyGuidMatchesTheArticleAndSavedOverNothingSorted) {
    Opened<TFileKfmBaseBodyReplacement> f;
    TKfmBaseBodyReplacementRec a{}, probe{};
    a.KfmKey = probe.KfmKey = tStKey("A");
    GuidToBytes(G(2), a.IgnoredBaseBody);
    // The probe has the article key and no base body and still compares equal, so a comparison by
    // article alone meets a rule that names one.
    EXPECT_EQ(f.file.Gleich(&a, &probe), 0);

    TKfmBaseBodyReplacementHandler h(&f.file);
    TKfmBaseBodyReplacementList list;
    // Added as 2, 1. The replacements become G(7) and G(6), still within the single digit that G
    // takes.
    for (int n : {2, 1}) {
        auto r = std::make_shared<TKfmBaseBodyReplacement>();
        r->SetKfmKey("A");
        r->SetIgnoredBaseBody(G(n));
        r->SetBaseBodyReplacement(G(n + 5));
        list.Add(r);
    }
    h.SaveSubEntries(tStKey("A"), list);
    TKfmBaseBodyReplacementRec first;
    f.file.ReadEnt(1, &first);
    // Nothing was stored for the article before, so both rules were sorted in and the lower GUID
    // stands first.
    EXPECT_EQ(GuidFromBytes(first.IgnoredBaseBody), G(1));
    EXPECT_EQ(f.file.GetEntStr(&first), "A, " + G(1).ToString());
    // Over two existing rules they are written in list order.
    h.SaveSubEntries(tStKey("A"), list);
    f.file.ReadEnt(1, &first);
    EXPECT_EQ(GuidFromBytes(first.IgnoredBaseBody), G(2));
    // An entry takes over only its own kind; another kind throws instead of being copied in part.
    EXPECT_THROW(list[0]->assign(std::make_shared<TKfmRemarkPart>()), EInvalidCast);
}

TEST(PlaceholderReplacements, KindBeforeGuidReplacementCutAndEntryText) {
    Opened<TFileKfmPlaceholderReplacement> f;
    TKfmPlaceholderReplacement gasket, order;
    for (auto* e : {&gasket, &order}) {
        e->SetKfmKey("A");
        // Both get the same GUID, so the comparison below can only be decided by the kind.
        e->SetIgnoredPlaceholderGUID(G(3));
    }
    gasket.SetIgnoredPlaceholder(lp_Gasket);
    order.SetIgnoredPlaceholder(lp_Ordernumber);
    EXPECT_EQ(f.file.Gleich(&gasket.Rec(), &order.Rec()), -2);
    EXPECT_EQ(f.file.Gleich(&order.Rec(), &gasket.Rec()), 2);
    TKfmPlaceholderReplacementRec keyOnly{};
    keyOnly.KfmKey = tStKey("A");
    // A record with nothing but the article key equals any kind and GUID of that article here, as
    // with the base-body rules.
    EXPECT_EQ(f.file.Gleich(&gasket.Rec(), &keyOnly), 0);
    gasket.SetReplacement(std::string(21, 'r'));
    // The text is cut to 20 characters without an error.
    EXPECT_EQ(gasket.GetReplacement(), std::string(20, 'r'));
    // The kind appears as a number padded to three digits, between the key and the GUID.
    EXPECT_EQ(f.file.GetEntStr(&gasket.Rec()), "A, 004, " + G(3).ToString());
    try {
        f.file.FindFirstEnt("B", true);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()).find("Kfm-Referenz für Platzhalter Ersetzungen \"B\""), std::string::npos);
    }
}

}  // namespace

// A record put in place by InsertEntAt is a change like any other: another thread that searched
// the file before finds the shifted records where they now are and reads the grown file.
TEST(TypedSubEntryFiles, InsertEntAtIsNoticedByAnotherThread) {
    test::TempDir tmp{"articles-insert"};
    tFileSubArticle file(tmp.Path().string() + "/");
    // Set again inside the reader, because the mapped file object is fetched per thread.
    file.GetThreadMappedFile().SetFileLockMode(tEnumFileLockMode::FileLock);
    file.CreateFile();
    for (const char* k : {"B", "C", "D"}) {
        TKfmSubArticleRec r{};
        r.kfmKey = tStKey(k);
        file.SortinEnt(r);
    }
    // Returns the record number of C, or 0 when the search ends on nothing or on another key.
    // LastEnt refers to the search just made, so the two calls belong together.
    auto findC = [&] {
        TKfmSubArticleRec s{};
        s.kfmKey = tStKey("C");
        auto* r = static_cast<TKfmSubArticleRec*>(file.FindEnt(&s, false));
        return r && r->kfmKey.Str() == "C" ? file.LastEnt() : 0;
    };
    int32_t before = 0, after = 0, size = 0;
    std::string last;
    // Two one-time signals fix the order: the reader searches, then this thread inserts, then the
    // reader searches again. Without them the first search might already see the new records.
    std::promise<void> searched, inserted;
    std::thread reader([&, insertedDone = inserted.get_future()]() mutable {
        file.GetThreadMappedFile().SetFileLockMode(tEnumFileLockMode::FileLock);
        before = findC();  // the pages hold the file before the inserts
        searched.set_value();
        insertedDone.wait();
        after = findC();
        size = file.GetSize();
        TKfmSubArticleRec r{};
        file.ReadEnt(size, r);
        last = r.kfmKey.Str();
        // Drops what the file keeps for this thread, under the thread's own id and so before it
        // ends.
        file.ClearDictionary(CurrentThreadId());
    });
    searched.get_future().wait();
    const uint64_t stamp = file.ChangeStamp();
    TKfmSubArticleRec a{}, z{};
    a.kfmKey = tStKey("A");
    z.kfmKey = tStKey("Z");
    // Goes before B, C and D and moves C from number 2 to 3.
    file.InsertEntAt(1, &a);
    file.InsertEntAt(99, &z);  // beyond the end: appended
    EXPECT_GT(file.ChangeStamp(), stamp);
    inserted.set_value();
    // The reader fills before, after, size and last without a lock, so they may be read only after
    // the join.
    reader.join();
    EXPECT_EQ(before, 2);
    EXPECT_EQ(after, 3);
    // Three records sorted in plus the two inserted ones.
    EXPECT_EQ(size, 5);
    EXPECT_EQ(last, "Z");
    file.Close();
}
