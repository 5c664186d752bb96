// Surface values: the text forms, the predicates and the order, with fake supplier services.
#include <gtest/gtest.h>

#include <cstring>

#include "articles/Articles.Services.h"
#include "articles/SurfaceValue.h"
#include "base/Quor.Dependency.Container.h"

using namespace quor;

namespace {

// The tests check how surface values are parsed from text, sorted into type classes and compared,
// mostly through tables of inputs and expected results. Comparison and supplier lookup are run
// first with nothing registered by the test, then with fakes placed in the shared dependency
// container. Each test that registers a fake removes it again, because the container outlives the
// test and later calls would still reach the fake.
struct ParseCase {
    const char* text;
    // A false result does not mean empty outputs: "H:ABC:x:RED" fails on its type number but still
    // delivers the code "RED" and the supplier "ABC".
    bool result;
    int16_t art;
    const char* code;
    const char* supplier;
};

TEST(ParseColourCode, Table) {
    // The RAL prefix needs capitals and the blank after it. A type number is read up to the comma,
    // so "105,7" gives 105, and a code of 20 digits is cut to 16 characters.
    const ParseCase cases[] = {
        {"RAL 9016", true, 4, "9016", ""},
        {"RAL9016", false, 0, "", ""},
        {"ral 9016", false, 0, "", ""},
        {"RAL 9016 matt", true, 4, "9016 matt", ""},
        {"NCS S 2030-Y90R", true, 9, "S 2030-Y90R", ""},
        {"P:", true, 7, "", ""},
        {"P:Blau", true, 7, "Blau", ""},
        {"A:Gold", true, 8, "Gold", ""},
        {"H:ABC:105:RED", true, 105, "RED", "ABC"},
        {"H: ABC: 105:RED", true, 105, "RED", "ABC"},
        {"H:ABC:105,7:RED", true, 105, "RED", "ABC"},
        {"H:ABC:x:RED", false, 0, "RED", "ABC"},
        {"H:ABC:1001", true, 1001, "", "ABC"},
        {"RAL 12345678901234567890", true, 4, "1234567890123456", ""},
        {"", false, 0, "", ""},
        {"Blau", false, 0, "", ""},
    };
    for (const auto& c : cases) {
        // Both outputs start with stale content, so a parser that returned early without resetting
        // them would fail the rows expecting empty values.
        std::string supplier = "stale";
        t1Oberfl v = MakeSurfaceColor(99, "stale");
        EXPECT_EQ(ParseColourCode(c.text, supplier, v), c.result) << c.text;
        EXPECT_EQ(v.art, c.art) << c.text;
        EXPECT_EQ(v.bez().Str(), c.code) << c.text;
        EXPECT_EQ(supplier, c.supplier) << c.text;
    }
}

TEST(ParseSurfaceValueText, TypeAndCode) {
    t1Oberfl v = ParseSurfaceValueText("53;9016");
    EXPECT_EQ(v.art, 53);
    EXPECT_EQ(v.bez().Str(), "9016");
    v = ParseSurfaceValueText("4");
    EXPECT_EQ(v.art, 4);
    EXPECT_EQ(v.bez().Length(), 0u);
    v = ParseSurfaceValueText("");
    const t1Oberfl empty = EmptySurfaceColor();
    // Comparing the whole record also catches leftovers in bytes that art and bez() would not
    // show.
    EXPECT_EQ(std::memcmp(&v, &empty, sizeof v), 0);
}

TEST(SurfacePredicates, TypeClasses) {
    EXPECT_FALSE(IsSupplierColorType(101));
    EXPECT_TRUE(IsSupplierColorType(102));
    EXPECT_TRUE(IsCustomerColorType(10001));
    EXPECT_FALSE(IsCustomerColorType(10000));
    // The numbers sit on both sides of the limits: 599 has a text code and 600 has none, 1000 has
    // none and 1001 has one, 9999 has one and 10000 has none.
    for (int16_t art : {4, 6, 7, 8, 9, 53, 74, 102, 599, 1001, 9999, 10001})
        EXPECT_TRUE(HasTextColorCode(MakeSurfaceColor(art, ""))) << art;
    for (int16_t art : {0, 1, 5, 18, 19, 52, 101, 600, 1000, 10000})
        EXPECT_FALSE(HasTextColorCode(MakeSurfaceColor(art, ""))) << art;
    EXPECT_TRUE(IsCoaterOrLaminationColor(MakeSurfaceColor(19, "")));
}

t1Oberfl WithBytes(int16_t art, uint8_t fill) {
    t1Oberfl v = EmptySurfaceColor();
    v.art = art;
    // Filling all data bytes gives two values of one type that differ only in raw content; for
    // type 1 the comparison must ignore it.
    std::memset(v.data, fill, sizeof v.data);
    return v;
}

t1Oberfl Guid(int16_t art, uint8_t first) {
    t1Oberfl v = EmptySurfaceColor();
    v.art = art;
    TGUID g{};
    // Only the first byte in memory is set, so the order of two such GUIDs by memcmp is the order
    // of these bytes.
    std::memcpy(static_cast<void*>(&g), &first, 1);
    v.Setid(g);
    return v;
}

// Coater colours ordered the other way round than their GUID bytes, lamination colours all equal.
class FakeColourServices : public TObject, public ISurfaceColourServices {
public:
    std::string ColourText(const t1Oberfl&, const std::string&) override { return "fake"; }
    std::string DescriptionText(const std::string& t, const t1Oberfl&, const std::string&) override { return t; }
    int32_t CompareCoaterColor(const TGUID& a, const TGUID& b) override {
        // The factor 7 makes the result larger than the 2 the caller must return, so passing it
        // through unscaled would be noticed.
        return std::memcmp(&b, &a, sizeof(TGUID)) * 7;
    }
    int32_t CompareLaminationColor(const TGUID&, const TGUID&) override { return 0; }
};

class FakeSupplierFacts : public TObject, public IArticleSupplierFacts {
public:
    bool SupplierFileExists() override { return true; }
    bool FindSupplier(const std::string& key, TArticleSupplierFacts& facts) override {
        // The name is filled in even for an unknown key; only the return value tells whether the
        // supplier exists.
        facts.ShortName = "Abc";
        return key == "ABC";
    }
    int32_t SupplierCount() override { return 1; }
};

struct CompareCase {
    const char* name;
    t1Oberfl a, b;
    // Results are -2, 0 or 2, not just any negative or positive number.
    int16_t expected;
};

TEST(CompareSurfaceColour, TableWithoutAndWithRegisteredServices) {
    // The type decides before the code, so 17 "A" comes after 16 "Z". Codes compare as unsigned
    // bytes: 0xE4 is 228 and follows "z" at 122, whereas as a signed char it would be -28 and come
    // first.
    const CompareCase plain[] = {
        {"RAL equal", MakeSurfaceColor(4, "9016"), MakeSurfaceColor(4, "9016"), 0},
        {"RAL blanks", MakeSurfaceColor(4, "9016"), MakeSurfaceColor(4, " 9016 "), 0},
        {"RAL order", MakeSurfaceColor(4, "9010"), MakeSurfaceColor(4, "9016"), -2},
        {"case", MakeSurfaceColor(7, "blau"), MakeSurfaceColor(7, "BLAU"), 0},
        {"OEM umlaut", MakeSurfaceColor(7, "gr\x81n"), MakeSurfaceColor(7, "GR\x9AN"), 0},
        {"prefix first", MakeSurfaceColor(1001, "AB"), MakeSurfaceColor(1001, "ABC"), -2},
        {"unsigned bytes", MakeSurfaceColor(6, "\xE4"), MakeSurfaceColor(6, "z"), 2},
        {"raw leftovers", WithBytes(1, 0x11), WithBytes(1, 0x22), 0},
        {"17 after 16", MakeSurfaceColor(17, "A"), MakeSurfaceColor(16, "Z"), 2},
        {"17 before 18", MakeSurfaceColor(17, "Z"), MakeSurfaceColor(18, "A"), -2},
        {"negative type", MakeSurfaceColor(-1, ""), MakeSurfaceColor(0, ""), -2},
        {"supplier 600 no code", MakeSurfaceColor(600, "A"), MakeSurfaceColor(600, "B"), 0},
        {"coater by GUID", Guid(18, 1), Guid(18, 2), -2},
    };
    for (const auto& c : plain) EXPECT_EQ(CompareSurfaceColour(c.a, c.b), c.expected) << c.name;

    auto& di = TQuorDIContainer::Instance();
    auto services = std::make_shared<FakeColourServices>();
    // The lambda holds the shared pointer and hands out the same object on every request.
    di.RegisterComponent<FakeColourServices>().Implements<ISurfaceColourServices>().AsCustomCreate(
        [services] { return services; });
    // The same pair gave -2 in the table above; the reversed order of the fake turns it into 2.
    EXPECT_EQ(CompareSurfaceColour(Guid(18, 1), Guid(18, 2)), 2);
    EXPECT_EQ(CompareSurfaceColour(Guid(19, 1), Guid(19, 2)), 0);
    EXPECT_EQ(SurfaceColourServices()->ColourText(MakeSurfaceColor(4, "9016"), ""), "fake");
    di.UnregisterInterface<ISurfaceColourServices>();
    // With the fake removed, the comparison must return to the GUID byte order, which shows that
    // no service was kept from the earlier calls.
    EXPECT_EQ(CompareSurfaceColour(Guid(18, 1), Guid(18, 2)), -2);
}

TEST(IsSupplierColorText, AsksTheSupplierFacts) {
    EXPECT_FALSE(IsSupplierColorText("H:ABC:105:RED"));  // null default: no supplier file
    auto& di = TQuorDIContainer::Instance();
    di.RegisterComponent<FakeSupplierFacts>().Implements<IArticleSupplierFacts>();
    EXPECT_TRUE(IsSupplierColorText("H:ABC:105:RED"));
    // The text is well formed and its type is the same as above; only the failed supplier lookup
    // makes it false.
    EXPECT_FALSE(IsSupplierColorText("H:XYZ:105:RED"));
    EXPECT_FALSE(IsSupplierColorText("H:ABC:4:9016"));  // not a supplier colour type
    EXPECT_FALSE(IsSupplierColorText("RAL 9016"));
    di.UnregisterInterface<IArticleSupplierFacts>();
    EXPECT_EQ(Kfm1307ConverterFactory()->CreateKfm80_71Converter(nullptr), nullptr);
}

}  // namespace
