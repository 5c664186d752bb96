// A reader that keeps a record file open while other processes write and sort it (lock mode
// FileLock) sees every change that began since its last read, whatever the file system's clock
// says: it never reads the records of a sort that was killed, never finds by a stale page, and
// the change counter beside the file holds when it is removed, damaged or replaced.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "masterdata/st_base.changecount.h"
#include "masterdata/st_base.h"
#include "masterdata/st_base.sortcopy.h"
#include "ForkedKeyFiles.h"
#include "StammFixtures.h"
#include "TwoProcesses.h"
#include "support/AsNobody.h"
#include "support/Sweep.h"
#include "files/FBasics.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using namespace quor;

namespace {

using test::KeyFile;
using test::KeyRec;

constexpr int32_t kRecords = 3000;

// A key file whose reader takes the whole file as one state (under one hold of its length). Its
// writers take no backup copy (a copy conflicts with the others' opens, which is not shown here).
class SnapshotFile : public KeyFile {
public:
    SnapshotFile(const std::string& dir, tEnumFileLockMode mode) : KeyFile(dir) {
        if (UseMMF) GetThreadMappedFile().SetFileLockMode(mode);
        IgnoreBackup = true;
    }
    std::vector<KeyRec> Snapshot() {
        auto lock = GetSyncBarrier();
        EnsureOpen();
        auto hold = HoldLength(false);
        std::vector<KeyRec> r(static_cast<std::size_t>(GetSize()));
        for (std::size_t i = 0; i < r.size(); ++i) ReadEnt(static_cast<int32_t>(i) + 1, &r[i]);
        return r;
    }
};

// The file system's clock stopped for this process's stamps: no two changes differ in time.
struct StoppedClock {
    StoppedClock() {
        MappedFileDiskStampHook = [](TMappedFileDiskStamp& s) { s.ModifiedNs = s.ChangedNs = 0; };
    }
    ~StoppedClock() { MappedFileDiskStampHook = nullptr; }
};

std::vector<KeyRec> Shuffled() { return test::Shuffled(kRecords, 11); }

bool Same(const std::vector<KeyRec>& a, const std::vector<KeyRec>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const KeyRec& x, const KeyRec& y) {
               return x.key == y.key && x.payload == y.payload;
           });
}

// The records of a file as one state holds them: every key once.
bool OneState(const std::vector<KeyRec>& r) {
    std::set<int32_t> keys;
    for (const KeyRec& k : r)
        if (!keys.insert(k.key).second) return false;
    return true;
}

void Fill(const std::string& dir, const std::vector<KeyRec>& recs) {
    SnapshotFile f(dir, tEnumFileLockMode::FileLock);
    f.CreateFile();
    for (KeyRec r : recs) f.AddEnt(&r);
    f.Close();
}

// A process that sorts the file (lock mode FileLock) and, when its write phase reaches step with
// at least `at` records done, tells through `reached` and waits there to be killed.
pid_t SortHeldAt(const std::string& dir, TSortWriteStep step, int64_t at, int reached) {
    return test::SortHeldAt(dir, step, at, reached, [](KeyFile& f) {
        if (UseMMF) f.GetThreadMappedFile().SetFileLockMode(tEnumFileLockMode::FileLock);
        f.IgnoreBackup = true;
    });
}

// Sorts the file in another process that is killed where the table says.
void SortKilledAt(const std::string& dir, TSortWriteStep step, int64_t at) {
    int reached[2];
    ASSERT_EQ(pipe(reached), 0);
    const pid_t sorter = SortHeldAt(dir, step, at, reached[1]);
    ASSERT_GT(sorter, 0);
    char c;
    EXPECT_EQ(read(reached[0], &c, 1), 1);
    kill(sorter, SIGKILL);
    test::WaitFor(sorter);
    close(reached[0]);
    close(reached[1]);
}

std::string CounterOf(const fs::path& dir) { return (dir / ".KEYS.DAT.count").string(); }

// ---- a sort killed within one tick of the reader's last read --------------------------------

