// A program saving a file with three backup generations, version after version, killed at random
// on a disk and on an exFAT stick: once the next writer has opened the file, the file and its
// generations are either as before the killed save or turned whole, so they hold consecutive
// versions and nothing of the turn is left beside them. Half the kills land at random in a save,
// half right after the new content is written (where the turn and the rename run).
// QUOR_FULL_SWEEPS=1 kills 300 times a medium, the default a sample.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "files/SharedFileChange.h"
#include "files/WriterLock.h"
#include "support/ExfatStick.h"
#include "support/ForkedPrograms.h"
#include "support/ShareMount.h"
#include "support/Sweep.h"
#include "support/TempDir.h"

using namespace quor;
using namespace quor::test;

namespace {
namespace generations_kill {

namespace fs = std::filesystem;

const int kKills = SweepCount(300, 40);

// Version v's bytes: its number, padded so that neighbours differ in size.
std::string Version(long v) { return "version " + std::to_string(v) + "\n" + std::string(v % 2 ? 40 : 0, 'x'); }

long VersionOf(const std::string& bytes) {
    long v = -1;
    const auto at = bytes.find(' ');
    if (bytes.rfind("version ", 0) != 0 || at == std::string::npos) return -1;
    std::from_chars(bytes.data() + at + 1, bytes.data() + bytes.size(), v);
    return Version(v) == bytes ? v : -1;
}

bool Read(const fs::path& f, std::string& out) {
    std::ifstream in(f, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    out = s.str();
    return true;
}

// The saver: version after version until killed; tells the pipe each time a new content is written.
[[noreturn]] void Saver(const std::string& file, int tell) {
    SharedFileWrittenHookForTests = [tell](const std::string&) {
        const char w = 'w';
        (void)!::write(tell, &w, 1);
    };
    TSharedFileWrite how;
    how.Generations = StandardBackupGenerations;
    for (;;) {
        uint32_t err = 0;
        ChangeSharedFile(
            file,
            [](bool, const std::string& now, std::string& next) {
                next = Version(VersionOf(now) + 1);
                return true;
            },
            how, err);
    }
}

// Opens the file as the next writer does (a change that declines), then checks what stands
// (read in `folder`, by default where it was opened).
std::string Check(const fs::path& folder, const fs::path& opened) {
    uint32_t err = 0;
    if (ChangeSharedFile(opened.string(), [](bool, const std::string&, std::string&) { return false; }, {}, err))
        return "the declining change wrote";
    if (err != 13) return "the next writer could not open the file: error " + std::to_string(err);
    const fs::path file = folder / opened.filename();
    std::string bytes;
    if (!Read(file, bytes)) return "the file is gone";
    const long v = VersionOf(bytes);
    if (v < 0) return "the file holds no version";
    const auto generations = StandardBackupGenerations(file.string());
    for (size_t g = 0; g < generations.size(); ++g) {
        const long want = v - 1 - static_cast<long>(g);
        const bool stands = Read(generations[g], bytes);
        if (want < 0) {
            if (stands) return "generation " + std::to_string(g) + " of version " + std::to_string(v) + " stands";
            continue;
        }
        if (!stands) return "generation " + std::to_string(g) + " of version " + std::to_string(v) + " lost";
        if (VersionOf(bytes) != want)
            return "file at version " + std::to_string(v) + ", generation " + std::to_string(g) + " holds " +
                   std::to_string(VersionOf(bytes));
    }
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.find(".generations") != std::string::npos || name.find(".turning") != std::string::npos)
            return "left beside the file: " + name;
    }
    return "";
}

// Where the saver runs and where the next writer opens the file (each in the program it is
// given: "" or why not), by default the folder itself.
struct Workstations {
    std::function<std::string(const fs::path& folder, const std::function<std::string(const fs::path&)>& run)> saver,
        next;
};

// kKills rounds in folder: a saver forked and killed, then checked.
std::string KillRounds(const fs::path& folder, uint32_t seed, const Workstations& on = {}) {
    const fs::path file = folder / "settings.dat";
    if (!fs::exists(file)) std::ofstream(file, std::ios::binary) << Version(0);
    std::mt19937 rng(seed);
    for (int round = 0; round < kKills; ++round) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return "no pipe";
        const pid_t pid = ::fork();
        if (pid < 0) return "no fork";
        if (pid == 0) {
            ::close(fds[0]);
            if (!on.saver) Saver(file.string(), fds[1]);
            on.saver(folder, [&](const fs::path& at) -> std::string { Saver((at / "settings.dat").string(), fds[1]); });
            ::_exit(0);
        }
        ::close(fds[1]);
        if (round % 2 == 0) {
            // After a random number of written contents, a little later.
            const int writes = 1 + static_cast<int>(rng() % 3);
            char c;
            for (int w = 0; w < writes; ++w)
                if (::read(fds[0], &c, 1) != 1) break;
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        ::close(fds[0]);
        const std::string bad = on.next ? on.next(folder, [&](const fs::path& at) { return Check(folder, at / "settings.dat"); })
                                        : Check(folder, file);
        if (!bad.empty()) return "round " + std::to_string(round) + ": " + bad;
    }
    return "";
}

class GenerationsKill : public ::testing::Test {
protected:
    TempDir dir{"generations-kill"};
};

// Two workstations, each on its own mount of a share that keeps locks to itself: the saver, of
// another machine, is killed (as switched off); the next writer opens the file on its mount once
// the lock left is old. What it finds is read on the share's folder itself.
TEST_F(GenerationsKill, AKilledSaveOnAShareKeepsEveryGenerationOrTurnsThemWhole) {
    if (std::system("command -v bindfs >/dev/null 2>&1") != 0) GTEST_SKIP() << "bindfs is not installed";
    const fs::path share = dir / "share";
    fs::create_directories(share);
    Workstations on;
    on.saver = [&](const fs::path& folder, const std::function<std::string(const fs::path&)>& run) {
        SetWriterLockMachineForTests("WS-SAVER", "a-boot-of-the-saving-machine");
        return OnOwnShareMount(folder, dir / "saver", [&] { return run(dir / "saver"); }, false);
    };
    on.next = [&](const fs::path& folder, const std::function<std::string(const fs::path&)>& run) {
        const fs::path lock = TWriterLock::LockFileOf((folder / "settings.dat").string());
        struct stat st {};
        if (::stat(lock.c_str(), &st) == 0) {
            const struct timespec old[2] = {{st.st_mtime - kForeignLockAge - 60, 0}, {st.st_mtime - kForeignLockAge - 60, 0}};
            ::utimensat(AT_FDCWD, lock.c_str(), old, 0);
        }
        return RunPrograms({[&] { return OnOwnShareMount(folder, dir / "next", [&] { return run(dir / "next"); }, false); }});
    };
    const std::string out = KillRounds(share, 4103, on);
    if (out.find("skip: ") != std::string::npos) GTEST_SKIP() << out;
    EXPECT_EQ(out, "");
}

TEST_F(GenerationsKill, AKilledSaveKeepsEveryGenerationOrTurnsThemWhole) {
    {
        SCOPED_TRACE("disk");
        fs::create_directories(dir / "disk");
        EXPECT_EQ(KillRounds(dir / "disk", 4101), "");
    }
    {
        SCOPED_TRACE("exFAT stick");
        const std::string out = OnExfatStick(
            dir.Path(), "32K", 64,
            [&](const fs::path& mnt, const CacheDropper&) { return KillRounds(mnt, 4102); }, false);
        if (out.find("skip: ") != std::string::npos) std::cout << "[ skipped  ] exFAT stick: " << out << "\n";
        else EXPECT_EQ(out, "");
    }
}

}  // namespace generations_kill
}  // namespace
