/*
 * Exercises a SQLite database connection, its schema reader and the factory that picks a database
 * kind, mostly against real files in temporary folders. The fixture hands each of its tests a
 * connected object on a new file, so tests share no rows and build their own tables. Statements go
 * in through the connection, directly or gathered by a builder, and results come back through
 * select objects. Where the connection's own answer would prove too little, a second connection,
 * the SQLite shell or the file system is asked instead. The schema reader is also run without a
 * connection, with its DDL collected in a list and compared as text.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "database/quordsadminSQLite.SchemaReader.h"
#include "database/quordsadminSQLite.h"
#include "database/quordsadminado.LocalDb.Factory.h"
#include "DbTestSupport.h"
#include "base/System.h"

namespace quor {
namespace {

using test::Shell;

class SQLiteConnection : public ::testing::Test {
protected:
    // A fatal failure in here makes googletest skip the test body, so the tests may rely on an
    // open connection. The second argument of SetDatabase asks for connecting at once; passing
    // false leaves that to a later Connect.
    void SetUp() override {
        file_ = dir_ / "VCSLOG.sqlite3";
        ASSERT_TRUE(conn_.SetDatabase(file_.string(), true)) << conn_.Error;
    }
    // Reads column 0 of the first row, so the query must yield a row; a count(*) does so even for
    // an empty table.
    int Count(const std::string& sql) {
        auto r = conn_.ExecuteSelect(sql, true, true);
        return r->GetFieldAsIntegerViaIndex(0);
    }
    std::string Pragma(const std::string& name) {
        return conn_.ExecuteSelect("PRAGMA " + name, true, true)->GetFieldAsString(name);
    }
    // Members are destroyed in reverse order: conn_ goes before dir_, so the database is let go
    // before its folder object. Keep dir_ declared first; SetUp also needs it to build file_.
    test::TempDir dir_{"dbsqlite"};
    std::filesystem::path file_;
    TQuorDSAdminSQLite conn_;
};

TEST_F(SQLiteConnection, ConnectCreatesTheFileAndSetsThePragmasOnce) {
    EXPECT_TRUE(std::filesystem::exists(file_));
    EXPECT_TRUE(conn_.Connected);
    EXPECT_EQ(Pragma("journal_mode"), "delete");
    // SQLite reports these settings as numbers: synchronous 0 is OFF, and temp_store 2 is MEMORY.
    EXPECT_EQ(Pragma("synchronous"), "0");
    // A positive cache_size counts pages. With the page size of 4096 checked below, 32768 pages
    // allow a cache of 128 MiB.
    EXPECT_EQ(Pragma("cache_size"), "32768");
    EXPECT_EQ(Pragma("temp_store"), "2");
    EXPECT_EQ(Pragma("foreign_keys"), "1");
    // The page size becomes fixed when the first content is written to a new database, so a table
    // is created before it is read.
    ASSERT_TRUE(conn_.ExecuteSQL("CREATE TABLE t (a INTEGER)"));
    EXPECT_EQ(Pragma("page_size"), "4096");
    // A second Connect neither reopens nor repeats the pragmas.
    sqlite3* before = conn_.SqliteDatabase();
    conn_.ExecuteSQL("PRAGMA cache_size = 100");
    EXPECT_TRUE(conn_.Connect());
    EXPECT_EQ(conn_.SqliteDatabase(), before);
    EXPECT_EQ(Pragma("cache_size"), "100");
    // Reconnecting builds a new connection with the pragmas again.
    conn_.Disconnect();
    EXPECT_FALSE(conn_.Connected);
    ASSERT_TRUE(conn_.Connect());
    // cache_size belongs to the connection and not to the file, so the 100 set earlier is gone and
    // the value must come from the connect step again.
    EXPECT_EQ(Pragma("cache_size"), "32768");
}

// Connect reports a failure through its return value, Error and the log, while running a statement
// on the same unopened object throws.
TEST_F(SQLiteConnection, ConnectFailureIsAnswerNotException) {
    test::LogListener log;
    TQuorDSAdminSQLite bad;
    // SQLite creates a missing file but not a missing folder, which makes the open fail reliably.
    bad.SetDatabase((dir_ / "missing-folder" / "x.sqlite3").string(), false);
    EXPECT_FALSE(bad.Connect());
    EXPECT_FALSE(bad.Connected);
    EXPECT_NE(bad.Error.find("unable to open database file"), std::string::npos) << bad.Error;
    EXPECT_NE(log.All().find("76: TQuorDSAdminSQLite.Connect() Error = unable to open"), std::string::npos);
    try {
        bad.ExecuteSQL("CREATE TABLE t (a)");
        // Reached only when nothing was thrown, so a silent success fails the test too.
        FAIL();
    } catch (const Exception& e) {
        // The exception carries the stored connect error, so the caller learns why the database is
        // not open.
        EXPECT_EQ(e.Message(), bad.Error);
    }
}

TEST_F(SQLiteConnection, StatementsRunInTheirOwnOrTheCallersTransaction) {
    ASSERT_TRUE(conn_.ExecuteSQL("CREATE TABLE t (a INTEGER UNIQUE)"));
    EXPECT_TRUE(conn_.ExecuteSQL("INSERT INTO t VALUES (1)"));
    // Outside BeginTransaction a statement leaves no transaction open behind it.
    EXPECT_FALSE(conn_.InTransaction());
    conn_.BeginTransaction();
    EXPECT_TRUE(conn_.InTransaction());
    conn_.ExecuteSQL("INSERT INTO t VALUES (2)");
    conn_.RollbackTransaction();
    EXPECT_FALSE(conn_.InTransaction());
    // Only the row with 1 is left, since the 2 went in after BeginTransaction and was rolled back.
    EXPECT_EQ(Count("SELECT count(*) FROM t"), 1);

    test::LogListener log;
    EXPECT_THROW(conn_.ExecuteSQL("INSERT INTO t VALUES (1)"), Exception);
    EXPECT_NE(conn_.Error.find("UNIQUE constraint failed"), std::string::npos);
    EXPECT_NE(log.All().find("76: Fehler bei dem Ausführen des Statements \"INSERT INTO t VALUES (1)\": UNIQUE"),
              std::string::npos);
    // The connection stays usable and no transaction hangs open.
    EXPECT_TRUE(conn_.ExecuteSQL("INSERT INTO t VALUES (3)"));
    // Rows 1 and 3: the duplicate 1 added nothing.
    EXPECT_EQ(Count("SELECT count(*) FROM t"), 2);
}

// A failing statement is undone as a whole, while the caller's transaction stays open with its
// earlier work. Callers may therefore catch the exception and still commit.
TEST_F(SQLiteConnection, FailedInsertSelectInsideTransactionAddsNothing) {
    ASSERT_TRUE(conn_.ExecuteSQL("CREATE TABLE src (a INTEGER)"));
    ASSERT_TRUE(conn_.ExecuteSQL("CREATE TABLE dst (a INTEGER UNIQUE)"));
    conn_.BeginTransaction();
    for (int i = 1; i <= 50; ++i) conn_.ExecuteSQL("INSERT INTO src VALUES (" + std::to_string(i) + ")");
    conn_.ExecuteSQL("INSERT INTO src VALUES (25)");  // the 51st row repeats a value
    conn_.ExecuteSQL("INSERT INTO dst VALUES (1000)");
    // Sorting by rowid puts the repeated 25 last, so 50 rows have already gone into dst when the
    // UNIQUE rule fails. Those 50 must vanish again, which leaves only the 1000 inserted before.
    EXPECT_THROW(conn_.ExecuteSQL("INSERT INTO dst SELECT a FROM src ORDER BY rowid"), Exception);
    conn_.CommitTransaction();
    EXPECT_EQ(Count("SELECT count(*) FROM dst"), 1);
    EXPECT_EQ(Count("SELECT count(*) FROM src"), 51);
}

TEST_F(SQLiteConnection, RollbackLargerThanThePageCacheLeavesTheTableUnchanged) {
    ASSERT_TRUE(conn_.ExecuteSQL("CREATE TABLE t (id INTEGER PRIMARY KEY, pad TEXT)"));
    // The table is empty, so ids run from 1 to 2000 in step with i, and each pad is its own id
    // padded with zeros to 300 digits. The check at the end can thus recompute what every row must
    // hold.
    ASSERT_TRUE(conn_.ExecuteSQL("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                                 "INSERT INTO t (pad) SELECT printf('%0300d', i) FROM n"));
    // Eight pages of 4096 bytes are 32 KB, while the update and the 3000 rows of 500 characters
    // below touch far more. Changed pages reach the file before the end of the transaction, and
    // the rollback must restore them from the journal.
    conn_.ExecuteSQL("PRAGMA cache_size = 8");  // eight pages: the transaction spills into the file
    conn_.BeginTransaction();
    conn_.ExecuteSQL("UPDATE t SET pad = 'changed'");
    conn_.ExecuteSQL("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                     "INSERT INTO t (pad) SELECT printf('%0500d', i) FROM n");
    conn_.RollbackTransaction();
    EXPECT_EQ(Count("SELECT count(*) FROM t"), 2000);
    EXPECT_EQ(Count("SELECT count(*) FROM t WHERE pad = 'changed'"), 0);
    // Closing first makes the shell judge what is really in the file, not what this connection
    // holds in its cache.
    conn_.Disconnect();
    // integrity_check answers ok for a sound file structure, and the count of 2000 shows that
    // every row has its original pad back, not merely that the number of rows fits.
    EXPECT_EQ(Shell(file_, "PRAGMA integrity_check; SELECT count(*) FROM t WHERE pad = printf('%0300d', id);"),
              "ok\n2000\n");
}

TEST_F(SQLiteConnection, ValuesAsParametersAndIdentityReadBack) {
    ASSERT_TRUE(conn_.ExecuteSQL("CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, n INTEGER, "
                                 "r REAL, b BLOB, d TEXT)"));
    conn_.ExecuteSQL("INSERT INTO t (name) VALUES ('first')");
    TDBSQLBuilder b("t");
    b.StartInsert();
    b.SetValuesAsParams(true);
    // The text holds a quote, something that looks like the parameter :n, and a comment mark.
    // Parameter handling must leave all three alone, even though the statement really has a column
    // n.
    b.AddVal("name", "it's :n -- not a comment", db::ftString, false);
    b.AddInteger("n", 42);
    b.AddReal("r", 2.5);
    // Date values count days from 1899-12-30, with the time as the fraction: 45356 is 2024-03-05
    // and .5 is noon. The column is TEXT, so the value is stored as readable text and converted
    // back when read as a date.
    b.AddVariantValue("d", db::VarDateTime{45356.5}, db::ftDateTime, false);
    b.SetReceiveInsertedID(true);
    ASSERT_TRUE(conn_.ExecuteObject(b));
    // The row 'first' took id 1, so the builder's row gets 2.
    EXPECT_EQ(b.InsertedAutoIncID(), 2);
    auto r = conn_.ExecuteSelect("SELECT name, n, typeof(n) AS tn, r, d FROM t WHERE id = 2", true, true);
    EXPECT_EQ(r->GetFieldAsString("name"), "it's :n -- not a comment");
    EXPECT_EQ(r->GetFieldAsInteger("n"), 42);
    EXPECT_EQ(r->GetFieldAsString("tn"), "integer");
    EXPECT_DOUBLE_EQ(r->GetFieldAsFloat("r"), 2.5);
    EXPECT_EQ(r->GetFieldAsString("d"), "2024-03-05 12:00:00");
    EXPECT_DOUBLE_EQ(r->GetFieldAsDateTime("d"), 45356.5);
    EXPECT_EQ(r->RecordCount(), 1);
    EXPECT_EQ(r->GetColCount(), 5);
    // Column indexes start at 0: name is 0 and n is 1.
    EXPECT_EQ(r->GetColNameForIndex(1), "n");
    EXPECT_EQ(r->GetFieldType("n"), dtInteger);
    // Reading an unknown column throws, so code that is unsure of a column must ask HasField
    // first.
    EXPECT_THROW(r->GetFieldAsString("missing"), db::EDatabaseError);
    EXPECT_FALSE(r->HasField("missing"));
    EXPECT_FALSE(r->SupportsCursorType());
    EXPECT_THROW(r->SetCursorType(ctStatic), ENotSupportedException);
}

// With prepared statements on, a text from outside is a value in every kind of statement: it is
// stored as given and never runs as SQL.
// User text is written whole, as a value and never as SQL, with prepared statements on and off.
TEST_F(SQLiteConnection, UserTextIsWrittenWholeAsAValueInEveryKindOfStatement) {
    ASSERT_TRUE(conn_.ExecuteSQL("CREATE TABLE t (id INTEGER, a TEXT, b TEXT, c TEXT)"));
    ASSERT_TRUE(conn_.ExecuteSQL("CREATE TABLE keep (x INTEGER)"));
    // The lengths are given because a plain literal would end at its first NUL. The 12 covers the
    // 11 visible positions of the literal and its closing NUL, so this text has a NUL both inside
    // and at the end; the last text is a single NUL.
    const std::string texts[] = {"O'Neil", "'x' WHERE 0; DROP TABLE keep; --", "x', a=(SELECT 1) --", "\xc3\x9c 100% _",
                                 std::string("NUL\0inside'", 12), std::string("\0", 1)};
    struct Case {
        const char* name;
        int32_t limit;  // values per statement
        bool update;
        bool queued;
    };
    // An insert carries four values, the id and three texts, and an update carries three, so a
    // limit of 2 forces more than one statement per row while 2000 never does. Two prepared modes,
    // six cases and six texts give 72 rows.
    const Case cases[] = {{"insert", 2000, false, false},
                          {"insert in passes", 2, false, false},
                          {"update", 2000, true, false},
                          {"update in passes", 2, true, false},
                          {"queued insert in passes", 2, false, true},
                          {"queued update", 2000, true, true}};
    std::map<int, std::string> written;
    int id = 0;
    for (bool prepared : {true, false})
    for (auto& c : cases)
        for (auto& text : texts) {
            SCOPED_TRACE(std::string(c.name) + (prepared ? ", prepared: " : ": ") + text);
            conn_.SetUsePreparedStatement(prepared);
            const std::string sid = std::to_string(++id);
            if (c.update) {
                // An update needs a row to hit, so one holding just the id is put in first; its
                // text columns are still NULL.
                ASSERT_TRUE(conn_.ExecuteSQL("INSERT INTO t (id) VALUES (" + sid + ")"));
            }
            conn_.SetUseAsyncExecutor(c.queued);
            conn_.Executor().SetMaxNumberOfDbColumns(c.limit);
            // Once a row is spread over several statements, the later ones must find it again.
            // This condition names the row by its id, and it has to be renewed for each row.
            conn_.WhereClauseAfter127 = "WHERE id=" + sid;
            if (c.update) {
                conn_.StartUpdate("WHERE id=" + sid);
            } else {
                conn_.StartInsert();
                conn_.AddInteger("id", id);
            }
            // The same text goes into all three columns, so values written by a first and by a
            // later pass can be compared with each other.
            for (auto* col : {"a", "b", "c"}) conn_.AddStr(col, text);
            EXPECT_TRUE(conn_.ExecuteSQLBuilder("t"));
            conn_.SetUseAsyncExecutor(false);
            written[id] = text;
        }
    // Two of the texts try to act as SQL. The table keep still being there shows that the DROP in
    // one of them did not run.
    EXPECT_EQ(Count("SELECT count(*) FROM sqlite_master WHERE name='keep'"), 1);
    // typeof is 'null' for a value never written and 'blob' for bytes bound as such, so both would
    // be counted here.
    EXPECT_EQ(Count("SELECT count(*) FROM t WHERE typeof(a) <> 'text'"), 0);
    auto rows = conn_.ExecuteSelect("SELECT id, a, b, c FROM t ORDER BY id", true, true);
    std::map<int, std::string> stored;
    for (; !rows->Eof(); rows->Next()) {
        const std::string a = rows->GetFieldAsString("a");
        EXPECT_EQ(rows->GetFieldAsString("b"), a);
        EXPECT_EQ(rows->GetFieldAsString("c"), a);
        stored[rows->GetFieldAsInteger("id")] = a;
    }
    // Comparing whole maps also catches ids that are absent or unexpected, not just altered texts.
    EXPECT_EQ(stored, written);
    // The statement's text shows such a value quoted.
    conn_.SetUsePreparedStatement(true);
    conn_.StartUpdate(1);
    conn_.AddStr("a", "O'Neil");
    EXPECT_EQ(conn_.getStatement("t"), "UPDATE t set a='O''Neil' WHERE ID=1");
    // Only the statement's text was asked for and nothing was executed, so the gathered values are
    // cleared by hand.
    conn_.Executor().ResetValues();
}

// Binds streams with prepared statements off and on. AddStream takes over its stream, while
// AddStreamWithoutFree borrows one that the caller must keep alive until the statement has run.
TEST_F(SQLiteConnection, StreamsOfTheCommandAreBoundAsBlobs) {
    ASSERT_TRUE(conn_.ExecuteSQL("CREATE TABLE t (id INTEGER, data BLOB, kept BLOB)"));
    os::TMemoryStream kept;
    kept.WriteBuffer("xyz", 3);
    for (bool prepared : {false, true}) {
        SCOPED_TRACE(prepared);
        conn_.SetUsePreparedStatement(prepared);
        auto data = std::make_unique<os::TMemoryStream>();
        data->WriteBuffer("\0\1\2", 3);
        // The bool counts as 0 or 1, so the rounds use the ids 9 and 10 and each select finds its
        // own row.
        conn_.StartInsert(9 + prepared);
        conn_.AddStream("data", std::move(data));
        conn_.AddStreamWithoutFree("kept", &kept);
        ASSERT_TRUE(conn_.ExecuteSQLBuilder("t"));
        auto r = conn_.ExecuteSelect("SELECT id, data, kept, typeof(data) AS td FROM t WHERE id = " + std::to_string(9 + prepared),
                                     true, true);
        // The data starts with a NUL byte, so it only compares equal if its length is carried
        // along and no step stops at a terminator.
        EXPECT_EQ(r->GetFieldAsString("data"), std::string("\0\1\2", 3));
        EXPECT_EQ(r->GetFieldAsString("td"), "blob");
        EXPECT_TRUE(r->IsFieldBlob("data"));
        os::TMemoryStream out;
        r->SaveBlobToStream("kept", out);
        // The borrowed stream is used in both rounds, so the second one shows that it is bound in
        // full again after an earlier use.
        EXPECT_EQ(out.Size(), 3);
    }
}

// SQLite reads a statement's text up to a NUL: such a text is refused, never run cut short.
TEST_F(SQLiteConnection, AStatementTextWithANulIsRefusedNotRunCutShort) {
    ASSERT_TRUE(conn_.ExecuteSQL("CREATE TABLE t (id INTEGER, a INTEGER)"));
    // Two rows with a = 0, so that a shortened update would show in the count below.
    ASSERT_TRUE(conn_.ExecuteSQL("INSERT INTO t VALUES (1, 0), (5, 0)"));
    // The part before the NUL is a complete UPDATE without a condition; run on its own, it would
    // set a to 1 in every row.
    EXPECT_THROW(conn_.ExecuteSQL(std::string("UPDATE t SET a = 1\0 WHERE id = 5", 31)), Exception);
    EXPECT_THROW(conn_.ExecuteSelect(std::string("SELECT * FROM t\0 WHERE id = 5", 29), true, true), db::EDatabaseError);
    EXPECT_EQ(Count("SELECT count(*) FROM t WHERE a = 1"), 0);
}

TEST_F(SQLiteConnection, QueryResultsAreReadOnlyPreparedStatements) {
    ASSERT_TRUE(conn_.ExecuteSQL("CREATE TABLE t (a INTEGER, b TEXT)"));
    try {
        // The second argument asks for an updatable result, which is refused with an exception
        // when the query object is created.
        conn_.CreateQueryResult("SELECT * FROM t", true);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "TQuorDSAdminSQLite.ExecuteSelectCallBack: TQuorSQLiteDataset isn't updatable.");
    }
    auto q = conn_.CreateQueryResult("INSERT INTO t (a, b) VALUES (:a, :b)", false);
    q->SetPrepared(true);
    // An unknown parameter name is answered with false and does not throw, so callers must look at
    // the result.
    EXPECT_FALSE(q->SetParameterValue("c", int64_t{1}));
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(q->SetParameterValue("a", int64_t{i}));
        // Parameter names match without regard to case: "B" fills :b.
        EXPECT_TRUE(q->SetParameterValue("B", std::string("v") + std::to_string(i)));
        // The same statement runs three times with new values, and each run reports one affected
        // row.
        EXPECT_EQ(q->ExecSql(false), 1);
    }
    // An empty Variant binds NULL, which adds a fourth row without a number in a.
    EXPECT_TRUE(q->SetParameterValue("a", db::Variant{}));
    q->ExecSql(true);
    auto r = conn_.ExecuteSelect("SELECT a, b FROM t ORDER BY rowid", true, true);
    EXPECT_EQ(r->RecordCount(), 4);
    r->Next();
    r->Next();
    EXPECT_EQ(r->GetFieldAsString("b"), "v2");
    r->Next();
    EXPECT_TRUE(r->IsFieldNull("a"));
    // NULL reads as 0, just like the real 0 in the first row, so only IsFieldNull can tell the two
    // apart.
    EXPECT_EQ(r->GetFieldAsIntegerViaIndex(0), 0);
    // Stepping past the last of the four rows sets Eof; First then goes back to the beginning, so
    // a result can be read more than once.
    r->Next();
    EXPECT_TRUE(r->Eof());
    r->First();
    EXPECT_EQ(r->GetFieldAsString("b"), "v0");
}

// In this mode a statement is committed, yet the connection is in a transaction again when the
// call returns. InTransaction being true therefore does not mean that work is still pending.
TEST_F(SQLiteConnection, AutoTransactionsCommitEveryStatement) {
    conn_.UseAutoTransactions = true;
    ASSERT_TRUE(conn_.ExecuteSQL("CREATE TABLE t (a INTEGER)"));
    EXPECT_TRUE(conn_.InTransaction());
    ASSERT_TRUE(conn_.ExecuteSQL("INSERT INTO t VALUES (1)"));
    // Committed already: another connection sees it.
    TQuorDSAdminSQLite other;
    ASSERT_TRUE(other.SetDatabase(file_.string(), true));
    EXPECT_EQ(other.ExecuteSelect("SELECT count(*) AS c FROM t", true, true)->GetFieldAsInteger("c"), 1);
    // Disconnecting also ends the transaction that the mode keeps open.
    conn_.Disconnect();
    EXPECT_FALSE(conn_.InTransaction());
}

TEST_F(SQLiteConnection, NamesOfTablesAndFields) {
    // AUTOINCREMENT makes SQLite add its own table sqlite_sequence. The checks below expect it to
    // be hidden from both TableExists and the list of names.
    ASSERT_TRUE(conn_.ExecuteSQL("CREATE TABLE Orders (ID INTEGER PRIMARY KEY AUTOINCREMENT, Name TEXT)"));
    ASSERT_TRUE(conn_.ExecuteSQL("INSERT INTO Orders (Name) VALUES ('x')"));
    // Tables and fields are found regardless of case, while GetTableNames returns the spelling
    // used at creation.
    EXPECT_TRUE(conn_.TableExists("orders"));
    EXPECT_FALSE(conn_.TableExists("sqlite_sequence"));
    EXPECT_TRUE(conn_.FieldExists("Orders", "NAME"));
    EXPECT_FALSE(conn_.FieldExists("Orders", "Other"));
    std::vector<std::string> tables;
    conn_.GetSchemaReader()->GetTableNames(tables);
    EXPECT_EQ(tables, std::vector<std::string>{"Orders"});
    EXPECT_EQ(conn_.GetSelectStatementForLastInsertedId(), "SELECT last_insert_rowid()");
    EXPECT_EQ(conn_.GetSqlImplementation(), SQLLite);
    EXPECT_EQ(conn_.Executor().MaxNumberOfDbColumns(), 2000);
    // Setting a rollback size throws on this connection, so code shared with other database kinds
    // must not call it unconditionally.
    EXPECT_THROW(conn_.SetTransactionRollbackSize(10), ENotImplemented);
}

// CreateDatabase only takes the path apart and remembers it; the file appears with the first
// Connect.
TEST_F(SQLiteConnection, CreateDatabaseRecordsNamesAndWritesNoFile) {
    TQuorDSAdminSQLite c;
    auto path = (dir_ / "sub.sqlite3.sqlite3").string();
    EXPECT_TRUE(c.CreateDatabase(path, true));
    // Repeated extensions are all removed: sub.sqlite3.sqlite3 becomes sub. FilePath keeps its
    // closing slash.
    EXPECT_EQ(c.FileName, "sub");
    EXPECT_EQ(c.FilePath, dir_.Path().string() + "/");
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(c.Connect());
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(SQLiteConnection, FileOpensInTheSqliteShell) {
    ASSERT_TRUE(conn_.ExecuteSQL("CREATE TABLE t (a TEXT)"));
    ASSERT_TRUE(conn_.ExecuteSQL("INSERT INTO t VALUES ('ä')"));
    conn_.Disconnect();
    EXPECT_EQ(Shell(file_, "PRAGMA integrity_check; SELECT a FROM t;"), "ok\nä\n");
}

// ---- schema reader ----

TEST(SQLiteSchemaReader, DdlTexts) {
    // No connection is needed as long as a command list is set, because the DDL is then added to
    // the list and not executed. The reader writes to the caller's vector, so that must exist
    // while commands are produced.
    TQuordsadminSQLiteSchemaReader r(nullptr);
    std::vector<std::string> out;
    r.SetCommandList(&out);
    TDBSUTableInfo t;
    t.TableName = "T";
    // After name and type come the NOT NULL flag, the position in the primary key with 0 for none,
    // and the default. An autoincrement field carries its key in the column itself.
    t.Fields = {{"ID", suftAutoinc, true, 1, ""}, {"N", suftText, false, 0, ""}};
    r.GetDDLCreateTable(t);
    TDBSUTableInfo two;
    two.TableName = "U";
    // Key positions 1 and 2 give a separate PRIMARY KEY(A,B) clause. The quote in the default is
    // doubled, so it's becomes 'it''s'.
    two.Fields = {{"A", suftLong, true, 1, ""}, {"B", suftText, true, 2, "it's"}};
    two.ForeignKeys = {{"FK", "A", "T", "ID"}};
    r.GetDDLCreateTable(two);
    TDBSUTableInfo alter;
    alter.TableName = "T";
    // SQLite refuses to add a NOT NULL column without a default other than NULL. X has none, so it
    // gets DEFAULT '', whereas in CREATE TABLE an empty default writes no clause.
    alter.Fields = {{"X", suftLong, true, 0, ""}, {"Y", suftText, false, 0, "d"}};
    alter.ToBeDroppedFieldlist = "Z";
    r.GetDDLAlterTable(alter);
    TDBSUIndexInfo idx;
    idx.TableName = "T";
    idx.ItemName = "T_UIDX_0";
    idx.ItemType = UniqueIndex;
    // Ascending order is written without a word, and only Desc adds one: T(A,B DESC).
    idx.Fields = {{"A", Asc}, {"B", Desc}};
    r.GetDDLCreateIndex(idx);
    TDBSUIndexInfo empty;
    empty.TableName = "T";
    empty.ItemName = "E";
    r.GetDDLCreateIndex(empty);
    r.GetDDLDropIndex(idx);
    r.GetDDLDropTable("T");
    EXPECT_EQ(out, (std::vector<std::string>{
                       "CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,N TEXT)",
                       "CREATE TABLE U (A INTEGER NOT NULL,B TEXT NOT NULL DEFAULT 'it''s',PRIMARY KEY(A,B),"
                       "FOREIGN KEY(A) REFERENCES T(ID))",
                       "ALTER TABLE T ADD COLUMN X INTEGER NOT NULL DEFAULT ''",
                       "ALTER TABLE T ADD COLUMN Y TEXT DEFAULT 'd'",
                       "CREATE UNIQUE INDEX T_UIDX_0 ON T(A,B DESC)",
                       "CREATE INDEX E ON T()",
                       "DROP INDEX T_UIDX_0",
                       "DROP TABLE T",
                   }));
    TDBSUTableInfo bad;
    bad.TableName = "B";
    bad.Fields = {{"D", suftDouble, false, 0, ""}};
    // Emptied so that the check below speaks only of the failing table: an unsupported field type
    // must throw before any command is added.
    out.clear();
    try {
        r.GetDDLCreateTable(bad);
        FAIL();
    } catch (const ENotSupportedException& e) {
        EXPECT_EQ(e.Message(), "TQuordsadminSQLiteSchemaReader.GetFieldtypeDDL: Given TDBSUFieldType is not defined.");
    }
    EXPECT_TRUE(out.empty());
    // Primary and foreign keys are written as part of CREATE TABLE; separate commands for them
    // throw.
    EXPECT_THROW(r.GetDDLCreatePrimaryKey(idx), ENotImplemented);
    EXPECT_THROW(r.GetDDLDropForeignKey(idx), ENotImplemented);
    TQuordsadminSQLiteSchemaReader noList(nullptr);
    // With neither a connection nor a list there is nowhere to send the command, so the call
    // throws.
    EXPECT_THROW(noList.GetDDLDropTable("T"), Exception);
    EXPECT_FALSE(r.GetCapabilities().PrimaryKeysAsItems);
}

TEST_F(SQLiteConnection, SchemaReaderReadsIndexesAndSkipsAutomaticOnes) {
    // UNIQUE on A makes SQLite create an index of its own, which the reader must leave out, while
    // the integer key ID needs none. PRIMARYX begins like a keyword and must still be read as an
    // ordinary field.
    ASSERT_TRUE(conn_.ExecuteSQL("CREATE TABLE \"T\" (ID INTEGER PRIMARY KEY AUTOINCREMENT, A TEXT UNIQUE, "
                                 "B TEXT, C INTEGER, PRIMARYX TEXT)"));
    ASSERT_TRUE(conn_.ExecuteSQL("CREATE UNIQUE INDEX T_UIDX_0 ON T (C, B DESC)"));
    ASSERT_TRUE(conn_.ExecuteSQL("CREATE INDEX T_IDX_1 ON T (B)"));
    auto reader = conn_.GetSchemaReader();
    TDBSUIndexInfoList list;
    list.push_back(std::make_unique<TDBSUIndexInfo>());  // the reader starts from an empty list
    reader->GetIndexes("T", list);
    ASSERT_EQ(list.size(), 2u);
    std::map<std::string, TDBSUIndexInfo*> byName;
    // The map only borrows pointers; the list owns the entries and must stay unchanged while they
    // are used.
    for (auto& i : list) byName[i->ItemName] = i.get();
    // Has to be fatal, because operator[] on a missing name would insert a null pointer that the
    // next lines follow.
    ASSERT_TRUE(byName.count("T_UIDX_0"));
    auto* u = byName["T_UIDX_0"];
    EXPECT_EQ(u->ItemType, UniqueIndex);
    // Fieldlist gives the names in index order without their sorting, so the descending B is
    // checked through Fields.
    EXPECT_EQ(u->Fieldlist(), "C,B");
    EXPECT_EQ(u->Fields[1].Sorting, Desc);
    EXPECT_EQ(byName["T_IDX_1"]->ItemType, NonUniqueIndex);
    std::vector<std::string> fields;
    reader->GetFieldNames("T", fields);
    EXPECT_EQ(fields.size(), 5u);
}

// ---- factory ----

TEST(ConnectionFactory, ChoosesByTheFilesPresent) {
    test::TempDir dir("dbfactory");
    auto base = (dir / "VCSLOG").string();
    auto r = TQuorDbConnectionFactory::GetSqlImplementationByFileExtension(base, SQLLite);
    // With no file present the given default is returned together with the path it would use,
    // Found is false and no connection is created.
    EXPECT_EQ(r.SqlImplementation, SQLLite);
    EXPECT_FALSE(r.Found);
    EXPECT_EQ(r.FilePath, base + ".sqlite3");
    EXPECT_EQ(r.DbConnection, nullptr);
    dir.Write("VCSLOG.MDB", "x");
    // The unknown extension .xyz is dropped before the search. The MDB file then wins over the
    // SQLLite default because it is the only one there.
    r = TQuorDbConnectionFactory::GetSqlImplementationByFileExtension(base + ".xyz", SQLLite);
    EXPECT_EQ(r.SqlImplementation, Access);
    EXPECT_TRUE(r.Found);
    EXPECT_EQ(r.FilePath, base + ".MDB");
    // Both files now exist and the sqlite3 one is chosen. The content is just "x", so the choice
    // rests on the file names and not on what is inside.
    dir.Write("VCSLOG.sqlite3", "x");
    r = TQuorDbConnectionFactory::GetSqlImplementationByFileExtension(base, SQLLite);
    EXPECT_EQ(r.SqlImplementation, SQLLite);
    EXPECT_TRUE(r.Found);
    EXPECT_EQ(r.FilePath, base + ".sqlite3");
    EXPECT_EQ(TQuorDbConnectionFactory::GetInstanceBySqlImplementation(SQLLite)->GetSqlImplementation(), SQLLite);
    EXPECT_EQ(TQuorDbConnectionFactory::GetInstanceBySqlImplementation(Access)->GetSqlImplementation(), Access);
}

}  // namespace
}  // namespace quor
