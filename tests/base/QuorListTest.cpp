/*
 * Checks the integer and floating-point value lists: searching, adding without duplicates,
 * deleting, copying, comparing and text output. The helpers build a list from literals, and most
 * results are read back through Items() or Count(). TDoubleList offers exact operations next to
 * tolerant ones, and the tests keep the two apart. The text test also changes the decimal
 * separator, which is state outside the list and has to be put back.
 */
#include <gtest/gtest.h>

#include <vector>

#include "base/Conversions.h"
#include "base/Exception.h"
#include "base/QuorList.h"

namespace quor {
namespace {

TLongList Longs(std::initializer_list<int32_t> v) {
    TLongList l;
    for (int32_t x : v) l.Add(x);
    return l;
}

TDoubleList Doubles(std::initializer_list<double> v) {
    TDoubleList l;
    for (double x : v) l.Add(x);
    return l;
}

// The list is {5, 7, 5} before the searches. FindNext starts behind the given index, so from 0 it
// finds 2 and from the last index nothing. DeleteVal removes just the first match. InsertSorted
// orders the whole list, turning the unsorted {8, 4} into {4, 6, 8}. An index equal to the count
// is already out of range, and the failed call changes nothing.
TEST(LongList, AddOnceSearchesAndDelete) {
    TLongList l;
    EXPECT_TRUE(l.Empty());
    EXPECT_TRUE(l.AddOnce(5));
    EXPECT_FALSE(l.AddOnce(5));
    EXPECT_EQ(l.Count(), 1);
    l.Add(7);
    l.Add(5);
    EXPECT_EQ(l.FindFirst(5), 0);
    EXPECT_EQ(l.FindNext(0, 5), 2);
    EXPECT_EQ(l.FindNext(l.Count() - 1, 5), -1);
    EXPECT_EQ(l.IndexOf(7), 1);
    EXPECT_TRUE(l.Member(7));
    l.DeleteVal(5);
    EXPECT_EQ(l.Items(), (std::vector<int32_t>{7, 5}));
    l.DeleteVal(99);
    EXPECT_EQ(l.Count(), 2);
    l.IncEnt(0);
    l.DecEnt(1);
    EXPECT_EQ(l.Items(), (std::vector<int32_t>{8, 4}));
    l.InsertSorted(6);
    EXPECT_EQ(l.Items(), (std::vector<int32_t>{4, 6, 8}));
    EXPECT_EQ(l.ToString(0), "4");
    EXPECT_THROW(l.IncEnt(3), EArgumentOutOfRangeException);
    EXPECT_THROW(l.ToString(-1), EArgumentOutOfRangeException);
    EXPECT_EQ(l.Items(), (std::vector<int32_t>{4, 6, 8}));
}

TEST(LongList, SameAsComparesLengthToo) {
    EXPECT_TRUE(Longs({1, 2}).SameAs(Longs({1, 2})));
    EXPECT_FALSE(Longs({1, 2}).SameAs(Longs({1, 2, 3})));
    EXPECT_FALSE(Longs({1, 2}).SameAs(Longs({1})));  // no index error
    EXPECT_FALSE(Longs({1, 2}).SameAs(Longs({1, 3})));
    EXPECT_TRUE(Longs({}).SameAs(Longs({})));
}

TEST(ValueLists, CopyReplacesAndCopyOntoItselfKeepsElements) {
    auto longs = Longs({1, 2, 3});
    auto other = Longs({9});
    other.Copy(longs);
    EXPECT_EQ(other.Items(), longs.Items());
    // Source and target are the same object here, so a Copy that emptied the target before reading
    // the source would lose the elements.
    longs.Copy(longs);
    EXPECT_EQ(longs.Items(), (std::vector<int32_t>{1, 2, 3}));

    auto doubles = Doubles({1.5, 2.5});
    doubles.Copy(doubles);
    EXPECT_EQ(doubles.Count(), 2);
    TDoubleList target = Doubles({7});
    target.Copy(doubles);
    EXPECT_TRUE(target.SameAs(doubles));
}

// A tolerance of -1 selects the default one, while 0 is taken literally. The difference must be
// strictly smaller than the tolerance, so 0.5 against 0.5 misses, and a tolerance of 0 does not
// even find an identical value. AddOnceEPS adds exactly when IndexOf with the same arguments finds
// nothing.
TEST(DoubleList, ToleranceOperations) {
    struct Case {
        const char* what;
        std::initializer_list<double> list;
        double value, eps;
        int32_t index;
    } cases[] = {
        {"below default tolerance", {1.0}, 1.000001, -1, 0},
        {"above default tolerance", {1.0}, 1.00002, -1, -1},
        {"difference equal to tolerance", {0.0}, 0.5, 0.5, -1},
        {"zero tolerance finds nothing", {2.0}, 2.0, 0, -1},
        {"first hit", {3.0, 1.0, 1.000001}, 1.0000005, -1, 1},
    };
    for (const auto& c : cases) {
        auto l = Doubles(c.list);
        EXPECT_EQ(l.IndexOf(c.value, c.eps), c.index) << c.what;
        EXPECT_EQ(l.MemberEPS(c.value, c.eps), c.index >= 0) << c.what;
        int32_t before = l.Count();
        l.AddOnceEPS(c.value, c.eps);
        EXPECT_EQ(l.Count(), before + (c.index < 0 ? 1 : 0)) << c.what;
    }
}

TEST(DoubleList, ExactOperationsAndComparisons) {
    TDoubleList l;
    l.AddOnce(1.0);
    l.AddOnce(1.0);
    // AddOnce compares exactly, so 1.0000001 is a new value, although the default tolerance would
    // treat it as 1.0.
    l.AddOnce(1.0000001);
    EXPECT_EQ(l.Count(), 2);
    EXPECT_EQ(l.FindFirst(1.0), 0);
    EXPECT_EQ(l.FindNext(l.Count() - 1, 1.0), -1);
    l.DeleteVal(1.0);
    EXPECT_FALSE(l.Member(1.0));

    auto src = Doubles({2, 2, 3});
    auto dst = Doubles({3});
    // Duplicates within the source are dropped too: the first 2 is added, the second is then
    // already present, and so is 3.
    dst.AddListAndAvoidMultipleEntries(src);
    EXPECT_EQ(dst.Items(), (std::vector<double>{3, 2}));
    // Appending a list to itself must stop at the original count, or the loop would chase its own
    // additions.
    dst.AddList(dst);
    EXPECT_EQ(dst.Items(), (std::vector<double>{3, 2, 3, 2}));

    EXPECT_FALSE(Doubles({1, 2}).SameAs(Doubles({1, 2, 3})));
    EXPECT_TRUE(Doubles({}).SameAs(Doubles({})));
    EXPECT_TRUE(Doubles({1.0}).SameAsEPS(Doubles({1.000001}), -1));
    EXPECT_FALSE(Doubles({1.0}).SameAsEPS(Doubles({1.000001}), 1e-09));
    // Even a tolerance of 100 does not make up for different lengths.
    EXPECT_FALSE(Doubles({1.0}).SameAsEPS(Doubles({1.0, 2.0}), 100));

    auto inc = Doubles({1.5});
    inc.IncEnt(0);
    EXPECT_EQ(inc.Get(0), 2.5);
    inc.DecEnt(0);
    inc.DecEnt(0);
    EXPECT_EQ(inc.Get(0), 0.5);
    inc.InsertSorted(-1);
    EXPECT_EQ(inc.Items(), (std::vector<double>{-1, 0.5}));
}

// Neighbours join into a range while the signed step is at most maxStep, within the tolerance. So
// {2, 1} joins at step 0 because its step is -1, and 1 to 1.000005 joins as well, but 1 to 2 does
// not.
TEST(DoubleList, TextOutput) {
    SetLocaleDecimalSeparator(",");
    struct Case {
        std::initializer_list<double> list;
        double maxStep;
        std::string text;
    } cases[] = {
        {{1, 2, 3, 5, 7, 8}, 1, "1-3; 5; 7-8"},
        {{4}, 1, "4"},
        {{}, 1, ""},
        {{1, 2}, 0, "1; 2"},
        {{2, 1}, 0, "2-1"},
        {{1.5, 2.25}, 1, "1,5-2,25"},
        {{1, 1.000005}, 0, "1-1,000005"},
    };
    for (const auto& c : cases) EXPECT_EQ(Doubles(c.list).ToListString(c.maxStep), c.text);
    // The sum is 0.30000000000000004 as a double; the text is rounded to fewer digits and so reads
    // 0,3.
    EXPECT_EQ(Doubles({0.1 + 0.2}).ToString(0), "0,3");
    SetLocaleDecimalSeparator("");
}

}  // namespace
}  // namespace quor
