/*
 * Sets the contracts of the collection library and supplies the small working parts they share:
 * default comparers, argument checks and the adapter behind range-for. The typed and untyped
 * interfaces form two parallel hierarchies, enumerable to collection to list or set, and neither
 * inherits from the other. Code crosses from typed to untyped through AsEnumerable, AsCollection,
 * AsList or AsSet, and gets back to the typed object through AsObject. A walk starts with
 * GetEnumerator, and MoveNext must have returned true before GetCurrent is read. Ordering and
 * equality are passed in as comparer objects, with one shared default instance per element type.
 */
#pragma once
// Interfaces, delegate types and change actions of the collection library.
//
// Typed interfaces are templates over the element type; the untyped view of an enumerable
// (elements as TValue) is the same name with no argument: IEnumerable<> , ICollection<>, IList<>.
// Every enumerable is held by std::shared_ptr; a query keeps its source alive.

#include <climits>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <type_traits>
#include <typeindex>
#include <vector>

#include "base/Quor.Math.Exceptions.h"
#include "base/System.h"

namespace quor {

// ---- delegate types ---------------------------------------------------------------------------

template <class T>
using TPredicate = std::function<bool(const T&)>;
// The first argument goes by const reference and the second by value. The queries use it as
// TFunc<T, int, bool>, an element with its position.
template <class A, class B, class R>
using TFunc = std::function<R(const A&, B)>;
// Stands for all three action forms: a closure, a plain procedure and a bound method.
template <class T>
using TAction = std::function<void(const T&)>;
// Only the sign of the result carries meaning: negative for left before right, zero for equal
// rank, positive for left after right.
template <class T>
using TComparison = std::function<int(const T&, const T&)>;

enum class TCollectionChangedAction { caAdded, caRemoved, caReplaced, caMoved, caReseted };
// The values do not line up with TCollectionChangedAction: 2 is cnExtracted here and caReplaced
// there. Convert between the two by name, not by a cast.
enum class TCollectionNotification { cnAdded, cnRemoved, cnExtracted };

// Sender is a raw pointer and gives the handler no share in the object's lifetime. Item is a
// reference, so a handler that wants to keep the element has to copy it.
template <class T>
using TCollectionChangedEvent =
    std::function<void(IInterface* Sender, const T& Item, TCollectionChangedAction Action)>;
template <class T>
using TCollectionNotifyEvent =
    std::function<void(IInterface* Sender, const T& Item, TCollectionNotification Action)>;

// ---- argument checks --------------------------------------------------------------------------

namespace collections_detail {

// Marked noreturn so that a check ending in this call needs no return value after it. This holds
// only as long as RaiseArgumentNil itself always throws.
[[noreturn]] inline void RaiseNil(const char* name) { RaiseArgumentNil(name); }
[[noreturn]] inline void RaiseOutOfRange(const char* name) { RaiseArgumentOutOfRange(name); }

template <class T>
struct IsSharedPtr : std::false_type {};
// Matches std::shared_ptr exactly. A const-qualified one, or a class derived from it, takes the
// primary template and counts as false.
template <class U>
struct IsSharedPtr<std::shared_ptr<U>> : std::true_type {};

// Also used on std::function arguments, as in TComparer::Construct, so IsNilReference has to
// accept callables as well as pointers.
template <class T>
void CheckNotNil(const T& v, const char* name) {
    if (IsNilReference(v)) RaiseNil(name);
}

// Adds one to a 32-bit count, raising the integer-overflow error past its range.
inline int CheckedIncrement(int n) {
    // Tested before adding, because signed overflow is undefined in C++ and could not be detected
    // afterwards. 2147483646 still becomes 2147483647; 2147483647 raises.
    if (n == INT_MAX) throw EIntOverflow();
    return n + 1;
}

}  // namespace collections_detail

// ---- comparers --------------------------------------------------------------------------------

template <class T>
class IComparer {
public:
    virtual ~IComparer() = default;
    virtual int Compare(const T& left, const T& right) const = 0;
};

template <class T>
class IEqualityComparer {
public:
    virtual ~IEqualityComparer() = default;
    virtual bool Equals(const T& left, const T& right) const = 0;
};

// The default order: references by address, values by their operator<, plain records by their
// bytes.
template <class T>
class TComparer : public IComparer<T> {
public:
    // The order of the branches matters: raw and shared pointers also have an operator<, so they
    // must be caught before the general operator< case. This method returns exactly -1, 0 or 1.
    int Compare(const T& left, const T& right) const override {
        if constexpr (std::is_pointer_v<T>) {
            // std::less gives a total order even for pointers into unrelated objects, which the
            // built-in < does not promise.
            std::less<T> less;
            return less(left, right) ? -1 : less(right, left) ? 1 : 0;
        } else if constexpr (collections_detail::IsSharedPtr<T>::value) {
            // Hands the raw addresses to the pointer comparer, so two shared pointers rank as
            // equal when they hold the same address, whatever the objects contain.
            return TComparer<typename T::element_type*>().Compare(left.get(), right.get());
        } else if constexpr (requires { left < right; }) {
            // Needs only operator<. Values of which neither is less than the other come out as 0,
            // even if an operator== would tell them apart.
            return left < right ? -1 : right < left ? 1 : 0;
        } else {
            // A type with no operator< that is not trivially copyable stops the build here, since
            // comparing its raw bytes would have no meaning.
            static_assert(std::is_trivially_copyable_v<T>, "no default order for this type");
            // Compares all sizeof(T) bytes as unsigned values, padding included. The order is
            // consistent but not numeric: on a little-endian machine a record holding the int 256
            // (bytes 00 01 00 00) sorts before one holding 1 (01 00 00 00).
            int c = std::memcmp(&left, &right, sizeof(T));
            return c < 0 ? -1 : c > 0 ? 1 : 0;
        }
    }
    static std::shared_ptr<IComparer<T>> Default() {
        // Created on first use, with the thread-safe initialisation C++ gives to local statics.
        // One instance can serve every caller because the comparer has no state.
        static const std::shared_ptr<IComparer<T>> instance = std::make_shared<TComparer<T>>();
        return instance;
    }
    static std::shared_ptr<IComparer<T>> Construct(TComparison<T> comparison);
};

// Passes the closure's result through unchanged, so Compare may return values other than -1, 0 and
// 1. Code that takes an IComparer should test the sign only.
template <class T>
class TComparisonComparer : public IComparer<T> {
public:
    explicit TComparisonComparer(TComparison<T> c) : fComparison(std::move(c)) {}
    int Compare(const T& left, const T& right) const override { return fComparison(left, right); }

private:
    TComparison<T> fComparison;
};

// Defined down here because it creates a TComparisonComparer, which must be complete first. The
// nil check reports an empty closure at once by argument name; otherwise it would surface later as
// std::bad_function_call from inside Compare.
template <class T>
std::shared_ptr<IComparer<T>> TComparer<T>::Construct(TComparison<T> comparison) {
    collections_detail::CheckNotNil(comparison, "comparison");
    return std::make_shared<TComparisonComparer<T>>(std::move(comparison));
}

template <class T>
class TEqualityComparer : public IEqualityComparer<T> {
public:
    // Prefers operator==, so a type needs no order to be tested for equality. Without operator==,
    // equality means that the default comparer returns 0, which for plain records is a byte
    // comparison.
    bool Equals(const T& left, const T& right) const override {
        if constexpr (requires { left == right; })
            return left == right;
        else
            return TComparer<T>().Compare(left, right) == 0;
    }
    static std::shared_ptr<IEqualityComparer<T>> Default() {
        static const std::shared_ptr<IEqualityComparer<T>> instance =
            std::make_shared<TEqualityComparer<T>>();
        return instance;
    }
};

// ---- interfaces -------------------------------------------------------------------------------

template <class T = void>
class IEnumerator;
// Declared ahead because IEnumerable hands out IList and ISet, which themselves derive from it.
// The default argument void may be stated only once, so the definitions below leave it out.
template <class T = void>
class IEnumerable;
template <class T = void>
class ICollection;
template <class T = void>
class IList;
template <class T = void>
class ISet;

template <>
class IEnumerator<void> : public virtual IInterface {
public:
    // The untyped interfaces carry an IID, while the typed templates declare none. Each interface
    // needs an identifier of its own.
    static constexpr TGUID IID = "{A2AD52DC-FA9F-4121-9B54-5C427DA5E62C}"_guid;
    virtual TValue GetCurrent() = 0;
    virtual bool MoveNext() = 0;
    virtual void Reset() = 0;
    TValue Current() { return GetCurrent(); }
};

// GetCurrent returns the element by value, so what the caller received stays valid after the next
// MoveNext.
template <class T>
class IEnumerator : public virtual IInterface {
public:
    virtual T GetCurrent() = 0;
    virtual bool MoveNext() = 0;
    // Not every enumerator supports this. Code that needs a second walk should ask the enumerable
    // for a new enumerator, as begin does.
    virtual void Reset() = 0;
    T Current() { return GetCurrent(); }
};

// Lets range-for walk an enumerable with a fresh enumerator.
template <class T>
class TEnumeratorIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;

