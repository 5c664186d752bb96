#pragma once
// The built-in stroke fonts "NORMAL" ('N'), "PROP" ('P', the strokes of NORMAL with proportional
// advances) and "SCHOEN" ('S'), their registry and the measuring of texts in character cells.
// Glyph cells: capital height 100 units, baseline 0, strokes within x 0..50 and y -33..100.
//
// The registry fills a charset once (std::call_once), so that any thread may measure and draw. A
// charset letter from a file that has no font gives no strokes and fixed-pitch measures, with
// one debug-log line per letter; it never reaches the fatal-error hook.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quor {

// One stroke (6 bytes): links to the strokes of the same glyph (1-based, 0 none) that meet it at
// its start and end, and its end points in glyph units.
struct tGlyphStroke {
    uint8_t linkStart;
    uint8_t linkEnd;
    int8_t x1, y1, x2, y2;
    bool operator==(const tGlyphStroke&) const = default;
};
static_assert(sizeof(tGlyphStroke) == 6);

class tVecText {
public:
    // Builds the font of letter 'N', 'P' or 'S'; any other letter is a programming error (fatal
    // hook) and leaves an empty font.
    explicit tVecText(char letter);

    const std::string& Name() const { return fName; }          // "NORMAL", "PROP", "SCHOEN"
    const std::string& ArrayName() const { return fArrayName; }  // "GZ1:" and the letter
    int32_t GetSize() const { return static_cast<int32_t>(fStrokes.size()); }
    const tGlyphStroke& GetEnt(int32_t n) const { return fStrokes[static_cast<std::size_t>(n - 1)]; }
    int32_t First(uint8_t c) const { return fFirst[c]; }
    uint8_t Count(uint8_t c) const { return fCount[c]; }
    // The strokes of a character; empty for codes above 255 and characters without a glyph.
    std::span<const tGlyphStroke> Glyph(char16_t ch) const;

private:
    std::string fName;
    std::string fArrayName;
    std::vector<tGlyphStroke> fStrokes;
    std::array<int32_t, 256> fFirst{};
    std::array<uint8_t, 256> fCount{};
};

// [style & 3][character code]: advances in character cells.
using tPropWidthTable = std::array<std::array<float, 256>, 4>;

// True when a font exists for the charset letter (creating it on first use).
bool EnsureVecTextCharset(char charset);
// The font of a charset, or nullptr.
const tVecText* GetVecTextFont(char charset);
// The width table of a charset ('P' only), or nullptr.
const tPropWidthTable* GetVecTextWidths(char charset);
// The advance factor of one character: its table width, or 1.0 without a table or above 255.
float GetGlyphWidth(char charset, char16_t ch, uint8_t style);
// The advance of a text in character cells (times the character width gives drawing units).
double GetVecTextWidth(std::u16string_view text, uint8_t style, char charset, bool multiLine);

namespace vectext_data {
extern const tGlyphStroke cNormalStrokes[550];
extern const int32_t cNormalFirst[256];
extern const uint8_t cNormalCount[256];
extern const tGlyphStroke cSchoenStrokes[1024];
extern const int32_t cSchoenFirst[256];
extern const uint8_t cSchoenCount[256];
extern const uint16_t cPropWidthPixels[4][256];
}  // namespace vectext_data

}  // namespace quor
