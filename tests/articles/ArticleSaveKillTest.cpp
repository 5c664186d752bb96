// An article saved with lists that grow and shrink, the program ended at any step of the save:
// each list file holds the article's old list or its new one, byte for byte, and every other
// article's records as they were. An article deleted on a nearly full disk is deleted whole or
// refused before anything of it changed. An article deleted, the program ended at any step: the
// next open finds the article with every list and its override, or none of them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "KfmConvertEnv.h"
#include "KfmFixture.h"
#include "articles/Kfm.CustKfm.h"
#include "articles/Kfm.Entry.h"
#include "articles/Kfm.Registrations.h"
#include "articles/st_main.kfmImpl.h"
#include "masterdata/ForkedKeyFiles.h"
#include "masterdata/StammFixtures.h"
#include "masterdata/st_base.sortcopy.h"
#include "platform/os/AtomicFile.h"
#include "support/AsNobody.h"
#include "support/ExfatStick.h"
#include "support/ShareMount.h"
#include "support/Sweep.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using namespace quor;

namespace {

constexpr int kArticles = 40;
constexpr int kTarget = 12;  // two colours, two labour hours, a remark, a base-body replacement

// The contents of every record file of the folder (change records and side files are hidden;
// backups before the first write, ".$0", are left out).
using Files = std::map<std::string, std::string>;
Files Snapshot(const fs::path& dir) {
    Files out;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (!e.is_regular_file() || name[0] == '.' || name == "filler" || name.find(".$") != std::string::npos) continue;
        std::ifstream in(e.path(), std::ios::binary);
        out[name] = {std::istreambuf_iterator<char>(in), {}};
    }
    return out;
}
void Restore(const fs::path& dir, const Files& files) {
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name != "filler") fs::remove_all(e.path());
    }
    for (const auto& [name, bytes] : files) std::ofstream(dir / name, std::ios::binary) << bytes;
}
// Empty when each file is as in one of the two states; else the files that are in neither.
std::string OldOrNew(const Files& now, const Files& old, const Files& saved) {
    std::string out;
    for (const auto& [name, bytes] : saved) {
        auto o = old.find(name);
        auto n = now.find(name);
        const bool same = n != now.end() && (n->second == bytes || (o != old.end() && n->second == o->second));
        if (!same) out += name + " ";
    }
    return out;
}

struct ArticleFolder : ::testing::TestWithParam<bool> {
    test::ScopedBackEnd backEnd{GetParam()};
    test::ConvertEnv env;
    test::TempDir tmp{"article-save-kill"};
    std::string Dir() const { return tmp.Path().string() + "/"; }
    ArticleFolder() {
        InitializeKfmColorEntries();
        InitializeKfmEntries();
        InitializeKfmEntrySetArticles();
    }
    static void Build(const std::string& dir, int articles = kArticles) {
        tFileKfm f(dir);
        test::BuildKfmFixture(f, articles);
        f.Close();
    }
    // The target article's colours grow by one (sorted before the others), its labour hours
    // shrink to one, its remark grows to several parts, its base-body replacements to two.
    static void Save(const std::string& dir) {
        tFileKfm f(dir);
        f.IgnoreBackup = true;
        f.OpenRW();
        SetGlobalKfmFile(&f);
        auto e = std::dynamic_pointer_cast<TKfmEntry>(f.findStammEntry(test::KfmFixtureKey(kTarget), true));
        e->AddColor()->SetColorKey("C0");
        e->DeleteLabourHour(1);
        e->SetRemark(std::string(70, 'r') + std::string(70, 's') + std::string(30, 't'));
        e->AddBaseBodyReplacement();
        f.FindEnt(test::KfmFixtureKey(kTarget), true);
        f.WriteKfmEntry(f.LastEnt(), *e);
        f.Close();
        SetGlobalKfmFile(nullptr);
    }
};

using ArticleSaveKilled = ArticleFolder;
QUOR_BOTH_BACK_ENDS(ArticleSaveKilled);

