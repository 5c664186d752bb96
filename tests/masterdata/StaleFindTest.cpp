// Two threads and two processes on one record file, each keeping its view and search pages open
// while the other sorts in, deletes and writes: every find, sort-in place and record is compared
// with a model of the file.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <atomic>
#include <cstring>
#include <condition_variable>
#include <map>
#include <new>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "StammFixtures.h"
#include "TwoProcesses.h"
#include "support/Sweep.h"
#include "support/TempDir.h"

using namespace quor;
using test::KeyFile;
using test::KeyRec;
using test::R;

namespace {

constexpr int kKeys = 160;  // the file stays small enough for the search pages to hold it whole
constexpr int kTurns = 150;

using Model = std::map<int32_t, int32_t>;  // key -> payload; keys are unique

struct Op {
    enum Kind { SortIn, Delete, Write, Find } kind;
    int32_t key;
    int32_t payload;
};

// The next operation, chosen from the model only, so that every side draws the same sequence.
Op NextOp(std::mt19937& rnd, const Model& m) {
    int32_t key = static_cast<int32_t>(rnd() % kKeys);
    int32_t payload = static_cast<int32_t>(rnd() % 100000);
    switch (rnd() % 4) {
        case 0:
            return {m.count(key) ? Op::Write : Op::SortIn, key, payload};
        case 1:
            return {m.count(key) ? Op::Delete : Op::SortIn, key, payload};
        case 2:
            return {m.count(key) ? Op::Write : Op::Find, key, payload};
        default:
            return {Op::Find, key, payload};
    }
}

int32_t Rank(const Model& m, int32_t key) { return static_cast<int32_t>(std::distance(m.begin(), m.lower_bound(key))) + 1; }

// Applies op to the model and, with a file, to the file; the first difference as text.
std::string Apply(KeyFile* f, Model& m, const Op& op) {
    const std::string what = "key " + std::to_string(op.key) + ": ";
    std::string err;
    if (f) {
        KeyRec s = R(op.key);
        switch (op.kind) {
            case Op::SortIn: {
                KeyRec r = R(op.key, op.payload);
                int32_t place = f->SortinEnt(&r);
                if (place != Rank(m, op.key)) err = what + "sorted in at " + std::to_string(place);
                break;
            }
            case Op::Delete:
            case Op::Write:
            case Op::Find: {
                auto* found = static_cast<KeyRec*>(f->FindEnt(&s, false));
                auto it = m.find(op.key);
                if (!found != (it == m.end()))
                    err = what + (found ? "found a deleted record" : "not found");
                else if (found && (found->key != op.key || found->payload != it->second))
                    err = what + "found " + std::to_string(found->key) + "/" + std::to_string(found->payload);
                else if (found && f->LastEnt() != Rank(m, op.key))
                    err = what + "found as record " + std::to_string(f->LastEnt());
                if (!err.empty() || !found) break;
                if (op.kind == Op::Delete) f->DeleteEnt(f->LastEnt());
                if (op.kind == Op::Write) {
                    KeyRec r = R(op.key, op.payload);
                    f->WriteEnt(f->LastEnt(), &r);
                }
                break;
            }
        }
    }
    if (op.kind == Op::SortIn || op.kind == Op::Write) m[op.key] = op.payload;
    if (op.kind == Op::Delete) m.erase(op.key);
    return err;
}

std::string CheckWhole(KeyFile& f, const Model& m) {
    if (f.GetSize() != static_cast<int32_t>(m.size()))
        return "size " + std::to_string(f.GetSize()) + " instead of " + std::to_string(m.size());
    int32_t i = 0;
    for (const auto& [key, payload] : m) {
        KeyRec r{};
        f.ReadEnt(++i, &r);
        if (r.key != key || r.payload != payload) return "record " + std::to_string(i) + " differs";
    }
    return {};
}

// The turn token between the two sides: Take waits for it, Give hands it over.
struct Baton {
    std::function<void()> Take, Give;
};

// One side of the interleaving. Both sides draw the same turns from the seed; a side runs its
// own turns on the file and replays the other side's turns on its model only. A turn with a
// change opens the file for writing and goes back to reading afterwards; the view stays open
// (byte-range lock mode) so that its pages would go stale.
std::string RunSide(KeyFile& f, int me, unsigned seed, Baton& baton) {
    f.GetThreadMappedFile().SetFileLockMode(tEnumFileLockMode::FileLock);
    std::mt19937 rnd(seed);
    Model m;
    std::string first;
    // Side 0 holds the token first and makes the file; side 1 opens it at its first turn.
    bool holding = me == 0;
    if (holding) {
        f.CreateFile();
        f.Open();
    }
    for (int t = 0; t < kTurns; ++t) {
        const int side = t == 0 ? 0 : static_cast<int>(rnd() % 2);
        const int n = 1 + static_cast<int>(rnd() % 3);
        if (side != me) {
            if (holding) baton.Give();
            holding = false;
        } else if (!holding) {
            baton.Take();
            holding = true;
        }
        bool writing = false;
        for (int i = 0; i < n; ++i) {
            const Op op = NextOp(rnd, m);  // drawn after the turn's earlier operations
            if (side != me) {
                Apply(nullptr, m, op);
                continue;
            }
            if (op.kind != Op::Find && !writing) {
                f.OpenRW();
                writing = true;
            }
            // The first difference is kept; the turns go on, so that the other side is not left
            // waiting.
            std::string err = Apply(&f, m, op);
            if (!err.empty() && first.empty()) first = "turn " + std::to_string(t) + ", " + err;
        }
        if (writing) f.Open();
    }
    if (!holding) baton.Take();
    std::string err = CheckWhole(f, m);
    if (first.empty()) first = err;
    baton.Give();
    return first;
}

class StaleFindTest : public ::testing::TestWithParam<unsigned> {
protected:
    void SetUp() override { StammFileSwitches.BackupsOff = true; }
    void TearDown() override { StammFileSwitches.BackupsOff = false; }
    test::TempDir tmp_;
    std::string dir_ = tmp_.Path().string() + "/";
};

TEST_P(StaleFindTest, TwoThreadsAgreeWithTheModel) {
    for (auto policy : test::kViewPolicies) {
        SCOPED_TRACE(test::PolicyName(policy));
        test::ScopedViewPolicy scoped(policy);
        KeyFile f(dir_);
        std::mutex mu;
        std::condition_variable cv;
        int holder = 0;
        auto baton = [&](int me) {
            return Baton{[&, me] {
                             std::unique_lock<std::mutex> l(mu);
                             cv.wait(l, [&] { return holder == me; });
                         },
                         [&, me] {
                             std::lock_guard<std::mutex> l(mu);
                             holder = 1 - me;
                             cv.notify_all();
                         }};
        };
        std::string err1;
        std::thread other([&] {
            Baton b = baton(1);
            err1 = RunSide(f, 1, GetParam(), b);
            f.ClearDictionary(CurrentThreadId());
        });
        Baton b0 = baton(0);
        std::string err0 = RunSide(f, 0, GetParam(), b0);
        other.join();
        f.Close();
        EXPECT_EQ(err0, "");
        EXPECT_EQ(err1, "");
    }
}

TEST_P(StaleFindTest, TwoProcessesAgreeWithTheModel) {
    std::string parentErr;
    int childStatus = test::TwoProcesses().Run(
        [&](test::TwoProcesses& p) {
            KeyFile f(dir_);
            Baton b{[&] { p.Wait(); }, [&] { p.Done(); }};
            std::string err = RunSide(f, 1, GetParam(), b);
            if (!err.empty()) std::fprintf(stderr, "child: %s\n", err.c_str());
            return err.empty() ? 0 : 1;
        },
        [&](test::TwoProcesses& p) {
            KeyFile f(dir_);
            Baton b{[&] { p.Wait(); }, [&] { p.Done(); }};
            parentErr = RunSide(f, 0, GetParam(), b);
        });
    EXPECT_EQ(parentErr, "");
    EXPECT_EQ(childStatus, 0);
}

INSTANTIATE_TEST_SUITE_P(Seeds, StaleFindTest, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u));

