/*
 * Works on single drawing records, each a header (tCadRealEnt) that is paired with an extended
 * part (tCadExtraEnt) when its kind is CAD_EXTENDED. The functions keep no state between calls;
 * shared are only the constant pattern table and the text hook. Angles are in radians, and the
 * rotations turn clockwise for a positive angle when y points up, which the arc conversion depends
 * on. Material fills are recognised by IsMaterialCode, and that test steers border, colour and
 * visibility of polygons.
 */
#include "cad/CAD.Routines.h"

#include <cmath>
#include <cstring>

#include "base/Basics.CodeTables.h"
#include "base/Quor.Math.h"
#include "base/Basics.Routines.h"
#include "base/TextRoutines.h"
#include "base/winlog.h"

namespace quor {

// The position in this table is the pattern index that GetPatternIndex returns, so entries must
// not be reordered; index 3 is the solid line.
const std::array<uint32_t, 10> cLinePatterns = {0x041FFFFF, 0x07070707, 0x0000FFFF, 0xFFFFFFFF, 0x04107FFF,
                                                0x00FFFFFF, 0x44444444, 0xEEEEEEEE, 0x11111111, 0xAAAAAAAA};

// Empty until InitializeCadRoutines has run; calling an empty std::function throws
// std::bad_function_call.
tCadTextHook CadTextHook;

void InitCadEntDefault(tCadRealEnt& h) { InitCadEnt(h, 0, 3, 14); }

void InitCadEnt(tCadRealEnt& h, uint8_t kind, uint8_t pattern, uint8_t colour) {
    h = tCadRealEnt{};
    h.typ = kind;
    h.pat = pattern;
    h.col = colour;
}

void InitExtent(tCADRealHead& e) {
    e = tCADRealHead{};
    // The extent starts inside out, so that the first point taken in by minimum and maximum
    // replaces all four bounds.
    e.Min_X = e.Min_Y = cMaxExtent;
    e.Max_X = e.Max_Y = -cMaxExtent;
}

bool IsValidCadEnt(const tCadRealEnt& h) {
    // Only lines have their coordinates checked; every other kind passes.
    if (h.typ != CAD_LINE) return true;
    return TDoubleTools::IsANumber(h.p0.X) && TDoubleTools::IsANumber(h.p0.Y) && TDoubleTools::IsANumber(h.p1.X) &&
           TDoubleTools::IsANumber(h.p1.Y);
}

double Hypot2D(double a, double b) { return std::sqrt(a * a + b * b); }
double KoordDistance(const tKoord& p, const tKoord& q) { return Hypot2D(p.X - q.X, p.Y - q.Y); }

double DirectionAngle(double x, double y) {
    const double a = std::fabs(x), b = std::fabs(y);
    if (a + b == 0) return 0;
    // Dividing the smaller by the larger magnitude keeps the quotient within 0..1 and avoids a
    // division by zero. The result is the angle in the first quadrant, which the signs of x and y
    // then move: (-1, -1) gives 45, then -135, and finally 225 degrees.
    double t = a >= b ? std::atan(b / a) : cPi / 2 - std::atan(a / b);
    if (x < 0)
        t = y < 0 ? t - cPi : cPi - t;
    else if (y < 0)
        t = -t;
    double deg = t * 180 / cPi;
    if (deg < 0)
        deg += 360;
    else if (deg > 360)
        deg -= 360;
    // The way through degrees uses a rounded constant, so compare results with multiples of cPi
    // only with a tolerance.
    return deg * 0.0174532925199433;
}

// Flips y, so (0, 1) answers 270 degrees instead of 90.
double VectorAngleRad(double dx, double dy) { return DirectionAngle(dx, -dy); }

void SetKoordXY(tKoord& k, double x, double y) {
    k.X = x;
    k.Y = y;
}

void PolarKoord(const tKoord& centre, tKoord& p, double radius, double angle) {
    p.X = centre.X + radius * std::cos(angle);
    p.Y = centre.Y + radius * std::sin(angle);
}

void RotateKoordAboutCentre(double& x, double& y, double cx, double cy, double cosA, double sinA) {
    // Both differences are taken before x is overwritten. With cosA 0 and sinA 1, the point (1, 0)
    // turns about the origin to (0, -1).
    const double dx = x - cx, dy = y - cy;
    x = cx + dx * cosA + dy * sinA;
    y = cy - dx * sinA + dy * cosA;
}

void RotateKoordAbout(const tKoord& centre, const tKoord& p, tKoord& result, double angle) {
    // Distance and direction are computed before result is written, so result may be the same
    // object as p.
    const double d = KoordDistance(p, centre);
    const double phi = DirectionAngle(p.X - centre.X, p.Y - centre.Y) - angle;
    result.X = centre.X + d * std::cos(phi);
    result.Y = centre.Y + d * std::sin(phi);
}

double IntervalParam(double a, double b, double v) {
    // An interval of almost no width answers 0 instead of dividing by it. Values outside the
    // interval are not clamped: 25 in 10..20 gives 1.5.
    if (std::fabs(b - a) < 1e-5) return 0;
    return (v - a) / (b - a);
}

// Tries the angle as given and one full turn either way, and keeps the parameter closest to an end
// of the arc (0 or 1). In degrees, for an arc 350..370 and angle 5, the candidates are -17.25,
// -35.25 and 0.75, and 0.75 is returned.
double AngleParamOnArc(double start, double end, double angle) {
    auto dist = [](double t) { return std::min(std::fabs(t), std::fabs(t - 1)); };
    const double t0 = IntervalParam(start, end, angle);
    double t1 = IntervalParam(start, end, angle - 2 * cPi);
    const double t2 = IntervalParam(start, end, angle + 2 * cPi);
    const double d0 = dist(t0);
    double d1 = dist(t1);
    const double d2 = dist(t2);
    if (d2 < d1) {
        t1 = t2;
        d1 = d2;
    }
    return d0 < d1 ? t0 : t1;
}

// Turns an arc given by centre, start point and sweep into one given by radius and two angles. The
// kind changes with it, so a second call does nothing.
void ArcToAngleForm(tCadRealEnt& h) {
    if (h.typ != CAD_ARC) return;
    const tKoord centre = h.p0, start = h.p1;
    tKoord end;
    RotateKoordAbout(centre, start, end, h.winkel);
    const double radius = KoordDistance(centre, start);
    const double sweep = h.winkel;
    h.typ = CAD_ARC_ANGLES;
    double a1 = DirectionAngle(start.X - centre.X, start.Y - centre.Y);
    double a2 = DirectionAngle(end.X - centre.X, end.Y - centre.Y);
    h.r = radius;
    // A positive sweep runs clockwise, so its end becomes the first angle. Centre (0, 0), start
    // (1, 0) and a sweep of 90 degrees give 0 and 270, swapped 270 and 0, and after the next step
    // -90 and 0.
    if (sweep > 0) std::swap(a1, a2);
    // Keeps winkel at or below winkel2; winkel may become negative for this.
    if (a1 > a2) a1 -= 2 * cPi;
    h.winkel = a1;
    h.winkel2 = a2;
}

uint8_t GetPatternIndex(int32_t mask) {
    if (mask == -1) return 3;
    for (std::size_t i = 0; i < cLinePatterns.size(); ++i)
        if (static_cast<uint32_t>(mask) == cLinePatterns[i]) return static_cast<uint8_t>(i);
    DebugLog("GetCadEnt: unbekanntes Patternmuster: " + IntToHexDollar(mask) + " (solid used)", 0);
    return 3;
}

bool IsMaterialCode(int32_t code) {
    return (code >= 30 && code <= 40) || code == 43 || (code >= 50 && code <= 66) || code == 68;
}

namespace {

bool IsPolygon(const tCadRealEnt& h, const tCadExtraEnt& e) { return h.typ == CAD_EXTENDED && e.typ == EX_POLYGON; }

}  // namespace

uint8_t GetPolyOhneRand(const tCadExtraEnt& e) {
    // Material fills answer 0 whatever the polygon's own flag says.
    return IsMaterialCode(e.polygon.filltype) ? 0 : (e.polygon.ohnerand ? 1 : 0);
}

bool GetPolyRalFillColor(const tCadRealEnt& h, const tCadExtraEnt& e, uint32_t& colour) {
    // Cleared even on failure, so callers must go by the return value and not by the colour.
    colour = 0;
    if (!IsPolygon(h, e) || !e.polygon.fillralcolvalid) return false;
    colour = e.polygon.fillralcol;
    return true;
}

void SetEntColour(tCadRealEnt& h, tCadExtraEnt& e, uint8_t colour) {
    h.col = colour;
    if (h.typ != CAD_EXTENDED) return;
    e.col = colour;
    // Setting col alone would not show on a material polygon, because GetPolyFillColour looks at
    // systemcol before the material's display and never at col.
    if (e.typ == EX_POLYGON && IsMaterialCode(e.polygon.filltype)) {
        e.polygon.systemcolset = true;
        e.polygon.systemcol = colour;
    } else if (e.typ == EX_BLOCKREF) {
        e.blockref.blockcolvalid = true;
        e.blockref.blockcol = colour;
    }
}

void NormalizePolyPointKinds(const tCadRealEnt& h, tCadExtraEnt& e) {
    if (!IsPolygon(h, e) || !e.polygon.poly) return;
    // Edits the points in place: kinds 11 and 13 become 0, 12 and 14 become 3, and other kinds
    // stay as they are.
    for (auto& p : *e.polygon.poly) {
        if (p.Kind == 11 || p.Kind == 13)
            p.Kind = 0;
        else if (p.Kind == 3 || p.Kind == 12 || p.Kind == 14)
            p.Kind = 3;
    }
}

bool IsCadEntVisible(const tCadRealEnt& h, const tCadExtraEnt& e, const tLayerSet& shownLayers) {
    // Layers 0..6 are shown whatever the set contains; only from 7 on does it decide.
    if (h.layer >= 7 && !shownLayers.test(h.layer)) return false;
    if (IsPolygon(h, e) && (e.polygon.issystem || IsMaterialCode(e.polygon.filltype))) return true;
    if (h.typ == CAD_MARKER && h.vpnr != 1) return false;
    if (h.typ == CAD_EXTENDED) {
        if (e.typ == EX_DIMLINEAR || e.typ == EX_NAMEDTEXT || e.typ == EX_BIGTEXT || e.typ == EX_BLOCKREF) return false;
        if (e.typ == EX_TEXT && !e.text.txtspiegeln) return false;
    }
    return true;
}

bool IsCadEntVisibleDefault(const tCadRealEnt& h, const tCadExtraEnt& e) {
    tLayerSet s;
    for (int i = 0; i <= 6; ++i) s.set(static_cast<std::size_t>(i));
    return IsCadEntVisible(h, e, s);
}

bool IsCadEntVisibleOnLayer(const tCadRealEnt& h, const tCadExtraEnt& e, uint8_t layer) {
    // Just one layer is set, yet entities on layers 0..6 still pass the layer test.
    tLayerSet s;
    s.set(layer);
    return IsCadEntVisible(h, e, s);
}

namespace {

// Cuts every enclosure open...close out of text into parts, joined with "+".
void CutParts(std::string& text, const std::string& open, std::string& parts) {
    parts.clear();
    for (;;) {
        const auto c = text.find(open);
        const auto d = text.find('}');
        if (c == std::string::npos || d == std::string::npos || c >= d) break;
        const std::string part = text.substr(c + open.size(), d - c - open.size());
        parts = JoinWithSeparator(parts, part, "+");
        // Removing the enclosure with its closing brace lets the next search find the following
        // one.
        text.erase(c, d - c + 1);
    }
}

}  // namespace

// The "is" parts are cut from what the "mi" pass left over, and display is the rest:
// "120{mi5}{is7}" gives "120", "5" and "7".
void SplitEntText(const tCadExtraEnt& e, std::string& display, std::string& miParts, std::string& isParts) {
    display = DecodeFileText(e.dimension.bemastr.Str(), true, true);
    CutParts(display, "{mi", miParts);
    CutParts(display, "{is", isParts);
}

std::string GetEntTextMiParts(const tCadExtraEnt& e) {
    std::string d, mi, is;
    SplitEntText(e, d, mi, is);
    return mi;
}

std::string GetEntTextIsParts(const tCadExtraEnt& e) {
    std::string d, mi, is;
    SplitEntText(e, d, mi, is);
    return is;
}

std::string GetEntDisplayText(const tCadExtraEnt& e) {
    std::string d, mi, is;
    SplitEntText(e, d, mi, is);
    if (!e.dimension.NachkommaHoch) return d;
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0;
    while (i + 1 < d.size()) {
        // Only a separator right after a digit counts. It is dropped and each following digit gets
        // a caret, so "12,55" becomes "12^5^5"; a separator at the very end of the text stays.
        if ((d[i] == ',' || d[i] == '.') && i > 0 && isDigit(d[i - 1])) {
            d.erase(i, 1);
            while (i < d.size() && isDigit(d[i])) {
                d.insert(i, 1, '^');
                // Steps over the inserted caret and the digit behind it.
                i += 2;
            }
        } else {
            ++i;
        }
    }
    return d;
}

int16_t EncodeScaleFactor(double f) {
    // Enlargements are stored as positive hundredths, reductions as negative hundredths of the
    // reciprocal: 2 gives 200 and 0.5 gives -200.
    const double v = f < 1 ? -100 / f : f * 100;
    // Written as a negated range test so that NaN also answers 0, as does the infinity from a
    // factor of 0.
    if (!(v <= 32000 && v >= -32000)) return 0;
    return static_cast<int16_t>(std::nearbyint(v));
}

// Expects the signed factor itself, not hundredths: -2 gives 0.5. Zero, which EncodeScaleFactor
// returns for values out of range, reads as 1.
double DecodeScaleFactor(double x) {
    if (std::fabs(x) < 1e-5) return 1;
    if (x < 0) return -1 / x;
    return x;
}

}  // namespace quor
