#pragma once
// The "C" locale as an object, for the C library's conversions that take one (strtod_l and the
// like): the framework's number texts never follow the process locale, which the program owns.
#include <locale.h>

namespace quor {

inline locale_t CNumericLocale() {
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

}  // namespace quor
