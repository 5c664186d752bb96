/*
 * Draws the patterns made of repeated elements: rings with spokes, a woven checkerboard, and tiled
 * cells of points, segments and circles. A pattern sets up one tPatternContext with the outline's
 * extent and bands, widens its spacing to bound the number of outline tests, and hands its
 * elements to Segment or Circle. Elements lying within a band are emitted directly, while the
 * others are tested against the outline. FillRandomDefault draws from one seed shared by the whole
 * process and can serve as the source of the row offsets.
 */
#include "cad/PatternFill.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <vector>

#include "base/Quor.Math.h"
#include "cad/CAD.Routines.h"
#include "files/OpenArr.h"

namespace quor {

namespace {

// An axis-parallel rectangle with its borders included; Covers needs x0 <= x1 and y0 <= y1.
struct tBand {
    double x0, x1, y0, y1;  // drawing frame
    bool Covers(double x, double y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

// What every element of one pattern needs: the outline, its extent, its bands, the output.
struct tPatternContext {
    // Both are references, so a context must not outlive the record or the output it was made
    // with.
    const tCadExtraEnt& ext;
    tFillOutput& output;
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
    std::vector<tBand> bands;
    // Stays false for a missing or empty outline and for an extent that is not finite; callers
    // check it before they emit anything.
    bool valid = false;

    tPatternContext(const tCadExtraEnt& e, tFillOutput& o) : ext(e), output(o) {
        const tCadPolygonPart& pg = ext.polygon;
        if (!pg.poly || pg.poly->empty()) return;
        GetPolyExtent(pg.startp, pg.poly, minX, minY, maxX, maxY);
        valid = std::isfinite(minX) && std::isfinite(minY) && std::isfinite(maxX) && std::isfinite(maxY) &&
                minX <= maxX && minY <= maxY && std::isfinite(maxX - minX) && std::isfinite(maxY - minY);
        if (pg.pinfo) {
            // Info entries count from 1. Their Y axis points the other way, so the sign changes
            // and the two ends swap: Y from 10 to 30 becomes y0 = -30 and y1 = -10.
            for (int32_t k = 1; k <= pg.pinfo->GetSize(); ++k) {
                const tPolyInfoEnt r = GetPolyInfoEnt(*pg.pinfo, k);
                if (r.kind == cPolyInfoBand) bands.push_back(tBand{r.p1.X, r.p2.X, -r.p2.Y, -r.p1.Y});
            }
        }
    }
    // Both ends must lie in the same band. A rectangle is convex, so the whole segment is then
    // inside it; ends in two different bands prove nothing about the stretch between.
    bool InBand(const tKoord& p, const tKoord& q) const {
        return std::any_of(bands.begin(), bands.end(),
                           [&](const tBand& b) { return b.Covers(p.X, p.Y) && b.Covers(q.X, q.Y); });
    }
    // The ray starts 1 unit outside the extent's lower corner and so outside the outline; an odd
    // number of crossings, parity 1, puts p inside.
    int32_t Parity(const tKoord& p) const {
        return RayParity(tKoord{minX - 1, minY - 1}, p, ext.polygon.startp, ext.polygon.poly);
    }
    std::size_t PointCount() const { return ext.polygon.poly ? ext.polygon.poly->size() : 0; }

    // Takes the cheapest test that fits: the bands first, then parity for a point, and full
    // clipping only for a segment. A point is stored as a line of zero length.
    void Segment(const tKoord& P, const tKoord& Q, bool pointMode) {
        if (output.Full()) return;
        if (InBand(P, Q)) {
            AddFillLine(output.out, CAD_LINE, 3, P.X, P.Y, Q.X, Q.Y, ext.col, ext.mark);
        } else if (pointMode) {
            if (Parity(P) == 1) AddFillLine(output.out, CAD_LINE, 3, P.X, P.Y, P.X, P.Y, ext.col, ext.mark);
        } else {
            ClipHatchLine(ext.polygon.poly, ext.polygon.startp, P, Q, 0, 3, ext.col, ext.mark, true, output);
        }
    }
    // Drops the circle if the diagonal of its bounding square meets the outline. Neither the
    // position of the centre nor the element cap is checked here; Circle does both before calling.
    void Dot(const tKoord& C, double r, double angle) {
        tCrossingList list;
        if (IntersectLineWithPoly(ext.polygon.startp, ext.polygon.poly, tKoord{C.X - r, C.Y - r},
                                  tKoord{C.X + r, C.Y + r}, true, list) != 0)
            return;
        tKoord c = C;
        // The crossing test runs in the turned frame, so only the emitted centre is turned back.
        if (std::fabs(angle) >= 1e-5) RotateKoordAboutCentre(c.X, c.Y, 0, 0, std::cos(-angle), std::sin(-angle));
        AddFillCircle(output.out, CAD_CIRCLE, 3, c.X, c.Y, r, ext.col, ext.mark);
    }
    void Circle(const tKoord& C, double r) {
        if (output.Full()) return;
        // Two opposite corners of the bounding square in one band mean that the whole circle lies
        // in it.
        if (InBand(tKoord{C.X - r, C.Y - r}, tKoord{C.X + r, C.Y + r}))
            AddFillCircle(output.out, CAD_CIRCLE, 3, C.X, C.Y, r, ext.col, ext.mark);
        else if (Parity(C) == 1)
            Dot(C, r, 0);
    }
};

// The most elements a pattern may test for an outline of n points.
int64_t MaxElementsFor(std::size_t n) {
    // The lower bound of 64 matters to callers that divide by the elements per cell: the largest
    // cell here has 52, and 64 / 52 still gives 1. A cell of more than 64 elements could come out
    // as 0 and end up in a divisor.
    return std::clamp<int64_t>(cMaxFillEdgeTests / std::max<int64_t>(1, static_cast<int64_t>(n)), 64,
                               int64_t(cMaxPatternCells) * 8);
}

// The kind decides how the four numbers are read; a point repeats its coordinates in x2 and y2.
enum class tElemKind { point, segment, circle };
struct tElem {
    tElemKind kind;
    double x1, y1, x2, y2;  // circle: centre (x1, y1), radius x2
};

// Triangles are given as three segments each. The largest coordinates, 9.964 in x and 8.788 in y,
// also set the distance between cells, so moving an outer element changes the pitch of the whole
// pattern.
std::vector<tElem> TriangleDotCell() {
    std::vector<tElem> v;
    auto seg = [&](double a, double b, double c, double d) { v.push_back({tElemKind::segment, a, b, c, d}); };
    auto pt = [&](double a, double b) { v.push_back({tElemKind::point, a, b, a, b}); };
    seg(8.727, 8.174, 8.229, 8.767); seg(1.322, 7.526, 0.824, 8.12); seg(8.727, 8.174, 8.11, 8.12);
    seg(1.322, 7.526, 0.705, 7.472); seg(8.11, 8.12, 8.229, 8.767); seg(0.705, 7.472, 0.824, 8.119);
    pt(7.801, 8.014); pt(2.438, 8.788); pt(0.434, 6.777); pt(8.585, 7.032); pt(3.073, 6.799); pt(0.396, 6.914);
    seg(8.727, 8.174, 8.229, 8.767); seg(7.294, 0.408, 6.797, 1.001); seg(1.322, 7.526, 0.824, 8.12);
    seg(7.294, 0.408, 6.677, 0.354); seg(8.727, 8.174, 8.11, 8.12); seg(1.322, 7.526, 0.705, 7.472);
    seg(6.677, 0.354, 6.797, 1.001); seg(8.11, 8.12, 8.229, 8.767); seg(0.705, 7.472, 0.824, 8.119);
    seg(9.314, 2.487, 8.51, 3.325); seg(8.396, 2.344, 8.51, 3.325); seg(9.314, 2.487, 8.395, 2.344);
    seg(8.028, 5.198, 7.305, 5.475); seg(1.865, 1.041, 1.142, 1.318); seg(8.028, 5.198, 7.514, 4.851);
    seg(1.865, 1.041, 1.351, 0.694); seg(7.514, 4.851, 7.305, 5.475); seg(1.351, 0.694, 1.142, 1.318);
    pt(7.801, 8.014); pt(7.926, 4.577); pt(2.438, 8.788); pt(8.052, 1.14); pt(2.564, 5.351); pt(2.689, 1.914);
    pt(9.644, 1.85); pt(7.06, 2.19); pt(3.15, 2.705); pt(6.928, 5.922); pt(4.344, 6.262); pt(0.434, 6.777);
    pt(8.418, 0.369); pt(5.084, 1.523); pt(2.907, 0.136); pt(8.585, 7.032); pt(3.073, 6.799); pt(9.964, 2.58);
    pt(6.417, 5.88); pt(3.943, 3.613); pt(0, 0); pt(0.396, 6.914);
    return v;
}

// The steps come from the centres, 8.585 in x and 7.032 in y, and not from the radii.
std::vector<tElem> CircleCell() {
    return {{tElemKind::circle, 8.585, 7.032, 0.3, 0}, {tElemKind::circle, 0.396, 6.914, 0.4, 0},
            {tElemKind::circle, 3.564, 5.351, 0.2, 0}, {tElemKind::circle, 2.689, 1.914, 0.4, 0},
            {tElemKind::circle, 4.644, 1.85, 0.3, 0},  {tElemKind::circle, 7.06, 2.19, 0.4, 0},
            {tElemKind::circle, 5.907, 1.136, 0.2, 0}, {tElemKind::circle, 6.417, 5.88, 0.3, 0}};
}

std::vector<tElem> HexagonCell() {
    std::vector<tElem> v;
    tKoord corners[7];
    // Seven corners for six sides: the last one repeats the first and closes the outline without a
    // special case.
    for (int k = 0; k <= 6; ++k) PolarKoord(tKoord{4, 4}, corners[k], 2, k * cPi / 3);
    for (int k = 0; k < 6; ++k)
        v.push_back({tElemKind::segment, corners[k].X, corners[k].Y, corners[k + 1].X, corners[k + 1].Y});
    return v;
}

// Tiles the extent row by row with one cell scaled by d. Steps are measured from the elements
// while they are drawn, whether or not the outline lets them through, so clipping does not disturb
// the grid.
void CellPattern(const tCadExtraEnt& ext, tFillOutput& output, const tFillRandom& random,
                 const std::vector<tElem>& cell, double cellFactor) {
    tPatternContext ctx(ext, output);
    if (!ctx.valid) return;
    double d = FillStep(ext.polygon.filldist);
    // Unscaled steps of one cell, to bound the number of cells.
    double cw = 0, ch = 0;
    for (const tElem& e : cell) {
        cw = std::max({cw, e.x1, e.kind == tElemKind::circle ? e.x1 : e.x2});
        ch = std::max({ch, e.y1, e.kind == tElemKind::circle ? e.y1 : e.y2});
    }
    // Only the horizontal step is stretched by cellFactor, here as in the loop below.
    cw *= cellFactor;
    const double w = ctx.maxX - ctx.minX + 5, h = ctx.maxY - ctx.minY;
    const double maxCells = static_cast<double>(
        std::min<int64_t>(cMaxPatternCells, MaxElementsFor(ctx.PointCount()) / int64_t(cell.size())));
    // The square root bounds the cells by area; the other two bounds cover thin shapes, where a
    // single row or column is already too long. With w = 10000, h = 1, cw = ch = 10 and maxCells =
    // 100, the area asks for d = 1, but the row bound raises it to 10, which gives 100 cells.
    d = std::max({d, std::sqrt(w * h / (cw * ch * maxCells)), w / (cw * maxCells), h / (ch * maxCells)});
    for (double y = ctx.minY; y < ctx.maxY && !output.Full();) {
        // Shifts each row left by up to 5 units so that cells do not line up from row to row. The
        // added 5 in w allows for this.
        double x = ctx.minX - 5 * random();
        double rowStep = 0;
        while (x < ctx.maxX && !output.Full()) {
            double cellStep = 0;
            for (const tElem& e : cell) {
                const tKoord P{x + e.x1 * d, y + e.y1 * d};
                switch (e.kind) {
                    case tElemKind::point:
                        ctx.Segment(P, P, true);
                        cellStep = std::max(cellStep, e.x1 * d);
                        rowStep = std::max(rowStep, e.y1 * d);
                        break;
                    case tElemKind::segment:
                        ctx.Segment(P, tKoord{x + e.x2 * d, y + e.y2 * d}, false);
                        cellStep = std::max({cellStep, e.x1 * d, e.x2 * d});
                        rowStep = std::max({rowStep, e.y1 * d, e.y2 * d});
                        break;
                    case tElemKind::circle:
                        ctx.Circle(P, e.x2 * d);
                        cellStep = std::max(cellStep, e.x1 * d);
                        rowStep = std::max(rowStep, e.y1 * d);
                        break;
                }
            }
            // A step that is zero or NaN would never move x forward, so the row ends.
            if (!(cellStep > 0)) break;
            x += cellStep * cellFactor;
        }
        // Also ends the pattern when a row drew no cell at all, since rowStep is then still 0.
        if (!(rowStep > 0)) break;
        y += rowStep;
    }
    CheckFPU();
}

// A function-local static is initialised once, on first use, even when several threads arrive
// together.
std::atomic<uint32_t>& RandomSeed() {
    static std::atomic<uint32_t> seed{static_cast<uint32_t>(
        std::chrono::steady_clock::now().time_since_epoch().count() ^
        std::chrono::system_clock::now().time_since_epoch().count())};
    return seed;
}

}  // namespace

// Each call advances the seed by one step of a linear congruential generator, with the product
// wrapping at 32 bits.
double FillRandomDefault() {
    auto& seed = RandomSeed();
    uint32_t old = seed.load(), next;
    do {
        next = old * 134775813u + 1u;
    } while (!seed.compare_exchange_weak(old, next));
    // Dividing by 2^32 as a double keeps the result below 1 even for the largest seed value.
    return next / 4294967296.0;
}

// Builds a new context for each call, including the extent and the bands. The pattern functions
// keep one context for all their elements instead.
void EmitPatternSegment(const tCadExtraEnt& ext, const tKoord& P, const tKoord& Q, bool pointMode,
                        tFillOutput& output) {
    tPatternContext ctx(ext, output);
    if (ctx.valid) ctx.Segment(P, Q, pointMode);
}

void EmitPatternCircle(const tCadExtraEnt& ext, const tKoord& C, double r, tFillOutput& output) {
    tPatternContext ctx(ext, output);
    if (ctx.valid) ctx.Circle(C, r);
}

// The caller has to make sure that C lies inside the outline and that the output has room, as Dot
// checks neither.
void EmitFillDot(const tCadExtraEnt& ext, const tKoord& C, double r, double angle, tFillOutput& output) {
    tPatternContext ctx(ext, output);
    if (ctx.valid) ctx.Dot(C, r, angle);
}

// Code 14 centres the rings on the corner (maxX, maxY) with the full diagonal as radius. Code 15
// uses the middle and half the diagonal, so the rings reach the farthest corner in both cases.
void RingHatch(const tCadExtraEnt& ext, int32_t code, tFillOutput& output) {
    tPatternContext ctx(ext, output);
    if (!ctx.valid) return;
    const double w = ctx.maxX - ctx.minX, h = ctx.maxY - ctx.minY;
    tKoord O{ctx.maxX, ctx.maxY};
    double R = std::sqrt(w * w + h * h);
    if (code == 15) {
        O = tKoord{ctx.minX + w / 2, ctx.minY + h / 2};
        R /= 2;
    }
    const double maxRings = static_cast<double>(std::min<int64_t>(cMaxFillLines, MaxElementsFor(ctx.PointCount()) / 21));
    // Keeps ring * d < R to fewer than maxRings rings: R = 500 with 10,000 rings allows no step
    // below 0.05.
    const double d = std::max(FillStep(ext.polygon.filldist), R / maxRings);
    // Corner k of a 20-sided polygon, 18 degrees apart; the same function gives the ring sides and
    // the ends of the spokes.
    auto corner = [&](double r, int k) {
        const double a = 2 * cPi * k / 20;
        return tKoord{O.X + r * std::cos(a), O.Y + r * std::sin(a)};
    };
    for (int64_t ring = 1; ring * d < R && !output.Full(); ++ring) {
        const double r = ring * d;
        for (int k = 1; k <= 20; ++k) {
            const tKoord p = corner(r, k - 1), q = corner(r, k);
            // A side with both ends beyond the same edge of the extent cannot touch the outline,
            // so the costly clipping is skipped.
            if ((p.X > ctx.maxX && q.X > ctx.maxX) || (p.X < ctx.minX && q.X < ctx.minX) ||
                (p.Y > ctx.maxY && q.Y > ctx.maxY) || (p.Y < ctx.minY && q.Y < ctx.minY))
                continue;
            ctx.Segment(p, q, false);
        }
    }
    for (int k = 0; k <= 20; ++k) ctx.Segment(O, corner(R, k), false);
    CheckFPU();
}

// Square cells of eight parallel lines, alternating between horizontal and vertical like a
// chessboard.
void WeaveHatch(const tCadExtraEnt& ext, tFillOutput& output) {
    tPatternContext ctx(ext, output);
    if (!ctx.valid) return;
    const double w = ctx.maxX - ctx.minX, h = ctx.maxY - ctx.minY;
    const double maxCells = static_cast<double>(std::min<int64_t>(cMaxPatternCells, MaxElementsFor(ctx.PointCount()) / 8));
    // The same three bounds as in CellPattern, with a cell 8 * d wide and high; hence 64 under the
    // root and 8 in the other two.
    const double d = std::max({FillStep(ext.polygon.filldist), std::sqrt(w * h / (64 * maxCells)), w / (8 * maxCells),
                               h / (8 * maxCells)});
    const double cell = 8 * d;
    bool rowHorizontal = true;
    for (int64_t row = 0; ctx.minY + row * cell < ctx.maxY && !output.Full(); ++row) {
        const double Y = ctx.minY + row * cell;
        bool horizontal = rowHorizontal;
        for (int64_t col = 0; ctx.minX + col * cell < ctx.maxX && !output.Full(); ++col) {
            const double X = ctx.minX + col * cell;
            for (int k = 0; k < 8; ++k) {
                if (horizontal)
                    ctx.Segment(tKoord{X, Y + k * d}, tKoord{X + cell, Y + k * d}, false);
                else
                    ctx.Segment(tKoord{X + k * d, Y}, tKoord{X + k * d, Y + cell}, false);
            }
            horizontal = !horizontal;
        }
        // Each row starts with the other direction, independent of how many columns the row above
        // had.
        rowHorizontal = !rowHorizontal;
    }
    CheckFPU();
}

void TriangleDotHatch(const tCadExtraEnt& ext, tFillOutput& output, const tFillRandom& random) {
    // Built once and then only read, so concurrent fills can share it.
    static const std::vector<tElem> cell = TriangleDotCell();
    CellPattern(ext, output, random, cell, 1.0);
}

void CircleHatch(const tCadExtraEnt& ext, tFillOutput& output, const tFillRandom& random) {
    static const std::vector<tElem> cell = CircleCell();
    // The factor 1.2 leaves room between neighbouring cells: the horizontal step is 8.585 * 1.2 =
    // 10.302 times d.
    CellPattern(ext, output, random, cell, 1.2);
}

void DotGridHatch(const tCadExtraEnt& ext, tFillOutput& output, const tFillRandom& random) {
    // A single point at (1, 1) makes both steps equal to d; the random row offset keeps the
    // columns from aligning.
    static const std::vector<tElem> cell = {{tElemKind::point, 1, 1, 1, 1}};
    CellPattern(ext, output, random, cell, 1.0);
}

void HexagonHatch(const tCadExtraEnt& ext, tFillOutput& output, const tFillRandom& random) {
    static const std::vector<tElem> cell = HexagonCell();
    CellPattern(ext, output, random, cell, 1.0);
}

}  // namespace quor
