#pragma once
// The process-wide dependency-injection container: units register classes with the interfaces
// they implement, and consumers resolve an interface (or a class) to an instance, or to null
// when nothing is registered.
//
//     TQuorDIContainer::Instance().RegisterComponent<TPathProvider>()
//         .Implements<IPathProvider>()
//         .AsSingleton();
//     std::shared_ptr<IPathProvider> provider;
//     TQuorDIContainer::Instance().Resolve<IPathProvider>(provider);

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/Quor.Collections.h"
#include "base/Quor.Singleton.h"
#include "base/Rtti.Reflection.h"

namespace quor {

enum class TQuorDIRegistrationType { CreateNewInstance = 0, Singleton = 1 };

class TQuorDIContainer : public TObject, public TSingleton<TQuorDIContainer> {
public:
    using TCustomConstructor = std::function<std::shared_ptr<TObject>()>;
    using TEnabledFunc = std::function<bool()>;

    class TQuorDIRegistration {
    public:
        // EInsufficientRtti without a description, EInvalidOpException when it is not a class.
        explicit TQuorDIRegistration(PTypeInfo ATypeInfo);

        template <class I>
        TQuorDIRegistration& Implements() {
            if constexpr (!InterfaceType<I>) {
                throw EInvalidOpException("Implements<T> only allows Interfaces");
            } else {
                FImplementingInterfaces->Add(TypeInfo<I>()->Guid);
                return *this;
            }
        }
        TQuorDIRegistration& AsSingleton();
        TQuorDIRegistration& AsCustomCreate(TCustomConstructor AFunc);
        TQuorDIRegistration& Enabled(TEnabledFunc aFunc);
        TQuorDIRegistration& SetName(const std::string& aName);

        bool ImplementsInterface(const TGUID& aGuid);
        // The singleton, a new object, or null when disabled or without a constructor.
        std::shared_ptr<TObject> GetInstance(const std::vector<TValue>& Args);

        const std::string& Name() const { return FName; }
        TQuorDIRegistrationType RegistrationType() const { return FType; }
        PTypeInfo RegisteredType() const { return FTypeInfo; }
        std::shared_ptr<IList<TGUID>> ImplementingInterfaces() const { return FImplementingInterfaces; }

    private:
        std::shared_ptr<TObject> CreateObject(const std::vector<TValue>& Args);

        std::string FName;
        TQuorDIRegistrationType FType = TQuorDIRegistrationType::CreateNewInstance;
        PTypeInfo FTypeInfo;
        TCustomConstructor FCustomConstructor;
        std::shared_ptr<IList<TGUID>> FImplementingInterfaces;
        // The registration's own reference to its singleton.
        std::shared_ptr<TObject> FSingletonInstance;
        TEnabledFunc FEnabled;
        // Guards creating and publishing the singleton; recursive so that a factory may resolve.
        std::recursive_mutex FSingletonLock;
    };

    TQuorDIContainer();

    template <class T>
    TQuorDIRegistration& RegisterComponent() {
        if constexpr (!std::is_base_of_v<TObject, T> || InterfaceType<T>) {
            throw EInvalidOpException("RegisterComponent only allows classes");
        } else {
            auto* registration = new TQuorDIRegistration(TypeInfo<T>());
            FRegistrations->Add(registration);
            return *registration;
        }
    }

    // Removes the first registration for interface T; nothing for other types or no match.
    template <class T>
    void UnregisterInterface() {
        if constexpr (InterfaceType<T>) UnregisterInterface(TypeInfo<T>()->Guid);
    }
    void UnregisterInterface(const TGUID& iid);

    // The first registration that matches decides: an interface by identity, a class by exactly
    // its type; with a name only registrations of that name (case-sensitive) are looked at.
    // Instance is null when none matches or the match is disabled.
    template <class T>
    void Resolve(const std::string& Name, const std::vector<TValue>& Args, std::shared_ptr<T>& Instance) {
        Instance = nullptr;
        TQuorDIRegistration* match = nullptr;
        if constexpr (InterfaceType<T>)
            match = FindRegistration(Name, TypeInfo<T>()->Guid, nullptr);
        else if constexpr (std::is_base_of_v<TObject, T>)
            match = FindRegistration(Name, TGUID{}, TypeInfo<T>());
        if (!match) return;
        std::shared_ptr<TObject> obj = match->GetInstance(Args);
        if (!obj) return;
        Instance = std::dynamic_pointer_cast<T>(obj);
        if (!Instance) throw EInvalidCast();
    }
    template <class T>
    void Resolve(std::shared_ptr<T>& Instance) {
        Resolve<T>(std::string(), {}, Instance);
    }
    template <class T>
    std::shared_ptr<T> Resolve() {
        std::shared_ptr<T> instance;
        Resolve<T>(instance);
        return instance;
    }

    std::shared_ptr<IList<TQuorDIRegistration*>> Registrations() const { return FRegistrations; }

private:
    TQuorDIRegistration* FindRegistration(const std::string& Name, const TGUID& iid, PTypeInfo type);

    std::shared_ptr<IList<TQuorDIRegistration*>> FRegistrations;
};

using TQuorDIRegistration = TQuorDIContainer::TQuorDIRegistration;

}  // namespace quor
