/*
 * Computes cuts, perpendicular feet, corners and extents of lines, arcs and rectangles, keeping no
 * state between calls. A line-arc cut is a line-circle cut filtered by angle. A fillet orders the
 * segment ends, cuts the carrier lines and then tries the possible centres. Results come back
 * through reference parameters, several of which are also inputs. An arc given by a start point
 * and a signed sweep w runs from the point's angle a to a - w.
 */
#include "cad/CadGeometry.h"

#include <algorithm>
#include <cmath>

#include "base/Exception.h"
#include "cad/CAD.Routines.h"

namespace quor {

namespace {

// Both entries are written before hits are filtered, so two are needed even where one hit is
// expected.
void CheckResults(std::span<tCircleCut> results) {
    if (results.size() < 2) throw ERangeError("tCircleCut: two result entries needed");
}

// Both bounds are tested independently: with the inverted start values 1e308 and -1e308 the first
// point must set minimum and maximum alike.
void Include(double x, double y, double& minX, double& minY, double& maxX, double& maxY) {
    if (x < minX) minX = x;
    if (y < minY) minY = y;
    if (x > maxX) maxX = x;
    if (y > maxY) maxY = y;
}

// The four axis points of a circle that lie on the angle range lo..hi (bounds inclusive).
void IncludeAxisPoints(const tKoord& C, double r, double lo, double hi, double& minX, double& minY, double& maxX,
                       double& maxY) {
    static const double dirs[4][3] = {{0, 1, 0}, {cPi / 2, 0, 1}, {cPi, -1, 0}, {3 * cPi / 2, 0, -1}};
    for (const auto& d : dirs) {
        const double q = d[0];
        // hi may pass 2 pi, so each axis angle is tried one turn later too: the range 5.5..7 takes
        // in the rightmost point through 0 + 2 pi = 6.283.
        if ((lo <= q && q <= hi) || (lo <= q + 2 * cPi && q + 2 * cPi <= hi))
            Include(C.X + r * d[1], C.Y + r * d[2], minX, minY, maxX, maxY);
    }
}

}  // namespace

bool ParamInSegment(double t) { return t >= -1e-4 && t <= 1.0001; }
bool ParamAtSegmentEnd(double t) { return std::fabs(t) < 1e-4 || std::fabs(t - 1) < 1e-4; }

// Uses X unless the segment is nearly vertical, then Y. p is not checked to lie on the line. A
// segment without length gives -1, which ParamInSegment rejects.
double SegmentParam(const tKoord& p, const tKoord& a, const tKoord& b) {
    if (std::fabs(b.X - a.X) >= 1e-5) return (p.X - a.X) / (b.X - a.X);
    if (std::fabs(b.Y - a.Y) >= 1e-5) return (p.Y - a.Y) / (b.Y - a.Y);
    return -1;
}

// Cuts the infinite lines through the segments, so P may lie outside both. P is left untouched
// when the result is false.
bool IntersectSegments(const tKoord& a1, const tKoord& a2, const tKoord& b1, const tKoord& b2, bool coincide,
                       tKoord& P) {
    const double d1x = a2.X - a1.X, d1y = a2.Y - a1.Y, d2x = b2.X - b1.X, d2y = b2.Y - b1.Y;
    if (coincide) {
        // Only vertical or horizontal lines on top of each other are recognised here; a1 stands
        // for their many common points.
        if ((std::fabs(d1x) < 1e-5 && std::fabs(d2x) < 1e-5 && std::fabs(a1.X - b1.X) < 1e-5) ||
            (std::fabs(d1y) < 1e-5 && std::fabs(d2y) < 1e-5 && std::fabs(a1.Y - b1.Y) < 1e-5)) {
            P = a1;
            return true;
        }
    }
    const double det = d1x * d2y - d1y * d2x;
    // det is the product of both lengths and the sine of the angle between them, so short segments
    // reach this limit at larger angles than long ones.
    if (std::fabs(det) <= 0.001) return false;
    const double c1 = a1.Y * a2.X - a2.Y * a1.X, c2 = b1.Y * b2.X - b2.Y * b1.X;
    P.X = (c1 * d2x - c2 * d1x) / det;
    P.Y = (c1 * d2y - c2 * d1y) / det;
    return true;
}

int16_t IntersectLineCircle(const tKoord& C, const tKoord& p1, const tKoord& p2, double r, bool segmentOnly,
                            std::span<tCircleCut> results) {
    CheckResults(results);
    if (std::fabs(p1.X - p2.X) < 1e-5 && std::fabs(p1.Y - p2.Y) < 1e-5) return 0;
    const double dx = p1.X - p2.X, dy = p1.Y - p2.Y;
    const double k = p1.X * p2.Y - p1.Y * p2.X;
    const double D = dx * dx + dy * dy;
    // Equals r * r * D minus the square of (distance from C to the line times the line's length),
    // so it is negative when the line misses the circle. Slightly negative values count as
    // touching; a tangent then yields two equal points and the count 2.
    const double disc = dy * ((r * r - C.X * C.X) * dy - 2 * C.X * k) - k * k +
                        dx * (2 * C.Y * (dy * C.X + k) + (r * r - C.Y * C.Y) * dx);
    if (disc < -0.001) return 0;
    if (std::fabs(D) < 1e-5 || (std::fabs(dx) < 1e-5 && std::fabs(dy) < 1e-5)) return 0;
    const double s = std::sqrt(std::max(disc, 0.0));
    // Dividing by the larger difference keeps steep and flat lines accurate. results[0] is the cut
    // further towards p1: with C = (0, 0), r = 5 and a line from (10, 3) to (-10, 3), s is 80 and
    // o is 4, giving (4, 3) and then (-4, 3).
    if (std::fabs(dx) > std::fabs(dy)) {
        const double xm = (dx * dx * C.X + (dx * C.Y - k) * dy) / D, o = s / D * dx;
        results[0].X = xm + o;
        results[1].X = xm - o;
        for (int i = 0; i < 2; ++i) results[static_cast<std::size_t>(i)].Y = (dy * results[static_cast<std::size_t>(i)].X + k) / dx;
    } else {
        const double ym = (dy * dy * C.Y + (dy * C.X + k) * dx) / D, o = s / D * dy;
        results[0].Y = ym + o;
        results[1].Y = ym - o;
        for (int i = 0; i < 2; ++i) results[static_cast<std::size_t>(i)].X = (dx * results[static_cast<std::size_t>(i)].Y - k) / dy;
    }
    for (int i = 0; i < 2; ++i) {
        auto& e = results[static_cast<std::size_t>(i)];
        e.Angle = DirectionAngle(e.X - C.X, e.Y - C.Y);
    }
    if (!segmentOnly) return 2;
    // The cuts already lie on the line, so a box test is enough to tell whether they are on the
    // segment.
    auto inBox = [&](const tCircleCut& e) {
        return e.X >= std::min(p1.X, p2.X) - 1e-5 && e.X <= std::max(p1.X, p2.X) + 1e-5 &&
               e.Y >= std::min(p1.Y, p2.Y) - 1e-5 && e.Y <= std::max(p1.Y, p2.Y) + 1e-5;
    };
    const bool in0 = inBox(results[0]), in1 = inBox(results[1]);
    if (in0) return in1 ? 2 : 1;
    // The valid hits must come first, so a lone second hit moves to entry 0.
    if (in1) {
        results[0] = results[1];
        return 1;
    }
    return 0;
}

void ArcAngleRange(const tKoord& C, const tKoord& S, double w, double& start, double& end) {
    const double a = DirectionAngle(S.X - C.X, S.Y - C.Y);
    // Gives end = start + |w|, where end may exceed 2 pi. With a = 0.5, w = 1 the start -0.5
    // becomes 5.783 and the end 6.783; w = -1 gives 0.5..1.5.
    if (w >= 0) {
        start = a - w;
        if (start < 0) start += 2 * cPi;
        end = start + w;
    } else {
        start = a;
        end = a + std::fabs(w);
    }
}

// Changes angle to the turn that fits the range: 0.2 becomes 6.483 for 5.783..6.783. After a false
// result it holds the last try, one turn below the input.
bool AngleInRange(double& angle, double start, double end, double tol) {
    const double a = angle;
    for (double x : {a, a + 2 * cPi, a - 2 * cPi}) {
        angle = x;
        if (start - tol < x && x < end + tol) return true;
    }
    return false;
}

int16_t IntersectLineArcTol(const tKoord& C, const tKoord& S, double w, const tKoord& p1, const tKoord& p2,
                            bool segmentOnly, std::span<tCircleCut> results, double tol) {
    double start = 0, end = 0;
    ArcAngleRange(C, S, w, start, end);
    const double r = Hypot2D(S.X - C.X, S.Y - C.Y);
    const int16_t n = IntersectLineCircle(C, p1, p2, r, segmentOnly, results);
    if (n == 2) {
        const bool in0 = AngleInRange(results[0].Angle, start, end, tol);
        const bool in1 = AngleInRange(results[1].Angle, start, end, tol);
        if (in0) return in1 ? 2 : 1;
        if (in1) {
            results[0] = results[1];
            return 1;
        }
        return 0;
    }
    if (n == 1) return AngleInRange(results[0].Angle, start, end, tol) ? 1 : 0;
    return 0;
}

int16_t IntersectLineArc(const tKoord& C, const tKoord& S, double w, const tKoord& p1, const tKoord& p2,
                         bool segmentOnly, std::span<tCircleCut> results) {
    // 0.05 rad lets cuts up to about 2.9 degrees beyond either arc end count.
    return IntersectLineArcTol(C, S, w, p1, p2, segmentOnly, results, 0.05);
}

void InterpolateKoord(const tKoord& p0, const tKoord& p1, tKoord& out, double t) {
    out.X = p0.X + (p1.X - p0.X) * t;
    out.Y = p0.Y + (p1.Y - p0.Y) * t;
}

bool KoordInSegmentBox(const tKoord& p, const tKoord& a, const tKoord& b) {
    return std::min(a.X, b.X) - 1e-5 <= p.X && p.X <= std::max(a.X, b.X) + 1e-5 && std::min(a.Y, b.Y) - 1e-5 <= p.Y &&
           p.Y <= std::max(a.Y, b.Y) + 1e-5;
}

// Replaces a by the foot of p on the infinite line through a and b, so callers needing a pass a
// copy. The foot may lie outside the segment; a stays unchanged on false.
bool PerpendicularFoot(const tKoord& p, tKoord& a, const tKoord& b) {
    const double dx = b.X - a.X, dy = b.Y - a.Y;
    const double L = dx * dx + dy * dy;
    if (std::fabs(L) < 1e-5) return false;
    const double g = dx * p.X + dy * p.Y;
    const double k = a.Y * b.X - b.Y * a.X;
    a.X = (dx * g - dy * k) / L;
    a.Y = (dy * g + dx * k) / L;
    return true;
}

void SwapKoord(tKoord& a, tKoord& b) { std::swap(a, b); }
bool KoordsWithin(const tKoord& a, const tKoord& b, double d) { return KoordDistance(a, b) < d; }
bool KoordsNear(const tKoord& a, const tKoord& b) { return KoordDistance(a, b) < 0.01; }

// Moves b only; a negative delta shortens. From (0, 0) to (3, 4) with delta 5, b becomes (6, 8).
// Without a usable direction b stays.
void ExtendSegment(const tKoord& a, tKoord& b, double delta) {
    const double dx = b.X - a.X, dy = b.Y - a.Y;
    if (std::fabs(dx) < 1e-5 && std::fabs(dy) < 1e-5) return;
    const double len = std::sqrt(dx * dx + dy * dy);
    const double L = len + delta;
    b.X = a.X + dx * L / len;
    b.Y = a.Y + dy * L / len;
}

void RectCorners(const tKoord& p0, double w, double h, double angle, tKoord& c1, tKoord& c2, tKoord& c3,
                 tKoord& ref) {
    double ux = w, uy = 0, vx = 0, vy = h;
    if (std::fabs(angle) >= 1e-5) {
        ux = w * std::cos(angle);
        uy = -w * std::sin(angle);
        vx = h * std::sin(angle);
        vy = h * std::cos(angle);
    }
    c1 = {p0.X + ux, p0.Y + uy};
    c2 = {p0.X + ux + vx, p0.Y + uy + vy};
    c3 = {p0.X + vx, p0.Y + vy};
    ref = p0;
    // ref becomes the corner with least X and greatest Y of the unrotated rectangle, whatever the
    // signs of w and h: p0 = (0, 0), w = 4, h = 3 gives (0, 3).
    if (w <= 0) {
        ref.X += ux;
        ref.Y += uy;
    }
    if (h > 0) {
        ref.X += vx;
        ref.Y += vy;
    }
}

void ArcExtent(const tKoord& C, double r, double start, double end, double& minX, double& minY, double& maxX,
               double& maxY) {
    minX = minY = 1e308;
    maxX = maxY = -1e308;
    // IncludeAxisPoints tests no negative turns, so both angles move up together.
    if (start < 0) {
        start += 2 * cPi;
        end += 2 * cPi;
    }
    tKoord p;
    PolarKoord(C, p, r, start);
    Include(p.X, p.Y, minX, minY, maxX, maxY);
    PolarKoord(C, p, r, end);
    Include(p.X, p.Y, minX, minY, maxX, maxY);
    IncludeAxisPoints(C, r, start, end, minX, minY, maxX, maxY);
}

void ArcExtentFromPoint(const tKoord& C, const tKoord& S, double w, double& minX, double& minY, double& maxX,
                        double& maxY) {
    minX = minY = 1e308;
    maxX = maxY = -1e308;
    const double r = KoordDistance(S, C);
    const double a = DirectionAngle(S.X - C.X, S.Y - C.Y);
    const double ex = C.X + r * std::cos(a - w), ey = C.Y + r * std::sin(a - w);
    double lo = w >= 0 ? a - w : a, hi = w >= 0 ? a : a - w;
    if (lo < 0) {
        lo += 2 * cPi;
        hi += 2 * cPi;
    }
    Include(S.X, S.Y, minX, minY, maxX, maxY);
    Include(ex, ey, minX, minY, maxX, maxY);
    IncludeAxisPoints(C, r, lo, hi, minX, minY, maxX, maxY);
}

void RectExtent(double x0, double y0, double w, double h, double angle, double& left, double& top, double& right,
                double& bottom) {
    const double ux = w * std::cos(angle), uy = -w * std::sin(angle);
    // A positive h runs towards smaller Y here, opposite to RectCorners: y0 = 10, h = 3, angle 0
    // gives top 10 and bottom 7.
    const double vx = -h * std::sin(angle), vy = -h * std::cos(angle);
    double minX = 1e308, minY = 1e308, maxX = -1e308, maxY = -1e308;
    for (int s = 0; s < 2; ++s)
        for (int t = 0; t < 2; ++t) Include(x0 + s * ux + t * vx, y0 + s * uy + t * vy, minX, minY, maxX, maxY);
    left = minX;
    right = maxX;
    top = maxY;
    bottom = minY;
}

void ArrowHeadExtent(double x0, double y0, double angle, double length, double& minX, double& minY,
                     double& maxX, double& maxY) {
    const double L = length * 1.008628961;
    // The extent starts anew at the tip; the two back corners lie 0.1309 rad either side of angle.
    minX = maxX = x0;
    minY = maxY = y0;
    Include(x0 + L * std::cos(angle - 0.1309), y0 + L * std::sin(angle - 0.1309), minX, minY, maxX, maxY);
    Include(x0 + L * std::cos(angle + 0.1309), y0 + L * std::sin(angle + 0.1309), minX, minY, maxX, maxY);
}

void OrderSegmentEnds(tKoord& a, tKoord& b, const tKoord& reference) {
    const double da = (a.X - reference.X) * (a.X - reference.X) + (a.Y - reference.Y) * (a.Y - reference.Y);
    const double db = (b.X - reference.X) * (b.X - reference.X) + (b.Y - reference.Y) * (b.Y - reference.Y);
    if (da > db) std::swap(a, b);
}

namespace {

// Orders both segments so that a1 and b1 are the ends that face each other.
void FacingEnds(tKoord& a1, tKoord& a2, tKoord& b1, tKoord& b2, const tKoord& reference) {
    OrderSegmentEnds(a1, a2, reference);
    OrderSegmentEnds(b1, b2, a1);
    // The first choice of a1 followed the reference, not b, so it is checked again. For a (0,
    // 0)-(10, 0), b (10, 1)-(10, 8) and reference (0, 0), this step turns a1 from (0, 0) into (10,
    // 0).
    OrderSegmentEnds(a1, a2, b1);
}

}  // namespace

// Trims or lengthens both segments to the common point. The ends may have been swapped even when
// the result is false.
bool TrimToCorner(tKoord& a1, tKoord& a2, tKoord& b1, tKoord& b2, const tKoord& reference) {
    FacingEnds(a1, a2, b1, b2, reference);
    tKoord P;
    if (!IntersectSegments(a1, a2, b1, b2, true, P)) return false;
    a1 = P;
    b1 = P;
    return true;
}

// Expects a1 and b1 to be the same corner point: the second leg is tested as a1 to b2. On success
// they become the tangent points; on false nothing is changed.
bool FilletCentre(tKoord& centre, tKoord& a1, const tKoord& a2, tKoord& b1, const tKoord& b2, double r) {
    const double d1x = a2.X - a1.X, d1y = a2.Y - a1.Y, d2x = b2.X - b1.X, d2y = b2.Y - b1.Y;
    const double g = d1x * d2y - d1y * d2x;
    if (std::fabs(g) < 1e-5) return false;
    // The corner is the fallback, since IntersectSegments rejects values of g that pass the check
    // above.
    tKoord P = a1;
    IntersectSegments(a1, a2, a1, b2, false, P);
    const double alpha = r * Hypot2D(d1x, d1y) / g, beta = r * Hypot2D(d2x, d2y) / g;
    const double sa[4] = {1, 1, -1, -1}, sb[4] = {-1, 1, -1, 1};
    // Each sign pair gives a centre at distance r from both lines; the one whose feet fall on both
    // legs is taken. For legs (0, 0)-(10, 0) and (0, 0)-(0, 10) with r = 2, (-2, 2) fails and (2,
    // 2) fits. Too large a radius leaves none.
    for (int i = 0; i < 4; ++i) {
        const tKoord c{P.X + sa[i] * alpha * d2x + sb[i] * beta * d1x, P.Y + sa[i] * alpha * d2y + sb[i] * beta * d1y};
        tKoord f1 = a1, f2 = a1;
        if (!PerpendicularFoot(c, f1, a2)) return false;
        if (!PerpendicularFoot(c, f2, b2)) return false;
        if (KoordInSegmentBox(f1, a1, a2) && KoordInSegmentBox(f2, a1, b2)) {
            centre = c;
            a1 = f1;
            b1 = f2;
            return true;
        }
    }
    return false;
}

bool FilletCorner(tKoord& a1, tKoord& a2, tKoord& b1, tKoord& b2, tKoord& centre, tKoord& tangent, double& sweep,
                  const tKoord& reference, double r) {
    FacingEnds(a1, a2, b1, b2, reference);
    tKoord P;
    if (!IntersectSegments(a1, a2, b1, b2, false, P)) return false;
    // FilletCentre needs the shared corner, so the ends move before it runs and stay moved if it
    // fails.
    a1 = P;
    b1 = P;
    if (!FilletCentre(centre, a1, a2, b1, b2, r)) return false;
    tangent = a1;
    sweep = DirectionAngle(centre.X - b1.X, centre.Y - b1.Y) - DirectionAngle(centre.X - a1.X, centre.Y - a1.Y);
    // Brings the difference into -pi..pi, so the shorter way round is taken: 3 pi / 2 becomes -pi
    // / 2.
    if (sweep > cPi)
        sweep -= 2 * cPi;
    else if (sweep < -cPi)
        sweep += 2 * cPi;
    return true;
}

}  // namespace quor
