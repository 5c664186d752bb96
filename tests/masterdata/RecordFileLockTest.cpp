// The record file's lock between the threads of one process. In the share mode, Close and ReInit
// unmap every thread's view and a writer needs the file to itself: the lock keeps both away from
// running finds. In the byte-range lock mode, a second writer waits in its open for the first one
// to close without holding the lock, so that the first writer can close and the finds go on.
// Each scenario runs in a forked child that an alarm ends, so that a hang fails instead of
// stopping the run, and a crash fails only its own test.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "StammFixtures.h"
#include "support/TempDir.h"

using namespace quor;
using test::KeyFile;
using test::KeyRec;
using test::R;

namespace {

constexpr unsigned kChildSeconds = 90;

// Runs Body in a forked child that an alarm ends after kChildSeconds. Returns Body's result, or
// 128 + the number of the signal that ended the child.
int RunInChild(const std::function<int()>& Body) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        alarm(kChildSeconds);
        int rc;
        try {
            rc = Body();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "child: %s\n", e.what());
            rc = 99;
        }
        std::fflush(nullptr);
        _exit(rc);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

// Ends the child with Code unless Done becomes true within Seconds (a safety net against a hang,
// far beyond what a busy machine takes; the child's alarm is the last one).
void AwaitOrExit(const std::function<bool()>& Done, int Code, const char* What, int Seconds = 60) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
    while (!Done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "child: %s\n", What);
            std::fflush(nullptr);
            _exit(Code);
        }
        std::this_thread::yield();
    }
}

// True while the thread of this process is blocked in the system call Nr (the first field of its
// syscall file; "running" while it runs).
bool BlockedIn(pid_t Tid, long Nr) {
    std::ifstream in("/proc/self/task/" + std::to_string(Tid) + "/syscall");
    std::string first;
    in >> first;
    return first == std::to_string(Nr);
}

// A record file whose users may hold its lock across several operations, as subclasses do.
class LockableKeyFile : public KeyFile {
public:
    using KeyFile::KeyFile;
    using tStammFile::GetSyncBarrier;
};

// Records of the odd keys 1, 3, ... 2 × kRecords − 1 with the payload key × 7 + Bias, written as
// the file's plain bytes. More records than a search state's pages hold, so finds read the view.
constexpr int32_t kRecords = 6000;
void WriteOddKeys(const std::string& Name, int32_t Bias) {
    std::ofstream out(Name, std::ios::binary | std::ios::trunc);
    for (int32_t i = 0; i < kRecords; ++i) {
        const KeyRec r = R(2 * i + 1, (2 * i + 1) * 7 + Bias);
        out.write(reinterpret_cast<const char*>(&r), sizeof r);
    }
}

// Search threads that count their finds and keep the first wrong one. Check tells what is wrong
// with the record found for a key (empty when it is right).
class Searchers {
public:
    using TCheck = std::function<std::string(int32_t Key, const KeyRec* Found)>;
    Searchers(tStammFile& File, int Count, TCheck Check, tEnumFileLockMode Mode = tEnumFileLockMode::FileShareFlag)
        : check_(std::move(Check)) {
        for (int t = 0; t < Count; ++t)
            threads_.emplace_back([this, &File, t, Mode] {
                File.GetThreadMappedFile().SetFileLockMode(Mode);
                std::mt19937 rnd(static_cast<unsigned>(t) + 1);
                try {
                    while (!stop_.load()) {
                        const int32_t key = static_cast<int32_t>(rnd() % (2 * kRecords));
                        KeyRec s = R(key);
                        const std::string err = check_(key, static_cast<const KeyRec*>(File.FindEnt(&s, false)));
                        if (!err.empty()) Note("key " + std::to_string(key) + ": " + err);
                        ++finds_;
                    }
                } catch (const std::exception& e) {
                    Note(e.what());
                }
                File.ClearDictionary(CurrentThreadId());
            });
    }
    ~Searchers() { Stop(); }
    int64_t Finds() const { return finds_.load(); }
    bool Failed() const { return failed_.load(); }
    // Waits until the searchers have made N more finds (or one went wrong).
    void AwaitFinds(int64_t N) {
        const int64_t target = Finds() + N;
        AwaitOrExit([&] { return Finds() >= target || Failed(); }, 20, "the searches stopped");
    }
    // Stops and joins the threads; the first wrong find, empty when there was none.
    std::string Stop() {
        stop_ = true;
        for (auto& t : threads_) t.join();
        threads_.clear();
        return first_;
    }

private:
    void Note(const std::string& Err) {
        std::lock_guard<std::mutex> g(mu_);
        if (first_.empty()) first_ = Err;
        failed_ = true;
    }
    TCheck check_;
    std::vector<std::thread> threads_;
    std::atomic<bool> stop_{false}, failed_{false};
    std::atomic<int64_t> finds_{0};
    std::mutex mu_;
    std::string first_;
};

