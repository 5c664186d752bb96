/*
 * Drives a surface combo box on a shown Qt form and checks what it offers, finds, accepts as typed
 * text and draws. Supplier knowledge comes from a fake service, a supplier.xml written to a
 * temporary folder and a restrictions file there. The fixture installs the service, the
 * restrictions and a throwing error handler before it builds the combo, and removes them once the
 * form is gone. Where the offer matters, Reload follows the settings for list kind, supplier and
 * article, from which it is rebuilt. Results are read through FindKey, tree walks or grabbed
 * pixels.
 */
#include "suppliers/WinGroupOberCombo.h"

#include "SupplierTestFakes.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "articles/SurfaceValue.h"
#include "base/Basics.Languages.h"
#include "base/Basics.h"
#include "cad/RalTable.h"
#include "forms/FormsTestSupport.h"
#include "platform/ui/Forms.h"
#include "suppliers/NcsNotation.h"
#include "suppliers/SupplierXMLFile.h"
#include "support/TempDir.h"

namespace quor::test {
namespace {

// Windows colours keep red in the lowest byte and blue in the third, while QRgb has them the other
// way round. 0x0000FF thus becomes qRgb(255, 0, 0).
QRgb Q(uint32_t windowsRgb) { return qRgb(windowsRgb & 0xFF, (windowsRgb >> 8) & 0xFF, (windowsRgb >> 16) & 0xFF); }

// The number goes into both ends of the GUID, so different numbers give different GUIDs and a test
// can read the number back from D1. 0 would give the all-zero GUID.
TGUID Guid(uint8_t n) {
    TGUID g{};
    g.D1 = n;
    g.D4[7] = n;
    return g;
}

t1Oberfl GuidValue(int16_t type, const TGUID& g) {
    t1Oberfl v;
    v.art = type;
    v.Setid(g);
    return v;
}

// Supplier side of the tests: supplier "ABC" knows lamination 0x11 (oak) and 0x22 (a leading
// white one); every other supplier key is stale.
class FakeServices : public TSupplierSurfaceComboServices {
public:
    std::map<std::string, std::vector<t1Oberfl>> articles;
    std::vector<t1Oberfl> ArticleColors(const std::string& number) override {
        auto it = articles.find(number);
        return it == articles.end() ? std::vector<t1Oberfl>{} : it->second;
    }
    // False means that there is no rule for this lamination, and f stays as the caller passed it.
    // The key is compared exactly, so it has to arrive in upper case to be known.
    bool LaminationFacts(const std::string& key, const TGUID& id, TLaminationFacts& f) override {
        if (key != "ABC") return false;
        if (id == Guid(0x11)) f = {false, "Holzstruktur", "Holz"};
        else if (id == Guid(0x22)) f = {true, "glatt", ""};
        else return false;
        return true;
    }
    QImage Texture(const t1Oberfl& v, const std::string& key, TGUID& cacheId) override {
        if (v.art != oa_Lamination || key != "ABC" || v.id() != Guid(0x11)) return {};
        cacheId = v.id();
        // Brown wood grain: stripes every third row.
        QImage img(40, 40, QImage::Format_RGB32);
        // The screenshot test counts pixels of exactly these two browns, so a change of the
        // colours or of the stripe pattern has to be made there too.
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x) img.setPixel(x, y, y % 3 == 0 ? qRgb(90, 50, 20) : qRgb(160, 110, 60));
        return img;
    }
    std::vector<std::pair<std::string, bool>> detailedTexts;  // supplier key, detailed
    std::string SurfaceText(const t1Oberfl& v, const std::string& key, bool detailed) override {
        detailedTexts.emplace_back(key, detailed);
        if (v.art == oa_Lamination) return v.id() == Guid(0x11) ? "Eiche" : "Weiß";
        if (v.art == oa_Coater) return "Beschichter";
        return TSupplierSurfaceComboServices::SurfaceText(v, key, detailed);
    }
};

class OberComboTest : public FormsTest {
protected:
    // Services, restrictions and error handler are in place before the combo exists, so its
    // construction already meets them. The window is shown and activated because tests set the
    // focus and grab images; processEvents works off the events that this causes.
    void SetUp() override {
        FormsTest::SetUp();
        services = std::make_shared<FakeServices>();
        SetSurfaceComboServices(services);
        restrictions = std::make_unique<tStKfmRestrictionsFile>(tmp.Path().string() + "/");
        restrictions->IgnoreBackup = true;
        SetKfmRestrictionsFile(restrictions.get());
        // The message is noted and then thrown: the throw stops the failing operation, and the
        // note makes TearDown fail the test even if the exception is caught on the way.
        fatal = SetFatalErrorHandler([this](const std::string& m, const std::string&, const std::exception*) {
            fatalCalls.push_back(m);
            throw TFatalException(m);
        });
        form = std::make_unique<TForm>(nullptr);
        form->SetBounds(100, 100, 520, 360);
        // The form owns the combo, so this raw pointer is valid until TearDown resets the form.
        c = new TQuorWinGroupOberCombo(form.get());
        c->SetParent(form.get());
        c->SetBounds(10, 10, 180, 21);
        form->Show();
        form->Handle()->activateWindow();
        QApplication::processEvents();
    }
    void TearDown() override {
        // The form goes first, since the combo in it may still use the services and the
        // restrictions file while it is destroyed. Pending events are also worked off before those
        // are taken away.
        form.reset();
        QApplication::processEvents();
        SetFatalErrorHandler(fatal);
        SetKfmRestrictionsFile(nullptr);
        SetSurfaceComboServices(nullptr);
        EXPECT_TRUE(fatalCalls.empty());
        FormsTest::TearDown();
    }
    void Restrict(const std::string& article, const t1Oberfl& v, tKfmEinschraenkung kind) {
        tStKfmRestrictionsList l;
        // The supplier's list is loaded before the entry is added, so a second call adds to the
        // first instead of replacing it. The supplier is fixed to ABC, and the articles passed
        // here belong to it.
        l.Load("ABC", "");
        tStKfmRestrictions r;
        r.Hersteller = "ABC";
        r.Nummer = article;
        r.Farbe = v;
        r.Einschraenkung = kind;
        l.Add(r);
        l.Save();
    }
    // Every offered value as "type;code" (group rows left out).
    std::multiset<std::string> Offer() {
        // A multiset keeps duplicates, so a value offered twice makes a comparison fail. "4;9016"
        // is RAL 9016 of the profile type, and "4;" is the entry of the same type without a code.
        std::multiset<std::string> r;
        c->Items()->WalkPreOrder([&](TTreeListItemBase* i) {
            if (!TQuorWinGroupOberCombo::IsGroupItem(i)) {
                t1Oberfl v = TQuorWinGroupOberCombo::ItemKey(i).Value;
                r.insert(std::to_string(v.art) + ";" + v.bez().Str());
            }
            return TTreeListItemsBase::TWalk::Continue;
        });
        return r;
    }
    // Supplier ABC: 150 with a plain and a hardware sub-colour, 160 hardware only, 170 without
    // description, 180 inactive, 190 with sub-colours named after its short description.
    void WriteSuppliers() {
        tmp.Write("supplier.xml",
                  "<Suppliers>\n<Supplier Key=\"ABC\" KeyMime=\"QUJD\" ShortName=\"Abc\"><Colors>\n"
                  "<Color ColorNumber=\"150\" ShortDescription=\"Weiss\" Description=\"Verkehrsweiss\" ColorType=\"3\">"
                  "<SubColors><SubColor ColorName=\"M1\" ColorType=\"150\" Description=\"matt\"/>"
                  "<SubColor ColorName=\"H1\" ColorType=\"150\" Description=\"Beschlag\" ColorUsage=\"2\"/>"
                  "</SubColors></Color>\n"
                  "<Color ColorNumber=\"160\" Description=\"Nur Beschlag\" ColorType=\"7\"/>\n"
                  "<Color ColorNumber=\"170\" ShortDescription=\"leer\"/>\n"
                  "<Color ColorNumber=\"180\" Description=\"Alt\" IsActive=\"0\"/>\n"
                  "<Color ColorNumber=\"200\" Description=\"RAL nach Wahl\" ColorType=\"4\"/>\n"
                  "<Color ColorNumber=\"190\" ShortDescription=\"Gold\" Description=\"Gold\" SubColsWithoutClass=\"1\">"
                  "<SubColors><SubColor ColorName=\"Gold 10\" ColorType=\"190\" Description=\"eins\"/></SubColors>"
                  "</Color>\n"
                  "</Colors></Supplier>\n</Suppliers>\n");
        // The instance is created after the file has been written, so that it can read this
        // content. Callers declare a SupplierFileScope next, which destroys the global instance
        // even when an ASSERT leaves the test early.
        TSupplierXMLFile::CreateDefaultInstance(tmp.Path().string());
    }
    struct SupplierFileScope {
        ~SupplierFileScope() { TSupplierXMLFile::DestroyDefaultInstance(); }
    };
    std::shared_ptr<FakeServices> services;
    TempDir tmp{"obercombo"};
    std::unique_ptr<tStKfmRestrictionsFile> restrictions;
    std::unique_ptr<TForm> form;
    TQuorWinGroupOberCombo* c = nullptr;
    TFatalErrorHandler fatal;
    std::vector<std::string> fatalCalls;
};

TEST_F(OberComboTest, OfferPerListKindWithARestrictionOfRal9016) {
    using enum tKfmEinschraenkung;
    // RAL 9016 exists as two values, one of the profile type 4 and one of the hardware type 53.
    // Both are excluded for this article, so that list kinds of either sort lose theirs.
    Restrict("ABC-R", MakeSurfaceColor(oa_RAL, "9016"), Exclude);
    Restrict("ABC-R", MakeSurfaceColor(oa_HardwareRAL, "9016"), Exclude);
    const std::vector<std::string> hardware = {"51", "76", "77", "78", "79", "80", "84", "81", "55", "54", "57",
                                               "58", "59", "60", "61", "62", "56", "82", "63", "64", "65", "66",
                                               "67", "68", "83", "69", "70", "71", "72", "73", "74", "75", "52"};
    struct Case {
        tTypOberList kind;
        int ralType;  // of the all-RAL load, 0: none
        std::vector<std::string> fixed;  // besides the all-RAL values
    } cases[] = {
        {otObflBeschlag, 53, {}},
        {otObflProfile, 4, {"4;", "9;", "12;", "13;", "10;", "11;", "6;", "1;"}},
        {otObflOhneEloxal, 4, {"4;", "9;", "1;", "6;"}},
        {otObflNix, 0, {}},
        {otObflProfileOhne2Farb, 4, {"4;", "9;", "12;", "13;", "10;", "11;", "6;", "1;"}},
        {otObflFixedHardwareColorList, 0, {"54;", "72;", "51;", "56;", "53;9005", "53;9010", "53;9016"}},
        {otObflLaminationDecor, 0, {}},
        {otObflLamination, 0, {}},
    };
    // The hardware case is completed here: type 53 and the 33 types listed above, all without a
    // code, come on top of the RAL values.
    cases[0].fixed = {"53;"};
    for (const std::string& t : hardware) cases[0].fixed.push_back(t + ";");
    std::string table = "| kind | offered | with RAL 9016 restricted |\n|---|---|---|\n";
    for (const Case& k : cases) {
        SCOPED_TRACE(static_cast<int>(k.kind));
        c->SetArtNummer("");
        c->SetTypOberList(k.kind);
        EXPECT_EQ(c->AlleRal(), k.ralType != 0);
        std::multiset<std::string> expected(k.fixed.begin(), k.fixed.end());
        if (k.ralType)
            for (const tRalEnt& e : RalTable()) expected.insert(std::to_string(k.ralType) + ";" + std::to_string(e.nr));
        c->Reload();
        std::multiset<std::string> plain = Offer();
        EXPECT_EQ(plain, expected) << "no value twice: the fixed RAL values are the all-RAL ones";
        // The article's restriction takes RAL 9016 out of every kind.
        c->SetArtNummer("ABC-R");
        c->Reload();
        std::multiset<std::string> restricted = Offer();
        // Erasing by value does nothing when the value is absent, so kinds without RAL 9016 expect
        // an unchanged list. In the fixed hardware list 53;9016 goes although it comes from the
        // fixed entries and not from an all-RAL load.
        expected.erase("4;9016");
        expected.erase("53;9016");
        EXPECT_EQ(restricted, expected);
        EXPECT_EQ(c->FindKey(MakeSurfaceColor(oa_RAL, "9016"), ""), nullptr);
        EXPECT_EQ(c->FindKey(MakeSurfaceColor(oa_HardwareRAL, "9016"), ""), nullptr);
        table += "| " + std::to_string(k.kind) + " | " + std::to_string(plain.size()) + " | " +
                 std::to_string(restricted.size()) + " |\n";
    }
    if (const char* dir = std::getenv("QUOR_TEST_ARTIFACTS")) {
        std::filesystem::create_directories(dir);
        std::ofstream(std::string(dir) + "/surface_offer_per_kind.md") << table;
    }
}

TEST_F(OberComboTest, HardwareListWithoutRohOrSupplier) {
    c->SetTypOberList(otObflBeschlag);
    // SetRoh governs the entry of type 50. The Reload after it leaves that entry out or puts it at
    // the head of the list.
    c->SetRoh(false);
    c->Reload();
    EXPECT_NE(c->FindKey(MakeSurfaceColor(oa_HardwareRAL, "9016"), ""), nullptr);
    EXPECT_NE(c->FindKey(MakeSurfaceColor(oa_HardwareRAL, "9010"), ""), nullptr);
    EXPECT_NE(c->FindKey(MakeSurfaceColor(oa_HardwareRAL, ""), ""), nullptr);
    EXPECT_EQ(c->FindKey(MakeSurfaceColor(50, ""), ""), nullptr);
    c->SetRoh(true);
    c->Reload();
    TTreeListItemBase* raw = c->FindKey(MakeSurfaceColor(50, ""), "");
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(c->Items()->GetItem(0), raw) << "type 50 leads";
}

TEST_F(OberComboTest, KeyFindsItsItemByValueAndSupplierKey) {
    c->SetTypOberList(otObflProfile);
    c->SetHersteller("ABC");
    TCoaterColorAccess::InitializeResources();
    TCoaterColorSelections sel;
    c->SetCoaterColorSelections(&sel);
    // The counts below are measured against this number: the coater colour adds one item, while
    // setting it again or choosing RAL 7016, which the profile list already holds, adds none.
    const int before = c->ColorCount();
    // A coater colour: added once, read back with its selection ID; set again by that ID.
    c->SetKey(GuidValue(oa_Coater, Guid(0x40)));
    ASSERT_NE(c->Selected(), nullptr);
    TGUID id1 = c->Key().id();
    EXPECT_EQ(c->ColorCount(), before + 1);
    // This sets what Key() itself returned. It has to lead back to the same item and the same
    // selection, or storing and setting a value would add another entry each time.
    c->SetKey(c->Key());
    TGUID id2 = c->Key().id();
    EXPECT_EQ(id1, id2);
    EXPECT_EQ(c->ColorCount(), before + 1) << "no second item";
    EXPECT_EQ(sel.Count(), 1);
    // A RAL value with a code is found, not added again; an unknown one is added.
    c->SetKey(MakeSurfaceColor(oa_RAL, "7016"));
    // Parent() is the list an item stands in and Owner() the row that list hangs below. The RAL
    // group is the last top-level item.
    EXPECT_EQ(c->Selected()->Parent()->Owner(), c->Items()->GetItem(c->Items()->Count() - 1)) << "in the RAL group";
    EXPECT_EQ(c->ColorCount(), before + 1);
    // Laminations belong to a supplier: the same value of two suppliers is two items.
    t1Oberfl oak = GuidValue(oa_Lamination, Guid(0x11));
    // Added as "abc" and found below as "ABC": supplier keys are compared without regard to case.
    // Adding a pair of value and key that is already there gives back the existing item.
    TTreeListItemBase* a = c->AddOberflHerst(oak, "abc");
    TTreeListItemBase* x = c->AddOberflHerst(oak, "XYZ");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(x, nullptr);
    EXPECT_NE(a, x);
    EXPECT_EQ(c->FindKey(oak, "ABC"), a);
    EXPECT_EQ(c->FindKey(oak, "xyz"), x);
    EXPECT_EQ(c->AddOberflHerst(oak, "ABC"), a);
    EXPECT_EQ(c->KeyHerst(), "ABC");
    EXPECT_EQ(c->FindKeyInItems(c->Items()->GetItem(c->Items()->Count() - 1)->Children(),
                                MakeSurfaceColor(oa_RAL, "9016"), ""),
              c->FindKey(MakeSurfaceColor(oa_RAL, "9016"), ""));
    // Get, set and clear.
    EXPECT_EQ(c->UpdateColor({}, ud_get).art, oa_RAL);
    c->UpdateColor(EmptySurfaceColor(), ud_set);  // an empty value is ignored
    EXPECT_EQ(c->Key().art, oa_RAL);
}

TEST_F(OberComboTest, StaleSupplierKeysCountAsNoRule) {
    c->SetTypOberList(otObflLamination);
    c->Reload();
    // A lamination of a supplier that is not known: added without rule columns, sorted, no fatal.
    t1Oberfl lam = GuidValue(oa_Lamination, Guid(0x22));
    // The fake answers false for ZZZ. The item is added all the same, with its rule column empty,
    // so a stored value of a supplier that has vanished can still be shown.
    TTreeListItemBase* stale = c->AddOberflHerst(lam, "ZZZ");
    ASSERT_NE(stale, nullptr);
    // Added second and still expected at the head: the first flag in the facts for 0x22 moves it
    // ahead of the item that has no rule.
    TTreeListItemBase* known = c->AddOberflHerst(lam, "ABC");
    ASSERT_NE(known, nullptr);
    EXPECT_EQ(c->Items()->GetItem(0), known) << "only the known supplier's rule makes it lead";
    EXPECT_EQ(known->GetColText(2), "glatt");
    EXPECT_EQ(stale->GetColText(2), "");
    // A supplier colour of a supplier that does not exist is not offered.
    EXPECT_EQ(c->AddOberflHerst(MakeSurfaceColor(150, ""), "ZZZ"), nullptr);
    EXPECT_TRUE(fatalCalls.empty());
}

TEST_F(OberComboTest, SupplierColoursWithTheirAllowedSubColours) {
    WriteSuppliers();
    SupplierFileScope scope;
    using enum tKfmEinschraenkung;
    Restrict("ABC-R", MakeSurfaceColor(150, "M1"), Exclude);
    // An empty code asks for the colour's own row. A sub-colour is looked for among the children
    // of that row, so the answer is also false when the colour itself is absent.
    auto has = [&](int16_t type, const char* code) {
        TTreeListItemBase* top = c->FindKey(MakeSurfaceColor(type, ""), "ABC");
        if (!*code) return top != nullptr;
        return top && c->FindKeyInItems(top->Children(), MakeSurfaceColor(type, code), "ABC") != nullptr;
    };
    struct Case {
        tTypOberList kind;
        bool inactive;
        const char* article;
        std::vector<std::pair<int16_t, const char*>> in, out;
    } cases[] = {
        // Profiles: no hardware-only colour or hardware sub-colour; no colour without description.
        {otObflProfile, true, "", {{150, ""}, {150, "M1"}, {180, ""}}, {{150, "H1"}, {160, ""}, {170, ""}}},
        {otObflProfile, false, "", {{150, ""}}, {{180, ""}}},
        {otObflBeschlag, true, "", {{150, "H1"}, {160, ""}}, {{170, ""}}},
        {otObflProfile, true, "ABC-R", {{150, ""}}, {{150, "M1"}}},  // the restriction
        {otObflNix, true, "", {}, {{150, ""}}},                     // no supplier colours in this kind
    };
    // One combo serves all cases, so each round sets all of the options anew before it reloads;
    // otherwise a setting of the round before would carry over.
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.kind) + (k.inactive ? " with inactive " : " ") + k.article);
        c->SetHersteller("ABC");
        c->SetShowHerstellerFarben(true);
        c->SetShowHerstellerSubFarben(true);
        c->SetTypOberList(k.kind);
        // Colour 180 has IsActive 0 in the supplier file: it is offered with this option and left
        // out without it.
        c->SetShowInactiveSupplierColors(k.inactive);
        c->SetArtNummer(k.article);
        c->Reload();
        for (auto& [t, code] : k.in) EXPECT_TRUE(has(t, code)) << t << ";" << code;
        for (auto& [t, code] : k.out) EXPECT_FALSE(has(t, code)) << t << ";" << code;
    }
    // The sub-colour's description follows its caption.
    c->SetArtNummer("");
    c->SetTypOberList(otObflProfile);
    c->Reload();
    c->SetKey(MakeSurfaceColor(150, "M1"));
    ASSERT_NE(c->Selected(), nullptr);
    EXPECT_EQ(c->Selected()->GetColText(2), "matt");
    EXPECT_EQ(c->Text(), c->Selected()->Caption() + " matt");
    // A supplier key that names no supplier offers no supplier colour and is no error.
    c->SetHersteller("ZZZ");
    c->Reload();
    EXPECT_EQ(c->FindKey(MakeSurfaceColor(150, ""), "ZZZ"), nullptr);
    EXPECT_EQ(c->AddOberflHerst(MakeSurfaceColor(150, ""), "ZZZ"), nullptr);
    EXPECT_TRUE(fatalCalls.empty());
}

