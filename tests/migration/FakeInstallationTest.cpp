/*
 * Holds the generated test installation against two measures: the program's own finder, session,
 * lock and version code must take it for a real one, and the tree on disk must agree with the
 * summary the generator returns. The tests that call the generator directly start from the same
 * small options and change what their case needs. The leave-out rule of the test support is
 * compared with the backup's file list, the seed is shown to decide the tree, and the command-line
 * tool is run as a separate process.
 */
#include "support/FakeInstallation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "files/PaviDll.LoginScope.h"
#include "files/quorver.h"
#include "migration/ActiveUserChecker.h"
#include "migration/Installationfinder.h"
#include "migration/PavilexInstallation.h"
#include "migration/TransferSetup.Tools.h"
#include "platform/os/Drives.h"
#include "support/TempDir.h"

namespace quor {
namespace {

namespace fs = std::filesystem;

// TotalBytes is a lower bound, not an exact size: the tree test accepts 300000 to 500000 bytes for
// these options.
test::FakeInstallationOptions Small() {
    test::FakeInstallationOptions o;
    o.FileCount = 80;
    o.TotalBytes = 300000;
    return o;
}

TEST(FakeInstallation, IsAnInstallationToTheProgramsOwnChecks) {
    test::TempDir tmp;
    // The finder also follows launchers on the desktop and in the applications folder. Both places
    // are moved into the temporary tree so that launchers of the real machine cannot add hits.
    setenv("XDG_DESKTOP_DIR", (tmp / "desk").c_str(), 1);
    setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
    const std::string drive = (tmp / "drive").string();
    os::SetDriveListProvider([drive] { return std::vector<os::TDrive>{{drive, os::DriveClass::Fixed, "ext4"}}; });
    const auto summary = test::MakeFakeInstallation(tmp / "drive/Pavi", Small());
    const std::string dir = (tmp / "drive/Pavi").string();

    auto found = TInstallationfinder().FindInstallationDirectories();
    // The provider and the environment are put back before the first ASSERT, because a failed
    // ASSERT leaves the test at once and later tests would then search this fake drive.
    os::SetDriveListProvider(nullptr);
    unsetenv("XDG_DESKTOP_DIR");
    unsetenv("XDG_DATA_HOME");
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ((*found)[0].fPath, dir + "/");
    EXPECT_EQ(ProgrammArttoPrognr((*found)[0].fProgrammArt), summary.ProgramNumber);
    EXPECT_EQ(GetInstallationProgramName(dir), ProgrammArtToName(tProgrammArt(3)));

    TPavilexInstallation inst(dir);
    inst.Initialize();
    EXPECT_TRUE(inst.IsValidDirectory());
    EXPECT_FALSE(inst.HasActiveUpdateLockFile());
    EXPECT_TRUE(inst.CanBePacked());  // the sessions in the registry ended long ago
}

TEST(FakeInstallation, LiveSessionBlocksThePackageAndNamesItsUser) {
    test::TempDir tmp;
    auto o = Small();
    o.Sessions.push_back({5, 1, 4200, 5, "LIVE"});
    o.Sessions.push_back({7, 1, 4201, 30, ""});
    // This flag makes HasActiveUpdateLockFile answer true here; the first test does not set it and
    // expects false.
    o.UpdateFlag = true;
    test::MakeFakeInstallation(tmp / "inst", o);
    TPavilexInstallation inst((tmp / "inst").string());
    inst.Initialize();
    EXPECT_TRUE(inst.HasActiveUpdateLockFile());
    EXPECT_TRUE(inst.AreAnyUsersLoggedIn());
    // The last session field appears in brackets behind the user name. Where it is empty, as for
    // the second session, the name stands alone.
    EXPECT_EQ(TActiveUserChecker().GetActiveUsersText(), "meier (LIVE), schulz");
    TLoginHandler::Logout();
}

TEST(FakeInstallation, TreeHasWhatItPromises) {
    test::TempDir tmp;
    auto o = Small();
    o.MaxDepth = 9;
    const auto summary = test::MakeFakeInstallation(tmp / "inst", o);
    int files = 0, excluded = 0, maxDepth = 0;
    std::uint64_t bytes = 0;
    bool blank = false, nonAscii = false, emptyFolder = false;
    for (auto& e : fs::recursive_directory_iterator(tmp / "inst")) {
        const std::string rel = fs::relative(e.path(), tmp / "inst").generic_string();
        // Depth is the number of separators plus one, so KONSTANT/PROGRAMM.DAT counts as 2.
        maxDepth = std::max(maxDepth, int(std::count(rel.begin(), rel.end(), '/')) + 1);
        blank |= rel.find(' ') != std::string::npos;
        // Without the cast, a platform with signed char would see the bytes of a non-ASCII UTF-8
        // name as negative and never find one at or above 0x80.
        nonAscii |= std::any_of(rel.begin(), rel.end(), [](char c) { return (unsigned char)c >= 0x80; });
        if (e.is_directory()) {
            // Folders count only towards depth, names and emptiness; the continue keeps them out
            // of the file and byte totals.
            emptyFolder |= fs::is_empty(e.path());
            continue;
        }
        ++files;
        bytes += e.file_size();
        excluded += test::IsLeftOutOfBackup(rel);
    }
    EXPECT_EQ(files, summary.Files);
    EXPECT_EQ(excluded, summary.ExcludedFiles);
    EXPECT_GE(excluded, 10);
    EXPECT_EQ(bytes, summary.Bytes);
    EXPECT_GE(bytes, o.TotalBytes);
    EXPECT_LE(bytes, o.TotalBytes + 200000);  // the markers and the excluded files come on top
    EXPECT_GE(maxDepth, o.MaxDepth);          // folders below the deepest one hold files
    EXPECT_TRUE(blank && nonAscii && emptyFolder);
    for (const char* marker : {"PAVIWIN.EXE", "Nivex.Px.Api.dll", "OBJEKTE", "STAMM", "CAD", "KONSTANT/PROGRAMM.DAT",
                               "tmp/NET40.dat", "kndstamm/USER40.DAT"})
        EXPECT_TRUE(fs::exists(tmp / "inst" / marker)) << marker;
    EXPECT_EQ(fs::file_size(tmp / "inst/tmp/NET40.dat"), 3 * 367u);
    EXPECT_EQ(ReadVersionFile((tmp / "inst/KONSTANT/").string()), summary.ProgramNumber);
}

// The expectation of the end-to-end tests leaves out exactly what the backup's own file list does.
TEST(FakeInstallation, LeftOutFilesAgreeWithTheBackupFileList) {
    test::TempDir tmp;
    test::MakeFakeInstallation(tmp / "inst", Small());
    const std::string dir = (tmp / "inst").string();
    std::set<std::string> listed;
    for (const auto& p : ListInstallationFiles(dir)) listed.insert(fs::relative(p, dir).generic_string());
    std::set<std::string> kept;
    // Folders are not skipped here, since the backup's list holds folder entries too. Sets on both
    // sides make the order of the two walks irrelevant.
    for (auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string rel = fs::relative(e.path(), dir).generic_string();
        if (!test::IsLeftOutOfBackup(rel)) kept.insert(rel);
    }
    EXPECT_EQ(listed, kept);
}

TEST(FakeInstallation, SameSeedSameTreeOtherSeedOtherTree) {
    test::TempDir tmp;
    auto o = Small();
    o.Sessions.clear();  // activity files carry the current time
    test::MakeFakeInstallation(tmp / "a", o);
    test::MakeFakeInstallation(tmp / "b", o);
    // Only the seed changes between the second and the third tree, so a difference in c comes from
    // it.
    o.Seed = 2;
    test::MakeFakeInstallation(tmp / "c", o);
    const auto a = test::ReadTree(tmp / "a");
    EXPECT_EQ(test::DescribeTreeDifference(a, test::ReadTree(tmp / "b")), "");
    EXPECT_NE(test::DescribeTreeDifference(a, test::ReadTree(tmp / "c")), "");
}

TEST(FakeInstallation, CommandWritesAnInstallationAndRefusesBadInput) {
    const std::string tool = QUOR_FAKE_INSTALLATION_TOOL;
    test::TempDir tmp;
    const std::string out = (tmp / "inst").string();
    // The single quotes keep the path one argument for the shell, and a result of 0 means the tool
    // ended successfully.
    EXPECT_EQ(std::system((tool + " '" + out + "' --size-mb 1 --files 40 >/dev/null").c_str()), 0);
    EXPECT_TRUE(fs::exists(tmp / "inst/Nivex.Px.Api.dll"));
    // The refused calls are: no target folder, the folder the first call has already filled,
    // --files without its value, a negative size and an unknown option.
    for (const std::string& args : std::vector<std::string>{"", " '" + out + "'", " '" + out + "x' --files", " '" + out + "y' --size-mb -3",
                                   " '" + out + "z' --bogus"})
        EXPECT_NE(std::system((tool + args + " >/dev/null 2>&1").c_str()), 0) << args;
    // The letter after the closing path makes a new target name for each case, such as instx. None
    // may exist afterwards, so the tool has to refuse before it creates anything.
    EXPECT_FALSE(fs::exists(tmp / "instx") || fs::exists(tmp / "insty") || fs::exists(tmp / "instz"));
}

}  // namespace
}  // namespace quor
