// Text frames, upright placement, multi-line boxes and dimension-text widths.
#include <gtest/gtest.h>

#include <cmath>

#include "cad/CAD.Routines.h"
#include "cad/CadText.h"
#include "cad/TextFrames.h"

namespace quor {
namespace {

// Builds a single-line-kind record anchored at (100, 50). The alignment fields keep their
// defaults, and the tests that leave them alone expect A exactly on the anchor, so a changed
// default would shift their corners.
tCadExtraEnt TextRecord(const std::string& s, float h, float w, double angle = 0) {
    tCadExtraEnt e;
    e.SetKind(EX_TEXT);
    e.text.txtstr.Set(s);
    e.text.txtf_h = h;
    e.text.txtf_b = w;
    e.text.txtwinkel = angle;
    e.text.txtcharset = 'N';
    e.text.txtp = {100, 50};
    return e;
}

void ExpectAt(const tKoord& k, double x, double y, const char* what) {
    EXPECT_NEAR(k.X, x, 1e-9) << what;
    EXPECT_NEAR(k.Y, y, 1e-9) << what;
}

TEST(CadTextFrames, PointSizeUsesItsOwnInchConstant) {
    float h, w;
    PointSizeToTextSize(72, h, w);
    // The comparison is exact, so the division has to run in double and be narrowed to float once.
    // The width is then taken from the already rounded h, not from the point size: 72 points give
    // about 16.93 high and 14.12 wide.
    EXPECT_EQ(h, static_cast<float>(25.39999999 / 1.5));
    EXPECT_EQ(w, static_cast<float>(0.834 * h));
}

TEST(CadTextFrames, CornersOfSingleLineTexts) {
    tKoord A, B, C, D;
    tCadExtraEnt two = TextRecord("abc\rde", 10, 2);
    GetTextCorners(two, A, B, 0, C, D, false);
    ExpectAt(A, 100, 50, "A");
    ExpectAt(B, 106, 50, "B");  // the wider line: 3 cells of 2
    ExpectAt(C, 106, 72, "C");  // two lines of 10 and a gap of 2
    // The margin of 2 widens the frame only across the lines: A drops from 50 to 48 and D rises
    // from 72 to 74, while x stays at 100.
    GetTextCorners(two, A, B, 2, C, D, false);
    ExpectAt(A, 100, 48, "A with margin");
    ExpectAt(D, 100, 74, "D with margin");
    // The flipped frame grows toward smaller y: 50 - (10 + 2 + 10) = 28.
    GetTextCorners(two, A, B, 0, C, D, true);
    ExpectAt(D, 100, 28, "flipped D");

    tCadExtraEnt neg = TextRecord("abc\rde", 10, -2);
    GetTextCorners(neg, A, B, 0, C, D, false);
    // The three cells give -6 and the two cells -4. Taking the plain maximum of the signed widths
    // would pick -4 and end at 96 instead of 94.
    ExpectAt(B, 94, 50, "negative width takes the most negative line");

    tCadExtraEnt centred = TextRecord("abcd", 10, 2);
    centred.text.txtori = TTextPosition::_center;
    centred.text.txtoriv = TTextPositionV::_top;
    GetTextCorners(centred, A, B, 0, C, D, false);
    // Four cells of 2 are 8 wide, so the centre anchor moves A left by 4, and the top anchor moves
    // it down by the height of 10.
    ExpectAt(A, 96, 40, "centred, top");

    tCadExtraEnt turned = TextRecord("ab", 10, 5, cPi / 2);  // baseline points down
    GetTextCorners(turned, A, B, 0, C, D, false);
    ExpectAt(B, 100, 40, "turned B");
    ExpectAt(D, 110, 50, "turned D");
}

TEST(CadTextFrames, MultiLineTextsIgnoreAlignment) {
    tCadExtraEnt e;
    e.SetKind(EX_BIGTEXT);
    e.text.txtcharset = 'N';
    e.text.txtp = {0, 0};
    e.text.bigpt = 72;
    e.text.bigabst = 1;
    e.text.bigsizex = 1;
    e.text.bigsizey = 1;
    e.text.txtori = TTextPosition::_right;
    e.text.txtoriv = TTextPositionV::_top;
    tcadtext text(0, 12, false);
    text.SetText("ab\r\ncd");
    e.text.bigtext = &text;
    tKoord A, B, C, D;
    GetTextCorners(e, A, B, 0, C, D, false);
    float h, w;
    PointSizeToTextSize(72, h, w);
    ExpectAt(A, 0, 0, "A");
    EXPECT_NEAR(B.X, 2 * w, 1e-5);
    // Two lines of h plus half a line between them make 2.5 h. The tolerance is wider here because
    // the sizes pass through float.
    EXPECT_NEAR(D.Y, 2.5 * h, 1e-5);

    e.text.bigsizex = -30;
    e.text.bigsizey = 20;
    e.text.txtp = {5, 5};
    NormalizeBigTextBox(e);
    // A negative size puts the box on the other side of its anchor. The corner moves to (5 - 30, 5
    // + 20) and the width turns positive; the given height of 20 only places the corner, since
    // bigsizey is then worked out again from the two lines as -2 * 1.5 * h, about -50.8.
    ExpectAt(e.text.txtp, -25, 25, "box corner");
    EXPECT_EQ(e.text.bigsizex, 30);
    EXPECT_EQ(e.text.biglines, 2);
    EXPECT_NEAR(e.text.bigsizey, -2 * h * 1.5, 1e-9);
    // The text object is declared after e and so is destroyed first; detaching it keeps e from
    // holding a dangling pointer during its own destruction.
    e.text.bigtext = nullptr;
}

TEST(CadTextFrames, UprightPlacementTable) {
    struct Case {
        double angle;
        int16_t view;
        bool yDown;
        double wantAngle, x, y;
        float height;
    } cases[] = {
        {0, 0, false, 0, 10, 20, 5},
        {0, 180, false, -cPi, 10 + 8, 20 + 5, 5},  // the former top-right corner
        {0, 0, true, 0, 10, 25, -5},
        {cPi, 0, false, 0, 10 - 8, 20 - 5, 5},     // turned half round: back to upright
    };
    // Each row places "abcd" with cells 2 wide and 5 high, a block of 8 by 5. In the last row the
    // half-turned block covers x 2 to 10 and y 15 to 20, so the upright text has to start at (2,
    // 15) to cover the same area.
    for (const auto& k : cases) {
        float w = 2, h = 5;
        double a = k.angle;
        tKoord p{10, 20};
        OrientTextUpright("abcd", 0, 'N', TTextPosition::_left, TTextPositionV::_bottom, w, h, a, p, k.yDown, k.view);
        // Angles are compared modulo a full turn, so pi and -pi count as the same direction.
        EXPECT_NEAR(std::remainder(a - k.wantAngle, 2 * cPi), 0, 1e-9) << k.angle << " " << k.view;
        EXPECT_NEAR(p.X, k.x, 1e-9) << k.angle << " " << k.view;
        EXPECT_NEAR(p.Y, k.y, 1e-9) << k.angle << " " << k.view;
        EXPECT_EQ(h, k.height);
        EXPECT_EQ(w, 2);
    }
    float w = 2, h = 5;
    double a = 0;
    tKoord p{10, 20};
    OrientTextUpright("", 0, 'N', TTextPosition::_center, TTextPositionV::_bottom, w, h, a, p, false, 0);
    EXPECT_EQ(a, 0.0);  // empty: direction 0
    ExpectAt(p, 10, 20, "empty text");

    // A negative width at half a turn runs the same way as a positive width at angle 0, so both
    // the sign and the angle change while the height stays.
    float ow = -3, oh = 4;
    double oa = cPi;
    OrientTextAngle(ow, oh, oa, false, 0);
    EXPECT_NEAR(std::remainder(oa, 2 * cPi), 0, 1e-9);
    EXPECT_EQ(ow, 3);
    EXPECT_EQ(oh, 4);
}

TEST(CadTextFrames, DimensionTextPartsAndWidths) {
    std::string up, low, main;
    SplitTextParts("1234", up, low, main);
    EXPECT_EQ(main, "1234");
    EXPECT_EQ(up, "");
    SplitTextParts("12\x01+0,5\x01-0,5", up, low, main);
    EXPECT_EQ(main, "12");
    EXPECT_EQ(up, "+0,5");
    EXPECT_EQ(low, "-0,5");
    // Main text counts full cells and the stacked parts are scaled by 0.5: 2 + 4 * 0.5 = 4.
    EXPECT_DOUBLE_EQ(GetDimTextWidth("12\x01+0,5\x01-0,5", 0, 'N', 0.5), 4);
    EXPECT_DOUBLE_EQ(GetDimTextWidth("1 1/2\x01+1\x01-1", 0, 'N', 0.5), 6);
    // The stacked parts add 2 * 0.5 = 1, which leaves 4 cells for the fraction, one more than its
    // three characters. The same 4 cells return in the next check, beside the three ordinary
    // letters.
    EXPECT_DOUBLE_EQ(GetDimTextWidth("1/2\x01+1\x01-1", 0, 'N', 0.5), 5);
    EXPECT_DOUBLE_EQ(GetDimTextWidth("R1/2mm", 0, 'N', 0.5), 4 + 3);
}

}  // namespace
}  // namespace quor
