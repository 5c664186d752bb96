#pragma once
// The record master-file interface lives with the version-control logs that take it.
#include "database/st_baseIF.h"

#include <memory>

#include "base/System.h"
#include "database/st_vcs.types.h"

namespace quor {

// One entry of a fixed-record master file in memory: its record and the lists kept beside it.
class IStammEntry : public virtual IInterface {
public:
    static constexpr TGUID IID = "{7D686AD0-45A5-4891-994A-07B594BE33AC}"_guid;
    virtual void SetRecord(const void* rec) = 0;
    virtual void GetRecord(void* rec) = 0;
    virtual std::shared_ptr<IStammEntry> clone() = 0;
    virtual void assign(IStammEntry& srcEntry) = 0;
    virtual void Clear() = 0;
    virtual bool equals(IStammEntry& otherEntry) = 0;
    virtual TObject* getSelfAsObject() = 0;
    virtual void SetVCSRec(const tVCSRec& aVCSRec) = 0;
    virtual bool GetVCSRec(tVCSRec& aVCSRec) = 0;
};

}  // namespace quor
