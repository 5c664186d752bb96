// The whole road without windows: a generated installation is packed and copied to an output
// folder as the backup wizard does it, then installed from that folder as the restore program
// does it, and the result is compared with the source byte for byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "files/quorver.h"
#include "migration/PavilexInstallation.h"
#include "migration/TranslationResources.h"
#include "platform/os/Resources.h"
#include "restore/PavilexPackage.h"
#include "restore/RestoreTools.h"
#include "support/FakeInstallation.h"
#include "support/TempDir.h"

namespace quor {
namespace {

namespace fs = std::filesystem;

const std::string kRestoreProgram = std::string("\x7f" "ELF restore program\0\x02", 22);

bool Have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null").c_str()) == 0; }

int Quiet(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

class BackupRestoreRoad : public ::testing::Test {
protected:
    void SetUp() override {
        os::RegisterResource(RestoreResourceName, RestoreResourceType,
                             std::span(reinterpret_cast<const std::byte*>(kRestoreProgram.data()), kRestoreProgram.size()));
        TTranslationResources::SetLanguage(2);
    }
    void TearDown() override { TTranslationResources::SetLanguage(0); }

    test::TempDir tmp_;
};

TEST_F(BackupRestoreRoad, RestoredInstallationEqualsTheSourceLessExclusionsPlusStartFiles) {
    struct Case {
        const char* what;
        int programNumber;  // 0: no PROGRAMM.DAT
        bool oddNames, excludedFiles;
        int files;
        std::uint64_t bytes;
        double noise;
    };
    const Case cases[] = {
        {"edition, odd names, excluded files", -1, true, true, 160, 1500000, 0.25},
        {"no program number, plain names", 0, false, false, 40, 200000, 0.0},
        {"incompressible", -1, true, true, 30, 600000, 1.0},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path run = tmp_ / std::to_string(n++);
        test::FakeInstallationOptions o;
        o.ProgramNumber = c.programNumber;
        o.OddNames = c.oddNames;
        o.ExcludedFiles = c.excludedFiles;
        o.FileCount = c.files;
        o.TotalBytes = c.bytes;
        o.NoiseShare = c.noise;
        o.RecordShare = (1.0 - c.noise) / 2;
        o.Seed = std::uint64_t(n);
        const fs::path src = run / "server/Pavi";
        test::MakeFakeInstallation(src, o);
        const auto before = test::ReadTree(src);
        fs::create_directories(run / "stick");

        // Backup wizard: zip into a private work folder, copy to the stick, check the copy.
        TPavilexInstallation inst(src.string());
        ASSERT_TRUE(inst.IsValidDirectory());
        const auto packed = inst.Compress((run / "work").string(), nullptr);
        ASSERT_TRUE(packed.Successful) << packed.Error;
        const auto copied = inst.CopyTo((run / "stick").string());
        ASSERT_TRUE(copied.Successful) << copied.Error;
        const auto check = inst.DoIntegrityCheck();
        EXPECT_TRUE(check->Successful) << check->GetErrorText();
        EXPECT_TRUE(inst.ClearCompressedFiles().Successful);
        EXPECT_EQ(test::DescribeTreeDifference(before, test::ReadTree(src)), "") << "the backup changed the source";

        const std::string name = c.programNumber == 0 ? "Quorvane" : ProgrammArtToName(tProgrammArt(3));
        const fs::path exe = run / "stick" / (name + " Restore.exe");
        const fs::path zip = run / "stick" / (name + " Restore.zip");
        ASSERT_TRUE(fs::exists(exe));
        EXPECT_EQ(tmp_.Read(exe), kRestoreProgram);
        EXPECT_NE(fs::status(exe).permissions() & fs::perms::owner_exec, fs::perms::none);
        if (Have("unzip")) { EXPECT_EQ(Quiet("unzip -tqq -P merlkov " + Quote(zip)), 0); }
        if (Have("7z")) { EXPECT_EQ(Quiet("7z t -pmerlkov " + Quote(zip)), 0); }

        // Restore program on the new computer: finds the zip beside itself and installs it.
        ASSERT_EQ(PackageZipFileNameFor(exe.string()), zip.string());
        EXPECT_EQ(ReadProgramNameFromZip(zip.string()), c.programNumber == 0 ? "" : name);
        TPavilexPackage package(zip.string());
        const fs::path target = run / "new computer/Pavi";
        const auto installed = package.InstallPavilex(target.string(), nullptr);
        ASSERT_TRUE(installed.Successful) << installed.Error;
        const auto expected = test::ExpectedRestoredTree(src);
        EXPECT_EQ(test::DescribeTreeDifference(expected, test::ReadTree(target)), "");

        // The package is an ordinary zip: Info-ZIP unpacks the same tree, less the start files.
        if (Have("unzip")) {
            ASSERT_EQ(Quiet("unzip -qq -P merlkov " + Quote(zip) + " -d " + Quote(run / "by hand")), 0);
            auto plain = expected;
            for (const char* start : {"objekte/", "objekte/EXOBJ.DAT", "objekte/OBJ.DAT", "tmp/", "tmp/NET40.DAT"})
                plain.erase(start);
            EXPECT_EQ(test::DescribeTreeDifference(plain, test::ReadTree(run / "by hand")), "");
        }
    }
}

TEST_F(BackupRestoreRoad, DamagedPackageOnTheStickIsRefusedAndLeavesNoInstallation) {
    test::FakeInstallationOptions o;
    o.FileCount = 30;
    o.TotalBytes = 200000;
    test::MakeFakeInstallation(tmp_ / "src", o);
    fs::create_directories(tmp_ / "stick");
    TPavilexInstallation inst((tmp_ / "src").string());
    ASSERT_TRUE(inst.Compress((tmp_ / "work").string(), nullptr).Successful);
    ASSERT_TRUE(inst.CopyTo((tmp_ / "stick").string()).Successful);
    const fs::path zip = tmp_ / "stick" / (ProgrammArtToName(tProgrammArt(3)) + " Restore.zip");
    // Flip one byte in the middle of the data, as a failing stick would.
    {
        std::fstream f(zip, std::ios::in | std::ios::out | std::ios::binary);
        const auto middle = std::streamoff(fs::file_size(zip) / 2);
        f.seekg(middle);
        const char c = char(f.get());
        f.seekp(middle);
        f.put(char(c ^ 0x5a));
    }
    EXPECT_FALSE(inst.DoIntegrityCheck()->Successful);
    TPavilexPackage package(zip.string());
    const auto r = package.InstallPavilex((tmp_ / "new/Pavi").string(), nullptr);
    EXPECT_FALSE(r.Successful);
    EXPECT_FALSE(r.Error.empty());
    EXPECT_FALSE(fs::exists(tmp_ / "new/Pavi"));
    EXPECT_EQ(package.CreateShortcuts(), "");
}

}  // namespace
}  // namespace quor
