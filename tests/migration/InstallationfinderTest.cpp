/*
 * Runs the installation finder on a fake computer and checks which folders it reports, with which
 * program kind, and that one installation is never reported twice. The fixture replaces the drive
 * list and the desktop and data folders before each test and puts them back afterwards, so the
 * real machine plays no part. Tests lay out installations below the fake drive, add launchers or
 * links, and compare the paths from a fresh search. GetPathDepth is checked on its own at the end.
 */
#include "migration/Installationfinder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "files/quorver.h"
#include "platform/os/Drives.h"
#include "platform/os/ShellLinks.h"
#include "support/TempDir.h"

namespace quor {
namespace {

os::TShellLink Link(const std::string& target) { return {target, "", "Pavi", "", "", ""}; }

// A fake computer: one fixed drive, a desktop, an applications folder and a data folder, all in
// a temporary tree.
class InstallationfinderTest : public ::testing::Test {
protected:
    void SetUp() override {
        drive_ = (tmp_ / "drive").string();
        std::filesystem::create_directories(drive_);
        std::filesystem::create_directories(tmp_ / "desk");
        std::filesystem::create_directories(tmp_ / "data/applications");
        setenv("XDG_DESKTOP_DIR", (tmp_ / "desk").c_str(), 1);
        setenv("XDG_DATA_HOME", (tmp_ / "data").c_str(), 1);
        // The provider is kept beyond this function, so it captures its own copy of the path
        // instead of a local reference.
        const std::string root = drive_;
        os::SetDriveListProvider([root] { return std::vector<os::TDrive>{{root, os::DriveClass::Fixed, "ext4"}}; });
    }
    void TearDown() override {
        os::SetDriveListProvider(nullptr);
        unsetenv("XDG_DESKTOP_DIR");
        unsetenv("XDG_DATA_HOME");
    }
    // Lays out either of the two marker sets the finder accepts: PAVIWIN.EXE with OBJEKTE, or
    // PAVIDLL.DLL with CAD, both with STAMM. RURADEVI.EXE serves as a launcher target. The path
    // returned ends in a slash because the finder reports it that way and the tests compare the
    // strings directly.
    std::string MakeInstallation(const std::string& rel, bool dllKind = false) {
        if (dllKind) {
            tmp_.Write(rel + "/PAVIDLL.DLL", "dll");
            std::filesystem::create_directories(tmp_ / rel / "CAD");
        } else {
            tmp_.Write(rel + "/PAVIWIN.EXE", "exe");
            std::filesystem::create_directories(tmp_ / rel / "OBJEKTE");
        }
        std::filesystem::create_directories(tmp_ / rel / "STAMM");
        tmp_.Write(rel + "/RURADEVI.EXE", "exe");
        return (tmp_ / rel).string() + "/";
    }
    void WriteProgramNumber(const std::string& rel, int16_t number) {
        const auto image = MakeVersionFileImage(number);
        tmp_.Write(rel + "/KONSTANT/PROGRAMM.DAT", std::string(image.begin(), image.end()));
    }
    // Builds a new finder for each call, so a repeated search within a test sees the tree as it is
    // now.
    std::vector<std::string> Found() {
        auto list = TInstallationfinder().FindInstallationDirectories();
        std::vector<std::string> paths;
        for (const auto& r : *list) paths.push_back(r.fPath);
        return paths;
    }

    test::TempDir tmp_;
    std::string drive_;
};

TEST_F(InstallationfinderTest, FindsTopLevelInstallationsButNotDeeperOnesOrHiddenFolders) {
    const auto top = MakeInstallation("drive/Pavi");
    const auto dll = MakeInstallation("drive/PaviDll", true);
    MakeInstallation("drive/Firma/Pavi2");  // one level deeper
    MakeInstallation("drive/.hidden");
    auto found = Found();
    // The expected order relies on plain byte order: the slash in Pavi/ sorts before the D in
    // PaviDll/.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{top, dll}));
}

TEST_F(InstallationfinderTest, FollowsLaunchersOnTheDesktopOnceForEachInstallation) {
    // This one lies a level too deep for the drive search, so only its launcher can lead to it.
    // The blank in the name has to survive writing and reading the launcher.
    const auto deep = MakeInstallation("drive/Firma/Pavi Netz");
    // Three ways lead here: the drive search, a desktop launcher and one in the applications
    // folder. It must still be listed once.
    const auto top = MakeInstallation("drive/Pavi");
    ASSERT_TRUE(os::WriteDesktopLauncher((tmp_ / "desk/Pavi.desktop").string(), Link(deep + "RURADEVI.EXE")));
    ASSERT_TRUE(os::WriteDesktopLauncher((tmp_ / "desk/Pavi2.desktop").string(), Link(top + "RURADEVI.EXE")));
    ASSERT_TRUE(os::WriteDesktopLauncher((tmp_ / "data/applications/p.desktop").string(),
                                         Link(top + "PAVIWIN.EXE")));
    // A launcher whose program is gone is ignored.
    ASSERT_TRUE(os::WriteDesktopLauncher((tmp_ / "desk/gone.desktop").string(), Link(drive_ + "/x/WS.EXE")));
    auto found = Found();
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{deep, top}));
}

