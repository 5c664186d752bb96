#pragma once
// The print preset: name, scales, paper and orientation, and per pen class the line widths,
// pen and fill colours and fill intensities, with its exact 888-byte stored image.
#include <array>
#include <cstdint>

#include "cad/CadBytes.h"
#include "xml/yqtypes.h"  // tPlotDefs, the legacy pen record

namespace quor {

inline constexpr std::size_t cStPrnVorSize = 888;
inline constexpr std::size_t cPlotDefsSize = 181;

enum : uint8_t { Orientation_Hoch = 0, Orientation_Quer = 1, Orientation_Auto = 2 };

struct TPlaceableAreaData {
  float RightMargin = 0, TopMargin = 0, LeftMargin = 0, BottomMargin = 0;
};

// Entry 0 of the per-class arrays serves dimensions, entries 1..8 the pen classes.
struct tStPrnVor {
  tShortString<40> Name;
  float Mstb1 = 0, Mstb2 = 0;
  int16_t WinPaperConst = 0;
  std::array<uint8_t, 41> Schriftfeld{};
  uint8_t Orientation = 0;
  std::array<float, 33> Lnthick{};
  std::array<uint32_t, 33> Farbe{};
  std::array<int16_t, 33> fillintPoly{};
  std::array<float, 33> LnthickPoly{};
  std::array<uint32_t, 33> FarbePoly{};
  bool BemExtra = false;
  bool IgnoreRaender = false;
  TPlaceableAreaData PlaceableArea;
  std::array<uint8_t, 183> reserve{};
};


void EncodeStPrnVor(const tStPrnVor& p, uint8_t* out);
void DecodeStPrnVor(const uint8_t* in, tStPrnVor& p);

// The eleven palette indexes of the pen classes (colour + 16).
inline constexpr std::array<int16_t, 11> PenClassColours = {24, 26, 28, 30, 25, 27, 29, 31, 33, 34, 35};

// 1-based position of a palette index in PenClassColours, the last match winning; 1 when absent.
int PenClassIndex(int32_t colour);
void InitStPrnVor(bool colourOutput, tStPrnVor& preset);

}  // namespace quor
