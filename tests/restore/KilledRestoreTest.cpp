// A restore killed at any point of the unpack or the check never leaves a half installation under
// the target's name: the installation is made in a folder of the run's own beside the target and
// takes the target's name only once whole and checked. The next run into the same target removes
// what the killed run left (judged by its lock, never a live run's or a user's folder) and installs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "migration/TranslationResources.h"
#include "platform/zip/ZipTestSupport.h"
#include "restore/PavilexPackage.h"
#include "restore/RestoreTools.h"
#include "support/ExfatStick.h"
#include "support/TempDir.h"

namespace quor::killed_restore {
namespace {

namespace fs = std::filesystem;
using test::zip::BuildZip;
using test::zip::RawEntry;
using test::zip::Stored;

std::string T(int id) { return TTranslationResources::Find(id); }

// An installation of folders files and some larger ones, so that the unpack and the check take a
// while; its content differs from file to file.
std::vector<RawEntry> Entries(int folders, int files) {
    std::vector<RawEntry> entries = {Stored("RURADEVI.EXE", "start"), Stored("KONSTANT/", "")};
    for (int f = 0; f < folders; ++f)
        for (int i = 0; i < files; ++i) {
            std::string data(1000 + (f * 7919 + i * 104729) % 30000, '\0');
            for (size_t k = 0; k < data.size(); ++k) data[k] = static_cast<char>((k * 131 + f * 17 + i) >> 3);
            entries.push_back(Stored("STAMM/G" + std::to_string(f) + "/f" + std::to_string(i) + ".dat", data));
        }
    return entries;
}

// What is wrong with the installation at target: an entry missing or other, a start file missing,
// a name the package does not have. "" when whole.
std::string Whole(const fs::path& target, const std::vector<RawEntry>& entries) {
    std::string problems;
    std::map<std::string, bool> expected;
    for (const auto& e : entries) {
        std::string name = e.name;
        if (name.back() == '/') name.pop_back();
        for (fs::path p = name; !p.empty(); p = p.parent_path()) expected.emplace(p.string(), true);
        if (e.name.back() == '/') continue;
        std::ifstream in(target / e.name, std::ios::binary);
        if (std::string(std::istreambuf_iterator<char>(in), {}) != e.data) problems += "wrong " + e.name + "; ";
    }
    for (const char* start : {"objekte", "objekte/OBJ.DAT", "objekte/EXOBJ.DAT", "tmp", "tmp/NET40.DAT"}) {
        expected.emplace(start, true);
        if (std::error_code ec; !fs::exists(target / start, ec)) problems += std::string("no ") + start + "; ";
    }
    std::error_code ec;
    for (fs::recursive_directory_iterator it(target, ec), end; !ec && it != end; it.increment(ec))
        if (!expected.count(it->path().lexically_relative(target).string()))
            problems += "extra " + it->path().lexically_relative(target).string() + "; ";
    return problems;
}

// The names in folder, the run's own folders as "<staging>".
std::vector<std::string> NamesIn(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        names.push_back(IsStagingFolderName(name) ? "<staging>" : name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The files below the run's own folder in parent (none when there is none).
size_t FilesUnpacked(const fs::path& parent) {
    size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(parent, ec)) {
        if (!IsStagingFolderName(e.path().filename().string())) continue;
        std::error_code inner;
        for (fs::recursive_directory_iterator it(e.path(), inner), end; !inner && it != end; it.increment(inner))
            if (it->is_regular_file(inner)) ++n;
    }
    return n;
}

// Where a run is killed: at a step (the child ends itself there), once so many files are unpacked,
// or once the check has read so many bytes after the start files were made: each follows the
// run's own progress.
struct KillPoint {
    std::string what;
    std::optional<TInstallStep> step;
    size_t files = 0;
    int64_t checkRead = -1;
};

// The bytes a process has read so far (rchar of /proc/<pid>/io; "self" for this one), or -1.
int64_t BytesRead(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/io");
    std::string key;
    int64_t value = -1;
    while (in >> key >> value)
        if (key == "rchar:") return value;
    return -1;
}

// A step report of the child: the step and the bytes it had read by then.
struct StepReport {
    char step;
    int64_t read;
};

struct Killed {
    bool ended = false;       // the run ended before the kill came
    std::string seenAtKill;   // what the step reports said last
};

// Runs the install into target in a forked child that writes each step it reaches to a pipe
// ('0' + the step) and, where killAt says so for a step and its path, kills itself there. The
// child, or -1; report receives the pipe's reading end.
pid_t ForkReportingRun(const fs::path& zip, const fs::path& target, int& report,
                       const std::function<bool(TInstallStep, const std::string&)>& killAt = {}) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        TPavilexPackage installer(zip.string());
        installer.BetweenSteps = [&](TInstallStep step, const std::string& path) {
            // One write, so that a report arrives whole.
            const StepReport r{static_cast<char>('0' + static_cast<int>(step)), BytesRead("self")};
            if (::write(fds[1], &r, sizeof r) != sizeof r) {
            }
            if (killAt && killAt(step, path)) ::raise(SIGKILL);
        };
        ::_exit(installer.InstallPavilex(target.string(), nullptr).Successful ? 0 : 1);
    }
    ::close(fds[1]);
    if (child < 0) ::close(fds[0]);
    else report = fds[0];
    return child;
}

// Runs the install into target in a forked child and kills it at the point.
Killed KillRun(const fs::path& zip, const fs::path& target, const KillPoint& point) {
    int report = -1;
    const pid_t child = ForkReportingRun(zip, target, report, [&](TInstallStep step, const std::string& path) {
        return point.step == step && (step != TInstallStep::FolderMade || fs::path(path).filename() == target.filename());
    });
    if (child < 0) return {};
    Killed killed;
    const std::string pid = std::to_string(child);
    std::optional<int64_t> startFiles;  // what the child had read when the start files were made
    ::fcntl(report, F_SETFL, O_NONBLOCK);
    // Until the point is reached or the child ends (its pipe closes); no clock decides it.
    for (bool done = false; !done;) {
        StepReport buf[16];
        const ssize_t k = ::read(report, buf, sizeof buf);
        for (ssize_t i = 0; i < k / static_cast<ssize_t>(sizeof(StepReport)); ++i) {
            killed.seenAtKill = std::string(1, buf[i].step);
            if (buf[i].step == '0' + static_cast<int>(TInstallStep::StartFilesMade)) startFiles = buf[i].read;
        }
        if (k == 0) break;  // the child ended
        if (point.files && FilesUnpacked(target.parent_path()) >= point.files) done = true;
        if (point.checkRead >= 0 && startFiles && BytesRead(pid) - *startFiles >= point.checkRead) done = true;
        // A short sleep, so that the polling does not compete with the run it waits on.
        if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    killed.ended = WIFEXITED(status);
    ::close(report);
    return killed;
}

// The kill points of a sweep: every step, three shares of the files and three shares of what the
// check reads.
std::vector<KillPoint> KillPoints(size_t files, int64_t check) {
    std::vector<KillPoint> points = {
        {"installation's folder made", TInstallStep::FolderMade},
        {"unpacked", TInstallStep::Unpacked},
        {"start files made", TInstallStep::StartFilesMade},
        {"checked", TInstallStep::Verified},
        {"placed", TInstallStep::Placed},
    };
    for (const int share : {10, 50, 90})
        points.push_back({"unpack at " + std::to_string(share) + "% of the files", std::nullopt, std::max<size_t>(1, files * share / 100)});
    for (const int share : {0, 33, 66})
        points.push_back({"check at " + std::to_string(share) + "% of its reads", std::nullopt, 0, check * share / 100});
    return points;
}

// count kill points drawn at random (seeded, so that a failure can be run again): a step, a share of
// the files unpacked or a share of what the check reads.
std::vector<KillPoint> RandomKillPoints(size_t files, int64_t check, int count, unsigned seed) {
    const std::vector<KillPoint> steps = KillPoints(files, check);
    std::mt19937 rng(seed);
    std::vector<KillPoint> points;
    for (int i = 0; i < count; ++i) {
        switch (rng() % 3) {
            case 0: points.push_back(steps[rng() % 5]); break;
            case 1: {
                const size_t at = 1 + rng() % std::max<size_t>(1, files);
                points.push_back({"unpack at file " + std::to_string(at), std::nullopt, at});
                break;
            }
            default: {
                const int64_t at = check > 0 ? static_cast<int64_t>(rng() % static_cast<std::uint64_t>(check)) : 0;
                points.push_back({"check at byte " + std::to_string(at), std::nullopt, 0, at});
            }
        }
    }
    return points;
}

// What the check reads at target's parent (a whole run measured by its step reports).
int64_t CheckReads(const fs::path& zip, const fs::path& target) {
    int report = -1;
    const pid_t child = ForkReportingRun(zip, target, report);
    if (child < 0) return 0;
    int64_t start = 0, checked = 0;
    for (StepReport r; ::read(report, &r, sizeof r) == sizeof r;) {
        if (r.step == '0' + static_cast<int>(TInstallStep::StartFilesMade)) start = r.read;
        if (r.step == '0' + static_cast<int>(TInstallStep::Verified)) checked = r.read;
    }
    ::close(report);
    ::waitpid(child, nullptr, 0);
    std::error_code ec;
    fs::remove_all(target, ec);
    return std::max<int64_t>(checked - start, 0);
}

// Kills a run into root/<n>/Pavi at every point; then the next run into the same target. Answers
// what went wrong and, in stats, where the kills landed.
std::string KillSweep(const fs::path& root, const fs::path& zip, const std::vector<RawEntry>& entries, bool countRoom,
                      std::string* stats, int randomKills = 0, unsigned seed = 0) {
    std::string problems;
    size_t files = 0;
    for (const auto& e : entries) files += e.name.back() != '/';
    const int64_t check = CheckReads(zip, root / "measure/Pavi");
    *stats += "check reads " + std::to_string(check) + " bytes; ";
    auto freeBytes = [&] {
        struct statvfs vfs {};
        return ::statvfs(root.c_str(), &vfs) == 0 ? std::uint64_t(vfs.f_bavail) * vfs.f_frsize : 0;
    };
    int n = 0;
    const auto points = randomKills ? RandomKillPoints(files, check, randomKills, seed) : KillPoints(files, check);
    for (const auto& point : points) {
        const fs::path parent = root / std::to_string(++n);
        fs::create_directories(parent);
        const fs::path target = parent / "Pavi";
        const std::uint64_t freeBefore = freeBytes();
        const Killed killed = KillRun(zip, target, point);
        std::string here;
        // Never a half installation under the target's name.
        const bool placed = fs::exists(fs::symlink_status(target));
        if (placed) {
            if (const std::string w = Whole(target, entries); !w.empty()) here += "half installation at the target: " + w;
        }
        *stats += point.what + ": " + (killed.ended ? "ended first" : placed ? "killed, placed" : "killed, not placed") +
                  " (last step " + killed.seenAtKill + ", " + std::to_string(FilesUnpacked(parent)) + " files staged); ";
        // The next run into the same target installs whole and leaves nothing of the killed one.
        if (placed) fs::remove_all(target);
        TPavilexPackage installer(zip.string());
        const auto r = installer.InstallPavilex(target.string(), nullptr);
        if (!r.Successful) here += "next run refused: " + r.Error + "; ";
        else if (const std::string w = Whole(target, entries); !w.empty()) here += "next run not whole: " + w;
        if (NamesIn(parent) != std::vector<std::string>{"Pavi"}) {
            here += "left beside:";
            for (const auto& name : NamesIn(parent)) here += " " + name;
            here += "; ";
        }
        fs::remove_all(target);
        if (countRoom && freeBytes() != freeBefore)
            here += "room taken after the next run: " + std::to_string(freeBefore - freeBytes()) + " bytes; ";
        if (!here.empty()) problems += point.what + ": " + here + "\n";
    }
    return problems;
}

class KilledRestore : public ::testing::Test {
protected:
    void SetUp() override { TTranslationResources::SetLanguage(2); }
    void TearDown() override { TTranslationResources::SetLanguage(0); }
};

TEST_F(KilledRestore, OnADiskNothingHalfStaysUnderTheTargetsNameAndTheNextRunInstalls) {
    test::TempDir tmp;
    const auto entries = Entries(12, 20);
    const fs::path zip = tmp.Write("pkg/Quorvane Restore.zip", BuildZip(entries));
    std::string stats;
    EXPECT_EQ(KillSweep(tmp / "disk", zip, entries, false, &stats), "");
    GTEST_LOG_(INFO) << stats;
}

TEST_F(KilledRestore, OnAnExfatStickNothingHalfStaysAndTheNextRunLeavesNothingOfTheKilledOne) {
    test::TempDir tmp;
    const auto entries = Entries(8, 15);
    const fs::path zip = tmp.Write("pkg/Quorvane Restore.zip", BuildZip(entries));
    ::chmod(tmp.Path().c_str(), 0755);
    std::string stats;
    const std::string out = test::OnExfatStick(
        tmp.Path(), "32K", 64,
        [&](const fs::path& mnt, const test::CacheDropper&) {
            std::string local;
            const std::string problems = KillSweep(mnt / "USB", zip, entries, true, &local);
            return problems.empty() ? "stats: " + local : problems;
        },
        false);
    if (out.find("skip: ") != std::string::npos) GTEST_SKIP() << out;
    EXPECT_EQ(out.rfind("program 0: stats: ", 0), 0u) << out;
    GTEST_LOG_(INFO) << out;
}

// Random kills of a restore from a stick into a disk folder and of one onto the stick, each
// followed by the next run into the same target: whole, and nothing left beside it.
TEST_F(KilledRestore, RandomKillsFromAStickAndOntoOneLeaveTheNextRunWholeAndNothingBeside) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a stick";
    test::TempDir tmp;
    const auto entries = Entries(4, 12);
    const std::string zipBytes = BuildZip(entries);
    ::chmod(tmp.Path().c_str(), 0755);
    const int kills = std::getenv("QUOR_FULL_SWEEPS") ? 64 : 20;  // a road; two roads
    const unsigned seed = std::random_device{}();
    std::string stats;
    const std::string out = test::OnExfatStick(
        tmp.Path(), "32K", 64,
        [&](const fs::path& mnt, const test::CacheDropper&) {
            fs::create_directories(mnt / "pkg");
            const fs::path zip = mnt / "pkg/Quorvane Restore.zip";
            std::ofstream(zip, std::ios::binary) << zipBytes;
            std::string local;
            std::string problems = KillSweep(tmp / "disk", zip, entries, false, &local, kills, seed);
            problems += KillSweep(mnt / "USB", zip, entries, false, &local, kills, seed + 1);
            return problems.empty() ? "stats: " + local : problems;
        },
        false);
    if (out.find("skip: ") != std::string::npos) GTEST_SKIP() << out;
    EXPECT_EQ(out.rfind("program 0: stats: ", 0), 0u) << "seed " << seed << ": " << out;
}

// Two runs into one target at once: the one that finishes first installs, the other is told the
// folder exists; neither takes the other's folder for a killed run's, and nothing stays beside.
TEST_F(KilledRestore, TwoRunsIntoOneTargetAtOnceInstallOnceAndLeaveNothingBeside) {
    test::TempDir tmp;
    const auto entries = Entries(4, 10);
    const fs::path zip = tmp.Write("pkg/Quorvane Restore.zip", BuildZip(entries));
    const fs::path target = tmp / "home/Pavi";
    fs::create_directories(target.parent_path());
    int hold[2], held[2];
    ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(held, O_CLOEXEC), 0);
    const pid_t first = ::fork();
    if (first == 0) {
        TPavilexPackage installer(zip.string());
        installer.BetweenSteps = [&](TInstallStep step, const std::string&) {
            if (step != TInstallStep::Unpacked) return;
            char c = 'u';
            if (::write(held[1], &c, 1) != 1 || ::read(hold[0], &c, 1) != 1) ::_exit(3);
        };
        const auto r = installer.InstallPavilex(target.string(), nullptr);
        ::_exit(r.Successful ? 0 : r.Error == T(35) + "\r\n\r\n" + target.string() ? 2 : 1);
    }
    char c;
    ASSERT_EQ(::read(held[0], &c, 1), 1);
    // The first run waits with its installation unpacked beside the target; the second runs whole.
    {
        TPavilexPackage installer(zip.string());
        const auto r = installer.InstallPavilex(target.string(), nullptr);
        EXPECT_TRUE(r.Successful) << r.Error;
    }
    EXPECT_EQ(NamesIn(target.parent_path()), (std::vector<std::string>{"<staging>", "Pavi"}));
    ASSERT_EQ(::write(hold[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(first, &status, 0), first);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
    EXPECT_EQ(Whole(target, entries), "");
    EXPECT_EQ(NamesIn(target.parent_path()), std::vector<std::string>{"Pavi"});
    for (int fd : {hold[0], hold[1], held[0], held[1]}) ::close(fd);
}

// What the next run removes beside the target: only folders of the run's own form whose lock is
// free; another machine's only once a day old (a share may hide its locks); never a user's folder.
TEST_F(KilledRestore, OnlyKilledRunsFoldersAreRemovedBesideTheTarget) {
    test::TempDir tmp;
    const auto entries = Entries(1, 3);
    const fs::path zip = tmp.Write("pkg/Quorvane Restore.zip", BuildZip(entries));
    const fs::path parent = tmp / "home";
    fs::create_directories(parent);
    // A staging folder of this machine's form, as a run makes it.
    std::string own;
    {
        const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        TStagingFolder staging;
        ASSERT_EQ(MakeStagingFolder(fd, "Pavi", staging), 0);
        own = staging.Name;
        ::close(staging.Lock);
        ::close(staging.Folder);
        ::close(fd);
        fs::remove_all(parent / own);
    }
    const std::string tag = own.substr(own.find(".unpacking.") + 11, 8);
    const std::string other = tag == "00000000" ? "00000001" : "00000000";
    auto age = [](const fs::path& file, long seconds) {
        const struct timespec times[2] = {{::time(nullptr) - seconds, 0}, {::time(nullptr) - seconds, 0}};
        ::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW);
    };
    // Process numbers come round again: a killed run's number may belong to a process started
    // since, or to one that has ended and waits for its parent (neither is the run).
    const pid_t later = ::fork();
    if (later == 0) {
        ::pause();
        ::_exit(0);
    }
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    siginfo_t info {};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(ended), &info, WEXITED | WNOWAIT), 0);
    struct Row {
        const char* what;
        std::string name;
        bool lockFile;
        long age;  // of the lock file, else of the folder
        bool locked;   // held by a live run (a child that waits)
        bool removed;
    };
    const Row rows[] = {
        {"killed run of this machine", ".Pavi.unpacking." + tag + ".123.abc123", true, 0, false, true},
        {"live run of this machine", ".Pavi.unpacking." + tag + ".124.abc124", true, 0, true, false},
        {"killed run of another machine, fresh", ".Pavi.unpacking." + other + ".125.abc125", true, 0, false, false},
        {"killed run of another machine, two days old", ".Pavi.unpacking." + other + ".126.abc126", true, 2 * 86400, false, true},
        {"live run of another machine, two days old", ".Pavi.unpacking." + other + ".127.abc127", true, 2 * 86400, true, false},
        {"a user's folder of a like name", ".Pavi.unpacking.backup", true, 0, false, false},
        {"another target's folder without lock file, its run alive", ".Alt.unpacking." + tag + "." + std::to_string(::getpid()) + ".abc128", false, 0, false, false},
        {"a user's folder without the dot", "Pavi.unpacking." + tag + ".129.abc129", true, 0, false, false},
        {"killed run without lock file, its number now a later process's",
         ".Pavi.unpacking." + tag + "." + std::to_string(later) + ".abc130", false, 60, false, true},
        {"killed run without lock file, its number an ended process's",
         ".Pavi.unpacking." + tag + "." + std::to_string(ended) + ".abc131", false, 0, false, true},
    };
    std::vector<pid_t> holders;
    for (const auto& row : rows) {
        tmp.Write("home/" + row.name + "/Pavi/STAMM/data.dat", "some data");
        if (row.lockFile) {
            tmp.Write("home/" + row.name + "/lock", "");
            age(parent / row.name / "lock", row.age);
        } else if (row.age) {
            age(parent / row.name, row.age);
        }
        if (row.locked) {
            int ready[2];
            ASSERT_EQ(::pipe(ready), 0);
            const pid_t holder = ::fork();
            if (holder == 0) {
                const int fd = ::open((parent / row.name / "lock").c_str(), O_RDWR);
                struct flock fl {};
                fl.l_type = F_WRLCK;
                fl.l_whence = SEEK_SET;
                if (fd < 0 || ::fcntl(fd, F_OFD_SETLK, &fl) != 0) ::_exit(1);
                if (::write(ready[1], "r", 1) != 1) ::_exit(1);
                ::pause();
                ::_exit(0);
            }
            char c;
            ASSERT_EQ(::read(ready[0], &c, 1), 1);
            ::close(ready[0]);
            ::close(ready[1]);
            holders.push_back(holder);
        }
    }
    TPavilexPackage installer(zip.string());
    const auto r = installer.InstallPavilex((parent / "Pavi").string(), nullptr);
    EXPECT_TRUE(r.Successful) << r.Error;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(fs::exists(parent / row.name), !row.removed);
        if (!row.removed) {
            EXPECT_EQ(tmp.Read("home/" + row.name + "/Pavi/STAMM/data.dat"), "some data");
        }
    }
    for (const pid_t holder : holders) {
        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
    }
    ::kill(later, SIGKILL);
    ::waitpid(later, nullptr, 0);
    ::waitpid(ended, nullptr, 0);
}

