// Records put at the end of a record file (sorted in behind the last one, or appended) by
// programs killed at random, on a local disk and on an exFAT stick, with both back ends: no record
// of zeros ever, every acknowledged record there with the order whole, the file's length that of
// its records once a writer has had it, and every later change goes through.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ForkedKeyFiles.h"
#include "StammFixtures.h"
#include "masterdata/st_base.h"
#include "support/ExfatStick.h"
#include "support/Sweep.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using namespace quor;

namespace {

#pragma pack(push, 1)
struct TailRec {
    int32_t key;
    int32_t writer;
    uint8_t body[248];
};
#pragma pack(pop)
static_assert(sizeof(TailRec) == 256);

uint8_t BodyByte(int32_t key, std::size_t i) { return static_cast<uint8_t>(key * 31 + static_cast<int32_t>(i) * 7 + 1); }

TailRec Make(int32_t key, int32_t writer) {
    TailRec r{key, writer, {}};
    for (std::size_t i = 0; i < sizeof r.body; ++i) r.body[i] = BodyByte(key, i);
    return r;
}

// A record as some writer wrote it: a key and the body that goes with it (zeros never are).
bool Whole(const TailRec& r) {
    if (r.key <= 0) return false;
    for (std::size_t i = 0; i < sizeof r.body; ++i)
        if (r.body[i] != BodyByte(r.key, i)) return false;
    return true;
}

class TailFile : public tStammFile {
public:
    explicit TailFile(const std::string& dir) : tStammFile(dir, "TAIL.DAT", sizeof(TailRec)) {
        if (UseMMF) GetThreadMappedFile().SetFileLockMode(tEnumFileLockMode::FileLock);
        IgnoreBackup = true;
    }
    int32_t Gleich(const void* a, const void* b) override {
        const int32_t x = static_cast<const TailRec*>(a)->key, y = static_cast<const TailRec*>(b)->key;
        return x == y ? 0 : (x < y ? -2 : 2);
    }
    ShortString GetPrimary(const void* v) override { return std::to_string(static_cast<const TailRec*>(v)->key); }

