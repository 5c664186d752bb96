#include "xml/XmlText.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quor::xmltext {
namespace {

TEST(XmlText, FixedTrimmedRoundsHalfAwayFromZeroAndTrims) {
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

TEST(XmlText, ParsersTakeCommaAsPointAndRejectTrailingText) {
    EXPECT_EQ(TryInt32("42"), 42);
    EXPECT_EQ(TryInt32("  -7"), -7);
    EXPECT_EQ(TryInt32("$ff"), 255);
    EXPECT_EQ(TryInt32("0x10"), 16);
    EXPECT_FALSE(TryInt32("12,0"));  // becomes "12.0"
    EXPECT_FALSE(TryInt32("12 mm"));
    EXPECT_FALSE(TryInt32(""));
    EXPECT_FALSE(TryInt32("2147483648"));
    EXPECT_EQ(TryInt32("-2147483648"), INT32_MIN);
    EXPECT_FALSE(TryInt("70000", -32768, 32767));
    EXPECT_EQ(TryDouble("3,5"), 3.5);
    EXPECT_EQ(TryDouble(" -1.25e2"), -125.0);
    EXPECT_FALSE(TryDouble("1.2.3"));
    EXPECT_FALSE(TryDouble("abc"));
    EXPECT_FALSE(TryDouble(""));
    EXPECT_EQ(TryDoubleDecimalComma("1.234,50"), 1234.5);
    EXPECT_EQ(TryDoubleDecimalComma("12.5"), 12.5);
}

TEST(XmlText, DateTimeTextRoundTripsAndDropsMilliseconds) {
    // 5 March 2024 is day 45356 since 30 December 1899.
    double v = 45356 + (7 * 3600 + 8 * 60 + 9.5) / 86400.0;
    EXPECT_EQ(DateTimeToText(v), "2024-03-05 07:08:09");
    auto back = TryTextToDateTime("2024-03-05 07:08:09");
    ASSERT_TRUE(back);
    EXPECT_NEAR(*back, 45356 + (7 * 3600 + 8 * 60 + 9) / 86400.0, 1e-9);
    EXPECT_EQ(DateTimeToText(0), "1899-12-30 00:00:00");
    EXPECT_FALSE(TryTextToDateTime("2024-03-05"));
    EXPECT_FALSE(TryTextToDateTime("2024-13-05 00:00:00"));
    EXPECT_FALSE(TryTextToDateTime("2023-02-29 00:00:00"));
    EXPECT_FALSE(TryTextToDateTime("2024-03-05 25:00:00"));
    EXPECT_FALSE(TryTextToDateTime(""));
}

TEST(XmlText, Base64MimeLinesAndRoundTrip) {
    std::string b57(57, 'x'), b58(58, 'x');
    EXPECT_EQ(EncodeBase64Mime(b57).size(), 76u);
    std::string e58 = EncodeBase64Mime(b58);
    EXPECT_EQ(e58.substr(76, 2), "\r\n");
    EXPECT_EQ(e58.size(), 76u + 2 + 4);
    EXPECT_EQ(EncodeBase64Mime("ab"), "YWI=");
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    EXPECT_EQ(DecodeBase64(EncodeBase64Mime(all)), all);
}

TEST(XmlText, AnsiConversionRoundTrips) {
    EXPECT_EQ(Utf8ToAnsi("\xC3\xA4\xE2\x82\xAC"), "\xE4\x80");
    EXPECT_EQ(AnsiToUtf8("\xE4\x80"), "\xC3\xA4\xE2\x82\xAC");
    EXPECT_EQ(Utf8ToAnsi("\xE4\xB8\xAD"), "?");
}

}  // namespace
}  // namespace quor::xmltext
