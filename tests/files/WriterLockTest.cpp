// The writer lock of a file (TWriterLock) as other programs judge it: a live holder nobody can see
// (another user's program under hidepid=2, one in a PID namespace of its own; on a disk and where
// its flock is hidden on a share's mount) keeps its lock; a lock another machine left is told at
// once, naming the workstation, since when and from when it may be cleared, and one dated ahead of
// the file system's clock never stays longer for it; a lock made but never written is judged by
// whether its maker still holds it, not by its age.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>

#include "FakeNetClock.h"
#include "files/SharedFileChange.h"
#include "files/WriterLock.h"
#include "platform/os/WinError.h"
#include "support/ShareMount.h"
#include "support/TempDir.h"

using namespace quor;
using namespace quor::test;

namespace {
namespace writer_lock_test {

namespace fs = std::filesystem;

std::string Bytes(const fs::path& f) {
    std::ifstream in(f, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string ReadLine(int fd) {
    std::string out;
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n') out += c;
    return out;
}

void Tell(int fd, const std::string& line) { (void)!::write(fd, (line + "\n").data(), line.size() + 1); }

void DateBy(const fs::path& f, long seconds) {
    struct stat st {};
    ::stat(f.c_str(), &st);
    const struct timespec times[2] = {{st.st_mtime + seconds, 0}, {st.st_mtime + seconds, 0}};
    ::utimensat(AT_FDCWD, f.c_str(), times, 0);
}

// A program holding the writer lock of a file until the test asks it whether it still holds it
// (then it releases and ends) or kills it. `around` (in the program) makes it what the case needs
// and calls `hold` there; it answers "" or why not ("skip: ..." where this machine cannot).
using Hold = std::function<std::string()>;
class Holder {
public:
    Holder(const fs::path& file, const std::function<std::string(const Hold& hold)>& around,
           bool ownPidNamespace = false) {
        int up[2], down[2];
        if (::pipe2(up, O_CLOEXEC) != 0 || ::pipe2(down, O_CLOEXEC) != 0) {
            start_ = "no pipe";
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(up[0]);
            ::close(down[1]);
            if (ownPidNamespace) {
                // The holder is the first process of a PID namespace of its own.
                if (::unshare(CLONE_NEWPID) != 0) {
                    Tell(up[1], "skip: no PID namespace");
                    ::_exit(0);
                }
                const pid_t inner = ::fork();
                if (inner != 0) {
                    Tell(up[1], "inner " + std::to_string(inner));
                    ::waitpid(inner, nullptr, 0);
                    ::_exit(0);
                }
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            }
            const std::string out = around([&]() -> std::string {
                TWriterLock lock(file.string());
                const uint32_t e = lock.TryTake();
                if (e || !lock.Held())
                    return "the holder could not take the lock: " + std::to_string(e ? e : lock.CheckHeld());
                Tell(up[1], "held");
                ReadLine(down[0]);
                const uint32_t held = lock.CheckHeld();
                lock.Release();
                return held ? "the holder lost its lock: " + std::to_string(held) : std::string("still held");
            });
            Tell(up[1], out);
            ::_exit(0);
        }
        ::close(up[1]);
        ::close(down[0]);
        up_ = up[0];
        down_ = down[1];
        start_ = ReadLine(up_);
        if (start_.rfind("inner ", 0) == 0) {
            inner_ = static_cast<pid_t>(std::stol(start_.substr(6)));
            start_ = ReadLine(up_);
        }
        if (start_ == "held") start_.clear();
    }
    ~Holder() {
        Kill();
        if (up_ >= 0) ::close(up_);
        if (down_ >= 0) ::close(down_);
    }
    // "" once it holds the lock, else why not.
    const std::string& Started() const { return start_; }
    // Whether it still held its lock when asked (then it ends).
    std::string AskStillHeld() {
        Tell(down_, "check");
        const std::string out = ReadLine(up_);
        Kill();
        return out == "still held" ? "" : out;
    }
    // Once it returns, the holder is gone, its flock with it.
    void Kill() {
        if (pid_ <= 0) return;
        if (inner_ > 0) ::kill(inner_, SIGKILL);  // its parent ends once it is reaped
        else ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1, inner_ = -1;
    int up_ = -1, down_ = -1;
    std::string start_;
};

// Holds as uid 65534, then becomes root again (to end what it started as root: a share's mount).
std::string AsNobody(const Hold& hold) {
    if (::setresgid(65534, 65534, 0) != 0 || ::setresuid(65534, 65534, 0) != 0) return "could not become 65534";
    const std::string out = hold();
    if (::setresuid(0, 0, 0) != 0 || ::setresgid(0, 0, 0) != 0) return "could not become root again";
    return out;
}

// In a forked program: /proc mounted with hidepid=2, then runs as uid 65533.
std::string AsUserWhoSeesNoOtherProcess(const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return "no pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string out;
        if (::unshare(CLONE_NEWNS) != 0) out = "skip: no private mount namespace";
        else {
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
            if (::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, "hidepid=2") != 0)
                out = "skip: /proc cannot be mounted with hidepid=2";
            else if (::setgid(65533) != 0 || ::setuid(65533) != 0)
                out = "could not become 65533";
            else
                out = body();
        }
        Tell(fds[1], out);
        ::_exit(0);
    }
    ::close(fds[1]);
    const std::string out = ReadLine(fds[0]);
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    return out;
}

class WriterLockTest : public NetClockTest {
protected:
    TempDir dir{"writer-lock"};
};

// Another user's program (uid 65534), alone or in a PID namespace of its own, holds the lock; a
// member who cannot see its process (hidepid=2) tries to take it: held each time, never cleared,
// and the holder still holds it afterwards. On a disk its flock tells; on a share's mount that
// hides its flock only its process can, and that process cannot be seen.
TEST_F(WriterLockTest, ALiveHolderNobodyCanSeeKeepsItsLock) {
    const struct {
        const char* name;
        bool onShareMount, ownPidNamespace;
    } cases[] = {
        {"another user's program, disk", false, false},
        {"another user's program, on its mount of a share", true, false},
        {"a program in a PID namespace, disk", false, true},
        {"a program in a PID namespace, on its mount of a share", true, true},
    };
    fs::permissions(dir.Path(), fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir / ("case" + std::to_string(n)), mnt = dir / ("mnt" + std::to_string(n));
        ++n;
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::all);
        const fs::path file = folder / "settings.dat";
        std::ofstream(file) << "first\n";
        fs::permissions(file, fs::perms::all);
        Holder holder(
            c.onShareMount ? mnt / "settings.dat" : file,
            [&](const Hold& hold) {
                if (!c.onShareMount) return AsNobody(hold);
                return OnOwnShareMount(folder, mnt, [&] { return AsNobody(hold); }, false);
            },
            c.ownPidNamespace);
        if (holder.Started().rfind("skip: ", 0) == 0) {
            std::cout << "[ skipped  ] " << c.name << ": " << holder.Started() << "\n";
            continue;
        }
        ASSERT_EQ(holder.Started(), "");
        const fs::path lockFile = TWriterLock::LockFileOf(file.string());
        const std::string held = Bytes(lockFile);
        ASSERT_FALSE(held.empty());
        const std::string judged = AsUserWhoSeesNoOtherProcess([&]() -> std::string {
            for (int attempt = 0; attempt < 3; ++attempt) {
                TWriterLock lock(file.string());
                if (const uint32_t e = lock.TryTake(); e != os::ERROR_LOCK_VIOLATION)
                    return "a take answered " + std::to_string(e) + " on attempt " + std::to_string(attempt);
            }
            return "";
        });
        if (judged.rfind("skip: ", 0) == 0) {
            std::cout << "[ skipped  ] " << c.name << ": " << judged << "\n";
            continue;
        }
        EXPECT_EQ(judged, "");
        EXPECT_EQ(Bytes(lockFile), held);
        EXPECT_EQ(holder.AskStillHeld(), "");
        EXPECT_FALSE(fs::exists(lockFile));
    }
}

// Its process gone, the lock of a program of a PID namespace is cleared at once where the medium
// shows its flock to the whole machine.
TEST_F(WriterLockTest, AKilledHolderOfAPidNamespaceLeavesNothingThatBlocks) {
    const fs::path file = dir / "settings.dat";
    std::ofstream(file) << "first\n";
    Holder holder(file, [](const Hold& hold) { return hold(); }, true);
    if (holder.Started().rfind("skip: ", 0) == 0) GTEST_SKIP() << holder.Started();
    ASSERT_EQ(holder.Started(), "");
    holder.Kill();
    TWriterLock lock(file.string());
    EXPECT_EQ(lock.Take(), 0u);
    EXPECT_EQ(clock->sleeps, 0);
}

// A program of another machine takes the lock and is switched off (killed); then, by the lock's
// age on the file system's clock: told at once past the time a save takes, waited for (then told)
// before, cleared once old; one dated an hour ahead is dated back to that clock.
TEST_F(WriterLockTest, ALockAnotherMachineLeftIsToldAtOnceNamingIt) {
    const struct {
        const char* name;
        long dateBy;  // seconds the lock is dated back (negative: ahead)
        uint32_t answer;
        bool waits;
    } cases[] = {
        {"five minutes old: told at once", -300, os::ERROR_LOCKED, false},
        {"just left: waited for, then told", 0, os::ERROR_LOCKED, true},
        {"an hour ahead of the share's clock: as just left", 3600, os::ERROR_LOCKED, true},
        {"eleven minutes old: cleared", -660, 0, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir / ("case" + std::to_string(n++));
        fs::create_directories(folder);
        const fs::path file = folder / "settings.dat";
        std::ofstream(file) << "first\n";
        {
            Holder holder(file, [](const Hold& hold) {
                SetWriterLockMachineForTests("KASSE-2", "a-boot-of-another-machine");
                return hold();
            });
            ASSERT_EQ(holder.Started(), "");
        }
        const fs::path lockFile = TWriterLock::LockFileOf(file.string());
        ASSERT_TRUE(fs::exists(lockFile));
        DateBy(lockFile, c.dateBy);
        clock->sleeps = 0;
        const time_t before = std::time(nullptr);
        TWriterLock lock(file.string());
        EXPECT_EQ(lock.Take(), c.answer);
        EXPECT_EQ(clock->sleeps > 0, c.waits);
        if (c.answer == 0) {
            EXPECT_TRUE(lock.Held());
            continue;
        }
        const std::string told = os::SysErrorMessage(os::ERROR_LOCKED);
        EXPECT_NE(told.find("\"KASSE-2\""), std::string::npos) << told;
        EXPECT_NE(told.find(" since "), std::string::npos) << told;
        EXPECT_NE(told.find("cleared from "), std::string::npos) << told;
        EXPECT_EQ(lock.Holder().Workstation, "KASSE-2");
        // Clearable once ten minutes old by the file system's clock, however far ahead it was dated.
        const time_t age = c.dateBy < 0 ? -c.dateBy : 0;
        EXPECT_NEAR(static_cast<double>(lock.Holder().ClearableFrom), static_cast<double>(before + kForeignLockAge - age),
                    120.0);
        struct stat st {};
        ASSERT_EQ(::stat(lockFile.c_str(), &st), 0);
        EXPECT_LE(st.st_mtime, std::time(nullptr) + 2);
    }
}

// A save that meets such a lock is refused at once with that text, the file as it was.
TEST_F(WriterLockTest, ASaveMeetingAnotherMachinesLockIsToldAtOnce) {
    const fs::path file = dir / "settings.dat";
    std::ofstream(file) << "first\n";
    {
        Holder holder(file, [](const Hold& hold) {
            SetWriterLockMachineForTests("KASSE-2", "a-boot-of-another-machine");
            return hold();
        });
        ASSERT_EQ(holder.Started(), "");
    }
    DateBy(TWriterLock::LockFileOf(file.string()), -120);
    uint32_t err = 0;
    EXPECT_FALSE(ChangeSharedFile(
        file.string(),
        [](bool, const std::string& now, std::string& next) {
            next = now + "second\n";
            return true;
        },
        {}, err));
    EXPECT_EQ(err, os::ERROR_LOCKED);
    EXPECT_EQ(clock->sleeps, 0);
    EXPECT_NE(os::SysErrorMessage(err).find("KASSE-2"), std::string::npos);
    EXPECT_EQ(Bytes(file), "first\n");
}

// A lock file made and never written (its maker killed between the create and the write): cleared
// at once once its maker no longer holds it; kept while it does.
TEST_F(WriterLockTest, ALockNeverWrittenIsJudgedByItsMaker) {
    const fs::path file = dir / "settings.dat";
    std::ofstream(file) << "first\n";
    const fs::path lockFile = TWriterLock::LockFileOf(file.string());
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const pid_t maker = ::fork();
    if (maker == 0) {
        const int fd = ::open(lockFile.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        const char made = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'm' : 'x';
        (void)!::write(fds[1], &made, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(fds[1]);
    char made = 0;
    ASSERT_EQ(::read(fds[0], &made, 1), 1);
    ::close(fds[0]);
    ASSERT_EQ(made, 'm');
    {
        TWriterLock lock(file.string());
        EXPECT_EQ(lock.TryTake(), os::ERROR_LOCK_VIOLATION);
        EXPECT_TRUE(fs::exists(lockFile));
    }
    ::kill(maker, SIGKILL);
    ::waitpid(maker, nullptr, 0);
    TWriterLock lock(file.string());
    EXPECT_EQ(lock.Take(), 0u);
    EXPECT_EQ(clock->sleeps, 0);
}

}  // namespace writer_lock_test
}  // namespace
