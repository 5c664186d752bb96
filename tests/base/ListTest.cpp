/*
 * Checks how lists change and what they report while doing so. Handlers on the two events of a
 * list write into a log, and a test compares that log, order included, after each step; Take
 * empties it in between so that steps don't mix. Destroying a list raises removal events as well,
 * so the handlers and all they refer to must still be valid then. Other tests cover index checks,
 * growth, changes during a walk and the untyped list, and the last ones show when an owning list
 * frees its objects.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/Quor.Collections.h"

namespace quor {
namespace {

using Ints = std::vector<int>;

// Records every change event of a list as "changed:<action>:<item>" / "notify:<action>:<item>".
template <class T>
struct TEventLog {
    std::vector<std::string> lines;
    IInterface* lastSender = nullptr;

    template <class Show>
    void Attach(IList<T>& list, Show show) {
        // Indexed by the numeric value of the action, so the order of the names has to follow the
        // order of the enum's values.
        static const char* changed[] = {"added", "removed", "replaced", "moved", "reseted"};
        static const char* notified[] = {"added", "removed", "extracted"};
        // The handler holds a pointer to this log, so the log must neither move nor die while the
        // list can still raise events.
        list.SetOnChanged([this, show](IInterface* sender, const T& item, TCollectionChangedAction a) {
            lastSender = sender;
            lines.push_back(std::string("changed:") + changed[int(a)] + ":" + show(item));
        });
        list.SetOnNotify([this, show](IInterface* sender, const T& item, TCollectionNotification a) {
            lastSender = sender;
            lines.push_back(std::string("notify:") + notified[int(a)] + ":" + show(item));
        });
    }
    void Attach(IList<int>& list) {
        Attach(list, [](int x) { return std::to_string(x); });
    }
    // Hands out the lines and leaves an empty vector behind, so the next check sees new events
    // only.
    std::vector<std::string> Take() { return std::exchange(lines, {}); }
};

using Lines = std::vector<std::string>;

TEST(List, EventOrderOfEachChange) {
    TEventLog<int> log;  // outlives the list, which reports its clearing on destruction
    auto list = TList<int>::Create(Ints{10, 20, 30});
    log.Attach(*list);

    list->Add(40);
    EXPECT_EQ(log.Take(), (Lines{"changed:added:40", "notify:added:40"}));
    // The handler gets an IInterface pointer, so the list is converted to that base before the
    // addresses are compared.
    EXPECT_EQ(log.lastSender, static_cast<IInterface*>(list.get()));

    // The two events come in pairs for each element, not all "changed" lines first.
    list->InsertRange(1, Ints{11, 12});
    EXPECT_EQ(list->ToArray(), (Ints{10, 11, 12, 20, 30, 40}));
    EXPECT_EQ(log.Take(), (Lines{"changed:added:11", "notify:added:11", "changed:added:12",
                                 "notify:added:12"}));

    list->Delete(0);
    EXPECT_EQ(log.Take(), (Lines{"changed:removed:10", "notify:removed:10"}));

    // Extracting raises no "changed" event, only a notification with its own action.
    EXPECT_EQ(list->Extract(12), 12);
    EXPECT_EQ(log.Take(), (Lines{"notify:extracted:12"}));

    // Replacing an element is reported as a removal followed by an addition, not as "replaced".
    list->SetItem(0, 99);
    EXPECT_EQ(log.Take(), (Lines{"changed:removed:11", "notify:removed:11", "changed:added:99",
                                 "notify:added:99"}));

    // [99, 20, 30, 40]
    list->Exchange(0, 2);
    // Both exchanged elements are reported, the one from the first index first. The list is now
    // [30, 20, 99, 40].
    EXPECT_EQ(log.Take(), (Lines{"changed:moved:99", "changed:moved:30"}));
    // 30 is taken out and lands at index 3. The other three shift down by one without an event of
    // their own.
    list->Move(0, 3);
    EXPECT_EQ(list->ToArray(), (Ints{20, 99, 40, 30}));
    EXPECT_EQ(log.Take(), (Lines{"changed:moved:30"}));
    // Sorting rearranges silently, whereas Reverse reports its swaps from the outside in: 20 with
    // 99, then 30 with 40.
    list->Sort();
    EXPECT_EQ(list->ToArray(), (Ints{20, 30, 40, 99}));
    EXPECT_EQ(log.Take(), Lines{});
    list->Reverse();
    EXPECT_EQ(list->ToArray(), (Ints{99, 40, 30, 20}));
    EXPECT_EQ(log.Take(), (Lines{"changed:moved:20", "changed:moved:99", "changed:moved:30",
                                 "changed:moved:40"}));
}

TEST(List, BlockRemovalRaisesEventsAfterBlockIsGone) {
    std::vector<int> countsSeen;
    TEventLog<int> log;
    auto list = TList<int>::Create(Ints{1, 2, 3});
    log.Attach(*list);
    // Takes the place of the "changed" handler set by Attach; the notify handler stays. Both write
    // to one log, which makes their order visible.
    list->SetOnChanged([&](IInterface*, const int& item, TCollectionChangedAction) {
        countsSeen.push_back(list->Count());
        log.lines.push_back("changed:" + std::to_string(item));
    });
    list->Clear();
    EXPECT_EQ(log.Take(), (Lines{"changed:1", "notify:removed:1", "changed:2", "notify:removed:2",
                                 "changed:3", "notify:removed:3"}));
    // All three handlers already saw an empty list, so a handler must not expect to find the
    // reported item by index.
    EXPECT_EQ(countsSeen, (Ints{0, 0, 0}));
    EXPECT_EQ(list->Capacity(), 0);
}

TEST(List, DestructionClearsWithEvents) {
    Lines seen;
    {
        auto list = TList<int>::Create(Ints{1, 2});
        list->SetOnNotify([&](IInterface*, const int& item, TCollectionNotification) {
            seen.push_back(std::to_string(item));
        });
    }
    EXPECT_EQ(seen, (Lines{"1", "2"}));
}

TEST(List, IndexChecksAndRanges) {
    auto list = TList<int>::Create(Ints{1, 2, 3});
    // Catches the out-of-range exception only; another type would escape and fail the test.
    auto error = [](auto f) -> std::string {
        try {
            f();
        } catch (const EArgumentOutOfRangeException& e) {
            return e.Message();
        }
        return "ok";
    };
    // The rows share one list and run in order. The first appends 4, so the later ones work on
    // four elements: index 4 is past the end, and DeleteRange(2, 3) would need 2 + 3 = 5 of them.
    // Count() is read when a row runs, not when the table is built.
    struct Case {
        const char* what;
        std::function<void()> call;
        std::string error;
    } cases[] = {
        {"Insert at Count appends", [&] { list->Insert(list->Count(), 4); }, "ok"},
        {"Insert past Count", [&] { list->Insert(list->Count() + 1, 5); }, "EArgumentOutOfRangeException: index"},
        {"Insert negative", [&] { list->Insert(-1, 5); }, "EArgumentOutOfRangeException: index"},
        {"InsertRange past Count", [&] { list->InsertRange(9, Ints{1}); }, "EArgumentOutOfRangeException: index"},
        {"Delete at Count", [&] { list->Delete(list->Count()); }, "EArgumentOutOfRangeException: index"},
        {"GetItem past end", [&] { list->GetItem(4); }, "EArgumentOutOfRangeException: index"},
        {"SetItem negative", [&] { list->SetItem(-1, 0); }, "EArgumentOutOfRangeException: index"},
        {"Exchange first bad", [&] { list->Exchange(7, 0); }, "EArgumentOutOfRangeException: index1"},
        {"Exchange second bad", [&] { list->Exchange(0, 7); }, "EArgumentOutOfRangeException: index2"},
        {"Move beyond Count", [&] { list->Move(0, 4); }, "EArgumentOutOfRangeException: newIndex"},
        {"DeleteRange(1, 0)", [&] { list->DeleteRange(1, 0); }, "ok"},
        {"DeleteRange(2, 3)", [&] { list->DeleteRange(2, 3); }, "EArgumentOutOfRangeException: count"},
        {"DeleteRange negative", [&] { list->DeleteRange(-1, 1); }, "EArgumentOutOfRangeException: startIndex"},
    };
    for (const auto& c : cases) EXPECT_EQ(error(c.call), c.error) << c.what;
    // Apart from the appended 4 nothing has changed, so the refused calls left the list as it was.
    EXPECT_EQ(list->ToArray(), (Ints{1, 2, 3, 4}));
    auto empty = TList<int>::Create();
    // A count of 0 does not excuse a bad start: 1 + 0 exceeds the 0 elements here, and the
    // complaint names the count.
    EXPECT_EQ(error([&] { empty->DeleteRange(1, 0); }), "EArgumentOutOfRangeException: count");
    list->DeleteRange(1, 2);
    EXPECT_EQ(list->ToArray(), (Ints{1, 4}));
}

TEST(List, RemoveTakesFirstEqualOnly) {
    auto list = TList<int>::Create(Ints{5, 6, 5});
    EXPECT_TRUE(list->Remove(5));
    EXPECT_EQ(list->ToArray(), (Ints{6, 5}));
    EXPECT_FALSE(list->Remove(9));
    EXPECT_EQ(list->IndexOf(5), 1);
    EXPECT_EQ(list->LastIndexOf(6), 0);
    // A miss yields the default value, so in a list of ints the result alone can't tell it from a
    // stored 0.
    EXPECT_EQ(list->Extract(9), 0);
}

TEST(List, GrowthDoublesFromExactFirstSize) {
    auto list = TList<int>::Create();
    list->AddRange(Ints{1, 2, 3});
    EXPECT_EQ(list->Capacity(), 1 + 1 + 2);  // 1, then 2, then 4
    list->Add(4);
    list->Add(5);
    // The fourth element still fits into 4 places, and the fifth doubles them. Deleting gives
    // nothing back, unlike Clear, which drops the capacity to 0.
    EXPECT_EQ(list->Capacity(), 8);
    list->Delete(0);
    EXPECT_EQ(list->Capacity(), 8);
}

TEST(List, GuidListComparesAllBytes) {
    constexpr TGUID a = "{6BC97F33-C0A8-4770-8E1C-C2017527B7E7}"_guid;
    TGUID b = a;
    // Flips one bit in the last byte, so a comparison that stops early would take both for equal.
    b.D4[7] ^= 1;
    // The list is created with a null comparer here and still has to find elements by their value.
    auto list = std::make_shared<TList<TGUID>>(std::shared_ptr<IComparer<TGUID>>());
    list->Add(a);
    EXPECT_TRUE(list->Contains(a));
    EXPECT_FALSE(list->Contains(b));
    EXPECT_EQ(a.ToString(), "{6BC97F33-C0A8-4770-8E1C-C2017527B7E7}");
}

TEST(List, WalkSeesAppendedElementsAndAddingItselfEnds) {
    auto list = TList<int>::Create(Ints{1, 2});
    Ints seen;
    auto e = list->GetEnumerator();
    while (e->MoveNext()) {
        int x = e->Current();
        seen.push_back(x);
        // 1 adds 3, 2 adds 4 and 3 adds 5; 4 and 5 add nothing, which is what lets the walk end.
        if (x < 4) list->Add(x + 2);
    }
    EXPECT_EQ(seen, (Ints{1, 2, 3, 4, 5}));

    auto twice = TList<int>::Create(Ints{1, 2});
    // The source grows while it is being read, so only the two elements present at the start may
    // be copied; otherwise this would not end.
    twice->AddRange(twice);
    EXPECT_EQ(twice->ToArray(), (Ints{1, 2, 1, 2}));
    // The whole old content [1, 2, 1, 2] goes in after the first 1, unaffected by the elements
    // that shift meanwhile.
    twice->InsertRange(1, twice);
    EXPECT_EQ(twice->ToArray(), (Ints{1, 1, 2, 1, 2, 2, 1, 2}));
    twice->RemoveRange(twice);
    EXPECT_TRUE(twice->IsEmpty());
}

TEST(List, EnumeratorKeepsTemporaryListAlive) {
    auto source = TList<int>::Create(Ints{1, 2});
    // The temporary list loses its last outside reference at the end of this statement, so the
    // enumerator needs a share in it.
    auto e = source->Where([](int) { return true; })->ToList()->GetEnumerator();
    ASSERT_TRUE(e->MoveNext());
    EXPECT_EQ(e->Current(), 1);
}

TEST(List, SortWithComparerAndComparison) {
    auto list = TList<int>::Create(Ints{2, 3, 1});
    // The result is positive when b is larger, which puts larger numbers first.
    list->Sort([](const int& a, const int& b) { return b - a; });
    EXPECT_EQ(list->ToArray(), (Ints{3, 2, 1}));
    EXPECT_THROW(list->Sort(std::shared_ptr<IComparer<int>>()), EArgumentNilException);
}

TEST(List, UntypedListConvertsBeforeChanging) {
    auto list = TList<int>::Create(Ints{1});
    auto u = list->AsList();
    u->Add(TValue::From(2));
    EXPECT_EQ(u->GetItem(1).AsType<int>(), 2);
    EXPECT_THROW(u->Add(TValue::From(std::string("x"))), EInvalidCast);
    auto strings = TList<std::string>::Create(std::vector<std::string>{"a"});
    EXPECT_THROW(u->AddRange(strings->AsEnumerable()), EInvalidCast);
    EXPECT_THROW(u->InsertRange(5, list->AsEnumerable()), EArgumentOutOfRangeException);
    // The three refused calls left no partial change behind, and the 2 added through the untyped
    // view is in the typed list: both work on the same elements.
    EXPECT_EQ(list->ToArray(), (Ints{1, 2}));
    u->InsertRange(0, TList<int>::Create(Ints{7, 8})->AsEnumerable());
    EXPECT_EQ(list->ToArray(), (Ints{7, 8, 1, 2}));
    EXPECT_EQ(u->IndexOf(TValue::From(1)), 2);
}

// ---- owning list ----

struct TTracked {
    // Keeps a reference to the log, which therefore has to outlive the object, since the
    // destructor still writes to it.
    explicit TTracked(std::vector<std::string>& log, std::string name) : fLog(log), fName(std::move(name)) {}
    ~TTracked() { fLog.push_back("free:" + fName); }
    std::vector<std::string>& fLog;
    std::string fName;
};

TEST(ObjectList, FreesAfterEventsAndHandsOverExtracted) {
    Lines log;
    auto a = new TTracked(log, "a");
    auto b = new TTracked(log, "b");
    auto c = new TTracked(log, "c");
    auto list = TObjectList<TTracked>::Create();
    list->AddRange(std::vector<TTracked*>{a, b, c});
    // Reads the name through the pointer, so an object must still be alive when its removal is
    // reported.
    list->SetOnChanged([&](IInterface*, TTracked* const& t, TCollectionChangedAction act) {
        log.push_back("changed:" + t->fName + (act == TCollectionChangedAction::caRemoved ? "-" : "+"));
    });
    // The action is logged as a number: 0 for added, 1 for removed, 2 for extracted.
    list->SetOnNotify([&](IInterface*, TTracked* const& t, TCollectionNotification act) {
        log.push_back("notify:" + t->fName + std::to_string(int(act)));
    });

    // No "free:b" follows, as ownership passes to the caller, who deletes the object at the end of
    // the test.
    TTracked* extracted = list->Extract(b);
    EXPECT_EQ(extracted, b);
    EXPECT_EQ(log, (Lines{"notify:b2"}));
    log.clear();

    auto d = new TTracked(log, "d");
    list->SetItem(0, d);
    // The old object is freed after both of its events and before the new one is announced.
    EXPECT_EQ(log, (Lines{"changed:a-", "notify:a1", "free:a", "changed:d+", "notify:d0"}));
    log.clear();

    list->SetItem(0, d);  // same object in place: stays alive
    EXPECT_EQ(log, (Lines{"changed:d-", "notify:d1", "changed:d+", "notify:d0"}));
    log.clear();

    list.reset();
    EXPECT_EQ(log, (Lines{"changed:d-", "notify:d1", "free:d", "changed:c-", "notify:c1", "free:c"}));
    delete extracted;
}

TEST(ObjectList, NotOwningLeavesObjectsAlone) {
    Lines log;
    // Lives on the stack, so a list that tried to free it would be in error.
    TTracked a(log, "a");
    {
        auto list = TObjectList<TTracked>::Create(false);
        list->Add(&a);
        EXPECT_FALSE(list->OwnsObjects());
    }
    // Checked while a still exists, because its own destructor adds a line to the log.
    EXPECT_TRUE(log.empty());
}

}  // namespace
}  // namespace quor