// A recorded colour's description is its order-number column: a colour combination's sub-colour
// fills it; other colours leave it empty, whatever their description column shows.
TEST_F(OberComboTest, RecordedColourCombinationCarriesItsOrderNumber) {
    // Both sub-colours have an order number in the file, but 1000 is the colour combination. So
    // 4711-K1 becomes a recorded description, whereas 150-M1 does not.
    tmp.Write("supplier.xml",
              "<Suppliers>\n<Supplier Key=\"ABC\" KeyMime=\"QUJD\" ShortName=\"Abc\"><Colors>\n"
              "<Color ColorNumber=\"150\" ShortDescription=\"Weiss\" Description=\"Verkehrsweiss\" ColorType=\"3\">"
              "<SubColors><SubColor ColorName=\"M1\" ColorType=\"150\" Description=\"matt\" OrderNumber=\"150-M1\"/>"
              "</SubColors></Color>\n"
              "<Color ColorNumber=\"1000\" ShortDescription=\"Kombi\" Description=\"Kombination\" ColorType=\"3\">"
              "<SubColors><SubColor ColorName=\"K1\" ColorType=\"1000\" Description=\"innen/aussen\" "
              "OrderNumber=\"4711-K1\"/></SubColors></Color>\n"
              "</Colors></Supplier>\n</Suppliers>\n");
    TSupplierXMLFile::CreateDefaultInstance(tmp.Path().string());
    SupplierFileScope scope;
    c->SetTypOberList(otObflProfile);
    c->SetHersteller("ABC");
    c->Reload();
    struct Case {
        t1Oberfl value;
        const char* description;
    } cases[] = {
        {MakeSurfaceColor(1000, "K1"), "4711-K1"},  // colour combination: its sub-colour's order number
        {MakeSurfaceColor(150, "M1"), ""},          // a plain sub-colour shows "matt" as its description only
        {MakeSurfaceColor(150, ""), ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.value.art) + ";" + k.value.bez().Str());
        TTreeListItemBase* item = c->AddOberflHerst(k.value, "ABC");
        ASSERT_NE(item, nullptr);
        const TQuorColor* rec = nullptr;
        for (const auto& q : c->ColorList())
            if (q->Values().art == k.value.art && q->Values().bez().Str() == k.value.bez().Str()) rec = q.get();
        ASSERT_NE(rec, nullptr) << "recorded";
        EXPECT_EQ(rec->Name(), item->Caption());
        EXPECT_EQ(rec->Description(), k.description);
        EXPECT_EQ(rec->Description(), item->GetColText(1)) << "the order-number column";
    }
    EXPECT_EQ(c->FindKey(MakeSurfaceColor(150, "M1"), "ABC")->GetColText(2), "matt");
}

