#pragma once
// A drawing array with a chain of up to 200 geometric steps (move, quarter turn, mirror, scale,
// rotate), applied to single entities, to the array's own entities and to its cached extent.
// Each step knows per entity kind which points move and which angles, sizes, signs and alignment
// codes change with it.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cad/CadArray.h"
#include "cad/TextFrames.h"

namespace quor {

// One step. A new step is zero-filled, so the fields its kind does not use are 0.
struct tCadFunc {
    uint8_t kind = 0;  // 0 none, 1 move, 2 quarter turn, 3 mirror, 4 scale, 5 rotate
    uint8_t ccw = 0;   // quarter turn: 1 = by -pi/2, 0 = by +pi/2
    uint8_t axis = 0;  // mirror: 0 across the axis line, 1 across its perpendicular through (x, y)
    double x = 0, y = 0;  // move: distance; others: centre or axis point
    double cosa = 0, sina = 0;
    double fx = 0, fy = 0;
    double angle = 0;  // rotate: radians; mirror: axis direction in degrees (ccw from X)
    uint8_t keeptextsize = 0;
};

inline constexpr int16_t cMaxCadFuncs = 200;

// One level of the optional per-level lists: entities, extended records and blocks. The chain
// releases what they hold when it is destroyed (FreeCadEntData for the records, the blocks'
// drawings); nothing here fills them.
struct tCadLevelLists {
    std::vector<tCadRealEnt> ents;
    std::vector<tCadExtraEnt> extras;
    tCadBlockList blocks;
};
using tCadFuncs = std::array<tCadFunc, cMaxCadFuncs>;

inline constexpr uint8_t CF_NONE = 0, CF_MOVE = 1, CF_QUARTER = 2, CF_MIRROR = 3, CF_SCALE = 4, CF_ROTATE = 5;

// w := w + d, then one correction into 0..2pi each way.
void AddAngleNorm(double& w, double d);
// An angle (radians) from a file less its whole turns, so that turning by it takes a few quarter
// turns at most; false (angle untouched) when it is not finite.
bool DropWholeTurns(double& angle);
// Below 1 in either magnitude the smaller factor, otherwise the larger; fy on equal magnitudes.
double ChooseScaleFactor(double fx, double fy);

class tUtilCompCad : public tCadArray {
public:
    explicit tUtilCompCad(const std::string& name);  // Init
    ~tUtilCompCad() override;
    // InitCopy: a clone of source's drawing, rebuildpolyinfo copied when source has a chain, no steps.
    tUtilCompCad(CloneTag, const tCadArray& source);

    // Empties the chain (not the drawing).
    void ClearFuncs() { funccount = 0; }
    void SetDefaults();

    void AddMove(bool append, double dx, double dy);
    void AddQuarterTurn(bool append, bool ccw, double cx, double cy);
    void AddMirror(bool append, uint8_t axis, double x, double y, double angleDeg);
    void AddScale(bool append, bool keeptextsize, double fx, double fy, double cx, double cy);
    void AddRotate(bool append, double tol, double angle, double cx, double cy);

    // All steps in order on one entity, in place.
    void ApplyTransformChain(tCadRealEnt& h, tCadExtraEnt& e) const;
    void ApplyToEnt(int32_t n);
    // Every entity of the own drawing; the extent stays valid (transformed) unless a rotate step.
    void ApplyToEnts();

    // n = 0: n := funccount and all slots are copied; otherwise the steps go to n + 1.. .
    void GetFuncs(int16_t& n, tCadFuncs& buffer) const;
    void SetFuncs(int16_t n, const tCadFuncs& buffer);

    int16_t FuncCount() const { return funccount; }
    const tCadFunc& Func(int16_t i) const { return funcs[static_cast<std::size_t>(i - 1)]; }

    // Levels 1 to 3; absent unless a caller creates them.
    std::array<std::unique_ptr<tCadLevelLists>, 3> levels;
    bool rebuildpolyinfo = false;
    bool keepms = false;
    bool uprighttexts = true;

private:
    tCadFunc* AddStep(bool append, uint8_t kind);
    void ApplyStep(const tCadFunc& f, tCadRealEnt& h, tCadExtraEnt& e) const;
    void ApplyExtended(const tCadFunc& f, tCadRealEnt& h, tCadExtraEnt& e) const;
    void ReorientText(tCadExtraEnt& e) const;

    int16_t funccount = 0;
    tCadFuncs funcs{};
};

}  // namespace quor
