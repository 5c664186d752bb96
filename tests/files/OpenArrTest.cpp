/*
 * Exercises arrays whose records are counted from 1: adding, inserting, deleting, appending whole
 * arrays, sorting and cloning. The tests compare contents and also record addresses, because
 * callers may hold a pointer while other records come and go. Misuse shows up as EListError or, in
 * the cases that first switch on the fatal mode, as TFatalException with a message.
 */
#include "files/OpenArr.h"
#include "base/Basics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

namespace quor {
namespace {

// Copies the records out through GetEnt, from 1 up to and including GetSize. It suits arrays of
// 32-bit integers, since x is the buffer that each record is read into.
std::vector<int32_t> Longs(const tOpenArray& a) {
    std::vector<int32_t> v;
    for (int32_t i = 1; i <= a.GetSize(); ++i) {
        int32_t x;
        a.GetEnt(i, &x);
        v.push_back(x);
    }
    return v;
}

TEST(OpenArr, AddInsertDeleteAndAddresses) {
    tLongArray a("X");
    EXPECT_EQ(a.AddLong(10), 1);
    EXPECT_EQ(a.GetSize(), 1);
    // Remembers where the record 10 lives. Its index goes from 1 to 2 with the insert and back to
    // 1 with the delete, while this address must stay the same.
    void* first = a.GetEntPtr(1);
    int32_t v = 5;
    a.InsertEnt(1, &v);
    v = 30;
    a.InsertEnt(3, &v);  // count + 1 appends without a report
    EXPECT_THAT(Longs(a), ::testing::ElementsAre(5, 10, 30));
    EXPECT_EQ(a.GetEntPtr(2), first);  // blocks do not move
    a.DeleteEnt(1);
    EXPECT_EQ(a.GetEntPtr(1), first);
    EXPECT_EQ(a.GetLong(2), 30);
    EXPECT_THROW(a.GetLong(3), EListError);
    SetFatalExceptionMode(true);
    try {
        // Two records are left, so position 3 would still append, but 4 would leave a gap and is
        // refused.
        a.InsertEnt(4, &v);
        FAIL();
    } catch (const TFatalException& e) {
        EXPECT_NE(e.Message().find("tOpenArray:InsertEnt RecNo 4, Getsize: 2"), std::string::npos);
    }
}

TEST(OpenArr, AddVramCopiesAndChecksSizes) {
    tLongArray a("A");
    for (int i = 1; i <= 3; ++i) a.AddLong(i);
    // Source and target are the same array. The result is exactly doubled, from three records to
    // six, so the records being appended must not extend the source.
    a.AddVram(a);
    EXPECT_THAT(Longs(a), ::testing::ElementsAre(1, 2, 3, 1, 2, 3));
    tLongArray b("B");
    b.AddVramReverse(a);
    EXPECT_THAT(Longs(b), ::testing::ElementsAre(3, 2, 1, 3, 2, 1));
    tDoubArray d("D");
    SetFatalExceptionMode(true);
    // The two record types do not match in size. The refusal comes before anything is added, which
    // the count of 0 confirms.
    EXPECT_THROW(d.AddVram(a), TFatalException);
    EXPECT_EQ(d.GetSize(), 0);
}

TEST(OpenArr, SortKeepsTheCompanionParallel) {
    std::mt19937 rng(7);
    tLongArray keys("keys");
    tStringArray names("names");
    for (int i = 0; i < 200; ++i) {
        // 200 draws from 50 possible keys guarantee duplicates, and the fixed seed repeats the
        // same sequence each run.
        int32_t k = static_cast<int32_t>(rng() % 50);
        keys.AddLong(k);
        names.AddString("n" + std::to_string(k) + "-" + std::to_string(i));
    }
    tPlainLess less = [](const void* a, const void* b) { return *static_cast<const int32_t*>(a) < *static_cast<const int32_t*>(b); };
    keys.SortRange(less, nullptr, &names, 1, nullptr, -1);
    for (int32_t i = 1; i <= keys.GetSize(); ++i) {
        if (i > 1) {
            EXPECT_LE(keys.GetLong(i - 1), keys.GetLong(i));
        }
        // Each name starts with its own key, as in "n17-5", so a prefix match proves that it moved
        // along with the key. The dash keeps key 1 from matching "n17".
        EXPECT_EQ(names.GetString(i).rfind("n" + std::to_string(keys.GetLong(i)) + "-", 0), 0u);
    }
    // Context comparison, descending; First equal to the count changes nothing.
    int direction = -1;
    // Multiplying by -1 reverses the order: for 10 and 20 the comparison is -20 < -10, so 20 comes
    // first.
    keys.Sort([](const void* a, const void* b, void* ctx) {
        int d = *static_cast<int*>(ctx);
        return d * *static_cast<const int32_t*>(a) < d * *static_cast<const int32_t*>(b);
    }, &direction);
    EXPECT_GE(keys.GetLong(1), keys.GetLong(200));
    auto before = Longs(keys);
    keys.SortRange(less, nullptr, nullptr, keys.GetSize(), nullptr, -1);
    EXPECT_EQ(Longs(keys), before);
    SetFatalExceptionMode(true);
    EXPECT_THROW(keys.SortRange(nullptr, nullptr, nullptr, 1, nullptr, -1), TFatalException);
}

TEST(OpenArr, StringsClonesAndNames) {
    tStringArray s("X");
    // Strings are cut to 255 bytes when stored, without an error.
    s.AddString(std::string(300, 'a'));
    s.AddString("Grüße");
    EXPECT_EQ(s.GetString(1), std::string(255, 'a'));
    EXPECT_EQ(s.GetString(2), "Grüße");
    s.SetValue(42);
    tOpenArray c(tOpenArray::CloneTag{}, s);
    EXPECT_EQ(c.GetName(), "X, 1xcloned");
    EXPECT_EQ(c.Value(), 42);
    EXPECT_EQ(c.GetSize(), 2);
    EXPECT_NE(c.GetEntPtr(1), s.GetEntPtr(1));
    tOpenArray cc(tOpenArray::CloneTag{}, c);
    // Cloning a clone raises the counter in the name and does not append a second suffix.
    EXPECT_EQ(cc.GetName(), "X, 2xcloned");
    EXPECT_EQ(OpenArrayName(&cc), "X, 2xcloned");
    SetFatalExceptionMode(true);
    try {
        OpenArrayName(nullptr);
        FAIL();
    } catch (const TFatalException& e) {
        EXPECT_EQ(e.Message().rfind("tOpenArray = nil from $", 0), 0u);
    }
}

}  // namespace
}  // namespace quor