TEST_P(ArticleSaveKilled, EveryListIsOldOrNewWhereverTheSaveEnded) {
    Build(Dir());
    const Files old = Snapshot(tmp.Path());
    // The save run through once: its steps, and the files it leaves.
    int steps = 0;
    {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        ASSERT_EQ(test::InChild([&] {
                      ShiftStepHook = [&](TShiftStep, int64_t) { ++steps; };
                      Save(Dir());
                      (void)!write(fds[1], &steps, sizeof steps);
                      return 0;
                  }),
                  0);
        ASSERT_EQ(read(fds[0], &steps, sizeof steps), static_cast<ssize_t>(sizeof steps));
        close(fds[0]);
        close(fds[1]);
    }
    const Files saved = Snapshot(tmp.Path());
    int changed = 0;
    for (const auto& [name, bytes] : saved) changed += old.count(name) == 0 || old.at(name) != bytes;
    ASSERT_GE(changed, 4) << "the colours, labour hours, remarks and base bodies change";
    ASSERT_GE(steps, 12);
    for (size_t i : test::SweepSteps(static_cast<size_t>(steps), 10, 57)) {
        SCOPED_TRACE("ended at step " + std::to_string(i + 1) + " of " + std::to_string(steps));
        Restore(tmp.Path(), old);
        ASSERT_EQ(test::InChild([&] {
                      int seen = 0;
                      ShiftStepHook = [&](TShiftStep, int64_t) {
                          if (++seen == static_cast<int>(i) + 1) _exit(test::kKilled);
                      };
                      Save(Dir());
                      return 0;
                  }),
                  test::kKilled);
        // The next program's open of each list file settles what the ended one left.
        ASSERT_EQ(test::InChild([&] {
                      tFileKfm f(Dir());
                      f.OpenRW();
                      for (tFileKfmSubEntry* s :
                           {f.ColorEntryHandler->SubEntryFile(), f.LabourHoursHandler->SubEntryFile(),
                            f.RemarkPartsHandler->SubEntryFile(), f.fBaseBodyReplacementHandler->SubEntryFile()}) {
                          s->OpenRW();
                          s->Close();
                      }
                      f.Close();
                      return 0;
                  }),
                  0);
        EXPECT_EQ(OldOrNew(Snapshot(tmp.Path()), old, saved), "");
    }
}

// A deletion of an article with its lists on a disk with 0, 128 and 240 KiB free: the article
// and every list of it gone, or nothing changed and an error naming the room.
class ArticleDeleteOnAFullDisk : public ArticleFolder {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs";
        disk = tmp.Path() / "small";
        fs::create_directories(disk);
        if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=2m") != 0) GTEST_SKIP() << "cannot mount a tmpfs";
        mounted = true;
    }
    void TearDown() override {
        if (mounted) ::umount2(disk.c_str(), MNT_DETACH);
    }
    fs::path disk;
    bool mounted = false;
};
QUOR_BOTH_BACK_ENDS(ArticleDeleteOnAFullDisk);

TEST_P(ArticleDeleteOnAFullDisk, TheArticleGoesWholeOrNothingChanges) {
    const std::string dir = disk.string() + "/";
    Build(dir, 400);  // the article file larger than a 256-KiB stretch
    const Files before = Snapshot(disk);
    for (const int64_t left : {int64_t{0}, int64_t{128} << 10, int64_t{240} << 10}) {
        SCOPED_TRACE(std::to_string(left >> 10) + " KiB free");
        fs::remove(disk / "filler");
        Restore(disk, before);
        {
            std::ofstream out(disk / "filler", std::ios::binary);
            const std::string block(4096, 'x');
            while (static_cast<int64_t>(fs::space(disk).available) > left && out.write(block.data(), block.size()) &&
                   out.flush()) {
            }
        }
        std::string error;
        try {
            tFileKfm f(dir);
            // Backups before the first write are made and refused on their own; here only the
            // deletion's room counts.
            f.IgnoreBackup = true;
            const TArticleSubEntryHandlers h = f.SubEntryHandlers();
            for (tFileKfmSubEntry* s :
                 {h.Colors->SubEntryFile(), h.DiscountGroups->SubEntryFile(), h.SetArticles->SubEntryFile(),
                  h.AuxProfileRefs->SubEntryFile(), h.LabourHours->SubEntryFile(), h.RemarkParts->SubEntryFile(),
                  h.SubArticles->SubEntryFile(), h.PtPaInfo->SubEntryFile(), h.BaseBodyReplacements->SubEntryFile(),
                  h.PlaceholderReplacements->SubEntryFile()})
                s->IgnoreBackup = true;
            f.OpenRW();
            ASSERT_NE(f.FindEnt(test::KfmFixtureKey(kTarget), false), nullptr);
            f.DeleteStammEntry(f.LastEnt());
            f.Close();
        } catch (const std::exception& e) {
            error = e.what();
        }
        fs::remove(disk / "filler");
        if (left > 0) {
            EXPECT_EQ(error, "") << "a deletion needs room for small records only";
        }
        if (!error.empty()) {
            EXPECT_EQ(OldOrNew(Snapshot(disk), before, before), "") << error;
            EXPECT_NE(error.find("KiB free"), std::string::npos) << error;
            continue;
        }
        tFileKfm f(dir);
        f.Open();
        EXPECT_EQ(f.FindEnt(test::KfmFixtureKey(kTarget), false), nullptr);
        EXPECT_TRUE(f.ReadColorRecords(test::KfmFixtureKey(kTarget)).empty());
        for (tFileKfmSubEntry* s : {f.LabourHoursHandler->SubEntryFile(), f.RemarkPartsHandler->SubEntryFile(),
                                    f.fBaseBodyReplacementHandler->SubEntryFile()})
            EXPECT_EQ(s->FindFirstEnt(test::KfmFixtureKey(kTarget), false), nullptr) << s->StammName();
        EXPECT_EQ(f.ReadColorRecords(test::KfmFixtureKey(kTarget + 1)).size(), 2u);
        f.Close();
    }
}

