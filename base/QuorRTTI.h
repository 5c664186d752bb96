#pragma once
// Run-time property tree: the published properties of an object as nodes whose values are read
// and written as text. C++ has no published-property type information, so every class whose
// objects are inspected registers its properties once (RegisterRttiClass), naming its parent.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "base/Exception.h"

namespace quor {

// Type kinds of published properties, numbered as the class library numbers them.
enum TPropTypeKind : uint8_t {
    tkUnknown, tkInteger, tkChar, tkEnumeration, tkFloat, tkString, tkSet, tkClass, tkMethod,
    tkWChar, tkLString, tkWString, tkVariant, tkArray, tkRecord, tkInterface, tkInt64,
    tkDynArray, tkUString, tkClassRef, tkPointer, tkProcedure,
};
using TTypeKinds = uint32_t;  // bit n stands for kind n
inline constexpr TTypeKinds tkAny = 0x3FFFFF;
inline constexpr TTypeKinds TypeKindBit(TPropTypeKind k) { return TTypeKinds(1u << k); }

enum class TFloatType : uint8_t { ftSingle, ftDouble, ftExtended, ftComp, ftCurr };

// Raised for a set text that names no member of the set type.
class EPropertyConvertError : public Exception {
public:
    using Exception::Exception;
};
// Raised when a property without write accessor is written.
class EPropertyError : public Exception {
public:
    using Exception::Exception;
};

// An enumeration (or ordinal subrange) type. Integer element types of sets have no names; their
// members are named by their decimal value.
struct TEnumTypeInfo {
    std::string Name;
    int32_t MinValue = 0;
    int32_t MaxValue = -1;
    std::vector<std::string> Names;  // index = ordinal - MinValue
    const TEnumTypeInfo* Base = nullptr;  // the type this one is a subrange of; null: itself
    bool IsInteger = false;

    const TEnumTypeInfo& BaseType() const { return Base ? *Base : *this; }
    // Name of an ordinal; empty outside the range.
    std::string GetEnumName(int32_t value) const;
    // Ordinal of a name ignoring case, -1 when none.
    int32_t GetEnumValue(const std::string& name) const;
};

struct TSetTypeInfo {
    std::string Name;
    const TEnumTypeInfo* ElementType = nullptr;
};

const TEnumTypeInfo& BooleanTypeInfo();

class TRttiClass;

// An inspected object: a pointer to the most-derived object and its registered class.
struct TRttiObject {
    void* Ptr = nullptr;
    const TRttiClass* Class = nullptr;  // null when the dynamic class is not registered
    const std::type_info* Type = nullptr;
    explicit operator bool() const { return Ptr != nullptr; }
    bool operator==(const TRttiObject& o) const { return Ptr == o.Ptr; }
};

// Descriptor of one published property. The accessors take the object as a pointer to the
// class that registered the property.
struct TPropInfo {
    std::string Name;
    TPropTypeKind Kind = tkUnknown;
    std::string TypeName;
    const TRttiClass* Owner = nullptr;
    const TEnumTypeInfo* EnumType = nullptr;  // tkEnumeration
    const TSetTypeInfo* SetType = nullptr;    // tkSet
    const TRttiClass* ClassType = nullptr;    // tkClass: the declared class
    TFloatType FloatType = TFloatType::ftDouble;

    std::function<int32_t(void*)> GetOrd;
    std::function<void(void*, int32_t)> SetOrd;
    std::function<long double(void*)> GetFloat;
    std::function<void(void*, long double)> SetFloat;
    std::function<std::string(void*)> GetStr;  // strings, wide strings and variants (as text)
    std::function<void(void*, const std::string&)> SetStr;
    std::function<TRttiObject(void*)> GetObj;
    std::function<void(void*, TRttiObject)> SetObj;

    bool HasWriter() const { return SetOrd || SetFloat || SetStr || SetObj; }
};

class TRttiClass {
public:
    std::string Name;
    const TRttiClass* Parent = nullptr;
    std::function<void*(void*)> UpcastToParent;  // pointer as this class -> pointer as Parent
    std::vector<TPropInfo> Props;
    // String lists: their lines.
    std::function<std::vector<std::string>(void*)> GetLines;
    std::function<void(void*, const std::vector<std::string>&)> SetLines;

