/*
 * Stores the elements in one contiguous buffer and reports each change to the base class after the
 * storage is already consistent. The base's public methods check their arguments and end in
 * InsertItem, DeleteItem, DeleteItems or SortItems, which work on the buffer here and then call
 * FireNotify. The owning variant hooks into that same FireNotify call to free removed pointers, so
 * ownership depends on removals being reported. Destruction follows the same path: each destructor
 * clears through the virtual Clear, which is why events and ownership still work at that point.
 */
#pragma once
// The array-backed list and the owning object list.

#include "base/Quor.Collections.h"

namespace quor {

template <class T>
class TList : public TListBase<T> {
public:
    TList() = default;
    explicit TList(std::shared_ptr<IComparer<T>> comparer) : TListBase<T>(std::move(comparer)) {}
    // No handler can be attached yet, so the elements added here raise no visible event.
    explicit TList(const std::vector<T>& collection) { this->AddRange(collection); }
    explicit TList(const std::shared_ptr<IEnumerable<T>>& collection) { this->AddRange(collection); }
    // After a derived destructor has already cleared the list, this call finds no elements and
    // does nothing more.
    ~TList() override { ClearOnDestroy(); }

    template <class... Args>
    static std::shared_ptr<TList<T>> Create(Args&&... args) {
        return std::make_shared<TList<T>>(std::forward<Args>(args)...);
    }

    int GetCount() override { return fCount; }
    int Capacity() const { return static_cast<int>(fItems.size()); }

    // Clears and releases the storage.
    void Clear() override {
        // Elements go first, so their events fire before the buffer is dropped. The swap with an
        // empty vector is what returns the memory and brings Capacity back to 0.
        TListBase<T>::Clear();
        std::vector<T>().swap(fItems);
    }

    T GetItem(int index) override {
        CheckIndex(index, "index");
        return fItems[static_cast<std::size_t>(index)];
    }
    void SetItem(int index, const T& value) override {
        CheckIndex(index, "index");
        // The old value is copied before it is overwritten because its cnRemoved event fires after
        // the new value is in place.
        T old = fItems[static_cast<std::size_t>(index)];
        fItems[static_cast<std::size_t>(index)] = value;
        this->FireNotify(old, TCollectionNotification::cnRemoved);
        this->FireNotify(value, TCollectionNotification::cnAdded);
    }

