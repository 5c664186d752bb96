// Article colour entries: the older 167-byte file, the entry's flags and comparisons, the list's
// order, the sub-file's order and searches, the factory and the resolver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "articles/Kfm.ColorEntries.h"
#include "articles/Kfm.LabourHours.h"
#include "articles/SurfaceValue.h"
#include "base/Conversions.h"
#include "base/st_main.types.h"
#include "masterdata/st_base.h"
#include "support/TempDir.h"

using namespace quor;
namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, which the size and content checks of the callers then report.
std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// One object plays the article's three roles: it supplies the key, prepares new colour entries and
// resolves their customer data. PrepareColorEntry hands out a bare `this`, so a test has to keep
// the article alive as long as it uses the entries.
class FakeArticle : public TObject, public IEntryWithColorList, public IColorEntryParent,
                    public ICustomerKfmColorEntryResolver {
public:
    explicit FakeArticle(std::string key) : key_(std::move(key)) {}
    tStKey GetNummer() override { return tStKey(key_); }
    void PrepareColorEntry(IKfmColorEntry& aEntry) override { aEntry.SetResolver(this); }

    struct Custom : TObject, ICustomerColorEntry {
        bool inStock = false;
        bool GetIsInStock() override { return inStock; }
        void SetIsInStock(bool v) override { inStock = v; }
    };
    // Only the key is compared; surface, composite marking and amount id are ignored. Until
    // FindOrCreateCustomerColorEntry has run, `custom` is null, so every search ends in null.
    std::shared_ptr<ICustomerColorEntry> FindCustomerColorEntry(const std::string& k, const t1Oberfl&, uint8_t,
                                                                int16_t) override {
        return k == customKey ? custom : nullptr;
    }
    // There is a single slot: the first call creates it and fixes its key, and later calls return
    // the same object whatever key they bring.
    std::shared_ptr<ICustomerColorEntry> FindOrCreateCustomerColorEntry(const std::string& k, const t1Oberfl&,
                                                                        uint8_t, int16_t) override {
        if (!custom) {
            custom = std::make_shared<Custom>();
            customKey = k;
        }
        return custom;
    }
    std::shared_ptr<Custom> custom;
    std::string customKey;

private:
    std::string key_;
};

std::shared_ptr<TKfmColorEntry> Colour(const std::string& kfm, const std::string& key, int16_t type,
                                       const std::string& code, float fromAmount = 0, int16_t fromAmountId = 0) {
    auto e = std::make_shared<TKfmColorEntry>();
    e->SetKfmKey(kfm);
    e->SetColorKey(key);
    e->SetColor(MakeSurfaceColor(type, code));
    e->SetFromAmount(fromAmount);
    e->SetFromAmountId(fromAmountId);
    return e;
}

TEST(ColorEntryOldFormat, A100000RecordKfmcolsFileBecomesKfmc112ByteExact) {
    test::TempDir tmp{"articles-kfmcols"};
    constexpr int32_t kRecords = 100000;
    // Zero fill matters: the bytes behind each short text stay zero, so the records can later be
    // compared in full.
    std::string old(static_cast<std::size_t>(kRecords) * 167, '\0');
    for (int32_t i = 0; i < kRecords; ++i) {
        char* r = old.data() + static_cast<std::size_t>(i) * 167;
        // Four records share a key: i = 0 to 3 give "ABC 100000" with colours C0 to C3, i = 4
        // starts "ABC 100001". Each text is stored as a length byte followed by its characters.
        const std::string key = "ABC " + std::to_string(100000 + i / 4);
        r[0] = static_cast<char>(key.size());
        std::memcpy(r + 1, key.data(), key.size());
        const std::string colour = "C" + std::to_string(i % 4);
        r[17] = static_cast<char>(colour.size());
        std::memcpy(r + 18, colour.data(), colour.size());
        // Setting the lowest bit makes every byte of the tail nonzero (i = 0, b = 68 gives 69), so
        // a tail lost or zeroed by the conversion shows up in the comparison.
        for (int b = 68; b < 167; ++b) r[b] = static_cast<char>((i + b) | 1);  // no byte left zero
    }
    tmp.Write("KFMCOLS.DAT", old);
    {
        // The conversion has to happen inside this block, as nothing else touches the directory
        // before the checks. The file is closed before its bytes are read directly.
        tFileKfmColorEntry f(tmp.Path().string() + "/");
        f.IgnoreBackup = true;
        f.Open();
        EXPECT_EQ(f.GetSize(), kRecords);
        f.Close();
    }
    EXPECT_FALSE(fs::exists(tmp / "KFMCOLS.DAT"));
    // The old file is kept under a longer name with its content unchanged, not deleted.
    EXPECT_EQ(ReadAll(tmp / "KFMCOLS.DAT.TKfmColorEntryRec90"), old);
    const std::string now = ReadAll(tmp / "KFMC112.DAT");
    // This must stop the test on failure, because the loop below steps through the buffer in
    // 216-byte records and would run past the end of a shorter one.
    ASSERT_EQ(now.size(), static_cast<std::size_t>(kRecords) * 216);
    bool same = true;
    for (int32_t i = 0; i < kRecords && same; ++i) {
        const char* n = now.data() + static_cast<std::size_t>(i) * 216;
        // A new record is the old 167 bytes followed by 216 - 167 = 49 zero bytes. One flag
        // gathers the result, so a mismatch gives one failure instead of up to 100,000.
        same = std::memcmp(n, old.data() + static_cast<std::size_t>(i) * 167, 167) == 0 &&
               std::all_of(n + 167, n + 216, [](char c) { return c == 0; });
    }
    EXPECT_TRUE(same);
}

