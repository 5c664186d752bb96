// The lock file beside a shared file (".<name>.writer"), which holds where a share hides flock:
// what a killed program left is cleared (at once on its machine, by its age from another one), a
// save that finds its lock gone writes nothing, and on a team's folder, a full disk and a
// read-only medium the lock neither locks anyone out nor stays behind.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "files/SharedFileChange.h"
#include "support/AsNobody.h"
#include "support/DiskFull.h"
#include "support/ForkedPrograms.h"
#include "support/TempDir.h"

using namespace quor;
using namespace quor::test;

namespace {
namespace writer_lock_file {

namespace fs = std::filesystem;

constexpr uint32_t kDeclined = 13;

std::string Bytes(const fs::path& f) {
    std::ifstream in(f, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

fs::path LockOf(const fs::path& file) { return file.parent_path() / ("." + file.filename().string() + ".writer"); }

// Appends a line to the file under its writer lock: 0, else the error.
uint32_t Append(const fs::path& file, const std::string& line, const TSharedFileWrite& how = {}) {
    uint32_t err = 0;
    const bool ok = ChangeSharedFile(
        file.string(),
        [&](bool, const std::string& now, std::string& next) {
            next = now + line + "\n";
            return true;
        },
        how, err);
    return ok ? 0 : err ? err : 1;
}

// A program that takes the file's writer lock and is killed while it holds it; `machine`: on a
// host name of its own.
std::string KilledHolder(const fs::path& file, const std::string& machine = {}) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return "no pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        if (!machine.empty() && (::unshare(CLONE_NEWUTS) != 0 || ::sethostname(machine.data(), machine.size()) != 0))
            ::_exit(2);
        uint32_t err = 0;
        ChangeSharedFile(
            file.string(),
            [&](bool, const std::string&, std::string&) {
                const char held = 'h';
                (void)!::write(fds[1], &held, 1);
                ::pause();
                return false;
            },
            {}, err);
        ::_exit(3);
    }
    ::close(fds[1]);
    char c = 0;
    const bool held = ::read(fds[0], &c, 1) == 1;
    ::close(fds[0]);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    if (!held) return "the holder did not take the lock";
    if (!fs::exists(LockOf(file))) return "no lock file while held";
    return "";
}

void Age(const fs::path& f, int seconds) {
    struct stat st {};
    ::stat(f.c_str(), &st);
    const struct timespec times[2] = {{st.st_mtime - seconds, 0}, {st.st_mtime - seconds, 0}};
    ::utimensat(AT_FDCWD, f.c_str(), times, 0);
}

class WriterLockFile : public ::testing::Test {
protected:
    TempDir dir{"writer-lock-file"};
};

TEST_F(WriterLockFile, ALockAKilledProgramLeftIsCleared) {
    const struct {
        const char* name;
        std::function<std::string(const fs::path& file)> leave;
    } cases[] = {
        {"this machine's program", [](const fs::path& f) { return KilledHolder(f); }},
        {"another machine's program, old",
         [](const fs::path& f) {
             const std::string out = KilledHolder(f, "elsewhere");
             Age(LockOf(f), 11 * 60);
             return out;
         }},
        {"a lock never written, a little old",
         [](const fs::path& f) {
             std::ofstream(LockOf(f)).flush();
             Age(LockOf(f), 60);
             return std::string();
         }},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / ("case" + std::to_string(n++)) / "settings.dat";
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "first\n";
        ASSERT_EQ(c.leave(file), "");
        EXPECT_EQ(Append(file, "second"), 0u);
        EXPECT_EQ(Bytes(file), "first\nsecond\n");
        EXPECT_FALSE(fs::exists(LockOf(file)));
    }
}

// Another program took the lock for a killed one's and made its own meanwhile: the save that can
// no longer be sure it holds the lock writes nothing, its generations stay as they were.
TEST_F(WriterLockFile, ASaveThatLostItsLockWritesNothing) {
    const fs::path file = dir / "settings.dat";
    std::ofstream(file) << "first\n";
    TSharedFileWrite how;
    how.Generations = StandardBackupGenerations;
    ASSERT_EQ(Append(file, "second", how), 0u);
    const std::string bak = Bytes(file.string() + ".bak");
    SharedFileWrittenHookForTests = [&](const std::string&) {
        fs::remove(LockOf(file));
        std::ofstream(LockOf(file)) << "another program's\n";
    };
    const uint32_t err = Append(file, "third", how);
    SharedFileWrittenHookForTests = nullptr;
    EXPECT_EQ(err, os::ERROR_NOT_LOCKED);  // told at once, not waited for
    EXPECT_EQ(Bytes(file), "first\nsecond\n");
    EXPECT_EQ(Bytes(file.string() + ".bak"), bak);
    EXPECT_FALSE(fs::exists(file.string() + ".bk1"));
    EXPECT_EQ(Bytes(LockOf(file)), "another program's\n");  // not removed by the save that lost it
}

// On a team's folder the lock takes the file's group and mode, and a member clears what another
// member's killed program left.
TEST_F(WriterLockFile, TeamMembersShareTheLock) {
    const std::string team = MakeTeamFolder(dir.Path().string());
    ASSERT_FALSE(team.empty());
    const fs::path file = fs::path(team) / "settings.dat";
    EXPECT_EQ(AsTeamMember(65533, [&]() -> std::string {
                  std::ofstream(file) << "first\n";
                  ::chown(file.c_str(), -1, kTeamGroup);
                  ::chmod(file.c_str(), 0664);
                  std::string seen;
                  SharedFileWrittenHookForTests = [&](const std::string&) {
                      struct stat st {};
                      if (::stat(LockOf(file).c_str(), &st) != 0) seen = "no lock file";
                      else if (st.st_gid != kTeamGroup || (st.st_mode & 0660) != 0660)
                          seen = "lock of group " + std::to_string(st.st_gid) + ", mode " + std::to_string(st.st_mode & 0777);
                  };
                  const uint32_t err = Append(file, "second");
                  SharedFileWrittenHookForTests = nullptr;
                  if (err) return "the first member's save failed: " + std::to_string(err);
                  if (!seen.empty()) return seen;
                  return KilledHolder(file);
              }),
              "");
    EXPECT_EQ(AsTeamMember(65534, [&]() -> std::string {
                  const uint32_t err = Append(file, "third");
                  return err ? "the second member's save failed: " + std::to_string(err) : "";
              }),
              "");
    EXPECT_EQ(Bytes(file), "first\nsecond\nthird\n");
    EXPECT_FALSE(fs::exists(LockOf(file)));
}

// A full disk and a read-only medium refuse the save with their own cause, leave no lock behind,
// and a change that only reads still reads.
TEST_F(WriterLockFile, AFullDiskAndAReadOnlyMediumTellTheirCause) {
    const fs::path file = dir / "disk" / "settings.dat";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "first\n";
    {
        DiskFullAfter full(0);
        EXPECT_EQ(Append(file, "second"), os::ERROR_DISK_FULL);
    }
    EXPECT_EQ(Bytes(file), "first\n");
    EXPECT_FALSE(fs::exists(LockOf(file)));

    const fs::path medium = dir / "medium";
    fs::create_directories(medium);
    std::ofstream(medium / "settings.dat") << "first\n";
    EXPECT_EQ(RunPrograms({[&]() -> std::string {
                  if (::unshare(CLONE_NEWNS) != 0) return "skip: no private mount namespace";
                  ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
                  if (::mount(medium.c_str(), medium.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                      ::mount(nullptr, medium.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
                      return "skip: no read-only bind mount";
                  const fs::path f = medium / "settings.dat";
                  const uint32_t err = Append(f, "second");
                  if (err != os::ERROR_WRITE_PROTECT && err != os::ERROR_ACCESS_DENIED)
                      return "a save on a read-only medium answered " + std::to_string(err);
                  std::string read;
                  uint32_t declined = 0;
                  ChangeSharedFile(
                      f.string(),
                      [&](bool, const std::string& now, std::string&) {
                          read = now;
                          return false;
                      },
                      {}, declined);
                  if (declined != kDeclined || read != "first\n") return "a reading change did not read";
                  return "";
              }}),
              "");
    EXPECT_FALSE(fs::exists(LockOf(medium / "settings.dat")));
}

}  // namespace writer_lock_file
}  // namespace
