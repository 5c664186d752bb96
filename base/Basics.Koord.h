#pragma once
// The two-dimensional coordinate of the base unit.
#include "base/Quor.Math.Tensors.Vectors.h"

namespace quor {

struct tKoord {
    double X = 0;
    double Y = 0;

    static tKoord Create(double aX, double aY) { return {aX, aY}; }
    static tKoord Create(const TVector3D& v) { return {v.x(), v.y()}; }
    // From a point of two Singles (any type with float members X and Y).
    template <class TPointF>
        requires requires(const TPointF& p) { float(p.X); float(p.Y); }
    static tKoord Create(const TPointF& p) { return {double(p.X), double(p.Y)}; }

    TVector3D ToVector3D() const { return TVector3D::Create(X, Y, 0); }
    bool Equal(const tKoord& o) const { return EqualEPS(o, 0.00001); }
    bool EqualEPS(const tKoord& o, double aEps) const;
};
static_assert(sizeof(tKoord) == 16);

inline bool SameKoord(const tKoord& p, const tKoord& q) { return p.Equal(q); }

}  // namespace quor