struct KilledSortCase {
    const char* name;
    TSortWriteStep step;
    int64_t at;
    bool sortedAfter;  // every record had its new place: the settled file is sorted
};

void PrintTo(const KilledSortCase& c, std::ostream* os) { *os << c.name; }
class KilledSortTest : public ::testing::TestWithParam<KilledSortCase> {};

// The reader has read the file, a sort starts and is killed before the clock ticks: the reader's
// next read fails naming the file (a mapped view) or reads the settled file (a record-file object,
// which settles it itself) instead of returning the half-sorted records, and once it opens again
// (it may write) the file is settled.
TEST_P(KilledSortTest, AnOpenReaderNeverReadsItsRecords) {
    const KilledSortCase c = GetParam();
    for (const bool mapped : {true, false}) {
    SCOPED_TRACE(mapped ? "mapped" : "record-file objects");
    test::ScopedBackEnd backEnd(mapped);
    test::TempDir tmp;
    const std::string dir = tmp.Path().string() + "/";
    const std::vector<KeyRec> original = Shuffled();
    std::vector<KeyRec> sorted = original;
    std::sort(sorted.begin(), sorted.end(), [](const KeyRec& a, const KeyRec& b) { return a.key < b.key; });
    Fill(dir, original);
    const int child = test::TwoProcesses().Run(
        [&](test::TwoProcesses& p) {
            StoppedClock stopped;
            SnapshotFile f(dir, tEnumFileLockMode::FileLock);
            f.Open();
            KeyRec key = test::R(sorted[1234].key);
            f.FindEnt(&key, false);  // pages of the unsorted file in the search state
            if (!Same(f.Snapshot(), original)) return 1;
            if (!p.Step()) return 2;
            try {
                const std::vector<KeyRec> read = f.Snapshot();
                if (mapped || !Same(read, c.sortedAfter ? sorted : original))
                    return 3;  // the records of the killed sort were returned
            } catch (const Exception& e) {
                if (std::string(e.what()).find(tmp.Path().string()) == std::string::npos) return 4;
            }
            f.Close();
            f.Open();
            if (!Same(f.Snapshot(), c.sortedAfter ? sorted : original)) return 5;
            if (!c.sortedAfter) return 0;
            auto* found = static_cast<KeyRec*>(f.FindEnt(&key, false));  // by the sorted file, not by a page
            if (!found || found->payload != sorted[1234].payload) return 6;
            return 0;
        },
        [&](test::TwoProcesses& p) {
            if (!p.Wait()) return;
            SortKilledAt(dir, c.step, c.at);
            p.Done();
        });
    EXPECT_EQ(child, 0) << "1 first read, 2 turn, 3 the killed sort's records read, 4 file not named, "
                           "5 not settled, 6 stale find";
    EXPECT_FALSE(fs::exists(tmp / ".KEYS.DAT.change"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kills, KilledSortTest,
    ::testing::Values(KilledSortCase{"HalfMoved", TSortWriteStep::RecordBack, kRecords / 2, false},
                      KilledSortCase{"FirstMoved", TSortWriteStep::RecordBack, 1, false},
                      KilledSortCase{"AllMovedRecordStands", TSortWriteStep::AllBack, kRecords, true}),
    [](const ::testing::TestParamInfo<KilledSortCase>& i) { return std::string(i.param.name); });

// ---- a writer's change within one tick -------------------------------------------------------

struct WriterChangeCase {
    const char* name;
    std::function<void(KeyFile&, const KeyRec&)> change;  // of the record the reader found
    bool stillThere;
    int32_t payloadAfter;
};

void PrintTo(const WriterChangeCase& c, std::ostream* os) { *os << c.name; }
class WriterChangeTest : public ::testing::TestWithParam<WriterChangeCase> {};

// Another process changes a record the reader found, without changing the file's length and
// before the clock ticks: the reader's next find gives the record as it is now, not its page.
TEST_P(WriterChangeTest, AnOpenReaderFindsTheRecordAsItIsNow) {
    const WriterChangeCase& c = GetParam();
    for (const bool mapped : {true, false}) {
    SCOPED_TRACE(mapped ? "mapped" : "record-file objects");
    test::ScopedBackEnd backEnd(mapped);
    test::TempDir tmp;
    const std::string dir = tmp.Path().string() + "/";
    std::vector<KeyRec> recs;
    for (int32_t k = 1; k <= 500; ++k) recs.push_back(test::R(k * 2, k));
    Fill(dir, recs);
    const KeyRec target = recs[200];
    const int child = test::TwoProcesses().Run(
        [&](test::TwoProcesses& p) {
            StoppedClock stopped;
            SnapshotFile f(dir, tEnumFileLockMode::FileLock);
            f.Open();
            KeyRec key = target;
            auto* found = static_cast<KeyRec*>(f.FindEnt(&key, false));
            if (!found || found->payload != target.payload) return 1;
            if (!p.Step()) return 2;
            key = target;
            found = static_cast<KeyRec*>(f.FindEnt(&key, false));
            if (!c.stillThere) return found ? 3 : 0;
            if (!found || found->payload != c.payloadAfter) return 4;
            return 0;
        },
        [&](test::TwoProcesses& p) {
            if (!p.Wait()) return;
            SnapshotFile w(dir, tEnumFileLockMode::FileLock);
            w.OpenRW();
            c.change(w, target);
            w.Close();
            p.Done();
        });
    EXPECT_EQ(child, 0) << "1 first find, 2 turn, 3 a deleted record found, 4 a stale record found";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, WriterChangeTest,
    ::testing::Values(WriterChangeCase{"PayloadWritten",
                                       [](KeyFile& w, const KeyRec& t) {
                                           KeyRec r = t;
                                           r.payload = 777;
                                           w.WriteEnt(201, &r);
                                       },
                                       true, 777},
                      WriterChangeCase{"DeletedAndOneAdded",
                                       [](KeyFile& w, const KeyRec&) {
                                           w.DeleteEnt(201);
                                           KeyRec r = test::R(100000, 5);
                                           w.AddEnt(&r);
                                       },
                                       false, 0}),
    [](const ::testing::TestParamInfo<WriterChangeCase>& i) { return std::string(i.param.name); });

// ---- the counter beside the file -------------------------------------------------------------

// A reader that may only read the folder (another user), on a clock that never moves: the writer
// makes the counter after the reader opened, and each of its changes (same length) is seen by the
// reader's next find.
TEST(ReadOnlyReaderTest, OnAStillClockAReaderThatMayOnlyReadSeesEveryChange) {
    for (const bool mapped : {true, false}) {
        SCOPED_TRACE(mapped ? "mapped" : "record-file objects");
        test::ScopedBackEnd backEnd(mapped);
        test::TempDir tmp;
        const std::string dir = tmp.Path().string() + "/";
        std::vector<KeyRec> recs;
        for (int32_t k = 1; k <= 500; ++k) recs.push_back(test::R(k * 2, k));
        tmp.Write("KEYS.DAT", std::string(reinterpret_cast<const char*>(recs.data()), recs.size() * sizeof(KeyRec)));
        fs::permissions(tmp.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
        fs::permissions(tmp / "KEYS.DAT", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                              fs::perms::others_read);
        constexpr int kRounds = 6;
        const KeyRec target = recs[200];
        const int child = test::TwoProcesses().Run(
            [&](test::TwoProcesses& p) {
                if (setgid(65534) != 0 || setuid(65534) != 0) return 10;
                StoppedClock stopped;
                SnapshotFile f(dir, tEnumFileLockMode::FileLock);
                f.Open();
                for (int round = 1; round <= kRounds; ++round) {
                    KeyRec key = target;
                    auto* found = static_cast<KeyRec*>(f.FindEnt(&key, false));
                    if (!found) return 1;
                    if (found->payload != (round == 1 ? target.payload : 1000 + round - 1)) return 20 + round;
                    if (!p.Step()) return 2;
                }
                return 0;
            },
            [&](test::TwoProcesses& p) {
                for (int round = 1; round <= kRounds; ++round) {
                    if (!p.Wait()) return;
                    SnapshotFile w(dir, tEnumFileLockMode::FileLock);
                    w.OpenRW();
                    KeyRec r = target;
                    r.payload = 1000 + round;
                    w.WriteEnt(201, &r);
                    w.Close();
                    p.Give();
                }
            });
        EXPECT_EQ(child, 0) << "20 + n: round n read the record as it was before the change";
    }
}

// Counters go with their files when the layer deletes or renames them, and stay small.
TEST(CounterFollowsItsFileTest, DeletedAndRenamedFilesTakeTheirCountersAlong) {
    test::TempDir tmp;
    const std::string dir = tmp.Path().string() + "/";
    for (const char* name : {"A.DAT", "B.DAT", "C.DAT"}) {
        SnapshotFile f(dir, tEnumFileLockMode::FileLock);
        f.ReAssign(dir + name);
        f.CreateFile();
        KeyRec r = test::R(1, 1);
        for (int i = 0; i < 50; ++i) f.AddEnt(&r);
        f.Close();
    }
    for (const char* name : {".A.DAT.count", ".B.DAT.count", ".C.DAT.count"}) {
        ASSERT_TRUE(fs::exists(tmp / name)) << name;
        EXPECT_LE(fs::file_size(tmp / name), 64u) << "small, whatever the number of changes";
    }
    EXPECT_TRUE(EraseFilePlain(dir + "A.DAT"));
    EXPECT_TRUE(RenameFilePlain(dir + "B.DAT", dir + "D.DAT", false));
    RenameFileNet(dir + "C.DAT", dir + "E.DAT", false);
    const auto names = tmp.Names();
    EXPECT_EQ(names, (std::vector<std::string>{".D.DAT.count", ".E.DAT.count", "D.DAT", "E.DAT"}));
}


struct CounterCase {
    const char* name;
    std::function<void(const test::TempDir&)> done;  // to the counter while the reader has the file open
    bool regularAfter;                                // a counter of the file's own stands after the sort
};

void PrintTo(const CounterCase& c, std::ostream* os) { *os << c.name; }
class CounterSideFileTest : public ::testing::TestWithParam<CounterCase> {};

// Whatever happened to the counter while the reader had the file open, a sort killed within one
// tick is not read, nothing outside the counter's own name is touched, and the sort made a counter
// of its own with the file's mode.
TEST_P(CounterSideFileTest, AKilledSortIsNotReadWhateverHappenedToTheCounter) {
    const CounterCase& c = GetParam();
    test::ScopedBackEnd mapped(true);
    test::TempDir tmp;
    const std::string dir = tmp.Path().string() + "/";
    const std::vector<KeyRec> original = Shuffled();
    const mode_t savedMask = umask(077);
    Fill(dir, original);
    fs::permissions(tmp / "KEYS.DAT", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                          fs::perms::group_write | fs::perms::others_read);
    tmp.Write("OTHER.DAT", "not to be touched");
    const int child = test::TwoProcesses().Run(
        [&](test::TwoProcesses& p) {
            StoppedClock stopped;
            SnapshotFile f(dir, tEnumFileLockMode::FileLock);
            f.Open();
            if (!Same(f.Snapshot(), original)) return 1;
            if (!p.Step()) return 2;
            try {
                f.Snapshot();
                return 3;
            } catch (const Exception&) {
            }
            f.Close();
            f.Open();
            return Same(f.Snapshot(), original) ? 0 : 4;
        },
        [&](test::TwoProcesses& p) {
            if (!p.Wait()) return;
            c.done(tmp);
            SortKilledAt(dir, TSortWriteStep::RecordBack, kRecords / 2);
            p.Done();
        });
    umask(savedMask);
    EXPECT_EQ(child, 0) << "1 first read, 2 turn, 3 the killed sort's records read, 4 not settled";
    EXPECT_EQ(tmp.Read("OTHER.DAT"), "not to be touched");
    struct stat st {};
    if (c.regularAfter) {
        ASSERT_EQ(lstat(CounterOf(tmp.Path()).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0664u) << "the file's mode, not the umask";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Counters, CounterSideFileTest,
    ::testing::Values(
        CounterCase{"Removed", [](const test::TempDir& t) { fs::remove(CounterOf(t.Path())); }, true},
        CounterCase{"Emptied", [](const test::TempDir& t) { fs::resize_file(CounterOf(t.Path()), 0); }, true},
        CounterCase{"Damaged",
                    [](const test::TempDir& t) {
                        std::ofstream(CounterOf(t.Path()), std::ios::binary | std::ios::trunc) << "garbage bytes here";
                    },
                    true},
        CounterCase{"AnotherFilesCounter",
                    [](const test::TempDir& t) {
                        KeyFile b(t.Path().string() + "/", "B.DAT");
                        b.GetThreadMappedFile().SetFileLockMode(tEnumFileLockMode::FileLock);
                        b.CreateFile();
                        KeyRec r = test::R(1);
                        b.AddEnt(&r);
                        b.Close();
                        fs::copy_file(t / ".B.DAT.count", CounterOf(t.Path()), fs::copy_options::overwrite_existing);
                    },
                    true},
        CounterCase{"LinkToAnotherFile",
                    [](const test::TempDir& t) {
                        fs::remove(CounterOf(t.Path()));
                        fs::create_symlink(t / "OTHER.DAT", CounterOf(t.Path()));
                    },
                    true},
        CounterCase{"AFolder",
                    [](const test::TempDir& t) {
                        fs::remove(CounterOf(t.Path()));
                        fs::create_directory(CounterOf(t.Path()));
                    },
                    false}),
    [](const ::testing::TestParamInfo<CounterCase>& i) { return std::string(i.param.name); });

// ---- a sort killed at random beside two writers and an open reader ---------------------------

struct SoakCase {
    bool mapped;
    tEnumFileLockMode mode;
};
std::string SoakName(const ::testing::TestParamInfo<SoakCase>& i) {
    return std::string(i.param.mapped ? "Mapped" : "Fcb") +
           (i.param.mode == tEnumFileLockMode::FileLock ? "FileLock" : "ShareFlag");
}

class SortSoakTest : public ::testing::TestWithParam<SoakCase> {
protected:
    test::ScopedBackEnd backEnd{GetParam().mapped};
    test::TempDir tmp;
    std::string Dir() const { return tmp.Path().string() + "/"; }
    // Opens of other processes are waited for in short steps.
    const TMappedFileOpenTiming savedTiming = MappedFileOpenTiming;
    void SetUp() override {
        MappedFileOpenTiming.RetryWait = std::chrono::milliseconds(5);
        MappedFileOpenTiming.Timeout = std::chrono::milliseconds(60000);
    }
    void TearDown() override { MappedFileOpenTiming = savedTiming; }
    const std::vector<KeyRec> original = Shuffled();
    int64_t counts[2] = {0, 0};  // states the reader read, reads that failed naming the file
};

// Whether the parent has asked its children to stop (the write end of the pipe is closed).
bool Stopped(int fd) {
    char c;
    return read(fd, &c, 1) == 0;
}

// Forks body with the read end of `stop` (non-blocking) as its stop signal; body's result is the
// exit status.
pid_t Spawn(const int stop[2], const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) {
        close(stop[1]);
        fcntl(stop[0], F_SETFL, O_NONBLOCK);
        int rc = 90;
        try {
            rc = body();
        } catch (const std::exception& e) {
            fprintf(stderr, "child: %s\n", e.what());
        } catch (...) {
        }
        _exit(rc);
    }
    return pid;
}

// One writer's acknowledged records: appended keys of its own and their payloads as last written.
using Model = std::map<int32_t, int32_t>;

// A writer that appends, changes and deletes records of its own (keys above every first key) until
// stopped, each in an open of its own; then writes its acknowledged records to `out`.
int Writer(const std::string& dir, tEnumFileLockMode mode, int id, int stop, int out) {
    std::mt19937 rng(static_cast<unsigned>(id * 7919 + getpid()));
    Model model;
    int32_t next = id * 1000000;
    int32_t payload = id * 1000000;
    while (!Stopped(stop)) {
        SnapshotFile f(dir, mode);
        f.OpenRW();
        const unsigned op = model.empty() ? 0 : rng() % 3;
        if (op == 0) {
            KeyRec r = test::R(++next, ++payload);
            f.AddEnt(&r);
            f.Close();
            model[r.key] = r.payload;
            continue;
        }
        auto it = model.begin();
        std::advance(it, static_cast<long>(rng() % model.size()));
        // Records of their own stand behind the first ones, in either order of the file.
        int32_t at = 0;
        KeyRec r;
        for (int32_t i = f.GetSize(); i >= 1 && at == 0; --i) {
            f.ReadEnt(i, &r);
            if (r.key == it->first) at = i;
        }
        if (at == 0 || r.payload != it->second) return 3;  // an acknowledged write is not there
        if (op == 1) {
            r.payload = ++payload;
            f.WriteEnt(at, &r);
            f.Close();
            it->second = r.payload;
        } else {
            f.DeleteEnt(at);
            f.Close();
            model.erase(it);
        }
    }
    for (const auto& [k, v] : model) {
        const KeyRec r = test::R(k, v);
        if (write(out, &r, sizeof r) != static_cast<ssize_t>(sizeof r)) return 4;
    }
    return 0;
}

// A reader that reads the whole file again and again, with the file system's clock stopped: with
// lock mode FileLock or the record-file objects it keeps the file open (and opens again after a clear error), otherwise it
// opens for each read. Every state it reads holds each key once. Writes how many states it read
// and how many reads failed with a clear error to `out`.
int Reader(const std::string& dir, tEnumFileLockMode mode, int stop, int out) {
    StoppedClock stopped;
    SnapshotFile f(dir, mode);
    // The record-file objects always share the file for writing: their reader keeps it open too.
    const bool keepOpen = !UseMMF || mode == tEnumFileLockMode::FileLock;
    int32_t counts[2] = {0, 0};
    while (!Stopped(stop)) {
        try {
            f.Open();
            if (!OneState(f.Snapshot())) return 1;
            ++counts[0];
            if (!keepOpen) f.Close();
        } catch (const Exception& e) {
            if (std::string(e.what()).find(dir) == std::string::npos) return 2;
            ++counts[1];
            f.Close();
        }
    }
    return write(out, counts, sizeof counts) == static_cast<ssize_t>(sizeof counts) ? 0 : 5;
}

// One round: the file anew, a reader and two writers at work, then `sorter` (a process body)
// beside them, then a while for the others to go on. Every state the reader read holds each key
// once, and a new process finds every first record and every acknowledged write once (no deleted
// one back). Adds the reader's counts to `counts`; answers the sorter's exit status.
int SoakRound(const SoakCase& c, const test::TempDir& tmp, const std::vector<KeyRec>& original, std::mt19937& rng,
              const std::function<int()>& sorter, int64_t counts[2]) {
    const std::string dir = tmp.Path().string() + "/";
    {
        SnapshotFile f(dir, c.mode);
        f.CreateFile();
        for (KeyRec r : original) f.AddEnt(&r);
        f.Close();
    }
    int stop[2], readerOut[2], writerOut[2][2];
    if (pipe(stop) != 0 || pipe(readerOut) != 0 || pipe(writerOut[0]) != 0 || pipe(writerOut[1]) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return -1;
    }
    const pid_t reader = Spawn(stop, [&] { return Reader(dir, c.mode, stop[0], readerOut[1]); });
    pid_t writers[2];
    for (int w = 0; w < 2; ++w)
        writers[w] = Spawn(stop, [&, w] { return Writer(dir, c.mode, w + 1, stop[0], writerOut[w][1]); });
    close(readerOut[1]);
    close(writerOut[0][1]);
    close(writerOut[1][1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + rng() % 80));
    const int sorted = test::WaitFor(Spawn(stop, sorter));
    std::this_thread::sleep_for(std::chrono::milliseconds(50 + rng() % 100));
    close(stop[1]);

    int32_t read[2] = {0, 0};
    (void)!::read(readerOut[0], read, sizeof read);
    std::vector<KeyRec> expected = original;
    for (int w = 0; w < 2; ++w) {
        KeyRec r;
        while (::read(writerOut[w][0], &r, sizeof r) == static_cast<ssize_t>(sizeof r)) expected.push_back(r);
        EXPECT_EQ(test::WaitFor(writers[w]), 0) << "writer " << w + 1 << " (3: an acknowledged write not there)";
        close(writerOut[w][0]);
    }
    EXPECT_EQ(test::WaitFor(reader), 0) << "1: a mixed state read, 2: an error that does not name the file";
    close(readerOut[0]);
    close(stop[0]);
    counts[0] += read[0];
    counts[1] += read[1];

    SnapshotFile check(dir, c.mode);
    check.Open();
    std::vector<KeyRec> seen = check.Snapshot();
    check.Close();
    EXPECT_TRUE(OneState(seen));
    auto byKey = [](const KeyRec& a, const KeyRec& b) { return a.key < b.key; };
    std::sort(seen.begin(), seen.end(), byKey);
    std::sort(expected.begin(), expected.end(), byKey);
    EXPECT_TRUE(Same(seen, expected)) << seen.size() << " records read, " << expected.size() << " expected";
    EXPECT_FALSE(fs::exists(tmp / ".KEYS.DAT.change"));
    return sorted;
}

// A sort killed at a random place of its write phase in every round.
TEST_P(SortSoakTest, NoMixedStateAndNoAcknowledgedWriteLost) {
    const SoakCase c = GetParam();
    const int rounds = test::SweepCount(50, 2);
    std::mt19937 rng(85);
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Where the sort ends: mostly while records move, now and then at the edges of that phase.
        const unsigned where = rng() % 8;
        const TSortWriteStep step = where == 0   ? TSortWriteStep::CopyWriting
                                    : where == 1 ? TSortWriteStep::CopyInPlace
                                    : where == 2 ? TSortWriteStep::AllBack
                                                 : TSortWriteStep::RecordBack;
        const int64_t at = step == TSortWriteStep::RecordBack ? 1 + rng() % kRecords : 0;
        const std::string dir = Dir();
        SoakRound(c, tmp, original, rng,
                  [&] {
                      SortWriteStepHook = [&](TSortWriteStep s, int64_t done) {
                          if (s == step && done >= at) raise(SIGKILL);
                      };
                      SnapshotFile f(dir, c.mode);
                      f.Sort();
                      return 0;
                  },
                  counts);
        if (HasFailure()) break;
    }
    std::printf("%d rounds: %lld states read, %lld reads failed naming the file\n", rounds,
                static_cast<long long>(counts[0]), static_cast<long long>(counts[1]));
}

// Sorts that run to their end, one after another, beside the writers and the reader: a sort never
// moves records under a writer that still writes by the numbers it read.
TEST_P(SortSoakTest, WithoutAKillNoAcknowledgedWriteLostAndNoDeletedRecordBack) {
    const SoakCase c = GetParam();
    const int rounds = test::SweepCount(30, 2);
    std::mt19937 rng(77);
    int sorts = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string dir = Dir();
        const int n = 2 + static_cast<int>(rng() % 3);
        const int sorted = SoakRound(c, tmp, original, rng,
                  [&] {
                      for (int i = 0; i < n; ++i) {
                          SnapshotFile f(dir, c.mode);
                          f.Sort();
                          std::this_thread::sleep_for(std::chrono::milliseconds(10));
                      }
                      return 0;
                  },
                  counts);
        EXPECT_EQ(sorted, 0) << "a sort failed";
        sorts += n;
        if (HasFailure()) break;
    }
    std::printf("%d rounds, %d sorts: %lld states read\n", rounds, sorts, static_cast<long long>(counts[0]));
}

INSTANTIATE_TEST_SUITE_P(Modes, SortSoakTest,
                         ::testing::Values(SoakCase{true, tEnumFileLockMode::FileShareFlag},
                                           SoakCase{true, tEnumFileLockMode::FileLock},
                                           SoakCase{false, tEnumFileLockMode::FileShareFlag}),
                         SoakName);

}  // namespace