    bool InheritsFrom(const TRttiClass* other) const;
    bool IsStringList() const;
};

namespace quorrtti_detail {
const TRttiClass* FindClass(std::type_index type);
TRttiClass& ClassFor(std::type_index type);
// The object as a pointer to target, or null when it is no instance of target or a descendant.
void* CastTo(TRttiObject obj, const TRttiClass* target);
std::string ClassNameOf(TRttiObject obj);
}  // namespace quorrtti_detail

// The registered class of T (registering it on first use, without properties).
template <class T>
TRttiClass& RttiClassOf() {
    return quorrtti_detail::ClassFor(std::type_index(typeid(T)));
}

template <class T>
TRttiObject MakeRttiObject(T* p) {
    if (!p) return {};
    if constexpr (std::is_polymorphic_v<T>) {
        return {dynamic_cast<void*>(p), quorrtti_detail::FindClass(std::type_index(typeid(*p))), &typeid(*p)};
    } else {
        return {p, quorrtti_detail::FindClass(std::type_index(typeid(T))), &typeid(T)};
    }
}

// Registers class C with its parent P (void for none) and its properties.
template <class C, class P = void>
class TRttiClassBuilder {
public:
    explicit TRttiClassBuilder(const std::string& name) : cls_(RttiClassOf<C>()) {
        cls_.Name = name;
        cls_.Props.clear();
        if constexpr (!std::is_void_v<P>) {
            static_assert(std::is_base_of_v<P, C>);
            cls_.Parent = &RttiClassOf<P>();
            cls_.UpcastToParent = [](void* p) -> void* { return static_cast<P*>(static_cast<C*>(p)); };
        }
    }

    template <class G, class S = std::nullptr_t>
    TRttiClassBuilder& Integer(const std::string& name, G get, S set = nullptr) {
        return Ordinal(name, tkInteger, "Integer", get, set);
    }
    template <class G, class S = std::nullptr_t>
    TRttiClassBuilder& Char(const std::string& name, G get, S set = nullptr) {
        return Ordinal(name, tkChar, "AnsiChar", get, set);
    }
    template <class G, class S = std::nullptr_t>
    TRttiClassBuilder& WChar(const std::string& name, G get, S set = nullptr) {
        return Ordinal(name, tkWChar, "Char", get, set);
    }
    template <class G, class S = std::nullptr_t>
    TRttiClassBuilder& Enum(const std::string& name, const TEnumTypeInfo& type, G get, S set = nullptr) {
        Ordinal(name, tkEnumeration, type.Name, get, set);
        cls_.Props.back().EnumType = &type;
        return *this;
    }
    template <class G, class S = std::nullptr_t>
    TRttiClassBuilder& Bool(const std::string& name, G get, S set = nullptr) {
        return Enum(name, BooleanTypeInfo(), [get](const C& o) { return int32_t(get(o) ? 1 : 0); },
                    Wrap<int32_t>(set, [](int32_t v) { return v != 0; }));
    }
    // get: uint32_t(const C&) with one bit per member ordinal.
    template <class G, class S = std::nullptr_t>
    TRttiClassBuilder& Set(const std::string& name, const TSetTypeInfo& type, G get, S set = nullptr) {
        Ordinal(name, tkSet, type.Name, get, set);
        cls_.Props.back().SetType = &type;
        return *this;
    }
    template <class G, class S = std::nullptr_t>
    TRttiClassBuilder& Float(const std::string& name, TFloatType ft, G get, S set = nullptr) {
        TPropInfo& p = Add(name, tkFloat, FloatTypeName(ft));
        p.FloatType = ft;
        p.GetFloat = [get](void* o) { return static_cast<long double>(get(*static_cast<C*>(o))); };
        if constexpr (!std::is_null_pointer_v<S>)
            p.SetFloat = [set](void* o, long double v) { set(*static_cast<C*>(o), v); };
        return *this;
    }
    // kind: tkString, tkLString, tkUString, tkWString or tkVariant; values are UTF-8 text.
    template <class G, class S = std::nullptr_t>
    TRttiClassBuilder& Text(const std::string& name, TPropTypeKind kind, G get, S set = nullptr) {
        TPropInfo& p = Add(name, kind, kind == tkVariant ? "Variant" : kind == tkWString ? "WideString" : "string");
        p.GetStr = [get](void* o) { return std::string(get(*static_cast<C*>(o))); };
        if constexpr (!std::is_null_pointer_v<S>)
            p.SetStr = [set](void* o, const std::string& v) { set(*static_cast<C*>(o), v); };
        return *this;
    }
    template <class G, class S = std::nullptr_t>
    TRttiClassBuilder& String(const std::string& name, G get, S set = nullptr) {
        return Text(name, tkUString, get, set);
    }
    // get: T*(const C&); set: void(C&, T*).
    template <class T, class G, class S = std::nullptr_t>
    TRttiClassBuilder& Object(const std::string& name, G get, S set = nullptr) {
        const TRttiClass* declared = &RttiClassOf<T>();
        TPropInfo& p = Add(name, tkClass, "");
        p.ClassType = declared;
        p.GetObj = [get](void* o) { return MakeRttiObject<T>(get(*static_cast<C*>(o))); };
        if constexpr (!std::is_null_pointer_v<S>)
            p.SetObj = [set, declared](void* o, TRttiObject v) {
                set(*static_cast<C*>(o), static_cast<T*>(quorrtti_detail::CastTo(v, declared)));
            };
        return *this;
    }
    // A property of a kind the tree does not edit (Int64, Method, Record …): listed, read empty.
    TRttiClassBuilder& Other(const std::string& name, TPropTypeKind kind, const std::string& typeName) {
        Add(name, kind, typeName);
        return *this;
    }
    // Marks C as a string list: its value is its lines.
    template <class G, class S>
    TRttiClassBuilder& Lines(G get, S set) {
        cls_.GetLines = [get](void* o) { return std::vector<std::string>(get(*static_cast<C*>(o))); };
        cls_.SetLines = [set](void* o, const std::vector<std::string>& l) { set(*static_cast<C*>(o), l); };
        return *this;
    }

private:
    template <class V, class S, class F>
    static auto Wrap(S set, F convert) {
        if constexpr (std::is_null_pointer_v<S>) {
            return nullptr;
        } else {
            return [set, convert](C& o, V v) { set(o, convert(v)); };
        }
    }

