#pragma once
// The path provider's interface, resolved from the dependency-injection container.
#include <string>

#include "base/System.h"

namespace quor {

class IPathProvider : public virtual IInterface {
public:
    static constexpr TGUID IID = "{6A941342-1116-4B2C-B5B4-EF364E6F3E6A}"_guid;
    virtual void GetPathVorBase(std::string& Path) = 0;
    virtual void GetPathLocTmpOhne(const std::string& aPath, std::string& Path) = 0;
};

}  // namespace quor
