/*
 * Turns a polygon outline, a start point followed by line and arc points, into data that can be
 * queried: its extent, a point test by ray parity, and a packed edge list. The extent and the
 * point test stay in drawing coordinates, while the edge list is built with Y negated.
 * InitPolyInfo has to run before scanlines can be taken; ScanlineCrossings then delivers sorted X
 * values, whose odd and even positions the band pass reads as entry and exit. ExtractRectBands
 * stores upright rectangles between vertical edges as band records and cuts their height out of
 * those edges, so later scanlines skip them.
 */
#include "cad/PolyInfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/Quor.Math.h"
#include "cad/CAD.Routines.h"
#include "cad/CadGeometry.h"
#include "files/OpenArr.h"

namespace quor {

namespace {

constexpr double cDegToRad = 0.0174532925199433;
// The band pass re-examines an edge after each cut; this bounds the passes whatever the data.
constexpr int64_t cMaxBandPasses = 200000;

// By value: the polygon info records are packed.
double Min(double a, double b) { return a < b ? a : b; }
double Max(double a, double b) { return a > b ? a : b; }

void Widen(double& minX, double& minY, double& maxX, double& maxY, double x0, double y0, double x1, double y1) {
    minX = std::min({minX, x0, x1});
    minY = std::min({minY, y0, y1});
    maxX = std::max({maxX, x0, x1});
    maxY = std::max({maxY, y0, y1});
}

tKoord PointOf(const tPolyPoint& p) { return tKoord{p.X, p.Y}; }

void InsertCrossing(tCrossingList& list, double x, int32_t index) { list.push_back(tCrossing{x, index}); }

// Up to two crossings of the horizontal line at y with an arc record.
int ArcScanCrossings(const tPolyInfoEnt& e, double y, double xs[2]) {
    const double radius = e.slope;
    if (radius < 1e-5) return 0;
    const double s = std::fabs(e.p1.Y - y) / radius;
    // The negated range also refuses a NaN; a value above 1 means the line passes the circle
    // without touching it.
    if (!(s >= -1 && s <= 1)) return 0;
    const double v = std::asin(s);
    double a1, a2;
    if (y >= e.p1.Y) {
        a1 = v;
        a2 = cPi - v;
    } else {
        a1 = 2 * cPi - v;
        a2 = cPi + v;
    }
    // The stored end angle may exceed a full turn. For an arc from 300 to 390 degrees, a hit at 10
    // degrees lies inside only when tested as 370.
    auto counts = [&](double a) {
        return (a >= e.p2.X && a <= e.p2.Y) || (a + 2 * cPi >= e.p2.X && a + 2 * cPi <= e.p2.Y);
    };
    const bool c1 = counts(a1), c2 = counts(a2);
    const double x1 = e.p1.X + radius * std::cos(a1), x2 = e.p1.X + radius * std::cos(a2);
    if (c1 && c2) {
        xs[0] = x1;
        xs[1] = x2;
        return 2;
    }
    if (c2) {
        xs[0] = x2;
        return 1;
    }
    return 0;
}

// Kind 5 is a line kind too but is left out, so such an edge cannot bound a band, although
// CheckRectBand still lets it block one.
bool BandEdgeKind(const tPolyInfoEnt& e) {
    return (e.kind == 0 || e.kind == 8 || e.kind == 11 || e.kind == 13) && std::fabs(e.minx - e.maxx) < 1e-5;
}

// Narrows lo and hi until no other live record intrudes between xmin and xmax, and fails when a
// record spans the whole height or less than 1e-5 remains. Passing -1 for i and j excludes no
// record. The references may already be changed when it returns false.
bool CheckRectBand(const tOpenArray& pinfo, int32_t i, int32_t j, double xmin, double xmax, double& lo, double& hi) {
    const int32_t n = pinfo.GetSize();
    for (int32_t k = 1; k <= n; ++k) {
        if (k == i || k == j) continue;
        const tPolyInfoEnt e = GetPolyInfoEnt(pinfo, k);
        if (e.kind == cPolyInfoBand || e.kind == cPolyInfoDropped) continue;
        const bool meetsX = (e.minx >= xmin && e.minx <= xmax) || (e.maxx >= xmin && e.maxx <= xmax) ||
                            (e.minx <= xmin && e.maxx >= xmax);
        if (!meetsX || e.miny > hi || e.maxy < lo) continue;
        if (e.miny <= lo && e.maxy >= hi) return false;
        if (e.miny >= lo && e.maxy <= hi) {
            // A record wholly inside the band splits it, and the taller remainder is kept: for 0
            // to 10 with a record from 2 to 3, the 7 above beat the 2 below, so lo becomes 3.
            if (hi - e.maxy >= e.miny - lo)
                lo = e.maxy;
            else
                hi = e.miny;
        } else if (lo < e.maxy && e.maxy < hi) {
            lo = e.maxy;
        } else if (lo < e.miny && e.miny < hi) {
            hi = e.miny;
        }
    }
    return std::fabs(hi - lo) >= 1e-5;
}

// Removes lo to hi from a vertical edge. An edge from 0 to 10 cut by a band from 3 to 6 leaves 0
// to 3 in piece and 6 to 10 in e; only then is the result true and piece filled. An edge matching
// the band at both ends is marked as dropped, not deleted, so record numbers stay valid.
bool CutBandFromEdge(tPolyInfoEnt& e, tPolyInfoEnt& piece, double lo, double hi) {
    const bool lowMatch = std::fabs(lo - e.miny) < 1e-5, highMatch = std::fabs(hi - e.maxy) < 1e-5;
    bool split = false;
    if (lowMatch && highMatch) {
        e.kind = cPolyInfoDropped;
        return false;
    }
    if (!lowMatch && !highMatch) {
        piece = e;
        piece.p1.Y = piece.miny = e.miny;
        piece.p2.Y = piece.maxy = lo;
        const double top = e.maxy;
        e.p1.Y = hi;
        e.p2.Y = top;
        split = true;
    } else if (lowMatch) {
        e.p1.Y = hi;
        e.p2.Y = e.maxy;
    } else {
        e.p1.Y = e.miny;
        e.p2.Y = lo;
    }
    // ScanlineCrossings selects records by miny and maxy, so these must follow the shortened end
    // points. The slope can stay, as the edge keeps its direction.
    e.miny = Min(e.p1.Y, e.p2.Y);
    e.maxy = Max(e.p1.Y, e.p2.Y);
    return split;
}

// Positions count from 1, so 0 is free to mean that the edge was not crossed.
int32_t CrossingPosition(const tCrossingList& list, int32_t index) {
    for (std::size_t k = 0; k < list.size(); ++k)
        if (list[k].index == index) return static_cast<int32_t>(k + 1);
    return 0;
}

}  // namespace

void SortCrossings(tCrossingList& list) {
    // Found order reversed, then stably sorted: equal values keep the later-found one first.
    std::reverse(list.begin(), list.end());
    std::stable_sort(list.begin(), list.end(), [](const tCrossing& a, const tCrossing& b) { return a.x < b.x; });
}

tPolyInfoEnt GetPolyInfoEnt(const tOpenArray& pinfo, int32_t n) {
    tPolyInfoEnt e;
    pinfo.GetEnt(n, &e);
    return e;
}

void PutPolyInfoEnt(tOpenArray& pinfo, int32_t n, const tPolyInfoEnt& e) { pinfo.PutEnt(n, &e); }

void GetPolyExtent(const tKoord& startp, const tPolyPointList* poly, double& minX, double& minY, double& maxX,
                   double& maxY) {
    minX = minY = 1e30;
    maxX = maxY = -1e30;
    if (!poly) return;
    tKoord cur = startp;
    for (const tPolyPoint& p : *poly) {
        if (IsLinePointKind(p.Kind)) {
            Widen(minX, minY, maxX, maxY, cur.X, cur.Y, p.X, p.Y);
            cur = PointOf(p);
        } else if (IsArcPointKind(p.Kind)) {
            double x0, y0, x1, y1;
            ArcExtentFromPoint(PointOf(p), cur, p.W, x0, y0, x1, y1);
            Widen(minX, minY, maxX, maxY, x0, y0, x1, y1);
            // An arc point stores the centre and the sweep W, not the end point; the next element
            // starts where the rotation of cur ends.
            tKoord end;
            RotateKoordAbout(PointOf(p), cur, end, p.W);
            cur = end;
        }
    }
}

int32_t CountRayCrossings(const tKoord& rayStart, const tKoord& rayEnd, const tKoord& startp,
                          const tPolyPointList* poly, int32_t stopAt) {
    int32_t count = 0;
    if (!poly) return 0;
    tKoord cur = startp;
    for (const tPolyPoint& p : *poly) {
        const tKoord pt = PointOf(p);
        if (IsLinePointKind(p.Kind)) {
            tKoord hit;
            if (IntersectSegments(rayStart, rayEnd, cur, pt, true, hit)) {
                const double t = SegmentParam(hit, rayStart, rayEnd), u = SegmentParam(hit, cur, pt);
                if (ParamInSegment(t) && ParamInSegment(u)) {
                    ++count;
                    // A hit on an end point is shared with the neighbouring element and could be
                    // counted twice or not at all, so the parity would mean nothing.
                    if (ParamAtSegmentEnd(u)) return -1;
                    // count is at least 1 here, so a stopAt of 0 never matches and the whole
                    // outline is walked.
                    if (count == stopAt) return count;
                }
            }
            cur = pt;
        } else if (IsArcPointKind(p.Kind)) {
            tKoord end;
            RotateKoordAbout(pt, cur, end, p.W);
            tCircleCut cuts[2];
            const int16_t n = IntersectLineArcTol(pt, cur, p.W, rayStart, rayEnd, true, cuts, 0.001);
            if (n > 0) {
                double a0, a1;
                ArcAngleRange(pt, cur, p.W, a0, a1);
                for (int16_t k = 0; k < std::min<int16_t>(n, 2); ++k) {
                    const double t = AngleParamOnArc(a0, a1, cuts[k].Angle);
                    if (!ParamInSegment(t)) continue;
                    ++count;
                    if (ParamAtSegmentEnd(t)) return -1;
                    if (count == stopAt) return count;
                }
            }
            cur = end;
        }
    }
    CheckFPU();
    return count;
}

int32_t RayParity(const tKoord& rayStart, const tKoord& rayEnd, const tKoord& startp, const tPolyPointList* poly) {
    const int32_t n = CountRayCrossings(rayStart, rayEnd, startp, poly, 0);
    if (n == -1) return 0;
    return (n % 2) ? 1 : -1;
}

int32_t PointInPolyInfo(const tKoord& point, const tCadExtraEnt& ext) {
    const tCadPolygonPart& pg = ext.polygon;
    double minX, minY, maxX, maxY;
    GetPolyExtent(pg.startp, pg.poly, minX, minY, maxX, maxY);
    // With no outline the extent is inverted (1e30 to -1e30), so every point is refused here.
    if (!(point.X >= minX && point.X <= maxX && point.Y >= minY && point.Y <= maxY)) return -1;
    // The ray starts outside the extent, hence outside the outline, which is what lets an odd
    // number of crossings mean inside.
    return RayParity(tKoord{minX - 2, minY - 1}, point, pg.startp, pg.poly);
}

void InitPolyInfo(tCadExtraEnt& ext, bool findBands) {
    tCadPolygonPart& pg = ext.polygon;
    // The polygon part owns its edge list, so pointers to the old one are invalid after this call.
    // An empty outline gets an empty list, while the box and anzign keep their former values.
    delete pg.pinfo;
    pg.pinfo = new tOpenArray(static_cast<int32_t>(sizeof(tPolyInfoEnt)), "POLYINFO");
    if (!pg.poly || pg.poly->empty()) return;
    pg.minx = pg.miny = 1e308;
    pg.maxx = pg.maxy = -1e308;
    pg.anzign = 0;
    tKoord cur{pg.startp.X, -pg.startp.Y};
    for (const tPolyPoint& p : *pg.poly) {
        const tKoord pt{p.X, -p.Y};
        tPolyInfoEnt r;
        r.kind = p.Kind;
        if (IsArcPointKind(p.Kind)) {
            // Mirroring Y reverses the sense of rotation, so the sweep changes sign together with
            // the coordinates.
            const double s = -p.W;
            // The record is packed: its doubles cannot be bound to references.
            double minx = 0, miny = 0, maxx = 0, maxy = 0;
            ArcExtentFromPoint(pt, cur, s, minx, miny, maxx, maxy);
            r.minx = minx;
            r.miny = miny;
            r.maxx = maxx;
            r.maxy = maxy;
            r.p1 = pt;
            r.slope = KoordDistance(pt, cur);
            double deg = DirectionAngle(cur.X - pt.X, cur.Y - pt.Y) * 180.0 / cPi;
            if (deg < 0) deg += 360;
            if (deg > 360) deg -= 360;
            double start = deg * cDegToRad;
            double end;
            // Both cases store an ascending range of width |s|. A start of 30 degrees with s of 90
            // goes back to -60, is lifted to 300 and ends at 390, beyond a full turn, which
            // ArcScanCrossings allows for.
            if (s < 0) {
                end = start + std::fabs(s);
            } else {
                start -= s;
                if (start < 0) start += 2 * cPi;
                end = start + s;
            }
            r.p2 = tKoord{start, end};
            tKoord next;
            RotateKoordAbout(pt, cur, next, s);
            cur = next;
            pg.pinfo->AddEnt(&r);
        } else {
            const bool up = pt.Y <= cur.Y;  // packed fields: no references to them
            r.p1 = up ? pt : cur;
            r.p2 = up ? cur : pt;
            r.minx = std::min(pt.X, cur.X);
            r.maxx = std::max(pt.X, cur.X);
            r.miny = r.p1.Y;
            r.maxy = r.p2.Y;
            // A horizontal edge has no finite dX/dY and gets no record; it still widens the box
            // below.
            if (!(std::fabs(pt.Y - cur.Y) < 1e-5)) {
                r.slope = (pt.X - cur.X) / (pt.Y - cur.Y);
                pg.pinfo->AddEnt(&r);
            }
            cur = pt;
        }
        Widen(pg.minx, pg.miny, pg.maxx, pg.maxy, r.minx, r.miny, r.maxx, r.maxy);
    }
    CheckFPU();
    if (findBands) ExtractRectBands(ext);
}

int32_t ScanlineCrossings(const tOpenArray* pinfo, tCrossingList& crossings, double y) {
    crossings.clear();
    if (!pinfo) return 0;
    const int32_t n = pinfo->GetSize();
    for (int32_t k = 1; k <= n; ++k) {
        const tPolyInfoEnt e = GetPolyInfoEnt(*pinfo, k);
        if (e.kind == cPolyInfoBand || e.kind == cPolyInfoDropped) continue;
        // Both ends are inclusive, so a scanline through a vertex can meet both adjoining edges
        // and yield an odd count.
        if (!(y >= e.miny && y <= e.maxy)) continue;
        if (IsArcPointKind(e.kind)) {
            double xs[2];
            const int c = ArcScanCrossings(e, y, xs);
            for (int m = 0; m < c; ++m) InsertCrossing(crossings, xs[m], k);
        } else {
            // Works from the upper end: with p2 at (4, 2) and a slope of 2, y = 1 gives 4 + (1 -
            // 2) * 2 = 2.
            InsertCrossing(crossings, e.p2.X + (y - e.p2.Y) * e.slope, k);
        }
    }
    SortCrossings(crossings);
    return static_cast<int32_t>(crossings.size());
}

// Pairs each vertical edge with later ones that overlap it in height. Bands and split-off pieces
// are appended, and the loop reads the size anew, so pieces are examined in their turn.
void ExtractRectBands(tCadExtraEnt& ext) {
    tCadPolygonPart& pg = ext.polygon;
    if (!pg.pinfo) return;
    tOpenArray& info = *pg.pinfo;
    pg.anzign = 0;
    tCrossingList crossings;
    int32_t i = 1;
    for (int64_t passes = 0; i <= info.GetSize() && passes < cMaxBandPasses; ++passes) {
        tPolyInfoEnt e1 = GetPolyInfoEnt(info, i);
        bool again = false;
        if (BandEdgeKind(e1)) {
            const int32_t last = info.GetSize();
            for (int32_t j = i + 1; j <= last; ++j) {
                tPolyInfoEnt e2 = GetPolyInfoEnt(info, j);
                if (!BandEdgeKind(e2) || !(e1.miny <= e2.maxy && e1.maxy >= e2.miny)) continue;
                double lo = Max(e1.miny, e2.miny), hi = Min(e1.maxy, e2.maxy);
                double mid = (lo + hi) / 2;
                int32_t count = ScanlineCrossings(&info, crossings, mid);
                // An odd count cannot be paired into inside and outside, so the line is moved up
                // slightly, at most twice.
                for (int tries = 1; (count % 2) != 0 && tries < 3; ++tries) {
                    mid += 0.001;
                    count = ScanlineCrossings(&info, crossings, mid);
                }
                // Crossings 1 and 2, or 3 and 4, enclose the interior, while 2 and 3 enclose a
                // gap; hence neighbours whose lower position is odd. A missing edge has position 0
                // and fails this test.
                const int32_t pos1 = CrossingPosition(crossings, i), pos2 = CrossingPosition(crossings, j);
                const bool inside =
                    count == 2 || (std::abs(pos1 - pos2) == 1 && (std::min(pos1, pos2) % 2) == 1);
                if (!inside) continue;
                const double xmin = Min(e1.p1.X, e2.p1.X), xmax = Max(e1.p1.X, e2.p1.X);
                // From here on lo and hi are the narrowed limits; the band and both cuts must use
                // the same pair.
                if (!CheckRectBand(info, i, j, xmin, xmax, lo, hi)) continue;
                tPolyInfoEnt band;
                band.kind = cPolyInfoBand;
                band.p1 = tKoord{xmin, lo};
                band.p2 = tKoord{xmax, hi};
                info.AddEnt(&band);
                tPolyInfoEnt piece;
                if (CutBandFromEdge(e1, piece, lo, hi)) info.AddEnt(&piece);
                // What is left of e1 may border a further band, so the same i is taken again; a
                // dropped edge moves on.
                again = e1.kind != cPolyInfoDropped && std::fabs(lo - hi) >= 1e-5;
                PutPolyInfoEnt(info, i, e1);
                if (CutBandFromEdge(e2, piece, lo, hi)) info.AddEnt(&piece);
                PutPolyInfoEnt(info, j, e2);
                // Tests the band's height over the whole width for the ignore list. It has to
                // follow both cuts, because the uncut edges would block it and because it may
                // narrow lo and hi again.
                if (pg.anzign < 10 && CheckRectBand(info, -1, -1, -1e20, 1e20, lo, hi)) {
                    pg.ignore[2 * pg.anzign] = lo;
                    pg.ignore[2 * pg.anzign + 1] = hi;
                    ++pg.anzign;
                }
                break;
            }
        }
        if (!again) ++i;
    }
    // Deletion waits until the pairing is finished, since it would shift the record numbers, and
    // runs backwards so that the numbers still to be visited stay right.
    for (int32_t k = info.GetSize(); k >= 1; --k)
        if (GetPolyInfoEnt(info, k).kind == cPolyInfoDropped) info.DeleteEnt(k);
    CheckFPU();
}

}  // namespace quor
