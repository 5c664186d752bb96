/*
 * Checks how a supplier sub-colour works out its permitted price variants and its description from
 * its parts, and how lists of sub-colours search, copy and compare. FakeSupplier hands out a
 * FakeRules object that a test fills; the sub-colour gets the supplier through SetSupplier and
 * looks up rules by surface number, gasket or body GUID. The variant lists of the rules found are
 * intersected, and the result replaces variants stored earlier. Without a supplier the stored list
 * stays in force.
 */
#include <gtest/gtest.h>

#include <map>

#include "SupplierXmlHelpers.h"
#include "base/Conversions.h"
#include "suppliers/SupplierSubColor.h"

using namespace quor;
using namespace quor::test;

namespace {

const TGUID kGasket = TGUID::Parse("{11111111-2222-3333-4444-555555555555}");
const TGUID kBody = TGUID::Parse("{AAAAAAAA-2222-3333-4444-555555555555}");

// The supplier's order-number rules as a fake: rules by surface number, gasket and body GUID.
class FakeRules : public ISubColorOrderNumberRules {
public:
    std::map<int32_t, TSubColorRule> Surfaces;
    std::optional<TSubColorRule> Gasket, Body;
    // Matches on the surface number alone; the GUID is ignored, so decor GUIDs have no effect on
    // the rules here.
    std::optional<TSubColorRule> FindSurfaceOrderNumber(int32_t aSurface, const TGUID&) override {
        auto it = Surfaces.find(aSurface);
        return it == Surfaces.end() ? std::nullopt : std::optional(it->second);
    }
    std::optional<TSubColorRule> FindGasketOrderNumber(const TGUID& g) override {
        return g == kGasket ? Gasket : std::nullopt;
    }
    std::optional<TSubColorRule> FindBodyOrderNumber(const TGUID& g) override {
        return g == kBody ? Body : std::nullopt;
    }
};

// Only Rules carries behaviour; the entry methods are fixed answers that satisfy the interface.
// clone returns null, so a test must not depend on a copied supplier.
class FakeSupplier : public IStammXmlEntry, public ISubColorSupplier {
public:
    FakeRules Rules;
    ISubColorOrderNumberRules& SubColorOrderNumberRules() override { return Rules; }
    void ReadElement(const std::string&, const std::string&, int32_t, const TXmlAttributeDict&) override {}
    void WriteElement(TQuorEventWriter&) override {}
    std::string GetPrimary() override { return "ABC"; }
    std::string GetPrimaryAlias() override { return "ABC"; }
    std::string GetHersteller() override { return "ABC"; }
    bool GetVCSRec(tVCSRec&) override { return false; }
    void SetVCSRec(const tVCSRec&) override {}
    std::string GetEntStr() override { return "ABC"; }
    void GetEntInfo(TStEntInfo&) override {}
    void SetEntInfo(TStEntInfo&) override {}
    TStammXmlEntryPtr clone() override { return nullptr; }
    void assign(const TStammXmlEntryPtr&) override {}
};

ISupplierSubColor Sub(const std::string& name) {
    auto s = std::make_shared<TSupplierSubColor>();
    s->SetColorName(name);
    return s;
}

}  // namespace

