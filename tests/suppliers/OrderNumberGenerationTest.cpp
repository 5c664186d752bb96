/*
 * Checks how a supplier's order-number rules turn an article pattern with %-placeholders into a
 * finished number, and how those rules survive XML, copying and clearing. One small rule set,
 * built by a helper, feeds most of the tests: the fixture loads it into a generation object, and
 * sub-colours carrying the same body and gasket GUIDs pick rules out of it. Resolution is tried
 * directly first, then with article replacements keyed by a rule's GUID, then through a whole
 * supplier that finds the sub-colour and the stock-length suffix itself. The XML and copy tests
 * build their own objects and work without the fixture.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "SupplierTestFakes.h"
#include "SupplierXmlHelpers.h"
#include "articles/Kfm.PlaceholderReplacements.h"
#include "articles/SurfaceValue.h"
#include "suppliers/Supplier.h"

using namespace quor;
using namespace quor::test;

namespace {

// Rules and sub-colours meet through these values: the same body and gasket GUIDs are set on both
// sides. The surface GUID instead serves as the key by which an article replacement reaches the
// surface rule.
const TGUID kBody = G(0xB0);
const TGUID kGasket = G(0x6A);
const TGUID kSurfaceGuid = G(0x5F);

// The rules of the worked example: body 01, gasket 09, surface 1234 A7, decor outside/foil F1.
void AddExampleRules(TSupplierOrderNumberGeneration& g) {
    auto body = std::make_shared<TBodyOrderNumber>();
    body->SetGuid(kBody);
    body->SetOrderNumber("01");
    g.GetBodyOrderNumberList().push_back(body);
    auto gasket = std::make_shared<TGasketOrderNumber>();
    gasket->SetGuid(kGasket);
    gasket->SetOrderNumber("09");
    g.GetGasketOrderNumberList().push_back(gasket);
    auto surface = std::make_shared<TSurfaceOrderNumber>();
    surface->SetSurfaceID(1234);
    surface->SetGuid(kSurfaceGuid);
    surface->SetOrderNumber("A7");
    g.GetSurfaceOrderNumberList().push_back(surface);
    // Unlike the surface rule, this one names no surface number, only a side and a surface type.
    // It is also left without a GUID, so a test that wants to replace it must set one first.
    auto decor = std::make_shared<TDecorOrderNumber>();
    decor->SetDecorSide(TDecorSide::Outside);
    decor->SetSurfaceType(TSurfaceType::Foil);
    decor->SetOrderNumber("F1");
    g.GetDecorOrderNumberList().push_back(decor);
}

// A decor of 0 matches no rule of the example, so the cases pass it for a side without a decor.
ISupplierSubColor SubColor(int32_t inside, int32_t outside) {
    auto s = std::make_shared<TSupplierSubColor>();
    s->SetBody(kBody);
    s->SetGasket(kGasket);
    s->SetDecorInside(inside);
    s->SetDecorOutSide(outside);
    return s;
}

std::string WriteGeneration(TSupplierOrderNumberGeneration& g) {
    TQuorEventWriter w;
    g.WriteToXML(w);
    return w.Buffer();
}

void ReadGeneration(TSupplierOrderNumberGeneration& g, const std::string& xml) {
    // Elements are fed in document order, because a nested element such as ActiveInVariant applies
    // to the rule read before it. Tags the generation does not accept are skipped here.
    for (const auto& e : ParseFragment(xml))
        if (TSupplierOrderNumberGeneration::IsValidReadTag(e.Name)) g.ReadElement(e.Name, e.Level, e.Attributes);
}

struct ExampleFixture : ::testing::Test {
    // The scope takes the address of the file, so the file must stay declared before it: members
    // are built in that order and destroyed in reverse, which keeps the file alive as long as the
    // scope.
    ExampleFixture() : scope(&file) {
        file.Add(1234, 1, 0);  // a foil
        AddExampleRules(g);
    }
    FakeLaminationColorFile file;
    LaminationFileScope scope;
    TSupplierOrderNumberGeneration g;
};

}  // namespace

TEST_F(ExampleFixture, ResolvesTheWorkedExampleAndItsVariants) {
    struct Case {
        const char* name;
        int32_t inside, outside;
        const char* pattern;
        const char* expected;
    };
    // In the worked example %BO gives 01, %FL gives A7, %GA gives 09 and %FS gives F1, so
    // "4711%BO.%FL%GA-%FS" becomes "471101.A709-F1". A placeholder without a rule stays in the
    // text, as %FI does, but %FS turns into nothing when both sides have the same decor.
    const Case cases[] = {
        {"worked example", 0, 1234, "4711%BO.%FL%GA-%FS", "471101.A709-F1"},
        {"outside decor", 0, 1234, "4711%FO", "4711A7"},
        {"no inside rule", 0, 1234, "4711%FI", "4711%FI"},
        {"both sides", 1234, 1234, "4711%FL|%FS|", "4711A7||"},
        {"different decors", 1234, 0, "%FL", "A7"},
        {"stock length", 0, 1234, "%BO%SL", "01-65"},
        {"order number of the sub-colour", 0, 1234, "X%ON", "XK01"},
        {"every occurrence", 0, 1234, "%BO%BO", "0101"},
    };
    for (const auto& c : cases) {
        auto sub = SubColor(c.inside, c.outside);
        // The sub-colour's own number holds a placeholder too: "X%ON" first becomes "XK%BO" and
        // then "XK01", so %ON has to be replaced before %BO.
        sub->SetOrderNumber("K%BO");
        EXPECT_EQ(g.ResolveOrderNumber(sub, c.pattern, nullptr, "-65"), c.expected) << c.name;
    }
    // Inside and outside differ and no rule resolves "%FL": the special-order text.
    auto special = SubColor(1234, 99);
    EXPECT_EQ(g.ResolveOrderNumber(special, "%FL", nullptr, ""), "_Sonderanfertigung");
    // Without a sub-colour only the stock length is replaced.
    EXPECT_EQ(g.ResolveOrderNumber(nullptr, "%BO%SL%FS", nullptr, "65"), "%BO65%FS");
}

TEST_F(ExampleFixture, ReplacementsThatContainTheirPlaceholderTerminate) {
    // The suffix equals its own placeholder. Searching again from the start after each replacement
    // would never end, so inserted text must not be scanned again.
    EXPECT_EQ(g.ResolveOrderNumber(nullptr, "A%SLB%SL", nullptr, "%SL"), "A%SLB%SL");
    auto replacement = std::make_shared<TKfmPlaceholderReplacement>();
    replacement->SetReplacement("%BO%BO");
    // Keyed by the body rule's GUID, the replacement stands in for its "01". Two occurrences give
    // four %BO, not more.
    TKfmPlaceholderReplacementDict dict{{kBody, replacement}};
    EXPECT_EQ(g.ResolveOrderNumber(SubColor(0, 1234), "%BO-%BO", &dict, ""), "%BO%BO-%BO%BO");
    EXPECT_EQ(ReplaceAllOnce("aXbX", "X", "XX"), "aXXbXX");
    // An empty search text would match at every position, so the input has to come back unchanged.
    EXPECT_EQ(ReplaceAllOnce("abc", "", "Z"), "abc");
}

TEST_F(ExampleFixture, ArticleReplacementsReachTheRulesTheyName) {
    auto r = std::make_shared<TKfmPlaceholderReplacement>();
    r->SetReplacement("R9");
    TKfmPlaceholderReplacementDict dict{{kSurfaceGuid, r}};
    // Step 6 takes the rule's own order number for "%FL"; "%FI" and "%FO" take the replacement.
    EXPECT_EQ(g.ResolveOrderNumber(SubColor(1234, 1234), "%FI/%FO/%FL", &dict, ""), "R9/R9/A7");
    // Step 7's "%FL" follows the replacement.
    EXPECT_EQ(g.ResolveOrderNumber(SubColor(0, 1234), "%FL", &dict, ""), "R9");
    auto decorReplacement = std::make_shared<TKfmPlaceholderReplacement>();
    decorReplacement->SetReplacement("D2");
    // The dictionary can name the decor rule only by a GUID, which the example leaves out. With
    // it, %FS gives D2 instead of F1.
    g.GetDecorOrderNumberList()[0]->SetGuid(G(0xDE));
    TKfmPlaceholderReplacementDict decorDict{{G(0xDE), decorReplacement}};
    EXPECT_EQ(g.ResolveOrderNumber(SubColor(0, 1234), "%FS", &decorDict, ""), "D2");
}

TEST_F(ExampleFixture, LaminatedSupplierResolvesThroughTheSubColourOfItsColour) {
    auto supplier = std::make_shared<TSupplier>();
    supplier->SetIsLaminatedSupplier(true);
    supplier->OrderNumberGeneration()->Assign(g);
    auto color = std::make_shared<TSupplierColor>();
    auto sub = SubColor(0, 1234);
    // The sub-colour carries the same surface colour that the calls below pass in, and its parent
    // colour is filed under the same number, 150.
    sub->SetColor(MakeSurfaceColor(150, "EI"));
    sub->SetColorName("EI");
    color->GetSubColorList().Add(sub);
    supplier->Colors().SetColor(150, color);
    auto ext = std::make_shared<TSupplierStockLengthExtension>();
    ext->SetStockLength(6500);
    ext->SetExtension("-65");
    supplier->SetStockLengthExtension(6500, ext);
    // Only the exact stock length takes its suffix; NaN is no stock length at all.
    const struct {
        float length;
        const char* expected;
    } lengths[] = {{6500, "471101-65"},
                   {std::numeric_limits<float>::quiet_NaN(), "471101"},
                   {7000, "471101"},
                   {std::nextafter(6500.0f, 7000.0f), "471101"}};
    // The blanks around the pattern are trimmed from the result. Where no suffix applies, %SL is
    // replaced by nothing rather than left standing. The last row is the next float above 6500, so
    // even the smallest difference counts as another length.
    for (const auto& row : lengths)
        EXPECT_EQ(supplier->ResolveOrderNumberFully(MakeSurfaceColor(150, "EI"), " 4711%BO%SL ", nullptr, row.length),
                  row.expected)
            << row.length;
    // Without the laminated flag the rules are not applied, and %BO stays in the text.
    supplier->SetIsLaminatedSupplier(false);
    EXPECT_EQ(supplier->ResolveOrderNumberFully(MakeSurfaceColor(150, "EI"), "4711%BO", nullptr, 0), "4711%BO");
}

TEST(OrderNumberGeneration, XmlRoundTripFreshGuidsAndColourGroups) {
    TSupplierOrderNumberGeneration empty;
    const std::string nothing = WriteGeneration(empty);
    // The group element is written even when it is empty, while rule elements appear only when
    // there are rules.
    EXPECT_NE(nothing.find("<ColorGroupToGUIDs/>"), std::string::npos) << nothing;
    EXPECT_EQ(nothing.find("OrderNumbers"), std::string::npos) << nothing;

    // The gasket rule is spelled in lower case to show that tag and attribute names are matched
    // without regard to case. The surface rule has no GUID, so reading must make one.
    const std::string xml =
        "<BodyOrderNumber GUID=\"{B0000000-0000-0000-0000-000000000000}\" Body=\"3\" Alias=\"Kern\" Color=\"255\" "
        "BodyDecorPossibilities=\"2\" OrderNumber=\"01\" NotSelectableInPosProperties=\"1\">"
        "<ActiveInVariant VarNumber=\"2\"/></BodyOrderNumber>"
        "<gasketordernumber guid=\"{6A000000-0000-0000-0000-000000000000}\" Gasket=\"7\" OrderNumber=\"09\">"
        "<GasketOnlyAtBody OnlyAtBodyGUID=\"{B0000000-0000-0000-0000-000000000000}\"/></gasketordernumber>"
        "<DecorOrderNumber DecorSide=\"3\" SurfaceType=\"2\" OrderNumber=\"F2\"/>"
        "<SurfaceOrderNumber SurfaceID=\"7\" OrderNumber=\"A7\" ColorGroup=\"Holz\"/>";
    TSupplierOrderNumberGeneration a, b;
    ReadGeneration(a, xml);
    ReadGeneration(b, xml);
    ASSERT_EQ(a.GetSurfaceOrderNumberList().size(), 1u);
    const TGUID fresh = a.GetSurfaceOrderNumberList()[0]->GetGuid();
    EXPECT_FALSE(fresh.IsEmpty());
    // The same text read twice gives different GUIDs, so a generated one is not derived from the
    // content.
    EXPECT_NE(fresh, b.GetSurfaceOrderNumberList()[0]->GetGuid());
    EXPECT_EQ(a.GetGasketOrderNumberList()[0]->GetGasket(), TGasket::Ocker);
    EXPECT_EQ(a.GetGasketOrderNumberList()[0]->GetOnlyAtBody().size(), 1u);
    EXPECT_EQ(a.GetBodyOrderNumberList()[0]->GetActiveInVariantList(), (std::vector<int32_t>{2}));
    // The gasket rule stores only the body's GUID; the generation is passed in so that it can be
    // turned into the body rule's alias.
    EXPECT_EQ(a.GetGasketOrderNumberList()[0]->GetOnlyAtBodyString(a), "Kern");

    const std::string written = WriteGeneration(a);
    TSupplierOrderNumberGeneration c;
    ReadGeneration(c, written);
    EXPECT_TRUE(c.Equals(a));
    // The first write stores the generated GUIDs, so reading it back creates no new ones and the
    // second write is identical.
    EXPECT_EQ(WriteGeneration(c), written);
    EXPECT_NE(written.find("<ColorGroupToGUID ColorGroup=\"Holz\""), std::string::npos) << written;
    ASSERT_TRUE(c.FindSurfaceOrderNumberByGuid(c.GetColorGroupToDecorDict().Find("Holz")->GetGuid()));

    // A colour group that no rule carries any more goes on the next write.
    c.GetSurfaceOrderNumberList()[0]->SetColorGroup("");
    EXPECT_EQ(WriteGeneration(c).find("Holz"), std::string::npos);

    TSupplierOrderNumberGeneration bad;
    // A GUID that is present but unreadable throws, whereas a missing one is filled in.
    EXPECT_THROW(bad.ReadElement("BodyOrderNumber", 1, XmlAttrs{{"GUID", "not a guid"}}.Dict()), Exception);
    // Variant and body restrictions without a rule before them change nothing.
    bad.ReadElement("ActiveInVariant", 1, XmlAttrs{{"VarNumber", "3"}}.Dict());
    bad.ReadElement("GasketOnlyAtBody", 1, XmlAttrs{{"OnlyAtBodyGUID", "{B0000000-0000-0000-0000-000000000000}"}}.Dict());
    EXPECT_TRUE(bad.GetBodyOrderNumberList().empty());
}

TEST(OrderNumberGeneration, AssignClearsFirstAndClones) {
    TSupplierOrderNumberGeneration source, target;
    AddExampleRules(source);
    target.Assign(source);
    // The repeated call would leave two rules in each list if Assign appended instead of clearing
    // first.
    target.Assign(source);
    EXPECT_EQ(target.GetBodyOrderNumberList().size(), 1u);
    EXPECT_EQ(target.GetDecorOrderNumberList().size(), 1u);
    EXPECT_TRUE(target.Equals(source));
    EXPECT_NE(target.GetBodyOrderNumberList()[0], source.GetBodyOrderNumberList()[0]);
    target.GetBodyOrderNumberList()[0]->SetOrderNumber("77");
    EXPECT_EQ(source.GetBodyOrderNumberList()[0]->GetOrderNumber(), "01");
    EXPECT_FALSE(target.Equals(source));

    TBodyOrderNumber body;
    // Assign accepts another rule kind at compile time, so the mismatch shows only at run time, as
    // EInvalidCast.
    EXPECT_THROW(body.Assign(*source.GetGasketOrderNumberList()[0]), EInvalidCast);
    // The pseudo-rules stay after Clear and are found by their fixed GUIDs.
    target.Clear();
    // These GUIDs must stay equal to the ones built into the pseudo-rules, since both look-ups are
    // compared with what the getters return.
    EXPECT_EQ(target.FindBodyOrderNumber("{77454503-01CB-40D0-B0A3-171E372943F5}"_guid), target.GetAllBaseBodies());
    EXPECT_EQ(target.FindSurfaceOrderNumberByGuid("{55AC80CF-E8EB-43BD-8B8A-1C0734E2B2B1}"_guid),
              target.GetLikeDecorOutside());
}
