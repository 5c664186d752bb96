/*
 * Splits a database file name into the connection's name and path, and gives the operations
 * specific to a database kind a default that throws until a derived class overrides it.
 */
#include "database/quordsadminAdo.LocalDb.h"

#include "base/TextRoutines.h"

namespace quor {

namespace {
// Being noreturn lets the non-void methods below end with this call and no return value.
[[noreturn]] void Missing(const char* op) {
    throw ENotImplemented(std::string("TQuorDbConnection: Please implement ") + op + "()");
}
}  // namespace

tSqlImplementation TQuorDbConnection::GetSqlImplementation() { Missing("GetSqlImplementation"); }
std::unique_ptr<TQueryResult> TQuorDbConnection::CreateQueryResult(const std::string&, bool) {
    Missing("CreateQueryResult");
}
std::string TQuorDbConnection::GetSelectStatementForLastInsertedId() { Missing("GetSelectStatementForLastInsertedId"); }
std::shared_ptr<IDBSchemaReader> TQuorDbConnection::GetSchemaReader() { Missing("GetSchemaReader"); }
int32_t TQuorDbConnection::SetTransactionRollbackSize(int32_t) { Missing("SetTransactionRollbackSize"); }

void TQuorDbConnection::SetFileNames(const std::string& aDatabaseFile) {
    std::string path, name, ext;
    SplitFileName(aDatabaseFile, path, name, ext);
    std::string file = name + ext;
    // An empty extension would be found at position 0 forever, hence the guard. Searching restarts
    // at the front after each removal: with ".db", "a.db.x.db" becomes "a.x.db", then "a.x".
    if (!ext.empty())
        for (auto p = file.find(ext); p != std::string::npos; p = file.find(ext)) file.erase(p, ext.size());
    FileName = file;
    FilePath = path;
}

}  // namespace quor
