#pragma once
// What every database connection shares: the database kinds, the factory's result record, and
// the connection base with its statement executor, error reporting and transaction bracketing.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/Conversions.h"
#include "database/queryResult.h"
#include "database/quordsadminbase.baseDbExecutor.h"

namespace quor {

// A call of an operation a class does not supply.
class EAbstractError : public Exception {
public:
    EAbstractError() : Exception("Abstract Error") {}
};

enum tSqlImplementation : uint8_t { Access = 0, SQLLite = 1 };
std::string SqlImplementationName(uint8_t aKind);     // "Access", "SQLite", else "???"
std::string SqlImplementationFileExt(uint8_t aKind);  // ".MDB", ".sqlite3", else "???"

class TQuorDbConnection;

struct TDbConnectionFactoryResult {
    tSqlImplementation SqlImplementation = Access;
    std::shared_ptr<TQuorDbConnection> DbConnection;
    bool Found = false;
    std::string FilePath;
};

// Shows the wait cursor (true) or the default cursor (false) and lets pending window messages
// run; the user-interface layer installs it. Without it nothing happens.
extern std::function<void(bool Hourglass)> DbCursorHook;

class TQuorDSAdminBase {
public:
    TQuorDSAdminBase();
    virtual ~TQuorDSAdminBase();
    TQuorDSAdminBase(const TQuorDSAdminBase&) = delete;
    TQuorDSAdminBase& operator=(const TQuorDSAdminBase&) = delete;

    std::function<void(TQuorDSAdminBase*)> OnConnecting, OnDisconnecting, OnDisconnected;
    std::function<void(TQuorDSAdminBase*, const std::string&)> OnConnected, OnError;

    bool Connected = false;
    // The message of the last failure; never holds a password.
    std::string Error;
    bool ShowSQLError = true, ShowConnectStatus = true;
    bool ErrorAsException = false, IgnoreError = false, InError = false;
    bool DisconnectForRetry = true;
    std::string DatabaseName;

    virtual bool InTransaction() const { return fInTransaction; }
    virtual void DoBeginTransaction() { fInTransaction = true; }
    virtual void DoCommitTransaction() { fInTransaction = false; }
    virtual void DoRollbackTransaction() { fInTransaction = false; }
    virtual bool Connect();
    virtual bool Disconnect();
    virtual bool SetDatabase(const std::string& aDatabaseFile, bool aConnect);
    virtual bool SetDatabase(const std::string& AName, const std::string& AServer, const std::string& AUsername,
                             const std::string& APassword, bool AConnect);

    bool ExecuteSQL(const std::string& aSql) { return Ex()->ExecuteSql(aSql, nullptr); }
    bool ExecuteSQL(const std::string& ASQL, TDBSQLBuilder* ASQLBuilder) { return Ex()->ExecuteSql(ASQL, ASQLBuilder); }
    void BeginTransaction() { Ex()->BeginTransaction(); }
    void CommitTransaction() { Ex()->CommitTransaction(); }
    void RollbackTransaction() { Ex()->RollbackTransaction(); }
    // Hands "Error performing SQL: <Error>" to OnError, or raises Error as an exception.
    void ReportSqlError(const std::string& aSql);