    // A key above every key of the file, sorted in (it goes last) or appended, under one hold of
    // the file's length; the key.
    int32_t PutNext(bool sortIn, int32_t writer) {
        auto lock = GetSyncBarrier();
        EnsureOpen();
        auto hold = HoldLength(true);
        const int32_t n = GetSize();
        TailRec last{};
        if (n > 0) ReadEnt(n, &last);
        TailRec r = Make(n > 0 ? last.key + 1 : 1, writer);
        if (!sortIn)
            AddEnt(&r);
        else if (const int32_t at = SortinEnt(&r); at != n + 1)
            throw Exception("key " + std::to_string(r.key) + " sorted in at " + std::to_string(at));
        return r.key;
    }
    std::vector<TailRec> All() {
        auto lock = GetSyncBarrier();
        EnsureOpen();
        auto hold = HoldLength(false);
        std::vector<TailRec> r(static_cast<std::size_t>(std::max(GetSize(), 0)));
        for (std::size_t i = 0; i < r.size(); ++i) ReadEnt(static_cast<int32_t>(i) + 1, &r[i]);
        return r;
    }
};

std::string Dir(const fs::path& p) { return p.string() + "/"; }

// How long a forked writer or reader may live at the most.
constexpr unsigned kChildSeconds = 300;

// Whole records with keys rising; "" or what is wrong.
std::string InOrder(const std::vector<TailRec>& recs, const char* what) {
    for (std::size_t i = 0; i < recs.size(); ++i) {
        if (!Whole(recs[i]))
            return std::string(what) + ": record " + std::to_string(i + 1) + " of " + std::to_string(recs.size()) +
                   " is not one a writer wrote (key " + std::to_string(recs[i].key) + ")";
        if (i > 0 && recs[i].key <= recs[i - 1].key)
            return std::string(what) + ": record " + std::to_string(i + 1) + " (key " + std::to_string(recs[i].key) +
                   ") is out of order";
    }
    return {};
}

// The file's bytes as a program sees them before it opens the file: whole records in order, and
// behind them at most a cut part of one.
std::string RawCheck(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<TailRec> recs;
    for (TailRec r; in.read(reinterpret_cast<char*>(&r), sizeof r);) recs.push_back(r);
    return InOrder(recs, "on disk");
}

// What a later program finds: the raw bytes, then through an open for writing (which settles
// anything left): every acknowledged key, the order whole; then changes of its own (a sort-in, an
// append, a deletion of the last record) go through, and its close leaves the length of the
// records. The sort-in's key joins `acked`.
std::string Check(const fs::path& dir, std::set<int32_t>& acked) {
    if (std::string raw = RawCheck(dir / "TAIL.DAT"); !raw.empty()) return raw;
    try {
        TailFile f(Dir(dir));
        f.OpenRW();
        std::vector<TailRec> recs = f.All();
        if (std::string order = InOrder(recs, "opened"); !order.empty()) return order;
        std::set<int32_t> keys;
        for (const TailRec& r : recs) keys.insert(r.key);
        for (int32_t k : acked)
            if (!keys.count(k)) return "acknowledged key " + std::to_string(k) + " is missing";
        const int32_t kept = f.PutNext(true, 9);
        f.PutNext(false, 9);
        f.DeleteEnt(f.GetSize());
        acked.insert(kept);
        const int32_t n = f.GetSize();
        f.Close();
        const auto length = fs::file_size(dir / "TAIL.DAT");
        if (length != uint64_t(n) * sizeof(TailRec))
            return "length " + std::to_string(length) + " after a writer's close, " + std::to_string(n) + " records";
    } catch (const std::exception& e) {
        return std::string("a later change failed: ") + e.what();
    }
    return {};
}

std::string HowEnded(int rc) {
    return rc > 128 ? "ended by signal " + std::to_string(rc - 128)
                    : "ended with " + std::to_string(rc) + " (99: a change failed, its error on stderr)";
}

// "" while pid runs; else how it ended on its own (it is reaped then, and pid becomes -1). A wait
// for a child's work asks this too: a child that ended does no more work.
std::string EndedOnItsOwn(pid_t& pid) {
    int status = 0;
    if (pid <= 0 || ::waitpid(pid, &status, WNOHANG) != pid) return {};
    pid = -1;
    return HowEnded(WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1);
}

// Kills pid and answers "" when it was killed, else how it ended.
std::string KillAndReap(pid_t pid) {
    if (pid <= 0) return {};
    ::kill(pid, SIGKILL);
    const int rc = test::WaitFor(pid);
    if (rc == 128 + SIGKILL) return {};
    return HowEnded(rc);
}

// Reads what is there of 4-byte acknowledgements (the write end stays open elsewhere).
void Drain(int fd, std::set<int32_t>& acked) {
    int32_t k;
    while (::read(fd, &k, sizeof k) == static_cast<ssize_t>(sizeof k)) acked.insert(k);
}

// Puts keys at the end, one after another, in opens of 64 changes; acknowledges each on ack.
int TailWriter(const fs::path& dir, bool sortIn, int32_t writer, int ack) {
    TailFile f(Dir(dir));
    for (int i = 0;; ++i) {
        if (i % 64 == 0) {
            if (i > 0) f.Close();
            f.OpenRW();
        }
        const int32_t key = f.PutNext(sortIn, writer);
        if (::write(ack, &key, sizeof key) != static_cast<ssize_t>(sizeof key)) return 4;
    }
}

// A writer sorting in ever larger keys, or appending them, killed at random `kills` times; a
// check as a later program after each kill.
std::string KillRounds(const fs::path& dir, bool sortIn, int kills, unsigned seed) {
    int ack[2];
    if (::pipe(ack) != 0) return "pipe";
    fcntl(ack[0], F_SETFL, O_NONBLOCK);
    std::mt19937 rng(seed);
    std::set<int32_t> acked;
    std::string out;
    for (int round = 0; round < kills && out.empty(); ++round) {
        pid_t w = test::Forked([&] { return TailWriter(dir, sortIn, 1, ack[1]); }, kChildSeconds);
        // The writer is killed once a random number of its changes (up to two opens' worth) were
        // acknowledged; it goes on while the acknowledgements are read, so the kill lands anywhere
        // in a change. Its work decides when, not the clock; a writer that ended on its own (a
        // change failed) ends the round at once.
        const std::size_t until = acked.size() + 1 + rng() % 128;
        for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
             out.empty() && acked.size() < until && std::chrono::steady_clock::now() < deadline;) {
            pollfd p{ack[0], POLLIN, 0};
            ::poll(&p, 1, 100);
            Drain(ack[0], acked);
            if (acked.size() < until) out = EndedOnItsOwn(w);
        }
        if (out.empty() && acked.size() < until) out = "the writer acknowledged too few changes in 5 minutes (it hangs)";
        if (out.empty()) out = KillAndReap(w);
        else KillAndReap(w);
        Drain(ack[0], acked);
        if (out.empty()) out = Check(dir, acked);
        if (!out.empty()) out = "kill " + std::to_string(round + 1) + ": " + out;
    }
    ::close(ack[0]);
    ::close(ack[1]);
    return out;
}

