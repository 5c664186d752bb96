#pragma once
// A set of values kept as the keys of a hash table.
#include <cstddef>
#include <functional>
#include <unordered_set>
#include <vector>

#include "files/objlist.h"  // EListError

namespace quor {

// Add raises EListError for a value that is there already.
template <class T, class Hash = std::hash<T>, class Equal = std::equal_to<T>>
class THashSet {
public:
    using const_iterator = typename std::unordered_set<T, Hash, Equal>::const_iterator;

    // Fails with EListError on a duplicate.
    void Add(const T& Value) {
        if (!fItems.insert(Value).second) throw EListError("Duplicates not allowed");
    }
    // Adds Value or keeps the one that is there.
    void AddOnce(const T& Value) { fItems.insert(Value); }
    void Remove(const T& Value) { fItems.erase(Value); }
    bool Contains(const T& Value) const { return fItems.count(Value) != 0; }
    void Clear() { fItems.clear(); }
    bool Empty() const { return fItems.empty(); }
    std::size_t Count() const { return fItems.size(); }
    std::vector<T> Keys() const { return std::vector<T>(fItems.begin(), fItems.end()); }
    const_iterator begin() const { return fItems.begin(); }
    const_iterator end() const { return fItems.end(); }

private:
    std::unordered_set<T, Hash, Equal> fItems;
};

}  // namespace quor
