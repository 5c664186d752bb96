// Polygon info, hatch fill and pattern fills.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cad/CAD.Routines.h"
#include "cad/PatternFill.h"
#include "cad/PolyInfo.h"
#include "tests/cad/FillFixtures.h"

namespace quor {
namespace {

using cadtest::Fill;
using cadtest::FillLine;
using cadtest::OwnedPolygon;
using cadtest::Rect;

int CountKind(const tOpenArray& a, uint8_t kind) {
    int n = 0;
    for (int32_t k = 1; k <= a.GetSize(); ++k) n += GetPolyInfoEnt(a, k).kind == kind;
    return n;
}

// The polygon info is kept in a frame mirrored in Y, so the outline's 0 to 5 comes back as -5 to
// 0. With anzign at 1, ignore[0] and ignore[1] hold the Y range of the band.
TEST(PolyInfo, RectangleBecomesOneBandWithItsRangeIgnored) {
    OwnedPolygon p(Rect(0, 0, 10, 5));
    InitPolyInfo(p.e, true);
    ASSERT_EQ(p.e.polygon.pinfo->GetSize(), 1);
    const tPolyInfoEnt b = GetPolyInfoEnt(*p.e.polygon.pinfo, 1);
    EXPECT_EQ(b.kind, cPolyInfoBand);
    EXPECT_DOUBLE_EQ(b.p1.X, 0);
    EXPECT_DOUBLE_EQ(b.p2.X, 10);
    EXPECT_DOUBLE_EQ(b.p1.Y, -5);  // mirrored frame
    EXPECT_DOUBLE_EQ(b.p2.Y, 0);
    ASSERT_EQ(p.e.polygon.anzign, 1);
    EXPECT_DOUBLE_EQ(p.e.polygon.ignore[0], -5);
    EXPECT_DOUBLE_EQ(p.e.polygon.ignore[1], 0);
    EXPECT_DOUBLE_EQ(p.e.polygon.miny, -5);
    EXPECT_DOUBLE_EQ(p.e.polygon.maxx, 10);
}

// The L splits at Y 4 into a band 10 wide and one 4 wide, with no edge left over. In the house the
// walls up to Y 6 form a band, and only the sloped roof edges are listed singly.
TEST(PolyInfo, LShapeGivesTwoBandsAndSlopedPartsKeepTheirEdges) {
    OwnedPolygon l({{0, 0}, {10, 0}, {10, 4}, {4, 4}, {4, 10}, {0, 10}});
    InitPolyInfo(l.e, true);
    EXPECT_EQ(CountKind(*l.e.polygon.pinfo, cPolyInfoBand), 2);
    EXPECT_EQ(l.e.polygon.pinfo->GetSize(), 2);

    OwnedPolygon house({{0, 0}, {10, 0}, {10, 6}, {5, 10}, {0, 6}});
    InitPolyInfo(house.e, true);
    EXPECT_EQ(CountKind(*house.e.polygon.pinfo, cPolyInfoBand), 1);
    EXPECT_EQ(CountKind(*house.e.polygon.pinfo, 0), 2);  // the two roof edges
    // Without bands every non-horizontal edge is listed.
    InitPolyInfo(house.e, false);
    // Two walls and two roof edges; the level floor is left out. The second call replaces the
    // earlier list of 3 entries instead of adding to it.
    EXPECT_EQ(house.e.polygon.pinfo->GetSize(), 4);
}

TEST(PolyInfo, OutsideSpanBetweenTwoVerticalEdgesGivesNoBand) {
    // A U shape: the inner walls at X 3 and 7 bound the outside notch.
    OwnedPolygon u({{0, 0}, {10, 0}, {10, 10}, {7, 10}, {7, 3}, {3, 3}, {3, 10}, {0, 10}});
    InitPolyInfo(u.e, true);
    for (int32_t k = 1; k <= u.e.polygon.pinfo->GetSize(); ++k) {
        const tPolyInfoEnt b = GetPolyInfoEnt(*u.e.polygon.pinfo, k);
        if (b.kind != cPolyInfoBand) continue;
        // Undoes the mirroring: p1.Y is the smaller Y, so -p1.Y is the top of the band in drawing
        // coordinates. A band below the notch tops out at Y 3 and passes.
        EXPECT_FALSE(b.p1.X >= 3 - 1e-9 && b.p2.X <= 7 + 1e-9 && -b.p1.Y > 3 + 1e-9) << "band in the notch";
    }
}

TEST(PolyInfo, PointTest) {
    OwnedPolygon sq(Rect(0, 0, 10, 10));
    struct Case {
        tKoord p;
        int32_t expected;
    } cases[] = {{{5, 5}, 1}, {{10.001, 5}, -1}, {{-0.001, 5}, -1}, {{0, 5}, 1}, {{8, 9}, 1}};
    // The answer is 1 inside, -1 outside and 0 undecided. A point on the left side, (0, 5), counts
    // as inside, while one 0.001 beyond it is outside.
    for (const Case& c : cases) EXPECT_EQ(PointInPolyInfo(c.p, sq.e), c.expected) << c.p.X << "," << c.p.Y;
    // The test ray from (-2, -1) to (8, 4) passes the corner (0, 0): undecided.
    EXPECT_EQ(PointInPolyInfo(tKoord{8, 4}, sq.e), 0);
}

TEST(PolyInfo, ArcEdgeCountsInExtentAndRayTest) {
    // Half disc: from (10, 0) an arc about (5, 0) sweeping -pi (counter-clockwise) to (0, 0).
    OwnedPolygon d({{0, 0}, {10, 0}});
    // The list is refilled in place, since e.polygon.poly keeps a pointer to it.
    d.points->clear();
    d.points->push_back({0, 10, 0, 0});
    d.points->push_back({3, 5, 0, -cPi});
    double x0, y0, x1, y1;
    GetPolyExtent(d.e.polygon.startp, d.e.polygon.poly, x0, y0, x1, y1);
    // Both corners lie at Y 0, so a top of 5 can only come from the arc. (5, 4) is 4 from the
    // centre and thus inside; (9.5, 4) is about 6.02 away, beyond the radius of 5 though still
    // within the box.
    EXPECT_NEAR(y1, 5, 1e-9);
    EXPECT_EQ(PointInPolyInfo(tKoord{5, 4}, d.e), 1);
    EXPECT_EQ(PointInPolyInfo(tKoord{9.5, 4}, d.e), -1);
}

// ---- hatch fill ----

std::vector<FillLine> FillSquare(int16_t code, double dist = 1, double angle = 0) {
    OwnedPolygon sq(Rect(0, 0, 10, 10), code, dist, angle);
    return Fill(sq.e);
}

TEST(HatchFill, CasesOfTheFillCodes) {
    struct Case {
        const char* name;
        int16_t code;
        double dist, angle;
        int lines;  // -1: not checked
    } cases[] = {
        {"code 0 draws nothing", 0, 1, 0, 0},
        {"code 11 draws nothing", 11, 1, 0, 0},
        {"code 29 draws nothing", 29, 1, 0, 0},
        {"code 41 draws nothing", 41, 1, 0, 0},
        {"code 45 draws nothing", 45, 1, 0, 0},
        {"horizontal", 5, 1, 0, 10},
        {"negative code as positive", -5, 1, 0, 10},
        {"zero distance as 1", 5, 0, 0, 10},
        {"negative distance as its size", 5, -1, 0, 10},
        {"vertical", 6, 1, 0, 10},
        {"square pattern", 8, 1, 0, 20},
        {"rising diagonal", 3, 1, 0, -1},
    };
    // A side of 10 at step 1 gives ten lines, not eleven: the horizontal ones lie at Y 0 to 9,
    // with none along the far side at 10. The square pattern has 10 + 10.
    for (const Case& c : cases) {
        const auto v = FillSquare(c.code, c.dist, c.angle);
        if (c.lines >= 0) {
            EXPECT_EQ(static_cast<int>(v.size()), c.lines) << c.name;
        }
    }
    const auto h = FillSquare(5);
    for (std::size_t k = 0; k < h.size(); ++k) {
        EXPECT_NEAR(h[k].p.Y, double(k), 1e-9);
        // The length is compared without its sign, so a piece may run in either direction. Colour
        // 4 and the mark are set on the polygon, and finding them here shows that the fill hands
        // them on.
        EXPECT_NEAR(std::fabs(h[k].q.X - h[k].p.X), 10, 1e-9);
        EXPECT_EQ(h[k].col, 4);
        EXPECT_TRUE(h[k].mark);
    }
}

TEST(HatchFill, LineTypesOfTheFamilies) {
    const auto alt = FillSquare(1);
    ASSERT_GT(alt.size(), 4u);
    // Lines that miss the square still advance the alternation, so only both types are checked.
    bool seen3 = false, seen0 = false;
    for (const auto& l : alt) (l.pat == 3 ? seen3 : seen0) = true;
    EXPECT_TRUE(seen3 && seen0);
    for (const auto& l : FillSquare(3)) EXPECT_EQ(l.pat, 3);
    for (const auto& l : FillSquare(12)) EXPECT_EQ(l.pat, 5);
    for (const auto& l : FillSquare(25)) EXPECT_EQ(l.pat, 5);
}

TEST(HatchFill, RightAngleTurnsHorizontalIntoVertical) {
    const auto v = FillSquare(5, 1, cPi / 2);
    ASSERT_GE(v.size(), 9u);
    for (const auto& l : v) {
        EXPECT_NEAR(l.p.X, l.q.X, 1e-9);
        EXPECT_NEAR(std::fabs(l.q.Y - l.p.Y), 10, 1e-6);
    }
}

TEST(HatchFill, ZigzagBandRunsAlongTheLongSide) {
    OwnedPolygon box(Rect(0, 0, 100, 10), 17);
    const auto v = Fill(box.e);
    // Period 20 * 10 / 50 = 4: 25 periods of two strokes. Every stroke ends on the outline, so
    // it is clipped on a copy moved by a hundredth and comes out a little shorter.
    ASSERT_EQ(v.size(), 50u);
    // A stroke covers half a period in X, 4 / 2 = 2, and the full height of 10. Its slope is 5, so
    // a loss of 0.02 in X goes with 0.1 in Y.
    for (const auto& l : v) {
        EXPECT_NEAR(std::fabs(l.q.X - l.p.X), 2, 0.02);
        EXPECT_NEAR(std::fabs(l.q.Y - l.p.Y), 10, 0.1);
    }
    // Code 23 runs along X even in a tall box: one period, 50 cells of 2 across.
    OwnedPolygon tall(Rect(0, 0, 10, 100), 23);
    const auto t = Fill(tall.e);
    ASSERT_FALSE(t.empty());
    for (const auto& l : t) {
        EXPECT_LE(std::max(l.p.X, l.q.X), 10 + 1e-6);
        EXPECT_LE(std::max(l.p.Y, l.q.Y), 100 + 1e-6);
    }
}

TEST(HatchFill, VertexHitsAreMovedAndStillClipped) {
    // A diamond: horizontal line through the side corners.
    OwnedPolygon diamond({{5, 0}, {10, 5}, {5, 10}, {0, 5}}, 5, 5);
    const auto v = Fill(diamond.e);
    ASSERT_EQ(v.size(), 2u);  // y = 0 (the corner, moved up: a tiny piece) and y = 5
    // The clipping copy at Y 5.01 meets the 45 degree sides at X 0.01 and 9.99, hence the length
    // of 9.98 below, while the piece itself is put out on Y 5.
    EXPECT_NEAR(v[1].p.Y, 5, 1e-9);
    EXPECT_NEAR(std::fabs(v[1].q.X - v[1].p.X), 10 - 0.02, 1e-3);
}

TEST(HatchFill, CompactRecordsKeepOnlyTheLineType) {
    OwnedPolygon sq(Rect(0, 0, 10, 10), 12);
    tOpenArray out(34, "FILL");
    FillPolygonPattern(sq.e, out);
    ASSERT_GT(out.GetSize(), 0);
    tFillPrim f;
    out.GetEnt(1, &f);
    EXPECT_EQ(f.kind, 0);
    EXPECT_EQ(f.pat, 5);
}

TEST(HatchFill, CrossingListsGrowPastTwoHundred) {
    // A comb of 150 teeth: one horizontal line crosses 300 edges.
    std::vector<tKoord> c{{0, 0}};
    for (int k = 0; k < 150; ++k) {
        c.push_back({2.0 * k, 10});
        c.push_back({2.0 * k + 1, 10});
        c.push_back({2.0 * k + 1, 1});
        c.push_back({2.0 * k + 2, 1});
    }
    c.back() = {300, 0};
    OwnedPolygon comb(c, 5, 3);
    const auto v = Fill(comb.e);
    int high = 0;
    for (const auto& l : v) {
        // Step 3 puts lines at Y 3, 6 and 9 across the teeth; only the one at 9 is counted, and
        // each of its pieces is one tooth wide.
        if (std::fabs(l.p.Y - 9) < 1e-9) {
            ++high;
            EXPECT_NEAR(std::fabs(l.q.X - l.p.X), 1, 1e-9);
        }
    }
    EXPECT_EQ(high, 150);
}

TEST(HatchFill, RetryOnVertexHitsIsCapped) {
    // Vertices every 0.01 up the line's normal: each moved copy meets the next one.
    std::vector<tKoord> c{{0, -1}};
    for (int k = 0; k <= 300; ++k) c.push_back({k % 2 ? 6.0 : 5.0, k * 0.01});
    c.push_back({0, 10});
    OwnedPolygon zig(c);
    tCrossingList list;
    // The vertices reach Y 3, so more than 300 moves of 0.01 would be needed to get past them, and
    // a line there would cross two edges. An answer of 0 with an empty list shows that the search
    // gave up first.
    EXPECT_EQ(IntersectLineWithPoly(zig.e.polygon.startp, zig.e.polygon.poly, tKoord{-10, 0}, tKoord{10, 0}, false, list),
              0);
    EXPECT_TRUE(list.empty());
}

TEST(HatchFill, HostileValuesStayBounded) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    // A step of 1e-300 across a side of 10 would mean 1e301 lines, and ordered comparisons with
    // NaN are false, so a loop condition on such values decides nothing useful. Each fill has to
    // return and keep to the cap; how much it draws is left open.
    for (double dist : {nan, inf, -inf, 1e-300, -1e-300, 1e-12}) {
        for (int16_t code : {1, 2, 5, 6, 7, 9, 10, 14, 15, 16, 17, 24, 27, 28, 44}) {
            OwnedPolygon sq(Rect(0, 0, 10, 10), code, dist, 0.3);
            tOpenArray out(52, "FILL");
            FillPolygonPattern(sq.e, out, cadtest::SeededRandom(1));
            EXPECT_LE(out.GetSize(), cMaxFillElements) << code << " " << dist;
        }
    }
    // Squares of 1e300 overflow to infinity, and near 1e12 neighbouring doubles are about 1.2e-4
    // apart, so small moves are rounded coarsely. The fill angle is NaN as well.
    for (const auto& corners : {Rect(0, 0, 1e300, 1e300), Rect(-1e300, -1e300, 1e300, 1e300), Rect(0, 0, nan, 1),
                                Rect(0, 0, inf, 1), Rect(1e12, 1e12, 1e12 + 1, 1e12 + 1)}) {
        for (int16_t code : {3, 5, 9, 14, 16, 27}) {
            OwnedPolygon p(corners, code, 1, nan);
            tOpenArray out(52, "FILL");
            FillPolygonPattern(p.e, out, cadtest::SeededRandom(1));
            EXPECT_LE(out.GetSize(), cMaxFillElements);
        }
    }
}

TEST(HatchFill, LargeOutlineStaysWithinTheWorkBound) {
    std::vector<tKoord> c;
    const int n = 100000;
    for (int k = 0; k < n; ++k) {
        const double a = 2 * cPi * k / n, r = (k % 2) ? 100 : 60;
        c.push_back({r * std::cos(a), r * std::sin(a)});
    }
    for (int16_t code : {5, 16}) {
        // Unbounded, a height of about 200 at step 0.001 would mean 200000 lines, each tested
        // against 100000 edges.
        OwnedPolygon star(c, code, 0.001);
        tOpenArray out(34, "FILL");
        FillPolygonPattern(star.e, out);
        // The work bound widens the step to at most cMaxFillEdgeTests / n lines.
        EXPECT_LE(out.GetSize(), 2 * (cMaxFillEdgeTests / n) * (n / 2 + 1)) << code;
        // Makes sure that the widened step still leaves some lines to draw.
        EXPECT_GT(out.GetSize(), 0) << code;
    }
}

// ---- pattern fills ----

TEST(PatternFill, WeaveOnBandedRectangleIsAppendedUnclipped) {
    OwnedPolygon r(Rect(0, 0, 16, 8), 16, 1);
    InitPolyInfo(r.e, true);
    const auto v = Fill(r.e);
    ASSERT_EQ(v.size(), 16u);
    // The box holds two 8 by 8 blocks side by side: records 0 to 7 run along X at Y 0 to 7, then
    // records 8 to 15 run along Y at X 8 to 15. The signed differences also fix the direction of
    // each line.
    for (int k = 0; k < 8; ++k) {
        EXPECT_NEAR(v[k].p.Y, k, 1e-12);
        EXPECT_NEAR(v[k].q.Y, k, 1e-12);
        EXPECT_NEAR(v[k].q.X - v[k].p.X, 8, 1e-12);
        EXPECT_NEAR(v[8 + k].p.X, 8 + k, 1e-12);
        EXPECT_NEAR(v[8 + k].q.Y - v[8 + k].p.Y, 8, 1e-12);
    }
}

TEST(PatternFill, PointsAndCirclesAreKeptOnlyInside) {
    OwnedPolygon tri({{0, 0}, {10, 0}, {0, 10}});
    tOpenArray out(52, "FILL");
    tFillOutput o(out);
    EmitPatternSegment(tri.e, {8, 8}, {8, 8}, true, o);  // outside
    EXPECT_EQ(out.GetSize(), 0);
    // Equal end points stand for a single dot. Here X + Y is 5, below the slanted side at X + Y =
    // 10, whereas (8, 8) gives 16 and lies beyond it.
    EmitPatternSegment(tri.e, {2, 3}, {2, 3}, true, o);
    ASSERT_EQ(out.GetSize(), 1);
    const tCadRealEnt pt = GetRealEntRecord(out, 1);
    EXPECT_EQ(pt.p0.X, pt.p1.X);
    EXPECT_EQ(pt.p0.Y, pt.p1.Y);
    EmitPatternCircle(tri.e, {1, 1}, 1, o);  // centre inside, box touches the outline
    EXPECT_EQ(out.GetSize(), 1);
    // The box of this circle, X 2.5 to 3.5 and Y 1.5 to 2.5, stays clear of all three sides; the
    // one before touched X 0 and Y 0.
    EmitPatternCircle(tri.e, {3, 2}, 0.5, o);
    ASSERT_EQ(out.GetSize(), 2);
    EXPECT_EQ(GetRealEntRecord(out, 2).typ, CAD_CIRCLE);
    EXPECT_DOUBLE_EQ(GetRealEntRecord(out, 2).radius, 0.5);
}

TEST(PatternFill, RingSidesBeyondTheBoxAreSkipped) {
    OwnedPolygon sq(Rect(0, 0, 10, 10), 14, 3);
    const auto v = Fill(sq.e);
    ASSERT_FALSE(v.empty());
    for (const auto& l : v) {
        for (const tKoord& p : {l.p, l.q}) {
            // Sides through a corner are clipped on a copy moved by a hundredth.
            EXPECT_GE(p.X, -0.01);
            EXPECT_LE(p.X, 10.01);
            EXPECT_GE(p.Y, -0.01);
            EXPECT_LE(p.Y, 10.01);
        }
    }
}

TEST(PatternFill, CellPatternsDependOnlyOnTheInjectedGenerator) {
    for (int16_t code : {10, 24, 27, 28}) {
        OwnedPolygon sq(Rect(0, 0, 30, 20), code, 1);
        // SeededRandom keeps its state in the function it returns, so each fill gets its own; a
        // shared one could go on from where the first fill stopped.
        const auto a = Fill(sq.e, cadtest::SeededRandom(7)), b = Fill(sq.e, cadtest::SeededRandom(7));
        ASSERT_EQ(a.size(), b.size()) << code;
        ASSERT_FALSE(a.empty()) << code;
        for (std::size_t k = 0; k < a.size(); ++k) EXPECT_EQ(a[k].p.X, b[k].p.X);
    }
    // Code 27 on a rectangle: a grid of points one unit apart, rows offset by 5 * the value.
    OwnedPolygon sq(Rect(0, 0, 3.7, 2.5), 27, 1);
    // The constant 0.1 shifts the rows by 5 * 0.1 = 0.5. X then stops at 3.5, as 4.5 lies past
    // 3.7, and Y stops at 2, as 3 lies past 2.5: 4 * 2 = 8 points.
    const auto v = Fill(sq.e, [] { return 0.1; });
    ASSERT_EQ(v.size(), 8u);  // X 0.5 .. 3.5, Y 1 and 2
    EXPECT_DOUBLE_EQ(v[0].p.X, 0.5);
    EXPECT_DOUBLE_EQ(v[0].p.Y, 1);
    EXPECT_DOUBLE_EQ(v[7].p.X, 3.5);
    EXPECT_DOUBLE_EQ(v[7].p.Y, 2);
}

}  // namespace
}  // namespace quor