    void InsertItem(int index, const T& item) override {
        // Tested before fCount + 1 is computed, since that sum would overflow.
        if (fCount == INT_MAX) throw EIntOverflow();
        Grow(fCount + 1);
        auto at = fItems.begin() + index;
        // Shifts the tail up by one, last element first, so nothing is overwritten before it has
        // moved. With a b c and index 1, c goes to slot 3 and b to slot 2, leaving slot 1 for the
        // item.
        std::move_backward(at, fItems.begin() + fCount, fItems.begin() + fCount + 1);
        *at = item;
        ++fCount;
        this->FireNotify(item, TCollectionNotification::cnAdded);
    }
    void DeleteItem(int index, TCollectionNotification notification) override {
        if (index < 0 || index >= fCount) throw EAssertionFailed("TList.DeleteItem: index");
        T item = fItems[static_cast<std::size_t>(index)];
        // From here fCount is the new count, so the end of the old range is fCount + 1.
        --fCount;
        std::move(fItems.begin() + index + 1, fItems.begin() + fCount + 1, fItems.begin() + index);
        // Resets the vacated slot so that a T holding a resource, such as a shared pointer,
        // releases it now and not when the slot is next used.
        fItems[static_cast<std::size_t>(fCount)] = T{};
        this->FireNotify(item, notification);
    }
    // The events follow once the whole block is gone.
    void DeleteItems(int startIndex, int count) override {
        // The range is not checked here; DeleteRange does that before calling. With 5 elements,
        // start 1 and count 2, elements 3 and 4 move to slots 1 and 2, slots 3 and 4 are reset and
        // fCount becomes 3.
        std::vector<T> removed(fItems.begin() + startIndex, fItems.begin() + startIndex + count);
        std::move(fItems.begin() + startIndex + count, fItems.begin() + fCount,
                  fItems.begin() + startIndex);
        std::fill(fItems.begin() + fCount - count, fItems.begin() + fCount, T{});
        fCount -= count;
        for (const T& item : removed) this->FireNotify(item, TCollectionNotification::cnRemoved);
    }
    void SortItems(const std::shared_ptr<IComparer<T>>& comparer) override {
        // Only the live part is sorted, not the spare slots. std::sort is not stable, so elements
        // that compare equal may change their relative order, and no event is raised.
        std::sort(fItems.begin(), fItems.begin() + fCount,
                  [&](const T& a, const T& b) { return comparer->Compare(a, b) < 0; });
    }
    void Exchange(int index1, int index2) override {
        CheckIndex(index1, "index1");
        CheckIndex(index2, "index2");
        std::swap(fItems[static_cast<std::size_t>(index1)], fItems[static_cast<std::size_t>(index2)]);
        // After the swap, index2 holds the element that came from index1, so that one is reported
        // first.
        this->FireChanged(fItems[static_cast<std::size_t>(index2)], TCollectionChangedAction::caMoved);
        this->FireChanged(fItems[static_cast<std::size_t>(index1)], TCollectionChangedAction::caMoved);
    }
    void Move(int currentIndex, int newIndex) override {
        CheckIndex(currentIndex, "currentIndex");
        CheckIndex(newIndex, "newIndex");
        // Lifts the item out, closes the gap and puts it back. Moving 0 to 2 in a b c d gives b c
        // a d. Equal indexes shift nothing but still raise caMoved.
        T item = fItems[static_cast<std::size_t>(currentIndex)];
        if (currentIndex < newIndex)
            std::move(fItems.begin() + currentIndex + 1, fItems.begin() + newIndex + 1,
                      fItems.begin() + currentIndex);
        else if (newIndex < currentIndex)
            std::move_backward(fItems.begin() + newIndex, fItems.begin() + currentIndex,
                               fItems.begin() + currentIndex + 1);
        fItems[static_cast<std::size_t>(newIndex)] = item;
        this->FireChanged(item, TCollectionChangedAction::caMoved);
    }
    void Reverse() override {
        // Works in pairs from both ends, so 5 elements swap 0 with 4 and 1 with 3. Each swap
        // raises two caMoved events; a middle element raises none.
        for (int i = 0, j = fCount - 1; i < j; ++i, --j) Exchange(i, j);
    }

protected:
    // Destruction clears through the virtual Clear of the most derived list, so its events and
    // its ownership still apply; a handler's exception cannot leave a destructor.
    void ClearOnDestroy() noexcept {
        try {
            Clear();
        } catch (...) {
        }
    }

private:
    void CheckIndex(int index, const char* name) const {
        if (index < 0 || index >= fCount) collections_detail::RaiseOutOfRange(name);
    }
    // From 0 the capacity becomes exactly what is needed, otherwise it doubles until it suffices.
    void Grow(int needed) {
        // Held as long long so that doubling can pass INT_MAX and be detected instead of wrapping.
        long long capacity = static_cast<long long>(fItems.size());
        if (needed <= capacity) return;
        if (capacity == 0) {
            capacity = needed;
        } else {
            while (capacity < needed) {
                capacity *= 2;
                if (capacity > INT_MAX) throw EIntOverflow();
            }
        }
        fItems.resize(static_cast<std::size_t>(capacity));
    }

    // The vector's size is the capacity, not the element count. Slots from fCount on are spare and
    // hold T{}, so T needs a default constructor.
    std::vector<T> fItems;
    int fCount = 0;
};

// A list of objects that frees an object once the list no longer holds it, when OwnsObjects is set.
template <class T>
class TObjectList : public TList<T*>, public ICollectionOwnership {
public:
    explicit TObjectList(bool ownsObjects = true) : fOwnsObjects(ownsObjects) {}
    TObjectList(std::shared_ptr<IComparer<T*>> comparer, bool ownsObjects)
        : TList<T*>(std::move(comparer)), fOwnsObjects(ownsObjects) {}
    TObjectList(const std::vector<T*>& collection, bool ownsObjects) : fOwnsObjects(ownsObjects) {
        this->AddRange(collection);
    }
    // Must clear here: once this body ends, virtual calls reach TList's FireNotify, which frees
    // nothing.
    ~TObjectList() override { this->ClearOnDestroy(); }

    template <class... Args>
    static std::shared_ptr<TObjectList<T>> Create(Args&&... args) {
        return std::make_shared<TObjectList<T>>(std::forward<Args>(args)...);
    }

    bool GetOwnsObjects() override { return fOwnsObjects; }
    // Takes effect for later removals; objects already in the list are neither freed nor touched.
    void SetOwnsObjects(bool value) override { fOwnsObjects = value; }
    bool OwnsObjects() const { return fOwnsObjects; }

    void FireNotify(T* const& item, TCollectionNotification action) override {
        // Handlers run before the delete, so they can still use the object. The flag is read
        // afterwards, so a handler that changes it decides this removal too. cnExtracted never
        // deletes.
        TList<T*>::FireNotify(item, action);
        if (fOwnsObjects && action == TCollectionNotification::cnRemoved && item && !Holds(item))
            delete item;
    }

private:
    // By identity, whatever the list's comparer says: an object stored again in place (SetItem of
    // the same object) or held twice stays alive.
    bool Holds(T* item) {
        // Scans the live elements, so a single removal from an owning list costs a full pass when
        // the object is gone.
        int n = this->GetCount();
        for (int i = 0; i < n; ++i)
            if (this->GetItem(i) == item) return true;
        return false;
    }

    bool fOwnsObjects;
};

}  // namespace quor
