/*
 * Exercises the supplier model and its XML file: reading, writing, lookup by key, copying and
 * comparing, and the upgrade from older files. One large fixture text is either written to a
 * temporary folder and rewritten through TSupplierXMLFile, or fed element by element into a
 * TSupplier without a file. Saved files are UTF-16 and are turned into UTF-8 before they are
 * searched. The default file instance, the decimal separator and the installed conversion steps
 * are shared state, so tests that change them do so within a scope or put the old value back.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "SupplierXmlHelpers.h"
#include "base/Exception.h"
#include "support/TempDir.h"
#include "suppliers/Supplier.Constants.h"
#include "suppliers/SupplierXMLFile.h"

using namespace quor;
using namespace quor::test;

namespace {

// These two identifiers tie the fixture together: the sub-colour, the gasket rule and the surface
// entry refer to the body and gasket entries by them, so the references have something to point
// at.
constexpr const char* kBody = "{B0000000-0000-0000-0000-000000000001}";
constexpr const char* kGasket = "{6A000000-0000-0000-0000-000000000002}";

// One supplier with every element kind the supplier reads, an attribute and an element that no
// reader takes, and a second plain supplier.
const std::string kSupplierFixture = std::string(
    "<Suppliers Edition=\"7\">\n"
    "<Supplier Key=\"ABC\" KeyMime=\"QUJD\" ShortName=\"Abc\" Description=\"Abc Profile &amp; Co\" Version=\"12\" "
    "ExpirationDate=\"NDUwMDAsMjU=\" Currency=\"EUR\" CurrencyMime=\"RVVS\" IsCustomSupplier=\"1\" IsStandalone=\"0\" "
    "IsIndependent=\"0\" CadPath=\"cad/abc\" CadPathMime=\"Y2FkL2FiYw==\" ColorKey=\"K1\" ColorKeyMime=\"SzE=\" "
    "MainLanguage=\"2\" IsLaminatedSupplier=\"1\" TotalDeduction=\"1,5\" TotalDeductionAnodised=\"0.25\" "
    "DualColorDisplayOrder=\"1\" UseOrderNumberReplacement=\"2\" FutureFlag=\"yes\">\n"
    "<Colors>\n"
    "<Color ColorNumber=\"150\" ShortDescription=\"Wei\xC3\x9F\" Description=\"Verkehrswei\xC3\x9F\" ColorType=\"3\">\n"
    "<SubColors><SubColor ColorName=\"W-1\" ColorType=\"150\" Description=\"matt\"><SubColorVariants>"
    "<SubColorVariant VarNumber=\"2\"/></SubColorVariants></SubColor></SubColors>\n"
    "<Prices MinOrderPrice=\"12,5\"><SetupCosts Index=\"3\" MinBarCount=\"2\" Price=\"7,25\"/></Prices>\n"
    "</Color>\n"
    "<Color ColorNumber=\"1001\" ShortDescription=\"Dekor\" SubColsWithoutClass=\"1\">\n"
    "<SubColors><SubColor ColorName=\"Eiche\" ColorType=\"1001\" Body=\"") + kBody + "\" Gasket=\"" + kGasket +
    "\" DecorOutside=\"1234\"/></SubColors>\n"
    "</Color>\n"
    "</Colors>\n"
    "<Variables><Variable Index=\"1\" Value=\"Rahmen\"/></Variables>\n"
    "<Variants><SupplierVariantData Index=\"1\" Version=\"3\" PriceLevel=\"2024-03-05\" ArticleLevel=\"2024-01-02\" "
    "DiscountGroupCategory=\"4\" FreeProfileColorsAvailable=\"1\"/></Variants>\n"
    "<Connections><ConnectionData Index=\"1\" CornerConnection=\"Gehrung\" CornerConnectionType=\"1\" "
    "CornerConnectionMime=\"R2VocnVuZw==\" TConnection=\"Stoss\" TConnectionType=\"2\" TConnectionMime=\"U3Rvc3M=\"/>"
    "</Connections>\n"
    "<DualColorCombinations><DualColorCombination ColorInside=\"150\" ColorOutside=\"160\" TargetColor=\"1001\"/>"
    "</DualColorCombinations>\n"
    "<ProfileCompoundData><ProfileCompoundInfo ProfileCompound=\"2\" ProfileCompoundDisplayableName=\"Thermo\" "
    "ProfileCompoundEModul=\"70000\"><ProfileCompoundVariant ExcludedVarIndex=\"3\"/></ProfileCompoundInfo>"
    "</ProfileCompoundData>\n"
    "<SupplierSystemAttributes><SupplierSystemAttribute SystemID=\"5\" SystemAttributeID=\"7\" "
    "SystemDescription=\"RC2\" SystemDrawingGUID=\"\" AlwaysSelected=\"1\">"
    "<SystemAttributePreselectedAt PreselectedAtSystemID=\"5\" PreselectedAtSystemAttributeID=\"8\"/>"
    "<SystemAttributeOnlyAt OnlyAtSystemID=\"6\" OnlyAtSystemAttributeID=\"1\"/>"
    "<SystemAttributeVariants><SystemAttributeVariant VarNumber=\"1\"/></SystemAttributeVariants>"
    "</SupplierSystemAttribute></SupplierSystemAttributes>\n"
    "<NumberOfSelectionsForGroups><NumberOfSelectionsForGroup NumberOfSelectionsGroupID=\"5\" "
    "NumberOfSelections=\"1\" SystemLevel=\"2\"/></NumberOfSelectionsForGroups>\n"
    "<OrderNumberGeneration>\n"
    "<BodyOrderNumbers><BodyOrderNumber GUID=\"" + kBody + "\" Body=\"1\" Alias=\"\" Color=\"255\" "
    "BodyDecorPossibilities=\"0\" OrderNumber=\"01\" NotSelectableInPosProperties=\"0\">"
    "<ActiveInVariants><ActiveInVariant VarNumber=\"1\"/></ActiveInVariants></BodyOrderNumber></BodyOrderNumbers>\n"
    "<GasketOrderNumbers><GasketOrderNumber GUID=\"" + kGasket + "\" Gasket=\"1\" Alias=\"\" Color=\"0\" "
    "OrderNumber=\"09\" NotSelectableInPosProperties=\"0\"><GasketOnlyAtBodies><GasketOnlyAtBody OnlyAtBodyGUID=\"" +
    kBody + "\"/></GasketOnlyAtBodies></GasketOrderNumber></GasketOrderNumbers>\n"
    "<DecorOrderNumbers><DecorOrderNumber DecorSide=\"2\" SurfaceType=\"1\" OrderNumber=\"F1\"/></DecorOrderNumbers>\n"
    "<SurfaceOrderNumbers><SurfaceOrderNumber SurfaceID=\"1234\" Alias=\"Eiche\" Color=\"0\" "
    "RecommendedBody=\"" + kBody + "\" RecommendedGasket=\"" + kGasket + "\" OrderNumber=\"A7\" ColorGroup=\"Holz\" "
    "GUID=\"{5F000000-0000-0000-0000-000000000003}\" IsRALColor=\"0\"/></SurfaceOrderNumbers>\n"
    "<ColorGroupToGUIDs><ColorGroupToGUID ColorGroup=\"Holz\" GUID=\"{C6000000-0000-0000-0000-000000000004}\"/>"
    "</ColorGroupToGUIDs>\n"
    "</OrderNumberGeneration>\n"
    "<MSGroups><MSGroup Name=\"MS1\" Info=\"Fl\xC3\xBCgel\"/></MSGroups>\n"
    "<DiagramAreas><DiagramArea Name=\"D1\" Info=\"\"/><DiagramArea Name=\"\" Info=\"dropped\"/></DiagramAreas>\n"
    "<StockLengthExtensions><StockLengthExtension StockLength=\"6500\" Extension=\"-65\"/></StockLengthExtensions>\n"
    "<Future Level=\"2\"><Inner Deep=\"1\"/></Future>\n"
    "<Lost/>\n"
    "<VCS STATUS=\"1\" REVISIONSERVER=\"4\" REVISIONLOCAL=\"5\"/>\n"
    "</Supplier>\n"
    "<Supplier Key=\"XYZ\" KeyMime=\"WFla\" Description=\"Xyz\" IsHidden=\"1\" IsHardwareSupplier=\"2\"/>\n"
    "</Suppliers>\n";

// Reads the first entry and writes it back unchanged, so what is on disk afterwards comes from the
// writer and not from the fixture text. Entries count from 1.
void Rewrite(const std::string& folder) {
    auto f = TStammXmlBaseFile::Make<TSupplierXMLFile>(folder);
    f->OpenRw();
    f->WriteEnt(1, f->ReadEnt(1));
    f->Close();
}

// Starts at byte 2 to skip the byte-order mark and joins the bytes in pairs, low byte first: DF 00
// becomes U+00DF. The casts to uint8_t matter because a plain char of 0xDF may be negative and
// would spoil the upper half. A single byte left at the end is ignored.
std::string Utf16FileAsUtf8(const std::string& bytes) {
    std::u16string u;
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
        u += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8));
    return Utf16ToUtf8(u);
}

// Ties the process-wide default instance to a scope, so it is destroyed even when an ASSERT leaves
// the test early. Declare it after the TempDir: locals are destroyed in reverse order, so the
// instance goes before its folder does.
struct DefaultSupplierFile {
    explicit DefaultSupplierFile(const std::string& folder) { TSupplierXMLFile::CreateDefaultInstance(folder); }
    ~DefaultSupplierFile() { TSupplierXMLFile::DestroyDefaultInstance(); }
};

// Builds the first fixture supplier directly from parsed elements, without a file. Callers rely on
// the double reading: a list that is not emptied at the start of a reading would show twice its
// expected count.
ISupplier ReadFixtureSupplier() {
    auto s = std::make_shared<TSupplier>();
    // The second reading into the same object must give the same content.
    for (int pass = 0; pass < 2; ++pass) {
        // The blank in "<Supplier " keeps the search from stopping at the root element
        // "<Suppliers". The closing tag has 11 characters, which are added so that the cut-out
        // text includes it.
        std::size_t from = kSupplierFixture.find("<Supplier ");
        std::size_t to = kSupplierFixture.find("</Supplier>") + 11;
        for (const auto& e : ParseFragment(kSupplierFixture.substr(from, to - from))) {
            s->ReadElement(e.Name, "", e.Level, e.Attributes);
            // A call with an empty name follows each element. The reader must keep its place
            // across it, or the sub-colours and prices that come next would lose the colour they
            // belong to.
            s->ReadElement("", "", 0, {});
        }
    }
    return s;
}

}  // namespace

// Writes the fixture twice through the file class, checks the saved text, and then reads it
// through the default instance to check one or more values from each kind of element.
TEST(SupplierFile, EveryElementKindRoundTripsByteIdenticalAndValid) {
    // With the comma as decimal separator both spellings in the fixture must be understood: "1,5"
    // stays as it is, and "0.25" is read as well but written as "0,25".
    SeparatorScope comma(",");
    TempDir tmp;
    tmp.Write("supplier.xml", kSupplierFixture);
    Rewrite(tmp.Path().string());
    const std::string first = tmp.Read("supplier.xml");
    Rewrite(tmp.Path().string());
    // The first rewrite may differ from the fixture, since it changes the encoding and drops empty
    // content, so the second is compared with the first: from then on nothing may change.
    EXPECT_EQ(tmp.Read("supplier.xml"), first);
    const std::string path = (tmp / "supplier.xml").string();
    // xmllint with --noout only checks that the file is well-formed XML. The test needs the tool
    // on the path, because the shell returns a non-zero status when it is not found. The quotes
    // allow for blanks in the path.
    EXPECT_EQ(std::system(("xmllint --noout '" + path + "' 2>/dev/null").c_str()), 0);

    const std::string xml = Utf16FileAsUtf8(first);
    // Kept content comes back where it belongs; empty or nameless content does not.
    EXPECT_NE(xml.find("UseOrderNumberReplacement=\"2\" FutureFlag=\"yes\""), std::string::npos) << xml;
    // An element that no reader takes is kept together with its child, and goes back between the
    // stock length extensions and the VCS entry. The empty <Lost/> has nothing to keep and
    // disappears.
    const auto future = xml.find("<Future Level=\"2\"><Inner Deep=\"1\"/></Future>");
    ASSERT_NE(future, std::string::npos) << xml;
    EXPECT_LT(xml.find("<StockLengthExtensions>"), future);
    EXPECT_LT(future, xml.find("<VCS "));
    EXPECT_EQ(xml.find("<Lost"), std::string::npos);
    EXPECT_EQ(xml.find("dropped"), std::string::npos);
    // The attribute has three states: "0" in the file is written back as "0", while a missing one
    // is reported as notFound and not as false. The second supplier below shows that case.
    EXPECT_NE(xml.find("IsIndependent=\"0\""), std::string::npos);
    EXPECT_NE(xml.find("TotalDeduction=\"1,5\" TotalDeductionAnodised=\"0,25\""), std::string::npos);
    EXPECT_NE(xml.find("<ColorGroupToGUID ColorGroup=\"Holz\" GUID=\"{C6000000-0000-0000-0000-000000000004}\"/>"),
              std::string::npos);

    DefaultSupplierFile instance(tmp.Path().string());
    auto* f = TSupplierXMLFile::DefaultInstance();
    // Keys are brought into one form before the search: the leading blank and the lower case do
    // not matter here, and "ABCD" finds the same supplier, so the fourth character does not count
    // either.
    ISupplier abc = f->GetSupplier(" abc", false);
    ASSERT_TRUE(abc);
    EXPECT_EQ(f->GetSupplier("ABCD", false), abc);
    EXPECT_EQ(f->GetSupplier("QQQ", false), nullptr);
    // The second argument decides what a missing key does: false returns null, true throws.
    EXPECT_THROW(f->GetSupplier("QQQ", true), Exception);
    EXPECT_EQ(abc->GetDescription(), "Abc Profile & Co");
    EXPECT_EQ(abc->GetCurrency(), "EUR");
    EXPECT_EQ(abc->GetCadPath(), "cad/abc");
    EXPECT_DOUBLE_EQ(abc->GetExpirationDate(), 45000.25);
    EXPECT_DOUBLE_EQ(abc->GetTotalDeduction(), 1.5);
    EXPECT_EQ(abc->GetIsIndependent(), TIsIndependentState::isFalse);
    EXPECT_EQ(abc->Colors().GetCount(), 2);
    auto white = abc->Colors().GetColor(150);
    ASSERT_TRUE(white);
    EXPECT_EQ(white->GetSubColorList()[0]->GetAvailableVariantList(), (std::vector<int32_t>{2}));
    // The XML counts setup costs from 1 and the array from 0, so Index 3 lands in element 2, with
    // "7,25" read as 7.25.
    EXPECT_FLOAT_EQ(white->GetPrices().Ruestkosten[2].Preis, 7.25f);
    EXPECT_EQ(abc->Variables().GetVariable(1), "Rahmen");
    EXPECT_EQ(abc->GetVariantVersion(1), 3);
    EXPECT_EQ(abc->Connections().GetTConnection(1).Str(), "Stoss");
    EXPECT_TRUE(abc->HasDualColorCombinations());
    EXPECT_EQ(abc->ResolveProfileCompoundName(2), "Thermo");
    EXPECT_TRUE(abc->IsProfileCompoundExcludedInVariant(2, 3));
    EXPECT_EQ(abc->GetNumberOfSelections(5), TNumberOfSelections::ns_MultiSelection);
    EXPECT_EQ(abc->SupplierSystemAttributes().Count(), 1);
    EXPECT_EQ(abc->OrderNumberGeneration()->GetGasketOrderNumberList().size(), 1u);
    EXPECT_EQ(abc->MSGroups().Count(), 1);
    // The fixture has two areas, but the one with an empty name is dropped on reading.
    EXPECT_EQ(abc->DiagramAreas().Count(), 1);
    ASSERT_TRUE(abc->GetStockLengthExtension(6500.0f));
    tVCSRec vcs{};
    EXPECT_TRUE(abc->GetVCSRec(vcs));
    const int32_t revisionLocal = vcs.revisionlocal;
    EXPECT_EQ(revisionLocal, 5);
    ISupplier xyz = f->GetSupplier("xyz", false);
    ASSERT_TRUE(xyz);
    EXPECT_TRUE(xyz->GetIsHidden());
    EXPECT_FALSE(xyz->GetIsHardwareSupplier());  // "2" is not a set flag
    EXPECT_EQ(xyz->GetIsIndependent(), TIsIndependentState::notFound);
    EXPECT_FALSE(f->hasHardwareSuppliers());
}

// Starts from a file without suppliers and adds the independent one twice. The second call must
// find the first entry and keep its description, not overwrite it with "other".
TEST(SupplierFile, IndependentSupplierIsAddedOnceUnderTheReservedKey) {
    TempDir tmp;
    tmp.Write("supplier.xml", "<Suppliers/>");
    DefaultSupplierFile instance(tmp.Path().string());
    auto* f = TSupplierXMLFile::DefaultInstance();
    ISupplier added = f->AddIndependentSupplierIfNotExists("Herstellerunabh\xC3\xA4ngig");
    ASSERT_TRUE(added);
    EXPECT_TRUE(added->GetIsStandalone());
    ISupplier again = f->AddIndependentSupplierIfNotExists("other");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->GetDescription(), "Herstellerunabh\xC3\xA4ngig");
    EXPECT_EQ(f->GetSupplier(std::string(cIndependentSupplierKey), false)->GetDisplayKey(), "QRV");
    // Closed before the file is read from disk, so that the check sees what was saved.
    f->Close();
    const std::string xml = Utf16FileAsUtf8(tmp.Read("supplier.xml"));
    // Key carries the display form and KeyMime the encoded real key. Since reading takes the key
    // from KeyMime alone, the readable form can differ from it without harm.
    EXPECT_NE(xml.find("Key=\"QRV\" KeyMime=\"////\""), std::string::npos) << xml;
    EXPECT_EQ(TSupplierXMLFile::GetSupplierKeyForDisplay(std::string(cIndependentSupplierKey)), "QRV");
}

// The counts are those of a single reading although the helper reads twice; a table that was not
// emptied would show, say, two MS groups instead of one.
TEST(Supplier, ReadingAgainEmptiesEveryListAndKeepsNoStaleContent) {
    SeparatorScope comma(",");
    ISupplier s = ReadFixtureSupplier();
    EXPECT_EQ(s->Colors().GetCount(), 2);
    EXPECT_EQ(s->ProfileCompoundData().Count(), 1);
    EXPECT_EQ(s->MSGroups().Count(), 1);
    EXPECT_EQ(s->DiagramAreas().Count(), 1);
    EXPECT_EQ(s->StockLengthExtensions().Count(), 1);
    EXPECT_EQ(s->OrderNumberGeneration()->GetBodyOrderNumberList().size(), 1u);
    EXPECT_EQ(s->OrderNumberGeneration()->GetSurfaceOrderNumberList().size(), 1u);
    EXPECT_EQ(s->Colors().GetColor(150)->GetSubColorList().Count(), 1);
    const std::string xml = WriteEntry(*s);
    // The first and last position are the same only if there is no second copy, so content kept
    // from the first reading was not added again by the second.
    EXPECT_EQ(xml.find("<Future"), xml.rfind("<Future")) << xml;
}

// A colour whose number is out of range is dropped whole: it takes no number 0 (where a second
// one would replace it) and its sub-colours and prices reach no other colour.
TEST(Supplier, ColoursWithNumbersOutOfRangeAreSkippedWhole) {
    // 70000 and -40000 lie outside the signed 16-bit range of -32768 to 32767; simply cut to 16
    // bits they would turn into 4464 and 25536. Valid colours stand before and after them to show
    // that reading goes on.
    const std::string xml =
        "<Supplier KeyMime=\"QUJD\"><Colors>"
        "<Color ColorNumber=\"150\" Description=\"Weiss\"/>"
        "<Color ColorNumber=\"70000\" Description=\"Zu gross\"><SubColors><SubColor ColorName=\"Z1\"/>"
        "</SubColors><Prices MinOrderPrice=\"5\"/></Color>"
        "<Color ColorNumber=\"-40000\" Description=\"Zu klein\"/>"
        "<Color ColorNumber=\"151\" Description=\"Eiche\"/></Colors></Supplier>";
    TSupplier s;
    for (const auto& e : ParseFragment(xml)) {
        s.ReadElement(e.Name, "", e.Level, e.Attributes);
        s.ReadElement("", "", 0, {});
    }
    EXPECT_EQ(s.Colors().GetCount(), 2);
    EXPECT_EQ(s.Colors().GetColor(0), nullptr);
    ASSERT_NE(s.Colors().GetColor(150), nullptr);
    // Colour 150 is the last one accepted before the skipped one, so sub-colour Z1 and the price
    // of 5 would end up here if the reader did not skip the children along with their parent.
    EXPECT_EQ(s.Colors().GetColor(150)->GetSubColorList().Count(), 0);
    EXPECT_FLOAT_EQ(s.Colors().GetColor(150)->GetPrices().MinBestellpreis, 0.0f);
    EXPECT_EQ(s.Colors().GetColor(151)->GetDescription(), "Eiche");
}

// Covers the copy in three respects: it equals its source, repeated assignment does not add to it,
// and it shares no content with the source.
TEST(Supplier, AssignClonesEveryTableAndComparesEqual) {
    SeparatorScope comma(",");
    ISupplier source = ReadFixtureSupplier();
    // clone returns the object through its interface, and the cast confirms that it is a real
    // TSupplier.
    auto copy = std::dynamic_pointer_cast<TSupplier>(source->clone());
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->Equals(source.get()));
    copy->assign(source);  // a second assign must not double any list
    EXPECT_TRUE(copy->Equals(source.get()));
    EXPECT_EQ(copy->OrderNumberGeneration()->GetBodyOrderNumberList().size(), 1u);
    EXPECT_EQ(copy->ProfileCompoundData().Count(), 1);

    // Changing the copy leaves the source alone.
    copy->ProfileCompoundData()[0]->DisplayableName = "changed";
    copy->OrderNumberGeneration()->GetBodyOrderNumberList()[0]->SetOrderNumber("99");
    copy->Colors().GetColor(150)->SetShortDescription("Rot");
    EXPECT_EQ(source->ResolveProfileCompoundName(2), "Thermo");
    EXPECT_EQ(source->OrderNumberGeneration()->GetBodyOrderNumberList()[0]->GetOrderNumber(), "01");
    EXPECT_FALSE(copy->Equals(source.get()));
    // Comparing with null is allowed and gives false, while assigning from an object of another
    // class throws EInvalidCast.
    EXPECT_FALSE(copy->Equals(nullptr));
    EXPECT_THROW(copy->assign(std::make_shared<TCustomerSuppliercolor>()), EInvalidCast);
}

// Collects small rules: which keys are allowed, which attribute texts set a flag, and how a group
// index is counted.
TEST(Supplier, KeysFlagsAndGroups) {
    // CON and NUL are reserved device names on Windows. The check is case-sensitive, so "con"
    // passes. QRV is refused because it is the display form of the independent supplier's key, and
    // an ordinary supplier of that name could not be told apart from it.
    const std::pair<const char*, bool> keys[] = {{"ABC", true}, {"con", true}, {"CON", false}, {"NUL", false},
                                                 {"QRV", false}, {"", false}, {"PRNX", false}};
    for (const auto& [key, valid] : keys) EXPECT_EQ(TSupplier::IsSupplierKeyValid(key), valid) << key;

    TSupplier s;
    XmlAttrs attrs{{"Key", "ABC"}, {"HasAlternativeArticles", "True"}, {"IsHidden", "1"}, {"TotalDeduction", "1.5"}};
    s.ReadElement("Supplier", "", 1, attrs.Dict());
    EXPECT_EQ(s.GetKey(), "");  // only the Base64 form is read
    // Only "1" sets a flag; the text "True" does not.
    EXPECT_FALSE(s.GetHasAlternativeArticles());
    EXPECT_TRUE(s.GetIsHidden());
    EXPECT_DOUBLE_EQ(s.GetTotalDeduction(), 1.5);
    EXPECT_EQ(WriteEntry(s).find("IsIndependent"), std::string::npos);

    // With true the index counts from 1, and 0 gives null here instead of an error. With false it
    // counts from 0, so after the list is set "G1" is found as 1 with true and as 0 with false.
    // One past the end gives null, but a negative index throws.
    EXPECT_EQ(s.GetMSGroup(0, true), nullptr);
    EXPECT_THROW(s.SetMSGroups(nullptr), EArgumentException);
    auto groups = std::make_unique<TSupplierMSGroupList>();
    groups->AddFromElement(XmlAttrs{{"Name", "G1"}}.Dict());
    // The supplier takes over ownership of the list, so groups is empty after this line. A null
    // list is refused above and leaves the supplier's list alone.
    s.SetMSGroups(std::move(groups));
    EXPECT_EQ(s.GetMSGroup(1, true)->GetName(), "G1");
    EXPECT_EQ(s.GetMSGroup(0, false)->GetName(), "G1");
    EXPECT_EQ(s.GetMSGroup(1, false), nullptr);
    EXPECT_THROW(s.GetMSGroup(-1, false), EArgumentOutOfRangeException);
}

// Follows two supplier colours and one customer colour through the dictionary, the enumerator and
// the sorted list, then compares and removes.
TEST(SupplierColorDict, SetRenumbersRemovesAndComparesAndTheEnumeratorAddsCustomerColors) {
    auto supplier = std::make_shared<TSupplier>();
    auto c = std::make_shared<TSupplierColor>();
    c->SetColorNumber(200);
    // The number given here wins over the one in the colour: 200 is changed to 150. The dictionary
    // stores the object itself, not a copy, so the change is visible through c.
    supplier->Colors().SetColor(150, c);
    EXPECT_EQ(c->GetColorNumber(), 150);
    EXPECT_EQ(supplier->Colors().GetColor(150), c);
    auto d = std::make_shared<TSupplierColor>();
    supplier->Colors().SetColor(120, d);
    auto customer = std::make_shared<TCustomerSuppliercolor>();
    customer->SetColorNumber(10001);
    supplier->CustomerSupplierColorList().Add(customer);

    std::vector<int32_t> seen;
    auto e = supplier->GetColorEnumerator();
    while (e->MoveNext()) seen.push_back(e->GetCurrent()->GetColorNumber());
    // Supplier colours come in order of number, not of insertion, which is why 120 precedes 150;
    // the customer colour from its own list follows.
    EXPECT_EQ(seen, (std::vector<int32_t>{120, 150, 10001}));
    EXPECT_EQ(supplier->GetColorByNumber(10001), customer);
    EXPECT_EQ(supplier->GetSortedListOfAllColors().size(), 3u);

    auto other = supplier->Colors().Clone();
    EXPECT_TRUE(other->Equals(supplier->Colors()));
    // The clone has its own colour objects, so this change reaches only the clone, and the
    // comparison looks into the colours and not just at their numbers.
    other->GetColor(120)->SetShortDescription("x");
    EXPECT_FALSE(other->Equals(supplier->Colors()));
    // Setting null removes the entry. One colour is left, as the customer colour does not count in
    // this dictionary.
    supplier->Colors().SetColor(150, nullptr);
    EXPECT_EQ(supplier->Colors().GetCount(), 1);
}

// Replaces both conversion steps with lambdas that record their order, so the control flow of
// TSupplierXMLFile is tested without real record files; the contents "sixty" and "eighty" are
// never parsed.
TEST(SupplierFile, OlderFilesAreConvertedStepByStepThroughTheInstalledSteps) {
    TempDir tmp;
    tmp.Write("HERST60.DAT", "sixty");
    std::vector<std::string> steps;
    TSupplierFileConversion conversion;
    conversion.ApplyPreviousUpgrades = [&](const std::string& folder) {
        steps.push_back("60 to 80");
        // Both paths are normalised, and the empty part appended to the expected one adds a
        // trailing separator, so that only the spelling the step really receives has to match.
        EXPECT_EQ(std::filesystem::path(folder).lexically_normal(), (tmp.Path() / "").lexically_normal());
        tmp.Write("HERST80.DAT", "eighty");
        return true;
    };
    // The step gets the XML file object itself and adds its entries there, rather than returning a
    // result.
    conversion.ConvertStammFileToXml = [&](TSupplierXMLFile& target, const std::string&) {
        steps.push_back("80 to xml");
        auto s = std::make_shared<TSupplier>();
        s->SetKey("ABC");
        s->SetDescription("converted");
        target.OpenRw();
        target.AddEnt(s);
        return true;
    };
    // The call returns the steps installed before, which are put back at the end so that other
    // tests find them unchanged.
    const TSupplierFileConversion previous = SetSupplierFileConversion(conversion);
    {
        auto f = TStammXmlBaseFile::Make<TSupplierXMLFile>(tmp.Path().string());
        // Only HERST60.DAT exists up to here, so asking whether the file exists is enough to run
        // the whole chain.
        EXPECT_TRUE(f->FileExists());
        EXPECT_EQ(steps, (std::vector<std::string>{"60 to 80", "80 to xml"}));
        // Neither lambda renames anything, so the file class itself moves the older files aside
        // once their step has reported success.
        EXPECT_TRUE(std::filesystem::exists(tmp / "HERST60.DAT.tStHersteller60"));
        EXPECT_TRUE(std::filesystem::exists(tmp / "HERST80.DAT.tStHersteller"));
        EXPECT_FALSE(std::filesystem::exists(tmp / "HERST80.DAT"));
        ISupplier s = f->GetSupplier("abc", false);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->GetDescription(), "converted");
        EXPECT_EQ(f->FindSystemAttributeCAD("ABC", 12), nullptr);  // no drawing container
    }
    // An empty conversion has no steps to call. A second folder with only HERST80.DAT must then be
    // left untouched and not be moved aside.
    SetSupplierFileConversion(TSupplierFileConversion{});
    TempDir other;
    other.Write("HERST80.DAT", "eighty");
    auto f = TStammXmlBaseFile::Make<TSupplierXMLFile>(other.Path().string());
    EXPECT_FALSE(f->FileExists());  // no converter installed: the older file stays
    EXPECT_TRUE(std::filesystem::exists(other / "HERST80.DAT"));
    SetSupplierFileConversion(previous);
}
