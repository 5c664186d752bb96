// Article record conversions between the 732- and the 708-byte layouts: the byte mapping, the
// field check and its messages, the customer settings moved into overrides and a global default
// residual length, and the way back.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "articles/st_main.kfmConverter.h"
#include "KfmConvertEnv.h"

using namespace quor;
using test::ConvertEnv;
using test::Off90;

namespace {

using Rec90 = std::vector<uint8_t>;

// Writes a length byte followed by the characters, without a terminator: "ABC 7" becomes 5 and
// then five bytes. The field must have room for both. Bytes behind the text keep their old
// content.
void PutShort(uint8_t* p, const std::string& s) {
    p[0] = static_cast<uint8_t>(s.size());
    std::memcpy(p + 1, s.data(), s.size());
}
template <class T>
void Put(Rec90& r, int32_t off, T v) {
    // Copied bytewise because the offsets in the old layout need not be aligned for T. The caller
    // makes sure that off plus the size stays inside the record.
    std::memcpy(r.data() + off, &v, sizeof v);
}
// A profile of supplier ABC whose shared bytes carry a pattern; the fields that only the old layout
// knows and that have no place in the new world (price per piece, optimiser values, painting
// value, packed-colour flag, reserve) stay zero.
Rec90 Profile(const std::string& number, float rest) {
    // Starting from zero keeps every byte outside the shared blocks at a known value.
    Rec90 r(KfmRecordSize90, 0);
    for (const auto& b : Kfm90Blocks)
        for (int32_t i = 0; i < b.Width; ++i) r[b.Offset90 + i] = static_cast<uint8_t>((b.Offset90 + i) * 7 + 3);
    // The readable fields go in after the pattern, since they lie in shared blocks and would be
    // overwritten. The key has to start with ABC, the one supplier that the test environment
    // knows.
    PutShort(r.data(), "ABC " + number);
    PutShort(r.data() + Off90(offsetof(tStKfm, BezeichnungLang)), "Profil " + number);
    r[Off90(offsetof(tStKfm, Teilart))] = taProfil;
    // In each of the three key arrays the first two elements get readable keys, the second one key
    // size behind the first. The messages of the field check quote these texts.
    for (std::size_t k : {offsetof(tStKfm, Schalen), offsetof(tStKfm, Steg), offsetof(tStKfm, steg34)}) {
        PutShort(r.data() + Off90(k), "ABC S1");
        PutShort(r.data() + Off90(k + sizeof(tStKey)), "ABC S2");
    }
    Put(r, kfm90::Restlaenge, rest);
    return r;
}

// Gives each customer setting a value other than zero, so a setting lost on the way up or back
// shows as a changed byte.
Rec90 Customised(const std::string& number, float rest) {
    Rec90 r = Profile(number, rest);
    r[kfm90::KundenGeloescht] = 1;
    r[kfm90::BezNichtUpdaten] = 1;
    r[kfm90::ProfilNieTeilen] = 1;
    // One bit per bar length: 5 is binary 101, so the first and third lengths are ignored and the
    // second is not.
    r[kfm90::StablaengeNichtVerw] = 5;
    r[kfm90::NichtImAngebot] = 1;
    PutShort(r.data() + kfm90::Produktgruppe, "PG12");
    r[kfm90::PreisArt] = 2;
    r[kfm90::Reactivated] = 1;
    r[kfm90::VerarbeitungsOrt] = 1;
    r[kfm90::IgnoreFolierung] = 1;
    Put<int16_t>(r, kfm90::PBZSawing, -3);
    Put<int16_t>(r, kfm90::PBZMachining, 7);
    return r;
}

tStOldFormat Format(const char* name, int32_t size) {
    tStOldFormat f;
    f.filename = TShortString<30>(name);
    f.rsize = size;
    return f;
}

std::vector<tStKfm> Upgrade(const std::vector<Rec90>& olds, IKfmOverrideStore& store,
                            TKfmColorRecordsFunc colours = {}) {
    // Customer settings go into the store, which must outlive the converter. Without a colours
    // function the converter gets an empty one.
    TKfm90_110ConverterUpgrade up(nullptr, &store, std::move(colours));
    const auto a = Format("KFM90.DAT", 732), n = Format("KFM110.DAT", 708);
    void* info = nullptr;
    // The order is one start, one Convert for each record, one end, all with the same info
    // pointer, through which the converter can keep its state. Record numbers begin at 1.
    up.ConvertStart(a, n, info);
    std::vector<tStKfm> out(olds.size());
    for (std::size_t i = 0; i < olds.size(); ++i) up.Convert(a, n, olds[i].data(), &out[i], info, int32_t(i + 1));
    up.ConvertEnd(a, n, info);
    return out;
}

// The mirror image of Upgrade. The converted records no longer contain the customer settings, so
// the store filled on the way up must be passed to get them back.
std::vector<Rec90> Downgrade(const std::vector<tStKfm>& recs, IKfmOverrideStore* store) {
    TKfm110_90ConverterDownGrade down(nullptr, store);
    const auto a = Format("KFM110.DAT", 708), n = Format("KFM90.DAT", 732);
    void* info = nullptr;
    down.ConvertStart(a, n, info);
    // Each output buffer has its full 732 bytes before Convert writes to it.
    std::vector<Rec90> out(recs.size(), Rec90(KfmRecordSize90));
    for (std::size_t i = 0; i < recs.size(); ++i) down.Convert(a, n, &recs[i], out[i].data(), info, int32_t(i + 1));
    down.ConvertEnd(a, n, info);
    return out;
}

TEST(KfmConverter, UpgradeMovesTheBlocksAndLeavesTheNewTailZero) {
    Rec90 old = Profile("100", 0);
    // Plain offsets of the old layout are used here, so the test does not rely on the same block
    // table as the code it checks.
    Put<float>(old, 218, 2.5f);
    old[727] = me_piece;
    tStKfm rec;
    CopyKfm90To708(old.data(), reinterpret_cast<uint8_t*>(&rec));
    EXPECT_EQ(float{rec.EndAbzugGes}, 2.5f);
    EXPECT_EQ(rec.UnitOfMeasure, me_piece);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&rec);
    // Everything from byte 683 on is new in the 708-byte layout and has no source in the old
    // record, so it has to be zero.
    for (std::size_t i = 683; i < sizeof rec; ++i) ASSERT_EQ(bytes[i], 0) << i;
    EXPECT_NO_THROW(CheckConvertedRecs(old.data(), rec));
}

