/*
 * Builds new sequences from existing ones without copying elements: a query object holds its
 * source and parameter, and its GetEnumerator wraps a new source enumerator in one that filters,
 * skips, cuts or joins. Chained queries therefore pull one element at a time, each MoveNext
 * calling the one below it. Progress such as counters and stop flags lives in the enumerator and
 * not in the query, so one query can be walked repeatedly or by nested loops. Concatenation stands
 * on two sources, and reversal on a list that it reads by index.
 */
#pragma once
// The lazy query objects: each remembers its source and parameter and does its work only while
// one of its enumerators is walked.

#include "base/Quor.Collections.h"

namespace quor {

// ---- enumerators ------------------------------------------------------------------------------

template <class T>
class TEnumeratorDecorator : public TEnumeratorBase<T> {
public:
    // Passes all three operations on, Reset included. That suits only subclasses that keep no
    // position of their own. The enumerator is used without a check and must not be null.
    explicit TEnumeratorDecorator(std::shared_ptr<IEnumerator<T>> e) : fEnumerator(std::move(e)) {}
    T GetCurrent() override { return fEnumerator->GetCurrent(); }
    bool MoveNext() override { return fEnumerator->MoveNext(); }
    void Reset() override { fEnumerator->Reset(); }

protected:
    std::shared_ptr<IEnumerator<T>> fEnumerator;
};

// Overrides MoveNext alone. The source is left standing on the match, so the inherited GetCurrent
// already returns the right element. With 1, 4, 2, 5 and the test "greater than 3", the first call
// passes over 1 and stops on 4, and the second stops on 5.
template <class T>
class TEnumeratorWithPredicate : public TEnumeratorDecorator<T> {
public:
    TEnumeratorWithPredicate(std::shared_ptr<IEnumerator<T>> e, TPredicate<T> predicate)
        : TEnumeratorDecorator<T>(std::move(e)), fPredicate(std::move(predicate)) {}
    bool MoveNext() override {
        while (this->fEnumerator->MoveNext())
            if (fPredicate(this->fEnumerator->Current())) return true;
        return false;
    }

private:
    TPredicate<T> fPredicate;
};

namespace collections_detail {

// Common ground of the enumerators that wrap one source enumerator and refuse Reset.
template <class T>
class TSourceEnumerator : public TEnumeratorBase<T> {
public:
    explicit TSourceEnumerator(std::shared_ptr<IEnumerator<T>> e) : fEnumerator(std::move(e)) {}

protected:
    // Subclasses pass in the state in which they have no element to show; in that state the source
    // is not asked at all.
    T CurrentUnless(bool refused) {
        if (refused) throw EInvalidOpException("GetCurrent");
        return fEnumerator->GetCurrent();
    }
    std::shared_ptr<IEnumerator<T>> fEnumerator;
};

// A predicate on the element, or on the element and its position.
template <class T, bool Indexed>
using TQueryPredicate = std::conditional_t<Indexed, TFunc<T, int, bool>, TPredicate<T>>;

}  // namespace collections_detail

// ---- query objects ----------------------------------------------------------------------------

template <class T>
class TEnumerableDecorator : public TEnumerableBase<T> {
public:
    // Holding the source by shared_ptr lets a chain of queries outlive the variables it was built
    // from. Subclasses override GetEnumerator, while the plain decorator walks the source
    // unchanged.
    explicit TEnumerableDecorator(std::shared_ptr<IEnumerable<T>> collection)
        : fCollection(std::move(collection)) {}
    std::shared_ptr<IEnumerator<T>> GetEnumerator() override { return fCollection->GetEnumerator(); }

protected:
    std::shared_ptr<IEnumerable<T>> fCollection;
};

template <class T>
class TWhereEnumerable : public TEnumerableDecorator<T> {
public:
    TWhereEnumerable(std::shared_ptr<IEnumerable<T>> collection, TPredicate<T> predicate)
        : TEnumerableDecorator<T>(std::move(collection)), fPredicate(std::move(predicate)) {}
    std::shared_ptr<IEnumerator<T>> GetEnumerator() override {
        // Each walk gets its own copy of the predicate. A closure that counts in a variable
        // captured by value thus starts afresh with every enumerator.
        return std::make_shared<TEnumeratorWithPredicate<T>>(this->fCollection->GetEnumerator(),
                                                             fPredicate);
    }

private:
    TPredicate<T> fPredicate;
};

template <class T>
class TSkipEnumerable : public TEnumerableDecorator<T> {
public:
    class TEnumerator : public collections_detail::TSourceEnumerator<T> {
    public:
        TEnumerator(std::shared_ptr<IEnumerator<T>> e, int count)
            : collections_detail::TSourceEnumerator<T>(std::move(e)), fCount(count) {}
        // The first successful call does all the skipping and lands on the first kept element;
        // later calls go straight to the source.
        bool MoveNext() override {
            if (fSkipped) return this->fEnumerator->MoveNext();
            int counter = 0;
            while (this->fEnumerator->MoveNext()) {
                ++counter;
                // With a count of 2 over a, b, c, d the counter reaches 3 on c, which becomes the
                // first result. A zero or negative count is already exceeded by the first element,
                // so nothing is skipped.
                if (counter > fCount) {
                    fSkipped = true;
                    break;
                }
            }
            // Still false when the source has no more than fCount elements. The sequence is then
            // empty and GetCurrent keeps raising.
            return fSkipped;
        }
        // Before the skip has finished, the source may stand on an element that belongs to the
        // skipped part, so reading is refused.
        T GetCurrent() override { return this->CurrentUnless(!fSkipped); }

