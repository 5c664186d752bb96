/*
 * Tests how surface colours become texts, RGB values, sub-colours and order numbers, and which
 * suppliers may be used. Most tests run on a fixture that writes a small supplier file, opens it
 * as the shared instance and installs a fake lamination-colour file. The expected values come from
 * that XML, so a change to it can affect several tests at once. Supplier file, lamination file,
 * checks, services, program language and company settings are process-wide, so the tests set them
 * up and put them back in a fixed order.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "SupplierTestFakes.h"
#include "SupplierXmlHelpers.h"
#include "articles/Articles.Services.h"
#include "articles/SurfaceValue.h"
#include "base/Basics.Languages.h"
#include "base/Basics.h"
#include "files/multicompany.types.h"
#include "support/TempDir.h"
#include "suppliers/Supplier.Constants.h"
#include "suppliers/SupplierChecks.h"
#include "suppliers/SupplierSubColorResolution.h"
#include "suppliers/Suppliers.Services.h"
#include "suppliers/SurfaceColorTexts.h"

using namespace quor;
using namespace quor::test;

namespace {

// These GUIDs link the XML with the selections built in the tests. The body and surface GUIDs each
// have an order-number rule in the file, while the gasket GUID occurs only in sub-colours.
constexpr const char* kBody = "{B0000000-0000-0000-0000-000000000001}";
constexpr const char* kGasket = "{6A000000-0000-0000-0000-000000000002}";
constexpr const char* kSurface = "{5F000000-0000-0000-0000-000000000003}";

// Colours 150 and 1200 both hold a sub-colour with the same body, gasket and outer decor, so a
// lookup by combination has to choose between them. Colour 170 has two sub-colours whose names
// differ only by a space. Colour 1001 serves as the fallback: supplier ABC has it with a
// sub-colour, NOC without one.
const std::string kSuppliers = std::string(
    "<Suppliers>\n"
    "<Supplier Key=\"ABC\" KeyMime=\"QUJD\" ShortName=\"Abc\" IsLaminatedSupplier=\"1\">\n"
    "<Colors>\n"
    "<Color ColorNumber=\"150\" ShortDescription=\"Weiss\" Description=\"Verkehrsweiss\" ColorType=\"3\" "
    "RGBColor=\"11189196\" RGBColorValid=\"1\">"
    "<SubColors><SubColor ColorName=\"M1\" ColorType=\"150\" Description=\"matt\" RGBColor=\"255\" RGBColorValid=\"1\"/>"
    "<SubColor ColorName=\"Same\" Body=\"") + kBody + "\" Gasket=\"" + kGasket + "\" DecorOutside=\"1234\"/>"
    "</SubColors></Color>\n"
    "<Color ColorNumber=\"160\" Description=\"Lang\" Extension=\"E160\"/>\n"
    "<Color ColorNumber=\"170\" ShortDescription=\"Gold\" SubColsWithoutClass=\"1\"><SubColors>"
    "<SubColor ColorName=\"Gold 10\" ColorType=\"170\" Description=\"eins\"/>"
    "<SubColor ColorName=\"Gold10\" ColorType=\"170\" Description=\"zwei\"/></SubColors></Color>\n"
    "<Color ColorNumber=\"1200\" ShortDescription=\"Dekor\"><SubColors>"
    "<SubColor ColorName=\"D1\" Description=\"Eiche hell\"/>"
    "<SubColor ColorName=\"Eiche\" ColorType=\"1200\" Body=\"" + kBody + "\" Gasket=\"" + kGasket +
    "\" DecorOutside=\"1234\"/></SubColors></Color>\n"
    "<Color ColorNumber=\"1001\" ShortDescription=\"Frei\"><SubColors><SubColor ColorName=\"F\" ColorType=\"1001\"/>"
    "</SubColors></Color>\n"
    "</Colors>\n"
    "<OrderNumberGeneration>"
    "<BodyOrderNumbers><BodyOrderNumber GUID=\"" + kBody + "\" Body=\"1\" Alias=\"Kern\" Color=\"4660\" "
    "OrderNumber=\"01\"/></BodyOrderNumbers>"
    "<SurfaceOrderNumbers><SurfaceOrderNumber SurfaceID=\"1234\" Alias=\"Eiche\" Color=\"99\" OrderNumber=\"A7\" "
    "GUID=\"" + kSurface + "\"/></SurfaceOrderNumbers>"
    "</OrderNumberGeneration>\n"
    "</Supplier>\n"
    "<Supplier Key=\"SCT\" KeyMime=\"U0NU\"><Colors><Color ColorNumber=\"180\" ShortDescription=\"49\"/></Colors>"
    "</Supplier>\n"
    "<Supplier Key=\"STA\" KeyMime=\"U1RB\" IsStandalone=\"1\"/>\n"
    "<Supplier Key=\"HID\" KeyMime=\"SElE\" IsStandalone=\"1\" IsHidden=\"1\"/>\n"
    "<Supplier Key=\"XYZ\" KeyMime=\"WFla\"/>\n"
    "<Supplier Key=\"NOC\" KeyMime=\"Tk9D\"><Colors><Color ColorNumber=\"1001\"/></Colors></Supplier>\n"
    "</Suppliers>\n";

// Gives each test a fresh supplier file and cleared supplier checks. A test that needs the checks
// or the article services has to initialise them itself.
struct WithSuppliers : ::testing::Test {
    WithSuppliers() : scope(&lamination) {
        tmp.Write("supplier.xml", kSuppliers);
        TSupplierXMLFile::CreateDefaultInstance(tmp.Path().string());
        TCoaterColorAccess::InitializeResources();
        // Number 1234 is the SurfaceID of the surface rule and the DecorOutside of the
        // sub-colours, so this record connects the two.
        lamination.Add(1234, 1, 3, "Eiche");
        ClearSupplierChecks();
    }
    ~WithSuppliers() override {
        // Some tests have already destroyed the shared instance when this runs, so the call has to
        // tolerate being repeated.
        TSupplierXMLFile::DestroyDefaultInstance();
        ClearSupplierChecks();
    }
    TempDir tmp;
    FakeLaminationColorFile lamination;
    // Declared after the fake file so that it is destroyed first: the previous file is installed
    // again before the fake goes away.
    LaminationFileScope scope;
};

// For a lamination the GUID carries the choice. It may be a marker, the GUID of an order-number
// rule or the ID of a selection, and the other fields stay zero.
t1Oberfl Lamination(const TGUID& g) {
    t1Oberfl v{};
    v.art = oa_Lamination;
    v.Setid(g);
    return v;
}

// Shortens the calls below by fixing the third and the last argument. Tests vary only the detailed
// text and the use of the extension.
std::string Text(const std::string& key, const t1Oberfl& v, bool detailed = false, bool useExtension = false) {
    return GetSurfaceColorText(key, v, false, detailed, useExtension, true);
}

}  // namespace

TEST(SurfaceTypeText, EveryCode) {
    PagedCoaterColorFiles files;
    tStOberflaechenFarbe c{};
    c.GUID = G(0x501);
    c.Bezeichnung.Assign("Tiefschwarz");
    c.Glanzgrad.Assign("matt");
    files.Colors.insert_or_assign(G(0x501), c);
    // Comes after the records are filled and is destroyed before them, so the installed pointer
    // stays valid for the whole test.
    CoaterFilesScope scope(&files);
    t1Oberfl coater{};
    coater.art = oa_Coater;
    coater.Setid(G(0x501));
    t1Oberfl unknownCoater = coater;
    // This GUID is not among the colours, so the search answers null and the text for an unknown
    // coater colour is expected.
    unknownCoater.Setid(G(0x5FF));

    struct Case {
        t1Oberfl value;
        const char* expected;
    };
    // Types 7 and 8 change their form with the code: type 7 alone is "painted", with code X1 it
    // becomes "p:X1". Types 4 and 53 both write RAL in front of the code.
    const Case cases[] = {
        {MakeSurfaceColor(0, ""), ""}, {MakeSurfaceColor(1, ""), "ROH"}, {MakeSurfaceColor(17, ""), "ROH"},
        {MakeSurfaceColor(2, ""), "EV1"}, {MakeSurfaceColor(3, ""), "C34"}, {MakeSurfaceColor(4, ""), "RAL"},
        {MakeSurfaceColor(4, "9016"), "RAL 9016"}, {MakeSurfaceColor(53, "7016"), "RAL 7016"},
        {MakeSurfaceColor(5, ""), "E2"}, {MakeSurfaceColor(6, "frei"), "frei"}, {MakeSurfaceColor(7, ""), "painted"},
        {MakeSurfaceColor(7, "X1"), "p:X1"}, {MakeSurfaceColor(8, ""), "anodized"}, {MakeSurfaceColor(8, "X2"), "a:X2"},
        {MakeSurfaceColor(9, ""), "NCS"}, {MakeSurfaceColor(9, "S 0500-N"), "NCS S 0500-N"},
        {MakeSurfaceColor(10, ""), "E2/EV1"}, {MakeSurfaceColor(11, ""), "E2/C34"}, {MakeSurfaceColor(12, ""), "E6/EV1"},
        {MakeSurfaceColor(13, ""), "E6/C34"}, {MakeSurfaceColor(14, ""), "keine"},
        {MakeSurfaceColor(15, ""), "?? 15"}, {MakeSurfaceColor(16, ""), "<wie Projekt>"},
        {coater, "Tiefschwarz"}, {unknownCoater, "Unbekannte Beschichterfarbe"},
        {MakeSurfaceColor(19, ""), "?? 19"},
        {MakeSurfaceColor(20, ""), "Alle m\xC2\xB2 Profilfarben"}, {MakeSurfaceColor(22, ""), "Alle m\xC2\xB2 Profilfarben"},
        {MakeSurfaceColor(50, ""), "Ohne"}, {MakeSurfaceColor(51, ""), "EV1 silberfarben"},
        {MakeSurfaceColor(52, ""), "DB dunkelbronze"}, {MakeSurfaceColor(54, ""), "Edelstahl"},
        {MakeSurfaceColor(55, ""), "Schwarz"}, {MakeSurfaceColor(56, ""), "silberfarben"},
        {MakeSurfaceColor(57, ""), "Dunkelbraun"}, {MakeSurfaceColor(58, ""), "Roh Eloxal"},
        {MakeSurfaceColor(59, ""), "Roh Beschichtung"}, {MakeSurfaceColor(60, ""), "Verzinkt"},
        {MakeSurfaceColor(61, ""), "Sonder"}, {MakeSurfaceColor(62, ""), "Messing"},
        {MakeSurfaceColor(63, ""), "goldfarben"}, {MakeSurfaceColor(64, ""), "Weiss"}, {MakeSurfaceColor(65, ""), "Grau"},
        {MakeSurfaceColor(66, ""), "Bernstein"}, {MakeSurfaceColor(67, ""), "Satiniert"},
        {MakeSurfaceColor(68, ""), "bronzefarben"}, {MakeSurfaceColor(69, ""), "chromfarben"},
        {MakeSurfaceColor(70, ""), "Verchromt"}, {MakeSurfaceColor(71, ""), "Vernickelt"},
        {MakeSurfaceColor(72, ""), "Edelstahl-Effekt"}, {MakeSurfaceColor(73, ""), "Anolok"},
        {MakeSurfaceColor(74, ""), "Paint"}, {MakeSurfaceColor(75, ""), "Braun"},
        {MakeSurfaceColor(76, ""), "EV2 neusilberfarben"}, {MakeSurfaceColor(77, ""), "EV3 messingfarben"},
        {MakeSurfaceColor(78, ""), "C31 edelstahlfarbig"}, {MakeSurfaceColor(79, ""), "C32 hellbronze"},
        {MakeSurfaceColor(80, ""), "C33 mittelbronze"}, {MakeSurfaceColor(81, ""), "C35 schwarz"},
        {MakeSurfaceColor(82, ""), "Messing br\xC3\xBCniert"}, {MakeSurfaceColor(83, ""), "Bronze"},
        {MakeSurfaceColor(84, ""), "C34 dunkelbronze"}, {MakeSurfaceColor(85, ""), "Dichtungsrahmen"},
        {MakeSurfaceColor(86, ""), "?? 86"}, {MakeSurfaceColor(150, ""), "?? 150"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetSurfaceTypeText(c.value, true, false), c.expected) << "type " << c.value.art;
    // The detailed form adds the gloss level after a comma. The table above asks for the short
    // form, where the same colour is only "Tiefschwarz".
    const std::string detailed = GetSurfaceTypeText(coater, false, true);
    EXPECT_EQ(detailed, "Tiefschwarz, matt");
}

TEST_F(WithSuppliers, SurfaceColorTextCases) {
    struct Case {
        const char* name;
        const char* key;
        t1Oberfl value;
        bool detailed, useExtension;
        const char* expected;
    };
    const Case cases[] = {
        {"short description", "ABC", MakeSurfaceColor(150, ""), false, false, "Weiss"},
        {"detailed description", "ABC", MakeSurfaceColor(150, ""), true, false, "Verkehrsweiss"},
        {"extension", "ABC", MakeSurfaceColor(160, ""), false, true, "E160"},
        {"no extension asked", "ABC", MakeSurfaceColor(160, ""), false, false, "Lang"},
        {"code alone without class", "ABC", MakeSurfaceColor(170, "X1"), false, false, "X1"},
        {"sub-colour description", "ABC", MakeSurfaceColor(150, "M1"), true, false, "Weiss M1 matt"},
        {"combination shows the sub-colour only", "ABC", MakeSurfaceColor(1200, "D1"), true, false, "Eiche hell"},
        {"suppressed by the table", "SCT", MakeSurfaceColor(180, "FS12"),
         false, false, "FS12"},
        {"not suppressed", "SCT", MakeSurfaceColor(180, "XY"), false, false,
         "49 XY"},
        {"unknown supplier", "QQQ", MakeSurfaceColor(150, ""), false, false, "?? 150"},
        {"no key", "", MakeSurfaceColor(19, ""), false, false, "?? 19"},
        {"all colours", "ABC", MakeSurfaceColor(21, ""), false, false, "Alle m\xC2\xB2 Profilfarben"},
        {"all colours detailed", "ABC", MakeSurfaceColor(21, ""), true, false, "Typ: RAL"},
        {"base-element marker", "ABC", Lamination(cLaminationBaseElementMarker), false, false, "wie Grundelement"},
        {"position marker", "ABC", Lamination(cLaminationPositionMarker), false, false, "wie Position"},
        {"body rule", "ABC", Lamination(TGUID::Parse(kBody)), false, false, "Kern"},
        {"surface rule", "ABC", Lamination(TGUID::Parse(kSurface)), false, false, "Eiche"},
        {"lamination without supplier", "QQQ", Lamination(TGUID::Parse(kBody)), false, false, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Text(c.key, c.value, c.detailed, c.useExtension), c.expected) << c.name;
    // This variant accepts a longer text that begins with the supplier key, here in lower case,
    // and still has to find supplier ABC.
    EXPECT_EQ(GetSurfaceColorTextForKey("abc4711", MakeSurfaceColor(150, ""), false, false, false, true), "Weiss");
}

// Selection a names b as its body, b names a as its body and itself as its gasket. Following these
// links without a stop would never end. From either side the text is made of a's own parts:
// "4;9016" gives RAL 9016, and the surface GUID gives the alias Eiche.
TEST_F(WithSuppliers, LaminationSelectionsThatNameEachOtherTerminate) {
    TCoaterColorSelections set;
    TCoaterColor& a = set.AddNewColor();
    // The reference to the first selection is used after the second was added, so the collection
    // must not move its elements when it grows.
    TCoaterColor& b = set.AddNewColor();
    a.Extras().Add(cExtraKindBody, b.ID().ToString());
    a.Extras().Add(cExtraKindSurfaceText, "4;9016");
    a.Extras().Add(cExtraKindDecorOutside, kSurface);
    b.Extras().Add(cExtraKindBody, a.ID().ToString());
    b.Extras().Add(cExtraKindGasket, b.ID().ToString());
    EXPECT_EQ(Text("ABC", Lamination(a.ID())), "RAL 9016, Eiche");
    EXPECT_EQ(Text("ABC", Lamination(b.ID())), "RAL 9016, Eiche");
}

// Follows the RGB value through its sources: fixed values for standard surfaces, the order-number
// rules for laminations, then the supplier's colours and sub-colours.
TEST_F(WithSuppliers, PaintColoursAndRalNames) {
    int32_t rgb = -1;
    EXPECT_TRUE(GetSurfaceColorRGB("anything", MakeSurfaceColor(2, ""), rgb));
    // The first component sits in the lowest byte: 230 + 238 * 256 + 234 * 65536 = 15396582.
    EXPECT_EQ(rgb, 230 | (238 << 8) | (234 << 16));
    EXPECT_TRUE(GetSurfaceColorRGB("", MakeSurfaceColor(13, ""), rgb));
    EXPECT_EQ(rgb, 126 | (99 << 8) | (64 << 16));
    EXPECT_FALSE(GetSurfaceColorRGB("", Lamination(G(1)), rgb));
    // A failed lookup also resets the output to 0, so the caller does not keep the colour of the
    // call before.
    EXPECT_EQ(rgb, 0);
    EXPECT_TRUE(GetSurfaceColorRGB("ABC1", Lamination(TGUID::Parse(kBody)), rgb));
    EXPECT_EQ(rgb, 4660);
    EXPECT_TRUE(GetSurfaceColorRGB("ABC1", Lamination(TGUID::Parse(kSurface)), rgb));  // structure 3: a surface
    EXPECT_EQ(rgb, 99);
    EXPECT_TRUE(GetSurfaceColorRGB("ABC1", MakeSurfaceColor(150, ""), rgb));
    EXPECT_EQ(rgb, 11189196);
    // The sub-colour's own valid RGB value, 255, takes precedence over the 11189196 of colour 150.
    EXPECT_TRUE(GetSurfaceColorRGB("ABC1", MakeSurfaceColor(150, "M1"), rgb));
    EXPECT_EQ(rgb, 255);
    EXPECT_TRUE(GetSurfaceColorRGB("", MakeSurfaceColor(4, "9016"), rgb));
    // Colour 150 carries ColorType 3 in the file, colour 160 has no ColorType at all.
    EXPECT_TRUE(IsRalSurfaceColor("ABC1", MakeSurfaceColor(150, "")));
    EXPECT_FALSE(IsRalSurfaceColor("ABC1", MakeSurfaceColor(160, "")));

    // The program language is global. Only EXPECT checks stand between here and the restore, so a
    // failing check cannot skip it.
    const tLanguageEnum old = ProgramLanguage;
    ProgramLanguage = lg_Deutsch;
    EXPECT_EQ(GetRalColorName(MakeSurfaceColor(12, "")), "Natur, gebeizt");
    ProgramLanguage = lg_Englisch;
    EXPECT_EQ(GetRalColorName(MakeSurfaceColor(12, "")), "");
    ProgramLanguage = old;
    EXPECT_EQ(GetRalColorName(MakeSurfaceColor(6, "x")), "");
}

// Resolves sub-colours in two ways, by supplier colour and code and by the parts of a lamination
// selection, and then runs the failing cases through one table.
TEST_F(WithSuppliers, SubColourResolution) {
    // Colour 170 is called Gold and has the sub-colours "Gold 10" and "Gold10", so the code 10 has
    // to be matched together with the colour's name. The type stays 170.
    t1Oberfl gold = MakeSurfaceColor(170, "10");
    EXPECT_TRUE(ResolveSupplierSubColor("ABC", gold));
    EXPECT_EQ(gold.art, 170);
    t1Oberfl white = MakeSurfaceColor(150, "M1");
    EXPECT_FALSE(ResolveSupplierSubColor("ABC", white));  // no SubColsWithoutClass
    EXPECT_FALSE(ResolveSupplierSubColor("QQQ", gold));

    TCoaterColorSelections set;
    TCoaterColor& sel = set.AddNewColor();
    sel.Extras().Add(cExtraKindBody, kBody);
    sel.Extras().Add(cExtraKindGasket, kGasket);
    // The surface GUID leads through its order-number rule to SurfaceID 1234, the DecorOutside
    // value of the matching sub-colours.
    sel.Extras().Add(cExtraKindDecorOutside, kSurface);
    ISupplierSubColor sub;
    // An ASSERT, because the next check dereferences the result.
    ASSERT_TRUE(FindLaminationSubColor(sel.ID(), "ABC", sub));
    EXPECT_EQ(sub->GetColorName(), "Eiche");  // the combination 1200, not colour 150
    int16_t number = 0;
    EXPECT_TRUE(GetLaminationSubColorNumber(sel.ID(), "ABC", number));
    EXPECT_EQ(number, 1200);
    EXPECT_EQ(GetSupplierColorOrDefault(TSupplierXMLFile::DefaultInstance()->GetSupplier("ABC", false),
                                        Lamination(sel.ID()))->GetColorNumber(), 1200);

    TCoaterColor& plain = set.AddNewColor();  // no extras: only the fallback of colour 1001
    // A supplier that the file lacks is the file's not-found error, also on the order-number path,
    // which would otherwise hand out the number without its sub-colour; never a fatal report.
    // Colour 1001 without sub-colours and an unknown selection answer false.
    std::vector<std::string> fatal;
    // The handler keeps a reference to the local list, so the previous one must be put back before
    // the test ends. An ASSERT between here and the restore could leave early with the handler
    // still installed.
    auto previous = SetFatalErrorHandler(
        [&](const std::string& m, const std::string&, const std::exception*) { fatal.push_back(m); });
    // The supplier object is ABC in both rows, and only the key at the start of the pattern
    // differs. In "ABC4711%BO" the body's order number 01 replaces %BO and gives ABC471101. The
    // pattern with QQQ has to fail although it is called on an existing supplier.
    auto orderNumber = [&](const TGUID& g, const char* pattern) {
        ISupplier abc = TSupplierXMLFile::DefaultInstance()->GetSupplier("ABC", false);
        return abc->ResolveOrderNumberFully(Lamination(g), pattern, nullptr, 0);
    };
    enum Outcome { Found, NotFound, SupplierMissing };
    struct Row {
        const char* name;
        std::function<bool()> call;
        Outcome outcome;
        const char* subName;  // the sub-colour afterwards: its name, "" for none, null when not asked
        int16_t number;       // the colour number afterwards; -1 when not asked
    } rows[] = {
        {"fallback of colour 1001", [&] { return FindLaminationSubColor(plain.ID(), "ABC", sub); }, Found, "F", -1},
        {"1001 without sub-colours", [&] { return FindLaminationSubColor(plain.ID(), "NOC", sub); }, NotFound, "", -1},
        {"unknown selection", [&] { return GetLaminationSubColorNumber(G(0x77), "ABC", number); }, NotFound, nullptr, 0},
        {"unknown selection, missing supplier", [&] { return FindLaminationSubColor(G(0x77), "QQQ", sub); }, NotFound,
         "", -1},
        {"lamination, missing supplier", [&] { return FindLaminationSubColor(plain.ID(), "QQQ", sub); },
         SupplierMissing, "", -1},
        {"lamination, no supplier key", [&] { return FindLaminationSubColor(plain.ID(), "", sub); }, SupplierMissing,
         "", -1},
        {"number, missing supplier", [&] { return GetLaminationSubColorNumber(sel.ID(), "qqq9", number); },
         SupplierMissing, nullptr, 0},
        {"by numbers",
         [&] { return FindSupplierSubColorByNumbers(TGUID::Parse(kBody), 0, 1234, true, sub, "ABC", TGUID::Parse(kGasket)); },
         Found, "Eiche", -1},
        {"by numbers, missing supplier",
         [&] { return FindSupplierSubColorByNumbers(TGUID::Parse(kBody), 0, 1234, true, sub, "QQQ", TGUID::Parse(kGasket)); },
         SupplierMissing, "", -1},
        {"order number", [&] { return orderNumber(sel.ID(), "ABC4711%BO") == "ABC471101"; }, Found, nullptr, -1},
        {"order number, missing supplier", [&] { return !orderNumber(sel.ID(), "QQQ4711%BO").empty(); },
         SupplierMissing, nullptr, -1},
    };
    for (const auto& row : rows) {
        // Starts each row with a non-null sub-colour and the number -1, so the checks below can
        // tell an output that the call cleared from one it left alone.
        sub = std::make_shared<TSupplierSubColor>();
        number = -1;
        fatal.clear();
        if (row.outcome == SupplierMissing) {
            try {
                row.call();
                // Reached only when the call returns normally, which for a missing supplier is
                // itself the failure.
                ADD_FAILURE() << row.name << ": no error";
            } catch (const TFatalException& e) {
                ADD_FAILURE() << row.name << ": fatal " << e.Message();
            } catch (const Exception& e) {
                // The error has to name the supplier file, which tells the not-found error from an
                // unrelated exception.
                EXPECT_NE(e.Message().find("supplier.xml"), std::string::npos) << row.name << ": " << e.Message();
            }
        } else {
            EXPECT_EQ(row.call(), row.outcome == Found) << row.name;
        }
        if (row.subName) {
            EXPECT_EQ(sub ? sub->GetColorName() : "", row.subName) << row.name;
            // An empty name alone could also come from an existing object without a name, so the
            // pointer itself is checked as well.
            EXPECT_EQ(static_cast<bool>(sub), *row.subName != 0) << row.name;
        }
        // Rows that ask for a number expect 0 after a failure, including those that end in an
        // exception, so the output must be reset before the error is thrown.
        EXPECT_EQ(number, row.number) << row.name;
        EXPECT_TRUE(fatal.empty()) << row.name;
    }
    // Without a shared supplier file no supplier is found either.
    TSupplierXMLFile::DestroyDefaultInstance();
    EXPECT_THROW(FindLaminationSubColor(sel.ID(), "ABC", sub), Exception);
    EXPECT_TRUE(fatal.empty());
    // Has to run while the list of messages still exists, as the test's handler writes into it.
    SetFatalErrorHandler(previous);
}

// Covers the rules for combining a base supplier with another one, then exclusion by company, and
// last the behaviour without a supplier file.
TEST_F(WithSuppliers, SupplierChecks) {
    // The fixture leaves the checks cleared, so they are installed here. The hook tested further
    // down is expected to be set after this call.
    InitSupplierChecks();
    struct Case {
        bool allowOther;
        const char* base;
        const char* key;
        bool expected;
    };
    // Without permission for other suppliers, ABC accepts itself but not XYZ. STA is standalone in
    // the file and accepts XYZ all the same, while HID is standalone but hidden and is refused
    // even for itself. With the permission, even NEW, a base missing from the file, accepts XYZ.
    const Case cases[] = {
        {false, "", "nul", false}, {false, "", "ABC", true},  {false, "ABC", "ABC", true}, {false, "HID", "HID", false},
        {false, "STA", "XYZ", true}, {false, "ABC", "XYZ", false}, {true, "ABC", "XYZ", true},
        {true, "NEW", "XYZ", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsSupplierAllowed(c.allowOther, c.base, c.key), c.expected) << c.base << "/" << c.key;
    EXPECT_TRUE(IsSupplierForbidden("NUL"));
    EXPECT_TRUE(SupplierForbiddenHook && SupplierForbiddenHook("NUL"));
    EXPECT_TRUE(IsKnownSupplier(std::string(cIndependentSupplierKey)));
    EXPECT_TRUE(IsKnownSupplier("sta"));
    // ABC is in the file but not marked as standalone, so being present is not enough to count as
    // known. STA is marked and is found in lower case too.
    EXPECT_FALSE(IsKnownSupplier("ABC"));

    TCompany company;
    company.ForbiddenSuppliers().push_back("XYZ");
    TMultiCompanyData::SetMultiCompanyMode(true);
    // The global setting points to a local object, so it has to be reset to null before this test
    // ends.
    TMultiCompanyData::SetCurrentCompany(&company);
    EXPECT_TRUE(IsSupplierExcluded("XYZ"));
    // An excluded base supplier blocks the combination even when other suppliers are permitted and
    // the second key itself is not excluded.
    EXPECT_FALSE(IsSupplierAllowed(true, "XYZ", "ABC"));
    TMultiCompanyData::SetCurrentCompany(nullptr);
    TMultiCompanyData::SetMultiCompanyMode(false);

    TSupplierXMLFile::DestroyDefaultInstance();
    // Without a shared supplier file there is nothing to check against, so even the unknown key
    // QQQ is allowed.
    EXPECT_TRUE(IsSupplierAllowed(false, "", "QQQ"));
}

// Goes through the interfaces the article layer uses instead of calling the supplier functions
// directly, so it shows that initialisation really connects the two.
TEST_F(WithSuppliers, ArticleLayerReachesTheRealServicesAfterStartUp) {
    InitSupplierServices();
    EXPECT_EQ(SurfaceColourServices()->ColourText(MakeSurfaceColor(150, ""), "ABC"), "Weiss");
    TArticleSupplierFacts facts;
    EXPECT_TRUE(ArticleSupplierFacts()->FindSupplier("abc", facts));
    EXPECT_EQ(facts.ShortName, "Abc");
    EXPECT_TRUE(ArticleSupplierFacts()->SupplierFileExists());
    EXPECT_TRUE(IsSupplierColorText("H:ABC:150:"));

    TCoaterColorSelections set;
    TCoaterColor& a = set.AddNewColor();
    TCoaterColor& b = set.AddNewColor();
    // Both selections get the same colour but keep IDs of their own. Comparing the stored IDs
    // alone would report a difference, so the comparison has to look up the colour behind them.
    a.SetColor(G(1));
    b.SetColor(G(1));
    t1Oberfl va{}, vb{};
    va.art = vb.art = oa_Coater;
    va.Setid(a.ID());
    vb.Setid(b.ID());
    EXPECT_EQ(CompareSurfaceColour(va, vb), 0);  // same colour through the registry
    FinalizeSupplierServices();
    // The shared supplier file is still open here, as the fixture closes it later. The answer is
    // false because the real service has been disconnected, and the interface must still be
    // callable after that.
    EXPECT_FALSE(ArticleSupplierFacts()->SupplierFileExists());
}
