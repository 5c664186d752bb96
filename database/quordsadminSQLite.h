#pragma once
// The connection to one SQLite database file, with sqlite3 called directly, and its query result.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "database/quordsadminAdo.LocalDb.h"

struct sqlite3;
struct sqlite3_stmt;

namespace quor {

// How long a statement waits for another connection's lock on the file before it fails with
// "database is locked" (milliseconds; set before connecting).
extern int32_t SQLiteBusyTimeoutMs;

// The library's message for the connection's last failure; where that is a journal this user may
// not read, the message names it.
std::string SQLiteErrorMessage(sqlite3* aDb);

// Test hook: called with "journal made" and "journal placed" while a journal is made beside a
// database; empty: none.
using TSQLiteStepHook = std::function<void(const char* step)>;
void SetSQLiteJournalStepHookForTests(TSQLiteStepHook aHook);

// A prepared statement on the connection: rows of a select once opened, or a statement with
// named parameters run by ExecSql (again and again while it stays prepared).
class TQuorSQLiteDataset : public TQueryResult {
public:
    // Prepares aSql; EDatabaseError with the library's message when it does not compile.
    TQuorSQLiteDataset(sqlite3* aDb, const std::string& aSql);
    ~TQuorSQLiteDataset() override;

    const std::string& SQL() const { return fSql; }
    std::vector<db::TParam> Params;
    void Open() override;
    void Close() override { fRows = db::TMemDataSet(); }

    bool Prepared() const override { return fPrepared; }
    void SetPrepared(bool aValue) override { fPrepared = aValue; }
    int32_t GetFieldAsIntegerViaIndex(int32_t anIdx) override;
    bool IsFieldNull(const std::string& aFieldname) override;
    int32_t ExecSql(bool executeDirect) override;
    db::TMemDataSet& AsDataset() override { return fRows; }
    bool SupportsCursorType() override { return false; }
    bool SupportsCursorLocation() override { return false; }
    bool SetParameterType(const std::string& aName, db::TFieldType aType) override;
    bool SetParameterValue(const std::string& aName, const db::Variant& aValue) override;

protected:
    db::TMemDataSet& Rows() override { return fRows; }

private:
    void Bind();
    sqlite3* fDb;
    sqlite3_stmt* fStmt = nullptr;
    std::string fSql;
    bool fPrepared = false;
    db::TMemDataSet fRows;
};

class TQuorDSAdminSQLite : public TQuorDbConnection {
public:
    TQuorDSAdminSQLite();
    ~TQuorDSAdminSQLite() override;

    // The statements Connect runs right after opening the file, in this order.
    static const std::vector<std::string>& ConnectPragmas();
    // Runs aWhileHeld (it may rename the file) while SQLite's exclusive lock of the database file
    // is held: a journal a killed writer left is rolled back into the file first, and a writer
    // under way is waited for (the busy time-out), so no journal of the file stands meanwhile.
    // Answers what aWhileHeld answered; false without running it when a writer holds the file past
    // the time-out. Raises when the file cannot be opened or its journal not rolled back.
    static bool WhileHeldExclusive(const std::string& aFile, const std::function<bool()>& aWhileHeld);
    // Sets the file aside under its exclusive lock: when aStillDue answers true, aMark is written
    // into the file's header (its user version) and committed, then aMove moves the file. A
    // connection still open on the moved file tells by the mark that it is set aside
    // (NamesAnotherFile). Answers whether it was moved.
    static bool SetAsideWhileHeld(const std::string& aFile, const std::function<bool()>& aStillDue,
                                  const std::function<void()>& aMove, int32_t aMark);
    // Whether this connection's file is no longer the one its name leads to: the name leads to
    // another file, or the file carries aMark (it was set aside).
    bool NamesAnotherFile(int32_t aMark);
    // The mark of the connection's file (0 when it has none).
    int32_t FileMark();

    using TQuorDSAdminBase::SetDatabase;
    bool SetDatabase(const std::string& aDatabaseFile, bool aConnect) override;
    bool Connect() override;
    bool Disconnect() override;
    bool InTransaction() const override;
    void DoBeginTransaction() override;
    void DoCommitTransaction() override;
    void DoRollbackTransaction() override;
    bool CreateDatabase(const std::string& aDatabaseFile, bool aSet) override;

    bool TableExists(const std::string& aTableName, bool doRefresh = false);
    std::vector<std::string> GetTables();
    bool FieldExists(const std::string& aTableName, const std::string& aFieldName);
    void GetFieldNames(const std::string& aTable, std::vector<std::string>& AStrings);

    tSqlImplementation GetSqlImplementation() override { return SQLLite; }
    std::unique_ptr<TQueryResult> CreateQueryResult(const std::string& aSqlStmt, bool aUpdatableDataset) override;
    std::string GetSelectStatementForLastInsertedId() override { return "SELECT last_insert_rowid()"; }
    std::shared_ptr<IDBSchemaReader> GetSchemaReader() override;

    // Whether the open file may only be read (by its mode or its file system).
    bool ReadOnlyFile() const;
    // Why this user cannot write the open file ("" when it can): the file may only be read, or
    // the folder in which every change's journal is made may not be written.
    std::string WriteRefusal() const;

    sqlite3* SqliteDatabase() const { return fSqlite; }
    const std::string& FqPath() const { return fFqPath; }
    int32_t StatementCount() const { return fStatementCount; }

protected:
    std::unique_ptr<TQueryResult> ExecuteSelectCallBack(const std::string& aSql, bool doOpen, bool ReadOnly) override;
    bool ExecuteSqlCallBack(const std::string& ASQL, TDBSQLBuilder* ASQLBuilder, TExecuteSqlCommand* aCommand) override;

private:
    void Exec(const std::string& aSql);
    // BEGIN IMMEDIATE, refused first with WriteRefusal's text, before anything is changed.
    void BeginWrite();
    void RollbackOpenTransaction();
    sqlite3* fSqlite = nullptr;
    std::unique_ptr<TQuorSQLiteDataset> fParamQuery;
    std::string fFqPath;
    bool fDefaultTransaction = false;
    int32_t fStatementCount = 0;
    int32_t fStatementLimit = 0;
};

}  // namespace quor