TEST_F(OberComboTest, ArticleColoursLeaveOutTheFixedListUnlessTheFirstIsType50) {
    WriteSuppliers();
    SupplierFileScope scope;
    services->articles["ABC1"] = {MakeSurfaceColor(150, ""), MakeSurfaceColor(oa_RAL, "9016")};
    services->articles["ABC2"] = {MakeSurfaceColor(50, ""), MakeSurfaceColor(150, "")};
    // Entries of the fixed list are found with an empty supplier key, supplier colours with their
    // supplier's, so the search for 150 passes ABC. The combo itself has had no supplier set up to
    // the loop; the key comes with the article's colours.
    auto has = [&](int16_t type, const std::string& herst = "") {
        return c->FindKey(MakeSurfaceColor(type, ""), herst) != nullptr;
    };
    c->SetTypOberList(otObflProfile);
    c->SetShowHerstellerSubFarben(true);
    struct Case {
        const char* article;
        bool show;
        bool colour150, raw50, fixedNcs;
    } cases[] = {
        {"ABC1", true, true, false, false},   // its own colours only
        {"ABC2", true, true, true, true},     // type 50 first: the fixed list too
        {"ABC1", false, false, false, true},  // supplier colours not shown
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.article) + (k.show ? " shown" : ""));
        c->SetShowHerstellerFarben(k.show);
        c->SetArtNummer(k.article);
        c->Reload();
        EXPECT_EQ(has(150, "ABC"), k.colour150);
        EXPECT_EQ(has(50), k.raw50);
        // The NCS entry stands for the whole fixed list here.
        EXPECT_EQ(has(oa_NCS), k.fixedNcs);
        if (k.colour150) {
            TTreeListItemBase* top = c->FindKey(MakeSurfaceColor(150, ""), "ABC");
            // The article names 150 without a code, and the sub-colour M1 still hangs below it,
            // since sub-colours were switched on before the loop.
            EXPECT_NE(c->FindKeyInItems(top->Children(), MakeSurfaceColor(150, "M1"), "ABC"), nullptr);
        }
    }
    // A stored sub-colour named by the colour's short description is found again.
    c->SetArtNummer("");
    c->SetHersteller("ABC");
    c->SetShowHerstellerFarben(true);
    c->Reload();
    // The stored code is "10", while the file has the sub-colour "Gold 10" below a colour with the
    // short description "Gold". ReFindKey bridges the two, and it also selects the item it finds.
    TTreeListItemBase* gold = c->ReFindKey(MakeSurfaceColor(190, "10"), "ABC");
    ASSERT_NE(gold, nullptr);
    EXPECT_EQ(TQuorWinGroupOberCombo::ItemKey(gold).Value.bez().Str(), "Gold 10");
    EXPECT_EQ(c->Selected(), gold);
    // A supplier colour of the RAL-info type with a RAL number: the RAL table's swatch.
    TTreeListItemBase* ral = c->AddOberflHerst(MakeSurfaceColor(200, "9016"), "ABC");
    ASSERT_NE(ral, nullptr);
    uint32_t colour = 0;
    bool framed = false;
    tRalEnt e;
    ASSERT_TRUE(FindRalEnt("9016", e));
    ASSERT_TRUE(c->SwatchColor(ral, colour, framed));
    EXPECT_TRUE(framed);
    EXPECT_EQ(colour, RalEntToColor(e));
}

