#pragma once
// Pattern fills: rings with spokes, a basket weave and four cell patterns whose rows start at a
// random offset. Elements inside a rectangle band of the polygon info are appended unclipped.
#include "cad/HatchFill.h"

namespace quor {

inline constexpr int32_t cMaxPatternCells = 20000;

// The process-wide generator: a 32-bit linear congruential generator seeded once from the clock.
double FillRandomDefault();

void EmitPatternSegment(const tCadExtraEnt& ext, const tKoord& P, const tKoord& Q, bool pointMode,
                        tFillOutput& output);
void EmitPatternCircle(const tCadExtraEnt& ext, const tKoord& C, double r, tFillOutput& output);
void EmitFillDot(const tCadExtraEnt& ext, const tKoord& C, double r, double angle, tFillOutput& output);

void RingHatch(const tCadExtraEnt& ext, int32_t code, tFillOutput& output);
void WeaveHatch(const tCadExtraEnt& ext, tFillOutput& output);
void TriangleDotHatch(const tCadExtraEnt& ext, tFillOutput& output, const tFillRandom& random);
void CircleHatch(const tCadExtraEnt& ext, tFillOutput& output, const tFillRandom& random);
void DotGridHatch(const tCadExtraEnt& ext, tFillOutput& output, const tFillRandom& random);
void HexagonHatch(const tCadExtraEnt& ext, tFillOutput& output, const tFillRandom& random);

}  // namespace quor
