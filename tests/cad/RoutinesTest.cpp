// Entity helpers and plane geometry.
#include <gtest/gtest.h>

#include <cmath>

#include "base/Exception.h"
#include "cad/CAD.Routines.h"
#include "cad/CadGeometry.h"
#include "cad/PolyTool.h"
#include "tests/cad/FatalGuard.h"
#include "xml/yqxml.h"

namespace quor {
namespace {

constexpr double kPi = 3.14159265358979323846;

TEST(CadRoutines, ArcToAngleFormFollowsTheSweepDirection) {
    struct Case {
        // Both arcs start at (1, 0), angle 0 on the unit circle. A positive sweep runs towards
        // smaller angles, so pi/2 covers -pi/2 to 0 and the start point becomes the end angle;
        // -pi/2 covers 0 to pi/2.
        double sweep, start, end;
    } cases[] = {{kPi / 2, -kPi / 2, 0}, {-kPi / 2, 0, kPi / 2}};
    for (const auto& c : cases) {
        tCadRealEnt h;
        InitCadEnt(h, CAD_ARC, 3, 1);
        h.p1 = {1, 0};
        h.winkel = c.sweep;
        ArcToAngleForm(h);
        EXPECT_EQ(h.typ, CAD_ARC_ANGLES);
        EXPECT_NEAR(h.r, 1, 1e-12);
        EXPECT_NEAR(h.winkel, c.start, 1e-9);
        EXPECT_NEAR(h.winkel2, c.end, 1e-9);
    }
}

TEST(CadRoutines, HeadersExtentsAndValidity) {
    tCadRealEnt h;
    InitCadEntDefault(h);
    EXPECT_EQ(h.typ, 0);
    EXPECT_EQ(h.col, 14);
    EXPECT_EQ(h.pat, 3);
    tCADRealHead e;
    // An empty extent is inverted, its minimum at the largest double and its maximum at the
    // negative of that, so the first point merged in replaces both.
    InitExtent(e);
    EXPECT_EQ(e.Min_X, 1.7976931348623157e308);
    EXPECT_EQ(e.Max_Y, -1.7976931348623157e308);
    h.p1.Y = std::nan("");
    EXPECT_FALSE(IsValidCadEnt(h));
    h.typ = CAD_CIRCLE;
    // p1.Y is still NaN from the step above, so the circle passes with NaN in both points: the
    // answer depends on typ, not on the numbers alone.
    h.p0.X = std::nan("");
    EXPECT_TRUE(IsValidCadEnt(h));
}

TEST(CadRoutines, AnglesAndScaleFactors) {
    // Angles run against atan2's direction: (1, 1) gives 2 pi - pi/4 = 7 pi/4. The null vector,
    // which has no direction, gives 0.
    EXPECT_NEAR(VectorAngleRad(1, 1), 7 * kPi / 4, 1e-12);
    EXPECT_EQ(VectorAngleRad(0, 0), 0);
    // Factors are stored in hundredths, those below 1 as the negative reciprocal: 0.5 becomes -(1
    // / 0.5) * 100 = -200. The factor 0.001 would need -100000, beyond int16_t, and encodes as 0,
    // as does 1e9.
    const std::pair<double, int16_t> enc[] = {{0.5, -200}, {2, 200}, {1, 100}, {0.001, 0}, {1e9, 0}};
    for (auto [f, v] : enc) EXPECT_EQ(EncodeScaleFactor(f), v) << f;
    EXPECT_EQ(DecodeScaleFactor(-2), 0.5);
    EXPECT_EQ(DecodeScaleFactor(2), 2);
    EXPECT_EQ(DecodeScaleFactor(0), 1);
    // The angle is one full turn too large; reduced to 0.1 it lies 0.1 / pi of the way along an
    // arc spanning pi.
    EXPECT_NEAR(AngleParamOnArc(0, kPi, 2 * kPi + 0.1), 0.1 / kPi, 1e-12);
    tKoord r;
    RotateKoordAbout({0, 0}, {1, 0}, r, kPi / 2);
    EXPECT_NEAR(r.X, 0, 1e-12);
    EXPECT_NEAR(r.Y, -1, 1e-12);
}

TEST(CadRoutines, PatternIndexAnswersSolidForUnknownMasks) {
    EXPECT_EQ(GetPatternIndex(-1), 3);
    EXPECT_EQ(GetPatternIndex(0x44444444), 6);
    EXPECT_EQ(GetPatternIndex(0x00FFFFFF), 5);
    // A mask from a settings file that the table lacks: solid, no fatal report.
    {
        cadtest::FatalRecorder fatal;
        EXPECT_EQ(GetPatternIndex(0x12345678), 3);
        EXPECT_TRUE(fatal.Reports().empty());
    }
    InitializeCadRoutines();
    EXPECT_EQ(LinePatternIndexHook(0x11111111), 8);
}

TEST(CadRoutines, MaterialFillsUseTheBuiltInTableWithoutSettings) {
    // The hook is global state, so the old value is kept here and put back on the last line.
    // EXPECT is used throughout because a failing ASSERT would return early and leave the replaced
    // hook to later tests.
    const auto hook = MaterialDisplayHook;
    MaterialDisplayHook = nullptr;
    tCadRealEnt h;
    InitCadEnt(h, CAD_EXTENDED, 3, 4);
    tCadExtraEnt e;
    e.SetKind(EX_POLYGON);
    e.col = 4;
    e.polygon.filltype = 36;
    e.polygon.filldist = 2;
    // filldist scales the material's own spacing: 2 * 5 = 10 from the table, and 2 * 3 = 6 further
    // down, where the hook supplies 3.
    EXPECT_DOUBLE_EQ(GetPolyFillDist(e), 10);
    EXPECT_EQ(GetPolyFillCode(e), 3);
    EXPECT_EQ(GetPolyFillColour(e), 11);
    EXPECT_EQ(GetCadEntDrawColor(h, e), 11);
    // Setting a colour raises systemcolset, and from then on the record's colour replaces the
    // material's 11.
    SetEntColour(h, e, 99);
    EXPECT_TRUE(e.polygon.systemcolset);
    EXPECT_EQ(GetPolyFillColour(e), 99);
    e.polygon.filltype = 5;
    EXPECT_EQ(GetPolyFillCode(e), 5);
    EXPECT_EQ(GetPolyFillColour(e), 99);  // the record's own colour
    // A configured display wins.
    MaterialDisplayHook = [](int32_t) { return TMaterialDarstellung{true, 7, 2, 3.f, 0.f}; };
    e.polygon.filltype = 36;
    e.polygon.systemcolset = false;
    EXPECT_EQ(GetPolyFillColour(e), 7);
    EXPECT_DOUBLE_EQ(GetPolyFillDist(e), 6);
    MaterialDisplayHook = hook;
}

TEST(CadRoutines, ShownLayersAndKinds) {
    tCadRealEnt h;
    InitCadEnt(h, CAD_LINE, 3, 1);
    tCadExtraEnt none;
    none.typ = EX_NONE;
    h.layer = 8;
    EXPECT_FALSE(IsCadEntVisibleDefault(h, none));
    EXPECT_TRUE(IsCadEntVisibleOnLayer(h, none, 8));
    h.layer = 6;
    EXPECT_TRUE(IsCadEntVisibleDefault(h, none));
    // The layer stays 6, which was just shown to be visible, so the layer is not what hides the
    // entities below.
    h.typ = CAD_MARKER;
    h.vpnr = 2;
    EXPECT_FALSE(IsCadEntVisibleDefault(h, none));
    h.typ = CAD_EXTENDED;
    tCadExtraEnt t;
    t.SetKind(EX_TEXT);
    EXPECT_FALSE(IsCadEntVisibleDefault(h, t));
    t.text.txtspiegeln = true;
    EXPECT_TRUE(IsCadEntVisibleDefault(h, t));
}

TEST(CadRoutines, DimensionTextParts) {
    // {mi...} and {is...} tags leave the display text and land in mi and is; a repeated tag is
    // joined with a plus sign. Text with a stray closing brace before its tag stays whole. With
    // raised decimals the comma goes and each digit behind it gets a caret.
    struct Case {
        const char* text;
        bool raised;
        const char *display, *mi, *is;
    } cases[] = {
        {"12{mi5}0{is7}", false, "120", "5", "7"},
        {"a}b{mic}", false, "a}b{mic}", "", ""},
        {"1{mi2}{mi3}", false, "1", "2+3", ""},
        {"12,50", true, "12^5^0", "", ""},
    };
    for (const auto& c : cases) {
        tCadExtraEnt e;
        e.SetKind(EX_DIMLINEAR);
        e.dimension.bemastr.Set(c.text);
        e.dimension.NachkommaHoch = c.raised;
        std::string d, mi, is;
        SplitEntText(e, d, mi, is);
        EXPECT_EQ(GetEntDisplayText(e), c.display) << c.text;
        EXPECT_EQ(mi, c.mi) << c.text;
        EXPECT_EQ(is, c.is) << c.text;
    }
}

TEST(CadRoutines, PolygonPointKindsNormalise) {
    tCadRealEnt h;
    InitCadEnt(h, CAD_EXTENDED, 3, 1);
    tCadExtraEnt e;
    e.SetKind(EX_POLYGON);
    tPolyPointList pts = {{11, 0, 0, 0}, {13, 0, 0, 0}, {12, 0, 0, 0}, {14, 0, 0, 0}, {5, 0, 0, 0}};
    e.polygon.poly = &pts;
    NormalizePolyPointKinds(h, e);
    EXPECT_EQ(pts[0].Kind, 0);
    EXPECT_EQ(pts[1].Kind, 0);
    EXPECT_EQ(pts[2].Kind, 3);
    EXPECT_EQ(pts[3].Kind, 3);
    EXPECT_EQ(pts[4].Kind, 5);
}

TEST(CadGeometry, SegmentsAndIntersections) {
    tKoord P{99, 99};
    // Both segments lie on one line and have no single crossing. With the flag set the call still
    // answers true and sets P to (0, 0); with it clear it answers false and leaves P alone.
    EXPECT_TRUE(IntersectSegments({0, 0}, {0, 5}, {0, 7}, {0, 9}, true, P));
    EXPECT_EQ(P.X, 0);
    EXPECT_EQ(P.Y, 0);
    P = {99, 99};
    EXPECT_FALSE(IntersectSegments({0, 0}, {0, 5}, {0, 7}, {0, 9}, false, P));
    EXPECT_EQ(P.X, 99);
    // determinant exactly 0.001: parallel
    EXPECT_FALSE(IntersectSegments({0, 0}, {1, 0}, {0, 0}, {5, 0.001}, false, P));
    EXPECT_TRUE(IntersectSegments({0, 0}, {2, 2}, {0, 2}, {2, 0}, false, P));
    EXPECT_NEAR(P.X, 1, 1e-12);
    EXPECT_NEAR(P.Y, 1, 1e-12);

    EXPECT_EQ(SegmentParam({0, 5}, {0, 0}, {0, 10}), 0.5);
    EXPECT_EQ(SegmentParam({1, 1}, {1, 1}, {1, 1}), -1);
    EXPECT_TRUE(ParamInSegment(-1e-4));
    EXPECT_FALSE(ParamInSegment(1.0002));

    tCircleCut r[2];
    EXPECT_EQ(IntersectLineCircle({0, 0}, {-2, 1.0000001}, {2, 1.0000001}, 1, false, r), 2);  // tangent within tolerance
    EXPECT_NEAR(r[0].X, r[1].X, 1e-3);
    EXPECT_EQ(IntersectLineCircle({0, 0}, {-2, 1.1}, {2, 1.1}, 1, false, r), 0);
    // The flag limits the hits to the segment: the circle is cut at x = -1 and x = 1, but only 1
    // lies between 0.5 and 3.
    EXPECT_EQ(IntersectLineCircle({0, 0}, {0.5, 0}, {3, 0}, 1, true, r), 1);
    EXPECT_NEAR(r[0].X, 1, 1e-12);
    tCircleCut one[1];
    // The result array needs room for both possible cuts; a single slot throws.
    EXPECT_THROW(IntersectLineCircle({0, 0}, {0, 0}, {1, 0}, 1, false, one), ERangeError);

    double a = 0.1;
    // The angle is changed by reference: 0.1 misses 6.0 to 6.5, but one turn more, 6.383, fits.
    EXPECT_TRUE(AngleInRange(a, 6.0, 6.5, 0));
    EXPECT_NEAR(a, 0.1 + 2 * kPi, 1e-12);
    EXPECT_EQ(IntersectLineArc({0, 0}, {1, 0}, -kPi / 2, {-2, 0.5}, {2, 0.5}, false, r), 1);
}

TEST(CadGeometry, ExtentsOffsetsAndFillets) {
    double x0, y0, x1, y1;
    ArcExtent({0, 0}, 1, 0, kPi / 2, x0, y0, x1, y1);
    EXPECT_NEAR(x0, 0, 1e-12);
    EXPECT_NEAR(y1, 1, 1e-12);
    EXPECT_NEAR(x1, 1, 1e-12);
    // The head opens 7.5 degrees to either side, so half its width is 10 * tan 7.5 = 1.31652.
    ArrowHeadExtent(0, 0, 0, 10, x0, y0, x1, y1);
    EXPECT_NEAR(x1, 9.9999996, 1e-7);
    EXPECT_NEAR(y0, -1.3165280, 1e-7);
    EXPECT_NEAR(y1, 1.3165280, 1e-7);
    EXPECT_EQ(x0, 0);

    tKoord a{0, 0}, b{3, 4};
    ExtendSegment(a, b, -5);
    EXPECT_NEAR(b.X, 0, 1e-12);
    EXPECT_NEAR(b.Y, 0, 1e-12);

    // A positive distance shifts to the left of the direction of travel, so the segment to (10, 0)
    // goes up by 2. The third segment is too short to give a direction and comes back unmoved.
    const struct {
        tKoord p0, p1, r0, r1;
    } offs[] = {{{0, 0}, {10, 0}, {0, 2}, {10, 2}},
                {{0, 0}, {0, 10}, {-2, 0}, {-2, 10}},
                {{0, 0}, {0.0005, 0.0005}, {0, 0}, {0.0005, 0.0005}}};
    for (const auto& o : offs) {
        tKoord r0, r1;
        OffsetSegment(o.p0, o.p1, r0, r1, 2);
        EXPECT_NEAR(r0.X, o.r0.X, 1e-12);
        EXPECT_NEAR(r0.Y, o.r0.Y, 1e-12);
        EXPECT_NEAR(r1.X, o.r1.X, 1e-12);
        EXPECT_NEAR(r1.Y, o.r1.Y, 1e-12);
    }

    tKoord a1{0, 0}, a2{10, 0}, b1{0, 0}, b2{0, 10}, c, t;
    double sweep = 0;
    // The legs are trimmed through their references: radius 2 in the right angle at the origin
    // puts the centre at (2, 2) and moves b1.Y from 0 to 2.
    ASSERT_TRUE(FilletCorner(a1, a2, b1, b2, c, t, sweep, {0, 0}, 2));
    EXPECT_NEAR(c.X, 2, 1e-12);
    EXPECT_NEAR(c.Y, 2, 1e-12);
    EXPECT_NEAR(t.X, 2, 1e-12);
    EXPECT_NEAR(b1.Y, 2, 1e-12);
    EXPECT_NEAR(sweep, -kPi / 2, 1e-12);

    tKoord foot{5, 5};
    EXPECT_FALSE(PerpendicularFoot({1, 1}, foot, {5, 5}));
    EXPECT_EQ(foot.X, 5);
}

}  // namespace
}  // namespace quor