TEST_F(OberComboTest, TypedNcsCodeIsStoredUpperCase) {
    c->SetTypOberList(otObflProfile);
    c->Reload();
    TTreeListItemBase* ncs = c->FindKey(MakeSurfaceColor(oa_NCS, ""), "");
    ASSERT_NE(ncs, nullptr);
    ASSERT_TRUE(c->IsTypedCodeItem(ncs));
    // A typed-code item takes its code from the edit, so selecting it changes the combo's style to
    // csDropDown, in which text can be entered.
    c->SetSelected(ncs);
    EXPECT_EQ(c->Style(), csDropDown);
    c->Edit()->SetFocus();
    // Backspace on the empty code: no selection any more.
    {
        // Character 8 is the text that goes with a backspace key. sendEvent hands the event
        // straight to the edit and returns when it has been handled.
        QKeyEvent e(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier, QString(QChar(8)));
        QApplication::sendEvent(c->Edit()->Handle(), &e);
    }
    EXPECT_EQ(c->Selected(), nullptr);
    c->SetSelected(ncs);
    for (char k : std::string("s2030y90r")) {
        // Qt numbers the digit keys and the letter keys in sequence, so the key code is an offset
        // from Key_0 or Key_A. The character goes along in lower case, which leaves the conversion
        // to upper case to the combo.
        QKeyEvent e(QEvent::KeyPress, std::isdigit(k) ? Qt::Key_0 + (k - '0') : Qt::Key_A + (std::toupper(k) - 'A'),
                    Qt::NoModifier, QString(QChar(k)));
        QApplication::sendEvent(c->Edit()->Handle(), &e);
    }
    // The code is stored as typed, without the space and the hyphen of "S 2030-Y90R". NcsTextToRGB
    // accepts both forms.
    EXPECT_EQ(c->Key().bez().Str(), "S2030Y90R");
    EXPECT_EQ(c->Text(), "S2030Y90R");
    EXPECT_EQ(c->Selected(), ncs) << "typing does not filter a typed-code item away";
    uint32_t colour = 0;
    bool framed = false;
    ASSERT_TRUE(c->SwatchColor(ncs, colour, framed));
    EXPECT_TRUE(framed);
    TNcsRGB rgb;
    ASSERT_TRUE(NcsTextToRGB("S2030Y90R", rgb));
    EXPECT_EQ(colour, rgb.Red | (rgb.Green << 8) | (rgb.Blue << 16u));
    // Back to a plain item: a drop-down list again.
    c->SetKey(MakeSurfaceColor(oa_RAL, "9016"));
    EXPECT_EQ(c->Style(), csDropDownList);
    EXPECT_EQ(c->Text(), "RAL 9016");
    c->DropUp(true);
}

