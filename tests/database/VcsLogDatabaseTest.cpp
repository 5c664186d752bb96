// The version-control log database on SQLite: prepared modify statements, the schema updater,
// the log layouts and their conversion, the three logs and the queries.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "VcsSupport.h"
#include "database/quordsadminSQLite.h"
#include "support/TempDir.h"

namespace quor {
namespace {

namespace fs = std::filesystem;
using test::Rows;

// Reads in binary mode so that files can be compared byte by byte. A file that cannot be opened
// gives an empty string, so a caller that relies on the content must check for that.
std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// ---- prepared modify statements --------------------------------------------------------------

TEST(PreparedModifyStatement, UpdateOrAddAndItsStatementTexts) {
    test::TempDir dir("vcs-pms");
    const std::string file = (dir / "t.sqlite3").string();
    test::Exec(file, "CREATE TABLE T (ID INTEGER PRIMARY KEY AUTOINCREMENT, Name TEXT, Val INTEGER)");
    TQuorDSAdminSQLite c;
    ASSERT_TRUE(c.SetDatabase(file, true));
    TSqlPreparedModifyStatement st(c, mst_Update, "T", {"id"}, true);
    TSqlPreparedModifyStatementExecuteResult res;
    bool bound = true;
    // Runs once for each statement that is tried, so it has to set all values again every time.
    // The flag keeps whether the current statement had a place for the name column.
    auto fill = [&](TSqlPreparedModifyStatement& s) {
        s.SetNull("");
        bound = s.SetValue("NAME", std::string("a"));  // column names ignore case
        s.SetValue("val", int32_t(7));
    };
    // The table is empty, so the update touches no row and the insert follows.
    st.ExecuteUpdateOrAdd(fill, res);
    EXPECT_EQ(res.StatementType, mst_Insert);
    EXPECT_EQ(res.RowsAffected, 1);
    EXPECT_EQ(st.LastInsertedId(), 1);
    EXPECT_TRUE(bound);
    EXPECT_EQ(st.StatementText(), "INSERT INTO T(Name,Val) VALUES(:P1,:P2)") << "the identity column is never written";
    st.SetStatementType(mst_Update);
    st.SetValue("id", int64_t(1));
    st.SetValue("name", std::string("b"));
    st.SetValue("val", int32_t(8));
    st.Execute(res);
    // Parameter numbers follow the column position in the table: ID is 0, Name 1 and Val 2. The
    // key goes into the WHERE part only.
    EXPECT_EQ(st.StatementText(), "UPDATE T SET Name=:P1,Val=:P2 WHERE ID=:P0");
    EXPECT_EQ(Rows(file, "SELECT * FROM T"), std::vector<std::string>{"1|b|8"});
    // A column the table does not have is answered with false and not with an exception.
    EXPECT_FALSE(st.SetValue("missing", int32_t(1)));

    // Without its key column an update has no statement: -1 rows and no insert behind it.
    TSqlPreparedModifyStatement nokey(c, mst_Update, "T", {"nosuch"}, false);
    nokey.ExecuteUpdateOrAdd(fill, res);
    EXPECT_EQ(res.RowsAffected, -1);
    EXPECT_EQ(res.StatementType, mst_Update);
    EXPECT_FALSE(bound) << "nothing to bind to";
    EXPECT_EQ(Rows(file, "SELECT count(*) FROM T"), std::vector<std::string>{"1"});
}

TEST(PreparedModifyStatement, AnInsertThatMeetsAnotherWritersRowUpdatesIt) {
    test::TempDir dir("vcs-pms2");
    const std::string file = (dir / "t.sqlite3").string();
    test::Exec(file, "CREATE TABLE N (Name TEXT PRIMARY KEY, Val INTEGER)");
    TQuorDSAdminSQLite c;
    ASSERT_TRUE(c.SetDatabase(file, true));
    TSqlPreparedModifyStatement st(c, mst_Update, "N", {"name"}, false);
    // Counts how often the values are asked for, which tells which statement is being prepared: 1
    // is the update, 2 the insert and 3 the update after the insert failed.
    int calls = 0;
    TSqlPreparedModifyStatementExecuteResult res;
    st.ExecuteUpdateOrAdd(
        [&](TSqlPreparedModifyStatement& s) {
            // Between our update and our insert another writer adds the row.
            if (++calls == 2) test::Exec(file, "INSERT INTO N VALUES('k', 1)");
            s.SetValue("name", std::string("k"));
            s.SetValue("val", int32_t(2));
        },
        res);
    // The first update finds no row, the insert meets the primary key k added a moment before, and
    // the second update changes that row from 1 to 2.
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(res.StatementType, mst_Update);
    EXPECT_EQ(res.RowsAffected, 1);
    EXPECT_EQ(Rows(file, "SELECT * FROM N"), std::vector<std::string>{"k|2"});
}

// ---- schema -----------------------------------------------------------------------------------

std::vector<std::string> PendingCommands(const std::string& file, bool oldComments = false) {
    // Compares the file's schema with the definitions and returns the commands that would close
    // the gap, without running them. An empty list means that the file is up to date.
    TQuorDSAdminSQLite c;
    EXPECT_TRUE(c.SetDatabase(file, true));
    TVCSLogMDBTableDefs defs;
    if (oldComments) defs.DowngradeToNoCommentTable();
    defs.SetDropCommandsIncluded(false);  // as an open does
    defs.SetConnection(c.GetSchemaReader());
    std::vector<std::string> cmds;
    defs.GetDDLStatements(cmds);
    return cmds;
}


TEST(VcsLogSchema, EmptyAndOldLayoutFilesAreBroughtToTheSchemaOnce) {
    test::TempDir dir("vcs-schema");
    // The log is asked for as VCSLOG.db below, yet the file that appears carries the engine's own
    // extension.
    const std::string fresh = (dir / "VCSLOG.sqlite3").string();
    { TVCSMDB db((dir / "VCSLOG.db").string(), false, false); }
    EXPECT_EQ(Rows(fresh, "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite%' ORDER BY name"),
              (std::vector<std::string>{"ChangeHistory", "Comments", "CurrentRec", "File", "History", "Metadata", "Quorvane"}))
        << "every table but Info";
    EXPECT_TRUE(PendingCommands(fresh).empty());

    const std::string old = (dir / "old" / "VCSLOG.sqlite3").string();
    fs::create_directories(dir / "old");
    test::Exec(old, test::kOldLayout);
    EXPECT_FALSE(PendingCommands(old).empty());
    try {
        // The second argument asks for the conversion to the current layout. Catching here puts
        // the reason into the test's output.
        TVCSMDB db(old, true, false);
    } catch (const std::exception& e) {
        FAIL() << e.what();
    }
    EXPECT_TRUE(PendingCommands(old).empty()) << "a second run issues no command";
    {
        // No conversion is asked for this time, so the layout reported must come from the file
        // itself.
        TVCSMDB again(old, false, false);
        EXPECT_TRUE(again.CommentsUseNewTable()) << "a converted log is opened in the current layout";
        EXPECT_TRUE(again.UseActionEnum());
    }
    EXPECT_EQ(Rows(old, "SELECT count(*) FROM sqlite_master WHERE name='Extra'"), std::vector<std::string>{"1"})
        << "a table the definitions do not name stays";
    // Texts become numbers: changed is 20, deleted 23 and new 19, while done is action 1. Row B's
    // action text contains cad-error, so it becomes 7 and the full text moves to Error_. Row C had
    // no comment, and the join still finds it because it now points to an empty one.
    EXPECT_EQ(Rows(old, "SELECT Key_, ActionEnum_, StatusEnum_, Error_, c.Comment_ FROM History h JOIN Comments c ON "
                        "c.ID = h.CommentID ORDER BY h.ID"),
              (std::vector<std::string>{"A|1|20||a", "B|7|23|x cad-error y|a", "C|0|19||"}));
    EXPECT_EQ(Rows(old, "SELECT StatusEnum_, c.Comment_ FROM ChangeHistory h JOIN Comments c ON c.ID = h.CommentID"),
              std::vector<std::string>{"19|b"});
    // Rows A and B share the text a, which is stored once. The empty entry stands for the missing
    // comment of row C, and b comes from the change history.
    EXPECT_EQ(Rows(old, "SELECT Comment_ FROM Comments ORDER BY ID"), (std::vector<std::string>{"a", "", "b"}));
    for (auto& e : fs::directory_iterator(dir / "old"))
        EXPECT_EQ(e.path().filename().string().find("Backup"), std::string::npos) << "the backup is removed";
}

TEST(VcsLogSchema, AnOldLayoutOpenedByTheLogsKeepsItsLayout) {
    test::TempDir dir("vcs-keep");
    const std::string file = (dir / "VCSCHANGE.sqlite3").string();
    test::Exec(file, test::kOldLayout);
    // Has to exist before the log is used, since adding an entry without a comment provider
    // raises.
    test::CommentProviderScope provider;
    {
        TVCSChangeLog log;
        log.SetPath(dir.Path().string());
        auto rec = test::MakeRec("D", 0, 1);
        test::LogFile f;
        log.Add(f, &rec);
        log.Save();
        // The open leaves the old layout alone, so the new row must be written with status and
        // comment as texts in History itself, as the queries below confirm.
        EXPECT_FALSE(log.Mdb()->CommentsUseNewTable());
        EXPECT_FALSE(log.Mdb()->UseActionEnum());
    }
    EXPECT_EQ(Rows(file, "SELECT count(*) FROM sqlite_master WHERE name='Comments'"), std::vector<std::string>{"0"});
    EXPECT_EQ(Rows(file, "SELECT Status_, Comment_ FROM History WHERE Key_='D'"), std::vector<std::string>{"changed|fixed"});
}

TEST(VcsLogSchema, AFailedConversionLeavesTheFileAsItsBackup) {
    test::TempDir dir("vcs-convfail");
    const std::string file = (dir / "VCSLOG.sqlite3").string();
    test::Exec(file, test::kOldLayout);
    std::string backupBytes;
    // Called with the name of each conversion step. The backup step carries the path after the
    // seven characters of its prefix, and the copy has to be read at that moment because it is
    // gone later. Throwing at the comments step then fails the conversion after the backup exists.
    TVCSMDB::ConversionStepHook = [&](const std::string& step) {
        if (step.rfind("backup:", 0) == 0) backupBytes = ReadAll(step.substr(7));
        if (step == "comments") throw Exception("injected");
    };
    try {
        TVCSMDB db(file, true, false);
        ADD_FAILURE() << "the conversion must fail";
    } catch (const Exception& e) {
        // The inner message is wrapped with the file name, so the user sees which log failed.
        EXPECT_EQ(std::string(e.what()), "Error while TVCSMDB.Create for \"" + file + "\" : injected");
    }
    // The hook is static and captures locals of this test; left in place it would be called by
    // later conversions.
    TVCSMDB::ConversionStepHook = nullptr;
    // ReadAll gives an empty string for a missing file, so without this check the comparison below
    // could succeed with nothing read.
    ASSERT_FALSE(backupBytes.empty());
    EXPECT_EQ(ReadAll(file), backupBytes);
    int files = 0;
    for (auto& e : fs::directory_iterator(dir.Path())) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 1) << "the backup took the file's place";
    // A text outside the event table fails the conversion the same way.
    test::Exec(file, "UPDATE History SET Action_='bogus' WHERE Key_='A'");
    EXPECT_THROW(TVCSMDB(file, true, false), Exception);
    // The unknown text is still in the file, so the conversion neither dropped nor replaced it.
    EXPECT_EQ(Rows(file, "SELECT Action_ FROM History WHERE Key_='A'"), std::vector<std::string>{"bogus"});
}

// ---- logs -------------------------------------------------------------------------------------

class VcsLogTest : public ::testing::Test {
protected:
    // Writes one record through a log object of its own, which is gone when the call returns.
    // Later checks therefore see what reached the file, and two calls behave like two separate
    // sessions.
    template <class L>
    void Log(const test::LogRec& rec, const std::string& comment = "fixed") {
        test::TestCommentProvider::Comment = comment;
        L log;
        log.SetPath(dir.Path().string());
        log.Add(file, &rec);
        log.Save();
    }
    std::string Db(const char* base) { return (dir / (std::string(base) + ".sqlite3")).string(); }
    // Declared first and therefore destroyed last, after the provider and the file object.
    test::TempDir dir{"vcs-logs"};
    test::CommentProviderScope provider;
    test::LogFile file;
};

TEST_F(VcsLogTest, ServerLogAddsARowPerWriteAndMovesTheCurrentRow) {
    Log<TVCSLog>(test::MakeRec("A", 1, 1));
    Log<TVCSLog>(test::MakeRec("A", 2, 2));
    const auto db = Db("VCSLOG");
    // Both writes share comment 1 because the text is the same. The first 15 characters of
    // ChangeInfo_ are left out of the comparison.
    EXPECT_EQ(Rows(db, "SELECT ID, Key_, KeyAlias_, LocalRev_, ServerRev_, ServerLocalRev_, StatusEnum_, ActionEnum_, "
                       "ChangeType_, User_, substr(ChangeInfo_, 16), ProgramVersion_, CommentID, Recno_ FROM History"),
              (std::vector<std::string>{"1|A|#A|1|1|1|21|0|0|anna@example|, anna|4.0.1|1|NULL",
                                        "2|A|#A|2|2|2|21|0|0|anna@example|, anna|4.0.1|1|NULL"}));
    // One row per key: the second write points it to history row 2 and adds no second entry.
    EXPECT_EQ(Rows(db, "SELECT HistoryID FROM CurrentRec"), std::vector<std::string>{"2"});
    EXPECT_EQ(Rows(db, "SELECT ID, Comment_ FROM Comments"), std::vector<std::string>{"1|fixed"}) << "shared comment";
    EXPECT_EQ(Rows(db, "SELECT Path_ FROM Quorvane"), std::vector<std::string>{dir.Path().string()});
    EXPECT_EQ(Rows(db, "SELECT Name_, Recsize_, Info_ FROM File"), std::vector<std::string>{"ART.DAT|24|Article"});
    EXPECT_EQ(Rows(db, "SELECT count(*) FROM Metadata"), std::vector<std::string>{"1"});
}

TEST_F(VcsLogTest, ChangeLogUpdatesInPlaceAndKeepsTheFormerState) {
    Log<TVCSChangeLog>(test::MakeRec("A", 0, 1), "first");
    // Quotes and a statement inside the comment show that the text is stored as data and never
    // becomes part of the SQL.
    Log<TVCSChangeLog>(test::MakeRec("A", 0, 5), "it's \"quoted\"; DROP TABLE History; --");
    const auto db = Db("VCSCHANGE");
    // The second write came with revision 5, yet LocalRev_ is still 1 from the first. Only status
    // and comment moved on.
    EXPECT_EQ(Rows(db, "SELECT h.ID, LocalRev_, ServerRev_, StatusEnum_, c.Comment_ FROM History h JOIN Comments c ON "
                       "c.ID = h.CommentID"),
              std::vector<std::string>{"1|1|0|20|it's \"quoted\"; DROP TABLE History; --"})
        << "the revisions of an existing row stay; the comment is stored as given";
    // Before the row is changed, its former state is copied here with the comment it had then.
    EXPECT_EQ(Rows(db, "SELECT HistoryID, StatusEnum_, User_, c.Comment_, ProgramVersion_ FROM ChangeHistory h JOIN "
                       "Comments c ON c.ID = h.CommentID"),
              std::vector<std::string>{"1|20|anna@example|first|NULL"});
    EXPECT_EQ(Rows(db, "SELECT count(*) FROM Comments"), std::vector<std::string>{"2"});

    // Removing the key from the change log takes its rows and unused comments with it.
    TVCSChangeLog log;
    log.SetPath(dir.Path().string());
    auto entries = log.FindLogEntries(file, ShortString("A"));
    ASSERT_EQ(entries.size(), 1u);
    for (auto& e : entries) e->DeleteNode();
    // The entries hold records that the save may free, so they are let go first.
    entries.clear();
    log.Save();
    for (auto* t : {"History", "ChangeHistory", "CurrentRec"})
        EXPECT_EQ(Rows(db, std::string("SELECT count(*) FROM ") + t), std::vector<std::string>{"0"}) << t;
    // The current row's comment goes with it. The text first was referenced by the change history
    // only, and it stays.
    EXPECT_EQ(Rows(db, "SELECT Comment_ FROM Comments"), std::vector<std::string>{"first"})
        << "only the comment of the deleted row itself is removed";
}

TEST_F(VcsLogTest, DeleteLogMarksTheKeyAndDeletingTheCurrentRowPromotesTheNewest) {
    {
        TVCSDeleteLog log;
        log.SetPath(dir.Path().string());
        // Asking for an unknown key gives null, also on a log that had no file before.
        EXPECT_EQ(log.FindLogEntry(file, ShortString("A")), nullptr);
    }
    Log<TVCSDeleteLog>(test::MakeRec("A", 3, 3));
    // The delete log writes status 23, the number that the text deleted is converted to, and
    // leaves the change type empty.
    EXPECT_EQ(Rows(Db("VCSDELETE"), "SELECT StatusEnum_, ChangeType_, LocalRev_ FROM History"),
              std::vector<std::string>{"23|NULL|3"});
    {
        TVCSDeleteLog log;
        log.SetPath(dir.Path().string());
        EXPECT_NE(log.FindLogEntry(file, ShortString("A")), nullptr);
        EXPECT_EQ(log.FindLogEntry(file, ShortString("a")), nullptr) << "keys compare with case";
    }
    // Three revisions with two different comments, so history rows 1 and 3 share comment one.
    Log<TVCSLog>(test::MakeRec("B", 1, 1), "one");
    Log<TVCSLog>(test::MakeRec("B", 2, 2), "two");
    Log<TVCSLog>(test::MakeRec("B", 3, 3), "one");
    TVCSLog log;
    log.SetPath(dir.Path().string());
    auto entries = log.FindLogEntries(file, ShortString("B"));
    ASSERT_EQ(entries.size(), 1u);
    // The entry stands for the current row, number 3. In this log only that row goes and the older
    // ones stay, unlike in the change log, where the key disappears completely.
    entries[0]->DeleteNode();
    entries.clear();
    log.Save();
    const auto db = Db("VCSLOG");
    EXPECT_EQ(Rows(db, "SELECT ID FROM History"), (std::vector<std::string>{"1", "2"}));
    // The current row now points to 2, the newest row left.
    EXPECT_EQ(Rows(db, "SELECT HistoryID FROM CurrentRec"), std::vector<std::string>{"2"});
    EXPECT_EQ(Rows(db, "SELECT Comment_ FROM Comments ORDER BY ID"), (std::vector<std::string>{"one", "two"}))
        << "a comment still in use stays";
}

TEST_F(VcsLogTest, WithoutACommentProviderAddFailsClearlyAndNothingIsWritten) {
    // Takes away the provider that the fixture registered, so that the lookup inside Add finds
    // none.
    TQuorDIContainer::Instance().UnregisterInterface<IVCSCommentProvider>();
    {
        TVCSChangeLog log;
        log.SetPath(dir.Path().string());
        auto rec = test::MakeRec("A", 0, 1);
        EXPECT_THROW(log.Add(file, &rec), EVCSNoCommentProvider);
        // The failed add queued nothing, so this save has no work and creates no file.
        log.Save();
    }
    EXPECT_FALSE(fs::exists(Db("VCSCHANGE"))) << "the log is not even opened";
    // An empty user name fails the same way, and leaves nothing for the next save either.
    TQuorDIContainer::Instance().RegisterComponent<test::TestCommentProvider>().Implements<IVCSCommentProvider>();
    // Blanks alone count as an empty name.
    test::TestCommentProvider::User = "  ";
    TVCSChangeLog log;
    log.SetPath(dir.Path().string());
    auto rec = test::MakeRec("A", 0, 1);
    try {
        log.Add(file, &rec);
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "\"User\" is not set at TVCSLogEntry.SetDateTimeUser");
    }
    // Here the log could be opened before the name was checked, so the file exists. The record of
    // the failed add must not be written with this save.
    log.Save();
    EXPECT_EQ(Rows(Db("VCSCHANGE"), "SELECT count(*) FROM History"), std::vector<std::string>{"0"});
}