    private:
        int fCount;
        bool fSkipped = false;
    };

    TSkipEnumerable(std::shared_ptr<IEnumerable<T>> collection, int count)
        : TEnumerableDecorator<T>(std::move(collection)), fCount(count) {}
    std::shared_ptr<IEnumerator<T>> GetEnumerator() override {
        return std::make_shared<TEnumerator>(this->fCollection->GetEnumerator(), fCount);
    }

private:
    int fCount;
};

// SkipWhile in both forms; the indexed one passes each tested element's position in the source.
template <class T, bool Indexed>
class TSkipWhileEnumerableOf : public TEnumerableDecorator<T> {
public:
    using TPredicateType = collections_detail::TQueryPredicate<T, Indexed>;

    class TEnumerator : public collections_detail::TSourceEnumerator<T> {
    public:
        TEnumerator(std::shared_ptr<IEnumerator<T>> e, TPredicateType predicate)
            : collections_detail::TSourceEnumerator<T>(std::move(e)), fPredicate(std::move(predicate)) {}
        // Tests elements only until one fails the predicate, then passes on everything after it
        // untested. With 1, 2, 5, 1 and the test "less than 3", the result is 5, 1: the last 1
        // stays although it would pass the test.
        bool MoveNext() override {
            if (fSkipped) return this->fEnumerator->MoveNext();
            // A local variable is enough, because a single call either finds the first element to
            // keep or runs the source to its end.
            int index = 0;
            while (this->fEnumerator->MoveNext()) {
                T current = this->fEnumerator->Current();
                if constexpr (Indexed)
                    fSkipped = !fPredicate(current, index++);
                else
                    fSkipped = !fPredicate(current);
                if (fSkipped) break;
            }
            // False means that every element passed the test and was skipped, or that the source
            // was empty.
            return fSkipped;
        }
        T GetCurrent() override { return this->CurrentUnless(!fSkipped); }

    private:
        TPredicateType fPredicate;
        bool fSkipped = false;
    };

