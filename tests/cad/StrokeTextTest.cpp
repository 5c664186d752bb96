// Stroke text: markup, composed characters, italic, underline, bold bars with their joint
// fillers, turning, and the golden picture of every glyph of the three fonts.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "cad/VecCad.h"
#include "tests/cad/SplitFixtures.h"
#include "tests/cad/TinyRaster.h"

namespace quor {
namespace {

using cadtest::Drain;

constexpr double X = 100, Y = 50, H = 10, W = 8;

std::vector<tCadRealEnt> Strokes(std::u16string_view text, double x = X, double y = Y, double h = H, double w = W,
                                 uint8_t style = 0, double angle = 0, char charset = 'N', uint8_t pat = 3) {
    tVecCAD v("T");
    v.SetOptions(true, false, false, false, true, true);
    v.TextToStrokes(TTextPosition::_left, x, y, h, w, angle, TTextPositionV::_bottom, text, charset, style, pat, 1,
                    false);
    return Drain(v);
}

std::vector<tCadRealEnt> OfKind(const std::vector<tCadRealEnt>& all, uint8_t kind) {
    std::vector<tCadRealEnt> out;
    for (const auto& p : all)
        if (p.typ == kind) out.push_back(p);
    return out;
}

void ExpectSameLines(const std::vector<tCadRealEnt>& got, const std::vector<tCadRealEnt>& want, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].p0.X, want[i].p0.X, 1e-9) << what << " stroke " << i;
        EXPECT_NEAR(got[i].p0.Y, want[i].p0.Y, 1e-9) << what << " stroke " << i;
        EXPECT_NEAR(got[i].p1.X, want[i].p1.X, 1e-9) << what << " stroke " << i;
        EXPECT_NEAR(got[i].p1.Y, want[i].p1.Y, 1e-9) << what << " stroke " << i;
    }
}

std::vector<tCadRealEnt> GlyphStrokes(char16_t code, char charset) {
    tVecCAD v("T");
    v.StartGlyph(charset, code, 0, X, Y, W, H, 0, 3, 1, false);
    std::vector<tCadRealEnt> out;
    tCadRealEnt p;
    while (v.NextGlyphPrimitive(p)) out.push_back(p);
    return out;
}

struct Piece {
    char16_t ch;
    double dx, dy, factor;  // cell origin in character widths and heights, size factor
};

TEST(StrokeText, MarkupAndComposedCharactersPlaceTheirGlyphs) {
    struct Case {
        const char* name;
        std::u16string text;
        std::vector<Piece> pieces;
        int circles;
    };
    const std::vector<Case> cases{
        {"superscript", u"x^2", {{u'x', 0, 0, 1}, {u'2', 1, 0.4, 0.6}}, 0},
        {"subscript", u"H^^2O", {{u'H', 0, 0, 1}, {u'2', 1, -0.4, 0.6}, {u'O', 1.6, 0, 1}}, 0},
        {"registered", u"^R", {{u'R', 0, 0.55, 0.45}}, 1},
        {"registered at the end", u"A^R", {{u'A', 0, 0, 1}, {u'R', 1, 0.55, 0.45}}, 1},
        {"caret at the end", u"a^", {{u'a', 0, 0, 1}, {u'^', 1, 0, 1}}, 0},
        {"escaped caret", u"^^^X", {{u'^', 0, 0, 1}, {u'X', 1, 0, 1}}, 0},
        {"at sign", u"@x", {{u'a', 0.3, 0.2, 0.5}, {u'x', 1, 0, 1}}, 1},
        {"a with e", u"\u2018", {{u'a', 0, 0, 1}, {u'e', 0.5, 0, 1}}, 0},
        {"A with E", u"\u2019", {{u'A', 0, 0, 1}, {u'E', 0.5, 0, 1}}, 0},
        {"a with ring", u"\u2020", {{u'a', 0, 0, 1}}, 1},
        {"alpha sign", u"\u00E0", {{u'a', 0, 0, 1}}, 0},
    };
    for (const auto& c : cases) {
        std::vector<tCadRealEnt> want;
        for (const Piece& p : c.pieces) {
            const uint8_t style = c.text == u"\u00E0" ? 4 : 0;
            const auto part = Strokes(std::u16string(1, p.ch), X + p.dx * W, Y + p.dy * H, H * p.factor, W * p.factor,
                                      style);
            want.insert(want.end(), part.begin(), part.end());
        }
        const auto got = Strokes(c.text);
        ExpectSameLines(OfKind(got, CAD_LINE203), OfKind(want, CAD_LINE203), c.name);
        EXPECT_EQ(static_cast<int>(OfKind(got, CAD_CIRCLE).size()), c.circles) << c.name;
    }
    // The ring of the registered sign: radius 0.45 width / 1.5 around the small R.
    const auto ring = OfKind(Strokes(u"^R"), CAD_CIRCLE);
    ASSERT_EQ(ring.size(), 1u);
    EXPECT_NEAR(ring[0].radius, 0.45 * W / 1.5, 1e-12);
    EXPECT_NEAR(ring[0].p0.Y, Y + 0.75 * H, 1e-12);
    // The pen after "x^2" stands 1.6 widths on: a following glyph starts there.
    ExpectSameLines({OfKind(Strokes(u"x^2I"), CAD_LINE203).back()}, {OfKind(Strokes(u"I", X + 1.6 * W), CAD_LINE203).back()},
                    "pen after markup");
}

