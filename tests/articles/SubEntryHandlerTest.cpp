// Loading, saving, appending, sorting in and deleting an article's sub-entries through the
// handler, on labour-hour (number order) and discount-group (text order) files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

#include "articles/Kfm.DiscountGroups.h"
#include "articles/Kfm.LabourHours.h"
#include "base/Basics.h"
#include "masterdata/ForkedKeyFiles.h"
#include "masterdata/StammFixtures.h"
#include "masterdata/st_base.h"
#include "masterdata/st_base.sortcopy.h"
#include "support/Sweep.h"
#include "support/TempDir.h"

using namespace quor;

// The key equality of the search: blanks around and case do not count.
bool CompareKeyWildcardAnsiForTest(const std::string& a, const std::string& b);

namespace {

// Runs the shared sub-entry handler over real files and compares what is stored with a plain model
// or with fixed record numbers. LH builds a record, Entry wraps it for a list, and the
// LabourHourFile fixture holds the open file with its handler, while FakeArticle supplies the key
// for loading. Expected works out a save's result in memory, independently of the handler. The
// kill tests fork: a child sorts rows in and ends at a chosen step, then another child judges the
// file. Labour hours order by a number and discount groups by text, so both kinds of key are
// covered.
class FakeArticle : public TObject, public IEntryWithColorList {
public:
    explicit FakeArticle(std::string key) : key_(std::move(key)) {}
    tStKey GetNummer() override { return tStKey(key_); }

private:
    std::string key_;
};

// Goes through the entry's setters instead of filling the record by hand, so it has whatever a
// real entry puts into its other fields and can be compared byte by byte.
TKfmLabourHourRec LH(const std::string& key, int32_t timeIndex, float perPiece = 1.0f) {
    TKfmLabourHour e;
    e.SetKfmKey(key);
    e.SetTimeIndex(timeIndex);
    e.SetMinutesPerPiece(perPiece);
    return e.Rec();
}

std::shared_ptr<IKfmLabourHour> Entry(const TKfmLabourHourRec& r) {
    auto e = std::make_shared<TKfmLabourHour>();
    e->SetRecord(&r);
    return e;
}

using Recs = std::vector<TKfmLabourHourRec>;

// Compares whole records as bytes, so a change in a field that no test names is noticed too. The
// sizes are compared first, as memcmp needs equal lengths.
bool SameBytes(const Recs& a, const Recs& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(TKfmLabourHourRec)) == 0;
}

