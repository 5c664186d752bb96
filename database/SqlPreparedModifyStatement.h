#pragma once
// Writes rows of one table through one prepared INSERT, UPDATE or DELETE whose values are bound
// by column name. The columns are read from the database on the first use.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "database/quordsadminAdo.LocalDb.h"

namespace quor {

enum TSqlPreparedModifyStatementType : uint8_t { mst_Insert, mst_Update, mst_Delete };

struct TSqlMdyFielddefItem {
    std::string Fieldname;
    std::string Paramname;
    db::TFieldType Datatype = db::ftUnknown;
    bool Required = false;
    bool Primary = false;
};

struct TSqlPreparedModifyStatementExecuteResult {
    TSqlPreparedModifyStatementType StatementType = mst_Insert;
    int32_t RowsAffected = -1;
};

class TSqlPreparedModifyStatement;
using TSqlPreparedModifyStatementProc = std::function<void(TSqlPreparedModifyStatement&)>;

class TSqlPreparedModifyStatement {
public:
    TSqlPreparedModifyStatement(TQuorDbConnection& aConnection, TSqlPreparedModifyStatementType aType,
                                std::string aTablename, std::vector<std::string> aPrimaryColumns, bool aGetInsertedId);
    ~TSqlPreparedModifyStatement();
    TSqlPreparedModifyStatement(const TSqlPreparedModifyStatement&) = delete;
    TSqlPreparedModifyStatement& operator=(const TSqlPreparedModifyStatement&) = delete;

    void Prepare();
    void UnPrepare();
    void Execute(TSqlPreparedModifyStatementExecuteResult& aResult);
    // Update; when no row was affected (0, not -1), insert with the values filled in again. A
    // unique violation of the insert (another writer added the row meanwhile) retries the update once;
    // when that finds no row either, the insert's failure is raised.
    void ExecuteUpdateOrAdd(const TSqlPreparedModifyStatementProc& aFillInProc,
                            TSqlPreparedModifyStatementExecuteResult& aResult);

    bool SetValue(const std::string& aFieldname, const std::string& aValue);
    bool SetValue(const std::string& aFieldname, int32_t aValue);
    bool SetValue(const std::string& aFieldname, int64_t aValue) { return SetValue(aFieldname, db::Variant(aValue)); }
    bool SetValue(const std::string& aFieldname, double aValue);
    bool SetDateTimeValue(const std::string& aFieldname, TDateTime aValue);
    bool SetValue(const std::string& aFieldname, const db::Variant& aValue);
    // Binds NULL to the named column, or to every column with an empty name.
    void SetNull(const std::string& aFieldname);

    TSqlPreparedModifyStatementType StatementType() const { return fType; }
    void SetStatementType(TSqlPreparedModifyStatementType aType);
    const std::vector<std::string>& Fieldnames();
    const std::string& Tablename() const { return fTablename; }
    bool IsPrepared() const { return fIsPrepared; }
    int32_t LastInsertedId() const { return fLastInsertedId; }
    // The statement text once prepared (empty when no statement results).
    const std::string& StatementText() const { return fText; }

private:
    bool EnsurePrepared();
    TQuorDbConnection& fDbConnection;
    std::string fTablename;
    std::vector<std::string> fPrimaryColumns;
    std::vector<std::string> fFieldnames;
    TSqlPreparedModifyStatementType fType;
    // Keyed by lower-cased name; the enumeration order numbers the parameters.
    std::map<std::string, TSqlMdyFielddefItem> fFieldDefs;
    std::unique_ptr<TQueryResult> fStatement;
    std::unique_ptr<TQueryResult> fLastIDQuery;
    bool fGetInsertedId;
    int32_t fLastInsertedId = 0;
    bool fIsPrepared = false;
    std::string fText;
};

// Column and attribute names are compared in this lower-cased form.
std::string AsciiLower(std::string s);
// True when the message of a database error tells of a unique or primary-key violation.
bool IsUniqueViolation(const std::string& aMessage);

}  // namespace quor
