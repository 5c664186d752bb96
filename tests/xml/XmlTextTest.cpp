/*
 * Checks how numbers are written as short decimal text and how text converts between UTF-8 and the
 * Windows ANSI code page.
 */
#include "xml/XmlText.h"

#include <gtest/gtest.h>


namespace quor::xmltext {
namespace {

TEST(XmlText, FixedTrimmedRoundsHalfAwayFromZeroAndTrims) {
    // With 6 places, 0.1234567 becomes "0.123457", and -0.0000001 rounds to "0" without a minus
    // sign.
    struct Case {
        double v;
        int d;
        const char* out;
    } cases[] = {
        {1.5, 12, "1.5"},       {2.0, 12, "2"},          {-0.25, 12, "-0.25"},
        {1.0 / 3, 12, "0.333333333333"}, {1.0 / 3, 6, "0.333333"}, {0.1f, 6, "0.1"},
        {2.5, 0, "3"},          {-2.5, 0, "-3"},         {0.1234567, 6, "0.123457"},
        {-0.0000001, 6, "0"},   {1e15, 2, "1000000000000000"}, {0.0, 6, "0"},
        {100, 6, "100"},
    };
    for (const auto& c : cases) EXPECT_EQ(FixedTrimmed(c.v, c.d), c.out) << c.v << " / " << c.d;
}

TEST(XmlText, AnsiConversionRoundTrips) {
    EXPECT_EQ(Utf8ToAnsi("\xC3\xA4\xE2\x82\xAC"), "\xE4\x80");
    EXPECT_EQ(AnsiToUtf8("\xE4\x80"), "\xC3\xA4\xE2\x82\xAC");
    // A character the code page lacks becomes a question mark.
    EXPECT_EQ(Utf8ToAnsi("\xE4\xB8\xAD"), "?");
}

}  // namespace
}  // namespace quor::xmltext