class LabourHourFile : public ::testing::Test {
protected:
    void SetUp() override {
        file = std::make_unique<TFileKfmLabourHour>(Dir());
        file->CreateIfNotExists();
        file->OpenRW();
        handler = std::make_unique<TKfmLabourHoursHandler>(file.get());
    }
    std::string Dir() const { return tmp.Path().string() + "/"; }
    // Rows go in through AddEnt in the given order, so callers pass them already sorted. The loop
    // copies each row because AddEnt takes a pointer to one that may be changed.
    void Fill(const Recs& recs) {
        for (auto r : recs) file->AddEnt(&r);
    }
    Recs All() {
        Recs r(static_cast<std::size_t>(file->GetSize()));
        // Record numbers start at 1, vector places at 0.
        for (int32_t i = 1; i <= file->GetSize(); ++i) file->ReadEnt(i, &r[static_cast<std::size_t>(i - 1)]);
        return r;
    }
    // Reads past the file object, directly from disk, so the tests close the file before they call
    // it.
    std::string FileBytes() {
        std::ifstream in(tmp.Path() / "KFMLH110.DAT", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // The order of these three matters: the handler has a plain pointer to the file and the file
    // lies in the folder, so they must be destroyed from the last to the first.
    test::TempDir tmp{"articles-subentries"};
    std::unique_ptr<TFileKfmLabourHour> file;
    std::unique_ptr<TKfmLabourHoursHandler> handler;
};

// Three articles: "ABC 1" with two rows, "ABC 2" with three, "ABC 3" (the file's end) with two.
Recs ThreeArticles() {
    // Seven rows in sort order. ABC 2 has neighbours on both sides and ABC 3 has none behind it,
    // so a run of rows can end at another key or at the end of the file.
    return {LH("ABC 1", 1), LH("ABC 1", 4), LH("ABC 2", 2, 2), LH("ABC 2", 5, 2), LH("ABC 2", 8, 2),
            LH("ABC 3", 1, 3), LH("ABC 3", 2, 3)};
}

// What the written rules give: the article's records overwritten in list order, extra list
// entries added and the whole file stably re-sorted, surplus records deleted.
Recs Expected(TFileKfmLabourHour& f, Recs file, const std::string& key, Recs list) {
    // A save sorts its list by time index first; stable, so equal indexes would keep their list
    // order.
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return a.timeIndex < b.timeIndex; });
    // The places of the article's rows in the file, found with the search's own key equality, so
    // that "abc 2" and " ABC 2 " find the rows of ABC 2.
    std::vector<std::size_t> own;
    for (std::size_t i = 0; i < file.size(); ++i)
        if (CompareKeyWildcardAnsiForTest(file[i].kfmKey.Str(), key)) own.push_back(i);
    std::size_t n = std::min(own.size(), list.size());
    // Existing rows are overwritten where they stand, which is why the other articles keep their
    // record numbers.
    for (std::size_t i = 0; i < n; ++i) file[own[i]] = list[i];
    if (list.size() > own.size()) {
        // For ABC 2 with five entries, the first three replace the rows at 2, 3 and 4. The other
        // two are appended behind ABC 3 and brought back before it by the sort.
        file.insert(file.end(), list.begin() + static_cast<std::ptrdiff_t>(n), list.end());
        std::stable_sort(file.begin(), file.end(), [&](const auto& a, const auto& b) { return f.Gleich(&a, &b) < 0; });
    } else {
        // Erases from the back, so the places still to come stay valid. With three rows and one
        // entry it removes place 4, then place 3. With equal counts it removes nothing.
        for (std::size_t i = own.size(); i-- > n;) file.erase(file.begin() + static_cast<std::ptrdiff_t>(own[i]));
    }
    return file;
}

struct SaveCase {
    const char* name;
    const char* key;     // the key the save is called with (and the list entries carry)
    int32_t count;       // list entries, time indexes 10, 20, ... in reverse order
    bool firstUnchanged; // "ABC 1" keeps its record numbers
};

