/*
 * Composes the connection string for an Access file, hands out queries and a schema reader on that
 * connection, and stops changes. A change is refused in one of two ways: ExecSql on a query
 * throws, while ExecuteSqlCallBack records the text in Error and answers false. Callers therefore
 * have to handle both.
 */
#include "database/quordsadminaccess.h"

#include "base/System.h"
#include "database/quordsadminaccess.SchemaReader.h"

namespace quor {

const char* const TQuorDSAdminAccess::NoCreateText =
    "TQuorDSAdminAccess.CreateDatabase: Access database files cannot be created on this system (the Access driver "
    "reads existing files only); use an SQLite database instead.";
const char* const TQuorDSAdminAccess::ReadOnlyText =
    "TQuorDSAdminAccess: Access database files are read-only on this system; statements that change them are not "
    "supported.";

namespace {
// A value of the Jet connection string: in double quotes, inner double quotes doubled.
std::string JetQuoted(const std::string& s) {
    // The path a"b becomes "a""b". Without the doubling, a quote in the path would end the value
    // early and the rest would be read as further settings.
    std::string out = "\"";
    for (char c : s) {
        out += c;
        if (c == '"') out += '"';
    }
    return out + "\"";
}
}  // namespace

bool TQuorDSAdminAccess::SetDatabase(const std::string& aDatabaseFile, bool aConnect) {
    Provider = "Microsoft.Jet.OLEDB.4.0";
    const std::string empty = "\"\"";
    // Rebuilt whole on each call; only the file path varies, so only it goes through JetQuoted.
    ConnectionString = "Provider=Microsoft.Jet.OLEDB.4.0;User ID=Admin;Data Source=" + JetQuoted(aDatabaseFile) +
                       ";Mode=Share Deny None;Extended Properties=" + empty +
                       ";Persist Security Info=False;Jet OLEDB:System database=" + empty +
                       ";Jet OLEDB:Registry Path=" + empty + ";Jet OLEDB:Database Password=" + empty +
                       ";Jet OLEDB:Engine Type=5;Jet OLEDB:Database Locking Mode=1;"
                       "Jet OLEDB:Global Partial Bulk Ops=2;Jet OLEDB:Global Bulk Transactions=1;"
                       "Jet OLEDB:New Database Password=" + empty +
                       ";Jet OLEDB:Create System Database=False;Jet OLEDB:Encrypt Database=False;"
                       "Jet OLEDB:Don't Copy Locale on Compact=False;Jet OLEDB:Compact Without Replica Repair=False;"
                       "Jet OLEDB:SFP=False";
    return RebuildConnection(aConnect);
}

// Always answers false without throwing. The data source and file names are set first, so they
// refer to the requested file even after the refusal; the reason is in Error.
bool TQuorDSAdminAccess::CreateDatabase(const std::string& aDatabaseFile, bool) {
    DataSource = "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + JetQuoted(aDatabaseFile) + ";Jet OLEDB:Engine Type=5";
    SetFileNames(aDatabaseFile);
    Error = NoCreateText;
    return false;
}

namespace {
// A statement on an Access file: reading runs, running it as a change is refused.
class TAccessReadOnlyQuery : public TQuorAdoQuery {
public:
    using TQuorAdoQuery::TQuorAdoQuery;
    // Throws whether or not direct execution is asked for.
    int32_t ExecSql(bool) override { throw Exception(TQuorDSAdminAccess::ReadOnlyText); }
};
}  // namespace

std::unique_ptr<TQueryResult> TQuorDSAdminAccess::CreateQueryResult(const std::string& aSqlStmt, bool aUpdatableDataset) {
    // The flag is passed on negated: a caller that wants no updatable dataset hands true to the
    // query.
    return std::make_unique<TAccessReadOnlyQuery>(*this, !aUpdatableDataset, aSqlStmt);
}

std::shared_ptr<IDBSchemaReader> TQuorDSAdminAccess::GetSchemaReader() {
    if (!Database()) throw db::EDatabaseError("TQuorDSAdminAccess.GetSchemaReader: no database is set");
    // The reader stores a plain reference to the connection and does not keep it alive, so it must
    // not be used once that connection is gone.
    return std::make_shared<TQuordsadminAccessSchemaReader>(*Database());
}

int32_t TQuorDSAdminAccess::SetTransactionRollbackSize(int32_t) {
    // Raises instead of returning a number that a caller could take for a limit in force.
    throw ENotSupportedException("TQuorDSAdminAccess.SetTransactionRollbackSize: the Access driver of this system has "
                                 "no lock limit to set.");
}

bool TQuorDSAdminAccess::ExecuteSqlCallBack(const std::string& ASQL, TDBSQLBuilder*, TExecuteSqlCommand*) {
    // Set before reporting, so the refusal is already in Error when ReportSqlError runs.
    Error = ReadOnlyText;
    ReportSqlError(ASQL);
    return false;
}

}  // namespace quor
