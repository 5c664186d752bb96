// A sort ended at points of its write phase: a new process finds every record exactly once, and
// sorted once a sorted copy had been put in place.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "masterdata/st_base.h"
#include "masterdata/st_base.sortcopy.h"
#include "StammFixtures.h"
#include "TwoProcesses.h"
#include "support/DiskFull.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using namespace quor;

namespace {

using test::KeyFile;
using test::KeyRec;

constexpr int32_t kRecords = 3000;
constexpr int kKilled = 42;

bool ByKey(const KeyRec& a, const KeyRec& b) { return a.key < b.key; }

// Distinct keys in a shuffled order, each with a payload of its own.
std::vector<KeyRec> Shuffled() {
    std::vector<KeyRec> r;
    for (int32_t k = 1; k <= kRecords; ++k) r.push_back(test::R(k * 3, k ^ 0x5A5A));
    std::shuffle(r.begin(), r.end(), std::mt19937(7));
    return r;
}

std::vector<KeyRec> SortedCopy(std::vector<KeyRec> r) {
    std::sort(r.begin(), r.end(), ByKey);
    return r;
}

// Empty when both hold the same records in the same order; otherwise where they part.
std::string Diff(const std::vector<KeyRec>& seen, const std::vector<KeyRec>& expected) {
    if (seen.size() != expected.size())
        return std::to_string(seen.size()) + " records instead of " + std::to_string(expected.size());
    for (std::size_t i = 0; i < seen.size(); ++i)
        if (seen[i].key != expected[i].key || seen[i].payload != expected[i].payload)
            return "record " + std::to_string(i) + " has key " + std::to_string(seen[i].key) + " instead of " +
                   std::to_string(expected[i].key);
    return {};
}

// Empty when every expected record is there exactly once; otherwise how many are lost.
std::string Lost(const std::vector<KeyRec>& seen, const std::vector<KeyRec>& expected) {
    std::vector<KeyRec> a = seen, b = expected;
    std::sort(a.begin(), a.end(), ByKey);
    std::sort(b.begin(), b.end(), ByKey);
    std::size_t lost = 0, i = 0;
    for (const KeyRec& r : b) {
        while (i < a.size() && a[i].key < r.key) ++i;
        if (i == a.size() || a[i].key != r.key || a[i].payload != r.payload) ++lost;
    }
    return lost == 0 && a.size() == b.size() ? std::string()
                                              : std::to_string(lost) + " of " + std::to_string(b.size()) +
                                                    " records lost, " + std::to_string(a.size()) + " read";
}

int WaitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs body in a forked process; its exit status (-1 when it did not exit).
int InChild(const std::function<int()>& body) {
    pid_t pid = fork();
    if (pid == 0) {
        int rc = 99;
        try {
            rc = body();
        } catch (...) {
        }
        _exit(rc);
    }
    return pid < 0 ? -1 : WaitFor(pid);
}

// The records that a new process reads from the file, in file order; empty when it failed.
std::vector<KeyRec> ReadInNewProcess(const std::string& dir) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        int rc = 0;
        try {
            KeyFile f(dir);
            f.Open();
            for (int32_t i = 1; i <= f.GetSize(); ++i) {
                KeyRec r;
                f.ReadEnt(i, &r);
                if (write(fds[1], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) rc = 2;
            }
        } catch (...) {
            rc = 3;
        }
        _exit(rc);
    }
    close(fds[1]);
    std::vector<KeyRec> out;
    KeyRec r;
    std::size_t got = 0;
    for (;;) {
        ssize_t n = read(fds[0], reinterpret_cast<char*>(&r) + got, sizeof r - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
        if (got == sizeof r) {
            out.push_back(r);
            got = 0;
        }
    }
    close(fds[0]);
    if (pid < 0 || WaitFor(pid) != 0) return {};
    return out;
}

class SortKillTest : public ::testing::TestWithParam<bool> {
protected:
    test::ScopedBackEnd backEnd{GetParam()};
    test::TempDir tmp;
    std::string Dir() const { return tmp.Path().string() + "/"; }
    fs::path Copy() const { return tmp / "KEYS.DAT.sorted"; }

