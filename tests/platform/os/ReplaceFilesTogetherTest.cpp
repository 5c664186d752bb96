#include "platform/os/AtomicFile.h"
#include "platform/os/WinError.h"
#include "support/AsNobody.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quor::os {
namespace {

namespace fs = std::filesystem;
using quor::test::TempDir;

const char* const kTargets[] = {"a.dat", "b.dat", "c.dat"};

// Old files a, b and c (those in `absent` left out) and their finished new files beside them.
std::vector<TFileReplacement> ThreeFiles(const TempDir& d, const std::string& absent = {}) {
    std::vector<TFileReplacement> files;
    for (const char* t : kTargets) {
        if (absent.find(t[0]) == std::string::npos) d.Write(t, std::string("old ") + t + std::string(5000, 'o'));
        files.push_back({d.Write(std::string(t) + ".new", std::string("new ") + t).string(), (d / t).string()});
    }
    return files;
}

// How the file system lets old files be kept and records be placed: a second name; old files
// moved aside; neither a second name nor a no-replace rename, as FAT and exFAT through FUSE.
enum TKeeping { kByLink, kMovedAside, kNoPlacingRename };

class KeepOldFiles : public testing::TestWithParam<int> {
protected:
    void SetUp() override {
        SetKeepOldFilesByLinkForTests(GetParam() == kByLink);
        SetNoPlacingRenameForTests(GetParam() == kNoPlacingRename);
    }
    void TearDown() override {
        SetKeepOldFilesByLinkForTests(true);
        SetNoPlacingRenameForTests(false);
        SetFileSwitchStepHookForTests({});
    }
};

// Runs `body` in a forked child that ends itself (exit code 42) just before its `killAt`-th switch
// step; 0 when the body went through, 1 when it failed.
int RunKilledBeforeStep(int killAt, const std::function<bool()>& body) {
    pid_t pid = ::fork();
    if (pid == 0) {
        int n = 0;
        SetFileSwitchStepHookForTests([&](std::string_view, size_t) {
            if (++n == killAt) ::_exit(42);
            return true;
        });
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// What a reader finds: "old" when every target holds its old file (a target that had none is
// missing), "new" when every one holds its new file, else what each holds.
std::string SetState(const TempDir& d, const std::string& absent) {
    bool allOld = true, allNew = true;
    std::string each;
    for (const char* t : kTargets) {
        const bool present = fs::exists(d / t);
        const std::string content = present ? d.Read(t) : "(missing)";
        allNew = allNew && content == std::string("new ") + t;
        allOld = allOld && (absent.find(t[0]) != std::string::npos ? !present
                                                                    : content == std::string("old ") + t + std::string(5000, 'o'));
        each += std::string(t) + "=" + content.substr(0, 8) + " ";
    }
    return allOld ? "old" : allNew ? "new" : each;
}

std::vector<std::string> HiddenNames(const TempDir& d) {
    std::vector<std::string> hidden;
    for (const auto& n : d.Names())
        if (n[0] == '.') hidden.push_back(n);
    return hidden;
}

INSTANTIATE_TEST_SUITE_P(Switch, KeepOldFiles, testing::Values(kByLink, kMovedAside, kNoPlacingRename),
                         [](const testing::TestParamInfo<int>& p) {
                             return p.param == kByLink ? "ByLink" : p.param == kMovedAside ? "MovedAside" : "NoPlacingRename";
                         });

TEST_P(KeepOldFiles, AllNewOnSuccessWithNothingLeftBeside) {
    TempDir d;
    auto files = ThreeFiles(d, "b");  // b is new
    std::string failed = "untouched";
    ASSERT_TRUE(ReplaceFilesTogether(files, &failed));
    EXPECT_EQ(failed, "untouched");
    for (const char* t : kTargets) EXPECT_EQ(d.Read(t), std::string("new ") + t);
    EXPECT_EQ(d.Names(), (std::vector<std::string>{"a.dat", "b.dat", "c.dat"}));
}

// A step that fails, first, in the middle or last, leaves every target old (a target that did not
// exist stays missing) and removes the new files; mended, the same switch goes through.
TEST_P(KeepOldFiles, AFailingStepLeavesEveryTargetOldAndCanBeTriedAgain) {
    struct Case {
        const char* name;
        std::string absent;  // targets without an old file
        std::function<void(const TempDir&)> spoil, mend;
        size_t failing;
        uint32_t error;
    };
    auto readOnly = [](const char* t) { return [t](const TempDir& d) { ::chmod((d / t).c_str(), 0444); }; };
    auto writable = [](const char* t) { return [t](const TempDir& d) { ::chmod((d / t).c_str(), 0644); }; };
    const Case cases[] = {
        {"first target read-only", "", readOnly("a.dat"), writable("a.dat"), 0, ERROR_ACCESS_DENIED},
        {"last target read-only", "", readOnly("c.dat"), writable("c.dat"), 2, ERROR_ACCESS_DENIED},
        {"new first target, last read-only", "a", readOnly("c.dat"), writable("c.dat"), 2, ERROR_ACCESS_DENIED},
        {"middle target a folder", "b",
         [](const TempDir& d) { d.Write("b.dat/inside.txt", "kept"); },
         [](const TempDir& d) { fs::remove_all(d / "b.dat"); }, 1, ERROR_ACCESS_DENIED},
        {"last new file missing", "", [](const TempDir& d) { fs::remove(d / "c.dat.new"); }, [](const TempDir&) {}, 2,
         ERROR_FILE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        auto files = ThreeFiles(d, c.absent);
        c.spoil(d);
        std::vector<std::string> before;
        for (const auto& n : d.Names())
            if (n.size() < 4 || n.substr(n.size() - 4) != ".new") before.push_back(n);
        std::vector<std::string> old;
        for (const char* t : kTargets) old.push_back(fs::is_regular_file(d / t) ? d.Read(t) : "");

        std::string failed;
        EXPECT_FALSE(ReplaceFilesTogether(files, &failed));
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(failed, files[c.failing].Target);
        for (size_t i = 0; i < 3; ++i) {
            if (fs::is_regular_file(d / kTargets[i])) {
                EXPECT_EQ(d.Read(kTargets[i]), old[i]) << kTargets[i];
            }
        }
        EXPECT_EQ(d.Names(), before);  // the new files gone, no kept copy left, no new target made
        if (fs::is_directory(d / "b.dat")) {
            EXPECT_EQ(d.Read("b.dat/inside.txt"), "kept");
        }

        c.mend(d);
        files = ThreeFiles(d, "abc");  // new files only; the old ones stay as they are
        ASSERT_TRUE(ReplaceFilesTogether(files, &failed));
        for (const char* t : kTargets) EXPECT_EQ(d.Read(t), std::string("new ") + t);
        EXPECT_EQ(d.Names(), (std::vector<std::string>{"a.dat", "b.dat", "c.dat"}));
    }
}

// Another process holds the second file open without delete sharing: the first file, already
// switched, gets its old content back; once the other process lets go, the switch goes through.
TEST_P(KeepOldFiles, FileHeldOpenByAnotherProcessPutsTheFirstOneBack) {
    TempDir d;
    auto files = ThreeFiles(d);
    const std::string oldA = d.Read("a.dat"), oldB = d.Read("b.dat");
    int held[2], release[2];
    ASSERT_EQ(::pipe(held), 0);
    ASSERT_EQ(::pipe(release), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        FileHandle h = CreateFile((d / "b.dat").string(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
        char c = h == INVALID_HANDLE_VALUE ? 'x' : 'h';
        if (::write(held[1], &c, 1) != 1) ::_exit(2);
        if (::read(release[0], &c, 1) != 1) ::_exit(3);
        CloseHandle(h);
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(held[0], &c, 1), 1);
    ASSERT_EQ(c, 'h');

    std::string failed;
    EXPECT_FALSE(ReplaceFilesTogether(files, &failed));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(failed, files[1].Target);
    EXPECT_EQ(d.Read("a.dat"), oldA);
    EXPECT_EQ(d.Read("b.dat"), oldB);
    EXPECT_EQ(d.Names(), (std::vector<std::string>{"a.dat", "b.dat", "c.dat"}));

    ASSERT_EQ(::write(release[1], "r", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : {held[0], held[1], release[0], release[1]}) ::close(fd);

    files = ThreeFiles(d, "abc");
    ASSERT_TRUE(ReplaceFilesTogether(files));
    for (const char* t : kTargets) EXPECT_EQ(d.Read(t), std::string("new ") + t);
}

// Settles what a cut-off switch left, as readers of the set do: the next open of one file (the
// switch was not cut off where its first file's record stands alone, or the settling where only
// that record is left to remove; such a record is settled by the next open of that file), then
// opens of the others. Every open finds every file old or every file new, and at the end nothing
// is left beside them.
void ExpectSettledByTheNextOpens(const TempDir& d, const std::vector<TFileReplacement>& files, size_t first,
                                 const std::string& absent) {
    for (size_t k = 0; k < files.size(); ++k) {
        ASSERT_TRUE(FinishFileSwitch(files[(first + k) % files.size()].Target));
        const std::string state = SetState(d, absent);
        EXPECT_TRUE(state == "old" || state == "new") << state;
    }
    EXPECT_EQ(HiddenNames(d), std::vector<std::string>{});
    if (SetState(d, absent) == "new") {
        for (const auto& f : files) EXPECT_FALSE(fs::exists(f.NewFile)) << f.NewFile;
    }
}

// The switch ends itself before each of its steps in turn; the next open of one of the files (each
// time another one) finds every file old or every file new, none missing, and the set switches
// again.
TEST_P(KeepOldFiles, KilledAtAnyStepTheNextOpenFindsAllOldOrAllNew) {
    bool sawHalfSwitched = false, sawMissingTarget = false;
    for (const std::string absent : {"", "b"}) {
        for (int kill = 1;; ++kill) {
            SCOPED_TRACE("b new: " + std::to_string(!absent.empty()) + ", ended before step " + std::to_string(kill));
            TempDir d;
            auto files = ThreeFiles(d, absent);
            const int rc = RunKilledBeforeStep(kill, [&] { return ReplaceFilesTogether(files); });
            ASSERT_TRUE(rc == 0 || rc == 42) << rc;
            if (rc == 0) {
                EXPECT_EQ(SetState(d, absent), "new");
                break;
            }
            const std::string cut = SetState(d, absent);
            sawHalfSwitched = sawHalfSwitched || (cut != "old" && cut != "new");
            sawMissingTarget = sawMissingTarget || (absent.empty() && cut.find("(missing") != std::string::npos);
            ExpectSettledByTheNextOpens(d, files, static_cast<size_t>(kill) % 3, absent);
            files = ThreeFiles(d, "abc");
            ASSERT_TRUE(ReplaceFilesTogether(files));
            EXPECT_EQ(SetState(d, ""), "new");
        }
    }
    EXPECT_TRUE(sawHalfSwitched);
    EXPECT_EQ(sawMissingTarget, GetParam() != kByLink);  // moved aside, an old file leaves its name for a while
}

// A switch cut off at any step, then its folder copied elsewhere before anyone opens a file (a
// backup restored, the data moved to a new server; new inodes and times) while the original is
// settled: the copy settles its own files, all old or all new, and nothing is left beside them.
TEST_P(KeepOldFiles, KilledAtAnyStepACopyOfTheFolderIsSettledOnItsOwn) {
    bool sawHalfSwitched = false;
    for (int kill = 1;; ++kill) {
        SCOPED_TRACE("ended before step " + std::to_string(kill));
        TempDir d, elsewhere;
        auto files = ThreeFiles(d);
        const int rc = RunKilledBeforeStep(kill, [&] { return ReplaceFilesTogether(files); });
        ASSERT_TRUE(rc == 0 || rc == 42) << rc;
        if (rc == 0) break;
        const fs::path copy = elsewhere / "copy";
        fs::copy(d.Path(), copy, fs::copy_options::recursive);
        const std::string cut = SetState(d, "");
        sawHalfSwitched = sawHalfSwitched || (cut != "old" && cut != "new");
        ASSERT_TRUE(FinishFileSwitch(files[0].Target));  // the original goes first
        for (const char* t : kTargets) fs::remove(d / t);  // and is gone
        for (const char* t : {"b.dat", "a.dat", "c.dat"}) ASSERT_TRUE(FinishFileSwitch((copy / t).string())) << t;
        std::string state;
        bool allOld = true, allNew = true;
        for (const char* t : kTargets) {
            std::string content;
            std::ifstream in(copy / t, std::ios::binary);
            std::getline(in, content, '\0');
            allNew = allNew && content == std::string("new ") + t;
            allOld = allOld && content == std::string("old ") + t + std::string(5000, 'o');
            state += std::string(t) + "=" + content.substr(0, 8) + " ";
        }
        EXPECT_TRUE(allOld || allNew) << state;
        for (const auto& e : fs::directory_iterator(copy))
            EXPECT_NE(e.path().filename().string()[0], '.') << e.path().filename();
    }
    EXPECT_TRUE(sawHalfSwitched);
}

// A settling of a half switched set that is cut off in turn, at any of its steps, is settled by
// the next open after it.
TEST_P(KeepOldFiles, SettlingKilledAtAnyStepIsSettledByTheNextOpen) {
    int halfSwitched = 0;
    for (int kill = 1;; ++kill) {
        bool cutHalf = false;
        for (int settleKill = 1;; ++settleKill) {
            SCOPED_TRACE("switch ended before step " + std::to_string(kill) + ", settling before step " +
                         std::to_string(settleKill));
            TempDir d;
            auto files = ThreeFiles(d);
            const int rc = RunKilledBeforeStep(kill, [&] { return ReplaceFilesTogether(files); });
            ASSERT_TRUE(rc == 0 || rc == 42) << rc;
            const std::string cut = SetState(d, "");
            if (rc == 0 || cut == "old" || cut == "new") break;
            cutHalf = true;
            const int settled = RunKilledBeforeStep(settleKill, [&] { return FinishFileSwitch(files[1].Target); });
            ASSERT_TRUE(settled == 0 || settled == 42) << settled;
            ExpectSettledByTheNextOpens(d, files, 2, "");
            if (settled == 0) break;
        }
        if (cutHalf) ++halfSwitched;
        if (!cutHalf && halfSwitched > 0) break;  // past the renames
    }
    EXPECT_GT(halfSwitched, 2);
}

// The third file cannot be switched, and putting the first one back fails too (a network error):
// the call fails, and the next open of any file of the set, or the next switch, puts the set back
// together before it goes on.
TEST_P(KeepOldFiles, AFailedPutBackIsUndoneByTheNextOpenOrSwitch) {
    for (const bool nextIsSwitch : {false, true}) {
        SCOPED_TRACE(nextIsSwitch ? "next: a switch" : "next: an open");
        TempDir d;
        auto files = ThreeFiles(d);
        SetFileSwitchStepHookForTests([](std::string_view step, size_t i) {
            return !((step == "move" && i == 2) || (step == "put back" && i == 0));
        });
        std::string failed;
        EXPECT_FALSE(ReplaceFilesTogether(files, &failed));
        EXPECT_EQ(failed, files[2].Target);
        EXPECT_NE(GetLastError(), ERROR_SUCCESS);
        SetFileSwitchStepHookForTests({});
        ASSERT_EQ(d.Read("a.dat"), "new a.dat");  // the half switched set the fault leaves
        for (const auto& f : files) fs::remove(f.NewFile);  // as a caller cleans up after a failure

        if (nextIsSwitch) {
            files = ThreeFiles(d, "abc");
            ASSERT_TRUE(ReplaceFilesTogether(files));
            EXPECT_EQ(SetState(d, ""), "new");
        } else {
            ASSERT_TRUE(FinishFileSwitch(files[1].Target));
            EXPECT_EQ(SetState(d, ""), "old");
        }
        EXPECT_EQ(d.Names(), (std::vector<std::string>{"a.dat", "b.dat", "c.dat"}));
    }
}

// A target reached through a symbolic link has the file it points to switched, and the link
// stays; every switched file keeps its old permissions, a new one gets the umask's.
TEST_P(KeepOldFiles, LinksStayAndPermissionsAreKept) {
    const mode_t mask = ::umask(022);
    TempDir d;
    d.Write("real/a.dat", "old a");
    fs::create_symlink("real/a.dat", d / "a.dat");
    d.Write("b.dat", "old b");
    ::chmod((d / "real/a.dat").c_str(), 0640);
    ::chmod((d / "b.dat").c_str(), 0604);
    std::vector<TFileReplacement> files;
    for (const char* t : kTargets) files.push_back({d.Write(std::string(t) + ".new", std::string("new ") + t).string(), (d / t).string()});
    ASSERT_TRUE(ReplaceFilesTogether(files));
    EXPECT_TRUE(fs::is_symlink(d / "a.dat"));
    EXPECT_EQ(d.Read("real/a.dat"), "new a.dat");
    EXPECT_EQ(d.Read("b.dat"), "new b.dat");
    struct stat st {};
    ASSERT_EQ(::stat((d / "real/a.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    ASSERT_EQ(::stat((d / "b.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    ASSERT_EQ(::stat((d / "c.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ::umask(mask);
    EXPECT_EQ(d.Names(), (std::vector<std::string>{"a.dat", "b.dat", "c.dat", "real"}));
    EXPECT_EQ(std::distance(fs::directory_iterator(d / "real"), fs::directory_iterator{}), 1);  // no kept copy
}

// Whether some process waits for a file lock on the inode `ino` (/proc/locks marks waiters "->").
bool SomeoneWaitsForLockOn(ino_t ino) {
    std::ifstream locks("/proc/locks");
    const std::string tail = ":" + std::to_string(ino) + " ";
    for (std::string line; std::getline(locks, line);)
        if (line.find("->") != std::string::npos && line.find(tail) != std::string::npos) return true;
    return false;
}

// A switch of the files by another process, held before it moves the second file until resumed.
class PausedSwitch {
public:
    explicit PausedSwitch(const std::vector<TFileReplacement>& files) {
        if (::pipe(paused_) != 0 || ::pipe(resume_) != 0) return;
        pid_ = ::fork();
        if (pid_ != 0) return;
        SetFileSwitchStepHookForTests([&](std::string_view step, size_t i) {
            if (step == "move" && i == 1) {
                char c = 'p';
                if (::write(paused_[1], &c, 1) != 1 || ::read(resume_[0], &c, 1) != 1) ::_exit(3);
            }
            return true;
        });
        ::_exit(ReplaceFilesTogether(files) ? 0 : 1);
    }
    ~PausedSwitch() {
        if (pid_ > 0) Kill(), Wait();
        for (int fd : {paused_[0], paused_[1], resume_[0], resume_[1]})
            if (fd >= 0) ::close(fd);
    }
    PausedSwitch(const PausedSwitch&) = delete;
    PausedSwitch& operator=(const PausedSwitch&) = delete;

    bool Paused() {
        char c = 0;
        return pid_ > 0 && ::read(paused_[0], &c, 1) == 1;
    }
    bool Resume() { return ::write(resume_[1], "r", 1) == 1; }
    void Kill() { ::kill(pid_, SIGKILL); }
    // The switcher's exit code, 128 + the signal that ended it; -1 when there is none to wait for.
    int Wait() {
        int status = 0;
        const bool ended = pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_;
        pid_ = -1;
        if (!ended) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    int paused_[2] = {-1, -1}, resume_[2] = {-1, -1};
    pid_t pid_ = -1;
};

// An open of the set while another process switches it waits for the switch to end, and does not
// settle a switch that is still under way.
TEST_P(KeepOldFiles, AnOpenDuringASwitchWaitsForIt) {
    TempDir d;
    auto files = ThreeFiles(d);
    PausedSwitch other(files);
    ASSERT_TRUE(other.Paused());
    struct stat record {};
    ASSERT_EQ(::stat((d / ".a.dat.change").c_str(), &record), 0);

    bool settled = false;
    std::thread reader([&] { settled = FinishFileSwitch(files[2].Target); });
    for (int i = 0; i < 200000 && !SomeoneWaitsForLockOn(record.st_ino); ++i) std::this_thread::yield();
    EXPECT_TRUE(SomeoneWaitsForLockOn(record.st_ino));
    ASSERT_TRUE(other.Resume());
    reader.join();
    EXPECT_EQ(other.Wait(), 0);
    EXPECT_TRUE(settled);
    EXPECT_EQ(SetState(d, ""), "new");
    EXPECT_EQ(d.Names(), (std::vector<std::string>{"a.dat", "b.dat", "c.dat"}));
}

// A user who may read but not write the folder waits for a switch under way and then reads the
// new set; a switch cut off by a killed program it cannot settle, and it says so instead of
// letting the set be read half switched. The next settling by the owner puts the set right.
TEST_P(KeepOldFiles, AReaderWithoutWriteAccessWaitsForASwitchAndNeverReadsACutOne) {
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "switcher killed" : "switcher goes on");
        TempDir d;
        fs::permissions(d.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
        auto files = ThreeFiles(d);
        PausedSwitch other(files);
        ASSERT_TRUE(other.Paused());
        std::string seen;
        std::thread reader([&] {
            seen = quor::test::AsNobody([&]() -> std::string {
                if (!FinishFileSwitch(files[2].Target))
                    return GetLastError() == ERROR_ACCESS_DENIED ? "refused" : "failed otherwise";
                return SetState(d, "");
            });
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the reader waits for the switch
        if (killed)
            other.Kill();
        else
            ASSERT_TRUE(other.Resume());
        ASSERT_NE(other.Wait(), -1);
        reader.join();
        EXPECT_EQ(seen, killed ? "refused" : "new");
        EXPECT_TRUE(FinishFileSwitch(files[0].Target));
        const std::string after = SetState(d, "");
        EXPECT_TRUE(after == "old" || after == "new") << after;
        EXPECT_EQ(d.Names(), (std::vector<std::string>{"a.dat", "b.dat", "c.dat"}));
    }
}

// A record that does not read (empty, cut short, damaged) never blocks the files: it is set aside
// and kept, and the next switch of the set goes through.
TEST_P(KeepOldFiles, AnEmptyOrDamagedRecordIsSetAsideAndNeverBlocks) {
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"garbage", "garbage"},
        {"cut short", "F\n13:file switch 1\n1:1\n1:0\n"},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        TempDir d;
        auto files = ThreeFiles(d);
        d.Write(".a.dat.change", bytes);
        EXPECT_TRUE(FinishFileSwitch(files[0].Target));
        EXPECT_EQ(SetState(d, ""), "old");
        d.Write(".b.dat.change", bytes);
        ASSERT_TRUE(ReplaceFilesTogether(files)) << GetLastError();
        EXPECT_EQ(SetState(d, ""), "new");
        int aside = 0;
        for (const std::string& n : HiddenNames(d)) aside += n.find(".aside") != std::string::npos;
        EXPECT_EQ(aside, 2) << "both records kept aside";
    }
}

// Records of other kinds beside a file of the set: one whose kind is cut short or known to nobody
// (bytes 5 to 8 changed) is set aside and the switch goes through; one of a known kind that this
// program has no settler for stays, and the switch is refused naming it, with every file old.
TEST_P(KeepOldFiles, RecordsOfOtherKindsAreSettledSetAsideOrRefuseTheSwitch) {
    const std::string sortRecord = std::string(kSortChangeKind) + std::string(56, '\x01');
    struct Case {
        const char* name;
        std::string bytes;
        bool settles;
    };
    const Case cases[] = {
        {"kind cut to 4 bytes", "QCHG", true},
        {"kind cut to 7 bytes", sortRecord.substr(0, 7), true},
        {"kind bytes 5 to 8 changed", "QCHGXXXX" + sortRecord.substr(8), true},
        {"a sort's record, no settler here", sortRecord, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        auto files = ThreeFiles(d);
        d.Write(".b.dat.change", c.bytes);
        std::string failed;
        EXPECT_EQ(ReplaceFilesTogether(files, &failed), c.settles);
        EXPECT_EQ(SetState(d, ""), c.settles ? "new" : "old");
        int aside = 0;
        for (const std::string& n : HiddenNames(d)) aside += n.find(".aside") != std::string::npos;
        if (c.settles) {
            EXPECT_EQ(aside, 1) << "kept aside";
        } else {
            EXPECT_EQ(GetLastError(), ERROR_BUSY);
            EXPECT_EQ(failed, files[1].Target);
            EXPECT_EQ(d.Read(".b.dat.change"), c.bytes) << "the change stands for its owner";
            EXPECT_FALSE(fs::exists(d / ".a.dat.change"));
            EXPECT_FALSE(FinishFileSwitch(files[1].Target));
        }
    }
}

// A settler registered for a kind settles its record before the switch begins.
TEST_P(KeepOldFiles, ARegisteredKindIsSettledBeforeTheSwitch) {
    const std::string kind = "QCHGTST1";
    std::vector<std::string> settled;
    RegisterChangeKind(kind, [&](const std::string& file) {
        settled.push_back(file);
        return ::unlink(ChangeRecordName(file).c_str()) == 0;
    });
    TempDir d;
    auto files = ThreeFiles(d);
    d.Write(".c.dat.change", kind + "pending");
    EXPECT_TRUE(ReplaceFilesTogether(files)) << GetLastError();
    EXPECT_EQ(SetState(d, ""), "new");
    ASSERT_EQ(settled.size(), 1u);
    EXPECT_EQ(fs::path(settled[0]).filename(), "c.dat");
    RegisterChangeKind(kind, [](const std::string&) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    });
    auto again = ThreeFiles(d);
    d.Write(".c.dat.change", kind + "pending");
    EXPECT_FALSE(ReplaceFilesTogether(again));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(SetState(d, ""), "old");
    RegisterChangeKind(kind, [](const std::string& file) { return ::unlink(ChangeRecordName(file).c_str()) == 0; });
}

// ---- change records where no name can be given without replacing --------------------------

class ChangeRecordInPlace : public testing::Test {
protected:
    void SetUp() override { SetNoPlacingRenameForTests(true); }
    void TearDown() override { SetNoPlacingRenameForTests(false); }
    TempDir d;
    std::string Guarded() const { return d.Write("f.dat", "guarded").string(); }
    std::string Record() const { return (d / ".f.dat.change").string(); }
};

// Made under its name exclusively: held by its writer while written (no one sets it aside), whole
// once written, never replacing another, and nothing left where its writer fails.
TEST_F(ChangeRecordInPlace, IsHeldWhileWrittenNeverReplacesAndLeavesNothingOnFailure) {
    const int guarded = ::open(Guarded().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(guarded, 0);
    std::string seenWhileWritten;
    ASSERT_TRUE(WriteChangeRecord(Record(), guarded, [&](int fd) {
        seenWhileWritten.clear();  // as the last call saw it
        if (::write(fd, "QCHGTEST", 8) != 8) return false;
        const int other = ::open(Record().c_str(), O_RDONLY | O_CLOEXEC);
        if (other >= 0) {
            seenWhileWritten += ::flock(other, LOCK_SH | LOCK_NB) == 0 ? "unheld " : "held ";
            ::close(other);
        }
        seenWhileWritten += SetChangeRecordAside(Record()) ? "set aside" : std::to_string(GetLastError());
        return ::write(fd, " whole", 6) == 6;
    })) << GetLastError();
    // The first call wrote a temporary file that could not take the name; the record is made in place.
    EXPECT_EQ(seenWhileWritten, "held " + std::to_string(ERROR_BUSY));
    EXPECT_EQ(d.Read(".f.dat.change"), "QCHGTEST whole");
    EXPECT_FALSE(WriteChangeRecord(Record(), guarded, [](int fd) { return ::write(fd, "other", 5) == 5; }));
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_EQ(d.Read(".f.dat.change"), "QCHGTEST whole");
    ASSERT_TRUE(SetChangeRecordAside(Record()));
    EXPECT_FALSE(fs::exists(Record()));
    EXPECT_FALSE(WriteChangeRecord(Record(), guarded, [](int) {
        errno = ENOSPC;
        return false;
    }));
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    ::close(guarded);
    int asides = 0;
    for (const std::string& n : HiddenNames(d)) {
        EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;
        asides += n.find(".aside") != std::string::npos;
    }
    EXPECT_EQ(asides, 1);
    EXPECT_FALSE(fs::exists(Record()));
}

// A writer killed while it writes the record leaves it cut and held by nobody: it is set aside.
TEST_F(ChangeRecordInPlace, ACutRecordAKilledWriterLeftIsSetAside) {
    const std::string guardedName = Guarded(), record = Record();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int guarded = ::open(guardedName.c_str(), O_RDONLY | O_CLOEXEC);
        WriteChangeRecord(record, guarded, [&](int fd) {
            if (::write(fd, "QCHG", 4) != 4) return false;
            struct stat st {};
            if (::stat(record.c_str(), &st) == 0) ::raise(SIGKILL);  // in place: ended half way
            return ::write(fd, "TEST", 4) == 4;
        });
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(d.Read(".f.dat.change"), "QCHG");
    // The next program's look at the file: a record of a kind cut short is nobody's work.
    EXPECT_TRUE(FinishFileSwitch(guardedName)) << GetLastError();
    EXPECT_FALSE(fs::exists(record));
    EXPECT_EQ(d.Read("f.dat"), "guarded");
}

}  // namespace
}  // namespace quor::os
