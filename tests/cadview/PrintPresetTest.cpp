/*
 * Encodes the default print preset, with and without colour, into its fixed-size byte image and
 * checks single offsets, then decodes and encodes it again to show that no byte changes. The
 * palette is initialised first because the expected pen colours are read from it. A separate table
 * checks which pen class number a drawing colour gets.
 */
#include <gtest/gtest.h>

#include <array>

#include "cad/paldef.h"
#include "cadview/st_prn.types.h"

namespace quor {
namespace {

TEST(PrintPreset, DefaultsAndTheirExactImage) {
  InitializePalette();
  for (bool colour : {true, false}) {
    tStPrnVor p;
    InitStPrnVor(colour, p);
    std::array<uint8_t, cStPrnVorSize> img{};
    EncodeStPrnVor(p, img.data());
    EXPECT_EQ(img[0], 0);                  // empty name
    EXPECT_EQ(img[92], Orientation_Auto);
    EXPECT_EQ(GetLE<int16_t>(&img[49]), 9);
    EXPECT_EQ(GetLE<float>(&img[41]), -1.0f);
    EXPECT_EQ(GetLE<float>(&img[45]), -1.0f);
    EXPECT_EQ(img[687], colour ? 0 : 1);
    for (std::size_t i = 689; i < cStPrnVorSize; ++i) ASSERT_EQ(img[i], 0) << i;  // margins, reserve
    // 0.1 as the nearest single-precision value.
    EXPECT_EQ(img[93], 0xCD);
    EXPECT_EQ(img[94], 0xCC);
    EXPECT_EQ(img[95], 0xCC);
    EXPECT_EQ(img[96], 0x3D);
    const int16_t wantFill[] = {100, 40, 30, 30, 100, 50, 100, 50, 100, 0, 0};
    for (std::size_t i = 0; i < 11; ++i) EXPECT_EQ(GetLE<int16_t>(&img[357 + 2 * i]), wantFill[i]) << i;
    for (std::size_t i = 1; i <= 8; ++i) {
      const bool dropped = !colour && (i == 4 || i == 6);
      // Farbe is read from index 1 but PenClassColours from 0, so pen 4 takes entry 3; without
      // colour, pens 4 and 6 must be 0.
      const uint32_t want = dropped ? 0 : GetPaletteColor(PenClassColours[i - 1]);
      EXPECT_EQ(p.Farbe[i], want) << i;
      EXPECT_EQ(p.FarbePoly[i], want) << i;
    }
    EXPECT_EQ(p.Lnthick[9], 0.0f);
    tStPrnVor back;
    DecodeStPrnVor(img.data(), back);
    std::array<uint8_t, cStPrnVorSize> again{};
    EncodeStPrnVor(back, again.data());
    EXPECT_EQ(img, again);
  }
}

TEST(PrintPreset, PenClassIndexTakesTheLastMatch) {
  struct Case { int32_t colour; int want; };
  // 25 gives 5 although 24 and 26 give 1 and 2; 0 and 99 both give 1.
  const Case cases[] = {{24, 1}, {26, 2}, {25, 5}, {31, 8}, {33, 9}, {35, 11}, {0, 1}, {99, 1}};
  for (const auto& c : cases) EXPECT_EQ(PenClassIndex(c.colour), c.want) << c.colour;
}

}  // namespace
}  // namespace quor
