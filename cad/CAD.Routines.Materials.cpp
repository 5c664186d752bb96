// The parts of the entity helpers that meet the settings layer: material displays of polygons
// (through the settings' material display hook) and the start-up that installs the hooks. Apart
// from CAD.Routines.cpp so that readers of drawings do not bring in the settings layer.
#include "cad/CAD.Routines.h"
#include "xml/yqxml.h"

namespace quor {

namespace {

// Fallback display of one material; factor ends up as filldist, which GetPolyFillDist multiplies
// by the polygon's own distance.
struct tBuiltInDisplay {
    int32_t Farbe, Fuellung;
    float factor;
};

// Codes without an entry, such as 41 or 67, get zeros throughout.
tBuiltInDisplay BuiltInDisplay(int32_t code) {
    switch (code) {
        case 29: return {2, 0, 0};
        case 30: return {11, 0, 0};
        case 31: case 53: return {8, 0, 0};
        case 32: case 50: case 51: case 52: return {10, 7, 1.5f};
        case 33: case 63: case 64: case 65: case 66: return {10, 7, 2.5f};
        case 34: case 35: case 43: return {13, 0, 0};
        case 36: return {11, 3, 5.0f};
        case 37: return {13, 3, 3.0f};
        case 38: return {12, 7, 2.0f};
        case 39: return {14, 18, 15.0f};
        case 40: return {10, 10, 1.5f};
        case 68: return {15, 0, 0};
        default:
            if (code >= 54 && code <= 62) return {13, 0, 0};
            return {0, 0, 0};
    }
}

bool IsPolygon(const tCadRealEnt& h, const tCadExtraEnt& e) { return h.typ == CAD_EXTENDED && e.typ == EX_POLYGON; }

}  // namespace

// Asks the hook first, unless noHook is set or no hook is installed. If the answer is not marked
// valid, codes 29..68 get colour, fill and distance from the built-in table; valid itself stays
// false, so callers cannot read it as "display found".
void GetMaterialDarstellung(int32_t code, bool noHook, TMaterialDarstellung& display) {
    display = TMaterialDarstellung{};
    if (!noHook && MaterialDisplayHook) display = MaterialDisplayHook(code);
    if (!display.valid && code >= 29 && code <= 68) {
        const auto b = BuiltInDisplay(code);
        display.Farbe = b.Farbe;
        display.Fuellung = b.Fuellung;
        display.filldist = b.factor;
    }
}

double GetPolyFillDist(const tCadExtraEnt& e) {
    if (!IsMaterialCode(e.polygon.filltype)) return e.polygon.filldist;
    TMaterialDarstellung d;
    GetMaterialDarstellung(e.polygon.filltype, false, d);
    // For a material the polygon's distance acts as a multiplier: with the built-in display of
    // code 32, a distance of 2 gives 2 * 1.5 = 3.
    return e.polygon.filldist * d.filldist;
}

int16_t GetPolyFillCode(const tCadExtraEnt& e) {
    if (!IsMaterialCode(e.polygon.filltype)) return e.polygon.filltype;
    TMaterialDarstellung d;
    GetMaterialDarstellung(e.polygon.filltype, false, d);
    return static_cast<int16_t>(d.Fuellung);
}

int32_t GetPolyFillColour(const tCadExtraEnt& e) {
    const int32_t code = e.polygon.filltype;
    if (IsMaterialCode(code)) {
        // A colour set on the entity through SetEntColour takes precedence over the material's
        // display.
        if (e.polygon.systemcolset) return e.polygon.systemcol;
        TMaterialDarstellung d;
        GetMaterialDarstellung(code, false, d);
        return d.Farbe;
    }
    // IsMaterialCode leaves 29 out, so it is handled apart: its colour comes from the display and
    // systemcolset is not consulted.
    if (code == 29) {
        TMaterialDarstellung d;
        GetMaterialDarstellung(code, false, d);
        return d.Farbe;
    }
    return e.col;
}

int32_t GetCadEntDrawColor(const tCadRealEnt& h, const tCadExtraEnt& e) {
    // Polygons are drawn in their fill colour, everything else in the header's colour.
    return IsPolygon(h, e) ? GetPolyFillColour(e) : h.col;
}

// Replaces whatever both hooks held before. The pattern hook lets the settings layer reach
// GetPatternIndex without calling it directly.
void InitializeCadRoutines() {
    CadTextHook = [](int32_t, int32_t, std::string& text) { text.clear(); };
    LinePatternIndexHook = [](int32_t mask) { return static_cast<int32_t>(GetPatternIndex(mask)); };
}

}  // namespace quor