TEST_F(OberComboTest, ScreenshotWithSwatchesAndTextures) {
    c->SetTypOberList(otObflProfile);
    c->SetHersteller("ABC");
    c->Reload();
    c->AddOberflHerst(GuidValue(oa_Lamination, Guid(0x11)), "ABC");
    c->AddOberflHerst(MakeSurfaceColor(oa_NCS, "S 2030-Y90R"), "");
    c->SetKey(MakeSurfaceColor(oa_NCS, "S 2030-Y90R"));
    c->DropDown();
    TQuorBaseTreeListComboDropdownWnd* w = c->GetDropDownWnd();
    ASSERT_NE(w, nullptr);
    TQuorTreeListview* t = c->Tree();
    // The timer is fired by hand, so the test does not have to wait for the preview.
    t->PreviewTimerFired();  // the tree's preview interval
    QApplication::processEvents();
    EXPECT_TRUE(c->Items()->GetItem(c->Items()->Count() - 1)->Expanded()) << "the only group opens";
    QImage drop = w->GrabImage();
    if (const char* dir = std::getenv("QUOR_TEST_ARTIFACTS")) {
        std::filesystem::create_directories(dir);
        QImage shot = form->GrabImage().convertToFormat(QImage::Format_RGB32);
        // The list and its preview are windows of their own, placed in screen coordinates.
        // Subtracting the screen position of the form's client corner puts them at the right place
        // in the form's picture.
        TPoint o = form->ClientToScreen({0, 0});
        QPainter p(&shot);
        p.drawImage(w->Left() - o.X, w->Top() - o.Y, drop);
        if (TForm* pf = w->PreviewForm(); pf && pf->Visible())
            p.drawImage(pf->Left() - o.X, pf->Top() - o.Y, pf->GrabImage());
        shot.save(QString::fromStdString(std::string(dir) + "/surface_combo_open.png"));
    }
    // The preview beside the window: the selected NCS colour, 100 x 50.
    ASSERT_NE(w->PreviewForm(), nullptr);
    EXPECT_TRUE(w->PreviewForm()->Visible());
    EXPECT_EQ(w->PreviewForm()->Width(), 100);
    EXPECT_EQ(w->PreviewForm()->Height(), 50);
    TNcsRGB ncs;
    ASSERT_TRUE(NcsTextToRGB("S 2030-Y90R", ncs));
    EXPECT_EQ(w->PreviewForm()->GrabImage().convertToFormat(QImage::Format_RGB32).pixel(5, 5),
              qRgb(ncs.Red, ncs.Green, ncs.Blue));
    // The pixels around the start of an item's caption cell, by colour.
    auto colours = [&](TTreeListItemBase* i) {
        std::map<QRgb, int> r;
        // Item rectangles are relative to the tree and the image to the whole window, hence the
        // added tree position. The strip starts 4 pixels left of the label, is 20 wide and as high
        // as the row, which gives room for a 12 x 12 square.
        TRect label = t->ItemDisplayRect(i, drLabel);
        TRect row = t->ItemDisplayRect(i, drBounds);
        for (int y = row.Top; y < row.Bottom; ++y)
            for (int x = label.Left - 4; x < label.Left + 16; ++x) ++r[drop.pixel(t->Left() + x, t->Top() + y)];
        return r;
    };
    TTreeListItemBase* oak = c->FindKey(GuidValue(oa_Lamination, Guid(0x11)), "ABC");
    TTreeListItemBase* ral1000 = c->FindKey(MakeSurfaceColor(oa_RAL, "1000"), "");
    ASSERT_NE(oak, nullptr);
    ASSERT_NE(ral1000, nullptr);
    ASSERT_GT(t->ItemDisplayRect(oak, drBounds).Height(), 0);
    tRalEnt e;
    ASSERT_TRUE(FindRalEnt("1000", e));
    // A 12 x 12 square: 10 x 10 inside in the RAL table's colour, its 44 frame pixels black.
    std::map<QRgb, int> ral = colours(ral1000);
    // operator[] yields 0 for a colour that does not occur, so a missing swatch fails as a wrong
    // count and needs no lookup of its own.
    EXPECT_EQ(ral[Q(RalEntToColor(e))], 100) << "RAL 1000 swatch";
    EXPECT_GE(ral[qRgb(0, 0, 0)], 44) << "its frame";
    // The texture's grain inside the oak's square.
    std::map<QRgb, int> grain = colours(oak);
    // Drawn one to one, ten rows hold three or four dark ones, which makes 30 or 40 dark pixels
    // and 70 or 60 light ones. The lower limits leave room for how the texture is placed.
    EXPECT_GT(grain[qRgb(90, 50, 20)], 20);
    EXPECT_GT(grain[qRgb(160, 110, 60)], 40);
    // A value without colour of its own gets no square.
    std::map<QRgb, int> plain = colours(c->FindKey(MakeSurfaceColor(12, ""), ""));
    EXPECT_EQ(plain[qRgb(0, 0, 0)], 0);
    c->DropUp(true);
}

