// A sort ended at points of its write phase, at random moments, while other processes wait to
// open the file, and while its end is being settled: a new process finds every record exactly
// once, all in their old order or all in their new one.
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
#include <thread>
#include <vector>

#include <signal.h>

#include "masterdata/st_base.h"
#include "masterdata/st_base.sortcopy.h"
#include "ForkedKeyFiles.h"
#include "StammFixtures.h"
#include "TwoProcesses.h"
#include "support/AsNobody.h"
#include "support/DiskFull.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using namespace quor;

namespace {

using test::CollectReader;
using test::Diff;
using test::InChild;
using test::KeyFile;
using test::KeyRec;
using test::kKilled;
using test::ReadInNewProcess;
using test::ReaderProcess;
using test::Shuffled;
using test::StartReaderProcess;
using test::WaitFor;

constexpr int32_t kRecords = 3000;

// Forks a process that sorts the key file in dir and, half way through writing the records back,
// writes to halfway and waits there to be killed; prepare sets the open up first.
pid_t SortHeldHalfWay(const std::string& dir, int halfway, const std::function<void(KeyFile&)>& prepare) {
    return test::SortHeldAt(dir, TSortWriteStep::RecordBack, kRecords / 2, halfway, prepare);
}


bool ByKey(const KeyRec& a, const KeyRec& b) { return a.key < b.key; }

std::vector<KeyRec> SortedCopy(std::vector<KeyRec> r) {
    std::sort(r.begin(), r.end(), ByKey);
    return r;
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

// The records of an open key file, in file order.
std::vector<KeyRec> ReadAll(KeyFile& f) {
    std::vector<KeyRec> r(static_cast<std::size_t>(f.GetSize()));
    for (int32_t i = 1; i <= f.GetSize(); ++i) f.ReadEnt(i, &r[static_cast<std::size_t>(i - 1)]);
    return r;
}

class SortKillTest : public ::testing::TestWithParam<bool> {
protected:
    test::ScopedBackEnd backEnd{GetParam()};
    test::TempDir tmp;
    std::string Dir() const { return tmp.Path().string() + "/"; }
    fs::path Copy() const { return tmp / ".KEYS.DAT.change"; }

    void Fill(const std::vector<KeyRec>& recs) { test::WriteKeyFile(Dir(), recs, "KEYS.DAT", false); }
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
        bool sortedAfter;  // every record was in its new place
    };
    const Point points[] = {
        {"while the record is written", TSortWriteStep::CopyWriting, 1, false, false},
        {"record in place, nothing moved", TSortWriteStep::CopyInPlace, kRecords, false, false},
        {"first record moved", TSortWriteStep::RecordBack, 1, false, false},
        {"half moved", TSortWriteStep::RecordBack, kRecords / 2, false, false},
        {"all but the last moved", TSortWriteStep::RecordBack, kRecords - 1, false, false},
        {"half moved, whole file cached", TSortWriteStep::RecordBack, kRecords / 2, true, false},
        {"all moved and flushed, record not yet removed", TSortWriteStep::AllBack, kRecords, false, true},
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
            EXPECT_EQ(Diff(seen, sorted), "") << "a sort that had moved every record stands";
        else
            EXPECT_EQ(Diff(seen, original), "") << "the records go back to their old places";
        EXPECT_FALSE(fs::exists(Copy()));

        // The next sort runs as usual and takes away what an unfinished copy left.
        KeyFile again(Dir());
        again.Sort();
        EXPECT_TRUE(again.CheckSort(true));
        again.Close();
        for (const std::string& name : test::FilesBesides(tmp.Path()))
            EXPECT_TRUE(name == "KEYS.DAT" || name.rfind("KEYS.$", 0) == 0 || name.find(".tmp") != std::string::npos) << name;
        fs::remove(tmp / "KEYS.DAT");
    }
}

// Emptying the file after an ended sort: the old records go back first (into the backup taken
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