// Two writers (sorting in and appending at random, in opens of a few changes) and a reader, one of
// them killed at random every few milliseconds and started anew, for `seconds`; then the check.
// The reader reports a state with a record of zeros or out of order on `bad`.
std::string Soak(const fs::path& dir, int seconds, unsigned seed, int& kills) {
    int ack[2][2], bad[2];
    for (auto* p : {ack[0], ack[1], bad}) {
        if (::pipe(p) != 0) return "pipe";
        fcntl(p[0], F_SETFL, O_NONBLOCK);
    }
    auto writer = [&](int w) {
        return test::Forked([&, w] {
            std::mt19937 r(static_cast<unsigned>(getpid()) * 7919u + static_cast<unsigned>(w));
            TailFile f(Dir(dir));
            for (;;) {
                f.OpenRW();
                for (unsigned n = 1 + r() % 4; n > 0; --n) {
                    const int32_t key = f.PutNext(r() % 2 == 0, w + 1);
                    if (::write(ack[w][1], &key, sizeof key) != static_cast<ssize_t>(sizeof key)) return 4;
                }
                f.Close();
            }
        }, kChildSeconds);
    };
    auto reader = [&] {
        return test::Forked([&] {
            TailFile f(Dir(dir));
            for (;;) {
                f.Open();
                const std::string wrong = InOrder(f.All(), "read");
                f.Close();
                if (!wrong.empty()) {
                    (void)!::write(bad[1], "x", 1);
                    std::fprintf(stderr, "reader: %s\n", wrong.c_str());
                    return 5;
                }
            }
        }, kChildSeconds);
    };
    std::set<int32_t> acked;
    pid_t pids[3] = {writer(0), writer(1), reader()};
    std::mt19937 rng(seed);
    std::string out;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (out.empty() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::microseconds(1000 + rng() % 25000));
        const int which = static_cast<int>(rng() % 3);
        out = KillAndReap(pids[which]);
        if (!out.empty()) out = (which < 2 ? "writer " : "reader ") + out;
        ++kills;
        for (auto& a : ack) Drain(a[0], acked);
        pids[which] = which < 2 ? writer(which) : reader();
    }
    // Writers left alone take changes again: on a busy machine the kills may have left few
    // acknowledged, so wait (bounded far beyond load) for the ten the check asks for.
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
         out.empty() && acked.size() < 10 && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        for (auto& a : ack) Drain(a[0], acked);
        for (int i = 0; i < 3 && out.empty(); ++i)
            if (std::string e = EndedOnItsOwn(pids[i]); !e.empty()) out = (i < 2 ? "writer " : "reader ") + e;
    }
    for (pid_t pid : pids) {
        const std::string e = KillAndReap(pid);
        if (out.empty() && !e.empty()) out = "at the end: " + e;
    }
    for (auto& a : ack) Drain(a[0], acked);
    char c;
    if (out.empty() && ::read(bad[0], &c, 1) == 1) out = "a reader read a record of zeros or out of order";
    for (auto* p : {ack[0], ack[1], bad}) {
        ::close(p[0]);
        ::close(p[1]);
    }
    if (out.empty() && acked.size() < 10) out = "too few changes acknowledged: " + std::to_string(acked.size());
    if (out.empty()) out = Check(dir, acked);
    if (out.empty())
        std::printf("%d kills, %zu changes acknowledged, file of %zu records\n", kills, acked.size(),
                    static_cast<std::size_t>(fs::file_size(dir / "TAIL.DAT") / sizeof(TailRec)));
    std::fflush(stdout);
    return out;
}