TEST(KfmConverter, A732ByteRecordSurvivesTheWayUpAndBackByteExact) {
    ConvertEnv env;
    // 5.5 is the most frequent length: it becomes the default; 4.35 stays 4.35 (not 4.34).
    const std::vector<Rec90> olds = {Customised("100", 4.35f), Profile("200", 5.5f), Profile("300", 5.5f),
                                     Customised("400", 5.5f)};
    TMemoryKfmOverrideStore store;
    auto recs = Upgrade(olds, store);
    // 5.5 occurs three times and 4.35 once, so 5.5 replaces the 12.5 that the environment starts
    // with.
    EXPECT_FLOAT_EQ(env.globalDefault, 5.5f);
    auto items = store.Items();
    // Records 200 and 300 have the default length and no customer settings, so they need no
    // override; 100 and 400 do.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].Key, "ABC 100");
    EXPECT_TRUE(items[0].OverrideUsableResidualLength);
    EXPECT_EQ(items[0].UsableResidualLength, 4.35f);
    // Record 400 has an override because of its settings, but its length equals the new default
    // and is therefore not repeated there.
    EXPECT_FALSE(items[1].OverrideUsableResidualLength);
    EXPECT_TRUE(items[1].Inactive);
    EXPECT_EQ(items[1].Description, "Profil 400");
    EXPECT_EQ(items[1].ProductGroup, "PG12");
    EXPECT_EQ(items[1].PBZSawing, -3);
    EXPECT_EQ((items[1].IgnoreBarLength), (std::array<bool, 3>{true, false, true}));

    // The way back needs the store and the default saved above: 200 and 300 can get their 5.5 from
    // nowhere else.
    auto back = Downgrade(recs, &store);
    for (std::size_t i = 0; i < olds.size(); ++i)
        for (int32_t b = 0; b < KfmRecordSize90; ++b) ASSERT_EQ(back[i][b], olds[i][b]) << "record " << i << " byte " << b;
}

TEST(KfmConverter, DowngradeShowsCustomerDeactivatedArticlesAsDeleted) {
    ConvertEnv env;
    tStKfm rec = NewKfmRecord();
    rec.Nummer = tStKey("ABC 7");
    // An accessory has no residual length. For a profile the default of 12.5 would apply, since
    // this override gives no length.
    rec.Teilart = taZubehoerStk;
    TMemoryKfmOverrideStore store;
    TKfmOverride o;
    o.Key = "ABC 7";
    o.Inactive = true;
    o.IgnoreInOffer = true;
    store.Add(o);
    auto old = Downgrade({rec}, &store)[0];
    EXPECT_EQ(old[kfm90::KundenGeloescht], 1);
    EXPECT_EQ(old[kfm90::NichtImAngebot], 1);
    // Starts at 1 so that the 0 checked below must come from the record.
    float rest = 1;
    std::memcpy(&rest, old.data() + kfm90::Restlaenge, sizeof rest);
    EXPECT_EQ(rest, 0.0f) << "no residual length for accessories";
}