// Takes the opened file from one base and the table row from the other, so every case starts with
// a new folder.
class SaveTable : public LabourHourFile, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(SaveTable, WritesTheListOverTheArticlesRecords) {
    const SaveCase& c = GetParam();
    Fill(ThreeArticles());
    const Recs before = All();
    TKfmLabourHourList list;
    Recs listRecs;
    // Built from the highest index down, so the sorted order checked at the end must come from the
    // save. The 9.0 minutes differ from any fixture row, which makes overwritten rows
    // recognisable.
    for (int32_t i = c.count; i >= 1; --i) {
        listRecs.push_back(LH(c.key, i * 10, 9.0f));
        list.Add(Entry(listRecs.back()));
    }
    handler->SaveSubEntries(tStKey(c.key), list);
    const Recs after = All();
    EXPECT_TRUE(SameBytes(after, Expected(*file, before, c.key, listRecs))) << c.name;
    if (c.firstUnchanged) {
        ASSERT_GE(after.size(), 2u);
        // Rows 1 and 2 belong to ABC 1 and must stay the same to the byte when another article is
        // saved.
        EXPECT_EQ(std::memcmp(&after[0], &before[0], 2 * sizeof(TKfmLabourHourRec)), 0) << c.name;
    }
    // The list was saved in time-index order.
    TKfmLabourHourList loaded;
    // Loaded under the key of the save, so the spellings in lower case or with blanks have to find
    // their rows again.
    handler->FillSubEntryList(std::make_shared<FakeArticle>(c.key), loaded);
    ASSERT_EQ(loaded.Count(), c.count) << c.name;
    for (int32_t i = 0; i < c.count; ++i) EXPECT_EQ(loaded[i]->GetTimeIndex(), (i + 1) * 10) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SaveTable,
    ::testing::Values(SaveCase{"in place", "ABC 2", 3, true}, SaveCase{"more", "ABC 2", 5, true},
                      SaveCase{"fewer", "ABC 2", 1, true}, SaveCase{"empty", "ABC 2", 0, true},
                      SaveCase{"fewer at the end of the file", "ABC 3", 1, true},
                      SaveCase{"none at the end of the file", "ABC 3", 0, true},
                      SaveCase{"more at the end of the file", "ABC 3", 4, true},
                      SaveCase{"first article, more", "ABC 1", 3, false},
                      SaveCase{"new article", "ABC 25", 2, true}, SaveCase{"lower case key", "abc 2", 2, true},
                      SaveCase{"blanks around the key, fewer", " ABC 2 ", 1, true},
                      SaveCase{"blanks around the key", " ABC 2 ", 4, true}),
    [](const auto& info) {
        // Test names may contain only letters, digits and underscores, so the readable case names
        // are converted: "in place" becomes "in_place". Two names that differ only in other
        // characters would clash.
        std::string n = info.param.name;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST_F(LabourHourFile, AWrongKeyLeavesTheFileByteIdentical) {
    Fill(ThreeArticles());
    // Closed so that the bytes on disk are complete before they are read.
    file->Close();
    const std::string before = FileBytes();
    file->OpenRW();
    TKfmLabourHourList list;
    // Two good entries come first: a save that checked keys only while writing would already have
    // changed two rows when it met the wrong one.
    list.Add(Entry(LH("ABC 2", 1)));
    list.Add(Entry(LH("ABC 2", 2)));
    list.Add(Entry(LH("ABC 9", 3)));  // another article's key, after two good ones
    list.Add(Entry(LH("ABC 2", 4)));
    try {
        handler->SaveSubEntries(tStKey("ABC 2"), list);
        FAIL() << "no error";
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(std::string(e.what()),
                  "TStammfileSubEntryHandler<KFMLH110.DAT>.SaveSubEntries: kfmKey <> subEntry.kfmKey, "
                  "\"ABC 2\" <> \"ABC 9\"");
    }
    // The save that ended in an exception must not leave this flag set on the file.
    EXPECT_FALSE(file->NoReset);
    file->Close();
    EXPECT_EQ(FileBytes(), before);
}

TEST_F(LabourHourFile, LoadingFindsTheArticlesRecordsInFileOrder) {
    Fill(ThreeArticles());
    TKfmLabourHourList list;
    // Lower case and a trailing blank must still find ABC 2.
    handler->FillSubEntryList(std::make_shared<FakeArticle>("abc 2 "), list);
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list[0]->GetTimeIndex(), 2);
    EXPECT_EQ(list[2]->GetTimeIndex(), 8);
    TKfmLabourHourRec r;
    list[2]->GetRecord(&r);
    TStEntInfo info;
    file->GetEntInfo(&r, info);
    EXPECT_EQ(info.nummer.Str(), "8");
    EXPECT_EQ(info.description, "ABC 2, 8");
    EXPECT_EQ(info.fields, (1u << 6) | (1u << 8) | (1u << 12));
    EXPECT_EQ(file->GetPrimary(&r).Str(), "ABC 2;8");
    TKfmLabourHourList none;
    // An empty key and an unknown one both leave the list empty without an error; only the
    // required search below throws.
    handler->FillSubEntryList(std::make_shared<FakeArticle>(""), none);
    handler->FillSubEntryList(std::make_shared<FakeArticle>("ABC 7"), none);
    EXPECT_EQ(none.Count(), 0);
    EXPECT_THROW(file->FindFirstEnt("ABC 7", true), EFindEntNotFoundFatal);
}

TEST_F(LabourHourFile, LoadingCreatesAMissingFileAndAHandlerWithoutFileLoadsNothing) {
    test::TempDir other{"articles-empty"};
    TFileKfmLabourHour f(other.Path().string() + "/");
    // The file has been neither created nor opened here, so the load has to do both.
    TKfmLabourHoursHandler h(&f);
    TKfmLabourHourList list;
    h.FillSubEntryList(std::make_shared<FakeArticle>("ABC 1"), list);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_TRUE(std::filesystem::exists(other.Path() / "KFMLH110.DAT"));
    // A handler may be made without a file; loading then leaves the list as it was.
    TKfmLabourHoursHandler noFile(nullptr);
    noFile.FillSubEntryList(std::make_shared<FakeArticle>("ABC 1"), list);
    EXPECT_EQ(list.Count(), 0);
}

TEST_F(LabourHourFile, DeletingStopsAtTheNextArticleAndAtTheEnd) {
    Fill(ThreeArticles());
    // The run of ABC 2 ends at another article, that of ABC 3 at the end of the file. Seven rows
    // less three and two leave the two of ABC 1.
    handler->DeleteSubEntries(tStKey("abc 2"));
    handler->DeleteSubEntries(tStKey("ABC 3"));
    const Recs r = All();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].kfmKey.Str(), "ABC 1");
}

