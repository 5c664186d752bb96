/*
 * Implements the whole query, collection and list interface on top of a few virtual primitives.
 * Queries run on GetEnumerator alone; collections add Add and Remove; lists replace the walk with
 * GetCount and GetItem and send each change through InsertItem, DeleteItem or DeleteItems, whose
 * implementation then reports it with FireNotify. A parallel set of untyped views wraps the same
 * objects, converting elements to and from TValue at the boundary and forwarding the work. Typed
 * and untyped sides share one object through shared pointers, so a change made through one shows
 * in the other.
 */
#pragma once
// Base classes of the collection library: the enumerator and enumerable bases with every query
// operation, the collection base and the indexed list base with its change events.
// Enumerables must be owned by std::shared_ptr (create them with Create or std::make_shared).

#include <algorithm>

#include "base/Quor.Collections.Base.h"

namespace quor {

// Declared ahead because the query bodies below name these templates. The bodies are instantiated
// on use, after the headers included at the end have been read, which is why those includes stand
// last.
template <class T>
class TList;
template <class T>
class TWhereEnumerable;
template <class T>
class TSkipEnumerable;
template <class T>
class TSkipWhileEnumerable;
template <class T>
class TSkipWhileIndexEnumerable;
template <class T>
class TTakeEnumerable;
template <class T>
class TTakeWhileEnumerable;
template <class T>
class TTakeWhileIndexEnumerable;
template <class T>
class TTakeUntilEnumerable;
template <class T>
class TTakeUntilIndexEnumerable;
template <class T>
class TConcatEnumerable;
template <class T>
class TReversedEnumerable;
template <class T>
class TUntypedEnumerable;
template <class T>
class TUntypedCollection;
template <class T>
class TUntypedList;

// ---- enumerators ------------------------------------------------------------------------------

// An enumerator that yields nothing and cannot be reset.
template <class T>
class TEnumeratorBase : public IEnumerator<T> {
public:
    bool MoveNext() override { return false; }
    void Reset() override { throw ENotSupportedException("Cannot reset the enumerator."); }
};

// The untyped view of a typed enumerator.
template <class T>
class TUntypedEnumerator : public IEnumerator<> {
public:
    explicit TUntypedEnumerator(std::shared_ptr<IEnumerator<T>> e) : fEnumerator(std::move(e)) {}
    // Converts at each read, so reading the current element twice builds two TValue objects.
    TValue GetCurrent() override { return TValue::From<T>(fEnumerator->GetCurrent()); }
    bool MoveNext() override { return fEnumerator->MoveNext(); }
    void Reset() override { fEnumerator->Reset(); }

private:
    std::shared_ptr<IEnumerator<T>> fEnumerator;
};

// ---- enumerable base --------------------------------------------------------------------------

// A subclass supplies GetEnumerator; every query operation works from it. The operations marked
// final work only through the virtual ones.
template <class T>
class TEnumerableBase : public virtual IEnumerable<T>,
                        public IElementType,
                        public std::enable_shared_from_this<TEnumerableBase<T>> {
public:
    using typename IEnumerable<T>::Ptr;

    TEnumerableBase() = default;
    // Enumerables are shared, never copied (an owning list would free its objects twice).
    TEnumerableBase(const TEnumerableBase&) = delete;
    TEnumerableBase& operator=(const TEnumerableBase&) = delete;

    // Needs a live shared_ptr owner; without one, shared_from_this throws std::bad_weak_ptr. Self
    // depends on the same rule.
    std::shared_ptr<IInterface> AsObject() override { return this->shared_from_this(); }
    std::shared_ptr<IEnumerable<>> AsEnumerable() override {
        return std::make_shared<TUntypedEnumerable<T>>(Self());
    }
    std::type_index GetElementType() override { return std::type_index(typeid(T)); }

    // Decides the order for Min and Max. TListBase overrides it with the list's own comparer, so
    // those follow the list's order.
    virtual std::shared_ptr<IComparer<T>> GetElementComparer() { return TComparer<T>::Default(); }

    bool TryGetFirst(T& value) override {
        // An enumerator starts before the first element, so MoveNext must succeed before Current
        // is read. On an empty sequence value is left as it was.
        auto e = this->GetEnumerator();
        if (!e->MoveNext()) return false;
        value = e->Current();
        return true;
    }
    bool TryGetLast(T& value) override {
        // Without an index the end is found only by walking everything; TListBase overrides this
        // with a direct read.
        auto e = this->GetEnumerator();
        bool found = false;
        while (e->MoveNext()) {
            value = e->Current();
            found = true;
        }
        return found;
    }
    T First() override {
        T v{};
        if (!TryGetFirst(v)) throw EInvalidOpException("First");
        return v;
    }
    T First(const TPredicate<T>& predicate) override { return Where(predicate)->First(); }
    // Returns T{} when empty, which looks the same as a stored T{}: a sequence holding just 0 and
    // an empty one both give 0. TryGetFirst tells them apart.
    T FirstOrDefault() override {
        T v{};
        return TryGetFirst(v) ? v : T{};
    }
    T FirstOrDefault(const T& defaultValue) final {
        T v{};
        return TryGetFirst(v) ? v : defaultValue;
    }
    T FirstOrDefault(const TPredicate<T>& predicate) override {
        return Where(predicate)->FirstOrDefault();
    }
    T Last() override {
        T v{};
        if (!TryGetLast(v)) throw EInvalidOpException("Last");
        return v;
    }
    T Last(const TPredicate<T>& predicate) override { return Where(predicate)->Last(); }
    T LastOrDefault() override {
        T v{};
        return TryGetLast(v) ? v : T{};
    }
    T LastOrDefault(const T& defaultValue) final {
        T v{};
        return TryGetLast(v) ? v : defaultValue;
    }
    T LastOrDefault(const TPredicate<T>& predicate) override {
        return Where(predicate)->LastOrDefault();
    }

    T Single() final {
        auto e = this->GetEnumerator();
        if (!e->MoveNext()) throw EInvalidOpException("This sequence is empty.");
        T result = e->Current();
        // Asking for a second element is the test for uniqueness, so at most two steps are taken
        // however long the sequence is.
        if (e->MoveNext()) throw EInvalidOpException("This sequence contains more than one element.");
        return result;
    }
    T SingleOrDefault() final {
        auto e = this->GetEnumerator();
        if (!e->MoveNext()) return T{};
        T result = e->Current();
        // The default covers the empty case alone; two or more elements still raise.
        if (e->MoveNext()) throw EInvalidOpException("This sequence contains more than one element.");
        return result;
    }
    T Single(const TPredicate<T>& predicate) final { return SingleMatch(predicate, true); }
    T SingleOrDefault(const TPredicate<T>& predicate) final { return SingleMatch(predicate, false); }

    // Being final, this walks from the start for lists as well: index 2 takes three MoveNext
    // calls. GetItem is the direct route on a list.
    T ElementAt(int index) final {
        T v{};
        if (!TryElementAt(index, v)) collections_detail::RaiseOutOfRange("index");
        return v;
    }
    T ElementAtOrDefault(int index) final {
        T v{};
        // Past the end gives T{}, but a negative index still raises inside TryElementAt.
        return TryElementAt(index, v) ? v : T{};
    }

    // Stops at the first failing element and is true for an empty sequence.
    bool All(const TPredicate<T>& predicate) final {
        collections_detail::CheckNotNil(predicate, "predicate");
        auto e = this->GetEnumerator();
        while (e->MoveNext())
            if (!predicate(e->Current())) return false;
        return true;
    }
    // Stops at the first match and is false for an empty sequence.
    bool Any(const TPredicate<T>& predicate) final {
        collections_detail::CheckNotNil(predicate, "predicate");
        auto e = this->GetEnumerator();
        while (e->MoveNext())
            if (predicate(e->Current())) return true;
        return false;
    }
    bool Contains(const T& item) override {
        collections_detail::CheckNotNil(item, "item");
        // Goes through the virtual two-argument overload, so a subclass that replaces that one
        // changes this search too.
        return Contains(item, TEqualityComparer<T>::Default());
    }
    bool Contains(const T& item, const std::shared_ptr<IEqualityComparer<T>>& comparer) override {
        collections_detail::CheckNotNil(item, "item");
        collections_detail::CheckNotNil(comparer, "comparer");
        // The comparer gets the stored element first and the searched item second, which matters
        // if it is not symmetric.
        auto e = this->GetEnumerator();
        while (e->MoveNext())
            if (comparer->Equals(e->Current(), item)) return true;
        return false;
    }
    T Min() final { return Extreme(-1); }
    T Max() final { return Extreme(1); }

    Ptr Where(const TPredicate<T>& predicate) override {
        // Checked at the call, so a missing predicate fails here and not later during a walk.
        collections_detail::CheckNotNil(predicate, "predicate");
        return std::make_shared<TWhereEnumerable<T>>(Self(), predicate);
    }
    Ptr Skip(int count) final { return std::make_shared<TSkipEnumerable<T>>(Self(), count); }
    Ptr SkipWhile(const TPredicate<T>& predicate) final {
        collections_detail::CheckNotNil(predicate, "predicate");
        return std::make_shared<TSkipWhileEnumerable<T>>(Self(), predicate);
    }
    Ptr SkipWhile(const TFunc<T, int, bool>& predicate) final {
        collections_detail::CheckNotNil(predicate, "predicate");
        return std::make_shared<TSkipWhileIndexEnumerable<T>>(Self(), predicate);
    }
    Ptr Take(int count) final { return std::make_shared<TTakeEnumerable<T>>(Self(), count); }
    Ptr TakeWhile(const TPredicate<T>& predicate) final {
        collections_detail::CheckNotNil(predicate, "predicate");
        return std::make_shared<TTakeWhileEnumerable<T>>(Self(), predicate);
    }
    Ptr TakeWhile(const TFunc<T, int, bool>& predicate) final {
        collections_detail::CheckNotNil(predicate, "predicate");
        return std::make_shared<TTakeWhileIndexEnumerable<T>>(Self(), predicate);
    }
    Ptr TakeUntil(const TPredicate<T>& predicate) final {
        collections_detail::CheckNotNil(predicate, "predicate");
        return std::make_shared<TTakeUntilEnumerable<T>>(Self(), predicate);
    }
    Ptr TakeUntil(const TFunc<T, int, bool>& predicate) final {
        collections_detail::CheckNotNil(predicate, "predicate");
        return std::make_shared<TTakeUntilIndexEnumerable<T>>(Self(), predicate);
    }
    Ptr Concat(const Ptr& collection) final {
        collections_detail::CheckNotNil(collection, "collection");
        return std::make_shared<TConcatEnumerable<T>>(Self(), collection);
    }
    // A snapshot: later changes of the source do not show.
    Ptr Reversed() override { return std::make_shared<TReversedEnumerable<T>>(ToList()); }

    void ForEach(const TAction<T>& action) final {
        collections_detail::CheckNotNil(action, "action");
        // Elements are fetched one at a time around the action, so on a list the action's own
        // changes affect the rest of the walk.
        auto e = this->GetEnumerator();
        while (e->MoveNext()) action(e->Current());
    }
    bool EqualsTo(const Ptr& collection) final {
        collections_detail::CheckNotNil(collection, "collection");
        return EqualsTo(collection, TEqualityComparer<T>::Default());
    }
    bool EqualsTo(const Ptr& collection,
                  const std::shared_ptr<IEqualityComparer<T>>& comparer) final {
        collections_detail::CheckNotNil(collection, "collection");
        collections_detail::CheckNotNil(comparer, "comparer");
        auto mine = this->GetEnumerator();
        auto theirs = collection->GetEnumerator();
        for (;;) {
            // Both sides advance before anything is compared, so a difference in length shows up
            // as a != b. For 1 2 against 1 2 3 the third round gives false and true, and the
            // result is false.
            bool a = mine->MoveNext();
            bool b = theirs->MoveNext();
            if (a != b) return false;
            if (!a) return true;
            if (!comparer->Equals(mine->Current(), theirs->Current())) return false;
        }
    }

    // Relies on the list returned by ToList having its own ToArray. TListBase provides one that
    // reads by index; without it the two calls would recurse.
    std::vector<T> ToArray() override { return ToList()->ToArray(); }
    std::shared_ptr<IList<T>> ToList() override;
    // There is no set class; nothing needs one.
    std::shared_ptr<ISet<T>> ToSet() override { return nullptr; }

    // Costs a full walk here. TList overrides it with its stored count.
    int GetCount() override {
        auto e = this->GetEnumerator();
        int n = 0;
        while (e->MoveNext()) n = collections_detail::CheckedIncrement(n);
        return n;
    }
    // Asks for the full count, so a class that does not override GetCount walks its whole sequence
    // to answer this.
    bool GetIsEmpty() override { return GetCount() == 0; }

protected:
    // Queries built from this object receive a shared pointer to it, so it must already be owned
    // by one. It therefore cannot be used in a constructor.
    Ptr Self() { return this->shared_from_this(); }

private:
    bool TryElementAt(int index, T& value) {
        // Rejected here for both callers, which leaves a false result to mean just one thing: the
        // sequence is too short.
        if (index < 0) collections_detail::RaiseOutOfRange("index");
        auto e = this->GetEnumerator();
        int i = 0;
        while (e->MoveNext()) {
            if (i == index) {
                value = e->Current();
                return true;
            }
            ++i;
        }
        return false;
    }

    T SingleMatch(const TPredicate<T>& predicate, bool raiseWhenNone) {
        collections_detail::CheckNotNil(predicate, "predicate");
        auto e = this->GetEnumerator();
        // The first step is taken outside the loop to tell an empty sequence from one without a
        // match, since each has its own message. The loop then tests its element before moving on.
        if (!e->MoveNext()) {
            if (raiseWhenNone) throw EInvalidOpException("This sequence is empty.");
            return T{};
        }
        bool found = false;
        T result{};
        do {
            // Read once into a copy, so the predicate and the result see the same value.
            T current = e->Current();
            if (predicate(current)) {
                // A second match raises in both modes. With 1 4 6 and a test for even numbers, 4
                // is kept and 6 raises; with 1 3 the outcome depends on raiseWhenNone.
                if (found)
                    throw EInvalidOpException(
                        "More than one element satisfies the condition in predicate.");
                found = true;
                result = current;
            }
        } while (e->MoveNext());
        if (!found && raiseWhenNone)
            throw EInvalidOpException("No element satisfies the condition in predicate.");
        return result;
    }

    // sign -1: minimum, +1: maximum; ties keep the earliest element.
    T Extreme(int sign) {
        auto comparer = GetElementComparer();
        auto e = this->GetEnumerator();
        if (!e->MoveNext()) throw EInvalidOpException("This sequence is empty.");
        T candidate = e->Current();
        while (e->MoveNext()) {
            T current = e->Current();
            // Multiplying by sign turns "less" into "greater" for the minimum. With candidate 5
            // and current 2, a Compare result of -1 times -1 gives 1, so 2 takes over. Equal
            // elements give 0 and the earlier one stays.
            if (comparer->Compare(current, candidate) * sign > 0) candidate = current;
        }
        return candidate;
    }
};

// ---- untyped views ----------------------------------------------------------------------------

namespace collections_detail {

// The typed enumerable behind an untyped argument; EInvalidCast when its element type differs.
template <class T>
std::shared_ptr<IEnumerable<T>> TypedSource(const std::shared_ptr<IEnumerable<>>& collection,
                                            const char* name) {
    CheckNotNil(collection, name);
    // AsObject on an untyped view returns the typed object behind it, which the cast then tests.
    // Nothing is converted: a source of another element type raises even if its values could be
    // converted, unlike in TypedElements.
    auto typed = std::dynamic_pointer_cast<TEnumerableBase<T>>(collection->AsObject());
    if (!typed) throw EInvalidCast();
    return typed;
}

// All elements of an untyped argument converted to T before anything changes.
template <class T>
std::vector<T> TypedElements(const std::shared_ptr<IEnumerable<>>& collection, const char* name) {
    CheckNotNil(collection, name);
    // Collecting into a separate vector also makes it possible to add a list to itself through its
    // untyped view, because the walk is over before the first element is added.
    std::vector<T> items;
    auto e = collection->GetEnumerator();
    while (e->MoveNext()) items.push_back(e->Current().template AsType<T>());
    return items;
}

}  // namespace collections_detail

template <class T>
class TUntypedEnumerable : public virtual IEnumerable<> {
public:
    // The view holds no elements of its own. It shares ownership of the typed object, so that
    // object lives at least as long as the view.
    explicit TUntypedEnumerable(std::shared_ptr<IEnumerable<T>> typed) : fTyped(std::move(typed)) {}

