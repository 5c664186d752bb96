// An article saved with lists that grow and shrink, the program ended at any step of the save:
// each list file holds the article's old list or its new one, byte for byte, and every other
// article's records as they were. An article deleted on a nearly full disk is deleted whole or
// refused before anything of it changed.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "KfmConvertEnv.h"
#include "KfmFixture.h"
#include "articles/Kfm.Entry.h"
#include "articles/Kfm.Registrations.h"
#include "articles/st_main.kfmImpl.h"
#include "masterdata/ForkedKeyFiles.h"
#include "masterdata/StammFixtures.h"
#include "masterdata/st_base.sortcopy.h"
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

}  // namespace
