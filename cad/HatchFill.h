#pragma once
// Hatch fill of polygons: the fill dispatcher, the output primitives, clipping of lines against an
// outline, and the line families and symbol bands. The pattern codes are in PatternFill.
//
// Fills terminate and stay bounded whatever the record holds: distances are taken by their
// absolute value (0, NaN and infinity count as 1), a family never has more than cMaxFillLines
// lines nor more than cMaxFillEdgeTests line/edge tests, a fill never appends more than
// cMaxFillElements primitives, an outline that is not finite is not filled, and the retry of a
// line that meets a vertex is capped.
#include <cstdint>
#include <functional>

#include "cad/CAD.Definitions.h"
#include "cad/PolyInfo.h"

namespace quor {

inline constexpr int32_t cMaxFillLines = 10000;
inline constexpr int64_t cMaxFillEdgeTests = 4'000'000;
inline constexpr int32_t cMaxFillElements = 1'000'000;
inline constexpr int32_t cMaxHatchRetries = 100;
inline constexpr int32_t cMaxBandPeriods = 5000;

// Compact fill primitive (34 bytes): kind 0 line (X1, Y1)-(X2, Y2), kind 2 circle (X1, Y1) with
// radius X2.
#pragma pack(push, 1)
struct tFillPrim {
    uint8_t kind = 0;
    double X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
    uint8_t pat = 0;
};
#pragma pack(pop)
static_assert(sizeof(tFillPrim) == 34);

// Uniform values in [0, 1) for the row offsets of the cell patterns.
using tFillRandom = std::function<double()>;

// Where a fill appends, with the cap on its elements.
struct tFillOutput {
    tOpenArray& out;
    int32_t limit;
    explicit tFillOutput(tOpenArray& o);
    bool Full() const;
};

// Entity headers in arrays of 52-byte records are kept as their byte image.
void AddRealEntRecord(tOpenArray& out, const tCadRealEnt& h);
tCadRealEnt GetRealEntRecord(const tOpenArray& a, int32_t n);
void PutRealEntRecord(tOpenArray& a, int32_t n, const tCadRealEnt& h);

void AddFillLine(tOpenArray& output, uint8_t typ, uint8_t pat, double X1, double Y1, double X2, double Y2,
                 uint8_t col, bool mark);
void AddFillCircle(tOpenArray& output, uint8_t typ, uint8_t pat, double X, double Y, double radius, uint8_t col,
                   bool mark);

// Crossings of the line through A and B with the outline, as parameters along A-B in ascending
// order. Returns the count (0 for a line shorter than 1e-5 or when every moved copy still meets a
// vertex).
int32_t IntersectLineWithPoly(const tKoord& startp, const tPolyPointList* poly, const tKoord& A, const tKoord& B,
                              bool segmentOnly, tCrossingList& crossings);
// Appends the inside pieces of the line A-B (turned back by angle); returns the crossing count.
int32_t ClipHatchLine(const tPolyPointList* poly, const tKoord& startp, const tKoord& A, const tKoord& B,
                      double angle, uint8_t pat, uint8_t col, bool mark, bool segmentMode, tFillOutput& output);
int32_t ClipHatchLine(const tPolyPointList* poly, const tKoord& startp, const tKoord& A, const tKoord& B,
                      double angle, uint8_t pat, uint8_t col, bool mark, bool segmentMode, tOpenArray& output);

void LineHatch(const tCadExtraEnt& ext, int32_t code, tFillOutput& output);
// random: the generator of the cell patterns; empty takes the process-wide one.
void FillPolygonPattern(const tCadExtraEnt& ext, tOpenArray& output, const tFillRandom& random = {});

// The fill distance as the fills use it: |d|, 1 for 0 or a value that is not finite.
double FillStep(double filldist);

}  // namespace quor
