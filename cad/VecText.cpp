/*
 * Builds the stroke fonts and the table of proportional advances on first request, keeps them in
 * one registry and measures text with them. GetVecTextFont and GetVecTextWidths both go through
 * EnsureVecTextCharset, which loads a letter once and refuses those without a font. GetGlyphWidth
 * and GetVecTextWidth read the width table and count one unit per character for charsets that have
 * none.
 */
#include "cad/VecText.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include "base/winlog.h"
#include "cad/CadFatal.h"

namespace quor {

namespace {

using namespace vectext_data;

// Fonts, widths and once flags are indexed by letter minus 'A', so 'P' is slot 15; logged is
// indexed by byte value.
struct tRegistry {
    std::array<std::once_flag, 26> once;
    std::array<std::unique_ptr<tVecText>, 26> fonts;
    std::array<std::unique_ptr<tPropWidthTable>, 26> widths;
    std::array<std::atomic<bool>, 256> logged{};
};

tRegistry& Registry() {
    static tRegistry r;
    return r;
}

bool HasFont(char c) { return c == 'N' || c == 'P' || c == 'S'; }

// Runs inside call_once, so two threads cannot build the same slot; if it throws, the next request
// tries again. For letters other than 'P' the widths slot stays null, which callers read as fixed
// pitch.
void LoadVecTextCharset(tRegistry& r, char charset) {
    const int i = charset - 'A';
    r.fonts[i] = std::make_unique<tVecText>(charset);
    if (charset != 'P') return;
    // Advances of the proportional typeface at 100 points and 96 pixels per inch, in pixels
    // divided by 74 (measured once, see scripts/prop-widths.cpp).
    auto w = std::make_unique<tPropWidthTable>();
    for (int s = 0; s < 4; ++s)
        for (int c = 0; c < 256; ++c) (*w)[s][c] = static_cast<float>(cPropWidthPixels[s][c] / 74.0);
    r.widths[i] = std::move(w);
}

// Relative advances of the fixed typeface of style bit 3, by character.
double FixedTypefaceAdvance(char16_t c) {
    if (c == ' ' || c == ',' || c == '.') return 1.95;
    if (c >= '0' && c <= '9') return 3.9;
    static constexpr double upper[26] = {4.45, 4.67, 4.95, 4.8, 4.2, 3.78, 5.2, 4.95, 1.5, 3.5, 4.55, 3.8, 5.85,
                                         4.95, 5.2,  4.4,  5.2,  4.67, 4.43, 3.95, 4.8, 4.2, 6.4, 4.07, 4.3, 4.08};
    static constexpr double lower[26] = {3.65, 4.05, 3.65, 4.05, 3.65, 1.8, 3.9, 3.75, 1.2, 1.2, 3.55, 1.2, 5.85,
                                         3.75, 3.9,  4.05, 4.05, 2.25, 3.4, 2.1, 3.75, 3.25, 5.2, 3.4, 3.3, 3.3};
    if (c >= 'A' && c <= 'Z') return upper[c - 'A'];
    if (c >= 'a' && c <= 'z') return lower[c - 'a'];
    // Zero marks a character without an entry; GetVecTextWidth then falls back to the proportional
    // table.
    return 0;
}

}  // namespace

tVecText::tVecText(char letter) : fArrayName(std::string("GZ1:") + letter) {
    // Stroke numbers count from 1, so this default keeps the subtraction in Glyph from going below
    // 0.
    fFirst.fill(1);
    const tGlyphStroke* strokes = nullptr;
    const int32_t* first = nullptr;
    const uint8_t* count = nullptr;
    std::size_t n = 0;
    switch (letter) {
        case 'N':
        case 'P':
            fName = letter == 'N' ? "NORMAL" : "PROP";
            strokes = cNormalStrokes;
            first = cNormalFirst;
            count = cNormalCount;
            n = std::size(cNormalStrokes);
            break;
        case 'S':
            fName = "SCHOEN";
            strokes = cSchoenStrokes;
            first = cSchoenFirst;
            count = cSchoenCount;
            n = std::size(cSchoenStrokes);
            break;
        default: CadFatal(std::string("tVecText.init: Unbekannter Charset:") + letter, ""); return;
    }
    fStrokes.assign(strokes, strokes + n);
    std::copy(first, first + 256, fFirst.begin());
    std::copy(count, count + 256, fCount.begin());
}

// The span points into fStrokes and is valid only as long as the font. A first of 5 with a count
// of 3 covers indices 4 to 6.
std::span<const tGlyphStroke> tVecText::Glyph(char16_t ch) const {
    if (ch > 255 || fCount[ch] == 0) return {};
    return std::span<const tGlyphStroke>(fStrokes).subspan(static_cast<std::size_t>(fFirst[ch] - 1), fCount[ch]);
}

bool EnsureVecTextCharset(char charset) {
    tRegistry& r = Registry();
    if (charset < 'A' || charset > 'Z' || !HasFont(charset)) {
        // char may be signed, so the cast keeps the index within 0 to 255. exchange lets the
        // message through once per byte value, even with several threads.
        const auto b = static_cast<uint8_t>(charset);
        if (!r.logged[b].exchange(true))
            DebugLog(std::string("VECCad:SetText: Zeichensatz \"") + charset +
                         "\" ungültig! (no strokes, fixed-pitch measure)",
                     0);
        return false;
    }
    const int i = charset - 'A';
    std::call_once(r.once[i], [&r, charset] { LoadVecTextCharset(r, charset); });
    return r.fonts[i] != nullptr;
}

const tVecText* GetVecTextFont(char charset) {
    if (!EnsureVecTextCharset(charset)) return nullptr;
    return Registry().fonts[charset - 'A'].get();
}

const tPropWidthTable* GetVecTextWidths(char charset) {
    if (!EnsureVecTextCharset(charset)) return nullptr;
    return Registry().widths[charset - 'A'].get();
}

float GetGlyphWidth(char charset, char16_t ch, uint8_t style) {
    const tPropWidthTable* w = GetVecTextWidths(charset);
    if (!w || ch > 255) return 1.0f;
    return (*w)[style & 3][ch];
}

double GetVecTextWidth(std::u16string_view textIn, uint8_t style, char charset, bool multiLine) {
    std::u16string text(textIn);
    std::replace(text.begin(), text.end(), u'\u00E0', u'a');
    const tPropWidthTable* table = GetVecTextWidths(charset);
    // Without a table the width is the number of characters before the first \x01; markup and line
    // breaks count like any other character.
    if (!table) {
        const auto stop = text.find(u'\x01');
        return static_cast<double>(stop == std::u16string::npos ? text.size() : stop);
    }
    const auto& row = (*table)[style & 3];
    auto advance = [&](char16_t c) -> double {
        // The unit is the proportional 'A' divided by 4.7, so a digit is 3.9 / 4.7, about 0.83 of
        // that 'A'. The inner calls pass style 0, which keeps the recursion to one level.
        if (style & 8) {
            const double unit = GetVecTextWidth(u"A", 0, charset, true) / 4.7;
            const double v = FixedTypefaceAdvance(c);
            if (v >= 1e-5) return unit * v;
            return GetVecTextWidth(std::u16string_view(&c, 1), 0, charset, true) / 1.025;
        }
        return row[c < 256 ? c : u'a'];
    };
    const std::size_t n = text.size();
    double w = 0, m = 0, f = 1.0;
    std::size_t i = 0;
    while (i < n) {
        char16_t c = text[i];
        if (c == 1) break;
        // A caret scales the next character to 0.8 and adds no width itself, so "a^2" is a full
        // 'a' plus 0.8 of a '2'. After two carets the factor is 0.45 if an 'R' follows the
        // character, and three carets give one caret at full width. A single caret at the end is
        // measured as itself.
        if (c == u'^' && i + 1 < n) {
            f = 0.8;
            ++i;
            if (text[i] == u'^' && i + 1 < n) {
                ++i;
                if (i + 1 < n && text[i + 1] == u'R') f = 0.45;
                if (text[i] == u'^') f = 1.0;
            }
            c = text[i];
        } else if (multiLine && c == u'\r') {
            // m keeps the widest line so far; the last line has no line break after it and is
            // compared at the return.
            m = std::max(m, w);
            w = 0;
            f = 1.0;
            ++i;
            continue;
        }
        w += advance(c) * f;
        f = 1.0;
        ++i;
    }
    return std::max(m, w);
}

}  // namespace quor