    std::shared_ptr<IEnumerator<>> GetEnumerator() override {
        return std::make_shared<TUntypedEnumerator<T>>(fTyped->GetEnumerator());
    }
    // Returns the typed object and not the view. TypedSource depends on this to get back to the
    // typed side.
    std::shared_ptr<IInterface> AsObject() override { return fTyped->AsObject(); }
    bool TryGetFirst(TValue& value) override {
        // Read into a typed local first, so value is written only on success.
        T v{};
        if (!fTyped->TryGetFirst(v)) return false;
        value = TValue::From<T>(v);
        return true;
    }
    bool TryGetLast(TValue& value) override {
        T v{};
        if (!fTyped->TryGetLast(v)) return false;
        value = TValue::From<T>(v);
        return true;
    }
    TValue First() override { return TValue::From<T>(fTyped->First()); }
    TValue FirstOrDefault() override { return TValue::From<T>(fTyped->FirstOrDefault()); }
    TValue Last() override { return TValue::From<T>(fTyped->Last()); }
    TValue LastOrDefault() override { return TValue::From<T>(fTyped->LastOrDefault()); }
    TValue Single() override { return TValue::From<T>(fTyped->Single()); }
    TValue SingleOrDefault() override { return TValue::From<T>(fTyped->SingleOrDefault()); }
    TValue ElementAt(int index) override { return TValue::From<T>(fTyped->ElementAt(index)); }
    TValue ElementAtOrDefault(int index) override {
        return TValue::From<T>(fTyped->ElementAtOrDefault(index));
    }
    bool Contains(const TValue& item) override { return fTyped->Contains(item.AsType<T>()); }
    TValue Min() override { return TValue::From<T>(fTyped->Min()); }
    TValue Max() override { return TValue::From<T>(fTyped->Max()); }
    std::shared_ptr<IEnumerable<>> Skip(int count) override {
        // The query runs on the typed side and its result is wrapped again, so chained calls do
        // not stack one untyped view on another.
        return fTyped->Skip(count)->AsEnumerable();
    }
    std::shared_ptr<IEnumerable<>> Take(int count) override {
        return fTyped->Take(count)->AsEnumerable();
    }
    std::shared_ptr<IEnumerable<>> Concat(const std::shared_ptr<IEnumerable<>>& collection) override {
        return fTyped->Concat(collections_detail::TypedSource<T>(collection, "collection"))
            ->AsEnumerable();
    }
    std::shared_ptr<IEnumerable<>> Reversed() override { return fTyped->Reversed()->AsEnumerable(); }
    bool EqualsTo(const std::shared_ptr<IEnumerable<>>& collection) override {
        return fTyped->EqualsTo(collections_detail::TypedSource<T>(collection, "collection"));
    }
    std::shared_ptr<IList<>> ToList() override {
        auto list = fTyped->ToList();
        // A null result is reported here, before AsList would be called on it.
        if (!list) collections_detail::RaiseNil("Result");
        return list->AsList();
    }
    std::shared_ptr<ISet<>> ToSet() override {
        auto set = fTyped->ToSet();
        // TEnumerableBase returns null from ToSet, so a view of a sequence that keeps that default
        // raises here.
        if (!set) collections_detail::RaiseNil("Result");
        return set->AsSet();
    }
    int GetCount() override { return fTyped->GetCount(); }
    bool GetIsEmpty() override { return fTyped->GetIsEmpty(); }
    std::type_index GetElementType() override { return std::type_index(typeid(T)); }

protected:
    std::shared_ptr<IEnumerable<T>> fTyped;
};

template <class T>
class TUntypedCollection : public TUntypedEnumerable<T>, public virtual ICollection<> {
public:
    // The pointer is copied into the base before it is moved into fCollection. Bases are
    // initialised first, so the move cannot empty it too early.
    explicit TUntypedCollection(std::shared_ptr<ICollection<T>> typed)
        : TUntypedEnumerable<T>(typed), fCollection(std::move(typed)) {}

