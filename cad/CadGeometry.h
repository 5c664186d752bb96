#pragma once
// Stateless plane geometry on tKoord: segment parameters, line/line and line/circle/arc
// intersection, perpendicular feet, extents of arcs, rotated rectangles and arrow heads,
// lengthening of segments, and trimming and filleting of two segments at a corner. Angles are
// radians; the tolerances are part of the behaviour.
#include <cstdint>
#include <span>

#include "base/Basics.Koord.h"

namespace quor {

// Result element of the circle and arc intersections.
struct tCircleCut {
    double X = 0, Y = 0;
    double Angle = 0;  // direction angle from the centre to the point
    double Extra = 0;  // never written here
};

bool ParamInSegment(double t);
bool ParamAtSegmentEnd(double t);
double SegmentParam(const tKoord& p, const tKoord& a, const tKoord& b);
bool IntersectSegments(const tKoord& a1, const tKoord& a2, const tKoord& b1, const tKoord& b2, bool coincide,
                       tKoord& P);
// Results go into entries 0 and 1 (ERangeError when fewer are given).
int16_t IntersectLineCircle(const tKoord& C, const tKoord& p1, const tKoord& p2, double r, bool segmentOnly,
                            std::span<tCircleCut> results);
void ArcAngleRange(const tKoord& C, const tKoord& S, double w, double& start, double& end);
int16_t IntersectLineArcTol(const tKoord& C, const tKoord& S, double w, const tKoord& p1, const tKoord& p2,
                            bool segmentOnly, std::span<tCircleCut> results, double tol);
int16_t IntersectLineArc(const tKoord& C, const tKoord& S, double w, const tKoord& p1, const tKoord& p2,
                         bool segmentOnly, std::span<tCircleCut> results);
bool AngleInRange(double& angle, double start, double end, double tol);
void InterpolateKoord(const tKoord& p0, const tKoord& p1, tKoord& out, double t);
bool KoordInSegmentBox(const tKoord& p, const tKoord& a, const tKoord& b);
bool PerpendicularFoot(const tKoord& p, tKoord& a, const tKoord& b);
void SwapKoord(tKoord& a, tKoord& b);
bool KoordsWithin(const tKoord& a, const tKoord& b, double d);
bool KoordsNear(const tKoord& a, const tKoord& b);
void ExtendSegment(const tKoord& a, tKoord& b, double delta);
void RectCorners(const tKoord& p0, double w, double h, double angle, tKoord& c1, tKoord& c2, tKoord& c3,
                 tKoord& ref);
void ArcExtent(const tKoord& C, double r, double start, double end, double& minX, double& minY, double& maxX,
               double& maxY);
void ArcExtentFromPoint(const tKoord& C, const tKoord& S, double w, double& minX, double& minY, double& maxX,
                        double& maxY);
void RectExtent(double x0, double y0, double w, double h, double angle, double& left, double& top, double& right,
                double& bottom);
void ArrowHeadExtent(double x0, double y0, double angle, double length, double& minX, double& minY,
                     double& maxX, double& maxY);
void OrderSegmentEnds(tKoord& a, tKoord& b, const tKoord& reference);
bool TrimToCorner(tKoord& a1, tKoord& a2, tKoord& b1, tKoord& b2, const tKoord& reference);
bool FilletCorner(tKoord& a1, tKoord& a2, tKoord& b1, tKoord& b2, tKoord& centre, tKoord& tangent, double& sweep,
                  const tKoord& reference, double r);
bool FilletCentre(tKoord& centre, tKoord& a1, const tKoord& a2, tKoord& b1, const tKoord& b2, double r);

}  // namespace quor