// Carries no customer settings, so an override for such a record can only stem from its residual
// length or from colours.
Rec90 Article(const std::string& key, uint8_t teilart, float rest) {
    Rec90 r = Profile("1", rest);
    PutShort(r.data(), key);
    r[Off90(offsetof(tStKfm, Teilart))] = teilart;
    return r;
}

// Each case gives the default chosen from the records and the overrides for lengths that differ
// from it.
TEST(KfmConverter, ResidualLengthRules) {
    struct Case {
        const char* name;
        std::vector<Rec90> olds;
        float expectedDefault;
        std::vector<std::pair<std::string, float>> overrides;  // key -> usable residual length
    };
    // In the first case 5.5 is met three times and 6.0 twice, so the two 6.0 records get
    // overrides. In the supplier and accessory cases 7.0 occurs twice but is not counted, so a
    // single 5.5 wins. A length of 0 is not counted either; with nothing to count the default
    // becomes 1000, not the 12.5 set before.
    const Case cases[] = {
        {"most frequent wins",
         {Article("ABC 1", taProfil, 5.5f), Article("ABC 2", taSchale, 5.5f), Article("ABC 3", taHolzprofil, 5.5f),
          Article("ABC 4", taProfil, 6.0f), Article("ABC 5", taRiegelstange, 6.0f)},
         5.5f,
         {{"ABC 4", 6.0f}, {"ABC 5", 6.0f}}},
        {"nothing counted", {Article("ABC 1", taProfil, 0.0f)}, 1000.0f, {}},
        {"unknown supplier counted nowhere",
         {Article("XYZ 1", taProfil, 7.0f), Article("XYZ 2", taProfil, 7.0f), Article("ABC 3", taProfil, 5.5f)},
         5.5f,
         {}},
        {"accessories carry none",
         {Article("ABC 1", taZubehoerStk, 7.0f), Article("ABC 2", taZubehoerStk, 7.0f),
          Article("ABC 3", taProfil, 5.5f)},
         5.5f,
         {}},
        {"hundredths rounded",
         {Article("ABC 1", taProfil, 4.35f), Article("ABC 2", taProfil, 4.35f), Article("ABC 3", taProfil, 5.5f)},
         4.35f,
         {{"ABC 3", 5.5f}}},
        {"first met wins a tie", {Article("ABC 1", taProfil, 3.0f), Article("ABC 2", taProfil, 2.0f)}, 3.0f,
         {{"ABC 2", 2.0f}}},
    };
    for (const auto& c : cases) {
        // A new environment and store for each case, so no default or override carries over from
        // the one before.
        ConvertEnv env;
        TMemoryKfmOverrideStore store;
        Upgrade(c.olds, store);
        EXPECT_FLOAT_EQ(env.globalDefault, c.expectedDefault) << c.name;
        std::vector<std::pair<std::string, float>> got;
        for (const auto& o : store.Items()) {
            EXPECT_TRUE(o.OverrideUsableResidualLength) << c.name << " " << o.Key;
            got.emplace_back(o.Key, o.UsableResidualLength);
        }
        // Compares the order as well as the content, so an unexpected extra override also fails.
        EXPECT_EQ(got, c.overrides) << c.name;
    }
}

TEST(KfmConverter, WhenTheDefaultCannotBeSavedEveryLengthStaysAnOverride) {
    ConvertEnv env;
    // The writer throws before it assigns, so the global default keeps its 12.5.
    env.saveFails = true;
    TMemoryKfmOverrideStore store;
    auto recs = Upgrade({Article("ABC 1", taProfil, 5.5f), Article("ABC 2", taProfil, 5.5f),
                         Article("ABC 3", taProfil, 6.0f)},
                        store);
    EXPECT_EQ(env.globalDefault, 12.5f);
    std::vector<std::pair<std::string, float>> got;
    for (const auto& o : store.Items()) got.emplace_back(o.Key, o.UsableResidualLength);
    // 5.5 is still the most frequent length, but leaving it out of the overrides would make ABC 1
    // and ABC 2 fall back to 12.5.
    EXPECT_EQ(got, (std::vector<std::pair<std::string, float>>{{"ABC 1", 5.5f}, {"ABC 2", 5.5f}, {"ABC 3", 6.0f}}));
    // Going back gives each record its own length, whatever the unsaved default was.
    auto back = Downgrade(recs, &store);
    float rest = 0;
    std::memcpy(&rest, back[0].data() + kfm90::Restlaenge, sizeof rest);
    EXPECT_EQ(rest, 5.5f);
}

