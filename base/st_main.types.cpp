/*
 * Builds display text from a colour record: its details decoded and joined, and the number read
 * out of its name.
 */
#include "base/st_main.types.h"

#include <cmath>

#include "base/Basics.CodeTables.h"
#include "base/Conversions.h"

namespace quor {

std::string tStOberflaechenFarbe::GetDetailsAsString() const {
    std::string result;
    const float dicke = Dicke;
    // A thickness less than 0.00001 from zero counts as not given and adds no text.
    if (std::fabs(dicke) >= 0.00001f) result = FloatToDisplayStr(double(dicke), 1, 1) + " µm";
    result = JoinWithSeparator(result, DecodeFileTextOem(Glanzgrad.View()), ", ");
    return JoinWithSeparator(result, DecodeFileTextOem(PulverID.View()), ", ");
}

bool tStOberflaechenFarbe::GetRALColor(std::string& aRALColor) const {
    aRALColor.clear();
    const std::string name = Bezeichnung.Str();
    std::string upper = name;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = char(c - 32);  // byte-wise, so positions stay those of name
    const auto pos = upper.find("RAL");
    if (pos == std::string::npos) return false;
    // For "Ral 9016" the hit is at 0, the rest trims to "9016" and the result is "9016".
    const std::string rest = TrimAndCollapseSpaces(std::string_view(name).substr(pos + 3));
    int32_t value = 0;
    if (rest.empty() || !TryValInt(rest, value)) return false;
    aRALColor = CardinalToStr(uint32_t(value));
    return true;
}

}  // namespace quor
