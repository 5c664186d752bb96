// The article file's upgrade from its 732-byte layout on open (with its sub-files' conversions),
// ended by SIGKILL at its steps and at random moments: the next open leaves every record,
// override and the default residual length as an unkilled upgrade does, on a disk, an exFAT
// stick and in a team's folder opened next by another member. The conversions and their
// records are listed in masterdata/ConvertKillSweep.h.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <locale>
#include <filesystem>
#include <fstream>
#include <string>

#include "KfmConvertEnv.h"
#include "KfmFixture.h"
#include "ResidualDefaultFile.h"
#include "articles/Kfm.Registrations.h"
#include "articles/st_main.kfmImpl.h"
#include "masterdata/ConvertKillSweep.h"
#include "support/AsNobody.h"
#include "support/ExfatStick.h"
#include "support/TempDir.h"

namespace quor::kfmupgradekill {
namespace {

namespace fs = std::filesystem;
namespace ck = test::convertkill;

// Each test lays an old-format article folder down, lets the upgrade run on a copy and compares
// the outcome as text. Three functions make up the scenario for the sweep: Lay copies the fixture,
// Open runs the upgrade, State turns the folder into a string. They share SettingsFolder(), a
// process-wide path through which the default length is read and written, so Open and State set it
// before they touch the article file. UpgradeEnv has to exist before any of them runs, because it
// registers the entry kinds and the default's reader and writer.
constexpr int kArticles = 300;
// Three different lengths, so a result shows where it came from. All three are exact in binary,
// which lets State compare with == after a round trip through the file.
constexpr float kOldDefault = 12.5f, kDefault = 7.5f, kOwn = 9.0f;

using test::ReadDefault;
using test::SettingsFolder;
using test::WriteDefault;

struct UpgradeEnv : test::ConvertEnv {
    UpgradeEnv() {
        InitializeKfmColorEntries();
        InitializeKfmEntries();
        // The default lives in the folder's file and not in memory, so a value saved before a kill
        // is still there for the process that opens the folder next.
        KfmDefaultResidualLengthReader = [] { return ReadDefault(); };
        KfmDefaultResidualLengthWriter = [](float v) {
            // A tick before and one after the write let a run end with the default still old or
            // already new.
            ck::Tick();
            WriteDefault(SettingsFolder(), v);
            ck::Tick();
        };
    }
};

// The file objects take their folder as a string that ends in a slash, which the paths built here
// lack.
std::string Dir(const fs::path& p) { return p.string() + "/"; }

// 300 profiles of the known supplier: 1..60 with their own residual length 9.0, the others at
// 7.5, 41..140 marked inactive by the customer; laid down in the 732-byte layout with the old
// default 12.5 in the settings.
void MakeFixture(const fs::path& dir) {
    fs::create_directories(dir);
    // The default is 7.5 while the records are built; the old 12.5 is set only after the
    // downgrade.
    SettingsFolder() = dir;
    WriteDefault(dir, kDefault);
    {
        tFileKfm f(Dir(dir));
        test::BuildKfmFixture(f, kArticles);
        // Every article a profile, so that each carries a residual length.
        const std::string name = f.GetFileName();
        auto bytes = test::ReadWholeFile(name);
        // The bound counts whole records only, so the cast never reaches past the end of the
        // buffer.
        for (std::size_t at = 0; at + sizeof(tStKfm) <= bytes.size(); at += sizeof(tStKfm))
            reinterpret_cast<tStKfm*>(bytes.data() + at)->Teilart = taProfil;
        test::WriteRecords(name, bytes);
        IKfmOverrideStore* store = f.OverrideStore();
        store->Recreate();
        for (int i = 1; i <= kArticles; ++i) {
            TKfmOverride o;
            o.Key = test::KfmFixtureKey(i);
            // The two ranges overlap: articles 41 to 60 are inactive and also have their own
            // length.
            o.Inactive = i > 40 && i <= 140;
            if (i <= 60) {
                o.OverrideUsableResidualLength = true;
                o.UsableResidualLength = kOwn;
            }
            // Articles 141 to 300 have nothing to override and get no record, so 140 overrides are
            // stored.
            if (!o.IsEmpty()) store->Add(o);
        }
        store->SortAndClose();
        ASSERT_TRUE(f.DowngradeFormat(11, 0, 0, 54));
    }
    ASSERT_TRUE(fs::exists(dir / "KFM90.DAT"));
    // Replaces the 7.5 used for building. The plain test expects 750 hundredths after the upgrade,
    // so a 12.5 still standing there means the default was not worked out again.
    WriteDefault(dir, kOldDefault);
    ::chmod(dir.c_str(), 0755);
    // Readable by others, since the team test works under user ids that do not own the fixture.
    for (const auto& e : fs::directory_iterator(dir)) ::chmod(e.path().c_str(), 0644);
}

// The target folder must exist and hold none of these names: copy_file without options throws on
// an existing file.
void Lay(const fs::path& fixture, const fs::path& dir) {
    for (const auto& e : fs::directory_iterator(fixture)) {
        fs::copy_file(e.path(), dir / e.path().filename());
        ::chmod((dir / e.path().filename()).c_str(), 0664);
    }
}

void Open(const fs::path& dir) {
    // Must come before the upgrade, whose default reader looks into this folder.
    SettingsFolder() = dir;
    tFileKfm f(Dir(dir));
    f.CheckOldFormats();
    f.CreateRelatedFilesIfNotExist();
    f.Close();
}

// The folder's bytes, and what a user sees of the residual lengths.
std::string State(const fs::path& dir) {
    SettingsFolder() = dir;
    // Taken before the file is opened for writing, so that the description shows what the upgrade
    // left and not what this opening may do.
    std::string out = ck::FolderState(dir);
    tFileKfm f(Dir(dir));
    f.OpenRW();
    int own = 0, inactive = 0, other = 0;
    const auto overrides = test::ReadOverrides(*f.OverrideStore());
    for (const auto& o : overrides) {
        if (o.OverrideUsableResidualLength && o.UsableResidualLength == kOwn) ++own;
        else if (o.OverrideUsableResidualLength) ++other;
        if (o.Inactive) ++inactive;
    }
    // The default is written as whole hundredths, 7.5 as 750, which keeps decimal separators and
    // float formatting out of the compared text.
    out += "articles " + std::to_string(f.GetSize()) + ", overrides " + std::to_string(overrides.size()) + " (" +
           std::to_string(own) + " at 9.0, " + std::to_string(other) + " other lengths, " +
           std::to_string(inactive) + " inactive), default (hundredths) " + std::to_string(std::lround(ReadDefault() * 100)) + "\n";
    f.Close();
    return out;
}

const ck::Scenario kScenario{Lay, Open, State};

class KfmUpgradeKill : public ::testing::Test {
protected:
    // Declared first, so the registrations are in place before a test builds its fixture.
    UpgradeEnv env;
    test::TempDir tmp{"kfm-upgrade-kill"};
    fs::path Fixture() {
        const fs::path f = tmp.Path() / "fixture";
        // Built on the first call within a test; later calls find the folder and return it as it
        // is.
        if (!fs::exists(f)) MakeFixture(f);
        return f;
    }
};

TEST_F(KfmUpgradeKill, TheUnkilledUpgradeWorksOutTheDefaultAndTheOverrides) {
    const fs::path fixture = Fixture(), dir = tmp.Path() / "plain";
    fs::create_directory(dir);
    Lay(fixture, dir);
    Open(dir);
    const std::string state = State(dir);
    EXPECT_NE(state.find("articles 300, overrides"), std::string::npos) << state;
    // 60 own lengths, and 100 inactive ones from articles 41 to 140. A length written as an
    // override where the default would do would raise the middle number above 0.
    EXPECT_NE(state.find("(60 at 9.0, 0 other lengths, 100 inactive), default (hundredths) 750"), std::string::npos) << state;
    EXPECT_EQ(state.find(".convert"), std::string::npos) << state;
    EXPECT_EQ(state.find(".CNV"), std::string::npos) << state;
}

TEST_F(KfmUpgradeKill, AnUpgradeKilledAtItsStepsOrAtRandomIsRedoneWholeByTheNextOpen) {
    const auto r = ck::Sweep(kScenario, Fixture(), tmp.Path(), 14, 4);
    EXPECT_EQ(r.Failures, "");
    EXPECT_GT(r.Steps, kArticles);
    // A sweep whose runs finished before their kill would prove nothing, so the number of kills is
    // checked as well.
    EXPECT_GE(r.Killed, 14);
    RecordProperty("steps", std::to_string(r.Steps));
}

TEST_F(KfmUpgradeKill, OnAnExfatStick) {
    const fs::path fixture = Fixture();
    std::string steps;
    const std::string out = test::OnExfatStick(
        tmp.Path(), "32K", 64,
        [&](const fs::path& mnt, const test::CacheDropper&) {
            const auto r = ck::Sweep(kScenario, fixture, mnt, 6, 2);
            // Real failures go first; only a sweep without any is tested for having killed too
            // seldom.
            return r.Failures.empty() && r.Killed < 6 ? "too few kills: " + std::to_string(r.Killed) : r.Failures;
        },
        false);
    // The helper reports a stick it could not provide through this prefix, which skips the test
    // instead of failing it.
    if (out.rfind("skip: ", 0) == 0) GTEST_SKIP() << out;
    EXPECT_EQ(out, "");
}

TEST_F(KfmUpgradeKill, InATeamsFolderTheNextMemberFinishesIt) {
    const fs::path fixture = Fixture();
    const std::string team = test::MakeTeamFolder(tmp.Path().string());
    ASSERT_FALSE(team.empty());
    // The set-group-id bit gives new files the folder's group, and the group may write, so one
    // member can replace what another left.
    ASSERT_EQ(::chmod(team.c_str(), 02775), 0);
    // The killed run and the run that finishes it have different user ids and share only the team
    // group, so the second depends on group rights to the first one's leftovers.
    ck::Runner first = [](const std::function<std::string()>& body) {
        return test::AsUser(65533, 65533, {test::kTeamGroup}, body);
    };
    ck::Runner next = [](const std::function<std::string()>& body) {
        return test::AsUser(65534, 65534, {test::kTeamGroup}, body);
    };
    const auto r = ck::Sweep(kScenario, fixture, team, 6, 2, first, next);
    EXPECT_EQ(r.Failures, "");
    EXPECT_GE(r.Killed, 6);
}

}  // namespace
}  // namespace quor::kfmupgradekill
