// Sort-ins and deletes move the records behind their place in the file itself: a process ended at
// any step of that (while its change record is written, between two stretches of the move, before
// the file is flushed) leaves a file that the next process reads with every record once, in
// order: all as before the change or all as after it, and nothing left beside it.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>

#include "masterdata/st_base.h"
#include "masterdata/st_base.sortcopy.h"
#include "platform/os/AtomicFile.h"
#include "ForkedKeyFiles.h"
#include "StammFixtures.h"
#include "support/Sweep.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using namespace quor;

namespace {

using test::Diff;
using test::InChild;
using test::KeyFile;
using test::KeyRec;
using test::kKilled;
using test::ReadInNewProcess;

constexpr int32_t kShiftRecords = 3000;

std::vector<KeyRec> SortedKeys(int32_t n = kShiftRecords) {
    std::vector<KeyRec> r;
    for (int32_t k = 1; k <= n; ++k) r.push_back(test::R(k * 3, k ^ 0x5A5A));
    return r;
}

struct Change {
    const char* name;
    bool insert;
    int32_t at;  // 1-based place of the record inserted or deleted
};
const Change kChanges[] = {
    {"sort-in near the start", true, 2},
    {"sort-in in the middle", true, kShiftRecords / 2},
    {"delete near the start", false, 1},
    {"delete in the middle", false, kShiftRecords / 2},
};

// The file after the change.
std::vector<KeyRec> After(const Change& c, std::vector<KeyRec> r) {
    if (c.insert)
        r.insert(r.begin() + (c.at - 1), test::R(c.at * 3 - 2, 777));
    else
        r.erase(r.begin() + (c.at - 1));
    return r;
}

void Apply(KeyFile& f, const Change& c) {
    if (c.insert) {
        KeyRec r = test::R(c.at * 3 - 2, 777);
        f.SortinEnt(&r);
    } else {
        f.DeleteEnt(c.at);
    }
}

struct KillPoint {
    TShiftStep step;
    int nth;  // the how-many-th call of the step (Moving is called once per stretch)
};

// Every step of a change of this kind: the process runs it once and tells how often each step came.
std::vector<KillPoint> StepsOf(const std::string& dir, const Change& c) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const int rc = InChild([&] {
        close(fds[0]);
        ShiftStepHook = [&](TShiftStep s, int64_t) { (void)!write(fds[1], &s, 1); };
        KeyFile f(dir);
        f.IgnoreBackup = true;
        f.OpenRW();
        Apply(f, c);
        f.Close();
        return 0;
    });
    close(fds[1]);
    std::vector<KillPoint> points;
    int count[8] = {};
    TShiftStep s;
    while (read(fds[0], &s, 1) == 1) points.push_back({s, ++count[static_cast<int>(s)]});
    close(fds[0]);
    EXPECT_EQ(rc, 0);
    return points;
}

class ShiftKillTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { ShiftStretchBytes = 1000; }  // many stretches, each ending inside a record
    void TearDown() override { ShiftStretchBytes = 1 << 20; }
    test::ScopedBackEnd backEnd{GetParam()};
    test::TempDir tmp;
    std::string Dir() const { return tmp.Path().string() + "/"; }
    void Fill(const std::vector<KeyRec>& recs) {
        for (const std::string& name : tmp.Names()) fs::remove_all(tmp / name);
        tmp.Write("KEYS.DAT", std::string(reinterpret_cast<const char*>(recs.data()), recs.size() * sizeof(KeyRec)));
    }
    // What a killed writer left beside the file goes with the next writer's open.
    std::set<std::string> NamesAfterTheNextWriter() {
        KeyFile f(Dir());
        f.IgnoreBackup = true;
        f.OpenRW();
        f.Close();
        return test::FilesBesides(tmp.Path());
    }
    // A process that makes the change (none: only opens, settling what it finds) and ends itself
    // at the point.
    int ChangeKilledAt(const Change* c, KillPoint p) {
        return InChild([&] {
            int seen = 0;
            ShiftStepHook = [&](TShiftStep s, int64_t) {
                if (s == p.step && ++seen == p.nth) _exit(kKilled);
            };
            KeyFile f(Dir());
            f.IgnoreBackup = true;
            f.OpenRW();
            if (c) Apply(f, *c);
            return 0;
        });
    }
    int ChangeKilledAt(const Change& c, KillPoint p) { return ChangeKilledAt(&c, p); }
};