// With the record-file objects a failed deletion is reported and the program goes on when the
// report returns: the deletion of an article's rows ends all the same (in a process of its own,
// which a deletion tried for ever could not leave).
TEST(LabourHourFileObjects, ADeletionThatFailsEndsAfterItsReport) {
    test::ScopedBackEnd objects(false);
    test::TempDir tmp{"articles-subentries-ro"};
    const std::string dir = tmp.Path().string() + "/";
    {
        TFileKfmLabourHour f(dir);
        f.CreateFile();
        for (TKfmLabourHourRec r : ThreeArticles()) f.AddEnt(&r);
        f.Close();
    }
    // The counter lives in the child, so the verdict comes back as its exit code.
    const int rc = test::InChild([&] {
        int reports = 0;
        // This handler returns, so the code after a failed deletion goes on running. A loop that
        // waited for the row to disappear would never end.
        SetFatalErrorHandler([&](const std::string&, const std::string&, const std::exception*) { ++reports; });
        TFileKfmLabourHour f(dir);
        f.Open();  // read-only: every deletion fails
        TKfmLabourHoursHandler h(&f);
        h.DeleteSubEntries(tStKey("ABC 2"));
        // One report for three matching rows: the deletion gives up at the first failure, and all
        // seven rows are still there.
        return reports == 1 && f.GetSize() == 7 ? 0 : 1;
    });
    EXPECT_EQ(rc, 0);
}

