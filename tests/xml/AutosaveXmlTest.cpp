#include "xml/AutosaveXml.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>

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

// ---- a master that was not read, a full local disk --------------------------------------------

// 50 form placements and one "don't ask again" answer.
constexpr int kSettings = 51;

void AddSettings(TQuorXMLNode* root) {
    for (int i = 0; i < kSettings - 1; ++i)
        root->GetElementByTagNameorCreate("fm" + std::to_string(i))->SetIntAttribute("WIDTH", 100 + i);
    root->GetElementByTagNameorCreate("DontShowMessageDlg")
        ->GetElementByTagNameorCreate("Q1")
        ->SetBoolAttribute("DontShowAgain", true);
}

int CountSettings(TQuorXMLNode* root) {
    int n = 0;
    for (int i = 0; i < kSettings - 1; ++i) {
        TQuorXMLNode* fm = root->GetElementByTagName("fm" + std::to_string(i));
        n += fm && fm->GetIntAttribute("WIDTH") == 100 + i;
    }
    TQuorXMLNode* dlg = root->GetElementByTagName("DontShowMessageDlg");
    TQuorXMLNode* q = dlg ? dlg->GetElementByTagName("Q1") : nullptr;
    return n + (q && q->GetBoolAttribute("DontShowAgain"));
}

// The settings as they stand in a file of the preference folder (0 when it is not there).
int CountSettingsIn(const std::string& file) {
    TQuorXMLNeu x("", "AUTOSAVE", "UTF-16", nullptr);
    os::TMemoryStream m;
    std::string bytes;
    uint32_t error = 0;
    if (!ReadWholeFileNet(file, bytes, error)) return 0;
    m.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    return x.LoadFromStream(m, true) && x.DocumentNode() ? CountSettings(x.DocumentNode()) : 0;
}

void SaveSettings(const std::string& remote) {
    TAutosaveXml a(remote);
    AddSettings(a.DocumentNode());
    a.Save();
}

std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
    return out;
}

// A provider whose reading fails in the given way; writing goes to the file.
class FailingReadProvider : public TFileSettingsResourceProvider {
public:
    static inline bool garbage = false;
    using TFileSettingsResourceProvider::OpenStream;
    std::unique_ptr<os::TStream> OpenStream(const std::string&, TSettingsResourceModes) override {
        if (!garbage) return nullptr;
        auto m = std::make_unique<os::TMemoryStream>();
        m->WriteBuffer("<AUTOSAVE><cut", 14);
        return m;
    }
};

// Whatever kept the master's content from the document, a save never puts that document in the
// master's place nor rotates its backups: the settings stay in the file for the next start.
TEST_F(AutosaveTest, WhatWasNotReadIsNeverSavedOverTheFile) {
    struct Case {
        const char* name;
        std::function<void()> arrange;  // before the open
        std::function<void()> provide;  // registers the provider of the save
    };
    auto fileProvider = [] {
        TQuorDIContainer::Instance().RegisterComponent<TFileSettingsResourceProvider>().Implements<ISettingsResourceProvider>();
    };
    auto failingProvider = [](bool garbage) {
        return [garbage] {
            FailingReadProvider::garbage = garbage;
            TQuorDIContainer::Instance().RegisterComponent<FailingReadProvider>().Implements<ISettingsResourceProvider>();
        };
    };
    const Case cases[] = {
        {"no provider at the open, one at the save", [] {}, fileProvider},
        {"provider gives no stream", failingProvider(false), [] {}},
        {"provider gives no document", failingProvider(true), [] {}},
        {"damaged master, backup not readable",
         [&] {
             tmp.Write("pref/AUTOSAVE.XML", "<AUTOSAVE><cut");
             fs::create_directories(remote + ".bak");
         },
         fileProvider},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(tmp / "pref");
        fs::create_directories(tmp / "pref");
        {
            ProviderScope provider;
            SaveSettings(remote);
        }
        c.arrange();
        const std::string before = tmp.Read("pref/AUTOSAVE.XML");
        std::set<std::string> namesBefore;
        {
            auto a = Make();
            a->DocumentNode()->AddChild("x");
            namesBefore = Names(tmp / "pref");  // what the open kept is there before the saves
            c.provide();
            a->Save();
            a->Save();
            TQuorDIContainer::Instance().UnregisterInterface<ISettingsResourceProvider>();
        }
        EXPECT_TRUE(tmp.Read("pref/AUTOSAVE.XML") == before) << "the file was written";
        EXPECT_EQ(Names(tmp / "pref"), namesBefore);
        EXPECT_FALSE(fs::exists(fs::path(local)));
    }
}

// A small tmpfs of its own, in a private mount namespace of a forked program that runs body
// there; "skip" where the kernel does not allow it.
std::string OnASmallDisk(const fs::path& mnt, const std::function<std::string()>& body) {
    return test::RunPrograms({[&]() -> std::string {
        if (::unshare(CLONE_NEWNS) != 0) return "skip";
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
        fs::create_directories(mnt);
        if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=4m") != 0) return "skip";
        fs::create_directories(mnt / "pref");
        setenv("XDG_DATA_HOME", (mnt / "data").c_str(), 1);
        ProviderScope provider;
        return body();
    }});
}

// Fills the disk to its last byte.
void FillDisk(const fs::path& filler) {
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {}
    while (::write(fd, block.data(), 1) > 0) {}
    ::close(fd);
}