QUOR_BOTH_BACK_ENDS(ShiftKillTest);

TEST_P(ShiftKillTest, ANewProcessFindsEveryRecordOnceInOrderWhereverTheChangeWasEnded) {
    const std::vector<KeyRec> before = SortedKeys();
    for (const Change& c : kChanges) {
        SCOPED_TRACE(c.name);
        const std::vector<KeyRec> after = After(c, before);
        Fill(before);
        const std::vector<KillPoint> points = StepsOf(Dir(), c);
        ASSERT_GE(points.size(), 5u) << "record written, in place, moving, moved, flushed";
        for (size_t i : test::SweepSteps(points.size(), 7, 94)) {
            const KillPoint p = points[i];
            SCOPED_TRACE("step " + std::to_string(static_cast<int>(p.step)) + " #" + std::to_string(p.nth));
            Fill(before);
            ASSERT_EQ(ChangeKilledAt(c, p), kKilled);
            const std::vector<KeyRec> seen = ReadInNewProcess(Dir());
            const bool old = Diff(seen, before).empty(), now = Diff(seen, after).empty();
            EXPECT_TRUE(old || now) << "as before: " << Diff(seen, before) << "; as after: " << Diff(seen, after);
            // Once flushed, every byte is in its new place: the change stands.
            if (p.step == TShiftStep::Moved || p.step == TShiftStep::Flushed) {
                EXPECT_TRUE(now);
            }
            EXPECT_EQ(NamesAfterTheNextWriter(), std::set<std::string>{"KEYS.DAT"});
        }
    }
}

