// The article entry: generated field accessors, derived values, the customer override through the
// entry, the lazily loaded lists, numbers and hash keys, descriptions and the older time records.
#include <gtest/gtest.h>

#include <cstring>

#include "KfmEntryFixture.h"
#include "articles/Articles.Services.h"
#include "articles/SurfaceValue.h"
#include "base/Quor.Dependency.Container.h"

using namespace quor;
using quor::test::ArticleFiles;
using quor::test::Record;

namespace {

// Values are written through the setters and checked in the raw record, so the test fixes both the
// index handling and the place of the bytes. The table at the end asks for indexes outside the
// ranges, which must raise ERangeError instead of reaching a neighbouring field.
TEST(KfmEntryFields, IndexedFieldsCheckTheirBoundsAndAddressTheRightBytes) {
    // The extra parentheses are needed: without them the line would declare a function named e
    // instead of creating an entry. With empty handlers the entry can exist without an article
    // file.
    TKfmEntry e((TArticleSubEntryHandlers()));
    e.SetSteg(3, "BAR3");
    // steg34 is indexed with the bar's own number, 3 or 4, and not from 0.
    EXPECT_EQ(e.kfmRecord().steg34[3].Str(), "BAR3");
    EXPECT_EQ(e.GetSteg(3), "BAR3");
    e.SetZeitIndex(10, 7);
    EXPECT_EQ(e.kfmRecord().Zeit[10].ZeitIndex, 7);
    e.SetOberSichtflaeche(2, 33);
    EXPECT_EQ(int(e.kfmRecord().Ober[2].sichtflaeche), 33);
    // The same fields through the article interface.
    IKfmEntry& article = e;
    article.SetSteg(4, "BAR4");
    EXPECT_EQ(article.GetSteg(4), "BAR4");
    // Bars 1 and 2 were not set here, so this 4 is not the number of filled bars. Code that loops
    // up to the count has to expect empty keys in between.
    EXPECT_EQ(article.GetStegeCount(), 4);
    article.clearStege();
    EXPECT_EQ(e.GetSteg(3), "");
    e.SetSteg(3, "BAR3");
    article.SetPBZPValueB(8, 2.5f);
    float tail;
    // Index 8 is the highest one; 9 is refused below. Its B value is the sixteenth float of two
    // values times eight and starts at 15 * 4 = 60. memcpy reads it without needing float
    // alignment inside the record.
    std::memcpy(&tail, e.kfmRecord().PBZP.P + 60, 4);
    EXPECT_FLOAT_EQ(tail, 2.5f);

    struct Bad {
        const char* name;
        std::function<void()> call;
    };
    // Indexes count from 1, which the OptiStablaenge case shows with 0. Steg 5 and ZeitIndex 11
    // lie one above an index that worked earlier in this test. The lambdas delay the calls until
    // EXPECT_THROW runs them.
    const Bad bad[] = {
        {"Steg 5", [&] { e.GetSteg(5); }},
        {"ZeitIndex 11", [&] { e.GetZeitIndex(11); }},
        {"OptiStablaenge 0", [&] { e.SetOptiStablaenge(0, 1); }},
        {"Schale 3", [&] { e.GetSchale(3); }},
        {"StegAnzahl 5", [&] { e.GetStegAnzahl(5); }},
        {"PBZPValueA 9", [&] { e.GetPBZPValueA(9); }},
        {"IgnoreBarLength 4", [&] { e.GetIgnoreBarLength(4); }},
    };
    for (const auto& b : bad) EXPECT_THROW(b.call(), ERangeError) << b.name;
}

TEST(KfmEntryFields, BitsFlagsTextsAndStoredValuesOutOfRange) {
    tStKfm r = Record("ABC 1");
    r.PBZPManuell = 5;
    // The casts plant numbers that no enumerator has. They go straight into the record because
    // that is how such values would arrive: as bytes from a file, past the setters.
    r.ArtAusdruck = static_cast<tKfmArtAusdruck>(9);
    r.Teilart = static_cast<tTeilart>(200);
    r.ArtikelKennzeichnung = static_cast<tKFMArtikelKennzeichnung>(77);
    r.DichtungMitZuschnitt = static_cast<tDichtungZuschnitt>(3);
    TKfmEntry e((TArticleSubEntryHandlers()));
    e.SetRecord(&r);
    // The digit in the name is the mask of the bit. The stored 5 is binary 101; setting mask 2
    // gives 7, and clearing mask 4 then gives 3, so each setter leaves the other bits alone.
    e.SetPBZPManuell2(true);
    EXPECT_EQ(e.kfmRecord().PBZPManuell, 7);
    e.SetPBZPManuell4(false);
    EXPECT_EQ(e.kfmRecord().PBZPManuell, 3);
    e.SetBereich128(true);
    EXPECT_TRUE(e.GetBereich128());
    // The cast to int makes the comparison numeric and a failure message readable, since a byte
    // field may otherwise print as a character.
    EXPECT_EQ(int(e.kfmRecord().Bereiche), 128);
    // Values a file holds outside their enumerations read as the nearest valid value.
    EXPECT_EQ(e.GetArtAusdruck(), kaa_beschlag);
    EXPECT_EQ(e.GetTeilart(), taBeschlagSet);
    EXPECT_EQ(e.GetArtikelKennzeichnung(), ak_reaktivierterArtikel);
    EXPECT_EQ(e.GetDichtungMitZuschnitt(), tDichtungZuschnitt::MitZuschnittOpti);
    EXPECT_EQ(e.GetArtAusdruckResolved(), kaa_beschlag);
    e.SetNummerAlias(std::string(40, 'x'));
    // A text that is too long is cut to the field's 26 bytes without an error: 40 go in, 26 come
    // back.
    EXPECT_EQ(e.GetNummerAlias().size(), 26u);
    e.SetIsPaar(true);
    EXPECT_EQ(e.kfmRecord().isPaar, 1);
}

TEST(KfmEntryDerived, PartKindMarkingAndStockRules) {
    TKfmEntry e((TArticleSubEntryHandlers()));
    // The record holds one of the special fitting kinds. The getter folds it into the plain
    // taBeschlag, so code that needs the exact kind has to look at the record.
    tStKfm r = Record("ABC 1", taBeschlagTuerSys_);
    e.SetRecord(&r);
    EXPECT_EQ(e.GetTeilart(), taBeschlag);
    EXPECT_FALSE(e.GetIsSet());
    EXPECT_EQ(e.GetArtAusdruckResolved(), kaa_beschlag);
    e.SetArtikelKennzeichnung(ak_keineLagerware);
    EXPECT_FALSE(e.GetLagerware());
    // Setting the stock flag does not lift the marking. Only the change of the marking further
    // down makes GetLagerware answer true for this entry.
    e.SetLagerware(true);
    // The stored marking is still 5.
    EXPECT_EQ(e.GetArtikelKennzeichnung(), ak_keineLagerware);
    e.SetArtikelKennzeichnung(ak_aufanfrage);
    EXPECT_TRUE(e.GetLagerware());
    EXPECT_EQ(e.GetArtikelKennzeichnung(), ak_aufanfrage);
    e.SetTeilart(taZubehoerPaar);
    // The part kind alone makes the article a pair; SetIsPaar is not called here.
    EXPECT_TRUE(e.GetIsPaarResolved());
    EXPECT_EQ(TKfmEntry::GetMaterialForVerbundKennzeichnung(41), km_PTSteg);
    EXPECT_EQ(TKfmEntry::GetMaterialForVerbundKennzeichnung(2), km_PASteg);
    // A number without a material gives km_undefiniert and no exception, so callers have to handle
    // that value.
    EXPECT_EQ(TKfmEntry::GetMaterialForVerbundKennzeichnung(3), km_undefiniert);
}

TEST(KfmEntryConstruction, NeedsAnArticleFileOrExplicitHandlers) {
    // These two checks must come before the fixture below, because they rely on no article file
    // being set yet. SetRecordNumber needs the file as well, to see whether a number is already
    // stored under its plain key.
    EXPECT_THROW(TKfmEntry(), EAssertionFailed);
    tStKfm r = Record("ABC 1");
    EXPECT_THROW(TKfmEntry::SetRecordNumber(r, "1", "ABC"), EAssertionFailed);
    ArticleFiles f;
    f.global.Put(Record("ABC 77"));
    // The constructor with a key looks the record up in the global article file and takes over
    // that file's handlers. They are the same objects, not copies, so the fixture has to outlive
    // the entry.
    TKfmEntry byKey(std::string("ABC 77"));
    EXPECT_EQ(byKey.GetNummer().Str(), "ABC 77");
    EXPECT_EQ(byKey.colorEntryHandler, f.colourHandler.get());
    EXPECT_EQ(byKey.labourHoursHandler, f.hourHandler.get());
}

// Empty handlers mean there is no customer file and so no place for an override. The setters must
// then be silent no-ops: they neither throw nor fall back to writing into the supplier's record.
TEST(KfmEntryOverride, WithoutCustomerFileGettersAnswerNothingAndSettersChangeNothing) {
    TKfmEntry e((TArticleSubEntryHandlers()));
    tStKfm r = Record("ABC 1");
    r.geloescht = 1;
    e.SetRecord(&r);
    e.SetReactivated(true);
    e.SetInactive(true);
    e.SetPBZSawing(5);
    e.SetProductGroup("PG");
    e.SetIgnoreBarLength(2, true);
    e.SetOverrideDescription(true);
    tStKfm after;
    e.GetRecord(&after);
    // The whole record is compared byte for byte, which also catches a setter that writes into a
    // field this test does not name.
    EXPECT_EQ(std::memcmp(&r, &after, sizeof r), 0);
    EXPECT_FALSE(e.GetReactivated());
    EXPECT_FALSE(e.GetInactive());
    EXPECT_EQ(e.GetPBZSawing(), 0);
    EXPECT_EQ(e.GetProductGroup(), "");
    EXPECT_FALSE(e.GetIgnoreBarLength(2));
    EXPECT_EQ(e.GetCustomerEntry(), nullptr);
    // The article stays deleted because the reactivation above had nowhere to be stored.
    EXPECT_TRUE(e.GetGeloescht());
}

// The override keeps the values as they were given; limiting them to the range of the record
// fields happens when the entry is asked. 40000 becomes 32767, -40000 becomes -32768, 300 becomes
// 255, and the product group is cut to its first six characters.
TEST(KfmEntryOverride, StoredOverrideAnswersAndOutOfRangeValuesAreClamped) {
    ArticleFiles f(true);
    auto o = std::make_shared<TCustomerKfmEntry>();
    o->SetKey(tStKey("ABC 1"));
    o->SetReactivated(true);
    o->SetPBZSawing(40000);
    o->SetPBZMachining(-40000);
    o->SetPriceType(300);
    o->SetProductGroup("LONGGROUP");
    o->SetOverrideDescription(true);
    o->SetDescription("Eigene");
    f.StoreOverride(o);

    tStKfm r = Record("ABC 1");
    r.geloescht = 1;
    r.BezeichnungLang.Assign("Lieferant");
    auto e = f.Entry(r);
    EXPECT_FALSE(e->GetGeloescht());
    // Reactivation only hides the deletion: the getter answers false while the supplier's flag in
    // the record remains 1.
    EXPECT_EQ(e->kfmRecord().geloescht, 1);
    EXPECT_EQ(e->GetPBZSawing(), 32767);
    EXPECT_EQ(e->GetPBZMachining(), -32768);
    EXPECT_EQ(e->GetPriceType(), 255);
    EXPECT_EQ(e->GetProductGroup(), "LONGGR");
    EXPECT_EQ(e->GetDescription(), "Eigene");
    // Unlike the other override values, reactivation is mirrored in the record's marking, in both
    // directions.
    e->SetReactivated(false);
    EXPECT_EQ(e->kfmRecord().ArtikelKennzeichnung, ak_undefiniert);
    e->SetReactivated(true);
    EXPECT_EQ(e->kfmRecord().ArtikelKennzeichnung, ak_reaktivierterArtikel);

    // An article without override gets one from its first setter; the flag decides the length.
    auto other = f.Entry(Record("ABC 2"));
    EXPECT_EQ(other->GetCustomerEntry(), nullptr);
    // This first setter creates the override, but its value is dropped because the override's own
    // flag for the length is still off. That is why the next check compares with a freshly made
    // override and not with 5.5.
    other->SetUsableResidualLength(5.5f);
    ASSERT_NE(other->GetCustomerEntry(), nullptr);
    EXPECT_FLOAT_EQ(other->GetCustomerEntry()->GetUsableResidualLength(), TCustomerKfmEntry().GetUsableResidualLength());
    other->GetCustomerEntry()->SetOverrideUsableResidualLength(true);
    other->SetUsableResidualLength(5.5f);
    EXPECT_FLOAT_EQ(other->GetUsableResidualLength(), 5.5f);
}

TEST(KfmEntryOverride, ColourEntriesResolveThroughTheOverride) {
    ArticleFiles f(true);
    auto e = f.Entry(Record("ABC 1"));
    auto c = e->AddColor();
    // The lookup at the end matches on key, surface colour and from-amount id, so the colour gets
    // its key and surface before the stock flag carries it into the override.
    c->SetColorKey("ABC 1 RAL");
    c->SetColor(MakeSurfaceColor(oa_RAL, "9016"));
    c->SetIsCustomerStockItem(true);
    ASSERT_NE(e->GetCustomerEntry(), nullptr);
    ASSERT_EQ(e->GetCustomerEntry()->GetColorEntries().Count(), 1);
    EXPECT_TRUE(c->GetIsCustomerStockItem());
    EXPECT_NE(e->FindCustomerColorEntry("ABC 1 RAL", MakeSurfaceColor(oa_RAL, "9016"), 0, c->GetFromAmountId()), nullptr);
    EXPECT_EQ(e->FindCustomerColorEntry("ABC 1 RAL", MakeSurfaceColor(oa_RAL, "9010"), 0, c->GetFromAmountId()), nullptr);
}

// Labour hours come from two places: up to ten slots inside the record and the records of the
// sub-file. The list joins them, slots first, and counts from 1.
TEST(KfmEntryLists, LabourHoursJoinTheRecordSlotsAndTheSubFile) {
    ArticleFiles f;
    tStKfm r = Record("ABC 1");
    {
        // This entry is made while the slots of r are still empty, so only 31 and 32 reach the
        // sub-file.
        auto e = f.Entry(r);
        for (int t : {31, 32}) e->AddLabourHour()->SetTimeIndex(t);
        e->SaveLabourHoursToFile();
    }
    for (int i = 1; i <= 3; ++i) {
        r.Zeit[i].ZeitIndex = static_cast<uint8_t>(i);
        // Slot 3 gets 1.5 * 3 = 4.5 minutes, the value checked below.
        r.Zeit[i].MinStk = 1.5f * i;
    }
    auto e = f.Entry(r);
    ASSERT_EQ(e->GetLabourHourCount(), 5);
    const int expected[] = {1, 2, 3, 31, 32};
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(e->GetLabourHour(i)->GetTimeIndex(), expected[i - 1]);
    EXPECT_FLOAT_EQ(e->GetLabourHour(3)->GetMinutesPerPiece(), 4.5f);
    tStKfm after;
    e->GetRecord(&after);
    // Loading moves the slots into the list and empties them in the record. If they stayed filled,
    // hours saved to the sub-file would turn up twice at the next load.
    for (int i = 1; i <= 10; ++i) EXPECT_EQ(after.Zeit[i].ZeitIndex, 0);
    EXPECT_THROW(e->GetLabourHour(6), ERangeError);
}

TEST(KfmEntryLists, PartKindDecidesWhichListTheColourSlotLoads) {
    ArticleFiles f;
    {
        // Both kinds of list are stored under the same key, so only the part kind can decide which
        // of them an entry shows.
        auto e = f.Entry(Record("ABC 1", taHilfsprofil));
        e->AddKfmReference()->SetKfmReferenceKey("ABC 2");
        e->SaveKfmReferencesToFile();
        auto p = f.Entry(Record("ABC 1", taProfil));
        p->AddColor()->SetColor(MakeSurfaceColor(oa_RAL, "9016"));
        p->SaveColorsToFile();
    }
    auto e = f.Entry(Record("ABC 1", taHilfsprofil));
    EXPECT_EQ(e->GetKfmReferenceCount(), 1);
    EXPECT_EQ(e->ColorList().Count(), 0);
    e->SetTeilart(taProfil);
    // The colour load fills the slot again according to the new part kind; the references it held
    // before are gone afterwards.
    e->LoadColorsFromFile();
    EXPECT_EQ(e->GetColsCount(), 1);
    EXPECT_EQ(e->GetKfmReferenceCount(), 0);
}

TEST(KfmEntryLists, WritingOneArticleWithAllListsAndReadingItBack) {
    ArticleFiles f;
    const TGUID g1 = "{11111111-2222-3333-4444-555555555555}"_guid;
    {
        auto e = f.Entry(Record("ABC 1"));
        e->AddColor()->SetColor(MakeSurfaceColor(oa_RAL, "9016"));
        e->AddLabourHour()->SetTimeIndex(4);
        // 130 bytes are more than the description can take, so the text goes to the remark file in
        // pieces of 50, 50 and 30.
        e->SetRemark(std::string(130, 'r'));
        e->GetPtPaInfo()->GetSkinInside().KfmKey.Assign("ABC SKIN");
        e->AddBaseBodyReplacement()->SetIgnoredBaseBody(g1);
        auto p = std::make_shared<TKfmPlaceholderReplacement>();
        p->SetIgnoredPlaceholderGUID(g1);
        e->AddPlaceholderReplacement(p);
        // Each list has its own save call; a list whose call is left out would not be found again
        // by the entry read below.
        e->SaveColorsToFile();
        e->SaveLabourHoursToFile();
        e->SaveRemarkPartsToFile();
        e->SavePtPaInfoToFile();
        e->SaveBaseBodyReplacementsToFile();
        e->SavePlaceholderReplacementsToFile();
    }
    EXPECT_EQ(f.remarks->GetSize(), 3);  // 130 bytes in pieces of at most 50
    auto e = f.Entry(Record("ABC 1"));
    EXPECT_EQ(e->GetColsCount(), 1);
    EXPECT_EQ(e->GetLabourHourCount(), 1);
    EXPECT_EQ(e->GetRemark(), std::string(130, 'r'));
    EXPECT_EQ(e->GetPtPaInfo()->GetSkinInside().KfmKey.Str(), "ABC SKIN");
    EXPECT_NE(e->GetReplacementForBody(g1), nullptr);
    EXPECT_EQ(e->GetPlaceholderReplacementCount(), 1);
    EXPECT_EQ(e->GetPlaceholderReplacementDict().count(g1), 1u);

    // A copy holds its own lists; equality looks at records and colours only.
    auto copy = std::dynamic_pointer_cast<TKfmEntry>(e->cloneAsKfmEntry());
    EXPECT_EQ(copy->GetLabourHourCount(), 1);
    EXPECT_EQ(copy->GetRemark(), e->GetRemark());
    // The additional labour hour makes the copy differ from its source, yet equals still answers
    // true. It is no test for "nothing changed".
    copy->AddLabourHour();
    EXPECT_TRUE(e->equals(*copy));
    copy->GetColorEntry(1)->SetColor(MakeSurfaceColor(oa_RAL, "9010"));
    EXPECT_FALSE(e->equals(*copy));
    // A new key reaches every list that carries it.
    copy->SetNummer("ABC 9");
    EXPECT_EQ(copy->GetLabourHour(1)->GetKfmKey().Str(), "ABC 9");
    EXPECT_EQ(copy->GetColorEntry(1)->GetKfmKey().Str(), "ABC 9");
    // A second replacement of the same placeholder is refused by the index but stays in the list.
    auto twin = std::make_shared<TKfmPlaceholderReplacement>();
    twin->SetIgnoredPlaceholderGUID(g1);
    EXPECT_THROW(e->AddPlaceholderReplacement(twin), EListError);
    // The exception does not undo the addition: the list now holds two replacements while the
    // index knows the first. A caller that catches the error has to deal with the additional
    // element itself.
    EXPECT_EQ(e->GetPlaceholderReplacementCount(), 2);
}

TEST(KfmEntryRemark, ShortTextsBecomeTheDescription) {
    struct Case {
        const char* name;
        std::string text;
        bool remark;
    };
    std::string twoByte;
    // 31 characters of two bytes make 62 bytes. The limit of 60 counts bytes, so this text is too
    // long although it has far fewer than 60 characters.
    for (int i = 0; i < 31; ++i) twoByte += "\xC3\xA4";
    const Case cases[] = {{"60 bytes", std::string(60, 'a'), false},
                          {"61 bytes", std::string(61, 'a'), true},
                          {"31 two-byte characters", twoByte, true}};
    for (const auto& c : cases) {
        TKfmEntry e((TArticleSubEntryHandlers()));
        tStKfm r = Record("ABC 1");
        r.BezeichnungLang.Assign("old");
        e.SetRecord(&r);
        e.SetRemark(c.text);
        // GetRemark gives the text back in both cases; whether it was stored as remark or as
        // description shows only in the record.
        EXPECT_EQ(e.GetRemark(), c.text) << c.name;
        EXPECT_EQ(e.kfmRecord().BezeichnungLang.Str(), c.remark ? "old" : c.text) << c.name;
    }
}

TEST(KfmEntryNumbers, SetRecordNumberKeepsLongNumbersAsAlias) {
    ArticleFiles f;
    tStKfm r = Record("ABC 1");
    // Blanks around the number are removed, and the key is the supplier, one blank and the number.
    // isUTF8 stays 0 because the number itself is in the key.
    TKfmEntry::SetRecordNumber(r, " 4711 ", "ABC");
    EXPECT_EQ(r.Nummer.Str(), "ABC 4711");
    EXPECT_EQ(r.isUTF8, 0);
    EXPECT_EQ(TKfmEntry::GetRecordNumber(r), "ABC 4711");

    // Sixteen characters do not fit behind the supplier, where the number has room for twelve. The
    // key gets the twelve-character hash instead, and the alias keeps the readable number, which
    // GetRecordNumber then shows.
    const std::string longNumber = "4711-0815-9999-X";
    TKfmEntry::SetRecordNumber(r, longNumber, "ABC");
    EXPECT_EQ(r.Nummer.Str(), "ABC " + std::string(KfmHashText(longNumber)));
    EXPECT_EQ(r.isUTF8, 1);
    EXPECT_EQ(r.NummerAlias.Str(), longNumber);
    EXPECT_EQ(TKfmEntry::GetRecordNumber(r), "ABC " + longNumber);

    // A number already stored under its plain key keeps that key.
    f.global.Put(Record("ABC 12/4"));
    // The slash would normally lead to a hash key. The lookup in the article file comes first, so
    // that articles stored earlier under the plain key are still found.
    TKfmEntry::SetRecordNumber(r, "12/4", "ABC");
    EXPECT_EQ(r.Nummer.Str(), "ABC 12/4");
    EXPECT_EQ(TKfmEntry::GetRecordNumber(std::string("ABC 12/4")), "ABC 12/4");
}

TEST(KfmEntryColours, ColourNumberForAmountTakesTheLargestFromAmountNotAbove) {
    ArticleFiles f;
    auto e = f.Entry(Record("ABC 1"));
    // The order matters: 10 appears at positions 2 and 4, so the cases can show which of two equal
    // amounts wins.
    const float amounts[] = {0, 10, 50, 10};
    for (float a : amounts) {
        auto c = e->AddColor();
        c->SetColor(MakeSurfaceColor(oa_RAL, "9016"));
        c->SetFromAmount(a);
    }
    auto other = e->AddColor();
    other->SetColor(MakeSurfaceColor(oa_EV1, ""));
    other->SetFromAmount(20);
    struct Case {
        int16_t art;
        int32_t stk;
        int32_t index;
    };
    // 30 pieces of RAL reach both rows from 10, and the first, row 2, is taken. 50 counts as
    // reached and gives row 3. 5 pieces reach only the row from 0, and the answer is 0 and not its
    // position 1. A colour the article lacks also gives 0.
    const Case cases[] = {{oa_RAL, 30, 2}, {oa_RAL, 5, 0}, {oa_RAL, 50, 3}, {oa_EV1, 30, 5}, {oa_Raw, 100, 0}};
    for (const auto& c : cases) EXPECT_EQ(e->GetColNrForAmount(c.art, c.stk), c.index) << c.art << "/" << c.stk;
}

// Price classes of one key ("PK2"), with a byte pattern; every question is counted.
class FakePriceClasses : public TObject, public IArticlePriceClasses {
public:
    bool FindPriceClass(const std::string& aKey, bool aFatal, std::vector<uint8_t>& aRecord) override {
        // Noted before the key is checked, so that questions for unknown keys are counted too.
        asked.push_back(aKey);
        if (aKey != "PK2") {
            if (aFatal) throw Exception("not found: " + aKey);
            return false;
        }
        aRecord.assign(RecordSize, 7);
        return true;
    }
    std::vector<std::string> asked;
};

TEST(KfmEntryColours, DiscountGroupOfAColourOrTheArticle) {
    ArticleFiles f;
    auto prices = std::make_shared<FakePriceClasses>();
    auto& di = TQuorDIContainer::Instance();
    // The container is told to hand out this very object, so the test can read which keys were
    // asked for.
    di.RegisterComponent<FakePriceClasses>().Implements<IArticlePriceClasses>().AsCustomCreate([prices] { return prices; });
    tStKfm r = Record("ABC 1");
    r.PreisKlasse.Assign("PK1");
    auto e = f.Entry(r);
    e->AddColor()->SetDiscountGroup("PK2");
    e->AddColor();
    EXPECT_EQ(e->getDiscountgroupKeyForColorIndex(1), "PK2");
    EXPECT_EQ(e->getDiscountgroupKeyForColorIndex(2), "PK1");
    // Index 0 stands for the article itself; like a colour without its own group, it uses the
    // article's price class.
    EXPECT_EQ(e->getDiscountgroupKeyForColorIndex(0), "PK1");
    EXPECT_EQ(e->getDiscountgroupForColorIndex(1, true), std::vector<uint8_t>(2094, 7));
    // A class that is not found gives a record full of zeros unless the caller asks for an error.
    EXPECT_EQ(e->getDiscountgroupForColorIndex(2, false), std::vector<uint8_t>(2094, 0));
    EXPECT_THROW(e->getDiscountgroupForColorIndex(2, true), Exception);
    // With an empty key there is nothing to look up. The price classes are not asked at all, and
    // even the fatal call returns zeros instead of throwing.
    e->SetPreisKlasse("");
    prices->asked.clear();
    EXPECT_EQ(e->getDiscountgroupForColorIndex(2, true), std::vector<uint8_t>(2094, 0));
    EXPECT_TRUE(prices->asked.empty());
    // The container is shared by the whole process, so the fake has to be taken out again.
    di.UnregisterInterface<IArticlePriceClasses>();
}

TEST(KfmEntryReferences, AuxiliaryProfilesTakeValuesAndDescriptionsFromTheirReferences) {
    ArticleFiles f;
    tStKfm target = Record("ABC T", taProfil);
    target.IxWert = 12.5f;
    target.kleinB = 3;
    target.BezeichnungLang.Assign("Target");
    f.global.Put(target);
    {
        auto a = f.Entry(Record("ABC A", taHilfsprofil));
        a->AddKfmReference()->SetKfmReferenceKey("ABC T");
        a->SaveKfmReferencesToFile();
        auto two = f.Entry(Record("ABC 2", taHilfsprofil));
        two->AddKfmReference()->SetKfmReferenceKey("ABC T");
        two->AddKfmReference()->SetKfmReferenceKey("ABC T");
        two->SaveKfmReferencesToFile();
    }
    auto a = f.Entry(Record("ABC A", taHilfsprofil));
    EXPECT_FLOAT_EQ(a->GetIxWertResolved(), 12.5f);
    EXPECT_FLOAT_EQ(a->GetKleinBResolved(), 3);
    EXPECT_EQ(a->GetDescriptionTextUntranslated(), "Target");
    auto two = f.Entry(Record("ABC 2", taHilfsprofil));
    // Values are taken over only from a single reference. With two, even to the same article, the
    // value stays 0, while the descriptions are joined with a comma.
    EXPECT_FLOAT_EQ(two->GetIxWertResolved(), 0);
    EXPECT_EQ(two->GetDescriptionTextUntranslated(), "Target, Target");
}

TEST(KfmEntryReferences, ProfilesThatReferenceEachOtherEndTheirDescriptions) {
    ArticleFiles f;
    // Each pass stores one article and its reference to the other, which closes the circle A, B,
    // A. Both must be in the article file, or the walk would end at a missing record and prove
    // nothing.
    for (auto [self, other] : {std::pair{"ABC A", "ABC B"}, std::pair{"ABC B", "ABC A"}}) {
        f.global.Put(Record(self, taHilfsprofil));
        auto e = f.Entry(Record(self, taHilfsprofil));
        e->AddKfmReference()->SetKfmReferenceKey(other);
        e->SaveKfmReferencesToFile();
    }
    auto a = f.Entry(Record("ABC A", taHilfsprofil));
    EXPECT_EQ(a->GetDescriptionTextUntranslated(), "");
    EXPECT_EQ(a->GetDescriptionText(), "");
}

// The 20-byte comment of the older time records takes whole characters only.
TEST(KfmEntryTimeRecords, CommentIsCutAtACharacterBoundary) {
    TKfmEntry e((TArticleSubEntryHandlers()));
    tStKfm r = Record("ABC 1", taProfil);
    e.SetRecord(&r);
    // The text is 19 + 2 + 1 = 22 bytes. A plain cut at 20 would leave half of the two-byte
    // character, so the comment ends at 19, the length found in byte 38.
    e.AddLabourHour()->SetComment(std::string(19, 'c') + "\xC3\xA4x");
    auto a = e.GetLabourHoursAsTStExtZeitOpenArray();
    const auto* rec = static_cast<const uint8_t*>(a->GetEntPtr(1));
    EXPECT_EQ(rec[38], 19);
    e.SetLabourHoursFromTStExtZeitOpenArray(*a);
    EXPECT_EQ(e.GetLabourHour(1)->GetComment(), std::string(19, 'c'));
}

TEST(KfmEntryTimeRecords, LabourHoursAsOlderTimeRecordsAndBack) {
    struct Case {
        const char* name;
        uint8_t teilart;
        float at8, at12;
    };
    // The older record has two places for minutes. A profile puts its metre value at offset 8,
    // glass at offset 12, and the other place remains 0.
    const Case cases[] = {{"profile", taProfil, 1.5f, 0}, {"glass", taGlasQm, 0, 1.5f}};
    for (const auto& c : cases) {
        TKfmEntry e((TArticleSubEntryHandlers()));
        tStKfm r = Record("ABC 1", c.teilart);
        e.SetRecord(&r);
        auto h = e.AddLabourHour();
        h->SetTimeIndex(12);
        h->SetMinutesPerMeter(1.5f);
        h->SetMinutesPerQM(9);
        // The count has 16 bits in the older record, so 70000 is limited to 32767 and does not
        // wrap around.
        h->SetAnzahl(70000);
        h->SetComment(std::string(25, 'c'));
        h->SetVerarbeitungsOrt(vo_werkstatt2);
        auto a = e.GetLabourHoursAsTStExtZeitOpenArray();
        ASSERT_EQ(a->GetSize(), 1);
        const auto* rec = static_cast<const uint8_t*>(a->GetEntPtr(1));
        float v8, v12;
        int16_t count;
        std::memcpy(&v8, rec + 8, 4);
        std::memcpy(&v12, rec + 12, 4);
        std::memcpy(&count, rec + 16, 2);
        EXPECT_FLOAT_EQ(v8, c.at8) << c.name;
        EXPECT_FLOAT_EQ(v12, c.at12) << c.name;
        EXPECT_EQ(count, 32767) << c.name;
        EXPECT_EQ(rec[83], vo_werkstatt2) << c.name;

        e.SetLabourHoursFromTStExtZeitOpenArray(*a);
        ASSERT_EQ(e.GetLabourHourCount(), 1);
        auto back = e.GetLabourHour(1);
        EXPECT_EQ(back->GetTimeIndex(), 12);
        EXPECT_FLOAT_EQ(back->GetMinutesPerMeter(), 1.5f) << c.name;
        // Square metres survive only where offset 12 carried the metre value.
        EXPECT_FLOAT_EQ(back->GetMinutesPerQM(), c.at12) << c.name;
        EXPECT_EQ(back->GetComment(), std::string(20, 'c'));
    }
    TKfmEntry e((TArticleSubEntryHandlers()));
    tStKfm r = Record("ABC 1");
    // A filled slot in the record and an empty array: taking over the array has to clear the slot
    // too, or the old hour would return with the next load.
    r.Zeit[2].ZeitIndex = 5;
    e.SetRecord(&r);
    tOpenArray empty(99, "LABOURHOURS");
    e.SetLabourHoursFromTStExtZeitOpenArray(empty);
    EXPECT_EQ(e.GetLabourHourCount(), 0);
    EXPECT_EQ(e.kfmRecord().Zeit[2].ZeitIndex, 0);
}

}  // namespace

