/*
 * Checks which colours a restriction list permits for an article and how such lists are saved and
 * loaded. The first test fills lists in memory and asks IsArticleAllowed, with no file involved.
 * The fixture tests register a restrictions file in a temporary folder through
 * SetKfmRestrictionsFile; Load and Save reach it through that global registration, so it must be
 * set before them and withdrawn before the file object goes.
 */
#include "articles/Kfm.Restrictions.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "articles/SurfaceValue.h"
#include "support/TempDir.h"

namespace quor::test {
namespace {

tStKfmRestrictions Restriction(const std::string& herst, const std::string& nr, t1Oberfl colour,
                               tKfmEinschraenkung kind) {
    tStKfmRestrictions r;
    r.Hersteller = herst;
    r.Nummer = nr;
    r.Farbe = colour;
    r.Einschraenkung = kind;
    return r;
}

// Three colours share the type oa_RAL, so an include of one can rule out the others, while kNcs
// and kPlain bring in other types.
const t1Oberfl kRal9016 = MakeSurfaceColor(oa_RAL, "9016");
const t1Oberfl kRal9010 = MakeSurfaceColor(oa_RAL, "9010");
const t1Oberfl kRal7016 = MakeSurfaceColor(oa_RAL, "7016");
const t1Oberfl kNcs = MakeSurfaceColor(oa_NCS, "S2030Y90R");
const t1Oberfl kPlain = MakeSurfaceColor(51, "");

// An include restricts only values of its own colour type: with RAL 9016 included, RAL 9010 is
// refused but the NCS colour passes. Several includes for one article work as alternatives, so one
// match is enough. An exclude refuses just the colour it lists.
TEST(KfmRestrictions, IsArticleAllowed) {
    using enum tKfmEinschraenkung;
    struct Case {
        const char* name;
        std::vector<tStKfmRestrictions> list;
        std::string article;
        t1Oberfl value;
        bool allowed;
    } cases[] = {
        {"include: the listed colour", {Restriction("ABC", "A1", kRal9016, Include)}, "A1", kRal9016, true},
        {"include: another colour", {Restriction("ABC", "A1", kRal9016, Include)}, "A1", kRal9010, false},
        {"include: another type", {Restriction("ABC", "A1", kRal9016, Include)}, "A1", kNcs, true},
        {"exclude: the listed colour", {Restriction("ABC", "A1", kRal9016, Exclude)}, "A1", kRal9016, false},
        {"exclude: another colour", {Restriction("ABC", "A1", kRal9016, Exclude)}, "A1", kRal9010, true},
        {"two includes: the second matches",
         {Restriction("ABC", "A1", kRal9016, Include), Restriction("ABC", "A1", kRal9010, Include)}, "A1", kRal9010,
         true},
        {"two includes: neither", {Restriction("ABC", "A1", kRal9016, Include), Restriction("ABC", "A1", kRal9010, Include)},
         "A1", kRal7016, false},
        {"a value without code", {Restriction("ABC", "A1", MakeSurfaceColor(51, "X"), Include)}, "A1", kPlain, true},
        {"an empty article number", {Restriction("ABC", "A1", kRal9016, Exclude)}, "", kRal9016, true},
        {"another article", {Restriction("ABC", "A1", kRal9016, Exclude)}, "A2", kRal9016, true},
        {"the number compares exactly", {Restriction("ABC", "abc 1", kRal9016, Exclude)}, "ABC 1", kRal9016, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Each case starts with a fresh list, so restrictions of one case cannot affect the next.
        tStKfmRestrictionsList l;
        for (const auto& r : k.list) l.Add(r);
        EXPECT_EQ(l.IsArticleAllowed(k.article, k.value), k.allowed);
    }
}

class KfmRestrictionsFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The path is handed over with a trailing slash, as Path() is turned into a plain string
        // first.
        file = std::make_unique<tStKfmRestrictionsFile>(tmp.Path().string() + "/");
        file->IgnoreBackup = true;
        SetKfmRestrictionsFile(file.get());
    }
    // The registration is a raw pointer, so it is cleared here, before the fixture's members and
    // with them the file object are destroyed.
    void TearDown() override { SetKfmRestrictionsFile(nullptr); }
    // Gives the stored records in file order as "supplier/number/colour code", which lets a test
    // compare contents and sorting at once. Record numbers start at 1.
    std::vector<std::string> Records() {
        std::vector<std::string> r;
        for (int32_t i = 1; i <= file->GetSize(); ++i) {
            tStKfmRestrictions x;
            file->ReadEnt(i, &x);
            r.push_back(x.Hersteller.Str() + "/" + x.Nummer.Str() + "/" + std::string(x.Farbe.bez().View()));
        }
        file->Close();
        return r;
    }
    // Declared before file, so it is destroyed after it and the folder outlives the file object.
    TempDir tmp{"restrictions"};
    std::unique_ptr<tStKfmRestrictionsFile> file;
};

TEST_F(KfmRestrictionsFileTest, LoadWithoutAFileIsEmpty) {
    tStKfmRestrictionsList l;
    l.Add(Restriction("ABC", "A1", kRal9016, tKfmEinschraenkung::Include));
    l.Load("ABC", "");
    // The entry added before Load is gone: Load replaces the contents of the list even when it
    // finds nothing, and still takes over the supplier key.
    EXPECT_EQ(l.Count(), 0);
    EXPECT_EQ(l.Herst(), "ABC");
    // Without a registered file Load gives an empty list, whereas Save throws, since its data
    // would otherwise be lost unnoticed.
    SetKfmRestrictionsFile(nullptr);
    l.Load("ABC", "A1");
    EXPECT_EQ(l.Count(), 0);
    EXPECT_THROW(l.Save(), Exception);
}

TEST_F(KfmRestrictionsFileTest, SaveReplacesOnlyTheSuppliersRecordsAndLoadFiltersByArticle) {
    using enum tKfmEinschraenkung;
    tStKfmRestrictionsList other;
    other.Add(Restriction("XYZ", "Z9", kRal7016, Exclude));
    other.Save();
    EXPECT_EQ(other.Herst(), "XYZ") << "taken from the first restriction";
    tStKfmRestrictionsList l;
    l.SetHerst("ABC");
    l.Add(Restriction("ABC", "abc 1", kRal9016, Include));
    l.Add(Restriction("ABC", "A0", kRal9010, Exclude));
    l.Save();
    // The ABC records come before the XYZ record that was saved first, and A0 before "abc 1"
    // although it was added later.
    EXPECT_EQ(Records(), (std::vector<std::string>{"ABC/A0/9010", "ABC/abc 1/9016", "XYZ/Z9/7016"})) << "sorted";
    // Saved again with one restriction: the supplier's old records go.
    l.Delete(1);
    // The entry removed was A0, the second one added. Save drops all ABC records before writing
    // the remaining one and leaves XYZ alone.
    l.Save();
    EXPECT_EQ(Records(), (std::vector<std::string>{"ABC/abc 1/9016", "XYZ/Z9/7016"}));
    tStKfmRestrictionsList r;
    r.Load("ABC", " ABC 1 ");  // trimmed and upper-cased on both sides
    ASSERT_EQ(r.Count(), 1);
    EXPECT_EQ(r.Items(0).Nummer.Str(), "abc 1");
    // The loaded include names RAL 9016 only, so RAL 9010 is refused for this exact number.
    EXPECT_FALSE(r.IsArticleAllowed("abc 1", kRal9010));
    EXPECT_TRUE(r.IsArticleAllowed("ABC 1", kRal9010)) << "IsArticleAllowed compares exactly";
    r.Load("ABC", "");
    EXPECT_EQ(r.Count(), 1);
    r.Load("AB", "");
    EXPECT_EQ(r.Count(), 0) << "the supplier key compares exactly";
    // An empty list with an empty supplier key deletes the records without supplier key.
    tStKfmRestrictionsList none;
    none.Add(Restriction("", "N1", kRal9016, Include));
    none.SetHerst("");
    none.Save();
    // The two records from before and the new N1.
    EXPECT_EQ(Records().size(), 3u);
    tStKfmRestrictionsList empty;
    empty.Save();
    EXPECT_EQ(Records(), (std::vector<std::string>{"ABC/abc 1/9016", "XYZ/Z9/7016"}));
}

}  // namespace
}  // namespace quor::test