// ---- an article deletion ended at any step ------------------------------------------------

constexpr int kDeleted = 60;  // every kind of list the fixture writes, and an override
constexpr int kDeleteArticles = 64;

// Whether the folder holds a deletion record, or a record set aside.
bool HasHidden(const fs::path& dir, const std::string& ending) {
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name[0] == '.' && name.size() > ending.size() &&
            name.compare(name.size() - ending.size(), ending.size(), ending) == 0)
            return true;
    }
    return false;
}

class ArticleDeleteKilled : public ArticleFolder {
protected:
    // Deletes the article in a process of its own, ended at its stop-th step (0: never), counting
    // the steps of each file's change too unless betweenFiles; the number of steps it took when
    // run through.
    int Delete(int stop, bool betweenFiles = false) {
        int fds[2];
        if (pipe(fds) != 0) return -1;
        const int rc = test::InChild([&] {
            int steps = 0;
            auto step = [&] {
                if (++steps == stop) _exit(test::kKilled);
            };
            if (!betweenFiles) ShiftStepHook = [&](TShiftStep, int64_t) { step(); };
            EntryDeletionStepHook = [&](int) { step(); };
            tFileKfm f(Dir());
            f.IgnoreBackup = true;
            f.OpenRW();
            if (!f.FindEnt(test::KfmFixtureKey(kDeleted), false)) return 2;
            f.DeleteStammEntry(f.LastEnt());
            f.Close();
            (void)!write(fds[1], &steps, sizeof steps);
            return 0;
        });
        close(fds[1]);
        int steps = -1;
        if (stop > 0)
            steps = rc == test::kKilled ? 0 : -1;
        else if (read(fds[0], &steps, sizeof steps) != sizeof steps || rc != 0)
            steps = -1;
        close(fds[0]);
        return steps;
    }
    // A new program opens the article file (ended at its stop-th step when given); its exit status.
    int Open(int stop = 0) {
        return test::InChild([&] {
            int steps = 0;
            auto step = [&] {
                if (++steps == stop) _exit(test::kKilled);
            };
            ShiftStepHook = [&](TShiftStep, int64_t) { step(); };
            EntryDeletionStepHook = [&](int) { step(); };
            tFileKfm f(Dir());
            f.Open();
            f.Close();
            return 0;
        });
    }
    // The article with every list and its override ("old"), none of them ("gone"), or which
    // files are in neither state.
    std::string WholeOrGone(const Files& old, const Files& gone) {
        const Files now = Snapshot(tmp.Path());
        if (now == old) return "old";
        if (now == gone) return "gone";
        std::string out;
        for (const auto& [name, bytes] : now) {
            const bool isOld = old.count(name) && old.at(name) == bytes, isGone = gone.count(name) && gone.at(name) == bytes;
            out += name + (isOld && isGone ? "(same) " : isOld ? "(old) " : isGone ? "(gone) " : "(neither) ");
        }
        return out;
    }
    std::string Record() const { return tmp.Path().string() + "/.KFM114.DAT.delete"; }
    // The folder before and after a whole deletion; then left by a deletion ended once its
    // record stood and the article and its colours were deleted.
    void EndHalfWay(Files& old, Files& gone) {
        Build(Dir(), kDeleteArticles);
        old = Snapshot(tmp.Path());
        ASSERT_GT(Delete(0), 0);
        gone = Snapshot(tmp.Path());
        Restore(tmp.Path(), old);
        ASSERT_EQ(Delete(3, true), 0);
        ASSERT_TRUE(fs::exists(Record()));
    }
    // Another program (another workstation) holding the record as a deletion under way does;
    // -1 when it could not take it.
    pid_t HoldRecord() const {
        int ready[2];
        if (pipe(ready) != 0) return -1;
        const pid_t holder = fork();
        if (holder == 0) {
            const int fd = ::open(Record().c_str(), O_RDWR);
            struct flock fl {};
            fl.l_type = F_WRLCK;
            const char ok = fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &fl) == 0 ? 1 : 0;
            (void)!write(ready[1], &ok, 1);
            pause();
            _exit(0);
        }
        char ok = 0;
        const bool held = read(ready[0], &ok, 1) == 1 && ok == 1;
        close(ready[0]);
        close(ready[1]);
        if (!held && holder > 0) {
            kill(holder, SIGKILL);
            test::WaitFor(holder);
        }
        return held ? holder : -1;
    }
};
QUOR_BOTH_BACK_ENDS(ArticleDeleteKilled);