    bool GetIsReadOnly() override { return fCollection->GetIsReadOnly(); }
    void Add(const TValue& item) override { fCollection->Add(item.AsType<T>()); }
    void AddRange(const std::shared_ptr<IEnumerable<>>& collection) override {
        // Every element is converted before the first Add, so a failed conversion leaves the
        // collection unchanged.
        fCollection->AddRange(collections_detail::TypedElements<T>(collection, "collection"));
    }
    bool Remove(const TValue& item) override { return fCollection->Remove(item.AsType<T>()); }
    void RemoveRange(const std::shared_ptr<IEnumerable<>>& collection) override {
        fCollection->RemoveRange(collections_detail::TypedElements<T>(collection, "collection"));
    }
    void Clear() override { fCollection->Clear(); }

private:
    // The same object as fTyped in the base, kept under the type that offers the modifying
    // methods.
    std::shared_ptr<ICollection<T>> fCollection;
};

template <class T>
class TUntypedList : public TUntypedCollection<T>, public virtual IList<> {
public:
    // Same pattern as in TUntypedCollection: the base takes a copy and the move into fList comes
    // last.
    explicit TUntypedList(std::shared_ptr<IList<T>> typed)
        : TUntypedCollection<T>(typed), fList(std::move(typed)) {}

    TValue GetItem(int index) override { return TValue::From<T>(fList->GetItem(index)); }
    void SetItem(int index, const TValue& item) override { fList->SetItem(index, item.AsType<T>()); }
    void Insert(int index, const TValue& item) override { fList->Insert(index, item.AsType<T>()); }
    void InsertRange(int index, const std::shared_ptr<IEnumerable<>>& collection) override {
        // Checked before the elements are converted, so a bad index is reported ahead of a null
        // collection or a failed conversion.
        if (index < 0 || index > fList->GetCount()) collections_detail::RaiseOutOfRange("index");
        fList->InsertRange(index, collections_detail::TypedElements<T>(collection, "collection"));
    }
    void Delete(int index) override { fList->Delete(index); }
    void DeleteRange(int index, int count) override { fList->DeleteRange(index, count); }
    void Exchange(int index1, int index2) override { fList->Exchange(index1, index2); }
    void Move(int currentIndex, int newIndex) override { fList->Move(currentIndex, newIndex); }
    void Reverse() override { fList->Reverse(); }
    void Sort() override { fList->Sort(); }
    int IndexOf(const TValue& item) override { return fList->IndexOf(item.AsType<T>()); }
    int LastIndexOf(const TValue& item) override { return fList->LastIndexOf(item.AsType<T>()); }

private:
    // A third pointer to the one shared object, typed for index access.
    std::shared_ptr<IList<T>> fList;
};

// ---- collection base --------------------------------------------------------------------------

template <class T>
class TCollectionBase : public TEnumerableBase<T>, public virtual ICollection<T> {
public:
    bool GetIsReadOnly() override { return false; }
    void AddRange(const std::vector<T>& collection) override {
        // Each element goes through Add on its own, so on a list it raises its own events, and a
        // failure part way leaves the earlier elements added.
        for (const T& item : collection) this->Add(item);
    }
    void AddRange(const std::shared_ptr<IEnumerable<T>>& collection) override {
        collections_detail::CheckNotNil(collection, "collection");
        // Adding a collection to itself walks a copy, so the walk ends.
        if (IsSelf(collection)) return AddRange(collection->ToArray());
        auto e = collection->GetEnumerator();
        while (e->MoveNext()) this->Add(e->Current());
    }
    void RemoveRange(const std::vector<T>& collection) override {
        // Each value removes one match at most, and a value that is not found is skipped: removing
        // 2 2 from 2 2 2 leaves one 2.
        for (const T& item : collection) this->Remove(item);
    }
    void RemoveRange(const std::shared_ptr<IEnumerable<T>>& collection) override {
        collections_detail::CheckNotNil(collection, "collection");
        // Removing while walking the same list would skip elements. From a b c, removing a moves b
        // to index 0 while the enumerator goes on to index 1 and takes c, so b would stay. The
        // copy avoids that.
        if (IsSelf(collection)) return RemoveRange(collection->ToArray());
        auto e = collection->GetEnumerator();
        while (e->MoveNext()) this->Remove(e->Current());
    }
    std::shared_ptr<ICollection<>> AsCollection() final {
        // Casting the pointer from AsObject keeps shared ownership, so the view holds this
        // collection alive.
        return std::make_shared<TUntypedCollection<T>>(
            std::dynamic_pointer_cast<ICollection<T>>(this->AsObject()));
    }

protected:
    bool IsSelf(const std::shared_ptr<IEnumerable<T>>& collection) {
        // The cast brings the interface pointer to the same type as this before comparing, since
        // with virtual bases one object can have different addresses per interface. An object of
        // another kind casts to null and never matches.
        return dynamic_cast<TCollectionBase<T>*>(collection.get()) == this;
    }
};

// ---- list base --------------------------------------------------------------------------------

template <class T>
class TListBase : public TCollectionBase<T>, public virtual IList<T> {
public:
    using typename IEnumerable<T>::Ptr;
    using TEnumerableBase<T>::Contains;