// National letters and signs are drawn with the glyphs at their DOS positions, and the letters
// the layout composes from their DOS codes read as ANSI characters.
TEST(StrokeText, NationalLettersReachTheirGlyphs) {
    struct Row {
        char16_t letter, code;
    };
    const std::vector<Row> rows{{u'\u00E4', 0x84}, {u'\u00F6', 0x94}, {u'\u00FC', 0x81}, {u'\u00C4', 0x8E},
                                {u'\u00D6', 0x99}, {u'\u00DC', 0x9A}, {u'\u00DF', 0xE1}, {u'\u00B5', 0xE6},
                                {u'\u00B1', 0xF1}, {u'\u00B0', 0xF8}, {u'\u00B3', 0xFC}, {u'\u00B2', 0xFD},
                                {u'\u2300', 0xED}, {u'\u00E5', 0x2020}, {u'\u00C5', 0x8F}, {u'\u00F8', 0x203A},
                                {u'\u00D8', 0x9D}, {u'\u00E6', 0x2018}, {u'\u00C6', 0x2019}};
    for (const Row& r : rows) {
        for (char charset : {'N', 'S'}) {
            // glyph codes straight from the font (as text they would be Latin-1 letters); composed
            // codes through the layout
            const bool composed = r.code > 255 || r.code == 0x8F || r.code == 0x9D;
            const auto want =
                composed ? Strokes(std::u16string(1, r.code), X, Y, H, W, 0, 0, charset) : GlyphStrokes(r.code, charset);
            ASSERT_FALSE(want.empty()) << int(r.letter);
            SCOPED_TRACE(std::to_string(int(r.letter)) + charset);
            ExpectSameLines(Strokes(std::u16string(1, r.letter), X, Y, H, W, 0, 0, charset), want, "letter");
        }
    }
    // In the proportional font the letter keeps its own advance and glyph width.
    const auto umlaut = Strokes(u"\u00E4x", X, Y, H, W, 0, 0, 'P');
    const auto plain = Strokes(u"ax", X, Y, H, W, 0, 0, 'P');
    ExpectSameLines({umlaut.back()}, {plain.back()}, "advance after the umlaut");
    // glyph bodies span 70 of 100 units of the letter's own width (49/74 of a cell at 0x84 otherwise)
    const double own = GetGlyphWidth('P', u'\u00E4', 0) * W;
    double maxX = 0;
    for (const auto& p : Strokes(u"\u00E4", X, Y, H, W, 0, 0, 'P')) maxX = std::max({maxX, p.p0.X, p.p1.X});
    EXPECT_GT(maxX, X + 0.6 * own);
    EXPECT_LE(maxX, X + 0.7 * own + 1e-9);
}

TEST(StrokeText, UnderlineItalicAndUnknownCharset) {
    EXPECT_TRUE(Strokes(u"  ", X, Y, H, W, 4).empty());  // an underlined space draws nothing
    const auto under = Strokes(u"AB", X, Y, H, W, 4);
    const auto plain = Strokes(u"AB");
    ASSERT_EQ(under.size(), plain.size() + 2);
    // each glyph begins with its underline, 20 units below the baseline and 120 units long
    const auto a = Strokes(u"A");
    for (int k : {0, static_cast<int>(a.size()) + 1}) {
        const double x0 = X + (k == 0 ? 0 : W);
        EXPECT_NEAR(under[static_cast<std::size_t>(k)].p0.X, x0, 1e-12);
        EXPECT_NEAR(under[static_cast<std::size_t>(k)].p1.X, x0 + 1.2 * W, 1e-12);
        EXPECT_NEAR(under[static_cast<std::size_t>(k)].p0.Y, Y - 0.2 * H, 1e-12);
    }

    for (double w : {W, -W}) {
        const auto upright = Strokes(u"I", X, Y, H, w);
        const auto italic = Strokes(u"I", X, Y, H, w, 2);
        ASSERT_EQ(upright.size(), italic.size());
        for (std::size_t i = 0; i < upright.size(); ++i) {
            EXPECT_NEAR(italic[i].p0.X - upright[i].p0.X, (w > 0 ? 1 : -1) * (upright[i].p0.Y - Y) / 4, 1e-12);
            EXPECT_NEAR(italic[i].p1.X - upright[i].p1.X, (w > 0 ? 1 : -1) * (upright[i].p1.Y - Y) / 4, 1e-12);
        }
    }

    tVecCAD v("T");
    v.SetOptions(true, false, false, false, true, true);
    v.TextToStrokes(TTextPosition::_left, 0, 0, 1, 1, 0, TTextPositionV::_bottom, u"AB", 'Q', 0, 3, 1, false);
    EXPECT_TRUE(v.IsFinished());
}