TEST_F(InstallationfinderTest, ProgramKindComesFromTheProgramNumberAndABadNumberStillLists) {
    MakeInstallation("drive/Good");
    WriteProgramNumber("drive/Good", 3);
    MakeInstallation("drive/Bad");
    // The file exists but yields no usable program number. The installation must stay in the list
    // with pa_Keine instead of being dropped.
    tmp_.Write("drive/Bad/KONSTANT/PROGRAMM.DAT", std::string(106, '\x5a'));
    auto list = TInstallationfinder().FindInstallationDirectories();
    ASSERT_EQ(list->size(), 2u);
    for (const auto& r : *list) {
        if (r.fPath.find("Good") != std::string::npos)
            EXPECT_EQ(r.fProgrammArt, PrognrToProgrammArt(3, false));
        else
            EXPECT_EQ(r.fProgrammArt, tProgrammArt::pa_Keine);
    }
}

// An installation moved to a bigger disk and reached through a link at the top of the drive is
// listed, once, whether its real folder is elsewhere or at the top as well (either order).
TEST_F(InstallationfinderTest, InstallationBehindALinkAtTheTopIsListedOnce) {
    namespace fs = std::filesystem;
    const auto elsewhere = MakeInstallation("big/Pavi");
    fs::create_directory_symlink(tmp_ / "big/Pavi", tmp_ / "drive/Pavi");
    // The path reported is the one through the link at the top of the drive, not the real folder,
    // which lies outside the drive.
    EXPECT_EQ(Found(), std::vector<std::string>{(tmp_ / "drive/Pavi").string() + "/"});

    // A-Link sorts before M-Pavi and Z-Link after it, so in a search by name the link comes first
    // once and the real folder once.
    for (const char* link : {"A-Link", "Z-Link"}) {
        SCOPED_TRACE(link);
        const auto top = MakeInstallation(std::string("drive/M-Pavi"));
        // The relative target is resolved from the folder holding the link, so it leads to
        // drive/M-Pavi.
        fs::create_directory_symlink("M-Pavi", tmp_ / "drive" / link);
        const auto found = Found();
        // The linked one and the top one are one installation; the other link's target is another.
        EXPECT_EQ(found.size(), 2u);
        // Either path may stand for the shared installation, but exactly one of them; drive/Pavi
        // is the second hit.
        EXPECT_EQ(std::count_if(found.begin(), found.end(),
                                [&](const std::string& p) { return p == top || p == (tmp_ / "drive" / link).string() + "/"; }),
                  1);
        // Removes the link and leaves its target alone, so M-Pavi is still there for the next
        // round and for the count at the end.
        fs::remove(tmp_ / "drive" / link);
    }
    // A link that leads back up ends at the depth bound.
    fs::create_directory_symlink("..", tmp_ / "drive/Up");
    // The two are drive/Pavi and drive/M-Pavi. Through Up the search could come round to both
    // again and to big/Pavi, and none of that may add a hit.
    EXPECT_EQ(Found().size(), 2u);
    (void)elsewhere;
}

// The root counts as 1 and each name below it adds 1: /home/u/Desktop/ is root plus three names,
// so 4, and the closing slash adds nothing. A drive such as C: takes the place of the root, and
// backslashes separate names just as slashes do.
TEST(GetPathDepth, CountsComponentsWithTheRootAsOne) {
    EXPECT_EQ(GetPathDepth("/"), 1);
    EXPECT_EQ(GetPathDepth("/home"), 2);
    EXPECT_EQ(GetPathDepth("/home/u/Desktop/"), 4);
    EXPECT_EQ(GetPathDepth("C:\\"), 1);
    EXPECT_EQ(GetPathDepth("C:\\Users\\Public\\Desktop"), 4);
}

}  // namespace
}  // namespace quor
