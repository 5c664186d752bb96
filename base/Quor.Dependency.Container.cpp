/*
 * Keeps a list of class registrations and turns a lookup by name and by interface or class into an
 * object. The chained setters fill in a registration. A resolve then picks one with
 * FindRegistration and calls its GetInstance, which asks the enabled predicate and either reuses
 * the singleton or goes to CreateObject. The setters write without a lock, so finish configuring a
 * registration before other threads resolve it.
 */
#include "base/Quor.Dependency.Container.h"

namespace quor {

TQuorDIContainer::TQuorDIRegistration::TQuorDIRegistration(PTypeInfo ATypeInfo)
    : FTypeInfo(ATypeInfo), FImplementingInterfaces(TList<TGUID>::Create()) {
    // Tested first because the next check reads Kind through this pointer.
    if (!ATypeInfo) throw EInsufficientRtti("ATypeInfo can`t be nil");
    if (ATypeInfo->Kind != TTypeKind::tkClass)
        throw EInvalidOpException("ATypeInfo must be kind of Class");
}

TQuorDIRegistration& TQuorDIContainer::TQuorDIRegistration::AsSingleton() {
    FType = TQuorDIRegistrationType::Singleton;
    return *this;
}

TQuorDIRegistration& TQuorDIContainer::TQuorDIRegistration::AsCustomCreate(TCustomConstructor AFunc) {
    FCustomConstructor = std::move(AFunc);
    return *this;
}

TQuorDIRegistration& TQuorDIContainer::TQuorDIRegistration::Enabled(TEnabledFunc aFunc) {
    FEnabled = std::move(aFunc);
    return *this;
}

TQuorDIRegistration& TQuorDIContainer::TQuorDIRegistration::SetName(const std::string& aName) {
    FName = aName;
    return *this;
}

bool TQuorDIContainer::TQuorDIRegistration::ImplementsInterface(const TGUID& aGuid) {
    return FImplementingInterfaces->Contains(aGuid);
}

std::shared_ptr<TObject> TQuorDIContainer::TQuorDIRegistration::CreateObject(
    const std::vector<TValue>& Args) {
    // A custom factory takes no parameters, so Args are dropped when one is set.
    if (FCustomConstructor) return FCustomConstructor();
    const TRttiMethod* ctor = GetConstructorMethod(FTypeInfo);
    return ctor ? ctor->Invoke(Args) : nullptr;
}

std::shared_ptr<TObject> TQuorDIContainer::TQuorDIRegistration::GetInstance(
    const std::vector<TValue>& Args) {
    // Asked on each call and ahead of the singleton, so a disabled registration yields null even
    // when its object already exists.
    if (FEnabled && !FEnabled()) return nullptr;
    if (FType != TQuorDIRegistrationType::Singleton) return CreateObject(Args);
    // Two threads resolving at once get the same object; a failed creation leaves it unset.
    std::lock_guard<std::recursive_mutex> guard(FSingletonLock);
    // For a singleton, Args matter only to the call that creates it.
    if (!FSingletonInstance) FSingletonInstance = CreateObject(Args);
    return FSingletonInstance;
}

TQuorDIContainer::TQuorDIContainer()
    : FRegistrations(TObjectList<TQuorDIRegistration>::Create(true)) {}

TQuorDIRegistration* TQuorDIContainer::FindRegistration(const std::string& Name, const TGUID& iid,
                                                        PTypeInfo type) {
    for (TQuorDIRegistration* registration : *FRegistrations) {
        // An empty name skips this filter, so named registrations are found too.
        if (!Name.empty() && Name != registration->Name()) continue;
        bool matches = type ? registration->RegisteredType() == type
                            : registration->ImplementsInterface(iid);
        if (matches) return registration;
    }
    return nullptr;
}

void TQuorDIContainer::UnregisterInterface(const TGUID& iid) {
    for (TQuorDIRegistration* registration : *FRegistrations) {
        if (registration->ImplementsInterface(iid)) {
            FRegistrations->Remove(registration);
            // Leave at once, because the list has changed under the running loop.
            return;
        }
    }
}

}  // namespace quor
