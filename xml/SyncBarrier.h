#pragma once
// A scoped lock held through an interface reference: the lock is taken when the barrier is
// created and released when the last reference goes.

#include <memory>
#include <mutex>

#include "base/System.h"

namespace quor {

// Re-entrant on the thread that holds it.
using TCriticalSection = std::recursive_mutex;

class ISyncBarrier : public virtual IInterface {
public:
    static constexpr TGUID IID = "{EE177704-6E83-4399-889F-FA7DD32CE661}"_guid;
};

class tSyncBarrier : public ISyncBarrier {
public:
    // Takes aCriticalSection when it is not null; does not own it.
    explicit tSyncBarrier(TCriticalSection* aCriticalSection);
    ~tSyncBarrier() override;
    tSyncBarrier(const tSyncBarrier&) = delete;
    tSyncBarrier& operator=(const tSyncBarrier&) = delete;

    static std::shared_ptr<ISyncBarrier> Create(TCriticalSection* aCriticalSection);

private:
    TCriticalSection* fCriticalSection;
};

// The lock object of one settings file; owns its critical section.
class TXmlResourceBarrier {
public:
    TXmlResourceBarrier() = default;
    TXmlResourceBarrier(const TXmlResourceBarrier&) = delete;
    TXmlResourceBarrier& operator=(const TXmlResourceBarrier&) = delete;

    // Held until the caller drops the reference.
    std::shared_ptr<ISyncBarrier> Lock();

private:
    TCriticalSection fCriticalSection;
};

}  // namespace quor