TEST_P(ArticleDeleteKilled, TheNextOpenFindsTheArticleWholeOrGoneWithEveryListAndItsOverride) {
    Build(Dir(), kDeleteArticles);
    const Files old = Snapshot(tmp.Path());
    const int steps = Delete(0);
    ASSERT_GE(steps, 8);
    const Files gone = Snapshot(tmp.Path());
    // The article, its colours, aux-profile references, labour hours, remark, base bodies,
    // placeholders and its override all go.
    int changed = 0;
    for (const auto& [name, bytes] : old) changed += gone.at(name) != bytes;
    ASSERT_EQ(changed, 8);
    EXPECT_FALSE(fs::exists(Record()));
    for (size_t i : test::SweepSteps(static_cast<size_t>(steps), 8, 61)) {
        SCOPED_TRACE("ended at step " + std::to_string(i + 1) + " of " + std::to_string(steps));
        Restore(tmp.Path(), old);
        ASSERT_EQ(Delete(static_cast<int>(i) + 1), 0);
        ASSERT_EQ(Open(), 0);
        const std::string state = WholeOrGone(old, gone);
        EXPECT_TRUE(state == "old" || state == "gone") << state;
        EXPECT_FALSE(fs::exists(Record()));
        EXPECT_FALSE(HasHidden(tmp.Path(), ".aside"));
    }
}

TEST_P(ArticleDeleteKilled, AFinishEndedHalfWayIsFinishedByTheNextOpen) {
    // The finish deletes the rest.
    Files old, gone;
    ASSERT_NO_FATAL_FAILURE(EndHalfWay(old, gone));
    const Files left = Snapshot(tmp.Path());
    ASSERT_NE(left.at("KFM114.DAT"), old.at("KFM114.DAT"));
    ASSERT_NE(left.at("KFMC112.DAT"), old.at("KFMC112.DAT"));
    std::string record;
    {
        std::ifstream in(Record(), std::ios::binary);
        record.assign(std::istreambuf_iterator<char>(in), {});
    }
    auto putLeft = [&] {
        Restore(tmp.Path(), left);
        std::ofstream(Record(), std::ios::binary) << record;
    };
    // The finish's steps, counted once.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(test::InChild([&] {
                  int n = 0;
                  ShiftStepHook = [&](TShiftStep, int64_t) { ++n; };
                  EntryDeletionStepHook = [&](int) { ++n; };
                  tFileKfm f(Dir());
                  f.Open();
                  f.Close();
                  (void)!write(fds[1], &n, sizeof n);
                  return 0;
              }),
              0);
    int finishSteps = 0;
    ASSERT_EQ(read(fds[0], &finishSteps, sizeof finishSteps), static_cast<ssize_t>(sizeof finishSteps));
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(WholeOrGone(old, gone), "gone");
    ASSERT_GE(finishSteps, 6);
    for (size_t i : test::SweepSteps(static_cast<size_t>(finishSteps), 8, 5)) {
        SCOPED_TRACE("finish ended at step " + std::to_string(i + 1) + " of " + std::to_string(finishSteps));
        putLeft();
        ASSERT_EQ(Open(static_cast<int>(i) + 1), test::kKilled);
        ASSERT_EQ(Open(), 0);
        EXPECT_EQ(WholeOrGone(old, gone), "gone");
        EXPECT_FALSE(fs::exists(Record()));
    }
}

// A file put back after the kill (from a backup, another machine) differs from what the deletion
// began with: it is left as put back, every other file as the kill left it, the record aside.
TEST_P(ArticleDeleteKilled, AFilePutBackAfterTheKillIsLeftAsItWasPutBack) {
    Build(Dir(), kDeleteArticles);
    const Files old = Snapshot(tmp.Path());
    const int steps = Delete(0, true);
    ASSERT_EQ(steps, 9);  // the record, the article, seven parts
    // The article's own record and one of its labour hours, each a byte different.
    auto changeRecord = [&](const std::string& file, std::size_t recordSize, int nth) {
        std::string bytes = old.at(file);
        const std::string key = test::KfmFixtureKey(kDeleted);
        std::size_t at = std::string::npos;
        for (std::size_t r = 0; r + recordSize <= bytes.size(); r += recordSize)
            if (bytes.compare(r + 1, key.size(), key) == 0 && nth-- == 0) at = r;
        EXPECT_NE(at, std::string::npos) << file;
        bytes[at + recordSize - 3] ^= 0x5a;
        return bytes;
    };
    const struct {
        const char* file;
        std::size_t recordSize;
        int nth;
    } cases[] = {{"KFM114.DAT", sizeof(tStKfm), 0}, {"KFMLH110.DAT", sizeof(TKfmLabourHourRec), 1}};
    for (const auto& c : cases) {
        ASSERT_TRUE(old.count(c.file)) << c.file;
        // Ended early (the article deleted) and late (all but the last part deleted).
        for (const int stop : {2, steps - 1}) {
            SCOPED_TRACE(std::string(c.file) + " put back after a kill at step " + std::to_string(stop));
            Restore(tmp.Path(), old);
            ASSERT_EQ(Delete(stop, true), 0);
            ASSERT_TRUE(fs::exists(Record()));
            Files expected = Snapshot(tmp.Path());
            expected[c.file] = changeRecord(c.file, c.recordSize, c.nth);
            std::ofstream(tmp.Path() / c.file, std::ios::binary | std::ios::trunc) << expected[c.file];
            ASSERT_EQ(Open(), 0);
            EXPECT_TRUE(Snapshot(tmp.Path()) == expected) << WholeOrGone(expected, old);
            EXPECT_FALSE(fs::exists(Record()));
            EXPECT_TRUE(HasHidden(tmp.Path(), ".aside"));
        }
    }
}

