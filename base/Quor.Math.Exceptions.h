#pragma once
#include <functional>
#include <memory>
#include <string>
#include <type_traits>

#include "base/Exception.h"

namespace quor {

// Invalid operations of the numeric types: "<Type>.<Method>: <Message>".
class EMathException : public Exception {
public:
    EMathException(const std::string& aType, const std::string& aMethod, const std::string& aMessage);
};

extern const char* const SArgumentNil;         // "EArgumentNullException: %s"
extern const char* const SArgumentOutOfRange;  // "EArgumentOutOfRangeException: %s"

[[noreturn]] void RaiseArgumentNil(const std::string& ArgumentName);
[[noreturn]] void RaiseArgumentOutOfRange(const std::string& ArgumentName);

namespace detail {
template <class T> struct IsReferenceKind : std::false_type {};
template <class T> struct IsReferenceKind<T*> : std::true_type {};
template <class T> struct IsReferenceKind<std::shared_ptr<T>> : std::true_type {};
template <class T, class D> struct IsReferenceKind<std::unique_ptr<T, D>> : std::true_type {};
template <class F> struct IsReferenceKind<std::function<F>> : std::true_type {};
}  // namespace detail

// True for a null value of a reference kind (pointer, smart pointer, function); values of every
// other type (records such as a GUID, numbers, strings) are never null.
template <class T>
bool IsNilReference(const T& Value) {
    if constexpr (detail::IsReferenceKind<std::remove_cv_t<T>>::value) {
        return Value == nullptr;
    } else {
        return false;
    }
}

}  // namespace quor
