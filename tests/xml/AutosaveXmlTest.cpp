#include "xml/AutosaveXml.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "base/Quor.Dependency.Container.h"
#include "files/FBasics.h"
#include "files/PATHES.h"
#include "support/AsNobody.h"
#include "support/ForkedPrograms.h"
#include "support/Sweep.h"
#include "support/TempDir.h"
#include "xml/FileSettingsResourceProvider.h"

namespace quor {
namespace {

namespace fs = std::filesystem;

// Registers the direct file provider for the life of a test.
class ProviderScope {
public:
    ProviderScope() {
        TQuorDIContainer::Instance().RegisterComponent<TFileSettingsResourceProvider>().Implements<ISettingsResourceProvider>();
    }
    ~ProviderScope() { TQuorDIContainer::Instance().UnregisterInterface<ISettingsResourceProvider>(); }
};

class AutosaveTest : public ::testing::Test {
protected:
    test::TempDir tmp;
    std::string remote = (tmp / "pref" / "AUTOSAVE.XML").string();
    std::string local;

    std::string savedDataHome;

    // The local copy lives under $XDG_DATA_HOME; keep it inside the test's folder.
    void SetUp() override {
        fs::create_directories(tmp / "pref");
        if (const char* v = std::getenv("XDG_DATA_HOME")) savedDataHome = v;
        setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
    }
    void TearDown() override {
        if (savedDataHome.empty()) unsetenv("XDG_DATA_HOME");
        else setenv("XDG_DATA_HOME", savedDataHome.c_str(), 1);
    }