    // Walks the list by index; the count is read at every step, so appended elements are seen.
    class TEnumerator : public TEnumeratorBase<T> {
    public:
        // lock gives null when no shared_ptr owns the list. The walk then works through the raw
        // pointer, and the caller must keep the list alive.
        explicit TEnumerator(TListBase<T>* list) : fList(list), fOwner(list->weak_from_this().lock()) {}
        bool MoveNext() override {
            // Starting at -1 makes an empty list end at once, as -1 < -1 is false. At the end the
            // index stays on the last element, so a later append lets MoveNext succeed again.
            if (fIndex < fList->GetCount() - 1) {
                ++fIndex;
                return true;
            }
            return false;
        }
        // Before the first MoveNext the index is -1, which TList's GetItem rejects with an
        // out-of-range error.
        T GetCurrent() override { return fList->GetItem(fIndex); }

    private:
        TListBase<T>* fList;
        // Keeps a shared list alive for the walk.
        std::shared_ptr<TEnumerableBase<T>> fOwner;
        int fIndex = -1;
    };

    TListBase() : fComparer(TComparer<T>::Default()) {}
    explicit TListBase(std::shared_ptr<IComparer<T>> comparer)
        : fComparer(comparer ? std::move(comparer) : TComparer<T>::Default()) {}

