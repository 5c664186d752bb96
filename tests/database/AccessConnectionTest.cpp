/*
 * Checks the Access connection class and its schema reader against a recording driver, against the
 * real driver with files it cannot read, and against a copy of a sample Access file. The
 * connection tests that must stay clear of the real driver replace DriverFactory before they call
 * SetDatabase. The schema reader tests need no connection: they give the reader a driver whose
 * answers come from a shared DriverLog, or collect the statements it writes in a list. The last
 * test skips itself when the sample file is absent.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "DbTestSupport.h"
#include "base/System.h"
#include "database/quordsadminaccess.SchemaReader.h"
#include "database/quordsadminaccess.h"

namespace quor {
namespace {

TEST(AccessConnection, ConnectionStringOfTheFile) {
    TQuorDSAdminAccess a;
    auto log = std::make_shared<test::DriverLog>();
    // The lambda holds its own share of the log, so the record outlives whichever of the
    // connection and the test lets go of it first.
    a.DriverFactory = [log] { return std::make_unique<test::RecordingDriver>(log); };
    // The quote in the file name tests the escaping: inside the quoted Data Source value it must
    // be doubled, so VCS"LOG.MDB is written as VCS""LOG.MDB.
    EXPECT_TRUE(a.SetDatabase("/data/VCS\"LOG.MDB", false));
    EXPECT_EQ(a.Provider, "Microsoft.Jet.OLEDB.4.0");
    EXPECT_EQ(a.ConnectionString,
              "Provider=Microsoft.Jet.OLEDB.4.0;User ID=Admin;Data Source=\"/data/VCS\"\"LOG.MDB\";"
              "Mode=Share Deny None;Extended Properties=\"\";Persist Security Info=False;"
              "Jet OLEDB:System database=\"\";Jet OLEDB:Registry Path=\"\";Jet OLEDB:Database Password=\"\";"
              "Jet OLEDB:Engine Type=5;Jet OLEDB:Database Locking Mode=1;Jet OLEDB:Global Partial Bulk Ops=2;"
              "Jet OLEDB:Global Bulk Transactions=1;Jet OLEDB:New Database Password=\"\";"
              "Jet OLEDB:Create System Database=False;Jet OLEDB:Encrypt Database=False;"
              "Jet OLEDB:Don't Copy Locale on Compact=False;Jet OLEDB:Compact Without Replica Repair=False;"
              "Jet OLEDB:SFP=False");
    // Parsing must undo the doubled quote. Index 2 is Data Source, after Provider and User ID, and
    // the count of 19 includes the five pairs whose value is empty.
    auto pairs = db::ParseConnectionString(a.ConnectionString);
    EXPECT_EQ(pairs[2].second, "/data/VCS\"LOG.MDB");
    EXPECT_EQ(pairs.size(), 19u);
    EXPECT_EQ(a.GetSelectStatementForLastInsertedId(), "SELECT @@IDENTITY");
    EXPECT_EQ(a.GetSqlImplementation(), Access);
    EXPECT_THROW(a.SetTransactionRollbackSize(100), ENotSupportedException);
}

TEST(AccessConnection, WritingAndCreatingAreRefusedClearly) {
    test::TempDir dir("dbaccess");
    TQuorDSAdminAccess a;
    auto path = (dir / "VCSLOG.MDB").string();
    // A refused creation still fills in FileName, without folder and extension, and DataSource,
    // but must leave no file behind.
    EXPECT_FALSE(a.CreateDatabase(path, true));
    EXPECT_EQ(a.Error, TQuorDSAdminAccess::NoCreateText);
    EXPECT_EQ(a.FileName, "VCSLOG");
    EXPECT_EQ(a.DataSource, "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=\"" + path + "\";Jet OLEDB:Engine Type=5");
    EXPECT_FALSE(std::filesystem::exists(path));

    auto log = std::make_shared<test::DriverLog>();
    a.DriverFactory = [log] { return std::make_unique<test::RecordingDriver>(log); };
    // The file does not exist at this point; that does not matter, because false asks for no
    // connection yet.
    a.SetDatabase(path, false);
    try {
        a.ExecuteSQL("INSERT INTO T VALUES (1)");
        // FAIL returns from the test, so the lines after the catch block run only when the
        // exception came.
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), TQuorDSAdminAccess::ReadOnlyText);
    }
    // Creating the query and setting its parameter both succeed; the refusal comes only when the
    // statement is to run.
    auto q = a.CreateQueryResult("UPDATE T SET A = :a", true);
    EXPECT_TRUE(q->SetParameterValue("a", int64_t{1}));
    try {
        q->ExecSql(false);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), TQuorDSAdminAccess::ReadOnlyText);
    }
    // Not even an "open" was recorded, so both refusals happen before the driver is asked for
    // anything.
    EXPECT_TRUE(log->Calls.empty());
}

TEST(AccessConnection, TheRealDriverReportsFilesItCannotRead) {
    test::TempDir dir("dbaccess");
    TQuorDSAdminAccess a;
    EXPECT_FALSE(a.SetDatabase((dir / "missing.mdb").string(), true));
    EXPECT_EQ(a.Error, "Access database file not found: " + (dir / "missing.mdb").string());
    // A semicolon separates the pairs of a connection string, so a path that holds one is refused
    // with a text of its own, although the file exists.
    auto bad = dir.Write("semi;colon.mdb", "x");
    EXPECT_FALSE(a.SetDatabase(bad.string(), true));
    EXPECT_NE(a.Error.find("cannot take"), std::string::npos) << a.Error;
    auto notAccess = dir.Write("text.mdb", std::string(4096, 'x'));
    EXPECT_FALSE(a.SetDatabase(notAccess.string(), true));  // loaded the driver, which refuses the file
    EXPECT_FALSE(a.Error.empty());
    EXPECT_FALSE(a.Connected);
}

TEST(AccessSchemaReader, DdlTexts) {
    auto log = std::make_shared<test::DriverLog>();
    test::RecordingDriver driver(log);
    TQuordsadminAccessSchemaReader r(driver);
    std::vector<std::string> out;
    // From here on the reader appends its statements to out in the order of the calls, which makes
    // one comparison at the end enough.
    r.SetCommandList(&out);
    TDBSUTableInfo t;
    t.TableName = "T";
    // A true third value becomes NOT NULL. The last value is the default: an empty one adds no
    // DEFAULT clause in CREATE TABLE, while x becomes DEFAULT 'x'.
    t.Fields = {{"ID", suftAutoinc, true, 1, ""}, {"Name_", suftText, false, 0, "x"}};
    r.GetDDLCreateTable(t);
    TDBSUTableInfo all;
    all.TableName = "U";
    all.Fields = {{"a", suftByte, false, 0, ""}, {"b", suftDouble, false, 0, ""}, {"c", suftSingle, false, 0, ""},
                  {"d", suftDatetime, false, 0, ""}, {"e", suftBlob, false, 0, "O'Neil"}};
    r.GetDDLCreateTable(all);
    TDBSUTableInfo alter;
    alter.TableName = "T";
    alter.Fields = {{"N", suftLong, true, 0, ""}};
    // One description with both a new field and a drop list gives two statements, the ADD COLUMN
    // first; the list X,Y is passed on as it stands.
    alter.ToBeDroppedFieldlist = "X,Y";
    r.GetDDLAlterTable(alter);
    TDBSUIndexInfo idx;
    idx.TableName = "T";
    idx.ItemName = "T_UIDX_0";
    idx.ItemType = UniqueIndex;
    // Asc adds no word after the column and Desc adds DESC, so these two fields read (A,B DESC).
    idx.Fields = {{"A", Asc}, {"B", Desc}};
    r.GetDDLCreateIndex(idx);
    // The same description is used again with another type. Without UNIQUE its place stays empty,
    // which explains the two blanks in the expected "CREATE  INDEX".
    idx.ItemType = NonUniqueIndex;
    r.GetDDLCreateIndex(idx);
    // A primary key is written as an index WITH PRIMARY and is dropped by the ordinary DROP INDEX,
    // in line with PrimaryKeysAsItems below.
    idx.ItemType = PrimaryKey;
    r.GetDDLCreatePrimaryKey(idx);
    r.GetDDLDropIndex(idx);
    // An index without fields must give no statement at all: the expected list has nothing between
    // DROP INDEX and the foreign key.
    TDBSUIndexInfo none;
    none.TableName = "T";
    none.ItemName = "E";
    r.GetDDLCreateIndex(none);
    TDBSUIndexInfo fk;
    fk.TableName = "T";
    fk.ItemName = "FK_T_U";
    fk.ItemType = ForeignKey;
    fk.ForeignTableName = "U";
    fk.Fields = {{"UID", Asc}, {"UNR", Asc}};
    r.GetDDLCreateForeignKey(fk);
    r.GetDDLDropForeignKey(fk);
    r.GetDDLDropTable("T");
    EXPECT_EQ(out, (std::vector<std::string>{
                       "CREATE TABLE T (ID COUNTER NOT NULL,Name_ TEXT(255) DEFAULT 'x')",
                       "CREATE TABLE U (a BYTE,b DOUBLE,c SINGLE,d DATETIME,e LONGBINARY DEFAULT 'O''Neil')",
                       "ALTER TABLE T ADD COLUMN N LONG NOT NULL DEFAULT ''",
                       "ALTER TABLE T DROP COLUMN X,Y",
                       "CREATE UNIQUE INDEX T_UIDX_0 ON T (A,B DESC) ",
                       "CREATE  INDEX T_UIDX_0 ON T (A,B DESC) ",
                       "CREATE  INDEX T_UIDX_0 ON T (A,B DESC) WITH PRIMARY",
                       "DROP INDEX T_UIDX_0 ON T",
                       "ALTER TABLE T ADD CONSTRAINT FK_T_U FOREIGN KEY (UID,UNR) REFERENCES U",
                       "ALTER TABLE T DROP CONSTRAINT FK_T_U",
                       "DROP TABLE T",
                   }));
    EXPECT_TRUE(r.GetCapabilities().PrimaryKeysAsItems);
    EXPECT_TRUE(r.GetCapabilities().ForeignKeysAsConstraints);
}

TEST(AccessSchemaReader, IndexesKeepTheirColumnOrderAndForeignKeysStayWhole) {
    auto log = std::make_shared<test::DriverLog>();
    // Rows as the driver lists them: table statistics first, then index columns in any order.
    log->Statistics = test::MakeRows(
        {"INDEX_NAME", "NON_UNIQUE", "COLUMN_NAME", "ORDINAL_POSITION", "ASC_OR_DESC"},
        {{{}, {}, {}, {}, {}},
         {std::string("PrimaryKey"), int64_t{0}, std::string("A"), int64_t{2}, std::string("A")},
         {std::string("PrimaryKey"), int64_t{0}, std::string("Z"), int64_t{1}, std::string("A")},
         {std::string("idx_name"), int64_t{1}, std::string("Name"), int64_t{1}, std::string("D")},
         {std::string("U_Code"), int64_t{0}, std::string("Code"), int64_t{1}, std::string("A")},
         {std::string("RelOrders"), int64_t{1}, std::string("OrderNo"), int64_t{2}, std::string("A")},
         {std::string("RelOrders"), int64_t{1}, std::string("Branch"), int64_t{1}, std::string("A")}});
    // This rowset carries the name only. The key's columns come from the statistics rows, sorted
    // by ORDINAL_POSITION: Z has 1 and A has 2, hence "Z,A".
    log->PrimaryKeys = test::MakeRows({"PK_NAME"}, {{std::string("PrimaryKey")}});
    // RelOrders is also listed as an index and must appear once, as a foreign key. RelOther
    // belongs to the table Other and only points at Lines, so it is left out. RelParts has no
    // index row and must still be found.
    log->ForeignKeys = test::MakeRows(
        {"FK_NAME", "FKTABLE_NAME", "PKTABLE_NAME", "FKCOLUMN_NAME", "KEY_SEQ"},
        {{std::string("RelOrders"), std::string("Lines"), std::string("Orders"), std::string("OrderNo"), int64_t{2}},
         {std::string("RelOrders"), std::string("Lines"), std::string("Orders"), std::string("Branch"), int64_t{1}},
         {std::string("RelOther"), std::string("Other"), std::string("Lines"), std::string("X"), int64_t{1}},
         {std::string("RelParts"), std::string("Lines"), std::string("Parts"), std::string("PartB"), int64_t{2}},
         {std::string("RelParts"), std::string("Lines"), std::string("Parts"), std::string("PartA"), int64_t{1}}});
    test::RecordingDriver driver(log);
    TQuordsadminAccessSchemaReader r(driver);
    TDBSUIndexInfoList list;
    r.GetIndexes("Lines", list);
    // Three plain indexes and two foreign keys remain. The loop below indexes into the list, so a
    // wrong size has to end the test here.
    ASSERT_EQ(list.size(), 5u);
    struct Want {
        std::string name;
        TDBSUIndexInfoType type;
        std::string fields;
        std::string foreign;
    };
    // The items come sorted by name without regard to case; by byte value idx_name would stand
    // last, since small letters follow capitals.
    std::vector<Want> want = {{"idx_name", NonUniqueIndex, "Name", ""},
                              {"PrimaryKey", PrimaryKey, "Z,A", ""},
                              {"RelOrders", ForeignKey, "Branch,OrderNo", "Orders"},
                              {"RelParts", ForeignKey, "PartA,PartB", "Parts"},
                              {"U_Code", UniqueIndex, "Code", ""}};
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(list[i]->ItemName, want[i].name);
        EXPECT_EQ(list[i]->ItemType, want[i].type) << want[i].name;
        EXPECT_EQ(list[i]->Fieldlist(), want[i].fields) << want[i].name;
        EXPECT_EQ(list[i]->ForeignTableName, want[i].foreign) << want[i].name;
        EXPECT_EQ(list[i]->TableName, "Lines");
    }
    // The "D" in ASC_OR_DESC has to arrive as a descending column.
    EXPECT_EQ(list[0]->Fields[0].Sorting, Desc);
    // Read twice, the same items compare equal: the updater leaves them alone.
    TDBSUIndexInfoList again;
    r.GetIndexes("Lines", again);
    for (size_t i = 0; i < list.size(); ++i) EXPECT_TRUE(list[i]->SameItem(*again[i]));
}

// An empty answer would look like a table that has no indexes, so a rowset without columns must
// raise an error and leave the caller's list empty.
TEST(AccessSchemaReader, ADriverWithoutIndexRowsetIsNotTakenForNoIndexes) {
    auto log = std::make_shared<test::DriverLog>();  // every rowset without columns
    test::RecordingDriver driver(log);
    TQuordsadminAccessSchemaReader r(driver);
    TDBSUIndexInfoList list;
    try {
        r.GetIndexes("Lines", list);
        FAIL();
    } catch (const db::EDatabaseError& e) {
        EXPECT_NE(e.Message().find("does not list the indexes of Lines"), std::string::npos);
    }
    EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace quor

namespace quor {
namespace {

// A small public Access file (scripts/fetch-fixtures), read through the real driver.
std::filesystem::path AccessSample() {
    // The sample is looked up relative to the test sources, so the working directory of the test
    // run does not matter.
    return std::filesystem::path(QUOR_TEST_SOURCE_DIR) / ".." / ".cache" / "fixtures" / "fruit.mdb";
}

TEST(AccessConnection, ReadsARealFile) {
    const auto sample = AccessSample();
    if (!std::filesystem::exists(sample)) GTEST_SKIP() << "no Access sample file: scripts/fetch-fixtures could not fetch it";
    test::TempDir dir("dbaccess");
    // A copy, so that nothing can touch the shared sample.
    const auto file = dir / "Obst Daten.mdb";
    std::filesystem::copy_file(sample, file);
    // The bytes are kept for the comparison at the end, which shows whether reading changed the
    // file.
    const auto before = dir.Read("Obst Daten.mdb");

    TQuorDSAdminAccess a;
    ASSERT_TRUE(a.SetDatabase(file.string(), true)) << a.Error;
    EXPECT_TRUE(a.Connected);

    auto reader = a.GetSchemaReader();
    std::vector<std::string> tables;
    reader->GetTableNames(tables);
    // Sorted because the order in which the driver lists tables is not part of the check; the
    // field names below are compared in the order they arrive.
    std::sort(tables.begin(), tables.end());
    EXPECT_EQ(tables, (std::vector<std::string>{"Dried", "Fruit", "Fruit Salad", "Muffin/Bread", "Veggie Salad"}));
    std::vector<std::string> fields;
    reader->GetFieldNames("Fruit", fields);
    // Names are compared exactly as the file holds them, so the spelling "Protien" must stay.
    EXPECT_EQ(fields, (std::vector<std::string>{"Fruit", "Fiber", "Fat", "Protien", "Sugar", "Vit A", "Vit C",
                                                "Vit B1", "Vit B2", "Vit B6", "Vit E"}));

    auto rows = a.ExecuteSelect("SELECT * FROM [Fruit]", true, true);
    ASSERT_TRUE(rows);
    int count = 0;
    std::map<std::string, int> sugar;
    // Rows are counted while walking, since the map would merge two rows with the same fruit name.
    for (rows->First(); !rows->Eof(); rows->Next(), ++count)
        sugar[rows->GetFieldAsString("Fruit")] = rows->GetFieldAsInteger("Sugar");
    EXPECT_EQ(count, 37);
    EXPECT_EQ(sugar["Apple"], 12);
    EXPECT_EQ(sugar["Banana"], 20);
    EXPECT_EQ(rows->GetColCount(), 11);

    // Changes stay refused on a real file too, and reading left it as it was.
    EXPECT_THROW(a.ExecuteSQL("DELETE FROM [Fruit]"), Exception);
    // Disconnecting first means that anything written on closing would also show up in the
    // comparison.
    a.Disconnect();
    EXPECT_EQ(dir.Read("Obst Daten.mdb"), before);
}

}  // namespace
}  // namespace quor
