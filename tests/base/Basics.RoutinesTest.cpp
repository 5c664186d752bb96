/*
 * Checks a collection of small helpers: hex texts, bit and word operations, raw memory,
 * coordinates, system queries and the formatting of floating-point numbers. Most cases are plain
 * input and result pairs. The memory test instead follows one block from allocation to release,
 * and the system test swaps a global hook that it has to clear again.
 */
#include "base/Basics.Routines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quor {
namespace {

TEST(HexTexts, Values) {
    EXPECT_EQ(IntToHexDollar(255), "$000000FF");
    // A negative number appears as its 32-bit pattern, so the text has eight digits for either
    // sign.
    EXPECT_EQ(IntToHexDollar(-1), "$FFFFFFFF");
    EXPECT_EQ(IntToHexDollar(0x12AB34CD), "$12AB34CD");
    EXPECT_EQ(WordToHexText(5), "05");
    // Two digits are a minimum and not a fixed width: 5 is padded to "05", while 0x1FF keeps its
    // three digits.
    EXPECT_EQ(WordToHexText(0x1FF), "1FF");
    EXPECT_EQ(WordToHexText(0xABCD), "ABCD");
    EXPECT_EQ(WordToHex4(0xA), "000A");
}

TEST(BitsAndWords, Values) {
    EXPECT_EQ(MakeInt64(1, 2), 0x200000001LL);
    EXPECT_EQ(MakeInt64(-1, 2), -1LL);  // a negative Lo sets all upper bits
    EXPECT_EQ(MakeInt64(0, -1), int64_t(0xFFFFFFFF00000000ULL));
    // The count comes first and the value second, so this is 1 shifted by 4. Counts of 64 and more
    // must give 0, which a bare C++ shift does not guarantee.
    EXPECT_EQ(ShiftLeftInt64(4, 1), 16);
    EXPECT_EQ(ShiftLeftInt64(63, 1), INT64_MIN);
    EXPECT_EQ(ShiftLeftInt64(64, 1), 0);
    EXPECT_EQ(ShiftLeftInt64(200, -1), 0);
    EXPECT_EQ(HiWordOf(0x12345678), 0x1234);
    EXPECT_EQ(LoWordOf(0x12345678), 0x5678);
    uint8_t lo, hi;
    SplitWordBytes(0xA1B2, lo, hi);
    EXPECT_EQ(lo, 0xB2);
    EXPECT_EQ(hi, 0xA1);

    uint8_t b = 0x01;
    SetByteFlag(0x06, true, b);
    EXPECT_EQ(b, 0x07);
    // Clearing removes just the bits of the mask: 0x07 without 0x03 leaves 0x04.
    SetByteFlag(0x03, false, b);
    EXPECT_EQ(b, 0x04);
    // One common bit is enough: 0x0C and 0x04 share bit 2, although bit 3 is not set.
    EXPECT_TRUE(ByteFlagSet(0x0C, b));
    EXPECT_FALSE(ByteFlagSet(0x03, b));
    uint16_t w = 0;
    SetWordFlag(0x8001, true, w);
    EXPECT_TRUE(WordFlagSet(0x8000, w));
    SetWordFlag(0x8000, false, w);
    EXPECT_EQ(w, 1);
}

TEST(MemoryRoutines, SwapZeroAndCompare) {
    char a[] = "abcd", b[] = "wxyz";
    SwapBytes(a, b, 4);
    EXPECT_STREQ(a, "wxyz");
    EXPECT_STREQ(b, "abcd");
    double x = 1.5, y = -2.0;
    SwapDoubles(x, y);
    EXPECT_EQ(x, -2.0);
    EXPECT_EQ(y, 1.5);
    void* p = nullptr;
    AllocZeroed(p, 64);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(IsZeroFilled(p, 64));
    // Changes the last byte, so a comparison that stopped short of the full length would be
    // noticed.
    static_cast<char*>(p)[63] = 1;
    EXPECT_FALSE(IsZeroFilled(p, 64));
    EXPECT_TRUE(SameBytes(p, p, 64));
    EXPECT_FALSE(SameBytes(a, b, 4));
    FreeMemNil(p);
    EXPECT_EQ(p, nullptr);
}

TEST(SmallRoutines, NumbersAndKoords) {
    EXPECT_EQ(TicksFromDayFraction(0), 0);
    // A day has 86400 seconds, so 1555200 ticks make 18 ticks per second.
    EXPECT_EQ(TicksFromDayFraction(1), 1555200);
    EXPECT_EQ(TicksFromDayFraction(0.5), 777600);
    const int32_t now = TicksSinceMidnight();
    EXPECT_GE(now, 0);
    EXPECT_LE(now, 1555200);
    EXPECT_TRUE(IsAlmostZero(0.000009));
    // The limit itself no longer counts as zero, and the sign is ignored.
    EXPECT_FALSE(IsAlmostZero(-0.00001));
    EXPECT_TRUE(LessOrAlmostEqual(1.0, 1.000001));
    // The left value is larger by 0.000001 and still passes, as the comparison tolerates tiny
    // differences; 0.1 is too much.
    EXPECT_TRUE(LessOrAlmostEqual(1.000001, 1.0));
    EXPECT_FALSE(LessOrAlmostEqual(1.1, 1.0));
    double x = 1, y = 0;
    RotateKoord(x, y, 90);
    // The angle is in degrees. The cosine of a rounded quarter turn is not exactly zero, hence a
    // tolerance instead of equality.
    EXPECT_NEAR(x, 0, 1e-12);
    EXPECT_NEAR(y, 1, 1e-12);
    x = 3, y = 5;
    // Scales around the point (1, 1): x = 1 + (3 - 1) * 2 = 5 and y = 1 + (5 - 1) * 0.5 = 3.
    ScaleKoord(x, y, 2, 0.5, 1, 1);
    EXPECT_EQ(x, 5);
    EXPECT_EQ(y, 3);
    EXPECT_EQ(AvailableMemory(), 1000000);
    EXPECT_FALSE(FalseCallback(nullptr));
}

TEST(SystemRoutines, HostAndVersion) {
    TOSVersionInfo info;
    EXPECT_TRUE(GetWindowsVersionInfo(info));
    EXPECT_EQ(info.dwOSVersionInfoSize, 276u);
    EXPECT_TRUE(IsWindowsVistaOrLater());
    EXPECT_FALSE(IsWindowsXPFamily());
    EXPECT_FALSE(GetModuleFileNameStr().empty());
    EXPECT_FALSE(HostIsSetupExe());
    EXPECT_TRUE(PathIsSetupExe("/opt/x/Setup.exe"));
    // The name may have a prefix and any letter case, but the extension is required, as the next
    // case shows.
    EXPECT_TRUE(PathIsSetupExe("/opt/x/TransferSETUP.EXE"));
    EXPECT_FALSE(PathIsSetupExe("/opt/x/Setup"));
    EXPECT_TRUE(IsApplicationActive());
    ApplicationActiveHook = [] { return false; };
    EXPECT_FALSE(IsApplicationActive());
    // The hook is global and would otherwise keep answering false for later tests in this process.
    ApplicationActiveHook = nullptr;
}

}  // namespace
}  // namespace quor

