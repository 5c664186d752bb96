/*
 * Keeps the installed screen metrics and scales pixel sizes from 96 pixels per inch to the current
 * density. Each query goes to the installed object, so a replacement takes effect at once. The
 * reference from ScreenMetrics lives only as long as that object.
 */
#include "base/Basics.Screen.h"

#include <cmath>

namespace quor {

bool ScreenScalingEnabled = true;

namespace {

std::shared_ptr<IScreenMetrics>& Installed() {
    static std::shared_ptr<IScreenMetrics> metrics = std::make_shared<TFixedScreenMetrics>();
    return metrics;
}

}  // namespace

std::shared_ptr<IScreenMetrics> SetScreenMetrics(std::shared_ptr<IScreenMetrics> metrics) {
    if (!metrics) metrics = std::make_shared<TFixedScreenMetrics>();
    Installed().swap(metrics);
    return metrics;
}

const IScreenMetrics& ScreenMetrics() { return *Installed(); }
int32_t ScreenPixelsPerInch() { return ScreenMetrics().PixelsPerInch(); }
TScreenRect ScreenWorkArea() { return ScreenMetrics().WorkArea(); }

// Works on 64-bit magnitudes and adds half the divisor before dividing: 5 x 1 / 2 becomes (5 + 1)
// / 2 = 3, and -5 gives -3.
int32_t MulDiv(int32_t a, int32_t b, int32_t c) {
    if (c == 0) return -1;
    const int64_t p = int64_t(a) * b;
    const uint64_t ap = p < 0 ? uint64_t(-p) : uint64_t(p);
    const uint64_t ac = c < 0 ? uint64_t(-int64_t(c)) : uint64_t(c);
    const uint64_t q = (ap + ac / 2) / ac;
    const bool negative = (p < 0) != (c < 0);
    if (q > (negative ? uint64_t(INT32_MAX) + 1 : uint64_t(INT32_MAX))) return -1;
    return negative ? int32_t(-int64_t(q)) : int32_t(q);
}

double RoundHalfEven(double x) {
    if (!std::isfinite(x)) return x;
    const double f = std::floor(x);
    const double d = x - f;
    double r;
    if (d > 0.5)
        r = f + 1;
    else if (d < 0.5)
        r = f;
    else
        r = std::fmod(f, 2.0) == 0 ? f : f + 1;
    return r == 0 ? std::copysign(0.0, x) : r;  // -0.4 gives -0
}

int32_t ScaleByDpiIfEnabled(int32_t value) {
    if (!ScreenScalingEnabled) return value;
    return MulDiv(value, ScreenPixelsPerInch(), cDesignPixelsPerInch);
}

// Scales with the switch off too; only the rounding differs. At 144 pixels per inch, 3 is 4.5,
// giving 5 when on and 4 when off.
int32_t ScaleByDpi(int32_t value) {
    if (ScreenScalingEnabled) return MulDiv(value, ScreenPixelsPerInch(), cDesignPixelsPerInch);
    return int32_t(RoundHalfEven(double(value) / cDesignPixelsPerInch * ScreenPixelsPerInch()));
}

}  // namespace quor