TEST_F(VcsLogTest, OneRecordIsSavedWholeOrNotAtAll) {
    Log<TVCSLog>(test::MakeRec("A", 1, 1));
    const auto db = Db("VCSLOG");
    // Makes the insert into CurrentRec fail, so a save cannot complete for a new key.
    test::Exec(db, "CREATE TRIGGER boom BEFORE INSERT ON CurrentRec BEGIN SELECT RAISE(ABORT, 'boom'); END");
    {
        TVCSLog log;
        log.SetPath(dir.Path().string());
        auto rec = test::MakeRec("B", 1, 1);
        log.Add(file, &rec);
        EXPECT_THROW(log.Save(), std::exception);
    }
    // If the history row were committed on its own, B would show up here without a current row.
    EXPECT_EQ(Rows(db, "SELECT Key_ FROM History"), std::vector<std::string>{"A"});
    test::Exec(db, "DROP TRIGGER boom");
    // The same record goes through once the trigger is gone, so the failed save left nothing
    // behind that blocks it.
    Log<TVCSLog>(test::MakeRec("B", 1, 1));
    EXPECT_EQ(Rows(db, "SELECT count(*) FROM History"), std::vector<std::string>{"2"});
}

TEST_F(VcsLogTest, QueriesOverHistoryRevisionsAndCommits) {
    Log<TVCSLog>(test::MakeRec("A", 2, 3));
    Log<TVCSLog>(test::MakeRec("A", 3, 4));
    Log<TVCSLog>(test::MakeRec("A", 4, 4));
    Log<TVCSLog>(test::MakeRec("B", 1, 1));
    const auto db = Db("VCSLOG");
    // Gives the four rows the versions 3, 6, 9 and 12, so that the commit queries below have
    // distinct numbers to work with.
    test::Exec(db, "UPDATE History SET Stmver_ = ID * 3");
    TVCSMDB mdb(db, false, false);
    TVCSStammfileInfoRec info{"ART.DAT", 24, "Article"};
    auto* rev = mdb.GetRevisionforKey(info, "A", 4);
    ASSERT_NE(rev, nullptr);
    EXPECT_EQ(rev->Id(), 3) << "the newest row of that revision";
    EXPECT_EQ(mdb.GetRevisionforKey(info, "A", 9), nullptr);
    // History comes newest first, so row 3 is at index 0.
    auto history = mdb.GetRecordRecs(info, "A", rgt_historyforkey);
    ASSERT_EQ(history.size(), 3u);
    EXPECT_EQ(history[0]->Id(), 3);
    EXPECT_EQ(history[0]->GetField("comment"), "fixed");
    // One current row for each of the keys A and B, whatever the length of their history.
    EXPECT_EQ(mdb.GetCurrentRecordsForFile("ART.DAT").size(), 2u);
    auto commits = mdb.GetCommits(0);
    ASSERT_EQ(commits.size(), 4u);
    EXPECT_EQ(commits[0].StmVer, 3);
    // The limit itself is excluded: after 6 only 9 and 12 remain. Commits come in ascending order,
    // as the 3 at index 0 shows.
    EXPECT_EQ(mdb.GetCommits(6).size(), 2u);
    TDateTime age = 0;
    EXPECT_TRUE(mdb.GetLastModifiedDateTime(age));
    // The stored time in UTC; malformed times, also those that start like one, answer false and 0.
    struct IsoRow {
        const char* text;
        bool ok;
        TDateTime utc;
    };
    const TDateTime feb1 = EncodeDate(2024, 2, 1);
    // The offset is subtracted to get UTC: 10:00+01:00 is 9:00 and 00:10-00:30 is 0:40. Digits
    // after the third decimal are cut, so .0429 is 42 milliseconds. The last row is a valid local
    // time, but its UTC value would fall into the year 10000 and is refused.
    const IsoRow isoRows[] = {
        {"2024-02-01T10:00:00.000+01:00", true, feb1 + EncodeTime(9, 0, 0, 0)},
        {"2024-02-01T10:00:00Z", true, feb1 + EncodeTime(10, 0, 0, 0)},
        {"2024-02-01T00:10:00-00:30", true, feb1 + EncodeTime(0, 40, 0, 0)},
        {"2024-02-01T10:00:00.5Z", true, feb1 + EncodeTime(10, 0, 0, 500)},
        {"2024-02-01T10:00:00.0429+00:00", true, feb1 + EncodeTime(10, 0, 0, 42)},
        {"garbage", false, 0},
        {"", false, 0},
        {"2024-02-01T10:00:00.Z", false, 0},
        {"2024-02-01T10:00:00.", false, 0},
        {"2024-02-01T10:00:00+ab:cd", false, 0},
        {"2024-02-01T10:00:00+1x:00", false, 0},
        {"2024-02-01T10:00:00+01::3", false, 0},
        {"2024-02-01T10:00:00+::::1", false, 0},
        {"2024-02-01T10:00:00+01:-3", false, 0},
        {"2024-02-01T10:00:00+01:3", false, 0},
        {"2024-02-01T10:00:00+01:60", false, 0},
        {"2024-02-01T10:00:00+24:00", false, 0},
        {"2024-02-01T10:00:00+01:00 ", false, 0},
        {"2024-02-01T10:00:00Zx", false, 0},
        {"2024-02-01T10:00:00", false, 0},
        {"2024-02-30T10:00:00Z", false, 0},
        {"2024-02-01T24:00:00Z", false, 0},
        {"2024-02-01T10:00:60Z", false, 0},
        {"0000-02-01T10:00:00Z", false, 0},
        {"2024-2-01T10:00:000Z", false, 0},
        {" 2024-02-01T10:00:00Z", false, 0},
        {"+024-02-01T10:00:00Z", false, 0},
        {"2024-02-01T10:-1:00Z", false, 0},
        {"2024-02-01T1 :00:00Z", false, 0},
        {"2024-02-01 10:00:00Z", false, 0},
        {"9999-12-31T23:30:00-01:00", false, 0},
    };
    for (const auto& row : isoRows) {
        // Written through a separate connection while the log is open, so each call has to read
        // the table again and not a remembered value.
        test::Exec(db, std::string("UPDATE Metadata SET LastModifiedISO8601 = '") + row.text + "'");
        EXPECT_EQ(mdb.GetLastModifiedDateTime(age), row.ok) << row.text;
        // The variable still holds the result of the row before, so a 0 after a bad text proves
        // that it was reset. The tolerance is in days and equals about 0.09 milliseconds, finer
        // than the stored precision.
        EXPECT_NEAR(age, row.utc, 1e-9) << row.text;
    }

    TVCSCommitInfo bad{"20240230", "u", "101010", 1};
    EXPECT_THROW(bad.GetDateTime(), std::exception);
    // A date with dashes is not read as a date, and the result is the time of day alone.
    TVCSCommitInfo dashes{"2024-02-01", "u", "101010", 1};
    EXPECT_DOUBLE_EQ(dashes.GetDateTime(), EncodeTime(10, 10, 10, 0));
}