    std::shared_ptr<IComparer<T>> GetElementComparer() override { return fComparer; }
    std::shared_ptr<IEnumerator<T>> GetEnumerator() override {
        return std::make_shared<TEnumerator>(this);
    }
    bool TryGetFirst(T& value) override {
        // Reads by index and needs no enumerator, unlike the base version.
        if (this->GetCount() <= 0) return false;
        value = this->GetItem(0);
        return true;
    }
    bool TryGetLast(T& value) override {
        if (this->GetCount() <= 0) return false;
        value = this->GetItem(this->GetCount() - 1);
        return true;
    }
    // Searches with the list's own comparer.
    bool Contains(const T& item) override { return IndexOf(item) >= 0; }
    // A live view of this list.
    Ptr Reversed() override {
        // Passes the list itself and not a copy as in the base class, so it too needs a shared
        // owner.
        return std::make_shared<TReversedEnumerable<T>>(
            std::dynamic_pointer_cast<IList<T>>(this->AsObject()));
    }
    // Reads by index and does not call ToList, which ends the chain that the base ToArray starts.
    std::vector<T> ToArray() override {
        std::vector<T> result;
        int n = this->GetCount();
        result.reserve(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) result.push_back(this->GetItem(i));
        return result;
    }

    // Appending is an insert at the end, so additions of every kind reach InsertItem and raise
    // their events there.
    void Add(const T& item) override { Insert(this->GetCount(), item); }
    bool Remove(const T& item) override {
        // The match is found by the list's comparer, so the element taken out may be a different
        // object from the one passed in.
        int index = IndexOf(item);
        if (index < 0) return false;
        DeleteItem(index, TCollectionNotification::cnRemoved);
        return true;
    }
    void Clear() override {
        // An empty list is left alone and raises no events.
        if (this->GetCount() > 0) DeleteRange(0, this->GetCount());
    }

