/*
 * Turns an absolute project path into a folder relative to a base plus a project number, and turns
 * such a pair back into text. FromAbsFilepath fills the record; the two text methods and the
 * comparison read it, decoding the stored folder first and fetching the number through NumberOf.
 */
#include "masterdata/ObjektLocation.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "base/Basics.CodeTables.h"
#include "base/Conversions.h"

namespace quor {

namespace {
bool StartsWithText(std::string_view s, std::string_view prefix) {
    if (prefix.size() > s.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// The record is packed, so the number may lie at an address not aligned for int32_t; copying its
// bytes avoids an unaligned read.
int32_t NumberOf(const tObjektLocation& l) {
    int32_t n;
    std::memcpy(&n, reinterpret_cast<const uint8_t*>(&l) + offsetof(tObjektLocation, nr), sizeof n);
    return n;
}
}  // namespace

// With base "C:\Data", the path "C:\Data\North\OBJ00012" gives the folder "North" and number 12.
// An empty base, or a path that doesn't start with it (ignoring case), gives the empty location.
tObjektLocation tObjektLocation::FromAbsFilepath(const std::string& aBasePath, const std::string& aFqPath) {
    tObjektLocation r;
    if (aBasePath.empty() || !StartsWithText(aFqPath, aBasePath)) return r;
    std::string rest = aFqPath.substr(aBasePath.size());
    std::vector<std::string> parts;
    std::string cur;
    for (char c : rest) {
        if (c == '\\' || c == '/') {
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) parts.push_back(cur);
    std::string folder;
    int32_t nr = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i + 1 < parts.size()) {
            folder = JoinWithSeparator(folder, parts[i], "\\");
            continue;
        }
        // Only the last part can carry the number; without the prefix it counts as one more folder
        // and the number stays 0.
        const bool obj = StartsWithText(parts[i], "OBJ");
        nr = obj ? ValInt(parts[i].substr(3, 255)) : 0;
        if (nr == 0 && !obj) folder = JoinWithSeparator(folder, parts[i], "\\");
    }
    r.path8 = ShortString(folder);
    r.nr = nr;
    return r;
}

std::string tObjektLocation::ToString() const {
    return DecodeFileText(path8.View(), true, true) + LongToStr(NumberOf(*this));
}

std::string tObjektLocation::ToObjString() const {
    std::string obj = "OBJ" + IntToStrZero(NumberOf(*this), 5);
    std::string path = DecodeFileText(path8.View(), true, true);
    return path.empty() ? obj : path + "\\" + obj;
}

bool operator==(const tObjektLocation& a, const tObjektLocation& b) {
    std::string pa = DecodeFileText(a.path8.View(), true, true), pb = DecodeFileText(b.path8.View(), true, true);
    // With equal lengths the prefix test covers the whole text, so folders compare without regard
    // to case.
    return pa.size() == pb.size() && StartsWithText(pa, pb) && NumberOf(a) == NumberOf(b);
}

}  // namespace quor