TEST_F(VcsLogTest, ChangeHistoryOfARowOldestFirst) {
    Log<TVCSChangeLog>(test::MakeRec("A", 0, 1), "c1");
    Log<TVCSChangeLog>(test::MakeRec("A", 0, 1), "c2");
    Log<TVCSChangeLog>(test::MakeRec("A", 0, 1), "c3");
    TVCSMDB mdb(Db("VCSCHANGE"), false, false);
    auto* rec = mdb.GetCurrentRecordRec({"ART.DAT", 24, "Article"}, "A", false);
    ASSERT_NE(rec, nullptr);
    auto& ch = rec->ChangeHistory();
    // Three writes give one history row with two former states. The third comment belongs to the
    // row itself and is not part of this list.
    ASSERT_EQ(ch.size(), 2u);
    EXPECT_EQ(ch[0]->GetField("comment"), "c1");
    EXPECT_EQ(ch[1]->GetField("comment"), "c2");
}

TEST_F(VcsLogTest, BuffersNeverHandOutARecordThatASaveFreed) {
    Log<TVCSLog>(test::MakeRec("A", 1, 1));
    Log<TVCSLog>(test::MakeRec("B", 1, 1));
    TVCSMDB mdb(Db("VCSLOG"), false, false);
    TVCSRecordRecBuffer buffer;
    buffer.SetStammfilename("ART.DAT");
    // Only the address is handed over. The buffer is declared after the log and so is destroyed
    // before it, which is fine as long as the log does not use it in between.
    mdb.AddBuffer(&buffer);
    TVCSStammfileInfoRec info{"ART.DAT", 24, "Article"};
    auto* a = mdb.GetCurrentRecordRec(info, "A", false);
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(buffer.Valid());
    // The first lookup loads all current rows of the file, so B is buffered although only A was
    // asked for.
    EXPECT_EQ(buffer.Items().size(), 2u);
    EXPECT_EQ(mdb.GetCurrentRecordRec(info, "Z", true), nullptr) << "the buffer answers; create has no effect";
    // The pointer a may be dangling from here on and must not be used again.
    mdb.Save();  // frees every record no entry holds
    EXPECT_FALSE(buffer.Valid());
    // The buffer is invalid now, so this lookup has to load the rows anew. Answering from the old
    // items would return freed memory.
    auto* b = mdb.GetCurrentRecordRec(info, "B", false);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->GetKey(), "B");
    mdb.ClearBuffer();
}

