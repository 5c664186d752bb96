#pragma once
// Simplification status and elevation entities (ex kinds 14, 15 and 16): the records themselves
// are in CAD.Definitions.h; this unit holds their exceptions, the enumeration helper of the
// simplifier kind and the start-up size check.
#include <cstdint>
#include <string>

#include "base/Exception.h"
#include "cad/CAD.Definitions.h"

namespace quor {

class EElevationError : public Exception {
public:
    using Exception::Exception;
};
class EInvalidElevationEntityError : public EElevationError {
public:
    using EElevationError::EElevationError;
};

// TEnumGen<TDrawingSimplifierEnum>.
struct TDrawingSimplifierEnumGen {
    // The value's name; an Exception "TEnumGen: Index not in Enum-range!" outside 0..1.
    static std::string ToString(int32_t index);
    // The value whose name equals text regardless of case; -1 when none does.
    static int32_t FromString(const std::string& text);
    static void ToSet(TDrawingSimplifierEnum value, int32_t& set);
    static int32_t ToInteger(int32_t set) { return set; }
};

// Start-up check of the elevation units: both records fit the extended record.
void InitializeCadElevations();

}  // namespace quor