    TSkipWhileEnumerableOf(std::shared_ptr<IEnumerable<T>> collection, TPredicateType predicate)
        : TEnumerableDecorator<T>(std::move(collection)), fPredicate(std::move(predicate)) {}
    std::shared_ptr<IEnumerator<T>> GetEnumerator() override {
        return std::make_shared<TEnumerator>(this->fCollection->GetEnumerator(), fPredicate);
    }

private:
    TPredicateType fPredicate;
};

// Only fixes the predicate form. The using line stands in the private part, yet inherited
// constructors keep the public access they have in the base, so make_shared can call them.
template <class T>
class TSkipWhileEnumerable : public TSkipWhileEnumerableOf<T, false> {
    using TSkipWhileEnumerableOf<T, false>::TSkipWhileEnumerableOf;
};
template <class T>
class TSkipWhileIndexEnumerable : public TSkipWhileEnumerableOf<T, true> {
    using TSkipWhileEnumerableOf<T, true>::TSkipWhileEnumerableOf;
};

template <class T>
class TTakeEnumerable : public TEnumerableDecorator<T> {
public:
    class TEnumerator : public TEnumeratorBase<T> {
    public:
        TEnumerator(std::shared_ptr<IEnumerator<T>> e, int count)
            : fEnumerator(std::move(e)), fCount(count) {}
        bool MoveNext() override {
            // The count is tested first so that the source is never moved beyond the last element
            // wanted, which matters for a source that is costly or endless. With a count of 2 the
            // third call returns false without touching it; a zero or negative count never touches
            // it.
            if (fTakenCount < fCount && fEnumerator->MoveNext()) {
                ++fTakenCount;
                return true;
            }
            return false;
        }
        // Once the count is used up the source has not moved on, so this still returns the last
        // element taken.
        T GetCurrent() override { return fEnumerator->GetCurrent(); }

    private:
        std::shared_ptr<IEnumerator<T>> fEnumerator;
        int fCount;
        int fTakenCount = 0;
    };

    TTakeEnumerable(std::shared_ptr<IEnumerable<T>> collection, int count)
        : TEnumerableDecorator<T>(std::move(collection)), fCount(count) {}
    std::shared_ptr<IEnumerator<T>> GetEnumerator() override {
        return std::make_shared<TEnumerator>(this->fCollection->GetEnumerator(), fCount);
    }

private:
    int fCount;
};

// TakeWhile in both forms; the indexed one counts from 0 on every step that is not stopped.
template <class T, bool Indexed>
class TTakeWhileEnumerableOf : public TEnumerableDecorator<T> {
public:
    using TPredicateType = collections_detail::TQueryPredicate<T, Indexed>;

    class TEnumerator : public collections_detail::TSourceEnumerator<T> {
    public:
        TEnumerator(std::shared_ptr<IEnumerator<T>> e, TPredicateType predicate)
            : collections_detail::TSourceEnumerator<T>(std::move(e)), fPredicate(std::move(predicate)) {}
        bool MoveNext() override {
            if (fStopped) return false;
            // Starts from -1 and is raised before the test, so the first element is tested with
            // position 0.
            if constexpr (Indexed) ++fIndex;
            // Stays false when the source has run out, so the end of the source and a failing
            // predicate stop the walk in the same way.
            bool holds = false;
            if (this->fEnumerator->MoveNext()) {
                if constexpr (Indexed)
                    holds = fPredicate(this->fEnumerator->Current(), fIndex);
                else
                    holds = fPredicate(this->fEnumerator->Current());
            }
            // Stopping is final. With 1, 2, 5, 1 and the test "less than 3" the walk gives 1, 2;
            // the 5 is read from the source but not delivered, and the last 1 is never reached.
            fStopped = !holds;
            return !fStopped;
        }
        // After the stop the source may stand on the element that failed the test, and this check
        // keeps it from being handed out. Before the first MoveNext the request goes through to
        // the source.
        T GetCurrent() override { return this->CurrentUnless(fStopped); }

    private:
        TPredicateType fPredicate;
        bool fStopped = false;
        int fIndex = -1;
    };