// The child's result: 0, or 1 with the first wrong find on stderr.
int Verdict(Searchers& S, const std::string& Other = {}) {
    std::string err = S.Stop();
    if (err.empty()) err = Other;
    if (err.empty()) return 0;
    std::fprintf(stderr, "child: %s\n", err.c_str());
    return 1;
}

const char* const kLegend = "1 wrong find or error, 20 searches stopped, 99 exception, 128+n signal n "
                            "(142: hung, 139: crash)";

class RecordFileLockTest : public ::testing::TestWithParam<TMappedFileViewPolicy> {
protected:
    void SetUp() override {
        saved_ = MappedFileOpenTiming;
        // In the child: a sharing conflict, which the lock rules out, fails within the child's
        // bound; an open that waits for another program's close waits as long as a busy machine
        // keeps that program from closing.
        MappedFileOpenTiming.RetryWait = std::chrono::milliseconds(5);
        MappedFileOpenTiming.Timeout = std::chrono::seconds(60);
        StammFileSwitches.BackupsOff = true;
    }
    void TearDown() override {
        MappedFileOpenTiming = saved_;
        StammFileSwitches.BackupsOff = false;
    }
    TMappedFileOpenTiming saved_;
    test::TempDir tmp_;
    std::string dirA_ = (tmp_ / "a").string() + "/", dirB_ = (tmp_ / "b").string() + "/";
};

// Share mode: one thread closes the file and re-points it between two copies while four threads
// search. A find must never read a view that is being unmapped or re-pointed under it.
TEST_P(RecordFileLockTest, CloseAndReInitWhileFourThreadsSearch) {
    std::filesystem::create_directories(dirA_);
    std::filesystem::create_directories(dirB_);
    WriteOddKeys(dirA_ + "KEYS.DAT", 0);
    WriteOddKeys(dirB_ + "KEYS.DAT", 1);
    const int rc = RunInChild([&] {
        test::ScopedViewPolicy policy(GetParam());
        KeyFile f(dirA_);
        f.Open();
        Searchers s(f, 4, [](int32_t key, const KeyRec* r) -> std::string {
            if (key % 2 == 0) return r ? "found a key that no copy holds" : "";
            if (!r) return "not found";
            if (r->key != key || (r->payload != key * 7 && r->payload != key * 7 + 1))
                return "found " + std::to_string(r->key) + "/" + std::to_string(r->payload);
            return "";
        });
        for (int i = 0; i < 300 && !s.Failed(); ++i) {
            if (i % 3 == 0)
                f.Close();
            else
                f.ReInit(i % 3 == 1 ? dirB_ : dirA_);
            s.AwaitFinds(8);  // the searchers reopen and search before the next close
        }
        const int r = Verdict(s);
        f.Close();
        return r;
    });
    EXPECT_EQ(rc, 0) << kLegend;
}

