/*
 * Parses, prints and orders GUIDs. Parse turns an empty TryParse result into an exception, and
 * ToString writes the braced form that TryParse reads back.
 */
#include "base/System.h"

#include <cstdio>
#include <cstring>

namespace quor {

TGUID TGUID::Parse(std::string_view s) {
    if (auto g = TryParse(s)) return *g;
    throw EInvalidOpException("'" + std::string(s) + "' is not a valid GUID");
}

std::string TGUID::ToString() const {
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  unsigned(D1), unsigned(D2), unsigned(D3), D4[0], D4[1], D4[2], D4[3], D4[4],
                  D4[5], D4[6], D4[7]);
    return buf;
}

std::strong_ordering TGUID::operator<=>(const TGUID& o) const {
    // Bytes decide, not numbers: on a little-endian machine D1 = 1 sorts after D1 = 0x100.
    int c = std::memcmp(this, &o, sizeof(TGUID));
    return c < 0 ? std::strong_ordering::less
           : c > 0 ? std::strong_ordering::greater
                   : std::strong_ordering::equal;
}

}  // namespace quor
