/*
 * Tests the helpers for connection strings and named parameters, and the connection classes that
 * use them. RecordedConnection runs TQuorDSAdminIB against a driver that logs its calls and
 * answers from a script, so exact statements, transactions and retries can be compared. OdbcSqlite
 * runs TQuorDSAdminADO through the SQLite ODBC driver on a real file. Both fixtures replace
 * RetryWait, so pauses are noted and not slept. Without an OnError handler a failed statement
 * throws; with one it is reported there and the call returns false or null.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sqlite3.h>

#include <filesystem>

#include "DbTestSupport.h"
#include "database/quordsadminado.h"

namespace quor {
namespace {

// ---- named parameters and connection strings ----

TEST(NamedParameters, BecomePositionalOutsideLiteralsAndComments) {
    // Names lists the parameters in the order of their question marks, which is what lets a value
    // be bound by position.
    struct Case {
        const char* sql;
        const char* positional;
        std::vector<std::string> names;
    };
    // A doubled quote does not end a literal, so :no after it''s stays text. The double colon of
    // a::text and a colon without a name are left alone, and a literal that is never closed
    // reaches to the end of the statement.
    for (auto& c : std::vector<Case>{
             {"INSERT INTO T (A, B) values (:A, :B)", "INSERT INTO T (A, B) values (?, ?)", {"A", "B"}},
             {"SELECT ':x', \"a:b\", [c:d], `e:f` FROM T WHERE A=:a1", "SELECT ':x', \"a:b\", [c:d], `e:f` FROM T WHERE A=?",
              {"a1"}},
             {"SELECT 'it''s :no' WHERE x = :yes", "SELECT 'it''s :no' WHERE x = ?", {"yes"}},
             {"SELECT 1 -- :no\n, :p /* :no */ , '12:30'", "SELECT 1 -- :no\n, ? /* :no */ , '12:30'", {"p"}},
             {"SELECT a::text, : , :_x", "SELECT a::text, : , ?", {"_x"}},
             {"SELECT 'open :x", "SELECT 'open :x", {}},
         }) {
        auto r = db::NamedToPositional(c.sql);
        EXPECT_EQ(r.Sql, c.positional) << c.sql;
        EXPECT_EQ(r.Names, c.names) << c.sql;
    }
}

TEST(ConnectionStrings, ValuesAreBraceQuotedAndParsedBack) {
    // Braces protect the semicolon, and a closing brace inside the value is doubled: p;w}d becomes
    // {p;w}}d}.
    EXPECT_EQ(db::QuoteConnectionValue("p;w}d"), "{p;w}}d}");
    EXPECT_EQ(db::ConnectionPair("PWD", ""), "PWD={}");
    // The empty part between two semicolons gives no pair, while D= counts as a pair with an empty
    // value, so four remain.
    auto pairs = db::ParseConnectionString("A=1;B={x;y}}z};C=\"q\"\"r\";;D=");
    ASSERT_EQ(pairs.size(), 4u);
    EXPECT_EQ(pairs[1].second, "x;y}z");
    EXPECT_EQ(pairs[2].second, "q\"r");
    EXPECT_EQ(pairs[3].second, "");
    // The user name is not a secret; both kinds of password are, and they are returned unquoted:
    // {s;3}}} gives s;3}.
    EXPECT_EQ(db::ConnectionSecrets("UID=u;PWD={s;3}}};Jet OLEDB:Database Password=j"),
              (std::vector<std::string>{"s;3}", "j"}));
    // Only the whole secret is replaced, so the shorter s3cr stays readable.
    EXPECT_EQ(db::RemoveSecrets("login failed for s3cr s3cret", {"s3cret"}), "login failed for s3cr ***");
}

