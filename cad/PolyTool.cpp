/*
 * Shifts a segment sideways along its left normal, with axis-parallel segments handled apart so
 * that their constant coordinate is moved by exactly d.
 */
#include "cad/PolyTool.h"

#include <cmath>

#include "base/Quor.Math.h"

namespace quor {

void OffsetSegment(const tKoord& p0, const tKoord& p1, tKoord& r0, tKoord& r1, double d) {
    r0 = p0;
    r1 = p1;
    if (d == 0) return;
    if (std::fabs(p0.X - p1.X) < 1e-5) {
        if (p1.Y < p0.Y) d = -d;
        r0.X -= d;
        r1.X -= d;
        CheckFPU();
        return;
    }
    if (std::fabs(p0.Y - p1.Y) < 1e-5) {
        if (p1.X < p0.X) d = -d;
        r0.Y += d;
        r1.Y += d;
        CheckFPU();
        return;
    }
    // From (0, 0) to (3, 4) with d = 5 the normal is (-4, 3), its length 5, and both ends move by
    // (-4, 3).
    const double nx = -(p1.Y - p0.Y), ny = p1.X - p0.X;
    const double len = std::hypot(nx, ny);
    CheckFPU();
    if (len < 0.001) return;
    const double fx = nx * d / len, fy = ny * d / len;
    CheckFPU();
    r0.X += fx;
    r0.Y += fy;
    r1.X += fx;
    r1.Y += fy;
    CheckFPU();
}

}  // namespace quor
