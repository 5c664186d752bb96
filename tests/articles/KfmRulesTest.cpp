// Article rules (optimisation, print kind), supplier display names with their cache, and the
// translation of master-data texts through up to three translation files.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "articles/Articles.Services.h"
#include "articles/Kfm.Registrations.h"
#include "articles/Kfm.Rules.h"
#include "articles/st_main.kfmImpl.h"
#include "masterdata/st_base.keys.h"
#include "articles/Kfm.Translation.h"
#include "base/Quor.Dependency.Container.h"

using namespace quor;

namespace {

// Builds a record in which only the fields read by the article rules differ. The lengths go to
// optiStablaenge[1] and [2], and what the caller leaves out keeps its neutral default.
tStKfm Rec(uint8_t teilart, float firstLength = 0, float secondLength = 0,
           tDichtungZuschnitt cut = tDichtungZuschnitt::Ohne, tKfmArtAusdruck print = kaa_standard) {
    tStKfm r = NewKfmRecord();
    r.Teilart = static_cast<tTeilart>(teilart);
    r.optiStablaenge[1] = firstLength;
    r.optiStablaenge[2] = secondLength;
    r.DichtungMitZuschnitt = cut;
    r.ArtAusdruck = print;
    return r;
}

// For profiles the first length decides: 0.000009 is small enough to count as none, a negative
// length counts as set, and a second length alone does not help. Gaskets and metre accessories go
// by their cut setting instead, so a gasket with a length but no cut is not optimisable.
TEST(ArticleRules, Optimisable) {
    struct Case {
        const char* name;
        tStKfm rec;
        bool expected;
    };
    const Case cases[] = {
        {"profile 0.000009", Rec(taProfil, 0.000009f), false},
        {"profile -6000", Rec(taProfil, -6000), true},
        {"profile second length only", Rec(taProfil, 0, 6000), false},
        {"wood profile", Rec(taHolzprofil, 6000), true},
        {"gasket cut for optimisation", Rec(taDichtung, 0, 0, tDichtungZuschnitt::MitZuschnittOpti), true},
        {"gasket uncut with length", Rec(taDichtung, 6000), false},
        {"metre accessory cut", Rec(taZubehoerMeter, 0, 0, tDichtungZuschnitt::MitZuschnitt), true},
        {"fitting with length", Rec(taBeschlag, 6000), false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsArticleOptimizable(c.rec), c.expected) << c.name;
}

// A record marked kaa_standard gets its print kind from its article type: a profile prints as an
// accessory, a cable or fitting set as a fitting. A kind set explicitly wins, as the fitting
// marked as accessory shows.
TEST(ArticleRules, EffectivePrintKind) {
    struct Case {
        const char* name;
        tStKfm rec;
        tKfmArtAusdruck expected;
    };
    const Case cases[] = {
        {"profile standard", Rec(taProfil), kaa_zubehoer},
        {"cable standard", Rec(taKabel), kaa_beschlag},
        {"retired door fitting", Rec(taBeschlagTuerSys_), kaa_beschlag},
        {"fitting set", Rec(taBeschlagSet), kaa_beschlag},
        {"fitting marked accessory", Rec(taBeschlag, 0, 0, tDichtungZuschnitt::Ohne, kaa_zubehoer), kaa_zubehoer},
    };
    for (const auto& c : cases) EXPECT_EQ(GetEffectivePrintKind(c.rec), c.expected) << c.name;
}

// Suppliers "S00".."S99" with short names; "EMP" has none; every lookup is counted.
class CountingSupplierFacts : public TObject, public IArticleSupplierFacts {
public:
    bool SupplierFileExists() override { return true; }
    // Three outcomes serve the cache tests: a supplier with a name, the supplier "EMP" that exists
    // but has no name, and a key that is not found.
    bool FindSupplier(const std::string& key, TArticleSupplierFacts& facts) override {
        {
            // Threads ask at once: the map itself must not be changed by two of them together.
            std::lock_guard<std::mutex> g(asksLock);
            // Counted before the outcome is known, so lookups that fail count as well. The first
            // lookup of a key also inserts it, which changes the map.
            ++asks[key];
        }
        // Clears whatever the caller passed in, so that "EMP" really comes back without a name.
        facts = {};
        if (key == "EMP") return true;
        if (key.size() != 3 || key[0] != 'S') return false;
        facts.ShortName = "Name " + key;
        // S01 is the one supplier with main language 2; the translation tests use it for a source
        // text that is already in the second file's language.
        facts.MainLanguage = key == "S01" ? 2 : 1;
        return true;
    }
    int32_t SupplierCount() override { return 100; }
    std::map<std::string, std::atomic<int>> asks;
    std::mutex asksLock;
};

// Puts the counting supplier facts in place for one test. The container hands out the same object
// that the test holds in facts, so the counts can be read from there.
struct SupplierFactsScope {
    std::shared_ptr<CountingSupplierFacts> facts = std::make_shared<CountingSupplierFacts>();
    SupplierFactsScope() {
        // Names cached by an earlier test would answer without a lookup and upset the counts.
        ClearSupplierDisplayNameCache();
        // The creation function keeps its own shared pointer, so it does not depend on this scope
        // object.
        auto f = facts;
        TQuorDIContainer::Instance().RegisterComponent<CountingSupplierFacts>().Implements<IArticleSupplierFacts>().AsCustomCreate(
            [f] { return f; });
    }
    ~SupplierFactsScope() {
        TQuorDIContainer::Instance().UnregisterInterface<IArticleSupplierFacts>();
        // Cleared again so that the made-up names do not reach later tests.
        ClearSupplierDisplayNameCache();
    }
};

// "ABC" is on price variant 4, "DEF" on 3; "NOS" is not in the supplier file.
class PriceVariantFacts : public TObject, public IArticleSupplierFacts {
public:
    bool SupplierFileExists() override { return true; }
    // Any other key is reported as not found, which is the situation in which both number rules
    // apply.
    bool FindSupplier(const std::string& key, TArticleSupplierFacts& facts) override {
        facts = {};
        if (key == "ABC") facts.CurrentPriceVariant = "4";
        else if (key == "DEF") facts.CurrentPriceVariant = "3";
        else return false;
        return true;
    }
    int32_t SupplierCount() override { return 2; }
};

// After the unit's start-up the number rules hold for the supplier the setting names, by its
// price variant, or for both rules when the supplier file does not hold it.
TEST(SupplierNumberRules, ApplyToTheSupplierTheSettingNames) {
    auto& di = TQuorDIContainer::Instance();
    di.RegisterComponent<PriceVariantFacts>().Implements<IArticleSupplierFacts>();
    // The setting and both hooks are globals, so they are kept before InitializeKfmFile runs and
    // put back at the end.
    const std::string saved = KfmNumberRuleSupplierKey;
    const auto savedLeadingZero = LeadingZeroSupplierHook, savedDash10 = Dash10SupplierHook;
    InitializeKfmFile();
    struct Case {
        const char* setting;
        const char* asked;
        bool leadingZero, dash10;
    } cases[] = {{"ABC", "abc", true, false}, {"ABC", "DEF", false, false}, {"DEF", "DEF", false, true},
                 {"NOS", "NOS", true, true},  {"", "ABC", false, false}};
    // With the setting "ABC" the price variant is 4, so the leading-zero rule holds for ABC, even
    // when asked as "abc", and not for DEF. With "DEF" the variant is 3 and the dash-10 rule holds
    // instead.
    for (const Case& c : cases) {
        KfmNumberRuleSupplierKey = c.setting;
        EXPECT_EQ(IsLeadingZeroSupplier(c.asked), c.leadingZero) << c.setting << "/" << c.asked;
        EXPECT_EQ(IsDash10Supplier(c.asked), c.dash10) << c.setting << "/" << c.asked;
    }
    // The checks above are EXPECTs, which do not leave the test on failure, so the globals are
    // restored even then.
    KfmNumberRuleSupplierKey = saved;
    LeadingZeroSupplierHook = savedLeadingZero;
    Dash10SupplierHook = savedDash10;
    di.UnregisterInterface<IArticleSupplierFacts>();
}

// The supplier key is the first three characters of the article number, in upper case: "s00 123"
// and "S00 9" share one cache entry and cost one lookup.
TEST(SupplierDisplayName, CacheOfTenMostRecentSuppliers) {
    SupplierFactsScope s;
    EXPECT_EQ(GetSupplierDisplayName("\xFF\xFF\xFF 123"), "QRV");
    EXPECT_EQ(GetSupplierDisplayName("s00 123"), "Name S00");
    EXPECT_EQ(GetSupplierDisplayName("S00 9"), "Name S00");
    EXPECT_EQ(s.facts->asks["S00"], 1);
    // A supplier without a name is shown by its key, and that answer is cached like a real name,
    // so the second call makes no lookup.
    EXPECT_EQ(GetSupplierDisplayName("EMP 1"), "EMP");
    EXPECT_EQ(GetSupplierDisplayName("EMP 2"), "EMP");
    EXPECT_EQ(s.facts->asks["EMP"], 1);
    EXPECT_EQ(GetSupplierDisplayName("XYZ 1"), "XYZ");
    EXPECT_EQ(GetSupplierDisplayName("XYZ 1"), "XYZ");
    EXPECT_EQ(s.facts->asks["XYZ"], 2);  // unknown suppliers are not cached
    // S01 to S10 are exactly ten suppliers, enough to fill the cache and push out S00, which then
    // has to be looked up a second time.
    for (int i = 1; i <= 10; ++i) GetSupplierDisplayName("S" + std::string(i < 10 ? "0" : "") + std::to_string(i) + " 1");
    GetSupplierDisplayName("S00 1");
    EXPECT_EQ(s.facts->asks["S00"], 2);  // pushed out by ten later suppliers
    EXPECT_EQ(GetSupplierDisplayText("S05 1"), "Name S05");
}

// The four threads ask for 15 suppliers, S10 to S24, which is more than the ten the cache keeps,
// so entries are pushed out while other threads read.
TEST(SupplierDisplayName, ManyThreadsShareTheCache) {
    SupplierFactsScope s;
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // The thread number shifts the sequence: thread 3 at i = 14 asks for S12, thread 0
                // for S24.
                const std::string key = "S" + std::to_string(10 + (i + t) % 15);
                // Threads only count wrong answers; the check itself follows after the join.
                if (GetSupplierDisplayName(key + " 1") != "Name " + key) ++wrong;
            }
        });
    // All threads must have ended before s goes out of scope, as its destructor removes the
    // supplier facts they use.
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong, 0);
}