// Several rows sorted in, the program ended at any step of it: the next process reads the file
// in order, with every other article's rows and none of the new ones twice.
class SortInKilled : public ::testing::TestWithParam<bool> {
protected:
    // Comes first, so the back end is chosen before any file of the test is opened.
    test::ScopedBackEnd backEnd{GetParam()};
    test::TempDir tmp{"articles-sortin-kill"};
    std::string Dir() const { return tmp.Path().string() + "/"; }
    void Fill() {
        // Does nothing when the file is not there yet, as on the first call.
        std::filesystem::remove_all(tmp.Path() / "KFMLH110.DAT");
        TFileKfmLabourHour f(Dir());
        f.IgnoreBackup = true;
        f.CreateFile();
        for (TKfmLabourHourRec r : ThreeArticles()) f.AddEnt(&r);
        f.Close();
    }
    // Sorts three rows of "ABC 15" in; ends the process at the stop-th step (0: never) and
    // returns the number of steps.
    int SortInEndedAt(int stop) {
        // The pipe carries the step count out of the child, whose variables the parent cannot see.
        int fds[2];
        if (pipe(fds) != 0) return -1;
        const int rc = test::InChild([&] {
            close(fds[0]);
            int steps = 0;
            auto step = [&] {
                // _exit runs no destructors and flushes no streams, so the file object gets no
                // chance to finish its work. Counting starts at 1, so a stop of 0 is never
                // reached.
                if (++steps == stop) _exit(test::kKilled);
            };
            // Set inside the child only, so the parent's own file work never meets these hooks.
            ShiftStepHook = [&](TShiftStep, int64_t) { step(); };
            SortWriteStepHook = [&](TSortWriteStep, int64_t) { step(); };
            TFileKfmLabourHour f(Dir());
            f.IgnoreBackup = true;
            f.OpenRW();
            TKfmLabourHoursHandler h(&f);
            TKfmLabourHourList list;
            for (int32_t t : {30, 10, 20}) list.Add(Entry(LH("ABC 15", t)));
            h.SortInSubEntries(list);
            f.Close();
            (void)!write(fds[1], &steps, sizeof steps);
            return 0;
        });
        // The parent has to close its writing end, or the read below would wait for ever after a
        // child that ended without writing.
        close(fds[1]);
        int steps = -1;
        // A child ended at a step writes no count, the read returns 0 bytes and steps becomes -1.
        if (read(fds[0], &steps, sizeof steps) != sizeof steps) steps = -1;
        close(fds[0]);
        // The full run returns its step count. A stopped run returns 0 only if it really ended at
        // the step; one that finished because the step was never reached counts as a failure.
        return stop == 0 ? (rc == 0 ? steps : -1) : (rc == test::kKilled ? 0 : -1);
    }
    // What a new process reads: empty when the file is in order with every old row once and no
    // new row twice.
    std::string CheckInNewProcess() {
        const int rc = test::InChild([&] {
            TFileKfmLabourHour f(Dir());
            // Opened in a process that shares no memory with the ended one, so it can rely only on
            // what is on disk.
            f.Open();
            Recs r(static_cast<std::size_t>(f.GetSize()));
            for (int32_t i = 1; i <= f.GetSize(); ++i) f.ReadEnt(i, &r[static_cast<std::size_t>(i - 1)]);
            for (std::size_t i = 1; i < r.size(); ++i)
                if (f.Gleich(&r[i - 1], &r[i]) > 0) return 1;
            // Insertion fails for a time index seen before, which shows a new row stored twice.
            std::set<int32_t> fresh;
            std::size_t old = 0;
            for (const auto& x : r) {
                if (x.kfmKey.Str() != "ABC 15") ++old;
                else if (!fresh.insert(x.timeIndex).second) return 2;
            }
            // Missing new rows are accepted, since the program may end before they are written.
            // The result codes are 1 for wrong order, 2 for a doubled new row and 3 for a wrong
            // number of old rows.
            return old == ThreeArticles().size() ? 0 : 3;
        });
        return rc == 0 ? "" : "check " + std::to_string(rc);
    }
};

QUOR_BOTH_BACK_ENDS(SortInKilled);

TEST_P(SortInKilled, TheFileStaysInOrderWhereverTheProgramEnds) {
    Fill();
    // The unstopped run gives the number of steps, the range from which the stops below are taken.
    const int steps = SortInEndedAt(0);
    ASSERT_GE(steps, 3);
    EXPECT_EQ(CheckInNewProcess(), "") << "finished";
    for (size_t i : test::SweepSteps(static_cast<size_t>(steps), 6, 94)) {
        SCOPED_TRACE("ended at step " + std::to_string(i + 1));
        // Each stop starts from the same seven rows, so damage from one cannot hide or cause a
        // failure in the next.
        Fill();
        // The sweep counts from 0, the steps from 1.
        ASSERT_EQ(SortInEndedAt(static_cast<int>(i) + 1), 0);
        EXPECT_EQ(CheckInNewProcess(), "");
    }
}

