#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>

#include "base/Basics.h"
#include "files/PATHES.h"
#include "files/PaviDll.LoginScope.h"
#include "masterdata/st_ext.h"
#include "migration/ActiveUserChecker.h"
#include "migration/PaviUser.QuorNetz.Sessions.h"
#include "migration/PavilexInstallation.h"
#include "migration/TranslationResources.h"
#include "platform/os/PathResolve.h"
#include "platform/ui/TaskDialog.h"
#include "support/AsNobody.h"
#include "support/ForkedPrograms.h"
#include "support/Sweep.h"
#include "support/TempDir.h"

#include <sys/stat.h>

namespace quor {
namespace {

namespace fs = std::filesystem;

// An installation with a user master file and a network user registry whose sessions the test
// sets up one by one.
class ActiveUsersTest : public ::testing::Test {
protected:
    void SetUp() override {
        inst_ = (tmp_ / "inst").string();
        fs::create_directories(tmp_ / "inst/kndstamm");
        fs::create_directories(tmp_ / "inst/tmp");
        installation_ = std::make_unique<TPavilexInstallation>(inst_);
        installation_->Initialize();
        {
            tFileUser users(GetPathKndStamm());
            users.CreateFile();
            for (auto [nr, name] : {std::pair<int16_t, const char*>{5, "meier"}, {7, "schulz"}, {9, "kraus"}}) {
                tStUser u{};
                u.nummer = nr;
                u.name = name;
                users.AddEnt(&u);
            }
            users.Close();
        }
    }
    void TearDown() override {
        TLoginHandler::Logout();
        installation_.reset();
    }
    // A session entry; tickAge: age of its activity file, or none for no activity file.
    void AddSession(int16_t user, uint16_t status, uint32_t pid, std::optional<std::chrono::seconds> tickAge,
                    const std::string& stammpfad = "") {
        tNetz e{};
        e.User = user;
        e.status = status;
        e.ProcessId = pid;
        e.stammpfad = stammpfad;
        registry_.append(reinterpret_cast<const char*>(&e), sizeof e);
        tmp_.Write("inst/tmp/NET40.dat", registry_);
        if (tickAge) {
            const auto tick = tmp_.Write("inst/tmp/" + std::to_string(user) + "/TICK_" + std::to_string(pid) + ".TMP", "t");
            fs::last_write_time(tick, fs::file_time_type::clock::now() - *tickAge);
        }
    }
    std::string Names() { return TActiveUserChecker().GetActiveUsersText(); }

