/*
 * Checks the tolerant double arithmetic and the handling of the floating-point status word. Number
 * tests call the TDoubleTools functions directly, while FPU tests raise real hardware flags
 * through Divide and then let CheckFPU or ClearFPUErrors act on them. Those flags stay set in the
 * thread until they are cleared, so the fixture resets the FPU around each of its tests. The
 * message hook, FPUMainThreadReport and the container instance outlive a test as well, so a test
 * that installs a hook or a provider takes it out again.
 */
#include "base/Quor.Math.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <limits>
#include <thread>

#include "base/Basics.h"
#include "base/Quor.Dependency.Container.h"
#include "base/REDerevevad.ICrashReportProvider.h"

namespace quor {
namespace {

using T = TDoubleTools;
constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Without the reset on both sides, a flag raised by one test, even a harmless inexact result,
// would show up in the next test's status word.
class DoubleTools : public ::testing::Test {
protected:
    void SetUp() override { ResetFPU(); }
    void TearDown() override { ResetFPU(); }
};

// The constants are compared as bit patterns, so a value that is off by one unit in the last place
// fails, which a tolerant comparison would let through.
TEST_F(DoubleTools, Constants) {
    InitializeQuorMath();
    EXPECT_EQ(std::bit_cast<uint64_t>(T::Epsilon), 0x3EE4F8B588E368F1u);
    EXPECT_EQ(std::bit_cast<uint64_t>(T::MaxDouble), 0x7FEFFFFFFFFFFFFFu);
    EXPECT_EQ(std::bit_cast<uint64_t>(T::MinDouble), 0x0000000000000001u);
}

// The tolerance is absolute and strict: 0.000009 counts as zero but -0.00001, exactly as large as
// the tolerance, does not. The ordering functions respect it too, so 1.000001 is not greater than
// 1.0, while 0.999995 still passes as greater or equal. IsANumber refuses both extremes of the
// finite range along with NaN and infinity.
TEST_F(DoubleTools, ComparisonsAtTheEpsilonBoundary) {
    struct Case { const char* what; bool got, expected; } cases[] = {
        {"Equals 1 1.000009", T::Equals(1.0, 1.000009), true},
        {"Equals 1 1.00001", T::Equals(1.0, 1.00001), false},
        {"Equals -1 -1.000009", T::Equals(-1.0, -1.000009), true},
        {"Equals +inf -inf", T::Equals(kInf, -kInf), true},
        {"Equals inf 1e308", T::Equals(kInf, 1e308), false},
        {"Equals NaN NaN", T::Equals(kNaN, kNaN), false},
        {"EqualsEPS 1 1.05 0.1", T::EqualsEPS(1.0, 1.05, 0.1), true},
        {"GreaterThan 1.000001 1", T::GreaterThan(1.000001, 1.0), false},
        {"GreaterThan 1.00002 1", T::GreaterThan(1.00002, 1.0), true},
        {"GreaterThanOrEqual 0.999995 1", T::GreaterThanOrEqual(0.999995, 1.0), true},
        {"GreaterThanOrEqual 0.99998 1", T::GreaterThanOrEqual(0.99998, 1.0), false},
        {"LessThan 0.999995 1", T::LessThan(0.999995, 1.0), false},
        {"LessThan 0.99998 1", T::LessThan(0.99998, 1.0), true},
        {"LessThanOrEqual 1.000009 1", T::LessThanOrEqual(1.000009, 1.0), true},
        {"LessThanOrEqualEPS 1.05 1 0.1", T::LessThanOrEqualEPS(1.05, 1.0, 0.1), true},
        {"IsZero 0.000009", T::IsZero(0.000009), true},
        {"IsZero -0.00001", T::IsZero(-0.00001), false},
        {"IsZero NaN", T::IsZero(kNaN), true},
        {"IsZeroEps 0.05 0.1", T::IsZeroEps(0.05, 0.1), true},
        {"IsBetween 0.999995 1 2", T::IsBetween(0.999995, 1.0, 2.0), true},
        {"IsBetween 2.00002 1 2", T::IsBetween(2.00002, 1.0, 2.0), false},
        {"IsBetweenWithoutBorders 1.000001", T::IsBetweenWithoutBorders(1.000001, 1.0, 2.0), false},
        {"IsBetweenWithoutBorders 1.5", T::IsBetweenWithoutBorders(1.5, 1.0, 2.0), true},
        {"IsANumber NaN", T::IsANumber(kNaN), false},
        {"IsANumber inf", T::IsANumber(-kInf), false},
        {"IsANumber 0", T::IsANumber(0.0), true},
        {"IsANumber subnormal", T::IsANumber(1e-320), true},
        {"IsANumber max", T::IsANumber(T::MaxDouble), false},
        {"IsANumber -max", T::IsANumber(-T::MaxDouble), false},
        {"IsANumber 1e300", T::IsANumber(-1e300), true},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
    EXPECT_EQ(T::Minimum(1.0, 1.000001), 1.000001);  // tolerantly equal: the second
    EXPECT_EQ(T::Minimum(1.0, 2.0), 1.0);
    EXPECT_EQ(T::Maximum(3.0, 2.0), 3.0);
}

// Quotient truncates toward zero but forgives rounding noise: 0.3 / 0.1 is 2.9999999999999996 in
// doubles and still gives 3, while -3.5 gives -3. FloatModulo keeps the sign of the dividend, as
// in -7 - (-3 * 2) = -1. A quotient that does not fit the integer result, such as 1e10, raises a
// range error instead of wrapping.
TEST_F(DoubleTools, QuotientAndModulo) {
    EXPECT_EQ(T::Quotient(0.3, 0.1), 3);
    EXPECT_EQ(T::Quotient(-7.0, 2.0), -3);
    EXPECT_EQ(T::Quotient(7.0, 2.0), 3);
    EXPECT_EQ(T::Quotient(6.0, 2.0), 3);
    EXPECT_THROW(T::Quotient(1e10, 1.0), ERangeError);
    EXPECT_THROW(T::Quotient(1.0, 0.0), EZeroDivide);
    EXPECT_THROW(T::Quotient(kNaN, 1.0), ERangeError);
    EXPECT_EQ(T::FloatModulo(-7.0, 2.0), -1.0);
    EXPECT_EQ(T::FloatModulo(7.5, 2.0), 1.5);
    EXPECT_THROW(T::FloatModulo(1.0, 0.0), EZeroDivide);
    EXPECT_THROW(T::FloatModulo(1e300, 1e-300), ERangeError);
}

// Precision alone yields 0, but it is kept beside a real error, as in 0x0024. The x87 stack-top
// field in bits 11 to 13 collapses into the single bit 0x0800, so 0x3001 becomes 0x0801. The bits
// above it move down by two: 0x4002 becomes 0x1002 and 0x8010 becomes 0x2010.
TEST(FpuFlags, ConvertStatusWord) {
    struct Case { uint16_t sw, flags; } cases[] = {
        {0x0000, 0}, {0x0020, 0}, {0x3F20, 0}, {0x0100, 0},  // nothing but precision/other bits
        {0x0001, 0x0001}, {0x0004, 0x0004}, {0x0024, 0x0024}, {0x0040, 0x0040}, {0x0080, 0x0080},
        {0x0701, 0x0701}, {0x0801, 0x0801}, {0x3001, 0x0801}, {0x4002, 0x1002}, {0x8010, 0x2010},
        {0xFFFF, 0x3FFF},
    };
    for (const auto& c : cases) EXPECT_EQ(ConvertFPUStatusFlags(c.sw), c.flags) << std::hex << c.sw;
}

// 0x2005 is 0x2000 + 0x0004 + 0x0001, which gives three lines from the lowest bit up. The text is
// appended, so the leading x must survive.
TEST(FpuFlags, TextLinesInTableOrder) {
    std::string text = "x";
    FPUFlagsToText(0x2005, text);
    EXPECT_EQ(text, "xInvalid operation\r\nZero division\r\nBusy (Interrupt request)\r\n");
}

volatile double gSink;

// A division the compiler cannot fold or drop.
double Divide(double a, double b) {
    // Volatile operands force the division to happen at run time; a folded constant would leave
    // the status word untouched and the FPU tests would have nothing to find.
    volatile double x = a, y = b;
    gSink = x / y;
    return gSink;
}

TEST_F(DoubleTools, CheckFpuFindsAndClearsZeroDivision) {
    std::string reported;
    // The hook captures a local by reference, so it has to be removed before the test returns.
    SetErrorMessageHook([&](const std::string& t) { reported = t; return true; });
    EXPECT_EQ(CheckFPU(), 0);
    // With this request set, a check on the main thread passes its text to the hook. CheckFPU uses
    // the request up, so it must be set again for another message.
    FPUMainThreadReport = true;
    EXPECT_TRUE(std::isinf(Divide(1.0, 0.0)));
    const uint16_t flags = CheckFPU();
    EXPECT_TRUE(flags & fpuZeroDivide);
    EXPECT_EQ(GetFPUStatusWord(), 0);
    EXPECT_FALSE(FPUMainThreadReport);
    EXPECT_NE(reported.find("FPU Error at $"), std::string::npos);
    EXPECT_NE(reported.find("\r\nFPU Error-Flags are: \r\n\r\n"), std::string::npos);
    EXPECT_NE(reported.find("Zero division\r\n"), std::string::npos);
    SetErrorMessageHook(nullptr);
}

TEST_F(DoubleTools, CheckFpuIgnoresPrecisionAndReportsOnlyOnMainThread) {
    // One third cannot be represented exactly, which raises only the precision flag. CheckFPU then
    // reports nothing and leaves the word alone, whereas a real error resets it to 0.
    EXPECT_NE(Divide(1.0, 3.0), 0.0);  // inexact
    EXPECT_EQ(GetFPUStatusWord() & fpuPrecision, fpuPrecision);
    EXPECT_EQ(CheckFPU(), 0);
    EXPECT_EQ(GetFPUStatusWord() & fpuPrecision, fpuPrecision);  // no reset

    int shown = 0;
    SetErrorMessageHook([&](const std::string&) { ++shown; return true; });
    FPUMainThreadReport = true;
    uint16_t flags = 0;
    // Status flags belong to a thread, so the division and the check must run in the same one. The
    // join comes before flags and shown are read, which keeps those reads free of a race. Off the
    // main thread the request is dropped without a message.
    std::thread([&] {
        Divide(0.0, 0.0);
        flags = CheckFPU();
    }).join();
    EXPECT_TRUE(flags & fpuInvalid);
    EXPECT_EQ(shown, 0);
    EXPECT_FALSE(FPUMainThreadReport);
    SetErrorMessageHook(nullptr);
}

// The container is given only the type and creates the object itself, so the test reaches the
// recorded texts and the failure switch through static members. A failing call throws before it
// records anything.
struct TRecordingProvider : TObject, ICrashReportProvider {
    static inline std::vector<std::string> texts;
    static inline bool fail = false;
    TCrashReportCreationResult CreateReportForException(const std::exception&) override { return {}; }
    TCrashReportCreationResult CreateReportForText(const std::string& text) override {
        if (fail) throw Exception("provider down");
        texts.push_back(text);
        return {};
    }
};

TEST_F(DoubleTools, CheckFpuHandsTheTextToTheCrashReportProvider) {
    // This is the shared instance, not a local container, so the registration would stay active
    // for later tests if it were not removed below.
    auto& container = TQuorDIContainer::Instance();
    container.RegisterComponent<TRecordingProvider>().Implements<ICrashReportProvider>();
    TRecordingProvider::texts.clear();
    Divide(1.0, 0.0);
    EXPECT_TRUE(CheckFPU() & fpuZeroDivide);
    ASSERT_EQ(TRecordingProvider::texts.size(), 1u);
    EXPECT_NE(TRecordingProvider::texts[0].find("Zero division\r\n"), std::string::npos);
    EXPECT_EQ(CheckFPU(), 0);  // nothing pending: no report
    EXPECT_EQ(TRecordingProvider::texts.size(), 1u);

    TRecordingProvider::fail = true;
    Divide(0.0, 0.0);
    EXPECT_TRUE(CheckFPU() & fpuInvalid);  // a failing provider does not make CheckFPU raise
    TRecordingProvider::fail = false;
    container.UnregisterInterface<ICrashReportProvider>();
    // With no provider registered, CheckFPU still returns the flags, and the recorded count stays
    // at 1.
    Divide(1.0, 0.0);
    EXPECT_TRUE(CheckFPU() & fpuZeroDivide);
    EXPECT_EQ(TRecordingProvider::texts.size(), 1u);
}

TEST_F(DoubleTools, ClearFpuErrors) {
    // The true quotient is about 1e616, far beyond the double range, so the overflow flag is
    // raised.
    Divide(1e308, 1e-308);
    EXPECT_TRUE(GetFPUStatusWord() & fpuOverflow);
    ClearFPUErrors();
    EXPECT_EQ(GetFPUStatusWord(), 0);
    std::string text;
    // The flag lines come from the argument and the state line from the live status word. That is
    // why the text names an overflow although the state, just cleared, prints as 0000.
    BuildFPUErrorText(fpuOverflow, text);
    EXPECT_EQ(text.substr(0, 14), "FPU Error at $");
    EXPECT_NE(text.find("FPU State is: 0000\r\n"), std::string::npos);
    EXPECT_NE(text.find("Operand overflow\r\n"), std::string::npos);
    EXPECT_NEAR(double(SinExt(0.5L)), std::sin(0.5), 1e-15);
    EXPECT_NEAR(double(ArcSinExt(1.0L)), M_PI / 2, 1e-15);
}

}  // namespace
}  // namespace quor
