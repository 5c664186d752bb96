#pragma once
// Parallel offset of a segment.
#include "base/Basics.Koord.h"

namespace quor {

// The segment moved by d to its left (seen from p0 towards p1, Y up). Checks the floating-point
// status after each stage.
void OffsetSegment(const tKoord& p0, const tKoord& p1, tKoord& r0, tKoord& r1, double d);

}  // namespace quor