// Share mode: a writer needs the file to itself, so one thread closes every view, changes the
// file and goes back to reading, all under the file's lock, while three threads search. The odd
// keys never change; an even key found must be one the writer sorted in. At the end the file
// holds exactly the writer's model.
TEST_P(RecordFileLockTest, ChangeByOneThreadWhileOthersSearch) {
    std::filesystem::create_directories(dirA_);
    WriteOddKeys(dirA_ + "KEYS.DAT", 0);
    const int rc = RunInChild([&] {
        test::ScopedViewPolicy policy(GetParam());
        LockableKeyFile f(dirA_);
        f.Open();
        Searchers s(f, 3, [](int32_t key, const KeyRec* r) -> std::string {
            if (key % 2 == 0) {
                if (r && (r->key != key || r->payload != key * 3))
                    return "found " + std::to_string(r->key) + "/" + std::to_string(r->payload);
                return "";
            }
            if (!r) return "not found";
            if (r->key != key || r->payload != key * 7)
                return "found " + std::to_string(r->key) + "/" + std::to_string(r->payload);
            return "";
        });
        std::mt19937 rnd(17);
        std::set<int32_t> even;
        std::string err;
        for (int i = 0; i < 200 && !s.Failed() && err.empty(); ++i) {
            const int32_t k = 2 * static_cast<int32_t>(rnd() % kRecords);
            {
                auto lock = f.GetSyncBarrier();
                f.Close();
                f.OpenRW();
                if (!even.count(k)) {
                    KeyRec r = R(k, k * 3);
                    f.SortinEnt(&r);
                    even.insert(k);
                } else {
                    KeyRec q = R(k);
                    if (!f.FindEnt(&q, false)) err = "the writer lost key " + std::to_string(k);
                    if (err.empty()) f.DeleteEnt(f.LastEnt());
                    even.erase(k);
                }
                f.Open();
            }
            s.AwaitFinds(8);
        }
        const int r = Verdict(s, err);
        if (r != 0) return r;
        std::set<int32_t> keys(even);
        for (int32_t i = 0; i < kRecords; ++i) keys.insert(2 * i + 1);
        if (f.GetSize() != static_cast<int32_t>(keys.size())) return 2;
        int32_t n = 0;
        for (int32_t key : keys) {
            KeyRec rec{};
            f.ReadEnt(++n, &rec);
            if (rec.key != key) return 3;
        }
        f.Close();
        return 0;
    });
    EXPECT_EQ(rc, 0) << kLegend << ", 2 wrong count, 3 wrong record at the end";
}

INSTANTIATE_TEST_SUITE_P(Views, RecordFileLockTest, ::testing::ValuesIn(test::kViewPolicies),
                         [](const ::testing::TestParamInfo<TMappedFileViewPolicy>& i) {
                             return i.param == TMappedFileViewPolicy::WholeFile ? "WholeFileView" : "MovingViews";
                         });

// Byte-range lock mode: two writers of one process. The second one's open waits for the first to
// close without holding the file's lock: meanwhile the other threads' finds go on and the first
// writer changes the file and closes; then the second open goes through and sees that change.
struct SecondOpen {
    const char* name;
    std::function<void(tStammFile&)> open;
};

class SecondWriterTest : public ::testing::TestWithParam<SecondOpen> {};