    TEnumeratorIterator() = default;
    // Moves to the first element straight away, since operator* only reads fCurrent. For an empty
    // source this drops the enumerator, which makes the new iterator equal to end().
    explicit TEnumeratorIterator(std::shared_ptr<IEnumerator<T>> e) : fEnumerator(std::move(e)) {
        Advance();
    }
    // Refers to the iterator's own copy, which the next increment overwrites. Copy the element to
    // keep it longer.
    const T& operator*() const { return fCurrent; }
    const T* operator->() const { return &fCurrent; }
    TEnumeratorIterator& operator++() {
        Advance();
        return *this;
    }
    // Returns nothing, because the enumerator is shared and cannot give back an iterator to the
    // previous position.
    void operator++(int) { Advance(); }
    // True only when both sides are exhausted. Two iterators that still have elements never
    // compare equal, so the operator serves the test against end() and nothing else.
    bool operator==(const TEnumeratorIterator& o) const { return !fEnumerator && !o.fEnumerator; }

private:
    // An exhausted walk is recorded by releasing the enumerator, so an iterator that has reached
    // the end must not be advanced again.
    void Advance() {
        if (fEnumerator->MoveNext())
            fCurrent = fEnumerator->Current();
        else
            fEnumerator.reset();
    }
    std::shared_ptr<IEnumerator<T>> fEnumerator;
    // Value-initialised before the first element arrives, so range-for needs an element type that
    // is default constructible and assignable.
    T fCurrent{};
};