    static std::string FloatTypeName(TFloatType ft) {
        switch (ft) {
            case TFloatType::ftSingle: return "Single";
            case TFloatType::ftDouble: return "Double";
            case TFloatType::ftExtended: return "Extended";
            case TFloatType::ftComp: return "Comp";
            case TFloatType::ftCurr: return "Currency";
        }
        return "Double";
    }

    TPropInfo& Add(const std::string& name, TPropTypeKind kind, const std::string& typeName) {
        TPropInfo p;
        p.Name = name;
        p.Kind = kind;
        p.TypeName = typeName;
        p.Owner = &cls_;
        cls_.Props.push_back(std::move(p));
        return cls_.Props.back();
    }

    template <class G, class S>
    TRttiClassBuilder& Ordinal(const std::string& name, TPropTypeKind kind, const std::string& typeName, G get, S set) {
        TPropInfo& p = Add(name, kind, typeName);
        p.GetOrd = [get](void* o) { return static_cast<int32_t>(get(*static_cast<C*>(o))); };
        if constexpr (!std::is_null_pointer_v<S>)
            p.SetOrd = [set](void* o, int32_t v) { set(*static_cast<C*>(o), v); };
        return *this;
    }

    TRttiClass& cls_;
};

template <class C, class P = void>
TRttiClassBuilder<C, P> RegisterRttiClass(const std::string& name) {
    return TRttiClassBuilder<C, P>(name);
}

// The published properties of an object's class and its ancestors whose kind is in the filter,
// in the class library's name order.
std::vector<const TPropInfo*> GetPropList(TRttiObject obj, TTypeKinds filter);
// The class library's order of property names.
bool PropNameLess(const std::string& a, const std::string& b);
std::string SetToString(const TPropInfo& prop, uint32_t value, bool brackets);
uint32_t StringToSet(const TPropInfo& prop, const std::string& text);

class TdvRTTIList;
class TdvRTTIProp;

using TOnGetObjectEvent = std::function<TRttiObject(TdvRTTIList* Sender, const std::string& name)>;

class TdvRTTIList {
public:
    TdvRTTIList();
    explicit TdvRTTIList(TRttiObject AObj);
    template <class T>
    explicit TdvRTTIList(T* AObj) : TdvRTTIList(MakeRttiObject(AObj)) {}
    ~TdvRTTIList();
    TdvRTTIList(const TdvRTTIList&) = delete;
    TdvRTTIList& operator=(const TdvRTTIList&) = delete;

    int32_t count() const { return int32_t(FList.size()); }
    // EArgumentOutOfRangeException outside 0 .. count - 1.
    TdvRTTIProp* GetItems(int32_t Index) const;
    TdvRTTIProp* Items(int32_t Index) const { return GetItems(Index); }
    TdvRTTIProp* GetItemsbyName(const std::string& name) const;
    TdvRTTIProp* ItemsByName(const std::string& name) const { return GetItemsbyName(name); }
    int32_t IndexOf(const TdvRTTIProp* Prop) const;

