/*
 * Compares two points axis by axis; a tolerance of zero never matches.
 */
#include "base/Basics.Koord.h"

#include <cmath>

namespace quor {

bool tKoord::EqualEPS(const tKoord& o, double aEps) const {
    return std::fabs(X - o.X) < aEps && std::fabs(Y - o.Y) < aEps;
}

}  // namespace quor