TEST_P(SecondWriterTest, WaitsForTheFirstWithoutStoppingTheProcess) {
    StammFileSwitches.BackupsOff = true;
    test::TempDir tmp;
    const std::string dir = tmp.Path().string() + "/";
    WriteOddKeys(dir + "KEYS.DAT", 0);
    const int rc = RunInChild([&] {
        constexpr auto lockMode = tEnumFileLockMode::FileLock;
        KeyFile f(dir);
        f.GetThreadMappedFile().SetFileLockMode(lockMode);
        Searchers s(f, 2, [](int32_t key, const KeyRec* r) -> std::string {
            if (key % 2 == 0) return "";  // the writers' keys come and go
            return r && r->key == key && r->payload == key * 7 ? "" : "wrong find";
        }, lockMode);
        std::atomic<bool> firstOpen{false}, go{false}, secondOpen{false}, secondSawFirst{false};
        std::atomic<pid_t> secondTid{0};
        std::thread first([&] {
            f.GetThreadMappedFile().SetFileLockMode(lockMode);
            f.OpenRW();
            firstOpen = true;
            // Longer than the main thread's waits, so that those name what did not come.
            AwaitOrExit([&] { return go.load(); }, 21, "never told to go", 80);
            KeyRec r = R(0, 1);  // in front of every record: the whole file shifts
            f.SortinEnt(&r);
            f.Open();
            f.ClearDictionary(CurrentThreadId());
        });
        AwaitOrExit([&] { return firstOpen.load(); }, 22, "the first writer did not open");
        std::thread second([&] {
            f.GetThreadMappedFile().SetFileLockMode(lockMode);
            secondTid = static_cast<pid_t>(syscall(SYS_gettid));
            GetParam().open(f);
            secondOpen = true;
            KeyRec q = R(0);
            secondSawFirst = f.FindEnt(&q, false) != nullptr;
            KeyRec r = R(2, 2);
            f.SortinEnt(&r);
            f.Open();
            f.ClearDictionary(CurrentThreadId());
        });
        // The second writer waits in its open for the whole-file lock (a blocking fcntl); the
        // finds go on all the while.
        AwaitOrExit([&] { return secondTid.load() != 0; }, 23, "the second writer did not start");
        AwaitOrExit([&] { return secondOpen.load() || BlockedIn(secondTid.load(), SYS_fcntl); }, 24,
                    "the second writer did not wait");
        s.AwaitFinds(200);
        const bool waited = !secondOpen.load() && BlockedIn(secondTid.load(), SYS_fcntl);
        go = true;
        first.join();
        second.join();
        const int r = Verdict(s);
        if (r != 0) return r;
        if (!waited) return 2;
        if (!secondSawFirst) return 3;
        KeyRec q0 = R(0), q2 = R(2);
        if (f.GetSize() != kRecords + 2 || !f.FindEnt(&q0, false) || !f.FindEnt(&q2, false)) return 4;
        f.Close();
        return 0;
    });
    StammFileSwitches.BackupsOff = false;
    EXPECT_EQ(rc, 0) << kLegend << ", 2 the second writer was not waiting all along, 3 it opened before the first closed, "
                     << "4 a change is missing, 21-24 a step did not come";
}

