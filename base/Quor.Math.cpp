/*
 * Compares doubles within a tolerance and watches the floating-point status flags for errors. The
 * comparison helpers build on EqualsEPS, which calls CheckFPU before and after its subtraction.
 * When CheckFPU finds an error flag, it composes a text, resets the floating-point environment,
 * and passes the text to the crash-report provider found through the dependency container and, if
 * switched on, to the user. Epsilon and FPUMainThreadReport are process-wide and unsynchronized.
 */
#include "base/Quor.Math.h"

#include <cfenv>
#include <cmath>
#include <thread>

#include "base/Basics.h"
#include "base/Quor.Dependency.Container.h"
#include "base/REDerevevad.ICrashReportProvider.h"
#include "base/winlog.h"

namespace quor {

bool FPUMainThreadReport = false;

namespace {

// Taken during static initialization, so it names the main thread only if that initialization runs
// there.
const std::thread::id kMainThread = std::this_thread::get_id();

// Bit 5, precision loss, is left out because ordinary rounding sets it: 1.0 / 3.0 is already
// inexact.
constexpr uint16_t kErrorBits = 0xDF;  // bits 0 to 4, 6 and 7

// Hands the text to the crash-report provider when one is registered. CheckFPU must not raise, so
// a failing provider is only logged.
void ReportToCrashProvider(const std::string& text) {
    try {
        std::shared_ptr<ICrashReportProvider> provider;
        TQuorDIContainer::Instance().Resolve<ICrashReportProvider>(provider);
        if (provider) provider->CreateReportForText(text);
    } catch (const std::exception& e) {
        DebugLog(std::string("CheckFPU: crash report failed: ") + e.what(), 99);
    }
}

}  // namespace

void TDoubleTools::ResetEpsilon() { Epsilon = 0.00001; }

bool TDoubleTools::IsZero(double d) { return IsZeroEps(d, Epsilon); }
// The limit itself is not zero. The negated test also makes NaN count as zero, whereas EqualsEPS
// returns false for NaN.
bool TDoubleTools::IsZeroEps(double aValue, double aEpsilon) { return !(std::fabs(aValue) >= aEpsilon); }

bool TDoubleTools::Equals(double d1, double d2) { return EqualsEPS(d1, d2, Epsilon); }

bool TDoubleTools::EqualsEPS(double d1, double d2, double eps) {
    // Subtracting equal infinities would give NaN and raise the invalid flag, so this case is
    // settled before the arithmetic.
    if (std::isinf(d1) && std::isinf(d2)) return true;
    // Reports errors left over from earlier code, so that the second check sees only those of this
    // subtraction.
    CheckFPU();
    const bool r = std::fabs(d1 - d2) < eps;
    CheckFPU();
    return r;
}

bool TDoubleTools::GreaterThan(double d1, double d2) { return GreaterThanEps(d1, d2, Epsilon); }
// The strict forms exclude the tolerance band and the "OrEqual" forms include it: with eps
// 0.00001, 1.000001 is not greater than 1, but it is greater than or equal to it.
bool TDoubleTools::GreaterThanEps(double d1, double d2, double eps) { return !EqualsEPS(d1, d2, eps) && d1 > d2; }
bool TDoubleTools::GreaterThanOrEqual(double d1, double d2) { return GreaterThanOrEqualEps(d1, d2, Epsilon); }
bool TDoubleTools::GreaterThanOrEqualEps(double d1, double d2, double eps) { return EqualsEPS(d1, d2, eps) || d1 > d2; }
bool TDoubleTools::LessThan(double d1, double d2) { return LessThanEps(d1, d2, Epsilon); }
bool TDoubleTools::LessThanEps(double d1, double d2, double eps) { return !EqualsEPS(d1, d2, eps) && d1 < d2; }
bool TDoubleTools::LessThanOrEqual(double d1, double d2) { return LessThanOrEqualEPS(d1, d2, Epsilon); }
bool TDoubleTools::LessThanOrEqualEPS(double d1, double d2, double eps) { return EqualsEPS(d1, d2, eps) || d1 < d2; }

bool TDoubleTools::IsBetween(double x, double min, double max) { return IsBetweenEps(x, min, max, Epsilon); }

bool TDoubleTools::IsBetweenEps(double aValue, double aMin, double aMax, double aEpsilon) {
    return GreaterThanOrEqualEps(aValue, aMin, aEpsilon) && LessThanOrEqualEPS(aValue, aMax, aEpsilon);
}

bool TDoubleTools::IsBetweenWithoutBorders(double aValue, double aLowerBound, double aUpperBound) {
    return IsBetween(aValue, aLowerBound, aUpperBound) && !Equals(aValue, aLowerBound) && !Equals(aValue, aUpperBound);
}

// Values within Epsilon of each other count as equal, and both Minimum and Maximum then return d2:
// Minimum(1, 1.000001) gives 1.000001.
double TDoubleTools::Minimum(double d1, double d2) { return LessThan(d1, d2) ? d1 : d2; }
double TDoubleTools::Maximum(double d1, double d2) { return GreaterThan(d1, d2) ? d1 : d2; }

int32_t TDoubleTools::Quotient(double d1, double d2) {
    if (d2 == 0) throw EZeroDivide();
    const double t = std::trunc(d1 / d2);
    // Must precede the cast, which is undefined for values out of range. The negated form rejects
    // NaN as well.
    if (!(t >= -2147483648.0 && t <= 2147483647.0)) throw ERangeError("Fehler bei Bereichsprüfung");
    const int32_t q = int32_t(t);
    // Makes up for a quotient that rounding left just below a whole number: 0.3 / 0.1 truncates to
    // 2, but 3 * 0.1 equals 0.3 within Epsilon, so the result is 3. The INT32_MAX test keeps q + 1
    // from overflowing.
    if (q < INT32_MAX && LessThanOrEqual((double(q) + 1) * d2, d1)) return q + 1;
    return q;
}

double TDoubleTools::FloatModulo(double d1, double d2) {
    if (d2 == 0) throw EZeroDivide();
    const double t = std::trunc(d1 / d2);
    // The upper bound is exclusive because 2^63 itself does not fit int64_t.
    if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0)) throw ERangeError("Fehler bei Bereichsprüfung");
    const int64_t q = int64_t(t);
    // The remainder takes the sign of d1: -7.5 and 2 give q = -3 and a result of -1.5.
    return d1 - double(q) * d2;
}