TEST_P(ArticleDeleteKilled, ARecordHeldByARunningDeletionIsLeftAlone) {
    Build(Dir(), kDeleteArticles);
    const Files old = Snapshot(tmp.Path());
    ASSERT_GT(Delete(0), 0);
    const Files gone = Snapshot(tmp.Path());
    Restore(tmp.Path(), old);
    ASSERT_EQ(Delete(4, true), 0);
    const Files left = Snapshot(tmp.Path());
    const pid_t holder = HoldRecord();
    ASSERT_GT(holder, 0);
    EXPECT_EQ(Open(), 0);
    EXPECT_TRUE(Snapshot(tmp.Path()) == left);
    EXPECT_TRUE(fs::exists(Record()));
    kill(holder, SIGKILL);
    test::WaitFor(holder);
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(WholeOrGone(old, gone), "gone");
    EXPECT_FALSE(fs::exists(Record()));
}

// Two workstations on a share that keeps byte-range locks to each one's mount: a deletion under
// way on one (paused once its record stands) is left alone by the other's open, and goes on to
// delete its article and nothing else.
TEST_P(ArticleDeleteKilled, ADeletionUnderWayOnAnotherWorkstationIsLeftAlone) {
    Build(Dir(), kDeleteArticles);
    const Files old = Snapshot(tmp.Path());
    ASSERT_GT(Delete(0), 0);
    const Files gone = Snapshot(tmp.Path());
    const fs::path share = tmp.Path() / "share";
    fs::create_directories(share);
    for (const auto& [name, bytes] : old) std::ofstream(share / name, std::ios::binary) << bytes;
    auto onMount = [&](int ws, const std::function<std::string(const std::string&)>& body) {
        const fs::path mnt = tmp.Path() / ("ws" + std::to_string(ws));
        return test::OnOwnShareMount(share, mnt, [&] { return body(mnt.string() + "/"); }, false,
                                     "workstation" + std::to_string(ws));
    };
    // What a program answers: 0 done, 3 skipped (no share here), else failed.
    auto answer = [](const std::string& out) {
        if (out.rfind("skip: ", 0) == 0) return 3;
        if (out == "ok") return 0;
        std::fprintf(stderr, "%s\n", out.c_str());
        return 1;
    };
    int paused[2], go[2];
    ASSERT_EQ(pipe(paused), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t deleter = test::Forked([&] {
        return answer(onMount(0, [&](const std::string& dir) {
            EntryDeletionStepHook = [&](int step) {
                if (step != 1) return;
                (void)!write(paused[1], "p", 1);
                char b;
                (void)!read(go[0], &b, 1);
            };
            tFileKfm f(dir);
            f.IgnoreBackup = true;
            f.OpenRW();
            if (!f.FindEnt(test::KfmFixtureKey(kDeleted), false)) return std::string("not found");
            f.DeleteStammEntry(f.LastEnt());
            f.Close();
            return std::string("ok");
        }));
    });
    ASSERT_GT(deleter, 0);
    close(paused[1]);
    close(go[0]);
    char b;
    if (read(paused[0], &b, 1) != 1) {  // ended before its record stood
        const int rc = test::WaitFor(deleter);
        close(paused[0]);
        close(go[1]);
        if (rc == 3) GTEST_SKIP() << "no share mount here";
        FAIL() << "the deletion ended with " << rc;
    }
    const int other = test::InChild([&] {
        return answer(onMount(1, [&](const std::string& dir) {
            tFileKfm f(dir);
            f.IgnoreBackup = true;
            f.OpenRW();
            f.Close();
            return std::string("ok");
        }));
    });
    (void)!write(go[1], "g", 1);
    EXPECT_EQ(other, 0);
    EXPECT_EQ(test::WaitFor(deleter), 0);
    close(paused[0]);
    close(go[1]);
    EXPECT_TRUE(Snapshot(share) == gone) << "only the article deleted, and every list of it";
    EXPECT_FALSE(fs::exists(share / ".KFM114.DAT.delete"));
}

// A team shares the folder through its group: the record takes the article file's group and mode,
// and a team member who is not its maker finishes it.
TEST_P(ArticleDeleteKilled, ATeamMemberFinishesARecordThatTakesTheFilesGroupAndMode) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to hand the folder to a team";
    constexpr gid_t kTeam = 4242;
    Build(Dir(), kDeleteArticles);
    const Files fresh = Snapshot(tmp.Path());
    ASSERT_GT(Delete(0), 0);
    const Files gone = Snapshot(tmp.Path());
    Restore(tmp.Path(), fresh);
    ASSERT_EQ(::chown(tmp.Path().c_str(), 0, kTeam), 0);
    ASSERT_EQ(::chmod(tmp.Path().c_str(), 02770), 0);
    for (const auto& e : fs::directory_iterator(tmp.Path())) {
        ASSERT_EQ(::chown(e.path().c_str(), 0, kTeam), 0);
        ASSERT_EQ(::chmod(e.path().c_str(), 0660), 0);
    }
    const Files old = Snapshot(tmp.Path());
    ASSERT_EQ(Delete(3, true), 0);
    struct stat st {};
    ASSERT_EQ(::stat(Record().c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, kTeam);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    EXPECT_EQ(test::AsUser(65534, 65534, {kTeam}, [&]() -> std::string {
                  tFileKfm f(Dir());
                  f.Open();
                  f.Close();
                  return fs::exists(Record()) ? "the record stands" : "";
              }),
              "");
    EXPECT_EQ(WholeOrGone(old, gone), "gone");
}

// A record that cannot be finished now (the file viewed by a program that opened it while the
// deletion ran, or by a team member who may only read) makes no open wait: the next open shows
// the article gone without waiting for the file, and the first program that can write the file
// once it is free finishes the record.
TEST_P(ArticleDeleteKilled, ARecordThatCannotBeFinishedNowMakesNoOpenWait) {
    constexpr gid_t kTeam = 4243;
    Build(Dir(), kDeleteArticles);
    const Files fresh = Snapshot(tmp.Path());
    ASSERT_GT(Delete(0), 0);
    const Files gone = Snapshot(tmp.Path());
    const TMappedFileOpenTiming saved = MappedFileOpenTiming;
    MappedFileOpenTiming.RetryWait = std::chrono::milliseconds(20);
    MappedFileOpenTiming.Timeout = std::chrono::seconds(3);  // the old way's wait, kept short
    struct Reset {
        TMappedFileOpenTiming t;
        ~Reset() { MappedFileOpenTiming = t; }
    } reset{saved};
    for (const bool member : {false, true}) {
        SCOPED_TRACE(member ? "a team member who may only read" : "a viewer");
        if (member && geteuid() != 0) {
            std::cout << "skipped the read-only team member: needs root\n";
            continue;
        }
        Restore(tmp.Path(), fresh);
        if (member) {
            ASSERT_EQ(::chown(tmp.Path().c_str(), 0, kTeam), 0);
            ASSERT_EQ(::chmod(tmp.Path().c_str(), 02775), 0);
            for (const auto& e : fs::directory_iterator(tmp.Path())) ASSERT_EQ(::chown(e.path().c_str(), 0, kTeam), 0);
        }
        const Files old = Snapshot(tmp.Path());
        ASSERT_EQ(Delete(2, true), 0);  // ended with the article deleted, its lists not yet
        const Files left = Snapshot(tmp.Path());
        if (member) {
            for (const auto& e : fs::directory_iterator(tmp.Path())) ASSERT_EQ(::chmod(e.path().c_str(), 0644), 0);
        }
        // The viewer opens while a deletion holds the record (it leaves the record alone), and
        // keeps the file open after that deletion ended; the member cannot write the record.
        const pid_t deleter = member ? -1 : HoldRecord();
        ASSERT_TRUE(member || deleter > 0);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t viewer = fork();
        if (viewer == 0) {
            if (member && (::setgroups(1, &kTeam) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(3);
            char ok = 0;
            try {
                tFileKfm f(Dir());
                f.Open();
                ok = f.FindEnt(test::KfmFixtureKey(kDeleted), false) ? 2 : 1;
                (void)!write(ready[1], &ok, 1);
                pause();
            } catch (...) {
            }
            (void)!write(ready[1], &ok, 1);
            _exit(0);
        }
        char viewed = 0;
        ASSERT_EQ(read(ready[0], &viewed, 1), 1);
        EXPECT_EQ(viewed, 1) << "the viewer sees the article gone";
        if (deleter > 0) {
            kill(deleter, SIGKILL);
            test::WaitFor(deleter);
        }
        // Anyone's next open: no wait for the file, the article gone; the record left standing, or
        // finished where the back end lets a writer in beside the viewer.
        EXPECT_EQ(test::InChild([&] {
                      int waits = 0;
                      OpenConflictWaitHook = [&] { ++waits; };
                      tFileKfm f(Dir());
                      f.Open();
                      const bool found = f.FindEnt(test::KfmFixtureKey(kDeleted), false) != nullptr;
                      f.Close();
                      return (waits > 0 ? 1 : 0) | (found ? 2 : 0);
                  }),
                  0)
            << "1: the open waited for the file, 2: the article was found";
        if (fs::exists(Record())) {
            EXPECT_TRUE(Snapshot(tmp.Path()) == left);
        } else {
            EXPECT_EQ(WholeOrGone(old, gone), "gone");
        }
        kill(viewer, SIGKILL);
        test::WaitFor(viewer);
        close(ready[0]);
        close(ready[1]);
        // The first program that can write the file finishes the record.
        ASSERT_EQ(Open(), 0);
        EXPECT_EQ(WholeOrGone(old, gone), "gone");
        EXPECT_FALSE(fs::exists(Record()));
        EXPECT_FALSE(HasHidden(tmp.Path(), ".aside"));
    }
}

// Where the file system can give no name without replacing (FAT and exFAT through FUSE, here
// simulated), the record is made in place: a deletion goes through, and one a program ended is
// finished by the next open, nothing set aside.
TEST_P(ArticleDeleteKilled, WithoutNoReplaceRenameOrLinksTheRecordIsMadeInPlace) {
    os::SetNoPlacingRenameForTests(true);
    struct Reset {
        ~Reset() { os::SetNoPlacingRenameForTests(false); }
    } reset;
    Build(Dir(), kDeleteArticles);
    const Files old = Snapshot(tmp.Path());
    ASSERT_GT(Delete(0), 0);
    const Files gone = Snapshot(tmp.Path());
    EXPECT_NE(gone.at("KFM114.DAT"), old.at("KFM114.DAT"));
    EXPECT_FALSE(fs::exists(Record()));
    for (const int stop : {1, 4}) {
        SCOPED_TRACE("ended at step " + std::to_string(stop));
        Restore(tmp.Path(), old);
        ASSERT_EQ(Delete(stop, true), 0);
        ASSERT_TRUE(fs::exists(Record()));
        ASSERT_EQ(Open(), 0);
        EXPECT_EQ(WholeOrGone(old, gone), "gone");
        EXPECT_FALSE(fs::exists(Record()));
        EXPECT_FALSE(HasHidden(tmp.Path(), ".aside"));
        EXPECT_FALSE(HasHidden(tmp.Path(), ".tmp"));
    }
}

// The folder with the record a killed deletion left, copied onto an exFAT stick (through FUSE
// here: no no-replace rename, no links, files numbered anew): the first open there finishes the
// deletion with nothing set aside, and an article's lists saved (records sorted in and out) and
// another article deleted on the stick go through, byte for byte as on the disk they came from.
TEST_P(ArticleDeleteKilled, OnAnExfatStickACopiedRecordIsFinishedAndChangesGoThrough) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a stick";
    Files old, gone;
    ASSERT_NO_FATAL_FAILURE(EndHalfWay(old, gone));
    const fs::path left = tmp.Path();
    // Copies the folder as left to dir, opens it (finishing the deletion), then saves the target
    // and deletes the next article, each in a program of its own; what went wrong.
    auto copyOpenAndChange = [&](const fs::path& dir, const test::CacheDropper* dropper) {
        const std::string d = dir.string() + "/";
        fs::create_directory(dir);
        for (const auto& e : fs::directory_iterator(left)) fs::copy(e.path(), dir / e.path().filename());
        if (dropper) dropper->Drop();
        std::string problems;
        if (test::InChild([&] {
                tFileKfm f(d);
                f.Open();
                f.Close();
                return 0;
            }) != 0)
            return std::string("the open failed");
        if (Snapshot(dir) != gone) problems += "the deletion was not finished; ";
        if (fs::exists(dir / ".KFM114.DAT.delete")) problems += "the record stays; ";
        if (HasHidden(dir, ".aside")) problems += "a record was set aside; ";
        if (test::InChild([&] {
                Save(d);
                tFileKfm f(d);
                f.IgnoreBackup = true;
                f.OpenRW();
                if (!f.FindEnt(test::KfmFixtureKey(kTarget + 1), false)) return 2;
                f.DeleteStammEntry(f.LastEnt());
                f.Close();
                return 0;
            }) != 0)
            problems += "the save or the deletion failed; ";
        if (dropper) dropper->Drop();
        if (test::InChild([&] {
                tFileKfm f(d);
                f.Open();
                const bool deleted = !f.FindEnt(test::KfmFixtureKey(kTarget + 1), false) &&
                                     f.ReadColorRecords(test::KfmFixtureKey(kTarget + 1)).empty();
                f.Close();
                return deleted ? 0 : 3;
            }) != 0)
            problems += "a new program still finds the deleted article; ";
        return problems;
    };
    const test::TempDir work{"article-stick"};
    ASSERT_EQ(copyOpenAndChange(work.Path() / "disk", nullptr), "");
    const Files changed = Snapshot(work.Path() / "disk");
    int differ = 0;
    for (const auto& [name, bytes] : changed) differ += gone.count(name) == 0 || gone.at(name) != bytes;
    ASSERT_GE(differ, 4) << "the article file, colours, labour hours and remarks change";
    const std::string out =
        test::OnExfatStick(work.Path(), "32K", 64, [&](const fs::path& mnt, const test::CacheDropper& dropper) {
            std::string problems = copyOpenAndChange(mnt / "articles", &dropper);
            if (Snapshot(mnt / "articles") != changed) problems += "the files differ from the same changes on a disk; ";
            return problems;
        });
    if (out.find("skip: ") != std::string::npos) GTEST_SKIP() << out;
    EXPECT_EQ(out, "");
}

// A record empty, cut short or damaged began nothing: it is set aside and nothing is deleted.
TEST_P(ArticleDeleteKilled, ARecordNotWholeIsSetAsideAndNothingDeleted) {
    Build(Dir(), kDeleteArticles);
    const Files old = Snapshot(tmp.Path());
    ASSERT_EQ(Delete(1, true), 0);  // ended with the record in place, nothing deleted yet
    std::string record;
    {
        std::ifstream in(Record(), std::ios::binary);
        record.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_GT(record.size(), sizeof(tStKfm));
    ASSERT_TRUE(Snapshot(tmp.Path()) == old);
    std::string flipped = record;
    flipped[flipped.size() / 2] ^= 1;
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""}, {"cut short", record.substr(0, record.size() / 2)}, {"a byte damaged", flipped}};
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        Restore(tmp.Path(), old);
        std::ofstream(Record(), std::ios::binary) << bytes;
        ASSERT_EQ(Open(), 0);
        EXPECT_TRUE(Snapshot(tmp.Path()) == old);
        EXPECT_FALSE(fs::exists(Record()));
        EXPECT_TRUE(HasHidden(tmp.Path(), ".aside"));
    }
}