// Ends the FUSE connection of the stick mounted at mnt, as when the stick is pulled or its driver
// ends (from the stick program's own mount namespace); "skip: why" where the stick is no FUSE
// mount.
std::string EndConnection(const fs::path& mnt) {
    struct statfs sf {};
    if (::statfs(mnt.c_str(), &sf) != 0 || sf.f_type != test::kFuseMagic) return "skip: the stick is no FUSE mount";
    ::mount("fusectl", "/sys/fs/fuse/connections", "fusectl", 0, nullptr);  // may be there already
    const std::string abort = "/sys/fs/fuse/connections/" + test::FuseConnection(mnt) + "/abort";
    const int fd = ::open(abort.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return "skip: the stick's connection cannot be ended here (" + abort + ": " + std::strerror(errno) + ")";
    const bool ended = ::write(fd, "1", 1) == 1;
    ::close(fd);
    return ended ? "" : "the stick's connection did not end";
}

// Whether text names the end of a FUSE connection: ENOTCONN, or ECONNABORTED for a request that
// was under way when it ended.
bool NamesTheConnectionsEnd(const std::string& text) {
    return text.find(std::strerror(ENOTCONN)) != std::string::npos ||
           text.find(std::strerror(ECONNABORTED)) != std::string::npos;
}

// A writer sorting in keys on a stick that goes away under it: it ends on its own (its change
// fails) and the round ends then, however long that takes; a later program is told what its open
// met, by name, and changes nothing.
std::string StickGoneRound(const fs::path& dir, const fs::path& mnt) {
    int ack[2];
    if (::pipe(ack) != 0) return "pipe";
    fcntl(ack[0], F_SETFL, O_NONBLOCK);
    std::set<int32_t> acked;
    // The writer's error text, where the test reads it.
    const int said = ::memfd_create("writer-stderr", MFD_CLOEXEC);
    pid_t w = test::Forked([&] {
        if (said >= 0) ::dup2(said, 2);
        return TailWriter(dir, true, 1, ack[1]);
    }, kChildSeconds);
    auto await = [&](const std::function<bool()>& done) {
        std::string ended;
        for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
             ended.empty() && !done() && std::chrono::steady_clock::now() < deadline;) {
            pollfd p{ack[0], POLLIN, 0};
            ::poll(&p, 1, 100);
            Drain(ack[0], acked);
            if (!done()) ended = EndedOnItsOwn(w);
        }
        return ended;
    };
    std::string out = await([&] { return !acked.empty(); });
    if (!out.empty()) out = "the writer " + out + " before the stick went away";
    else if (acked.empty()) out = "the writer acknowledged no change in 5 minutes (it hangs)";
    else out = EndConnection(mnt);
    if (out.empty()) {
        // Only the writer's end ends this wait: it never ends by itself.
        out = await([] { return false; });
        if (out.empty()) out = "the writer went on for 5 minutes on a stick that had gone away";
        else if (out == HowEnded(99)) out.clear();
        else out = "the writer " + out + " on a stick that had gone away";
    }
    KillAndReap(w);
    ::close(ack[0]);
    ::close(ack[1]);
    std::string text(4096, '\0');
    text.resize(static_cast<std::size_t>(std::max<ssize_t>(0, ::pread(said, text.data(), text.size(), 0))));
    ::close(said);
    if (out.empty() && !NamesTheConnectionsEnd(text))
        out = "the writer's error does not name what its change met: " + text;
    if (!out.empty()) return out;
    try {
        TailFile f(Dir(dir));
        f.OpenRW();
        f.PutNext(true, 9);
        f.Close();
        return "a later program changed the file on a stick that had gone away";
    } catch (const std::exception& e) {
        const std::string text = e.what();
        if (!NamesTheConnectionsEnd(text))
            return "a later program was not told what its open met: " + text;
    }
    return {};
}