namespace {

// The article master file with the entry's start-up registrations: its records become entries
// with its handlers, its override file is "CustKfm.xml" and the conversions store overrides there.
TEST(KfmEntryWithArticleFile, EntriesNumbersAndOverridesOfTheMasterFile) {
    InitializeKfmColorEntries();
    InitializeKfmEntrySetArticles();
    InitializeKfmEntries();
    // The registrations are process-wide: other tests of this program expect the file without them.
    struct Unregister {
        // A destructor does this because a failed ASSERT leaves the test at once and would skip
        // clean-up code at its end.
        ~Unregister() {
            RegisterKfmCustomerFileKind({});
            RegisterKfmEntryFromRecord(nullptr);
            RegisterKfmRecordNumber(nullptr);
            SetGlobalKfmFile(nullptr);
        }
    } unregister;
    test::TempDir tmp("articles-entryfile");
    auto file = std::make_unique<tFileKfm>(tmp.Path().string() + "/");
    file->CreateIfNotExists();
    file->OpenRW();
    ASSERT_NE(dynamic_cast<TCustomerKfmXMLFile*>(file->CustomerKfmXMLFile()), nullptr);
    tStKfm r = Record("ABC 4711");
    r.BezeichnungLang.Assign("Profil");
    file->AddEnt(&r);
    SetGlobalKfmFile(file.get());

    TKfmOverride o;
    o.Key = "ABC 4711";
    o.Inactive = true;
    // The length counts only together with this flag; without it the entry would ignore the 4.35.
    o.OverrideUsableResidualLength = true;
    o.UsableResidualLength = 4.35f;
    IKfmOverrideStore* store = file->OverrideStore();
    ASSERT_NE(store, nullptr);
    store->Add(o);
    store->SortAndClose();
    TKfmOverride back;
    ASSERT_TRUE(store->Find("ABC 4711", back));
    EXPECT_TRUE(back == o);
    EXPECT_EQ(store->Keys(), std::vector<std::string>{"ABC 4711"});

    auto entry = std::dynamic_pointer_cast<TKfmEntry>(file->findStammEntry("ABC 4711", false));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->labourHoursHandler, file->LabourHoursHandler.get());
    EXPECT_TRUE(entry->GetInactive());
    EXPECT_FLOAT_EQ(entry->GetUsableResidualLength(), 4.35f);
    EXPECT_EQ(KfmRecordNumber(r), "ABC 4711");
    EXPECT_EQ(TKfmEntry::GetRecordDescription(std::string("ABC 4711"), false), "Profil");
    TKfmEntry byKey(std::string("ABC 4711"));
    EXPECT_EQ(byKey.CustomerKfmFile(), file->CustomerKfmXMLFile());
    // Fourteen characters are too long for a key, so both ways of building one have to arrive at
    // the same hash, or a stored article could not be found again.
    TKfmEntry::SetRecordNumber(r, "12345678901234", "ABC");
    EXPECT_EQ(r.Nummer.Str(), file->GetHash("ABC", "12345678901234"));

