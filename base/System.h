#pragma once
// Run-time basics the framework leans on: the object and interface roots, GUIDs, run-time typed
// values and the run-time library's own exception classes.

#include <any>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <utility>

#include "base/Exception.h"
// TObject, the root of every class (also of those the dependency-injection container creates).
#include "platform/core/Classes.h"

namespace quor {

// Root of the framework's interfaces that travel as shared references.
class IInterface {
public:
    virtual ~IInterface() = default;
};

// The run-time library's exceptions.
class EInvalidOpException : public Exception {
public:
    using Exception::Exception;
};
class ENotSupportedException : public Exception {
public:
    using Exception::Exception;
};
class EInsufficientRtti : public Exception {
public:
    using Exception::Exception;
};
class EInvalidCast : public Exception {
public:
    EInvalidCast() : Exception("Ungültige Typumwandlung") {}
    using Exception::Exception;
};
class EIntOverflow : public Exception {
public:
    EIntOverflow() : Exception("Integer-Überlauf") {}
    using Exception::Exception;
};
class EAssertionFailed : public Exception {
public:
    using Exception::Exception;
};

// 128-bit identifier; equal when all 16 bytes are equal, ordered by its bytes in memory order.
struct TGUID {
    std::uint32_t D1 = 0;
    std::uint16_t D2 = 0;
    std::uint16_t D3 = 0;
    std::uint8_t D4[8] = {};

    static constexpr std::optional<TGUID> TryParse(std::string_view s);
    // Braced or bare form; EInvalidOpException when the text is not a GUID.
    static TGUID Parse(std::string_view s);
    // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
    std::string ToString() const;
    constexpr bool IsEmpty() const { return *this == TGUID{}; }

    constexpr bool operator==(const TGUID& o) const {
        if (D1 != o.D1 || D2 != o.D2 || D3 != o.D3) return false;
        for (int i = 0; i < 8; ++i)
            if (D4[i] != o.D4[i]) return false;
        return true;
    }
    std::strong_ordering operator<=>(const TGUID& o) const;
};

constexpr std::optional<TGUID> TGUID::TryParse(std::string_view s) {
    if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
    if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-')
        return std::nullopt;
    std::uint8_t bytes[16] = {};
    int n = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) continue;
        char c = s[i];
        int v = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (v < 0) return std::nullopt;
        bytes[n / 2] = static_cast<std::uint8_t>(bytes[n / 2] * 16 + v);
        ++n;
    }
    TGUID g;
    g.D1 = (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) |
           (std::uint32_t(bytes[2]) << 8) | bytes[3];
    g.D2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
    g.D3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i) g.D4[i] = bytes[8 + i];
    return g;
}

// Compile-time GUID constant: constexpr TGUID IID_IFoo = "{...}"_guid;
consteval TGUID operator""_guid(const char* s, std::size_t n) {
    auto g = TGUID::TryParse(std::string_view(s, n));
    if (!g) throw "malformed GUID literal";
    return *g;
}

using HRESULT = std::int32_t;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);

// The basic interface contract of interface objects: identity query and reference counting.
class IUnknown : public virtual IInterface {
public:
    // 0 and the interface in Obj when the object implements IID, else E_NOINTERFACE.
    virtual HRESULT QueryInterface(const TGUID& IID, void*& Obj) = 0;
    virtual std::int32_t _AddRef() = 0;
    virtual std::int32_t _Release() = 0;
};

// A value together with its run-time type; converting it to another type raises EInvalidCast.
class TValue {
public:
    TValue() = default;
    template <class T>
    static TValue From(T value) {
        TValue v;
        v.fValue = std::move(value);
        return v;
    }
    bool IsEmpty() const { return !fValue.has_value(); }
    std::type_index TypeInfo() const { return std::type_index(fValue.type()); }
    template <class T>
    bool IsType() const { return fValue.type() == typeid(T); }
    template <class T>
    T AsType() const {
        if (const T* p = std::any_cast<T>(&fValue)) return *p;
        throw EInvalidCast();
    }

private:
    std::any fValue;
};

}  // namespace quor