TEST(KfmConverter, AnUntouchedArticleGetsNoOverrideAndStockColoursGetOne) {
    ConvertEnv env;
    TKfmColorEntryRec stock{}, plain{};
    stock.kfmKey = tStKey("ABC 2");
    stock.key = TShortString<50>("RAL");
    stock.color.art = 4;
    stock.options = kColorOptCustomerStock;
    stock.fromAmountId = 3;
    stock.verbundKennzeichnung = 1;
    // Copied before the options are cleared, so the two colours differ in nothing but the stock
    // option.
    plain = stock;
    plain.options = 0;
    TMemoryKfmOverrideStore store;
    // Both lengths equal the new default, so the colours remain as the one possible reason for an
    // override. The function returns none for ABC 1.
    Upgrade({Article("ABC 1", taProfil, 5.5f), Article("ABC 2", taProfil, 5.5f)}, store,
            [&](const std::string& key) {
                return key == "ABC 2" ? std::vector<TKfmColorEntryRec>{plain, stock} : std::vector<TKfmColorEntryRec>{};
            });
    auto items = store.Items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].Key, "ABC 2");
    // The plain colour comes first in the list and is left out; only the customer's stock colour
    // moves into the override.
    ASSERT_EQ(items[0].Colors.size(), 1u);
    EXPECT_EQ(items[0].Colors[0].ColorKey, "RAL");
    EXPECT_EQ(items[0].Colors[0].FromAmountId, 3);
    EXPECT_EQ(items[0].Colors[0].ProfileComposite, 1);
    EXPECT_TRUE(items[0].Colors[0].IsInStock);
}

// Each case alters one field of a correct conversion and expects the message for exactly that
// field. For the key arrays the message also gives the position, the old text and the new text.
TEST(KfmConverter, CheckConvertedRecsNamesTheFirstFieldThatDiffers) {
    const Rec90 old = Profile("100", 0);
    tStKfm good;
    CopyKfm90To708(old.data(), reinterpret_cast<uint8_t*>(&good));
    struct Case {
        const char* expected;
        std::function<void(tStKfm&)> change;
    };
    // The position in the message is the array index: Schalen and Steg count from 1, while
    // steg34[4] is the second element because that array begins at 3.
    const Case cases[] = {
        {"CheckConvertedRecs: Nummer does not match", [](tStKfm& r) { r.Nummer = tStKey("ABC 101"); }},
        {"CheckConvertedRecs: GrundVe does not match", [](tStKfm& r) { r.GrundVE += 1; }},
        {"CheckConvertedRecs: opti.Stablaenge does not match", [](tStKfm& r) { r.optiStablaenge[3] += 1; }},
        {"CheckConvertedRecs: cadnr does not match", [](tStKfm& r) { r.CADNR += 1; }},
        {"CheckConvertedRecs: Schalen does not match: Schale 2: \"ABC S2\" and \"ABC X\".",
         [](tStKfm& r) { r.Schalen[2] = tStKey("ABC X"); }},
        {"CheckConvertedRecs: Steg does not match: Steg 1: \"ABC S1\" and \"\".",
         [](tStKfm& r) { r.Steg[1] = tStKey(""); }},
        {"CheckConvertedRecs: Steg34 does not match: Steg34 4: \"ABC S2\" and \"ABC Y\".",
         [](tStKfm& r) { r.steg34[4] = tStKey("ABC Y"); }},
        {"CheckConvertedRecs: SchaleNAnzahl does not match", [](tStKfm& r) { r.SchalenAnzahl[2] ^= 1; }},
        {"CheckConvertedRecs: VCScad does not match", [](tStKfm& r) { r.VCScad.revisionlocal += 1; }},
        {"CheckConvertedRecs: TechDrehpunktUnten does not match", [](tStKfm& r) { r.TechDrehpunktUnten.valid ^= 1; }},
        {"CheckConvertedRecs: UnitOfMeasure does not match", [](tStKfm& r) { r.UnitOfMeasure = tKfm_ME(r.UnitOfMeasure ^ 1); }},
    };
    for (const auto& c : cases) {
        // Works on a fresh copy, since a change left over from an earlier case could be reported
        // first.
        tStKfm r = good;
        c.change(r);
        try {
            CheckConvertedRecs(old.data(), r);
            // Reports the case and goes on, so one undetected field does not hide the others.
            ADD_FAILURE() << "no difference found: " << c.expected;
        } catch (const ECheckConvertedRecs& e) {
            EXPECT_EQ(e.Message(), c.expected);
        }
    }
    // What the comparison does not look at: bytes behind a short string's length, the VCS flags,
    // differences below the tenth decimal.
    tStKfm r = good;
    // "ABC 100" has seven characters, so this one lies behind the end of the text and is not part
    // of the key.
    r.Nummer.chars[15] ^= 1;
    r.VCS.__locked ^= 1;
    r.UWert = 0.25f;
    Rec90 o = old;
    const float close = 0.25f + 1e-12f;
    std::memcpy(o.data() + Off90(offsetof(tStKfm, UWert)), &close, sizeof close);
    EXPECT_NO_THROW(CheckConvertedRecs(o.data(), r));
}

}  // namespace