// Free running: one thread sorts in, deletes and rewrites even keys while the other finds the odd
// keys, which never change; a find that probed a record half shifted or a stale page misses one.
TEST(StaleFindConcurrencyTest, FindsNeverSeeAHalfShiftedFile) {
    StammFileSwitches.BackupsOff = true;
    test::TempDir tmp;
    KeyFile f(tmp.Path().string() + "/");
    f.GetThreadMappedFile().SetFileLockMode(tEnumFileLockMode::FileLock);
    f.CreateFile();
    for (int32_t k = 1; k < 400; k += 2) {
        KeyRec r = R(k, k * 7);
        f.AddEnt(&r);
    }
    std::atomic<bool> done{false};
    std::atomic<int> misses{0}, finds{0};
    std::thread reader([&] {
        f.GetThreadMappedFile().SetFileLockMode(tEnumFileLockMode::FileLock);
        std::mt19937 rnd(7);
        while (!done.load()) {
            KeyRec s = R(static_cast<int32_t>(rnd() % 200) * 2 + 1);
            auto* r = static_cast<KeyRec*>(f.FindEnt(&s, false));
            if (!r || r->key != s.key || r->payload != s.key * 7) ++misses;
            ++finds;
        }
        f.ClearDictionary(CurrentThreadId());
    });
    std::mt19937 rnd(11);
    std::map<int32_t, int32_t> even;
    for (int i = 0; i < 3000 || finds.load() < 1000; ++i) {
        int32_t k = static_cast<int32_t>(rnd() % 200) * 2;
        KeyRec r = R(k, i);
        if (!even.count(k)) {
            f.SortinEnt(&r);
            even[k] = i;
        } else {
            KeyRec s = R(k);
            if (!f.FindEnt(&s, false)) {
                ADD_FAILURE() << "key " << k << " not found by its writer";
                break;
            }
            if (rnd() % 2) {
                f.DeleteEnt(f.LastEnt());
                even.erase(k);
            } else {
                f.WriteEnt(f.LastEnt(), &r);
                even[k] = i;
            }
        }
    }
    done = true;
    reader.join();
    EXPECT_EQ(misses.load(), 0) << "of " << finds.load() << " finds";
    EXPECT_EQ(f.GetSize(), static_cast<int32_t>(200 + even.size()));
    f.Close();
    StammFileSwitches.BackupsOff = false;
}