template <>
class IEnumerable<void> : public virtual IInterface {
public:
    static constexpr TGUID IID = "{6BC97F33-C0A8-4770-8E1C-C2017527B7E7}"_guid;
    virtual std::shared_ptr<IEnumerator<>> GetEnumerator() = 0;
    // The object behind this view (the typed enumerable).
    virtual std::shared_ptr<IInterface> AsObject() = 0;
    // Reports a missing element through the result. TConcatEnumerable relies on this to turn to
    // its other source.
    virtual bool TryGetFirst(TValue& value) = 0;
    virtual bool TryGetLast(TValue& value) = 0;
    virtual TValue First() = 0;
    virtual TValue FirstOrDefault() = 0;
    virtual TValue Last() = 0;
    virtual TValue LastOrDefault() = 0;
    virtual TValue Single() = 0;
    virtual TValue SingleOrDefault() = 0;
    virtual TValue ElementAt(int index) = 0;
    virtual TValue ElementAtOrDefault(int index) = 0;
    virtual bool Contains(const TValue& item) = 0;
    virtual TValue Min() = 0;
    virtual TValue Max() = 0;
    virtual std::shared_ptr<IEnumerable<>> Skip(int count) = 0;
    virtual std::shared_ptr<IEnumerable<>> Take(int count) = 0;
    virtual std::shared_ptr<IEnumerable<>> Concat(const std::shared_ptr<IEnumerable<>>& collection) = 0;
    virtual std::shared_ptr<IEnumerable<>> Reversed() = 0;
    virtual bool EqualsTo(const std::shared_ptr<IEnumerable<>>& collection) = 0;
    virtual std::shared_ptr<IList<>> ToList() = 0;
    virtual std::shared_ptr<ISet<>> ToSet() = 0;
    virtual int GetCount() = 0;
    virtual bool GetIsEmpty() = 0;
    // T is gone from the static type of this view, so the element type has to be asked for at run
    // time.
    virtual std::type_index GetElementType() = 0;
    int Count() { return GetCount(); }
    bool IsEmpty() { return GetIsEmpty(); }
};