// A change ended half way, then the folder copied elsewhere before anyone opens the file (new
// inodes, new times) while the original is settled and removed: the copy's open settles the copy
// alike, with every record once and in order, and sets nothing aside. A sort goes back to its old
// order; a sort-in or delete that had moved records is finished.
TEST_P(ShiftKillTest, AChangeEndedHalfWayIsSettledInACopyOfTheFolder) {
    struct Case {
        const char* name;
        std::function<int()> killed;  // ends a change half way in Dir()
        std::vector<KeyRec> before, settled;
    };
    const std::vector<KeyRec> shuffled = test::Shuffled(), sorted = SortedKeys();
    const Case cases[] = {
        {"a sort",
         [&] {
             return InChild([&] {
                 SortWriteStepHook = [](TSortWriteStep s, int64_t done) {
                     if (s == TSortWriteStep::RecordBack && done >= kShiftRecords / 2) _exit(kKilled);
                 };
                 KeyFile f(Dir());
                 f.IgnoreBackup = true;
                 f.Sort();
                 return 0;
             });
         },
         shuffled, shuffled},
        {"a sort-in", [&] { return ChangeKilledAt(kChanges[1], {TShiftStep::Moving, 5}); }, sorted,
         After(kChanges[1], sorted)},
        {"a delete", [&] { return ChangeKilledAt(kChanges[3], {TShiftStep::Moving, 5}); }, sorted,
         After(kChanges[3], sorted)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fill(c.before);
        ASSERT_EQ(c.killed(), kKilled);
        ASSERT_TRUE(fs::exists(tmp / ".KEYS.DAT.change"));
        test::TempDir elsewhere;
        const fs::path copy = elsewhere / "copy";
        fs::copy(tmp.Path(), copy, fs::copy_options::recursive);
        EXPECT_EQ(Diff(ReadInNewProcess(Dir()), c.settled), "") << "the original";
        fs::remove(tmp / "KEYS.DAT");
        const std::vector<KeyRec> seen = ReadInNewProcess(copy.string() + "/");
        EXPECT_EQ(Diff(seen, c.settled), "");
        EXPECT_EQ(test::FilesBesides(copy), std::set<std::string>{"KEYS.DAT"}) << "nothing set aside or left";
    }
}

// What the next open finishes may itself be cut: a stretch left half moved, a recovery ended at any of its steps, or a switch of a set that looks at the record
// before any open. Each is finished from the record, and nothing is set aside or left.
TEST_P(ShiftKillTest, AStretchCutMidWayOrARecoveryEndedIsFinished) {
    const std::vector<KeyRec> before = SortedKeys();
    struct Case {
        const char* name;
        KillPoint recoveryKill;  // the recovering process ends there (nth 0: it runs through)
        bool scribble;           // the named stretch half moved, as a cut move leaves it
        bool bySwitch;           // settled by a switch's look at the record, not by an open
    };
    const Case cases[] = {
        {"a stretch cut mid-way", {TShiftStep::Moving, 0}, true, false},
        {"recovery ended after its first stretch", {TShiftStep::Moving, 1}, false, false},
        {"recovery ended with a stretch in the record", {TShiftStep::Stashed, 2}, false, false},
        {"recovery ended with a stretch named", {TShiftStep::Marked, 2}, true, false},
        {"recovery ended before removing the record", {TShiftStep::Flushed, 1}, false, false},
        {"settled by a switch", {TShiftStep::Moving, 0}, true, true},
    };
    for (const Change& c : {kChanges[1], kChanges[3]}) {
        const std::vector<KeyRec> after = After(c, before);
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + k.name);
            Fill(before);
            const int rc = InChild([&] {
                int seen = 0;
                ShiftStepHook = [&](TShiftStep s, int64_t at) {
                    if (s != TShiftStep::Marked || ++seen != 3) return;
                    if (k.scribble) {
                        // Half of the stretch's bytes in their new place: each byte of it is its
                        // old value or its new one.
                        const int64_t rs = sizeof(KeyRec), to = at + (c.insert ? rs : -rs);
                        std::string half(static_cast<std::size_t>(ShiftStretchBytes / 2), '\0');
                        const int fd = ::open((Dir() + "KEYS.DAT").c_str(), O_RDWR);
                        (void)!::pread(fd, half.data(), half.size(), at);
                        (void)!::pwrite(fd, half.data(), half.size(), to);
                        ::close(fd);
                    }
                    _exit(kKilled);
                };
                KeyFile f(Dir());
                f.IgnoreBackup = true;
                f.OpenRW();
                Apply(f, c);
                return 0;
            });
            ASSERT_EQ(rc, kKilled);
            if (k.recoveryKill.nth > 0) {
                EXPECT_EQ(ChangeKilledAt(nullptr, k.recoveryKill), kKilled);
            }
            if (k.bySwitch) {
                EXPECT_TRUE(os::FinishFileSwitch(Dir() + "KEYS.DAT"));
            }
            EXPECT_EQ(Diff(ReadInNewProcess(Dir()), after), "");
            EXPECT_EQ(NamesAfterTheNextWriter(), std::set<std::string>{"KEYS.DAT"});
        }
    }
}