TEST(SqlServerConnection, SetDatabaseQuotesEveryValue) {
    TQuorDSAdminIB ib;
    auto log = std::make_shared<test::DriverLog>();
    ib.DriverFactory = [log] { return std::make_unique<test::RecordingDriver>(log); };
    // The arguments are database, server, user and password, as their places in the expected
    // string show; false leaves the connection closed.
    EXPECT_TRUE(ib.SetDatabase("D", "S", "sa", "p;w}d", false));
    EXPECT_EQ(ib.DatabaseName, "S:D");
    EXPECT_EQ(ib.Provider, "SQLOLEDB.1");
    EXPECT_EQ(ib.ConnectionString,
              "Provider=SQLOLEDB.1;Password={p;w}}d};Persist Security Info=True;User ID={sa};Initial Catalog={D};"
              "Data Source={S}");
    EXPECT_EQ(db::ConnectionSecrets(ib.ConnectionString), std::vector<std::string>{"p;w}d"});
    std::string odbc = ib.DriverConnectionString();
    // The search starts at the library's file name, because the folder in front of it depends on
    // the machine.
    EXPECT_NE(odbc.find("libtdsodbc.so};Server={S};Database={D};UID={sa};PWD={p;w}}d}"), std::string::npos) << odbc;
    // A value cannot add a key of its own.
    ib.SetDatabase("D;Trusted_Connection=Yes", "S", "u", "x", false);
    // Were the braces missing, Trusted_Connection would be read as a pair of its own and the count
    // would be seven.
    EXPECT_EQ(db::ParseConnectionString(ib.DriverConnectionString()).size(), 6u);
}

TEST(SqlServerConnection, ClosedLoopbackPortFailsWithoutSecretInAnyText) {
    // Binding to port 0 lets the system pick a free port, and getsockname tells which. The socket
    // never listens, so after it is closed a connection to that port is refused.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    int port = ntohs(a.sin_port);
    close(s);  // nobody listens there now

    // Created before the connection, so that it receives whatever the connection logs.
    test::LogListener log;
    // The semicolon and the brace force quoting. The checks look only for the leading Sup3r, which
    // would also be found in a quoted or shortened copy of the password.
    const std::string secret = "Sup3r;Secr}t";
    TQuorDSAdminIB ib;
    ib.ConnectionTimeout = 2;
    EXPECT_FALSE(ib.SetDatabase("LOG", "127.0.0.1," + std::to_string(port), "sa", secret, true));
    EXPECT_FALSE(ib.Connected);
    EXPECT_FALSE(ib.Error.empty());
    EXPECT_EQ(ib.Error.find("Sup3r"), std::string::npos) << ib.Error;
    try {
        // The connection was never made, so this attempt must throw, and its text is searched for
        // the password too.
        ib.ExecuteSQL("SELECT 1");
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()).find("Sup3r"), std::string::npos);
    }
    EXPECT_EQ(log.All().find("Sup3r"), std::string::npos);
}

// ---- the connection class against a recording driver ----

class RecordedConnection : public ::testing::Test {
protected:
    void SetUp() override {
        conn_.DriverFactory = [this] { return std::make_unique<test::RecordingDriver>(log_); };
        conn_.RetryWait = [this](int32_t ms) { waits_.push_back(ms); };
        conn_.SetDatabase("D", "S", "sa", "hunter2", true);
        // Connecting above has already logged an "open"; clearing the log lets each test compare
        // only its own calls.
        log_->Calls.clear();
    }
    // The log and the list of waits are declared before the connection, so they still exist while
    // it is destroyed and its driver logs the "close".
    std::shared_ptr<test::DriverLog> log_ = std::make_shared<test::DriverLog>();
    std::vector<int32_t> waits_;
    TQuorDSAdminIB conn_;
};

TEST_F(RecordedConnection, IdentityInsertAndReadBack) {
    // The scripted answer to the first query stands for the row that SELECT SCOPE_IDENTITY()
    // returns.
    log_->QueryAnswers.push_back(test::MakeRows({"id"}, {{int64_t{77}}}));
    TDBSQLBuilder b("T");
    b.StartInsert();
    b.AddInteger("A", 1);
    b.SetIsNewWithID(true);
    b.SetReceiveInsertedID(true);
    ASSERT_TRUE(conn_.ExecuteObject(b));
    EXPECT_EQ(b.InsertedAutoIncID(), 77);
    // The insert goes out as a query because the new id comes back as a row. All parts share one
    // batch: SCOPE_IDENTITY sees only inserts of its own scope, and IDENTITY_INSERT must be
    // switched off again afterwards.
    EXPECT_EQ(log_->Calls, (std::vector<std::string>{
                               "begin",
                               "query SET IDENTITY_INSERT T ON; INSERT INTO T (A) values (1) SELECT SCOPE_IDENTITY();"
                               "SET IDENTITY_INSERT T OFF;",
                               "commit"}));
}

