#pragma once
// Type descriptions of the classes and interfaces that are created or looked up by identity at
// run time, kept in one registry: each class with its constructors (factories), each interface
// with its GUID. The constructor lookup and the default interface build on it.
//
// An interface carries its identity as a static member:
//     class IPathProvider : public virtual IInterface {
//     public:
//         static constexpr TGUID IID = "{...}"_guid;
//         ...
//     };
// A class derives from TObject; a default-constructible class gets its constructor "Create"
// automatically, others register theirs with RegisterConstructor.

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <typeindex>
#include <vector>

#include "base/System.h"

namespace quor {

enum class TTypeKind { tkUnknown, tkClass, tkInterface, tkRecord };

using TConstructorFunc = std::function<std::shared_ptr<TObject>(const std::vector<TValue>& Args)>;

struct TRttiMethod {
    std::string Name;
    bool IsConstructor = false;
    int ParamCount = 0;
    TConstructorFunc Code;

    // Invokes the constructor; EInvalidOpException when the argument count differs.
    std::shared_ptr<TObject> Invoke(const std::vector<TValue>& Args) const;
};

class TTypeInfo {
public:
    std::string Name;  // without namespaces: "TQuorDIContainer"
    TTypeKind Kind = TTypeKind::tkUnknown;
    TGUID Guid;  // interfaces
    std::type_index Type = std::type_index(typeid(void));
    // In lookup order: the class's own methods first.
    std::vector<TRttiMethod> Methods;
    // Interfaces: the object seen through this interface, or null when it does not implement it.
    std::function<void*(TObject*)> CastFromObject;
};
using PTypeInfo = const TTypeInfo*;

// An interface: carries an identity and is not a class (a class inherits its interfaces' IID).
template <class T>
concept InterfaceType = requires {
    { T::IID } -> std::convertible_to<TGUID>;
} && !std::is_base_of_v<TObject, T>;

// The name of a type without namespaces and template arguments' namespaces.
std::string TypeNameOf(const std::type_info& type);

namespace rtti_detail {

// Adds the description unless the type already has one; answers the stored description.
TTypeInfo* Register(TTypeInfo info);
TTypeInfo* Find(std::type_index type);
PTypeInfo FindInterface(const TGUID& iid);
void PrependMethod(std::type_index type, TRttiMethod method);

template <class T>
TTypeInfo Describe() {
    TTypeInfo info;
    info.Name = TypeNameOf(typeid(T));
    info.Type = std::type_index(typeid(T));
    if constexpr (InterfaceType<T>) {
        info.Kind = TTypeKind::tkInterface;
        info.Guid = T::IID;
        info.CastFromObject = [](TObject* obj) -> void* {
            return obj ? static_cast<void*>(dynamic_cast<T*>(obj)) : nullptr;
        };
    } else if constexpr (std::is_base_of_v<TObject, T>) {
        info.Kind = TTypeKind::tkClass;
        if constexpr (std::is_default_constructible_v<T> && !std::is_abstract_v<T>)
            info.Methods.push_back(
                {"Create", true, 0, [](const std::vector<TValue>&) -> std::shared_ptr<TObject> {
                     return std::make_shared<T>();
                 }});
    } else if constexpr (std::is_class_v<T>) {
        info.Kind = TTypeKind::tkRecord;
    }
    return info;
}

}  // namespace rtti_detail

// The registry's description of T, made on first ask.
template <class T>
PTypeInfo TypeInfo() {
    static const PTypeInfo info = rtti_detail::Register(rtti_detail::Describe<T>());
    return info;
}

// The interface with this identity, when it has been described (asked for or registered).
inline PTypeInfo InterfaceTypeInfo(const TGUID& iid) { return rtti_detail::FindInterface(iid); }

// Makes C's constructor with ParamCount arguments the first one its description lists.
template <class C>
void RegisterConstructor(int ParamCount, TConstructorFunc Code) {
    static_assert(std::is_base_of_v<TObject, C>, "constructors belong to classes");
    TypeInfo<C>();
    rtti_detail::PrependMethod(std::type_index(typeid(C)), {"Create", true, ParamCount, std::move(Code)});
}

// The first method of the type that is a constructor; null for none or no description.
const TRttiMethod* GetConstructorMethod(PTypeInfo TypeInfo);

// A shared, never freed interface object: counting answers -1, every query fails.
void GetDefaultInterface(std::shared_ptr<IUnknown>& Intf);

}  // namespace quor
