#pragma once
// Tolerant comparisons of doubles and the floating-point status checks.
//
// On x86-64 doubles are computed by SSE, not the x87 unit. The status word here is made from the
// IEEE exception flags of <cfenv> (which cover both units), laid out as the x87 status word:
// bit 0 invalid, 2 zero divide, 3 overflow, 4 underflow, 5 precision. Denormal operand, stack
// fault, error summary, condition codes, stack top and busy are not observable and stay 0.
#include <cstdint>
#include <string>

#include "base/Exception.h"

namespace quor {

// The run-time library's floating-point division error.
class EZeroDivide : public Exception {
public:
    EZeroDivide() : Exception("Gleitkommadivision durch Null") {}
    using Exception::Exception;
};

class TDoubleTools {
public:
    static inline double Epsilon = 0.00001;
    static constexpr double MaxDouble = 1.7976931348623157e308;
    static constexpr double MinDouble = 4.9406564584124654e-324;

    static void ResetEpsilon();

    static bool IsZero(double d);
    static bool IsZeroEps(double aValue, double aEpsilon);
    static bool Equals(double d1, double d2);
    static bool EqualsEPS(double d1, double d2, double eps);
    static bool GreaterThan(double d1, double d2);
    static bool GreaterThanEps(double d1, double d2, double eps);
    static bool GreaterThanOrEqual(double d1, double d2);
    static bool GreaterThanOrEqualEps(double d1, double d2, double eps);
    static bool LessThan(double d1, double d2);
    static bool LessThanEps(double d1, double d2, double eps);
    static bool LessThanOrEqual(double d1, double d2);
    static bool LessThanOrEqualEPS(double d1, double d2, double eps);
    static bool IsBetween(double x, double min, double max);
    static bool IsBetweenEps(double aValue, double aMin, double aMax, double aEpsilon);
    static bool IsBetweenWithoutBorders(double aValue, double aLowerBound, double aUpperBound);
    static double Minimum(double d1, double d2);
    static double Maximum(double d1, double d2);
    // Truncated quotient, one more when that still fits tolerantly. ERangeError when it does not
    // fit 32 bits, EZeroDivide when d2 is 0.
    static int32_t Quotient(double d1, double d2);
    // d1 - trunc(d1 / d2) x d2; EZeroDivide when d2 is 0, ERangeError when the quotient does not
    // fit 64 bits.
    static double FloatModulo(double d1, double d2);
    static double ToDouble(double aValue) { return aValue; }
    static bool IsANumber(double d);
};

// Flag word bits.
inline constexpr uint16_t fpuInvalid = 0x0001, fpuDenormal = 0x0002, fpuZeroDivide = 0x0004,
                          fpuOverflow = 0x0008, fpuUnderflow = 0x0010, fpuPrecision = 0x0020,
                          fpuStackFault = 0x0040, fpuErrorSummary = 0x0080, fpuC0 = 0x0100,
                          fpuC1 = 0x0200, fpuC2 = 0x0400, fpuTop = 0x0800, fpuC3 = 0x1000,
                          fpuBusy = 0x2000;

uint16_t GetFPUStatusWord();
uint16_t ConvertFPUStatusFlags(uint16_t statusWord);
void FPUFlagsToText(uint16_t flags, std::string& text);
void ResetFPU();
// The text names the code address it was called from.
void BuildFPUErrorText(uint16_t flags, std::string& text);
// The code address in the calling routine from which it was called.
const void* CallerAddress();
uint16_t CheckFPU();
void ClearFPUErrors();

// Main-thread report switch: CheckFPU shows its text on the main thread while it is on, and
// switches it off after every detected error.
extern bool FPUMainThreadReport;

// Extended-precision functions for callers that need function references.
long double SinExt(long double x);
long double CosExt(long double x);
long double ArcTanExt(long double x);
long double ArcSinExt(long double x);

// Start-up of the unit (the class constructor of TDoubleTools).
void InitializeQuorMath();

}  // namespace quor
