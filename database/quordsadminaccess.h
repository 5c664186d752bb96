#pragma once
// The connection to one Access database file. On this system Access files are read through the
// MDB Tools driver: opening, tables, columns, indexes and rows. Creating Access files and every
// statement that would change one are refused with a clear error.
#include <string>

#include "database/quordsadminAdo.LocalDb.h"

namespace quor {

class TQuorDSAdminAccess : public TQuorDbConnection {
public:
    using TQuorDSAdminBase::SetDatabase;
    bool SetDatabase(const std::string& aDatabaseFile, bool aConnect) override;
    bool CreateDatabase(const std::string& aDatabaseFile, bool aSet) override;
    tSqlImplementation GetSqlImplementation() override { return Access; }
    std::unique_ptr<TQueryResult> CreateQueryResult(const std::string& aSqlStmt, bool aUpdatableDataset) override;
    std::string GetSelectStatementForLastInsertedId() override { return "SELECT @@IDENTITY"; }
    std::shared_ptr<IDBSchemaReader> GetSchemaReader() override;
    int32_t SetTransactionRollbackSize(int32_t aNewSize) override;

    void DoBeginTransaction() override { fInTransaction = true; }
    void DoCommitTransaction() override { fInTransaction = false; }
    void DoRollbackTransaction() override { fInTransaction = false; }

    // The refusals' texts.
    static const char* const NoCreateText;
    static const char* const ReadOnlyText;

protected:
    bool ExecuteSqlCallBack(const std::string& ASQL, TDBSQLBuilder* ASQLBuilder, TExecuteSqlCommand* aCommand) override;
};

}  // namespace quor