// Without a no-replace rename (FAT and exFAT through FUSE, some shares) the installation is still
// never put over anything: a file, a link, a folder with or without content under the name stays.
TEST_F(KilledRestore, TheNameIsTakenWithoutReplacingAnythingOnEitherRoad) {
    test::TempDir tmp;
    struct Row {
        const char* what;
        std::function<void(const fs::path&)> put;  // what stands under the name; none: nothing
    };
    const Row rows[] = {
        {"nothing", nullptr},
        {"a file", [](const fs::path& at) { std::ofstream(at) << "a user's"; }},
        {"a link", [](const fs::path& at) { fs::create_directory_symlink("elsewhere", at); }},
        {"a folder with a file", [](const fs::path& at) { fs::create_directories(at); std::ofstream(at / "f") << "x"; }},
        {"an empty folder", [](const fs::path& at) { fs::create_directories(at); }},
    };
    int n = 0;
    for (const bool missing : {false, true}) {
        SetNoReplaceRenameMissingForTests(missing);
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.what) + (missing ? " without a no-replace rename" : ""));
            const fs::path dir = tmp / std::to_string(++n);
            fs::create_directories(dir / "from");
            std::ofstream(dir / "from/inside") << "ours";
            if (row.put) row.put(dir / "to");
            const auto before = fs::symlink_status(dir / "to").type();
            const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            const int error = RenameNoReplace(fd, "from", fd, "to");
            ::close(fd);
            if (!row.put) {
                EXPECT_EQ(error, 0);
                EXPECT_EQ(tmp.Read(std::to_string(n) + "/to/inside"), "ours");
            } else {
                EXPECT_EQ(error, EEXIST);
                EXPECT_EQ(fs::symlink_status(dir / "to").type(), before);
                EXPECT_EQ(tmp.Read(std::to_string(n) + "/from/inside"), "ours");
            }
        }
    }
    SetNoReplaceRenameMissingForTests(false);
}

}  // namespace
}  // namespace quor::killed_restore
