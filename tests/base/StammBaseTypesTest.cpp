/*
 * Checks that the record types keep their exact byte layout and that their accessors work on those
 * bytes. Sizes and offsets matter because records are copied in from raw file bytes, so an
 * inserted field or padding would shift everything behind it. The remaining tests cover the shared
 * key and GUID storage, arrays with their own index ranges, and the default settings.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "base/StammBaseTypes.h"

namespace quor {
namespace {

TEST(StammBaseTypes, RecordLayouts) {
    // A string type takes one length byte plus its capacity, hence 81 for TString80; two 17-byte
    // keys must pack into 34 without a gap.
    static_assert(sizeof(tStKey) == 17);
    static_assert(sizeof(tStHerstKey) == 4);
    static_assert(sizeof(tStBezeich) == 27);
    static_assert(sizeof(TString80) == 81);
    static_assert(sizeof(tStKeyArray_1_2) == 34);
    static_assert(offsetof(tStOldFormat, recname) == 31);
    static_assert(offsetof(tStOldFormat, rsize) == 132);
    static_assert(offsetof(tStOldFormat, bisversion) == 136);

    // A record read from file bytes: length byte, characters, then the following fields.
    unsigned char bytes[sizeof(tStOldFormat)] = {};
    bytes[0] = 5;
    std::memcpy(bytes + 1, "A.DAT", 5);
    bytes[132] = 0x10;  // rsize 16, little-endian
    bytes[136] = 2;     // hauptversion 2
    tStOldFormat f;
    std::memcpy(&f, bytes, sizeof f);
    EXPECT_EQ(f.filename.Str(), "A.DAT");
    EXPECT_EQ(f.rsize, 16);
    EXPECT_TRUE(IsOldFormatDowngradeable(f));
    f.bisversion.hauptversion = 0;
    EXPECT_FALSE(IsOldFormatDowngradeable(f));
}

TEST(StammBaseTypes, SurfaceEntryHoldsKeyOrGuidInTheSamePlace) {
    t1Oberfl o;
    o.art = 1;
    o.Setbez("RAL9016");
    // The first byte is the length, 7 for RAL9016, and the characters follow it.
    EXPECT_EQ(o.data[0], 7);
    EXPECT_EQ(o.bez().Str(), "RAL9016");
    TGUID g = TGUID::Parse("{90A0C861-2734-446E-A6FF-4E9C9486A1C0}");
    o.Setid(g);
    EXPECT_EQ(o.id(), g);
    EXPECT_EQ(o.data[16], 0);  // the GUID leaves the key's last byte as it was
    tOberfl both{};
    both[1].art = -1;
    unsigned char raw[sizeof both];
    std::memcpy(raw, &both, sizeof raw);
    // The records are zeroed and every byte of -1 is 0xFF, so this shows that byte 19 belongs to
    // the second entry's art.
    EXPECT_EQ(raw[19], 0xFF);
}

TEST(StammBaseTypes, IndexedArraysUseTheDeclaredIndices) {
    // The numbers in the type name are the first and last index, so keys[3] is items[0], and a[3]
    // below is items[2].
    tStKeyArray_3_4 keys{};
    keys[3] = "K3";
    keys[4] = "K4";
    EXPECT_EQ(keys.items[0].Str(), "K3");
    EXPECT_EQ(keys[4].Str(), "K4");
    TLongIntArr_1_3 a{};
    a[3] = 7;
    EXPECT_EQ(a.items[2], 7);
}

TEST(StammBaseTypes, GlassConfigDefaults) {
    TWinIso2DSettings s;
    InitGlassConfigDefaults(s);
    EXPECT_TRUE(s.Graphics.CreateIsothermals && s.Graphics.CreateMaterialfields && s.Graphics.CreateTemperaturefields &&
                s.Graphics.CreateHeatflowfields);
    EXPECT_EQ(s.Temperatures.Outside, -5);
    EXPECT_EQ(s.Temperatures.Inside, 20);
    EXPECT_TRUE(s.UValue.TakeOverUfValue);
}

}  // namespace
}  // namespace quor
