// RAL colour table and drawing palette.
#include <gtest/gtest.h>

#include "base/Basics.Languages.h"
#include "base/Exception.h"
#include "cad/RalTable.h"
#include "cad/paldef.h"

namespace quor {
namespace {

// Checks lookups in the RAL table and the palette's index-to-colour mapping. Both depend on shared
// state, the program language for names and the global palette for colours, so the tests that
// change it put it back at the end.
TEST(RalTable, RowsAreOrderedAndFoundByTheirNumber) {
    const auto& t = RalTable();
    EXPECT_EQ(t.front().nr, 1000);
    EXPECT_EQ(t.back().nr, 9023);
    for (int i = 1; i < cRalTableSize; ++i) EXPECT_LT(t[i - 1].nr, t[i].nr);

    struct Case {
        const char* text;
        int32_t nr;  // 0: not found
    } cases[] = {{"  9016 Verkehrsweiß  ", 9016}, {"9016abc", 0}, {"1010", 0}, {"3000", 3000}, {"", 0}, {"   ", 0},
                 {"12", 0}};  // finishes are not in the table
    for (const Case& c : cases) {
        tRalEnt e;
        // The preset 77 shows that a failed lookup resets nr to 0 rather than leaving the old
        // value.
        e.nr = 77;
        EXPECT_EQ(FindRalEnt(c.text, e), c.nr != 0) << c.text;
        EXPECT_EQ(e.nr, c.nr) << c.text;
    }
    tRalEnt e;
    ASSERT_TRUE(FindRalEnt("9016", e));
    EXPECT_EQ(e.name, "Verkehrsweiß");
    EXPECT_EQ(e.language[1], "Blanc signalisation");
    EXPECT_EQ(e.c, 3);
}

TEST(RalTable, NamesFollowTheProgramLanguage) {
    // EXPECT failures do not end the test, so the restoring line below is still reached.
    const tLanguageEnum saved = ProgramLanguage;
    struct Case {
        tLanguageEnum lang;
        const char* name;
    } cases[] = {{lg_Englisch, "Anthracite grey"}, {lg_Deutsch, "Anthrazitgrau"}, {lg_Franzoesisch, "Gris anthracite"},
                 {lg_Niederl, "Antracietgrijs"},   {lg_Amerikanisch, ""}};
    for (const Case& c : cases) {
        ProgramLanguage = c.lang;
        EXPECT_EQ(GetRalEntName("7016"), c.name);
    }
    ProgramLanguage = lg_Englisch;
    EXPECT_EQ(GetRalEntName("7017"), "");
    ProgramLanguage = saved;
}

TEST(RalTable, DisplayColourIsTheSecondTriple) {
    tRalEnt e;
    ASSERT_TRUE(FindRalEnt("9010", e));
    // Red takes the lowest byte, then green, then blue.
    EXPECT_EQ(RalEntToColor(e), 248u + 245u * 256 + 238u * 65536);
    // Integer division drops the remainder: 731 / 3 = 243.
    EXPECT_EQ(RalEntBrightness(e), (248 + 245 + 238) / 3);
    EXPECT_EQ(RalBronzeFinish().name, "C34");
    EXPECT_EQ(RalFinishList()[2].nr, 10);
}

TEST(Palette, StartUpFillsTheFixedColours) {
    InitializePalette(0x123456, 0xABCDEF);
    struct Case {
        int16_t index;
        uint32_t colour;
    } cases[] = {{0, 0},         {1, 0x123456},       {2, 0x00A800},      {3, 0x0000A8}, {7, 0xABCDEF},
                 {8, 0x808080},  {9, 0xFC5454},       {15, 0xFFFFFF},     {31, 0x00388C}, {32, 0},
                 {33, 0x242424}, {47, 0x001C46},      {48, 0x9A9A9A},     {49, 0x8A8A8A}, {50, 0},
                 {255, 0},       {256, 0},            {32767, 0}};
    for (const Case& c : cases) EXPECT_EQ(GetPaletteColor(c.index), c.colour) << c.index;
    // Indexes past the fixed colours give 0, black, but a negative index throws.
    EXPECT_THROW(GetPaletteColor(-1), ERangeError);
    const uint8_t rgb[6] = {1, 2, 3, 4, 5, 6};
    // Two entries are written from 14 on; bytes 1, 2, 3 become 0x030201, as the first byte is the
    // lowest.
    SetPaletteEntries(14, 2, rgb);  // 15 keeps white
    EXPECT_EQ(GetPaletteColor(14), 0x030201u);
    EXPECT_EQ(GetPaletteColor(15), 0xFFFFFFu);
    InitializePalette();
}

}  // namespace
}  // namespace quor
