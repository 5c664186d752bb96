#pragma once
// Derived views of a polygon outline (startp and the "POLY" point list): the extent, the test-ray
// point test, and the polygon info, an edge list in the Y-mirrored frame with optional rectangle
// bands that the fills emit without clipping.
#include <cstdint>
#include <vector>

#include "cad/CAD.Definitions.h"

namespace quor {

// Record of the "POLYINFO" array (73 bytes). Edge: p1 the lower end, p2 the upper end, `slope`
// dX/dY. Arc: p1 the centre, p2 = (start angle, end angle), `slope` the radius. Band (kind 9):
// p1 = (left, lower), p2 = (right, upper). Kind 6 marks a record dropped by the band pass.
#pragma pack(push, 1)
struct tPolyInfoEnt {
    uint8_t kind = 0;
    double minx = 0, maxx = 0, miny = 0, maxy = 0;
    tKoord p1;
    tKoord p2;
    double slope = 0;
};
#pragma pack(pop)
static_assert(sizeof(tPolyInfoEnt) == 73);

inline constexpr uint8_t cPolyInfoBand = 9, cPolyInfoDropped = 6;

inline bool IsLinePointKind(uint8_t k) { return k == 0 || k == 5 || k == 8 || k == 11 || k == 13; }
inline bool IsArcPointKind(uint8_t k) { return k == 3 || k == 12 || k == 14; }

// One crossing of a line with an outline: parameter (or X of a scanline) and the edge's index.
struct tCrossing {
    double x = 0;
    int32_t index = 0;
};
// Crossing lists grow as needed: one line may cross every edge of a large outline, and a dropped
// crossing would pair the rest wrongly.
using tCrossingList = std::vector<tCrossing>;
// Ascending; crossings closer than 1e-5 keep the later-found one first.
void SortCrossings(tCrossingList& list);

// Extent of the outline in drawing coordinates (1e30 / -1e30 for an empty list).
void GetPolyExtent(const tKoord& startp, const tPolyPointList* poly, double& minX, double& minY, double& maxX,
                   double& maxY);
// Crossings of the ray segment with the outline; -1 when the ray meets a vertex; stops at stopAt
// crossings (0: no stop).
int32_t CountRayCrossings(const tKoord& rayStart, const tKoord& rayEnd, const tKoord& startp,
                          const tPolyPointList* poly, int32_t stopAt);
// 1 odd, -1 even, 0 undecided.
int32_t RayParity(const tKoord& rayStart, const tKoord& rayEnd, const tKoord& startp, const tPolyPointList* poly);
// -1 outside (or outside the extent box), 0 undecided (the test ray meets a vertex), 1 inside.
int32_t PointInPolyInfo(const tKoord& point, const tCadExtraEnt& ext);

// Builds ext.polygon.pinfo (replacing one there) and the mirrored box; with findBands also the
// rectangle bands and the ignore list.
void InitPolyInfo(tCadExtraEnt& ext, bool findBands);
// Crossings of the horizontal line at y (mirrored frame), ascending in X; returns the count.
int32_t ScanlineCrossings(const tOpenArray* pinfo, tCrossingList& crossings, double y);
void ExtractRectBands(tCadExtraEnt& ext);

tPolyInfoEnt GetPolyInfoEnt(const tOpenArray& pinfo, int32_t n);
void PutPolyInfoEnt(tOpenArray& pinfo, int32_t n, const tPolyInfoEnt& e);

}  // namespace quor
