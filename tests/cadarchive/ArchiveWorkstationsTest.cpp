// Three writers creating and deleting drawings in one archive folder at once, on each medium a team
// shares an archive on: a share that keeps each workstation's locks to itself (a mount of its own
// each, each a machine of its own), a share that forwards locks, an exFAT stick and a disk. Every
// acknowledged create is found afterwards once with its content, every acknowledged delete is gone,
// nothing is listed twice and the indexes check. Then a writer killed at random points, and a lock
// a workstation left when its power went: the others are told at once which workstation holds the
// archive, and nothing acknowledged is lost.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ArchiveFixture.h"
#include "cadarchive/CadDos.h"
#include "files/WriterLock.h"
#include "files/tFile.h"
#include "support/ExfatStick.h"
#include "support/ForkedPrograms.h"
#include "support/ShareMount.h"
#include "support/Sweep.h"
#include "support/TempDir.h"

namespace quor::cadarchivetest {
namespace {
namespace workstations {

namespace fs = std::filesystem;

constexpr int kWriters = 3;
constexpr int kMaxCreates = 120;
const int kCreates = test::SweepCount(kMaxCreates, kMaxCreates);
constexpr char kFolder[] = "\\SHARED";

// What each writer was told: every create and delete it made, as acknowledged or refused.
enum : uint8_t { kUntried, kCreated, kCreateFailed, kDeleted, kDeleteFailed, kCreating, kDeleting };

struct Ledger {
    std::atomic<uint8_t> state[kWriters][kMaxCreates];
    std::atomic<int> ready;
    std::atomic<int> refusals[kWriters];  // operations refused because another workstation held the archive
    char told[kWriters][512];             // the first such message
    std::atomic<int> told_set[kWriters];
    std::atomic<pid_t> pid[kWriters];
    std::atomic<int> finished[kWriters];
};

// Whether the process has ended (a zombie its parent has not waited for included).
bool Ended(pid_t pid) {
    if (::kill(pid, 0) != 0) return errno == ESRCH;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && (line[close + 2] == 'Z' || line[close + 2] == 'X');
}

std::string DrawingName(int writer, int k) { return "W" + std::to_string(writer) + "-" + std::to_string(k); }

std::string ContentOf(tCadDos& archive, const std::string& path) { return DrawingContent(archive, path); }

std::string Zero(int32_t n, int digits) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*d", digits, n);
    return buf;
}


// One writer: kCreates creates in the shared folder, and after every third the one before it
// deleted again. A refusal because another workstation holds the archive is noted with its message
// and the operation tried again after a pause, until `patience` refusals; other failures are noted.
std::string Writer(const std::string& base, int writer, int writers, Ledger* ledger, int patience = 0,
                   const std::function<void(int)>& before = {}) {
    auto archive = std::make_unique<tCadDos>(base, "", false, 2, "CAD", false);
    ledger->pid[writer] = ::getpid();
    ledger->ready.fetch_add(1);
    while (ledger->ready.load() < writers) ::usleep(100);
    std::mt19937 rng(static_cast<unsigned>(147 + writer));
    auto refused = [&](int32_t r) {
        if (r != cdLocked) return false;
        if (ledger->told_set[writer].exchange(1) == 0) {
            const std::string text = archive->LockMessage();
            std::strncpy(ledger->told[writer], text.c_str(), sizeof ledger->told[writer] - 1);
        }
        ++ledger->refusals[writer];
        ::usleep(20000 + rng() % 20000);
        return ledger->refusals[writer].load() <= patience;
    };
    for (int k = 0; k < kCreates; ++k) {
        if (before) before(k);
        const std::string name = DrawingName(writer, k);
        int32_t r;
        std::unique_ptr<tFile> f;
        ledger->state[writer][k] = kCreating;
        do {
            r = archive->exRewrite(f, std::string(kFolder) + "\\" + name);
        } while (refused(r));
        if (r == cdOk && f) {
            const bool wrote = f->BlockWrite(name.data(), static_cast<uint16_t>(name.size()));
            f->Close();
            if (!wrote) return "the content of " + name + " was not written";
            ledger->state[writer][k] = kCreated;
        } else {
            ledger->state[writer][k] = kCreateFailed;
        }
        if (k % 3 == 2 && ledger->state[writer][k - 1] == kCreated) {
            ledger->state[writer][k - 1] = kDeleting;
            do {
                r = archive->exErase(std::string(kFolder) + "\\" + DrawingName(writer, k - 1));
            } while (refused(r));
            ledger->state[writer][k - 1] = r == cdOk ? kDeleted : kDeleteFailed;
        }
    }
    ledger->finished[writer] = 1;
    return "";
}

// The archive's indexes as stored: every drawing number listed once, names unique and in order
// within an index, every listed drawing with its data file, every listed folder with its index.
std::string CheckIndexes(const std::string& base) {
    std::string out;
    std::map<int32_t, std::string> numbers;
    const fs::path root = fs::path(base) / "INHALT";
    std::set<int32_t> listedFolders{0};
    for (const auto& f : fs::directory_iterator(root)) {
        const std::string name = f.path().filename().string();
        if (name.rfind("INH", 0) != 0) {
            out += "stray file in the index folder: " + name + "; ";
            continue;
        }
        const auto entries = ReadIndexFile(f.path().string());
        std::string lastDir, lastDrawing;
        for (const tDirEnt& e : entries) {
            const std::string upper = e.DecodedName();
            if (e.IsDir()) {
                listedFolders.insert(e.number);
                if (!lastDrawing.empty()) out += name + ": folder " + upper + " after a drawing; ";
                if (!lastDir.empty() && !(lastDir < upper)) out += name + ": " + upper + " out of order; ";
                lastDir = upper;
                if (!fs::exists(root / ("INH" + Zero(e.number, 4) + ".DAT")))
                    out += name + ": folder " + upper + " without its index; ";
                continue;
            }
            if (!lastDrawing.empty() && !(lastDrawing < upper)) out += name + ": " + upper + " out of order or twice; ";
            lastDrawing = upper;
            if (!numbers.emplace(e.number, name + ":" + upper).second)
                out += "data file " + std::to_string(e.number) + " listed by " + numbers[e.number] + " and " + name + ":" +
                       upper + "; ";
            if (!fs::exists(fs::path(base) / "DATEIEN" / (Zero(e.number, 6) + ".CAD")))
                out += name + ": " + upper + " without its data file; ";
        }
    }
    return out;
}

// What the archive holds against what the writers were told.
std::string CheckLedger(const std::string& base, const Ledger& ledger, int writers) {
    tCadDos archive(base, "", false, 2, "CAD", false);
    std::string out;
    std::map<std::string, int> listed;
    tExSearchRec s;
    for (int32_t r = archive.exFindFirst(std::string(kFolder) + "\\*", 32, s); r == cdOk; r = archive.exFindNext(s))
        ++listed[s.Name8];
    int acknowledged = 0;
    for (int w = 0; w < writers; ++w)
        for (int k = 0; k < kCreates; ++k) {
            const std::string name = DrawingName(w, k);
            const uint8_t state = ledger.state[w][k].load();
            const int n = listed.count(name) ? listed.at(name) : 0;
            if (n > 1) out += name + " listed " + std::to_string(n) + " times; ";
            if (state == kCreated || state == kDeleteFailed) {
                ++acknowledged;
                if (n == 0) out += name + " (acknowledged) lost; ";
                else if (ContentOf(archive, std::string(kFolder) + "\\" + name) != name) out += name + " has another content; ";
            } else if ((state == kDeleted || state == kCreateFailed || state == kUntried) && n != 0) {
                out += name + " listed although " + (state == kDeleted ? "deleted" : "its create failed") + "; ";
            }
        }
    if (acknowledged == 0) out += "nothing was acknowledged; ";
    return out + CheckIndexes(base);
}

// Nothing beside the index files but what a reader of the folder expects: no temporary left.
std::string CheckNoTemporaries(const std::string& base) {
    std::string out;
    for (const auto& f : fs::directory_iterator(fs::path(base) / "INHALT")) {
        const std::string name = f.path().filename().string();
        if (name.back() == '~' || name.find(".tmp") != std::string::npos || name[0] == '.')
            out += "left beside the indexes: " + name + "; ";
    }
    return out;
}

class ArchiveWorkstationsTest : public ::testing::Test {
protected:
    test::TempDir dir{"cadarchive-workstations"};