    // Insert and update value by value through the executor.
    void StartInsert() { StartInsert(-1); }
    void StartInsert(int32_t AID);
    void StartUpdate(const std::string& bed) { Ex()->StartUpdate(bed); }
    void StartUpdate(int32_t id) { StartUpdate("WHERE ID=" + LongToStr(id)); }
    void AddVal(const std::string& tag, const std::string& value) { AddVal(tag, value, db::ftUnknown); }
    void AddVal(const std::string& aTag, const std::string& aValue, db::TFieldType aFieldType);
    void AddVariantVal(const std::string& aTag, const db::Variant& aValue, db::TFieldType aFieldType);
    // With UsePreparedStatement on, the text is a value of its own that every statement binds as a
    // parameter; otherwise a quoted literal (StringLiteral), unless it holds a NUL character.
    void AddStr(const std::string& tag, const std::string& value);
    // A text as a literal of this connection's SQL dialect: single quotes, inner ones doubled.
    virtual std::string StringLiteral(const std::string& value) const;
    void AddNull(const std::string& tag) { AddVal(tag, "NULL"); }
    void AddInteger(const std::string& tag, int32_t value) { AddVal(tag, LongToStr(value)); }
    void AddReal(const std::string& tag, double value);
    void AddBoolean(const std::string& tag, bool value) { AddVal(tag, value ? "1" : "0"); }
    virtual void AddDateTime(const std::string& tag, TDateTime value);
    // Date and time texts are fixed ISO forms ("yyyy-mm-dd", "hh:nn:ss"), whatever the locale.
    virtual void AddDate(const std::string& tag, TDateTime value);
    void AddTime(const std::string& tag, TDateTime value);
    virtual void AddStream(const std::string& tag, std::unique_ptr<os::TStream> value);
    // The caller keeps the stream; it must live until the statement ran.
    void AddStreamWithoutFree(const std::string& tag, os::TStream* value);
    virtual bool ExecuteObject(TDBSQLBuilder& ASQLBuilder) { return Ex()->ExecuteSql(ASQLBuilder.Statement(), &ASQLBuilder); }
    bool ExecuteSQLBuilder(const std::string& aTable) { return Ex()->ExecuteSQLBuilder(aTable, WhereClauseAfter127); }
    virtual bool ExecuteStatement(const std::string& ATable, const std::string& aWhereAfterMaxColReached) {
        return Ex()->ExecuteStatement(ATable, aWhereAfterMaxColReached);
    }
    std::string getStatement(const std::string& ATable, int32_t aktDurchlauf = 0) {
        return Ex()->GetStatement(ATable, aktDurchlauf);
    }
    void resetPreparedStatement() { fUsedPreparedStatement.reset(); }

    bool UsePreparedStatement() const { return fUsePreparedStatement; }
    void SetUsePreparedStatement(bool aValue);
    bool UseAsyncExecutor() const { return fUseAsyncExecutor; }
    void SetUseAsyncExecutor(bool aValue);
    bool ShowCursorWait() const { return fShowCursorWait; }
    void SetShowCursorWait(bool aValue);
    bool Fatalbreak() const { return fFatalbreak; }
    void SetFatalbreak(bool aValue) {
        fFatalbreak = aValue;
        ShowSQLError = !aValue;
    }
    std::string WhereClauseAfter127;

    IDbExecutor& Executor() { return *Ex(); }

protected:
    virtual std::unique_ptr<TQueryResult> ExecuteSelectCallBack(const std::string& aSql, bool doOpen, bool ReadOnly);
    virtual bool ExecuteSqlCallBack(const std::string& ASQL, TDBSQLBuilder* ASQLBuilder, TExecuteSqlCommand* aCommand);
    // The five implementations bound to this object; the subclass's overrides are the ones called.
    TDbImplementations Implementations();

    bool fInTransaction = false;
    std::unique_ptr<TQueryResult> fUsedPreparedStatement;

private:
    // The executor for a call from this thread. An asynchronous executor that was switched off on
    // its own worker (by a handler) is kept until a call from another thread: that call waits
    // until its queue has run, so statements keep their order.
    std::shared_ptr<IDbExecutor> Ex();
    void DrainRetiredExecutors();
    std::mutex fExecutorLock;
    std::shared_ptr<IDbExecutor> fExecutor;
    std::vector<std::shared_ptr<IDbExecutor>> fRetiredExecutors;
    bool fUseAsyncExecutor = false;
    bool fUsePreparedStatement = false;
    bool fShowCursorWait = true;
    bool fFatalbreak = true;
};

}  // namespace quor