// A translation file held in memory; every search is counted.
class MemoryTranslationFile : public TMasterDataTranslationFile {
public:
    using TMasterDataTranslationFile::TMasterDataTranslationFile;
    bool Exist() override { return true; }
    // Keeps the last search so that tests can inspect the key bytes the translation code built.
    // When nothing is found, text stays as the caller passed it.
    bool FindTranslation(const TTranslationSearchRec& s, std::string& text) override {
        ++searches;
        lastSearch = s;
        auto it = texts.find(GetPrimary(s));
        if (it == texts.end()) return false;
        text = it->second;
        return true;
    }
    // Stores under the same GetPrimary key that FindTranslation looks up, so a hit needs a search
    // record that yields the same key.
    void Put(const TTranslationSearchRec& s, const std::string& text) { texts[GetPrimary(s)] = text; }
    std::map<std::string, std::string> texts;
    int searches = 0;
    TTranslationSearchRec lastSearch;
};

// Builds the search that TranslateArticleDescription must produce for this article; the kind is
// kept in byte 258.
TTranslationSearchRec ArticleSearch(const std::string& key) {
    TTranslationSearchRec r;
    r.SetKey(key);
    r.bytes[258] = kTrKindArticleDescription;
    return r;
}

// Registers three files for languages 1, 2 and 3 as raw pointers. The destructor body withdraws
// them before the members are destroyed.
struct TranslationScope {
    MemoryTranslationFile first{1}, second{2}, third{3};
    TranslationScope() { SetMasterDataTranslationFiles(&first, &second, &third); }
    ~TranslationScope() { SetMasterDataTranslationFiles(nullptr, nullptr, nullptr); }
};

