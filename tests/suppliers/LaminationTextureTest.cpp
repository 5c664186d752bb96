/*
 * Checks that a texture provider built from a surface GUID and a supplier key finds its foil
 * record, and that a colour combination leads to the same surface through one of its sub-colours.
 * The rules come from an XML file written to a temporary folder, the foil record from a file
 * object that lives in memory. The number 1234 ties the data together: it is the sub-colour's
 * outside decor, the ID of the surface rule and the number of the foil record. A failed lookup is
 * expected to give empty values, not an error.
 */
#include "suppliers/LaminationTexture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "SupplierTestFakes.h"
#include "articles/SurfaceValue.h"
#include "support/TempDir.h"
#include "suppliers/SupplierXMLFile.h"

namespace quor::test {
namespace {

constexpr const char* kSurface = "{5F000000-0000-0000-0000-000000000003}";

// Supplier ABC: the surface rule 1234 (foil "Eiche") and a colour combination 1200 whose
// sub-colour "Eiche" has the decor 1234 outside only.
const std::string kSuppliers = std::string(
    "<Suppliers>\n"
    "<Supplier Key=\"ABC\" KeyMime=\"QUJD\" ShortName=\"Abc\">\n"
    "<Colors><Color ColorNumber=\"1200\" ShortDescription=\"Dekor\"><SubColors>"
    "<SubColor ColorName=\"Eiche\" ColorType=\"1200\" DecorOutside=\"1234\"/></SubColors></Color></Colors>\n"
    "<OrderNumberGeneration><SurfaceOrderNumbers>"
    "<SurfaceOrderNumber SurfaceID=\"1234\" Alias=\"Eiche\" OrderNumber=\"A7\" GUID=\"") + kSurface +
    "\"/></SurfaceOrderNumbers></OrderNumberGeneration>\n"
    "</Supplier>\n</Suppliers>\n";

// Lamination colours with their resolution (the 32-bit field at offset 271).
class DpiLaminationFile : public ILaminationColorFile {
public:
    // Adding a number again replaces its record, which the last resolution check relies on. Offset
    // 271 is no multiple of four, so the value is copied as bytes and not stored through an
    // int32_t pointer.
    void Add(int32_t number, int32_t dpi) {
        tStLaminationColor r{};
        r.Number = number;
        r.ColorKind = 1;
        std::memcpy(reinterpret_cast<uint8_t*>(&r) + 271, &dpi, sizeof dpi);
        records[number] = r;
    }
    std::string PrimaryKeyText(const tStLaminationColor& r) override { return std::to_string(r.Number); }
    bool FindInDictionary(int16_t n, tStLaminationColor& r) override { return FindByNumber(n, r); }
    // Leaves r untouched when the number is missing, so a caller has to go by the result.
    bool FindByNumber(int32_t n, tStLaminationColor& r) override {
        auto it = records.find(n);
        if (it == records.end()) return false;
        r = it->second;
        return true;
    }
    void SetSearchFirst(bool) override {}
    std::map<int32_t, tStLaminationColor> records;
};

// The order of the members matters: scope takes the address of file, so file must be declared
// before it and then outlives it. The destructor body drops the default instance while the folder
// still exists.
struct LaminationTextureTest : ::testing::Test {
    LaminationTextureTest() : scope(&file) {
        tmp.Write("supplier.xml", kSuppliers);
        TSupplierXMLFile::CreateDefaultInstance(tmp.Path().string());
        file.Add(1234, 300);
    }
    ~LaminationTextureTest() override { TSupplierXMLFile::DestroyDefaultInstance(); }
    TempDir tmp;
    DpiLaminationFile file;
    LaminationFileScope scope;
};

TEST_F(LaminationTextureTest, ResolvesTheRuleToTheRecordOrNothing) {
    const TGUID surface = TGUID::Parse(kSurface);
    TLaminationTextureProvider known(surface, "ABC");
    EXPECT_EQ(known.GetTextureName(), "Foil.1234.png");
    EXPECT_EQ(known.GetTextureDpi(), 300);
    EXPECT_EQ(known.GetTexture(), nullptr) << "no foil archive in this installation";
    // A supplier key that names no supplier, and a GUID of no rule: unresolved, no error.
    for (auto* p : {new TLaminationTextureProvider(surface, "ZZZ"), new TLaminationTextureProvider(TGUID{}, "ABC")}) {
        std::unique_ptr<TLaminationTextureProvider> owned(p);
        EXPECT_EQ(p->GetTexture(), nullptr);
        EXPECT_EQ(p->GetTextureMemStream(), nullptr);
        EXPECT_EQ(p->GetTextureName(), "");
        EXPECT_EQ(p->GetTextureDpi(), 0);
    }
    // A resolution beyond 16 bits is not taken.
    file.Add(1234, 70000);
    // 70000 is above 65535. Cut to 16 bits it would read 4464, so the expected 0 shows that the
    // value is dropped and not truncated.
    EXPECT_EQ(TLaminationTextureProvider(surface, "ABC").GetTextureDpi(), 0);
}

TEST_F(LaminationTextureTest, ColourCombinationsResolveThroughTheirDecorSide) {
    struct Case {
        const char* key;
        t1Oberfl colour;
        // 2 asks for the outside decor and 1 for the inside one; only the outside is filled in the
        // XML.
        int side;
        bool resolved;
    } cases[] = {
        {"ABC", MakeSurfaceColor(1200, "Eiche"), 2, true},
        {"ABC", MakeSurfaceColor(1200, "Eiche"), 1, false},  // no decor inside
        {"ABC", MakeSurfaceColor(1200, "Nope"), 2, false},   // no such sub-colour
        {"ABC", MakeSurfaceColor(150, "Eiche"), 2, false},   // not a colour combination
        {"ZZZ", MakeSurfaceColor(1200, "Eiche"), 2, false},  // no such supplier
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.key) + " " + std::to_string(k.colour.art) + " " + std::to_string(k.side));
        std::unique_ptr<TLaminationTextureProvider> p;
        EXPECT_EQ(TLaminationTextureProvider::TryToResolveColorCombination(k.key, k.colour, p, k.side), k.resolved);
        // The pointer starts out null, and a failed attempt must leave it so.
        EXPECT_EQ(p != nullptr, k.resolved);
        if (p) {
            EXPECT_EQ(p->SurfaceId(), TGUID::Parse(kSurface));
        }
    }
}

}  // namespace
}  // namespace quor::test
