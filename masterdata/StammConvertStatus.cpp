/*
 * Holds one process-wide provider behind a mutex and passes window creation and message handling
 * on to it, doing nothing when none is installed.
 */
#include "masterdata/StammConvertStatus.h"

#include <mutex>

namespace quor {

namespace {
std::mutex gProviderLock;
std::shared_ptr<IStammConvertStatusProvider> gProvider;
}  // namespace

void SetStammConvertStatusProvider(std::shared_ptr<IStammConvertStatusProvider> Provider) {
    std::lock_guard<std::mutex> g(gProviderLock);
    gProvider = std::move(Provider);
}

std::shared_ptr<IStammConvertStatusProvider> GetStammConvertStatusProvider() {
    std::lock_guard<std::mutex> g(gProviderLock);
    return gProvider;
}

std::unique_ptr<IStammConvertStatus> CreateStammConvertStatus() {
    // The local copy keeps the provider alive while it is called outside the lock.
    auto p = GetStammConvertStatusProvider();
    return p ? p->CreateConvertStatus() : nullptr;
}

void StammConvertProcessMessages() {
    if (auto p = GetStammConvertStatusProvider()) p->ProcessMessages();
}

}  // namespace quor