TEST_F(VcsLogTest, TwoThreadsSavingIntoTwoLogsKeepEveryRow) {
    fs::create_directories(dir / "one");
    fs::create_directories(dir / "two");
    auto run = [&](const std::string& folder, bool server) {
        for (int i = 0; i < 40; ++i) {
            std::unique_ptr<TVCSLog> log = server ? std::make_unique<TVCSLog>() : std::make_unique<TVCSChangeLog>();
            log->SetPath(folder);
            // Every round uses a new key. With a repeated key the change log would update its row
            // in place and end with fewer than 40.
            auto rec = test::MakeRec("K" + std::to_string(i), 0, 1);
            log->Add(file, &rec);
            log->Save();
        }
    };
    // Each thread has its own folder and its own log objects, while the file object and the
    // comment provider are shared by both.
    std::thread t1(run, (dir / "one").string(), true), t2(run, (dir / "two").string(), false);
    t1.join();
    t2.join();
    EXPECT_EQ(Rows((dir / "one" / "VCSLOG.sqlite3").string(), "SELECT count(*) FROM History"),
              std::vector<std::string>{"40"});
    EXPECT_EQ(Rows((dir / "two" / "VCSCHANGE.sqlite3").string(), "SELECT count(*) FROM History"),
              std::vector<std::string>{"40"});

    TVCSMDB mdb(Db("VCSLOG"), false, false);
    mdb.VCSMDBSemaphoreEnter("outer");
    // The semaphore is already held by this thread. Waiting for it would never end, so the second
    // entry raises at once.
    EXPECT_THROW(mdb.GetCurrentRecordRec({"ART.DAT", 24, ""}, "A", false), EVCSSemaphoreReentry);
    mdb.VCSMDBSemaphoreLeave("outer");
}