    // The backup of the ended sort's own open and the next one both hold the records unsorted.
    std::ifstream in(tmp / "KEYS.$1", std::ios::binary);
    std::vector<KeyRec> backup(original.size() + 1);
    in.read(reinterpret_cast<char*>(backup.data()), static_cast<std::streamsize>(backup.size() * sizeof(KeyRec)));
    ASSERT_EQ(static_cast<std::size_t>(in.gcount()), original.size() * sizeof(KeyRec));
    backup.pop_back();
    EXPECT_EQ(Diff(backup, original), "");
}

// A process that may not write the file (read-only attribute) never reads the half-sorted
// records: its open fails naming the file, and the record waits for an open that may write.
TEST_P(SortKillTest, AReaderThatCannotWriteGetsAnErrorAndLeavesTheRecordForALaterOpen) {
    const std::vector<KeyRec> original = Shuffled();
    Fill(original);
    ASSERT_EQ(SortKilledAt(TSortWriteStep::RecordBack, kRecords / 2), kKilled);
    const fs::path file = tmp / "KEYS.DAT";
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    std::string error;
    try {
        KeyFile f(Dir());
        f.Open();
    } catch (const Exception& e) {
        error = e.what();
    }
    EXPECT_NE(error.find(file.string()), std::string::npos) << error;
    EXPECT_TRUE(fs::exists(Copy()));

    fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(Diff(ReadInNewProcess(Dir()), original), "");
    EXPECT_FALSE(fs::exists(Copy()));
}

