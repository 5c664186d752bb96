// A price variant's conversion from the 1,165-byte records (PS72_P3.DAT to P80_P3.DAT with its
// colour sub-file) ended by SIGKILL at its steps (among them while the colours are gathered at a
// quarter, half and three quarters) and at random moments: the next open leaves every record and
// colour once, as an unkilled conversion does, on a disk, an exFAT stick and in a team's folder
// opened next by another member. The conversions and their records are listed in
// masterdata/ConvertKillSweep.h.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "articles/KfmFixture.h"
#include "articles/Kfm.Registrations.h"
#include "masterdata/ConvertKillSweep.h"
#include "suppliers/OldVariantRecords.h"
#include "suppliers/Kfm71.Packed.h"
#include "suppliers/KfmPS.h"
#include "support/AsNobody.h"
#include "support/ExfatStick.h"
#include "support/TempDir.h"

namespace quor::variantconvertkill {
namespace {

namespace fs = std::filesystem;
namespace ck = test::convertkill;

constexpr int kArticles = 1500;

std::string Dir(const fs::path& p) { return p.string() + "/"; }

using test::OldArticleRecord;
using test::OldVariantRecord;

// 1,500 articles with two colours each and their price variant P3 in the old layout.
void MakeFixture(const fs::path& dir) {
    fs::create_directories(dir);
    std::vector<uint8_t> ps;
    std::vector<std::vector<uint8_t>> backup;
    {
        tFileKfm f(Dir(dir));
        test::BuildKfmFixture(f, kArticles);
        for (int i = 1; i <= kArticles; ++i) {
            const auto rec = OldVariantRecord(test::KfmFixtureKey(i), i);
            ps.insert(ps.end(), rec.begin(), rec.end());
            backup.push_back(OldArticleRecord(test::KfmFixtureKey(i)));
        }
    }
    test::WriteRecords((dir / "PS72_P3.DAT").string(), ps);
    SetOldKfmRecordBackup(backup);
    ::chmod(dir.c_str(), 0755);
    for (const auto& e : fs::directory_iterator(dir)) ::chmod(e.path().c_str(), 0644);
}

void Lay(const fs::path& fixture, const fs::path& dir) {
    for (const auto& e : fs::directory_iterator(fixture)) {
        fs::copy_file(e.path(), dir / e.path().filename());
        ::chmod((dir / e.path().filename()).c_str(), 0664);
    }
}

void Open(const fs::path& dir) {
    tFileKfmPS ps(Dir(dir), true, "_P3");
    ps.CheckOldFormats();
    ps.Close();
}

// The folder's bytes, and the colours each variant entry shows.
std::string State(const fs::path& dir) {
    std::string out = ck::FolderState(dir);
    tFileKfmPS ps(Dir(dir), true, "_P3");
    ps.OpenRW();
    int notTwo = 0, priced = 0;
    for (int32_t i = 1; i <= ps.GetSize(); ++i) {
        auto e = ps.ReadPSEntry(i);
        if (e->GetColsCount() != 2) ++notTwo;
        for (int32_t c = 1; c <= e->GetColsCount(); ++c)
            if (e->GetColorEntry(c)->GetPrice() > 0) ++priced;
    }
    out += "entries " + std::to_string(ps.GetSize()) + ", " + std::to_string(notTwo) + " without two colours, " +
           std::to_string(priced) + " priced colours\n";
    ps.Close();
    return out;
}

const ck::Scenario kScenario{Lay, Open, State};

class VariantConvertKill : public ::testing::Test {
protected:
    test::TempDir tmp{"variant-convert-kill"};
    VariantConvertKill() {
        InitializeKfmColorEntries();
        InitializeKfmEntries();
    }
    fs::path Fixture() {
        const fs::path f = tmp.Path() / "fixture";
        if (!fs::exists(f)) MakeFixture(f);
        return f;
    }
};

TEST_F(VariantConvertKill, TheUnkilledConversionGivesEachArticleItsTwoColoursWithPrices) {
    const fs::path fixture = Fixture(), dir = tmp.Path() / "plain";
    fs::create_directory(dir);
    Lay(fixture, dir);
    Open(dir);
    const std::string state = State(dir);
    EXPECT_NE(state.find("entries 1500, 0 without two colours, 3000 priced colours"), std::string::npos) << state;
    EXPECT_NE(state.find("PS72_P3.DAT.tStKFMPS71 "), std::string::npos) << state;
    EXPECT_EQ(state.find(".convert"), std::string::npos) << state;
    EXPECT_EQ(state.find(".CNV"), std::string::npos) << state;
}

// A conversion begun again after a kill while the colours were gathered (1/4, 1/2, 3/4 of the
// records and every sampled step) writes each colour once.
TEST_F(VariantConvertKill, AConversionKilledAtItsStepsOrAtRandomIsRedoneWholeByTheNextOpen) {
    const auto r = ck::Sweep(kScenario, Fixture(), tmp.Path(), 14, 4);
    EXPECT_EQ(r.Failures, "");
    EXPECT_GT(r.Steps, kArticles);
    EXPECT_GE(r.Killed, 14);
}

TEST_F(VariantConvertKill, OnAnExfatStick) {
    const fs::path fixture = Fixture();
    const std::string out = test::OnExfatStick(
        tmp.Path(), "32K", 64,
        [&](const fs::path& mnt, const test::CacheDropper&) {
            const auto r = ck::Sweep(kScenario, fixture, mnt, 6, 2);
            return r.Failures.empty() && r.Killed < 6 ? "too few kills: " + std::to_string(r.Killed) : r.Failures;
        },
        false);
    if (out.rfind("skip: ", 0) == 0) GTEST_SKIP() << out;
    EXPECT_EQ(out, "");
}

TEST_F(VariantConvertKill, InATeamsFolderTheNextMemberFinishesIt) {
    const fs::path fixture = Fixture();
    const std::string team = test::MakeTeamFolder(tmp.Path().string());
    ASSERT_FALSE(team.empty());
    ASSERT_EQ(::chmod(team.c_str(), 02775), 0);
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
}  // namespace quor::variantconvertkill