// Coaters 1 (active) and 2 (inactive); groups 0x10 (coater 1), 0x11 (coater 1, inactive), 0x12
// (coater 2), 0x13 (a coater that is missing). Only colours of an active group of an active coater
// are offered; the others, and GUIDs without record, are remembered as inactive.
TEST_F(OberComboTest, CoaterColoursOfActiveCoatersOnlyTheRestKnownAsInactive) {
    // CoaterFilesScope gets the address of this object, so it must stay alive as long as the scope
    // does. Being declared first, it is destroyed after the scope.
    PagedCoaterColorFiles files;
    auto coater = [&](uint8_t n, const char* name, bool inactive) {
        tStOberflaechenBeschichter b{};
        b.GUID = Guid(n);
        b.Kurzname.Assign(name);
        b.Inaktiv = inactive;
        files.Coaters.insert_or_assign(b.GUID, b);
    };
    auto group = [&](uint8_t n, uint8_t coaterNr, bool inactive) {
        tStOberflaechenFarbgruppe g{};
        g.GUID = Guid(n);
        g.BeschichterGUID = Guid(coaterNr);
        g.Inaktiv = inactive;
        files.Groups.insert_or_assign(g.GUID, g);
    };
    auto colour = [&](uint8_t n, uint8_t groupNr, bool inactive) {
        tStOberflaechenFarbe f{};
        f.GUID = Guid(n);
        f.FGrpGUID = Guid(groupNr);
        f.Inaktiv = inactive;
        files.Colors.insert_or_assign(f.GUID, f);
    };
    coater(1, "Pulver AG", false);
    coater(2, "Alt GmbH", true);
    group(0x10, 1, false);
    group(0x11, 1, true);
    group(0x12, 2, false);
    group(0x13, 9, false);
    colour(0x20, 0x10, false);
    // Each refused colour fails at a different place: 0x21 is inactive itself, 0x22 has an
    // inactive group, 0x23 an inactive coater, 0x24 a missing coater and 0x25 the missing group
    // 0x19. 0x20 and 0x26 pass.
    colour(0x21, 0x10, true);
    colour(0x22, 0x11, false);
    colour(0x26, 0x10, false);
    colour(0x23, 0x12, false);
    colour(0x24, 0x13, false);
    colour(0x25, 0x19, false);
    // 0x27 is in the order but has no colour record. Loading skips it as an offer and still
    // remembers it as inactive.
    files.Order = {Guid(0x20), Guid(0x21), Guid(0x22), Guid(0x26), Guid(0x23), Guid(0x24), Guid(0x25), Guid(0x27)};
    CoaterFilesScope scope(&files);
    // The cache is emptied once the new files are in place, so that no colour looked up from
    // earlier data answers in this test.
    TCoaterColorAccess::ClearBeschichterFarbeCache();
    TCoaterColorSelections sel;
    c->SetCoaterColorSelections(&sel);
    c->SetTypOberList(otObflProfile);
    c->Reload();

    // The result is keyed by D1, the number given to Guid. An empty caption means that the item
    // stands at the top level, outside a group.
    auto coaterItems = [&] {
        std::map<uint32_t, std::string> r;  // colour -> caption of its group
        c->Items()->WalkPreOrder([&](TTreeListItemBase* i) {
            t1Oberfl v = TQuorWinGroupOberCombo::ItemKey(i).Value;
            if (!TQuorWinGroupOberCombo::IsGroupItem(i) && v.art == oa_Coater)
                r[v.id().D1] = i->Parent()->Owner() ? i->Parent()->Owner()->Caption() : "";
            return TTreeListItemsBase::TWalk::Continue;
        });
        return r;
    };
    EXPECT_EQ(coaterItems(), (std::map<uint32_t, std::string>{{0x20, "Pulver AG"}, {0x26, "Pulver AG"}}));
    for (uint8_t n : {0x21, 0x22, 0x23, 0x24, 0x25, 0x27}) EXPECT_TRUE(c->IsInactiveCoaterColor(Guid(n))) << n;
    EXPECT_FALSE(c->IsInactiveCoaterColor(Guid(0x20)));
    // Loading again adds nothing twice.
    c->LoadCoaterColors();
    EXPECT_EQ(coaterItems().size(), 2u);

    // An inactive colour is still found for a stored value; an unknown one is not.
    TTreeListItemBase* old = c->ReFindKey(GuidValue(oa_Coater, Guid(0x22)), "");
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(c->Selected(), old);
    EXPECT_EQ(c->ReFindKey(GuidValue(oa_Coater, Guid(0x55)), ""), nullptr);

    // Without all-RAL loading the coater groups go with their colours.
    c->SetAlleRal(false);
    // The offered colours 0x20 and 0x26 go away with their group. 0x22 came in through ReFindKey
    // for a stored value, stands outside a group and therefore stays.
    EXPECT_EQ(coaterItems(), (std::map<uint32_t, std::string>{{0x22, ""}}));
    bool anyGroup = false;
    for (TTreeListItemBase* i : *c->Items()) anyGroup |= TQuorWinGroupOberCombo::IsGroupItem(i);
    EXPECT_FALSE(anyGroup);
}

