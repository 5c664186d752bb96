#pragma once
// The small enumerations of the supplier data (stored in one byte, written to XML as their
// ordinal) and the display texts of base-body colours, gasket colours and surface structures.
#include <cstdint>
#include <string>
#include <string_view>

namespace quor {

enum class TArticleNumberDisplayOption : uint8_t {
    AccessoriesWithColorNumber = 0, EverythingWithMainNumber = 1, EverythingWithColorNumber = 2
};
enum class TMaterialGroupsDescription : uint8_t { Material = 0, Verbund = 1, Ohne = 2 };
enum class TUseOrderNumberReplacement : uint8_t { em_none = 0, em_ForAll = 1, em_OnlyZarq = 2 };
// notFound: the attribute was not read.
enum class TIsIndependentState : uint8_t { notFound = 0, isTrue = 1, isFalse = 2 };
enum class TNumberOfSelections : uint8_t { ns_SingleSelection = 0, ns_MultiSelection = 1 };

enum class TBody : uint8_t {
    Without = 0, White, Creme, Brown, OchreClay, Beige, Caramel, Grey, Recyclate, MulticolouredArbitrary, Black,
    SpecialRecipe
};
enum class TGasket : uint8_t { Without = 0, Black, Grey, Brown, Cremewhite, White, BrushSeal, Ocker };

// Decimal numbers of the supplier files: written with the locale's decimal separator, at most
// aDecimals decimals, trailing zeros and a bare separator dropped; read with "," or "." (0 for
// text that does not convert).
std::string SupplierDecimalToText(double aValue, int16_t aDecimals);
double SupplierTextToDecimal(std::string_view aText);

// Translated texts; a value outside the table gives an empty text.
std::string BodyToText(TBody aBody);
std::string GasketToText(TGasket aGasket);
// The surface structure code of a lamination colour; 0 has no text.
std::string SurfaceTypeToText(uint8_t aCode);

}  // namespace quor
