#pragma once
// The connection class over a database driver (ODBC stands in for the ADO connection): opening
// by provider and connection string, statements and selects with their transaction bracketing,
// retries, parameter binding and identity read-back; its query results; and the SQL Server
// connection.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "database/quordsadminbase.h"
#include "platform/db/Odbc.h"

namespace quor {

using TDriverFactory = std::function<std::unique_ptr<db::IDriverConnection>()>;

enum TLockType : uint8_t { ltUnspecified, ltReadOnly, ltPessimistic, ltOptimistic, ltBatchOptimistic };

class TQuorDSAdminADO;

// Rows of a select, or a statement with parameters run through the connection's driver.
class TQuorAdoDataset : public TQueryResult {
public:
    TQuorAdoDataset(TQuorDSAdminADO& aOwner, std::string aName);
    const std::string& Name() const { return fName; }
    std::string CommandText;
    int32_t CommandTimeout = 30;
    TCursorType CursorType = ctStatic;
    TCursorLocation CursorLocation = clUseClient;
    TLockType LockType = ltReadOnly;
    std::vector<db::TParam> Parameters;

    // Runs CommandText and keeps its rows.
    void Open() override;
    void Close() override { fRows = db::TMemDataSet(); }
    // Runs CommandText as a statement without rows; the rows affected.
    int64_t ExecuteNoRecords();

    bool Prepared() const override { return fPrepared; }
    void SetPrepared(bool aValue) override { fPrepared = aValue; }
    int32_t GetFieldAsIntegerViaIndex(int32_t anIdx) override;
    bool IsFieldNull(const std::string& aFieldname) override;
    int32_t ExecSql(bool executeDirect) override;
    db::TMemDataSet& AsDataset() override { return fRows; }
    void SetCursorType(TCursorType aCursorType) override { CursorType = aCursorType; }
    void SetCursorLocation(TCursorLocation aCursorLocation) override { CursorLocation = aCursorLocation; }
    bool SetParameterType(const std::string& aName, db::TFieldType aType) override;
    bool SetParameterValue(const std::string& aName, const db::Variant& aValue) override;

protected:
    db::TMemDataSet& Rows() override { return fRows; }
    db::IDriverConnection& Driver();
    TQuorDSAdminADO& fOwner;

private:
    std::string fName;
    bool fPrepared = false;
    db::TMemDataSet fRows;
};

// A statement with parameters whose ExecSql runs it.
class TQuorAdoQuery : public TQuorAdoDataset {
public:
    TQuorAdoQuery(TQuorDSAdminADO& aOwner, bool aReadOnly, const std::string& aSql);
    int32_t ExecSql(bool executeDirect) override;
};

// The dataset a select hands out directly (ExecuteSelectAdo).
using TQuorDataset = TQuorAdoDataset;

class TQuorDSAdminADO : public TQuorDSAdminBase {
public:
    TQuorDSAdminADO();
    ~TQuorDSAdminADO() override;

    db::IDriverConnection* Database() const { return fDatabase.get(); }
    std::string Provider;
    std::string ConnectionString;
    std::string DataSource;
    TCursorLocation CursorLocation = clUseClient;
    int64_t LastCountOfAffectedRows = 0;
    bool UseAutoTransactions = false;
    int32_t fMaxTransaction = 10000;
    int32_t fActTransaction = -1;
    uint8_t NumberOfRetries = 0;
    int32_t SecondsBetweenRetries = 0;
    // Seconds a connect may take before it fails.
    int32_t ConnectionTimeout = 15;
    // Makes the driver connection; the ODBC driver manager unless replaced.
    TDriverFactory DriverFactory;
    // The pause before a retry, in milliseconds; sleeps unless replaced.
    std::function<void(int32_t)> RetryWait;

    bool RebuildConnection(bool aConnect);
    bool Connect() override;
    bool Disconnect() override;
    bool InTransaction() const override;
    void DoBeginTransaction() override;
    void DoCommitTransaction() override;
    void DoRollbackTransaction() override;

    std::unique_ptr<TQueryResult> ExecuteSelect(const std::string& aSql, bool doOpen, bool ReadOnly) {
        return Executor().ExecuteSelect(aSql, doOpen, ReadOnly);
    }
    // As a select through the executor, run here, with its own debug-log text.
    std::unique_ptr<TQuorDataset> ExecuteSelectAdo(const std::string& ASQL, bool doOpen, bool ReadOnly);
    bool TableExists(const std::string& aTableName, bool doRefresh = false);
    std::vector<std::string> GetTables();
    bool FieldExists(const std::string& aTableName, const std::string& aFieldName);
    void GetFieldNames(const std::string& aTable, std::vector<std::string>& AStrings);
    static bool DatabaseExists(const std::string& aDatabaseFile);
    static bool IsValidDatabaseFile(const std::string& aDatabaseFile);
    virtual bool CreateDatabase(const std::string& aDatabaseFile, bool aSet);

    // The driver's connection string that Provider and ConnectionString stand for: the Access and
    // SQL Server providers map to their drivers, loaded by path; any other provider's connection
    // string goes to the driver manager as it is.
    virtual std::string DriverConnectionString() const;
    // A message with every secret of the connection strings taken out.
    std::string CleanMessage(const std::string& aText) const;

protected:
    std::unique_ptr<TQueryResult> ExecuteSelectCallBack(const std::string& aSql, bool doOpen, bool ReadOnly) override;
    bool ExecuteSqlCallBack(const std::string& ASQL, TDBSQLBuilder* ASQLBuilder, TExecuteSqlCommand* aCommand) override;
    // Creates an empty database file from DataSource; this class cannot.
    virtual void CreateCatalog();
    void FailedAttempt(const std::exception& e);
    std::unique_ptr<TQuorAdoDataset> SelectWithRetries(const std::string& aSql, bool doOpen, bool ReadOnly,
                                                       const char* aLogText, int32_t aCategory);

private:
    friend class TQuorAdoDataset;
    std::unique_ptr<db::IDriverConnection> fDatabase;
};

// SQL Server through its driver.
class TQuorDSAdminIB : public TQuorDSAdminADO {
public:
    using TQuorDSAdminBase::SetDatabase;
    // Every value goes into the connection string brace-quoted.
    bool SetDatabase(const std::string& AName, const std::string& AServer, const std::string& AUsername,
                     const std::string& APassword, bool AConnect) override;
    // A Unicode literal (N'...'): a plain one is read in the server's code page and loses every
    // character outside it.
    std::string StringLiteral(const std::string& value) const override {
        std::string s = "N";
        return s.append(TQuorDSAdminBase::StringLiteral(value));
    }
};

}  // namespace quor
