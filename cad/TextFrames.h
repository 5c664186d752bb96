#pragma once
// Shared text routines of the drawing model: point size to text size, the frame corners of a text
// record, turning a text so that it reads upright in a turned view, the box of a multi-line text
// after a transformation, and the parts and width of a dimension text. Angles count clockwise:
// baseline (cos a, -sin a), up (sin a, cos a).
#include <cstdint>
#include <string>
#include <string_view>

#include "cad/CAD.Definitions.h"

namespace quor {

void PointSizeToTextSize(double pt, float& height, float& width);
// Ex kind 5 with a paged text whose name flag is set.
bool IsMultilineTextEnt(const tCadExtraEnt& e);
// A and B at the bottom (start and end of the baseline), C above B, D above A; the margin widens
// the frame below and above; flip puts C and D below.
void GetTextCorners(const tCadExtraEnt& e, tKoord& A, tKoord& B, double margin, tKoord& C, tKoord& D, bool flip);
// text: the stored single-byte text (decoded here).
void OrientTextUpright(std::string_view text, uint8_t style, char charset, TTextPosition halign,
                       TTextPositionV valign, float& width, float& height, double& angle, tKoord& point, bool yDown,
                       int16_t viewAngle);
void OrientTextAngle(float& width, float& height, double& angle, bool yDown, int16_t viewAngle);
void NormalizeBigTextBox(tCadExtraEnt& e);
// Splits a dimension text at #1: main before the first, upper between the first and second,
// lower after the second (both cut to 255 characters).
void SplitTextParts(std::string_view text, std::string& upper, std::string& lower, std::string& main);
// Width in character cells of a dimension text (UTF-8) with its tolerance parts.
double GetDimTextWidth(std::string_view text, uint8_t style, char charset, double tolFactor);

}  // namespace quor