TEST_F(LabourHourFile, AppendingAndSortingIn) {
    Fill({LH("ABC 1", 1), LH("ABC 3", 1)});
    TKfmLabourHourList one;
    one.Add(Entry(LH("ABC 2", 1)));
    handler->SortInSubEntries(one);
    EXPECT_EQ(All()[1].kfmKey.Str(), "ABC 2");
    TKfmLabourHourList two;
    // ABC 0 belongs at the front of the file, and its two rows come in falling order, so appending
    // them breaks the order twice.
    two.Add(Entry(LH("ABC 0", 2)));
    two.Add(Entry(LH("ABC 0", 1)));
    handler->AddSubEntries(two);
    EXPECT_EQ(+All().back().timeIndex, 1);  // appended as they come
    // Sorting the same list in again adds two more rows and also puts the appended ones in place:
    // 2 + 1 + 2 + 2 gives 7 rows in order.
    handler->SortInSubEntries(two);
    const Recs r = All();
    ASSERT_EQ(r.size(), 7u);
    EXPECT_TRUE(file->CheckSort(false));
}

TEST(LabourHourEntry, EqualityToStringOldRecordAndComment) {
    TKfmLabourHour a, b;
    a.SetTimeIndex(3);
    b.SetTimeIndex(3);
    // The two values differ by about 0.000003 and count as equal, while 1.1 below does not:
    // minutes are compared with a tolerance.
    a.SetMinutesPerPiece(1.000004f);
    b.SetMinutesPerPiece(1.000001f);
    auto pb = std::make_shared<TKfmLabourHour>();
    pb->SetRecord(&b.Rec());
    EXPECT_TRUE(a.equals(pb));
    pb->SetMinutesPerPiece(1.1f);
    EXPECT_FALSE(a.equals(pb));
    // Comparing with another kind of entry throws here, whereas a discount group simply answers
    // false.
    EXPECT_THROW(a.equals(std::make_shared<TKfmDiscountGroup>()), EInvalidCast);

    TKfmLabourHour t;
    t.SetTimeIndex(12);
    t.SetMinutesPerPiece(1.5f);
    const std::string s = t.ToString();
    // The decimal separator follows the locale, so both spellings are accepted.
    EXPECT_TRUE(s == "12/1.500/0.000" || s == "12/1,500/0,000") << s;

    TKfmOldLabourHourRec old;
    t.GetOldLabourHourRec(old);
    // The plus makes a copy, because the check takes its arguments by reference and a packed field
    // cannot be bound to one.
    EXPECT_EQ(+old.timeIndex, 12);
    EXPECT_EQ(+old.minutesPerPiece, 1.5f);
    // 40000 is above 32767, the highest signed 16-bit number. The conversion must refuse it rather
    // than store a wrapped index.
    t.SetTimeIndex(40000);
    EXPECT_THROW(t.GetOldLabourHourRec(old), ERangeError);

    // 25 characters go in and the first 20 are kept.
    t.SetComment("1234567890123456789012345");
    EXPECT_EQ(t.GetComment(), "12345678901234567890");
}

TEST(SubEntryList, EqualsAddListAndClone) {
    TKfmLabourHourList a, b;
    a.Add(Entry(LH("ABC 1", 1)));
    a.Add(Entry(LH("ABC 1", 2)));
    b.Add(Entry(LH("ABC 1", 2)));
    b.Add(Entry(LH("ABC 1", 1)));
    EXPECT_FALSE(a.equals(&b));  // order matters
    EXPECT_FALSE(a.equals(nullptr));
    // The copies get the new key and the originals keep theirs, which shows that the entries are
    // cloned and not shared.
    auto c = a.clone("XYZ 9");
    ASSERT_EQ(c->Count(), 2);
    EXPECT_EQ(c->Items()[0]->GetKfmKey().Str(), "XYZ 9");
    EXPECT_EQ(a[0]->GetKfmKey().Str(), "ABC 1");
    EXPECT_TRUE(a.equals(c.get()));  // labour-hour equality looks at index and minutes only
    // Source and target are the same list: emptying the target before copying would lose both
    // entries.
    a.assign(a, "NEW 1");
    EXPECT_EQ(a.Count(), 2);
    EXPECT_EQ(a[1]->GetKfmKey().Str(), "NEW 1");
}

