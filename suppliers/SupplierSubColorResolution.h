#pragma once
// Maps surface values to supplier sub-colours: a typed supplier colour by its sub-colour name,
// and a lamination colour (a coater-colour selection with body, gasket and decor extras) to the
// supplier's colour-combination sub-colour with the same parts.
#include <cstdint>
#include <string>

#include "base/StammBaseTypes.h"
#include "suppliers/SupplierSubColor.h"

namespace quor {

bool ResolveSupplierSubColor(const std::string& aSupplierKey, t1Oberfl& aValue);
// False for an unknown selection; a missing supplier raises the supplier file's not-found error.
bool FindLaminationSubColor(const TGUID& aLaminationColor, const std::string& aSupplierKey, ISupplierSubColor& aSub);
// Falls back to the first sub-colour of colour 1001; false when that colour has none or is only a
// customer colour. A missing supplier raises the supplier file's not-found error.
bool FindSupplierSubColorByNumbers(const TGUID& aBody, int32_t aDecorInside, int32_t aDecorOutside, bool aCheckBody,
                                   ISupplierSubColor& aSub, const std::string& aSupplierKey, const TGUID& aGasket);
// As FindLaminationSubColor, errors included.
bool GetLaminationSubColorNumber(const TGUID& aLaminationColor, const std::string& aSupplierKey, int16_t& aNumber);

}  // namespace quor
