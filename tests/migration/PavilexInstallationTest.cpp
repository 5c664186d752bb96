#include "migration/PavilexInstallation.h"

#include <charconv>
#include <gtest/gtest.h>

#include <poll.h>
#include <spawn.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "files/quorver.h"
#include "migration/TransferSetup.Tools.h"
#include "migration/TranslationResources.h"
#include "platform/os/PathResolve.h"
#include "platform/os/Resources.h"
#include "platform/zip/ZipArchive.h"
#include "files/FBasics.h"
#include "support/AsNobody.h"
#include "support/ExfatStick.h"
#include "support/ForkedPrograms.h"
#include "support/TempDir.h"

namespace quor {
namespace {

namespace fs = std::filesystem;

const std::string kRestoreBytes = std::string("\x7f" "ELF restore program bytes\0\x01\x02", 30);

class PavilexInstallationTest : public ::testing::Test {
protected:
    void SetUp() override {
        static const std::string blob = kRestoreBytes;
        os::RegisterResource(RestoreResourceName, RestoreResourceType,
                             std::span(reinterpret_cast<const std::byte*>(blob.data()), blob.size()));
        inst_ = (tmp_ / "inst").string();
        tmp_.Write("inst/Nivex.Px.Api.dll", "api");
        tmp_.Write("inst/PAVIWIN.EXE", "exe");
        tmp_.Write("inst/STAMM/Kfm.dat", std::string(3000, 'k'));
        tmp_.Write("inst/objekte/OBJ.DAT", "project");
        fs::create_directories(tmp_ / "out");
        fs::create_directories(tmp_ / "work");
        out_ = (tmp_ / "out").string();
        TTranslationResources::SetLanguage(2);
    }
    void TearDown() override {
        SetVolumeQueries({});
        TTranslationResources::SetLanguage(0);
    }
    std::vector<std::string> OutFiles() {
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(out_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    test::TempDir tmp_;
    std::string inst_, out_;
};

TEST_F(PavilexInstallationTest, PackageWithoutProgramNumberUsesTheFallbackNames) {
    TPavilexInstallation p(inst_);
    ASSERT_TRUE(p.IsValidDirectory());
    const auto c = p.Compress((tmp_ / "work").string(), nullptr);
    ASSERT_TRUE(c.Successful) << c.Error;
    EXPECT_FALSE(p.HasActiveUpdateLockFile());
    const auto r = p.CopyTo(out_);
    ASSERT_TRUE(r.Successful) << r.Error;
    EXPECT_EQ(OutFiles(), (std::vector<std::string>{"Quorvane Restore.exe", "Quorvane Restore.zip"}));
    EXPECT_EQ(tmp_.Read("out/Quorvane Restore.exe"), kRestoreBytes);
    EXPECT_TRUE(p.DoIntegrityCheck()->Successful);
    EXPECT_TRUE(p.IntegrityCheckSuccessful());
    const std::string zip = out_ + "/Quorvane Restore.zip";
    if (std::system("command -v unzip >/dev/null") == 0) {
        EXPECT_EQ(std::system(("unzip -tqq -P merlkov '" + zip + "' >/dev/null").c_str()), 0);
        EXPECT_NE(std::system(("unzip -l '" + zip + "' | grep -qi objekte").c_str()), 0);
    }
    EXPECT_TRUE(p.ClearCompressedFiles().Successful);
    EXPECT_FALSE(fs::exists(p.PackageDirectory()));
}

// Lists the stored names of a zip.
std::vector<std::string> ZipNames(const std::string& path) {
    zip::ZipArchive z;
    z.OpenFile(path);
    std::vector<std::string> names;
    for (const auto& item : z.Items()) names.push_back(item.StoredName);
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(PavilexInstallationTest, NamesThatOnlyBeginLikeTheExcludedFoldersArePacked) {
    tmp_.Write("inst/Tmp.ini", "ini");
    tmp_.Write("inst/tmpl/Brief.dot", "dot");
    tmp_.Write("inst/Objekte-Vorlagen/Standard.xml", "<x/>");
    tmp_.Write("inst/tmp/NET40.DAT", "sessions");
    tmp_.Write("inst/OBJEKTE/EXOBJ.DAT", "project");
    TPavilexInstallation p(inst_);
    ASSERT_TRUE(p.Compress((tmp_ / "work").string(), nullptr).Successful);
    const auto names = ZipNames(p.CompressionPath());
    for (const char* packed : {"Tmp.ini", "tmpl/Brief.dot", "Objekte-Vorlagen/Standard.xml", "STAMM/Kfm.dat"})
        EXPECT_NE(std::find(names.begin(), names.end(), packed), names.end()) << packed;
    for (const auto& name : names) {
        EXPECT_NE(name.rfind("tmp/", 0), 0u) << name;
        EXPECT_NE(os::FoldCase(name).rfind("OBJEKTE/", 0), 0u) << name;
    }
    EXPECT_TRUE(p.DoIntegrityCheck()->Successful);
}

TEST_F(PavilexInstallationTest, CaseDuplicatesAreRefusedBeforeAnythingIsPacked) {
    tmp_.Write("inst/STAMM/A.DAT", "upper");
    tmp_.Write("inst/STAMM/a.dat", "lower");
    TPavilexInstallation p(inst_);
    const auto c = p.Compress((tmp_ / "work").string(), nullptr);
    EXPECT_FALSE(c.Successful);
    EXPECT_EQ(c.Error.rfind(TTranslationResources::Find(100), 0), 0u) << c.Error;
    EXPECT_NE(c.Error.find("STAMM/A.DAT / STAMM/a.dat"), std::string::npos) << c.Error;
    EXPECT_FALSE(fs::exists(p.CompressionPath()));
    EXPECT_FALSE(p.HasActiveUpdateLockFile());
}

TEST_F(PavilexInstallationTest, ProgramNameNamesThePackage) {
    const auto image = MakeVersionFileImage(ProgrammArttoPrognr(static_cast<tProgrammArt>(3)));
    tmp_.Write("inst/KONSTANT/PROGRAMM.DAT", std::string(image.begin(), image.end()));
    TPavilexInstallation p(inst_);
    ASSERT_TRUE(p.Compress((tmp_ / "work").string(), nullptr).Successful);
    ASSERT_TRUE(p.CopyTo(out_).Successful);
    const std::string name = ProgrammArtToName(static_cast<tProgrammArt>(3));
    EXPECT_EQ(OutFiles(), (std::vector<std::string>{name + " Restore.exe", name + " Restore.zip"}));
}

TEST_F(PavilexInstallationTest, UpdateFlagIsGoneAfterAFailedZipToo) {
    TPavilexInstallation p(inst_);
    fs::permissions(tmp_ / "inst/STAMM/Kfm.dat", fs::perms::none);
    const bool unreadable = std::system(("cat '" + inst_ + "/STAMM/Kfm.dat' >/dev/null 2>&1").c_str()) != 0;
    const auto c = p.Compress((tmp_ / "work").string(), nullptr);
    fs::permissions(tmp_ / "inst/STAMM/Kfm.dat", fs::perms::owner_all);
    if (unreadable) {
        EXPECT_FALSE(c.Successful);
        EXPECT_FALSE(c.Error.empty());
    }
    EXPECT_FALSE(p.HasActiveUpdateLockFile());
}

TEST_F(PavilexInstallationTest, CopyFailuresLeaveNoPackageBehind) {
    struct Case {
        const char* what;
        TVolumeQueries volume;
        std::string expectedError;
    };
    TTranslationResources::SetLanguage(2);
    const Case cases[] = {
        {"little space", {[](const std::string&) { return int64_t(10); }, nullptr, nullptr},
         TTranslationResources::Find(59)},
    };
    for (const auto& c : cases) {
        TPavilexInstallation p(inst_);
        ASSERT_TRUE(p.Compress((tmp_ / "work").string(), nullptr).Successful);
        SetVolumeQueries(c.volume);
        const auto r = p.CopyTo(out_);
        EXPECT_FALSE(r.Successful) << c.what;
        EXPECT_EQ(r.Error.rfind(c.expectedError, 0), 0u) << r.Error;
        EXPECT_TRUE(OutFiles().empty()) << c.what;
        SetVolumeQueries({});
    }
    TPavilexInstallation p(inst_);
    EXPECT_EQ(p.CopyTo((tmp_ / "missing").string()).Error, "Output directory not found.");
    EXPECT_EQ(p.CopyTo("  ").Error, "Output directory not found.");
}

TEST_F(PavilexInstallationTest, Fat32RefusesAZipOverFourGiB) {
    TPavilexInstallation p(inst_);
    ASSERT_TRUE(p.Compress((tmp_ / "work").string(), nullptr).Successful);
    fs::resize_file(p.CompressionPath(), Fat32FileSizeLimit + 1);  // sparse
    SetVolumeQueries({[](const std::string&) { return int64_t(1) << 40; },
                      [](const std::string&) { return std::string("fat32"); }, nullptr});
    const auto r = p.CopyTo(out_);
    EXPECT_FALSE(r.Successful);
    EXPECT_EQ(r.Error, TTranslationResources::Find(61));
    EXPECT_TRUE(OutFiles().empty());
}

TEST_F(PavilexInstallationTest, MissingZipFailsAsPayloadAndRemovesTheCopiedProgram) {
    TPavilexInstallation p(inst_);
    ASSERT_TRUE(p.Compress((tmp_ / "work").string(), nullptr).Successful);
    fs::remove(p.CompressionPath());
    const auto r = p.CopyTo(out_);
    EXPECT_FALSE(r.Successful);
    std::string zipName = p.RestoreExeFileName();
    zipName.replace(zipName.size() - 4, 4, ".zip");
    EXPECT_TRUE(r.Error.ends_with("\r\n" + os::ResolvePath(JoinPath(out_, zipName)))) << r.Error;
    EXPECT_TRUE(OutFiles().empty());
    const auto check = p.DoIntegrityCheck();
    EXPECT_FALSE(check->Successful);
    EXPECT_TRUE(check->Differences.empty());
}

TEST_F(PavilexInstallationTest, IntegrityCheckReadsTheCopiedZip) {
    TPavilexInstallation p(inst_);
    ASSERT_TRUE(p.Compress((tmp_ / "work").string(), nullptr).Successful);
    ASSERT_TRUE(p.ReserveOutput(out_).Successful);  // as the wizard's road holds it until answered
    ASSERT_TRUE(p.CopyTo(out_).Successful);
    // Damage the copy only: the check must notice.
    tmp_.Write("out/Quorvane Restore.zip", "broken");
    EXPECT_FALSE(p.DoIntegrityCheck()->Successful);
    EXPECT_TRUE(p.ClearCopiedFiles().Successful);
    p.ReleaseOutput();
    EXPECT_TRUE(OutFiles().empty());
}

// The backup program of the test below, run alone in a fresh process (a fork of a test program
// would inherit its thread pool without the pool's threads): packs and then waits to be killed.
// With QUOR_TEST_BACKUP_STOP_AT it stops (SIGSTOP) once it has written that many bytes of a file
// while packing, to be looked at and killed there. With QUOR_TEST_BACKUP_OUT it then copies the
// package there, and is killed (SIGKILL) once it has written QUOR_TEST_BACKUP_KILL_AT bytes of a
// file.
TEST(PavilexInstallationKilledBackup, BackupProgram) {
    const char* inst = std::getenv("QUOR_TEST_BACKUP_INST");
    const char* work = std::getenv("QUOR_TEST_BACKUP_WORK");
    if (!inst || !work) return;
    static const std::string blob = kRestoreBytes;
    os::RegisterResource(RestoreResourceName, RestoreResourceType,
                         std::span(reinterpret_cast<const std::byte*>(blob.data()), blob.size()));
    if (const char* machine = std::getenv("QUOR_TEST_BACKUP_MACHINE")) SetUpdateFlagMachineForTests(machine);
    TPavilexInstallation p(inst);
    const bool updateBefore = p.HasActiveUpdateLockFile();
    if (const char* stopAt = std::getenv("QUOR_TEST_BACKUP_STOP_AT")) {
        // A write beyond the limit raises SIGXFSZ, whose handler stops the program where it is.
        struct sigaction stop{};
        stop.sa_handler = [](int) { ::raise(SIGSTOP); };
        ::sigaction(SIGXFSZ, &stop, nullptr);
        const rlim_t at = std::strtoull(stopAt, nullptr, 10);
        const struct rlimit limit{at, at};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    const auto packed = p.Compress(work, nullptr);
    const char done = packed.Successful ? '1' : '0';
    (void)!::write(3, &done, 1);
    if (std::getenv("QUOR_TEST_BACKUP_REPORT")) {
        // The error text and whether an update was seen before and after the pack; then it ends.
        std::string report = packed.Error + '\0' + std::to_string(updateBefore) +
                             std::to_string(p.HasActiveUpdateLockFile());
        (void)!::write(3, report.data(), report.size());
        ::_exit(0);
    }
    if (const char* out = std::getenv("QUOR_TEST_BACKUP_OUT")) {
        // A write beyond the limit raises SIGXFSZ, whose handler ends the program as a kill would.
        struct sigaction kill{};
        kill.sa_handler = [](int) { ::raise(SIGKILL); };
        ::sigaction(SIGXFSZ, &kill, nullptr);
        const rlim_t at = std::strtoull(std::getenv("QUOR_TEST_BACKUP_KILL_AT"), nullptr, 10);
        const struct rlimit limit{at, at};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        (void)p.CopyTo(out);
        ::_exit(3);  // the copy was to be killed
    }
    for (;;) ::pause();
}

// Starts that backup program; answers its pid and a pipe that gets one byte once the package is
// made.
std::pair<pid_t, int> StartBackupProcess(const std::string& inst, const fs::path& work,
                                         const std::vector<std::string>& more = {}) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {-1, -1};
    std::vector<std::string> args{"/proc/self/exe", "--gtest_filter=PavilexInstallationKilledBackup.BackupProgram"};
    std::vector<std::string> vars{"QUOR_TEST_BACKUP_INST=" + inst, "QUOR_TEST_BACKUP_WORK=" + work.string()};
    vars.insert(vars.end(), more.begin(), more.end());
    for (char** e = environ; *e; ++e) vars.push_back(*e);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    for (auto& v : vars) envp.push_back(v.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return {-1, -1};
    }
    return {pid, fds[0]};
}

// Waits for the backup's byte (bounded); answers it, or 0.
char BackupDone(int fd) {
    pollfd p{fd, POLLIN, 0};
    char c = 0;
    if (::poll(&p, 1, 240000) == 1 && ::read(fd, &c, 1) != 1) c = 0;
    return c;
}

void KillBackup(pid_t pid, int fd) {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(fd);
}

// The package folders of the exact form under work.
std::vector<std::string> PackageFoldersIn(const fs::path& work) {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(work)) {
        const std::string name = e.path().filename().string();
        if (name.size() == 21 && name.rfind("QuorvaneBackup-", 0) == 0 && e.is_directory() && !e.is_symlink())
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Backups killed while zipping or after leave their package folders with a (partial) zip; the next
// backup removes them, and nothing else: not the folder of a backup that still runs (it holds its
// lock), not another user's, not a name of another form, nor a file or link of the exact form.
TEST_F(PavilexInstallationTest, NextBackupRemovesWhatKilledOnesLeftAndNothingElse) {
    std::string big;
    for (int i = 0; big.size() < (4u << 20); ++i) big += "record " + std::to_string(i * 7919LL % 100003) + ";";
    tmp_.Write("inst/STAMM/Big.dat", big);
    const fs::path work = tmp_ / "work";
    // What must stay.
    for (const char* name : {"QuorvaneBackup-abc", "QuorvaneBackup-abcdefg", "QuorvaneBackup", "Backup-123456"})
        tmp_.Write(fs::path("work") / name / "keep.txt", "kept");
    tmp_.Write("work/QuorvaneBackup-ZZZZZZ", "a file of the exact form");
    tmp_.Write("users-own/brief.txt", "Liebe Anna");
    fs::create_directory_symlink(tmp_ / "users-own", work / "QuorvaneBackup-LLLLLL");
    tmp_.Write("work/QuorvaneBackup-NOBODY/partial.zip", "another user's");
    for (const char* p : {"work/QuorvaneBackup-NOBODY", "work/QuorvaneBackup-NOBODY/partial.zip"})
        ASSERT_EQ(::chown((tmp_ / p).c_str(), 65534, 65534), 0);
    const auto kept = PackageFoldersIn(work);

    const auto [live, liveFd] = StartBackupProcess(inst_, work);
    // Whatever ends the test, no backup program stays.
    struct Reaper {
        std::vector<pid_t> pids;
        ~Reaper() {
            for (pid_t pid : pids)
                if (pid > 0 && ::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
        }
    } reaper{{live}};
    auto stop = [&](pid_t pid, int fd) {
        KillBackup(pid, fd);
        std::replace(reaper.pids.begin(), reaper.pids.end(), pid, pid_t(0));
    };
    ASSERT_EQ(BackupDone(liveFd), '1');
    const auto liveFolders = PackageFoldersIn(work);
    // One killed while it zips (as soon as its folder is there), one after its zip was made.
    const auto [early, earlyFd] = StartBackupProcess(inst_, work);
    reaper.pids.push_back(early);
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(4);
         PackageFoldersIn(work).size() == liveFolders.size() && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    stop(early, earlyFd);
    const auto [late, lateFd] = StartBackupProcess(inst_, work);
    reaper.pids.push_back(late);
    EXPECT_EQ(BackupDone(lateFd), '1');
    stop(late, lateFd);
    const auto before = PackageFoldersIn(work);
    ASSERT_GE(before.size(), liveFolders.size() + 1);

    TPavilexInstallation p(inst_);
    ASSERT_TRUE(p.Compress(work.string(), nullptr).Successful);
    const std::string own = fs::path(p.PackageDirectory()).filename().string();
    auto expected = liveFolders;
    expected.push_back(own);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(PackageFoldersIn(work), expected);
    for (const char* name : {"QuorvaneBackup-abc", "QuorvaneBackup-abcdefg", "QuorvaneBackup", "Backup-123456"})
        EXPECT_EQ(tmp_.Read(fs::path("work") / name / "keep.txt"), "kept") << name;
    EXPECT_EQ(tmp_.Read("work/QuorvaneBackup-ZZZZZZ"), "a file of the exact form");
    EXPECT_TRUE(fs::is_symlink(work / "QuorvaneBackup-LLLLLL"));
    EXPECT_EQ(tmp_.Read("users-own/brief.txt"), "Liebe Anna");
    EXPECT_EQ(tmp_.Read("work/QuorvaneBackup-NOBODY/partial.zip"), "another user's");

    // Once the live backup is gone too, the next one removes its folder; its own goes with the run.
    stop(live, liveFd);
    TPavilexInstallation next(inst_);
    ASSERT_TRUE(next.Compress(work.string(), nullptr).Successful);
    EXPECT_EQ(PackageFoldersIn(work).size(), kept.size() + 2);
    EXPECT_TRUE(p.ClearCompressedFiles().Successful);
    EXPECT_TRUE(next.ClearCompressedFiles().Successful);
    EXPECT_EQ(PackageFoldersIn(work), kept);
}

// Every name in folder, hidden ones included, sorted.
std::vector<std::string> NamesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A backup killed while it copies the package onto a small stick leaves a hidden temporary that
// takes room the next backup needs. The next one, at once or 11 minutes later, removes it before it
// measures the room and lands whole; a temporary a live copy holds locked and a user's file that
// merely looks alike stay.
TEST_F(PavilexInstallationTest, BackupAfterOneKilledWhileCopyingOntoASmallStickLands) {
    std::string noise(3 << 20, '\0');
    std::mt19937_64 random(42);
    for (auto& c : noise) c = static_cast<char>(random());
    tmp_.Write("inst/STAMM/Bilder.dat", noise);  // a zip of about 3 MB on a stick of 5
    struct Case {
        const char* what;
        std::chrono::seconds age;  // of the leftover when the next backup copies
    };
    for (const Case& c : {Case{"at once", std::chrono::seconds(0)}, Case{"11 minutes later", std::chrono::seconds(660)}}) {
        SCOPED_TRACE(c.what);
        TPavilexInstallation next(inst_);
        ASSERT_TRUE(next.Compress((tmp_ / "work").string(), nullptr).Successful);
        const fs::path stick = tmp_ / "stick";
        fs::create_directories(stick);
        const std::string out = test::RunPrograms({[&]() -> std::string {
            if (::unshare(CLONE_NEWNS) != 0) return "skip: no private mount namespace";
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
            if (::mount("tmpfs", stick.c_str(), "tmpfs", 0, "size=5m,mode=0777") != 0) return "skip: no tmpfs";
            const auto [killed, fd] = StartBackupProcess(inst_, tmp_ / "work-killed",
                                                         {"QUOR_TEST_BACKUP_OUT=" + stick.string(),
                                                          "QUOR_TEST_BACKUP_KILL_AT=" + std::to_string(5 << 19)});
            if (killed <= 0) return std::string("no backup program");
            int status = 0;
            while (::waitpid(killed, &status, 0) < 0 && errno == EINTR) {
            }
            ::close(fd);
            if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) return std::string("the copy was not killed");
            std::string leftover;
            for (const auto& name : NamesIn(stick))
                if (name.rfind(".Quorvane Restore.zip.", 0) == 0) leftover = name;
            if (leftover.empty()) return std::string("no temporary left by the killed copy");
            const auto then = fs::last_write_time(stick / leftover) - c.age;
            fs::last_write_time(stick / leftover, then);
            const auto r = next.CopyTo(stick.string());
            if (!r.Successful) return "next backup: " + r.Error;
            std::string problems;
            if (NamesIn(stick) != std::vector<std::string>{"Quorvane Restore.exe", "Quorvane Restore.zip"})
                problems += "left on the stick: " + std::to_string(NamesIn(stick).size()) + " names; ";
            {
                std::ifstream a(next.CompressionPath(), std::ios::binary), b(stick / "Quorvane Restore.zip", std::ios::binary);
                if (std::string(std::istreambuf_iterator<char>(a), {}) != std::string(std::istreambuf_iterator<char>(b), {}))
                    problems += "the zip on the stick differs; ";
            }

            // A copy that runs holds its temporary locked; a user's file only looks alike.
            if (!next.ClearCopiedFiles().Successful) problems += "the package could not be removed; ";
            const fs::path live = stick / ".Quorvane Restore.zip.0123456789ab.tmp";
            const fs::path users = stick / ".Quorvane Restore.zip.backup";
            std::ofstream(live) << "live";
            std::ofstream(users) << "mine";
            const int held = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
            ::flock(held, LOCK_EX);
            const pid_t holder = ::fork();
            if (holder == 0) {
                ::pause();
                ::_exit(0);
            }
            ::close(held);  // the lock stays with the holder's handle
            const auto again = next.CopyTo(stick.string());
            ::kill(holder, SIGKILL);
            ::waitpid(holder, nullptr, 0);
            if (!again.Successful) problems += "copy beside a live one: " + again.Error + "; ";
            if (!fs::exists(live)) problems += "a live copy's temporary was removed; ";
            if (!fs::exists(users)) problems += "a user's file was removed; ";
            return problems;
        }});
        if (out.find("skip: ") != std::string::npos) GTEST_SKIP() << out;
        EXPECT_EQ(out, "");
        EXPECT_TRUE(next.ClearCompressedFiles().Successful);
    }
}

// The package of the same name that a copy replaces gives its room back: a volume one unit short
// takes the new package where an earlier one or a killed copy's program stands there, and refuses
// it where only a user's file looks alike or the old zip keeps a second name elsewhere.
TEST_F(PavilexInstallationTest, ThePackageACopyReplacesCountsAsFreeRoom) {
    const uint64_t unit = 4096;
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> before;  // name in the output folder, content
        bool linkedElsewhere;                                      // the old zip has a second name
        bool lands;
    };
    const std::string oldZip(9000, 'z');
    const Case cases[] = {
        {"an earlier package", {{"Quorvane Restore.exe", "old"}, {"Quorvane Restore.zip", oldZip}}, false, true},
        {"a killed copy's program", {{"Quorvane Restore.exe", "old"}}, false, true},
        {"a user's file alike", {{"Quorvane Restore.zip.old", oldZip}}, false, false},
        {"an old zip with a second name", {{"Quorvane Restore.zip", oldZip}}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& name : OutFiles()) fs::remove(fs::path(out_) / name);
        for (const auto& [name, content] : c.before) tmp_.Write(fs::path("out") / name, content);
        if (c.linkedElsewhere) {
            fs::remove(tmp_ / "kept.zip");
            fs::create_hard_link(fs::path(out_) / "Quorvane Restore.zip", tmp_ / "kept.zip");
        }
        TPavilexInstallation p(inst_);
        ASSERT_TRUE(p.Compress((tmp_ / "work").string(), nullptr).Successful);
        const auto needed = RoundUpToUnit(kRestoreBytes.size(), unit) + RoundUpToUnit(fs::file_size(p.CompressionPath()), unit);
        SetVolumeQueries({[&](const std::string&) { return static_cast<int64_t>(needed - unit); }, nullptr,
                          [&](const std::string&) { return unit; }});
        const auto r = p.CopyTo(out_);
        SetVolumeQueries({});
        EXPECT_EQ(r.Successful, c.lands) << r.Error;
        if (c.lands) {
            EXPECT_EQ(OutFiles(), (std::vector<std::string>{"Quorvane Restore.exe", "Quorvane Restore.zip"}));
            EXPECT_EQ(tmp_.Read("out/Quorvane Restore.exe"), kRestoreBytes);
        } else {
            EXPECT_EQ(r.Error, TTranslationResources::Find(59) + FormatFileSizeTextUp(static_cast<int64_t>(needed)));
            for (const auto& [name, content] : c.before) EXPECT_EQ(tmp_.Read(fs::path("out") / name), content) << name;
        }
        EXPECT_TRUE(p.ClearCompressedFiles().Successful);
    }
}

// Backups killed at random moments while they copy onto an exFAT stick of 32-KiB, 128-KiB or 1-MiB
// clusters that has exactly the room a backup asks for, most of them once the restore program has
// landed: the next backup lands every time, and the stick then holds one program and one zip,
// nothing hidden.
TEST_F(PavilexInstallationTest, BackupsKilledOnAStickWithExactlyTheRoomAskedForLeaveRoomForTheNext) {
    std::string noise(1 << 20, '\0');
    std::mt19937_64 random(7);
    for (auto& c : noise) c = static_cast<char>(random());
    tmp_.Write("inst/STAMM/Bilder.dat", noise);
    TPavilexInstallation next(inst_);
    ASSERT_TRUE(next.Compress((tmp_ / "work").string(), nullptr).Successful);
    const std::uint64_t zipSize = fs::file_size(next.CompressionPath());
    std::string zipBytes;
    {
        std::ifstream in(next.CompressionPath(), std::ios::binary);
        zipBytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    struct Case {
        const char* cluster;
        std::uint64_t bytes;
        int stickMb;
    };
    for (const Case& c : {Case{"32K", 32 << 10, 8}, Case{"128K", 128 << 10, 16}, Case{"1M", 1 << 20, 32}}) {
        SCOPED_TRACE(std::string("clusters of ") + c.cluster);
        const std::string out = test::OnExfatStick(tmp_.Path(), c.cluster, c.stickMb, [&](const fs::path& mnt, const test::CacheDropper&) {
            const std::uint64_t asked = RoundUpToUnit(kRestoreBytes.size(), c.bytes) + RoundUpToUnit(zipSize, c.bytes);
            const fs::path filler = mnt / "filler.bin";
            std::ofstream(filler).close();
            auto free = [&] {
                struct statvfs vfs{};
                ::statvfs(mnt.c_str(), &vfs);
                return std::uint64_t(vfs.f_bavail) * vfs.f_frsize;
            };
            fs::resize_file(filler, free() - asked);
            if (free() != asked) return std::string("the stick cannot be filled exactly");
            std::string problems;
            std::mt19937_64 moments(c.bytes);
            for (int run = 0; run < 4; ++run) {
                // Where the copy is killed: a byte of the program or, mostly, of the zip.
                const std::uint64_t killAt = 1 + moments() % zipSize;
                const std::string when = "killed at byte " + std::to_string(killAt) + ": ";
                const auto [killed, fd] = StartBackupProcess(inst_, tmp_ / "work-killed",
                                                             {"QUOR_TEST_BACKUP_OUT=" + mnt.string(),
                                                              "QUOR_TEST_BACKUP_KILL_AT=" + std::to_string(killAt)});
                if (killed <= 0) return std::string("no backup program");
                int status = 0;
                while (::waitpid(killed, &status, 0) < 0 && errno == EINTR) {
                }
                ::close(fd);
                if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) problems += when + "the copy was not killed; ";
                const auto r = next.CopyTo(mnt.string());
                if (!r.Successful) {
                    problems += when + "next backup: " + r.Error + "; ";
                    for (const auto& name : NamesIn(mnt))
                        if (name != "filler.bin") fs::remove(mnt / name);
                    continue;
                }
                if (NamesIn(mnt) != std::vector<std::string>{"Quorvane Restore.exe", "Quorvane Restore.zip", "filler.bin"}) {
                    problems += when + "on the stick:";
                    for (const auto& name : NamesIn(mnt)) problems += " \"" + name + "\"";
                    problems += "; ";
                }
                if (std::ifstream in(mnt / "Quorvane Restore.zip", std::ios::binary);
                    std::string(std::istreambuf_iterator<char>(in), {}) != zipBytes)
                    problems += when + "the zip differs; ";
                // The next run starts again on a stick with exactly the room asked for.
                if (!next.ClearCopiedFiles().Successful) problems += when + "the package could not be removed; ";
                if (free() != asked) problems += when + std::to_string(free()) + " bytes free after the package went; ";
            }
            return problems;
        }, false);
        if (out.find("skip: ") != std::string::npos) GTEST_SKIP() << out;
        EXPECT_EQ(out, "");
    }
    EXPECT_TRUE(next.ClearCompressedFiles().Successful);
}

// The room asked of the output volume counts each package file in whole allocation units: on a
// stick of 128-KiB clusters a package that fits byte for byte but not cluster for cluster is refused
// before anything is copied, naming what it takes there.
TEST_F(PavilexInstallationTest, RoomNeededCountsWholeClustersOfTheStick) {
    TPavilexInstallation p(inst_);
    ASSERT_TRUE(p.Compress((tmp_ / "work").string(), nullptr).Successful);
    const auto bytes = fs::file_size(p.CompressionPath()) + kRestoreBytes.size();
    const uint64_t cluster = 128 * 1024;
    SetVolumeQueries({[&](const std::string&) { return static_cast<int64_t>(bytes + 1000); }, nullptr,
                      [&](const std::string&) { return cluster; }});
    const auto r = p.CopyTo(out_);
    EXPECT_FALSE(r.Successful);
    EXPECT_EQ(r.Error, TTranslationResources::Find(59) + FormatFileSizeTextUp(2 * cluster));
    EXPECT_TRUE(OutFiles().empty());
}

// The room figure never reads lower than what the copy takes: at megabyte and gigabyte sizes it
// rounds up where the nearest hundredth would read low.
TEST_F(PavilexInstallationTest, TheRoomFigureRoundsUpAtMegabyteAndGigabyteSizes) {
    TPavilexInstallation p(inst_);
    ASSERT_TRUE(p.Compress((tmp_ / "work").string(), nullptr).Successful);
    struct {
        uint64_t unit;  // both package files take one unit each
        const char* want;
    } cases[] = {{27688960, "52.82 MB"}, {(uint64_t(1) << 29) + (uint64_t(5) << 19), "1.01 GB"},
                 {(uint64_t(1) << 30) + (uint64_t(2) << 20), "2.01 GB"}};
    for (const auto& c : cases) {
        SetVolumeQueries({[&](const std::string&) { return int64_t(1) << 20; }, nullptr, [&](const std::string&) { return c.unit; }});
        const auto r = p.CopyTo(out_);
        SetVolumeQueries({});
        EXPECT_FALSE(r.Successful);
        EXPECT_EQ(r.Error, TTranslationResources::Find(59) + c.want) << c.unit;
    }
    EXPECT_TRUE(OutFiles().empty());
}

// ---- The update flag of a pack that was killed ----------------------------------------------

// The size of the largest file below folder (the zip a pack is writing there).
uint64_t LargestFileBelow(const fs::path& folder) {
    uint64_t most = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code sizeError;
        if (it->is_regular_file(sizeError)) most = std::max<uint64_t>(most, it->file_size(sizeError));
    }
    return most;
}

// Text that deflate takes its time over, in the order a file would hold it.
std::string SlowText(std::size_t size) {
    std::mt19937_64 random(7);
    static const char* const words[] = {"Fenster", "Rahmen", "Flügel", "Sprosse", "Beschlag", "Glas", "Profil", "Farbe"};
    std::string text;
    while (text.size() < size) text += std::string(words[random() % 8]) + std::to_string(random() % 1000) + ' ';
    return text;
}

// Packs killed (SIGKILL) at a fifth, a half and four fifths of their zip, one of them on another
// workstation: while a pack runs its flag is an update to everyone else; once it is killed, the next
// backup of this workstation neither asks about the flag nor leaves it, and another workstation's
// flag counts as a killed run's once its record stopped being refreshed. A flag another program
// made stays an update, before and after a pack. Each pack stops itself at its byte of the zip,
// where it is looked at and killed: the point follows the pack's own progress.
TEST_F(PavilexInstallationTest, PacksKilledWhileZippingLeaveNoUpdateBehind) {
    tmp_.Write("inst/STAMM/Texte.dat", SlowText(24u << 20));
    fs::permissions(tmp_ / "inst", fs::perms(02775));
    const fs::path work = tmp_ / "work";
    const std::string flag = inst_ + "/UPDATE.$$$";
    const std::string mark = inst_ + "/.UPDATE.$$$.backup.lck";
    uint64_t whole = 0;
    {
        TPavilexInstallation p(inst_);
        ASSERT_TRUE(p.Compress(work.string(), nullptr).Successful);
        whole = fs::file_size(p.CompressionPath());
        EXPECT_TRUE(p.ClearCompressedFiles().Successful);
    }
    struct Case {
        double at;  // of the zip's bytes when the pack is killed
        const char* machine;
    };
    for (const Case& c : {Case{0.2, ""}, Case{0.5, ""}, Case{0.8, ""}, Case{0.5, "workstation-2"}}) {
        SCOPED_TRACE(std::to_string(c.at) + " " + c.machine);
        const auto stopAt = static_cast<uint64_t>(c.at * whole);
        std::vector<std::string> more{"QUOR_TEST_BACKUP_STOP_AT=" + std::to_string(stopAt)};
        if (*c.machine) more.push_back(std::string("QUOR_TEST_BACKUP_MACHINE=") + c.machine);
        const auto [pid, fd] = StartBackupProcess(inst_, work, more);
        ASSERT_GT(pid, 0);
        struct Reaper {
            pid_t pid;
            int fd;
            ~Reaper() { KillBackup(pid, fd); }
        } reaper{pid, fd};
        int status = 0;
        while (::waitpid(pid, &status, WUNTRACED) < 0 && errno == EINTR) {
        }
        ASSERT_TRUE(WIFSTOPPED(status)) << "the pack ended before it was killed";
        EXPECT_EQ(LargestFileBelow(work), stopAt) << "the pack stopped elsewhere than in its zip";
        // Another program's look while the pack runs: an update, in the team's mode.
        EXPECT_TRUE(TPavilexInstallation(inst_).HasActiveUpdateLockFile());
        for (const auto& side : {flag, mark})
            EXPECT_EQ(fs::status(side).permissions() & fs::perms::all, fs::perms(0664)) << side;
        KillBackup(pid, fd);
        reaper.pid = -1;
        ASSERT_TRUE(fs::exists(flag));
        if (*c.machine) {
            // A share may hide the other workstation's lock: its flag stands until its record is
            // older than a pack refreshes it.
            EXPECT_TRUE(TPavilexInstallation(inst_).HasActiveUpdateLockFile());
            const auto aged = fs::last_write_time(mark) - std::chrono::minutes(10);
            fs::last_write_time(mark, aged);
        }
        TPavilexInstallation next(inst_);
        EXPECT_FALSE(next.HasActiveUpdateLockFile());
        ASSERT_TRUE(next.Compress(work.string(), nullptr).Successful);
        EXPECT_FALSE(fs::exists(flag));
        EXPECT_FALSE(fs::exists(mark));
        for (const auto& name : ZipNames(next.CompressionPath())) EXPECT_EQ(name.find("UPDATE.$$$"), std::string::npos);
        EXPECT_TRUE(next.ClearCompressedFiles().Successful);
        EXPECT_TRUE(fs::is_empty(work));
    }

    // A flag another program made: an update, also beside a killed pack's record, and a pack
    // leaves it standing.
    tmp_.Write("inst/UPDATE.$$$", "");
    EXPECT_TRUE(TPavilexInstallation(inst_).HasActiveUpdateLockFile());
    tmp_.Write("inst/.UPDATE.$$$.backup.lck", "QUORUPDF1\nmade=1\n");
    EXPECT_TRUE(TPavilexInstallation(inst_).HasActiveUpdateLockFile());
    TPavilexInstallation p(inst_);
    ASSERT_TRUE(p.Compress(work.string(), nullptr).Successful);
    EXPECT_TRUE(fs::exists(flag));
    EXPECT_TRUE(p.HasActiveUpdateLockFile());
    EXPECT_FALSE(fs::exists(mark));
}

// A package written inside the installation would be packed and checked with it: every spelling of
// a folder inside (the installation itself, another case, a link, "..") is told, and no other.
TEST_F(PavilexInstallationTest, TellsAnOutputFolderInsideTheInstallation) {
    fs::create_directories(tmp_ / "inst/Export");
    fs::create_directories(tmp_ / "inst2");
    fs::create_directory_symlink(tmp_ / "inst/Export", tmp_ / "export-link");
    fs::create_directory_symlink(tmp_ / "inst", tmp_ / "work/inst-link");
    const TPavilexInstallation p(inst_ + "/");
    struct Case {
        std::string folder;
        bool inside;
    };
    const fs::path t = tmp_.Path();
    for (const Case& c : {Case{inst_, true}, Case{inst_ + "/", true}, Case{inst_ + "/Export", true},
                          Case{inst_ + "/export/", true}, Case{inst_ + "/STAMM", true},
                          Case{(t / "export-link").string(), true}, Case{(t / "work/inst-link/Export").string(), true},
                          Case{(t / "inst2/../inst/Export").string(), true}, Case{(t / "inst2").string(), false},
                          Case{t.string(), false}, Case{out_, false}, Case{(t / "missing").string(), false}})
        EXPECT_EQ(p.ContainsFolder(c.folder), c.inside) << c.folder;
}

// A temporary folder too small for the pack (a small tmpfs): one message that names the folder and
// the room the pack takes there at most, which is never below what it takes; nothing stays there
// nor in the installation.
TEST_F(PavilexInstallationTest, FullTemporaryFolderIsNamedWithTheRoomThePackNeeds) {
    std::string noise(3 << 20, '\0');
    std::mt19937_64 random(11);
    for (auto& c : noise) c = static_cast<char>(random());
    tmp_.Write("inst/STAMM/Bilder.dat", noise);
    tmp_.Write("inst/STAMM/Texte.dat", SlowText(2u << 20));
    uint64_t zipped = 0, figure = 0;
    const uint64_t raw = noise.size() + (2u << 20);
    {
        TPavilexInstallation p(inst_);
        ASSERT_TRUE(p.Compress((tmp_ / "work").string(), nullptr).Successful);
        zipped = fs::file_size(p.CompressionPath()) + kRestoreBytes.size();
        figure = PackRoomNeeded(ListInstallationFiles(inst_), (tmp_ / "work").string());
        EXPECT_TRUE(p.ClearCompressedFiles().Successful);
    }
    EXPECT_GE(figure, zipped);
    // The bound is what the files take stored, not more.
    EXPECT_LE(figure, raw + raw / 500 + (64 << 10));

    const fs::path small = tmp_ / "smalltmp";
    fs::create_directories(small);
    std::string report;
    const std::string out = test::RunPrograms({[&]() -> std::string {
        if (::unshare(CLONE_NEWNS) != 0) return "skip: no private mount namespace";
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
        if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=2m,mode=0777") != 0) return "skip: no tmpfs";
        const auto [pid, fd] = StartBackupProcess(inst_, small, {"QUOR_TEST_BACKUP_REPORT=1"});
        if (pid <= 0) return std::string("no backup program");
        std::string got;
        char buf[4096];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        ::close(fd);
        std::string problems;
        if (!NamesIn(small).empty()) problems += "left in the temporary folder: " + NamesIn(small).front() + "; ";
        return got + '\1' + problems;
    }});
    if (out.find("skip: ") != std::string::npos) GTEST_SKIP() << out;
    const std::string prefix = "program 0: ";
    ASSERT_EQ(out.rfind(prefix, 0), 0u) << out;
    const auto cut = out.find('\1');
    ASSERT_NE(cut, std::string::npos) << out;
    EXPECT_EQ(out.substr(cut + 1), "\n");
    const std::string got = out.substr(prefix.size(), cut - prefix.size());
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], '0');
    const std::string error = got.substr(1, got.find('\0') - 1);
    const std::string expected = TTranslationResources::Find(132) + "\r\n" + small.string() + "\r\n" +
                                 TTranslationResources::Find(133);
    EXPECT_EQ(error.rfind(expected, 0), 0u) << error;
    EXPECT_EQ(got.substr(got.find('\0') + 1), "00");  // no update flag before, none stays
    EXPECT_FALSE(fs::exists(inst_ + "/UPDATE.$$$"));
    EXPECT_FALSE(fs::exists(inst_ + "/.UPDATE.$$$.backup.lck"));
    // The figure shown, in MB: never below what the pack takes, and near the bound.
    const std::string shownText = error.substr(expected.size());
    double shown = 0;
    std::from_chars(shownText.data(), shownText.data() + shownText.size(), shown);
    EXPECT_EQ(error.substr(error.size() - 3), " MB") << error;
    EXPECT_GE(shown * (1 << 20), static_cast<double>(zipped)) << error;
    EXPECT_LE(shown * (1 << 20), static_cast<double>(raw) * 1.01 + (64 << 10)) << error;
}

// A temporary folder for the pack whose name, or a parent's, the stick refuses is told as that name
// on that medium, and nothing is left there; on a disk the same names pack.
TEST_F(PavilexInstallationTest, APackageFolderNameAStickRefusesIsToldAsARefusedName) {
    const std::vector<std::string> names = {"Pavilex: 2024", "Frage?", "Zeile\x01" "Ende", "Pavilex<2024>"};
    std::string skipped = "needs root for a stick";
    if (::geteuid() == 0) {
        const std::string out = test::OnExfatStick(
            tmp_.Path(), "32K", 16,
            [&](const fs::path& mnt, const test::CacheDropper&) {
                std::string told;
                for (const auto& name : names)
                    for (const fs::path& folder : {mnt / name, mnt / name / "tmp"}) {
                        TPavilexInstallation p(inst_);
                        const auto c = p.Compress(folder.string(), nullptr);
                        const std::string want = TTranslationResources::Find(137) + "\r\n" + (mnt / name).string() + "\r\n" +
                                                 TTranslationResources::Find(138) + "exFAT";
                        if (c.Successful || c.Error.find(want) == std::string::npos)
                            told += folder.string() + ": " + (c.Successful ? "packed" : c.Error) + "; ";
                        if (fs::exists(mnt / name)) told += name + " left; ";
                        if (p.HasActiveUpdateLockFile()) told += "update flag left; ";
                    }
                // A copy without a pack makes its package folder in the temporary folder (this
                // program's own environment).
                ::setenv("TMPDIR", (mnt / names[0]).c_str(), 1);
                TPavilexInstallation p(inst_);
                const auto c = p.CopyTo(out_);
                if (c.Successful || c.Error.find(TTranslationResources::Find(137) + "\r\n" + (mnt / names[0]).string() + "\r\n" +
                                                                 TTranslationResources::Find(138) + "exFAT") == std::string::npos)
                    told += "copy with the temporary folder on the stick: " + (c.Successful ? "copied" : c.Error) + "; ";
                if (!OutFiles().empty()) told += "output written; ";
                return told;
            },
            false);
        if (out.find("skip: ") == std::string::npos) EXPECT_EQ(out, "");
        skipped = out.find("skip: ") == std::string::npos ? "" : out;
    }
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        TPavilexInstallation p(inst_);
        const auto c = p.Compress((tmp_ / "disk" / name / "tmp").string(), nullptr);
        EXPECT_TRUE(c.Successful) << c.Error;
        p.ClearCompressedFiles();
    }
    if (!skipped.empty()) GTEST_SKIP() << skipped;
}

}  // namespace
}  // namespace quor
