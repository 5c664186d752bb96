#pragma once
// Fixed values of the supplier and colour data that nothing in the master data assigns. They are
// defined here once; every unit that needs one takes it from here.
#include <array>
#include <string_view>

#include "base/Basics.CodeTables.h"
#include "base/System.h"

namespace quor {

// The display key of the supplier-independent supplier (stored as three bytes of value 255); the
// same word that the file-text decoder shows for those bytes.
inline constexpr std::string_view cIndependentSupplierDisplayKey = cFileTextSupplierKey;
// The stored form of that key.
inline constexpr std::string_view cIndependentSupplierKey = "\xFF\xFF\xFF";

// Lamination colours (type 19) that stand for "the same as the base element" and "the same as the
// position". Chosen for this system; a lamination selection never carries these as its ID.
inline constexpr TGUID cLaminationBaseElementMarker = "{A8C56CFC-BAC6-4035-9414-442908CB3E30}"_guid;
inline constexpr TGUID cLaminationPositionMarker = "{0D9D39AA-0BFD-4A16-8478-DF13B2E08B1C}"_guid;

// Kinds of the extras of a lamination-colour selection. Chosen for this system: the selections
// that resolve to supplier sub-colours carry exactly these kinds.
inline constexpr TGUID cExtraKindDecorInside = "{17603D47-D632-4239-AF1E-85D752B511D2}"_guid;
inline constexpr TGUID cExtraKindDecorOutside = "{B94D3B31-DF85-49CC-91D2-DA672D87F1EC}"_guid;
inline constexpr TGUID cExtraKindBody = "{27EA74A2-0D0D-4027-A2E8-68FFED989DC0}"_guid;
inline constexpr TGUID cExtraKindGasket = "{C452C2FB-6FAD-4223-B499-2BADA4F7BDC5}"_guid;
// The extra whose value is a surface value in text form ("type;code").
inline constexpr TGUID cExtraKindSurfaceText = "{3D48465B-37A7-4185-A4CC-81F3DC178DEA}"_guid;

// The supplier whose colour texts drop a colour text that a code prefix already names (the built-in
// suppression table). Chosen for this system.
inline constexpr std::string_view cSuppressionTableSupplierKey = "SCT";

// Supplier keys that no company may use, compared with the upper-cased key: the names the file
// system reserves and the two placeholder keys of empty and test data. Chosen for this system.
inline constexpr std::array<std::string_view, 6> cAlwaysExcludedSupplierKeys = {"CON", "PRN", "AUX", "NUL", "XX", "TST"};

}  // namespace quor
