/*
 * Pins the SQL text that TDBSQLBuilder produces and the way TQuorDSAdminBase cuts, binds and
 * reports the statements built through it. The builder tests follow the order its calls need:
 * start an insert or update, add values, then read the text or the value list. The connection
 * tests use a subclass whose execute callback stores each statement in a list, so no database is
 * opened and the passes of a long statement can be compared one by one. Most texts are compared
 * whole, which makes blanks and quotes part of the expectation.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/Conversions.h"
#include "database/dbSQLBuilder.h"
#include "database/quordsadminbase.h"

namespace quor {
namespace {

// Adds the day number and the fraction of a day to get one value. The casts narrow to 16 bits
// without a check, so pass only values that fit.
TDateTime At(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
    return EncodeDate(static_cast<uint16_t>(y), static_cast<uint16_t>(mo), static_cast<uint16_t>(d)) +
           EncodeTime(static_cast<uint16_t>(h), static_cast<uint16_t>(mi), static_cast<uint16_t>(s),
                      static_cast<uint16_t>(ms));
}

// The builder runs inside the final loop and not while the table is set up, so each case starts
// from a fresh object and a failure is reported under its name.
struct TextCase {
    const char* name;
    std::function<std::string()> build;
    std::string expected;
};

TEST(SqlBuilder, StatementTexts) {
    std::vector<TextCase> cases = {
        {"insert literals",
         [] {
             TDBSQLBuilder b("T");
             b.StartInsert();
             b.AddInteger("A", 1);
             b.AddStr("B", "x");
             return b.Statement();
         },
         "INSERT INTO T (A, B) values (1, 'x')"},
        {"insert as parameters",
         [] {
             TDBSQLBuilder b("T");
             b.StartInsert();
             b.AddInteger("A", 1);
             b.AddStr("B", "x");
             // The switch comes after the values here and still takes effect, because it is
             // consulted when the text is built and not when a value is added.
             b.SetValuesAsParams(true);
             return b.Statement();
         },
         "INSERT INTO T (A, B) values (:A, :B)"},
        {"variant value is a parameter, the others literals",
         [] {
             TDBSQLBuilder b("T");
             b.StartInsert();
             b.AddInteger("A", 1);
             // A variant is written as :B even though parameter mode is off. The 2 does not show
             // up in the text, so whoever runs the statement has to bind it.
             b.AddVariantValue("B", int64_t{2}, db::ftInteger, false);
             return b.Statement();
         },
         "INSERT INTO T (A, B) values (1, :B)"},
        {"update without condition ends in one blank",
         [] {
             TDBSQLBuilder b("T");
             b.StartUpdate("");
             b.AddInteger("A", 1);
             return b.Statement();
         },
         "UPDATE T set A=1 "},
        {"update of one row",
         [] {
             TDBSQLBuilder b("T");
             // The number is turned into the condition ID=5, giving the same WHERE text as the
             // string form used in the next case.
             b.StartUpdate(5);
             b.AddInteger("A", 1);
             return b.Statement();
         },
         "UPDATE T set A=1 WHERE  (ID=5) "},
        {"update as parameters",
         [] {
             TDBSQLBuilder b("T");
             b.StartUpdate("ID=5");
             b.AddStr("A", "x");
             // Only the assigned value becomes a parameter; the condition was passed as finished
             // text and stays literal.
             b.SetValuesAsParams(true);
             return b.Statement();
         },
         "UPDATE T set A=:A WHERE  (ID=5) "},
        {"select head", [] {
             TDBSQLBuilder b("T");
             // One blank follows the table, one the joins and one the conditions, even when those
             // parts are empty. That gives the three blanks at the end.
             b.AddSelect("A");
             return b.Statement();
         },
         "SELECT A FROM T   "},
        {"select with order", [] {
             TDBSQLBuilder b("T");
             b.AddSelect("A");
             // The order text brings its own leading blank, so four blanks stand before ORDER BY:
             // three from the empty parts and this one.
             b.AddOrder("A");
             return b.Statement();
         },
         "SELECT A FROM T    ORDER BY A"},
        {"select with condition", [] {
             TDBSQLBuilder b("T");
             b.AddSelect("A");
             b.Terms().Add("ID=5");
             return b.Statement();
         },
         "SELECT A FROM T  WHERE  (ID=5)  "},
        {"order terms joined by a blank", [] {
             TDBSQLBuilder b("T");
             b.AddOrder("A");
             // The pieces are joined as given, so a comma between two sort columns has to come
             // with the text passed in.
             b.AddOrder("B");
             return b.GetOrder(true);
         },
         " ORDER BY A B"},
        {"select without columns", [] {
             TDBSQLBuilder b("T");
             b.AddJoin("JOIN U ON U.ID=T.ID");
             return b.Statement();
         },
         "SELECT  FROM T JOIN U ON U.ID=T.ID  "},
        {"conditions with OR and a group", [] {
             TDBSQLBuilder b("T");
             // The operator belongs to the term it is passed with and links it to the next one: OR
             // after A=1 joins the group, OR after B=2 joins C=3.
             b.Terms().Add("A=1", op_or);
             auto* g = b.Terms().Add();
             g->Terms().Add("B=2", op_or);
             g->Terms().Add("C=3");
             b.Terms().Add();  // an empty group is skipped
             return b.GetTerms(true);
         },
         "WHERE  (A=1)  OR ( (B=2)  OR  (C=3) )"},
        {"finished statement wins", [] {
             TDBSQLBuilder b("T");
             // A finished statement is returned unchanged, and the column added afterwards has no
             // influence on it.
             b.SetStatement("DELETE FROM T");
             b.AddSelect("A");
             return b.Statement();
         },
         "DELETE FROM T"},
    };
    for (auto& c : cases) EXPECT_EQ(c.build(), c.expected) << c.name;
}

TEST(SqlBuilder, LiteralTexts) {
    TDBSQLBuilder b("T");
    b.StartInsert();
    b.AddStr("s1", "O'Neil");
    b.AddStr("s2", "");
    // Rounded to eight digits: 0.666... becomes 0.66666667.
    b.AddReal("r1", 2.0 / 3.0);
    b.AddReal("r2", 2.0);
    b.AddReal("r3", 0.1);
    b.AddReal("r4", -1.5);
    b.AddFloat("r5", 0.25f);
    b.AddInteger("i", -7);
    b.AddBoolean("t", true);
    b.AddBoolean("f", false);
    b.AddNull("n");
    b.AddDateTime("d1", At(2024, 3, 5, 14, 7, 9));
    b.AddDateTime("d2", At(2024, 3, 5, 0, 0, 0));
    // Half a second after midnight counts as a time of day, so the time is written although its
    // milliseconds are not. Exactly midnight, as in d2, gives the date alone.
    b.AddDateTime("d3", At(2024, 3, 5, 0, 0, 0, 500));
    b.AddDate("d4", At(2024, 3, 5, 14, 7, 9));
    b.AddTime("d5", At(2024, 3, 5, 14, 7, 9));
    std::vector<std::string> expected = {"'O''Neil'", "''", "0.66666667", "2", "0.1", "-1.5", "0.25", "-7", "1", "0",
                                         "NULL", "'05.03.2024 14:07:09'", "'05.03.2024'", "'05.03.2024 00:00:00'",
                                         "'05.03.2024'", "'14:07:09'"};
    // Values keep the order in which they were added, so the loop can pair them by index. A wrong
    // count must stop the test before that indexing.
    ASSERT_EQ(b.Values().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(b.Values()[i]->fvalue, expected[i]) << b.Values()[i]->ftag;
    // The text of r2 is just 2, so only the field type still tells that it was added as a real
    // number.
    EXPECT_EQ(b.Values()[3]->fFieldType, db::ftFloat);
    EXPECT_EQ(b.Values()[10]->fFieldType, db::ftUnknown);
}

TEST(SqlBuilder, TextsDoNotFollowTheLocale) {
    // With a comma as separator 2.5 could turn into 2,5, which a value list would read as two
    // values.
    SetLocaleDecimalSeparator(",");
    TDBSQLBuilder b("T");
    b.StartInsert();
    b.AddReal("r", 2.5);
    b.AddDate("d", At(2024, 3, 5, 0, 0, 0));
    SetLocaleDecimalSeparator("");
    EXPECT_EQ(b.Statement(), "INSERT INTO T (r, d) values (2.5, '05.03.2024')");
}

TEST(SqlBuilder, ParametersKeepTheLiteralInTheValue) {
    TDBSQLBuilder b("T");
    b.StartInsert();
    b.SetValuesAsParams(true);
    b.AddStr("A", "x");
    // Parameter mode changes the statement text only; the stored value keeps its quotes.
    EXPECT_EQ(b.Values()[0]->fvalue, "'x'");
    EXPECT_EQ(b.Statement(), "INSERT INTO T (A) values (:A)");
}

TEST(SqlBuilder, RefusalsLeaveTheBuilderAsItWas) {
    TDBSQLBuilder b("T");
    // Passes only if the call raises an Exception with exactly this text. ADD_FAILURE records and
    // does not throw, so the catch below cannot swallow it.
    auto raises = [](const std::function<void()>& f, const std::string& text) {
        try {
            f();
            ADD_FAILURE() << "no exception, expected " << text;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), text);
        }
    };
    // Without a preceding start there is no value list to add to, and each kind of add refuses
    // with its own text.
    raises([&] { b.AddInteger("A", 1); }, "TDBSQLBuilder.AddValue: fValues=NIL.");
    raises([&] { b.AddStream("S", std::make_unique<os::TMemoryStream>()); }, "TDBSQLBuilder:AddStream: Streams=NIL");
    raises([&] { b.AddStrW("S", "x"); }, "TQuorDSAdminIB:AddStream: Streams=NIL");
    raises([&] { b.AddVariantValue("V", int64_t{1}, db::ftInteger, false); }, "TDBSQLBuilder.AddValue: fValues=NIL.");
    EXPECT_FALSE(b.HasStreams());
    EXPECT_TRUE(b.Values().empty());
    b.SetTable("T");
    raises([&] {
        TDBSQLBuilder u("T");
        u.StartUpdate("");
        u.AddInteger("A", 1);
        u.StartInsert();
    }, "TDBSQLBuilder.StartInsert: fValues already initialized.");
    raises([&] {
        TDBSQLBuilder u("T");
        u.StartInsert();
        // One stream is enough to count as content, so the second start is refused although no
        // plain value was added.
        u.AddStrW("S", "x");
        u.StartUpdate("");
    }, "TDBSQLBuilder.StartUpdate: fValues already initialized.");
    // The same builder whose adds were refused above can still be started.
    b.StartInsert();
    b.StartInsert();  // nothing added yet: a second start is allowed
    // An unknown tag gives null and no exception.
    EXPECT_EQ(b.GetStream("S"), nullptr);
    EXPECT_FALSE(b.HasStreams());
    TDBSQLBuilder never("T");
    EXPECT_THROW(
        {
            never.SetStatement("");
            TDBSQLBuilder x("T");
            x.StartInsert();
            x.AddInteger("A", 1);
            x.StartInsert();
        },
        Exception);
}

// A stream that counts how often it is destroyed.
class CountedStream : public os::TMemoryStream {
public:
    // Keeps a reference to the counter, so the counter must outlive the stream. The test below
    // therefore declares it outside the block that holds the builder.
    explicit CountedStream(int& freed) : freed_(freed) {}
    ~CountedStream() override { ++freed_; }

private:
    int& freed_;
};

TEST(SqlBuilder, StreamsAreFreedExactlyOnce) {
    int freed = 0;
    {
        TDBSQLBuilder b("T");
        b.StartInsert();
        b.AddStream("A", std::make_unique<CountedStream>(freed));
        b.AddStream("B", std::make_unique<CountedStream>(freed), db::ftMemo);
        b.Streams()[1]->ownsStream = false;  // the builder frees it all the same
        // Single quotes are doubled in stream content too, as they are in a literal.
        b.AddStrStream("C", "it's");
        b.AddUtf16StrStream("D", "ä'");
        EXPECT_TRUE(b.HasStreams());
        EXPECT_EQ(b.Statement(), "INSERT INTO T (A, B, C, D) values (:A, :B, :C, :D)");
        EXPECT_EQ(b.Streams()[2]->ReadAll(), "it''s");
        // Three UTF-16 units with the low byte first: E4 00 for the letter and 27 00 twice for the
        // doubled quote. The length 6 is given because the bytes contain zeros, where a plain C
        // string would end.
        EXPECT_EQ(b.Streams()[3]->ReadAll(), std::string("\xE4\0'\0'\0", 6));
        EXPECT_EQ(b.Streams()[3]->FieldType, db::ftWideString);
        EXPECT_NE(b.GetStream("A"), nullptr);
        // Stream tags are compared with case.
        EXPECT_EQ(b.GetStream("a"), nullptr);
    }
    EXPECT_EQ(freed, 2);
}

TEST(SqlBuilder, CloneCopiesTheStreamContent) {
    tQuorSqlStream plain("T", nullptr, db::ftString);
    plain.valuew = "w";
    plain.value = "v";
    plain.ownsStream = false;
    auto c = plain.Clone();
    EXPECT_EQ(c->Tag, "T");
    EXPECT_EQ(c->Stream, nullptr);
    EXPECT_EQ(c->valuew, "w");
    EXPECT_FALSE(c->ownsStream);

    auto* m = new os::TMemoryStream();
    m->WriteBuffer("abcd", 4);
    // Moving away from the start shows two things: the copy still holds all of abcd and not just
    // bcd, and the source is back at position 1 afterwards.
    m->SetPosition(1);
    tQuorSqlStream src("S", m, db::ftBlob);
    auto copy = src.Clone();
    EXPECT_NE(copy->Stream, m);
    EXPECT_EQ(copy->ReadAll(), "abcd");
    EXPECT_EQ(m->Position(), 1);
}

TEST(SqlBuilder, SelectTableFollowsAddSelect) {
    TDBSQLBuilder b("T");
    // An empty table name leaves the table as it is; a name given with a column, as in the next
    // call, replaces it.
    b.AddSelect("A", "");
    EXPECT_EQ(b.Table(), "T");
    b.AddSelect("B", "U");
    EXPECT_EQ(b.Table(), "U");
    EXPECT_EQ(b.Attributes(), "A, B");
}

// A connection whose statement implementation records what reaches it.
class RecordingConnection : public TQuorDSAdminBase {
public:
    struct Run {
        std::string Sql;
        bool AsParams;
    };
    std::vector<Run> Runs;
    bool Fail = false;

protected:
    // The error text is set before the report because the reported message includes it. Plain SQL
    // may come without a builder, hence the null test before asking for parameter mode.
    bool ExecuteSqlCallBack(const std::string& s, TDBSQLBuilder* b, TExecuteSqlCommand*) override {
        if (Fail) {
            Error = "no such table: T";
            ReportSqlError(s);
            return false;
        }
        Runs.push_back({s, b && b->ValuesAsParams()});
        return true;
    }
};

// Each value equals the number in its column name, so a text such as V128=128 shows which value
// landed in which pass.
void AddValues(RecordingConnection& c, int n) {
    for (int i = 1; i <= n; ++i) c.AddInteger("V" + std::to_string(i), i);
}

TEST(StatementCommand, LongInsertsAreCutIntoPasses) {
    struct Case {
        int values;
        std::vector<std::string> starts;
    };
    // The cases sit on the limits of 127 values per pass: 127 fits in one, 128 leaves one value
    // over, 254 fills two exactly and 255 needs a third.
    for (auto& tc : std::vector<Case>{{127, {"INSERT INTO T (V1, "}},
                                      {128, {"INSERT INTO T (V1, ", "UPDATE T set V128=128 WHERE  ( GUID='g') "}},
                                      {254, {"INSERT INTO T (V1, ", "UPDATE T set V128=128, "}},
                                      {255, {"INSERT INTO T (V1, ", "UPDATE T set V128=128, ", "UPDATE T set V255=255 "}}}) {
        RecordingConnection c;
        // The first pass inserts the row and the later ones are updates that must find it again
        // through this condition. It may start with WHERE; the word is not doubled in the result.
        c.WhereClauseAfter127 = "WHERE GUID='g'";
        c.StartInsert();
        AddValues(c, tc.values);
        ASSERT_TRUE(c.ExecuteSQLBuilder("T"));
        ASSERT_EQ(c.Runs.size(), tc.starts.size()) << tc.values;
        for (size_t i = 0; i < tc.starts.size(); ++i)
            EXPECT_EQ(c.Runs[i].Sql.substr(0, tc.starts[i].size()), tc.starts[i]) << tc.values << " pass " << i;
        EXPECT_NE(c.Runs[0].Sql.find("V127) values ("), std::string::npos);
        EXPECT_EQ(c.Runs[0].Sql.find("V128"), std::string::npos);
        for (size_t i = 1; i < c.Runs.size(); ++i)
            EXPECT_TRUE(c.Runs[i].Sql.ends_with("WHERE  ( GUID='g') ")) << c.Runs[i].Sql;
    }
}

TEST(StatementCommand, LongInsertWithoutConditionIsRefused) {
    RecordingConnection c;
    c.StartInsert();
    AddValues(c, 128);
    try {
        c.ExecuteSQLBuilder("T");
        FAIL() << "an insert of 128 values without a condition ran";
    } catch (const Exception& e) {
        EXPECT_NE(e.Message().find("WhereClauseAfter127"), std::string::npos);
    }
    // The refusal comes before the first pass, so no row with only its first 127 columns is left
    // behind.
    EXPECT_TRUE(c.Runs.empty());
}

TEST(StatementCommand, UpdatePassesKeepTheirCondition) {
    RecordingConnection c;
    c.StartUpdate(5);
    AddValues(c, 200);
    // Passes are numbered from 0, so pass 1 begins with value 128. The condition given at the
    // start serves here, and WhereClauseAfter127 is not needed.
    std::string pass1 = c.getStatement("T", 1);
    EXPECT_EQ(pass1.substr(0, 21), "UPDATE T set V128=128");
    EXPECT_TRUE(pass1.ends_with(", V200=200 WHERE ID=5")) << pass1;
    ASSERT_TRUE(c.ExecuteSQLBuilder("T"));
    ASSERT_EQ(c.Runs.size(), 2u);
    // The executed text wraps the condition in brackets, while getStatement above shows it plain.
    EXPECT_TRUE(c.Runs[1].Sql.ends_with("V200=200 WHERE  ( ID=5) ")) << c.Runs[1].Sql;
}

TEST(StatementCommand, ValuesOfTheConnection) {
    RecordingConnection c;
    c.StartInsert(7);
    // Infinity is written as NULL.
    c.AddReal("inf", std::numeric_limits<double>::infinity());
    c.AddReal("r", 2.5);
    c.AddReal("w", 3.0);
    c.AddBoolean("b", true);
    c.AddStr("s", "first");
    c.AddStr("s", "O'Neil");  // same tag: replaces at the first position
    // The connection writes dates year first, unlike the bare builder, which writes 05.03.2024.
    c.AddDateTime("dt", At(2024, 3, 5, 14, 7, 9));
    c.AddDate("d", At(2024, 3, 5, 14, 7, 9));
    c.AddTime("t", At(2024, 3, 5, 14, 7, 9));
    EXPECT_EQ(c.getStatement("T"),
              "INSERT INTO T (ID, inf, r, w, b, s, dt, d, t) values (7, NULL, 2.5, 3, 1, 'O''Neil', "
              "'2024-03-05 14:07:09', '2024-03-05', '14:07:09')");
    c.SetUsePreparedStatement(true);
    c.StartInsert();
    c.AddStr("A", "O'Neil");
    c.AddStr("B", "x");
    EXPECT_EQ(c.getStatement("T"), "INSERT INTO T (A, B) values ('O''Neil', 'x')") << "a bound text shows quoted";
    ASSERT_TRUE(c.ExecuteSQLBuilder("T"));
    EXPECT_EQ(c.Runs.back().Sql, "INSERT INTO T (A, B) values (:A, :B)");
    EXPECT_TRUE(c.Runs.back().AsParams);
    // Passes of a long insert never use parameters.
    c.WhereClauseAfter127 = "WHERE ID=1";
    c.StartInsert();
    AddValues(c, 130);
    c.ExecuteSQLBuilder("T");
    // 130 values make two runs, 127 and 3, so the last two entries are the passes of this insert.
    EXPECT_FALSE(c.Runs[c.Runs.size() - 2].AsParams);
    EXPECT_FALSE(c.Runs.back().AsParams);
}

TEST(ConnectionBase, KindsAndErrorsAndSwitches) {
    EXPECT_EQ(SqlImplementationName(SQLLite), "SQLite");
    EXPECT_EQ(SqlImplementationName(Access), "Access");
    EXPECT_EQ(SqlImplementationFileExt(Access), ".MDB");
    EXPECT_EQ(SqlImplementationFileExt(SQLLite), ".sqlite3");
    EXPECT_EQ(SqlImplementationName(2), "???");
    EXPECT_EQ(SqlImplementationFileExt(2), "???");

    RecordingConnection c;
    c.Fail = true;
    // With no OnError handler the failure arrives as an exception carrying the bare message. Once
    // a handler is set, the same call returns false and the handler gets the prefixed text.
    try {
        c.ExecuteSQL("SELECT 1");
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "no such table: T");
    }
    std::string reported;
    c.OnError = [&](TQuorDSAdminBase*, const std::string& s) { reported = s; };
    EXPECT_FALSE(c.ExecuteSQL("SELECT 1"));
    EXPECT_EQ(reported, "Error performing SQL: no such table: T");
    // With no error text the report drops the colon as well.
    c.Error.clear();
    c.ReportSqlError("x");
    EXPECT_EQ(reported, "Error performing SQL");

    c.BeginTransaction();
    EXPECT_TRUE(c.InTransaction());
    c.RollbackTransaction();
    EXPECT_FALSE(c.InTransaction());

    std::vector<bool> cursor;
    DbCursorHook = [&](bool hourglass) { cursor.push_back(hourglass); };
    c.SetShowCursorWait(false);
    c.SetShowCursorWait(true);
    // The hook is global and captures a local vector, so it has to be cleared before the test
    // returns.
    DbCursorHook = nullptr;
    EXPECT_EQ(cursor, (std::vector<bool>{true, false}));

    c.SetFatalbreak(false);
    EXPECT_TRUE(c.ShowSQLError);
    // The base class has no engine behind it: connecting answers false and choosing a database
    // raises.
    EXPECT_FALSE(c.Connect());
    EXPECT_THROW(c.SetDatabase("x", true), EAbstractError);

    // The column limit has to survive the switch to the asynchronous executor and back.
    c.Executor().SetMaxNumberOfDbColumns(2000);
    c.SetUseAsyncExecutor(true);
    EXPECT_EQ(c.Executor().MaxNumberOfDbColumns(), 2000);
    c.SetUseAsyncExecutor(false);
    EXPECT_EQ(c.Executor().MaxNumberOfDbColumns(), 2000);
}

}  // namespace
}  // namespace quor