    test::TempDir tmp_;
    std::string inst_;
    std::string registry_;
    std::unique_ptr<TPavilexInstallation> installation_;
};

TEST_F(ActiveUsersTest, NoRegistryMeansNobodyIsActive) {
    EXPECT_FALSE(installation_->AreAnyUsersLoggedIn());
    EXPECT_EQ(Names(), "");
}

TEST_F(ActiveUsersTest, OnlyLiveUsedSessionsOfOthersBlock) {
    using namespace std::chrono_literals;
    AddSession(5, 1, 1001, 179s, "ABC");   // written 2:59 ago: alive
    AddSession(7, 1, 1002, 180s);          // exactly 3:00 ago: dead
    AddSession(9, 0, 1003, 1s);            // status 0: not in use
    AddSession(0, 1, 1004, 1s);            // free entry
    AddSession(9, 2, 1005, std::nullopt);  // no activity file: dead
    EXPECT_TRUE(installation_->AreAnyUsersLoggedIn());
    EXPECT_EQ(Names(), "meier (ABC)");
    // The probe files are gone again.
    EXPECT_FALSE(fs::exists(tmp_ / "inst/tmp/5/TICK2_1001.TMP"));
}

TEST_F(ActiveUsersTest, OwnSessionIsSkippedButOwnUserInAnotherProcessBlocks) {
    TLoginHandler::SetUserNr(7);
    AddSession(7, 1, static_cast<uint32_t>(getpid()), std::chrono::seconds(1));
    EXPECT_FALSE(installation_->AreAnyUsersLoggedIn());
    AddSession(7, 1, 4242, std::chrono::seconds(1));
    AddSession(5, 1, 4243, std::chrono::seconds(1));
    AddSession(12, 1, 4244, std::chrono::seconds(1));  // no such user: empty name
    EXPECT_EQ(Names(), "schulz, meier, ");
}

TEST_F(ActiveUsersTest, PromptShowsTheNamesBetweenTheTwoTexts) {
    AddSession(5, 1, 1, std::chrono::seconds(1));
    AddSession(7, 1, 2, std::chrono::seconds(1));
    TTaskDialogRequest seen;
    auto old = SetTaskDialogHandler([&](const TTaskDialogRequest& r) {
        seen = r;
        return 0;
    });
    TTranslationResources::SetLanguage(2);
    EXPECT_FALSE(TActiveUserChecker().PromptIfUsersAreActive());
    SetTaskDialogHandler(old);
    TTranslationResources::SetLanguage(0);
    EXPECT_EQ(seen.Caption, "Quorvane Backup");
    EXPECT_EQ(seen.Text, TTranslationResources::Find(4) + "\n\nmeier, schulz\n\n" + TTranslationResources::Find(5));
    EXPECT_EQ(seen.Icon, TTaskDialogIcon::Warning);
}

TEST_F(ActiveUsersTest, ReadingNamesLeavesTheInstallationUntouched) {
    AddSession(5, 1, 1, std::chrono::seconds(1));
    std::vector<std::string> before;
    for (auto& e : fs::recursive_directory_iterator(tmp_ / "inst")) before.push_back(e.path().string());
    std::sort(before.begin(), before.end());
    EXPECT_EQ(Names(), "meier");
    std::vector<std::string> after;
    for (auto& e : fs::recursive_directory_iterator(tmp_ / "inst")) after.push_back(e.path().string());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(before, after);
}

// A link left under the probe's name leads the check into no other file: neither the file a
// symbolic link points to nor one that a hard link shares is changed, and the links stay.
TEST_F(ActiveUsersTest, LinkInThePlaceOfTheProbeChangesNoOtherFile) {
    AddSession(5, 1, 1001, std::chrono::seconds(1));
    tNetz e{};
    e.User = 5;
    e.ProcessId = 1001;
    const std::string probe = os::ResolvePath(TickFileName(e, true));
    const std::string victim = tmp_.Write("users-own.txt", "a user's own file, not to be touched").string();
    for (const bool hard : {false, true}) {
        SCOPED_TRACE(hard ? "hard link" : "symbolic link");
        fs::remove(probe);
        if (hard) fs::create_hard_link(victim, probe);
        else fs::create_symlink(victim, probe);
        EXPECT_TRUE(IsSessionAlive(e));
        EXPECT_EQ(tmp_.Read("users-own.txt"), "a user's own file, not to be touched");
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(probe)) || fs::exists(probe));
    }
}

// Checks of one live session at the same moment, from several programs: every one says alive.
TEST_F(ActiveUsersTest, ChecksAtOnceNeverTakeALiveSessionForDead) {
    AddSession(5, 1, 1001, std::chrono::seconds(1));
    tNetz e{};
    e.User = 5;
    e.ProcessId = 1001;
    const int checks = test::SweepCount(3000, 300);
    auto program = [&]() -> std::string {
        int dead = 0;
        for (int i = 0; i < checks; ++i) dead += !IsSessionAlive(e);
        return dead ? std::to_string(dead) + " of " + std::to_string(checks) + " answers said dead" : "";
    };
    EXPECT_EQ(test::RunPrograms({program, program, program}), "");
    // Nothing of the checks is left beside the activity file.
    std::vector<std::string> names;
    for (const auto& f : fs::directory_iterator(tmp_ / "inst/tmp/5")) names.push_back(f.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"TICK_1001.TMP"});
}

// Another user's check: its probe takes the activity file's mode, so that every user who may
// write there may check; a folder it may not write in counts the session as alive.
TEST_F(ActiveUsersTest, CheckOfAnotherUser) {
    AddSession(5, 1, 1001, std::chrono::seconds(1));
    AddSession(7, 1, 1002, std::chrono::seconds(600));
    tNetz live{}, old{};
    live.User = 5;
    live.ProcessId = 1001;
    old.User = 7;
    old.ProcessId = 1002;
    for (const auto& d : {tmp_.Path(), tmp_ / "inst", tmp_ / "inst/tmp"}) ::chmod(d.c_str(), 0755);
    ::chmod((tmp_ / "inst/tmp/5").c_str(), 0777);
    ::chmod((tmp_ / "inst/tmp/7").c_str(), 0755);  // not writable for the other user
    const std::string out = test::AsNobody([&]() -> std::string {
        std::string problems;
        if (!IsSessionAlive(live)) problems += "live session taken for dead; ";
        if (!IsSessionAlive(old)) problems += "a probe that cannot be made must count as alive; ";
        return problems;
    });
    EXPECT_EQ(out, "");
}