    std::unique_ptr<TAutosaveXml> Make() {
        auto a = std::make_unique<TAutosaveXml>(remote);
        local = a->LocalFilename();
        EraseFilePlain(local);
        return a;
    }
};

TEST_F(AutosaveTest, FirstRunThenSavesWithBackupOnTheSecond) {
    ProviderScope provider;
    auto a = Make();
    a->Save();  // never opened: writes nothing
    EXPECT_FALSE(fs::exists(remote));
    EXPECT_EQ(a->DocumentNode()->TagName(), "AUTOSAVE");
    EXPECT_EQ(a->DocumentNode()->ChildCount(), 0);
    TQuorXMLNode* dlg = a->DocumentNode()->GetElementByTagNameorCreate("DontShowMessageDlg");
    dlg->GetElementByTagNameorCreate("Q1")->SetBoolAttribute("DontShowAgain", true);
    a->Save();
    EXPECT_TRUE(fs::exists(remote));
    EXPECT_FALSE(fs::exists(remote + ".bak"));
    a->DocumentNode()->GetElementByTagNameorCreate("fmMain")->SetIntAttribute("WIDTH", 640);
    a->Save();
    EXPECT_TRUE(fs::exists(remote + ".bak"));

    auto b = Make();
    TQuorXMLNode* q = b->DocumentNode()->GetElementByTagName("dontshowmessagedlg")->GetElementByTagName("q1");
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(q->GetBoolAttribute("DontShowAgain"));
    EXPECT_EQ(b->DocumentNode()->GetElementByTagName("FMMAIN")->GetIntAttribute("width"), 640);
}

TEST_F(AutosaveTest, DamagedMasterIsReplacedByItsBackupAndKept) {
    ProviderScope provider;
    tmp.Write("pref/AUTOSAVE.XML.bak", "<?xml version=\"1.0\"?><AUTOSAVE><fm WIDTH=\"3\"/></AUTOSAVE>");
    tmp.Write("pref/AUTOSAVE.XML", "<?xml version=\"1.0\"?><AUTOSAVE><fm WIDTH=\"4\"/><cut");
    auto a = Make();
    EXPECT_EQ(a->DocumentNode()->GetElementByTagName("fm")->GetIntAttribute("WIDTH"), 3);
    EXPECT_TRUE(fs::exists(remote + ".damaged"));
}

TEST_F(AutosaveTest, LocalCopyIsRefreshedFromTheMaster) {
    ProviderScope provider;
    tmp.Write("pref/AUTOSAVE.XML", "<AUTOSAVE><m v=\"remote\"/></AUTOSAVE>");
    auto a = Make();
    tmp.Write(fs::relative(local, tmp.Path()), "<AUTOSAVE><m v=\"local and newer\"/></AUTOSAVE>");
    EXPECT_EQ(a->DocumentNode()->GetElementByTagName("m")->GetTextAttribute("v"), "remote");
}

TEST_F(AutosaveTest, WithoutProviderTheDocumentStaysEmptyAndNothingIsWritten) {
    tmp.Write("pref/AUTOSAVE.XML", "<AUTOSAVE><m v=\"1\"/></AUTOSAVE>");
    auto a = Make();
    EXPECT_EQ(a->DocumentNode()->ChildCount(), 0);
    a->DocumentNode()->AddChild("x");
    EXPECT_NO_THROW(a->Save());
    EXPECT_EQ(tmp.Read("pref/AUTOSAVE.XML"), "<AUTOSAVE><m v=\"1\"/></AUTOSAVE>");
}

TEST_F(AutosaveTest, FailedCopyToTheMasterKeepsIt) {
    ProviderScope provider;
    tmp.Write("pref/AUTOSAVE.XML", "<AUTOSAVE/>");
    auto a = Make();
    a->DocumentNode()->AddChild("x");
    SetFileReadOnly(remote, true);
    a->Save();
    SetFileReadOnly(remote, false);
    EXPECT_EQ(tmp.Read("pref/AUTOSAVE.XML"), "<AUTOSAVE/>");
}

TEST(GetAutosaveXml, OneObjectForTheUsersPreferenceFolder) {
    TAutosaveXml* a = GetAutosaveXml();
    EXPECT_EQ(GetAutosaveXml(), a);
    EXPECT_EQ(a->RemoteFileName(), JoinPath(GetPathUserPref(), "AUTOSAVE.XML"));
    EXPECT_FALSE(a->Opened());  // creation touches no file
    FreeAutosaveXml();
}

// ---- several programs of one user on one autosave file ----------------------------------------

int SavedCount(TAutosaveXml& a) {
    TQuorXMLNode* c = a.DocumentNode()->GetElementByTagName("count");
    return c ? c->GetIntAttribute("n") : 0;
}

void SaveCount(TAutosaveXml& a, int n) {
    a.DocumentNode()->GetElementByTagNameorCreate("count")->SetIntAttribute("n", n);
    a.Save();
}

// What the preference folder may hold: the file and its backups, nothing left beside them.
void ExpectOnlyTheFileAndItsBackups(const fs::path& folder) {
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(name == "AUTOSAVE.XML" || name == "AUTOSAVE.XML.bak" || name == "AUTOSAVE.XML.bk1" ||
                    name == "AUTOSAVE.XML.bk2")
            << name;
    }
}

struct SaveProgress {
    std::atomic<int> completed{0};
    std::atomic<int> next{0};
    std::atomic<bool> stop{false};
    test::SharedMutex saving;
};

// A program that starts while another one saves finds the latest finished save: the save is
// neither waited for nor taken for damage, and no older backup is put back.
TEST_F(AutosaveTest, ProgramsStartingWhileAnotherSavesFindTheLatestSave) {
    ProviderScope provider;
    auto* progress = test::SharedBlock<SaveProgress>();
    ASSERT_NE(progress, nullptr);
    const int saves = test::SweepCount(300, 40);
    auto saver = [&]() -> std::string {
        TAutosaveXml a(remote);
        for (int i = 1; i <= saves; ++i) {
            SaveCount(a, i);
            progress->completed = i;
        }
        progress->stop = true;
        return {};
    };
    auto starter = [&]() -> std::string {
        int starts = 0, older = 0;
        while (!progress->stop) {
            const int before = progress->completed;
            TAutosaveXml b(remote);
            older += SavedCount(b) < before;
            ++starts;
        }
        return older ? std::to_string(older) + " of " + std::to_string(starts) + " starts found an older save" : "";
    };
    EXPECT_EQ(test::RunPrograms({saver, starter, starter}), "");
    auto c = Make();
    EXPECT_EQ(SavedCount(*c), saves);
    EXPECT_FALSE(fs::exists(remote + ".damaged"));
    ExpectOnlyTheFileAndItsBackups(tmp / "pref");
}

// Two to four programs saving (one at a time) and opening in loops: every opening finds the last
// save finished before it, and the last save is what stays.
TEST_F(AutosaveTest, ProgramsSavingAndOpeningInLoopsLoseNoSave) {
    ProviderScope provider;
    for (int programs = 2; programs <= 4; ++programs) {
        SCOPED_TRACE(programs);
        auto* progress = test::SharedBlock<SaveProgress>();
        ASSERT_NE(progress, nullptr);
        const int rounds = test::SweepCount(60, 5);
        auto program = [&]() -> std::string {
            std::string problems;
            for (int r = 0; r < rounds; ++r) {
                const int before = progress->completed;
                TAutosaveXml a(remote);
                const int found = SavedCount(a);
                if (found < before)
                    problems += "opened " + std::to_string(found) + " after save " + std::to_string(before) + "; ";
                std::lock_guard<test::SharedMutex> hold(progress->saving);
                const int n = ++progress->next;
                SaveCount(a, n);
                progress->completed = n;
            }
            return problems;
        };
        EXPECT_EQ(test::RunPrograms(std::vector<std::function<std::string()>>(programs, program)), "");
        auto c = Make();
        EXPECT_EQ(SavedCount(*c), progress->next.load());
        EXPECT_FALSE(fs::exists(remote + ".damaged"));
        ExpectOnlyTheFileAndItsBackups(tmp / "pref");
    }
}

// A program killed at any moment of its save leaves the file whole: the next start finds the
// last finished save or the one under way, never damage and never an older backup.
TEST_F(AutosaveTest, SaverKilledAtRandomMomentsLeavesTheLatestSaveWhole) {
    ProviderScope provider;
    auto* progress = test::SharedBlock<SaveProgress>();
    ASSERT_NE(progress, nullptr);
    std::mt19937 rng(78);
    const int kills = test::SweepCount(40, 10);
    for (int k = 0; k < kills; ++k) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            TAutosaveXml a(remote);
            for (;;) {
                const int n = progress->completed + 1;
                progress->next = n;  // under way
                SaveCount(a, n);
                progress->completed = n;
            }
        }
        ::usleep(2000 + rng() % 30000);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        auto c = Make();
        const int found = SavedCount(*c);
        EXPECT_TRUE(found == progress->completed || found == progress->next) << found;
        EXPECT_FALSE(fs::exists(remote + ".damaged"));
    }
    // Whatever the killed savers left beside the file is bounded and never mistaken for it.
    EXPECT_LE(std::distance(fs::directory_iterator(tmp / "pref"), fs::directory_iterator{}), 4 + kills);
}

