// SQLite through our connection against a raw sqlite3 C loop in the same run: prepared inserts
// in one transaction (the kept query result, and value by value through the executor), and
// statements that each commit on their own. Rows per second, median of 5 rounds, and the ratio
// to the raw loop.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "database/quordsadminSQLite.h"
#include "support/TempDir.h"

using namespace quor;

namespace {

// Each body loops over this count itself and main() passes the same constant to Round(), which
// divides it by the seconds. The two must agree or the rate is wrong.
constexpr int kRows = 20000;
// A tenth of kRows, because each of these rows costs a commit of its own.
constexpr int kAutocommitRows = 2000;
// Odd, so that the median is a measured value: five sorted values give index 5 / 2 = 2, the third.
constexpr int kRounds = 5;
const char* kCreate = "CREATE TABLE t (a INTEGER, b TEXT, c REAL)";

// Takes a copy, so sorting leaves the caller's rounds in order. The vector must not be empty.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Rows per second of one round: setup (not timed) and the timed body on a fresh file.
double Round(int rows, const std::function<void(const std::string&)>& body) {
    // A directory per round gives the body a path of its own, where its CREATE TABLE meets no
    // table from an earlier round.
    test::TempDir dir("quor-bench-db");
    std::string file = (dir / "bench.sqlite3").string();
    // Opening the connection, creating the table and closing all happen inside the body, so they
    // count in the time, for the raw cases and ours alike.
    auto t0 = std::chrono::steady_clock::now();
    body(file);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return rows / s;
}

sqlite3* RawOpen(const std::string& file) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    for (auto& p : TQuorDSAdminSQLite::ConnectPragmas()) sqlite3_exec(db, p.c_str(), nullptr, nullptr, nullptr);
    sqlite3_exec(db, kCreate, nullptr, nullptr, nullptr);
    return db;
}

void RawPrepared(const std::string& file) {
    sqlite3* db = RawOpen(file);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t (a, b, c) VALUES (:a, :b, :c)", -1, &st, nullptr);
    for (int i = 0; i < kRows; ++i) {
        std::string b = "name " + std::to_string(i);
        // The indexes follow the order in which :a, :b and :c first appear in the statement.
        sqlite3_bind_int64(st, 1, i);
        // SQLITE_TRANSIENT makes SQLite copy the text. The binding outlives the reset, but b is
        // gone at the end of each pass.
        sqlite3_bind_text(st, 2, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
        sqlite3_bind_double(st, 3, i * 0.5);
        sqlite3_step(st);
        // A statement that has been stepped must be reset before it accepts new bindings.
        sqlite3_reset(st);
    }
    // Finalized before the close, since sqlite3_close refuses a connection that still has
    // statements.
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

void RawAutocommit(const std::string& file) {
    sqlite3* db = RawOpen(file);
    for (int i = 0; i < kAutocommitRows; ++i) {
        // The number is part of the SQL text, so each row is parsed anew. With no BEGIN around the
        // loop, SQLite commits each statement by itself.
        std::string sql = "INSERT INTO t (a, b, c) VALUES (" + std::to_string(i) + ", 'name', 0.5)";
        sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    }
    sqlite3_close(db);
}

void OurConnection(TQuorDSAdminSQLite& c, const std::string& file) {
    c.SetDatabase(file, true);
    c.ExecuteSQL(kCreate);
}

void OurPrepared(const std::string& file) {
    TQuorDSAdminSQLite c;
    OurConnection(c, file);
    c.BeginTransaction();
    auto q = c.CreateQueryResult("INSERT INTO t (a, b, c) VALUES (:a, :b, :c)", false);
    // Set once before the loop; the same query object then takes new values on each pass.
    q->SetPrepared(true);
    for (int i = 0; i < kRows; ++i) {
        // Passed as a 64-bit integer, like the sqlite3_bind_int64 of the raw loop.
        q->SetParameterValue("a", int64_t{i});
        q->SetParameterValue("b", "name " + std::to_string(i));
        q->SetParameterValue("c", i * 0.5);
        q->ExecSql(false);
    }
    // Releases the query before the commit and while its connection still exists, in the order
    // RawPrepared() finalizes and commits.
    q.reset();
    c.CommitTransaction();
}

void OurExecutor(const std::string& file) {
    TQuorDSAdminSQLite c;
    OurConnection(c, file);
    c.SetUsePreparedStatement(true);
    c.BeginTransaction();
    for (int i = 0; i < kRows; ++i) {
        // Each row starts a new insert, adds its values by column name and names the table only
        // when it runs.
        c.StartInsert();
        c.AddInteger("a", i);
        c.AddStr("b", "name " + std::to_string(i));
        c.AddReal("c", i * 0.5);
        c.ExecuteSQLBuilder("t");
    }
    c.CommitTransaction();
}

void OurAutocommit(const std::string& file) {
    TQuorDSAdminSQLite c;
    OurConnection(c, file);
    for (int i = 0; i < kAutocommitRows; ++i)
        c.ExecuteSQL("INSERT INTO t (a, b, c) VALUES (" + std::to_string(i) + ", 'name', 0.5)");
}

}  // namespace

int main() {
    // Rounds interleave the cases, so that none profits from running first or last.
    std::vector<double> r[5];
    for (int i = 0; i < kRounds; ++i) {
        r[0].push_back(Round(kRows, RawPrepared));
        r[1].push_back(Round(kRows, OurPrepared));
        r[2].push_back(Round(kRows, OurExecutor));
        r[3].push_back(Round(kAutocommitRows, RawAutocommit));
        r[4].push_back(Round(kAutocommitRows, OurAutocommit));
    }
    // The indexes are those of the push_back calls above: 0 to 2 insert kRows rows, 3 and 4 insert
    // kAutocommitRows.
    double raw = Median(r[0]), ours = Median(r[1]), exec = Median(r[2]), rawAuto = Median(r[3]),
           ourAuto = Median(r[4]);
    std::printf("%-52s %12s %8s\n", "case", "rows/s", "vs raw");
    std::printf("%-52s %12.0f %7.0f%%\n", "raw sqlite3 prepared insert, one transaction", raw, 100.0);
    // Higher is better: 80,000 rows/s against 100,000 raw prints 80%.
    std::printf("%-52s %12.0f %7.0f%%\n", "ours: prepared query result, one transaction", ours, 100 * ours / raw);
    std::printf("%-52s %12.0f %7.0f%%\n", "ours: executor insert value by value, one transaction", exec, 100 * exec / raw);
    std::printf("%-52s %12.0f %7.0f%%\n", "raw sqlite3_exec, each statement autocommitted", rawAuto, 100.0);
    // Measured against the raw autocommit loop, not the prepared one, as commits dominate both.
    std::printf("%-52s %12.0f %7.0f%%\n", "ours: ExecuteSQL, each in its own transaction", ourAuto,
                100 * ourAuto / rawAuto);
    return 0;
}
