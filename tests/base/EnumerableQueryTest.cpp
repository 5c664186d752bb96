/*
 * Runs the query operations of enumerables and compares their results and exact error texts with
 * fixed expectations. One helper builds a bare sequence that offers just an enumerator, another
 * builds a list, and the results test puts the same expectations to both, so the two kinds have to
 * agree. Calls that should fail go through ErrorOf, which turns an exception into a string that a
 * table row can hold. Later tests settle which of several equal elements wins, what a reversed
 * view shows after its source has grown, and how the untyped view converts its values.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/Quor.Collections.h"

namespace quor {
namespace {

using Ints = std::vector<int>;

std::shared_ptr<IList<int>> ListOf(const Ints& v) { return TList<int>::Create(v); }

// A plain enumerable (not a list) over a vector; counts how often it was advanced.
class TVectorEnumerable : public TEnumerableBase<int> {
public:
    explicit TVectorEnumerable(Ints items) : fItems(std::move(items)) {}
    // The position starts at -1, before the first element, so GetCurrent has a valid index only
    // after a MoveNext that returned true.
    class TEnumerator : public TEnumeratorBase<int> {
    public:
        // The owner is held by plain pointer, without a share in its lifetime, so the sequence has
        // to outlive its enumerators.
        TEnumerator(TVectorEnumerable* owner) : fOwner(owner) {}
        bool MoveNext() override {
            ++fOwner->Advances;
            // The size is read anew on each call, so an element pushed onto fItems during a walk
            // is still reached. For an empty vector the first call compares 0 < 0 and ends at
            // once.
            return ++fIndex < static_cast<int>(fOwner->fItems.size());
        }
        // A call before the first MoveNext turns -1 into a huge index, and at() answers that with
        // std::out_of_range instead of reading outside the vector.
        int GetCurrent() override { return fOwner->fItems.at(static_cast<std::size_t>(fIndex)); }

    private:
        TVectorEnumerable* fOwner;
        int fIndex = -1;
    };
    std::shared_ptr<IEnumerator<int>> GetEnumerator() override {
        return std::make_shared<TEnumerator>(this);
    }
    // Public so that a test can change the sequence after a query has been built on it.
    Ints fItems;
    int Advances = 0;
};

std::shared_ptr<TVectorEnumerable> SeqOf(const Ints& v) {
    return std::make_shared<TVectorEnumerable>(v);
}

// Collects through range-for and not through ToArray, so the iteration support of the enumerable
// is exercised too.
Ints Walk(const std::shared_ptr<IEnumerable<int>>& e) {
    Ints out;
    for (int x : *e) out.push_back(x);
    return out;
}

// Runs f and answers "<exception class>: <message>", or "ok".
template <class F>
std::string ErrorOf(F&& f) {
    // The prefix is the name written in the catch clause, and the message follows. Messages that
    // begin with a class name themselves therefore show two, as in "EArgumentNilException:
    // EArgumentNullException: predicate". An exception of a type not listed escapes and fails the
    // calling test, so it can't pass as "ok".
    try {
        f();
    } catch (const EArgumentNilException& e) {
        return "EArgumentNilException: " + e.Message();
    } catch (const EArgumentOutOfRangeException& e) {
        return "EArgumentOutOfRangeException: " + e.Message();
    } catch (const EInvalidOpException& e) {
        return "EInvalidOpException: " + e.Message();
    } catch (const ENotSupportedException& e) {
        return "ENotSupportedException: " + e.Message();
    } catch (const EInvalidCast& e) {
        return "EInvalidCast: " + e.Message();
    }
    return "ok";
}

TEST(EnumerableQuery, ErrorTextsOfEachOperation) {
    auto empty = SeqOf({});
    auto one = SeqOf({7});
    auto three = SeqOf({1, 2, 3});
    // Holds no function and stands for the missing predicate in the nil rows; its type selects the
    // predicate overloads of First and Single.
    TPredicate<int> nilPred;
    // The lambdas capture the sequences by reference and run in the loop below, while these are
    // still in scope. Some rows fix an order or a distinction: with both arguments nil, EqualsTo
    // complains about the collection and not the comparer, and Single with a predicate has one
    // text for an empty source and another for a source without a match. Index 3 is the first one
    // past the end of three elements.
    struct Case {
        const char* what;
        std::function<void()> call;
        std::string error;
    } cases[] = {
        {"First empty", [&] { empty->First(); }, "EInvalidOpException: First"},
        {"Last empty", [&] { empty->Last(); }, "EInvalidOpException: Last"},
        {"First no match", [&] { three->First([](int x) { return x > 5; }); }, "EInvalidOpException: First"},
        {"Last no match", [&] { three->Last([](int x) { return x > 5; }); }, "EInvalidOpException: Last"},
        {"Single empty", [&] { empty->Single(); }, "EInvalidOpException: This sequence is empty."},
        {"Single two", [&] { three->Single(); },
         "EInvalidOpException: This sequence contains more than one element."},
        {"SingleOrDefault two", [&] { three->SingleOrDefault(); },
         "EInvalidOpException: This sequence contains more than one element."},
        {"Single(pred) empty", [&] { empty->Single([](int) { return true; }); },
         "EInvalidOpException: This sequence is empty."},
        {"Single(pred) none", [&] { three->Single([](int x) { return x > 5; }); },
         "EInvalidOpException: No element satisfies the condition in predicate."},
        {"Single(pred) two", [&] { three->Single([](int x) { return x != 2; }); },
         "EInvalidOpException: More than one element satisfies the condition in predicate."},
        {"SingleOrDefault(pred) two", [&] { three->SingleOrDefault([](int x) { return x != 2; }); },
         "EInvalidOpException: More than one element satisfies the condition in predicate."},
        {"Min empty", [&] { empty->Min(); }, "EInvalidOpException: This sequence is empty."},
        {"Max empty", [&] { empty->Max(); }, "EInvalidOpException: This sequence is empty."},
        {"ElementAt past end", [&] { three->ElementAt(3); },
         "EArgumentOutOfRangeException: EArgumentOutOfRangeException: index"},
        {"ElementAt negative", [&] { three->ElementAt(-1); },
         "EArgumentOutOfRangeException: EArgumentOutOfRangeException: index"},
        {"ElementAtOrDefault negative", [&] { three->ElementAtOrDefault(-1); },
         "EArgumentOutOfRangeException: EArgumentOutOfRangeException: index"},
        {"Where nil", [&] { three->Where(nilPred); }, "EArgumentNilException: EArgumentNullException: predicate"},
        {"First(nil)", [&] { three->First(nilPred); }, "EArgumentNilException: EArgumentNullException: predicate"},
        {"Single(nil)", [&] { three->Single(nilPred); }, "EArgumentNilException: EArgumentNullException: predicate"},
        {"All nil", [&] { three->All(nilPred); }, "EArgumentNilException: EArgumentNullException: predicate"},
        {"Any nil", [&] { three->Any(nilPred); }, "EArgumentNilException: EArgumentNullException: predicate"},
        {"SkipWhile nil", [&] { three->SkipWhile(nilPred); }, "EArgumentNilException: EArgumentNullException: predicate"},
        {"TakeWhile index nil", [&] { three->TakeWhile(TFunc<int, int, bool>()); },
         "EArgumentNilException: EArgumentNullException: predicate"},
        {"TakeUntil nil", [&] { three->TakeUntil(nilPred); }, "EArgumentNilException: EArgumentNullException: predicate"},
        {"Concat nil", [&] { three->Concat(nullptr); }, "EArgumentNilException: EArgumentNullException: collection"},
        {"ForEach nil", [&] { three->ForEach(TAction<int>()); }, "EArgumentNilException: EArgumentNullException: action"},
        {"EqualsTo nil", [&] { three->EqualsTo(nullptr); }, "EArgumentNilException: EArgumentNullException: collection"},
        {"EqualsTo nil comparer", [&] { three->EqualsTo(one, nullptr); },
         "EArgumentNilException: EArgumentNullException: comparer"},
        {"EqualsTo both nil", [&] { three->EqualsTo(nullptr, nullptr); },
         "EArgumentNilException: EArgumentNullException: collection"},
        {"Contains nil comparer", [&] { three->Contains(1, nullptr); },
         "EArgumentNilException: EArgumentNullException: comparer"},
        {"Skip negative is fine", [&] { three->Skip(-5); }, "ok"},
    };
    // EXPECT lets the remaining rows run after a failure, and the label tells which row it was.
    for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.call), c.error) << c.what;
}

TEST(EnumerableQuery, ResultsOverPlainSequenceAndList) {
    for (bool asList : {false, true}) {
        // The return type has to be spelled out, because the two branches return different pointer
        // types and could not be deduced to one.
        auto make = [&](const Ints& v) -> std::shared_ptr<IEnumerable<int>> {
            if (asList) return ListOf(v);
            return SeqOf(v);
        };
        // Adds the kind of source to each failure message until the end of this loop pass; without
        // it the two passes would look alike.
        SCOPED_TRACE(asList ? "list" : "sequence");
        auto s = make({3, 1, 4, 1, 5});
        EXPECT_EQ(s->First(), 3);
        EXPECT_EQ(s->Last(), 5);
        EXPECT_EQ(s->First([](int x) { return x > 3; }), 4);
        EXPECT_EQ(s->Last([](int x) { return x < 3; }), 1);
        EXPECT_EQ(s->FirstOrDefault([](int x) { return x > 9; }), 0);
        // 42 would be the answer for an empty source only; here the last element wins.
        EXPECT_EQ(s->LastOrDefault(42), 5);
        EXPECT_EQ(s->ElementAt(2), 4);
        // Index 5 is one past the last element and yields the default of int, while a negative
        // index raises even in this variant.
        EXPECT_EQ(s->ElementAtOrDefault(5), 0);
        EXPECT_EQ(s->Min(), 1);
        EXPECT_EQ(s->Max(), 5);
        EXPECT_TRUE(s->Contains(4));
        EXPECT_FALSE(s->Contains(9));
        EXPECT_TRUE(s->All([](int x) { return x > 0; }));
        EXPECT_FALSE(s->Any([](int x) { return x > 5; }));
        EXPECT_EQ(s->Single([](int x) { return x == 4; }), 4);
        EXPECT_EQ(s->SingleOrDefault([](int x) { return x == 9; }), 0);
        EXPECT_EQ(s->Count(), 5);
        EXPECT_FALSE(s->IsEmpty());
        EXPECT_EQ(s->ToArray(), (Ints{3, 1, 4, 1, 5}));
        EXPECT_EQ(Walk(s->Reversed()), (Ints{5, 1, 4, 1, 3}));
        // The remainder converts to bool, so odd numbers pass; they keep their order, and the
        // repeated 1 stays in twice.
        EXPECT_EQ(Walk(s->Where([](int x) { return x % 2; })), (Ints{3, 1, 1, 5}));
        Ints seen;
        s->ForEach([&](int x) { seen.push_back(x); });
        EXPECT_EQ(seen, (Ints{3, 1, 4, 1, 5}));
        EXPECT_TRUE(s->EqualsTo(make({3, 1, 4, 1, 5})));
        // One candidate is shorter and the next one longer, both with the same leading elements,
        // so a comparison that stopped at the end of the shorter side would wrongly report
        // equality.
        EXPECT_FALSE(s->EqualsTo(make({3, 1, 4, 1})));
        EXPECT_FALSE(s->EqualsTo(make({3, 1, 4, 1, 5, 9})));
        EXPECT_TRUE(make({})->EqualsTo(make({})));
        EXPECT_EQ(make({7})->Single(), 7);
        EXPECT_EQ(make({})->SingleOrDefault(), 0);
        EXPECT_EQ(s->ToSet(), nullptr);
    }
}

TEST(EnumerableQuery, EmptySequenceLeavesValueUntouched) {
    auto e = SeqOf({});
    int v = 99;
    EXPECT_FALSE(e->TryGetFirst(v));
    EXPECT_FALSE(e->TryGetLast(v));
    // Both calls take v by reference and report failure through their result alone, so the 99 has
    // to survive.
    EXPECT_EQ(v, 99);
    EXPECT_EQ(e->FirstOrDefault(), 0);
    // With no element to ask about, the answer of the predicate doesn't matter: All holds and Any
    // does not.
    EXPECT_TRUE(e->All([](int) { return false; }));
    EXPECT_FALSE(e->Any([](int) { return true; }));
    EXPECT_EQ(e->Count(), 0);
    EXPECT_TRUE(e->IsEmpty());
    auto guids = TList<TGUID>::Create();
    // For a record type the default is that type's own empty value, not a number.
    EXPECT_TRUE(guids->FirstOrDefault().IsEmpty());
}

// Only key takes part in the comparison; tag tells elements with equal keys apart.
struct TNamed {
    int key;
    char tag;
};

TEST(EnumerableQuery, MinMaxKeepEarliestOfEqualElements) {
    // TNamed defines no order of its own, so the list is given one. The difference of the keys is
    // negative, zero or positive as a comparison requires, and keys this small can't overflow it.
    auto list = std::make_shared<TList<TNamed>>(TComparer<TNamed>::Construct(
        [](const TNamed& a, const TNamed& b) { return a.key - b.key; }));
    list->AddRange({{2, 'b'}, {1, 'a'}, {1, 'A'}, {2, 'B'}});
    // Min moves from 'b' to 'a' because 1 is less than 2, and the equal 'A' does not replace it.
    // Max stays at the first 'b' when the equal 'B' comes. Replacing on equality would give 'A'
    // and 'B'.
    EXPECT_EQ(list->Min().tag, 'a');
    EXPECT_EQ(list->Max().tag, 'b');
}

TEST(EnumerableQuery, SingleWithPredicateRaisesAtSecondMatch) {
    auto s = SeqOf({1, 2, 3});
    std::vector<int> tested;
    EXPECT_EQ(ErrorOf([&] {
                  s->Single([&](int x) {
                      tested.push_back(x);
                      return x != 2;
                  });
              }),
              "EInvalidOpException: More than one element satisfies the condition in predicate.");
    // 1 matches, 2 does not, and 3 is the second match that raises, so each element was tested
    // exactly once and in order.
    EXPECT_EQ(tested, (Ints{1, 2, 3}));
}

TEST(EnumerableQuery, ReversedOfPlainSequenceIsSnapshot) {
    auto s = SeqOf({1, 2});
    auto r = s->Reversed();
    // Appended after Reversed was called but before its result is walked; the 3 must not show up.
    s->fItems.push_back(3);
    EXPECT_EQ(Walk(r), (Ints{2, 1}));
}

TEST(EnumerableQuery, ContainsRejectsNilReference) {
    int a = 1;
    auto list = TList<int*>::Create(std::vector<int*>{&a});
    // The qualified name switches off virtual dispatch, so the base class's own Contains runs
    // although the object is a list.
    EXPECT_EQ(ErrorOf([&] { list->TEnumerableBase<int*>::Contains(nullptr); }),
              "EArgumentNilException: EArgumentNullException: item");
    EXPECT_TRUE(list->Contains(&a));
}

TEST(EnumerableQuery, UntypedView) {
    auto list = ListOf({1, 2, 3});
    auto u = list->AsEnumerable();
    EXPECT_EQ(u->First().AsType<int>(), 1);
    EXPECT_EQ(u->Count(), 3);
    EXPECT_TRUE(u->Contains(TValue::From(2)));
    // A value that can't become an int raises; it is not simply reported as absent.
    EXPECT_EQ(ErrorOf([&] { u->Contains(TValue::From(std::string("x"))); }),
              "EInvalidCast: Ungültige Typumwandlung");
    EXPECT_EQ(u->GetElementType(), std::type_index(typeid(int)));
    auto joined = u->Concat(ListOf({4})->AsEnumerable());
    EXPECT_EQ(joined->Last().AsType<int>(), 4);
    auto strings = TList<std::string>::Create(std::vector<std::string>{"a"});
    // The differing element type is refused by the call to Concat itself, before anyone walks the
    // result.
    EXPECT_EQ(ErrorOf([&] { u->Concat(strings->AsEnumerable()); }), "EInvalidCast: Ungültige Typumwandlung");
    EXPECT_EQ(ErrorOf([&] { u->ToSet(); }), "EArgumentNilException: EArgumentNullException: Result");
    auto copy = u->ToList();
    EXPECT_EQ(copy->GetItem(2).AsType<int>(), 3);
    EXPECT_TRUE(u->EqualsTo(copy));
    auto e = u->GetEnumerator();
    // An enumerator goes forward only; a second pass needs a new one from GetEnumerator.
    EXPECT_EQ(ErrorOf([&] { e->Reset(); }), "ENotSupportedException: Cannot reset the enumerator.");
}

}  // namespace
}  // namespace quor