// Before any item is selected the edit takes 16 characters and the tree's edit action picks.
TEST_F(OberComboTest, EditActionAndTextLengthFromConstruction) {
    // Neither Reload nor a selection follows, so the values checked are those the constructor has
    // set.
    auto* fresh = new TQuorWinGroupOberCombo(form.get());  // the form owns it
    EXPECT_EQ(fresh->Tree()->ActionCaptionGet(lva_Edit), "Auswählen");
    EXPECT_EQ(fresh->Edit()->MaxLength(), 16);
}

TEST_F(OberComboTest, FilterPanelWhileTheTextDoesNotFilterAndAltFMovesBetweenTheEdits) {
    EXPECT_FALSE(c->HasBottomCont(c->FilterPanel())) << "the text filters: no panel";
    // Once the combo's own text no longer filters, a separate filter edit takes over, and its
    // panel is put in at the bottom of the list window.
    c->SetFilterList(false);
    ASSERT_TRUE(c->HasBottomCont(c->FilterPanel()));
    EXPECT_EQ(c->FilterEdit()->Title(), "Filter:");
    EXPECT_EQ(c->FilterPanel()->Height(), c->FilterEdit()->Height() + 5);
    c->SetTypOberList(otObflProfile);
    // The event goes straight to the given control. processEvents then lets posted events take
    // effect, so that opening the list and moving the focus are finished before the checks.
    auto altF = [](TWinControl* target) {
        QKeyEvent e(QEvent::KeyPress, Qt::Key_F, Qt::AltModifier, QString("f"));
        QApplication::sendEvent(target->Handle(), &e);
        QApplication::processEvents();
    };
    c->Edit()->SetFocus();
    altF(c->Edit());
    ASSERT_TRUE(c->DroppedDown()) << "Alt+F drops the list down";
    EXPECT_TRUE(c->FilterEdit()->Focused());
    c->FilterEdit()->SetText("9016");
    std::vector<std::string> shown;
    c->Items()->WalkPreOrder([&](TTreeListItemBase* i) {
        // Filtering hides items and leaves them in the tree, so the walk still reaches them and
        // Visible() has to be asked. Group rows are skipped because their captions need not
        // contain the filter text.
        if (i->Visible() && !TQuorWinGroupOberCombo::IsGroupItem(i)) shown.push_back(i->Caption());
        return TTreeListItemsBase::TWalk::Continue;
    });
    ASSERT_FALSE(shown.empty());
    for (const std::string& caption : shown) EXPECT_NE(caption.find("9016"), std::string::npos) << caption;
    altF(c->FilterEdit());
    EXPECT_TRUE(c->Edit()->Focused()) << "and back to the combo's edit";
    c->DropUp(true);
    c->SetFilterList(true);
    EXPECT_FALSE(c->HasBottomCont(c->FilterPanel()));
}

