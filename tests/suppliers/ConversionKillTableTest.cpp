// Every conversion master data does on open, in one table, each ended by SIGKILL at its steps
// (every step with QUOR_FULL_SWEEPS=1, else a sample) and at random moments, then opened by the
// next program: the folder (every file's bytes) and what a user reads out equal an unkilled
// conversion's, on a disk, an exFAT stick and in a team's folder opened next by another member.
// The conversions, their steps and records are listed in masterdata/ConvertKillSweep.h.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <locale>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "LegacySupplierFiles.h"
#include "articles/Kfm.Registrations.h"
#include "articles/KfmConvertEnv.h"
#include "articles/KfmFixture.h"
#include "articles/ResidualDefaultFile.h"
#include "articles/st_main.kfmImpl.h"
#include "base/Quor.Dependency.Container.h"
#include "masterdata/ConvertKillSweep.h"
#include "suppliers/OldVariantRecords.h"
#include "platform/os/AtomicFile.h"
#include "suppliers/Kfm71.Converters.h"
#include "suppliers/KfmPS.h"
#include "suppliers/SupplierConverter.h"
#include "suppliers/SupplierXMLFile.h"
#include "support/AsNobody.h"
#include "support/ExfatStick.h"
#include "support/TempDir.h"

namespace quor::conversionkilltable {
namespace {

namespace fs = std::filesystem;
namespace ck = test::convertkill;

std::string Dir(const fs::path& p) { return p.string() + "/"; }

using test::ReadDefault;
using test::SettingsFolder;
using test::WriteDefault;

struct Env {
    test::ConvertEnv convert;
    Env() {
        InitializeKfmColorEntries();
        InitializeKfmEntries();
        TQuorDIContainer::Instance().RegisterComponent<TKfm1307ConverterFactory>().Implements<IKfm1307ConverterFactory>();
        InstallSupplierConverter();
        KfmDefaultResidualLengthReader = [] { return ReadDefault(); };
        KfmDefaultResidualLengthWriter = [](float v) {
            ck::Tick();
            WriteDefault(SettingsFolder(), v);
            ck::Tick();
        };
    }
    ~Env() {
        TQuorDIContainer::Instance().UnregisterInterface<IKfm1307ConverterFactory>();
        SetSupplierFileConversion({});
    }
};

// ---- the article file and its sub-files, from an older layout up to today's ------------------

constexpr int kArticles = 24;

// kArticles articles with their lists and overrides, taken down to the layout the program
// version reads (its files and sub-files as that version left them), with an older default
// residual length in the settings.
void ArticlesDownTo(const fs::path& dir, std::array<int16_t, 4> v) {
    SettingsFolder() = dir;
    WriteDefault(dir, test::kKfmFixtureDefaultLength);
    {
        tFileKfm f(Dir(dir));
        test::BuildKfmFixture(f, kArticles);
    }
    {
        tFileKfm f(Dir(dir));
        ASSERT_TRUE(f.DowngradeFormat(v[0], v[1], v[2], v[3]));
    }
    // Only what that version had stays: the newer files the downgrade kept aside go.
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        if (n[0] == '.' || n.find(".DAT.") != std::string::npos) fs::remove_all(e.path());
    }
    WriteDefault(dir, 12.5f);
}

void OpenArticles(const fs::path& dir) {
    SettingsFolder() = dir;
    tFileKfm f(Dir(dir));
    f.CheckOldFormats();
    f.CreateRelatedFilesIfNotExist();
    f.Close();
}

// What a user reads of the articles besides the files' bytes: their number, the overrides and
// the default residual length.
std::string ReadArticles(const fs::path& dir) {
    SettingsFolder() = dir;
    tFileKfm f(Dir(dir));
    f.OpenRW();
    std::string out = "articles " + std::to_string(f.GetSize()) + ", overrides " +
                      std::to_string(test::ReadOverrides(*f.OverrideStore()).size()) + ", default (hundredths) " +
                      std::to_string(std::lround(ReadDefault() * 100)) + "\n";
    f.Close();
    return out;
}

// ---- a price variant with its colours, from the 1,165-byte records ---------------------------

constexpr int kVariantArticles = 40;

using test::OldArticleRecord;
using test::OldVariantRecord;

// The article file converted by an earlier program, which set its old 1,307-byte file aside:
// that file gives the colours' prices.
void PriceVariant71(const fs::path& dir) {
    std::vector<uint8_t> ps, old;
    {
        tFileKfm f(Dir(dir));
        test::BuildKfmFixture(f, kVariantArticles);
    }
    for (int i = 1; i <= kVariantArticles; ++i) {
        const auto rec = OldVariantRecord(test::KfmFixtureKey(i), i);
        ps.insert(ps.end(), rec.begin(), rec.end());
        const auto article = OldArticleRecord(test::KfmFixtureKey(i));
        old.insert(old.end(), article.begin(), article.end());
    }
    test::WriteRecords((dir / "PS72_P3.DAT").string(), ps);
    test::WriteRecords((dir / "KFM60.DAT.tStKfm71").string(), old);
}

void OpenVariant(const fs::path& dir) {
    tFileKfmPS ps(Dir(dir), true, "_P3");
    ps.CheckOldFormats();
    ps.Close();
}

std::string ReadVariant(const fs::path& dir) {
    std::string out;
    tFileKfmPS ps(Dir(dir), true, "_P3");
    ps.OpenRW();
    for (int32_t i = 1; i <= ps.GetSize(); ++i) {
        auto e = ps.ReadPSEntry(i);
        out += std::to_string(i) + ":";
        for (int32_t c = 1; c <= e->GetColsCount(); ++c)
            out += " " + e->GetColorEntry(c)->GetColorKey() + "=" + std::to_string(e->GetColorEntry(c)->GetPrice());
        out += "\n";
    }
    ps.Close();
    return out;
}

// ---- the supplier file, from HERST80.DAT to supplier.xml -------------------------------------

constexpr int32_t kSuppliers = 12;

void Suppliers80(const fs::path& dir) {
    std::vector<tStHersteller> recs(kSuppliers);
    for (int32_t k = 0; k < kSuppliers; ++k) {
        std::memset(static_cast<void*>(&recs[k]), 0, sizeof recs[k]);
        const std::string key = std::string(1, static_cast<char>('A' + k)) + "X";
        recs[k].HKey = TShortString<3>(key);
        recs[k].Bezeichnung = TShortString<26>("Lieferant " + key);
    }
    test::WriteLegacySupplierFiles(Dir(dir), recs);
}

// Each converted supplier and each placing step is a kill point.
void OpenSuppliers(const fs::path& dir) {
    os::SetFileSwitchStepHookForTests([](std::string_view, size_t) {
        ck::Tick();
        return true;
    });
    TSupplierFileConversion conversion;
    conversion.ApplyPreviousUpgrades = [](const std::string& f) { return TSupplierConverter().ApplyPreviousUpgrades(f); };
    conversion.ConvertStammFileToXml = [](TSupplierXMLFile& target, const std::string& folder) {
        TSupplierConverter converter;
        converter.OnSupplierConverted = [](tStHersteller&, const ISupplier&, tFileHersteller&, tFileHerstellerSubcols&,
                                           bool&) { ck::Tick(); };
        return converter.ConvertStammFileToXml(target, folder);
    };
    SetSupplierFileConversion(std::move(conversion));
    auto file = TStammXmlBaseFile::Make<TSupplierXMLFile>(Dir(dir));
    file->SetIgnoreBackup(true);
    file->Open();
    file->Close();
    os::SetFileSwitchStepHookForTests(nullptr);
}

std::string ReadSuppliers(const fs::path& dir) {
    std::string out;
    auto file = TStammXmlBaseFile::Make<TSupplierXMLFile>(Dir(dir));
    file->SetIgnoreBackup(true);
    file->Open();
    for (int32_t i = 1; i <= file->GetSize(); ++i)
        if (auto s = std::dynamic_pointer_cast<TSupplier>(file->ReadEnt(i))) out += s->GetKey() + " " + s->GetDescription() + "\n";
    file->Close();
    return out;
}

// ---- the table -------------------------------------------------------------------------------

struct Conversion {
    const char* name;
    std::function<void(const fs::path&)> make;  // the old files, into an empty folder
    std::function<void(const fs::path&)> open;
    std::function<std::string(const fs::path&)> read;
    const char* unkilledHas;  // a line the unkilled conversion's state holds
};

const std::vector<Conversion>& Conversions() {
    static const std::vector<Conversion> rows{
        {"articles KFM60 (1307) to today, with KFMSUBRW.PND and the colour and reference sub-files",
         [](const fs::path& d) { ArticlesDownTo(d, {{8, 0, 0, 94}}); }, OpenArticles, ReadArticles, "KFM60.DAT.tStKfm71 "},
        {"articles KFM80 (707) to today", [](const fs::path& d) { ArticlesDownTo(d, {{9, 0, 0, 60}}); }, OpenArticles,
         ReadArticles, "KFM80.DAT.tStKfm81 "},
        {"articles KFM90 (732) to today, with the residual lengths",
         [](const fs::path& d) { ArticlesDownTo(d, {{11, 0, 0, 54}}); }, OpenArticles, ReadArticles, "KFM90.DAT.tStKfm90 "},
        {"articles KFM110 to today, with the colour sub-file",
         [](const fs::path& d) { ArticlesDownTo(d, {{11, 3, 2, 26}}); }, OpenArticles, ReadArticles,
         "KFM110.DAT.tStKfm110 "},
        {"articles KFM113 to today", [](const fs::path& d) { ArticlesDownTo(d, {{11, 4, 16, 4}}); }, OpenArticles,
         ReadArticles, "KFM113.DAT.tStKfm113 "},
        {"price variant PS72_P3 to P80_P3 with its colour sub-file", PriceVariant71, OpenVariant, ReadVariant,
         "1: C1=101"},
        {"suppliers HERST80.DAT to supplier.xml", Suppliers80, OpenSuppliers, ReadSuppliers, "supplier.xml "},
    };
    return rows;
}

enum class Medium { Disk, ExfatStick, TeamFolder };
struct Case {
    std::size_t row;
    Medium medium;
};
std::vector<Case> Cases() {
    std::vector<Case> out;
    for (std::size_t r = 0; r < Conversions().size(); ++r)
        for (Medium m : {Medium::Disk, Medium::ExfatStick, Medium::TeamFolder}) out.push_back({r, m});
    return out;
}
std::string CaseName(const ::testing::TestParamInfo<Case>& i) {
    static const char* media[] = {"Disk", "ExfatStick", "TeamFolder"};
    return "Row" + std::to_string(i.param.row) + "On" + media[static_cast<int>(i.param.medium)];
}

void Lay(const fs::path& fixture, const fs::path& dir) {
    for (const auto& e : fs::directory_iterator(fixture)) {
        fs::copy_file(e.path(), dir / e.path().filename());
        ::chmod((dir / e.path().filename()).c_str(), 0664);
    }
}

class ConversionKill : public ::testing::TestWithParam<Case> {
protected:
    Env env;
    test::TempDir tmp{"conversion-kill"};
    const Conversion& row = Conversions()[GetParam().row];
    fs::path Fixture() {
        const fs::path f = tmp.Path() / "fixture";
        fs::create_directories(f);
        row.make(f);
        ::chmod(f.c_str(), 0755);
        for (const auto& e : fs::directory_iterator(f)) ::chmod(e.path().c_str(), 0644);
        return f;
    }
    ck::Scenario Scenario() const {
        return {Lay, row.open, [this](const fs::path& d) { return ck::FolderState(d) + row.read(d); }};
    }
};

TEST_P(ConversionKill, KilledAtItsStepsOrAtRandomTheNextOpenEndsAsAnUnkilledOne) {
    SCOPED_TRACE(row.name);
    const fs::path fixture = Fixture();
    if (HasFatalFailure()) return;
    const ck::Scenario s = Scenario();
    // The unkilled conversion: converted, the old file set aside, nothing of its own left.
    {
        const fs::path plain = tmp.Path() / "plain";
        fs::create_directory(plain);
        Lay(fixture, plain);
        const std::string out = ck::InOwnProcess([&] {
            s.Open(plain);
            return s.State(plain);
        });
        EXPECT_NE(out.find(row.unkilledHas), std::string::npos) << out;
        EXPECT_EQ(out.find(".convert"), std::string::npos) << out;
        EXPECT_EQ(out.find(".CNV"), std::string::npos) << out;
    }
    std::string out;
    int killed = 0;
    const std::size_t budget = GetParam().medium == Medium::Disk ? 8 : 3;
    const int randomKills = GetParam().medium == Medium::Disk ? 3 : 1;
    switch (GetParam().medium) {
        case Medium::Disk: {
            const auto r = ck::Sweep(s, fixture, tmp.Path(), budget, randomKills);
            out = r.Failures;
            killed = r.Killed;
            break;
        }
        case Medium::ExfatStick:
            out = test::OnExfatStick(
                tmp.Path(), "32K", 64,
                [&](const fs::path& mnt, const test::CacheDropper&) {
                    // Runs in a program of its own: the kills are counted here.
                    const auto r = ck::Sweep(s, fixture, mnt, budget, randomKills);
                    const bool enough = r.Killed >= static_cast<int>(budget);
                    return r.Failures + (enough ? "" : "too few kills: " + std::to_string(r.Killed));
                },
                false);
            if (out.rfind("skip: ", 0) == 0) GTEST_SKIP() << out;
            killed = static_cast<int>(budget);
            break;
        case Medium::TeamFolder: {
            const std::string team = test::MakeTeamFolder(tmp.Path().string());
            ASSERT_FALSE(team.empty());
            ASSERT_EQ(::chmod(team.c_str(), 02775), 0);
            const ck::Runner first = [](const std::function<std::string()>& body) {
                return test::AsUser(65533, 65533, {test::kTeamGroup}, body);
            };
            const ck::Runner next = [](const std::function<std::string()>& body) {
                return test::AsUser(65534, 65534, {test::kTeamGroup}, body);
            };
            const auto r = ck::Sweep(s, fixture, team, budget, randomKills, first, next);
            out = r.Failures;
            killed = r.Killed;
            break;
        }
    }
    EXPECT_EQ(out, "");
    EXPECT_GE(killed, static_cast<int>(budget));
}

INSTANTIATE_TEST_SUITE_P(EveryConversion, ConversionKill, ::testing::ValuesIn(Cases()), CaseName);

}  // namespace
}  // namespace quor::conversionkilltable