// A program that starts while its local disk is full keeps the user's settings: it loads what it
// read from the master, and the saves made once there is space again keep them, in the master and
// in every backup.
TEST_F(AutosaveTest, OpenedOnAFullLocalDiskKeepsTheSettings) {
    const fs::path mnt = tmp / "disk";
    const std::string answer = OnASmallDisk(mnt, [&]() -> std::string {
        const std::string master = (mnt / "pref" / "AUTOSAVE.XML").string();
        SaveSettings(master);
        FillDisk(mnt / "filler");
        TAutosaveXml a(master);
        std::string problems;
        if (const int n = CountSettings(a.DocumentNode()); n != kSettings)
            problems += "opened with " + std::to_string(n) + " settings; ";
        a.Save();  // still full: nothing changes
        fs::remove(mnt / "filler");
        for (int i = 0; i < 3; ++i) {
            a.DocumentNode()->GetElementByTagNameorCreate("count")->SetIntAttribute("n", i);
            a.Save();
        }
        for (const char* ext : {"", ".bak", ".bk1", ".bk2"})
            if (const int n = CountSettingsIn(master + ext); n != kSettings)
                problems += std::string("AUTOSAVE.XML") + ext + " holds " + std::to_string(n) + " settings; ";
        return problems;
    });
    if (answer == "program 0: skip\n") GTEST_SKIP() << "no private mount namespace for a tmpfs here";
    EXPECT_EQ(answer, "");
}

// Three programs start while the local disk they share is full, then save again and again as
// their windows change; the user frees space meanwhile and the programs are killed at random
// moments. After each round a new program finds every setting.
TEST_F(AutosaveTest, ProgramsStartedOnAFullDiskKilledAtRandomKeepTheSettings) {
    const fs::path mnt = tmp / "disk";
    const std::string answer = OnASmallDisk(mnt, [&]() -> std::string {
        const std::string master = (mnt / "pref" / "AUTOSAVE.XML").string();
        SaveSettings(master);
        std::mt19937 rng(105);
        struct Steps {
            std::atomic<int> done[3];  // the open, then each save
        };
        auto* steps = test::SharedBlock<Steps>();
        if (!steps) return "no shared memory";
        // Until every program has made `more` further steps (bounded).
        auto waitForSteps = [&](int more) {
            int from[3];
            for (int p = 0; p < 3; ++p) from[p] = steps->done[p];
            for (int t = 0; t < 20000; ++t) {
                bool all = true;
                for (int p = 0; p < 3; ++p) all = all && steps->done[p] >= from[p] + more;
                if (all) return;
                ::usleep(500);
            }
        };
        const int rounds = test::SweepCount(50, 4);
        int missing = 0;
        for (int r = 0; r < rounds; ++r) {
            FillDisk(mnt / "filler");
            std::vector<pid_t> programs;
            for (int p = 0; p < 3; ++p) {
                const pid_t pid = ::fork();
                if (pid == 0) {
                    TAutosaveXml a(master);
                    a.DocumentNode();
                    ++steps->done[p];
                    for (int n = 0;; ++n) {
                        a.DocumentNode()->GetElementByTagNameorCreate("count")->SetIntAttribute("n", n);
                        ::usleep(2000 + n % 3 * 1000);
                        a.Save();
                        ++steps->done[p];
                    }
                }
                if (pid > 0) programs.push_back(pid);
            }
            waitForSteps(1 + rng() % 3);
            fs::remove(mnt / "filler");  // the user frees space
            waitForSteps(2);             // each program has saved since
            ::usleep(rng() % 10000);
            for (pid_t pid : programs) ::kill(pid, SIGKILL);
            for (pid_t pid : programs) ::waitpid(pid, nullptr, 0);
            // What killed programs left in the local folder goes as the user clears it.
            std::error_code ec;
            fs::remove_all(mnt / "data", ec);
            TAutosaveXml check(master);
            if (CountSettings(check.DocumentNode()) != kSettings) {
                ++missing;
                SaveSettings(master);
            }
        }
        return missing ? "settings missing after " + std::to_string(missing) + " of " + std::to_string(rounds) +
                             " rounds"
                       : "";
    });
    if (answer == "program 0: skip\n") GTEST_SKIP() << "no private mount namespace for a tmpfs here";
    EXPECT_EQ(answer, "");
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
    EXPECT_EQ(test::RunPrograms({startAndSave}), "");
    struct stat st {};
    ASSERT_EQ(::lstat(remote.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    // Another user's master that this one may not read.
    fs::remove(remote);
    tmp.Write("pref/AUTOSAVE.XML", "<AUTOSAVE><mine/></AUTOSAVE>");
    ::chmod(remote.c_str(), 0600);
    fs::create_directories(tmp / "data");
    for (const auto& d : {tmp.Path(), tmp / "pref", tmp / "data"}) ::chmod(d.c_str(), 0777);
    EXPECT_EQ(test::AsNobody(startAndSave), "");
    EXPECT_EQ(tmp.Read("pref/AUTOSAVE.XML"), "<AUTOSAVE><mine/></AUTOSAVE>");
    EXPECT_EQ(tmp.Read("pref/AUTOSAVE.XML.bak"), backup);
    EXPECT_FALSE(fs::exists(remote + ".damaged"));
}

}  // namespace
}  // namespace quor
