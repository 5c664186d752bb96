#pragma once
// The place of one project folder ("OBJ" + number of at least five digits): the folder holding
// it, relative to a base folder, and the project number. Stored byte for byte (260 bytes) in
// the network user registry; the stored folder text separates its parts with "\".
#include <cstdint>
#include <string>

#include "base/TextRoutines.h"

namespace quor {

#pragma pack(push, 1)
struct tObjektLocation {
    ShortString path8;  // UTF-8
    int32_t nr = 0;

    static tObjektLocation Empty() { return {}; }
    // Both "\" and "/" separate the parts of the given paths.
    static tObjektLocation FromAbsFilepath(const std::string& aBasePath, const std::string& aFqPath);
    std::string ToString() const;
    std::string ToObjString() const;
    friend bool operator==(const tObjektLocation& a, const tObjektLocation& b);
    friend bool operator!=(const tObjektLocation& a, const tObjektLocation& b) { return !(a == b); }
};
#pragma pack(pop)
static_assert(sizeof(tObjektLocation) == 260);

}  // namespace quor