// No inode left for the deletion's record: refused before anything changed. One left: the record
// takes it, and the first list's own change record finds none; the deletion is refused whole.
TEST_P(ArticleDeleteOnAFullDisk, NoRoomForTheDeletionRecordRefusesBeforeAnythingChanged) {
    const std::string dir = disk.string() + "/";
    auto remove = [&] {
        tFileKfm f(dir);
        f.IgnoreBackup = true;
        f.OpenRW();
        if (!f.FindEnt(test::KfmFixtureKey(kDeleted), false)) throw std::runtime_error("not found");
        f.DeleteStammEntry(f.LastEnt());
        f.Close();
    };
    for (const int spare : {0, 1}) {
        SCOPED_TRACE(std::to_string(spare) + " inodes left");
        ::umount2(disk.c_str(), MNT_DETACH);
        ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=2m,nr_inodes=64"), 0);
        Build(dir, kDeleteArticles);
        const Files before = Snapshot(disk);
        std::vector<fs::path> fillers;
        for (int i = 0; i < 64; ++i) {
            const fs::path p = disk / ("filler" + std::to_string(i));
            if (!std::ofstream(p)) break;
            fillers.push_back(p);
        }
        for (int i = 0; i < spare; ++i) {
            fs::remove(fillers.back());
            fillers.pop_back();
        }
        std::string error;
        try {
            remove();
        } catch (const std::exception& e) {
            error = e.what();
        }
        EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
        for (const auto& p : fillers) fs::remove(p);
        EXPECT_TRUE(Snapshot(disk) == before);
        EXPECT_FALSE(HasHidden(disk, ".delete"));
        ASSERT_EQ(test::InChild([&] {
                      tFileKfm f(dir);
                      f.Open();
                      f.Close();
                      return 0;
                  }),
                  0);
        EXPECT_TRUE(Snapshot(disk) == before) << "nothing is left to finish";
        EXPECT_NO_THROW(remove());
        EXPECT_NE(Snapshot(disk).at("KFMC112.DAT"), before.at("KFMC112.DAT"));
    }
}

}  // namespace