// One class cannot implement both this and IEnumerable<>: GetEnumerator, First and others have the
// same parameters but unrelated return types. That is why AsEnumerable returns a view instead of a
// plain base-class conversion.
template <class T>
class IEnumerable : public virtual IInterface {
public:
    using Ptr = std::shared_ptr<IEnumerable<T>>;

    virtual std::shared_ptr<IEnumerator<T>> GetEnumerator() = 0;
    virtual std::shared_ptr<IInterface> AsObject() = 0;
    virtual bool TryGetFirst(T& value) = 0;
    virtual bool TryGetLast(T& value) = 0;
    virtual T First() = 0;
    virtual T First(const TPredicate<T>& predicate) = 0;
    virtual T FirstOrDefault() = 0;
    virtual T FirstOrDefault(const T& defaultValue) = 0;
    virtual T FirstOrDefault(const TPredicate<T>& predicate) = 0;
    virtual T Last() = 0;
    virtual T Last(const TPredicate<T>& predicate) = 0;
    virtual T LastOrDefault() = 0;
    virtual T LastOrDefault(const T& defaultValue) = 0;
    virtual T LastOrDefault(const TPredicate<T>& predicate) = 0;
    virtual T Single() = 0;
    virtual T Single(const TPredicate<T>& predicate) = 0;
    virtual T SingleOrDefault() = 0;
    virtual T SingleOrDefault(const TPredicate<T>& predicate) = 0;
    virtual T ElementAt(int index) = 0;
    virtual T ElementAtOrDefault(int index) = 0;
    virtual bool All(const TPredicate<T>& predicate) = 0;
    virtual bool Any(const TPredicate<T>& predicate) = 0;
    virtual bool Contains(const T& item) = 0;
    virtual bool Contains(const T& item, const std::shared_ptr<IEqualityComparer<T>>& comparer) = 0;
    virtual T Min() = 0;
    virtual T Max() = 0;
    // The query stores its own copy of the predicate and runs it later, during a walk. Whatever
    // the closure captures by reference must live as long as the query and its enumerators.
    virtual Ptr Where(const TPredicate<T>& predicate) = 0;
    virtual Ptr Skip(int count) = 0;
    virtual Ptr SkipWhile(const TPredicate<T>& predicate) = 0;
    // The int is the element's position in the source, counted from 0. A closure selects this
    // overload by taking two parameters.
    virtual Ptr SkipWhile(const TFunc<T, int, bool>& predicate) = 0;
    virtual Ptr Take(int count) = 0;
    virtual Ptr TakeWhile(const TPredicate<T>& predicate) = 0;
    virtual Ptr TakeWhile(const TFunc<T, int, bool>& predicate) = 0;
    // Keeps the element that ends the sequence, so it differs from TakeWhile with the negated
    // predicate. For 1, 7, 2 and the test "greater than 5", TakeUntil gives 1, 7 and that
    // TakeWhile gives just 1.
    virtual Ptr TakeUntil(const TPredicate<T>& predicate) = 0;
    virtual Ptr TakeUntil(const TFunc<T, int, bool>& predicate) = 0;
    virtual Ptr Concat(const Ptr& collection) = 0;
    virtual Ptr Reversed() = 0;
    virtual void ForEach(const TAction<T>& action) = 0;
    virtual bool EqualsTo(const Ptr& collection) = 0;
    virtual bool EqualsTo(const Ptr& collection,
                          const std::shared_ptr<IEqualityComparer<T>>& comparer) = 0;
    virtual std::vector<T> ToArray() = 0;
    virtual std::shared_ptr<IList<T>> ToList() = 0;
    virtual std::shared_ptr<ISet<T>> ToSet() = 0;
    virtual int GetCount() = 0;
    virtual bool GetIsEmpty() = 0;
    // The untyped view of this enumerable.
    virtual std::shared_ptr<IEnumerable<>> AsEnumerable() = 0;

