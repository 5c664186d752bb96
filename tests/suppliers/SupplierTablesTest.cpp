/*
 * Checks that the supplier's tables survive being written to XML and read back, and how they treat
 * missing, repeated or malformed values. MakeCase wraps a filled table and its reader in closures,
 * so one loop can run differing table types under both decimal separators. The reading helpers
 * feed parsed elements to a table in document order, which nested data depends on, since a child
 * element belongs to the entry read before it. The remaining tests pin down the rules per table,
 * then route a whole supplier element to colours, sub-colours and tables.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "SupplierXmlHelpers.h"
#include "base/Conversions.h"
#include "suppliers/SupplierColor.h"
#include "suppliers/SupplierDiagram.h"
#include "suppliers/SupplierStockLength.h"
#include "suppliers/SupplierTables.h"

using namespace quor;
using namespace quor::test;

namespace {

// T only needs a const WriteToXML that takes the event writer.
template <class T>
std::string Written(const T& aTable) {
    TQuorEventWriter w;
    aTable.WriteToXML(w);
    return w.Buffer();
}

// Hands every element of the fragment below the list element to the table, as the supplier's
// reader does.
template <class T>
void ReadBack(T& aTable, const std::string& xml) {
    // The list element itself is on level 1 and is skipped. Deeper levels go in as well, so a
    // ProfileCompoundVariant reaches the table after the compound it belongs to.
    for (const auto& e : ParseFragment(xml))
        if (e.Level > 1) aTable.ReadElement(e.Name, e.Attributes);
}

// One table: how to fill it, read it back and compare it, and what its XML must hold ("%" is the
// decimal separator).
struct TableCase {
    const char* what;
    std::function<std::string()> write;
    // Reads into a new table and writes that again, so text differences appear even in fields that
    // Equals doesn't compare.
    std::function<std::string(const std::string&)> readAndWrite;
    std::function<bool(const std::string&)> readEquals;
    std::vector<std::string> parts;
};

template <class T>
TableCase MakeCase(const char* what, std::function<void(T&)> fill, std::vector<std::string> parts,
                   std::function<void(T&, const std::string&)> read = ReadBack<T>) {
    // Shared ownership keeps the filled table alive in the closures after MakeCase returns; each
    // read uses a new T, so runs don't affect one another.
    auto original = std::make_shared<T>();
    fill(*original);
    return TableCase{
        what, [original] { return Written(*original); },
        [read](const std::string& xml) {
            T back;
            read(back, xml);
            return Written(back);
        },
        [original, read](const std::string& xml) {
            T back;
            read(back, xml);
            return back.Equals(*original);
        },
        std::move(parts)};
}

void ReadStockLengths(TSupplierStockLengthExtensionDict& d, const std::string& xml) {
    // AddFromElement gets only the attributes and can't check the element name, so the filter has
    // to be here.
    for (const auto& e : ParseFragment(xml))
        if (e.Name == "StockLengthExtension") d.AddFromElement(e.Attributes);
}

template <class L>
void ReadNamed(L& l, const std::string& xml) {
    // These lists also take attributes alone; the level test is enough because the fragments hold
    // a single kind of child.
    for (const auto& e : ParseFragment(xml))
        if (e.Level > 1) l.AddFromElement(e.Attributes);
}

}  // namespace

TEST(SupplierTables, ElementRoundTripWithBothSeparators) {
    // The tables are filled once, before the loop sets a separator; only the write and read
    // functions run under it.
    const std::vector<TableCase> cases = {
        MakeCase<TSupplierVariantDataDict>("variant data",
            [](TSupplierVariantDataDict& d) {
                auto a = std::make_unique<TSupplierVariantData>();
                a->Version = 7;
                a->PriceLevel = ISOTextToDate("2024-03-05");
                a->DiscountGroupCategory = 2;
                d.AddOrSetValue(1, std::move(a));
                auto b = std::make_unique<TSupplierVariantData>();
                // False differs from the default, so the record isn't empty and gets written; its
                // untouched dates come out as 1899-12-30.
                b->FreeProfileColorsAvailable = false;
                d.AddOrSetValue(3, std::move(b));
            },
            {"<SupplierVariantData Index=\"1\" Version=\"7\" PriceLevel=\"2024-03-05\"",
             "Index=\"3\" Version=\"0\" PriceLevel=\"1899-12-30\" ArticleLevel=\"1899-12-30\" "
             "DiscountGroupCategory=\"0\" FreeProfileColorsAvailable=\"0\""}),
        MakeCase<TConnectionDict>("connections",
            [](TConnectionDict& d) {
                // Byte E4 is 228 in decimal, hence the character reference in the expected text.
                d.SetCornerConnection(1, THerstVarName("Eck\xE4"));  // an ANSI byte
                d.SetCornerConnectionType(1, 4);
                d.SetTConnection(2, THerstVarName("T-Stoss"));
                d.SetTConnectionType(2, 9);
            },
            {"Index=\"1\" CornerConnection=\"Eck&#228;\" CornerConnectionType=\"4\" CornerConnectionMime=",
             "Index=\"2\" TConnection=\"T-Stoss\" TConnectionType=\"9\""}),
        MakeCase<TSupplierVariablesDict>("variables",
            [](TSupplierVariablesDict& d) {
                d.SetVariable(1, "A");
                d.SetVariable(5, "x & y");
            },
            {"<Variable Index=\"5\" Value=\"x &amp; y\"/>"}),
        MakeCase<TDualColorCombinationList>("dual colours",
            [](TDualColorCombinationList& l) {
                l.Add(std::make_shared<TDualColorCombination>(TDualColorCombination{1, 2, 150}));
                l.Add(std::make_shared<TDualColorCombination>(TDualColorCombination{3, 3, 151}));
            },
            {"<DualColorCombination ColorInside=\"1\" ColorOutside=\"2\" TargetColor=\"150\"/>"}),
        MakeCase<TProfileCompoundInfoList>("profile compounds",
            [](TProfileCompoundInfoList& l) {
                auto c = std::make_shared<TProfileCompoundInfo>();
                c->SetProfileCompound(2);
                c->DisplayableName = "PA";
                // The half puts a separator into the text and is exact in binary, so equality
                // after reading is a fair test.
                c->SetEModul(70000.5);
                // Order and repetition are kept: 4, 4, 1 must not become a set.
                c->GetExcludedVariants() = {4, 4, 1};
                l.Add(c);
            },
            {"ProfileCompoundEModul=\"70000%5\"",
             "<ProfileCompoundVariant ExcludedVarIndex=\"4\"/><ProfileCompoundVariant ExcludedVarIndex=\"4\"/>"}),
        MakeCase<TSupplierSystemAttributeList>("system attributes",
            [](TSupplierSystemAttributeList& l) {
                auto a = std::make_shared<TSupplierSystemAttribute>();
                a->SetSystemID(3);
                a->SetSystemAttributeID(12);
                // The literal is split because the hex escape would otherwise take the following e
                // as a further digit. F6 and DF appear as 246 and 223 in the XML.
                a->SetDescription(TShortString<255>("Gr\xF6\xDF" "e"));
                // The drawing GUID is held as text, so a value that is no GUID comes back as it
                // was.
                a->SetDrawingGUID("{not parsed}");
                a->SetAlwaysSelected(true);
                // Zero members are not written: {0, 7} gives one attribute and {0, 0} an element
                // with none.
                a->GetPreselectedAt().Add({0, 7});
                a->GetOnlyAt().Add({0, 0});
                a->SetActiveInVariant(2, true);
                l.Add(a);
            },
            {"SystemDescription=\"Gr&#246;&#223;e\"", "<SystemAttributePreselectedAt PreselectedAtSystemAttributeID=\"7\"/>",
             "<SystemAttributeOnlyAt/>", "<SystemAttributeVariant VarNumber=\"2\"/>"}),
        MakeCase<TSupplierSystemDict>("selection counts",
            [](TSupplierSystemDict& d) {
                // The enumeration goes out as its number, 1 for ns_MultiSelection.
                d.Add({4, TNumberOfSelections::ns_MultiSelection, 2});
            },
            {"<NumberOfSelectionsForGroup NumberOfSelectionsGroupID=\"4\" NumberOfSelections=\"1\" SystemLevel=\"2\"/>"}),
        MakeCase<TSupplierStockLengthExtensionDict>("stock lengths",
            [](TSupplierStockLengthExtensionDict& d) {
                // 6500.5 has an exact float value, so the key read back equals the key written.
                for (auto [len, ext] : {std::pair{6000.0f, "-60"}, {6500.5f, "-65"}}) {
                    auto e = std::make_shared<TSupplierStockLengthExtension>();
                    e->SetStockLength(len);
                    e->SetExtension(ext);
                    d.Add(len, e);
                }
            },
            {"StockLength=\"6000\" Extension=\"-60\"", "StockLength=\"6500%5\""}, ReadStockLengths),
        MakeCase<TSupplierDiagramAreaList>("diagram areas",
            [](TSupplierDiagramAreaList& l) {
                auto a = std::make_shared<TSupplierDiagramArea>();
                a->SetName("Top");
                l.Add(a);
            },
            {"<DiagramAreas><DiagramArea Name=\"Top\" Info=\"\"/></DiagramAreas>"}, ReadNamed<TSupplierDiagramAreaList>),
        MakeCase<TSupplierMSGroupList>("MS groups",
            [](TSupplierMSGroupList& l) {
                auto a = std::make_shared<TSupplierMSGroup>();
                a->SetName("G1");
                a->SetInfo("first");
                l.Add(a);
            },
            {"<MSGroups><MSGroup Name=\"G1\" Info=\"first\"/></MSGroups>"}, ReadNamed<TSupplierMSGroupList>),
    };
    for (const std::string sep : {",", "."}) {
        SeparatorScope scope(sep);
        const std::string other = sep == "," ? "." : ",";
        for (const auto& c : cases) {
            const std::string xml = c.write();
            for (std::string part : c.parts) {
                // Puts the active separator in, so 70000%5 is looked for as 70000,5 or 70000.5.
                for (std::size_t p; (p = part.find('%')) != std::string::npos;) part.replace(p, 1, sep);
                EXPECT_NE(xml.find(part), std::string::npos) << c.what << " [" << sep << "] " << part << "\n" << xml;
            }
            EXPECT_TRUE(c.readEquals(xml)) << c.what << " [" << sep << "]\n" << xml;
            EXPECT_EQ(c.readAndWrite(xml), xml) << c.what << " [" << sep << "]";
            // Numbers written under the other separator read the same.
            std::string swapped = xml;
            // Only the separator straight after these digits is swapped, as a replacement
            // throughout could change points or commas elsewhere in the text. Tables without such
            // a number are simply read again.
            for (const char* n : {"70000", "6500"})
                if (auto p = swapped.find(std::string(n) + sep); p != std::string::npos)
                    swapped.replace(p + std::string(n).size(), 1, other);
            EXPECT_TRUE(c.readEquals(swapped)) << c.what << " [" << sep << " read as " << other << "]";
        }
    }
}

TEST(SupplierTables, ReadingRules) {
    // Variant data: an empty record is skipped, a second Index replaces the first, no Index is 0.
    TSupplierVariantDataDict v;
    ReadBack(v, "<Variants><SupplierVariantData Index=\"2\" Version=\"1\"/><SupplierVariantData Index=\"2\" "
                "Version=\"5\" Extra=\"e\"/><SupplierVariantData Version=\"3\"/></Variants>");
    EXPECT_EQ(v.Find(2)->Version, 5);
    EXPECT_EQ(v.Find(0)->Version, 3);
    TSupplierVariantDataDict onlyEmpty;
    // AddOrSetValue accepts the empty record; it is the writer that leaves it out.
    onlyEmpty.AddOrSetValue(1, std::make_unique<TSupplierVariantData>());
    EXPECT_EQ(Written(onlyEmpty), "<Variants/>");
    // The unknown attribute comes back after the known ones.
    EXPECT_NE(Written(v).find("FreeProfileColorsAvailable=\"1\" Extra=\"e\""), std::string::npos);

    // Connections: a type without a name is not written; emptying both names removes the entry.
    TConnectionDict c;
    c.SetCornerConnectionType(1, 5);
    c.SetTConnection(1, THerstVarName("T"));
    c.SetTConnection(3, THerstVarName("T3"));
    c.SetTConnection(3, THerstVarName(""));
    EXPECT_EQ(c.GetData(3), nullptr);
    c.SetCornerConnection(4, THerstVarName("C"));
    c.SetTConnection(4, THerstVarName("T"));
    c.SetTConnection(4, THerstVarName(""));
    // One name is left, so the entry stays.
    EXPECT_EQ(c.GetCornerConnection(4).Str(), "C");
    TConnectionDict back;
    ReadBack(back, Written(c));
    // Entry 1 is written for its T connection, but the corner type 5 has no name to go with it and
    // is lost, which is why the tables differ.
    EXPECT_EQ(back.GetCornerConnectionType(1), 0);
    EXPECT_FALSE(back.Equals(c));

    // Variables: index 0 or an empty value is not stored.
    TSupplierVariablesDict vars;
    // Only the third element is stored; its attribute names match regardless of case.
    ReadBack(vars, "<Variables><Variable Index=\"0\" Value=\"a\"/><Variable Index=\"2\" Value=\"\"/>"
                   "<Variable index=\"3\" VALUE=\"c\"/></Variables>");
    EXPECT_EQ(vars.GetCount(), 1);
    EXPECT_EQ(vars.GetVariable(3), "c");

    // Dual colours: found with the offset of 100, the last match wins; extra attributes are dropped.
    TDualColorCombinationList dual;
    ReadBack(dual, "<D><DualColorCombination ColorInside=\"1\" ColorOutside=\"2\" TargetColor=\"150\" X=\"1\"/>"
                   "<DualColorCombination ColorInside=\"1\" ColorOutside=\"2\" TargetColor=\"151\"/></D>");
    tOberfl two{};
    // Surface numbers are colour numbers plus 100: 101 and 102 look up inside 1 and outside 2.
    two[0].art = 101;
    two[1].art = 102;
    ASSERT_TRUE(dual.FindByColor(two));
    EXPECT_EQ(dual.FindByColor(two)->TargetColor, 151);
    EXPECT_EQ(Written(dual).find("X="), std::string::npos);

    // System attributes: the variant list takes no part in equality.
    TSupplierSystemAttribute a, b;
    a.SetActiveInVariant(3, true);
    a.SetActiveInVariant(3, true);
    EXPECT_EQ(a.GetVariantsList().size(), 1u);
    // With no variants listed there is no restriction, so 9 is active.
    EXPECT_TRUE(b.IsActiveInVariant(9));
    EXPECT_TRUE(a.Equals(b));

    // Selection counts: a second record of a group is skipped, the rest read.
    TSupplierSystemDict sys;
    ReadBack(sys, "<N><NumberOfSelectionsForGroup NumberOfSelectionsGroupID=\"4\" NumberOfSelections=\"1\"/>"
                  "<NumberOfSelectionsForGroup NumberOfSelectionsGroupID=\"4\" NumberOfSelections=\"0\"/>"
                  "<NumberOfSelectionsForGroup NumberOfSelectionsGroupID=\"5\" SystemLevel=\"3\"/></N>");
    EXPECT_EQ(sys.Count(), 2);
    // The second record for group 4 carries 0 and would have changed the value had it replaced the
    // first.
    EXPECT_EQ(sys.Find(4)->NumberOfSelections, TNumberOfSelections::ns_MultiSelection);
    const int16_t level = sys.Find(5)->LevelID;
    EXPECT_EQ(level, 3);
    // Unlike reading, which passes over a repeated group, Add throws.
    EXPECT_THROW(sys.Add({5, TNumberOfSelections::ns_SingleSelection, 0}), EListError);
}

TEST(SupplierTables, StockLengthsAndDiagramLists) {
    TSupplierStockLengthExtensionDict d;
    // "6000,0" is the same key as 6000, so the first entry stays. Attribute names are
    // case-sensitive here, unlike those of Variable, so the record with the lower-case name has no
    // length and is stored under 0. The "abc" and "NaN" records add nothing.
    ReadStockLengths(d, "<S><StockLengthExtension StockLength=\"6000\" Extension=\"-60\"/>"
                        "<StockLengthExtension StockLength=\"6000,0\" Extension=\"dup\"/>"
                        "<StockLengthExtension stocklength=\"7000\" Extension=\"lower\"/>"
                        "<StockLengthExtension StockLength=\"abc\" Extension=\"-nan\"/>"
                        "<StockLengthExtension StockLength=\"NaN\" Extension=\"nan\"/></S>");
    ASSERT_EQ(d.Count(), 1 + 1);  // 6000, and 0 (the lower-case name is ignored)
    EXPECT_EQ(d.Find(6000.0f)->GetExtension(), "-60");
    EXPECT_EQ(d.Find(0.0f)->GetExtension(), "lower");
    // Keys match exactly, without tolerance: the next float above 6000 is about 0.0005 away and
    // isn't found.
    EXPECT_EQ(d.Find(std::nextafter(6000.0f, 7000.0f)), nullptr);
    // NaN doesn't equal even itself, so such a key could not be found again by comparison.
    EXPECT_THROW(d.Add(std::numeric_limits<float>::quiet_NaN(), std::make_shared<TSupplierStockLengthExtension>()),
                 EListError);
    EXPECT_THROW(d.Add(6000.0f, std::make_shared<TSupplierStockLengthExtension>()), EListError);

    TSupplierStockLengthExtensionDict shared;
    shared.Assign(d);
    // Assign copied the pointers, not the entries, so a change made through d is seen in both
    // dictionaries.
    d.Find(6000.0f)->SetExtension("-6m");
    EXPECT_EQ(shared.Find(6000.0f)->GetExtension(), "-6m");
    TSupplierStockLengthExtensionDict empty;
    EXPECT_EQ(Written(empty), "<StockLengthExtensions/>");

    TSupplierMSGroupList groups;
    // Name is case-sensitive too, so the first two records count as unnamed and are skipped; B and
    // A stay in reading order.
    ReadNamed(groups, "<MSGroups><MSGroup Name=\"\" Info=\"x\"/><MSGroup name=\"lower\"/><MSGroup Name=\"B\"/>"
                      "<MSGroup Name=\"A\"/></MSGroups>");
    ASSERT_EQ(groups.Count(), 2);
    TSupplierMSGroupList reversed;
    // The same two entries in another order: position takes part in equality.
    reversed.Add(groups[1]);
    reversed.Add(groups[0]);
    EXPECT_FALSE(groups.Equals(reversed));
    TSupplierMSGroupList copy;
    copy.Assign(groups);
    EXPECT_TRUE(copy.Equals(groups));
    // Unlike the stock lengths, this Assign makes new entries, equal but separate.
    EXPECT_NE(copy[0], groups[0]);
    TSupplierDiagramAreaList none;
    EXPECT_EQ(Written(none), "<DiagramAreas/>");
}

// A supplier's element with a duplicate stock length, colour number 70000 and a GUID that is not
// one: those values are skipped and everything else is read (the supplier's reader dispatches
// each element to the colour read last or to its table, as here).
TEST(SupplierTables, SupplierElementWithBadValuesReadsTheRest) {
    const std::string xml =
        "<Supplier Key=\"ABC\"><Colors>"
        "<Color ColorNumber=\"150\" Description=\"Weiss\"/>"
        "<Color ColorNumber=\"70000\" Description=\"Zu gross\"/>"
        "<Color ColorNumber=\"151\" Description=\"Eiche\"><SubColors>"
        "<SubColor ColorName=\"E1\" Gasket=\"{12345678-XXXX-0000-0000-000000000000}\" OrderNumber=\"9\"/>"
        "<SubColor ColorName=\"E2\" Gasket=\"{11111111-2222-3333-4444-555555555555}\"/>"
        "</SubColors></Color></Colors>"
        "<StockLengthExtensions><StockLengthExtension StockLength=\"6000\" Extension=\"-60\"/>"
        "<StockLengthExtension StockLength=\"6000\" Extension=\"-dup\"/>"
        "<StockLengthExtension StockLength=\"7000\" Extension=\"-70\"/></StockLengthExtensions>"
        "<Variables><Variable Index=\"1\" Value=\"v\"/></Variables></Supplier>";
    std::vector<std::shared_ptr<TSupplierColor>> colors;
    TSupplierStockLengthExtensionDict lengths;
    TSupplierVariablesDict vars;
    // Document order matters: a SubColor goes to the last colour in the vector, so its Color must
    // have come first; on an empty vector back() is undefined.
    for (const auto& e : ParseFragment(xml)) {
        if (e.Name == "Color") {
            colors.push_back(std::make_shared<TSupplierColor>());
            colors.back()->ReadElement(e.Name, "", e.Level, e.Attributes);
        } else if (e.Name == "SubColor") {
            colors.back()->AddSubColorFromElement(e.Name, e.Attributes);
        } else if (e.Name == "StockLengthExtension") {
            lengths.AddFromElement(e.Attributes);
        } else if (e.Name == "Variable") {
            vars.ReadElement(e.Name, e.Attributes);
        }
    }
    ASSERT_EQ(colors.size(), 3u);
    EXPECT_EQ(colors[0]->GetColorNumber(), 150);
    // The number is rejected, not the colour: it keeps its place with number 0 and its
    // description.
    EXPECT_EQ(colors[1]->GetColorNumber(), 0);
    EXPECT_EQ(colors[1]->GetDescription(), "Zu gross");
    EXPECT_EQ(colors[2]->GetSubColorNames(), "E1, E2");
    // The malformed GUID is left empty, and the OrderNumber after it is still read.
    EXPECT_TRUE(colors[2]->GetSubColorList()[0]->GetGasket().IsEmpty());
    EXPECT_EQ(colors[2]->GetSubColorList()[0]->GetOrderNumber(), "9");
    EXPECT_FALSE(colors[2]->GetSubColorList()[1]->GetGasket().IsEmpty());
    ASSERT_EQ(lengths.Count(), 2);
    EXPECT_EQ(lengths.Find(6000.0f)->GetExtension(), "-60");
    EXPECT_EQ(lengths.Find(7000.0f)->GetExtension(), "-70");
    EXPECT_EQ(vars.GetVariable(1), "v");
}