TEST_F(RecordedConnection, TextsAreUnicodeLiteralsOrBoundValues) {
    conn_.StartInsert();
    // UTF-8 bytes of a word with Polish letters. The literal is split before the d, which would
    // otherwise be read as one more digit of the hex escape.
    conn_.AddStr("N", "\xc5\x81\xc3\xb3" "d\xc5\xba 'x'");
    ASSERT_TRUE(conn_.ExecuteSQLBuilder("T"));
    // From here on values are bound and no longer written into the statement, so O'Neil must be
    // missing from the text and present among the parameters.
    conn_.SetUsePreparedStatement(true);
    conn_.StartUpdate(5);
    conn_.AddStr("N", "O'Neil");
    ASSERT_TRUE(conn_.ExecuteSQLBuilder("T"));
    std::vector<std::string> execs;
    for (auto& c : log_->Calls)
        if (c.rfind("exec ", 0) == 0) execs.push_back(c);
    ASSERT_EQ(execs.size(), 2u);
    // The N prefix makes it a Unicode literal for SQL Server, and the quotes inside are doubled.
    EXPECT_EQ(execs[0], "exec INSERT INTO T (N) values (N'\xc5\x81\xc3\xb3" "d\xc5\xba ''x''')");
    EXPECT_EQ(execs[1].find("O'Neil"), std::string::npos) << execs[1];
    bool bound = false;
    for (auto& params : log_->Params)
        for (auto& p : params)
            bound = bound || (std::holds_alternative<std::string>(p.Value) && std::get<std::string>(p.Value) == "O'Neil");
    EXPECT_TRUE(bound);
}

TEST_F(RecordedConnection, RetriesAfterAPauseAndReportsOnlyTheLastFailure) {
    // Two retries mean three attempts in all. Two failures therefore end in success, with one
    // rollback and one pause of 500 ms after each.
    conn_.NumberOfRetries = 2;
    log_->FailNext = 2;
    EXPECT_TRUE(conn_.ExecuteSQL("UPDATE T SET A=1"));
    EXPECT_EQ(waits_, (std::vector<int32_t>{500, 500}));
    EXPECT_EQ(std::count(log_->Calls.begin(), log_->Calls.end(), "rollback"), 2);

    waits_.clear();
    conn_.SecondsBetweenRetries = 3;
    // Now all three attempts fail, so the last error reaches the caller. Its text holds the
    // password given in SetUp, which must come out as three asterisks.
    log_->FailNext = 3;
    log_->FailText = "login for hunter2 refused";
    try {
        conn_.ExecuteSQL("UPDATE T SET A=1");
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "login for *** refused");
    }
    // The setting is in seconds and the wait in milliseconds, so 3 becomes 3000.
    EXPECT_EQ(waits_, (std::vector<int32_t>{3000, 3000}));

    waits_.clear();
    // With this off, the retry follows at once and without a pause.
    conn_.DisconnectForRetry = false;
    log_->FailNext = 1;
    EXPECT_TRUE(conn_.ExecuteSQL("UPDATE T SET A=1"));
    EXPECT_TRUE(waits_.empty());
}

TEST_F(RecordedConnection, AutomaticTransactionsGroupStatements) {
    conn_.UseAutoTransactions = true;
    // With a limit of 2, the four inserts lead to one commit and leave a transaction open;
    // Disconnect commits that one, so no insert is lost.
    conn_.fMaxTransaction = 2;
    for (int i = 0; i < 4; ++i) conn_.ExecuteSQL("INSERT INTO T VALUES (" + std::to_string(i) + ")");
    EXPECT_EQ(std::count(log_->Calls.begin(), log_->Calls.end(), "commit"), 1);
    EXPECT_TRUE(conn_.InTransaction());
    conn_.Disconnect();
    EXPECT_EQ(std::count(log_->Calls.begin(), log_->Calls.end(), "commit"), 2);
}

TEST_F(RecordedConnection, UnopenedSelectKeepsItsText) {
    // False keeps the select unopened: the dataset holds its text and timeout, and the driver
    // hears nothing.
    auto r = conn_.ExecuteSelect("SELECT A FROM T", false, true);
    auto* ds = dynamic_cast<TQuorAdoDataset*>(r.get());
    ASSERT_NE(ds, nullptr);
    EXPECT_EQ(ds->CommandText, "SELECT A FROM T");
    EXPECT_EQ(ds->CommandTimeout, 1200);
    EXPECT_TRUE(log_->Calls.empty());
    // The statement is a select, so running it as a command is refused.
    EXPECT_THROW(r->ExecSql(false), Exception);
    // The driver lists "Orders" and "Name", so both lookups succeed only if case is ignored.
    EXPECT_TRUE(conn_.TableExists("ORDERS"));
    EXPECT_TRUE(conn_.FieldExists("Orders", "name"));
}

