#pragma once
// The interface through which the version-control logs see a record master-data file. The file
// object implements it without reference counting: its owner frees it.
#include <cstdint>
#include <string>
#include <vector>

#include "base/StammBaseTypes.h"
#include "base/System.h"
#include "database/st_vcs.types.h"

namespace quor {

class IStammFile : public virtual IInterface {
public:
    static constexpr TGUID IID = "{C5ED959D-42C7-4BC5-933C-3CAE716C84E3}"_guid;
    virtual std::string GetVCSName() = 0;
    virtual std::string GetItemName() = 0;
    virtual int32_t GetRSize() = 0;
    virtual ShortString GetPrimary(const void* v) = 0;
    virtual std::string GetPrimaryAlias(const void* v) = 0;
    virtual std::string GetPrimaryMime(const void* v) = 0;
    virtual bool GetVCSRec(const void* v, tVCSRec& VCS) = 0;
    virtual ShortString GetHersteller(const void* v) = 0;
    virtual tStammFileTypeEnum GetStammFileType() = 0;
    virtual bool SupportsVCS() = 0;
    virtual void FillOldFormatExtensionsIntoList(std::vector<std::string>& aExtensionList) = 0;
};

}  // namespace quor