    int Count() { return GetCount(); }
    bool IsEmpty() { return GetIsEmpty(); }
    // Every call starts a new walk, which for a lazy query runs its predicates again. When looping
    // over *query, hold the shared_ptr in a named variable: before C++23 a temporary one is
    // destroyed before begin is called.
    TEnumeratorIterator<T> begin() { return TEnumeratorIterator<T>(GetEnumerator()); }
    TEnumeratorIterator<T> end() { return TEnumeratorIterator<T>(); }
};

class IElementType : public virtual IInterface {
public:
    static constexpr TGUID IID = "{FE986DD7-41D5-4312-A2F9-94F7D9E642EE}"_guid;
    virtual std::type_index GetElementType() = 0;
};

// Virtual inheritance here and below keeps one shared IEnumerable and IInterface base in an object
// that reaches them by several paths.
template <>
class ICollection<void> : public virtual IEnumerable<> {
public:
    static constexpr TGUID IID = "{AC8A0302-C530-46A0-83FC-D88302ECCE3D}"_guid;
    virtual bool GetIsReadOnly() = 0;
    virtual void Add(const TValue& item) = 0;
    virtual void AddRange(const std::shared_ptr<IEnumerable<>>& collection) = 0;
    virtual bool Remove(const TValue& item) = 0;
    virtual void RemoveRange(const std::shared_ptr<IEnumerable<>>& collection) = 0;
    virtual void Clear() = 0;
};

template <class T>
class ICollection : public virtual IEnumerable<T> {
public:
    virtual bool GetIsReadOnly() = 0;
    virtual void Add(const T& item) = 0;
    virtual void AddRange(const std::vector<T>& collection) = 0;
    virtual void AddRange(const std::shared_ptr<IEnumerable<T>>& collection) = 0;
    virtual bool Remove(const T& item) = 0;
    virtual void RemoveRange(const std::vector<T>& collection) = 0;
    virtual void RemoveRange(const std::shared_ptr<IEnumerable<T>>& collection) = 0;
    virtual void Clear() = 0;
    virtual std::shared_ptr<ICollection<>> AsCollection() = 0;
    bool IsReadOnly() { return GetIsReadOnly(); }
};

template <>
class IList<void> : public virtual ICollection<> {
public:
    static constexpr TGUID IID = "{43FF6143-3B87-4298-B48C-2ABB9353BF68}"_guid;
    virtual TValue GetItem(int index) = 0;
    virtual void SetItem(int index, const TValue& item) = 0;
    virtual void Insert(int index, const TValue& item) = 0;
    virtual void InsertRange(int index, const std::shared_ptr<IEnumerable<>>& collection) = 0;
    virtual void Delete(int index) = 0;
    virtual void DeleteRange(int index, int count) = 0;
    virtual void Exchange(int index1, int index2) = 0;
    virtual void Move(int currentIndex, int newIndex) = 0;
    virtual void Reverse() = 0;
    virtual void Sort() = 0;
    virtual int IndexOf(const TValue& item) = 0;
    virtual int LastIndexOf(const TValue& item) = 0;
};