// A connection kind that can make a database file: writes a marker.
class FileMakingConnection : public TQuorDSAdminADO {
public:
    std::string Target;
    using TQuorDSAdminBase::SetDatabase;
    // Keeps the path as the connection string and ignores the flag, so that no driver is needed.
    // The using line above keeps the inherited overloads visible, which this one would hide.
    bool SetDatabase(const std::string& f, bool) override {
        ConnectionString = f;
        return true;
    }

protected:
    void CreateCatalog() override {
        // Refusing an existing file shows whether CreateDatabase removed the empty one before it
        // called this method.
        if (std::filesystem::exists(Target)) throw db::EDatabaseError("file exists: " + Target);
        FILE* f = fopen(Target.c_str(), "w");
        fputs("db", f);
        fclose(f);
    }
};

TEST(AdoConnection, CreateDatabaseReplacesAnEmptyFileOnly) {
    test::TempDir dir("dbcreate");
    FileMakingConnection c;
    c.Target = (dir / "x.db").string();
    EXPECT_FALSE(TQuorDSAdminADO::IsValidDatabaseFile(c.Target));
    dir.Write("x.db", "");
    // An empty file exists but does not count as a database, and that difference decides whether
    // it may be replaced.
    EXPECT_TRUE(TQuorDSAdminADO::DatabaseExists(c.Target));
    EXPECT_FALSE(TQuorDSAdminADO::IsValidDatabaseFile(c.Target));
    EXPECT_TRUE(c.CreateDatabase(c.Target, true));
    EXPECT_EQ(c.ConnectionString, c.Target);
    EXPECT_TRUE(TQuorDSAdminADO::IsValidDatabaseFile(c.Target));
    EXPECT_FALSE(c.CreateDatabase(c.Target, false));  // a file with content stays
    // The exception thrown in CreateCatalog is turned into a false result, with its text in Error.
    EXPECT_EQ(c.Error, "file exists: " + c.Target);
    EXPECT_EQ(dir.Read("x.db"), "db");
}

// ---- the connection class against the SQLite ODBC driver ----

