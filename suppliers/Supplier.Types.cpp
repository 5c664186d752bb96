/*
 * Turns the small supplier codes into translated display texts and converts decimal numbers to and
 * from text. The numeric value of a body or gasket enumerator is used directly as the row index,
 * so the rows must stay in the order of the enumerators; surface codes are shifted by one.
 */
#include "suppliers/Supplier.Types.h"

#include <array>
#include <span>

#include "base/Conversions.h"
#include "base/TextRoutines.h"
#include "xml/translation/LanguageTr.h"

namespace quor {

namespace {

struct tTextEntry {
    const char* Source;
    int32_t Group;
    int32_t Id;
};

constexpr std::array<tTextEntry, 12> kBodyTexts{{
    {"Ohne", 99, 20331},        {"Weiß", 99, 210665},      {"Creme", 99, 210666},
    {"Braun", 99, 210667},      {"Ocker/Lehm", 99, 210668}, {"Beige", 99, 210669},
    {"Karamell", 99, 210670},   {"Grau", 99, 210671},       {"Recyclat", 99, 210672},
    {"Bunt/beliebig", 99, 210673}, {"Schwarz", 99, 210674}, {"Sonderrezeptur", 99, 210675},
}};

constexpr std::array<tTextEntry, 8> kGasketTexts{{
    {"Ohne", 99, 20331},      {"Schwarz", 99, 209180},   {"Grau", 99, 209181},
    {"Braun", 99, 209407},    {"Cremeweiß", 99, 209183}, {"Weiß", 99, 209184},
    {"Bürstendichtung", 99, 209185}, {"Ocker", 5, 45880},
}};

// Codes 1 to 5.
constexpr std::array<tTextEntry, 5> kSurfaceTypeTexts{{
    {"Bürstenstruktur", 99, 209840}, {"Glatt", 99, 209841}, {"Holzstruktur", 99, 209842},
    {"Sandstruktur", 99, 209843},    {"Uni", 99, 209844},
}};

// Catches stored bytes that lie beyond the table: a TBody of 12 meets 12 rows, 0 to 11, and gives
// an empty text.
std::string TextAt(std::span<const tTextEntry> aTable, std::size_t aIndex) {
    if (aIndex >= aTable.size()) return {};
    const auto& e = aTable[aIndex];
    return TranslateText(e.Source, e.Group, e.Id);
}

}  // namespace

std::string SupplierDecimalToText(double aValue, int16_t aDecimals) {
    std::string s;
    FloatToDisplayStrTrim(0, aDecimals, false, s, 0, aValue);
    return TrimSpaces(s);
}

double SupplierTextToDecimal(std::string_view aText) { return ValDouble(aText); }

std::string BodyToText(TBody aBody) { return TextAt(kBodyTexts, static_cast<std::size_t>(aBody)); }

std::string GasketToText(TGasket aGasket) { return TextAt(kGasketTexts, static_cast<std::size_t>(aGasket)); }

// Codes start at 1 but rows at 0: code 1 reads row 0, "Bürstenstruktur", code 5 reads row 4,
// "Uni", and code 6 ends outside the table.
std::string SurfaceTypeToText(uint8_t aCode) {
    if (aCode == 0) return {};
    return TextAt(kSurfaceTypeTexts, static_cast<std::size_t>(aCode) - 1);
}

}  // namespace quor