    o.Inactive = false;
    // Write replaces the override that has the same key.
    store->Write(o);
    ASSERT_TRUE(store->Find("ABC 4711", back));
    EXPECT_FALSE(back.Inactive);
    store->Delete("ABC 4711");
    EXPECT_FALSE(store->Find("ABC 4711", back));
    // Locals are destroyed in reverse order, so the file goes before the guard declared above it
    // runs. The global pointer is cleared here while the file still exists.
    SetGlobalKfmFile(nullptr);
}

}  // namespace

// Saving an article's labour hours again writes them in place: no record is added twice.
TEST(KfmEntryLists, SavingLabourHoursTwiceKeepsOneRecordEach) {
    ArticleFiles f;
    tStKfm r = Record("ABC 1");
    {
        auto e = f.Entry(r);
        for (int t : {31, 32}) e->AddLabourHour()->SetTimeIndex(t);
        e->SaveLabourHoursToFile();
    }
    // Both rounds load, change and save the same two hours. The first writes 2.5 and the second
    // 3.5, so the final check proves that the last value was written over the earlier one.
    for (int round = 0; round < 2; ++round) {
        auto e = f.Entry(r);
        ASSERT_EQ(e->GetLabourHourCount(), 2) << round;
        e->GetLabourHour(1)->SetMinutesPerPiece(2.5f + static_cast<float>(round));
        e->SaveLabourHoursToFile();
    }
    auto e = f.Entry(r);
    EXPECT_EQ(e->GetLabourHourCount(), 2);
    EXPECT_FLOAT_EQ(e->GetLabourHour(1)->GetMinutesPerPiece(), 3.5f);
}
