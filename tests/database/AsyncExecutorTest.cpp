/*
 * Tests the executor that queues a connection's statements and runs them in order on a worker
 * thread. The fixture tests go through a SQLite connection, where a select first waits for the
 * queue, so counting rows is also the point at which the threads meet and a failure comes to
 * light. One test builds the executor from plain callbacks to watch the thread itself. The handler
 * tests run their body in a forked child, because error handlers run on the worker and a fault
 * there would otherwise take the test program down.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <time.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "database/quordsadminSQLite.h"
#include "database/quordsadminbase.AsyncDbExecutor.h"
#include "platform/os/ThreadNames.h"
#include "support/TempDir.h"

namespace quor {
namespace {

// A bound only a hang reaches, in milliseconds of waiting (a busy machine starves threads long).
constexpr int kHangMs = 120000;

class AsyncExecutor : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(conn_.SetDatabase((dir_ / "a.sqlite3").string(), true));
        ASSERT_TRUE(conn_.ExecuteSQL("CREATE TABLE t (id INTEGER, name TEXT)"));
        // The table is made before the switch, so the assertion above sees the statement's real
        // result and not just that it was queued.
        conn_.SetUseAsyncExecutor(true);
    }
    // Waits for everything queued so far; a failure still pending comes out of this call as an
    // exception.
    int Count() { return conn_.ExecuteSelect("SELECT count(*) AS c FROM t", true, true)->GetFieldAsInteger("c"); }
    // Declared before the connection and therefore destroyed after it, so the database is closed
    // before its folder goes away.
    test::TempDir dir_{"dbasync"};
    TQuorDSAdminSQLite conn_;
};

TEST_F(AsyncExecutor, SelectSeesEveryQueuedInsert) {
    for (int i = 1; i <= 3; ++i) {
        // The number given to StartInsert is stored as the row's id, which the update of id 2
        // further down relies on.
        conn_.StartInsert(i);
        conn_.AddStr("name", "n" + std::to_string(i));
        EXPECT_TRUE(conn_.ExecuteSQLBuilder("t"));
    }
    // Statements given as text and statements from the builder share one queue, so the count must
    // include both kinds.
    EXPECT_TRUE(conn_.ExecuteSQL("INSERT INTO t VALUES (4, 'direct')"));
    EXPECT_EQ(Count(), 4);
    conn_.StartUpdate(2);
    conn_.AddStr("name", "changed");
    conn_.ExecuteSQLBuilder("t");
    EXPECT_EQ(conn_.ExecuteSelect("SELECT name FROM t WHERE id = 2", true, true)->GetFieldAsString("name"), "changed");
}

TEST_F(AsyncExecutor, SwitchingBackDrainsTheQueue) {
    for (int i = 0; i < 50; ++i) conn_.ExecuteSQL("INSERT INTO t VALUES (" + std::to_string(i) + ", 'x')");
    conn_.SetUseAsyncExecutor(false);  // releases the asynchronous executor
    EXPECT_EQ(Count(), 50);
}

TEST_F(AsyncExecutor, SecondStartWhileOneIsPendingIsRefused) {
    // The command stays pending until ExecuteSQLBuilder runs it; until then a second start must be
    // refused without touching it.
    conn_.StartInsert();
    conn_.AddStr("name", "x");
    try {
        conn_.StartUpdate(1);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Cannot add command, currently doing an insert");
    }
    EXPECT_EQ(conn_.getStatement("t"), "INSERT INTO t (name) values ('x')");  // the pending command stays
    conn_.ExecuteSQLBuilder("t");
    conn_.StartUpdate(1);
    // The refusal also works the other way round, with an update pending and an insert asked for.
    EXPECT_THROW(conn_.StartInsert(), Exception);
}

TEST_F(AsyncExecutor, AFailedStatementIsReportedAtTheNextWaitAndLaterWaitsGoOn) {
    conn_.ExecuteSQL("INSERT INTO t VALUES (1, 'a')");
    // Nothing is thrown here, because the statement is only queued; the error waits for the next
    // select.
    conn_.ExecuteSQL("INSERT INTO missing VALUES (1)");
    conn_.ExecuteSQL("INSERT INTO t VALUES (2, 'queued behind the failure')");
    try {
        Count();
        FAIL() << "the failure was not reported";
    } catch (const Exception& e) {
        EXPECT_NE(e.Message().find("no such table: missing"), std::string::npos) << e.Message();
    }
    // Row 1 ran before the failure and row 2 was dropped with the rest of the queue. Row 3 comes
    // after the report and runs normally, which makes two.
    EXPECT_EQ(Count(), 1);  // reported once; the statement behind the failure never ran
    conn_.ExecuteSQL("INSERT INTO t VALUES (3, 'b')");
    EXPECT_EQ(Count(), 2);
}

TEST_F(AsyncExecutor, StreamsWithoutFreeAreCopiedBeforeQueueing) {
    ASSERT_TRUE(conn_.ExecuteSQL("CREATE TABLE b (id INTEGER, data BLOB)"));
    {
        os::TMemoryStream caller;
        caller.WriteBuffer("abc", 3);
        conn_.StartInsert(1);
        // The caller keeps ownership of this stream, so its bytes must be copied by the time
        // ExecuteSQLBuilder returns.
        conn_.AddStreamWithoutFree("data", &caller);
        conn_.ExecuteSQLBuilder("b");
    }  // the caller's stream is gone before the worker may run
    EXPECT_EQ(conn_.ExecuteSelect("SELECT data FROM b", true, true)->GetFieldAsString("data"), "abc");
}

TEST(AsyncExecutorThread, IdleWorkerUsesNoCpuAndCarriesItsName) {
    std::atomic<int> runs{0};
    // Only the first callback matters here: it counts executed statements. The select gives no
    // result and the remaining callbacks do nothing.
    TDbImplementations impl{[&](const std::string&, TDBSQLBuilder*, TExecuteSqlCommand*) {
                                ++runs;
                                return true;
                            },
                            [](const std::string&, bool, bool) { return std::unique_ptr<TQueryResult>(); },
                            [] {}, [] {}, [] {}};
    auto exec = std::make_unique<TAsyncDBExecutor>(impl);
    EXPECT_EQ(TAsyncDBExecutor::WorkerName(1234), "Async DB Executor (PID 1234)");
    EXPECT_EQ(exec->ParentThreadID(), os::CurrentThreadId());
    uint32_t worker = exec->WorkerThreadId();
    ASSERT_NE(worker, 0u);
    // The number in the name is the id of the thread that created the executor, not the worker's
    // own.
    EXPECT_EQ(os::ThreadDebugName(worker), TAsyncDBExecutor::WorkerName(os::CurrentThreadId()));
    // Linux keeps 15 characters of a thread name plus the closing NUL, so "Async DB Executor" is
    // cut to "Async DB Execut".
    char shortName[16] = {};
    pthread_getname_np(exec->WorkerHandle(), shortName, sizeof shortName);
    EXPECT_EQ(std::string(shortName), std::string("Async DB Execut"));

    clockid_t cid;
    ASSERT_EQ(pthread_getcpuclockid(exec->WorkerHandle(), &cid), 0);
    // Reads the worker's own CPU clock in milliseconds: 1 s and 500000000 ns give 1500. Work done
    // by other threads does not count.
    auto cpu = [&] {
        timespec ts{};
        clock_gettime(cid, &ts);
        return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
    };
    double before = cpu();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a measuring window, not a synchronisation
    // 20 ms within a window of 200 ms is a tenth of one core; a worker that spins instead of
    // sleeping would exceed it.
    EXPECT_LT(cpu() - before, 20.0) << "ms of CPU while idle";

    // There is no wait before the reset, so reaching 10 depends on the destructor draining the
    // queue and joining in the worker's end.
    for (int i = 0; i < 10; ++i) exec->ExecuteSql("X", nullptr);
    exec.reset();  // destruction runs what is queued
    EXPECT_EQ(runs.load(), 10);
    EXPECT_EQ(os::ThreadDebugName(worker), "");
}

// ---- handlers that do what applications do ----

// Runs body in a forked child, so that a fault ends the child and not the test program; answers
// what the body answered, or how the child ended.
std::string Isolated(const std::function<std::string()>& body) {
    // The child sends its answer through this pipe. The parent reads to the end before it waits,
    // since a child blocked on a full pipe would never exit.
    int fds[2];
    if (::pipe(fds) != 0) return "no pipe";
    const pid_t pid = ::fork();
    // The child leaves through _exit, so it runs none of the exit handlers and static destructors
    // it inherited from the test program.
    if (pid == 0) {
        ::close(fds[0]);
        std::string out;
        try {
            out = body();
        } catch (const std::exception& e) {
            out = std::string("exception: ") + e.what();
        }
        (void)!::write(fds[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[1024];
    for (ssize_t k; (k = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(k));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal has its number appended, for example "signal 11", so the
    // comparison fails with the cause in view.
    if (!WIFEXITED(status)) out += " (the program ended: signal " + std::to_string(WTERMSIG(status)) + ")";
    return out;
}

TEST(AsyncExecutorHandlers, AHandlerOnTheWorkerThatSwitchesTheExecutorOffKeepsTheOrderAndTheProgram) {
    test::TempDir dir("dbasync-off");
    const std::string out = Isolated([&] {
        // The connection is made inside the child: fork copies only the calling thread, so a
        // worker started earlier would not exist there.
        TQuorDSAdminSQLite conn;
        conn.SetDatabase((dir / "a.sqlite3").string(), true);
        conn.ExecuteSQL("CREATE TABLE t (id INTEGER)");
        conn.SetUseAsyncExecutor(true);
        std::vector<std::string> errors;
        conn.OnError = [&](TQuorDSAdminBase* c, const std::string& e) {
            errors.push_back(e);
            c->SetUseAsyncExecutor(false);  // runs on the worker
        };
        conn.ExecuteSQL("INSERT INTO t VALUES (1)");
        // With OnError set, the failure goes to the handler and the statements behind it still
        // run, unlike the case without a handler.
        conn.ExecuteSQL("INSERT INTO missing VALUES (1)");
        for (int i = 2; i <= 20; ++i) conn.ExecuteSQL("INSERT INTO t VALUES (" + std::to_string(i) + ")");
        conn.ExecuteSQL("INSERT INTO t VALUES (21)");
        auto q = conn.ExecuteSelect("SELECT count(*) AS c, max(id) AS m FROM t", true, true);
        return std::to_string(errors.size()) + " " + std::to_string(conn.UseAsyncExecutor()) + " " +
               q->GetFieldAsString("c") + " " + q->GetFieldAsString("m");
    });
    // Ids 1 to 21 make 21 rows with 21 as the highest, so a lost statement or one that ran twice
    // would change the count.
    EXPECT_EQ(out, "1 0 21 21") << "one error, switched off, every statement ran once";
}

// A handler on the worker switches the executor off and on again and queues more while the first
// queue still holds 200 statements: one worker runs them all, in the order queued. The caller
// switches too (from another thread) while the handler runs.
TEST(AsyncExecutorHandlers, AHandlerThatSwitchesTheExecutorOffAndOnKeepsOneWorkerAndTheOrder) {
    test::TempDir dir("dbasync-offon");
    for (bool callerSwitches : {false, true}) {
        const std::string out = Isolated([&] {
            const std::string file = (dir / ("a" + std::to_string(callerSwitches) + ".sqlite3")).string();
            TQuorDSAdminSQLite conn;
            conn.SetDatabase(file, true);
            conn.ExecuteSQL("CREATE TABLE t (id INTEGER)");
            conn.SetUseAsyncExecutor(true);
            // Two flags put the threads in step: queued holds the handler until all 200 inserts
            // are waiting, and switched holds the caller until the handler has turned the executor
            // off.
            std::atomic<bool> queued{false}, switched{false};
            std::vector<std::string> errors;
            conn.OnError = [&](TQuorDSAdminBase* c, const std::string& e) {
                errors.push_back(e);
                // A later error is only recorded, so the switching happens once and the extra
                // error shows in the result.
                if (errors.size() > 1) return;
                for (int i = 0; i < kHangMs && !queued; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                c->SetUseAsyncExecutor(false);
                switched = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the caller's switch meets this
                c->SetUseAsyncExecutor(true);
                for (int i = 1000; i < 1050; ++i) c->ExecuteSQL("INSERT INTO t VALUES (" + std::to_string(i) + ")");
            };
            conn.ExecuteSQL("INSERT INTO missing VALUES (1)");
            for (int i = 0; i < 200; ++i) conn.ExecuteSQL("INSERT INTO t VALUES (" + std::to_string(i) + ")");
            queued = true;
            if (callerSwitches) {
                for (int i = 0; i < kHangMs && !switched; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                conn.SetUseAsyncExecutor(false);  // waits for the handler's worker, which the handler takes back
                conn.SetUseAsyncExecutor(true);
            }
            // Ordering by rowid gives the order of insertion, which is the order in which the
            // worker ran the statements.
            auto q = conn.ExecuteSelect("SELECT group_concat(id) AS ids, count(*) AS c FROM (SELECT id FROM t ORDER BY rowid)",
                                        true, true);
            // The expected text is 0 to 199 followed by 1000 to 1049, 250 numbers in all, with no
            // comma after the last.
            std::string expected;
            for (int i = 0; i < 200; ++i) expected += std::to_string(i) + ",";
            for (int i = 1000; i < 1050; ++i) expected += std::to_string(i) + (i < 1049 ? "," : "");
            const std::string ids = q->GetFieldAsString("ids");
            return std::to_string(errors.size()) + " " + q->GetFieldAsString("c") + " " +
                   (ids == expected ? "in order" : "out of order: " + ids) + (errors.size() > 1 ? " | " + errors[1] : "");
        });
        EXPECT_EQ(out, "1 250 in order") << "caller switches: " << callerSwitches;
    }
}

TEST(AsyncExecutorHandlers, ACallbackThatThrowsAnythingReachesTheCallerAsAnError) {
    test::TempDir dir("dbasync-throw");
    const std::string out = Isolated([&] {
        TQuorDSAdminSQLite conn;
        conn.SetDatabase((dir / "a.sqlite3").string(), true);
        conn.ExecuteSQL("CREATE TABLE t (id INTEGER)");
        conn.SetUseAsyncExecutor(true);
        // An int is not derived from any exception class, so only a catch-all on the worker can
        // stop it from ending the program.
        conn.OnError = [](TQuorDSAdminBase*, const std::string&) { throw 42; };
        conn.ExecuteSQL("INSERT INTO missing VALUES (1)");
        std::string seen;
        try {
            conn.ExecuteSelect("SELECT count(*) AS c FROM t", true, true);
        } catch (const Exception& e) {
            seen = e.Message();
        }
        // With the handler gone, one more insert and a count show that the connection still works
        // after the reported error.
        conn.OnError = nullptr;
        conn.ExecuteSQL("INSERT INTO t VALUES (1)");
        return seen + " | " + conn.ExecuteSelect("SELECT count(*) AS c FROM t", true, true)->GetFieldAsString("c");
    });
    EXPECT_EQ(out, "a queued statement failed with an exception of an unknown kind | 1");
}

}  // namespace
}  // namespace quor