struct TailCase {
    bool mapped;
    bool stick;
};

class TailKillTest : public ::testing::TestWithParam<TailCase> {
protected:
    test::ScopedBackEnd backEnd{GetParam().mapped};
    test::TempDir tmp;
    const TMappedFileOpenTiming savedTiming = MappedFileOpenTiming;
    void SetUp() override {
        MappedFileOpenTiming.RetryWait = std::chrono::milliseconds(5);
        MappedFileOpenTiming.Timeout = std::chrono::milliseconds(60000);
    }
    void TearDown() override { MappedFileOpenTiming = savedTiming; }
    // Body in a new folder on the medium of the case.
    void OnMedium(const std::function<std::string(const fs::path&)>& body) {
        std::string out;
        if (!GetParam().stick) {
            fs::create_directories(tmp / "disk");
            out = body(tmp / "disk");
        } else {
            if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a stick";
            out = test::OnExfatStick(tmp.Path(), "32K", 256, [&](const fs::path& mnt, const test::CacheDropper&) {
                fs::create_directories(mnt / "data");
                return body(mnt / "data");
            }, false);
            if (out.find("skip: ") != std::string::npos) GTEST_SKIP() << out;
        }
        EXPECT_EQ(out, "");
    }
};

TEST_P(TailKillTest, AWriterPuttingKeysAtTheEndKilledAtRandomLeavesNoZerosAndLosesNothing) {
    const int kills = test::SweepCount(120, 12);
    struct Way {
        const char* name;
        bool sortIn;
    };
    for (const Way way : {Way{"sort-in", true}, Way{"append", false}}) {
        SCOPED_TRACE(way.name);
        OnMedium([&](const fs::path& dir) {
            const fs::path sub = dir / way.name;
            fs::create_directories(sub);
            { TailFile(Dir(sub)).CreateFile(); }
            return KillRounds(sub, way.sortIn, kills, way.sortIn ? 11 : 12);
        });
    }
}

TEST_P(TailKillTest, TwoWritersAndAReaderKilledAtRandomLoseNothingAndLeaveNoZeros) {
    const int seconds = test::SweepCount(60, 3);
    OnMedium([&](const fs::path& dir) {
        { TailFile(Dir(dir)).CreateFile(); }
        int kills = 0;
        return Soak(dir, seconds, 21, kills);
    });
}

INSTANTIATE_TEST_SUITE_P(Media, TailKillTest,
                         ::testing::Values(TailCase{true, false}, TailCase{false, false}, TailCase{true, true},
                                           TailCase{false, true}),
                         [](const ::testing::TestParamInfo<TailCase>& i) {
                             return std::string(i.param.mapped ? "Mapped" : "Fcb") + (i.param.stick ? "Stick" : "Disk");
                         });

// A stick that goes away under a writer. (Through a mapping, the next read of a page the stick
// no longer gives ends the program with SIGBUS.)
class StickGoneTest : public TailKillTest {};

TEST_P(StickGoneTest, AWriterOnAStickThatGoesAwayEndsAndALaterOpenIsToldWhy) {
    OnMedium([&](const fs::path& dir) {
        { TailFile(Dir(dir)).CreateFile(); }
        return StickGoneRound(dir, dir.parent_path());
    });
}

INSTANTIATE_TEST_SUITE_P(Media, StickGoneTest, ::testing::Values(TailCase{false, true}),
                         [](const ::testing::TestParamInfo<TailCase>& i) {
                             return std::string(i.param.mapped ? "Mapped" : "Fcb") + "Stick";
                         });

}  // namespace