class OdbcSqlite : public ::testing::Test {
protected:
    void SetUp() override {
        file_ = (dir_ / "odbc.sqlite3").string();
        // The driver path goes through the quoting helper, whereas the database path is added
        // without quotes.
        conn_.ConnectionString = db::ConnectionPair("Driver", db::OdbcDriverPath("libsqlite3odbc.so")) + ";" +
                                 db::UnquotedConnectionPair("Database", file_);
        // No time passes here. The second pause creates the table late, which the retry test needs
        // in order to succeed on its third attempt.
        conn_.RetryWait = [this](int32_t ms) {
            waits_.push_back(ms);
            if (waits_.size() == 2) Direct("CREATE TABLE late (a INTEGER)");
        };
        ASSERT_TRUE(conn_.RebuildConnection(true)) << conn_.Error;
        // During the setup a failing statement is reported as a test failure with its text. The
        // handler is removed afterwards, so that errors in the tests throw.
        conn_.OnError = [](TQuorDSAdminBase*, const std::string& s) { ADD_FAILURE() << s; };
        ASSERT_TRUE(conn_.ExecuteSQL("CREATE TABLE t (id INTEGER, name TEXT, r REAL, data BLOB)"));
        conn_.OnError = nullptr;
    }
    // Works on the file through the SQLite library itself, independent of the connection being
    // tested.
    void Direct(const std::string& sql) {
        sqlite3* db = nullptr;
        sqlite3_open(file_.c_str(), &db);
        sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    int Count(const std::string& where = "1=1") {
        return conn_.ExecuteSelect("SELECT count(*) AS c FROM t WHERE " + where, true, true)->GetFieldAsInteger("c");
    }
    test::TempDir dir_{"dbodbc"};
    std::string file_;
    std::vector<int32_t> waits_;
    TQuorDSAdminADO conn_;
};

TEST_F(OdbcSqlite, StatementsAndSelects) {
    // The colon in 'a:b' stands inside a literal and must not be taken for a parameter.
    ASSERT_TRUE(conn_.ExecuteSQL("INSERT INTO t (id, name, r) VALUES (1, 'a:b', 2.5)"));
    EXPECT_EQ(conn_.LastCountOfAffectedRows, 1);
    auto r = conn_.ExecuteSelect("SELECT id, name, r FROM t", true, true);
    EXPECT_EQ(r->RecordCount(), 1);
    EXPECT_EQ(r->GetFieldAsInteger("id"), 1);
    EXPECT_EQ(r->GetFieldAsString("name"), "a:b");
    EXPECT_DOUBLE_EQ(r->GetFieldAsFloat("r"), 2.5);
    EXPECT_TRUE(conn_.TableExists("T"));
    EXPECT_TRUE(conn_.FieldExists("t", "NAME"));
    try {
        conn_.ExecuteSQL("INSERT INTO nowhere VALUES (1)");
        FAIL();
    } catch (const Exception& e) {
        // Without a handler, the thrown text and the Error field must agree.
        EXPECT_EQ(e.Message(), conn_.Error);
        EXPECT_NE(e.Message().find("no such table"), std::string::npos) << e.Message();
    }
    std::string reported;
    // With a handler set, the same failure returns false and the handler gets the text with a
    // prefix; the failing select further down returns null.
    conn_.OnError = [&](TQuorDSAdminBase*, const std::string& s) { reported = s; };
    EXPECT_FALSE(conn_.ExecuteSQL("INSERT INTO nowhere VALUES (1)"));
    EXPECT_EQ(reported, "Error performing SQL: " + conn_.Error);
    EXPECT_EQ(conn_.ExecuteSelect("SELECT nope FROM t", true, true), nullptr);
    conn_.OnError = nullptr;
    // The listener is set up only now, so it hears the direct select and not the statements before
    // it. The number in front of the text is the record's category.
    test::LogListener log;
    auto direct = conn_.ExecuteSelectAdo("SELECT name FROM t", true, true);
    EXPECT_EQ(direct->GetFieldAsString("name"), "a:b");
    EXPECT_NE(log.All().find("73: TQuorDSAdminADO.ExecuteSelect: SELECT name FROM t"), std::string::npos);
}

TEST_F(OdbcSqlite, Transactions) {
    conn_.BeginTransaction();
    EXPECT_TRUE(conn_.InTransaction());
    conn_.ExecuteSQL("INSERT INTO t (id) VALUES (1)");
    conn_.RollbackTransaction();
    EXPECT_FALSE(conn_.InTransaction());
    EXPECT_EQ(Count(), 0);
    conn_.BeginTransaction();
    conn_.ExecuteSQL("INSERT INTO t (id) VALUES (2)");
    conn_.CommitTransaction();
    conn_.ExecuteSQL("INSERT INTO t (id) VALUES (3)");  // its own transaction, committed
    sqlite3* db = nullptr;
    // A second connection sees only what is committed. Rows 2 and 3 are there, row 1 was rolled
    // back, so the count is 2.
    sqlite3_open(file_.c_str(), &db);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM t", -1, &st, nullptr);
    sqlite3_step(st);
    EXPECT_EQ(sqlite3_column_int(st, 0), 2);
    sqlite3_finalize(st);
    sqlite3_close(db);
}

TEST_F(OdbcSqlite, ParametersStreamsAndTheKeptPreparedStatement) {
    conn_.SetUsePreparedStatement(true);
    for (int i = 1; i <= 3; ++i) {
        conn_.StartInsert(i);
        // The value holds a quote and something that looks like a parameter; bound as a value, it
        // must be stored unchanged.
        conn_.AddStr("name", "it's :name " + std::to_string(i));
        conn_.AddReal("r", i * 0.5);
        ASSERT_TRUE(conn_.ExecuteSQLBuilder("t"));
    }
    // The second round stored 2 * 0.5 = 1.0, so exactly one row matches.
    EXPECT_EQ(Count("name = 'it''s :name 2' AND r = 1.0"), 1);
    // Other columns, the same in another order, and a text after a blob of the same name: each
    // is bound as it is, whatever statement was kept before.
    conn_.StartInsert();
    // The id comes after the name here and before it in the next insert. A kept statement reused
    // without regard to column order would swap the two values.
    conn_.AddStr("name", "x");
    conn_.AddInteger("id", 9);
    ASSERT_TRUE(conn_.ExecuteSQLBuilder("t"));
    conn_.StartInsert();
    conn_.AddInteger("id", 8);
    conn_.AddStr("name", "y");
    ASSERT_TRUE(conn_.ExecuteSQLBuilder("t"));
    // Both rounds fill the same column, first with a blob and then with text, so the type has to
    // follow the value and not the earlier statement.
    for (int id : {20, 21}) {
        conn_.StartInsert(id);
        if (id == 20) {
            auto blob = std::make_unique<os::TMemoryStream>();
            blob->WriteBuffer("bin", 3);
            conn_.AddStream("data", std::move(blob));
        } else {
            conn_.AddStr("data", "text");
        }
        ASSERT_TRUE(conn_.ExecuteSQLBuilder("t"));
    }
    // The same text with a blob and then a text value.
    for (int id : {22, 23}) {
        TDBSQLBuilder b("t");
        b.StartInsert();
        // Here the type is stated with each value, and typeof in the checks below shows whether
        // the database stored a blob or a text.
        b.AddVariantValue("id", int64_t{id}, db::ftInteger, false);
        if (id == 22)
            b.AddVariantValue("data", db::VarBytes{"bin"}, db::ftBlob, false);
        else
            b.AddVariantValue("data", std::string("text"), db::ftWideString, false);
        ASSERT_TRUE(conn_.ExecuteObject(b));
    }
    EXPECT_EQ(Count("id = 22 AND typeof(data) = 'blob'"), 1);
    EXPECT_EQ(Count("id = 23 AND typeof(data) = 'text' AND data = 'text'"), 1);
    EXPECT_EQ(Count("id = 9 AND name = 'x'"), 1);
    EXPECT_EQ(Count("id = 8 AND name = 'y'"), 1);
    // The hex literal 62696E spells the three bytes of "bin".
    EXPECT_EQ(Count("id = 20 AND typeof(data) = 'blob' AND data = x'62696E'"), 1);
    EXPECT_EQ(Count("id = 21 AND typeof(data) = 'text' AND data = 'text'"), 1);
    conn_.SetUsePreparedStatement(false);  // forgets the kept statement
    conn_.StartInsert(30);
    // The length of 4 is given because the text would otherwise end at its NUL. It is bound even
    // though prepared statements are now off; char(0) and char(39) in the check stand for the NUL
    // and the quote.
    conn_.AddStr("name", std::string("a\0b'", 4));  // no literal carries a NUL: bound
    ASSERT_TRUE(conn_.ExecuteSQLBuilder("t"));
    EXPECT_EQ(Count("id = 30 AND name = 'a' || char(0) || 'b' || char(39)"), 1);

    TDBSQLBuilder b("t");
    b.StartInsert();
    b.AddInteger("id", 10);
    b.AddVariantValue("name", std::string("variant"), db::ftString, false);
    ASSERT_TRUE(conn_.ExecuteObject(b));
    EXPECT_EQ(Count("id = 10 AND name = 'variant'"), 1);

    auto data = std::make_unique<os::TMemoryStream>();
    // The zero byte in the middle shows that the data is handled by length; a copy that stopped at
    // it would store one byte instead of three.
    data->WriteBuffer("\x01\x00\x02", 3);
    conn_.StartInsert(11);
    conn_.AddStream("data", std::move(data));
    ASSERT_TRUE(conn_.ExecuteSQLBuilder("t"));
    auto r = conn_.ExecuteSelect("SELECT data, length(data) AS n FROM t WHERE id = 11", true, true);
    EXPECT_EQ(r->GetFieldAsInteger("n"), 3);
    EXPECT_EQ(r->GetFieldAsString("data"), std::string("\x01\x00\x02", 3));
}

TEST_F(OdbcSqlite, RetryAfterTwoPausesSucceeds) {
    // Attempts one and two fail because the table is missing. It is created during the second
    // pause, so the third attempt, the last one allowed, inserts the row.
    conn_.NumberOfRetries = 2;
    EXPECT_TRUE(conn_.ExecuteSQL("INSERT INTO late VALUES (1)"));  // the table appears at the second pause
    EXPECT_EQ(waits_, (std::vector<int32_t>{500, 500}));
    EXPECT_EQ(conn_.ExecuteSelect("SELECT count(*) AS c FROM late", true, true)->GetFieldAsInteger("c"), 1);
}

}  // namespace
}  // namespace quor
