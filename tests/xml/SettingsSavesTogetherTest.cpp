// Programs and workstations changing one settings file at once (ChangeSettingsFile, its three
// backup generations turning) on every medium users save on: a share that keeps one workstation's
// locks to itself (two mounts of one folder and the folder itself), one that forwards them, an
// exFAT stick and a disk. Three writers save at once while a fourth is killed at a random save;
// every acknowledged change is in the file afterwards. Then a lock left by another machine (as a
// power cut leaves it) refuses the next save at once, naming that workstation.
// QUOR_FULL_SWEEPS=1 saves 120 times a writer, the default a sample of 20.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "files/NetDialogTriggeringTask.h"
#include "files/WriterLock.h"
#include "platform/os/WinError.h"
#include "support/ExfatStick.h"
#include "support/ForkedPrograms.h"
#include "support/ShareMount.h"
#include "support/Sweep.h"
#include "support/TempDir.h"
#include "xml/quorxmlneu.h"
#include "xml/yqxml.h"

using namespace quor;
using namespace quor::test;

namespace {
namespace settings_together {

namespace fs = std::filesystem;

const int kSaves = SweepCount(120, 20);
constexpr int kWriters = 4;  // the last one is killed

struct Acknowledged {
    std::atomic<int> saves[kWriters];
};

// Save i of writer p: its own attribute of the save and its counter.
bool Save(const std::string& file, int p, int i) {
    return ChangeSettingsFile(file, "YQGLB", [&](TQuorXMLNode& root) {
        const std::string group = "Writer" + std::to_string(p);
        TQuorXMLNode* n = root.GetElementByTagName(group);
        if (!n) n = root.AddChild(group);
        n->SetAttribute("S" + std::to_string(i), OleVariant(std::string("1")));
        n->SetAttribute("Count", OleVariant(std::to_string(i)));
    });
}

std::string Saves(const std::string& file, int p, Acknowledged* acks, uint32_t seed) {
    std::mt19937 rng(seed);
    for (int i = 1; i <= kSaves; ++i) {
        if (!Save(file, p, i)) return "writer " + std::to_string(p) + ": save " + std::to_string(i) + " failed";
        acks->saves[p] = i;
        ::usleep(rng() % 2000);
    }
    return "";
}

// Every acknowledged save of every writer is in the file (read in `folder`).
std::string Kept(const std::string& file, const Acknowledged& acks) {
    std::string out;
    const bool read = ChangeSettingsFile(file, "YQGLB", [&](TQuorXMLNode& root) {
        for (int p = 0; p < kWriters; ++p) {
            const int n = acks.saves[p];
            TQuorXMLNode* g = root.GetElementByTagName("Writer" + std::to_string(p));
            std::string count;
            if (n > 0 && (!g || !g->GetAttribute("Count", count) || std::stoi(count) < n))
                out += "writer " + std::to_string(p) + ": count " + count + " after " + std::to_string(n) + " saves; ";
            for (int i = 1; i <= n; ++i) {
                std::string v;
                if (!g || !g->GetAttribute("S" + std::to_string(i), v)) {
                    out += "writer " + std::to_string(p) + ": save " + std::to_string(i) + " lost; ";
                    break;
                }
            }
        }
    });
    return read ? out : "the file could not be read";
}

// Counts the waits of the network-tolerant runner (virtual time).
struct CountingClock : INetTaskClock {
    double now = 0;
    int sleeps = 0;
    double Now() override { return now; }
    void Sleep(double s) override {
        now += s;
        ++sleeps;
    }
};

enum class Medium { ShareKeepingLocks, ShareForwardingLocks, ExfatStick, Disk };
const struct {
    Medium medium;
    const char* label;
} kMedia[] = {
    {Medium::ShareKeepingLocks, "share keeping locks local"},
    {Medium::ShareForwardingLocks, "share forwarding locks"},
    {Medium::ExfatStick, "exFAT stick"},
    {Medium::Disk, "disk"},
};

class SettingsSavesTogether : public ::testing::TestWithParam<size_t> {
protected:
    TempDir dir{"settings-together"};
};

TEST_P(SettingsSavesTogether, EveryAcknowledgedChangeIsKeptAndALeftLockIsTold) {
    const auto& c = kMedia[GetParam()];
    SCOPED_TRACE(c.label);
    auto* acks = SharedBlock<Acknowledged>();
    ASSERT_NE(acks, nullptr);
    // Writer p in `folder`: the killed one saves without end, killed once it acknowledged a few.
    auto writer = [&](const fs::path& folder, int p) -> std::string {
        const std::string file = (folder / "YQGLB.XML").string();
        if (p < kWriters - 1) return Saves(file, p, acks, 100 + static_cast<uint32_t>(p));
        std::mt19937 rng(77 + static_cast<uint32_t>(GetParam()));
        const int killAfter = 2 + static_cast<int>(rng() % 5);
        const pid_t victim = ::fork();
        if (victim == 0) {
            for (int i = 1;; ++i) {
                if (Save(file, p, i)) acks->saves[p] = i;
            }
        }
        while (acks->saves[p] < killAfter) ::usleep(200);
        ::usleep(rng() % 3000);
        ::kill(victim, SIGKILL);
        ::waitpid(victim, nullptr, 0);
        return "";
    };
    auto onFolder = [&](const fs::path& folder) {
        std::vector<std::function<std::string()>> bodies;
        for (int p = 0; p < kWriters; ++p) bodies.push_back([&, p] { return writer(folder, p); });
        return RunPrograms(bodies);
    };
    const fs::path base = dir.Path();
    fs::path folder = base;
    std::string out;
    switch (c.medium) {
    case Medium::ShareKeepingLocks:
    case Medium::ShareForwardingLocks: {
        if (std::system("command -v bindfs >/dev/null 2>&1") != 0) GTEST_SKIP() << "bindfs is not installed";
        const bool forward = c.medium == Medium::ShareForwardingLocks;
        folder = base / "share";
        fs::create_directories(folder);
        std::vector<std::function<std::string()>> bodies;
        for (int p = 0; p < kWriters; ++p)
            bodies.push_back([&, p]() -> std::string {
                if (p == 2) return writer(folder, p);  // the share's own folder
                const fs::path mnt = base / ("ws" + std::to_string(p));
                return OnOwnShareMount(folder, mnt, [&] { return writer(mnt, p); }, forward,
                                       forward ? std::string() : "workstation" + std::to_string(p));
            });
        out = RunPrograms(bodies);
        break;
    }
    case Medium::ExfatStick:
        out = OnExfatStick(base, "32K", 64, [&](const fs::path& mnt, const CacheDropper&) -> std::string {
            const std::string ran = onFolder(mnt);
            if (!ran.empty()) return ran;
            return Kept((mnt / "YQGLB.XML").string(), *acks);
        }, false);
        if (out.find("skip: ") != std::string::npos) GTEST_SKIP() << out;
        EXPECT_EQ(out, "");
        return;
    case Medium::Disk: out = onFolder(base); break;
    }
    if (out.find("skip: ") != std::string::npos) GTEST_SKIP() << out;
    ASSERT_EQ(out, "");
    const std::string file = (folder / "YQGLB.XML").string();
    EXPECT_EQ(Kept(file, *acks), "");

    // A machine switched off mid-save: its lock, two minutes old, refuses the next save at once.
    const int left = RunPrograms({[&]() -> std::string {
        SetWriterLockMachineForTests("KASSE-2", "a-boot-of-another-machine");
        TWriterLock lock(file);
        if (lock.Take() != 0) return "no lock";
        ::_exit(0);  // switched off: the lock stays
    }}).empty() ? 0 : 1;
    ASSERT_EQ(left, 0);
    const fs::path lockFile = TWriterLock::LockFileOf(file);
    struct stat st {};
    ASSERT_EQ(::stat(lockFile.c_str(), &st), 0);
    const struct timespec old[2] = {{st.st_mtime - 120, 0}, {st.st_mtime - 120, 0}};
    ::utimensat(AT_FDCWD, lockFile.c_str(), old, 0);
    auto clock = std::make_shared<CountingClock>();
    tNetDialogTriggeringTaskConfig::SetClock(clock);
    EXPECT_FALSE(Save(file, 0, kSaves + 1));
    tNetDialogTriggeringTaskConfig::SetClock(nullptr);
    EXPECT_EQ(clock->sleeps, 0);  // told at once, not after the network wait
    EXPECT_NE(os::SysErrorMessage(os::ERROR_LOCKED).find("\"KASSE-2\""), std::string::npos)
        << os::SysErrorMessage(os::ERROR_LOCKED);
}

INSTANTIATE_TEST_SUITE_P(Media, SettingsSavesTogether, ::testing::Range<size_t>(0, std::size(kMedia)));

}  // namespace settings_together
}  // namespace
