#pragma once
// Database drivers reached through unixODBC: one connection with statements, transactions and
// the catalogue rowsets, named ":name" parameters turned into positional ones, and connection
// strings whose values are always brace-quoted. Driver messages have every secret of the
// connection string taken out before they become an error text.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/db/DB.h"

namespace quor::db {

// One open connection through a driver. Every failure raises EDatabaseError.
class IDriverConnection {
public:
    virtual ~IDriverConnection() = default;
    virtual void Open(const std::string& ConnectionString, int32_t LoginTimeoutSeconds) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    // Leaves auto-commit until CommitTrans or RollbackTrans.
    virtual void BeginTrans() = 0;
    virtual void CommitTrans() = 0;
    virtual void RollbackTrans() = 0;
    virtual bool InTransaction() const = 0;
    // Runs a statement; its ":name" parameters take the value of the parameter of that name.
    // Returns the rows affected (-1 when the driver does not tell).
    virtual int64_t Execute(const std::string& Sql, const std::vector<TParam>& Params) = 0;
    // Runs a select and hands back all its rows.
    virtual std::unique_ptr<TMemDataSet> Query(const std::string& Sql, const std::vector<TParam>& Params,
                                               int32_t TimeoutSeconds) = 0;
    // The user tables (no system tables) and the columns of one table.
    virtual std::vector<std::string> TableNames() = 0;
    virtual std::vector<std::string> ColumnNames(const std::string& Table) = 0;
    // Catalogue rowsets with the column names the driver interface gives them (INDEX_NAME,
    // NON_UNIQUE, ORDINAL_POSITION, COLUMN_NAME, ASC_OR_DESC; PK_NAME; FK_NAME, PKTABLE_NAME,
    // FKTABLE_NAME, FKCOLUMN_NAME, KEY_SEQ).
    virtual std::unique_ptr<TMemDataSet> Statistics(const std::string& Table) = 0;
    virtual std::unique_ptr<TMemDataSet> PrimaryKeys(const std::string& Table) = 0;
    virtual std::unique_ptr<TMemDataSet> ForeignKeys(const std::string& ForeignKeyTable) = 0;
};

std::unique_ptr<IDriverConnection> CreateOdbcConnection();

// The full path of a driver library in the system's ODBC driver folder.
std::string OdbcDriverPath(std::string_view LibraryFile);

// Connection strings. A value is always written as {value} with every "}" doubled, so that no
// value can end its pair or add a key.
std::string QuoteConnectionValue(std::string_view Value);
std::string ConnectionPair(std::string_view Key, std::string_view Value);
// For drivers that take no braces: key=value, refusing (EDatabaseError) a value with ";", "{",
// "}" or blanks at either end, which such a driver would cut or misread.
std::string UnquotedConnectionPair(std::string_view Key, std::string_view Value);
// Splits "k=v;k2={v;2};k3=\"v\"" into pairs, values unquoted; keys keep their case.
std::vector<std::pair<std::string, std::string>> ParseConnectionString(std::string_view Text);
// The values of the secret keys (PWD, Password, ... Password) of a connection string.
std::vector<std::string> ConnectionSecrets(std::string_view Text);
// Text with every occurrence of each non-empty secret replaced by "***".
std::string RemoveSecrets(std::string Text, const std::vector<std::string>& Secrets);

// ":name" parameters turned into "?" in order. String literals, quoted identifiers ("x", [x],
// `x`) and comments (-- to the end of the line, /* */) pass unchanged; "::" is kept as it is.
struct TPositionalSql {
    std::string Sql;
    std::vector<std::string> Names;
};
TPositionalSql NamedToPositional(std::string_view Sql);

}  // namespace quor::db