TEST_F(VcsLogTest, TheLastChangeTimeIsWrittenOnlyAfterWritesAndOnlyOnce) {
    const auto db = Db("VCSLOG");
    { TVCSMDB mdb((dir / "VCSLOG.db").string(), false, false); }
    // Opening and closing alone is no change, so no time is recorded.
    EXPECT_EQ(Rows(db, "SELECT count(*) FROM Metadata"), std::vector<std::string>{"0"});
    Log<TVCSLog>(test::MakeRec("A", 1, 1));
    auto rows = Rows(db, "SELECT LastModifiedISO8601 FROM Metadata");
    ASSERT_EQ(rows.size(), 1u);
    // A time with milliseconds and a zone, such as 2024-02-01T10:00:00.000Z, has 24 characters
    // with the T at index 10. The value itself depends on the clock and is not compared.
    EXPECT_EQ(rows[0].size() >= 24 && rows[0][10] == 'T', true) << rows[0];
    // A second row shows whether the next save goes by the existing rows: it updates what is there
    // and inserts only into an empty table.
    test::Exec(db, "INSERT INTO Metadata VALUES('second')");
    Log<TVCSLog>(test::MakeRec("A", 2, 2));
    EXPECT_EQ(Rows(db, "SELECT count(*) FROM Metadata"), std::vector<std::string>{"2"})
        << "rows that were updated are not joined by another";
}

