#pragma once
// Film outlines: a film, sheet or plaster entity (a band of constant width along a path) turned
// into lines, fillet arcs, end lines, strokes across the band and, for plaster, the band's area.
#include <cstdint>
#include <memory>

#include "cad/CAD.Definitions.h"

namespace quor {

// Strokes along one line never exceed this many; a thinner stroke spacing is widened.
inline constexpr int32_t cMaxFilmStrokes = 10000;

class tFolieSplitter {
public:
    // target: 52-byte entity records (not owned; null hands nothing out).
    void Init(tOpenArray* target);
    // Builds one film record (ex kind 11) and hands the results to the target.
    void Build(const tCadExtraEnt& film);
    // After Build: the plaster area as a polygon record (typ, filltype, startp and a new "FLAECHE"
    // point list in poly, which the caller owns from then on). False when the target is empty.
    bool MakeArea(tCadExtraEnt& polygon);
    void Done();

    // Internal steps, open for tests.
    void JoinSegment(const tKoord& a1, const tKoord& a2, const tKoord& b1, const tKoord& b2);
    bool FilletJoin(tOpenArray& outline, int32_t i, int32_t& j, double radius, const tKoord& reference);
    void AddStrokes(const tCadRealEnt& line, const tKoord& p, double h, double s);
    void AddStroke(const tKoord& Q, double h, double thickness, double psi);

    const tOpenArray* FirstOutline() const { return fOutline1.get(); }
    const tOpenArray* SecondOutline() const { return fOutline2.get(); }

private:
    int32_t fLast1 = -1, fLast2 = -1;
    uint8_t fCol = 0;
    double fRadius1 = 0, fRadius2 = 0;
    tOpenArray* fTarget = nullptr;
    std::unique_ptr<tOpenArray> fOutline1, fOutline2;
};

}  // namespace quor