TEST(StrokeText, BoldBarsAndJointFillers) {
    struct Row {
        uint8_t pat;
        int fillers;
    };
    const std::size_t strokes = Strokes(u"O").size();
    ASSERT_EQ(strokes, 8u);
    for (const Row& r : std::vector<Row>{{3, 8}, {0, 0}}) {
        const auto bold = Strokes(u"O", X, Y, H, W, 1, 0, 'N', r.pat);
        int bars = 0, fillers = 0;
        for (const auto& b : bold) {
            ASSERT_EQ(b.typ, CAD_BAR);
            if (b.pat == r.pat && std::fabs(b.p1.Y - H / 9) < 1e-12)
                ++bars;
            else
                ++fillers;
        }
        EXPECT_EQ(bars, 8) << int(r.pat);
        EXPECT_EQ(fillers, r.fillers) << int(r.pat);
    }
    // a bar lies along its stroke: its corner is half the thickness off the stroke's start
    const auto plain = Strokes(u"I");
    const auto bold = Strokes(u"I", X, Y, H, W, 1, 0, 'N', 0);
    ASSERT_EQ(plain.size(), bold.size());
    for (std::size_t i = 0; i < plain.size(); ++i) {
        const double L = std::hypot(plain[i].p1.X - plain[i].p0.X, plain[i].p1.Y - plain[i].p0.Y);
        EXPECT_NEAR(bold[i].p1.X, L, 1e-9);
        EXPECT_NEAR(std::hypot(bold[i].p0.X - plain[i].p0.X, bold[i].p0.Y - plain[i].p0.Y), H / 18, 1e-9);
    }
}

TEST(StrokeText, TurnedTextIsTheUprightTextTurnedAboutItsAnchor) {
    for (double angle : {0.3, -1.2, cPi}) {
        const auto upright = Strokes(u"Ab^2", X, Y, H, W, 6);
        const auto turned = Strokes(u"Ab^2", X, Y, H, W, 6, angle);
        ASSERT_EQ(upright.size(), turned.size());
        for (std::size_t i = 0; i < upright.size(); ++i) {
            for (auto [u, t] : {std::pair{upright[i].p0, turned[i].p0}, std::pair{upright[i].p1, turned[i].p1}}) {
                tKoord r;
                RotateKoordAbout(tKoord{X, Y}, u, r, angle);
                EXPECT_NEAR(r.X, t.X, 1e-9);
                EXPECT_NEAR(r.Y, t.Y, 1e-9);
            }
        }
    }
}

// Every glyph of the three fonts (codes 33..255, sixteen to a row) with a line of national and
// composed letters, then bold, italic and underlined samples, drawn from the splitter's output.
TEST(StrokeText, GlyphsOfTheThreeFontsMatchTheirPicture) {
    constexpr double cell = 12, h = 10;
    cadtest::TinyRaster g(16 * 24 + 8, 3 * 15 * 24 + 4 * 24 + 8, 2);
    double top = g.height / g.scale - cell - 2;
    for (char charset : {'N', 'P', 'S'}) {
        for (int code = 33; code <= 255; ++code) {
            const int col = (code - 32) % 16, row = (code - 32) / 16;
            tVecCAD v("T");
            v.StartGlyph(charset, static_cast<char16_t>(code), 0, 2 + col * cell, top - row * cell, h, h, 0, 3, 1,
                         false);
            tCadRealEnt p;
            while (v.NextGlyphPrimitive(p)) g.Primitive(p);
        }
        // the national letters and composed characters of texts
        for (const auto& p : Strokes(u"\u00E4\u00F6\u00FC\u00C4\u00D6\u00DC\u00DF\u00B1\u00B0\u00B5\u00B2\u00B3\u2300"
                                     u"\u00E5\u00C5\u00F8\u00D8\u00E6\u00C6\u00E0@",
                                     2, top - 14 * cell, h * 0.75, h * 0.75, 0, 0, charset))
            g.Primitive(p);
        top -= 15 * cell;
    }
    for (uint8_t style : {1, 2, 4}) {
        for (char charset : {'N', 'P', 'S'}) {
            const double x = 2 + (charset == 'N' ? 0 : charset == 'P' ? 5.3 : 10.6) * cell;
            for (const auto& p : Strokes(u"Ag@^R", x, top, h * 0.8, h * 0.8, style, 0, charset)) g.Primitive(p);
        }
        top -= cell;
    }
    cadtest::ExpectGolden(g, "stroke_fonts.png");
}

}  // namespace
}  // namespace quor