TEST(VcsLogImport, AnotherLogIsCopiedIntoSQLiteAndThenConverted) {
    test::TempDir dir("vcs-import");
    const std::string src = (dir / "src.sqlite3").string();
    test::Exec(src, test::kOldLayout);
    TQuorDSAdminSQLite source;
    ASSERT_TRUE(source.SetDatabase(src, true));
    const std::string target = (dir / "VCSLOG.sqlite3").string();
    // The import copies the old layout as it stands and returns the path of the new file.
    // Conversion is a separate step further down.
    EXPECT_EQ(TVCSMDB::ImportLog(source, target), target);
    // Row numbers are kept, and a missing comment is still NULL here, not yet the empty text that
    // the conversion makes of it.
    EXPECT_EQ(Rows(target, "SELECT ID, Key_, Status_, Action_, Comment_ FROM History ORDER BY ID"),
              (std::vector<std::string>{"1|A|changed|done|a", "2|B|deleted|x cad-error y|a", "3|C|new||NULL"}));
    // A table outside the definitions is not copied, whereas a conversion in place leaves it in
    // the file.
    EXPECT_EQ(Rows(target, "SELECT count(*) FROM sqlite_master WHERE name='Extra'"), std::vector<std::string>{"0"});
    EXPECT_THROW(TVCSMDB::ImportLog(source, target), Exception) << "an existing target is never overwritten";
    {
        TVCSMDB db(target, true, false);
        EXPECT_TRUE(db.CommentsUseNewTable());
    }
    EXPECT_EQ(Rows(target, "SELECT StatusEnum_ FROM History ORDER BY ID"), (std::vector<std::string>{"20", "23", "19"}));
    EXPECT_THROW(TVCSMDB::ImportAccessLog((dir / "missing.MDB").string()), Exception);
    // The missing source is noticed before a target file is created.
    EXPECT_FALSE(fs::exists(dir / "missing.sqlite3"));
}

