// Hatch fill and point test against Boost.Geometry on random simple polygons.
#include <gtest/gtest.h>

#include <boost/geometry.hpp>
#include <cmath>
#include <random>

#include "cad/CAD.Routines.h"
#include "cad/PolyInfo.h"
#include "tests/cad/FillFixtures.h"

namespace quor {
namespace {

namespace bg = boost::geometry;
using BPoint = bg::model::d2::point_xy<double>;
using BPolygon = bg::model::polygon<BPoint>;
using BLine = bg::model::linestring<BPoint>;
using BLines = bg::model::multi_linestring<BLine>;

// Star-shaped, hence simple: corners at sorted random angles and random radii.
std::vector<tKoord> RandomStar(std::mt19937& rng) {
    std::uniform_int_distribution<int> count(3, 30);
    std::uniform_real_distribution<double> angle(0, 2 * cPi), radius(2, 10), shift(-20, 20);
    const int n = count(rng);
    std::vector<double> a(n);
    for (double& x : a) x = angle(rng);
    std::sort(a.begin(), a.end());
    const tKoord c{shift(rng), shift(rng)};
    std::vector<tKoord> v;
    for (double x : a) {
        const double r = radius(rng);
        v.push_back({c.X + r * std::cos(x), c.Y + r * std::sin(x)});
    }
    return v;
}

// Closes the ring by repeating the first corner and lets correct() turn it round where needed:
// Boost's default polygon is closed and clockwise, while RandomStar lists its corners by rising
// angle, counter-clockwise.
BPolygon ToBoost(const std::vector<tKoord>& corners) {
    BPolygon p;
    for (const tKoord& k : corners) bg::append(p.outer(), BPoint(k.X, k.Y));
    bg::append(p.outer(), BPoint(corners.front().X, corners.front().Y));
    bg::correct(p);
    return p;
}

// The lines of one family as the fill lays them out (in the frame turned by angle), turned back
// and long enough to cross the whole polygon.
std::vector<BLine> FamilyLines(const std::vector<tKoord>& corners, int code, double d, double angle) {
    const double c = std::cos(angle), s = std::sin(angle);
    tPolyPointList turned;
    tKoord start = corners.front();
    RotateKoordAboutCentre(start.X, start.Y, 0, 0, c, s);
    // Starts at corner 1 and ends at corner 0, because the start point is held apart from the
    // list: for three corners k % 3 gives 1, 2, 0.
    for (std::size_t k = 1; k <= corners.size(); ++k) {
        tKoord p = corners[k % corners.size()];
        RotateKoordAboutCentre(p.X, p.Y, 0, 0, c, s);
        turned.push_back({0, p.X, p.Y, 0});
    }
    double minX, minY, maxX, maxY;
    GetPolyExtent(start, &turned, minX, minY, maxX, maxY);
    // sq is the spacing of the 45 degree families measured along Y, so that neighbouring lines lie
    // d apart at right angles: d = 0.7 gives steps of about 0.99. far is half the length of a line
    // and exceeds the diagonal of the box.
    const double w = maxX - minX, h = maxY - minY, sq = d * std::sqrt(2.0), far = 10 * (w + h + 10);
    std::vector<std::pair<tKoord, tKoord>> lines;  // point and unit direction
    const double r = 1 / std::sqrt(2.0);
    // A rising line from (minX, minY - w) just meets the lower right corner of the box, so
    // starting w lower lets the family cover the whole box. The falling family mirrors this from
    // maxY + w.
    if (code == 1 || code == 3)
        for (double y = minY - w; y <= maxY; y += sq) lines.push_back({{minX, y}, {r, r}});
    if (code == 2 || code == 4)
        for (double y = maxY + w; y >= minY; y -= sq) lines.push_back({{minX, y}, {r, -r}});
    if (code == 5)
        for (double y = minY; y <= maxY; y += d) lines.push_back({{minX, y}, {1, 0}});
    if (code == 6)
        for (double x = minX; x <= maxX; x += d) lines.push_back({{x, minY}, {0, 1}});
    std::vector<BLine> out;
    for (auto [p, u] : lines) {
        tKoord a{p.X - far * u.X, p.Y - far * u.Y}, b{p.X + far * u.X, p.Y + far * u.Y};
        RotateKoordAboutCentre(a.X, a.Y, 0, 0, std::cos(-angle), std::sin(-angle));
        RotateKoordAboutCentre(b.X, b.Y, 0, 0, std::cos(-angle), std::sin(-angle));
        out.push_back(BLine{BPoint(a.X, a.Y), BPoint(b.X, b.Y)});
    }
    return out;
}

TEST(FillOracle, HatchLengthInsideMatchesBoostOnRandomPolygons) {
    std::mt19937 rng(4711);
    std::uniform_real_distribution<double> turn(0, cPi);
    int checked = 0;
    for (int poly = 0; poly < 500; ++poly) {
        const std::vector<tKoord> corners = RandomStar(rng);
        const BPolygon bp = ToBoost(corners);
        if (!bg::is_valid(bp)) continue;  // two corners at nearly one angle
        for (int code = 1; code <= 6; ++code) {
            const double angle = turn(rng), d = 0.7;
            cadtest::OwnedPolygon p(corners, static_cast<int16_t>(code), d, angle);
            // Record length 34 gives the compact records, hence the read into tFillPrim below,
            // with indices that start at 1.
            tOpenArray out(34, "FILL");
            FillPolygonPattern(p.e, out);
            // Lines that pass a vertex closer than the retry reach (the fill then clips a copy
            // moved by hundredths, and the oracle is unreliable on tangent lines) are left out
            // of both sums; each piece is matched to its line.
            const std::vector<BLine> lines = FamilyLines(corners, code, d, angle);
            std::vector<bool> skip(lines.size());
            for (std::size_t i = 0; i < lines.size(); ++i)
                for (const tKoord& c : corners)
                    if (bg::distance(BPoint(c.X, c.Y), lines[i]) < 0.05) skip[i] = true;
            double ours = 0, oracle = 0;
            for (int32_t k = 1; k <= out.GetSize(); ++k) {
                tFillPrim f;
                out.GetEnt(k, &f);
                // The midpoint identifies the line: neighbours lie 0.7 apart, so at most one of
                // them can be within 1e-7 of it.
                const BPoint mid((f.X1 + f.X2) / 2, (f.Y1 + f.Y2) / 2);
                std::size_t i = 0;
                while (i < lines.size() && bg::distance(mid, lines[i]) > 1e-7) ++i;
                // Has to end the test at once, because skip[i] below would otherwise be read past
                // its end.
                ASSERT_LT(i, lines.size()) << "a piece off every line, polygon " << poly << " code " << code;
                if (skip[i]) continue;
                ours += std::hypot(f.X2 - f.X1, f.Y2 - f.Y1);
                // Equal sums alone would not show a piece outside the polygon that makes up for a
                // missing one. covered_by counts the outline as inside, and the distance admits
                // rounding.
                EXPECT_TRUE(bg::covered_by(mid, bp) || bg::distance(mid, bp) < 1e-9)
                    << "polygon " << poly << " code " << code;
            }
            for (std::size_t i = 0; i < lines.size(); ++i) {
                if (skip[i]) continue;
                BLines inside;
                bg::intersection(lines[i], bp, inside);
                oracle += bg::length(inside);
            }
            // The tolerance is relative for long sums and absolute below 1: a total of 200 may
            // differ by 2e-4, a total of 0 by 1e-6.
            EXPECT_NEAR(ours, oracle, 1e-6 * std::max(oracle, 1.0)) << "polygon " << poly << " code " << code;
            ++checked;
        }
    }
    // 500 polygons times 6 codes make 3000 checks, so at most 16 polygons may be passed over as
    // invalid: 484 * 6 = 2904.
    EXPECT_GE(checked, 2900);
}

TEST(FillOracle, PointTestMatchesBoostWithin) {
    std::mt19937 rng(815);
    // Centres lie within 20 of the origin on each axis and radii stay below 10, so the range
    // reaches 2 past the farthest possible corner and supplies outside points too.
    std::uniform_real_distribution<double> coord(-32, 32);
    int undecided = 0, total = 0;
    for (int poly = 0; poly < 100; ++poly) {
        const std::vector<tKoord> corners = RandomStar(rng);
        const BPolygon bp = ToBoost(corners);
        if (!bg::is_valid(bp)) continue;
        cadtest::OwnedPolygon p(corners);
        for (int k = 0; k < 200; ++k) {
            const tKoord q{coord(rng), coord(rng)};
            // The ray counts edges up to 1e-4 of its length past the point.
            if (bg::distance(BPoint(q.X, q.Y), BLine(bp.outer().begin(), bp.outer().end())) < 0.01) continue;
            const int32_t r = PointInPolyInfo(q, p.e);
            ++total;
            if (r == 0) {
                ++undecided;
                continue;
            }
            EXPECT_EQ(r == 1, bg::within(BPoint(q.X, q.Y), bp)) << q.X << "," << q.Y;
        }
    }
    // Undecided answers are accepted only while they are rare: with 19500 points tested, total /
    // 100 is 195, so at most 194 may be 0.
    EXPECT_LT(undecided, total / 100);
}

}  // namespace
}  // namespace quor