// A failure on the way (here the change record cannot be taken back: the file of another size)
// never applies a record to a file it was not made for: it is set aside and the file read as is.
TEST_P(ShiftKillTest, ARecordOfAnotherStateOfTheFileIsSetAsideNotApplied) {
    const std::vector<KeyRec> before = SortedKeys();
    // The user puts another file of as many records and one more in its place.
    std::vector<KeyRec> other = before;
    for (KeyRec& r : other) r.payload += 1;
    other.push_back(test::R(1 << 30, 1));
    // Ended before anything moved, with a stretch named, and with stretches moved.
    for (const KillPoint p : {KillPoint{TShiftStep::RecordInPlace, 1}, KillPoint{TShiftStep::Marked, 2},
                              KillPoint{TShiftStep::Moving, 3}}) {
        for (const Change& c : {kChanges[1], kChanges[3]}) {
            SCOPED_TRACE(std::string(c.name) + ", step " + std::to_string(static_cast<int>(p.step)));
            Fill(before);
            ASSERT_EQ(ChangeKilledAt(c, p), kKilled);
            fs::remove(tmp / "KEYS.DAT");
            test::WriteKeyFile(Dir(), other);
            EXPECT_EQ(Diff(ReadInNewProcess(Dir()), other), "");
            int aside = 0;
            for (const std::string& name : tmp.Names()) aside += name.find(".aside") != std::string::npos;
            EXPECT_EQ(aside, 1);
        }
    }
}


// A change ended at any step, then another version of the file put back before anyone opened it
// (last night's copy with one record different, before or behind the change's place, or one
// record longer): the next open leaves the file put back byte for byte and sets the record
// aside. With one stretch for the whole move (the file below a stretch) and with many.
TEST_P(ShiftKillTest, AFilePutBackAfterAnEndedChangeIsLeftAsItWasPutBack) {
    const std::vector<KeyRec> before = SortedKeys();
    struct PutBack {
        const char* name;
        std::function<void(std::vector<KeyRec>&)> make;
    };
    const PutBack versions[] = {
        {"a record before the place differs", [](std::vector<KeyRec>& r) { r[3].payload ^= 0x100; }},
        {"a record behind the place differs", [](std::vector<KeyRec>& r) { r[r.size() - 2].payload ^= 0x100; }},
        {"one record longer", [](std::vector<KeyRec>& r) { r.push_back(test::R(1 << 30, 5)); }},
    };
    auto bytes = [](const std::vector<KeyRec>& r) {
        return std::string(reinterpret_cast<const char*>(r.data()), r.size() * sizeof(KeyRec));
    };
    for (const int64_t stretch : {int64_t{256} << 10, int64_t{1000}}) {
        ShiftStretchBytes = stretch;
        for (const Change& c : {kChanges[1], kChanges[3]}) {
            Fill(before);
            const std::vector<KillPoint> points = StepsOf(Dir(), c);
            for (size_t i : test::SweepSteps(points.size(), 6, 31)) {
                const KillPoint p = points[i];
                // Sampled: one version a step, in turn; in a full sweep all of them at every step.
                for (size_t k = 0; k < std::size(versions); ++k) {
                    if (!test::FullSweeps() && k != (i + (c.insert ? 1 : 0)) % std::size(versions)) continue;
                    const PutBack& v = versions[k];
                    SCOPED_TRACE(std::string(c.name) + ", stretch " + std::to_string(stretch) + ", step " +
                                 std::to_string(static_cast<int>(p.step)) + " #" + std::to_string(p.nth) + ", " +
                                 v.name);
                    Fill(before);
                    ASSERT_EQ(ChangeKilledAt(c, p), kKilled);
                    const bool recordStood = fs::exists(tmp / ".KEYS.DAT.change");
                    std::vector<KeyRec> other = before;
                    v.make(other);
                    fs::remove(tmp / "KEYS.DAT");
                    test::WriteKeyFile(Dir(), other);
                    EXPECT_EQ(Diff(ReadInNewProcess(Dir()), other), "");
                    EXPECT_EQ(tmp.Read("KEYS.DAT"), bytes(other)) << "byte for byte";
                    int aside = 0;
                    for (const std::string& name : tmp.Names()) aside += name.find(".aside") != std::string::npos;
                    EXPECT_EQ(aside, recordStood ? 1 : 0);
                    EXPECT_FALSE(fs::exists(tmp / ".KEYS.DAT.change"));
                }
            }
        }
    }
}

}  // namespace