TEST(MasterDataTranslation, FilesOfTheSameLanguageAreSearchedOnce) {
    {
        TranslationScope t;
        t.second.Put(ArticleSearch("ABC 1"), "second");
        t.third.Put(ArticleSearch("ABC 1"), "third");
        EXPECT_EQ(TranslateArticleDescription("ABC 1", "source"), "second");
        // The files are asked in order and the first hit ends the search, so the third is not
        // touched.
        EXPECT_EQ(t.third.searches, 0);
    }
    {
        TranslationScope t;
        t.third.Put(ArticleSearch("ABC 1"), "third");
        EXPECT_EQ(TranslateArticleDescription("ABC 1", "source"), "third");
    }
    {
        // The third file repeats the language of the first and is skipped, even though it holds a
        // translation.
        MemoryTranslationFile a(1), b(2), c(1);
        SetMasterDataTranslationFiles(&a, &b, &c);
        c.Put(ArticleSearch("ABC 1"), "never");
        EXPECT_EQ(TranslateArticleDescription("ABC 1", "source"), "source");
        EXPECT_EQ(c.searches, 0);
        // With one language for all three files only the first may be searched, and the source
        // text comes back when it has no entry.
        MemoryTranslationFile x(1), y(1), z(1);
        SetMasterDataTranslationFiles(&x, &y, &z);
        EXPECT_EQ(TranslateArticleDescription("ABC 1", "source"), "source");
        EXPECT_EQ(y.searches + z.searches, 0);
        // The files are locals of this block, so they must be withdrawn before it ends.
        SetMasterDataTranslationFiles(nullptr, nullptr, nullptr);
    }
    // No file set up: the source decoded.
    EXPECT_EQ(TranslateArticleDescription("ABC 1", "gr\x81n"), "gr\xC3\xBCn");
}

