#pragma once
// Lists of 32-bit integers and of doubles with value-based operations: adding once, deleting by
// value, linear searches, copying, sorted insert, comparison and text output.

#include <cstdint>
#include <string>
#include <vector>

namespace quor {

// Shared list operations: add, insert, delete, index access, count, sort, enumeration, clear.
// An index outside 0 .. Count - 1 raises EArgumentOutOfRangeException.
template <class T>
class TValueList {
public:
    int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
    int32_t Capacity() const { return static_cast<int32_t>(fItems.capacity()); }
    int32_t Add(T aValue);
    void Insert(int32_t aIndex, T aValue);
    void Delete(int32_t aIndex);
    void Clear();
    void Sort();
    T Get(int32_t aIndex) const;
    void Set(int32_t aIndex, T aValue);
    T operator[](int32_t aIndex) const { return Get(aIndex); }
    typename std::vector<T>::const_iterator begin() const { return fItems.begin(); }
    typename std::vector<T>::const_iterator end() const { return fItems.end(); }
    const std::vector<T>& Items() const { return fItems; }

protected:
    void CheckIndex(int32_t aIndex) const;
    std::vector<T> fItems;
};

extern template class TValueList<int32_t>;
extern template class TValueList<double>;

class TLongList : public TValueList<int32_t> {
public:
    bool Empty() const { return fItems.empty(); }
    // True when the value was appended (it was not there yet).
    bool AddOnce(int32_t aValue);
    void DeleteVal(int32_t aValue);
    int32_t IndexOf(int32_t aValue) const;
    void IncEnt(int32_t aIndex);
    void DecEnt(int32_t aIndex);
    void Copy(const TLongList& aOriginal);
    void InsertSorted(int32_t aValue);
    bool SameAs(const TLongList& aComp) const;
    bool Member(int32_t aValue) const;
    int32_t FindFirst(int32_t aValue) const;
    int32_t FindNext(int32_t aLast, int32_t aValue) const;
    std::string ToString(int32_t aIndex) const;
};

// Operations ending in EPS compare with a tolerance aEPS (|a - b| < aEPS); -1 stands for 1e-05.
// The others compare exactly.
class TDoubleList : public TValueList<double> {
public:
    void AddOnce(double aValue);
    void AddOnceEPS(double aValue, double aEPS);
    void AddList(const TDoubleList& sourceList);
    void AddListAndAvoidMultipleEntries(const TDoubleList& sourceList);
    void DeleteVal(double aValue);
    int32_t IndexOf(double aValue, double aEPS) const;
    void IncEnt(int32_t aIndex);
    void DecEnt(int32_t aIndex);
    void Copy(const TDoubleList& aOriginal);
    void InsertSorted(double aValue);
    bool SameAs(const TDoubleList& aComp) const;
    bool SameAsEPS(const TDoubleList& aComp, double aEPS) const;
    bool Member(double Value) const;
    bool MemberEPS(double aValue, double aEPS) const;
    int32_t FindFirst(double aValue) const;
    int32_t FindNext(int32_t aLast, double aValue) const;
    // Shortest general form with 15 significant digits and the user's decimal separator.
    std::string ToString(int32_t aIndex) const;
    // Runs of neighbouring values ("1-3; 5; 7-8"); a run goes on while the next value is at most
    // aMaxStep above the current one (tolerantly).
    std::string ToListString(double aMaxStep) const;
};

}  // namespace quor