TEST(VcsLogImport, AnAccessLogIsReadButNeverWritten) {
    test::TempDir dir("vcs-access");
    // The MDB file makes the open choose Access although VCSLOG.db is asked for, and 4096 times
    // the letter x cannot be read as such a database.
    dir.Write("VCSLOG.MDB", std::string(4096, 'x'));
    // Opening fails clearly (this is no Access file); nothing is made beside it.
    EXPECT_THROW(TVCSMDB((dir / "VCSLOG.db").string(), false, false), Exception);
    // Falling back to a new SQLite file would hide the existing log behind an empty one.
    EXPECT_FALSE(fs::exists(dir / "VCSLOG.sqlite3"));
}

TEST(VcsLogImport, CompactionReplacesTheFileOnlyWithACompleteCopy) {
    test::TempDir dir("vcs-compact");
    const auto file = dir.Write("LOG.MDB", "original").string();
    // The engine gets the source path and the path for its copy. An exception from it is turned
    // into the answer false.
    EXPECT_FALSE(TVCSMDB::CompactFile(file, [](const std::string&, const std::string&) { throw Exception("no engine"); }));
    EXPECT_EQ(ReadAll(file), "original");
    // This engine returns normally but writes nothing, so its return alone is not taken as
    // success.
    EXPECT_FALSE(TVCSMDB::CompactFile(file, [](const std::string&, const std::string&) {}));
    EXPECT_EQ(ReadAll(file), "original") << "no copy: the file stays";
    EXPECT_TRUE(TVCSMDB::CompactFile(file, [](const std::string&, const std::string& to) {
        std::ofstream(to) << "compacted";
    }));
    EXPECT_EQ(ReadAll(file), "compacted");
    int files = 0;
    for (auto& e : fs::directory_iterator(dir.Path())) {
        (void)e;
        ++files;
    }
    // The temporary copy has taken the place of the original, and no other file is left from the
    // three attempts.
    EXPECT_EQ(files, 1);
}

TEST_F(VcsLogTest, ProgressIsReportedFromTheMainThreadOnly) {
    std::vector<std::string> events;
    // The same steps run on both threads with the callbacks set each time, so the thread is what
    // makes the difference.
    auto run = [&] {
        TVCSLog log;
        log.SetPath(dir.Path().string());
        log.OnProgressStart = [&](void*, const std::string& tx, int32_t max) { events.push_back(tx + "/" + std::to_string(max)); };
        log.OnProgressStep = [&](void*, const std::string&, int32_t pos, int32_t max) {
            events.push_back(std::to_string(pos) + "/" + std::to_string(max));
        };
        log.OnProgressStop = [&](void*) { events.push_back("stop"); };
        auto rec = test::MakeRec("A", 1, 1);
        log.Add(file, &rec);
        log.Save();
    };
    std::thread worker(run);
    // The vector has no lock; joining first makes it safe to read here.
    worker.join();
    EXPECT_TRUE(events.empty());
    run();
    // Loading reports no total and no steps, saving one step for the one record. Each phase ends
    // with a stop.
    EXPECT_EQ(events, (std::vector<std::string>{"VCS-Eintrag laden/0", "stop", "VCS-Datenbank speichern/1", "1/1", "stop"}));
}

TEST_F(VcsLogTest, HistoryOfAFormerFileNameMovesToTheNewName) {
    test::LogFile old("OLD.DAT");
    {
        TVCSLog log;
        log.SetPath(dir.Path().string());
        auto rec = test::MakeRec("A", 1, 1);
        log.Add(old, &rec);
        log.Save();
    }
    const auto db = Db("VCSLOG");
    {
        TVCSMDB mdb(db, false, false);
        // Registering only notes the pair of names; the rows are moved by the call that follows,
        // so the order matters.
        mdb.RegisterOldfilename("OLD.DAT", "ART.DAT", 24, "Article");
        mdb.ConvertOldfilenames();
        EXPECT_NE(mdb.GetCurrentRecordRec({"ART.DAT", 24, "Article"}, "A", false), nullptr);
    }
    // The history row now belongs to the new name, and the next check shows that no entry for
    // OLD.DAT is left in File.
    EXPECT_EQ(Rows(db, "SELECT f.Name_ FROM History h JOIN File f ON f.ID = h.FileID"), std::vector<std::string>{"ART.DAT"});
    EXPECT_EQ(Rows(db, "SELECT Name_ FROM File"), std::vector<std::string>{"ART.DAT"});
}

