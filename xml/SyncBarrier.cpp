/*
 * Holds a critical section locked while a shared barrier object lives; a barrier from Lock points
 * into its TXmlResourceBarrier, which must therefore outlive it.
 */
#include "xml/SyncBarrier.h"

namespace quor {

tSyncBarrier::tSyncBarrier(TCriticalSection* aCriticalSection) : fCriticalSection(aCriticalSection) {
    if (fCriticalSection) fCriticalSection->lock();
}

tSyncBarrier::~tSyncBarrier() {
    if (fCriticalSection) fCriticalSection->unlock();
}

std::shared_ptr<ISyncBarrier> tSyncBarrier::Create(TCriticalSection* aCriticalSection) {
    return std::make_shared<tSyncBarrier>(aCriticalSection);
}

std::shared_ptr<ISyncBarrier> TXmlResourceBarrier::Lock() { return tSyncBarrier::Create(&fCriticalSection); }

}  // namespace quor