    TCollectionChangedEvent<T> GetOnChanged() override { return fOnChanged; }
    TCollectionNotifyEvent<T> GetOnNotify() override { return fOnNotify; }
    void SetOnChanged(TCollectionChangedEvent<T> value) override { fOnChanged = std::move(value); }
    void SetOnNotify(TCollectionNotifyEvent<T> value) override { fOnNotify = std::move(value); }

    virtual void FireChanged(const T& item, TCollectionChangedAction action) {
        // The sender is passed as a raw IInterface pointer, which carries no ownership. TList
        // calls this directly for caMoved, so moves reach OnChanged but not OnNotify.
        if (fOnChanged) fOnChanged(static_cast<IInterface*>(this), item, action);
    }
    // OnChanged comes before OnNotify for each element.
    virtual void FireNotify(const T& item, TCollectionNotification action) {
        // cnExtracted matches neither branch, so an extraction is announced through OnNotify
        // alone.
        if (action == TCollectionNotification::cnAdded)
            FireChanged(item, TCollectionChangedAction::caAdded);
        else if (action == TCollectionNotification::cnRemoved)
            FireChanged(item, TCollectionChangedAction::caRemoved);
        if (fOnNotify) fOnNotify(static_cast<IInterface*>(this), item, action);
    }
    // Does nothing by default, so Sort leaves the order as it is unless a subclass overrides this.
    virtual void SortItems(const std::shared_ptr<IComparer<T>>& /*comparer*/) {}
    // InsertItem, DeleteItem and DeleteItems get indexes that the public methods have already
    // checked. An implementation must update its storage and call FireNotify itself, because the
    // callers here do not.
    virtual void InsertItem(int index, const T& item) = 0;
    virtual void DeleteItem(int index, TCollectionNotification notification) = 0;
    virtual void DeleteItems(int startIndex, int count) = 0;