    TTakeWhileEnumerableOf(std::shared_ptr<IEnumerable<T>> collection, TPredicateType predicate)
        : TEnumerableDecorator<T>(std::move(collection)), fPredicate(std::move(predicate)) {}
    std::shared_ptr<IEnumerator<T>> GetEnumerator() override {
        return std::make_shared<TEnumerator>(this->fCollection->GetEnumerator(), fPredicate);
    }

private:
    TPredicateType fPredicate;
};

template <class T>
class TTakeWhileEnumerable : public TTakeWhileEnumerableOf<T, false> {
    using TTakeWhileEnumerableOf<T, false>::TTakeWhileEnumerableOf;
};
template <class T>
class TTakeWhileIndexEnumerable : public TTakeWhileEnumerableOf<T, true> {
    using TTakeWhileEnumerableOf<T, true>::TTakeWhileEnumerableOf;
};

// TakeUntil: up to and including the first element that satisfies the predicate.
template <class T, bool Indexed>
class TTakeUntilEnumerableOf : public TEnumerableDecorator<T> {
public:
    using TPredicateType = collections_detail::TQueryPredicate<T, Indexed>;

    class TEnumerator : public collections_detail::TSourceEnumerator<T> {
    public:
        TEnumerator(std::shared_ptr<IEnumerator<T>> e, TPredicateType predicate)
            : collections_detail::TSourceEnumerator<T>(std::move(e)), fPredicate(std::move(predicate)) {}
        // The stop comes one call after the match, which is what makes the matching element part
        // of the result. With 1, 2, 5, 1 and the test "greater than 3", the third call delivers 5
        // and sets fFound, and the fourth returns false.
        bool MoveNext() override {
            if (fStopped) return false;
            if constexpr (Indexed) ++fIndex;
            // The source is moved before fFound is looked at, so it advances one step beyond the
            // match when it has more elements. A lazy source does its work for that extra element
            // too.
            bool moved = this->fEnumerator->MoveNext();
            fStopped = !moved || fFound;
            if (!fStopped) {
                if constexpr (Indexed)
                    fFound = fPredicate(this->fEnumerator->Current(), fIndex);
                else
                    fFound = fPredicate(this->fEnumerator->Current());
            } else {
                fFound = false;
            }
            return !fStopped;
        }
        T GetCurrent() override { return this->CurrentUnless(fStopped); }

    private:
        TPredicateType fPredicate;
        bool fStopped = false;
        // Tells the next call that the element just delivered satisfied the predicate.
        bool fFound = false;
        int fIndex = -1;
    };

    TTakeUntilEnumerableOf(std::shared_ptr<IEnumerable<T>> collection, TPredicateType predicate)
        : TEnumerableDecorator<T>(std::move(collection)), fPredicate(std::move(predicate)) {}
    std::shared_ptr<IEnumerator<T>> GetEnumerator() override {
        return std::make_shared<TEnumerator>(this->fCollection->GetEnumerator(), fPredicate);
    }

private:
    TPredicateType fPredicate;
};

template <class T>
class TTakeUntilEnumerable : public TTakeUntilEnumerableOf<T, false> {
    using TTakeUntilEnumerableOf<T, false>::TTakeUntilEnumerableOf;
};
template <class T>
class TTakeUntilIndexEnumerable : public TTakeUntilEnumerableOf<T, true> {
    using TTakeUntilEnumerableOf<T, true>::TTakeUntilEnumerableOf;
};

// Derives from the enumerable base directly, because the decorator has room for one source only.
template <class T>
class TConcatEnumerable : public TEnumerableBase<T> {
public:
    class TEnumerator : public TEnumeratorBase<T> {
    public:
        // Both sources are asked for their enumerators at the start, not when the first one runs
        // out. fCurrentEnumerator is initialised from fFirst and so must stay declared after it.
        TEnumerator(const std::shared_ptr<IEnumerable<T>>& first,
                    const std::shared_ptr<IEnumerable<T>>& second)
            : fFirst(first->GetEnumerator()), fSecond(second->GetEnumerator()), fCurrentEnumerator(fFirst) {}
        bool MoveNext() override {
            bool result = fCurrentEnumerator->MoveNext();
            // Switches over within the same call, so the caller sees no gap. For 1, 2 followed by
            // 3, the third call fails on the first source, moves to the second and returns true
            // for 3. Comparing with fFirst lets this happen only once; when the second source
            // ends, the walk ends.
            if (!result && fCurrentEnumerator == fFirst) {
                fCurrentEnumerator = fSecond;
                result = fCurrentEnumerator->MoveNext();
            }
            return result;
        }
        T GetCurrent() override { return fCurrentEnumerator->GetCurrent(); }

