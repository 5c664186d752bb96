#pragma once
// Marks the files that belong to an aggregated master file, and the view of the aggregated file
// on its members.
#include <vector>

#include "base/System.h"

namespace quor {

class tStammFile;
class IStammXmlFile;

// No operations: a file that implements it is a member of an aggregated master file.
class IAggregatedSubFile : public virtual IInterface {
public:
    static constexpr TGUID IID = "{70C8F7FA-3532-4CB4-BC39-01D82F18077A}"_guid;
};

class IAggregatedStammFile : public virtual IInterface {
public:
    static constexpr TGUID IID = "{5B99687A-17B9-40DC-BE6A-2944DC7F84E1}"_guid;
    virtual std::vector<tStammFile*>& GetAggregatedStammFileList() = 0;
    virtual std::vector<IStammXmlFile*>& GetAggregatedStammXmlFileList() = 0;
};

}  // namespace quor
