// Several programs writing one numbered drawing archive: the archive's writer lock, its change
// counter, writes that fail on a full disk, and writers killed half way.
#include <gtest/gtest.h>
#include <grp.h>

#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <new>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

#include "ArchiveFixture.h"
#include "cadarchive/CadDos.h"
#include "files/FBasics.h"
#include "support/AsNobody.h"
#include "support/DiskFull.h"
#include "support/LogViewer.h"
#include "support/Sweep.h"

namespace quor::cadarchivetest {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Runs body in a forked child, which ends with body's answer and never returns to the tests.
pid_t Child(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) {
        int r = 99;
        try {
            r = body();
        } catch (...) {
        }
        _exit(r);
    }
    return pid;
}

// The child's exit code; 128 + signal when it was killed.
int Reap(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A one-shot signal between processes.
class Signal {
public:
    Signal() {
        if (pipe(fd_) != 0) fd_[0] = fd_[1] = -1;
    }
    ~Signal() {
        ::close(fd_[0]);
        ::close(fd_[1]);
    }
    void Send() { [[maybe_unused]] auto n = ::write(fd_[1], "x", 1); }
    bool Wait(int ms = 240000) {  // only a hang reaches the bound
        pollfd p{fd_[0], POLLIN, 0};
        if (poll(&p, 1, ms) != 1) return false;
        char c;
        return ::read(fd_[0], &c, 1) == 1;
    }

private:
    int fd_[2];
};

// An archive object that runs a callback (once) from inside its next operation, while that
// operation holds the archive.
// at: only at the notification for that path (as "C:\\T\\A"); empty: at the first.
class HookedArchive : public tCadDos {
public:
    using tCadDos::tCadDos;
    std::function<void()> inside;
    std::string at;
    void ArchiveNotify(const std::string& path, const std::string& name) override {
        tCadDos::ArchiveNotify(path, name);
        if (!at.empty() && path != at) return;
        if (auto f = std::move(inside)) {
            inside = nullptr;
            f();
        }
    }
};

class ArchiveLockTest : public ArchiveTest {
protected:
    void TearDown() override {
        SetArchiveStepHookForTests({});
        SetArchiveClockShiftForTests(0);
        ArchiveTest::TearDown();
    }

    std::unique_ptr<tCadDos> Open(const std::string& base) const {
        return std::make_unique<tCadDos>(base, "", false, 2, "CAD", false);
    }
    std::unique_ptr<HookedArchive> Hooked() const {
        return std::make_unique<HookedArchive>(fBase, "", false, 2, "CAD", false);
    }
    static std::string Make(tCadDos& archive, const std::string& path, const std::string& content) {
        std::unique_ptr<tFile> f;
        if (archive.exRewrite(f, path) != cdOk || !f) return {};
        f->BlockWrite(content.data(), static_cast<uint16_t>(content.size()));
        const std::string name = f->FileName();
        f->Close();
        return name;
    }
    static std::string Content(tCadDos& archive, const std::string& path) { return DrawingContent(archive, path); }
    static int32_t Number(tCadDos& archive, const std::string& path) {
        tExSearchRec s;
        const int32_t r = archive.exFindFirst(path, 511, s);
        archive.exFindClose(s);
        return r == cdOk ? s.fil_nr : -1;
    }

    // Another process holds the archive in an operation, removes folder sub and makes other, which
    // takes sub's number, while a's create in sub waits: a finds no sub, and other stays empty.
    void CreateWaitsWhileAnotherRemovesItsFolder(tCadDos& a, const std::string& sub, const std::string& other) {
        const int32_t number = Number(a, sub);
        Signal holding;
        const pid_t b = Child([&] {
            auto archive = Hooked();
            int result = 0;
            archive->inside = [&] {
                holding.Send();
                std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a waits meanwhile
                if (archive->exRemoveDir(sub) != cdOk) result = 1;
                if (archive->exMakeDir(other) != cdOk) result = 2;
            };
            if (archive->exMakeDir(other + "ZZ") != cdOk) result = 3;
            return result;
        });
        ASSERT_TRUE(holding.Wait());
        std::unique_ptr<tFile> f;
        EXPECT_EQ(a.exRewrite(f, sub + "\\X"), cdPathNotFound);
        EXPECT_EQ(Reap(b), 0);
        EXPECT_EQ(Number(a, other), number);
        EXPECT_EQ(Snapshot(a, other), (std::map<std::string, std::string>{}));
    }

    // What the archive shows through its operations: every entry with its attributes, flags and
    // (for a drawing) content, by path.
    static std::map<std::string, std::string> Snapshot(tCadDos& archive, const std::string& folder = "") {
        std::map<std::string, std::string> all;
        tExSearchRec s;
        std::vector<std::string> subfolders;
        for (int32_t r = archive.exFindFirst(folder + "\\*", 511, s); r == cdOk; r = archive.exFindNext(s)) {
            const std::string path = folder + "\\" + s.Name8;
            const std::string head = std::to_string(s.attr) + "/" + std::to_string(s.flags);
            if (s.attr & 16) {
                all[path] = head;
                if (s.fil_nr > 0) subfolders.push_back(path);
            } else {
                all[path] = head + ":" + Content(archive, path);
            }
        }
        for (const auto& sub : subfolders)
            for (auto& kv : Snapshot(archive, sub)) all.insert(kv);
        return all;
    }

    // What is wrong on disk: entries without their files, data files or folder indexes listed
    // twice or by nothing, new index files left over (older versions' and this one's names).
    // unlisted: also files that nothing lists (left in flux until the next writer settles them).
    static std::vector<std::string> Audit(const std::string& base, bool unlisted = true) {
        std::vector<std::string> problems;
        std::multiset<int32_t> drawings, folders;
        std::set<int32_t> indexes, data;
        for (const std::string& dir : {base, base + "/INHALT"}) {
            for (const auto& f : fs::directory_iterator(dir)) {
                if (!f.is_regular_file()) continue;
                const std::string name = f.path().filename().string();
                // A new index file: one name older versions used, and ".<index>.<pid>.<random>.new".
                const bool newIndex = name.back() == '~' || (name[0] == '.' && name.size() > 4 &&
                                                             name.compare(name.size() - 4, 4, ".new") == 0);
                if (unlisted && newIndex) problems.push_back("left over: " + name);
                if (name.rfind("INH", 0) != 0 || name.back() == '~') continue;
                const int32_t n = std::atoi(name.c_str() + 3);
                if (n > 0) indexes.insert(n);
                for (const tDirEnt& e : ReadIndex(f.path().string())) (e.IsDir() ? folders : drawings).insert(e.number);
            }
        }
        for (const auto& f : fs::directory_iterator(base + "/DATEIEN")) data.insert(std::atoi(f.path().filename().c_str()));
        for (const int32_t n : drawings) {
            if (data.count(n) == 0) problems.push_back("drawing " + std::to_string(n) + " without its data file");
            if (drawings.count(n) > 1) problems.push_back("data file " + std::to_string(n) + " listed twice");
        }
        for (const int32_t n : data)
            if (unlisted && drawings.count(n) == 0) problems.push_back("data file " + std::to_string(n) + " listed by nothing");
        for (const int32_t n : folders) {
            if (n > 0 && indexes.count(n) == 0) problems.push_back("folder " + std::to_string(n) + " without its index");
            if (folders.count(n) > 1) problems.push_back("folder " + std::to_string(n) + " listed twice");
        }
        for (const int32_t n : indexes)
            if (unlisted && folders.count(n) == 0) problems.push_back("index " + std::to_string(n) + " listed by nothing");
        return problems;
    }
    using Problems = std::vector<std::string>;

    // \K lists STALE with number 3, whose data file is missing; \T is empty. The erase map is read
    // by an erase in a third folder (an alias of FIRST, whose file stays).
    void StaleEntryAndEraseMap() {
    ASSERT_EQ(fArchive->exMakeDir("\\K"), cdOk);
    ASSERT_EQ(fArchive->exMakeDir("\\T"), cdOk);
    Make(*fArchive, "\\K\\FIRST", "1");
    Make(*fArchive, "\\K\\SECOND", "2");
    tDirEnt stale;
    stale.name = "STALE";
    stale.number = 3;
    AppendRaw(IndexPath(Number(*fArchive, "\\K")), stale);
    // The erase map is read by an erase in a third folder (an alias of FIRST, whose file stays).
    ASSERT_EQ(fArchive->exMakeDir("\\X"), cdOk);
    tDirEnt alias;
    alias.name = "ALIAS";
    alias.number = 1;
    AppendRaw(IndexPath(Number(*fArchive, "\\X")), alias);
    ASSERT_EQ(fArchive->exErase("\\X\\ALIAS"), cdOk);
    }
};

// A: the erase map is read. B (another process) creates \T\NEW, which takes number 3, whose data
// file was missing although \K lists it, and writes \T's index in place. A erases \K\STALE: NEW
// keeps its data file.
TEST_F(ArchiveLockTest, EraseKeepsTheDrawingAnotherProcessJustCreated) {
    StaleEntryAndEraseMap();
    ASSERT_FALSE(HasFatalFailure());
    const pid_t b = Child([&] {
        auto other = NewArchive();
        if (Make(*other, "\\T\\NEW", "new").empty()) return 1;
        return Number(*other, "\\T\\NEW") == 3 ? 0 : 2;
    });
    ASSERT_EQ(Reap(b), 0);
    EXPECT_EQ(fArchive->exErase("\\K\\STALE"), cdOk);
    EXPECT_EQ(Content(*fArchive, "\\T\\NEW"), "new");
    EXPECT_EQ(Audit(fBase), Problems{});
}

// B holds the archive in an operation, removes \SUB and makes \OTHER, which takes SUB's number,
// while A's create in \SUB waits: A finds no \SUB, and OTHER stays empty.
TEST_F(ArchiveLockTest, CreateThatWaitedFindsItsFolderRemovedMeanwhile) {
    ASSERT_EQ(fArchive->exMakeDir("\\SUB"), cdOk);
    CreateWaitsWhileAnotherRemovesItsFolder(*NewArchive(), "\\SUB", "\\OTHER");
    EXPECT_EQ(Audit(fBase), Problems{});
}

// The lock file a program keeps open is removed, or replaced by a copy, between two of its
// operations: its next create still waits for the program holding the archive through the file
// the name now leads to, and so finds \SUB removed meanwhile.
TEST_F(ArchiveLockTest, AReplacedLockFileStillKeepsWritersApart) {
    const std::string lockFile = fBase + "/CADDOS.LCK";
    for (const std::string how : {"removed", "replaced"}) {
        SCOPED_TRACE(how);
        ASSERT_EQ(fArchive->exMakeDir("\\SUB" + how), cdOk);  // this program's lock file is open now
        if (how == "removed") {
            ASSERT_TRUE(fs::remove(lockFile));
        } else {
            fs::copy_file(lockFile, lockFile + ".copy");
            fs::rename(lockFile + ".copy", lockFile);
        }
        CreateWaitsWhileAnotherRemovesItsFolder(*fArchive, "\\SUB" + how, "\\OTHER" + how);
    }
    EXPECT_EQ(Audit(fBase), Problems{});
}

// In copy mode an archive object, and another of the same program, go on within operations of
// their own: nothing waits for the program itself.
TEST_F(ArchiveLockTest, CopyModeAndNestedArchiveObjectsNeverWaitForThemselves) {
    ASSERT_EQ(fArchive->exMakeDirSub("\\A\\SUB"), cdOk);
    ASSERT_EQ(fArchive->exMakeDir("\\B"), cdOk);
    Make(*fArchive, "\\A\\X", "x");
    Make(*fArchive, "\\A\\SUB\\Y", "y");
    // No other writer runs: any wait of a writer here is one for the program's own lock.
    const uint64_t waitsBefore = ArchiveLockWaitsForTests();
    fArchive->SetCopyMode(true);
    EXPECT_EQ(fArchive->exErase("\\A\\SUB\\Y"), cdOk);
    EXPECT_EQ(fArchive->exRemoveDir("\\A\\SUB"), cdOk);
    auto second = NewArchive();
    EXPECT_FALSE(Make(*second, "\\A\\Z", "z").empty());
    EXPECT_EQ(fArchive->DeleteTree("\\A"), cdOk);
    fArchive->SetCopyMode(false);
    // Another archive object called from within an operation that holds the archive.
    auto hooked = Hooked();
    int32_t inner = -1;
    hooked->inside = [&] { inner = Make(*second, "\\B\\INNER", "inner").empty() ? 100 : cdOk; };
    EXPECT_FALSE(Make(*hooked, "\\B\\OUTER", "outer").empty());
    EXPECT_EQ(inner, cdOk);
    EXPECT_EQ(ArchiveLockWaitsForTests(), waitsBefore) << "an operation waited for its own lock";
    EXPECT_EQ(Content(*fArchive, "\\B\\INNER"), "inner");
    EXPECT_EQ(fArchive->exChangeDir("\\A"), cdPathNotFound);
    EXPECT_EQ(Audit(fBase), Problems{});
}

// The operations the full-disk and kill tests run on the archive Template builds.
struct tWriteCase {
    const char* name;
    std::function<int32_t(tCadDos&)> run;
    bool whole;  // fails as a whole (DeleteTree: entry by entry)
};
const std::vector<tWriteCase>& WriteCases() {
    static const std::vector<tWriteCase> cases{
        {"create", [](tCadDos& a) { return a.exCreateFile("\\T\\NEW"); }, true},
        {"make folder", [](tCadDos& a) { return a.exMakeDir("\\T\\NEWDIR"); }, true},
        {"rename", [](tCadDos& a) { return a.exRename("\\T\\B", "ZZ"); }, true},
        {"erase", [](tCadDos& a) { return a.exErase("\\T\\A"); }, true},
        {"remove folder", [](tCadDos& a) { return a.exRemoveDir("\\T\\EMPTY"); }, true},
        {"attributes",
         [](tCadDos& a) {
             uint8_t attributes = 1;
             return a.exResetCheckFlags("\\T\\C", attributes, true);
         },
         true},
        {"delete tree", [](tCadDos& a) { return a.DeleteTree("\\T"); }, false},
    };
    return cases;
}

// One test per operation of the table, by its position.
class ArchiveWriteStepsTest : public ArchiveLockTest, public ::testing::WithParamInterface<std::size_t> {
protected:
    void SetUp() override {
        ArchiveLockTest::SetUp();
        ASSERT_EQ(fArchive->exMakeDirSub("\\T\\SUB"), cdOk);
        ASSERT_EQ(fArchive->exMakeDir("\\T\\EMPTY"), cdOk);
        for (const char* name : {"\\T\\A", "\\T\\B", "\\T\\C", "\\T\\SUB\\S", "\\KEEP"}) Make(*fArchive, name, name);
        fBefore = Snapshot(*fArchive);
    }
    // A copy of the archive in a folder of its own (the archive caches are per folder).
    std::string Copy() {
        const std::string base = fTemp.Path().string() + "/copy" + std::to_string(++fCopies);
        fs::copy(fBase, base, fs::copy_options::recursive);
        return base;
    }
    std::map<std::string, std::string> fBefore;
    int32_t fCopies = 0;
};

// Every operation on a disk that fills up after any number of bytes: one that fails leaves the
// archive as it was (DeleteTree: every entry still listed keeps its file), one that succeeds did
// its whole work, and once the next writer has settled, no file is left that nothing lists.
TEST_P(ArchiveWriteStepsTest, AFullDiskAtAnyByteLeavesTheArchiveWhole) {
    {
        const auto& op = WriteCases()[GetParam()];
        bool done = false;
        // By default every third budget, the offset turning, so that each write is still cut at
        // some byte; every one with QUOR_FULL_SWEEPS=1.
        int32_t round = 0;
        for (int64_t budget = 0; !done && budget < 4000; budget += budget < 40 ? 4 : 9) {
            if (const int32_t i = round++; !test::FullSweeps() && i >= 10 && i % 3 != (i / 3) % 3) continue;
            const std::string base = Copy();
            int32_t r = 0;
            {
                auto archive = Open(base);
                test::DiskFullAfter full(budget);
                r = op.run(*archive);
            }
            const std::string at = std::string(op.name) + " with " + std::to_string(budget) + " bytes: " +
                                   std::to_string(r);
            auto after = Open(base);
            const auto now = Snapshot(*after);
            done = r == cdOk;
            if (r != cdOk && op.whole) {
                EXPECT_EQ(now, fBefore) << at;
            }
            if (r == cdOk) {
                EXPECT_NE(now, fBefore) << at;
            }
            // The next writer settles what the operation left in flux.
            ASSERT_EQ(after->exMakeDir("\\PROBE"), cdOk) << at;
            EXPECT_EQ(Audit(base), Problems{}) << at;
            fs::remove_all(base);
        }
        EXPECT_TRUE(done) << op.name;
    }
}

// Every operation killed before each of its steps, and the settling of what DeleteTree left
// killed before each of its own steps: a new process finds every listed entry with its file, and
// once the next writer has settled, no file that nothing lists.
TEST_P(ArchiveWriteStepsTest, AWriterKilledAtAnyStepIsSettledByTheNextWriter) {
    const auto killedAt = [](int32_t at) {
        return [at, steps = 0](const char*) mutable {
            if (++steps == at) ::kill(::getpid(), SIGKILL);
        };
    };
    {
        const auto& op = WriteCases()[GetParam()];
        // The operation's steps, counted on a copy; by default a sample of them (the first and the
        // last always), all with QUOR_FULL_SWEEPS=1; then the run that is not killed.
        std::size_t steps = 0;
        {
            const std::string base = Copy();
            SetArchiveStepHookForTests([&](const char*) { ++steps; });
            op.run(*Open(base));
            SetArchiveStepHookForTests({});
            fs::remove_all(base);
        }
        std::vector<int32_t> kills;
        for (const std::size_t k : test::SweepSteps(steps, 12)) kills.push_back(static_cast<int32_t>(k) + 1);
        kills.push_back(static_cast<int32_t>(steps) + 1);
        bool finished = false;
        for (const int32_t killAt : kills) {
            if (finished) break;
            const std::string base = Copy();
            const pid_t writer = Child([&] {
                SetArchiveStepHookForTests(killedAt(killAt));
                return op.run(*Open(base)) == cdOk ? 0 : 1;
            });
            const int status = Reap(writer);
            const std::string at = std::string(op.name) + " killed at step " + std::to_string(killAt);
            ASSERT_TRUE(status == 0 || status == 128 + SIGKILL) << at << ": " << status;
            finished = status == 0;
            // A reader of the half-done archive: every listed entry has its file.
            EXPECT_EQ(Audit(base, false), Problems{}) << at;
            if (op.name == std::string("delete tree")) {
                // The settling killed once, at the step this round's number gives.
                const pid_t settler = Child([&] {
                    SetArchiveStepHookForTests(killedAt(1 + killAt % 4));
                    return Open(base)->exMakeDir("\\PROBE1") == cdOk ? 0 : 1;
                });
                const int s = Reap(settler);
                EXPECT_TRUE(s == 0 || s == 128 + SIGKILL) << at << ": " << s;
            }
            ASSERT_EQ(Open(base)->exMakeDir("\\PROBE2"), cdOk) << at;
            EXPECT_EQ(Audit(base), Problems{}) << at;
            fs::remove_all(base);
        }
        EXPECT_TRUE(finished) << op.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Operations, ArchiveWriteStepsTest, ::testing::Range<std::size_t>(0, WriteCases().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             std::string name = WriteCases()[info.param].name;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

// B saves \T\NEW while A's DeleteTree of \T is under way (after its plan): NEW is either deleted
// with the tree or not made at all, and no data file is left that nothing lists.
TEST_F(ArchiveLockTest, DrawingSavedWhileDeleteTreeRunsIsNeverDroppedSilently) {
    ASSERT_EQ(fArchive->exMakeDirSub("\\T\\SUB"), cdOk);
    Make(*fArchive, "\\T\\A", "a");
    Make(*fArchive, "\\T\\SUB\\S", "s");
    Signal started, saved;
    const pid_t b = Child([&] {
        if (!started.Wait()) return 1;
        auto other = NewArchive();
        std::unique_ptr<tFile> f;
        const int32_t r = other->exRewrite(f, "\\T\\NEW");
        if (f) {
            f->BlockWrite("new", 3);
            f->Close();
        }
        saved.Send();
        return r == cdOk ? 0 : r == cdPathNotFound ? 3 : 1;
    });
    auto a = Hooked();
    a->inside = [&] {  // the first drawing erased, deep in the tree
        started.Send();
        saved.Wait(300);
    };
    EXPECT_EQ(a->DeleteTree("\\T"), cdOk);
    const int saver = Reap(b);
    EXPECT_TRUE(saver == 0 || saver == 3) << saver;
    if (saver == 0) {
        EXPECT_EQ(Content(*fArchive, "\\T\\NEW"), "new");
    }
    EXPECT_EQ(Audit(fBase), Problems{});
}

// One process looks existing folders up again and again while another makes, renames and
// removes folders beside them: no lookup misses.
TEST_F(ArchiveLockTest, LookupsBesideAWriterAlwaysFindExistingFolders) {
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(fArchive->exMakeDirSub("\\Z" + std::to_string(i) + "\\DEEP"), cdOk);
        Make(*fArchive, "\\Z" + std::to_string(i) + "\\DEEP\\D", "d");
    }
    for (int i = 0; i < 40; ++i) Make(*fArchive, "\\ROOTDRAWING" + std::to_string(i), "r");
    Signal stop;
    // The writer's rounds, shared with the forked writer.
    void* shared = mmap(nullptr, sizeof(std::atomic<int32_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto* rounds = new (shared) std::atomic<int32_t>(0);
    const pid_t writer = Child([&] {
        auto w = NewArchive();
        for (int i = 0;; ++i) {
            const std::string name = "\\A" + std::to_string(1000 + i);  // sorts before the Z folders
            if (w->exMakeDir(name) != cdOk) return 1;
            if (w->exRename(name, std::string("B") + std::to_string(1000 + i)) != cdOk) return 2;
            if (i >= 3 && w->exRemoveDir("\\B" + std::to_string(1000 + i - 3)) != cdOk) return 3;
            rounds->fetch_add(1);
            if (i % 8 == 0 && stop.Wait(0)) return 0;
        }
    });
    // Looks up until enough passes ran while the writer changed the tree (however slowly a busy
    // machine lets either run); only a hang reaches the bound.
    int32_t lookups = 0, missed = 0, besideTheWriter = 0;
    const auto hang = Clock::now() + std::chrono::minutes(4);
    while (besideTheWriter < 30 && Clock::now() < hang) {
        const int32_t before = rounds->load();
        auto r = NewArchive();
        for (int i = 0; i < 6; ++i) {
            const std::string path = "\\Z" + std::to_string(i) + (i % 2 ? "\\DEEP" : "");
            missed += r->exChangeDir(path) != cdOk;
            ++lookups;
        }
        besideTheWriter += rounds->load() != before;
    }
    stop.Send();
    EXPECT_EQ(Reap(writer), 0);
    EXPECT_EQ(besideTheWriter, 30) << "lookup passes the writer's changes met (a hang ends at 30 short)";
    EXPECT_EQ(missed, 0) << "of " << lookups;
    munmap(shared, sizeof(std::atomic<int32_t>));
}


// A user who may read the archive but not write it: lookups and opens work, with the lock file or
// without it (an archive no writer of this kind has touched yet); a write answers 100 and changes
// nothing.
TEST_F(ArchiveLockTest, AReaderWithoutWriteAccessReadsAndCannotChangeAnything) {
    ASSERT_EQ(fArchive->exMakeDir("\\D"), cdOk);
    Make(*fArchive, "\\D\\X", "x");
    const auto before = Snapshot(*fArchive);
    fs::permissions(fTemp.Path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    for (const bool lockFile : {true, false}) {
        if (!lockFile) fs::remove(fBase + "/CADDOS.LCK");
        const std::string out = test::AsNobody([&] {
            auto a = NewArchive();
            if (a->exChangeDir("\\D") != cdOk) return std::string("lookup failed");
            if (Content(*a, "\\D\\X") != "x") return std::string("open failed");
            std::unique_ptr<tFile> f;
            if (a->exRewrite(f, "\\D\\Y") != cdIOError) return std::string("create did not answer 100");
            if (a->exErase("\\D\\X") != cdIOError) return std::string("erase did not answer 100");
            return std::string();
        });
        EXPECT_EQ(out, "") << lockFile;
        EXPECT_EQ(Snapshot(*NewArchive()), before) << lockFile;
    }
}


// Another process (started before anything is held) runs body when sent go, and answers done.
class Helper {
public:
    explicit Helper(const std::function<int()>& body)
        : fPid(Child([this, body] {
              if (!fGo.Wait()) return 90;
              const int r = body();
              fDone.Send();
              return r;
          })) {}
    // Lets it run and waits until it is done; false when it is not done in time.
    bool Run() {
        fGo.Send();
        return fDone.Wait();
    }
    int Result() { return Reap(fPid); }

private:
    Signal fGo, fDone;
    pid_t fPid;
};

// The archive shared by all: every folder and file of it writable by everyone before its first
// write. A writer with the usual umask makes the lock file, a folder and a drawing; another user
// then creates, erases and makes folders there, in the folder the first one made as well.
TEST_F(ArchiveLockTest, AnotherUserWritesASharedArchiveTheFirstWriterMade) {
    const mode_t umaskBefore = ::umask(022);
    fs::permissions(fTemp.Path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    for (const auto& f : fs::recursive_directory_iterator(fBase))
        fs::permissions(f.path(), f.is_directory() ? fs::perms::all : fs::perms(0666), fs::perm_options::replace);
    fs::permissions(fBase, fs::perms::all, fs::perm_options::replace);
    ASSERT_EQ(fArchive->exMakeDir("\\D"), cdOk);
    Make(*fArchive, "\\D\\X", "x");
    ::umask(umaskBefore);
    EXPECT_EQ(fs::status(fBase + "/CADDOS.LCK").permissions() & fs::perms::all, fs::perms(0666));
    const std::string out = test::AsNobody([&] {
        auto a = NewArchive();
        if (Make(*a, "\\D\\Y", "y").empty()) return std::string("create answered no file");
        if (a->exErase("\\D\\X") != cdOk) return std::string("erase failed");
        if (a->exMakeDir("\\D\\SUB") != cdOk) return std::string("make folder failed");
        if (Make(*a, "\\D\\SUB\\Z", "z").empty()) return std::string("create in the new folder failed");
        return std::string();
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(Content(*fArchive, "\\D\\Y"), "y");
    EXPECT_EQ(Content(*fArchive, "\\D\\SUB\\Z"), "z");
    EXPECT_EQ(Audit(fBase), Problems{});
}

// Whatever stands at the lock file's name that is not a regular file of one name is refused at
// once and left as it is: a write answers 100, and no file it leads to is written.
TEST_F(ArchiveLockTest, ALockFileThatIsALinkOrNoRegularFileIsNeverWrittenThrough) {
    const std::string lockFile = fBase + "/CADDOS.LCK";
    const std::string victim = fTemp.Path().string() + "/victim";
    const std::string victimText = "a file of the user that nobody may overwrite: 0123456789";
    const std::vector<std::pair<std::string, std::function<void()>>> plants{
        {"symbolic link", [&] { fs::create_symlink(victim, lockFile); }},
        {"hard link", [&] { fs::create_hard_link(victim, lockFile); }},
        {"named pipe", [&] { ASSERT_EQ(::mkfifo(lockFile.c_str(), 0666), 0); }},
        {"folder", [&] { fs::create_directory(lockFile); }},
    };
    ASSERT_EQ(fArchive->exMakeDir("\\BEFORE"), cdOk);  // this program holds the lock file open now
    const auto before = Snapshot(*fArchive);
    for (const auto& [what, plant] : plants) {
        SCOPED_TRACE(what);
        std::ofstream(victim, std::ios::trunc) << victimText;
        fs::remove_all(lockFile);
        plant();
        const auto fresh = NewArchive();
        for (tCadDos* archive : {fArchive.get(), fresh.get()}) {
            // Nothing else holds the lock: a write refused at once never waits for it.
            for (const auto& write : std::vector<std::function<int32_t()>>{
                     [&] { return archive->exMakeDir("\\NEW"); },
                     [&] { return archive->exCreateFile("\\BEFORE\\NEW"); }}) {
                const uint64_t waitsBefore = ArchiveLockWaitsForTests();
                EXPECT_EQ(write(), cdIOError);
                EXPECT_EQ(ArchiveLockWaitsForTests(), waitsBefore) << "a write waited for the lock";
            }
            EXPECT_EQ(archive->exChangeDir("\\BEFORE"), cdOk);  // reading goes on
        }
        std::string text;
        std::getline(std::ifstream(victim), text);
        EXPECT_EQ(text, victimText);
        EXPECT_EQ(Snapshot(*NewArchive()), before);
    }
    fs::remove_all(lockFile);
    EXPECT_EQ(fArchive->exMakeDir("\\AFTER"), cdOk);
    EXPECT_EQ(Audit(fBase), Problems{});
}

// A user removes the lock files (the counter's and the writer lock's) while this program is inside
// a change (before its index is written) and another program writes the same folder with lock
// files of its own meanwhile: this program's
// change is not written over the other's (it answers 100 and leaves nothing behind), and the other's
// stays.
TEST_F(ArchiveLockTest, ALockFileRemovedDuringAChangeLetsNoSecondWriterMixTheIndex) {
    struct Case {
        const char* name;
        const char* step;  // the step before which the lock file goes
        std::function<int32_t(tCadDos&)> run;
        const char* gone;  // what the change would have made
    };
    const std::vector<Case> cases{
        {"create appended", "append index", [](tCadDos& a) { return a.exCreateFile("\\T\\B1"); }, "\\T\\B1"},
        {"rename rewritten", "rename index", [](tCadDos& a) { return a.exRename("\\T\\A", "A2"); }, "\\T\\A2"},
        {"erase rewritten", "new index", [](tCadDos& a) { return a.exErase("\\T\\A"); }, nullptr},
    };
    ASSERT_EQ(fArchive->exMakeDir("\\T"), cdOk);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Make(*fArchive, "\\T\\A", "a");
        const std::string other = std::string("\\T\\B2") + c.name[0];
        Helper b([&] { return Make(*NewArchive(), other, "b2").empty() ? 1 : 0; });
        bool ran = false;
        SetArchiveStepHookForTests([&](const char* step) {
            if (ran || std::string(step) != c.step) return;
            ran = true;
            fs::remove(fBase + "/CADDOS.LCK");
            fs::remove(fBase + "/.CADDOS.LCK.writer");
            EXPECT_TRUE(b.Run());
        });
        const int32_t r = c.run(*fArchive);
        SetArchiveStepHookForTests({});
        EXPECT_TRUE(ran);
        EXPECT_EQ(b.Result(), 0);
        EXPECT_EQ(r, cdIOError);
        EXPECT_EQ(Content(*fArchive, other), "b2");
        EXPECT_EQ(Content(*fArchive, "\\T\\A"), "a");
        if (c.gone) {
            EXPECT_EQ(Content(*fArchive, c.gone), "<no drawing>");
        }
        ASSERT_EQ(fArchive->exMakeDir(std::string("\\PROBE") + c.name[0]), cdOk);
        EXPECT_EQ(Audit(fBase), Problems{});
        ASSERT_EQ(fArchive->exErase("\\T\\A"), cdOk);
    }
}

// The lock file is removed between operations, and another program's writes bring the counter of
// the new one to the value this program's erase map was built at: the map is not trusted, and
// erasing a stale entry keeps the data file another program's new drawing took.
TEST_F(ArchiveLockTest, ALockFileRemovedBetweenOperationsStartsANewEpoch) {
    const std::string lockFile = fBase + "/CADDOS.LCK";
    StaleEntryAndEraseMap();
    ASSERT_FALSE(HasFatalFailure());
    uint8_t raw[8] = {};
    std::ifstream(lockFile, std::ios::binary).read(reinterpret_cast<char*>(raw), 8);
    uint64_t counter = 0;
    for (int i = 0; i < 8; ++i) counter |= static_cast<uint64_t>(raw[i]) << (8 * i);
    ASSERT_EQ(counter % 2, 0u);
    ASSERT_TRUE(fs::remove(lockFile));
    // Each operation raises the counter by 2: the other program's operations bring it to that
    // value where they can (a counter that starts again from 0), the last one creating \T\NEW on
    // number 3.
    const pid_t b = Child([&] {
        auto other = NewArchive();
        for (int i = 0;; ++i) {
            uint8_t now[8] = {};
            std::ifstream(lockFile, std::ios::binary).read(reinterpret_cast<char*>(now), 8);
            uint64_t c = 0;
            for (int k = 0; k < 8; ++k) c |= static_cast<uint64_t>(now[k]) << (8 * k);
            if (c + 2 >= counter || counter - c > 4000) break;
            if (other->exMakeDir("\\FILL" + std::to_string(i)) != cdOk) return 1;
        }
        if (Make(*other, "\\T\\NEW", "new").empty()) return 2;
        return Number(*other, "\\T\\NEW") == 3 ? 0 : 3;
    });
    ASSERT_EQ(Reap(b), 0);
    EXPECT_EQ(fArchive->exErase("\\K\\STALE"), cdOk);
    EXPECT_EQ(Content(*fArchive, "\\T\\NEW"), "new");
    EXPECT_EQ(Audit(fBase), Problems{});
}

// A child forked while the parent holds the archive, by the holding thread or by another one,
// finds the archive free in its own process and gets it as soon as the parent lets go.
TEST_F(ArchiveLockTest, AChildForkedWhileTheArchiveIsHeldGetsItWhenTheParentLetsGo) {
    for (const bool holder : {true, false}) {
        SCOPED_TRACE(holder ? "forked by the holding thread" : "forked by another thread");
        const std::string made = holder ? "\\CHILD1" : "\\CHILD2";
        const auto fork = [&] {
            return Child([&] { return NewArchive()->exMakeDir(made) == cdOk ? 0 : 1; });
        };
        auto a = Hooked();
        pid_t child = -1;
        a->inside = [&] {
            if (holder) {
                child = fork();
            } else {
                std::thread([&] { child = fork(); }).join();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        };
        EXPECT_EQ(a->exMakeDir(holder ? "\\PARENT1" : "\\PARENT2"), cdOk);
        ASSERT_GT(child, 0);
        EXPECT_EQ(Reap(child), 0);
        EXPECT_EQ(fArchive->exChangeDir(made), cdOk);
    }
    EXPECT_EQ(Audit(fBase), Problems{});
}

// A handler called during DeleteTree (copy mode) saves a drawing or makes a folder in the tree
// after the folder's drawings went: the folder stays with what the handler made (106), and
// nothing is left that nothing lists.
TEST_F(ArchiveLockTest, DeleteTreeKeepsWhatAHandlerSavedIntoTheTree) {
    struct Case {
        const char* name;
        const char* at;      // the notification the handler acts on
        const char* action;  // a drawing (else a folder) made
        bool drawing;
    };
    const std::vector<Case> cases{
        {"drawing into the top folder", "C:\\T\\A", "\\T\\NEW", true},
        {"drawing into a subfolder", "C:\\T\\SUB\\S", "\\T\\SUB\\NEW", true},
        {"folder into the top folder", "C:\\T\\A", "\\T\\NEWDIR", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(fArchive->exMakeDirSub("\\T\\SUB"), cdOk);
        Make(*fArchive, "\\T\\A", "a");
        Make(*fArchive, "\\T\\B", "b");
        Make(*fArchive, "\\T\\SUB\\S", "s");
        auto a = Hooked();
        a->at = c.at;
        int32_t saved = -1;
        a->inside = [&] { saved = c.drawing ? (Make(*a, c.action, "new").empty() ? 1 : 0) : a->exMakeDir(c.action); };
        a->SetCopyMode(true);
        const int32_t r = a->DeleteTree("\\T");
        a->SetCopyMode(false);
        EXPECT_EQ(saved, cdOk);
        EXPECT_EQ(r, cdDirNotEmpty);
        if (c.drawing) {
            EXPECT_EQ(Content(*fArchive, c.action), "new");
        } else {
            EXPECT_EQ(fArchive->exChangeDir(c.action), cdOk);
        }
        ASSERT_EQ(fArchive->exMakeDir("\\PROBE"), cdOk);
        EXPECT_EQ(Audit(fBase), Problems{});
        ASSERT_EQ(fArchive->exChangeDir("\\"), cdOk);
        ASSERT_EQ(fArchive->DeleteTree("\\T"), cdOk);
        ASSERT_EQ(fArchive->exRemoveDir("\\PROBE"), cdOk);
        EXPECT_EQ(Audit(fBase), Problems{});
    }
}

// A handler that throws ends the operation; what it had in flux stays noted for the next writer,
// which settles it: no data file is left that nothing lists, and the archive goes on working.
TEST_F(ArchiveLockTest, AHandlerThatThrowsLeavesNothingUnlisted) {
    struct Case {
        const char* name;
        const char* at;
        std::function<int32_t(tCadDos&)> run;
    };
    const std::vector<Case> cases{
        {"delete tree, first drawing", "C:\\T\\SUB\\S1", [](tCadDos& a) { return a.DeleteTree("\\T"); }},
        {"delete tree, top folder", "C:\\T\\A", [](tCadDos& a) { return a.DeleteTree("\\T"); }},
        {"create", "\\T\\NEW", [](tCadDos& a) { return a.exCreateFile("\\T\\NEW"); }},
        {"erase", "\\T\\A", [](tCadDos& a) { return a.exErase("\\T\\A"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(fArchive->exMakeDirSub("\\T\\SUB"), cdOk);
        for (const char* name : {"\\T\\A", "\\T\\B", "\\T\\C", "\\T\\SUB\\S1", "\\T\\SUB\\S2", "\\T\\SUB\\S3"})
            Make(*fArchive, name, name);
        auto a = Hooked();
        a->at = c.at;
        bool thrown = false;
        a->inside = [&] {
            thrown = true;
            throw std::runtime_error("handler");
        };
        EXPECT_THROW(c.run(*a), std::runtime_error);
        EXPECT_TRUE(thrown);
        EXPECT_EQ(Audit(fBase, false), Problems{});
        ASSERT_EQ(a->exMakeDir("\\PROBE"), cdOk);  // the next writer settles
        EXPECT_EQ(Audit(fBase), Problems{});
        ASSERT_EQ(fArchive->exChangeDir("\\"), cdOk);
        if (fArchive->exChangeDir("\\T") == cdOk) {
            ASSERT_EQ(fArchive->exChangeDir("\\"), cdOk);
            ASSERT_EQ(fArchive->DeleteTree("\\T"), cdOk);
        }
        ASSERT_EQ(fArchive->exRemoveDir("\\PROBE"), cdOk);
    }
}

// A writer killed half way left items in flux, and an index cannot be read when the next writer
// comes (another user, who may not read it): the items stay noted through that writer's own
// operation and are settled by the first writer that can read every index.
TEST_F(ArchiveLockTest, ItemsInFluxThatCannotBeSettledYetStayNoted) {
    ASSERT_EQ(fArchive->exMakeDir("\\U"), cdOk);
    ASSERT_EQ(fArchive->exMakeDir("\\T"), cdOk);
    Make(*fArchive, "\\U\\U1", "u");
    Make(*fArchive, "\\T\\X", "x");
    const pid_t killed = Child([&] {
        SetArchiveStepHookForTests([](const char* step) {
            if (std::string(step) == "erase data file") ::kill(::getpid(), SIGKILL);
        });
        return NewArchive()->exErase("\\T\\X");
    });
    ASSERT_EQ(Reap(killed), 128 + SIGKILL);
    ASSERT_EQ(Audit(fBase), Problems{"data file 2 listed by nothing"});
    fs::permissions(fTemp.Path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    for (const auto& f : fs::recursive_directory_iterator(fBase))
        fs::permissions(f.path(), f.is_directory() ? fs::perms::all : fs::perms(0666), fs::perm_options::replace);
    fs::permissions(fBase, fs::perms::all, fs::perm_options::replace);
    const std::string unreadable = IndexPath(Number(*fArchive, "\\U"));
    fs::permissions(unreadable, fs::perms::owner_write, fs::perm_options::replace);
    const std::string out = test::AsNobody([&] {
        auto a = NewArchive();
        if (a->exMakeDir("\\BYNOBODY") != cdOk) return std::string("make folder failed");
        if (Make(*a, "\\T\\Y", "y").empty()) return std::string("create failed");
        return std::string();
    });
    EXPECT_EQ(out, "");
    fs::permissions(unreadable, fs::perms(0666), fs::perm_options::replace);
    ASSERT_EQ(Audit(fBase), Problems{"data file 2 listed by nothing"});
    ASSERT_EQ(fArchive->exMakeDir("\\PROBE"), cdOk);
    EXPECT_EQ(Audit(fBase), Problems{});
    EXPECT_EQ(Content(*fArchive, "\\T\\Y"), "y");
}

// The archive on a small file system of its own: once the archive objects that wrote it are gone,
// no handle of the program keeps it busy, and it unmounts.
TEST_F(ArchiveLockTest, ASmallFileSystemUnmountsOnceTheArchiveObjectsAreGone) {
    const std::string mnt = fTemp.Path().string() + "/medium";
    fs::create_directories(mnt);
    const pid_t pid = Child([&] {
        // A mount namespace of its own: nothing is left mounted whatever happens here.
        if (::unshare(CLONE_NEWNS) != 0) return 77;
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
        if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=1m") != 0) return 77;
        {
            const std::string base = mnt + "/cad";
            fs::create_directories(base);
            auto a = Open(base);
            if (a->CreateDrive('C') != cdOk || a->exMakeDirSub("\\T\\SUB") != cdOk) return 1;
            auto b = Open(base);
            if (Make(*b, "\\T\\A", "a").empty() || Make(*a, "\\T\\SUB\\S", "s").empty()) return 2;
            if (a->exRename("\\T\\A", "B") != cdOk || Content(*b, "\\T\\B") != "a") return 3;
            if (b->DeleteTree("\\T") != cdOk) return 4;
        }
        if (::umount2(mnt.c_str(), 0) != 0) return errno == EBUSY ? 5 : 6;
        return 0;
    });
    const int r = Reap(pid);
    if (r == 77) GTEST_SKIP() << "no private mount namespace for a tmpfs here";
    EXPECT_EQ(r, 0) << "5: the file system stays busy";
}


// ---- an archive a team shares through a group ---------------------------------------------------

// A team shares the archive the usual way: the folders and files owned by one member and the
// team's group, writable by the group, no set-group bit on the folders; each member has a private
// primary group. Members other than the owner: kColleague and kThird.
class TeamArchiveTest : public ArchiveLockTest {
protected:
    static constexpr uid_t kOwner = 65533, kColleague = 65534, kThird = 65532;
    void SetUp() override {
        ArchiveLockTest::SetUp();
        fUmask = ::umask(022);  // what members' programs make alone is theirs only
        fs::permissions(fTemp.Path(), fs::perms::others_exec, fs::perm_options::add);
    }
    void TearDown() override {
        ::umask(fUmask);
        ArchiveLockTest::TearDown();
    }
    // Every folder and file of the tree to the owner and the team, writable by the group.
    static void Share(const std::string& base, gid_t group = test::kTeamGroup, bool groupWrites = true) {
        const auto give = [&](const fs::path& p, bool folder) {
            ASSERT_EQ(::lchown(p.c_str(), kOwner, group), 0) << p;
            ASSERT_EQ(::chmod(p.c_str(), (folder ? 0755 : 0644) | (groupWrites ? 020 : 0)), 0) << p;
        };
        give(base, true);
        for (const auto& f : fs::recursive_directory_iterator(base)) give(f.path(), f.is_directory());
    }
    // The files of the tree that are not the team's to write: "name uid:gid/mode".
    static std::vector<std::string> NotTheTeams(const std::string& base) {
        std::vector<std::string> out;
        for (const auto& f : fs::recursive_directory_iterator(base)) {
            struct stat st {};
            if (f.is_directory() || ::lstat(f.path().c_str(), &st) != 0) continue;
            if (st.st_gid != test::kTeamGroup || (st.st_mode & 060) != 060)
                out.push_back(f.path().filename().string() + " " + std::to_string(st.st_uid) + ":" +
                              std::to_string(st.st_gid) + "/" + std::to_string(st.st_mode & 0777));
        }
        return out;
    }
    // What a member does in a folder: creates, rewrites and erases a drawing, renames one, makes and
    // removes a folder. Answers what failed.
    static std::string ChangeEverything(tCadDos& a, const std::string& folder, const std::string& tag) {
        std::string failed;
        const auto check = [&](int32_t r, const std::string& what) {
            if (r != cdOk) failed += what + " " + folder + ": " + std::to_string(r) + "; ";
        };
        check(Make(a, folder + "\\N" + tag, "n").empty() ? cdIOError : cdOk, "create");
        std::unique_ptr<tFile> f;
        check(a.exReset(f, folder + "\\KEEP", false), "open for writing");
        if (f) {
            f->BlockWrite("k", 1);
            f->Close();
        }
        check(a.exRename(folder + "\\N" + tag, "R" + tag), "rename");
        check(a.exErase(folder + "\\R" + tag), "erase");
        check(a.exMakeDir(folder + "\\M" + tag), "make folder");
        check(a.exRemoveDir(folder + "\\M" + tag), "remove folder");
        return failed;
    }
    // A drawing \\D\\KEEP in the team's archive, whose lock file an older version made 0660 in the
    // owner's private group: the other members may not read it.
    void ShareWithAnUnreadableLockFile() {
        ASSERT_EQ(fArchive->exMakeDir("\\D"), cdOk);
        Make(*fArchive, "\\D\\KEEP", "Keep");
        fArchive.reset();
        Share(fBase);
        const std::string lockFile = fBase + "/CADDOS.LCK";
        ASSERT_EQ(::chown(lockFile.c_str(), kOwner, kOwner), 0);
        ASSERT_EQ(::chmod(lockFile.c_str(), 0660), 0);
    }
    // The owner's older program: the lock file open and locked, as inside a change, from `held`
    // until `go`. Its exit code is 0 when the file it held kept its name.
    static pid_t HoldAsOlderProgram(const std::string& lockFile, Signal& held, Signal& go) {
        return Child([&] {
            const gid_t team = test::kTeamGroup;
            if (::setgroups(1, &team) != 0 || ::setgid(kOwner) != 0 || ::setuid(kOwner) != 0) return 2;
            const int fd = ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
            struct flock fl {};
            fl.l_type = F_WRLCK;
            fl.l_start = 0;
            fl.l_len = 1;
            if (fd < 0 || ::fcntl(fd, F_OFD_SETLK, &fl) != 0) return 3;
            held.Send();
            if (!go.Wait()) return 4;
            struct stat open {}, named {};
            return ::fstat(fd, &open) == 0 && ::stat(lockFile.c_str(), &named) == 0 && open.st_ino == named.st_ino ? 0 : 1;
        });
    }
    mode_t fUmask = 022;
};

// A colleague erases, renames, creates and makes a folder, each in a folder of its own; the owner
// and a third member then still change everything in every one of them (each change rewrites or
// appends the folder's index), and every file of the archive stays the team's.
TEST_F(TeamArchiveTest, EveryMemberChangesWhatAColleagueChanged) {
    const std::vector<std::string> folders{"\\E", "\\R", "\\C", "\\M"};
    for (const auto& folder : folders) {
        ASSERT_EQ(fArchive->exMakeDir(folder), cdOk);
        for (const char* name : {"\\KEEP", "\\A", "\\B"}) Make(*fArchive, folder + name, name);
    }
    fArchive.reset();  // a fresh process of each member opens it
    Share(fBase);
    const std::string out = test::AsTeamMember(kColleague, [&] {
        auto a = NewArchive();
        std::string failed;
        if (a->exErase("\\E\\A") != cdOk) failed += "erase; ";
        if (a->exRename("\\R\\A", "A2") != cdOk) failed += "rename; ";
        if (Make(*a, "\\C\\NEW", "new").empty()) failed += "create; ";
        if (a->exMakeDir("\\M\\SUB") != cdOk) failed += "make folder; ";
        if (Make(*a, "\\M\\SUB\\KEEP", "sub").empty()) failed += "create in the new folder; ";
        return failed;
    });
    ASSERT_EQ(out, "");
    EXPECT_EQ(NotTheTeams(fBase), std::vector<std::string>{});
    for (const uid_t member : {kOwner, kThird}) {
        const std::string changed = test::AsTeamMember(member, [&] {
            auto a = NewArchive();
            std::string failed;
            for (const auto& folder : folders) failed += ChangeEverything(*a, folder, std::to_string(member));
            failed += ChangeEverything(*a, "\\M\\SUB", std::to_string(member));
            if (member == kOwner && a->exErase("\\C\\NEW") != cdOk) failed += "erase the colleague's drawing; ";
            return failed;
        });
        EXPECT_EQ(changed, "") << "as " << member;
    }
    EXPECT_EQ(NotTheTeams(fBase), std::vector<std::string>{});
    fArchive = NewArchive();
    EXPECT_EQ(Content(*fArchive, "\\E\\KEEP"), "kKEEP");
    EXPECT_EQ(Content(*fArchive, "\\R\\A2"), "\\A");
    EXPECT_EQ(Audit(fBase), Problems{});
}

// A lock file narrower than the root index: one an older version made with its writer's umask
// (the owner's private group, 0644), which still holds the journal of the owner's create killed
// before its entry was written; and one made before the owner opened the archive to the group. A
// colleague who may write the archive changes it (what the journal names is settled), and the
// lock file is the team's from then on. A user outside the team still only reads.
TEST_F(TeamArchiveTest, ANarrowerLockFileNeverLocksOutAMember) {
    const std::string lockFile = fBase + "/CADDOS.LCK";
    for (const bool openedLater : {false, true}) {
        SCOPED_TRACE(openedLater ? "opened to the group later" : "an older version's lock file");
        fArchive = NewArchive();
        ASSERT_EQ(fArchive->exMakeDir("\\D"), cdOk);
        Make(*fArchive, "\\D\\KEEP", "Keep");
        fArchive.reset();
        Share(fBase, openedLater ? kOwner : test::kTeamGroup, !openedLater);
        if (!openedLater) {
            // The owner's create killed before its entry: the journal names its data file.
            const std::string killed = test::AsTeamMember(kOwner, [&] {
                SetArchiveStepHookForTests([](const char* step) {
                    if (std::string(step) == "append index") ::kill(::getpid(), SIGKILL);
                });
                NewArchive()->exCreateFile("\\D\\LOST");
                return std::string("not killed");
            });
            ASSERT_NE(killed.find("child died"), std::string::npos) << killed;
            ASSERT_EQ(Audit(fBase, false), Problems{});
            ASSERT_NE(Audit(fBase), Problems{});  // its data file, listed by nothing
        } else {
            Share(fBase, test::kTeamGroup);  // the owner opens the archive to the team
        }
        ASSERT_EQ(::chown(lockFile.c_str(), kOwner, kOwner), 0);
        ASSERT_EQ(::chmod(lockFile.c_str(), 0644), 0);
        EXPECT_EQ(test::AsUser(65531, 65531, {}, [&] {
                      return NewArchive()->exMakeDir("\\OUT") == cdIOError ? "" : std::string("an outsider wrote");
                  }),
                  "");
        for (const uid_t member : {kColleague, kOwner, kThird}) {
            const std::string out = test::AsTeamMember(member, [&] {
                return ChangeEverything(*NewArchive(), "\\D", std::to_string(member));
            });
            EXPECT_EQ(out, "") << "as " << member;
        }
        struct stat st {};
        ASSERT_EQ(::stat(lockFile.c_str(), &st), 0);
        EXPECT_EQ(st.st_gid, test::kTeamGroup);
        EXPECT_EQ(st.st_mode & 0777, 0664u);
        fArchive = NewArchive();
        EXPECT_EQ(Content(*fArchive, "\\D\\KEEP"), "keep");
        EXPECT_EQ(Audit(fBase), Problems{});
        fArchive.reset();
        fs::remove_all(fBase);
        fs::create_directories(fBase);
        ASSERT_EQ(NewArchive()->CreateDrive('C'), cdOk);
    }
}

// A lock file the other members may not even read (an older version made it 0660 in the owner's
// private group). While the owner's older program holds a lock on it (inside a change) the others
// wait, and the file it holds keeps its name; then each member changes everything, and the lock
// file is the team's from then on.
TEST_F(TeamArchiveTest, ALockFileOthersCannotReadNeitherLocksOutAMemberNorBreaksALiveWriter) {
    const std::string lockFile = fBase + "/CADDOS.LCK";
    ASSERT_NO_FATAL_FAILURE(ShareWithAnUnreadableLockFile());
    Signal held, go;
    const pid_t owner = HoldAsOlderProgram(lockFile, held, go);
    ASSERT_TRUE(held.Wait());
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        go.Send();
    });
    const std::string first = test::AsTeamMember(kColleague, [&] {
        return ChangeEverything(*NewArchive(), "\\D", "C");
    });
    release.join();
    EXPECT_EQ(Reap(owner), 0) << "the held lock file was replaced";
    EXPECT_EQ(first, "");
    for (const uid_t member : {kThird, kOwner, kColleague}) {
        const std::string out = test::AsTeamMember(member, [&] {
            return ChangeEverything(*NewArchive(), "\\D", std::to_string(member));
        });
        EXPECT_EQ(out, "") << "as " << member;
    }
    struct stat st {};
    ASSERT_EQ(::stat(lockFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, test::kTeamGroup);
    EXPECT_EQ(st.st_mode & 0777, 0664u);
    fArchive = NewArchive();
    EXPECT_EQ(Content(*fArchive, "\\D\\KEEP"), "keep");
    EXPECT_EQ(Audit(fBase), Problems{});
}

// The lock file the other members may not read, held by the owner's older program, while a member
// cannot know who holds it: the kernel's lock list unreadable (a chroot without /proc; a process
// namespace of its own with /proc mounted subset=pid) or showing only its own namespace's locks.
// The member is refused at once, told which lock file and why, and the held file keeps its name.
TEST_F(TeamArchiveTest, ALockListThatCannotBeReadNeverLetsALiveWritersLockFileBeReplaced) {
    const std::string lockFile = fBase + "/CADDOS.LCK";
    ASSERT_NO_FATAL_FAILURE(ShareWithAnUnreadableLockFile());
    const auto member = [&] { return ChangeEverything(*NewArchive(), "\\D", "C"); };
    // The member's attempt in a process namespace of its own, with /proc mounted as `options`:
    // 77 where this machine allows no such namespace.
    const auto inOwnNamespace = [&](const char* options) {
        return Child([&] {
            if (::unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) return 77;
            return Reap(Child([&] {
                if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                    ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, options) != 0)
                    return 77;
                const std::string out = test::AsTeamMember(kColleague, member);
                return out.find("create") != std::string::npos ? 0 : 1;
            }));
        });
    };
    for (const std::string way : {"no lock list", "subset=pid", "own namespace's list"}) {
        SCOPED_TRACE(way);
        test::LogViewer log(2);
        Signal held, go;
        const pid_t owner = HoldAsOlderProgram(lockFile, held, go);
        ASSERT_TRUE(held.Wait());
        int refused = 0;
        if (way == "no lock list") {
            SetLockListPathForTests(fTemp.Path().string() + "/no-such-list");
            const std::string out = test::AsTeamMember(kColleague, member);
            SetLockListPathForTests("");
            refused = out.find("create") != std::string::npos ? 0 : 1;
        } else {
            refused = Reap(inOwnNamespace(way == "subset=pid" ? "subset=pid" : nullptr));
        }
        go.Send();
        EXPECT_EQ(Reap(owner), 0) << "the held lock file was replaced";
        if (refused == 77) {
            std::cout << "[  SKIPPED ] " << way << ": no process namespace of its own here" << std::endl;
            continue;
        }
        EXPECT_EQ(refused, 0) << "the member was not refused";
        const std::string texts = log.All();
        EXPECT_NE(texts.find(lockFile + " may not be read by this user, and whether a writer holds it cannot be known"),
                  std::string::npos)
            << texts;
    }
    struct stat st {};
    ASSERT_EQ(::stat(lockFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, static_cast<gid_t>(kOwner));
    // With the whole list to read, the member changes everything once the writer is gone.
    EXPECT_EQ(test::AsTeamMember(kColleague, member), "");
    fArchive = NewArchive();
    EXPECT_EQ(Content(*fArchive, "\\D\\KEEP"), "keep");
    EXPECT_EQ(Audit(fBase), Problems{});
}

// The files of the tree as a crash an hour ago left them (older than a live writer's).
void AgeTree(const std::string& base) {
    const struct timespec hourAgo {::time(nullptr) - 3600, 0};
    const struct timespec times[2] = {hourAgo, hourAgo};
    for (const auto& f : fs::recursive_directory_iterator(base)) ::utimensat(AT_FDCWD, f.path().c_str(), times, 0);
}

// A writer killed at each step of a create or a make folder, and the lock file deleted after as
// stale, its journal with it: the next writers find what the killed one left listed by nothing
// (its data file, its folder's index, an index's new file) and remove it. Nothing listed is lost.
TEST_F(ArchiveLockTest, ALockFileDeletedAfterACrashLeavesNothingUnlisted) {
    const std::vector<std::pair<const char*, std::function<int32_t(tCadDos&)>>> ops{
        {"create", [](tCadDos& a) { return a.exCreateFile("\\T\\NEW"); }},
        {"make folder", [](tCadDos& a) { return a.exMakeDir("\\T\\NEWDIR"); }},
    };
    ASSERT_EQ(fArchive->exMakeDir("\\T"), cdOk);
    for (const char* name : {"\\T\\A", "\\T\\B"}) Make(*fArchive, name, name);
    fArchive.reset();
    int copies = 0;
    for (const auto& [name, run] : ops) {
        // The steps, counted on a copy; by default a sample, always with those the index is written at.
        std::vector<std::string> steps;
        SetArchiveStepHookForTests([&](const char* step) { steps.emplace_back(step); });
        {
            const std::string base = fTemp.Path().string() + "/count";
            fs::copy(fBase, base, fs::copy_options::recursive);
            run(*Open(base));
            fs::remove_all(base);
        }
        SetArchiveStepHookForTests({});
        std::set<std::size_t> kills;
        for (const std::size_t k : test::SweepSteps(steps.size(), 3)) kills.insert(k + 1);
        for (std::size_t k = 0; k < steps.size(); ++k)
            if (steps[k] == "append index" || steps[k] == "new index" || steps[k] == "rename index") kills.insert(k + 1);
        for (const std::size_t at : kills) {
            const std::string base = fTemp.Path().string() + "/copy" + std::to_string(++copies);
            fs::copy(fBase, base, fs::copy_options::recursive);
            const pid_t writer = Child([&, at = at] {
                SetArchiveStepHookForTests([at, n = std::size_t(0)](const char*) mutable {
                    if (++n == at) ::kill(::getpid(), SIGKILL);
                });
                return run(*Open(base)) == cdOk ? 0 : 1;
            });
            const std::string where = std::string(name) + " killed at step " + std::to_string(at);
            ASSERT_EQ(Reap(writer), 128 + SIGKILL) << where;
            ASSERT_TRUE(fs::remove(base + "/CADDOS.LCK")) << where;
            AgeTree(base);
            {
                auto next = Open(base);
                for (int i = 0; i < 2; ++i) ASSERT_EQ(next->exMakeDir("\\P" + std::to_string(i)), cdOk) << where;
                EXPECT_EQ(Content(*next, "\\T\\B"), "\\T\\B") << where;
                EXPECT_EQ(Content(*next, "\\T\\A"), "\\T\\A") << where;
            }
            EXPECT_EQ(Audit(base), Problems{}) << where;
            fs::remove_all(base);
        }
    }
}

// What a writer left just now may be a live writer's that lost its lock file: it stays until it
// is older than a live writer's, and the next write after that removes it. So do empty files of
// the data files' form that nothing lists; a drawing with content that nothing lists stays (it
// may be opened by its number).
TEST_F(ArchiveLockTest, WhatALostJournalLeftGoesOnlyOnceItIsOld) {
    const std::string data = fBase + "/DATEIEN/";
    const pid_t writer = Child([&] {
        SetArchiveStepHookForTests([](const char* step) {
            if (std::string(step) == "append index") ::kill(::getpid(), SIGKILL);
        });
        return NewArchive()->exCreateFile("\\LOST") == cdOk ? 0 : 1;
    });
    ASSERT_EQ(Reap(writer), 128 + SIGKILL);
    fArchive.reset();
    std::ofstream(data + "000777.CAD") << "a drawing opened by its number";
    ASSERT_TRUE(fs::remove(fBase + "/CADDOS.LCK"));
    auto next = NewArchive();
    ASSERT_EQ(next->exMakeDir("\\P1"), cdOk);
    ASSERT_EQ(next->exMakeDir("\\P2"), cdOk);
    EXPECT_EQ(Audit(fBase), (Problems{"data file 1 listed by nothing", "data file 777 listed by nothing"}));
    SetArchiveClockShiftForTests(3600);  // an hour later
    ASSERT_EQ(next->exMakeDir("\\P3"), cdOk);
    SetArchiveClockShiftForTests(0);
    EXPECT_EQ(Audit(fBase), (Problems{"data file 777 listed by nothing"}));
    ASSERT_EQ(next->exMakeDir("\\P4"), cdOk);
    EXPECT_TRUE(fs::exists(data + "000777.CAD"));
}

}  // namespace
}  // namespace quor::cadarchivetest
