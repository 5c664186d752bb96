#pragma once
// What a cache of directory listings knows of a master file and of its local copy, so that many
// files can be checked against their local copies without asking the share for each one.
#include <cstdint>
#include <string>

#include "base/System.h"

namespace quor {

struct TLocalStammFileCacheEntry {
    std::string FileName;   // without directory
    std::string Directory;  // with a trailing delimiter
    int32_t Time = 0;       // packed DOS date-time
    int64_t Size = 0;
};

class ILocalStammFileCache : public virtual IInterface {
public:
    static constexpr TGUID IID = "{C00AE9B8-7391-4E89-BB18-FF0B23AA1A71}"_guid;
    // The entry of FileName in Directory; false when the cache knows no such file.
    virtual bool FindEntry(const std::string& Directory, const std::string& FileName,
                           TLocalStammFileCacheEntry& Entry) = 0;
};

}  // namespace quor