// ---- small pieces -----------------------------------------------------------------------------

TEST(VcsLogPieces, EventTextsAndAttributeBinding) {
    EXPECT_EQ(StrToEventType("error"), EVT_Error);
    // This text contains error as well, so the longer word has to win over the shorter one.
    EXPECT_EQ(StrToEventType("a cad-error"), EVT_CadError);
    EXPECT_EQ(StrToEventType("invalid"), EVT_Invalid);
    EXPECT_EQ(StrToEventType(""), EVT_None);
    // Event texts are matched with case, and an unknown text raises.
    EXPECT_THROW(StrToEventType("ERROR"), Exception);

    test::TempDir dir("vcs-bind");
    const std::string file = (dir / "b.sqlite3").string();
    test::Exec(file, "CREATE TABLE H (ID INTEGER PRIMARY KEY AUTOINCREMENT, LocalRev_ INTEGER, StatusEnum_ INTEGER, "
                     "Key_ TEXT, User_ TEXT)");
    TQuorDSAdminSQLite c;
    ASSERT_TRUE(c.SetDatabase(file, true));
    TSqlPreparedModifyStatement st(c, mst_Insert, "H", {"id"}, true);
    TVCSRecord r;
    // Field names leave out the underscore that ends the column name, and they ignore case. A text
    // that is no number is bound to a number column as NULL.
    r.SetField("LocalRev", "x");
    // The value is reduced to one byte: 300 - 256 = 44.
    r.SetField("statusenum", "300");
    r.SetField("KEY", "k");
    r.SetField("status", "changed");  // no such column: ignored
    r.BindTo(st);
    TSqlPreparedModifyStatementExecuteResult res;
    st.Execute(res);
    EXPECT_EQ(Rows(file, "SELECT LocalRev_, StatusEnum_, Key_, User_ FROM H"), std::vector<std::string>{"NULL|44|k|NULL"});
    auto q = c.CreateQueryResult("SELECT * FROM H", false);
    q->Open();
    TVCSRecord back;
    back.ReadRow(*q);
    EXPECT_EQ(back.Id(), 1);
    EXPECT_TRUE(back.FieldnameExists("localrev"));
    // The NULL in the column comes back as an empty text, while the field itself still exists.
    EXPECT_EQ(back.GetField("LocalRev"), "");
    // Reading a row fills the fields without marking the record as changed.
    EXPECT_FALSE(back.Changed());
}

TEST(VcsLogPieces, TheFactoryFollowsTheMainLogAndThePreferredEngine) {
    test::TempDir dir("vcs-factory");
    auto r = TVCSDatabaseFactory::GetDatabaseInstance((dir / "VCSCHANGE.db").string());
    EXPECT_EQ(r.SqlImplementation, SQLLite) << "SQLite when nothing exists";
    EXPECT_FALSE(r.Found);
    // One letter is enough as content, because the engine is chosen by the files that exist and
    // not by what is in them.
    dir.Write("VCSLOG.MDB", "x");
    r = TVCSDatabaseFactory::GetDatabaseInstance((dir / "VCSCHANGE.db").string());
    EXPECT_EQ(r.SqlImplementation, Access) << "a new log takes the main log's form";
    EXPECT_EQ(r.FilePath, (dir / "VCSCHANGE.MDB").string());
    dir.Write("VCSLOG.sqlite3", "");
    r = TVCSDatabaseFactory::GetDatabaseInstance((dir / "VCSLOG.db").string());
    EXPECT_EQ(r.SqlImplementation, SQLLite) << "with both files the preferred engine";
    // Found tells whether the requested log itself exists; in the first query it was false
    // although an engine was chosen.
    EXPECT_TRUE(r.Found);
    ASSERT_NE(r.DbConnection, nullptr);
}

TEST(VcsLogPieces, TheLogSemaphoreAndSchemaUpdaterErrors) {
    TDBSchemaUpdater u;
    std::vector<std::string> cmds;
    // No connection has been set, so there is no schema to compare with.
    EXPECT_THROW(u.GetDDLStatements(cmds), Exception);
    TDBSUTableDef t("T");
    auto* a = t.AddAttribute("A", suftText);
    auto* b = t.AddAttribute("B", suftLong);
    auto& ix = t.AddIndex();
    ix.Unique = true;
    ix.Add(a, false);
    // The second argument asks for descending order and adds DESC to this column.
    ix.Add(b, true);
    ix.CreateIndex(0, cmds);
    auto& plain = t.AddIndex();
    plain.Add(a, false);
    plain.CreateIndex(1, cmds);
    auto& pk = t.AddIndex();
    pk.Primary = true;
    pk.Add(a, false);
    pk.CreateIndex(2, cmds);
    // The name of a primary key index carries no number, so 2 and 9 give the same command. The
    // other indexes include theirs, as in T_UIDX_0 and T_IDX_1.
    pk.CreateIndex(9, cmds);
    EXPECT_EQ(cmds, (std::vector<std::string>{"CREATE UNIQUE INDEX T_UIDX_0 ON T (A,B DESC) ",
                                              "CREATE  INDEX T_IDX_1 ON T (A) ", "CREATE  INDEX T_PK ON T (A) WITH PRIMARY",
                                              "CREATE  INDEX T_PK ON T (A) WITH PRIMARY"}));
    // The name matches A without regard to case, so the existing column takes the new type. It
    // also moves to position 3, behind B.
    t.AddAttribute("a", suftLong);
    EXPECT_EQ(t.Find("A")->Typ, suftLong);
    EXPECT_EQ(t.Find("A")->Position, 3);
}

}  // namespace
}  // namespace quor