namespace quor {
namespace {

TEST(FloatToStrGeneralTest, Values) {
    // The second value limits the significant digits: 123456789 with 8 becomes 1.2345679E8, and
    // 99.99999999 with 7 rounds up to 100. Small numbers stay plain down to 0.00001 and switch to
    // an exponent at 1E-6. The 0.1 is a double, so 18 digits reveal its binary error.
    struct Case { long double v; int p; const char* expected; } cases[] = {
        {1, 8, "1"}, {0.5L, 8, "0.5"}, {-2, 8, "-2"}, {1.0L / 3, 8, "0.33333333"},
        {1e-6L, 8, "1E-6"}, {0.00001L, 8, "0.00001"}, {1e20L, 8, "1E20"}, {12345678, 8, "12345678"},
        {123456789, 8, "1.2345679E8"}, {-1.5e-7L, 15, "-1.5E-7"}, {0.1, 15, "0.1"}, {0.1, 18, "0.100000000000000006"},
        {100, 7, "100"}, {99.99999999L, 7, "100"}, {0, 7, "0"},
    };
    for (const auto& c : cases) EXPECT_EQ(FloatToStrGeneral(c.v, c.p, "."), c.expected) << c.expected;
    EXPECT_EQ(FloatToStrGeneral(2.5L, 7, ","), "2,5");
    EXPECT_EQ(FloatToStrGeneral(std::numeric_limits<double>::infinity(), 7, "."), "INF");
}

}  // namespace
}  // namespace quor