TEST(SupplierSubColor, RestrictionTable) {
    struct Case {
        const char* what;
        // nullopt leaves the part unset, while an empty list sets the part with a rule that names
        // no variants and so restricts nothing.
        std::optional<std::vector<int32_t>> inside, outside, gasket, body;
        std::vector<int32_t> stored;  // read from the file before the computation
        std::vector<int32_t> expected;
        bool noValid;
        std::vector<int32_t> available, unavailable;
        const char* text;
    };
    // In the first row {1,2,3} and {2,3,4} leave {2,3}. In the second {1} and {2} leave nothing,
    // which sets noValid. The fifth row also ends with an empty list, but there no rule restricts,
    // so variant 99 is available and the text is "Alle". With one restricting rule its order is
    // kept, as 5, 4 shows.
    const std::vector<Case> cases = {
        {"inside 1,2,3 and gasket 2,3,4", std::vector{1, 2, 3}, {}, std::vector{2, 3, 4}, {}, {}, {2, 3}, false,
         {2, 3}, {1, 4}, nullptr},
        {"inside 1 and gasket 2", std::vector{1}, {}, std::vector{2}, {}, {}, {}, true, {}, {1, 2}, "Keine"},
        {"body without variants", std::vector{1, 2}, {}, {}, std::vector<int32_t>{}, {}, {1, 2}, false, {1, 2},
         {3}, nullptr},
        {"outside only", {}, std::vector{5, 4}, {}, {}, {}, {5, 4}, false, {4, 5}, {1}, nullptr},
        {"rules without variants", std::vector<int32_t>{}, {}, std::vector<int32_t>{}, {}, {7}, {}, false,
         {1, 7, 99}, {}, "Alle"},
        {"stored list replaced by the rules", std::vector{2, 3}, {}, {}, {}, {9}, {2, 3}, false, {2, 3}, {9},
         nullptr},
    };
    for (const auto& c : cases) {
        auto supplier = std::make_shared<FakeSupplier>();
        TSupplierSubColor s;
        if (c.inside) {
            supplier->Rules.Surfaces[10] = {"in", *c.inside};
            s.SetDecorInside(10);
        }
        if (c.outside) {
            supplier->Rules.Surfaces[20] = {"out", *c.outside};
            s.SetDecorOutSide(20);
        }
        if (c.gasket) {
            supplier->Rules.Gasket = TSubColorRule{"g", *c.gasket};
            s.SetGasket(kGasket);
        }
        if (c.body) {
            supplier->Rules.Body = TSubColorRule{"b", *c.body};
            s.SetBody(kBody);
        }
        // Stored variants go in before the supplier, as they would when read from a file, so the
        // rows with 7 and 9 show the rules overriding them.
        for (int32_t v : c.stored) s.SetVariantAvailable(v, true);
        s.SetSupplier(supplier);
        EXPECT_EQ(s.GetAvailableVariantList(), c.expected) << c.what;
        EXPECT_EQ(s.NoValidVariants(), c.noValid) << c.what;
        for (int32_t v : c.available) EXPECT_TRUE(s.IsVariantAvailable(v)) << c.what << " " << v;
        for (int32_t v : c.unavailable) EXPECT_FALSE(s.IsVariantAvailable(v)) << c.what << " " << v;
        if (c.text) {
            EXPECT_EQ(s.GetAvailableVariants(), c.text) << c.what;
        }
    }
}

TEST(SupplierSubColor, VariantsWithoutPartsOrSupplierStayAsRead) {
    TSupplierSubColor plain;
    EXPECT_TRUE(plain.IsVariantAvailable(1));
    EXPECT_TRUE(plain.IsVariantAvailable(64));
    EXPECT_EQ(plain.GetAvailableVariants(), "Alle");

    TSupplierSubColor noSupplier;
    noSupplier.SetGasket(kGasket);
    noSupplier.SetVariantAvailable(3, true);
    noSupplier.SetVariantAvailable(3, true);
    EXPECT_EQ(noSupplier.GetAvailableVariantList(), std::vector<int32_t>{3});
    EXPECT_FALSE(noSupplier.IsVariantAvailable(2));
    EXPECT_EQ(noSupplier.GetDescription(), "");  // components without a supplier: no description

    // The names come from the global variant list, in its order.
    auto previous = SetPriceVariantNamesProvider([] {
        return std::vector<std::pair<int32_t, std::string>>{{4, "Export"}, {3, "Standard"}, {1, "Retail"}};
    });
    noSupplier.SetVariantAvailable(4, true);
    // The variants were stored as 3, then 4, but the provider lists 4 first, so Export leads;
    // Retail is missing because variant 1 isn't stored.
    EXPECT_EQ(noSupplier.GetAvailableVariants(), "Export, Standard");
    // The provider is global, so the previous one goes back in to keep these names out of later
    // tests.
    SetPriceVariantNamesProvider(previous);
}

TEST(SupplierSubColor, ComponentDescription) {
    auto supplier = std::make_shared<FakeSupplier>();
    supplier->Rules.Surfaces[10] = {"Oak", {}};
    supplier->Rules.Gasket = TSubColorRule{"Black", {}};
    supplier->Rules.Body = TSubColorRule{"Brown", {}};
    TSupplierSubColor s;
    s.SetSupplier(supplier);
    s.SetDescription("stored");
    s.SetGasket(kGasket);
    s.SetBody(kBody);
    // The text built from the parts wins over the stored one.
    EXPECT_EQ(s.GetDescription(), "Grundk\xC3\xB6rper: Brown / Dichtungsfarbe: Black");
    // An inside decor takes the body's place in the text, although the body is still set.
    s.SetDecorInside(10);
    EXPECT_EQ(s.GetDescription(), "Innen: Oak / Dichtungsfarbe: Black");

    // A sub-colour with components writes no description.
    const std::string xml = WriteEntryOf(s);
    EXPECT_EQ(xml.find("Description="), std::string::npos) << xml;

    TSupplierSubColor minusOne;
    // -1 is written out as a surface number but doesn't count as a component, so the own
    // description is kept in the XML.
    minusOne.SetDecorInside(-1);
    minusOne.SetDescription("Own");
    EXPECT_FALSE(minusOne.HasComponents());
    const std::string xml2 = WriteEntryOf(minusOne);
    EXPECT_NE(xml2.find("DecorInside=\"-1\""), std::string::npos) << xml2;
    EXPECT_NE(xml2.find("Description=\"Own\""), std::string::npos) << xml2;
}