template <class T>
class IList : public virtual ICollection<T> {
public:
    virtual T GetItem(int index) = 0;
    // The handler comes back as a copy. Changing that copy has no effect on the list; a new
    // handler is installed through SetOnChanged.
    virtual TCollectionChangedEvent<T> GetOnChanged() = 0;
    virtual TCollectionNotifyEvent<T> GetOnNotify() = 0;
    // A std::function holds one callable, so setting a handler replaces the previous one. To keep
    // both, read the old one first and call it from the new one.
    virtual void SetOnChanged(TCollectionChangedEvent<T> value) = 0;
    virtual void SetOnNotify(TCollectionNotifyEvent<T> value) = 0;
    virtual void SetItem(int index, const T& item) = 0;
    virtual void Insert(int index, const T& item) = 0;
    virtual void InsertRange(int index, const std::vector<T>& collection) = 0;
    virtual void InsertRange(int index, const std::shared_ptr<IEnumerable<T>>& collection) = 0;
    virtual void Delete(int index) = 0;
    virtual void DeleteRange(int index, int count) = 0;
    virtual void Exchange(int index1, int index2) = 0;
    virtual void Move(int currentIndex, int newIndex) = 0;
    virtual void Reverse() = 0;
    virtual void Sort() = 0;
    virtual void Sort(const std::shared_ptr<IComparer<T>>& comparer) = 0;
    // With this overload beside the comparer object form, a bare nullptr argument is ambiguous and
    // does not compile.
    virtual void Sort(const TComparison<T>& comparer) = 0;
    virtual int IndexOf(const T& item) = 0;
    virtual int LastIndexOf(const T& item) = 0;
    virtual std::shared_ptr<IList<>> AsList() = 0;
    // Returns a copy, so assigning to list[i] or changing a field of a record in it leaves the
    // list untouched. Use SetItem to store a new value.
    T operator[](int index) { return GetItem(index); }
};

template <>
class ISet<void> : public virtual ICollection<> {
public:
    static constexpr TGUID IID = "{D83ED568-A7C8-4142-BA0F-5A273AF1AA07}"_guid;
    virtual void ExceptWith(const std::shared_ptr<IEnumerable<>>& collection) = 0;
    virtual void IntersectWith(const std::shared_ptr<IEnumerable<>>& collection) = 0;
    virtual void UnionWith(const std::shared_ptr<IEnumerable<>>& collection) = 0;
    virtual bool SetEquals(const std::shared_ptr<IEnumerable<>>& collection) = 0;
    virtual bool Overlaps(const std::shared_ptr<IEnumerable<>>& collection) = 0;
};

// The first three operations return nothing and work on this set itself, while SetEquals and
// Overlaps only answer a question.
template <class T>
class ISet : public virtual ICollection<T> {
public:
    virtual void ExceptWith(const std::shared_ptr<IEnumerable<T>>& collection) = 0;
    virtual void IntersectWith(const std::shared_ptr<IEnumerable<T>>& collection) = 0;
    virtual void UnionWith(const std::shared_ptr<IEnumerable<T>>& collection) = 0;
    virtual bool SetEquals(const std::shared_ptr<IEnumerable<T>>& collection) = 0;
    virtual bool Overlaps(const std::shared_ptr<IEnumerable<T>>& collection) = 0;
    virtual std::shared_ptr<ISet<>> AsSet() = 0;
};

// Not a template, so code that does not know the element type can still ask about or change
// ownership.
class ICollectionOwnership : public virtual IInterface {
public:
    static constexpr TGUID IID = "{6D028EAF-3D14-4362-898C-BFAD1110547F}"_guid;
    virtual bool GetOwnsObjects() = 0;
    virtual void SetOwnsObjects(bool value) = 0;
};

}  // namespace quor