    private:
        std::shared_ptr<IEnumerator<T>> fFirst, fSecond, fCurrentEnumerator;
    };

    TConcatEnumerable(std::shared_ptr<IEnumerable<T>> first, std::shared_ptr<IEnumerable<T>> second)
        : fFirst(std::move(first)), fSecond(std::move(second)) {}
    std::shared_ptr<IEnumerator<T>> GetEnumerator() override {
        return std::make_shared<TEnumerator>(fFirst, fSecond);
    }
    // Adds the two counts instead of walking the joined sequence.
    int GetCount() override {
        // Widened before the addition, so that 2147483647 + 1 gives 2147483648 and is caught by
        // the check below instead of overflowing an int.
        long long sum = static_cast<long long>(fFirst->GetCount()) + fSecond->GetCount();
        if (sum > INT_MAX) throw EIntOverflow();
        return static_cast<int>(sum);
    }
    bool GetIsEmpty() override { return fFirst->GetIsEmpty() && fSecond->GetIsEmpty(); }
    // The second source is asked only when the first has no element.
    bool TryGetFirst(T& value) override {
        return fFirst->TryGetFirst(value) || fSecond->TryGetFirst(value);
    }
    // Asks in the opposite order, since the last element of the whole lies in the second source
    // unless that one is empty.
    bool TryGetLast(T& value) override {
        return fSecond->TryGetLast(value) || fFirst->TryGetLast(value);
    }

private:
    std::shared_ptr<IEnumerable<T>> fFirst, fSecond;
};

// Walks a list from the last element to the first, reading each element live.
template <class T>
class TReversedEnumerable : public TEnumerableBase<T> {
public:
    class TEnumerator : public TEnumeratorBase<T> {
    public:
        // The parameter has been moved from once fList is set, so the count is read through the
        // member. The members are initialised in the order of their declaration, which must remain
        // list, count, index.
        explicit TEnumerator(std::shared_ptr<IList<T>> list)
            : fList(std::move(list)), fCount(fList->GetCount()), fIndex(fCount) {}
        // Holds a position from 1 to the count before the step and a zero-based index after it.
        // With three elements fIndex starts at 3; the calls leave 2, 1 and 0 and return true, and
        // the fourth finds 0 and returns false. An empty list fails on the first call.
        bool MoveNext() override {
            bool result = 1 <= fIndex && fIndex <= fCount;
            --fIndex;
            return result;
        }
        // The index names an element only after a MoveNext that returned true; before the first
        // one it equals the count, one past the last element.
        T GetCurrent() override { return fList->GetItem(fIndex); }

    private:
        std::shared_ptr<IList<T>> fList;
        // Taken once per walk. An element appended during the walk is not visited, while the next
        // enumerator reads the count again and includes it.
        int fCount;
        int fIndex;
    };

    // Requires a list and not just an enumerable, because walking backwards without a copy needs
    // access by index.
    explicit TReversedEnumerable(std::shared_ptr<IList<T>> list) : fList(std::move(list)) {}
    std::shared_ptr<IEnumerator<T>> GetEnumerator() override {
        return std::make_shared<TEnumerator>(fList);
    }

private:
    std::shared_ptr<IList<T>> fList;
};

}  // namespace quor