    TRttiObject Obj() const { return FObj; }
    void SetObj(TRttiObject Value);
    template <class T>
    void SetObj(T* Value) { SetObj(MakeRttiObject(Value)); }
    TTypeKinds Filter() const { return FFilter; }
    void SetFilter(TTypeKinds Value);
    const TOnGetObjectEvent& OnGetObject() const { return FOnGetObject; }
    void SetOnGetObject(TOnGetObjectEvent Value) { FOnGetObject = std::move(Value); }

private:
    friend class TdvSetProp;
    void Rebuild();
    void Clear();

    TRttiObject FObj;
    std::vector<std::unique_ptr<TdvRTTIProp>> FList;
    TTypeKinds FFilter = tkAny;
    TOnGetObjectEvent FOnGetObject;
};

class TdvRTTIProp {
public:
    TdvRTTIProp(TdvRTTIList* AOwner, const TPropInfo* APropInfo);
    virtual ~TdvRTTIProp();
    TdvRTTIProp(const TdvRTTIProp&) = delete;
    TdvRTTIProp& operator=(const TdvRTTIProp&) = delete;

    const TPropInfo* PropInfo() const { return FPropInfo; }
    TdvRTTIList* Owner() const { return FOwner; }
    const std::string& Name() const { return FName; }
    std::string Value() const { return ReadValue(); }
    std::string GetValue() const { return ReadValue(); }
    void GetValue(std::string& out) const { out = ReadValue(); }
    void SetValue(const std::string& Value) { WriteValue(Value); }
    // True when the property has a write accessor (so the name says the opposite).
    bool Readonly() const { return FReadonly; }
    int32_t Index() const;
    bool CanHaveChilds() const { return FCanHaveChilds; }
    std::string TypeName() const;

    virtual TdvRTTIList* Childs() const { return FChilds.get(); }
    // A new list of the allowed value texts, or none.
    virtual std::optional<std::vector<std::string>> GetValues() const { return std::nullopt; }
    virtual bool CreateChilds() { return false; }
    bool HasValues() const { return GetValues().has_value(); }
    void SwapValue();
    void DestroyChilds() { FChilds.reset(); }

protected:
    virtual std::string ReadValue() const = 0;
    virtual void WriteValue(const std::string& Value) = 0;
    // The inspected object as a pointer to the class that registered the property.
    void* Target() const;

    const TPropInfo* FPropInfo;
    TdvRTTIList* FOwner;
    std::unique_ptr<TdvRTTIList> FChilds;
    bool FReadonly;
    bool FCanHaveChilds = false;
    std::string FName;
};

class TdvStandardProp : public TdvRTTIProp {
public:
    using TdvRTTIProp::TdvRTTIProp;
    std::string ReadValue() const override;
    void WriteValue(const std::string& Value) override;
    std::optional<std::vector<std::string>> GetValues() const override;
    bool IsWideChar() const { return FPropInfo->Kind == tkWChar; }
    bool IsWideString() const { return FPropInfo->Kind == tkWString; }
    void SetWideCharProperty(const std::string& Value);
    void SetWideStringProperty(const std::string& value);
};

class TdvSetProp : public TdvRTTIProp {
public:
    TdvSetProp(TdvRTTIList* AOwner, const TPropInfo* APropInfo);
    std::string ReadValue() const override;
    void WriteValue(const std::string& Value) override;
    bool CreateChilds() override;

private:
    friend class TdvSetItemProp;
    uint32_t Ordinal() const;
    void SetOrdinal(uint32_t v);
};

class TdvSetItemProp : public TdvRTTIProp {
public:
    TdvSetItemProp(TdvRTTIList* AOwner, const TPropInfo* APropInfo, TdvSetProp* ASet, int32_t AItem,
                   const std::string& AName);
    std::string ReadValue() const override;
    void WriteValue(const std::string& Value) override;
    std::optional<std::vector<std::string>> GetValues() const override;

private:
    int32_t FItem;
    TdvSetProp* FSet;
};

class TdvClassProp : public TdvRTTIProp {
public:
    TdvClassProp(TdvRTTIList* AOwner, const TPropInfo* APropInfo);
    std::string ReadValue() const override;
    void WriteValue(const std::string& Value) override;
    bool CreateChilds() override;
    TRttiObject Get_Object() const;
    TRttiObject _Object() const { return Get_Object(); }
    void Set_Object(TRttiObject Value);
};

}  // namespace quor
