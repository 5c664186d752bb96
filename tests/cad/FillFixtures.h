#pragma once
// Polygons for the fill tests: an extended polygon record that owns its point list and polygon info.
#include <memory>
#include <vector>

#include "cad/HatchFill.h"
#include "files/OpenArr.h"

namespace quor::cadtest {

struct OwnedPolygon {
    tCadExtraEnt e;
    std::unique_ptr<tPolyPointList> points = std::make_unique<tPolyPointList>();

    // A closed outline through the given corners (the start point is repeated at the end).
    explicit OwnedPolygon(const std::vector<tKoord>& corners, int16_t code = 5, double dist = 1, double angle = 0) {
        e.SetKind(EX_POLYGON);
        e.col = 4;
        e.mark = true;
        e.polygon.startp = corners.front();
        for (std::size_t k = 1; k < corners.size(); ++k) points->push_back({0, corners[k].X, corners[k].Y, 0});
        points->push_back({0, corners.front().X, corners.front().Y, 0});
        e.polygon.poly = points.get();
        e.polygon.filltype = code;
        e.polygon.filldist = dist;
        e.polygon.fillwin = angle;
    }
    ~OwnedPolygon() { delete e.polygon.pinfo; }
    OwnedPolygon(const OwnedPolygon&) = delete;
    OwnedPolygon& operator=(const OwnedPolygon&) = delete;
};

inline std::vector<tKoord> Rect(double x0, double y0, double x1, double y1) {
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

struct FillLine {
    uint8_t typ, pat, col;
    bool mark;
    tKoord p, q;
    double r;
};

inline std::vector<FillLine> Fill(const tCadExtraEnt& e, const tFillRandom& random = {}) {
    tOpenArray out(static_cast<int32_t>(cCadRealEntSize), "FILL");
    FillPolygonPattern(e, out, random);
    std::vector<FillLine> v;
    for (int32_t k = 1; k <= out.GetSize(); ++k) {
        const tCadRealEnt h = GetRealEntRecord(out, k);
        v.push_back({h.typ, h.pat, h.col, h.mark, h.p0, h.typ == CAD_CIRCLE ? tKoord{} : h.p1,
                     h.typ == CAD_CIRCLE ? h.radius : 0});
    }
    return v;
}

// A seeded stand-in for the process-wide generator.
inline tFillRandom SeededRandom(uint32_t seed) {
    return [seed]() mutable {
        seed = seed * 134775813u + 1u;
        return seed / 4294967296.0;
    };
}

}  // namespace quor::cadtest