TEST(ColorEntry, NewEntryStockFlagsAndArticleMarking) {
    TKfmColorEntry e;
    TKfmColorEntryRec r;
    e.GetColorEntryRecord(r);
    // The record is viewed as raw bytes, so padding and unused fields must be zero as well. An
    // all-zero record therefore has to mean "in stock, price not on request, marking undefined".
    const auto* bytes = reinterpret_cast<const uint8_t*>(&r);
    EXPECT_TRUE(std::all_of(bytes, bytes + sizeof r, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(e.GetIsStockItem());
    EXPECT_FALSE(e.GetPriceOnRequest());
    EXPECT_EQ(e.GetArtikelKennzeichnung(), ak_undefiniert);

    e.SetArtikelKennzeichnung(ak_auslaufartikel);
    e.SetIsStockItem(false);
    EXPECT_EQ(e.GetArtikelKennzeichnung(), ak_keineLagerware);  // not in stock wins
    // The getter only overlays the stored marking while the entry is not in stock; the record
    // still holds the discontinued marking.
    EXPECT_EQ(e.Rec().artikelKennzeichnung, ak_auslaufartikel);
    e.SetArtikelKennzeichnung(ak_keineLagerware);
    EXPECT_FALSE(e.GetIsStockItem());
    // The marking also drives the stock flag: any value tried here other than ak_keineLagerware
    // leaves or puts the entry in stock, even after SetIsStockItem(false).
    e.SetArtikelKennzeichnung(ak_reparaturartikel);
    EXPECT_TRUE(e.GetIsStockItem());
    EXPECT_EQ(e.GetArtikelKennzeichnung(), ak_reparaturartikel);
    e.SetPriceOnRequest(true);
    // Comparing the whole option field also shows that no other option bit is left over from the
    // steps above.
    EXPECT_EQ(e.Rec().options, kColorOptPriceOnRequest);
}

TEST(ColorEntry, FieldsAreCutAtTheirRoomAndTheOrderNumberDecodes) {
    TKfmColorEntry e;
    e.SetColorKey(std::string(60, 'K'));
    e.SetDiscountGroup(std::string(20, 'D'));
    // The cut drops the whole character instead of leaving its first byte behind, which would be
    // invalid UTF-8.
    e.SetOrderNumber(std::string(39, 'N') + "ü");  // the two-byte character does not fit
    EXPECT_EQ(e.GetColorKey().size(), 50u);
    EXPECT_EQ(e.GetDiscountGroup().size(), 16u);
    EXPECT_EQ(e.GetOrderNumber(), std::string(39, 'N'));
    // A lone 0x81 is a continuation byte and cannot be valid UTF-8, so the getter has to fall back
    // to the OEM code page.
    e.SetOrderNumber("Nr\x81");  // an OEM byte: u umlaut in code page 850
    EXPECT_EQ(e.GetOrderNumber(), "Nrü");
}

TEST(ColorEntry, ComparisonsOfTwoEntries) {
    auto a = Colour("A", "white", 4, "9016");
    // The twin differs only in the case of its key: equals notices that, while isSamePrimaries and
    // isSameColorConfig do not.
    auto b = Colour("A", "WHITE", 4, "9016");
    EXPECT_TRUE(a->isSamePrimaries(*b));
    EXPECT_FALSE(a->equals(b));
    EXPECT_TRUE(a->isSameColorConfig(*b));
    b->SetFromAmount(0.5f);
    EXPECT_TRUE(a->isSamePrimaries(*b));
    EXPECT_FALSE(a->isSameColorConfig(*b));
    // The amount goes back to 0 first, so the gasket GUID is the only remaining difference.
    b->SetFromAmount(0);
    b->SetGasketGUID(TGUID::Parse("{00000000-0000-0000-0000-000000000001}"));
    EXPECT_FALSE(a->isSameColorConfig(*b));

    // Types given by GUID compare their GUIDs; code texts compare without case.
    t1Oberfl g1 = MakeSurfaceColor(18, ""), g2 = MakeSurfaceColor(18, "");
    // Both codes are empty and the GUIDs differ in the last digit only, so a comparison by code
    // alone would call the two equal.
    g1.Setid(TGUID::Parse("{11111111-2222-3333-4444-555555555555}"));
    g2.Setid(TGUID::Parse("{11111111-2222-3333-4444-555555555556}"));
    auto c = Colour("A", "x", 18, ""), d = Colour("A", "x", 18, "");
    c->SetColor(g1);
    d->SetColor(g1);
    EXPECT_TRUE(c->isSameColorType(*d));
    d->SetColor(g2);
    EXPECT_FALSE(c->isSameColorType(*d));
    EXPECT_LT(CompareColorEntrySurface(g1, g2), 0);
    EXPECT_EQ(CompareColorEntrySurface(MakeSurfaceColor(102, "ab"), MakeSurfaceColor(102, "AB")), 0);
    // The type is compared before the code: the result is 4 - 102 = -98 although "z" sorts after
    // "a".
    EXPECT_EQ(CompareColorEntrySurface(MakeSurfaceColor(4, "z"), MakeSurfaceColor(102, "a")), 4 - 102);

    EXPECT_THROW(a->assign(std::make_shared<TKfmLabourHour>()), EInvalidCast);
}

TEST(ColorEntry, AsStringAndUnknownCompositeMarking) {
    auto e = Colour("A", "white", 4, "9016");
    e->SetPrice(12.5f);
    e->SetPackingUnit(1);
    e->SetVerbundKennzeichnung(8);
    // JA is padded with two blanks to the width of NEIN. Marking 8 has no name and prints as
    // "unbekannt".
    EXPECT_EQ(e->AsString(),
              "Key: white, Color: (4, 9016), Price: 12.5, PackingUnit: 1, fromAmount: 0, discountGroup: , "
              "priceOnRequest: NEIN, isStockItem: JA  , isCustomerStockItem: NEIN, barLength: 0, OrderNumber: , "
              "Gasket: unbekannt");
    e->SetVerbundKennzeichnung(2);
    EXPECT_NE(e->AsString().find("Gasket: Hersteller-Verbund PA-Steg"), std::string::npos);
    TKfmColorList list;
    list.Add(e);
    EXPECT_EQ(list.getEntriesAsStringList(), std::vector<std::string>{e->AsString()});
}

TEST(ColorEntry, CustomerStockFlagGoesThroughTheResolver) {
    // The factory is global to the process and another test sets it to null, so this test
    // registers it itself rather than rely on the test order.
    InitializeKfmColorEntries();
    auto article = std::make_shared<FakeArticle>("A");
    auto e = CreateKfmColorEntry(article);
    e->SetColorKey("white");
    EXPECT_FALSE(e->GetIsCustomerStockItem());
    // The flag is kept in the article's Custom object, not in the entry: the setter creates that
    // object through the resolver, and the getter finds it again by the same key.
    e->SetIsCustomerStockItem(true);
    EXPECT_TRUE(e->GetIsCustomerStockItem());
    auto copy = std::dynamic_pointer_cast<IKfmColorEntry>(e->clone());
    EXPECT_TRUE(copy->GetIsCustomerStockItem());  // the copy shares the resolver
    EXPECT_TRUE(copy->equals(e));
    TKfmColorEntry orphan;
    orphan.SetIsCustomerStockItem(true);  // no resolver: nothing to set
    EXPECT_FALSE(orphan.GetIsCustomerStockItem());
}

TEST(ColorEntryFactory, UnregisteredFactoryRaisesAClearError) {
    RegisterKfmColorEntryFactory(nullptr);
    // The null parent is not what raises here: the same call succeeds below once a factory is
    // registered.
    EXPECT_THROW(CreateKfmColorEntry(nullptr), EAssertionFailed);
    InitializeKfmColorEntries();
    EXPECT_NE(CreateKfmColorEntry(nullptr), nullptr);
}

TEST(ColorList, SortsByKeySurfaceAndTheExactFromAmount) {
    TKfmColorList list;
    // The larger amount goes in first on purpose. Were amounts cut to whole numbers, 10.6 and 10.0
    // would tie at 10 and this entry would stay in front.
    list.Add(Colour("A", "white", 4, "9016", 10.6f));
    list.Add(Colour("A", "white", 4, "9016", 10.0f));
    list.Add(Colour("A", "black", 4, "9005", 5.0f));
    list.Add(Colour("A", "white", 4, "9010", 1.0f));
    list.Add(Colour("A", "WHITE", 4, "9016", 10.0f, 7));  // same place as its twin: list order kept
    list.SortEntries();
    std::vector<std::string> got;
    for (const auto& e : list.Items())
        got.push_back(e->GetColorKey() + "/" + e->GetColor().bez().Str() + "/" + FloatToFixedStr(e->GetFromAmount(), 0, 6) +
                      "/" + std::to_string(e->GetFromAmountId()));
    EXPECT_EQ(got, (std::vector<std::string>{"black/9005/5.000000/0", "white/9010/1.000000/0",
                                             "white/9016/10.000000/0", "WHITE/9016/10.000000/7",
                                             "white/9016/10.600000/0"}));
}

// Members are destroyed in reverse order: the handler, which holds a bare pointer to the file,
// goes first, then the file, and the directory last.
class ColorFile : public ::testing::Test {
protected:
    void SetUp() override {
        file = std::make_unique<tFileKfmColorEntry>(tmp.Path().string() + "/");
        file->CreateIfNotExists();
        file->OpenRW();
        handler = std::make_unique<TKfmColorEntryHandler>(file.get());
        InitializeKfmColorEntries();
    }
    test::TempDir tmp{"articles-colours"};
    std::unique_ptr<tFileKfmColorEntry> file;
    std::unique_ptr<TKfmColorEntryHandler> handler;
};

TEST_F(ColorFile, OrderSearchesAndTexts) {
    TKfmColorEntryRec a = Colour("ABC 1", "white", 4, "9016")->Rec();
    TKfmColorEntryRec pattern = Colour("ABC 1", "*", 0, "")->Rec();
    // Gleich returns 1 for a match, and the pattern's "*" key with type 0 matches any colour of
    // the article. A mismatch gives the difference: amount ids 0 and 2 give -2.
    EXPECT_EQ(file->Gleich(&a, &pattern), 1);
    TKfmColorEntryRec b = Colour("ABC 1", "white", 4, "9016", 0, 2)->Rec();
    EXPECT_EQ(file->Gleich(&a, &b), -2);
    b.fromAmountId = 0;
    b.verbundKennzeichnung = 3;
    EXPECT_EQ(file->Gleich(&a, &b), -3);

    TKfmColorList list;
    for (const char* k : {"white", "black"}) list.Add(Colour("ABC 2", k, 4, "1"));
    handler->SaveSubEntries(tStKey("ABC 2"), list);
    list.Clear();
    list.Add(Colour("ABC 1", "red", 4, "3000"));
    handler->SaveSubEntries(tStKey("ABC 1"), list);
    ASSERT_EQ(file->GetSize(), 3);

    // The lower-case key still finds the entries saved under "ABC 2", so the search ignores case.
    auto article = std::make_shared<FakeArticle>("abc 2");
    TKfmColorList loaded;
    handler->FillSubEntryList(article, loaded);
    ASSERT_EQ(loaded.Count(), 2);
    EXPECT_EQ(loaded[0]->GetColorKey(), "black");  // saved sorted
    EXPECT_EQ(dynamic_cast<TKfmColorEntry&>(*loaded[0]).Resolver(), article.get());

    TKfmColorEntryRec r = Colour("ABC 2", "black", 4, "1", 0, 3)->Rec();
    r.verbundKennzeichnung = 4;
    EXPECT_EQ(file->GetEntStr(&r), "ABC 2, black");
    // The parts are article key, colour key, type, amount id and composite marking. The surface
    // code "1" and the from-amount are not among them.
    EXPECT_EQ(file->GetPrimary(&r).Str(), "ABC 2;black;4;3;4");
    TStEntInfo info;
    file->GetEntInfo(&r, info);
    EXPECT_EQ(info.nummer.Str(), "black");
    EXPECT_EQ(info.lengthnummer, 5);
    EXPECT_EQ(info.fields, (1u << 8) | (1u << 12) | (1u << 14));

    try {
        file->FindFirstEnt("ABC 9", true);
        // Reached only if no error was raised. The flag decides how a failed search ends: true
        // raises, false returns null.
        FAIL() << "no error";
    } catch (const EFindEntNotFoundFatal& e) {
        EXPECT_NE(std::string(e.what()).find("Farbeintrag für Kfm-Eintrag \"ABC 9\""), std::string::npos) << e.what();
    }
    EXPECT_EQ(file->FindFirstEnt("ABC 9", false), nullptr);
}

}  // namespace
