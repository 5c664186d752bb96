// Film outlines: films, sheets and plaster.
#include <gtest/gtest.h>

#include <clipper.hpp>
#include <cmath>
#include <limits>

#include "cad/CAD.Routines.h"
#include "cad/FolieSplitter.h"
#include "cad/HatchFill.h"
#include "files/OpenArr.h"

namespace quor {
namespace {

// Builds small film entities, runs them through tFolieSplitter and checks the lines, arcs and bars
// that come out. Film puts a path into an extended entity whose finfo points at the Film's own
// member, so the entity is usable only while that Film lives and stays in place. Split initialises
// the splitter with a target array, builds, and copies the target and both outlines into vectors
// for the tests to read. MakeArea is asked after the build, while the Split still exists.
struct Film {
    tCadExtraEnt e;
    tPolyPointList points;
    Film(TFolienTyp typ, std::vector<tPolyPoint> path, double d = 2, double f = 1, double r = 1, double s = 1) {
        e.SetKind(EX_FILM);
        e.col = 9;
        e.film.fstart = {0, 0};
        points = std::move(path);
        e.film.finfo = &points;
        e.film.folie_abstand = d;
        e.film.folie_winkel = f;
        e.film.folie_radius = r;
        e.film.folie_schraff = s;
        e.film.FolienTyp = typ;
    }
};

// Records in the open arrays are numbered from 1, so the copy loops include GetSize() itself. ents
// keeps the target's order: any bars, the start line, the first outline, the second outline from
// last to first, then the end line. The destructor body calls Done() before the members go, so the
// target is still alive then.
struct Split {
    tOpenArray target{static_cast<int32_t>(cCadRealEntSize), "TARGET"};
    tFolieSplitter splitter;
    std::vector<tCadRealEnt> ents;
    std::vector<tCadRealEnt> first, second;
    explicit Split(const tCadExtraEnt& film) {
        splitter.Init(&target);
        splitter.Build(film);
        for (int32_t k = 1; k <= target.GetSize(); ++k) ents.push_back(GetRealEntRecord(target, k));
        for (int32_t k = 1; k <= splitter.FirstOutline()->GetSize(); ++k)
            first.push_back(GetRealEntRecord(*splitter.FirstOutline(), k));
        for (int32_t k = 1; k <= splitter.SecondOutline()->GetSize(); ++k)
            second.push_back(GetRealEntRecord(*splitter.SecondOutline(), k));
    }
    ~Split() { splitter.Done(); }
    int Count(uint8_t typ) const {
        int n = 0;
        for (const auto& h : ents) n += h.typ == typ;
        return n;
    }
};

int Arcs(const std::vector<tCadRealEnt>& v) {
    int n = 0;
    for (const auto& h : v) n += h.typ == CAD_ARC;
    return n;
}

TEST(Film, EmptyPathHandsOutNothingAndNoArea) {
    Film f(TFolienTyp::ft_putz, {});
    Split s(f.e);
    EXPECT_TRUE(s.ents.empty());
    tCadExtraEnt area;
    EXPECT_FALSE(s.splitter.MakeArea(area));
    EXPECT_EQ(area.polygon.poly, nullptr);
    EXPECT_EQ(area.typ, 0);
}

TEST(Film, SinglePointGivesEdgesEndLinesAndStrokesFirst) {
    Film sheet(TFolienTyp::ft_blech, {{0, 10, 0, 0}});
    Split s(sheet.e);
    ASSERT_EQ(s.ents.size(), 4u);
    EXPECT_EQ(s.Count(CAD_LINE), 4);
    EXPECT_NEAR(s.ents[0].p1.Y, 2, 1e-12);  // start line to the left: (0, 0)-(0, 2)
    EXPECT_NEAR(s.ents[2].p0.Y, 2, 1e-12);  // second edge
    EXPECT_EQ(s.ents[0].col, 9);

    struct Case {
        // Strokes repeat at twice the thickness s. For length 8.5 and s = 1 they begin at 0, 2, 4,
        // 6 and 8, and the last is cut to 8.5 - 8 = 0.5 so that it ends with the path. With s = 0
        // a single stroke of thickness 0 remains.
        double length, s;
        std::vector<double> at, thick;
    } cases[] = {{10, 1, {0, 2, 4, 6, 8}, {1, 1, 1, 1, 1}}, {8.5, 1, {0, 2, 4, 6, 8}, {1, 1, 1, 1, 0.5}}, {10, 0, {0}, {0}}};
    for (const Case& c : cases) {
        Film film(TFolienTyp::ft_folie, {{0, c.length, 0, 0}}, 2, 1, 1, c.s);
        Split f(film.e);
        ASSERT_EQ(f.ents.size(), c.at.size() + 4) << c.length;
        for (std::size_t k = 0; k < c.at.size(); ++k) {
            EXPECT_EQ(f.ents[k].typ, CAD_BAR);
            EXPECT_NEAR(f.ents[k].p0.X, c.at[k], 1e-9);  // from the far end (0, 0) towards the point
            EXPECT_NEAR(f.ents[k].p1.Y, c.thick[k], 1e-12);
            EXPECT_NEAR(f.ents[k].p1.X, 2, 1e-12);  // across the band
        }
        EXPECT_EQ(f.ents[c.at.size()].typ, CAD_LINE);
    }
}

TEST(Film, StraightPathHasNoArcsAndTurnBackGetsHalfTurn) {
    Film straight(TFolienTyp::ft_blech, {{0, 5, 0, 0}, {0, 10, 0, 0}, {0, 15, 0, 0}});
    Split s(straight.e);
    EXPECT_EQ(Arcs(s.first), 0);
    EXPECT_EQ(Arcs(s.second), 0);

    Film back(TFolienTyp::ft_blech, {{0, 10, 0, 0}, {0, 3, 0, 0}});
    Split b(back.e);
    EXPECT_EQ(Arcs(b.first), 0);
    ASSERT_EQ(Arcs(b.second), 1);
    for (const auto& h : b.second)
        if (h.typ == CAD_ARC) {
            EXPECT_NEAR(std::fabs(h.winkel), cPi, 1e-12);
        }
}

TEST(Film, TurnsGiveTheOuterOutlineTheWiderRadius) {
    const double d = 2, r = 1;
    auto radii = [&](std::vector<tPolyPoint> path, double f) {
        Film film(TFolienTyp::ft_blech, std::move(path), d, f, r, 1);
        Split s(film.e);
        std::pair<double, double> out{-1, -1};
        for (const auto& h : s.first)
            if (h.typ == CAD_ARC) out.first = KoordDistance(h.p0, h.p1);
        for (const auto& h : s.second)
            if (h.typ == CAD_ARC) out.second = KoordDistance(h.p0, h.p1);
        return out;
    };
    // East and then north is a left turn. The second outline runs on the left, so it is the inner
    // one and keeps r = 1, while the first gets r + d = 3. The right turn swaps the two.
    const auto left = radii({{0, 10, 0, 0}, {0, 10, 10, 0}}, 1);
    EXPECT_NEAR(left.first, r + d, 1e-9);
    EXPECT_NEAR(left.second, r, 1e-9);
    const auto right = radii({{0, 10, 0, 0}, {0, 10, -10, 0}}, 1);
    EXPECT_NEAR(right.first, r, 1e-9);
    EXPECT_NEAR(right.second, r + d, 1e-9);
}

TEST(Film, FlipPointsAreThoseWithinATolerance) {
    auto endLine = [](double w) {
        Film film(TFolienTyp::ft_blech, {{0, 10, 0, w}});
        Split s(film.e);
        return s.ents.back();
    };
    // The point's fourth value is measured against -1: -0.999995 is 5e-6 away and counts as a
    // flip, -0.99998 is 2e-5 away and does not, so the tolerance lies between these distances.
    const tCadRealEnt flip = endLine(-0.999995), plain = endLine(-0.99998);
    EXPECT_NEAR(flip.p0.X, 10, 1e-12);  // A and B exchanged: the end line starts at the point
    EXPECT_NEAR(flip.p0.Y, 0, 1e-12);
    EXPECT_NEAR(plain.p1.X, 10, 1e-12);
    EXPECT_NEAR(plain.p1.Y, 0, 1e-12);
    EXPECT_NEAR(plain.p0.Y, 2, 1e-12);
}

TEST(Film, PlasterAreaWalksBackAlongTheSecondOutline) {
    Film plaster(TFolienTyp::ft_putz, {{0, 10, 0, 0}});
    Split s(plaster.e);
    ASSERT_EQ(s.ents.size(), 4u);
    tCadExtraEnt area;
    ASSERT_TRUE(s.splitter.MakeArea(area));
    // The caller owns the polygon list; unique_ptr releases it even when a later ASSERT leaves the
    // test early.
    std::unique_ptr<tPolyPointList> owned(area.polygon.poly);
    EXPECT_EQ(area.typ, EX_POLYGON);
    EXPECT_EQ(area.polygon.filltype, 10);
    EXPECT_NEAR(area.polygon.startp.Y, 2, 1e-12);
    const std::vector<tKoord> expected{{0, 0}, {10, 0}, {10, 2}, {0, 2}};
    ASSERT_EQ(owned->size(), expected.size());  // closes at the start line's free end: no extra point
    for (std::size_t k = 0; k < expected.size(); ++k) {
        EXPECT_NEAR((*owned)[k].X, expected[k].X, 1e-9);
        EXPECT_NEAR((*owned)[k].Y, expected[k].Y, 1e-9);
    }

    // With a bend, the second outline reaches the target last to first and the area stays closed.
    Film bent(TFolienTyp::ft_putz, {{0, 10, 0, 0}, {0, 10, 10, 0}});
    Split b(bent.e);
    ASSERT_GE(b.second.size(), 2u);
    const tCadRealEnt lastOfSecond = b.second.back();
    // Index 0 is the start line and the next first.size() records are the first outline, so this
    // is where the second outline begins in the target.
    const tCadRealEnt inTarget = b.ents[1 + b.first.size()];
    EXPECT_EQ(lastOfSecond.p0.X, inTarget.p0.X);
    EXPECT_EQ(lastOfSecond.p0.Y, inTarget.p0.Y);
    tCadExtraEnt a2;
    ASSERT_TRUE(b.splitter.MakeArea(a2));
    std::unique_ptr<tPolyPointList> owned2(a2.polygon.poly);
    EXPECT_GE(owned2->size(), 5u);
}

TEST(Film, HostileStrokeThicknessStaysBounded) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // On a segment of length 1000, s = 1e-5 would ask for 1000 / 2e-5 = 50 million strokes. The
    // cap holds per segment, hence the factor 2 below. NaN compares false with everything, so a
    // check such as s <= 0 does not catch it.
    for (double s : {-1.0, -1e-9, 1e-5, 1e-300, nan}) {
        Film film(TFolienTyp::ft_folie, {{0, 1000, 0, 0}, {0, 1000, 1000, 0}}, 2, 1, 1, s);
        Split f(film.e);
        EXPECT_LE(f.Count(CAD_BAR), 2 * (cMaxFilmStrokes + 1)) << s;
        EXPECT_GE(f.Count(CAD_BAR), 2) << s;
    }
}

// Distance from p to the boundary of the polygons (Clipper integer units).
double BoundaryDistance(const ClipperLib::Paths& paths, double x, double y) {
    double best = 1e300;
    for (const auto& path : paths) {
        for (std::size_t k = 0; k < path.size(); ++k) {
            const auto& a = path[k];
            // The modulo adds the closing edge, because Clipper does not repeat the first point at
            // the end.
            const auto& b = path[(k + 1) % path.size()];
            const double dx = double(b.X - a.X), dy = double(b.Y - a.Y), l2 = dx * dx + dy * dy;
            // t is the foot of the perpendicular as a fraction of the edge. Two equal points give
            // l2 = 0, and t = 0 then avoids a division by zero.
            double t = l2 > 0 ? ((x - a.X) * dx + (y - a.Y) * dy) / l2 : 0;
            t = std::clamp(t, 0.0, 1.0);
            best = std::min(best, std::hypot(x - (a.X + t * dx), y - (a.Y + t * dy)));
        }
    }
    return best;
}

TEST(Film, SecondEdgeOfStraightPathsAgreesWithClipperOffsets) {
    const double scale = 1e6, d = 2;
    const std::vector<std::vector<tPolyPoint>> paths = {
        {{0, 20, 0, 0}},
        {{0, 10, 0, 0}, {0, 20, 5, 0}, {0, 30, 5, 0}},
        {{0, 10, 0, 0}, {0, 10, 10, 0}, {0, 0, 15, 0}},
        {{0, 10, 3, 0}, {0, 20, -4, 0}, {0, 25, 8, 0}, {0, 40, 8, 0}},
    };
    for (const auto& path : paths) {
        // With radius 0 the inner corner is sharp and the outer arc has radius d, which matches
        // Clipper's round join.
        Film film(TFolienTyp::ft_blech, path, d, 1, 0, 1);
        Split s(film.e);
        // The film's start point is not part of its point list, so it is added here.
        ClipperLib::Path cp{{0, 0}};
        for (const tPolyPoint& p : path) cp.push_back({ClipperLib::cInt(p.X * scale), ClipperLib::cInt(p.Y * scale)});
        ClipperLib::ClipperOffset offset;
        offset.ArcTolerance = 0.0001 * scale;
        // Butt ends cut the band square at both path ends, where the film has its end lines; other
        // caps would move the boundary outwards.
        offset.AddPath(cp, ClipperLib::jtRound, ClipperLib::etOpenButt);
        ClipperLib::Paths band;
        offset.Execute(band, d * scale);
        ASSERT_FALSE(band.empty());
        for (const auto& h : s.second) {
            if (h.typ != CAD_LINE) continue;
            for (const tKoord& p : {h.p0, h.p1})
                EXPECT_LT(BoundaryDistance(band, p.X * scale, p.Y * scale), 1e-4 * scale)
                    << "(" << p.X << ", " << p.Y << ")";
        }
    }
}

}  // namespace
}  // namespace quor