// A master that this user may not read, or that is not a regular file, is no damage: the start is
// neither kept waiting nor does it put a backup in its place, and a save leaves it alone.
TEST_F(AutosaveTest, UnreadableOrSpecialMasterIsLeftAlone) {
    ProviderScope provider;
    const std::string backup = "<AUTOSAVE><fm WIDTH=\"3\"/></AUTOSAVE>";
    tmp.Write("pref/AUTOSAVE.XML.bak", backup);
    auto startAndSave = [&]() -> std::string {
        TAutosaveXml a(remote);
        std::string problems;
        if (a.DocumentNode()->ChildCount() != 0) problems += "a backup was loaded; ";
        a.DocumentNode()->AddChild("x");
        a.Save();
        return problems;
    };
    ASSERT_EQ(::mkfifo(remote.c_str(), 0666), 0);
    EXPECT_EQ(test::RunPrograms({startAndSave}, std::chrono::seconds(30)), "");
    struct stat st {};
    ASSERT_EQ(::lstat(remote.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    // Another user's master that this one may not read.
    fs::remove(remote);
    tmp.Write("pref/AUTOSAVE.XML", "<AUTOSAVE><mine/></AUTOSAVE>");
    ::chmod(remote.c_str(), 0600);
    fs::create_directories(tmp / "data");
    for (const auto& d : {tmp.Path(), tmp / "pref", tmp / "data"}) ::chmod(d.c_str(), 0777);
    EXPECT_EQ(test::AsNobody(startAndSave, std::chrono::seconds(30)), "");
    EXPECT_EQ(tmp.Read("pref/AUTOSAVE.XML"), "<AUTOSAVE><mine/></AUTOSAVE>");
    EXPECT_EQ(tmp.Read("pref/AUTOSAVE.XML.bak"), backup);
    EXPECT_FALSE(fs::exists(remote + ".damaged"));
}

}  // namespace
}  // namespace quor
