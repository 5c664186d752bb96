#include "suppliers/NcsNotation.h"

#include <gtest/gtest.h>

namespace quor::test {
namespace {

// Reference values worked out by hand from the conversion's formulas, one hue segment each.
TEST(NcsNotation, ConversionTable) {
    struct Case {
        const char* text;
        TNcsRGB rgb;
    } cases[] = {
        {"S 2030-Y90R", {214, 109, 102}},  // Y above 60 %: red and blue from the circles
        {"S 1050-R20B", {241, 69, 103}},   // R up to 60 %: no green
        {"S 3040-B70G", {90, 188, 173}},   // B above 60 %: green 0.9
        {"S 4020-G50Y", {150, 161, 113}},  // G between 40 and 60 %: no blue
        {"S 1060-G80Y", {241, 236, 73}},   // G above 60 %
        {"S 1550-R90B", {70, 122, 228}},   // R above 80 %: no red
        {"S 1080-B90G", {27, 241, 145}},   // B above 80 %
        {"S 2030-G30Y", {171, 214, 126}},  // G up to 40 %
        {"S 5000-Y10R", {134, 134, 134}},  // chromaticness 0: every part becomes the mean, grey
        {"S 0500-Y00R", {255, 255, 255}},  // blackness 5 gives the full scale
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        TNcsRGB rgb;
        ASSERT_TRUE(NcsTextToRGB(k.text, rgb));
        EXPECT_EQ(rgb, k.rgb);
        uint32_t colour = 1;
        ASSERT_TRUE(NcsTextToColor(k.text, colour));
        EXPECT_EQ(colour, k.rgb.Red | (k.rgb.Green << 8) | (k.rgb.Blue << 16u)) << "red in the low byte";
    }
}

TEST(NcsNotation, SpellingsThatAreAcceptedGiveTheSameColour) {
    TNcsRGB ref;
    ASSERT_TRUE(NcsTextToRGB("S 2030-Y90R", ref));
    for (const char* t : {"s2030y90r", "  S2030-Y90R ", "S 2030Y90R", "s 2030-y90r"}) {
        SCOPED_TRACE(t);
        TNcsRGB rgb;
        EXPECT_TRUE(NcsTextToRGB(t, rgb));
        EXPECT_EQ(rgb, ref);
        EXPECT_TRUE(IsNcsText(t));
    }
    EXPECT_EQ(NcsUpperCode("s2030y90r"), "S2030Y90R");
}

TEST(NcsNotation, TextsThatGiveFalse) {
    for (const char* t : {
             "S 2030-Y",         // no second hue
             "S 2030-Y90B",      // B does not follow Y
             "S 2030-G90R",      // R does not follow G
             "S 0030-Y90R",      // blackness 0
             "S 0230-Y90R",      // blackness 2: the brightest channel comes out above 255
             "NCS S 2030-Y90R",  // must start with S
             "S 20-Y90R",        // two digits missing
             "",
         }) {
        SCOPED_TRACE(t);
        TNcsRGB rgb{1, 2, 3};
        EXPECT_FALSE(NcsTextToRGB(t, rgb));
        EXPECT_EQ(rgb, (TNcsRGB{1, 2, 3})) << "left alone";
        uint32_t colour = 7;
        EXPECT_FALSE(NcsTextToColor(t, colour));
        EXPECT_EQ(colour, 0u);
        EXPECT_FALSE(IsNcsText(t));
    }
}

// The arithmetic failures are answered as false before any NaN or wrapped byte can come out.
TEST(NcsNotation, ArithmeticFailuresGiveFalse) {
    TNcsRGB rgb;
    // A percentage far beyond the circle: the square root of a negative number.
    EXPECT_FALSE(NcsToRGB(20, 30, 'Y', 200, rgb));
    EXPECT_FALSE(NcsToRGB(20, 30, 'R', 200, rgb));
    // A maximum of zero.
    EXPECT_FALSE(NcsScaleToRGB(0, 0, 0, 20, rgb));
    // Channels outside 0..255: a negative part, and too little blackness.
    EXPECT_FALSE(NcsScaleToRGB(1.0, -0.1, 0.5, 20, rgb));
    EXPECT_FALSE(NcsToRGB(1, 30, 'Y', 90, rgb));
    EXPECT_FALSE(NcsToRGB(20, 100, 'Y', 101, rgb)) << "green part below zero";
    // An unknown hue letter.
    EXPECT_FALSE(NcsToRGB(20, 30, 'X', 10, rgb));
    // In range.
    EXPECT_TRUE(NcsScaleToRGB(1.0, 0.5, 0.0, 5, rgb));
    EXPECT_EQ(rgb, (TNcsRGB{255, 127, 0}));
}

}  // namespace
}  // namespace quor::test
