/*
 * Checks that records in two keyed files are found again by key, and that an absent key gives
 * nullptr or an exception depending on the caller's flag. The two tStammFile subclasses supply
 * what the base class needs for ordering and searching: record size, comparison and printable key.
 * The test first writes both files, then opens them anew and searches, first directly and then
 * through the coater-colour access, which works on the file set that the scope object installs.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "SupplierTestFakes.h"
#include "base/Exception.h"
#include "masterdata/st_base.h"
#include "support/TempDir.h"
#include "suppliers/Supplier.Constants.h"

using namespace quor;
using namespace quor::test;

namespace {

// Coater colours keyed by the GUID at offset 0.
class ColorFile : public tStammFile {
public:
    explicit ColorFile(const std::string& path) : tStammFile(path, "OBFARBE.DAT", sizeof(tStOberflaechenFarbe)) {}
    // Compares the raw GUID bytes, so the file order is the byte order in memory, not necessarily
    // that of the printed GUID. The result is 0 for equal keys and -2 or 2 for less or greater.
    int32_t Gleich(const void* a, const void* b) override {
        const int c = std::memcmp(a, b, sizeof(TGUID));
        return c == 0 ? 0 : (c < 0 ? -2 : 2);
    }
    ShortString GetPrimary(const void* v) override {
        TGUID g;
        std::memcpy(&g, v, sizeof g);
        return g.ToString();
    }
};

#pragma pack(push, 1)
// Packed so that the record has no padding, because its size is the record length given to the
// file.
struct PriceClassRec {
    tStKey key;
    int32_t discount;
};
#pragma pack(pop)

// Price classes keyed by a 16-character key at offset 0.
class PriceClassFile : public tStammFile {
public:
    explicit PriceClassFile(const std::string& path) : tStammFile(path, "PREISKL.DAT", sizeof(PriceClassRec)) {}
    int32_t Gleich(const void* a, const void* b) override {
        const auto ka = static_cast<const PriceClassRec*>(a)->key.Str();
        const auto kb = static_cast<const PriceClassRec*>(b)->key.Str();
        return ka == kb ? 0 : (ka < kb ? -2 : 2);
    }
    ShortString GetPrimary(const void* v) override { return static_cast<const PriceClassRec*>(v)->key.Str(); }
};

}  // namespace

TEST(SupplierRecordFiles, CoaterColoursAndPriceClassesAreFoundByKey) {
    TempDir tmp;
    const std::string dir = tmp.Path().string() + "/";
    {
        ColorFile f(dir);
        f.CreateFile();
        // Inserted as 3, 1, 2 so that the order 1, 2, 3 expected below has to come from SortinEnt.
        for (uint32_t i : {3u, 1u, 2u}) {
            tStOberflaechenFarbe r;
            std::memset(static_cast<void*>(&r), 0, sizeof r);
            r.GUID = G(i);
            r.Bezeichnung.Assign("Farbe " + std::to_string(i));
            f.SortinEnt(&r);
        }
        PriceClassFile p(dir);
        p.CreateFile();
        PriceClassRec rec{};
        rec.key = tStKey("ABC PK1");
        rec.discount = 12;
        p.AddEnt(&rec);
    }
    ColorFile colors(dir);
    const auto* found = FindSurfaceColor(colors, G(2), false);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->Bezeichnung.Str(), "Farbe 2");
    EXPECT_EQ(FindSurfaceColor(colors, G(9), false), nullptr);
    EXPECT_THROW(FindSurfaceColor(colors, G(9), true), Exception);

    // Through the coater-colour access: the answer outlives the file's next search.
    TStammCoaterColorFiles files(nullptr, nullptr, &colors);
    CoaterFilesScope scope(&files);
    // The cache is reached through static calls, so results from an earlier test could still be in
    // it.
    TCoaterColorAccess::ClearBeschichterFarbeCache();
    const auto* one = TCoaterColorAccess::CoaterColorFromID(G(1));
    const auto* three = TCoaterColorAccess::CoaterColorFromID(G(3));
    ASSERT_TRUE(one && three);
    EXPECT_EQ(one->Bezeichnung.Str(), "Farbe 1");
    EXPECT_EQ(TCoaterColorAccess::CoaterColorGroupFromGroupId(G(1)), nullptr);  // no group file
    // Every record in file order (sorted in by GUID); none once the colour file is gone.
    EXPECT_EQ(TCoaterColorAccess::AllColorGuids(), (std::vector<TGUID>{G(1), G(2), G(3)}));
    TStammCoaterColorFiles noColors(nullptr, nullptr, nullptr);
    EXPECT_TRUE(noColors.ColorGuids().empty());

    PriceClassFile prices(dir);
    auto* pk = static_cast<PriceClassRec*>(FindPriceClass(prices, "ABC PK1", true));
    ASSERT_TRUE(pk);
    // Copied first because EXPECT_EQ binds references, which a packed field can't give.
    const int32_t discount = pk->discount;
    EXPECT_EQ(discount, 12);
    EXPECT_EQ(FindPriceClass(prices, "ABC PK2", false), nullptr);
    try {
        FindPriceClass(prices, std::string(cIndependentSupplierKey) + "PK9", true);
        ADD_FAILURE() << "a missing price class with the fatal flag raises";
    } catch (const Exception& e) {
        EXPECT_NE(e.Message().find("Preisklasse \"QRV"), std::string::npos) << e.Message();
    }
}
