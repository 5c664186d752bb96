#pragma once
// Helpers on single drawing records: building and validating headers, plane geometry on tKoord,
// the line-pattern table, material fills of polygons, entity colours, the shown-layer test, the
// parts of dimension texts and the scale-factor encoding.
#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <string>

#include "cad/CAD.Definitions.h"
#include "xml/yqxml.types.h"

namespace quor {

inline constexpr double cMaxExtent = 1.7976931348623157e308;
inline constexpr double cPi = 3.14159265358979323846;

// Layers 0..255; bit i set: layer i is shown.
using tLayerSet = std::bitset<256>;

// The ten line patterns (a set bit draws).
extern const std::array<uint32_t, 10> cLinePatterns;

// Headers and extents.
void InitCadEntDefault(tCadRealEnt& h);
void InitCadEnt(tCadRealEnt& h, uint8_t kind, uint8_t pattern, uint8_t colour);
void InitExtent(tCADRealHead& e);
bool IsValidCadEnt(const tCadRealEnt& h);
void ArcToAngleForm(tCadRealEnt& h);

// Plane geometry.
double Hypot2D(double a, double b);
double KoordDistance(const tKoord& p, const tKoord& q);
// Direction of the vector (x, y) in 0..2pi, through degrees; 0 for the zero vector.
double DirectionAngle(double x, double y);
double VectorAngleRad(double dx, double dy);  // direction of (dx, -dy)
void SetKoordXY(tKoord& k, double x, double y);
void PolarKoord(const tKoord& centre, tKoord& p, double radius, double angle);
void RotateKoordAboutCentre(double& x, double& y, double cx, double cy, double cosA, double sinA);
void RotateKoordAbout(const tKoord& centre, const tKoord& p, tKoord& result, double angle);
double IntervalParam(double a, double b, double v);
double AngleParamOnArc(double start, double end, double angle);

// Patterns. An unknown mask answers 3 (solid) with a debug-log line: masks come from settings and
// files.
uint8_t GetPatternIndex(int32_t mask);

// Material fills of polygons.
bool IsMaterialCode(int32_t code);  // 30..40, 43, 50..66, 68
void GetMaterialDarstellung(int32_t code, bool noHook, TMaterialDarstellung& display);
double GetPolyFillDist(const tCadExtraEnt& e);
int16_t GetPolyFillCode(const tCadExtraEnt& e);
int32_t GetPolyFillColour(const tCadExtraEnt& e);
uint8_t GetPolyOhneRand(const tCadExtraEnt& e);
int32_t GetCadEntDrawColor(const tCadRealEnt& h, const tCadExtraEnt& e);
bool GetPolyRalFillColor(const tCadRealEnt& h, const tCadExtraEnt& e, uint32_t& colour);
void SetEntColour(tCadRealEnt& h, tCadExtraEnt& e, uint8_t colour);
void NormalizePolyPointKinds(const tCadRealEnt& h, tCadExtraEnt& e);

// Shown layers.
bool IsCadEntVisible(const tCadRealEnt& h, const tCadExtraEnt& e, const tLayerSet& shownLayers);
bool IsCadEntVisibleDefault(const tCadRealEnt& h, const tCadExtraEnt& e);
bool IsCadEntVisibleOnLayer(const tCadRealEnt& h, const tCadExtraEnt& e, uint8_t layer);

// Dimension texts: "{mi...}" and "{is...}" parts.
void SplitEntText(const tCadExtraEnt& e, std::string& display, std::string& miParts, std::string& isParts);
std::string GetEntTextMiParts(const tCadExtraEnt& e);
std::string GetEntTextIsParts(const tCadExtraEnt& e);
std::string GetEntDisplayText(const tCadExtraEnt& e);

// Scale factors of `ms`.
int16_t EncodeScaleFactor(double f);
double DecodeScaleFactor(double x);

// The text hook (two arguments, var text); the unit's start-up installs one that answers empty.
using tCadTextHook = std::function<void(int32_t a, int32_t b, std::string& text)>;
extern tCadTextHook CadTextHook;

// Start-up of the drawing model's helpers: installs the text hook and the settings layer's
// line-pattern hook.
void InitializeCadRoutines();

}  // namespace quor