// A record that does not read, or does not describe this file as a mix of its old and new order,
// is never applied and never blocks: it is set aside (kept beside the file) and the file is read
// as it is.
TEST_P(SortKillTest, ARecordThatDoesNotFitTheFileIsSetAside) {
    const std::vector<KeyRec> original = Shuffled();
    const std::string file = (tmp / "KEYS.DAT").string();
    auto rewrite = [&](const std::function<void(std::string&)>& spoil) {
        std::string bytes = tmp.Read(".KEYS.DAT.change");
        spoil(bytes);
        tmp.Write(".KEYS.DAT.change", bytes);
    };
    // Another file of as many records, sorted and ended likewise.
    auto foreignRecord = [&] {
        const fs::path other = tmp / "other";
        fs::create_directories(other);
        {
            KeyFile f(other.string() + "/");
            f.CreateFile();
            for (KeyRec r : Shuffled()) {
                r.payload ^= 0x11;
                f.AddEnt(&r);
            }
            f.Close();
        }
        ASSERT_EQ(InChild([&] {
                      KeyFile f(other.string() + "/");
                      SortWriteStepHook = [](TSortWriteStep s, int64_t) {
                          if (s == TSortWriteStep::CopyInPlace) _exit(kKilled);
                      };
                      f.Sort();
                      return 0;
                  }),
                  kKilled);
        fs::copy_file(other / ".KEYS.DAT.change", Copy(), fs::copy_options::overwrite_existing);
        fs::remove_all(other);
    };
    struct Case {
        const char* name;
        TSortWriteStep killAt;
        std::function<void()> spoil;
        std::function<std::vector<KeyRec>()> expected;  // what the file holds afterwards
    };
    const std::vector<KeyRec> older = [&] {  // a backup of as many records, from another day
        std::vector<KeyRec> r = original;
        for (KeyRec& k : r) k.payload += 1;
        return r;
    }();
    auto asIs = [&] { return original; };
    const Case cases[] = {
        {"empty", TSortWriteStep::CopyInPlace, [&] { rewrite([](std::string& b) { b.clear(); }); }, asIs},
        {"cut short", TSortWriteStep::CopyInPlace, [&] { rewrite([](std::string& b) { b.resize(b.size() - 5); }); },
         asIs},
        {"a byte changed", TSortWriteStep::CopyInPlace, [&] { rewrite([](std::string& b) { b[b.size() / 2] ^= 1; }); },
         asIs},
        {"header only, cut", TSortWriteStep::CopyInPlace, [&] { rewrite([](std::string& b) { b.resize(10); }); },
         asIs},
        {"another file's record of as many records", TSortWriteStep::CopyInPlace, foreignRecord, asIs},
        {"an older backup put back in place by hand after the sort ended", TSortWriteStep::RecordBack,
         [&] {
             std::ofstream out(file, std::ios::binary | std::ios::trunc);  // same file, same length
             out.write(reinterpret_cast<const char*>(older.data()),
                       static_cast<std::streamsize>(older.size() * sizeof(KeyRec)));
         },
         [&] { return older; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fill(original);
        ASSERT_EQ(SortKilledAt(c.killAt, kRecords / 2), kKilled);
        c.spoil();
        EXPECT_EQ(Diff(ReadInNewProcess(Dir()), c.expected()), "");
        EXPECT_FALSE(fs::exists(Copy()));
        int aside = 0;
        for (const std::string& name : tmp.Names()) aside += name.find(".aside") != std::string::npos;
        EXPECT_EQ(aside, 1) << "the record is kept aside";
        for (const std::string& name : tmp.Names())
            if (name != "KEYS.DAT") fs::remove(tmp / name);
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
    EXPECT_EQ(test::FilesBesides(tmp.Path()), std::set<std::string>{"KEYS.DAT"});
}

// A settling ended in turn leaves the record for the next open, which finishes it.
TEST_P(SortKillTest, ASettlingThatIsEndedInTurnIsFinishedByTheNextOpen) {
    const std::vector<KeyRec> original = Shuffled();
    Fill(original);
    ASSERT_EQ(SortKilledAt(TSortWriteStep::RecordBack, kRecords / 2), kKilled);
    ASSERT_EQ(InChild([&] {
                  SortWriteStepHook = [](TSortWriteStep s, int64_t) {
                      if (s == TSortWriteStep::Restoring) _exit(kKilled);
                  };
                  KeyFile f(Dir());
                  f.Open();
                  return 0;
              }),
              kKilled);
    EXPECT_TRUE(fs::exists(Copy()));
    EXPECT_EQ(Diff(ReadInNewProcess(Dir()), original), "");
    EXPECT_FALSE(fs::exists(Copy()));
}

// Four processes open at once after a sort was ended: one settles it, the others wait for it,
// and every one reads every record once, in the old order.
TEST_P(SortKillTest, SeveralOpensAtOnceAfterAKillAllReadTheSettledFile) {
    const std::vector<KeyRec> original = Shuffled();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Fill(original);
        ASSERT_EQ(SortKilledAt(TSortWriteStep::RecordBack, kRecords / 3 + round * 500), kKilled);
        std::vector<std::vector<KeyRec>> seen(4);
        int start[2];
        ASSERT_EQ(pipe(start), 0);
        std::vector<ReaderProcess> procs;
        for (std::size_t i = 0; i < seen.size(); ++i) procs.push_back(StartReaderProcess(Dir(), start));
        close(start[0]);
        close(start[1]);  // all four open at once
        std::vector<std::thread> readers;
        for (std::size_t i = 0; i < seen.size(); ++i)
            readers.emplace_back([&seen, &procs, i] { seen[i] = CollectReader(procs[i]); });
        for (auto& t : readers) t.join();
        for (const auto& v : seen) EXPECT_EQ(Diff(v, original), "");
        EXPECT_FALSE(fs::exists(Copy()));
        fs::remove(tmp / "KEYS.DAT");
    }
}

// A sort killed at random moments: every record is there once, all in the old order or all in
// the new one, and the next sort runs as usual.
TEST_P(SortKillTest, ASortKilledAtRandomMomentsLeavesEveryRecordOnce) {
    const std::vector<KeyRec> original = Shuffled(), sorted = SortedCopy(original);
    Fill(original);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(InChild([&] {
                  KeyFile f(Dir());
                  f.Sort();
                  return 0;
              }),
              0);
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    std::mt19937 rng(2026);
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        Fill(original);
        const pid_t pid = fork();
        if (pid == 0) {
            try {
                KeyFile f(Dir());
                f.Sort();
            } catch (...) {
            }
            _exit(0);
        }
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % (span.count() + 1)));
        kill(pid, SIGKILL);
        WaitFor(pid);
        std::vector<KeyRec> seen = ReadInNewProcess(Dir());
        EXPECT_TRUE(Diff(seen, original).empty() || Diff(seen, sorted).empty()) << Lost(seen, original);
        EXPECT_FALSE(fs::exists(Copy()));
        fs::remove(tmp / "KEYS.DAT");
    }
}

