#pragma once
// Surface values (t1Oberfl): the type codes, their text forms, the predicates that classify a
// code and the order of two values.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/StammBaseTypes.h"

namespace quor {

// Type codes with a fixed meaning; 102 and above are supplier colours, above 10000 customer colours.
enum : int16_t {
    oa_None = 0, oa_Raw = 1, oa_EV1 = 2, oa_C34 = 3, oa_RAL = 4, oa_E2 = 5, oa_FreeText = 6, oa_Painted = 7,
    oa_Anodised = 8, oa_NCS = 9, oa_Keine = 14, oa_AsProject = 16, oa_Raw2 = 17, oa_Coater = 18,
    oa_Lamination = 19, oa_HardwareRAL = 53, oa_HardwarePaint = 74,
};

t1Oberfl EmptySurfaceColor();
t1Oberfl MakeSurfaceColor(int16_t aType, std::string_view aCode);
// "H:supplier:type:code", "RAL ", "NCS ", "P:", "A:"; true when a type resulted.
bool ParseColourCode(std::string_view aText, std::string& aSupplierKey, t1Oberfl& aValue);
// "type;code".
t1Oberfl ParseSurfaceValueText(std::string_view aText);

bool IsSupplierColorType(int32_t aArt);
bool IsCustomerColorType(int32_t aArt);
bool HasTextColorCode(const t1Oberfl& aValue);
bool IsCoaterOrLaminationColor(const t1Oberfl& aValue);
// The "H:" form of a supplier colour whose supplier exists (asked of the supplier facts).
bool IsSupplierColorText(std::string_view aText);

// -2, 0 or 2; equal surface values compare 0.
int16_t CompareSurfaceColour(const t1Oberfl& a, const t1Oberfl& b);

}  // namespace quor
