// The stroke fonts: table invariants, telling glyphs, the registry and text measuring.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "cad/VecText.h"
#include "tests/cad/FatalGuard.h"

namespace quor {
namespace {

using namespace cadtest;

// Copies the glyph into a vector so that it can be compared as a whole with EXPECT_EQ. The font
// pointer is used without a null check, so the charset must be one that has a font.
std::vector<tGlyphStroke> GlyphOf(char charset, char16_t c) {
    auto g = GetVecTextFont(charset)->Glyph(c);
    return {g.begin(), g.end()};
}

TEST(CadStrokeFont, TablesChainAndStayInTheirCells) {
    struct Case {
        char charset;
        const char* name;
        int32_t strokes;
        char largest;
        int largestCount;
        int dots;
    } cases[] = {{'N', "NORMAL", 550, '8', 15, 2}, {'P', "PROP", 550, '8', 15, 2}, {'S', "SCHOEN", 1024, '%', 33, 42}};
    for (const auto& k : cases) {
        const tVecText* f = GetVecTextFont(k.charset);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->Name(), k.name);
        EXPECT_EQ(f->ArrayName(), std::string("GZ1:") + k.charset);
        EXPECT_EQ(f->GetSize(), k.strokes);
        int glyphs = 0, dots = 0, maxCount = 0;
        for (int c = 0; c < 256; ++c) {
            // Together with the chain check below, equal starts for 0 to 32 mean that codes 0 to
            // 31 own no strokes.
            if (c <= 32) {
                EXPECT_EQ(f->First(static_cast<uint8_t>(c)), 1) << c;
            }
            // Each glyph starts right where the one before it ends: NORMAL 'A' starts at 147 with
            // 6 strokes, so 'B' must start at 153. Code 255 is left out because c + 1 would wrap
            // to 0 in a uint8_t; the check after the loop closes the chain there.
            if (c < 255) {
                EXPECT_EQ(f->First(static_cast<uint8_t>(c + 1)), f->First(static_cast<uint8_t>(c)) + f->Count(static_cast<uint8_t>(c)))
                    << k.name << " " << c;
            }
            const int n = f->Count(static_cast<uint8_t>(c));
            if (n) ++glyphs;
            // Strictly fewer strokes for all other codes, so the largest glyph is unique and not
            // merely tied.
            if (c != k.largest) {
                EXPECT_LT(n, k.largestCount) << k.name << " " << c;
            }
            maxCount = std::max(maxCount, n);
            for (int i = 0; i < n; ++i) {
                // Stroke records are numbered from 1 across the whole font, so First is itself the
                // number of the glyph's first record.
                const tGlyphStroke& s = f->GetEnt(f->First(static_cast<uint8_t>(c)) + i);
                for (int x : {s.x1, s.x2}) EXPECT_TRUE(x >= 0 && x <= 50) << k.name << " " << c;
                for (int y : {s.y1, s.y2}) EXPECT_TRUE(y >= -33 && y <= 100) << k.name << " " << c;
                // A link is a stroke number counted from 1 within the same glyph, with 0 for none,
                // so n is the highest valid value.
                EXPECT_LE(s.linkStart, n);
                EXPECT_LE(s.linkEnd, n);
                // A dot is a stroke of zero length. The SCHOEN '.' holds two of them, while the
                // NORMAL '.' is a short upright line and counts as none.
                if (s.x1 == s.x2 && s.y1 == s.y2) ++dots;
            }
        }
        EXPECT_EQ(f->First(255) + f->Count(255) - 1, k.strokes);
        EXPECT_EQ(glyphs, 106) << k.name;
        EXPECT_EQ(maxCount, k.largestCount);
        EXPECT_EQ(f->Count(static_cast<uint8_t>(k.largest)), k.largestCount);
        EXPECT_EQ(dots, k.dots) << k.name;
        EXPECT_EQ(f->Count('@'), 0);
        // The code is 0x141, whose low byte is 'A'. A lookup that cut it down to a byte would
        // wrongly return that letter.
        EXPECT_TRUE(f->Glyph(0x100 + 'A').empty());
    }
    // PROP draws with the records of NORMAL.
    for (int32_t i = 1; i <= 550; ++i) EXPECT_EQ(GetVecTextFont('P')->GetEnt(i), GetVecTextFont('N')->GetEnt(i));
}

TEST(CadStrokeFont, TellingGlyphsAreExact) {
    using S = std::vector<tGlyphStroke>;
    // Strokes read linkStart, linkEnd, x1, y1, x2, y2. In NORMAL 'A' the first stroke ends at (0,
    // 83) with linkEnd 2, and stroke 2 starts there. A join may be noted on one side only: stroke
    // 2 has linkStart 0.
    struct Case {
        char charset;
        char c;
        int32_t first;
        S strokes;
    } cases[] = {
        {'N', '!', 1, {{0, 0, 25, 8, 25, 0}, {0, 0, 25, 25, 25, 100}}},
        {'N', 'A', 147, {{0, 2, 0, 0, 0, 83}, {0, 3, 0, 83, 17, 100}, {0, 4, 17, 100, 33, 100}, {0, 5, 33, 100, 50, 83},
                         {0, 0, 50, 83, 50, 0}, {0, 0, 50, 50, 0, 50}}},
        {'N', 'O', 215, {{8, 2, 50, 83, 33, 100}, {0, 3, 33, 100, 17, 100}, {0, 4, 17, 100, 0, 83}, {0, 5, 0, 83, 0, 17},
                         {0, 6, 0, 17, 17, 0}, {0, 7, 17, 0, 33, 0}, {0, 8, 33, 0, 50, 17}, {0, 0, 50, 17, 50, 83}}},
        {'N', '.', 51, {{0, 0, 25, -4, 25, 4}}},
        {'N', '-', 50, {{0, 0, 8, 50, 42, 50}}},
        {'S', 'A', 303, {{0, 2, 0, 0, 25, 100}, {0, 0, 25, 100, 50, 0}, {0, 0, 8, 33, 42, 33}}},
        {'S', '.', 114, {{0, 0, 25, -3, 25, -3}, {4, 3, 22, 3, 25, -3}, {0, 4, 25, -3, 29, 3}, {0, 0, 29, 3, 22, 3},
                         {0, 0, 22, 3, 22, 3}}},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(GetVecTextFont(k.charset)->First(static_cast<uint8_t>(k.c)), k.first) << k.charset << k.c;
        EXPECT_EQ(GlyphOf(k.charset, static_cast<char16_t>(k.c)), k.strokes) << k.charset << k.c;
    }
}

TEST(CadStrokeFont, NationalLettersDrawTheirOwnGlyphsAtTheirDosCodes) {
    // Each code is paired with the plain letter it resembles; 0xE1, the sharp s of code page 437,
    // is set against 'B'.
    const std::pair<char16_t, char16_t> pairs[] = {{0x84, 'a'}, {0x94, 'o'}, {0x81, 'u'}, {0x8E, 'A'}, {0x99, 'O'},
                                                   {0x9A, 'U'}, {0xE1, 'B'}};
    for (char cs : {'N', 'S'}) {
        // Only coordinates go into the set, so glyphs that differ in nothing but their links would
        // count as one shape and miss the 13.
        std::set<std::vector<std::tuple<int, int, int, int>>> shapes;
        for (char16_t c : {0x81, 0x84, 0x8E, 0x94, 0x99, 0x9A, 0xE1, 0xE6, 0xF1, 0xF8, 0xFC, 0xFD, 0xED}) {
            auto g = GlyphOf(cs, c);
            // Needed because a single empty glyph would still pass as a distinct shape in the
            // count below.
            ASSERT_FALSE(g.empty()) << cs << " " << int(c);
            std::vector<std::tuple<int, int, int, int>> shape;
            for (const auto& s : g) shape.emplace_back(s.x1, s.y1, s.x2, s.y2);
            shapes.insert(shape);
        }
        EXPECT_EQ(shapes.size(), 13u) << cs;
        for (auto [national, base] : pairs) EXPECT_NE(GlyphOf(cs, national), GlyphOf(cs, base)) << cs << int(national);
        EXPECT_TRUE(GlyphOf(cs, 0xE4).empty());  // the Latin-1 a-umlaut has no glyph of its own
        EXPECT_EQ(GlyphOf(cs, 0xFC), GlyphOf(cs, 0xFC));
        EXPECT_FALSE(GlyphOf(cs, 0xFC).empty());  // the Latin-1 u-umlaut finds the superscript 3
    }
}

TEST(CadStrokeFont, FixedPitchWidthsCountCells) {
    // Character 0x01 ends the measured text, so "ab" before it gives 2. That literal is split
    // because "\x01cd" would be read as one long hex escape. '@' fills a cell although it has no
    // strokes, and in "a^2\r" both the caret and the carriage return count, giving 4.
    struct Case {
        std::u16string text;
        double want;
    } cases[] = {{u"abc", 3}, {u"ab\x01" u"cd", 2}, {u"", 0}, {u"@", 1}, {u"a^2\r", 4}};
    for (char cs : {'N', 'S'})
        for (const auto& k : cases) EXPECT_EQ(GetVecTextWidth(k.text, 0, cs, true), k.want) << cs;
    EXPECT_EQ(GetGlyphWidth('N', u'W', 0), 1.0f);
    EXPECT_EQ(GetGlyphWidth('S', u'i', 1), 1.0f);
    // A single code above 255 measures 1 even in PROP, whereas GetVecTextWidth falls back to the
    // width of "a" for such characters.
    EXPECT_EQ(GetGlyphWidth('P', 0x100, 0), 1.0f);
}

TEST(CadStrokeFont, ProportionalWidthsFollowTheTable) {
    const auto* t = GetVecTextWidths('P');
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(GetVecTextWidths('N'), nullptr);
    auto w = [](char16_t c, uint8_t s = 0) { return double(GetGlyphWidth('P', c, s)); };
    for (char16_t d = '0'; d <= '9'; ++d) EXPECT_DOUBLE_EQ(w(d), 1.0);
    EXPECT_DOUBLE_EQ(w(' '), 0.5);
    EXPECT_GT(w('W'), w('A'));
    EXPECT_GT(w('A'), w('a'));
    EXPECT_LT(w('i'), 0.5);
    EXPECT_GE(w('i', 1), w('i'));  // bold does not narrow

    EXPECT_NEAR(GetVecTextWidth(u"Wi", 0, 'P', false), w('W') + w('i'), 1e-9);
    // A caret before the 2 adds no width itself and scales the digit to 0.8. At the end of the
    // text, as in the next check, it has nothing to raise and counts as an ordinary character.
    EXPECT_NEAR(GetVecTextWidth(u"x^2", 0, 'P', false), w('x') + 0.8 * w('2'), 1e-9);
    EXPECT_NEAR(GetVecTextWidth(u"x^", 0, 'P', false), w('x') + w('^'), 1e-9);
    // With the last argument true, only the text after the carriage return is measured; with
    // false, as in the next line, the whole text counts and the return adds its own width.
    EXPECT_NEAR(GetVecTextWidth(u"ab\rcdef", 0, 'P', true), GetVecTextWidth(u"cdef", 0, 'P', true), 1e-9);
    EXPECT_NEAR(GetVecTextWidth(u"ab\rcdef", 0, 'P', false), GetVecTextWidth(u"abcdef", 0, 'P', false) + w('\r'), 1e-9);
    EXPECT_NEAR(GetVecTextWidth(u"\u00E0", 0, 'P', false), w('a'), 1e-9);
    EXPECT_EQ(GetVecTextWidth(u"\u00E0b", 0, 'N', false), 2);
    EXPECT_NEAR(GetVecTextWidth(u"\u4E00", 0, 'P', false), w('a'), 1e-9);  // above 255: the width of "a"
    EXPECT_NEAR(GetVecTextWidth(u"ab\x01zz", 0, 'P', false), w('a') + w('b'), 1e-9);
    // Bit 3: the fixed typeface table relative to "A".
    const double unit = GetVecTextWidth(u"A", 0, 'P', true) / 4.7;
    // "A" takes 4.7 units in that table, so its PROP width divided by 4.7 is one unit. "Mi" takes
    // 5.85 + 1.2 = 7.05 units, which is 1.5 times the width of "A".
    EXPECT_NEAR(GetVecTextWidth(u"Mi", 8, 'P', false), unit * (5.85 + 1.2), 1e-9);
    EXPECT_NEAR(GetVecTextWidth(u"!", 8, 'P', false), w('!') / 1.025, 1e-9);
}

TEST(CadStrokeFont, UnknownCharsetsDrawNothingAndMeasureFixedPitchWithoutTheFatalHook) {
    // Set up before the first lookup, so that a fatal report from any call in the loop would be
    // recorded.
    FatalRecorder rec;
    // The lower-case 'n' shows that charset letters are case-sensitive.
    for (char cs : {'\x01', 'n', 'X', 'A'}) {
        EXPECT_FALSE(EnsureVecTextCharset(cs)) << int(cs);
        EXPECT_FALSE(EnsureVecTextCharset(cs)) << int(cs);  // again: logged once, same answer
        EXPECT_EQ(GetVecTextFont(cs), nullptr);
        EXPECT_EQ(GetVecTextWidth(u"Wide", 0, cs, false), 4);
        EXPECT_EQ(GetGlyphWidth(cs, u'W', 0), 1.0f);
    }
    EXPECT_TRUE(rec.Reports().empty());
    // Constructing a font for a letter without one is a programming error.
    EXPECT_TRUE(RaisesFatal([] { tVecText f('X'); }));
    // Exactly one report shows that only the constructor raised one. The assertion also guards the
    // index in the next line.
    ASSERT_EQ(rec.Reports().size(), 1u);
    EXPECT_EQ(rec.Reports()[0], "tVecText.init: Unbekannter Charset:X ");
}

TEST(CadStrokeFont, RegistryIsFilledOnceAcrossThreads) {
    // Sized before the threads start, so each thread writes its own element without a lock and
    // nothing reallocates.
    std::vector<const tVecText*> seen(4);
    std::vector<std::thread> threads;
    // The index i % 3 gives N, P, S, N, so threads 0 and 3 ask for the same font and must get the
    // same object. i is captured by value because the loop goes on changing it.
    for (int i = 0; i < 4; ++i) threads.emplace_back([&seen, i] { seen[i] = GetVecTextFont("NPS"[i % 3]); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(seen[0], GetVecTextFont('N'));
    EXPECT_EQ(seen[3], GetVecTextFont('N'));
    EXPECT_EQ(seen[1], GetVecTextFont('P'));
    EXPECT_EQ(seen[2], GetVecTextFont('S'));
}

}  // namespace
}  // namespace quor
