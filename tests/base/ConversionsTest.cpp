/*
 * Checks the conversions between text and integers, floats, hex, fractions, byte sizes and dates,
 * plus a natural text comparison. Most tests run a table of inputs through a function and compare
 * the returned flag and the output with the row. The Try functions return success and write
 * through a reference, so several tests seed that variable to see what a failure leaves in it.
 * Tests in the FloatTexts fixture depend on shared state, the locale decimal separator, which the
 * fixture sets before and again after the test body.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/Conversions.h"
#include "base/Exception.h"

namespace quor {
namespace {

// The value is expected on failure as well, both in TryValInt's output and as ValInt's result:
// "12abc" fails yet yields 12, the number read before the bad character.
struct IntCase {
    const char* text;
    bool ok;
    int32_t value;
};

TEST(Conversions, TryValInt) {
    // A leading space is skipped, but a trailing space or a leading tab fails. Overflow gives 0,
    // and hex does not wrap: $FFFFFFFF is 4294967295, beyond int32_t, so it fails with 0 and not
    // with -1.
    const IntCase cases[] = {
        {" 12", true, 12},     {"12 ", false, 12},       {"$1F", true, 31},       {"0x1f", true, 31},
        {"X10", true, 16},     {"-$10", true, -16},      {"+7", true, 7},         {"12abc", false, 12},
        {"-12abc", false, -12},  // the sign is kept on failure
        {"1,5", false, 1},     {"", false, 0},           {"-", false, 0},         {"$", false, 0},
        {"2147483647", true, 2147483647},                {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0},                        {"$FFFFFFFF", false, 0}, {"\t1", false, 0},
    };
    for (const auto& c : cases) {
        // 999 matches no row, so the failing rows prove that the output is written on failure too.
        int32_t v = 999;
        EXPECT_EQ(TryValInt(c.text, v), c.ok) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
        EXPECT_EQ(ValInt(c.text), c.value) << c.text;
    }
    EXPECT_EQ(ValInt("12 mm"), 12);
}

TEST(Conversions, TryValInt64AndLongWord) {
    int64_t v = 0;
    EXPECT_TRUE(TryValInt64("9223372036854775807", v));
    EXPECT_EQ(v, INT64_MAX);
    EXPECT_TRUE(TryValInt64("-9223372036854775808", v));
    EXPECT_EQ(v, INT64_MIN);
    EXPECT_FALSE(TryValInt64("9223372036854775808", v));
    EXPECT_EQ(ValInt64("-12abc"), -12);
    EXPECT_EQ(ValInt64("5000000000"), 5000000000);
    EXPECT_EQ(ValLongWord("4294967295"), 4294967295u);
    EXPECT_EQ(ValLongWord("-1"), 4294967295u);  // low 32 bits, as stored unsigned values expect
}

TEST(Conversions, NarrowParsersCheckTheirRange) {
    int16_t s = 0;
    EXPECT_FALSE(TryValSmallInt("70000", s));  // no wrap to 4464
    EXPECT_TRUE(TryValSmallInt("-32768", s));
    EXPECT_EQ(s, -32768);
    uint16_t w = 0;
    EXPECT_TRUE(TryValWord("65535", w));
    EXPECT_EQ(w, 65535);
    EXPECT_FALSE(TryValWord("65536", w));
    EXPECT_FALSE(TryValWord("-1", w));
    uint8_t b = 0;
    EXPECT_TRUE(TryValByte("255", b));
    EXPECT_FALSE(TryValByte("256", b));
    EXPECT_FALSE(TryValByte("7x", b));
    EXPECT_EQ(b, 7);
}

TEST(Conversions, FloatParsers) {
    struct Case {
        const char* text;
        bool ok;
        double value;
    };
    // Comma and point both work as decimal separator, but not together in one text. Unlike the
    // integer parsers, ValDouble drops digits already read when the text is bad: "1.5 " gives 0,
    // while ValInt gives 12 for "12 ".
    const Case cases[] = {
        {"1,5", true, 1.5},    {" -2.5e3", true, -2500}, {"+.5", true, 0.5}, {"3.", true, 3},
        {"1E-2", true, 0.01},  {"abc", false, 0},        {"1.5 ", false, 0}, {"1e", false, 0},
        {"", false, 0},        {"1.234,5", false, 0},    {"1e400", false, 0}, {".", false, 0},
    };
    for (const auto& c : cases) {
        double v = 0;
        EXPECT_EQ(TryValDouble(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        }
        EXPECT_DOUBLE_EQ(ValDouble(c.text), c.value) << c.text;
    }
    float f = 0;
    EXPECT_TRUE(TryValSingle("0,25", f));
    EXPECT_FLOAT_EQ(f, 0.25f);
    // 1e39 is a valid double but exceeds the largest float, about 3.4e38.
    EXPECT_FALSE(TryValSingle("1e39", f));
    EXPECT_FLOAT_EQ(ValSingle("x"), 0.0f);
}

TEST(Conversions, TryValSingleDecimalComma) {
    struct Case {
        const char* text;
        float value;
    };
    // The last separator is the decimal one and earlier ones are dropped: "1,5,3" becomes 15.3. A
    // single point therefore stays a decimal point, as in "1.5".
    for (auto c : {Case{"1.234,5", 1234.5f}, Case{"1,5,3", 15.3f}, Case{"1.5", 1.5f}, Case{"1.234.567,25", 1234567.25f}}) {
        float f = 0;
        EXPECT_TRUE(TryValSingleDecimalComma(c.text, f)) << c.text;
        EXPECT_FLOAT_EQ(f, c.value) << c.text;
    }
}

TEST(Conversions, HexParsers) {
    struct Case {
        const char* text;
        bool ok;
        int64_t value;
    };
    // The 16-digit text fails and keeps its first 15 digits. A $ in front or an H at the end is
    // accepted, and a marker without digits counts as a successful 0. Parsing stops at the first
    // misplaced character, so "1H2" fails with 1.
    const Case cases[] = {
        {"123456789ABCDEF", true, 0x123456789ABCDEF}, {"123456789ABCDEF0", false, 0x123456789ABCDEF},
        {"1F2$", false, 0x1F2},                        {"1FH", true, 31},
        {"$ff", true, 255},                            {"", true, 0},
        {"$", true, 0},                                {"H", true, 0},
        {"1H2", false, 1},                             {"-1", false, 0},
    };
    for (const auto& c : cases) {
        int64_t v = -7;
        EXPECT_EQ(TryHexToInt64(c.text, v), c.ok) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
    int32_t i = 0;
    EXPECT_TRUE(TryHexToInt("7FFFFFFF", i));
    EXPECT_EQ(i, INT32_MAX);
    // 0xFFFFFFFF is too large for int32_t: the call reports failure but still stores the low 32
    // bits, which read as -1.
    EXPECT_FALSE(TryHexToInt("FFFFFFFF", i));
    EXPECT_EQ(i, -1);
}

TEST(Conversions, IntegerTexts) {
    EXPECT_EQ(LongToStr(-2147483647 - 1), "-2147483648");
    EXPECT_EQ(CardinalToStr(4294967295u), "4294967295");
    EXPECT_EQ(Int64ToStr(INT64_MIN), "-9223372036854775808");
    EXPECT_EQ(IntToStrZero(5, 3), "005");
    EXPECT_EQ(IntToStrZero(1234, 2), "1234");
    // Zeros go in front of the finished text, so they also precede the sign.
    EXPECT_EQ(IntToStrZero(-5, 4), "00-5");
}

// Every float formatter test runs with "," as the locale separator, so that "." in a result
// shows the file form.
class FloatTexts : public ::testing::Test {
protected:
    void SetUp() override { SetLocaleDecimalSeparator(","); }
    void TearDown() override { SetLocaleDecimalSeparator(""); }
};

TEST_F(FloatTexts, FloatToFixedStr) {
    struct Case {
        int16_t intDigits, decimals;
        double value;
        const char* text;
    };
    // The field width is intDigits plus point and decimals, sign included: {4, 2} gives 7 columns.
    // Negative decimals are an upper limit with trailing zeros dropped, so -2 writes 3.0 as "3".
    // Exact ties round away from zero, as 0.125 to 0.13, but 2.675 gives 2.67 because its double
    // lies just below the tie. A negative value that rounds to zero loses its sign.
    const Case cases[] = {
        {0, -2, 3.0, "3"},        {0, -2, 3.14159, "3.14"},  {4, 2, 3.14159, "   3.14"}, {0, 2, 2.675, "2.67"},
        {0, 0, 2.5, "3"},         {0, 0, -2.5, "-3"},        {0, 1, -0.04, "0.0"},      {6, 0, -12.0, "   -12"},
        {0, 2, 0.125, "0.13"}, {0, 2, -0.125, "-0.13"},                 {0, -3, 2.999999, "3"},
    };
    for (const auto& c : cases) {
        std::string s;
        // The same true and 8 make FloatToDisplayStr write a fraction; here the text stays
        // decimal.
        FloatToFixedStr(c.intDigits, c.decimals, true, s, 8, c.value);
        EXPECT_EQ(s, c.text) << c.value << " " << c.decimals;
    }
    std::string s;
    FloatToFixedStr(0, 2, false, s, 0, 1e200);  // longer than any field: written in full
    EXPECT_EQ(s.size(), 203u);  // the double just below 1e200: 200 digits, ".", 2 decimals
    EXPECT_EQ(s.substr(0, 1) + s.substr(200), "9.00");
    EXPECT_THROW(FloatToFixedStr(0, 38, false, s, 0, 1.0), ERangeError);
    EXPECT_THROW(FloatToFixedStr(0, -38, false, s, 0, 1.5), ERangeError);
}

TEST_F(FloatTexts, DisplayZeroPaddedAndTrim) {
    std::string s;
    FloatToDisplayStr(0, 2, false, s, 0, 0.000001);
    EXPECT_EQ(s, "0,00");
    FloatToDisplayStr(4, 2, false, s, 0, -3.14159);
    EXPECT_EQ(s, "  -3,14");
    // 2.9 * 8 = 23.2 rounds to 23 eighths, which is 2 7/8.
    FloatToDisplayStr(0, 2, true, s, 8, 2.9);
    EXPECT_EQ(s, "2 7/8");
    FloatToDisplayStrTrim(0, 3, false, s, 0, 2.5);
    EXPECT_EQ(s, "2,5");
    // Zero padding uses the file form, so the point stays although the locale separator is a
    // comma.
    FloatToZeroPaddedStr(5, 1, false, s, 0, 3.14);
    EXPECT_EQ(s, "00003.1");
    SetLocaleDecimalSeparator(".");
    EXPECT_EQ(FloatToDisplayStr(1.25, 0, 1), "1.3");
}

TEST(Conversions, TrimTrailingZeros) {
    for (auto [in, out] : std::vector<std::pair<const char*, const char*>>{
             {"2.50", "2.5"}, {"2.00", "2"}, {"100", "100"}, {" 1,50 ", "1,5"}, {"0.0", "0"}, {"", ""}})
        EXPECT_EQ(TrimTrailingZeros(in), out) << in;
}

TEST(Conversions, FloatToFractionStr) {
    struct Case {
        int32_t denominator;
        double value;
        const char* text;
    };
    // A positive denominator is kept unreduced (0.5 as 4/8), with the numerator padded to the
    // denominator's width. A negative one reduces but keeps the padding: 2.5 with -16 has 8/16
    // left over, written " 1/ 2". With 0 the function picks the denominator itself. Rounding can
    // carry into the whole part: 2.97 * 8 = 23.76 becomes 24 eighths, hence "3".
    const Case cases[] = {
        {8, 2.9, "2 7/8"},   {8, 0.5, " 4/8"},     {8, -0.375, "- 3/8"}, {8, 0, "0"},
        {8, 2.97, "3"},      {16, 1.0625, "1  1/16"}, {0, 0, "0"},      {0, 2.375, "2 3/8"},
        {0, 0.01, "1/128"},  {0, -2.375, "-2 3/8"}, {0, 1e20, "NAN"},   {-16, 2.5, "2  1/ 2"},
        {0, 5.0, "5"},       {3, 0.5, " 2/3"},     {0, NAN, "NAN"},
    };
    for (const auto& c : cases) {
        std::string s;
        FloatToFractionStr(c.denominator, s, c.value);
        EXPECT_EQ(s, c.text) << c.denominator << " " << c.value;
    }
    std::string s;
    // 3e9 exceeds the 32-bit range and throws, whereas 1e20 and NaN in the table give the text
    // "NAN"; callers have to expect both outcomes.
    EXPECT_THROW(FloatToFractionStr(0, s, 3e9), ERangeError);
    EXPECT_THROW(FloatToFractionStr(8, s, -3e9), ERangeError);
}

TEST(Conversions, TryParseFraction) {
    struct Case {
        const char* text;
        bool ok;
        int32_t whole, denominator, numerator;
        const char *prefix, *suffix;
    };
    // The denominator column stands before the numerator, in the order of the function's outputs.
    // A sign is not applied to whole but handed back in the prefix: "- 1 3/8 mm" gives whole 1 and
    // prefix "- ".
    const Case cases[] = {
        {"3/8", true, 0, 8, 3, "", ""},
        {"1 3/8", true, 1, 8, 3, "", ""},
        {"- 1 3/8 mm", true, 1, 8, 3, "- ", " mm"},
        {" 2  5 / 16\"", true, 2, 16, 5, "", "\""},
        {"3/0", false, 0, 0, 3, "", ""},
        {"a/b", false, 0, 0, 0, "a", "b"},
    };
    for (const auto& c : cases) {
        int32_t w = -1, d = -1, n = -1;
        std::string p = "x", s = "y";
        EXPECT_EQ(TryParseFraction(c.text, w, d, n, p, s), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(w, c.whole) << c.text;
            EXPECT_EQ(d, c.denominator) << c.text;
            EXPECT_EQ(n, c.numerator) << c.text;
        }
        EXPECT_EQ(p, c.prefix) << c.text;
        EXPECT_EQ(s, c.suffix) << c.text;
    }
    int32_t w = 5, d = 6, n = 7;
    std::string p = "p", s = "s";
    // Without a slash all five outputs keep their values, while "3/0" and "a/b" above fail after
    // prefix and suffix were replaced.
    EXPECT_FALSE(TryParseFraction("abc", w, d, n, p, s));
    EXPECT_EQ(std::tie(w, d, n, p, s), std::make_tuple(5, 6, 7, std::string("p"), std::string("s")));
}

TEST_F(FloatTexts, ByteSizeToText) {
    struct Case {
        bool longUnits;
        int64_t size;
        const char* text;
    };
    // 1536 / 1024 = 1.5 gives "1,5 KB". Sizes below 1 KB other than 0, the negative one included,
    // become "<1 KB". The LL matters in 3LL << 30, which would overflow a 32-bit int.
    const Case cases[] = {
        {false, 1536, "1,5 KB"},       {false, 1024, "1 KB"},      {false, 1023, "<1 KB"}, {false, 0, "0 KB"},
        {false, -5, "<1 KB"},          {true, 3LL << 30, "3 Gigabyte"}, {true, 0, "0 Kilobyte"},
        {false, 5LL << 20, "5 MB"},    {true, (1LL << 20) + (1LL << 19), "1,5 Megabyte"},
    };
    for (const auto& c : cases) {
        std::string s;
        ByteSizeToText(c.longUnits, s, c.size);
        EXPECT_EQ(s, c.text) << c.size;
    }
}

TEST(Conversions, DateTexts) {
    TDateTime d = EncodeDate(2024, 3, 5) + EncodeTime(7, 8, 9, 0);
    EXPECT_EQ(DateTimeToText(d), "2024-03-05 07:08:09");
    EXPECT_EQ(DateTimeToTextDE(d), "05.03.2024 07:08:09");
    EXPECT_EQ(DateTimeToTextISO(d), "2024-03-05 07:08:09");
    TDateTime midnight = EncodeDate(2024, 3, 5);
    // At midnight the DE and ISO forms drop the time; DateTimeToText keeps it, and
    // TryTextToDateTime refuses a text without it.
    EXPECT_EQ(DateTimeToTextDE(midnight), "05.03.2024");
    EXPECT_EQ(DateTimeToTextISO(midnight), "2024-03-05");
    EXPECT_EQ(DateTimeToText(midnight), "2024-03-05 00:00:00");
    EXPECT_EQ(EncodeDate(1899, 12, 30), 0);
    EXPECT_EQ(EncodeDate(2000, 1, 1), 36526);
    // Whole days count from 1899-12-30 and the fraction runs forward even below zero: -1 is 12-29
    // and .25 is 06:00 on that day.
    EXPECT_EQ(DateTimeToText(-1.25), "1899-12-29 06:00:00");
    // The missing 1e-11 day is under a microsecond, so rounding to seconds reaches midnight and
    // must carry into the next day.
    EXPECT_EQ(DateTimeToText(EncodeDate(2024, 2, 29) + 0.99999999999), "2024-03-01 00:00:00");
    EXPECT_THROW(DateTimeToText(1e300), EConvertError);
    EXPECT_THROW(DateTimeToTextDE(NAN), EConvertError);
}

TEST(Conversions, TryTextToDateTime) {
    TDateTime d = 0;
    ASSERT_TRUE(TryTextToDateTime("  2024-03-05   07:08:09 ", d));
    EXPECT_EQ(DateTimeToText(d), "2024-03-05 07:08:09");
    EXPECT_FALSE(TryTextToDateTime("2024-03-05", d));
    EXPECT_FALSE(TryTextToDateTime("70000-01-01 00:00:00", d));  // no 16-bit wrap to 4464
    EXPECT_FALSE(TryTextToDateTime("2024-03-y5 00:00:00", d));
    // An impossible month or hour in a well-formed text throws, while the malformed texts above
    // return false; callers must handle both.
    EXPECT_THROW(TryTextToDateTime("2024-13-05 00:00:00", d), EConvertError);
    EXPECT_THROW(TryTextToDateTime("2024-03-05 25:00:00", d), EConvertError);
    ASSERT_TRUE(TryTextToDateTime("1899-12-29 06:00:00", d));
    EXPECT_EQ(d, -1.25);
    for (TDateTime v : {EncodeDate(1, 1, 1), EncodeDate(9999, 12, 31) + EncodeTime(23, 59, 59, 0)}) {
        ASSERT_TRUE(TryTextToDateTime(DateTimeToText(v), d));
        // 1e-9 day is about 0.09 ms, room for seconds that have no exact binary fraction.
        EXPECT_NEAR(d, v, 1e-9);
    }
}

TEST(Conversions, ISOTextToDate) {
    EXPECT_EQ(ISOTextToDate("2024-03-05"), EncodeDate(2024, 3, 5));
    EXPECT_EQ(ISOTextToDate("2024-3-5"), EncodeDate(2024, 3, 5));
    // Failure returns 0, which is also the value of 1899-12-30, so the result alone cannot tell
    // the two apart.
    for (const char* bad : {"2024-02-30", "2024/03/05", "2024-03-05 10:00", "", "x-1-1"})
        EXPECT_EQ(ISOTextToDate(bad), 0) << bad;
}

TEST(Conversions, CompareTextNatural) {
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    struct Case {
        const char *a, *b;
        int expected;
    };
    // Digit runs compare by value, and letter case is ignored. In "file1" and "file01b" the
    // numbers are equal, so the remaining "b" decides. The runs of 20 and 21 digits exceed 64
    // bits, so the comparison must not go through an integer type.
    const Case cases[] = {
        {"a2", "a10", -1},  {"1", "a", -1},      {"file1", "file01b", -1}, {"", "x", -1},  {"A1", "a1", 0},
        {"x9", "x10", -1},  {"abc", "abc1", -1}, {"abc1", "abc", 1},       {"b", "a", 1},  {"", "", 0},
        {"v99999999999999999999", "v100000000000000000000", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sign(CompareTextNatural(c.a, c.b)), c.expected) << c.a << " / " << c.b;
        // Swapping the arguments must flip the sign, which sorting relies on.
        EXPECT_EQ(sign(CompareTextNatural(c.b, c.a)), -c.expected) << c.b << " / " << c.a;
    }
}

TEST(Conversions, SmallConversions) {
    EXPECT_EQ(BoolToJaNein(true), "JA  ");
    EXPECT_EQ(BoolToJaNein(false), "NEIN");
    EXPECT_TRUE(ByteToBool(1));
    EXPECT_FALSE(ByteToBool(2));
    EXPECT_FALSE(IntToBool(-1));
    // Bits above the low word are ignored: 0x12345 is cut to 0x2345, whose high byte is 0x23.
    EXPECT_EQ(HiByteOfWord(0x12345), 0x23);
    EXPECT_EQ(MakeWordOf(0x34, 0x12), 0x1234);
}

}  // namespace
}  // namespace quor