// Whether Text is the error of a read of record n (1-based) from a file that held fewer than n
// records at that moment.
bool MissedBehindAShorterEnd(const std::string& Text, int32_t n, const std::string& FileName) {
    const std::string head =
        "Cannot access entry no " + std::to_string(n - 1) + " in file " + FileName + ": File only has ";
    const std::string tail = " entries.";
    if (Text.size() <= head.size() + tail.size() || Text.compare(0, head.size(), head) != 0 ||
        Text.compare(Text.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    const std::string count = Text.substr(head.size(), Text.size() - head.size() - tail.size());
    if (count.find_first_not_of("0123456789") != std::string::npos) return false;
    return std::stoll(count) < n;
}

// Two processes in the byte-range lock mode: the parent sorts 3,000 records (1,000 sampled) in at
// the end of the file and deletes now and then, reopening for each change, so that the file grows
// past its capacity and is cut back again and again; the child meanwhile counts the file and finds the
// records in front, which never change. A count beyond what was written, a record of the zero
// tail, a miss, an error or a bus error fails.
TEST(SharedLengthTest, ReaderOfAGrowingFileCountsOnlyWrittenRecords) {
    StammFileSwitches.BackupsOff = true;
    test::TempDir tmp;
    const std::string dir = tmp.Path().string() + "/";
    constexpr int32_t kStable = 200;
    const int32_t kSortIns = test::SweepCount(3000, 1000);  // a soak: whole with the full sweeps
    {
        KeyFile f(dir);
        f.GetThreadMappedFile().SetFileLockMode(tEnumFileLockMode::FileLock);
        f.CreateFile();
        for (int32_t k = 1; k <= kStable; ++k) {
            KeyRec r = R(k, k * 7);
            f.AddEnt(&r);
        }
        f.Close();
    }
    auto* done = static_cast<std::atomic<int>*>(
        mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(done, MAP_FAILED);
    new (done) std::atomic<int>(0);
    const int childStatus = test::TwoProcesses().Run(
        [&](test::TwoProcesses& p) {
            KeyFile f(dir);
            f.GetThreadMappedFile().SetFileLockMode(tEnumFileLockMode::FileLock);
            f.Open();
            if (!p.Give()) return 1;  // the writer may start
            std::mt19937 rnd(5);
            int rounds = 0;
            int32_t last = kStable;
            try {
                while (done->load() == 0 || rounds < 100) {
                    ++rounds;
                    const int32_t n = f.GetSize();
                    if (n < kStable || n > kStable + kSortIns) return 2;
                    KeyRec r{};
                    try {
                        f.ReadEnt(n, &r);  // the last record is one that was written
                        if (r.key < kStable || r.key > 1000000 + kSortIns) return 3;
                    } catch (const EMappedFileException& e) {
                        // Only a writer's delete between the count and the read excuses the
                        // failure: the read itself must have met fewer than n records.
                        if (!MissedBehindAShorterEnd(e.Message(), n, f.GetFileName())) throw;
                    }
                    last = n;
                    for (int i = 0; i < 20; ++i) {
                        KeyRec s = R(1 + static_cast<int32_t>(rnd() % kStable));
                        auto* found = static_cast<KeyRec*>(f.FindEnt(&s, false));
                        if (!found || found->key != s.key || found->payload != s.key * 7) return 4;
                    }
                }
            } catch (const std::exception& e) {
                std::fprintf(stderr, "reader: %s\n", e.what());
                return 5;
            }
            f.Close();
            return last >= kStable ? 0 : 6;
        },
        [&](test::TwoProcesses& p) {
            if (!p.Wait()) return;
            KeyFile f(dir);
            f.GetThreadMappedFile().SetFileLockMode(tEnumFileLockMode::FileLock);
            for (int32_t i = 1; i <= kSortIns; ++i) {
                f.OpenRW();
                KeyRec r = R(1000000 + i, i);
                f.SortinEnt(&r);
                if (i % 7 == 0) f.DeleteEnt(f.GetSize());  // the file shrinks under the reader's view
                f.Open();
            }
            f.Close();
            done->store(1);
        });
    munmap(done, sizeof(std::atomic<int>));
    EXPECT_EQ(childStatus, 0) << "2 count out of bounds, 3 zero record, 4 miss, 5 error, -1 killed";
    StammFileSwitches.BackupsOff = false;
}

// FindBlock beside a thread that sorts in and deletes: the run of key 500 always holds records
// with consecutive payloads (one sorted in behind it, the first deleted); records of other keys
// before it come and go, so the run moves. A block taken from two states has a gap, a repeat or
// the wrong length.
TEST(SharedLengthTest, FindBlockIsOneStateOfTheFile) {
    StammFileSwitches.BackupsOff = true;
    for (auto policy : test::kViewPolicies) {
        SCOPED_TRACE(test::PolicyName(policy));
        test::ScopedViewPolicy scoped(policy);
        test::TempDir tmp;
        KeyFile f(tmp.Path().string() + "/");
        f.GetThreadMappedFile().SetFileLockMode(tEnumFileLockMode::FileLock);
        f.CreateFile();
        constexpr int32_t kRun = 5, kKey = 500;
        for (int32_t k = 0; k < 400; k += 2) {
            KeyRec r = R(k);
            f.AddEnt(&r);
        }
        int32_t next = 0, first = 0;  // payloads of the run: first .. next - 1
        for (; next < kRun; ++next) {
            KeyRec r = R(kKey, next);
            f.SortinEnt(&r);
        }
        for (int32_t k = 600; k < 800; k += 2) {
            KeyRec r = R(k);
            f.AddEnt(&r);
        }
        std::atomic<bool> done{false};
        std::atomic<int> blocks{0};
        std::string bad;
        std::thread reader([&] {
            f.GetThreadMappedFile().SetFileLockMode(tEnumFileLockMode::FileLock);
            while (!done.load()) {
                KeyRec s = R(kKey);
                auto block = f.FindBlock(&s, false);
                const int32_t n = block->Count();
                auto at = [&](int32_t i) {
                    KeyRec r;
                    std::memcpy(&r, block->Item(i), sizeof r);
                    return r;
                };
                bool ok = n == kRun || n == kRun + 1;
                for (int32_t i = 0; ok && i < n; ++i) ok = at(i).key == kKey && at(i).payload == at(0).payload + i;
                if (!ok && bad.empty()) {
                    bad = "block of " + std::to_string(n) + ":";
                    for (int32_t i = 0; i < n; ++i)
                        bad += " " + std::to_string(at(i).payload);
                }
                ++blocks;
            }
            f.ClearDictionary(CurrentThreadId());
        });
        std::mt19937 rnd(3);
        const int changes = test::SweepCount(1000, 300);  // a soak: whole with the full sweeps
        for (int i = 0; i < changes || blocks.load() < 200; ++i) {
            KeyRec r = R(kKey, next++);
            f.SortinEnt(&r);
            KeyRec s = R(kKey);
            auto* met = static_cast<KeyRec*>(f.FindEnt(&s, false));
            if (!met) {
                ADD_FAILURE() << "the run vanished";
                break;
            }
            f.DeleteEnt(f.LastEnt() - (met->payload - first++));
            // A record of another key before the run comes or goes, so that the run shifts.
            KeyRec o = R(2 * static_cast<int32_t>(rnd() % 200) + 1);
            if (!f.FindEnt(&o, false))
                f.SortinEnt(&o);
            else
                f.DeleteEnt(f.LastEnt());
        }
        done = true;
        reader.join();
        EXPECT_EQ(bad, "");
        f.Close();
    }
    StammFileSwitches.BackupsOff = false;
}

// Every path that changes the file is noticed by another thread that searched it before: its
// count, its finds and its reads follow the change.
struct ChangeCase {
    const char* name;
    std::function<void(KeyFile&)> change;
    int32_t size;        // records after the change
    bool key10Found;     // whether key 10 is found afterwards
};

class NotedChangeTest : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(NotedChangeTest, AnotherThreadFollows) {
    StammFileSwitches.BackupsOff = true;
    test::TempDir tmp;
    KeyFile f(tmp.Path().string() + "/");
    f.GetThreadMappedFile().SetFileLockMode(tEnumFileLockMode::FileLock);
    f.CreateFile();
    for (int32_t k = 1; k <= 20; ++k) {
        KeyRec r = R(k * 10, k);
        f.AddEnt(&r);
    }
    f.Open();
    std::mutex mu;
    std::condition_variable cv;
    int stage = 0;
    auto advance = [&](int to) {
        std::lock_guard<std::mutex> l(mu);
        stage = to;
        cv.notify_all();
    };
    auto await = [&](int at) {
        std::unique_lock<std::mutex> l(mu);
        cv.wait(l, [&] { return stage >= at; });
    };
    std::string err;
    std::thread reader([&] {
        f.GetThreadMappedFile().SetFileLockMode(tEnumFileLockMode::FileLock);
        KeyRec s = R(10), last{};
        if (!f.FindEnt(&s, false) || f.GetSize() != 20) err = "before the change";
        f.ReadEnt(20, &last);  // the pages and the view hold the old file
        advance(1);
        await(2);
        try {
            bool raised = false;
            try {
                f.ReadEnt(20, &last);  // behind a new end: the text of a bad number, never a bus error
            } catch (const EMappedFileException&) {
                raised = true;
            }
            if (raised != (GetParam().size < 20)) err = "read of record 20";
            if (f.GetSize() != GetParam().size) err += " size " + std::to_string(f.GetSize());
            KeyRec s2 = R(10);
            if ((f.FindEnt(&s2, false) != nullptr) != GetParam().key10Found) err += " key 10";
            if (GetParam().size > 0) f.ReadEnt(GetParam().size, &last);
            KeyRec s3 = R(200);
            auto* r = static_cast<KeyRec*>(f.FindEnt(&s3, false));
            if (r && r->payload != 20) err += " stale record 200";
        } catch (const std::exception& e) {
            err += std::string(" ") + e.what();
        }
        f.ClearDictionary(CurrentThreadId());
    });
    await(1);
    GetParam().change(f);
    f.Open();
    advance(2);
    reader.join();
    EXPECT_EQ(err, "");
    f.Close();
    StammFileSwitches.BackupsOff = false;
}

INSTANTIATE_TEST_SUITE_P(
    Changes, NotedChangeTest,
    ::testing::Values(
        ChangeCase{"NetOpenOverwrite", [](KeyFile& f) { f.NetOpen(false, true); }, 0, false},
        ChangeCase{"NetOpenOverwriteThenAdd",
                   [](KeyFile& f) {
                       f.NetOpen(false, true);
                       KeyRec r = R(5);
                       f.AddEnt(&r);
                   },
                   1, false},
        ChangeCase{"CreateFile", [](KeyFile& f) { f.CreateFile(); }, 0, false},
        ChangeCase{"DeleteEnt",
                   [](KeyFile& f) {
                       f.OpenRW();
                       f.DeleteEnt(1);
                   },
                   19, false},
        ChangeCase{"SortinEnt",
                   [](KeyFile& f) {
                       f.OpenRW();
                       KeyRec r = R(5);
                       f.SortinEnt(&r);
                   },
                   21, true},
        ChangeCase{"WriteEnt",
                   [](KeyFile& f) {
                       f.OpenRW();
                       KeyRec r = R(11);
                       f.WriteEnt(1, &r);
                   },
                   20, false},
        ChangeCase{"WriteEntKeepingPages",
                   [](KeyFile& f) {
                       f.OpenRW();
                       KeyRec r = R(11);
                       f.NoReset = true;
                       f.WriteEnt(1, &r);
                       f.NoReset = false;
                   },
                   20, false},
        ChangeCase{"AddEntThenSort",
                   [](KeyFile& f) {
                       f.OpenRW();
                       KeyRec r = R(5, 99);
                       f.AddEnt(&r);
                       f.SortFile(true);
                   },
                   21, true}),
    [](const ::testing::TestParamInfo<ChangeCase>& i) { return std::string(i.param.name); });

}  // namespace