    void Fill(const std::vector<KeyRec>& recs) {
        KeyFile f(Dir());
        f.CreateFile();
        for (KeyRec r : recs) f.AddEnt(&r);
        f.Close();
    }
    // A process that sorts the file and ends itself when the write phase reaches `step` with at
    // least `at` records done.
    int SortKilledAt(TSortWriteStep step, int64_t at, bool cacheWholeFile = false) {
        return InChild([&] {
            KeyFile f(Dir());
            if (cacheWholeFile) f.SetCacheWholeFile(true);
            SortWriteStepHook = [step, at](TSortWriteStep s, int64_t done) {
                if (s == step && done >= at) _exit(kKilled);
            };
            f.Sort();
            return 0;
        });
    }
};

QUOR_BOTH_BACK_ENDS(SortKillTest);

TEST_P(SortKillTest, ANewProcessFindsEveryRecordOnceWhereverTheSortWasEnded) {
    struct Point {
        const char* name;
        TSortWriteStep step;
        int64_t at;
        bool cacheWholeFile;
        bool sortedAfter;  // the sorted copy was in place, so the next open finishes the sort
    };
    const Point points[] = {
        {"while the copy is written", TSortWriteStep::CopyWriting, 1, false, false},
        {"copy in place, nothing written back", TSortWriteStep::CopyInPlace, kRecords, false, true},
        {"first record written back", TSortWriteStep::RecordBack, 1, false, true},
        {"half written back", TSortWriteStep::RecordBack, kRecords / 2, false, true},
        {"all but the last written back", TSortWriteStep::RecordBack, kRecords - 1, false, true},
        {"half written back, whole file cached", TSortWriteStep::RecordBack, kRecords / 2, true, true},
        {"all back, copy not yet removed", TSortWriteStep::AllBack, kRecords, false, true},
    };
    const std::vector<KeyRec> original = Shuffled(), sorted = SortedCopy(original);
    for (const Point& p : points) {
        SCOPED_TRACE(p.name);
        Fill(original);
        EXPECT_EQ(SortKilledAt(p.step, p.at, p.cacheWholeFile), kKilled) << "the sort ended at the point";

        std::vector<KeyRec> seen = ReadInNewProcess(Dir());
        ASSERT_EQ(seen.size(), original.size());
        EXPECT_EQ(Lost(seen, original), "");
        if (p.sortedAfter)
            EXPECT_EQ(Diff(seen, sorted), "") << "the next open finishes the sort";
        else
            EXPECT_EQ(Diff(seen, original), "") << "the file is untouched until its copy is complete";
        EXPECT_FALSE(fs::exists(Copy()));

        // The next sort runs as usual and takes away what an unfinished copy left.
        KeyFile again(Dir());
        again.Sort();
        EXPECT_TRUE(again.CheckSort(true));
        again.Close();
        for (const std::string& name : tmp.Names()) EXPECT_EQ(name.find("KEYS.DAT.sorted"), std::string::npos) << name;
        fs::remove(tmp / "KEYS.DAT");
    }
}

// Emptying the file after an ended sort: the sorted records go back first (into the backup taken
// before the file is emptied), and never come back over the new contents later.
TEST_P(SortKillTest, AFileCreatedAfterAnEndedSortKeepsItsNewContents) {
    const std::vector<KeyRec> original = Shuffled();
    Fill(original);
    ASSERT_EQ(SortKilledAt(TSortWriteStep::RecordBack, kRecords / 2), kKilled);
    ASSERT_EQ(InChild([&] {
                  KeyFile f(Dir());
                  f.CreateFile();
                  KeyRec r = test::R(1, 1);
                  f.AddEnt(&r);
                  f.Close();
                  return 0;
              }),
              0);
    std::vector<KeyRec> seen = ReadInNewProcess(Dir());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].key, 1);
    EXPECT_FALSE(fs::exists(Copy()));

    // The backup of the ended sort's own open holds the records unsorted; the next one, sorted.
    std::ifstream in(tmp / "KEYS.$1", std::ios::binary);
    std::vector<KeyRec> backup(original.size() + 1);
    in.read(reinterpret_cast<char*>(backup.data()), static_cast<std::streamsize>(backup.size() * sizeof(KeyRec)));
    ASSERT_EQ(static_cast<std::size_t>(in.gcount()), original.size() * sizeof(KeyRec));
    backup.pop_back();
    EXPECT_EQ(Diff(backup, SortedCopy(original)), "");
}

// A process that may not write the file reads it as the ended sort left it, without delay; the
// copy waits for an open that may write.
TEST_P(SortKillTest, AReaderThatCannotWriteLeavesTheCopyForALaterOpen) {
    const std::vector<KeyRec> original = Shuffled();
    Fill(original);
    ASSERT_EQ(SortKilledAt(TSortWriteStep::RecordBack, kRecords / 2), kKilled);
    const fs::path file = tmp / "KEYS.DAT";
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(ReadInNewProcess(Dir()).size(), original.size());
    EXPECT_TRUE(fs::exists(Copy()));

    fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(Diff(ReadInNewProcess(Dir()), SortedCopy(original)), "");
    EXPECT_FALSE(fs::exists(Copy()));
}

