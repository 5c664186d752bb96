/*
 * Implements lists of 32-bit integers and doubles on one shared vector-backed template. Callers
 * reach elements by index or by value; the value operations reduce to a linear search that returns
 * an index or -1, and adding once or deleting by value acts on that result. Doubles have two
 * search paths, one exact and one with a tolerance, and the two can disagree about the same value.
 * Nothing remembers whether a list is sorted, so an append or an insert at an index can break the
 * order until the next sort.
 */
#include "base/QuorList.h"

#include <algorithm>
#include <cmath>

#include "base/Basics.Routines.h"
#include "base/Quor.Math.Exceptions.h"
#include "base/TextRoutines.h"

namespace quor {

namespace {

constexpr double kDefaultEps = 1e-05;

// Only the exact value -1 selects the default. An aEPS of 0 is passed on and then matches nothing,
// because Same tests with a strict less-than.
double Tolerance(double aEPS) { return aEPS == -1.0 ? kDefaultEps : aEPS; }
bool Same(double a, double b, double eps) { return std::fabs(a - b) < eps; }
// Exact equality as the default comparer of doubles decides it.
bool Equal(double a, double b) { return !(a < b) && !(b < a); }

}  // namespace

// ---- shared list operations ----

template <class T>
void TValueList<T>::CheckIndex(int32_t aIndex) const {
    if (aIndex < 0 || aIndex >= Count()) RaiseArgumentOutOfRange("index");
}

template <class T>
int32_t TValueList<T>::Add(T aValue) {
    fItems.push_back(aValue);
    return Count() - 1;
}

template <class T>
void TValueList<T>::Insert(int32_t aIndex, T aValue) {
    // Unlike CheckIndex this lets aIndex equal Count(), which appends.
    if (aIndex < 0 || aIndex > Count()) RaiseArgumentOutOfRange("index");
    fItems.insert(fItems.begin() + aIndex, aValue);
}

template <class T>
void TValueList<T>::Delete(int32_t aIndex) {
    CheckIndex(aIndex);
    fItems.erase(fItems.begin() + aIndex);
}

template <class T>
void TValueList<T>::Clear() {
    // Swapping with an empty vector also releases the storage, so Capacity() drops; fItems.clear()
    // would normally keep it.
    std::vector<T>().swap(fItems);
}

template <class T>
void TValueList<T>::Sort() {
    std::sort(fItems.begin(), fItems.end());
}

template <class T>
T TValueList<T>::Get(int32_t aIndex) const {
    CheckIndex(aIndex);
    return fItems[static_cast<std::size_t>(aIndex)];
}

template <class T>
void TValueList<T>::Set(int32_t aIndex, T aValue) {
    CheckIndex(aIndex);
    fItems[static_cast<std::size_t>(aIndex)] = aValue;
}

// The template bodies live in this file and the header declares these two instances extern, so a
// list of another element type needs its own line here to link.
template class TValueList<int32_t>;
template class TValueList<double>;

// ---- integer list ----

bool TLongList::AddOnce(int32_t aValue) {
    if (Member(aValue)) return false;
    Add(aValue);
    return true;
}

// Removes the first match; later duplicates stay, and the elements behind the match move down by
// one index.
void TLongList::DeleteVal(int32_t aValue) {
    int32_t i = IndexOf(aValue);
    if (i >= 0) Delete(i);
}

int32_t TLongList::IndexOf(int32_t aValue) const { return FindNext(-1, aValue); }

void TLongList::IncEnt(int32_t aIndex) { Set(aIndex, Get(aIndex) + 1); }
void TLongList::DecEnt(int32_t aIndex) { Set(aIndex, Get(aIndex) - 1); }

void TLongList::Copy(const TLongList& aOriginal) {
    // Without this test Clear would empty the source before it is read.
    if (&aOriginal == this) return;  // copying onto itself keeps the elements
    Clear();
    fItems.insert(fItems.end(), aOriginal.fItems.begin(), aOriginal.fItems.end());
}

// Sorts the whole list after appending, so a list that was unsorted before comes out sorted and
// earlier indices may no longer fit.
void TLongList::InsertSorted(int32_t aValue) {
    Add(aValue);
    Sort();
}

bool TLongList::SameAs(const TLongList& aComp) const {
    if (Count() != aComp.Count()) return false;
    for (int32_t i = 0; i < Count(); ++i)
        if (Get(i) != aComp.Get(i)) return false;
    return true;
}

bool TLongList::Member(int32_t aValue) const { return FindFirst(aValue) >= 0; }
int32_t TLongList::FindFirst(int32_t aValue) const { return FindNext(-1, aValue); }

// Searches behind aLast, so passing the previous hit walks through the duplicates: in 4, 7, 4 the
// value 4 is found at 0, then at 2, then -1 ends the walk. An aLast below -1 starts at the front.
int32_t TLongList::FindNext(int32_t aLast, int32_t aValue) const {
    for (int32_t i = std::max(aLast + 1, 0); i < Count(); ++i)
        if (fItems[static_cast<std::size_t>(i)] == aValue) return i;
    return -1;
}

std::string TLongList::ToString(int32_t aIndex) const { return std::to_string(Get(aIndex)); }

// ---- double list ----

void TDoubleList::AddOnce(double aValue) {
    if (!Member(aValue)) Add(aValue);
}

void TDoubleList::AddOnceEPS(double aValue, double aEPS) {
    if (!MemberEPS(aValue, aEPS)) Add(aValue);
}

void TDoubleList::AddList(const TDoubleList& sourceList) {
    // Inserting a vector's own range into itself is not allowed, since growing may move the
    // elements being read; hence the copy.
    std::vector<double> items = sourceList.fItems;  // the source may be this list
    fItems.insert(fItems.end(), items.begin(), items.end());
}

void TDoubleList::AddListAndAvoidMultipleEntries(const TDoubleList& sourceList) {
    std::vector<double> items = sourceList.fItems;
    // Each value is tested against the list as it grows, so duplicates within the source collapse
    // too: adding 1, 1, 2 to a list holding 2 gives 2, 1.
    for (double v : items) AddOnce(v);
}

void TDoubleList::DeleteVal(double aValue) {
    int32_t i = FindFirst(aValue);
    if (i >= 0) Delete(i);
}

// Returns the first element within the tolerance, not the closest one.
int32_t TDoubleList::IndexOf(double aValue, double aEPS) const {
    double eps = Tolerance(aEPS);
    for (int32_t i = 0; i < Count(); ++i)
        if (Same(fItems[static_cast<std::size_t>(i)], aValue, eps)) return i;
    return -1;
}

void TDoubleList::IncEnt(int32_t aIndex) { Set(aIndex, Get(aIndex) + 1.0); }
void TDoubleList::DecEnt(int32_t aIndex) { Set(aIndex, Get(aIndex) - 1.0); }

void TDoubleList::Copy(const TDoubleList& aOriginal) {
    if (&aOriginal == this) return;  // copying onto itself keeps the elements
    Clear();
    fItems.insert(fItems.end(), aOriginal.fItems.begin(), aOriginal.fItems.end());
}

void TDoubleList::InsertSorted(double aValue) {
    Add(aValue);
    Sort();
}

bool TDoubleList::SameAs(const TDoubleList& aComp) const {
    if (Count() != aComp.Count()) return false;
    for (int32_t i = 0; i < Count(); ++i)
        if (!Equal(fItems[static_cast<std::size_t>(i)], aComp.fItems[static_cast<std::size_t>(i)]))
            return false;
    return true;
}

// Compares position by position, so the same values in another order count as different.
bool TDoubleList::SameAsEPS(const TDoubleList& aComp, double aEPS) const {
    if (Count() != aComp.Count()) return false;
    double eps = Tolerance(aEPS);
    for (int32_t i = 0; i < Count(); ++i)
        if (!Same(fItems[static_cast<std::size_t>(i)], aComp.fItems[static_cast<std::size_t>(i)], eps))
            return false;
    return true;
}

bool TDoubleList::Member(double Value) const { return FindFirst(Value) >= 0; }
bool TDoubleList::MemberEPS(double aValue, double aEPS) const { return IndexOf(aValue, aEPS) >= 0; }
int32_t TDoubleList::FindFirst(double aValue) const { return FindNext(-1, aValue); }

int32_t TDoubleList::FindNext(int32_t aLast, double aValue) const {
    for (int32_t i = std::max(aLast + 1, 0); i < Count(); ++i)
        if (Equal(fItems[static_cast<std::size_t>(i)], aValue)) return i;
    return -1;
}

std::string TDoubleList::ToString(int32_t aIndex) const { return FloatToStrGeneral(Get(aIndex), 15); }

// s and e are the first and last index of the current run. With 1, 2, 3, 5, 7, 8 and a step of 1,
// the run closes at index 2 as "1-3", index 3 stands alone as "5", and the last two give "7-8".
std::string TDoubleList::ToListString(double aMaxStep) const {
    if (fItems.empty()) return {};
    std::vector<std::string> runs;
    int32_t s = 0, e = 0;
    for (int32_t i = 0; i < Count(); ++i) {
        // The last element never continues, which closes the final run. Only the upward step is
        // limited, so the values should be ascending: 5, 2 with step 1 would become "5-2".
        bool continues = i < Count() - 1 &&
                         LessOrAlmostEqual(fItems[static_cast<std::size_t>(i) + 1],
                                           fItems[static_cast<std::size_t>(i)] + aMaxStep);
        if (continues) {
            e = i + 1;
            continue;
        }
        runs.push_back(s == e ? ToString(e) : ToString(s) + "-" + ToString(e));
        s = e = e + 1;
    }
    std::string result;
    JoinStringList("; ", runs, 0, result, false);
    return result;
}

}  // namespace quor
