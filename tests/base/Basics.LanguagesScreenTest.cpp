/*
 * Checks the language table with its right-to-left queries, then the scaling of pixel sizes by
 * screen density and the two rounding rules involved. ProgramLanguage, the screen metrics and
 * ScreenScalingEnabled are global, so tests that change them have to restore them. The scaling
 * tests inject fixed metrics and compare results worked out by hand.
 */
#include <gtest/gtest.h>

#include "base/Basics.Languages.h"
#include "base/Basics.Screen.h"

namespace quor {
namespace {

TEST(Languages, OnlyPersianHebrewArabicAreRightToLeft) {
    for (int i = 0; i < cLanguageCount; ++i) {
        const auto lg = tLanguageEnum(i);
        const bool expected = lg == lg_Persisch || lg == lg_Hebraeisch || lg == lg_Arabisch;
        EXPECT_EQ(LanguageIsRightToLeft(lg), expected) << i;
    }
}

TEST(Languages, TableEntries) {
    EXPECT_EQ(ProgramLanguage, lg_Deutsch);
    EXPECT_EQ(DialogLanguage, lg_Englisch);
    EXPECT_FALSE(CurrentLanguageIsRightToLeft());
    EXPECT_EQ(LanguageTable[lg_Thailaendisch].charset, 222);
    EXPECT_EQ(LanguageTable[lg_Slowakisch].Sublang, 27);
    EXPECT_EQ(LanguageTable[lg_Arabisch].s, "Arabian");
    EXPECT_EQ(LanguageTable[lg_Chinesisch].controlfont, "Arial");
    EXPECT_TRUE(LanguageTable[lg_Chinesisch].onlySecondary);
    EXPECT_EQ(LanguageTable[lg_Belgisch].controlfont, "Arial");
    EXPECT_EQ(LanguageDisplayNames[lg_Rumaenisch], "Rumänisch");
    EXPECT_EQ(LanguageDisplayNames[lg_australisch], "Englisch (Australien)");
    // A stray byte from a file does not read past the table.
    EXPECT_EQ(LanguageEntry(tLanguageEnum(200)).s, "german");

    const auto saved = ProgramLanguage;
    // The query reads the global at call time. There is no fixture here, so the old value is put
    // back by hand, and EXPECT rather than ASSERT makes sure that line is reached.
    ProgramLanguage = lg_Hebraeisch;
    EXPECT_TRUE(IsRightToLeftLanguage());
    ProgramLanguage = saved;
}

class ScreenScaling : public ::testing::Test {
protected:
    void UseDpi(int dpi) { SetScreenMetrics(std::make_shared<TFixedScreenMetrics>(dpi)); }
    void TearDown() override {
        SetScreenMetrics(nullptr);
        ScreenScalingEnabled = true;
    }
};

TEST_F(ScreenScaling, At120Dpi) {
    UseDpi(120);
    // 25 * 120 / 96 = 31.25, which rounds to 31.
    EXPECT_EQ(ScaleByDpiIfEnabled(25), 31);
    EXPECT_EQ(ScaleByDpi(5), 6);  // 6.25
    EXPECT_EQ(ScaleByDpi(2), 3);  // 2.5, away from zero
    EXPECT_EQ(ScaleByDpi(-2), -3);
    // The switch makes ScaleByDpiIfEnabled return its input unchanged. ScaleByDpi still scales,
    // but ties now go to the even neighbour, so 2 gives 2 instead of 3.
    ScreenScalingEnabled = false;
    EXPECT_EQ(ScaleByDpiIfEnabled(25), 25);
    EXPECT_EQ(ScaleByDpi(2), 2);  // 2.5 to the even neighbour
    EXPECT_EQ(ScaleByDpi(6), 8);  // 7.5 to the even neighbour
}

TEST_F(ScreenScaling, DefaultAndInjectedMetrics) {
    // Without injected metrics the density is 96, which makes scaling an identity.
    EXPECT_EQ(ScreenPixelsPerInch(), 96);
    EXPECT_EQ(ScaleByDpi(17), 17);
    SetScreenMetrics(std::make_shared<TFixedScreenMetrics>(144, TScreenRect{0, 0, 1280, 984}));
    EXPECT_EQ(ScreenWorkArea().Height(), 984);
    EXPECT_EQ(ScaleByDpi(10), 15);
}

TEST(MulDivTest, RoundsHalvesAwayFromZeroAndReportsOverflow) {
    // -1 * 3 / 2 = -1.5 becomes -2. A zero divisor and a quotient beyond 32 bits both return -1,
    // which a caller cannot tell from a true -1. The last row needs a 64-bit product, since only
    // the quotient fits into 32 bits.
    struct Case { int32_t a, b, c, r; } cases[] = {
        {25, 120, 96, 31}, {1, 3, 2, 2}, {-1, 3, 2, -2}, {1, -3, 2, -2}, {-1, -3, -2, -2}, {-1, -3, 2, 2},
        {7, 0, 3, 0}, {1, 1, 0, -1}, {INT32_MAX, 2, 1, -1}, {INT32_MIN, 1, 1, INT32_MIN},
        {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
    };
    for (const auto& c : cases) EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.r) << c.a << "*" << c.b << "/" << c.c;
}

TEST(RoundHalfEvenTest, Values) {
    // The ties are exact in binary, so 2.5 and 3.5 really test the rule and give 2 and 4.
    struct Case { double x, r; } cases[] = {{2.5, 2}, {3.5, 4}, {-2.5, -2}, {-3.5, -4}, {2.4999, 2}, {0.5, 0}, {1.5, 2}};
    for (const auto& c : cases) EXPECT_EQ(RoundHalfEven(c.x), c.r) << c.x;
}

}  // namespace
}  // namespace quor
