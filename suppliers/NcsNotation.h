#pragma once
// NCS colour notations ("S 2030-Y90R": blackness 20, chromaticness 30, hue Y with 90 % toward R)
// turned into screen colours for the surface-colour swatches. Every failure of the conversion
// (a text that is not accepted, a square root of a negative number, a maximum of zero, a channel
// outside 0..255) is reported as false; no NaN or clamped value ever comes out.
#include <cstdint>
#include <string>
#include <string_view>

namespace quor {

struct TNcsRGB {
    uint8_t Red = 0, Green = 0, Blue = 0;
    bool operator==(const TNcsRGB&) const = default;
};

// The parts of an accepted notation.
struct TNcsNotation {
    uint8_t Blackness = 0;
    uint8_t Chromaticness = 0;
    char Hue = 'Y';         // Y, R, B or G
    uint8_t Percentage = 0; // toward the second hue
    char SecondHue = 0;     // 0 when none was given
};

// Matches the notation (upper-cased, trimmed of blanks); false when it is not one.
bool ParseNcsText(std::string_view aText, TNcsNotation& aNotation);
// Parses and converts; false when the text is not accepted (also a blackness of 0 or a second
// hue that does not follow the first in the cycle Y, R, B, G) or the conversion fails.
bool NcsTextToRGB(std::string_view aText, TNcsRGB& aRGB);
// The same as a colour value with red in the low byte, then green, then blue; 0 when false.
bool NcsTextToColor(std::string_view aText, uint32_t& aColor);
bool IsNcsText(std::string_view aText);
// The conversion of blackness s, chromaticness c, hue and percentage p.
bool NcsToRGB(uint8_t s, uint8_t c, char aHue, uint8_t p, TNcsRGB& aRGB);
// The last steps: the channel parts scaled by their maximum and the blackness s.
bool NcsScaleToRGB(double aRed, double aGreen, double aBlue, uint8_t s, TNcsRGB& aRGB);
// A typed NCS code as it is stored: upper case.
std::string NcsUpperCode(std::string_view aText);

}  // namespace quor
