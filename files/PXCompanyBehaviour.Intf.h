#pragma once
// Company folders for the company-aware path functions. A host registers an implementation in
// the dependency-injection container; these programs register none.
#include <cstdint>
#include <string>

#include "base/System.h"

namespace quor {

class IPXCompanyBehaviour : public virtual IInterface {
public:
    static constexpr TGUID IID = "{D0D0B193-0368-4D0E-9B3C-97D361E6757F}"_guid;
    // The four folder operations the path provider calls (the 4th to 7th of the interface).
    virtual void GetCompanyDataPath4(int32_t CompanyNr, std::string& Path) = 0;
    virtual void GetCompanyDataPath5(int32_t CompanyNr, std::string& Path) = 0;
    virtual void GetCompanyDataPath6(int32_t CompanyNr, std::string& Path) = 0;
    virtual void GetCompanyDataPath7(int32_t CompanyNr, std::string& Path) = 0;
};

}  // namespace quor