INSTANTIATE_TEST_SUITE_P(
    Opens, SecondWriterTest,
    ::testing::Values(SecondOpen{"OpenRW", [](tStammFile& f) { f.OpenRW(); }},
                      SecondOpen{"TryOpenRW",
                                 [](tStammFile& f) {
                                     if (!f.TryOpenRW()) throw Exception("TryOpenRW gave up");
                                 }},
                      SecondOpen{"NetOpen", [](tStammFile& f) { f.NetOpen(false, false); }}),
    [](const ::testing::TestParamInfo<SecondOpen>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// Two threads each hold the file's lock across a read, an open for writing that waits for
// another process's writer, and a write of the read value plus one: the wait keeps their holds,
// so neither increment is lost (the lock let go during the wait had both read the same value).
TEST(RecordFileLockHoldTest, AWriterWaitingForAnotherProcessKeepsTheCallersHold) {
    StammFileSwitches.BackupsOff = true;
    test::TempDir tmp;
    const std::string dir = tmp.Path().string() + "/";
    WriteOddKeys(dir + "KEYS.DAT", 0);
    constexpr auto lockMode = tEnumFileLockMode::FileLock;
    int held[2], release[2];
    ASSERT_EQ(pipe(held), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t other = fork();
    if (other == 0) {
        int rc = 0;
        try {
            KeyFile f(dir);
            f.GetThreadMappedFile().SetFileLockMode(lockMode);
            f.OpenRW();
            char c;
            (void)!write(held[1], "h", 1);
            (void)!read(release[0], &c, 1);
            f.Close();
        } catch (...) {
            rc = 3;
        }
        _exit(rc);
    }
    char c;
    ASSERT_EQ(read(held[0], &c, 1), 1);
    const int rc = RunInChild([&] {
        LockableKeyFile f(dir);
        std::atomic<int> waiting{0};
        auto increment = [&] {
            f.GetThreadMappedFile().SetFileLockMode(lockMode);
            auto lock = f.GetSyncBarrier();
            KeyRec r;
            f.ReadEnt(1, &r);
            ++waiting;
            f.OpenRW();
            r.payload += 1;
            f.WriteEnt(1, &r);
            f.Open();
        };
        std::thread a(increment), b(increment);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // one waits in its open
        (void)!write(release[1], "r", 1);
        a.join();
        b.join();
        KeyRec r;
        f.ReadEnt(1, &r);
        f.Close();
        return r.payload == 7 + 2 ? 0 : 1;
    });
    (void)!write(release[1], "r", 1);
    int status = 0;
    waitpid(other, &status, 0);
    for (int fd : {held[0], held[1], release[0], release[1]}) close(fd);
    StammFileSwitches.BackupsOff = false;
    EXPECT_EQ(rc, 0) << "1: an increment was lost";
}

}  // namespace

namespace {

// Process A: thread T1 opens KEYS for writing and waits for process B, which holds KEYS and waits
// for OTHER; thread T2 of A holds OTHER for writing and must read KEYS through the same object
// before it closes OTHER. The waiting open lets go of its own hold of KEYS's lock, so T2 reads,
// B gets OTHER and closes, and T1 gets KEYS. A hang fails by A's deadline.
TEST(RecordFileLockHoldTest, AWaitingOpenLetsGoOfItsOwnHoldSoTwoProcessesDoNotDeadlock) {
    StammFileSwitches.BackupsOff = true;
    test::TempDir tmp;
    const std::string dir = tmp.Path().string() + "/";
    WriteOddKeys(dir + "KEYS.DAT", 0);
    WriteOddKeys(dir + "OTHER.DAT", 1);
    constexpr auto lockMode = tEnumFileLockMode::FileLock;
    int keysHeld[2], go[2];
    ASSERT_EQ(pipe(keysHeld), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t b = fork();
    if (b == 0) {
        alarm(kChildSeconds);
        int rc = 0;
        try {
            KeyFile keys(dir), other(dir, "OTHER.DAT");
            keys.GetThreadMappedFile().SetFileLockMode(lockMode);
            other.GetThreadMappedFile().SetFileLockMode(lockMode);
            keys.OpenRW();
            (void)!write(keysHeld[1], "h", 1);
            char c;
            (void)!read(go[0], &c, 1);
            other.OpenRW();  // waits for A's T2
            other.Close();
            keys.Close();
        } catch (...) {
            rc = 3;
        }
        _exit(rc);
    }
    char c;
    ASSERT_EQ(read(keysHeld[0], &c, 1), 1);
    const int rc = RunInChild([&] {
        KeyFile keys(dir), other(dir, "OTHER.DAT");
        std::atomic<bool> otherOpen{false}, t1Done{false}, t2Done{false};
        std::atomic<pid_t> t1Tid{0};
        std::atomic<int> readKey{-1};
        std::thread t2([&] {
            other.GetThreadMappedFile().SetFileLockMode(lockMode);
            keys.GetThreadMappedFile().SetFileLockMode(lockMode);
            other.OpenRW();
            otherOpen = true;
            AwaitOrExit([&] { return t1Tid.load() != 0 && BlockedIn(t1Tid.load(), SYS_fcntl); }, 21,
                        "T1 did not wait for B");
            KeyRec r;
            keys.ReadEnt(1, &r);  // needs the object's lock that T1's open took
            readKey = r.key;
            other.Close();
            other.ClearDictionary(CurrentThreadId());
            keys.ClearDictionary(CurrentThreadId());
            t2Done = true;
        });
        AwaitOrExit([&] { return otherOpen.load(); }, 22, "T2 did not open OTHER");
        (void)!write(go[1], "g", 1);  // B now waits for OTHER
        std::thread t1([&] {
            t1Tid = static_cast<pid_t>(syscall(SYS_gettid));
            keys.GetThreadMappedFile().SetFileLockMode(lockMode);
            keys.OpenRW();
            keys.Close();
            t1Done = true;
        });
        AwaitOrExit([&] { return t1Done.load() && t2Done.load(); }, 23, "deadlock: T1, T2 and B wait for each other");
        t1.join();
        t2.join();
        return readKey.load() == 1 ? 0 : 4;
    });
    (void)!write(go[1], "g", 1);
    if (rc != 0) kill(b, SIGKILL);
    int status = 0;
    waitpid(b, &status, 0);
    for (int fd : {keysHeld[0], keysHeld[1], go[0], go[1]}) close(fd);
    StammFileSwitches.BackupsOff = false;
    EXPECT_EQ(rc, 0) << "23: deadlock; 21, 22: a step did not come; 4: T2 read a wrong record";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "process B did not finish";
}

}  // namespace