// A registry that is there but that this user may not read (a colleague's file, 0600) is
// reported through the registry object, and the installation never counts as one nobody uses.
TEST_F(ActiveUsersTest, UnreadableRegistryIsReportedAndBlocks) {
    AddSession(5, 1, 1001, std::chrono::seconds(1));
    for (const auto& d : {tmp_.Path(), tmp_ / "inst", tmp_ / "inst/tmp", tmp_ / "inst/kndstamm"}) ::chmod(d.c_str(), 0755);
    ::chmod((tmp_ / "inst/tmp/NET40.dat").c_str(), 0600);
    const std::string registry = (tmp_ / "inst/tmp/NET40.dat").string();
    const std::string out = test::AsNobody([&]() -> std::string {
        std::string problems;
        // The object's report goes to the fatal-error hook, whose default raises.
        try {
            (void)installation_->AreAnyUsersLoggedIn();
            problems += "no report; ";
        } catch (const TFatalException& e) {
            if (std::string(e.what()).find("Cannot open " + registry) == std::string::npos)
                problems += std::string("report: ") + e.what() + "; ";
        }
        // A hook that comes back: the check still blocks, naming the registry.
        std::string reported;
        auto old = SetFatalErrorHandler([&](const std::string& msg, const std::string&, const std::exception*) {
            reported += msg;
        });
        if (!installation_->AreAnyUsersLoggedIn()) problems += "taken for an installation nobody uses; ";
        if (Names() != registry) problems += "names: " + Names() + "; ";
        SetFatalErrorHandler(old);
        if (reported.find("Cannot open " + registry) == std::string::npos) problems += "reported: " + reported + "; ";
        return problems;
    });
    EXPECT_EQ(out, "");
    // Readable again: the live session is named as before.
    EXPECT_EQ(Names(), "meier");
}

// A colleague's live session whose activity file this user cannot look at (a private folder made
// under umask 077, a folder that may be listed but not passed) is a session the check cannot rule
// out: it blocks, and the list names the activity file as an unreadable registry is named.
TEST_F(ActiveUsersTest, ActivityFileThisUserCannotLookAtBlocksByItsPath) {
    struct Case {
        const char* what;
        mode_t folder, file;
    };
    const Case cases[] = {
        {"private folder and file (umask 077)", 0700, 0600},
        {"folder listable but not passable", 0644, 0644},
        {"folder passable, file private", 0711, 0600},
    };
    AddSession(5, 1, 4242, std::chrono::seconds(1), "ABC");
    for (const auto& d : {tmp_.Path(), tmp_ / "inst", tmp_ / "inst/tmp", tmp_ / "inst/kndstamm"}) ::chmod(d.c_str(), 0755);
    ::chmod((tmp_ / "inst/kndstamm/USER40.DAT").c_str(), 0644);
    tNetz e{};
    e.User = 5;
    e.ProcessId = 4242;
    const std::string tick = os::ResolvePath(TickFileName(e, false));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ::chmod(tick.c_str(), c.file);
        ::chmod((tmp_ / "inst/tmp/5").c_str(), c.folder);
        const bool passable = c.folder & 0001;
        const std::string out = test::AsNobody([&]() -> std::string {
            std::string problems;
            if (!installation_->AreAnyUsersLoggedIn()) problems += "taken for an installation nobody uses; ";
            // A folder this user may pass: the file's time is read, and the probe that cannot be
            // made counts the session alive under its name; otherwise the file stands for it.
            const std::string expected = passable ? "meier (ABC)" : tick;
            if (Names() != expected) problems += "names: " + Names() + "; ";
            return problems;
        });
        EXPECT_EQ(out, "");
    }
    ::chmod((tmp_ / "inst/tmp/5").c_str(), 0755);
    EXPECT_EQ(Names(), "meier (ABC)");
}

}  // namespace
}  // namespace quor