    void Insert(int index, const T& item) override {
        // An index equal to the count is valid and appends.
        if (index < 0 || index > this->GetCount()) collections_detail::RaiseOutOfRange("index");
        InsertItem(index, item);
    }
    void InsertRange(int index, const std::vector<T>& collection) override {
        if (index < 0 || index > this->GetCount()) collections_detail::RaiseOutOfRange("index");
        // Advancing the index keeps the source order: inserting x y at 1 into a b gives a x y b.
        for (const T& item : collection) InsertItem(index++, item);
    }
    void InsertRange(int index, const std::shared_ptr<IEnumerable<T>>& collection) override {
        collections_detail::CheckNotNil(collection, "collection");
        // Copied first, as the walk would otherwise run over a list that grows under it. The
        // vector overload then checks the index.
        if (this->IsSelf(collection)) return InsertRange(index, collection->ToArray());
        if (index < 0 || index > this->GetCount()) collections_detail::RaiseOutOfRange("index");
        auto e = collection->GetEnumerator();
        while (e->MoveNext()) InsertItem(index++, e->Current());
    }

    void Delete(int index) final {
        if (index < 0 || index >= this->GetCount()) collections_detail::RaiseOutOfRange("index");
        DeleteItem(index, TCollectionNotification::cnRemoved);
    }
    void DeleteRange(int startIndex, int count) final {
        if (startIndex < 0) collections_detail::RaiseOutOfRange("startIndex");
        // Added as long long because the int sum could wrap: start 1 with count INT_MAX would turn
        // negative and pass. A start equal to the count is accepted with count 0.
        if (count < 0 || static_cast<long long>(startIndex) + count > this->GetCount())
            collections_detail::RaiseOutOfRange("count");
        // An empty range ends here, so DeleteItems is called with at least one element to remove.
        if (count == 0) return;
        DeleteItems(startIndex, count);
    }
    // Takes the first equal element out without freeing it; the default value when absent.
    T Extract(const T& item) {
        int index = IndexOf(item);
        if (index < 0) return T{};
        T result = this->GetItem(index);
        // An owning list deletes on cnRemoved alone, so cnExtracted leaves the object alive and
        // hands it to the caller.
        DeleteItem(index, TCollectionNotification::cnExtracted);
        return result;
    }
    int IndexOf(const T& item) final {
        // A linear search that needs no sorted order. Equality means Compare returns 0, so a
        // comparer that looks at one key treats elements with the same key as equal.
        int n = this->GetCount();
        for (int i = 0; i < n; ++i)
            if (fComparer->Compare(this->GetItem(i), item) == 0) return i;
        return -1;
    }
    int LastIndexOf(const T& item) final {
        // Searches from the end, so with 7 3 7 it finds index 2 where IndexOf finds 0.
        for (int i = this->GetCount() - 1; i >= 0; --i)
            if (fComparer->Compare(this->GetItem(i), item) == 0) return i;
        return -1;
    }
    void Sort() final { SortItems(fComparer); }
    void Sort(const std::shared_ptr<IComparer<T>>& comparer) final {
        collections_detail::CheckNotNil(comparer, "comparer");
        // The comparer serves this sort alone. fComparer stays as it was, so searches and Min or
        // Max keep the list's own order.
        SortItems(comparer);
    }
    void Sort(const TComparison<T>& comparer) final { SortItems(TComparer<T>::Construct(comparer)); }
    std::shared_ptr<IList<>> AsList() final {
        return std::make_shared<TUntypedList<T>>(
            std::dynamic_pointer_cast<IList<T>>(this->AsObject()));
    }

protected:
    // Shared by IndexOf, LastIndexOf, Contains, Remove, Extract, Sort, Min and Max, so replacing
    // it changes what counts as equal as well as the order.
    std::shared_ptr<IComparer<T>> fComparer;
    TCollectionChangedEvent<T> fOnChanged;
    TCollectionNotifyEvent<T> fOnNotify;
};

template <class T>
std::shared_ptr<IList<T>> TEnumerableBase<T>::ToList() {
    // The result is a plain TList with the default comparer, even if the source has its own.
    // Copied pointers stay unowned there, so the list made from an owning list must not be used
    // after the objects are freed.
    auto list = std::make_shared<TList<T>>();
    list->AddRange(Self());
    return list;
}

}  // namespace quor

#include "base/Quor.Collections.Extensions.h"
#include "base/Quor.Collections.Lists.h"
