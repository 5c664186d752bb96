// Several programs writing one numbered drawing archive: the archive's writer lock, its change
// counter, writes that fail on a full disk, and writers killed half way.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "ArchiveFixture.h"
#include "cadarchive/CadDos.h"
#include "files/FBasics.h"
#include "support/AsNobody.h"
#include "support/DiskFull.h"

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
    bool Wait(int ms = 20000) {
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
class HookedArchive : public tCadDos {
public:
    using tCadDos::tCadDos;
    std::function<void()> inside;
    void ArchiveNotify(const std::string& path, const std::string& name) override {
        tCadDos::ArchiveNotify(path, name);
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
    // twice or by nothing, new index files left over.
    // unlisted: also files that nothing lists (left in flux until the next writer settles them).
    static std::vector<std::string> Audit(const std::string& base, bool unlisted = true) {
        std::vector<std::string> problems;
        std::multiset<int32_t> drawings, folders;
        std::set<int32_t> indexes, data;
        for (const std::string& dir : {base, base + "/INHALT"}) {
            for (const auto& f : fs::directory_iterator(dir)) {
                if (!f.is_regular_file()) continue;
                const std::string name = f.path().filename().string();
                if (unlisted && name.back() == '~') problems.push_back("left over: " + name);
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
};

// A: the erase map is read. B (another process) creates \T\NEW, which takes number 3, whose data
// file was missing although \K lists it, and writes \T's index in place. A erases \K\STALE: NEW
// keeps its data file.
TEST_F(ArchiveLockTest, EraseKeepsTheDrawingAnotherProcessJustCreated) {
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
    const auto start = Clock::now();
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
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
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
        for (int64_t budget = 0; !done && budget < 4000; budget += budget < 40 ? 4 : 9) {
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
        bool finished = false;
        for (int32_t killAt = 1; !finished && killAt < 60; ++killAt) {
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
    const pid_t writer = Child([&] {
        auto w = NewArchive();
        for (int i = 0;; ++i) {
            const std::string name = "\\A" + std::to_string(1000 + i);  // sorts before the Z folders
            if (w->exMakeDir(name) != cdOk) return 1;
            if (w->exRename(name, std::string("B") + std::to_string(1000 + i)) != cdOk) return 2;
            if (i >= 3 && w->exRemoveDir("\\B" + std::to_string(1000 + i - 3)) != cdOk) return 3;
            if (i % 8 == 0 && stop.Wait(0)) return 0;
        }
    });
    int32_t lookups = 0, missed = 0;
    const auto until = Clock::now() + std::chrono::milliseconds(1500);
    while (Clock::now() < until) {
        auto r = NewArchive();
        for (int i = 0; i < 6; ++i) {
            const std::string path = "\\Z" + std::to_string(i) + (i % 2 ? "\\DEEP" : "");
            missed += r->exChangeDir(path) != cdOk;
            ++lookups;
        }
    }
    stop.Send();
    EXPECT_EQ(Reap(writer), 0);
    EXPECT_GT(lookups, 50);
    EXPECT_EQ(missed, 0) << "of " << lookups;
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

}  // namespace
}  // namespace quor::cadarchivetest
