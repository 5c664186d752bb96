/*
 * Converts the print preset to and from its fixed byte image and fills it with defaults. One
 * template lists the fields with their offsets, and Writer or Reader supplies the direction, so
 * both ways share one layout. No length is checked: the caller's buffer must hold cStPrnVorSize
 * bytes.
 */
#include "cadview/st_prn.types.h"

#include <cstring>

#include "cad/paldef.h"

namespace quor {

namespace {

template <class Coder, class P>
void CodeStPrnVor(Coder& c, P& p) {
  c.Bytes(0, p.Name.b.data(), 41);
  c.Field(41, p.Mstb1);
  c.Field(45, p.Mstb2);
  c.Field(49, p.WinPaperConst);
  c.Bytes(51, p.Schriftfeld.data(), 41);
  c.Field(92, p.Orientation);
  // The five arrays lie one after another, each with 33 entries: the floats from 93 take 33 * 4
  // bytes and end at 225, where the next array starts. The last ends at 687, and the reserve
  // closes the image at 705 + 183 = 888.
  for (std::size_t i = 0; i < 33; ++i) {
    c.Field(93 + 4 * i, p.Lnthick[i]);
    c.Field(225 + 4 * i, p.Farbe[i]);
    c.Field(357 + 2 * i, p.fillintPoly[i]);
    c.Field(423 + 4 * i, p.LnthickPoly[i]);
    c.Field(555 + 4 * i, p.FarbePoly[i]);
  }
  c.Field(687, p.BemExtra);
  c.Field(688, p.IgnoreRaender);
  c.Field(689, p.PlaceableArea.RightMargin);
  c.Field(693, p.PlaceableArea.TopMargin);
  c.Field(697, p.PlaceableArea.LeftMargin);
  c.Field(701, p.PlaceableArea.BottomMargin);
  c.Bytes(705, p.reserve.data(), 183);
}

struct Writer {
  uint8_t* out;
  template <class T>
  void Field(std::size_t at, const T& v) { PutLE(out + at, v); }
  void Bytes(std::size_t at, const uint8_t* b, std::size_t n) { std::memcpy(out + at, b, n); }
};
struct Reader {
  const uint8_t* in;
  template <class T>
  void Field(std::size_t at, T& v) { v = GetLE<T>(in + at); }
  void Bytes(std::size_t at, uint8_t* b, std::size_t n) { std::memcpy(b, in + at, n); }
};

}  // namespace

void EncodeStPrnVor(const tStPrnVor& p, uint8_t* out) {
  Writer w{out};
  CodeStPrnVor(w, p);
}

void DecodeStPrnVor(const uint8_t* in, tStPrnVor& p) {
  Reader r{in};
  CodeStPrnVor(r, p);
  // Byte 0 is the length and 40 text bytes follow, so a stored length of 200 is cut to 40.
  if (p.Name.b[0] > 40) p.Name.b[0] = 40;
}

int PenClassIndex(int32_t colour) {
  int found = 1;
  for (std::size_t i = 0; i < PenClassColours.size(); ++i)
    if (PenClassColours[i] == colour) found = static_cast<int>(i) + 1;
  return found;
}

void InitStPrnVor(bool colourOutput, tStPrnVor& preset) {
  preset = tStPrnVor{};
  preset.WinPaperConst = 9;
  preset.Orientation = Orientation_Auto;
  preset.Mstb1 = preset.Mstb2 = -1.0f;
  preset.BemExtra = !colourOutput;
  for (std::size_t i = 0; i <= 8; ++i) {
    preset.Lnthick[i] = 0.1f;
    preset.fillintPoly[i] = 100;
    preset.LnthickPoly[i] = 0.1f;
  }
  // Starts at 1 because entry 0 is no pen class; its colours stay 0. Entry 1 takes palette index
  // 24 and entry 8 takes 31.
  for (std::size_t i = 1; i <= 8; ++i) {
    const int16_t p = PenClassColours[i - 1];
    uint32_t c = GetPaletteColor(p);
    if (!colourOutput && (p == 27 || p == 30)) c = 0;
    preset.Farbe[i] = preset.FarbePoly[i] = c;
  }
  // Must follow the loop that sets 100. Index 24 is entry 1 and 25 is entry 5; entries 4, 6 and 8
  // keep 100.
  preset.fillintPoly[static_cast<std::size_t>(PenClassIndex(24))] = 40;
  preset.fillintPoly[static_cast<std::size_t>(PenClassIndex(26))] = 30;
  preset.fillintPoly[static_cast<std::size_t>(PenClassIndex(28))] = 30;
  preset.fillintPoly[static_cast<std::size_t>(PenClassIndex(25))] = 50;
  preset.fillintPoly[static_cast<std::size_t>(PenClassIndex(29))] = 50;
}

}  // namespace quor
