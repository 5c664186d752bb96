/*
 * Converts NCS notations to RGB by piecewise curves over the hue circle. The text is trimmed,
 * upper-cased and matched, then NcsToRGB computes a pure red, blue and green part from hue and
 * percentage and greys them by the chromaticness, and NcsScaleToRGB applies the blackness. Each
 * stage returns false on failure and writes its result only at the end, except that NcsTextToColor
 * sets its result to 0 first.
 */
#include "suppliers/NcsNotation.h"

#include <cmath>
#include <optional>

#include "platform/regex/RegExpr.h"

namespace quor {

namespace {

// Square root that refuses a negative radicand instead of giving NaN.
std::optional<double> Root(double x) {
    // Written as a negated comparison so that NaN is refused too.
    if (!(x >= 0)) return std::nullopt;
    return std::sqrt(x);
}

char NextHue(char aHue) {
    switch (aHue) {
        case 'Y': return 'R';
        case 'R': return 'B';
        case 'B': return 'G';
        case 'G': return 'Y';
        default: return 0;
    }
}

std::string Trimmed(std::string_view aText) {
    size_t b = aText.find_first_not_of(' ');
    if (b == std::string_view::npos) return {};
    size_t e = aText.find_last_not_of(' ');
    return std::string(aText.substr(b, e - b + 1));
}

}  // namespace

std::string NcsUpperCode(std::string_view aText) {
    std::string r(aText);
    for (char& ch : r)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    return r;
}

bool ParseNcsText(std::string_view aText, TNcsNotation& aNotation) {
    static const std::string kExpression = R"(^S\s*(\d{2})(\d{2})-?([RGBY])((\d{2})([RGBY]))*)";
    TRegExpr re(kExpression);
    // Only blanks are trimmed, so a leading tab prevents the match. Greys such as "S 2000-N" fail
    // as well, because N is not among the hue letters.
    if (!re.Exec(NcsUpperCode(Trimmed(aText)))) return false;
    TNcsNotation n;
    n.Blackness = static_cast<uint8_t>(std::stoi(re.Match(1)));
    n.Chromaticness = static_cast<uint8_t>(std::stoi(re.Match(2)));
    n.Hue = re.Match(3)[0];
    std::string pct = re.Match(4);
    // Group 4 holds percentage and hue together, "90R" for "S 2030-Y90R", hence the first two
    // characters. For "S 2030-Y" it is empty, giving percentage 0 and no second hue.
    n.Percentage = pct.size() >= 2 ? static_cast<uint8_t>(std::stoi(pct.substr(0, 2))) : 0;
    std::string second = re.Match(6);
    n.SecondHue = second.empty() ? 0 : second[0];
    aNotation = n;
    return true;
}

bool NcsScaleToRGB(double aRed, double aGreen, double aBlue, uint8_t s, TNcsRGB& aRGB) {
    double mx;
    if (aRed > aGreen && aRed > aBlue) mx = aRed;
    else if (aGreen > aRed && aGreen > aBlue) mx = aGreen;
    else if (aBlue > aRed && aBlue > aGreen) mx = aBlue;
    else mx = (aRed + aGreen + aBlue) / 3;
    if (mx == 0 || !std::isfinite(mx)) return false;
    // Blackness 5 gives k = 100 and a largest channel of 255; blackness 20 gives 84.25 and 214.
    // Below 5 the largest channel passes 255, for example 257 at blackness 4, and the check in the
    // loop refuses it.
    double k = 100 - (1.05 * s - 5.25);
    uint8_t out[3];
    const double parts[3] = {aRed, aGreen, aBlue};
    for (int i = 0; i < 3; ++i) {
        double v = std::trunc(parts[i] / mx * k / 100 * 255);
        if (!(v >= 0 && v <= 255)) return false;
        out[i] = static_cast<uint8_t>(v);
    }
    aRGB = {out[0], out[1], out[2]};
    return true;
}

// The percentage may be any byte value here. Two-digit values from a parsed text keep the
// radicands positive, but Y with 200 gives 14884 - 140 * 140, which is negative, so the result is
// false.
bool NcsToRGB(uint8_t s, uint8_t c, char aHue, uint8_t aP, TNcsRGB& aRGB) {
    const double p = aP;
    const char h = aHue;
    if (h != 'Y' && h != 'R' && h != 'B' && h != 'G') return false;
    std::optional<double> r;
    double R1, G1, B1;
    // Red part.
    if (h == 'Y' && p <= 60) {
        R1 = 1;
    } else if ((h == 'Y' && p > 60) || (h == 'R' && p <= 80)) {
        // One curve spans two hues: R at p continues Y at 100 + p, so the offset changes from -60
        // to +40. It starts at 1 for Y60, where the root is 122, and reaches 0 at R80, where it is
        // 22.
        double f = h == 'Y' ? p - 60 : p + 40;
        if (!(r = Root(14884 - f * f))) return false;
        R1 = (*r - 22) / 100;
    } else if ((h == 'R' && p > 80) || h == 'B') {
        R1 = 0;
    } else {
        double f = p - 170;
        if (!(r = Root(33800 - f * f))) return false;
        R1 = (*r - 70) / 100;
    }
    // Blue part.
    if (h == 'Y' && p <= 80) {
        B1 = 0;
    } else if ((h == 'Y' && p > 80) || (h == 'R' && p <= 60)) {
        double f = h == 'Y' ? (p - 80) + 20.5 : (p + 20) + 20.5;
        if (!(r = Root(11236 - f * f))) return false;
        B1 = (104 - *r) / 100;
    } else if ((h == 'R' && p > 60) || (h == 'B' && p <= 80)) {
        double f = h == 'R' ? p - 120 : p - 20;
        if (!(r = Root(10000 - f * f))) return false;
        B1 = (*r - 10) / 100;
    } else if ((h == 'B' && p > 80) || (h == 'G' && p <= 40)) {
        double f = h == 'B' ? p - 211 : p - 111;
        if (!(r = Root(19881 - f * f))) return false;
        B1 = (122 - *r) / 100;
    } else {
        B1 = 0;
    }
    // Green part.
    if (h == 'Y') {
        G1 = (85 - 0.85 * p) / 100;
    } else if (h == 'R' && p <= 60) {
        G1 = 0;
    } else if (h == 'R') {
        double f = p - 25;
        if (!(r = Root(5776 - f * f))) return false;
        G1 = (67.5 - *r) / 100;
    } else if (h == 'B' && p <= 60) {
        double f = p - 68.5;
        if (!(r = Root(7044.5 - f * f))) return false;
        G1 = (*r + 6.5) / 100;
    } else if ((h == 'B' && p > 60) || (h == 'G' && p <= 60)) {
        G1 = 0.9;
    } else {
        G1 = (90 - 0.125 * (p - 60)) / 100;
    }
    // Chromaticness pulls each part toward their mean.
    double m = (R1 + G1 + B1) / 3;
    // For S 2030-Y90R the parts are about 0.963, 0.085 and 0.025 with mean 0.357. With w = 0.7
    // they become 0.539, 0.276 and 0.258, and scaling at blackness 20 gives 214, 109, 102.
    double w = (100.0 - c) / 100;
    return NcsScaleToRGB(R1 + (m - R1) * w, G1 + (m - G1) * w, B1 + (m - B1) * w, s, aRGB);
}

bool NcsTextToRGB(std::string_view aText, TNcsRGB& aRGB) {
    TNcsNotation n;
    if (!ParseNcsText(aText, n)) return false;
    if (n.Blackness == 0) return false;
    // Y90R passes because R follows Y; Y90B does not, nor does a single hue.
    if (n.SecondHue == 0 || n.SecondHue != NextHue(n.Hue)) return false;
    return NcsToRGB(n.Blackness, n.Chromaticness, n.Hue, n.Percentage, aRGB);
}

bool NcsTextToColor(std::string_view aText, uint32_t& aColor) {
    TNcsRGB rgb;
    aColor = 0;
    if (!NcsTextToRGB(aText, rgb)) return false;
    // The channels 214, 109, 102 give 0x666DD6.
    aColor = static_cast<uint32_t>(rgb.Red) | (static_cast<uint32_t>(rgb.Green) << 8) |
             (static_cast<uint32_t>(rgb.Blue) << 16);
    return true;
}

// Stricter than ParseNcsText: the notation must also convert to a colour.
bool IsNcsText(std::string_view aText) {
    uint32_t c;
    return NcsTextToColor(aText, c);
}

}  // namespace quor