// The entry changes after the first call, yet the second call still answers "eins" from the cache.
// Only with CacheOff is the file read again and "changed" found.
TEST(MasterDataTranslation, CacheAndCacheSwitch) {
    TranslationScope t;
    t.first.Put(ArticleSearch("ABC 1"), "eins");
    EXPECT_EQ(TranslateArticleDescription("ABC 1", "one"), "eins");
    t.first.Put(ArticleSearch("ABC 1"), "changed");
    EXPECT_EQ(TranslateArticleDescription("ABC 1", "one"), "eins");
    t.first.CacheOff = true;
    EXPECT_EQ(TranslateArticleDescription("ABC 1", "one"), "changed");
}

TEST(MasterDataTranslation, SupplierLanguageAndColourIndexes) {
    // Declared before the translation files, so on leaving the test the files are withdrawn first
    // and the supplier facts last.
    SupplierFactsScope s;
    TranslationScope t;
    // S01 writes in language 2: the second file takes the source as it is.
    EXPECT_EQ(TranslateArticleDescription("S01 1", "Quelle"), "Quelle");
    EXPECT_EQ(t.third.searches, 0);
    // Another article of the same supplier: its language must come from the cache and add no
    // lookup.
    TranslateArticleDescription("S01 2", "x");
    EXPECT_EQ(s.facts->asks["S01"], 2);  // once for each file asked, then cached

    // S02 writes in the language of the first file, and that file must still be searched, as its
    // lastSearch is checked. The long description turns index 150 into 50, with byte 259 at 0; the
    // short one keeps 150 and sets that byte to 1.
    TranslateSupplierColorDescription("S02", "blau", 150);
    int32_t index;
    // The index lies in the key as four raw bytes, so it is copied out rather than read through a
    // cast pointer.
    std::memcpy(&index, t.first.lastSearch.bytes + 260, 4);
    EXPECT_EQ(index, 50);
    EXPECT_EQ(t.first.lastSearch.bytes[259], 0);
    TranslateSupplierColorShortDescription("S02", "bl", 150);
    std::memcpy(&index, t.first.lastSearch.bytes + 260, 4);
    EXPECT_EQ(index, 150);
    EXPECT_EQ(t.first.lastSearch.bytes[259], 1);
    // This kind has no marker byte before the index: the 77 fills bytes 259 to 262 and the flag
    // follows in byte 263, one place earlier than in the colour keys.
    TranslateSurfaceOrderNumberText("S02", "text", 77, true);
    std::memcpy(&index, t.first.lastSearch.bytes + 259, 4);
    EXPECT_EQ(index, 77);
    EXPECT_EQ(t.first.lastSearch.bytes[263], 1);
    EXPECT_EQ(t.first.lastSearch.Kind(), kTrKindSurfaceOrderNumberText);
}

// No file holds an entry, so each call must return its source text unchanged, whichever thread
// fills the caches first.
TEST(MasterDataTranslation, ThreadsTranslateAtOnce) {
    SupplierFactsScope s;
    TranslationScope t;
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int n = 0; n < 4; ++n)
        threads.emplace_back([&, n] {
            for (int i = 0; i < 100; ++i) {
                // Thirty suppliers, S20 to S49, with each thread one step ahead of the one before:
                // thread 3 at i = 29 asks for S22.
                const std::string key = "S" + std::to_string(20 + (i + n) % 30) + " 1";
                if (TranslateArticleDescription(key, "text") != "text") ++wrong;
            }
        });
    // Joined before the scopes end, since their destructors withdraw the files and supplier facts
    // the threads use.
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong, 0);
}

}  // namespace