// What a second process does while another sorts, then is killed.
enum class TWaiterDoes : uint8_t { Appends, Changes, Reads };
struct WaitCase {
    bool mapped;
    tEnumFileLockMode mode;
    TWaiterDoes does;
};
std::string WaitCaseName(const ::testing::TestParamInfo<WaitCase>& i) {
    const char* what[] = {"Appends", "Changes", "Reads"};
    return std::string(i.param.mapped ? "Mapped" : "Fcb") +
           (i.param.mode == tEnumFileLockMode::FileLock ? "FileLock" : "ShareFlag") + what[int(i.param.does)];
}

class SortWaiterTest : public ::testing::TestWithParam<WaitCase> {
protected:
    test::ScopedBackEnd backEnd{GetParam().mapped};
    test::TempDir tmp;
    std::string Dir() const { return tmp.Path().string() + "/"; }
    void SetMode(KeyFile& f) const {
        if (GetParam().mapped) f.GetThreadMappedFile().SetFileLockMode(GetParam().mode);
    }
};

// A writer or reader that waits in its open while another process sorts gets in when the sorter
// is killed only after the ended sort is settled: it never appends to, changes or reads the half
// sorted file, and every record is there once afterwards.
TEST_P(SortWaiterTest, AnOpenWaitingDuringASortGetsInOnlyAfterTheEndedSortIsSettled) {
    const WaitCase c = GetParam();
    const std::vector<KeyRec> original = Shuffled();
    test::WriteKeyFile(Dir(), original, "KEYS.DAT", false);
    const TMappedFileOpenTiming saved = MappedFileOpenTiming;
    MappedFileOpenTiming.RetryWait = std::chrono::milliseconds(20);
    MappedFileOpenTiming.Timeout = std::chrono::milliseconds(120000);  // a hang
    int halfway[2], out[2];
    ASSERT_EQ(pipe(halfway), 0);
    ASSERT_EQ(pipe(out), 0);
    const pid_t sorter = SortHeldHalfWay(Dir(), halfway[1], [&](KeyFile& f) { SetMode(f); });
    char ch;
    ASSERT_EQ(read(halfway[0], &ch, 1), 1);
    const KeyRec added = test::R(999999, 1), changed = test::R(original[0].key, 4242);
    const pid_t waiter = fork();
    if (waiter == 0) {
        int rc = 0;
        try {
            KeyFile f(Dir());
            SetMode(f);
            if (c.does == TWaiterDoes::Reads) {
                f.Open();
                for (int32_t i = 1; i <= f.GetSize(); ++i) {
                    KeyRec r;
                    f.ReadEnt(i, &r);
                    if (write(out[1], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) rc = 2;
                }
            } else {
                f.OpenRW();
                KeyRec r = added;
                if (c.does == TWaiterDoes::Appends) {
                    f.AddEnt(&r);
                } else {
                    f.ReadEnt(1, &r);  // the first record as the file holds it once open
                    r.payload = changed.payload;
                    f.WriteEnt(1, &r);
                    if (write(out[1], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) rc = 2;
                }
            }
            f.Close();
        } catch (...) {
            rc = 3;
        }
        _exit(rc);
    }
    close(out[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the waiter is in its open's wait
    kill(sorter, SIGKILL);
    WaitFor(sorter);
    std::vector<KeyRec> got;
    KeyRec r;
    while (read(out[0], &r, sizeof r) == static_cast<ssize_t>(sizeof r)) got.push_back(r);
    EXPECT_EQ(WaitFor(waiter), 0);
    close(out[0]);
    close(halfway[0]);
    close(halfway[1]);
    MappedFileOpenTiming = saved;

    std::vector<KeyRec> expected = original;
    if (c.does == TWaiterDoes::Reads) {
        EXPECT_EQ(Diff(got, original), "") << "the waiting reader";
    }
    if (c.does == TWaiterDoes::Appends) expected.push_back(added);
    if (c.does == TWaiterDoes::Changes) {
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].key, original[0].key) << "the change went to the settled file's first record";
        expected[0].payload = changed.payload;
    }
    EXPECT_EQ(Diff(ReadInNewProcess(Dir()), expected), "");
    EXPECT_FALSE(fs::exists(tmp / ".KEYS.DAT.change"));
}

INSTANTIATE_TEST_SUITE_P(
    Opens, SortWaiterTest,
    ::testing::Values(WaitCase{true, tEnumFileLockMode::FileShareFlag, TWaiterDoes::Appends},
                      WaitCase{true, tEnumFileLockMode::FileShareFlag, TWaiterDoes::Changes},
                      WaitCase{true, tEnumFileLockMode::FileShareFlag, TWaiterDoes::Reads},
                      WaitCase{true, tEnumFileLockMode::FileLock, TWaiterDoes::Appends},
                      WaitCase{true, tEnumFileLockMode::FileLock, TWaiterDoes::Changes},
                      WaitCase{true, tEnumFileLockMode::FileLock, TWaiterDoes::Reads},
                      WaitCase{false, tEnumFileLockMode::FileShareFlag, TWaiterDoes::Appends},
                      WaitCase{false, tEnumFileLockMode::FileShareFlag, TWaiterDoes::Changes},
                      WaitCase{false, tEnumFileLockMode::FileShareFlag, TWaiterDoes::Reads}),
    WaitCaseName);

// A user who may read but not write the file and its folder waits while a sort runs and then
// reads the sorted file; after a sort that was killed, the open fails naming the file and never
// returns the half-sorted records.
TEST(SortNobodyTest, AReaderWithoutWriteAccessWaitsForASortAndNeverReadsAnEndedOne) {
    test::TempDir tmp;
    const std::string dir = tmp.Path().string() + "/";
    fs::permissions(tmp.Path(), fs::perms::all & ~(fs::perms::group_write | fs::perms::others_write));
    const std::vector<KeyRec> original = Shuffled(), sorted = SortedCopy(original);
    auto fill = [&] {
        test::WriteKeyFile(dir, original, "KEYS.DAT", false);
        fs::permissions(tmp / "KEYS.DAT", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                              fs::perms::others_read);
    };
    const TMappedFileOpenTiming saved = MappedFileOpenTiming;
    MappedFileOpenTiming.RetryWait = std::chrono::milliseconds(20);
    auto readAsNobody = [&] {
        return test::AsNobody([&]() -> std::string {
            try {
                KeyFile f(dir);
                f.Open();
                std::vector<KeyRec> seen(static_cast<std::size_t>(f.GetSize()));
                for (int32_t i = 1; i <= f.GetSize(); ++i) f.ReadEnt(i, &seen[static_cast<std::size_t>(i - 1)]);
                return Diff(seen, sorted).empty() ? "sorted" : Diff(seen, original).empty() ? "old" : "mixed";
            } catch (const Exception& e) {
                return std::string("error: ") + e.what();
            }
        });
    };
    for (bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "sorter killed" : "sorter goes on");
        fill();
        int halfway[2], go[2];
        ASSERT_EQ(pipe(halfway), 0);
        ASSERT_EQ(pipe(go), 0);
        const pid_t sorter = fork();
        if (sorter == 0) {
            SortWriteStepHook = [&](TSortWriteStep s, int64_t done) {
                if (s == TSortWriteStep::RecordBack && done == kRecords / 2) {
                    char c;
                    (void)!write(halfway[1], "h", 1);
                    (void)!read(go[0], &c, 1);
                }
            };
            try {
                KeyFile f(dir);
                f.Sort();
            } catch (...) {
            }
            _exit(0);
        }
        char c;
        ASSERT_EQ(read(halfway[0], &c, 1), 1);
        std::string result;
        std::thread reader([&] { result = readAsNobody(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (killed)
            kill(sorter, SIGKILL);
        else
            (void)!write(go[1], "g", 1);
        WaitFor(sorter);
        reader.join();
        for (int fd : {halfway[0], halfway[1], go[0], go[1]}) close(fd);
        if (killed) {
            EXPECT_EQ(result.rfind("error: ", 0), 0u) << result;
            EXPECT_NE(result.find(tmp.Path().string()), std::string::npos) << result;
            EXPECT_EQ(Diff(ReadInNewProcess(dir), original), "") << "the owner's next open settles it";
        } else {
            EXPECT_EQ(result, "sorted");
        }
        EXPECT_FALSE(fs::exists(tmp / ".KEYS.DAT.change"));
        fs::remove(tmp / "KEYS.DAT");
    }
    MappedFileOpenTiming = saved;
}

// Opens that share writing (lock mode FileLock) keep their views while another process sorts:
// the records are written back over the same file, so a reader sees them sorted in place and
// finds by key without opening again.
TEST(SortKillSharedTest, AReaderWithTheFileOpenSeesItSortedInPlace) {
    test::TempDir tmp;
    const std::string dir = tmp.Path().string() + "/";
    const std::vector<KeyRec> original = Shuffled(), sorted = SortedCopy(original);
    test::WriteKeyFile(dir, original, "KEYS.DAT", false);
    const int child = test::TwoProcesses().Run(
        [&](test::TwoProcesses& p) {
            KeyFile f(dir);
            f.GetThreadMappedFile().SetFileLockMode(tEnumFileLockMode::FileLock);
            f.Open();
            KeyRec key = test::R(sorted[1234].key);
            f.FindEnt(&key, false);  // pages of the unsorted file in the search state
            if (!Diff(ReadAll(f), original).empty()) return 1;
            if (!p.Step()) return 2;
            if (!Diff(ReadAll(f), sorted).empty()) return 3;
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
    EXPECT_FALSE(fs::exists(tmp / ".KEYS.DAT.change"));
}

// A reader with the file open while another process sorts it and is killed half way never reads
// the half-sorted records: its next read fails naming the file, and once it opens again (it may
// write) the file is back in its old order.
TEST(SortKillSharedTest, AReaderWithTheFileOpenNeverReadsASortThatWasKilled) {
    test::TempDir tmp;
    const std::string dir = tmp.Path().string() + "/";
    const std::vector<KeyRec> original = Shuffled();
    test::WriteKeyFile(dir, original, "KEYS.DAT", false);
    int ready[2], go[2], halfway[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(halfway), 0);
    const pid_t reader = fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        int rc = 0;
        char c;
        try {
            KeyFile f(dir);
            f.GetThreadMappedFile().SetFileLockMode(tEnumFileLockMode::FileLock);
            f.Open();
            if (!Diff(ReadAll(f), original).empty()) rc = 1;
            (void)!write(ready[1], "r", 1);
            (void)!read(go[0], &c, 1);
            try {
                ReadAll(f);
                rc = 2;  // records of the half-sorted file returned
            } catch (const Exception& e) {
                if (std::string(e.what()).find(tmp.Path().string()) == std::string::npos) rc = 3;
            }
            f.Close();
            f.Open();
            if (rc == 0 && !Diff(ReadAll(f), original).empty()) rc = 4;
            f.Close();
        } catch (...) {
            rc = 5;
        }
        _exit(rc);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    const pid_t sorter = SortHeldHalfWay(
        dir, halfway[1], [](KeyFile& f) { f.GetThreadMappedFile().SetFileLockMode(tEnumFileLockMode::FileLock); });
    ASSERT_GE(sorter, 0);
    ASSERT_EQ(read(halfway[0], &c, 1), 1);
    kill(sorter, SIGKILL);
    WaitFor(sorter);
    ASSERT_EQ(write(go[1], "g", 1), 1);
    EXPECT_EQ(WaitFor(reader), 0) << "1 first read, 2 half-sorted records read, 3 file not named, 4 not settled";
    for (int fd : {ready[0], ready[1], go[0], go[1], halfway[0], halfway[1]}) close(fd);
    EXPECT_EQ(Diff(ReadInNewProcess(dir), original), "");
    EXPECT_FALSE(fs::exists(tmp / ".KEYS.DAT.change"));
}

}  // namespace