TEST(SupplierSubColor, FindCacheAndNames) {
    TSupplierSubColorList list;
    auto first = Sub("RED");
    auto second = Sub("RED");
    list.Add(first);
    // The unnamed entry is left out of toString but still occupies index 1, which puts the second
    // RED at index 2.
    list.Add(Sub(""));
    list.Add(second);
    list.Add(Sub("BLUE"));
    EXPECT_EQ(list.toString(), "RED, RED, BLUE");
    EXPECT_EQ(list.FindColor(MakeSurfaceColorFor("RED")), first);
    list.Delete(2);  // the second RED removes the name's key
    EXPECT_EQ(list.FindColor(MakeSurfaceColorFor("RED")), nullptr);
    EXPECT_EQ(list.FindColor(MakeSurfaceColorFor("GREEN")), nullptr);
    // With the second RED gone, BLUE has moved to index 2.
    auto blue = list.Extract(2);  // extraction leaves the cache alone
    EXPECT_EQ(list.FindColor(MakeSurfaceColorFor("BLUE")), blue);

    // A colour name is cut to 16 bytes at a character boundary.
    auto longName = Sub("ABCDEFGHIJKLMNO\xC3\xA4XYZ");
    // The 15 letters leave one byte, but the next character takes two, so it is dropped whole.
    EXPECT_EQ(longName->GetColorName(), "ABCDEFGHIJKLMNO");
    auto exact = Sub("ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(exact->GetColorName(), "ABCDEFGHIJKLMNOP");
}

TEST(SupplierSubColor, EqualsCloneAndDuplicates) {
    TSupplierSubColorList a;
    auto s = Sub("X1");
    s->SetOrderNumber("4711");
    s->SetVariantAvailable(2, true);
    s->SetGasket(kGasket);
    a.Add(s);
    auto b = a.clone();
    EXPECT_TRUE(a.Equals(*b));
    EXPECT_TRUE((*b)[0]->CheckIsDuplicate(*s));
    (*b)[0]->SetVariantAvailable(3, true);
    // Passes only if clone copies the entries: with shared ones the change would show in both
    // lists.
    EXPECT_FALSE(a.Equals(*b));
    (*b)[0]->SetVariantAvailable(3, false);
    (*b)[0]->SetDecorInsideGUID(kBody);  // decor GUIDs are not compared
    EXPECT_TRUE(a.Equals(*b));
    // CheckIsDuplicate does look at the decor GUID, so two entries can be equal and yet not
    // duplicates.
    EXPECT_FALSE((*b)[0]->CheckIsDuplicate(*s));
}

TEST(SupplierSubColor, BadValuesAreSkippedAndTheRestRead) {
    TXmlAttributeDict attrs;
    // A skipped value leaves the 0 expected below; a number cut to 16 bits would show up as 4464
    // instead.
    attrs.AddOrSetValue("ColorType", "70000");
    attrs.AddOrSetValue("ColorName", "N1");
    attrs.AddOrSetValue("Gasket", "{not-a-guid}");
    attrs.AddOrSetValue("Body", kBody.ToString());
    attrs.AddOrSetValue("orderNUMBER", "A-1");
    attrs.AddOrSetValue("Future", "kept");
    TSupplierSubColor s;
    s.ReadFromElement("SubColor", attrs);
    EXPECT_EQ(s.GetColorType(), 0);
    EXPECT_TRUE(s.GetGasket().IsEmpty());
    EXPECT_EQ(s.GetBody(), kBody);
    EXPECT_EQ(s.GetColorName(), "N1");
    EXPECT_EQ(s.GetOrderNumber(), "A-1");
    const std::string xml = WriteEntryOf(s);
    // The odd-cased attribute is recognised and written in its normal spelling, and the unknown
    // one follows it unchanged.
    EXPECT_NE(xml.find("OrderNumber=\"A-1\" Future=\"kept\""), std::string::npos) << xml;
}