bool TDoubleTools::IsANumber(double d) {
    CheckFPU();
    if (std::isnan(d) || std::isinf(d)) return false;
    bool r = (d > MinDouble && d < MaxDouble) || (d > -MaxDouble && d < -MinDouble);
    // The strict bounds above leave out zero and the smallest subnormals, which are accepted here.
    if (!r) r = IsZero(d);
    ClearFPUErrors();
    return r;
}

uint16_t GetFPUStatusWord() {
    const int e = std::fetestexcept(FE_ALL_EXCEPT);
    uint16_t sw = 0;
    if (e & FE_INVALID) sw |= 0x0001;
    if (e & FE_DIVBYZERO) sw |= 0x0004;
    if (e & FE_OVERFLOW) sw |= 0x0008;
    if (e & FE_UNDERFLOW) sw |= 0x0010;
    if (e & FE_INEXACT) sw |= 0x0020;
    return sw;
}

uint16_t ConvertFPUStatusFlags(uint16_t sw) {
    // Precision loss alone yields 0, but next to a real error its bit is kept: 0x0020 gives 0,
    // 0x0024 stays 0x0024.
    if ((sw & kErrorBits) == 0) return 0;
    uint16_t f = sw & 0x07FF;  // bits 0 to 10 map one to one
    // The three stack-top bits collapse into one flag, so the higher bits move down: 0x4004
    // becomes 0x1004.
    if (sw & 0x3800) f |= fpuTop;
    if (sw & 0x4000) f |= fpuC3;
    if (sw & 0x8000) f |= fpuBusy;
    return f;
}

// Appends to text without clearing it. Bit i selects line i, so the order of the table must match
// the fpu constants.
void FPUFlagsToText(uint16_t flags, std::string& text) {
    static const char* const kLines[14] = {
        "Invalid operation", "Denormalized operand", "Zero division", "Operand overflow",
        "Operand underflow", "Operand precision loss", "Stack fault", "Error Summary Status",
        "Arithmetic Condition Code 0", "Arithmetic Condition Code 1", "Arithmetic Condition Code 2",
        "Top of stack", "Arithmetic Condition Code 3", "Busy (Interrupt request)",
    };
    for (int i = 0; i < 14; ++i) {
        if (flags & (1u << i)) {
            text += kLines[i];
            text += "\r\n";
        }
    }
}

void ResetFPU() {
    // Power-on default: all exceptions masked, round to nearest, flags cleared.
    std::fesetenv(FE_DFL_ENV);
    std::feclearexcept(FE_ALL_EXCEPT);
}

// Must stay out of line: inlined, it would yield the return address of the surrounding function.
__attribute__((noinline)) const void* CallerAddress() { return __builtin_return_address(0); }

__attribute__((noinline)) void BuildFPUErrorText(uint16_t flags, std::string& text) {
    // The full 64-bit address: its low half alone would not locate the code.
    const auto a = uint64_t(reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
    text = "FPU Error at $" + WordToHex4(uint16_t(a >> 48)) + WordToHex4(uint16_t(a >> 32)) +
           WordToHex4(uint16_t(a >> 16)) + WordToHex4(uint16_t(a)) + "\r\n";
    // Reads the live status again, so this has to run before ResetFPU clears it.
    text += "FPU State is: " + WordToHex4(GetFPUStatusWord()) + "\r\n";
    text += "FPU Error-Flags are: \r\n\r\n";
    FPUFlagsToText(flags, text);
}

__attribute__((noinline)) uint16_t CheckFPU() {
    const uint16_t sw = GetFPUStatusWord();
    if ((sw & kErrorBits) == 0) return 0;
    const uint16_t flags = ConvertFPUStatusFlags(sw);
    std::string text;
    BuildFPUErrorText(flags, text);
    // Reset before reporting, so that floating-point checks made while reporting do not find the
    // same error again.
    ResetFPU();
    ReportToCrashProvider(text);
    if (FPUMainThreadReport && std::this_thread::get_id() == kMainThread) ReportErrorMessage(text);
    // An error on another thread also uses up the switch, although nothing is shown for it.
    FPUMainThreadReport = false;
    return flags;
}

void ClearFPUErrors() {
    // A lone precision flag does not cause a reset, which would also put the rounding mode back to
    // nearest.
    if (ConvertFPUStatusFlags(GetFPUStatusWord()) != 0) ResetFPU();
}

long double SinExt(long double x) { return std::sin(x); }
long double CosExt(long double x) { return std::cos(x); }
long double ArcTanExt(long double x) { return std::atan(x); }
long double ArcSinExt(long double x) { return std::asin(x); }

void InitializeQuorMath() {
    TraceUnitInitStart("TDoubleTools.classCreate");
    TDoubleTools::ResetEpsilon();
    TraceUnitInitEnd();
}

}  // namespace quor