// A copy that does not belong to the file is not written over it, and goes.
TEST_P(SortKillTest, ACopyThatDoesNotFitTheFileIsDropped) {
    const std::vector<KeyRec> original = Shuffled();
    const std::string file = (tmp / "KEYS.DAT").string();
    auto rewrite = [&](const std::function<void(std::string&)>& spoil) {
        std::string bytes = tmp.Read("KEYS.DAT.sorted");
        spoil(bytes);
        tmp.Write("KEYS.DAT.sorted", bytes);
    };
    struct Case {
        const char* name;
        std::function<void()> spoil;
    };
    const Case cases[] = {
        {"cut short", [&] { rewrite([](std::string& b) { b.resize(b.size() - 5); }); }},
        {"a byte changed", [&] { rewrite([](std::string& b) { b[b.size() / 2] ^= 1; }); }},
        {"no header", [&] { rewrite([](std::string& b) { b.resize(10); }); }},
        {"well formed, one record fewer than the file",
         [&] {
             std::vector<KeyRec> fewer = SortedCopy(original);
             fewer.pop_back();
             ASSERT_TRUE(sortcopy::Write(file, sizeof(KeyRec), static_cast<int64_t>(fewer.size()),
                                         [&](int64_t i) { return &fewer[static_cast<std::size_t>(i)]; }));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fill(original);
        ASSERT_EQ(SortKilledAt(TSortWriteStep::CopyInPlace, kRecords), kKilled);
        c.spoil();
        EXPECT_EQ(Diff(ReadInNewProcess(Dir()), original), "");
        EXPECT_FALSE(fs::exists(Copy()));
        fs::remove(file);
    }
}

// A sort whose copy cannot be written (a full disk) fails and leaves the file as it was, and no
// copy or temporary file beside it.
TEST_P(SortKillTest, ASortThatCannotWriteItsCopyFailsAndLeavesTheFile) {
    const std::vector<KeyRec> original = Shuffled();
    Fill(original);
    {
        KeyFile f(Dir());
        f.IgnoreBackup = true;
        test::DiskFullAfter full(1000);
        EXPECT_THROW(f.Sort(), EStammFileWriteRefused);
    }
    EXPECT_EQ(Diff(ReadInNewProcess(Dir()), original), "");
    EXPECT_EQ(tmp.Names(), std::vector<std::string>{"KEYS.DAT"});
}

// Opens that share writing (lock mode FileLock) keep their views while another process sorts:
// the records are written back over the same file, so a reader sees them sorted in place and
// finds by key without opening again.
TEST(SortKillSharedTest, AReaderWithTheFileOpenSeesItSortedInPlace) {
    test::TempDir tmp;
    const std::string dir = tmp.Path().string() + "/";
    const std::vector<KeyRec> original = Shuffled(), sorted = SortedCopy(original);
    {
        KeyFile f(dir);
        f.CreateFile();
        for (KeyRec r : original) f.AddEnt(&r);
        f.Close();
    }
    auto readAll = [](KeyFile& f) {
        std::vector<KeyRec> r(static_cast<std::size_t>(f.GetSize()));
        for (int32_t i = 1; i <= f.GetSize(); ++i) f.ReadEnt(i, &r[static_cast<std::size_t>(i - 1)]);
        return r;
    };
    const int child = test::TwoProcesses().Run(
        [&](test::TwoProcesses& p) {
            KeyFile f(dir);
            f.GetThreadMappedFile().SetFileLockMode(tEnumFileLockMode::FileLock);
            f.Open();
            KeyRec key = test::R(sorted[1234].key);
            f.FindEnt(&key, false);  // pages of the unsorted file in the search state
            if (!Diff(readAll(f), original).empty()) return 1;
            if (!p.Step()) return 2;
            if (!Diff(readAll(f), sorted).empty()) return 3;
            auto* found = static_cast<KeyRec*>(f.FindEnt(&key, false));
            if (!found || found->payload != sorted[1234].payload) return 4;
            return 0;
        },
        [&](test::TwoProcesses& p) {
            if (!p.Wait()) return;
            KeyFile f(dir);
            f.GetThreadMappedFile().SetFileLockMode(tEnumFileLockMode::FileLock);
            f.Sort();
            p.Done();
        });
    EXPECT_EQ(child, 0);
    EXPECT_FALSE(fs::exists(tmp / "KEYS.DAT.sorted"));
}

}  // namespace
