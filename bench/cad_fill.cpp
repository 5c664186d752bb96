// Hatch fill and point test beside Boost.Geometry on the same data.
#include <benchmark/benchmark.h>

#include <boost/geometry.hpp>
#include <cmath>
#include <random>

#include "cad/CAD.Routines.h"
#include "cad/HatchFill.h"
#include "cad/PolyInfo.h"
#include "files/OpenArr.h"

namespace {

using namespace quor;
namespace bg = boost::geometry;
using BPoint = bg::model::d2::point_xy<double>;
using BPolygon = bg::model::polygon<BPoint>;
using BLine = bg::model::linestring<BPoint>;
using BLines = bg::model::multi_linestring<BLine>;

// Holds one outline twice, as a polygon entity and as a Boost polygon, so both sides work on equal
// corners. The entity points into the member list, so a Star must stay where it was built: a copy
// would still refer to the points of the first one.
struct Star {
    tCadExtraEnt e;
    tPolyPointList points;
    BPolygon boost;
    explicit Star(int n) {
        e.SetKind(EX_POLYGON);
        // Runs to n inclusive to close the outline: k = n has the angle of k = 0. The radius
        // matches as well only for an even n, such as 64, where both ends get 40.
        for (int k = 0; k <= n; ++k) {
            // An odd offset keeps the hatch lines off the corners.
            const double a = 2 * cPi * (k % n) / n + 1e-3, r = (k % 2) ? 100 : 40;
            const tKoord p{r * std::cos(a), r * std::sin(a)};
            if (k == 0)
                e.polygon.startp = p;
            else
                points.push_back({0, p.X, p.Y, 0});
            bg::append(boost.outer(), BPoint(p.X, p.Y));
        }
        // The corners run counter-clockwise, while Boost's default polygon expects clockwise
        // rings; this reverses the ring.
        bg::correct(boost);
        e.polygon.poly = &points;
        e.polygon.filltype = 5;
        e.polygon.filldist = 2;  // 100 lines
    }
};

void BM_HatchStar10k(benchmark::State& state) {
    Star star(10000);
    for (auto _ : state) {
        tOpenArray out(34, "FILL");
        FillPolygonPattern(star.e, out);
        benchmark::DoNotOptimize(out.GetSize());
    }
    state.SetLabel("100 horizontal lines, 10000 corners");
}
BENCHMARK(BM_HatchStar10k)->Unit(benchmark::kMillisecond);

void BM_BoostIntersectStar10k(benchmark::State& state) {
    Star star(10000);
    for (auto _ : state) {
        std::size_t pieces = 0;
        // Both ends are included, which makes 101 values of y; with a radius of at most 100, the
        // outermost two can do no more than touch a tip.
        for (double y = -100; y <= 100; y += 2) {
            BLines inside;
            // The line reaches from -200 to 200, past the outline on both sides, so each piece is
            // bounded by the star's edges and not by the line's ends.
            bg::intersection(BLine{BPoint(-200, y), BPoint(200, y)}, star.boost, inside);
            pieces += inside.size();
        }
        benchmark::DoNotOptimize(pieces);
    }
    state.SetLabel("the same 100 lines");
}
BENCHMARK(BM_BoostIntersectStar10k)->Unit(benchmark::kMillisecond);

std::vector<tKoord> Queries() {
    // The fixed seed gives both point tests the same queries. The range of 110 goes beyond the
    // radius of 100, so some points fall outside the star's bounding box.
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> c(-110, 110);
    std::vector<tKoord> q(1000000);
    for (auto& p : q) p = {c(rng), c(rng)};
    return q;
}

void BM_PointInPoly1M(benchmark::State& state) {
    Star star(64);
    const auto q = Queries();
    for (auto _ : state) {
        int inside = 0;
        for (const tKoord& p : q) inside += PointInPolyInfo(p, star.e) == 1;
        benchmark::DoNotOptimize(inside);
    }
    state.SetLabel("1,000,000 queries, 64 corners");
}
BENCHMARK(BM_PointInPoly1M)->Unit(benchmark::kMillisecond);

void BM_BoostWithin1M(benchmark::State& state) {
    Star star(64);
    const auto q = Queries();
    for (auto _ : state) {
        int inside = 0;
        // within is false for a point on the border, so only interior points are counted.
        for (const tKoord& p : q) inside += bg::within(BPoint(p.X, p.Y), star.boost);
        benchmark::DoNotOptimize(inside);
    }
    state.SetLabel("the same queries");
}
BENCHMARK(BM_BoostWithin1M)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
