#pragma once
// The base of the sub-entry files that hang off the article file.
#include <string>

#include "masterdata/st_base.aggregatedstammfileIF.h"
#include "masterdata/st_base.h"

namespace quor {

class TSubEntryFile : public tStammFile, public IAggregatedSubFile {
public:
    using tStammFile::tStammFile;
    std::string ClassName() const override { return "TSubEntryFile"; }
    // Base: key searches return the first of several records with equal keys; answers null.
    // A sub-entry file searches the first sub-entry of the article key aKfmKey after calling it.
    virtual void* FindFirstEnt(const std::string& aKfmKey, bool aFatalErrorIfNotFound);
};

}  // namespace quor
