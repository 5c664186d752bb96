/*
 * Checks small units of the record layer against values held in memory: version marks on written
 * records, article keys, object locations, the paged record search and file naming. The search
 * tests put a vector behind the read trigger, so that the test sees which records are really
 * fetched and can compare that with its own idea of the page. VCSMode and the two supplier hooks
 * live outside the tests, so the tests that set them put them back to 0 and nullptr before they
 * end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "database/st_vcs.types.h"
#include "masterdata/ObjektLocation.h"
#include "masterdata/st_base.ThreadLists.h"
#include "masterdata/st_base.keys.h"

using namespace quor;

namespace {

// Mode 1 clears the server revision and sets the local one to 1; the new-record flag only picks
// between new and changed. Mode 2 counts the server revision up and copies it to the local one, so
// 7 becomes 8 and 8, while a new record starts at 1 whatever it held before. Mode 0 gives an
// invalid status and local 0, and keeps the server revision only for a record that is not new.
TEST(VcsStateTest, UpdateRuleByMode) {
    struct Case {
        uint8_t mode;
        bool newrec;
        int32_t server;
        int32_t wantServer, wantLocal;
        TVCSStatus wantStatus;
    } cases[] = {
        {1, true, 9, 0, 1, vs_new},   {1, false, 0, 0, 1, vs_changed},
        {2, false, 7, 8, 8, vs_changedonserver}, {2, true, 7, 1, 1, vs_changedonserver},
        {0, false, 4, 4, 0, vs_invalid},        {0, true, 4, 0, 0, vs_invalid},
    };
    for (auto c : cases) {
        VCSMode = c.mode;
        tVCSRec r;
        r.revisionserver = c.server;
        UpdateVCSRecOnWrite(r, c.newrec);
        // EXPECT_EQ takes its arguments by reference, so the fields are copied to locals first and
        // no reference to a record member is needed.
        int32_t server = r.revisionserver, local = r.revisionlocal;
        TVCSStatus status = r.status;
        EXPECT_EQ(server, c.wantServer) << int(c.mode);
        EXPECT_EQ(local, c.wantLocal) << int(c.mode);
        EXPECT_EQ(status, c.wantStatus) << int(c.mode);
    }
    // The table's last case left mode 0, and only a counting mode can run over: one more than
    // INT32_MAX has to throw instead of wrapping to a negative revision.
    VCSMode = 2;
    tVCSRec r;
    r.revisionserver = INT32_MAX;
    EXPECT_ANY_THROW(UpdateVCSRecOnWrite(r, false));
    VCSMode = 0;
    EXPECT_EQ(VCSStatusToStr(4), "changedonserver");
    EXPECT_EQ(VCSStatusToStr(9), "");
    // Pins the record layout: a field added, removed or resized ahead of status moves it off byte
    // 10 and fails here.
    EXPECT_EQ(offsetof(tVCSRec, status), 10u);
}

// The supplier part fills three columns and a blank follows, so "AB" and "77" join with two blanks
// between them. That is why "ABC" and "ABC 1" pass as primary keys and "ABCD1", with a letter in
// the blank's column, does not. Taking the number part drops the blanks around it but keeps its
// leading zeros.
TEST(ArticleKeysTest, BuildSplitAndCheck) {
    EXPECT_EQ(ExtractSupplierKey("abc 123"), "ABC");
    EXPECT_EQ(ExtractSupplierKey(""), "");
    EXPECT_EQ(BuildArticleKey("AB", "77"), "AB  77");
    EXPECT_EQ(GetArticleNumberPart("ABC  0042 ", false, false), "0042");
    EXPECT_TRUE(IsValidPrimaryKey("ABC"));
    EXPECT_TRUE(IsValidPrimaryKey("ABC 1"));
    EXPECT_FALSE(IsValidPrimaryKey("ABCD1"));
    EXPECT_FALSE(IsValidPrimaryKey("AB*"));
    std::string msg;
    EXPECT_FALSE(IsValidKeyTextMsg("", msg));
    EXPECT_EQ(msg, "\"*\"");
    std::string r;
    // The literal is split because a hex escape takes in every hex digit that follows; written in
    // one piece, the two nines would become part of the \xFD escape.
    UnmarkArticleKey(std::string("ABC \xFD") + "99", r);
    EXPECT_EQ(r, "ABC 99");
    UnmarkArticleKey("ABC 99", r);
    EXPECT_EQ(r, "ABC 99");
    EXPECT_EQ(DecodeStoredText("a\bb\b"), "ab");
}

TEST(ArticleKeysTest, SupplierRules) {
    std::string n = "0123456";
    StripLeadingZero("XYZ", n, false);
    EXPECT_EQ(n, "0123456");  // no hook
    // From here both hooks accept every supplier, so the results below depend on the number's form
    // alone.
    LeadingZeroSupplierHook = [](std::string_view) { return true; };
    Dash10SupplierHook = [](std::string_view) { return true; };
    struct Case {
        // Seven digits with a leading zero lose it, six digits keep it, and a number ending in
        // "-000" loses one zero of that ending.
        std::string in, out;
    } zero[] = {{"0123456", "123456"}, {"012345", "012345"}, {"12-000", "12-00"}};
    for (auto& c : zero) {
        std::string v = c.in;
        StripLeadingZero("XYZ", v, false);
        EXPECT_EQ(v, c.out) << c.in;
    }
    n = "12-000-000";
    ReplaceDash000("XYZ", n);
    EXPECT_EQ(n, "12-10-10");
    // The hooks would otherwise stay set for whatever test runs next in this process.
    LeadingZeroSupplierHook = nullptr;
    Dash10SupplierHook = nullptr;
}

// The base folder is matched without regard to case, with or without its closing separator.
// ToString puts the number straight behind the path, so object 42 in Kunden\Meier reads
// "Kunden\Meier42", while ToObjString writes it as a folder name padded to five digits. A last
// part that is no object folder stays in the path with number 0, whereas OBJ0 is taken off the
// path and also gives 0.
TEST(ObjektLocationTest, FromPathsAndTexts) {
    auto l = tObjektLocation::FromAbsFilepath("C:\\Data\\", "C:\\DATA\\Kunden\\Meier\\OBJ00042");
    EXPECT_EQ(l.path8.Str(), "Kunden\\Meier");
    EXPECT_EQ(l.ToObjString(), "Kunden\\Meier\\OBJ00042");
    EXPECT_EQ(l.ToString(), "Kunden\\Meier42");
    EXPECT_EQ(tObjektLocation::FromAbsFilepath("C:\\Data", "C:\\Data\\Kunden\\OBJ7").ToString(), "Kunden7");
    EXPECT_EQ(tObjektLocation::FromAbsFilepath("C:\\Data\\", "D:\\x\\OBJ1"), tObjektLocation::Empty());
    EXPECT_EQ(tObjektLocation::FromAbsFilepath("", "C:\\Data\\OBJ1"), tObjektLocation::Empty());
    EXPECT_EQ(tObjektLocation::FromAbsFilepath("C:\\Data\\", "C:\\Data\\Kunden\\plan.txt").ToString(),
              "Kunden\\plan.txt0");
    EXPECT_EQ(tObjektLocation::FromAbsFilepath("C:\\Data\\", "C:\\Data\\Kunden\\OBJ0").ToString(), "Kunden0");
    auto top = tObjektLocation::FromAbsFilepath("/data/", "/data/OBJ00005");
    EXPECT_EQ(top.ToObjString(), "OBJ00005");
    auto a = tObjektLocation::FromAbsFilepath("/d/", "/d/kunden/OBJ1");
    auto b = tObjektLocation::FromAbsFilepath("/d/", "/d/KUNDEN/OBJ1");
    auto c = tObjektLocation::FromAbsFilepath("/d/", "/d/KUNDEN/OBJ2");
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(a != c);
}

TEST(ThreadFindEntTest, PageSizesAndSearches) {
    struct Case {
        int32_t rs;
        // The entry counts fit ten bytes on top of each record: 16384 / 60 gives 273, 25000 / 110
        // gives 227 and 131072 / 1010 gives 129, each rounded down.
        uint32_t buf, ents;
    } cases[] = {{50, 16384, 273}, {100, 25000, 227}, {1000, 131072, 129}};
    for (auto c : cases) {
        TThreadFindEnt fe("f", true, c.rs);
        EXPECT_EQ(fe.BufferSize(), c.buf);
        EXPECT_EQ(fe.EntryCount(), c.ents);
    }
    std::vector<int32_t> file{1, 3, 3, 3, 8};
    TThreadFindEnt fe("f", true, 4);
    // Record numbers start at 1, hence the shift into the vector.
    fe.ReadEntTrigger = [&](int32_t nr, void* b) { std::memcpy(b, &file[nr - 1], 4); };
    fe.GleichTrigger = [](const void* r, const void* s) {
        int32_t a, b;
        std::memcpy(&a, r, 4);
        std::memcpy(&b, s, 4);
        return a == b ? 0 : (a < b ? -2 : 2);
    };
    fe.ResetPages();
    int32_t key = 3;
    EXPECT_EQ(fe.DoFindEnt(&key, false, 0), nullptr);
    EXPECT_EQ(fe.LastEnt(), 0);
    // With Searchfirst the search must land on the first of equal records: key 3 stands at places
    // 2, 3 and 4, so LastEnt is 2, two further calls succeed and the third meets the 8 and ends.
    fe.Searchfirst = true;
    ASSERT_NE(fe.DoFindEnt(&key, false, 5), nullptr);
    EXPECT_EQ(fe.LastEnt(), 2);
    EXPECT_NE(fe.DoFindNextEnt(5), nullptr);
    EXPECT_NE(fe.DoFindNextEnt(5), nullptr);
    EXPECT_EQ(fe.DoFindNextEnt(5), nullptr);
    key = 5;
    EXPECT_EQ(fe.DoFindEnt(&key, false, 5), nullptr);
    // Repeated searches come from the page.
    key = 8;
    fe.DoFindEnt(&key, false, 5);
    uint64_t reads = fe.ReadsThroughTrigger();
    fe.DoFindEnt(&key, false, 5);
    EXPECT_EQ(fe.ReadsThroughTrigger(), reads);
}

// The page keeps the records of earlier probes and, when full, replaces the entry with the
// highest score (searches since its last use × probe depth of that use; on equal scores the later
// entry). A plain scan of the page under that rule must read exactly the records the search
// state reads, whatever the page size, duplicates, misses and resets.
TEST(ThreadFindEntTest, PageReplacementFollowsTheScoreRule) {
    struct Slot {
        int32_t nr = 0, time = 0;
        int depth = 0;
        bool valid = false;
    };
    for (int32_t rs : {131062 / 2, 20000, 4096}) {  // 2, 6 and 31 page entries
        TThreadFindEnt fe("f", true, rs);
        std::vector<Slot> model(fe.EntryCount());
        // A fixed seed per record size makes a failing search number reproducible.
        std::mt19937 rnd(static_cast<unsigned>(rs));
        std::vector<int32_t> keys(3000);
        // 3000 keys drawn from 2000 values must contain duplicates; sorting gives the search the
        // order it relies on.
        for (auto& k : keys) k = static_cast<int32_t>(rnd() % 2000);
        std::sort(keys.begin(), keys.end());
        int32_t clock = 0, depth = 0;
        std::vector<int32_t> reads, expected;
        fe.ReadEntTrigger = [&](int32_t nr, void* b) {
            std::memset(b, 0, rs);
            std::memcpy(b, &keys[nr - 1], 4);
            // The record carries its own number behind the key, because the comparison is handed
            // only bytes and the model has to know which record was probed.
            std::memcpy(static_cast<char*>(b) + 4, &nr, 4);
            reads.push_back(nr);
        };
        // Each probe passes through the comparison: replay it on the model page.
        fe.GleichTrigger = [&](const void* r, const void* s) {
            int32_t a, b, nr;
            std::memcpy(&a, r, 4);
            std::memcpy(&b, s, 4);
            std::memcpy(&nr, static_cast<const char*>(r) + 4, 4);
            ++depth;
            Slot* hit = nullptr;
            for (auto& e : model)
                if (e.valid && e.nr == nr) hit = hit ? hit : &e;
            if (!hit) {
                int64_t best = -1;
                for (auto& e : model) {
                    if (!e.valid) {
                        hit = &e;
                        break;
                    }
                    // A record last used in search 7 at depth 4 scores 12 in search 10 and goes
                    // before one used in search 9 at depth 8, which scores 8. Entries used in the
                    // current search score 0, which still beats the starting -1, so a full page
                    // always yields a victim.
                    int64_t score = (static_cast<int64_t>(clock) - e.time) * e.depth;
                    if (score >= best) best = score, hit = &e;
                }
                expected.push_back(nr);
            }
            *hit = {nr, clock, depth, true};
            return a == b ? 0 : (a < b ? -2 : 2);
        };
        fe.ResetPages();
        for (int i = 0; i < 3000; ++i) {
            // Resets fall at searches 500, 1497 and 2494; the model is emptied at the same moment,
            // or it would expect hits on records the page has dropped.
            if (i % 997 == 500) {
                fe.ResetPages();
                for (auto& e : model) e = {};
            }
            fe.Searchfirst = i % 3 == 0;
            // Mostly keys near the front, so that the page fills and entries compete.
            int32_t key = static_cast<int32_t>(rnd() % 7 == 0 ? rnd() % 2100 : rnd() % 300);
            // The key is passed as a whole record of rs bytes, zero behind the first four.
            std::vector<char> search(rs);
            std::memcpy(search.data(), &key, 4);
            // The clock moves once per search and depth restarts, so the first probe of each
            // search has depth 1.
            ++clock;
            depth = 0;
            fe.DoFindEnt(search.data(), false, static_cast<int32_t>(keys.size()));
            // Compares the full read history after each search, so the run stops at the first
            // search that departs from the rule.
            ASSERT_EQ(reads, expected) << "record size " << rs << ", search " << i;
        }
    }
}

}  // namespace

#include "masterdata/st_base.h"
#include "support/TempDir.h"

namespace {

// No data file is written here; names are derived from the constructor's arguments alone, and
// FileTime gives -1 for the file that does not exist. A first argument ending in \x01 is taken as
// the complete file path without that byte, and the second argument then only supplies StammName.
TEST(StammFileBaseTest, NamesAndStylesOfTheBaseClass) {
    quor::test::TempDir tmp;
    tStammFile f(tmp.Path().string(), "KFM114.DAT", 10);
    EXPECT_EQ(f.FormatNumberForFatalError("\xFF\xFF\xFF 12"), "QRV 12");
    EXPECT_EQ(f.FormatNumberForFatalError("ABC 12"), "ABC 12");
    EXPECT_FALSE(f.SupportsVCS());
    TEntStyle st;
    EXPECT_FALSE(f.GetEntStyle(nullptr, st));
    std::vector<std::string> names;
    f.RelatedFilenames(true, names);
    EXPECT_EQ(names, (std::vector<std::string>{"KFM114.DAT", "KFM114.QCZ"}));
    f.SetExt("CNV");
    EXPECT_EQ(f.StammName(), "KFM114.CNV");
    EXPECT_EQ(f.GetFileName(), tmp.Path().string() + "/KFM114.CNV");
    tStammFile whole(tmp.Path().string() + "/other.bin\x01", "X.DAT", 10);
    EXPECT_EQ(whole.GetFileName(), tmp.Path().string() + "/other.bin");
    EXPECT_EQ(whole.StammName(), "X.DAT");
    EXPECT_EQ(whole.FileTime(), -1);
}

}  // namespace
