/*
 * Checks queries over enumerables, such as Skip, Take, Where, Concat and Reversed. A query wraps
 * its source and does its work while being walked: GetEnumerator starts a walk, MoveNext pulls the
 * next element through the chain and Current reads it. The tests compare walked results, then
 * count advances and predicate calls to prove that nothing runs early or too often. Others pin
 * down reads outside the valid range, changes to the list during a walk, and lifetime.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/Quor.Collections.h"

namespace quor {
namespace {

using Ints = std::vector<int>;

// A plain enumerable that counts how often its enumerators were advanced.
class TCountingSource : public TEnumerableBase<int> {
public:
    explicit TCountingSource(Ints items) : fItems(std::move(items)) {}
    class TEnumerator : public TEnumeratorBase<int> {
    public:
        explicit TEnumerator(TCountingSource* owner) : fOwner(owner) {}
        bool MoveNext() override {
            // Counts the failing call at the end as well, so one read too many by a query becomes
            // visible.
            ++fOwner->Advances;
            return ++fIndex < static_cast<int>(fOwner->fItems.size());
        }
        int GetCurrent() override { return fOwner->fItems.at(static_cast<std::size_t>(fIndex)); }

    private:
        // A plain pointer that does not keep the source alive; the source must outlive its
        // enumerators.
        TCountingSource* fOwner;
        int fIndex = -1;
    };
    std::shared_ptr<IEnumerator<int>> GetEnumerator() override {
        return std::make_shared<TEnumerator>(this);
    }
    Ints fItems;
    int Advances = 0;
};

Ints Walk(const std::shared_ptr<IEnumerable<int>>& e) {
    Ints out;
    for (int x : *e) out.push_back(x);
    return out;
}

std::shared_ptr<IList<int>> ListOf(const Ints& v) { return TList<int>::Create(v); }

TEST(EnumerableDecorators, QueryResults) {
    auto four = ListOf({1, 2, 3, 4});
    // The final 1 satisfies less3 again, so SkipWhile must return {3, 1} and TakeWhile must stop
    // at {1, 2}: the predicate decides up to the first failure and not beyond it.
    auto dip = ListOf({1, 2, 3, 1});
    auto letters = ListOf({'a', 'b', 'c', 'd'});
    auto less3 = [](const int& x) { return x < 3; };
    auto firstTwo = [](const int&, int i) { return i < 2; };
    struct Case {
        const char* what;
        std::shared_ptr<IEnumerable<int>> query;
        Ints expected;
    } cases[] = {
        {"Skip(2)", four->Skip(2), {3, 4}},
        {"Skip(4)", four->Skip(4), {}},
        {"Skip(9)", four->Skip(9), {}},
        {"Skip(0)", four->Skip(0), {1, 2, 3, 4}},
        {"Skip(-1)", four->Skip(-1), {1, 2, 3, 4}},
        {"Take(2)", four->Take(2), {1, 2}},
        {"Take(0)", four->Take(0), {}},
        {"Take(-1)", four->Take(-1), {}},
        {"Take(9)", four->Take(9), {1, 2, 3, 4}},
        {"SkipWhile", dip->SkipWhile(less3), {3, 1}},
        {"TakeWhile", dip->TakeWhile(less3), {1, 2}},
        {"TakeUntil", dip->TakeUntil([](const int& x) { return x == 2; }), {1, 2}},
        {"TakeUntil none", dip->TakeUntil([](const int&) { return false; }), {1, 2, 3, 1}},
        {"SkipWhile index", letters->SkipWhile(firstTwo), {'c', 'd'}},
        {"TakeWhile index", letters->TakeWhile(firstTwo), {'a', 'b'}},
        {"TakeUntil index", letters->TakeUntil([](const int&, int i) { return i == 1; }), {'a', 'b'}},
        {"Concat [] [5]", ListOf({})->Concat(ListOf({5})), {5}},
        {"Concat [1,2] [3]", ListOf({1, 2})->Concat(ListOf({3})), {1, 2, 3}},
        {"Where then Skip", four->Where([](const int& x) { return x % 2 == 0; })->Skip(1), {4}},
        {"Reversed", four->Reversed(), {4, 3, 2, 1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Walk(c.query), c.expected) << c.what;
        // Walking again must start from the front, so the position belongs to the enumerator and
        // not to the query.
        EXPECT_EQ(Walk(c.query), c.expected) << c.what << " (second walk)";
    }
}

TEST(EnumerableDecorators, TakeAdvancesSourceOnlyAsOftenAsNeeded) {
    auto source = std::make_shared<TCountingSource>(Ints{1, 2, 3, 4});
    EXPECT_EQ(Walk(source->Take(2)), (Ints{1, 2}));
    // Two advances for two elements: Take stops by its own count and does not ask the source for a
    // third.
    EXPECT_EQ(source->Advances, 2);
}

TEST(EnumerableDecorators, PredicatesRunOnlyWhileWalking) {
    int calls = 0;
    auto where = ListOf({})->Where([&](const int&) {
        ++calls;
        return true;
    });
    EXPECT_FALSE(where->GetEnumerator()->MoveNext());
    EXPECT_EQ(calls, 0);

    auto skip = ListOf({1, 5, 1, 1})->SkipWhile([&](const int& x) {
        ++calls;
        return x < 3;
    });
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(Walk(skip), (Ints{5, 1, 1}));
    // The 1 passes and the 5 fails, which makes 2 calls; the last two elements go through
    // untested.
    EXPECT_EQ(calls, 2);  // not called again after the first failure
}

TEST(EnumerableDecorators, ConcatAnswersFromBothSources) {
    auto joined = ListOf({})->Concat(ListOf({5}));
    EXPECT_EQ(joined->Count(), 1);
    EXPECT_FALSE(joined->IsEmpty());
    int v = 0;
    // The second source is empty, so the last element has to come from the first one.
    EXPECT_TRUE(ListOf({1, 2})->Concat(ListOf({}))->TryGetLast(v));
    EXPECT_EQ(v, 2);
    EXPECT_TRUE(joined->TryGetFirst(v));
    EXPECT_EQ(v, 5);
    EXPECT_TRUE(ListOf({})->Concat(ListOf({}))->IsEmpty());
}

TEST(EnumerableDecorators, ReversedListIsLiveButWalkKeepsItsCount) {
    auto list = ListOf({1, 2, 3});
    auto reversed = list->Reversed();
    // The enumerator fixes its count of 3 here. The 4 added afterwards stays out of this walk, but
    // a new walk over the same query sees it.
    auto e = reversed->GetEnumerator();
    list->Add(4);
    Ints seen;
    while (e->MoveNext()) seen.push_back(e->Current());
    EXPECT_EQ(seen, (Ints{3, 2, 1}));
    EXPECT_EQ(Walk(reversed), (Ints{4, 3, 2, 1}));

    auto shrink = reversed->GetEnumerator();
    list->Clear();
    // The count of 4 was taken before Clear, so MoveNext still succeeds; Current then reads index
    // 3 of an empty list and throws.
    ASSERT_TRUE(shrink->MoveNext());
    EXPECT_THROW(shrink->Current(), EArgumentOutOfRangeException);
}

TEST(EnumerableDecorators, CurrentTooEarlyOrTooLate) {
    auto four = ListOf({1, 2, 3, 4});
    // Returns the message of a refused read, or "read" if Current gave a value, so each state of
    // an enumerator can be checked by text.
    auto refuses = [](const std::shared_ptr<IEnumerator<int>>& e) -> std::string {
        try {
            e->Current();
        } catch (const EInvalidOpException& ex) {
            return ex.Message();
        } catch (const EArgumentOutOfRangeException& ex) {
            return ex.Message();
        }
        return "read";
    };
    EXPECT_EQ(refuses(four->Skip(1)->GetEnumerator()), "GetCurrent");
    EXPECT_EQ(refuses(four->SkipWhile([](const int&) { return true; })->GetEnumerator()), "GetCurrent");
    // Take passes the read to the list enumerator, which is still before the first element.
    EXPECT_EQ(refuses(four->Take(1)->GetEnumerator()), "EArgumentOutOfRangeException: index");

    auto take = four->TakeWhile([](const int& x) { return x < 2; })->GetEnumerator();
    EXPECT_TRUE(take->MoveNext());
    EXPECT_EQ(refuses(take), "read");
    EXPECT_FALSE(take->MoveNext());
    EXPECT_EQ(refuses(take), "GetCurrent");
    // A finished enumerator stays finished when it is advanced again.
    EXPECT_FALSE(take->MoveNext());

    auto skipAll = four->Skip(9)->GetEnumerator();
    EXPECT_FALSE(skipAll->MoveNext());
    EXPECT_EQ(refuses(skipAll), "GetCurrent");
}

TEST(EnumerableDecorators, ResetIsRefusedEverywhere) {
    auto four = ListOf({1, 2, 3, 4});
    std::shared_ptr<IEnumerable<int>> queries[] = {
        four->Where([](const int&) { return true; }), four->Skip(1), four->Take(1),
        four->TakeUntil([](const int&) { return true; }), four->Concat(four), four->Reversed()};
    // A walk cannot be rewound; starting over takes a new enumerator from the query.
    for (auto& q : queries)
        EXPECT_THROW(q->GetEnumerator()->Reset(), ENotSupportedException);
}

TEST(EnumerableDecorators, QueryKeepsItsSourceAlive) {
    std::shared_ptr<IEnumerable<int>> query;
    {
        auto list = ListOf({1, 2, 3});
        query = list->Where([](const int& x) { return x > 1; });
    }
    // The local list pointer is gone here, so the query must hold a shared reference to its
    // source.
    EXPECT_EQ(Walk(query), (Ints{2, 3}));
}

TEST(EnumerableDecorators, PredicateExceptionPropagates) {
    auto q = ListOf({1, 2})->Where([](const int& x) -> bool {
        if (x == 2) throw EInvalidOpException("boom");
        return true;
    });
    auto e = q->GetEnumerator();
    EXPECT_TRUE(e->MoveNext());
    // The exception surfaces in the MoveNext that tests the 2, not when the query is built or the
    // first element is read.
    EXPECT_THROW(e->MoveNext(), EInvalidOpException);
}

}  // namespace
}  // namespace quor