// Discount groups order by a text key: added ones land at their sorted place.
TEST(DiscountGroupFile, SavedOverNothingTheyAreSortedOverExistingInListOrder) {
    test::TempDir tmp{"articles-dgrp"};
    tFileKfmDiscountGroup f(tmp.Path().string() + "/");
    f.CreateIfNotExists();
    f.OpenRW();
    TKfmDiscountGroupHandler h(&f);
    auto dg = [](const std::string& key, const std::string& group) {
        auto e = std::make_shared<TKfmDiscountGroup>();
        e->SetKfmKey(key);
        e->SetDiscountGroupKey(group);
        return e;
    };
    TKfmDiscountGroupList list;
    // Added as B, A, so sorted order and list order give different first records.
    list.Add(dg("ABC 1", "B"));
    list.Add(dg("ABC 1", "A"));
    h.SaveSubEntries(tStKey("ABC 1"), list);
    TKfmDiscountGroupRec r;
    f.ReadEnt(1, &r);
    EXPECT_EQ(r.discountGroupKey.Str(), "A");
    // The same list a second time: the article now has two rows, which are overwritten in place
    // without a sort, and B comes first.
    h.SaveSubEntries(tStKey("ABC 1"), list);
    f.ReadEnt(1, &r);
    EXPECT_EQ(r.discountGroupKey.Str(), "B");  // overwritten in list order
    EXPECT_FALSE(list[0]->equals(std::make_shared<TKfmLabourHour>()));
    // 17 characters are given and 16 kept.
    auto cut = dg("ABC 1", "12345678901234567");
    EXPECT_EQ(cut->GetDiscountGroupKey().Str(), "1234567890123456");
    // r still holds the record read after the second save, the one with B.
    EXPECT_EQ(f.GetPrimary(&r).Str(), "ABC 1;B");
    TStEntInfo info;
    f.GetEntInfo(&r, info);
    EXPECT_EQ(info.nummer.Str(), "B");
    EXPECT_EQ(info.description, "ABC 1, B");
    EXPECT_EQ(info.fields, (1u << 8) | (1u << 12) | (1u << 14));
}

// The typed record operations reach the record file's own: sorted in, read and written by number.
TEST(DiscountGroupFile, TypedRecordOperations) {
    test::TempDir tmp{"articles-dgrp-typed"};
    tFileKfmDiscountGroup f(tmp.Path().string() + "/");
    f.CreateIfNotExists();
    f.OpenRW();
    auto rec = [](const std::string& article, const std::string& group) {
        TKfmDiscountGroupRec r{};
        r.kfmKey = tStKey(article);
        r.discountGroupKey = tStKey(group);
        return r;
    };
    // Given in an order that is wrong in both key parts, so each call has to find its place:
    // article first, then group.
    for (auto r : {rec("ABC 2", "A"), rec("ABC 1", "B"), rec("ABC 1", "A")}) f.SortinEnt(r);
    TKfmDiscountGroupRec r{};
    std::vector<std::string> order;
    for (int32_t n = 1; n <= f.GetSize(); ++n) {
        f.ReadEnt(n, r);
        order.push_back(f.GetPrimary(&r).Str());
    }
    EXPECT_EQ(order, (std::vector<std::string>{"ABC 1;A", "ABC 1;B", "ABC 2;A"}));
    r = rec("ABC 1", "C");
    // Writes by number and sorts nothing: C takes the place of B in record 2.
    f.WriteEnt(2, r);
    TKfmDiscountGroupRec back{};
    f.ReadEnt(2, back);
    EXPECT_EQ(back.discountGroupKey.Str(), "C");
}

}  // namespace

// Stands outside the unnamed namespace to match its declaration at the top. The comparison is left
// to SameArticleKey, so the model in Expected uses the program's own rule for equal keys.
bool CompareKeyWildcardAnsiForTest(const std::string& a, const std::string& b) {
    return quor::SameArticleKey(quor::tStKey(a), quor::tStKey(b));
}
