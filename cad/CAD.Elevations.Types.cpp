/*
 * Decides when simplifier versions, cutting lines and elevation entities count as equal, valid or
 * final, and checks their size at start-up. Versions and cutting lines compare with a tolerance of
 * 1e-5, and the validity test of a cross section relies on that to recognise an empty cutting
 * line. Both IsValid methods collect their conditions in one flag and either return it or throw
 * EInvalidElevationEntityError, as the caller chooses.
 */
#include "cad/CAD.Elevations.Types.h"

#include <cmath>

#include <algorithm>

#include "base/Basics.Routines.h"
#include "base/Quor.Math.h"
#include "cad/CadFatal.h"
#include "xml/translation/LanguageTr.h"

namespace quor {

bool TSimplifierVersion::operator==(const TSimplifierVersion& o) const {
    return std::fabs(Version - o.Version) < 1e-5 && IsPreliminary == o.IsPreliminary &&
           SimplifierType == o.SimplifierType;
}

// A version of 0 is not final even when it is not marked preliminary.
bool TSimplifierVersion::IsFinal() const { return !IsPreliminary && TDoubleTools::GreaterThan(Version, 0); }

std::string TSimplifierVersion::ToString() const {
    std::string s = FloatToStrGeneral(Version, 15);
    if (IsPreliminary) s += " (preliminary)";
    // The kind goes through the enum helper by its ordinal, so a value outside 0..1 throws here
    // too.
    return s + " :: " + TDrawingSimplifierEnumGen::ToString(static_cast<int32_t>(SimplifierType));
}

std::string TDrawingSimplifierEnumGen::ToString(int32_t index) {
    switch (index) {
        case 0: return "None";
        case 1: return "Circulator";
        default: throw Exception("TEnumGen: Index not in Enum-range!");
    }
}

int32_t TDrawingSimplifierEnumGen::FromString(const std::string& text) {
    // The cast to unsigned char matters: std::tolower is undefined for negative char values, which
    // non-ASCII bytes can be.
    auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return s;
    };
    // The upper bound must grow together with the cases of ToString, which throws for an index it
    // does not know.
    for (int32_t i = 0; i <= 1; ++i)
        if (lower(ToString(i)) == lower(text)) return i;
    return -1;
}

void TDrawingSimplifierEnumGen::ToSet(TDrawingSimplifierEnum value, int32_t& set) {
    // Adds one bit and keeps the others, so the caller must initialise set; ordinal 1 sets the bit
    // of value 2.
    set |= 1 << static_cast<int>(value);
}

TCrossSectionCuttingLine TCrossSectionCuttingLine::Create(double startX, double startY, double endX, double endY) {
    return {TVector3D::Create(startX, startY, 0), TVector3D::Create(endX, endY, 0)};
}

TCrossSectionCuttingLine TCrossSectionCuttingLine::Create(const TVector3D& start, const TVector3D& end) {
    return {start, end};
}

double TCrossSectionCuttingLine::Length() const {
    // Measured in the plane: z is left out, as it is in the comparison below.
    return std::hypot(fEndPosition.x() - fStartPosition.x(), fEndPosition.y() - fStartPosition.y());
}

bool TCrossSectionCuttingLine::operator==(const TCrossSectionCuttingLine& o) const {
    auto eq = [](double a, double b) { return std::fabs(a - b) < 1e-5; };
    // Start is compared with start and end with end, so the same line drawn backwards is not
    // equal.
    return eq(fStartPosition.x(), o.fStartPosition.x()) && eq(fStartPosition.y(), o.fStartPosition.y()) &&
           eq(fEndPosition.x(), o.fEndPosition.x()) && eq(fEndPosition.y(), o.fEndPosition.y());
}

bool TCADElevationEntity::IsValid(bool raise) const {
    // The system may be empty only for curtain walls and frameworks. A scale of 0 passes, a
    // negative one does not.
    const bool ok = !fElevationGUID.IsEmpty() && !fVersionGUID.IsEmpty() && !fProjectGUID.IsEmpty() && !fName.Empty() &&
                    (!fSystem.Empty() || fSystemType == TElevationType::CurtainWall ||
                     fSystemType == TElevationType::Framework) &&
                    !(fScale < 0);
    if (!ok && raise) throw EInvalidElevationEntityError(TranslateText("Ungültige Position", 99, 204049));
    return ok;
}

bool TCADElevationCrossSectionEntity::IsValid(bool raise) const {
    // The elevation entity's GUID is required only when the section is connected to one.
    const bool ok = !fGUID.IsEmpty() && !fElevationGUID.IsEmpty() && !fVersionGUID.IsEmpty() &&
                    (!fIsConnectedWithElevationEntity || !fElevationEntityGUID.IsEmpty()) &&
                    fOrientation != TCADCrossSectionOrientation::Unknown &&
                    fViewInformation != TCADElevationViewInformation::Unknown &&
                    !(fCuttingLine == TCrossSectionCuttingLine::Empty()) && !fProjectGUID.IsEmpty() &&
                    !(fCuttingLineScale < 0);
    if (!ok && raise) throw EInvalidElevationEntityError(TranslateText("Ungültiger Positionsschnitt", 99, 204048));
    return ok;
}

void InitializeCadElevations() {
    // A record of exactly CadExtraEntSize still fits.
    if (TCADElevationEntity::SizeOf() > CadExtraEntSize)
        CadFatal("TCADElevationEntity too large!", std::to_string(TCADElevationEntity::SizeOf()));
    if (TCADElevationCrossSectionEntity::SizeOf() > CadExtraEntSize)
        CadFatal("TCADElevationCrossSectionEntity too large!",
                         std::to_string(TCADElevationCrossSectionEntity::SizeOf()));
}

}  // namespace quor
