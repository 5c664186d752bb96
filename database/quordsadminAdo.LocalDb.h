#pragma once
// A connection to one database file: its kind, query results, identity query and schema reader.
#include <memory>
#include <string>

#include "database/DBSchema.Types.h"
#include "database/quordsadminado.h"

namespace quor {

class TQuorDbConnection : public TQuorDSAdminADO {
public:
    std::string FileName;  // without extension
    std::string FilePath;  // with a trailing separator

    virtual tSqlImplementation GetSqlImplementation();
    virtual std::unique_ptr<TQueryResult> CreateQueryResult(const std::string& aSqlStmt, bool aUpdatableDataset);
    virtual std::string GetSelectStatementForLastInsertedId();
    virtual std::shared_ptr<IDBSchemaReader> GetSchemaReader();
    virtual int32_t SetTransactionRollbackSize(int32_t aNewSize);

protected:
    // FileName (every occurrence of the extension text removed) and FilePath of a database file.
    void SetFileNames(const std::string& aDatabaseFile);
};

}  // namespace quor