TEST_F(OberComboTest, OnlyALaminatedSuppliersColoursAskForTheDetailedText) {
    // Both suppliers have a colour 150, so type and code are the same in both calls.
    // IsLaminatedSupplier is what makes LAM ask for the detailed text.
    tmp.Write("supplier.xml",
              "<Suppliers>\n"
              "<Supplier Key=\"ABC\" KeyMime=\"QUJD\" ShortName=\"Abc\"><Colors>"
              "<Color ColorNumber=\"150\" Description=\"Weiss\"/></Colors></Supplier>\n"
              "<Supplier Key=\"LAM\" KeyMime=\"TEFN\" ShortName=\"Lam\" IsLaminatedSupplier=\"1\"><Colors>"
              "<Color ColorNumber=\"150\" Description=\"Eiche\"/></Colors></Supplier>\n"
              "</Suppliers>\n");
    TSupplierXMLFile::CreateDefaultInstance(tmp.Path().string());
    SupplierFileScope scope;
    // This list kind offers no supplier colours by itself, so the items come from the
    // AddOberflHerst calls below.
    c->SetTypOberList(otObflNix);
    c->Reload();
    for (const auto& [key, detailed] : {std::pair<std::string, bool>{"ABC", false}, {"LAM", true}}) {
        services->detailedTexts.clear();
        ASSERT_NE(c->AddOberflHerst(MakeSurfaceColor(150, ""), key), nullptr) << key;
        ASSERT_FALSE(services->detailedTexts.empty()) << key;
        EXPECT_EQ(services->detailedTexts.back(), std::make_pair(key, detailed));
    }
}

TEST_F(OberComboTest, RalPreviewNamesTheColourOnlyInAGermanProgram) {
    c->SetTypOberList(otObflProfile);
    c->Reload();
    TTreeListItemBase* black = c->FindKey(MakeSurfaceColor(oa_RAL, "9005"), "");
    ASSERT_NE(black, nullptr);
    // The program language is global, so it is saved here and put back after the last drawing.
    const tLanguageEnum saved = ProgramLanguage;
    // Draws the preview in the given language and counts the pixels with a grey value above 200.
    // RAL 9005 is a black, so its plain area adds nothing and what is counted is the lettering.
    auto whitePixels = [&](tLanguageEnum language) {
        ProgramLanguage = language;
        TBitmap preview(100, 50);
        EXPECT_TRUE(c->DrawPreview(black, preview));
        int white = 0;
        const QImage img = preview.ToImage().convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) white += qGray(img.pixel(x, y)) > 200;
        return white;
    };
    EXPECT_GT(whitePixels(lg_Deutsch), 0) << "the name in white on the dark colour";
    EXPECT_EQ(whitePixels(lg_Englisch), 0);
    ProgramLanguage = saved;
}

}  // namespace
}  // namespace quor::test
