#pragma once
// Screen density and work area, and the scaling of pixel sizes designed for 96 pixels per inch.
#include <cstdint>
#include <memory>

namespace quor {

struct TScreenRect {
    int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
    int32_t Width() const { return Right - Left; }
    int32_t Height() const { return Bottom - Top; }
    bool operator==(const TScreenRect&) const = default;
};

// What the base library needs to know about the screen. The user-interface layer installs one
// that asks the display; tests install fixed values.
class IScreenMetrics {
public:
    virtual ~IScreenMetrics() = default;
    virtual int32_t PixelsPerInch() const = 0;
    virtual TScreenRect WorkArea() const = 0;
};

// Fixed values; the default before anything else is installed (96 dpi, 1920 x 1080).
class TFixedScreenMetrics : public IScreenMetrics {
public:
    explicit TFixedScreenMetrics(int32_t ppi = 96, TScreenRect workArea = {0, 0, 1920, 1080})
        : ppi_(ppi), workArea_(workArea) {}
    int32_t PixelsPerInch() const override { return ppi_; }
    TScreenRect WorkArea() const override { return workArea_; }

private:
    int32_t ppi_;
    TScreenRect workArea_;
};

// Installs the screen metrics; null restores the fixed default. Returns the previous ones.
std::shared_ptr<IScreenMetrics> SetScreenMetrics(std::shared_ptr<IScreenMetrics> metrics);
const IScreenMetrics& ScreenMetrics();
int32_t ScreenPixelsPerInch();
TScreenRect ScreenWorkArea();

inline constexpr int32_t cDesignPixelsPerInch = 96;

// Screen-scaling switch, true from the start.
extern bool ScreenScalingEnabled;

// a x b / c rounded half away from zero; -1 when c is 0 or the result does not fit 32 bits.
int32_t MulDiv(int32_t a, int32_t b, int32_t c);
int32_t ScaleByDpiIfEnabled(int32_t value);
int32_t ScaleByDpi(int32_t value);

// Nearest integer, halves to the even neighbour, independent of the rounding mode.
double RoundHalfEven(double x);

}  // namespace quor
