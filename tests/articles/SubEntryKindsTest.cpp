// The sub-entry kinds: the labour-hour file's older format, set articles and their reverse
// searches, auxiliary-profile references and their numbering.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "articles/Kfm.AuxProfileRefs.h"
#include "articles/Kfm.LabourHours.h"
#include "articles/Kfm.SetArticles.h"
#include "support/TempDir.h"

using namespace quor;
namespace fs = std::filesystem;

namespace {

// The tests write sub-entry records into files in a temporary directory, run the file and handler
// classes on them, and check the bytes, the search results or the numbering that come back. The
// labour-hour test compares whole files through ReadAll, while the other two build their entries
// with Member and Ref. Within a test the order matters, because later checks rely on records
// stored or changed earlier.
std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    // The empty braces make the end-of-stream iterator. A file that cannot be opened gives an
    // empty string, so the comparisons by the callers fail.
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(LabourHourOldFormat, A100000RecordFileBecomesTheNewFormatOnFirstOpen) {
    test::TempDir tmp{"articles-kfmlh"};
    constexpr int32_t kRecords = 100000;
    std::string old(static_cast<std::size_t>(kRecords) * 79, '\0');
    for (int32_t i = 0; i < kRecords; ++i) {
        char* r = old.data() + static_cast<std::size_t>(i) * 79;
        // Four records in a row share a key and differ in their time index: i = 0 to 3 give "ABC
        // 100000" with 1 to 4, and i = 4 starts "ABC 100001". The file is therefore already in key
        // order.
        const std::string key = "ABC " + std::to_string(100000 + i / 4);
        // The key is stored as a length byte and its characters. With 10 characters, bytes 11 to
        // 16 stay zero.
        r[0] = static_cast<char>(key.size());
        std::memcpy(r + 1, key.data(), key.size());
        const int32_t timeIndex = i % 4 + 1;
        // Offset 17 is not aligned for an int32_t, so the value is copied bytewise.
        std::memcpy(r + 17, &timeIndex, 4);
        for (int b = 21; b < 79; ++b) r[b] = static_cast<char>((i + b) | 1);  // no byte left zero
    }
    tmp.Write("KFMLH.DAT", old);
    {
        TFileKfmLabourHour f(tmp.Path().string() + "/");
        f.IgnoreBackup = true;
        // Opening is what converts the file; the checks on disk wait until it is closed again.
        f.Open();
        EXPECT_EQ(f.GetSize(), kRecords);
        f.Close();
    }
    EXPECT_FALSE(fs::exists(tmp / "KFMLH.DAT"));
    EXPECT_EQ(ReadAll(tmp / "KFMLH.DAT.TkfmLabourHourRec110"), old);
    const std::string now = ReadAll(tmp / "KFMLH110.DAT");
    // This has to be an ASSERT, since the loop below would read past the end of a shorter file.
    ASSERT_EQ(now.size(), static_cast<std::size_t>(kRecords) * 195);
    bool same = true;
    for (int32_t i = 0; i < kRecords && same; ++i) {
        const char* n = now.data() + static_cast<std::size_t>(i) * 195;
        // Each new record is the old 79 bytes followed by 116 zero bytes, 195 in all.
        same = std::memcmp(n, old.data() + static_cast<std::size_t>(i) * 79, 79) == 0 &&
               std::all_of(n + 79, n + 195, [](char c) { return c == 0; });
    }
    EXPECT_TRUE(same);
}

std::shared_ptr<TKfmSetArticle> Member(const std::string& set, const std::string& member,
                                       tSetArticleOption option = tSetArticleOption::CanBeInSet) {
    auto e = std::make_shared<TKfmSetArticle>();
    e->SetKfmKey(set);
    e->SetKfmSetArticleKey(member);
    e->SetSetArticleOption(option);
    return e;
}

TEST(SetArticles, ReverseSearchesEqualityAndValidity) {
    test::TempDir tmp{"articles-sets"};
    TFileKfmSetArticle f(tmp.Path().string() + "/");
    f.CreateIfNotExists();
    f.OpenRW();
    TKfmSetArticlesHandler h(&f);
    // "ABC M1" goes into two sets, so the reverse search has more than one set to return. Every
    // pair is sorted in by a call of its own.
    for (auto [set, member] : {std::pair{"ABC S1", "ABC M1"}, {"ABC S1", "ABC M2"}, {"ABC S2", "ABC M1"}}) {
        TKfmSetArticleList list;
        list.Add(Member(set, member));
        h.SortInSubEntries(list);
    }
    std::vector<std::string> sets;
    f.FillListWithAllSetKeysForSetArticleKey("ABC M1", &sets);
    EXPECT_EQ(sets, (std::vector<std::string>{"ABC S1", "ABC S2"}));
    auto found = f.FindFirstSetArticle("abc m2", false);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->GetKfmKey().Str(), "ABC S1");
    EXPECT_EQ(f.FindFirstSetArticle("ABC M9", false), nullptr);
    // The second argument decides what a miss does: false returns null, true throws.
    EXPECT_THROW(f.FindFirstSetArticle("ABC M9", true), EFindEntNotFoundFatal);