    // A fresh archive with the shared folder at base (on the disk beneath every medium's view).
    static void MakeArchive(const std::string& base) {
        fs::create_directories(base);
        tCadDos archive(base, "", false, 2, "CAD", false);
        ASSERT_EQ(archive.CreateDrive('C'), cdOk);
        ASSERT_EQ(archive.exMakeDir(kFolder), cdOk);
    }
};

enum class Medium { HidingShare, ForwardingShare, ExfatStick, Disk };
const char* MediumName(Medium m) {
    switch (m) {
        case Medium::HidingShare: return "share keeping locks local";
        case Medium::ForwardingShare: return "share forwarding locks";
        case Medium::ExfatStick: return "exFAT stick";
        case Medium::Disk: return "disk";
    }
    return "";
}

// Runs a body per writer on the medium, each in a program of its own: on a share each through a
// mount of its own (a machine of its own where the share hides locks), on a stick all on one
// mount; then check on what the writers wrote. A body past the kWriters-th is a program started
// later on the workstation of body (n % kWriters). Answers the complaints, or "skip: why".
std::string OnMedium(Medium medium, const fs::path& dir,
                     const std::vector<std::function<std::string(const std::string& base)>>& writers,
                     const std::function<std::string(const std::string& base)>& check) {
    const fs::path share = dir / "share";
    const std::string onDisk = (share / "cad").string();
    std::vector<std::function<std::string()>> bodies;
    switch (medium) {
        case Medium::HidingShare:
        case Medium::ForwardingShare: {
            const bool forward = medium == Medium::ForwardingShare;
            for (std::size_t w = 0; w < writers.size(); ++w)
                bodies.push_back([&, w, forward]() -> std::string {
                    const fs::path mnt = dir / ("ws" + std::to_string(w));
                    const std::string machine = "workstation" + std::to_string(w % kWriters);
                    return test::OnOwnShareMount(
                        share, mnt,
                        [&] {
                            // A machine of its own: its host name, and its own boot (process ids
                            // mean nothing to the others).
                            if (!forward) SetWriterLockMachineForTests(machine, "boot-of-" + machine);
                            return writers[w]((mnt / "cad").string());
                        },
                        forward, forward ? std::string() : machine);
                });
            std::string out = test::RunPrograms(bodies);
            if (out.find("skip: ") != std::string::npos) return out;
            return out + check(onDisk);
        }
        case Medium::ExfatStick:
            return test::OnExfatStick(dir, "32K", 64, [&](const fs::path& mnt, const test::CacheDropper&) -> std::string {
                const std::string base = (mnt / "cad").string();
                fs::create_directories(base);
                {
                    tCadDos archive(base, "", false, 2, "CAD", false);
                    if (archive.CreateDrive('C') != cdOk || archive.exMakeDir(kFolder) != cdOk)
                        return "the archive cannot be made on the stick";
                }
                for (std::size_t w = 0; w < writers.size(); ++w) bodies.push_back([&, w] { return writers[w](base); });
                std::string out = test::RunPrograms(bodies);
                return out + check(base);
            }, false);
        case Medium::Disk:
            for (std::size_t w = 0; w < writers.size(); ++w) bodies.push_back([&, w] { return writers[w](onDisk); });
            {
                std::string out = test::RunPrograms(bodies);
                return out + check(onDisk);
            }
    }
    return "";
}

TEST_F(ArchiveWorkstationsTest, ThreeWritersOnEveryMediumKeepEveryAcknowledgedChange) {
    for (const Medium medium : {Medium::HidingShare, Medium::ForwardingShare, Medium::ExfatStick, Medium::Disk}) {
        SCOPED_TRACE(MediumName(medium));
        const fs::path here = dir.Path() / std::to_string(static_cast<int>(medium));
        if (medium != Medium::ExfatStick) MakeArchive((here / "share" / "cad").string());
        auto* ledger = test::SharedBlock<Ledger>();
        ASSERT_NE(ledger, nullptr);
        std::vector<std::function<std::string(const std::string&)>> writers;
        for (int w = 0; w < kWriters; ++w)
            writers.push_back([=](const std::string& base) { return Writer(base, w, kWriters, ledger); });
        const std::string out = OnMedium(medium, here, writers, [&](const std::string& base) {
            return CheckLedger(base, *ledger, kWriters) + CheckNoTemporaries(base);
        });
        if (out.rfind("skip: ", 0) == 0 || out.find(": skip: ") != std::string::npos) {
            std::cout << "[ skipped  ] " << MediumName(medium) << ": " << out << "\n";
            continue;
        }
        EXPECT_EQ(out, "");
        for (int w = 0; w < kWriters; ++w) EXPECT_EQ(ledger->refusals[w].load(), 0) << "writer " << w << ": " << ledger->told[w];
    }
}

// Writer 0 kills itself at a random step of its work (a random count of the archive's steps
// inside its operations). The others go on; where the share hides locks the killed writer is
// another machine to them: they are told at once that its workstation holds the archive, until
// that workstation's next program (which knows its own killed process) clears and settles it.
// Nothing acknowledged is lost, on every medium.
TEST_F(ArchiveWorkstationsTest, AWriterKilledAtRandomPointsLosesNothingOfTheOthers) {
    const int kills = test::SweepCount(12, 2);
    for (const Medium medium : {Medium::HidingShare, Medium::ForwardingShare, Medium::ExfatStick, Medium::Disk}) {
        for (int run = 0; run < kills; ++run) {
            SCOPED_TRACE(std::string(MediumName(medium)) + ", run " + std::to_string(run));
            const fs::path here = dir.Path() / ("kill" + std::to_string(static_cast<int>(medium)) + "-" + std::to_string(run));
            if (medium != Medium::ExfatStick) MakeArchive((here / "share" / "cad").string());
            auto* ledger = test::SharedBlock<Ledger>();
            ASSERT_NE(ledger, nullptr);
            std::mt19937 rng(static_cast<unsigned>(1470 + run * 7 + static_cast<int>(medium)));
            const int killAt = 20 + static_cast<int>(rng() % 400);
            std::vector<std::function<std::string(const std::string&)>> writers;
            writers.push_back([=](const std::string& base) {
                int steps = 0;
                SetArchiveStepHookForTests([&](const char*) {
                    if (++steps == killAt) ::raise(SIGKILL);
                });
                return Writer(base, 0, kWriters, ledger);
            });
            for (int w = 1; w < kWriters; ++w)
                writers.push_back([=](const std::string& base) { return Writer(base, w, kWriters, ledger, 1000000); });
            // The killed writer's workstation starts its program again once it has ended: one
            // create, which (knowing its own killed process) clears and settles what it left.
            writers.push_back([=](const std::string& base) -> std::string {
                while (ledger->ready.load() < kWriters) ::usleep(1000);
                while (!ledger->finished[0].load() && !Ended(ledger->pid[0].load())) ::usleep(5000);
                tCadDos archive(base, "", false, 2, "CAD", false);
                std::unique_ptr<tFile> f;
                for (int tries = 0; tries < 1000; ++tries) {
                    const int32_t r = archive.exRewrite(f, std::string(kFolder) + "\\RESTARTED");
                    if (r == cdOk) break;
                    if (r != cdLocked) return "the restarted program's create failed: " + std::to_string(r);
                    ::usleep(20000);
                }
                if (!f) return "the restarted program never got the archive";
                f->Close();
                return "";
            });
            const std::string out = OnMedium(medium, here, writers, [&](const std::string& base) {
                std::string complaints;
                // The killed writer's answer is its death; what it was told before counts.
                return complaints + CheckLedger(base, *ledger, kWriters) + CheckNoTemporaries(base);
            });
            if (out.find("skip: ") != std::string::npos) {
                std::cout << "[ skipped  ] " << MediumName(medium) << ": " << out << "\n";
                break;
            }
            // Program 0 was killed ("died"); every other complaint is a fault.
            std::string rest = out;
            for (const std::string gone : {"program 0: died\n", "program 0: \n"})
                if (const auto at = rest.find(gone); at != std::string::npos) rest.erase(at, gone.size());
            EXPECT_EQ(rest, "");
            for (int w = 1; w < kWriters; ++w)
                if (ledger->told_set[w].load())
                    EXPECT_NE(std::string(ledger->told[w]).find("workstation0"), std::string::npos) << ledger->told[w];
        }
    }
}

// A workstation switched off inside a create: its lock stays, naming it, with what it had in flux.
// Writers of this machine are told at once which workstation holds the archive; once the lock is
// old enough to be taken for left, three writers at once lose nothing, and what the switched-off
// one left goes only once it is older than a live writer's could be.
TEST_F(ArchiveWorkstationsTest, ALockLeftByAWorkstationSwitchedOffIsToldAndLosesNothing) {
    const std::string base = (dir.Path() / "share" / "cad").string();
    MakeArchive(base);
    // The switched-off workstation: a machine of its own, gone within its create, after the
    // drawing's data file was made.
    const std::string planted = test::RunPrograms({[&]() -> std::string {
        SetWriterLockMachineForTests("poweredoff", "boot-of-poweredoff");
        SetArchiveStepHookForTests([](const char* step) {
            if (std::string(step) == "append index") ::raise(SIGKILL);
        });
        tCadDos archive(base, "", false, 2, "CAD", false);
        std::unique_ptr<tFile> f;
        archive.exRewrite(f, std::string(kFolder) + "\\SWITCHED OFF");
        return "not stopped";
    }});
    if (planted.find("skip: ") != std::string::npos) GTEST_SKIP() << planted;
    ASSERT_EQ(planted, "program 0: died\n");
    const auto dataFiles = [&] {
        std::set<std::string> names;
        for (const auto& f : fs::directory_iterator(fs::path(base) / "DATEIEN")) names.insert(f.path().filename().string());
        return names;
    };
    const auto left = dataFiles();
    ASSERT_EQ(left.size(), 1u);
    // Dates the hidden files beside the lock file (the writer lock) back by seconds.
    const auto age = [&](time_t seconds) {
        for (const auto& f : fs::directory_iterator(base)) {
            if (f.path().filename().string()[0] != '.') continue;
            const timespec old[2] = {{::time(nullptr) - seconds, 0}, {::time(nullptr) - seconds, 0}};
            ::utimensat(AT_FDCWD, f.path().c_str(), old, AT_SYMLINK_NOFOLLOW);
        }
    };
    // A minute later: longer than any change takes, so it is told at once.
    age(60);
    {
        tCadDos archive(base, "", false, 2, "CAD", false);
        std::unique_ptr<tFile> f;
        EXPECT_EQ(archive.exRewrite(f, std::string(kFolder) + "\\REFUSED"), cdLocked);
        EXPECT_NE(archive.LockMessage().find("poweredoff"), std::string::npos) << archive.LockMessage();
        EXPECT_EQ(archive.exErase(std::string(kFolder) + "\\NONE"), cdLocked);
    }
    // An hour later by the share's clock the lock is taken for left.
    age(3600);
    auto* ledger = test::SharedBlock<Ledger>();
    ASSERT_NE(ledger, nullptr);
    std::vector<std::function<std::string()>> bodies;
    for (int w = 0; w < kWriters; ++w) bodies.push_back([=] { return Writer(base, w, kWriters, ledger); });
    EXPECT_EQ(test::RunPrograms(bodies), "");
    EXPECT_EQ(CheckLedger(base, *ledger, kWriters) + CheckNoTemporaries(base), "");
    // What the switched-off workstation made is young: it may be a live writer's and stays ...
    for (const std::string& name : left) EXPECT_TRUE(dataFiles().count(name)) << name;
    // ... until it is older than any live writer's; the next change removes it.
    SetArchiveClockShiftForTests(3600);
    {
        tCadDos archive(base, "", false, 2, "CAD", false);
        EXPECT_EQ(archive.exMakeDir("\\LATER"), cdOk);
    }
    SetArchiveClockShiftForTests(0);
    for (const std::string& name : left) EXPECT_FALSE(dataFiles().count(name)) << name;
}

}  // namespace workstations
}  // namespace
}  // namespace quor::cadarchivetest