    TKfmSetArticleList members;
    h.FillSubEntryList(nullptr, members);  // no main entry: no key, nothing loaded
    EXPECT_EQ(members.Count(), 0);
    EXPECT_NE(f.FindFirstEnt("ABC S1", false), nullptr);
    EXPECT_EQ(f.FindFirstEnt("ABC S3", false), nullptr);

    auto a = Member("ABC S1", "ABC M1");
    auto b = Member("abc s1", "abc m1");
    b->SetAmount(7);
    // The keys differ in case and only b has its amount set to 7, yet the two count as equal.
    EXPECT_TRUE(a->equals(b));
    EXPECT_FALSE(Member("ABC S1", "ABC M1", tSetArticleOption::NotInSet)->GetIsValid());
    EXPECT_TRUE(a->GetIsValid());
    EXPECT_TRUE(a->GetIsInSetWithKfmKey("abc s1"));
    a->SetKfmSetArticleKey("ABC 12345678901234567");
    // The key assigned has 21 characters and is cut to 16 without an error.
    EXPECT_EQ(a->GetKfmSetArticleKey().Length(), 16u);
    a->SetShortDescription(std::string(70, 'x'));
    EXPECT_EQ(a->GetShortDescription().size(), 60u);
}

std::shared_ptr<TAuxProfileReference> Ref(const std::string& key, int16_t sortIndex) {
    auto e = std::make_shared<TAuxProfileReference>();
    e->SetKfmKey(key);
    e->SetSortIndex(sortIndex);
    return e;
}

TEST(AuxProfileReferences, NumberingSortingAndAngles) {
    test::TempDir tmp{"articles-auref"};
    tFileAuxProfileReference f(tmp.Path().string() + "/");
    f.CreateIfNotExists();
    f.OpenRW();
    for (auto e : {Ref("ABC 1", 3), Ref("ABC 1", 0), Ref("ABC 1", 0), Ref("ABC 2", 0)}) {
        TAuxProfileReferenceRec r = e->Rec();
        f.AddEnt(&r);  // file order as it stands, unsorted
    }
    // True means that at least one number was changed; the second call below finds nothing left to
    // number and returns false.
    EXPECT_TRUE(f.SetallSortIndexes());
    f.Open();
    std::vector<int16_t> idx;
    TAuxProfileReferenceRec r;
    // Entries in the file count from 1, so the loop includes GetSize(). The list further down is
    // indexed from 0.
    for (int32_t i = 1; i <= f.GetSize(); ++i) {
        f.ReadEnt(i, &r);
        idx.push_back(r.sortIndex);
    }
    EXPECT_EQ(idx, (std::vector<int16_t>{2, 3, 3, 1}));  // 3, 0, 0 became 3, 2, 3; then sorted
    EXPECT_FALSE(f.SetallSortIndexes());

    TAuxProfileRefList list;
    list.Add(Ref("ABC 3", 5));
    list.Add(Ref("ABC 3", 1));
    list.Add(Ref("ABC 3", 3));
    list.SortEntries();
    EXPECT_EQ(list[0]->GetSortIndex(), 1);
    EXPECT_EQ(list[2]->GetSortIndex(), 5);

    TAuxProfileReference a;
    a.SetRotation(16);
    // The angle does not grow with the rotation number: 16 gives 0, while the smaller 12 gives
    // 22.5.
    EXPECT_EQ(a.GetRotationAngle(), 0.0f);
    a.SetRotation(12);
    EXPECT_EQ(a.GetRotationAngle(), 22.5f);
    EXPECT_FALSE(TAuxProfileReference::isSquareAngle(4));
    EXPECT_TRUE(TAuxProfileReference::isSquareAngle(3));
    a.SetShowNumberInEE(true);
    // The record stores the opposite of the property, so showing the number clears the field.
    EXPECT_EQ(a.Rec().dontShowNumberInEE, 0);
    auto c = std::dynamic_pointer_cast<TAuxProfileReference>(a.clone());
    EXPECT_TRUE(a.equals(c));
    // Changing the clone must leave the original alone; if they shared a record, they would still
    // be equal.
    c->SetXOffset(1.0f);
    EXPECT_FALSE(a.equals(c));
}

}  // namespace
